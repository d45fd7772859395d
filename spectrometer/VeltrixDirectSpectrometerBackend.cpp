/*
 * Implements the spectrometer backend interface on top of one VeltrixDirectLibrary record. Every
 * method that enters the library holds the record's mutex for the whole operation, because the
 * library acts on whichever device was opened last. For that reason each per-device call first
 * opens its device by chip serial through selectDevice and only then issues its query.
 * discoverDevices loads the library, applies any configured protocol preference and scans. It then
 * builds one device description per device that answers every step, and fills the record's
 * key-to-chip, pixel-count and capability maps that later calls look up. Settings come from
 * environment variables first, then from an ini file; TEC control and electric dark are reported
 * as unsupported.
 */
#include "spectrometer/VeltrixDirectSpectrometerBackend.h"

#include <QDebug>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSettings>
#include <QStandardPaths>
#include <QSysInfo>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Buffers handed to the library hold at least this many elements even when the device reports
// fewer pixels. Example: 2048 pixels gives a 4096-element list, of which the first 2048 are kept.
constexpr int kMinBufferElements = 4096;
// The integration limits and step reported for every Veltrix device are fixed here rather than
// read from the device.
constexpr double kMinIntegrationMs = 0.06;
constexpr double kMaxIntegrationMs = 100000.0;
constexpr double kIntegrationStepMs = 0.001;

void logInfo(const QString &text)
{
    qInfo().noquote() << text;
}

void logWarning(const QString &text)
{
    qWarning().noquote() << text;
}

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

QString notLoadedText()
{
    return QStringLiteral("VeltrixDirect SDK 未加载");
}

// Opens a call on the loaded SDK: clears `error`; false, with the reason in
// `error`, while the SDK is not loaded.
bool libraryReady(const VeltrixDirectLibrary &lib, QString *error)
{
    if (error)
        error->clear();
    if (lib.isLoaded())
        return true;
    setError(error, notLoadedText());
    return false;
}

} // namespace

VeltrixDirectSpectrometerBackend::VeltrixDirectSpectrometerBackend(const QString &libraryFolder)
    : lib(std::make_unique<VeltrixDirectLibrary>(libraryFolder))
{
}

VeltrixDirectSpectrometerBackend::~VeltrixDirectSpectrometerBackend()
{
    // Holding the mutex keeps every other thread out of the library while devices are closed; a
    // faulted library is not entered again.
    QMutexLocker locker(&lib->mutex);
    if (lib->isLoaded() && !lib->isFaulted())
        lib->closeAllDevices();
    forgetDevices();
    // The record unloads the library unless it faulted.
}

QString VeltrixDirectSpectrometerBackend::backendId() const
{
    return QStringLiteral("veltrix");
}

QString VeltrixDirectSpectrometerBackend::displayName() const
{
    return QStringLiteral("Veltrix");
}

QString VeltrixDirectSpectrometerBackend::veltrixSettingsFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
           + QStringLiteral("/config/veltrix.ini");
}

QString VeltrixDirectSpectrometerBackend::readVeltrixSetting(const QString &name)
{
    // Example: the name "Protocol" is looked up as ORVANTA_VELTRIX_PROTOCOL. A non-empty value
    // there wins over the ini file.
    const QByteArray variable = QByteArrayLiteral("ORVANTA_VELTRIX_") + name.toUpper().toLatin1();
    const QString fromEnvironment = qEnvironmentVariable(variable.constData()).trimmed();
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    const QString path = veltrixSettingsFilePath();
    if (!QFileInfo(path).isFile())
        return QString(); // read only: the file is never created here
    const QSettings ini(path, QSettings::IniFormat);
    // Keys live under the Veltrix group of the ini file, e.g. Veltrix/Protocol.
    const QVariant value = ini.value(QStringLiteral("Veltrix/") + name);
    // An unquoted value with a comma reads as a list.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(',')).trimmed();
    return value.toString().trimmed();
}

