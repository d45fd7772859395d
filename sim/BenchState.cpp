/*
 * Keeps the bench state in a small file that each taking-part process maps with mmap, so all of
 * them read and write one block of plain numbers. create() rewrites the block under an exclusive
 * flock and writes the magic last; open() accepts a file only when magic, version and size match
 * this build. Every later access goes through locked(), which takes the process mutex and then the
 * file lock around a callback on the mapped block. Age advances with no timer: it is stored as an
 * amount at a monotonic time, extended when read and folded in before a write changes the rate.
 * BenchSource turns snapshots into spectral power for a simulated spectrometer.
 */
#include "sim/BenchState.h"

#include "sim/Radiometry.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace simbench {

namespace {

constexpr char kMagic[8] = {'O', 'R', 'V', 'B', 'E', 'N', 'C', 'H'};
constexpr uint32_t kVersion = 1;
constexpr int kParameterSlots = 32;

// Only differences of these values are used, so the clock's starting point does not matter, and a
// monotonic clock does not jump when the wall clock is set.
double monotonicSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// Signal 0 only probes the pid. Success, or EPERM (the process exists but may not be signalled),
// counts as alive; other errors count as gone. A pid of 0 or less is refused because kill() would
// then address a process group.
bool processAlive(long pid)
{
    if (pid <= 0)
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Callers may pass a null error when they do not want the text.
void fail(std::string *error, const std::string &text)
{
    if (error)
        *error = text;
}

} // namespace

// The file's content. Plain numbers in a fixed layout, the same in every
// process of this build (a version change makes older files unreadable).
struct BenchState::Shared {
    // Compared in open(); create() writes it last, so a file still being filled fails that check.
    char magic[8];
    uint32_t version;
    // sizeof(Shared) of the writing build, so a layout change under the same version still fails
    // open().
    uint32_t size;
    double parameters[kParameterSlots]; // in the order of benchParameterTable()
    // snapshot() reads any nonzero value as on.
    uint32_t lampOn;
    // The process that last called setDrive; its drive values count only while it is alive, and 0
    // never counts.
    int32_t driverPid;
    double driveAmps;
    double driveVolts;
    double ageSeconds;                  // the age at ageClock
    double ageClock;                    // CLOCK_MONOTONIC seconds (one clock for every process)
    // create() sets 1 and every setter adds 1, so two snapshots with the same count saw the same
    // written state.
    uint64_t updates;
};

namespace {

// Slot i holds the field that the table's i-th entry points to (a pointer to member); entries
// beyond kParameterSlots are neither stored nor loaded.
void storeParameters(double *slots, const BenchParameters &p)
{
    const auto &table = benchParameterTable();
    for (size_t i = 0; i < table.size() && i < kParameterSlots; ++i)
        slots[i] = p.*table[i].field;
}

// Fields the table does not reach keep the defaults of BenchParameters.
BenchParameters loadParameters(const double *slots)
{
    BenchParameters p;
    const auto &table = benchParameterTable();
    for (size_t i = 0; i < table.size() && i < kParameterSlots; ++i)
        p.*table[i].field = slots[i];
    return p;
}

} // namespace

BenchState::BenchState(std::string path, int fd, Shared *shared)
    : m_path(std::move(path))
    , m_fd(fd)
    , m_shared(shared)
{
}

// Releases only this process's mapping and descriptor; the file and the state other processes see
// stay as they are.
BenchState::~BenchState()
{
    if (m_shared)
        ::munmap(m_shared, sizeof(Shared));
    if (m_fd >= 0)
        ::close(m_fd);
}

// The mutex comes before the flock because flock belongs to the open file, so a second thread of
// this process locking the same fd would not wait. Interrupted lock calls are retried.
template <typename F>
auto BenchState::locked(bool exclusive, F &&f) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    while (::flock(m_fd, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
    }
    // Its destructor runs before the guard's, so the file lock is dropped before the mutex, also
    // when f throws.
    struct Unlock {
        int fd;
        ~Unlock() { ::flock(fd, LOCK_UN); }
    } unlock{m_fd};
    return f(*m_shared);
}

std::shared_ptr<BenchState> BenchState::create(const std::string &path, const BenchParameters &parameters,
                                               std::string *error)
{
    std::string why;
    if (!checkBenchParameters(parameters, &why)) {
        fail(error, why);
        return nullptr;
    }
    // O_CREAT without O_TRUNC keeps an existing file's inode, which is why processes that already
    // mapped it see the reset.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        fail(error, "cannot create the bench file " + path + ": " + std::strerror(errno));
        return nullptr;
    }
    // The exclusive lock keeps open() and locked() readers from seeing the block half rewritten.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    void *map = MAP_FAILED;
    // Sets the file to exactly one block: a new or short file grows with zeros, a longer one
    // shrinks.
    if (::ftruncate(fd, sizeof(Shared)) == 0)
        map = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        fail(error, "cannot map the bench file " + path + ": " + std::strerror(errno));
        ::flock(fd, LOCK_UN);
        ::close(fd);
        return nullptr;
    }
    auto *s = static_cast<Shared *>(map);
    // Zeroing turns the lamp off, clears the drive and driverPid and sets the age to 0.
    std::memset(s, 0, sizeof(Shared));
    s->version = kVersion;
    s->size = sizeof(Shared);
    storeParameters(s->parameters, parameters);
    // Age starts counting from this moment.
    s->ageClock = monotonicSeconds();
    s->updates = 1;
    std::memcpy(s->magic, kMagic, sizeof kMagic); // last: the file is a bench from here on
    ::flock(fd, LOCK_UN);
    return std::shared_ptr<BenchState>(new BenchState(path, fd, s));
}

