/*
 * Exposes spectrometers driven through the OceanDirect SDK to the rest of the program. Discovery
 * opens each device and reads its model, serial number, wavelength axis, current settings and
 * integration-time figures. It then keeps a serial-to-id map and a serial-to-pixel-count map,
 * which every later call looks the serial up in. Apart from construction, every call that reaches
 * the SDK holds the one mutex in the shared state, so SDK calls never overlap. SDK statuses pass
 * through one rule: 0 passes, 10000 and above pass with a log line, and the rest fail with the
 * SDK's own text. Exceptions from the SDK become error text, except the thread-cancellation
 * unwind, which is always rethrown.
 */
#include "spectrometer/OceanDirectSpectrometerBackend.h"

#include "platform/oceandirect/OceanDirectAPI.h"

#include <QDebug>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <cxxabi.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using oceandirect::api::OceanDirectAPI;
using oceandirect::api::ThermoElectricAPI;

// Shared state behind d.
struct OceanDirectBackendState {
    // Taken once at construction; null when the SDK gives none, and after
    // shutdown. Read without the lock by isAvailable.
    std::atomic<OceanDirectAPI *> api{nullptr};
    // Guards every SDK call and every read or write of the two maps and of electricDarkWanted.
    QMutex mutex;
    // Serial number (as read at discovery) to the SDK's device id: exactly
    // the devices the last discovery opened and reported.
    QHash<QString, qint32> openDevices;
    // Pixel count of each open device, as discovery found it: the length of
    // its wavelength axis, which every frame must match.
    QHash<QString, int> pixelCounts;
    // The last wish given to applyElectricDarkCorrection; applied to every
    // device discovery opens.
    bool electricDarkWanted = false;
};