int VeltrixDirectSpectrometerBackend::veltrixProtocolPreference()
{
    // Matching ignores case because of toLower. An empty or unknown value means automatic.
    const QString value = readVeltrixSetting(QStringLiteral("Protocol")).toLower();
    if (value == QLatin1String("uvvis") || value == QLatin1String("uv-vis") || value == QLatin1String("cm2"))
        return VELTRIX_DIRECT_PROTOCOL_UVVIS_CM2;
    if (value == QLatin1String("nir") || value == QLatin1String("nir_legacy") || value == QLatin1String("legacy"))
        return VELTRIX_DIRECT_PROTOCOL_NIR_LEGACY;
    return VELTRIX_DIRECT_PROTOCOL_AUTO;
}

QString VeltrixDirectSpectrometerBackend::veltrixProtocolName(int preference)
{
    switch (preference) {
    case VELTRIX_DIRECT_PROTOCOL_UVVIS_CM2:
        return QStringLiteral("UVVIS_CM2");
    case VELTRIX_DIRECT_PROTOCOL_NIR_LEGACY:
        return QStringLiteral("NIR_LEGACY");
    default:
        return QStringLiteral("AUTO");
    }
}

bool VeltrixDirectSpectrometerBackend::isVeltrixBackendDisabled()
{
    // The dedicated variable is checked first. Only when it is empty is the Disabled setting read,
    // which tries ORVANTA_VELTRIX_DISABLED and then the ini file. Only 1, true or yes, in any
    // case, disables the backend.
    QString value = qEnvironmentVariable("ORVANTA_DISABLE_VELTRIX").trimmed();
    if (value.isEmpty())
        value = readVeltrixSetting(QStringLiteral("Disabled"));
    value = value.toLower();
    return value == QLatin1String("1") || value == QLatin1String("true") || value == QLatin1String("yes");
}

QString VeltrixDirectSpectrometerBackend::chipSerialFor(const QString &key) const
{
    // A key that discovery did not map is taken as the chip serial itself, so passing a chip
    // serial directly also works.
    return lib->chipSerialByKey.value(key, key);
}

void VeltrixDirectSpectrometerBackend::forgetDevices()
{
    lib->chipSerialByKey.clear();
    lib->pixelCountByKey.clear();
    lib->capabilitiesByKey.clear();
}

// Returns false with nothing changed while the library is healthy. After a fault the maps are
// cleared, so later keys fall back to being used as chip serials, and selectDevice then reports
// the fault.
bool VeltrixDirectSpectrometerBackend::reportVeltrixFault(QString *error)
{
    if (!lib->isFaulted())
        return false;
    QString operation = lib->faultedOperationName();
    if (operation.isEmpty())
        operation = QStringLiteral("unknown");
    const QString text =
        QStringLiteral("VeltrixDirect SDK 内部崩溃（%1），已隔离该后端；请把日志文件发给技术支持").arg(operation);
    qCritical().noquote() << QStringLiteral("[VELTRIX] ") + text;
    setError(error, text);
    forgetDevices();
    return true;
}

bool VeltrixDirectSpectrometerBackend::selectDevice(const QString &key, QString *error)
{
    const QString chip = chipSerialFor(key);
    // This catches an empty key, or a key mapped to an empty chip, before the library is entered.
    if (chip.isEmpty()) {
        setError(error, QStringLiteral("Veltrix 设备键为空"));
        return false;
    }
    const int status = lib->openDeviceByChipSerial(chip);
    // The fault is checked before the status, so a fault is reported as such and not as an
    // ordinary selection failure showing -1001.
    if (lib->isFaulted()) {
        setError(error, QStringLiteral("VeltrixDirect SDK 内部崩溃（%1），已隔离该后端").arg(lib->faultedOperationName()));
        return false;
    }
    if (status != 0) {
        setError(error, QStringLiteral("选择 Veltrix 设备失败(%1): %2").arg(chip, veltrixErrorText(status)));
        return false;
    }
    return true;
}

