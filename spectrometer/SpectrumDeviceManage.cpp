/*
 * Owns the composite backend and the table of discovered devices, guarded by devicesMutex, and
 * fronts discovery, spectrum requests, activation, settings and TEC calls. run clears the stopped
 * flag, starts the acquisition thread and then discovers devices. A request stamps a copy of the
 * device record and hands it by direct connection to the acquisition thread's queue. Results come
 * back queued to this object's thread and are dropped once stopped. stop drains the thread within
 * a wait derived from the slowest device's frame, terminates or abandons it if needed, closes the
 * devices on a bounded helper thread and empties the table. The backend pointer is held atomically
 * and set to null whenever a call into it may still be running, after which it is neither used nor
 * deleted.
 */
#include "spectrometer/SpectrumDeviceManage.h"

#include "spectrometer/ISpectrometerBackend.h"
#include "spectrometer/SpectrumDevice.h"

#include "spectrometer/SpectrometerBackendFactory.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QMetaObject>
#include <QMutexLocker>
#include <QSettings>
#include <QStringList>
#include <QThread>
#include <QtDebug>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cxxabi.h>
#include <future>
#include <thread>

namespace {

// Remembers the last active device across runs; written by discovery and by onActivateDevice, but
// not by setActiveDevice.
const QString kLastActiveSerialKey = QStringLiteral("Devices/LastActiveSerial");

std::unique_ptr<ISpectrometerBackend> createDefaultBackend()
{
    return SpectrometerBackendFactory::createComposite(nullptr);
}

// Runs `work` on a helper thread and waits at most `timeoutMs` for it. False
// when it has not finished by then: it goes on alone, and whatever it works
// on must not be touched again.
bool runBounded(int timeoutMs, std::function<void()> work)
{
    // The promise is shared with the detached thread so it outlives a caller that has given up. A
    // future from a promise does not block in its destructor, so returning false does not wait.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([work = std::move(work), done] {
        // Ordinary exceptions are swallowed so set_value is still reached. A forced unwind from
        // thread cancellation is rethrown, and then completion is never reported.
        try {
            work();
        } catch (abi::__forced_unwind &) {
            throw;
        } catch (...) {
        }
        done->set_value();
    }).detach();
    return finished.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready;
}

} // namespace

// Replaces leading near-zero entries (absolute value not above 1e-12, which also catches NaN) by
// stepping backwards from the first non-zero entry with the step to its neighbour. Example: [0, 0,
// 500, 502, 504] gives i = 2 and d = 2, so w[1] = 498 and w[0] = 496.
QList<double> repairLeadingZeroWavelengths(QList<double> w)
{
    if (w.size() < 2)
        return w;
    int i = 0;
    while (i < w.size() && !(std::fabs(w[i]) > 1e-12))
        ++i;
    // i == 0 means nothing needs repairing. i + 1 >= size means all entries are zero, or only the
    // last is not, so there is no step to copy.
    if (i == 0 || i + 1 >= w.size())
        return w;
    const double d = w[i + 1] - w[i];
    // A non-finite or zero step would fill the leading entries with copies or NaN, so the list is
    // returned as it came.
    if (!std::isfinite(d) || !(std::fabs(d) > 1e-12))
        return w;
    for (int k = 1; k <= i; ++k)
        w[i - k] = w[i] - k * d;
    return w;
}

// The composite is never null, so a manager is built even when no vendor SDK is usable; discovery
// then simply finds nothing.
SpectrumDeviceManage::SpectrumDeviceManage(QObject *parent)
    : SpectrumDeviceManage(createDefaultBackend(), parent)
{
}

SpectrumDeviceManage::SpectrumDeviceManage(std::unique_ptr<ISpectrometerBackend> ownedBackend, QObject *parent)
    : QObject(parent)
{
    // Ownership moves into the atomic raw pointer. It is freed only by the destructor, within a
    // bounded wait, or left behind on a hung helper.
    backend.store(ownedBackend.release());
    registerTypes();
}