namespace {

// Size of the model and serial buffers handed to the SDK.
constexpr int kTextBufferSize = 256;
constexpr int kOpenMode = 1;
// Passed to openDevice together with kOpenMode.
constexpr int kOpenTimeoutMs = 500;
// Statuses from here up are warnings: the SDK carried the call out.
constexpr int kFirstWarningStatus = 10000;
// An SDK description longer than this is cut (a garbage length must not
// make us allocate gigabytes).
constexpr int kMaxErrorTextLength = 65535;

const QString kApiMissing = QStringLiteral("OceanDirect API is not available");

// Accepts a null target, so every error and reason out-parameter in this file stays optional.
void setText(QString *target, const QString &text)
{
    if (target)
        *target = text;
}

QString notOpenText(const QString &key)
{
    return QStringLiteral("OceanDirect device is not open: %1").arg(key);
}

QString exceptionText(const char *label)
{
    return QStringLiteral("OceanDirect operation failed unexpectedly: %1").arg(QLatin1String(label));
}

QString enabledText(bool enabled)
{
    return enabled ? QStringLiteral("enabled") : QStringLiteral("disabled");
}

// Bytes up to the first NUL within the first `limit` bytes, local 8-bit.
QString decodeBuffer(const char *buffer, int limit)
{
    // strnlen stops at limit, so a buffer without a NUL is read for at most limit bytes.
    if (limit <= 0)
        return QString();
    const size_t length = strnlen(buffer, static_cast<size_t>(limit));
    return QString::fromLocal8Bit(buffer, static_cast<qsizetype>(length));
}

// The SDK's own description of a status.
QString describeOceanDirectError(OceanDirectAPI *api, int status)
{
    if (!api)
        return kApiMissing;
    // A length of zero or below means the SDK has no text, and the bare status number is reported
    // instead.
    int length = api->getErrorStringLength(status);
    if (length <= 0)
        return QStringLiteral("OceanDirect error %1").arg(status);
    length = std::min(length, kMaxErrorTextLength);
    // One extra zeroed byte is allocated for the terminator. For example, a length of 20 gives a
    // 21-byte buffer, and both the SDK write and the decode are limited to 21 bytes.
    std::vector<char> buffer(static_cast<size_t>(length) + 1, '\0');
    api->getErrorString(status, buffer.data(), length + 1);
    return QStringLiteral("OceanDirect error %1: %2")
        .arg(QString::number(status), decodeBuffer(buffer.data(), length + 1));
}

// Judges one SDK status: 0 passes; 10000 and above pass with a warning in the
// log; anything else fails, with its text in `error` (when given) and the log.
bool checkOceanDirectResult(OceanDirectAPI *api, int status, const char *label, QString *error)
{
    if (status == 0)
        return true;
    const QString text =
        QStringLiteral("%1: %2").arg(QLatin1String(label), describeOceanDirectError(api, status));
    qWarning().noquote() << text;
    // A warning status is logged but counts as success, and error is left untouched.
    if (status >= kFirstWarningStatus)
        return true;
    setText(error, text);
    return false;
}

// A text the SDK wrote into a 256-byte buffer (model, serial number).
QString sdkBufferText(const char *buffer, int returnedLength)
{
    // The length the SDK returns may exceed the buffer. Capping it at 256 keeps the decode inside
    // modelBuffer or serialBuffer.
    return decodeBuffer(buffer, std::min(returnedLength, kTextBufferSize)).trimmed();
}

bool allFinite(const QList<double> &values)
{
    return std::all_of(values.cbegin(), values.cend(), [](double v) { return std::isfinite(v); });
}

// The status is judged only for the log. Exceptions are not caught here, which leaves the choice
// to callers.
void closeQuietly(OceanDirectAPI *api, qint32 id)
{
    int status = 0;
    api->closeDevice(id, &status);
    checkOceanDirectResult(api, status, "closeDevice", nullptr);
}

// closeQuietly for the closing loops: a device that throws on close
// (unplugged, say) only leaves a line in the log, so the others still close.
void closeGuarded(OceanDirectAPI *api, qint32 id)
{
    try {
        closeQuietly(api, id);
    } catch (const abi::__forced_unwind &) {
        throw;
    } catch (...) {
        qWarning().noquote() << exceptionText("closeDevice");
    }
}

// Holds off thread cancellation for its lifetime.
class CancellationBlock
{
public:
    // The previous state is saved and put back by the destructor, so a nested block leaves
    // cancellation as the enclosing code had it.
    CancellationBlock() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &m_previous); }
    ~CancellationBlock() { pthread_setcancelstate(m_previous, nullptr); }
    CancellationBlock(const CancellationBlock &) = delete;
    CancellationBlock &operator=(const CancellationBlock &) = delete;

private:
    int m_previous = PTHREAD_CANCEL_ENABLE;
};

} // namespace

// If getInstance throws, api stays null. isAvailable then reports false, and every device call
// fails as not open.
OceanDirectSpectrometerBackend::OceanDirectSpectrometerBackend()
    : d(std::make_unique<OceanDirectBackendState>())
{
    try {
        d->api = OceanDirectAPI::getInstance();
    } catch (const abi::__forced_unwind &) {
        throw;
    } catch (...) {
        d->api = nullptr;
        qWarning().noquote() << exceptionText("getInstance");
    }
}

OceanDirectSpectrometerBackend::~OceanDirectSpectrometerBackend()
{
    // A destructor cannot pass a thread cancellation on (it would end the
    // process), so none may start while the devices are closed.
    const CancellationBlock noCancel;
    // closeAll takes the mutex and releases it itself, so it must run before this locker. QMutex
    // is not recursive, so locking first would deadlock.
    closeAll();
    QMutexLocker lock(&d->mutex);
    if (d->api.load()) {
        try {
            // Shutdown comes only after the devices are closed. api is set to null so that
            // isAvailable reports false afterwards.
            OceanDirectAPI::shutdown();
        } catch (...) {
            qWarning().noquote() << exceptionText("shutdown");
        }
        d->api = nullptr;
    }
}

QString OceanDirectSpectrometerBackend::backendId() const
{
    return QStringLiteral("oceandirect");
}

QString OceanDirectSpectrometerBackend::displayName() const
{
    return QStringLiteral("OceanDirect");
}