int VeltrixDirectSpectrometerBackend::pixelCountFor(const QString &key, QString *error)
{
    // A count cached by discovery saves a library call on every frame. On a miss the count is read
    // from whichever device is selected, so callers must select the device first. A result of 0
    // means failure.
    const auto cached = lib->pixelCountByKey.constFind(key);
    if (cached != lib->pixelCountByKey.constEnd())
        return cached.value();
    quint16 pixels = 0;
    const int status = lib->getWavelengthCount(&pixels);
    // A zero count is treated as a failure and is not cached, so the next call asks the device
    // again.
    if (status != 0 || pixels == 0) {
        setError(error, QStringLiteral("读取 Veltrix 波长点数失败(%1): %2").arg(chipSerialFor(key), veltrixErrorText(status)));
        return 0;
    }
    lib->pixelCountByKey.insert(key, pixels);
    return pixels;
}

bool VeltrixDirectSpectrometerBackend::isAvailable(QString *reason)
{
    if (reason)
        reason->clear();
    if (isVeltrixBackendDisabled()) {
        const QString text = QStringLiteral("Veltrix 后端已被 ORVANTA_DISABLE_VELTRIX 禁用");
        logInfo(QStringLiteral("[VELTRIX] ") + text);
        setError(reason, text);
        return false;
    }
    // Loading happens under the mutex. A record that is already loaded returns at once, so calling
    // this again costs little.
    QMutexLocker locker(&lib->mutex);
    QString loadError;
    const bool ok = lib->loadVeltrixLibrary(&loadError);
    logInfo(QStringLiteral("[VELTRIX] backend load ok=%1 host=%2 arch=%3 bits=%4 error=%5")
                .arg(QString::number(ok ? 1 : 0), QSysInfo::prettyProductName(), QSysInfo::currentCpuArchitecture(),
                     QString::number(QT_POINTER_SIZE * 8), loadError));
    if (!ok)
        setError(reason, loadError);
    return ok;
}