SpectrumDeviceManage::~SpectrumDeviceManage()
{
    // Stopping first ensures the acquisition thread no longer reads through the backend before it
    // is deleted.
    stop();
    // Releasing the backend closes the devices once more and shuts the vendor
    // libraries down. A library that hangs there must not hold up the end of
    // the manager's thread (and so the program's exit) any longer than a
    // hanging close: after kCloseTimeoutMs the backend is left to the helper.
    if (ISpectrometerBackend *b = backend.exchange(nullptr)) {
        // exchange takes the pointer exactly once. When stop has already abandoned the backend it
        // is null here and nothing is deleted.
        if (!runBounded(kCloseTimeoutMs, [b] { delete b; }))
            qWarning().noquote() << QStringLiteral("[SPECTROMETER] releasing the spectrometer backend did not finish "
                                                   "within %1 ms; leaving it behind")
                                        .arg(kCloseTimeoutMs);
    }
}

// The names registered here let queued connections carry these types between threads, as the
// results from the acquisition thread do.
void SpectrumDeviceManage::registerTypes()
{
    registerSpectrumMetaTypes();
    qRegisterMetaType<QList<QString>>("QList<QString>");
    qRegisterMetaType<SpectrumCommon::device_info>("SpectrumCommon::device_info");
    qRegisterMetaType<SpectrumDeviceMap>("QMap<QString, SpectrumCommon::device_info>");
}

bool SpectrumDeviceManage::hasBackend() const
{
    return currentBackend() != nullptr;
}

SpectrumDeviceMap SpectrumDeviceManage::devicesSnapshot()
{
    // Returns a copy taken under the lock, so callers can read it while discovery or stop replaces
    // the table.
    QMutexLocker lock(&devicesMutex);
    return devices;
}

// ---------------------------------------------------------------------------
// Start and discovery

void SpectrumDeviceManage::run()
{
    {
        QMutexLocker lock(&devicesMutex);
        // Cleared before the thread starts, so requests are accepted again after an earlier stop.
        stopped = false;
    }
    startAcquisitionThread();
    discoverSpectrometers();
}

void SpectrumDeviceManage::startAcquisitionThread()
{
    // A second run reuses the existing thread. Only after stop has cleared the pointer is a new
    // worker created with the backend as it stands then.
    if (acquisitionThread)
        return;
    // The worker receives the backend but does not own it. It has no parent because it moves to
    // another thread and is deleted by that thread.
    acquisitionDevice = new SpectrumDevice(currentBackend(), nullptr);
    acquisitionThread = new SpectrumAcquisitionThread(acquisitionDevice, this);
    acquisitionThread->setObjectName(QStringLiteral("SpectrumAcquisition"));
    SpectrumAcquisitionThread *thread = acquisitionThread;
    // Direct connection: enqueue runs on the emitting thread and only takes the queue's mutex,
    // since the acquisition thread has no event loop to deliver queued calls.
    connect(this, &SpectrumDeviceManage::reqSpectrumFormat, thread,
            [thread](QString serial, SpectrumCommon::device_info info) { thread->enqueue(serial, info); },
            Qt::DirectConnection);
    // Queued, so results emitted on the acquisition thread are handled on this object's thread.
    connect(acquisitionDevice, &SpectrumDevice::resSpectrumFormat, this, &SpectrumDeviceManage::onResSpectrumFormat,
            Qt::QueuedConnection);
    connect(acquisitionDevice, &SpectrumDevice::deviceStatusError, this, &SpectrumDeviceManage::onDeviceStatusError,
            Qt::QueuedConnection);
    // Moved before start, so the worker already belongs to the acquisition thread when the loop
    // first calls it.
    acquisitionDevice->moveToThread(acquisitionThread);
    acquisitionThread->start(QThread::InheritPriority);
}