bool OceanDirectSpectrometerBackend::isAvailable(QString *reason)
{
    if (reason)
        reason->clear();
    // The atomic load lets this check run without the mutex.
    if (d->api.load())
        return true;
    setText(reason, kApiMissing);
    return false;
}

// Every call first closes and forgets the devices of the previous discovery, so their keys stop
// working unless they are reported again. A device that fails any step is closed and left out.
// error holds the text of the last failure even when other devices are returned.
QList<SpectrometerDeviceInfo> OceanDirectSpectrometerBackend::discoverDevices(QString *error)
{
    QMutexLocker lock(&d->mutex);
    QList<SpectrometerDeviceInfo> result;
    if (error)
        error->clear();
    // The pointer is read once, under the lock, and used for the whole discovery.
    OceanDirectAPI *const api = d->api;
    if (!api) {
        setText(error, kApiMissing);
        return result;
    }

    // The device being set up while an exception arrives: closed again, so
    // it is not left open in the SDK where no key reaches it.
    qint32 settingUp = 0;
    bool settingUpOpen = false;
    try {
        // Devices of the previous discovery: closed and forgotten. One that
        // throws on close (unplugged, say) must not keep every later
        // discovery from running, so each close is guarded on its own.
        for (auto it = d->openDevices.cbegin(); it != d->openDevices.cend(); ++it)
            closeGuarded(api, it.value());
        d->openDevices.clear();
        d->pixelCounts.clear();

        api->findDevices();
        const int count = api->getNumberOfDeviceIDs();
        // No devices gives an empty list with no error text.
        if (count < 1)
            return result;

        std::vector<int32_t> ids(static_cast<size_t>(count), 0);
        const int returned = api->getDeviceIDs(ids.data(), static_cast<unsigned int>(count));
        if (returned < 1) {
            setText(error, QStringLiteral("OceanDirect did not return any device IDs"));
            return result;
        }
        // The SDK may return fewer ids than it counted, so only the smaller number is walked.
        const int idCount = std::min(returned, count);

        for (int i = 0; i < idCount; ++i) {
            const qint32 id = ids[static_cast<size_t>(i)];
            settingUp = id;
            settingUpOpen = false;
            // Closes the device being set up and clears settingUpOpen, so the exception handler
            // does not close it a second time.
            auto dropDevice = [&] {
                closeQuietly(api, id);
                settingUpOpen = false;
            };

            int status = 0;
            api->openDevice(id, &status, kOpenMode, kOpenTimeoutMs);
            // A device that fails to open leaves its text in error and is skipped; it was never
            // open, so nothing needs closing.
            if (!checkOceanDirectResult(api, status, "openDevice", error))
                continue;
            settingUpOpen = true;

            SpectrometerDeviceInfo info;
            info.vendor = QStringLiteral("oceandirect");
            info.vendorName = QStringLiteral("OceanDirect");

            char modelBuffer[kTextBufferSize] = {};
            status = 0;
            int length = api->getDeviceModelText(id, &status, modelBuffer, kTextBufferSize);
            if (checkOceanDirectResult(api, status, "getDeviceModelText", error) && length > 0)
                info.model = sdkBufferText(modelBuffer, length);

            char serialBuffer[kTextBufferSize] = {};
            status = 0;
            length = api->getSerialNumber(id, &status, serialBuffer, kTextBufferSize);
            if (checkOceanDirectResult(api, status, "getSerialNumber", error) && length > 0)
                info.key = sdkBufferText(serialBuffer, length);
            info.nativeKey = info.key;

            // A device whose model or serial cannot be read is dropped without any error text.
            if (info.model.isEmpty() || info.key.isEmpty()) {
                dropDevice();
                continue;
            }
            // When two devices report one serial, the first keeps the key and the second is
            // closed.
            if (d->openDevices.contains(info.key)) {
                setText(error, QStringLiteral("OceanDirect returned duplicate serial number: %1").arg(info.key));
                dropDevice();
                continue;
            }

            // Electric dark: the backend-wide wish, whatever the device had.
            status = 0;
            // The status of this read is not judged; the value is only logged.
            bool darkState = api->getElectricDarkCorrectionUsage(id, &status);
            qInfo().noquote() << QStringLiteral("OceanDirect electric dark correction for %1: %2")
                                     .arg(info.key, enabledText(darkState));
            status = 0;
            api->setElectricDarkCorrectionUsage(id, &status, d->electricDarkWanted);
            // Any non-zero status here, warnings included, is logged as a failure, but the device
            // is still kept.
            if (status != 0) {
                qWarning().noquote() << QStringLiteral("Failed to apply electric dark correction for %1: %2")
                                            .arg(info.key, QString::number(status));
            } else {
                status = 0;
                darkState = api->getElectricDarkCorrectionUsage(id, &status);
                qInfo().noquote() << QStringLiteral("OceanDirect electric dark correction applied for %1: %2")
                                         .arg(info.key, enabledText(darkState));
            }

            status = 0;
            const int pixels = api->getSpectrumLength(id, &status);
            if (!checkOceanDirectResult(api, status, "getSpectrumLength", error) || pixels <= 0) {
                dropDevice();
                continue;
            }

            info.wavelengthsNm = QList<double>(pixels, 0.0);
            status = 0;
            const int wavelengthCount = api->getWavelengths(id, &status, info.wavelengthsNm.data(), pixels);
            if (!checkOceanDirectResult(api, status, "getWavelengths", error)) {
                dropDevice();
                continue;
            }
            // error is set only when the status was 0. A warning status has already left its line
            // in the log.
            if (wavelengthCount != pixels) {
                if (status == 0)
                    setText(error, QStringLiteral("OceanDirect returned %1 wavelengths; expected %2")
                                       .arg(wavelengthCount)
                                       .arg(pixels));
                dropDevice();
                continue;
            }
            if (!allFinite(info.wavelengthsNm)) {
                setText(error, QStringLiteral("OceanDirect returned a non-finite wavelength"));
                dropDevice();
                continue;
            }

            status = 0;
            const uint32_t integrationMicros = api->getIntegrationTimeMicros(id, &status);
            if (!checkOceanDirectResult(api, status, "getIntegrationTimeMicros", error)) {
                dropDevice();
                continue;
            }
            // Microseconds to milliseconds; for example, 2500 µs becomes 2.5 ms.
            info.integrationTimeMs = integrationMicros / 1000.0;

            status = 0;
            const int scans = api->getScansToAverage(id, &status);
            if (!checkOceanDirectResult(api, status, "getScansToAverage", error)) {
                dropDevice();
                continue;
            }
            info.scansToAverage = scans;

            // The four limits: a failed query leaves its figure at 0.
            auto figureMs = [&](uint32_t (OceanDirectAPI::*query)(int32_t, int *), const char *label) {
                int figureStatus = 0;
                const uint32_t micros = (api->*query)(id, &figureStatus);
                return checkOceanDirectResult(api, figureStatus, label, nullptr) ? micros / 1000.0 : 0.0;
            };
            info.minIntegrationTimeMs =
                figureMs(&OceanDirectAPI::getMinimumIntegrationTimeMicros, "getMinimumIntegrationTimeMicros");
            info.minAveragingIntegrationTimeMs = figureMs(&OceanDirectAPI::getMinimumAveragingIntegrationTimeMicros,
                                                          "getMinimumAveragingIntegrationTimeMicros");
            info.maxIntegrationTimeMs =
                figureMs(&OceanDirectAPI::getMaximumIntegrationTimeMicros, "getMaximumIntegrationTimeMicros");
            info.integrationTimeIncrementMs =
                figureMs(&OceanDirectAPI::getIntegrationTimeIncrementMicros, "getIntegrationTimeIncrementMicros");

            // These flags are the same for every device this backend reports.
            info.electricDarkSupported = true;
            info.reportedByBackend = true;
            info.tecControlSupported = false;
            info.temperatureReadSupported = false;
            info.capabilityBit11 = false;
            info.capabilityBit9 = false;
            info.capabilityBit12 = false;
            // Chosen by the same "QE" serial prefix that the legacy import uses to recognise QE
            // devices.
            info.fullScaleCounts =
                info.key.trimmed().toUpper().startsWith(QLatin1String("QE")) ? 200000.0 : 65535.0;
            // Copies of the SDK figures above, so each is 0 wherever its query failed.
            info.limitMinMs = info.minIntegrationTimeMs;
            info.limitMaxMs = info.maxIntegrationTimeMs;
            info.limitIncrementMs = info.integrationTimeIncrementMs;
            info.averagingMin = 1;
            info.averagingMax = 255;

            // The device is recorded only after every step has passed. settingUpOpen is cleared so
            // that a later exception does not close a device that is now tracked.
            d->openDevices.insert(info.key, id);
            d->pixelCounts.insert(info.key, pixels);
            settingUpOpen = false;
            result.append(info);
        }
    } catch (const abi::__forced_unwind &) {
        throw;
    } catch (...) {
        // Devices already recorded stay open and in the maps, and the returned list holds those
        // appended before the exception.
        setText(error, exceptionText("discoverDevices"));
        if (settingUpOpen)
            closeGuarded(api, settingUp);
    }
    return result;
}