QList<SpectrometerDeviceInfo> VeltrixDirectSpectrometerBackend::discoverDevices(QString *error)
{
    QList<SpectrometerDeviceInfo> devices;
    if (error)
        error->clear();
    QMutexLocker locker(&lib->mutex);
    QString loadError;
    if (!lib->loadVeltrixLibrary(&loadError)) {
        setError(error, loadError);
        return devices;
    }
    logInfo(QStringLiteral("[VELTRIX] discovery begin"));
    // The maps are cleared before the scan so that no key from an earlier discovery points at a
    // chip that has since gone.
    forgetDevices();

    const int preference = veltrixProtocolPreference();
    const QString preferenceName = veltrixProtocolName(preference);
    logInfo(QStringLiteral("[VELTRIX] protocol preference=%1").arg(preferenceName));
    // An automatic preference makes no call at all. A refused preference is only logged; discovery
    // stops here only on a fault.
    if (preference != VELTRIX_DIRECT_PROTOCOL_AUTO) {
        const int status = lib->setProtocolPreference(preference);
        logInfo(QStringLiteral("[VELTRIX] set_protocol_preference=%1 result=%2").arg(preferenceName, veltrixErrorText(status)));
        if (reportVeltrixFault(error))
            return devices;
    }

    logInfo(QStringLiteral("[VELTRIX] scan_devices begin"));
    const int count = lib->scanDevices();
    logInfo(QStringLiteral("[VELTRIX] scan_devices end count=%1").arg(count));
    // A count of zero or below means no devices. The result is then empty, and *error stays empty
    // unless the library faulted.
    if (reportVeltrixFault(error) || count <= 0)
        return devices;

    // Devices left open by an earlier discovery are closed after the scan.
    const int closeStatus = lib->closeAllDevices();
    logInfo(QStringLiteral("[VELTRIX] close_all_devices result=%1").arg(veltrixErrorText(closeStatus)));
    if (reportVeltrixFault(error))
        return devices;

    for (int index = 0; index < count; ++index) {
        logInfo(QStringLiteral("[VELTRIX] device index=%1 chip serial begin").arg(index));
        QString chip;
        int status = lib->getChipSerialByIndex(index, &chip);
        if (reportVeltrixFault(error))
            return devices;
        // A device that fails one step is logged and skipped, and the loop moves on to the next
        // index. A fault instead ends discovery at once and returns the devices already collected.
        if (status != 0 || chip.isEmpty()) {
            logWarning(QStringLiteral("[VELTRIX] 读取芯片序列号失败 index=%1: %2").arg(QString::number(index), veltrixErrorText(status)));
            continue;
        }

        logInfo(QStringLiteral("[VELTRIX] device index=%1 chip=%2 open begin").arg(QString::number(index), chip));
        status = lib->openDeviceByChipSerial(chip);
        if (reportVeltrixFault(error))
            return devices;
        if (status != 0) {
            logWarning(QStringLiteral("[VELTRIX] 打开设备失败 chip=%1: %2").arg(chip, veltrixErrorText(status)));
            continue;
        }

        VeltrixDirectDeviceInfo info;
        // Zeroing makes any text field the library leaves unwritten read as empty and leaves
        // capabilities at 0. Those values trigger the fallback queries below.
        std::memset(&info, 0, sizeof info);
        logInfo(QStringLiteral("[VELTRIX] device chip=%1 get_device_info begin").arg(chip));
        status = lib->getDeviceInfo(&info);
        if (reportVeltrixFault(error))
            return devices;
        if (status != 0) {
            logWarning(QStringLiteral("[VELTRIX] 读取设备信息失败 chip=%1: %2").arg(chip, veltrixErrorText(status)));
            continue;
        }
        const QString infoProtocol = readVeltrixString(info.protocol, sizeof info.protocol);
        const QString infoModel = readVeltrixString(info.model, sizeof info.model);
        const QString infoSerial = readVeltrixString(info.serialNumber, sizeof info.serialNumber);
        const QString infoHardware = readVeltrixString(info.hardwareVersion, sizeof info.hardwareVersion);
        logInfo(QStringLiteral("[VELTRIX] device chip=%1 info protocol=%2 model=%3 serial=%4 hw=%5 caps=0x%6")
                    .arg(chip, infoProtocol, infoModel, infoSerial, infoHardware,
                         QStringLiteral("%1").arg(info.capabilities, 8, 16, QLatin1Char('0'))));

        logInfo(QStringLiteral("[VELTRIX] device chip=%1 get_wavelength_count begin").arg(chip));
        quint16 pixels = 0;
        status = lib->getWavelengthCount(&pixels);
        if (reportVeltrixFault(error))
            return devices;
        if (status != 0 || pixels == 0) {
            logWarning(QStringLiteral("[VELTRIX] 读取波长点数失败 chip=%1: %2").arg(chip, veltrixErrorText(status)));
            continue;
        }
        logInfo(QStringLiteral("[VELTRIX] device chip=%1 pixel count=%2").arg(chip, QString::number(pixels)));

        SpectrometerDeviceInfo device;
        device.vendor = backendId();
        device.vendorName = displayName();
        device.nativeKey = chip;
        // A text the device information left empty is asked for on its own;
        // false when the SDK faulted on the way.
        auto fillIn = [&](QString *value, int (VeltrixDirectLibrary::*query)(QString *)) {
            if (!value->isEmpty())
                return true;
            QString text;
            if ((lib.get()->*query)(&text) == 0)
                *value = text;
            return !reportVeltrixFault(error);
        };
        QString serial = infoSerial;
        if (!fillIn(&serial, &VeltrixDirectLibrary::getSerialNumber))
            return devices;
        // The public key is the device serial, or the chip serial when the serial is empty.
        // Example: no serial on chip "C1" gives the key "C1".
        device.key = serial.isEmpty() ? chip : serial;
        QString model = infoModel;
        if (!fillIn(&model, &VeltrixDirectLibrary::getDeviceModel))
            return devices;
        device.model = model.isEmpty() ? QStringLiteral("Veltrix Spectrometer") : model;
        QString hardware = infoHardware;
        if (!fillIn(&hardware, &VeltrixDirectLibrary::getHardwareVersion))
            return devices;
        device.hardwareVersion = hardware;

        // The library gets at least 4096 slots, and the list is cut back to the reported pixel
        // count before it is checked.
        const int capacity = qMax<int>(pixels, kMinBufferElements);
        QList<double> wavelengths(capacity, 0.0);
        logInfo(QStringLiteral("[VELTRIX] device chip=%1 get_full_wavelength_data begin (count=%2 capacity=%3)")
                    .arg(chip, QString::number(pixels), QString::number(capacity)));
        status = lib->getFullWavelengthData(&wavelengths);
        if (reportVeltrixFault(error))
            return devices;
        wavelengths.resize(pixels);
        // The axis must have at least two points, all finite and strictly rising. Example: 400.0,
        // 400.0, 401.0 fails at the second point, and that device is skipped.
        bool axisGood = status == 0 && wavelengths.size() >= 2;
        for (qsizetype i = 0; axisGood && i < wavelengths.size(); ++i) {
            if (!std::isfinite(wavelengths[i]) || (i > 0 && !(wavelengths[i] > wavelengths[i - 1])))
                axisGood = false;
        }
        if (!axisGood) {
            logWarning(QStringLiteral("[VELTRIX] 读取波长数据失败 chip=%1: %2").arg(chip, veltrixErrorText(status)));
            continue;
        }
        device.wavelengthsNm = wavelengths;

        quint32 micros = 0;
        const int timeStatus = lib->getIntegrationTime(&micros);
        quint8 scans = 1;
        const int scansStatus = lib->getAverageNumber(&scans);
        // One fault check covers both reads. After a fault, the second wrapper returns
        // kVeltrixFaulted without entering the library.
        if (reportVeltrixFault(error))
            return devices;
        // The time is read in microseconds, so 15000 gives 15.0 ms. A failed or zero read falls
        // back to 10 ms, and averaging falls back to 1.
        device.integrationTimeMs = timeStatus == 0 && micros > 0 ? micros / 1000.0 : 10.0;
        device.scansToAverage = scansStatus == 0 && scans > 0 ? scans : 1;

        quint32 capabilities = info.capabilities;
        // The capability bits in the device information are used unless they are 0. Only then is
        // the device asked separately; a failed query leaves them at 0.
        if (capabilities == 0) {
            quint32 bits = 0;
            if (lib->getCapabilities(&bits) == 0)
                capabilities = bits;
            if (reportVeltrixFault(error))
                return devices;
        }
        device.minIntegrationTimeMs = kMinIntegrationMs;
        device.minAveragingIntegrationTimeMs = kMinIntegrationMs;
        device.maxIntegrationTimeMs = kMaxIntegrationMs;
        device.integrationTimeIncrementMs = kIntegrationStepMs;
        // TEC control and electric dark are fixed off for every Veltrix device; only temperature
        // reading follows a capability bit.
        device.tecControlSupported = false;
        device.temperatureReadSupported = (capabilities & VELTRIX_DIRECT_CAP_TEMPERATURE) != 0;
        device.electricDarkSupported = false;
        device.capabilityBit11 = (capabilities & VELTRIX_DIRECT_CAP_BIT11) != 0;
        device.capabilityBit9 = (capabilities & VELTRIX_DIRECT_CAP_BIT9) != 0;
        device.capabilityBit12 = (capabilities & VELTRIX_DIRECT_CAP_BIT12) != 0;
        device.reportedByBackend = true;
        // 65535 is the largest value of the 16-bit counts that readSpectrum returns.
        device.fullScaleCounts = 65535.0;
        device.limitMinMs = kMinIntegrationMs;
        device.limitMaxMs = kMaxIntegrationMs;
        device.limitIncrementMs = kIntegrationStepMs;
        device.averagingMin = 1;
        // 255 matches the clamp in setAveraging and the 8-bit count the library accepts.
        device.averagingMax = 255;

        // Both the public key and the chip serial are mapped, so later calls work with either one.
        // When the two are equal, the same entries are simply written twice.
        for (const QString &key : {device.key, chip}) {
            lib->chipSerialByKey.insert(key, chip);
            lib->pixelCountByKey.insert(key, pixels);
            lib->capabilitiesByKey.insert(key, static_cast<int>(capabilities));
        }
        logInfo(QStringLiteral("[VELTRIX] found model=%1 serial=%2 chip=%3 pixels=%4 range=%5-%6nm")
                    .arg(device.model, device.key, chip, QString::number(pixels),
                         QString::number(wavelengths.first(), 'f', 3), QString::number(wavelengths.last(), 'f', 3)));
        devices.append(device);
    }
    return devices;
}