void SpectrumDeviceManage::discoverSpectrometers()
{
    emit discoveryProgress(QStringLiteral("正在初始化光谱仪设备\n请稍候..."));

    QList<SpectrometerDeviceInfo> found;
    if (ISpectrometerBackend *b = currentBackend()) {
        QString error;
        found = b->discoverDevices(&error);
        if (!error.isEmpty())
            qWarning().noquote() << error;
    }

    {
        QMutexLocker lock(&devicesMutex);
        // Cleared before the new table is built. It is set again below only when at least one
        // device is kept, so a discovery that finds nothing leaves no active serial.
        activeSerial.clear();
    }

    QList<SpectrometerDeviceInfo> kept;
    for (const SpectrometerDeviceInfo &info : found) {
        // A device needs at least two wavelengths to be kept; the others are logged and left out.
        if (info.wavelengthsNm.size() > 1) {
            kept.append(info);
        } else {
            qWarning().noquote() << QStringLiteral("Ignoring spectrometer with no wavelengths: vendor=%1 serial=%2")
                                        .arg(info.vendor, info.key);
        }
    }

    SpectrumDeviceMap newDevices;
    if (!kept.isEmpty()) {
        // The first kept device is the default unless the stored serial names one of the kept
        // devices.
        QString defaultSerial = kept.first().key;
        const QString stored = QSettings().value(kLastActiveSerialKey).toString();
        if (!stored.isEmpty()) {
            for (const SpectrometerDeviceInfo &info : kept) {
                if (info.key == stored) {
                    defaultSerial = stored;
                    break;
                }
            }
        }

        if (kept.size() > 1) {
            QStringList all;
            for (const SpectrometerDeviceInfo &info : kept)
                all.append(QStringLiteral("%1(%2)").arg(info.key, info.vendor));
            qInfo().noquote() << QStringLiteral("[SPECTROMETER] 检测到%1台光谱仪，等待用户选择（默认=%2）")
                                         .arg(QString::number(kept.size()), defaultSerial)
                                     + QStringLiteral("all=") + all.join(QStringLiteral(", "));
        }

        for (const SpectrometerDeviceInfo &info : kept) {
            SpectrumCommon::device_info record;
            record.serial_number = info.key;
            record.model = info.model;
            record.vendor = info.vendor.trimmed();
            record.integration_time = info.integrationTimeMs;
            record.min_integration_time = info.minIntegrationTimeMs;
            record.min_averaging_integration_time = info.minAveragingIntegrationTimeMs;
            record.max_integration_time = info.maxIntegrationTimeMs;
            record.integration_time_increment = info.integrationTimeIncrementMs;
            // Averaging below 2, including 0 or a negative report, is recorded as 1.
            record.averaging = info.scansToAverage < 2 ? 1 : info.scansToAverage;
            record.tec_control_supported = info.tecControlSupported;
            record.tec_temperature_supported = info.temperatureReadSupported;
            record.electric_dark_supported = info.electricDarkSupported;
            // A full-scale value not above 0 falls back to 65535.
            record.full_scale_counts = info.fullScaleCounts > 0 ? info.fullScaleCounts : 65535.0;
            // Only the default is flagged. With duplicate keys the later device replaces the
            // earlier one in the map below.
            record.activated = info.key == defaultSerial;
            record.wavelengths = repairLeadingZeroWavelengths(info.wavelengthsNm);
            qInfo().noquote() << QStringLiteral("[SPECTROMETER] discovered vendor=%1 model=%2 serial=%3 pixels=%4 "
                                                "activated=%5")
                                     .arg(record.vendor, record.model, record.serial_number,
                                          QString::number(record.wavelengths.size()),
                                          record.activated ? QStringLiteral("1") : QStringLiteral("0"));
            newDevices.insert(record.serial_number, record);
        }

        QMutexLocker lock(&devicesMutex);
        activeSerial = defaultSerial;
        QSettings().setValue(kLastActiveSerialKey, defaultSerial);
    }

    {
        QMutexLocker lock(&devicesMutex);
        // The table is replaced whole, so requests and settings for a serial no longer present
        // fail as "not found".
        devices = newDevices;
    }

    emit discoveryProgress(QStringLiteral("光谱仪初始化完成\n请稍候..."));
    emit devicesfound(newDevices);
}

// ---------------------------------------------------------------------------
// Requests and results

