#pragma once

// A scriptable in-process spectrometer backend shared by the tests of the
// acquisition manager, the backend factory and the main window: devices to
// discover, reads that succeed, fail, come back empty, throw or block, and
// settings refused above a limit; what happened is recorded in its state,
// which outlives the backend. Header-only, for tests that link
// orv_spectrometer.

#include "spectrometer/ISpectrometerBackend.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

enum class FakeRead {
    Normal,             // counts = the integration time in force, one per pixel
    Fail,               // false with readError
    Empty,              // true without samples
    Throw,              // throws std::runtime_error
    BlockCancellable,   // sleeps in nanosleep (a cancellation point) until released
    BlockUncancellable, // waits on a futex (no cancellation point) until released
};

struct FakeBackendState {
    mutable QMutex mutex;
    QString id = QStringLiteral("fake");   // the backend id (its display name too)
    QList<SpectrometerDeviceInfo> devices;
    QString discoverError;
    std::function<void()> duringDiscovery; // runs inside discoverDevices, without the lock

    FakeRead readMode = FakeRead::Normal;
    QString readError = QStringLiteral("device unplugged");
    // Set nonzero by the test to end every blocking read and a hanging closeAll; it is atomic
    // because waiters poll it without taking the mutex.
    std::atomic<int> released{0};
    // Counts reads currently inside a blocking loop, so a test can wait until a read is really
    // stuck before acting.
    std::atomic<int> blockedReads{0};
    std::atomic<bool> hangInClose{false}; // closeAll waits until `released`

    // Settings the device has in force, per key.
    QHash<QString, double> integrationMs;
    QHash<QString, int> averaging;
    // Infinity means no upper bound; setIntegrationTimeMs refuses only values above it or not
    // greater than zero.
    double refuseIntegrationAboveMs = std::numeric_limits<double>::infinity();
    int refuseAveragingAbove = 255;

    // What happened.
    int discoverCalls = 0;
    int reads = 0;
    int closeAllCalls = 0;
    bool destroyed = false;
    // Ids of every thread that called readSpectrum, for checking which thread the reads ran on.
    QSet<Qt::HANDLE> readThreads;
    QList<bool> electricDark;
    QStringList tecCalls;

    // Wavelengths step by 1 nm from firstNm: the defaults give 8 pixels at 400 to 407 nm.
    // scansToAverage is not set here.
    static SpectrometerDeviceInfo device(const QString &key, int pixels = 8, double firstNm = 400.0,
                                         const QString &vendor = QStringLiteral("veltrix"))
    {
        SpectrometerDeviceInfo info;
        info.vendor = vendor;
        info.vendorName = vendor;
        info.key = key;
        info.nativeKey = key;
        info.model = QStringLiteral("Model-") + key;
        for (int i = 0; i < pixels; ++i)
            info.wavelengthsNm.append(firstNm + i);
        info.integrationTimeMs = 10.0;
        info.minIntegrationTimeMs = 0.06;
        info.maxIntegrationTimeMs = 100000.0;
        info.reportedByBackend = true;
        return info;
    }
};

class FakeBackend : public ISpectrometerBackend
{
public:
    explicit FakeBackend(std::shared_ptr<FakeBackendState> state)
        : m_state(std::move(state))
    {
    }
    // A backend of that id without devices.
    static std::unique_ptr<FakeBackend> withoutDevices(const QString &id)
    {
        auto state = std::make_shared<FakeBackendState>();
        state->id = id;
        return std::make_unique<FakeBackend>(state);
    }
    // Marks the shared state so a test can confirm the owner really released the backend.
    ~FakeBackend() override
    {
        QMutexLocker lock(&m_state->mutex);
        m_state->destroyed = true;
    }