bool OceanDirectSpectrometerBackend::readSpectrum(const QString &key, QList<double> *counts, QString *error)
{
    // Checked before the lock is taken; in this case error is not cleared first.
    if (!counts) {
        setText(error, QStringLiteral("Spectrum output buffer is null"));
        return false;
    }
    QMutexLocker lock(&d->mutex);
    counts->clear();
    if (error)
        error->clear();
    OceanDirectAPI *const api = d->api;
    const auto it = d->openDevices.constFind(key);
    if (!api || it == d->openDevices.cend()) {
        setText(error, notOpenText(key));
        return false;
    }
    const qint32 id = it.value();
    try {
        int status = 0;
        const int pixels = api->getSpectrumLength(id, &status);
        if (!checkOceanDirectResult(api, status, "getSpectrumLength", error))
            return false;
        // A length other than the one found at discovery (garbage from the
        // device, say) would size the frame wrongly: it no longer fits the
        // device's wavelength axis, and a huge one would be allocated.
        if (pixels <= 0 || pixels != d->pixelCounts.value(key)) {
            setText(error, QStringLiteral("OceanDirect returned an invalid spectrum length: %1").arg(pixels));
            return false;
        }
        *counts = QList<double>(pixels, 0.0);
        status = 0;
        const int returned = api->getSpectrum(id, &status, counts->data(), pixels);
        if (!checkOceanDirectResult(api, status, "getSpectrum", error)) {
            counts->clear();
            return false;
        }
        if (returned != pixels) {
            // Also after a warning status: a failed read always says why.
            setText(error, QStringLiteral("OceanDirect returned %1 pixels; expected %2").arg(returned).arg(pixels));
            counts->clear();
            return false;
        }
        if (!allFinite(*counts)) {
            setText(error, QStringLiteral("OceanDirect returned a non-finite spectrum value"));
            counts->clear();
            return false;
        }
        return true;
    } catch (const abi::__forced_unwind &) {
        throw;
    } catch (...) {
        counts->clear();
        setText(error, exceptionText("getSpectrum"));
        return false;
    }
}

