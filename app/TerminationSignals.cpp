/*
 * Turns SIGTERM, SIGINT and SIGHUP into a Qt signal in the event loop. The handler writes the
 * signal number as one byte to one end of a socket pair. A QSocketNotifier on the other end reads
 * the bytes and emits terminationRequested. The process-wide flag, the descriptors and the saved
 * previous actions are shared, which allows only one installed instance; the destructor restores
 * the previous handlers before closing the sockets.
 */
#include "app/TerminationSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// g_previous is indexed in parallel with this array.
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kSignalCount = int(sizeof(kSignals) / sizeof(kSignals[0]));

int g_fds[2] = {-1, -1};
// Atomic, so the compare-exchange lets only the first constructor install.
std::atomic<bool> g_installed{false};
struct sigaction g_previous[kSignalCount];

void onSignal(int signalNumber)
{
    // write may change errno, and the interrupted code may be about to read it.
    const int saved = errno;
    // The numbers handled here (SIGTERM, SIGINT, SIGHUP) fit in one byte.
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // Async-signal-safe; a full pipe drops the byte (one is enough).
    [[maybe_unused]] const ssize_t n = ::write(g_fds[0], &byte, 1);
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent)
{
    bool expected = false;
    // A later instance returns here with m_installed false and leaves the first one untouched.
    if (!g_installed.compare_exchange_strong(expected, true))
        return;
    // Non-blocking, so the handler never stalls on a full buffer and the read loop stops once the
    // socket is drained.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_fds) != 0) {
        g_installed = false;
        return;
    }
    m_notifier = new QSocketNotifier(g_fds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::onReadable);
    for (int i = 0; i < kSignalCount; ++i) {
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        // SA_RESTART restarts interrupted system calls instead of having them fail with EINTR.
        action.sa_flags = SA_RESTART;
        ::sigaction(kSignals[i], &action, &g_previous[i]);
    }
    m_installed = true;
}

TerminationSignals::~TerminationSignals()
{
    if (!m_installed)
        return;
    for (int i = 0; i < kSignalCount; ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    // The notifier goes before its descriptor is closed.
    delete m_notifier;
    ::close(g_fds[0]);
    ::close(g_fds[1]);
    g_fds[0] = g_fds[1] = -1;
    g_installed = false;
}

void TerminationSignals::onReadable()
{
    unsigned char byte = 0;
    // Each byte read emits once, so two Ctrl+C presses give two emissions. The loop ends when the
    // non-blocking read has nothing left.
    while (::read(g_fds[1], &byte, 1) == 1)
        emit terminationRequested(int(byte));
}
