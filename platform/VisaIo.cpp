/*
 * Provides the two byte transports behind VISA sessions, raw TCP sockets and Linux usbtmc devices,
 * each owning one descriptor that its destructor closes. Socket calls never block: they try the
 * operation, then wait with poll() against a deadline fixed once per call, so retries never
 * stretch the total time-out. usbtmc calls block in the driver, whose time-out is set before each
 * transfer. Both sort failures through lostConnection() into VI_ERROR_CONN_LOST or VI_ERROR_IO.
 * connectSocket() and openUsbTmc() build the transports and report failures in *status.
 */
#include "platform/VisaIo.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <linux/usb/tmc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace VisaIo {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left before `deadline` for poll(): -1 (forever) when there is
// no deadline.
int pollBudget(bool forever, Clock::time_point deadline)
{
    if (forever)
        return -1;
    // Example: 250 ms left gives 250. A passed deadline gives 0, so poll() only checks readiness.
    // The 1<<30 cap keeps the count inside an int.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
}

// These errno values mean the peer or device is gone, and callers report them as
// VI_ERROR_CONN_LOST. Callers report any other error as VI_ERROR_IO.
bool lostConnection(int code)
{
    return code == ECONNRESET || code == EPIPE || code == ENOTCONN || code == ECONNABORTED || code == ESHUTDOWN
           || code == ENODEV || code == ENXIO || code == EIO;
}

class SocketTransport final : public Transport
{
public:
    explicit SocketTransport(int fd) : m_fd(fd) {}
    ~SocketTransport() override { ::close(m_fd); }

    ViStatus read(ViByte *buf, size_t n, int timeoutMs, size_t *got, bool *end) override
    {
        *got = 0;
        *end = false;
        const bool forever = timeoutMs < 0;
        const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
        for (;;) {
            // Bytes already queued are taken before any wait. The first chunk returns however
            // short it is, and *end stays false because a socket has no message ends.
            const ssize_t r = ::recv(m_fd, buf, n, MSG_DONTWAIT);
            if (r > 0) {
                *got = static_cast<size_t>(r);
                return VI_SUCCESS;
            }
            // Zero means the peer closed its side.
            if (r == 0)
                return VI_ERROR_CONN_LOST;
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return lostConnection(errno) ? VI_ERROR_CONN_LOST : VI_ERROR_IO;
            pollfd p{m_fd, POLLIN, 0};
            const int budget = pollBudget(forever, deadline);
            // Readiness, or a poll interrupted by a signal, loops back to recv. Only an expired
            // budget gives VI_ERROR_TMO, and it does so at once when timeoutMs is 0.
            const int w = ::poll(&p, 1, budget);
            if (w == 0)
                return VI_ERROR_TMO;
            if (w < 0 && errno != EINTR)
                return VI_ERROR_IO;
        }
    }