quint64 SpectrumDeviceManage::requestSpectrum(QString serial, SpectrumCommon::MEASURE_MODE mode)
{
    SpectrumCommon::device_info copy;
    quint64 id = 0;
    {
        QMutexLocker lock(&devicesMutex);
        // Returns 0 when stopped or when the serial is unknown; otherwise the id counts up from 1
        // across all devices.
        if (stopped)
            return 0;
        auto it = devices.find(serial);
        if (it == devices.end()) {
            // Unlocked before logging so the warning is not written under devicesMutex.
            lock.unlock();
            qWarning().noquote() << QStringLiteral("Spectrum device not found: %1").arg(serial);
            return 0;
        }
        it->measure_mode = mode;
        id = ++requestCounter;
        it->request_id = id;
        it->request_time = QDateTime::currentMSecsSinceEpoch();
        // Timings from the previous request are reset, so the copy carries only this request's
        // stamps.
        it->acquire_start_time = 0;
        it->acquire_end_time = 0;
        it->process_time = 0;
        copy = *it;
    }
    // Emitted after the lock is released, so queueing takes only the acquisition queue's mutex.
    emit reqSpectrumFormat(serial, copy);
    return id;
}

void SpectrumDeviceManage::onResSpectrumFormat(QString serial_number, SpectrumCommon::device_info info)
{
    Q_UNUSED(serial_number)
    {
        QMutexLocker lock(&devicesMutex);
        // Results still queued when stop ran are dropped here rather than reaching listeners.
        if (stopped)
            return;
    }
    emit spectrumDataChanged(info);
}

void SpectrumDeviceManage::onDeviceStatusError(QString serial_number)
{
    {
        QMutexLocker lock(&devicesMutex);
        if (stopped)
            return;
    }
    emit spectrumDataError(serial_number);
}

// ---------------------------------------------------------------------------
// Activation

QString SpectrumDeviceManage::activeSerialNumber()
{
    QMutexLocker lock(&devicesMutex);
    // Reads the activated flags in key order, not activeSerial. After deactivateDevice it returns
    // empty although activeSerial is unchanged. If onActivateStateChanged has flagged several
    // devices, it returns the lowest key.
    for (auto it = devices.cbegin(); it != devices.cend(); ++it) {
        if (it->activated)
            return it.key();
    }
    return QString();
}

// Makes `serial` the one active device; false when there is no such device.
// The caller holds devicesMutex.
bool SpectrumDeviceManage::activateLocked(const QString &serial)
{
    // An unknown serial leaves every flag and activeSerial untouched.
    if (!devices.contains(serial))
        return false;
    for (auto it = devices.begin(); it != devices.end(); ++it)
        it->activated = it.key() == serial;
    activeSerial = serial;
    return true;
}

void SpectrumDeviceManage::onActivateDevice(QString serial_number)
{
    QMutexLocker lock(&devicesMutex);
    // Only this path persists the choice; setActiveDevice changes the table alone.
    if (activateLocked(serial_number))
        QSettings().setValue(kLastActiveSerialKey, serial_number);
}

void SpectrumDeviceManage::setActiveDevice(QString serial)
{
    QMutexLocker lock(&devicesMutex);
    activateLocked(serial);
}

void SpectrumDeviceManage::deactivateDevice(QString serial)
{
    onActivateStateChanged(serial, false);
}

void SpectrumDeviceManage::onActivateStateChanged(QString device, bool state)
{
    QMutexLocker lock(&devicesMutex);
    auto it = devices.find(device);
    // Changes this one flag only; other devices' flags and activeSerial stay as they were.
    if (it != devices.end())
        it->activated = state;
}

// ---------------------------------------------------------------------------
// Settings

// The record takes a new integration time or averaging only once the backend
// has it in force. Keeping a refused value would have later frames processed
// and calibrated with a time the device is not using.
bool SpectrumDeviceManage::applyDeviceSetting(
    const QString &serial, const QString &what, QString *error,
    const std::function<bool(ISpectrometerBackend *, QString *)> &forward,
    const std::function<void(SpectrumCommon::device_info &)> &record)
{
    if (error)
        error->clear();
    {
        QMutexLocker lock(&devicesMutex);
        if (stopped || !devices.contains(serial)) {
            if (error)
                *error = stopped ? QStringLiteral("Spectrometer acquisition is stopped")
                                 : QStringLiteral("Spectrum device not found: %1").arg(serial);
            return false;
        }
    }
    QString reason;
    bool ok = false;
    // The backend call runs without devicesMutex, so a slow device does not block requests or
    // other settings.
    if (ISpectrometerBackend *b = currentBackend())
        ok = forward(b, &reason);
    else
        reason = QStringLiteral("No spectrometer backend");
    if (!ok) {
        qWarning().noquote() << QStringLiteral("Failed to set %1 for %2: %3").arg(what, serial, reason);
        if (error)
            *error = reason;
        return false;
    }
    QMutexLocker lock(&devicesMutex);
    // Looked up again because the table may have been replaced while the backend call ran. A
    // device that is gone then keeps no record, yet the call still returns true.
    auto it = devices.find(serial);
    if (it != devices.end())
        record(*it);
    return true;
}