std::shared_ptr<BenchState> BenchState::open(const std::string &path, std::string *error)
{
    // No O_CREAT, so a missing file is an error here rather than a new bench.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        fail(error, "cannot open the bench file " + path + ": " + std::strerror(errno));
        return nullptr;
    }
    while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
    }
    struct stat st {};
    void *map = MAP_FAILED;
    // A file shorter than the block is not mapped, since touching the mapping past the end of a
    // file raises SIGBUS.
    if (::fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(sizeof(Shared)))
        map = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    const auto *s = static_cast<const Shared *>(map);
    const bool valid = map != MAP_FAILED && std::memcmp(s->magic, kMagic, sizeof kMagic) == 0
                       && s->version == kVersion && s->size == sizeof(Shared);
    ::flock(fd, LOCK_UN);
    if (!valid) {
        if (map != MAP_FAILED)
            ::munmap(map, sizeof(Shared));
        ::close(fd);
        fail(error, "not a bench file of this version: " + path);
        return nullptr;
    }
    return std::shared_ptr<BenchState>(new BenchState(path, fd, static_cast<Shared *>(map)));
}

std::shared_ptr<BenchState> BenchState::fromEnvironment(std::string *error)
{
    const char *path = std::getenv(kBenchEnvironmentVariable);
    // An empty value is treated like an unset one.
    if (!path || !*path) {
        fail(error, std::string("the bench needs ") + kBenchEnvironmentVariable + " (its state file)");
        return nullptr;
    }
    return open(path, error);
}

// The caller holds the exclusive lock and calls this before changing drive or parameters, so time
// already passed is charged at the old rate. Example: a rate of 2 and 10 s since ageClock adds 20
// to ageSeconds; a dead driver means a rate for 0 A. The max() keeps a clock reading before
// ageClock from lowering the age.
void BenchState::foldAge(Shared &s, double now) const
{
    const BenchParameters p = loadParameters(s.parameters);
    const double amps = processAlive(s.driverPid) ? s.driveAmps : 0.0;
    s.ageSeconds += ageingRate(p, amps) * std::max(0.0, now - s.ageClock);
    s.ageClock = now;
}

