/*
 * Drives one serial device through non-blocking POSIX calls, with poll() doing every wait. open
 * claims the device with flock and TIOCEXCL, sets raw mode and purges stale input; close lets
 * queued output drain within a bound and releases both claims. The reads are layered: waitReadable
 * polls, readOnce reads once, readSome combines them under a deadline, and readUpTo and readLine
 * call readSome repeatedly. readLine keeps bytes past a line in m_pending for later calls. fail
 * records errno and marks the link lost for the errors that mean the device has gone.
 */
#include "platform/SerialLink.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// How long a close waits for written bytes to leave (a few lines at 9600 baud).
constexpr int kCloseDrainMs = 500;

// The result is clamped to zero so that a passed deadline gives a non-blocking poll rather than a
// negative, infinite timeout.
int msLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

struct SpeedEntry {
    int baud;
    speed_t speed;
};

// This table maps numeric rates to termios constants, which are codes rather than the rates
// themselves; speedFor searches it in order.
const SpeedEntry kSpeeds[] = {
    {50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {200, B200}, {300, B300},
    {600, B600}, {1200, B1200}, {1800, B1800}, {2400, B2400}, {4800, B4800}, {9600, B9600},
    {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
    {460800, B460800}, {500000, B500000}, {576000, B576000}, {921600, B921600},
    {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
    {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

} // namespace

SerialLink::~SerialLink()
{
    close();
}

unsigned SerialLink::speedFor(int baud)
{
    for (const SpeedEntry &e : kSpeeds)
        if (e.baud == baud)
            return e.speed;
    return 0;
}

bool SerialLink::open(const std::string &path, int baud)
{
    // Closing first lets open be called on a link that is already open; the old descriptor is
    // drained and released before the new one is taken.
    close();
    m_error = 0;
    m_step = Step::None;
    m_linkLost = false;

    // Each failure after the descriptor is stored goes through here. It drops the exclusive flag
    // and closes the descriptor, so a failed open holds nothing.
    auto failAt = [this](Step step, int code) {
        m_step = step;
        m_error = code;
        if (m_fd >= 0) {
            ::ioctl(m_fd, TIOCNXCL);
            ::close(m_fd);
            m_fd = -1;
        }
        return false;
    };

    if (path.empty())
        return failAt(Step::Open, ENOENT);
    int fd;
    do {
        // O_NONBLOCK keeps open from waiting for carrier and leaves the descriptor non-blocking
        // for all later I/O. O_NOCTTY keeps the device from becoming the controlling terminal.
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return failAt(Step::Open, errno);
    // The lock is tried without waiting, so a port held elsewhere fails at once with EBUSY.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return failAt(Step::Open, EBUSY);
    }
    m_fd = fd;
    ::ioctl(fd, TIOCEXCL);

    termios tio;
    std::memset(&tio, 0, sizeof tio);
    if (::tcgetattr(fd, &tio) != 0)
        return failAt(Step::ReadSettings, errno);

    // A baud rate of 0 would hang the line up (B0): refused like any rate
    // the driver has no constant for.
    const speed_t speed = baud > 0 ? static_cast<speed_t>(speedFor(baud)) : 0;
    if (speed == 0)
        return failAt(Step::WriteSettings, EINVAL);
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON
                                          | IXOFF | IXANY | INPCK);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    // VMIN and VTIME of 0 make read return at once with whatever is there; all waiting is left to
    // poll.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0)
        return failAt(Step::WriteSettings, errno);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
        return failAt(Step::WriteSettings, errno);

    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIS, &lines);   // a pseudo-terminal refuses it
    // Stale input goes; output is left alone: on a pseudo-terminal an output
    // purge would discard what the previous session wrote and the peer has
    // not read yet.
    ::tcflush(fd, TCIFLUSH);
    m_pending.clear();
    return true;
}

void SerialLink::close()
{
    if (m_fd >= 0) {
        // What was written still goes out (the last command before a close
        // is often an output off): wait, bounded, until the output queue
        // has drained, and throw away only unread input.
        const auto deadline = Clock::now() + std::chrono::milliseconds(kCloseDrainMs);
        int queued = 0;
        // While the driver reports queued output, this polls every 2 ms for at most 500 ms; a
        // failing ioctl ends the wait at once.
        while (::ioctl(m_fd, TIOCOUTQ, &queued) == 0 && queued > 0 && msLeft(deadline) > 0)
            ::poll(nullptr, 0, 2);
        ::tcflush(m_fd, TCIFLUSH);
        // The exclusive flag belongs to the terminal, which can outlive this
        // descriptor (another holder of a pseudo-terminal's slave side).
        ::ioctl(m_fd, TIOCNXCL);
        ::close(m_fd);
        m_fd = -1;
    }
    m_pending.clear();
    m_linkLost = false;
}

bool SerialLink::fail(int code)
{
    m_error = code;
    // Only these codes mean the device or its peer has gone; others, such as a stall time-out
    // (ETIME), leave the link usable.
    if (code == EIO || code == ENXIO || code == ENODEV || code == EPIPE)
        m_linkLost = true;
    return false;
}

SerialLink::Wait SerialLink::waitReadable(int timeoutMs)
{
    if (m_fd < 0) {
        fail(EBADF);
        return Wait::Failed;
    }
    pollfd p{m_fd, POLLIN, 0};
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The remaining time is recomputed on each pass, so a poll interrupted by EINTR cannot
        // stretch the total wait.
        const int r = ::poll(&p, 1, msLeft(deadline));
        if (r > 0) {
            if (p.revents & POLLNVAL) {
                fail(EBADF);
                return Wait::Failed;
            }
            // Readable, or hung up / in error: the read tells which.
            m_hangup = (p.revents & (POLLHUP | POLLERR)) != 0;
            return Wait::Ready;
        }
        if (r == 0)
            return Wait::Timeout;
        if (errno != EINTR) {
            fail(errno);
            return Wait::Failed;
        }
    }
}

// One read of what is there: >0 bytes, 0 nothing after all, -1 failure.
long SerialLink::readOnce(void *buf, size_t n)
{
    for (;;) {
        const ssize_t r = ::read(m_fd, buf, n);
        if (r > 0)
            return static_cast<long>(r);
        if (r == 0) {
            // poll() said readable and nothing came: the peer hung up.
            fail(EIO);
            return -1;
        }
        if (errno == EINTR)
            continue;
        // On a non-blocking descriptor, poll can report readable while the read still finds
        // nothing; that is not a failure.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        fail(errno);
        return -1;
    }
}

long SerialLink::readSome(void *buf, size_t n, int timeoutMs)
{
    if (m_fd < 0 || !buf || n == 0) {
        fail(EBADF);
        return -1;
    }
    // Once the link is lost, every read fails at once with EIO and does not poll, until close or
    // open clears the flag.
    if (m_linkLost) {
        fail(EIO);
        return -1;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        const Wait w = waitReadable(msLeft(deadline));
        if (w == Wait::Failed)
            return -1;
        if (w == Wait::Timeout)
            return 0;
        const long got = readOnce(buf, n);
        if (got != 0)
            return got;
        // Poll reported a hang-up or error and no data came, so the device counts as gone rather
        // than being polled until the deadline.
        if (m_hangup) {
            fail(EIO);
            return -1;
        }
        if (msLeft(deadline) == 0)
            return 0;
    }
}

long SerialLink::readUpTo(void *buf, size_t n, int timeoutMs)
{
    if (m_fd < 0 || !buf || n == 0) {
        fail(EBADF);
        return -1;
    }
    auto *out = static_cast<char *>(buf);
    size_t have = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    // A time-out part way returns what was gathered, for example 4 of 10 bytes, not 0; a failure
    // returns -1 even after bytes have come.
    while (have < n) {
        const long got = readSome(out + have, n - have, msLeft(deadline));
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        have += static_cast<size_t>(got);
    }
    return static_cast<long>(have);
}

long SerialLink::takePendingLine(char *buf, size_t len, char terminator, bool *discardedOverlong)
{
    for (;;) {
        size_t lead = 0;
        // For example, with terminator '\r', "OK\r\n" gives "OK", and the '\n' left behind is
        // dropped here on the next call.
        while (lead < m_pending.size() && (m_pending[lead] == '\r' || m_pending[lead] == '\n'))
            ++lead;
        m_pending.erase(0, lead);
        const size_t end = m_pending.find(terminator);
        if (end == std::string::npos)
            return -1;
        // end == len still fits because the terminator is not copied; no terminating zero is
        // written, so callers must use the returned length.
        if (end <= len) {
            std::memcpy(buf, m_pending.data(), end);
            m_pending.erase(0, end + 1);
            return static_cast<long>(end);
        }
        // Too long for the caller: the whole line goes, and whatever follows
        // it is looked at at once.
        m_pending.erase(0, end + 1);
        if (discardedOverlong)
            *discardedOverlong = true;
    }
}

long SerialLink::readLine(char *buf, size_t len, char terminator, int timeoutMs, bool *discardedOverlong,
                          size_t chunk)
{
    if (m_fd < 0 || !buf || len == 0) {
        fail(EBADF);
        return -1;
    }
    long line = takePendingLine(buf, len, terminator, discardedOverlong);
    if (line >= 0)
        return line;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    // A chunk of 0 is raised to 1 so that readSome is never asked for zero bytes.
    std::string scratch(std::max<size_t>(chunk, 1), '\0');
    while (msLeft(deadline) > 0) {
        // The wait runs in slices of at most 100 ms; for example, 250 ms left waits 100, 100 and
        // then 50.
        const int slice = std::clamp(msLeft(deadline), 1, 100);
        const long got = readSome(scratch.data(), scratch.size(), slice);
        if (got < 0)
            return -1;
        if (got == 0)
            continue;
        m_pending.append(scratch.data(), static_cast<size_t>(got));
        line = takePendingLine(buf, len, terminator, discardedOverlong);
        if (line >= 0)
            return line;
    }
    // 0 also comes back when timeoutMs is 0 and no whole line is pending, because the loop never
    // runs.
    return 0;
}

long SerialLink::writeAll(const void *data, size_t n, int stallMs)
{
    if (m_fd < 0 || !data || n == 0) {
        fail(EBADF);
        return -1;
    }
    const auto *bytes = static_cast<const char *>(data);
    size_t done = 0;
    // The stall deadline restarts after each successful write, so a slow transfer that keeps
    // moving succeeds; only stallMs with no progress fails.
    auto stallDeadline = Clock::now() + std::chrono::milliseconds(stallMs);
    while (done < n) {
        const ssize_t w = ::write(m_fd, bytes + done, n - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
            stallDeadline = Clock::now() + std::chrono::milliseconds(stallMs);
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            fail(errno);
            return -1;
        }
        pollfd p{m_fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, msLeft(stallDeadline));
        if (r == 0) {
            fail(ETIME);
            return -1;
        }
        if (r < 0 && errno != EINTR) {
            fail(errno);
            return -1;
        }
        // A hang-up or error without writability means the peer has gone; EIO marks the link lost.
        if (r > 0 && (p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLOUT)) {
            fail(EIO);
            return -1;
        }
    }
    return static_cast<long>(n);
}

void SerialLink::discardInput()
{
    m_pending.clear();
    if (m_fd < 0)
        return;
    ::tcflush(m_fd, TCIFLUSH);
    // A pseudo-terminal's flush does not reach bytes already in flight; take
    // whatever is readable now as well.
    char scratch[512];
    // The descriptor is non-blocking, so this loop ends once read finds nothing (EAGAIN) or fails.
    while (::read(m_fd, scratch, sizeof scratch) > 0) {
    }
}