namespace {

// The shared road of the calls to one open device, run under the backend's
// lock: the device must be open, `validate` may refuse the arguments, then
// `call` talks to the SDK (false when it has already said why it cannot go
// on) and the status rule decides. An exception fails with `label`.
template <typename Validate, typename Call>
bool runDeviceCall(OceanDirectBackendState &state, const QString &key, const char *label, QString *error,
                   Validate validate, Call call)
{
    // Shared by every device call except readSpectrum and isTecSupported. The caller must already
    // hold state.mutex.
    OceanDirectAPI *const api = state.api;
    const auto it = state.openDevices.constFind(key);
    if (!api || it == state.openDevices.cend()) {
        setText(error, notOpenText(key));
        return false;
    }
    if (!validate(error))
        return false;
    try {
        int status = 0;
        // A call returning false has already written its reason, and no status is judged.
        if (!call(api, it.value(), &status, error))
            return false;
        return checkOceanDirectResult(api, status, label, error);
    } catch (const abi::__forced_unwind &) {
        throw;
    } catch (...) {
        setText(error, exceptionText(label));
        return false;
    }
}

// runDeviceCall for the cooler reads and writes: the cooler singleton must
// exist before `call` talks to it.
template <typename Validate, typename Call>
bool runTecCall(OceanDirectBackendState &state, const QString &key, const char *label, QString *error,
                Validate validate, Call call)
{
    // The cooler singleton is fetched afresh on each call. When it exists, call always runs and
    // the status rule decides.
    return runDeviceCall(state, key, label, error, validate,
                         [&](OceanDirectAPI *, qint32 id, int *status, QString *text) {
                             ThermoElectricAPI *const tec = ThermoElectricAPI::getInstance();
                             if (!tec) {
                                 setText(text, QStringLiteral("ThermoElectricAPI is not available"));
                                 return false;
                             }
                             call(tec, id, status);
                             return true;
                         });
}

// Validator for calls whose arguments need no check.
bool acceptAll(QString *)
{
    return true;
}

// runTecCall for the cooler reads: `out` starts at `unset` and takes what
// `read` returns only when the call succeeds.
template <typename Out, typename Read>
bool readTecValue(OceanDirectBackendState &state, const QString &key, const char *label, QString *error, Out *out,
                  Out unset, Read read)
{
    if (out)
        *out = unset;
    // The value has the type that read returns and starts value-initialised.
    decltype(read(nullptr, qint32(0), nullptr)) value{};
    const bool ok = runTecCall(state, key, label, error, acceptAll,
                               [&](ThermoElectricAPI *tec, qint32 id, int *status) { value = read(tec, id, status); });
    // The value is converted to the caller's type, for example the SDK's temperature into the
    // double the caller receives.
    if (ok && out)
        *out = static_cast<Out>(value);
    return ok;
}

} // namespace

