#pragma once

// Test doubles for the acquisition manager's tests: a collector for the
// manager's signals that lives on the test thread, and the manager on a
// thread of its own over the shared fake backend (tests/support).

#include "spectrometer/ISpectrometerBackend.h"
#include "tests/support/FakeSpectrometerBackend.h"
#include "tests/support/LogCapture.h"
#include "common/SpectrumCommon.h"
#include "spectrometer/SpectrumDeviceManage.h"
#include "tests/support/SignalWait.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cmath>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

// Where the manager keeps the serial of the last active spectrometer; each
// test starts without it.
inline const QString kLastActive = QStringLiteral("Devices/LastActiveSerial");

// True when a message of that type contains `fragment`.
inline bool anyMessageContains(const LogCapture &log, QtMsgType type, const QString &fragment)
{
    for (const QString &line : log.messages(type)) {
        if (line.contains(fragment))
            return true;
    }
    return false;
}

// --------------------------------------------------------------------------
// Signal collector: lives on the test thread, so the manager's signals reach
// it queued, as they reach the main window.

class ManagerSignals : public QObject
{
    Q_OBJECT
public:
    explicit ManagerSignals(SpectrumDeviceManage *manager)
    {
        connect(manager, &SpectrumDeviceManage::devicesfound, this,
                [this](SpectrumDeviceMap map) { found.append(map); });
        connect(manager, &SpectrumDeviceManage::discoveryProgress, this,
                [this](QString text) { progress.append(text); });
        connect(manager, &SpectrumDeviceManage::spectrumDataChanged, this,
                [this](SpectrumCommon::device_info info) { frames.append(info); });
        connect(manager, &SpectrumDeviceManage::spectrumDataError, this,
                [this](QString serial) { errors.append(serial); });
    }

    QList<SpectrumDeviceMap> found;
    QStringList progress;
    QList<SpectrumCommon::device_info> frames;
    QStringList errors;
};

// --------------------------------------------------------------------------
// The manager on a thread of its own, driven as the main window drives it.

class ManagerRig
{
public:
    explicit ManagerRig(std::unique_ptr<ISpectrometerBackend> backend)
        : ManagerRig(new SpectrumDeviceManage(std::move(backend)))
    {
    }
    // Takes over a manager that has no parent and lives on this thread.
    explicit ManagerRig(SpectrumDeviceManage *m)
        : manager(m)
        , signals_(manager)
    {
        managerThread.setObjectName(QStringLiteral("SpectrumDeviceManage"));
        manager->moveToThread(&managerThread);
        managerThread.start();
    }
    ~ManagerRig() { shutDown(); }

    // Runs discovery on the manager's thread and waits for devicesfound.
    bool run(int timeoutMs = 10000)
    {
        const int before = int(signals_.found.size());
        SpectrumDeviceManage *m = manager;
        QMetaObject::invokeMethod(m, [m] { m->run(); }, Qt::QueuedConnection);
        return SignalWait::waitUntil([&] { return signals_.found.size() > before; }, timeoutMs);
    }
    SpectrumDeviceMap lastFound() const { return signals_.found.isEmpty() ? SpectrumDeviceMap() : signals_.found.last(); }

    // A blocking queued "stop", as the main window invokes it at shutdown.
    void stop() { QMetaObject::invokeMethod(manager, "stop", Qt::BlockingQueuedConnection); }

    bool waitFrames(int count, int timeoutMs = 10000)
    {
        return SignalWait::waitUntil([&] { return signals_.frames.size() >= count; }, timeoutMs);
    }
    bool waitErrors(int count, int timeoutMs = 10000)
    {
        return SignalWait::waitUntil([&] { return signals_.errors.size() >= count; }, timeoutMs);
    }

    void shutDown()
    {
        if (!manager)
            return;
        stop();
        managerThread.quit();
        managerThread.wait();
        delete manager;
        manager = nullptr;
    }

    QThread managerThread;
    SpectrumDeviceManage *manager = nullptr;
    ManagerSignals signals_;
};

// Stops the rig while its acquisition thread is stuck in a read: stop gives
// the thread its timeout, then terminates it and says so in the log. A
// failed check fails the running test; the caller returns on
// QTest::currentTestFailed().
inline void verifyStopTerminatesStuckAcquisition(ManagerRig &rig, const LogCapture &log)
{
    QElapsedTimer timer;
    timer.start();
    rig.stop();
    const qint64 elapsed = timer.elapsed();
    QVERIFY2(elapsed >= SpectrumDeviceManage::kAcquisitionStopTimeoutMs - 50, qPrintable(QString::number(elapsed)));
    QVERIFY2(elapsed < SpectrumDeviceManage::kAcquisitionStopTimeoutMs + SpectrumDeviceManage::kTerminateWaitMs,
             qPrintable(QString::number(elapsed)));
    QVERIFY(log.has(QtWarningMsg, QStringLiteral("光谱采集线程未在超时内停止，强制终止以避免程序无法退出")));
}