bool VeltrixDirectSpectrometerBackend::readSpectrum(const QString &key, QList<double> *counts, QString *error)
{
    if (!counts) {
        setError(error, QStringLiteral("Spectrum output buffer is null"));
        return false;
    }
    QMutexLocker locker(&lib->mutex);
    // The output is cleared under the lock, so every failure below leaves the caller an empty
    // list.
    counts->clear();
    if (!libraryReady(*lib, error) || !selectDevice(key, error))
        return false;
    const int pixels = pixelCountFor(key, error);
    if (pixels < 1)
        return false;
    // The same minimum buffer size as discovery; only the first `pixels` entries are copied out.
    QList<quint16> buffer(qMax(pixels, kMinBufferElements), 0);
    const int status = lib->getFullSpectrumData(&buffer);
    // The fault is checked before the status so that a fault during acquisition gets its own
    // message naming the operation.
    if (lib->isFaulted()) {
        setError(error, QStringLiteral("VeltrixDirect SDK 采集时内部崩溃（%1）").arg(lib->faultedOperationName()));
        return false;
    }
    if (status != 0) {
        setError(error, QStringLiteral("Veltrix 采集失败: %1").arg(veltrixErrorText(status)));
        return false;
    }
    counts->reserve(pixels);
    // The 16-bit counts become doubles, one per pixel, in the order the library returned them.
    for (int i = 0; i < pixels; ++i)
        counts->append(buffer.at(i));
    return true;
}