    QString backendId() const override { return m_state->id; }
    QString displayName() const override { return m_state->id; }
    bool isAvailable(QString *reason) override
    {
        if (reason)
            reason->clear();
        return true;
    }
    QList<SpectrometerDeviceInfo> discoverDevices(QString *error) override
    {
        if (error)
            error->clear();
        // The hook is copied under the lock and run without it, because QMutex is not recursive: a
        // hook may lock the state itself, e.g. to change the device list this call then returns.
        std::function<void()> hook;
        {
            QMutexLocker lock(&m_state->mutex);
            ++m_state->discoverCalls;
            hook = m_state->duringDiscovery;
        }
        if (hook)
            hook();
        QMutexLocker lock(&m_state->mutex);
        if (error)
            *error = m_state->discoverError;
        // Discovery resets each device's settings to its reported values, overwriting what earlier
        // setter calls stored.
        for (const auto &d : m_state->devices) {
            m_state->integrationMs.insert(d.key, d.integrationTimeMs);
            m_state->averaging.insert(d.key, d.scansToAverage);
        }
        return m_state->devices;
    }
    bool readSpectrum(const QString &key, QList<double> *counts, QString *error) override
    {
        if (error)
            error->clear();
        counts->clear();
        FakeRead mode;
        {
            QMutexLocker lock(&m_state->mutex);
            ++m_state->reads;
            m_state->readThreads.insert(QThread::currentThreadId());
            // The mode is read once; changing readMode while a read blocks does not change that
            // read.
            mode = m_state->readMode;
        }
        switch (mode) {
        case FakeRead::Fail:
            if (error)
                *error = m_state->readError;
            return false;
        case FakeRead::Empty:
            return true;
        case FakeRead::Throw:
            throw std::runtime_error("fake backend exploded");
        case FakeRead::BlockCancellable: {
            ++m_state->blockedReads;
            // Polls every 5 ms inside nanosleep, so thread cancellation can end the read here.
            while (m_state->released.load() == 0) {
                timespec ts{0, 5 * 1000 * 1000};
                nanosleep(&ts, nullptr); // a cancellation point
            }
            --m_state->blockedReads;
            break;
        }
        case FakeRead::BlockUncancellable: {
            ++m_state->blockedReads;
            // The futex call returns when `released` is no longer 0 or after 20 ms; the loop
            // checks the value again either way.
            while (m_state->released.load() == 0) {
                timespec ts{0, 20 * 1000 * 1000};
                // The raw system call is no cancellation point.
                syscall(SYS_futex, reinterpret_cast<int *>(&m_state->released), FUTEX_WAIT_PRIVATE, 0, &ts,
                        nullptr, 0);
            }
            --m_state->blockedReads;
            break;
        }
        case FakeRead::Normal:
            break;
        }
        QMutexLocker lock(&m_state->mutex);
        for (const auto &d : m_state->devices) {
            if (d.key == key) {
                // Normal reads report integration time times 1000 plus averaging: 10 ms with 5
                // scans gives 10005 for every pixel. A key never discovered or set counts as 0 for
                // both.
                const double value = m_state->integrationMs.value(key) * 1000.0 + m_state->averaging.value(key);
                for (int i = 0; i < d.wavelengthsNm.size(); ++i)
                    counts->append(value);
                return true;
            }
        }
        // A key not among the devices fails even in Normal mode, including after a blocking read
        // is released.
        if (error)
            *error = QStringLiteral("unknown key %1").arg(key);
        return false;
    }
    bool setIntegrationTimeMs(const QString &key, double ms, QString *error) override
    {
        if (error)
            error->clear();
        QMutexLocker lock(&m_state->mutex);
        // Written as !(ms > 0) so zero, negative values and NaN are all refused.
        if (!(ms > 0) || ms > m_state->refuseIntegrationAboveMs) {
            if (error)
                *error = QStringLiteral("integration time out of range");
            return false;
        }
        m_state->integrationMs.insert(key, ms);
        return true;
    }
    bool setAveraging(const QString &key, int scans, QString *error) override
    {
        if (error)
            error->clear();
        QMutexLocker lock(&m_state->mutex);
        if (scans < 1 || scans > m_state->refuseAveragingAbove) {
            if (error)
                *error = QStringLiteral("averaging out of range");
            return false;
        }
        m_state->averaging.insert(key, scans);
        return true;
    }
    void applyElectricDarkCorrection(bool enabled) override
    {
        QMutexLocker lock(&m_state->mutex);
        m_state->electricDark.append(enabled);
    }
    // Always false for any key, while applyElectricDarkCorrection still records every call.
    bool supportsElectricDarkCorrection(const QString &) override { return false; }
    bool isTecSupported(const QString &key, bool *control, bool *temperature, QString *error) override
    {
        // The cooler queries always succeed with fixed values and append "name:key" to tecCalls,
        // in call order.
        record(QStringLiteral("isTecSupported:") + key);
        *control = true;
        *temperature = true;
        return true;
    }
    bool readTemperatureC(const QString &key, double *celsius, QString *error) override
    {
        record(QStringLiteral("readTemperatureC:") + key);
        *celsius = -10.5;
        return true;
    }
    bool getTecEnabled(const QString &key, bool *enabled, QString *error) override
    {
        record(QStringLiteral("getTecEnabled:") + key);
        *enabled = true;
        return true;
    }
    bool getTecSetpointC(const QString &key, double *celsius, QString *error) override
    {
        record(QStringLiteral("getTecSetpointC:") + key);
        *celsius = -15.0;
        return true;
    }
    bool setTecSetpointC(const QString &key, double celsius, QString *error) override
    {
        record(QStringLiteral("setTecSetpointC:%1=%2").arg(key).arg(celsius));
        return true;
    }
    // Always refuses, after setting the error, yet the attempt is still recorded with its key and
    // flag.
    bool setTecEnabled(const QString &key, bool enabled, QString *error) override
    {
        if (error)
            *error = QStringLiteral("cooler refused");
        record(QStringLiteral("setTecEnabled:%1=%2").arg(key).arg(enabled));
        return false;
    }
    void closeAll() override
    {
        // With hangInClose set, closeAll polls every 5 ms until released; the call is counted only
        // after the wait ends.
        while (m_state->hangInClose.load() && m_state->released.load() == 0) {
            timespec ts{0, 5 * 1000 * 1000};
            nanosleep(&ts, nullptr);
        }
        QMutexLocker lock(&m_state->mutex);
        ++m_state->closeAllCalls;
    }

private:
    void record(const QString &call)
    {
        QMutexLocker lock(&m_state->mutex);
        m_state->tecCalls.append(call);
    }

    std::shared_ptr<FakeBackendState> m_state;
};