bool SpectrumDeviceManage::setDeviceIntegrationTime(QString serial, double ms, QString *error)
{
    // The value is not range-checked here; the backend decides whether to accept it.
    return applyDeviceSetting(
        serial, QStringLiteral("integration time"), error,
        [&](ISpectrometerBackend *b, QString *reason) { return b->setIntegrationTimeMs(serial, ms, reason); },
        [ms](SpectrumCommon::device_info &info) { info.integration_time = ms; });
}

bool SpectrumDeviceManage::setDeviceAveraging(QString serial, int n, QString *error)
{
    return applyDeviceSetting(
        serial, QStringLiteral("averaging"), error,
        [&](ISpectrometerBackend *b, QString *reason) { return b->setAveraging(serial, n, reason); },
        [n](SpectrumCommon::device_info &info) { info.averaging = n; });
}

void SpectrumDeviceManage::onAveragingTimeChanged(QString device, int averagingTime)
{
    // The result is discarded; a refusal shows only in the log written by applyDeviceSetting.
    setDeviceAveraging(device, averagingTime);
}

void SpectrumDeviceManage::onSmoothingTimeChanged(QString device, int smoothingTime)
{
    // Smoothing is only recorded and never sent to the backend.
    QMutexLocker lock(&devicesMutex);
    auto it = devices.find(device);
    if (it != devices.end())
        it->smoothing = smoothingTime;
}

void SpectrumDeviceManage::applyElectricDarkCorrection(bool on)
{
    // Applies to the backend as a whole, not to one serial, and does nothing without a backend.
    if (ISpectrometerBackend *b = currentBackend())
        b->applyElectricDarkCorrection(on);
}

bool SpectrumDeviceManage::isTecSupported(QString key, bool *control, bool *temperatureRead, QString *error)
{
    // Each TEC call passes straight to the backend and returns false, leaving its outputs
    // untouched, when there is no backend.
    ISpectrometerBackend *b = currentBackend();
    return b ? b->isTecSupported(key, control, temperatureRead, error) : false;
}

bool SpectrumDeviceManage::readTemperatureC(QString key, double *celsius, QString *error)
{
    ISpectrometerBackend *b = currentBackend();
    return b ? b->readTemperatureC(key, celsius, error) : false;
}

bool SpectrumDeviceManage::getTecEnabled(QString key, bool *enabled, QString *error)
{
    ISpectrometerBackend *b = currentBackend();
    return b ? b->getTecEnabled(key, enabled, error) : false;
}

bool SpectrumDeviceManage::getTecSetpointC(QString key, double *celsius, QString *error)
{
    ISpectrometerBackend *b = currentBackend();
    return b ? b->getTecSetpointC(key, celsius, error) : false;
}

bool SpectrumDeviceManage::setTecSetpointC(QString key, double celsius, QString *error)
{
    ISpectrometerBackend *b = currentBackend();
    return b ? b->setTecSetpointC(key, celsius, error) : false;
}

bool SpectrumDeviceManage::setTecEnabled(QString key, bool on, QString *error)
{
    ISpectrometerBackend *b = currentBackend();
    return b ? b->setTecEnabled(key, on, error) : false;
}

// ---------------------------------------------------------------------------
// Stop