bool VeltrixDirectSpectrometerBackend::setIntegrationTimeMs(const QString &key, double ms, QString *error)
{
    QMutexLocker locker(&lib->mutex);
    if (!libraryReady(*lib, error))
        return false;
    // Rejects NaN, infinity, zero and negative values; NaN fails the test because every comparison
    // with NaN is false.
    if (!std::isfinite(ms) || !(ms > 0.0)) {
        setError(error, QStringLiteral("积分时间必须大于0"));
        return false;
    }
    if (!selectDevice(key, error))
        return false;
    // Example: 12.3456 ms becomes 12346 µs. 0.0004 ms rounds to 0 µs and is refused below, as is
    // anything above the 32-bit maximum. The fixed device limits are not applied here.
    const double micros = std::round(ms * 1000.0); // half away from zero
    if (!(micros >= 1.0) || micros > 4294967295.0) {
        setError(error, QStringLiteral("积分时间超出 Veltrix SDK 范围"));
        return false;
    }
    // A fault shows up here only as status -1001, with its own status text.
    const int status = lib->setIntegrationTime(static_cast<quint32>(micros));
    if (status != 0) {
        setError(error, QStringLiteral("设置 Veltrix 积分时间失败: %1").arg(veltrixErrorText(status)));
        return false;
    }
    return true;
}

bool VeltrixDirectSpectrometerBackend::setAveraging(const QString &key, int scans, QString *error)
{
    QMutexLocker locker(&lib->mutex);
    if (!libraryReady(*lib, error) || !selectDevice(key, error))
        return false;
    // Out-of-range requests are clamped rather than refused: 0 becomes 1 and 300 becomes 255, and
    // success is still reported.
    const int clamped = qBound(1, scans, 255);
    const int status = lib->setAverageNumber(static_cast<quint8>(clamped));
    if (status != 0) {
        setError(error, QStringLiteral("设置 Veltrix 平均次数失败: %1").arg(veltrixErrorText(status)));
        return false;
    }
    return true;
}