    ViStatus write(const ViByte *buf, size_t n, int timeoutMs, bool, size_t *written) override
    {
        *written = 0;
        // A peer that has closed its side will not answer again: the
        // connection is gone even though the kernel would still take bytes.
        pollfd probe{m_fd, POLLRDHUP, 0};
        // The zero wait makes this a check only. A hang-up, peer shutdown or error stops the write
        // before any byte goes.
        if (::poll(&probe, 1, 0) > 0 && (probe.revents & (POLLRDHUP | POLLHUP | POLLERR)))
            return VI_ERROR_CONN_LOST;
        const bool forever = timeoutMs < 0;
        const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
        while (*written < n) {
            // MSG_NOSIGNAL turns a broken connection into EPIPE rather than a SIGPIPE that ends
            // the process. Partial sends advance *written, so after a time-out it counts the bytes
            // the kernel took.
            const ssize_t w = ::send(m_fd, buf + *written, n - *written, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (w > 0) {
                *written += static_cast<size_t>(w);
                continue;
            }
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return lostConnection(errno) ? VI_ERROR_CONN_LOST : VI_ERROR_IO;
            pollfd p{m_fd, POLLOUT, 0};
            const int r = ::poll(&p, 1, pollBudget(forever, deadline));
            if (r == 0)
                return VI_ERROR_TMO;
            if (r < 0 && errno != EINTR)
                return VI_ERROR_IO;
        }
        return VI_SUCCESS;
    }

    void discardInput() override
    {
        char scratch[4096];
        // The loop ends at the first recv that returns 0 or fails (EAGAIN when the queue is
        // empty), so it never waits.
        while (::recv(m_fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
        }
    }

    bool endAtDataBoundary() const override { return true; }

private:
    int m_fd;
};

class UsbTmcTransport final : public Transport
{
public:
    explicit UsbTmcTransport(int fd) : m_fd(fd) {}
    ~UsbTmcTransport() override { ::close(m_fd); }

    ViStatus read(ViByte *buf, size_t n, int timeoutMs, size_t *got, bool *end) override
    {
        *got = 0;
        *end = false;
        // The time-out is set on every call so that one left by an earlier call never applies.
        setTimeout(timeoutMs);
        for (;;) {
            const ssize_t r = ::read(m_fd, buf, n);
            if (r >= 0) {
                *got = static_cast<size_t>(r);
                // The driver hands out one message at a time: a short read
                // is the message's end.
                *end = static_cast<size_t>(r) < n;
                // Example: with n = 512, reading 100 bytes is a short read, so it marks END.
                // Reading 512 bytes leaves *end false, as more of the message may follow. Only n =
                // 0 yields zero bytes without END, reported as VI_ERROR_IO.
                return r > 0 || *end ? VI_SUCCESS : VI_ERROR_IO;
            }
            if (errno == EINTR)
                continue;
            if (errno == ETIMEDOUT)
                return VI_ERROR_TMO;
            return lostConnection(errno) ? VI_ERROR_CONN_LOST : VI_ERROR_IO;
        }
    }

    ViStatus write(const ViByte *buf, size_t n, int timeoutMs, bool sendEnd, size_t *written) override
    {
        *written = 0;
        setTimeout(timeoutMs);
        // EOM is set on every write so one call's sendEnd never carries over to the next.
        __u8 eom = sendEnd ? 1 : 0;
        ::ioctl(m_fd, USBTMC_IOCTL_EOM_ENABLE, &eom);
        while (*written < n) {
            const ssize_t w = ::write(m_fd, buf + *written, n - *written);
            if (w > 0) {
                *written += static_cast<size_t>(w);
                continue;
            }
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0 && errno == ETIMEDOUT)
                return VI_ERROR_TMO;
            return lostConnection(errno) ? VI_ERROR_CONN_LOST : VI_ERROR_IO;
        }
        return VI_SUCCESS;
    }

    // The instrument keeps its output until it is asked for it; there is
    // nothing received on this side to drop.
    void discardInput() override {}

    bool endAtDataBoundary() const override { return false; }

private:
    // Examples: -1 becomes 86400000, 30 becomes 100, and 5000 stays 5000.
    void setTimeout(int timeoutMs)
    {
        // The driver takes at least 100 ms; "forever" becomes a day.
        __u32 ms = timeoutMs < 0 ? 86400000u : static_cast<__u32>(std::max(timeoutMs, 100));
        ::ioctl(m_fd, USBTMC_IOCTL_SET_TIMEOUT, &ms);
    }

    int m_fd;
};

} // namespace

// Tries each resolved address in order until one connects. The deadline is shared, so a slow first
// address leaves less time, possibly none, for the rest. Once any attempt times out, the status
// stays VI_ERROR_TMO unless a later address connects.
std::unique_ptr<Transport> connectSocket(const std::string &host, const std::string &port, int timeoutMs,
                                         ViStatus *status)
{
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Only a numeric port is accepted. A service name fails resolution and is reported as
    // VI_ERROR_RSRC_NFOUND.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *list = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0 || !list) {
        *status = VI_ERROR_RSRC_NFOUND;
        return nullptr;
    }
    const bool forever = timeoutMs < 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    *status = VI_ERROR_RSRC_NFOUND;
    int connected = -1;
    for (addrinfo *a = list; a && connected < 0; a = a->ai_next) {
        // The socket is non-blocking from the start, so connect() returns EINPROGRESS and its wait
        // can be bounded by poll().
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (r != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int w;
            do {
                w = ::poll(&p, 1, pollBudget(forever, deadline));
            } while (w < 0 && errno == EINTR);
            if (w == 0) {
                *status = VI_ERROR_TMO;
                ::close(fd);
                continue;
            }
            // Writability only means the attempt finished. SO_ERROR holds its result, for example
            // ECONNREFUSED.
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            r = err == 0 ? 0 : -1;
        }
        if (r != 0) {
            ::close(fd);
            continue;
        }
        // TCP_NODELAY sends short commands at once. SO_KEEPALIVE lets the kernel notice a peer
        // gone from an idle connection.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        connected = fd;
    }
    ::freeaddrinfo(list);
    if (connected < 0)
        return nullptr;
    *status = VI_SUCCESS;
    return std::make_unique<SocketTransport>(connected);
}

std::unique_ptr<Transport> openUsbTmc(const std::string &path, ViStatus *status)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    // A missing or vanished device maps to VI_ERROR_RSRC_NFOUND, EBUSY to VI_ERROR_RSRC_BUSY, and
    // anything else to VI_ERROR_SYSTEM_ERROR.
    if (fd < 0) {
        *status = (errno == ENOENT || errno == ENODEV || errno == ENXIO) ? VI_ERROR_RSRC_NFOUND
                  : errno == EBUSY                                        ? VI_ERROR_RSRC_BUSY
                                                                          : VI_ERROR_SYSTEM_ERROR;
        return nullptr;
    }
    *status = VI_SUCCESS;
    return std::make_unique<UsbTmcTransport>(fd);
}

} // namespace VisaIo