int SpectrumDeviceManage::acquisitionStopWaitMs(double integrationTimeMs, int averaging)
{
    // A non-finite or non-positive time falls back to the default wait.
    if (!std::isfinite(integrationTimeMs) || integrationTimeMs <= 0)
        return kAcquisitionStopTimeoutMs;
    // Example: 100 ms with averaging 10 gives 1000 ms plus kFrameStopMarginMs, clamped between
    // kAcquisitionStopTimeoutMs and kAcquisitionStopLimitMs. Averaging of 0 or less counts as 1.
    const double frameMs = integrationTimeMs * std::max(1, averaging) + kFrameStopMarginMs;
    return int(std::clamp(frameMs, double(kAcquisitionStopTimeoutMs), double(kAcquisitionStopLimitMs)));
}

void SpectrumDeviceManage::stop()
{
    int stopWaitMs = kAcquisitionStopTimeoutMs;
    {
        QMutexLocker lock(&devicesMutex);
        // A repeated stop, such as the destructor's after an explicit one, returns at once.
        if (stopped && !acquisitionThread)
            return;
        stopped = true;
        // The exposure in flight may end; a longer one is not started (the
        // requests still queued are dropped below).
        for (const SpectrumCommon::device_info &d : std::as_const(devices))
            stopWaitMs = std::max(stopWaitMs, acquisitionStopWaitMs(d.integration_time, d.averaging));
    }

    if (acquisitionThread) {
        // Disconnected first so nothing new is queued during shutdown.
        disconnect(this, &SpectrumDeviceManage::reqSpectrumFormat, acquisitionThread, nullptr);
        // Requests already queued would each cost a whole frame before the
        // thread ends; their results would be dropped anyway.
        acquisitionThread->finish();
        // Waits for the longest frame among all devices, so a normal exposure can end before
        // termination is considered.
        if (!acquisitionThread->wait(stopWaitMs)) {
            qWarning().noquote() << QStringLiteral("光谱采集线程未在超时内停止，强制终止以避免程序无法退出");
            // The thread may be stuck inside the backend: never touch it again,
            // neither closing nor deleting it.
            backend.store(nullptr);
            acquisitionThread->terminate();
            // On Linux termination is a cancellation request: a thread blocked
            // outside a cancellation point may never end. Wait a bounded time
            // and then abandon the thread rather than hang shutdown.
            if (!acquisitionThread->wait(kTerminateWaitMs)) {
                qWarning().noquote() << QStringLiteral("[SPECTROMETER] acquisition thread still running %1 ms after "
                                                       "termination; abandoning it")
                                            .arg(kTerminateWaitMs);
                // Any late signal from the abandoned worker is no longer delivered to this object.
                disconnect(acquisitionDevice, nullptr, this, nullptr);
                // A running QThread must not be destroyed: let it go, and let
                // it delete itself should it ever end.
                acquisitionThread->setParent(nullptr);
                // The deleteLater runs on this object's thread, once that thread processes events
                // after the abandoned thread finishes.
                connect(acquisitionThread, &QThread::finished, acquisitionThread, &QObject::deleteLater);
                acquisitionThread = nullptr;
                acquisitionDevice = nullptr;
            }
        }
        // After abandonment this deletes null. Otherwise the thread has ended and its run already
        // deleted the worker, so only the pointer is cleared.
        delete acquisitionThread;
        acquisitionThread = nullptr;
        acquisitionDevice = nullptr;
    }

    // Null once the thread was terminated, so closing is skipped for a backend that may still be
    // inside a hung read.
    if (ISpectrometerBackend *b = currentBackend())
        closeAllBounded(b);

    QMutexLocker lock(&devicesMutex);
    // Emptying the table makes later lookups fail until run discovers devices again.
    devices.clear();
}

// Closing runs on a helper thread so that a vendor library that hangs in its
// close cannot hold up shutdown: after kCloseTimeoutMs the backend is left
// to that thread and never used or deleted again.
void SpectrumDeviceManage::closeAllBounded(ISpectrometerBackend *b)
{
    if (runBounded(kCloseTimeoutMs, [b] { b->closeAll(); }))
        return;
    qWarning().noquote() << QStringLiteral("[SPECTROMETER] closing the spectrometers did not finish within %1 ms; "
                                           "leaving the backend behind")
                                .arg(kCloseTimeoutMs);
    // Dropping the pointer makes the destructor skip deleting a backend the helper may still be
    // using.
    backend.store(nullptr);
}