void VeltrixDirectSpectrometerBackend::applyElectricDarkCorrection(bool)
{
    // The maker's devices have no electric dark correction.
}

bool VeltrixDirectSpectrometerBackend::supportsElectricDarkCorrection(const QString &)
{
    return false;
}

bool VeltrixDirectSpectrometerBackend::isTecSupported(const QString &key, bool *controlSupported,
                                                      bool *temperatureReadSupported, QString *error)
{
    // Both outputs get a defined false before any check, so every failure path leaves them false;
    // control support is never set true.
    if (controlSupported)
        *controlSupported = false;
    if (temperatureReadSupported)
        *temperatureReadSupported = false;
    QMutexLocker locker(&lib->mutex);
    if (!libraryReady(*lib, error) || !selectDevice(key, error))
        return false;
    // Capabilities cached by discovery are used first. A cached 0 counts as unknown, so the device
    // is asked again, and the new answer is stored even when it is 0.
    int capabilities = lib->capabilitiesByKey.value(key, 0);
    if (capabilities == 0) {
        quint32 bits = 0;
        const int status = lib->getCapabilities(&bits);
        if (status != 0) {
            // On failure the message names the chip serial, not the status.
            setError(error, QStringLiteral("读取 Veltrix 能力失败: %1").arg(chipSerialFor(key)));
            return false;
        }
        capabilities = static_cast<int>(bits);
        lib->capabilitiesByKey.insert(key, capabilities);
    }
    if (temperatureReadSupported)
        *temperatureReadSupported = (static_cast<quint32>(capabilities) & VELTRIX_DIRECT_CAP_TEMPERATURE) != 0;
    return true;
}

bool VeltrixDirectSpectrometerBackend::readTemperatureC(const QString &key, double *celsius, QString *error)
{
    if (!celsius) {
        setError(error, QStringLiteral("Temperature output buffer is null"));
        return false;
    }
    *celsius = std::numeric_limits<double>::quiet_NaN();
    // *celsius already holds NaN, so every failure below leaves NaN in it.
    QMutexLocker locker(&lib->mutex);
    if (!libraryReady(*lib, error) || !selectDevice(key, error))
        return false;
    float value = 0.0f;
    const int status = lib->getTemperature(&value);
    // A reading that is not finite counts as a failure even when the status is 0.
    if (status != 0 || !std::isfinite(value)) {
        setError(error, QStringLiteral("读取 Veltrix 温度失败: %1").arg(veltrixErrorText(status)));
        return false;
    }
    *celsius = value;
    return true;
}

// None of the TEC methods enter the library or take the lock. The getters set their outputs to
// defined values before reporting that the feature is unsupported.
bool VeltrixDirectSpectrometerBackend::getTecEnabled(const QString &, bool *enabled, QString *error)
{
    if (enabled)
        *enabled = false;
    setError(error, QStringLiteral("Veltrix 不支持TEC启停控制"));
    return false;
}

bool VeltrixDirectSpectrometerBackend::getTecSetpointC(const QString &, double *celsius, QString *error)
{
    if (celsius)
        *celsius = std::numeric_limits<double>::quiet_NaN();
    setError(error, QStringLiteral("Veltrix 不支持TEC设定温度"));
    return false;
}

bool VeltrixDirectSpectrometerBackend::setTecSetpointC(const QString &, double, QString *error)
{
    setError(error, QStringLiteral("Veltrix 不支持TEC设定温度"));
    return false;
}

bool VeltrixDirectSpectrometerBackend::setTecEnabled(const QString &, bool, QString *error)
{
    setError(error, QStringLiteral("Veltrix 不支持TEC启停控制"));
    return false;
}

// Does the same as the destructor. The maps are cleared even when the library is not loaded or has
// faulted, so no stale key survives.
void VeltrixDirectSpectrometerBackend::closeAll()
{
    QMutexLocker locker(&lib->mutex);
    if (lib->isLoaded() && !lib->isFaulted())
        lib->closeAllDevices();
    forgetDevices();
}
