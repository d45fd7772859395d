#pragma once

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <functional>

// Waits that keep the GUI thread's events flowing without spinning a core:
// a local event loop ended by the awaited signal or by a single-shot timer.
namespace EventWait {

// Runs a local event loop until `signal` of `sender` arrives or `timeoutMs`
// passes. Returns true when the signal arrived. A signal that is emitted
// directly from inside `start` (when given) is not missed.
template <typename Sender, typename Signal>
bool waitForSignal(const Sender *sender, Signal signal, int timeoutMs,
                   const std::function<void()> &start = {})
{
    QEventLoop loop;
    bool arrived = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    const auto connection = QObject::connect(sender, signal, &loop, [&] {
        arrived = true;
        loop.quit();
    });
    if (start)
        start();
    if (!arrived) {
        timer.start(timeoutMs);
        loop.exec();
    }
    QObject::disconnect(connection);
    return arrived;
}

// Keeps processing events for `ms` milliseconds, sleeping in between.
inline void waitMs(int ms)
{
    if (ms <= 0)
        return;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Processes events until `done` is true or `timeoutMs` passes, waking up every
// `pollMs` (or at once when an event arrives). Returns the last value of done.
inline bool waitUntil(const std::function<bool()> &done, int timeoutMs, int pollMs = 10)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    deadline.start(timeoutMs);
    poll.start(pollMs);
    loop.exec();
    return done();
}

} // namespace EventWait