bool OceanDirectSpectrometerBackend::setIntegrationTimeMs(const QString &key, double ms, QString *error)
{
    QMutexLocker lock(&d->mutex);
    if (error)
        error->clear();
    // Whole microseconds, halves away from zero; neither clamped to the
    // device's limits nor snapped to its increment (the SDK judges).
    double micros = 0;
    auto validTime = [&](QString *text) {
        if (!std::isfinite(ms) || ms <= 0) {
            setText(text, QStringLiteral("Integration time must be greater than zero"));
            return false;
        }
        // Rounds to whole microseconds; for example, 12.3456 ms becomes 12345.6 and then 12346 µs.
        micros = std::round(ms * 1000.0);
        // Anything above the largest uint32 microsecond count is refused rather than wrapped.
        if (micros > static_cast<double>(std::numeric_limits<uint32_t>::max())) {
            setText(text, QStringLiteral("Integration time exceeds the OceanDirect range"));
            return false;
        }
        return true;
    };
    return runDeviceCall(*d, key, "setIntegrationTimeMicros", error, validTime,
                         [&](OceanDirectAPI *api, qint32 id, int *status, QString *) {
                             api->setIntegrationTimeMicros(id, status, static_cast<uint32_t>(micros));
                             return true;
                         });
}

bool OceanDirectSpectrometerBackend::setAveraging(const QString &key, int scans, QString *error)
{
    QMutexLocker lock(&d->mutex);
    if (error)
        error->clear();
    // Only the lower bound is checked here; any upper limit is left to the SDK's status.
    auto validScans = [scans](QString *text) {
        if (scans >= 1)
            return true;
        setText(text, QStringLiteral("Scans to average must be at least one"));
        return false;
    };
    return runDeviceCall(*d, key, "setScansToAverage", error, validScans,
                         [&](OceanDirectAPI *api, qint32 id, int *status, QString *) {
                             api->setScansToAverage(id, status, scans);
                             return true;
                         });
}