// Takes only a shared lock and writes nothing; the age is extended exactly as foldAge does but not
// stored.
BenchSnapshot BenchState::snapshot() const
{
    return locked(false, [](const Shared &s) {
        BenchSnapshot snap;
        snap.parameters = loadParameters(s.parameters);
        snap.lampOn = s.lampOn != 0;
        snap.driverPid = s.driverPid;
        const bool driven = processAlive(s.driverPid);
        snap.driveAmps = driven ? s.driveAmps : 0.0;
        snap.driveVolts = driven ? s.driveVolts : 0.0;
        snap.ageSeconds = s.ageSeconds
                          + ageingRate(snap.parameters, snap.driveAmps) * std::max(0.0, monotonicSeconds() - s.ageClock);
        snap.updates = s.updates;
        return snap;
    });
}

// Non-finite values become 0. The calling process becomes the driver, so once it exits readers see
// no drive.
void BenchState::setDrive(double amps, double volts)
{
    locked(true, [&](Shared &s) {
        foldAge(s, monotonicSeconds());
        s.driveAmps = std::isfinite(amps) ? amps : 0.0;
        s.driveVolts = std::isfinite(volts) ? volts : 0.0;
        s.driverPid = static_cast<int32_t>(::getpid());
        ++s.updates;
        return 0;
    });
}

// The lamp does not enter ageingRate, so the age needs no fold here.
void BenchState::setLampOn(bool on)
{
    locked(true, [&](Shared &s) {
        s.lampOn = on ? 1 : 0;
        ++s.updates;
        return 0;
    });
}

bool BenchState::setParameters(const BenchParameters &parameters, std::string *error)
{
    std::string why;
    // Checked before locking, so a refused set leaves the file untouched.
    if (!checkBenchParameters(parameters, &why)) {
        fail(error, why);
        return false;
    }
    locked(true, [&](Shared &s) {
        foldAge(s, monotonicSeconds());
        storeParameters(s.parameters, parameters);
        ++s.updates;
        return 0;
    });
    return true;
}

// No fold: the age gathered so far is discarded, and the clock restarts now.
void BenchState::resetAge()
{
    locked(true, [&](Shared &s) {
        s.ageSeconds = 0;
        s.ageClock = monotonicSeconds();
        ++s.updates;
        return 0;
    });
}

// The fold comes first so the jump lands on the current age; a negative amount lowers it but not
// below 0, and a non-finite one is ignored while updates still counts the call.
void BenchState::addAge(double seconds)
{
    locked(true, [&](Shared &s) {
        foldAge(s, monotonicSeconds());
        if (std::isfinite(seconds))
            s.ageSeconds = std::max(0.0, s.ageSeconds + seconds);
        ++s.updates;
        return 0;
    });
}

double benchSpectralPower(const BenchSnapshot &snapshot, double nm)
{
    // The lamp enters at full power; only the device's emission is scaled by the collection share.
    const double lamp = snapshot.lampOn ? simspectro::standardLampPower(nm) : 0.0;
    const double device = emittedSpectralPower(snapshot.parameters, snapshot.driveAmps, snapshot.ageSeconds, nm);
    return lamp + snapshot.parameters.collection * device;
}

namespace {

// The bench's light at one moment, as a fixed source.
class BenchMoment : public simspectro::SpectralSource
{
public:
    // A copy of one snapshot, so calls at many wavelengths see one state and never take the lock.
    explicit BenchMoment(BenchSnapshot snapshot)
        : m_snapshot(std::move(snapshot))
    {
    }
    double spectralPower(double nm) const override { return benchSpectralPower(m_snapshot, nm); }

private:
    BenchSnapshot m_snapshot;
};

} // namespace

BenchSource::BenchSource(std::shared_ptr<BenchState> state)
    : m_state(std::move(state))
{
}

// Each call takes a fresh snapshot, so a sweep over wavelengths through this method may mix
// states; now() gives one fixed state.
double BenchSource::spectralPower(double wavelengthNm) const
{
    return benchSpectralPower(m_state->snapshot(), wavelengthNm);
}

simspectro::SourcePtr BenchSource::now() const
{
    return std::make_shared<BenchMoment>(m_state->snapshot());
}

} // namespace simbench
