#pragma once

#include "sim/BenchModel.h"
#include "sim/SpectralSource.h"

#include <memory>
#include <mutex>
#include <string>

// The virtual bench shared by the simulated instruments across processes: a
// small state file, mapped into memory by every simulator that takes part
// (the simulated driver library and the simulated Ocean devices inside the
// program or a test, orv_bench, and whatever drives the device), named by the
// environment variable ORVANTA_SIM_BENCH.
//
// It holds the device's parameters (BenchModel.h), whether the standard
// lamp is on, the current driven through the device (and
// which process drives it), and the device's age. Every access holds the
// file's lock (flock) and, inside one process, a mutex.
namespace simbench {

inline constexpr const char *kBenchEnvironmentVariable = "ORVANTA_SIM_BENCH";

// The bench as one moment sees it.
struct BenchSnapshot {
    BenchParameters parameters;
    bool lampOn = false;
    // The current through the device now: 0 unless a living process drives
    // it (a source meter whose simulator ended drives nothing).
    double driveAmps = 0;
    double driveVolts = 0;
    long driverPid = 0;
    double ageSeconds = 0;         // the device's age now
    unsigned long long updates = 0; // how often the state was written
};

class BenchState
{
public:
    ~BenchState();
    BenchState(const BenchState &) = delete;
    BenchState &operator=(const BenchState &) = delete;

    // Makes `path` a bench with a fresh device of these parameters, lamp
    // off, nothing driven. An existing bench file is reset in place, so
    // processes that have it mapped see the new state. Null with `error`.
    static std::shared_ptr<BenchState> create(const std::string &path, const BenchParameters &parameters,
                                              std::string *error);
    // Opens an existing bench file. Null with `error` for a file that is
    // missing, too short or not a bench.
    static std::shared_ptr<BenchState> open(const std::string &path, std::string *error);
    // The bench named by ORVANTA_SIM_BENCH; null with `error` when unset.
    static std::shared_ptr<BenchState> fromEnvironment(std::string *error);

    const std::string &path() const { return m_path; }

    BenchSnapshot snapshot() const;

    // The source meter's side: the current now flowing through the device
    // (0 with the output off), from the calling process.
    void setDrive(double amps, double volts);
    void setLampOn(bool on);
    // Changes parameters; the age gathered so far is kept (at the old rate
    // up to now). False with `error` for a value the model cannot take.
    bool setParameters(const BenchParameters &parameters, std::string *error);
    // A fresh device again (age 0).
    void resetAge();
    // Ages the device by `seconds` at once (tests and demonstrations).
    void addAge(double seconds);

private:
    struct Shared;
    BenchState(std::string path, int fd, Shared *shared);
    template <typename F>
    auto locked(bool exclusive, F &&f) const;
    // Folds the age gathered since the last write into the stored age.
    void foldAge(Shared &s, double now) const;

    std::string m_path;
    int m_fd = -1;
    Shared *m_shared = nullptr;
    mutable std::mutex m_mutex;
};

// The spectral power at the spectrometer's entrance, uW/nm: the standard
// lamp when it is on, and the share of the device's emission that reaches
// the spectrometer.
double benchSpectralPower(const BenchSnapshot &snapshot, double nm);

// The light of the bench in front of a simulated spectrometer (the source
// "bench" of makeSource): what it sends changes with the lamp and the drive,
// so the spectrometer asks for it once per frame (SpectralSource::now).
class BenchSource : public simspectro::SpectralSource
{
public:
    explicit BenchSource(std::shared_ptr<BenchState> state);
    double spectralPower(double wavelengthNm) const override;
    simspectro::SourcePtr now() const override;

private:
    std::shared_ptr<BenchState> m_state;
};

} // namespace simbench