void OceanDirectSpectrometerBackend::applyElectricDarkCorrection(bool enabled)
{
    QMutexLocker lock(&d->mutex);
    // The wish is stored before the api check, so a later discovery applies it to the devices it
    // opens.
    d->electricDarkWanted = enabled;
    OceanDirectAPI *const api = d->api;
    if (!api)
        return; // discovery applies the wish later
    // Each device is set on its own, so one that fails or throws does not stop the rest.
    for (auto it = d->openDevices.cbegin(); it != d->openDevices.cend(); ++it) {
        try {
            int status = 0;
            api->setElectricDarkCorrectionUsage(it.value(), &status, enabled);
            if (status != 0) {
                qWarning().noquote() << QStringLiteral("Failed to apply electric dark correction for %1: %2")
                                            .arg(it.key(), QString::number(status));
            } else {
                qInfo().noquote() << QStringLiteral("Electric dark correction for %1 set to: %2")
                                         .arg(it.key(), enabledText(enabled));
            }
        } catch (const abi::__forced_unwind &) {
            throw;
        } catch (...) {
            qWarning().noquote() << exceptionText("applyElectricDarkCorrection");
        }
    }
}

bool OceanDirectSpectrometerBackend::supportsElectricDarkCorrection(const QString &)
{
    return true;
}

// Both outputs start as false. Returns false only when the device is not open, an exception
// arrives, or neither feature was found while some probe failed.
bool OceanDirectSpectrometerBackend::isTecSupported(const QString &key, bool *controlSupported,
                                                    bool *temperatureReadSupported, QString *error)
{
    QMutexLocker lock(&d->mutex);
    if (controlSupported)
        *controlSupported = false;
    if (temperatureReadSupported)
        *temperatureReadSupported = false;
    OceanDirectAPI *const api = d->api;
    const auto it = d->openDevices.constFind(key);
    if (!api || it == d->openDevices.cend()) {
        setText(error, notOpenText(key));
        return false;
    }
    const qint32 id = it.value();
    try {
        // The feature flags first; a device whose flag says no may still
        // answer the cooler, so a successful probe call counts as support.
        int status = 0;
        bool control = api->isFeatureEnabled(id, &status, oceandirect::api::FEATURE_ID_THERMOELECTRIC);
        checkOceanDirectResult(api, status, "isFeatureEnabled(THERMOELECTRIC)", nullptr);
        // Remembers any query that failed, so "nothing found" can be told apart from "could not
        // ask".
        bool probeFault = status != 0;

        ThermoElectricAPI *const tec = ThermoElectricAPI::getInstance();
        // A device whose flag says no but whose cooler answers getEnable with status 0 counts as
        // supporting control.
        if (!control && tec) {
            status = 0;
            tec->getEnable(id, &status);
            if (status == 0) {
                control = true;
                qInfo().noquote() << QStringLiteral("[TEC] feature flag=false, getEnable succeeded for %1; "
                                                    "treat TEC control as supported")
                                         .arg(key);
            } else {
                probeFault = true;
                qWarning().noquote() << QStringLiteral("[TEC] getEnable probe failed for %1: %2")
                                            .arg(key, describeOceanDirectError(api, status));
            }
        }

        status = 0;
        bool temperature = api->isFeatureEnabled(id, &status, oceandirect::api::FEATURE_ID_TEMPERATURE);
        checkOceanDirectResult(api, status, "isFeatureEnabled(TEMPERATURE)", nullptr);
        if (status != 0)
            probeFault = true;

        if (!temperature && tec) {
            status = 0;
            tec->getTemperatureDegreesC(id, &status);
            if (status == 0) {
                temperature = true;
                qInfo().noquote() << QStringLiteral("[TEC] feature flag=false, getTemperature succeeded for %1; "
                                                    "treat temperature read as supported")
                                         .arg(key);
            } else {
                probeFault = true;
            }
        }

        // With no fault, finding nothing is still a success, and both outputs stay false.
        if (!control && !temperature) {
            if (probeFault) {
                setText(error, QStringLiteral("TEC capability probe failed for %1").arg(key));
                qWarning().noquote()
                    << QStringLiteral("[TEC] no TEC control/temperature detected for %1 (communication/probe error)")
                           .arg(key);
                return false;
            }
            qWarning().noquote() << QStringLiteral("[TEC] no TEC control/temperature detected for %1").arg(key);
        }
        if (controlSupported)
            *controlSupported = control;
        // Control support implies that temperature can be read, even when the temperature probe
        // itself failed.
        if (temperatureReadSupported)
            *temperatureReadSupported = control || temperature;
        return true;
    } catch (const abi::__forced_unwind &) {
        throw;
    } catch (...) {
        setText(error, exceptionText("isTecSupported"));
        return false;
    }
}

bool OceanDirectSpectrometerBackend::readTemperatureC(const QString &key, double *celsius, QString *error)
{
    QMutexLocker lock(&d->mutex);
    // celsius is NaN whenever the read fails.
    return readTecValue(*d, key, "getTemperatureDegreesC", error, celsius, std::numeric_limits<double>::quiet_NaN(),
                        [](ThermoElectricAPI *tec, qint32 id, int *status) {
                            return tec->getTemperatureDegreesC(id, status);
                        });
}

bool OceanDirectSpectrometerBackend::getTecEnabled(const QString &key, bool *enabled, QString *error)
{
    QMutexLocker lock(&d->mutex);
    // enabled is false whenever the read fails.
    return readTecValue(*d, key, "getEnable", error, enabled, false,
                        [](ThermoElectricAPI *tec, qint32 id, int *status) { return tec->getEnable(id, status); });
}

bool OceanDirectSpectrometerBackend::getTecSetpointC(const QString &key, double *celsius, QString *error)
{
    QMutexLocker lock(&d->mutex);
    return readTecValue(*d, key, "getTemperatureSetpointDegreesC", error, celsius,
                        std::numeric_limits<double>::quiet_NaN(), [](ThermoElectricAPI *tec, qint32 id, int *status) {
                            return tec->getTemperatureSetpointDegreesC(id, status);
                        });
}

bool OceanDirectSpectrometerBackend::setTecSetpointC(const QString &key, double celsius, QString *error)
{
    QMutexLocker lock(&d->mutex);
    auto finiteSetpoint = [celsius](QString *text) {
        if (std::isfinite(celsius))
            return true;
        setText(text, QStringLiteral("TEC setpoint must be finite"));
        return false;
    };
    return runTecCall(*d, key, "setTemperatureSetpointDegreesC", error, finiteSetpoint,
                      [&](ThermoElectricAPI *tec, qint32 id, int *status) {
                          // The setpoint reaches the SDK as a float, so very large finite doubles
                          // are not refused by the validator.
                          tec->setTemperatureSetpointDegreesC(id, status, static_cast<float>(celsius));
                      });
}

bool OceanDirectSpectrometerBackend::setTecEnabled(const QString &key, bool enabled, QString *error)
{
    QMutexLocker lock(&d->mutex);
    return runTecCall(*d, key, "setEnable", error, acceptAll,
                      [&](ThermoElectricAPI *tec, qint32 id, int *status) { tec->setEnable(id, status, enabled); });
}

// Both maps are cleared even when there is no api, so no key remains usable afterwards.
void OceanDirectSpectrometerBackend::closeAll()
{
    QMutexLocker lock(&d->mutex);
    OceanDirectAPI *const api = d->api;
    if (api) {
        for (auto it = d->openDevices.cbegin(); it != d->openDevices.cend(); ++it)
            closeGuarded(api, it.value());
    }
    d->openDevices.clear();
    d->pixelCounts.clear();
}
