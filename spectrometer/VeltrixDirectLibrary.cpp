/*
 * Loads the maker's driver library at run time, resolves its exports into function pointers and
 * wraps each call so that it is checked, run under the fault guard and has its output turned into
 * Qt types. Until loadVeltrixLibrary succeeds, every wrapper returns kVeltrixNotLoaded without
 * touching the library. Once any guarded call has faulted, every later wrapper on a loaded record
 * returns kVeltrixFaulted instead of entering the library. A process-wide count per library path,
 * kept under one mutex, lets a record unload the file only when no other loaded record still holds
 * it.
 */
#include "spectrometer/VeltrixDirectLibrary.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

namespace {

// Every QLibrary object on one file shares one handle, and the first
// QLibrary::unload of any of them unloads the file for all (Qt 6.4). So the
// records count here who holds which file; only the last to let go unloads
// it, and a faulted record never lets go.
QMutex &usersMutex()
{
    // A function-local static exists from its first use, whatever order the translation units
    // initialise their globals in.
    static QMutex mutex;
    return mutex;
}

QHash<QString, int> &users()
{
    // Counts loaded, unfaulted holders per library path; it is read and written only while
    // usersMutex is held.
    static QHash<QString, int> counts;
    return counts;
}

void addUser(const QString &path)
{
    QMutexLocker locker(&usersMutex());
    // operator[] first inserts 0 for an unseen path, so the first holder of a path makes its count
    // 1.
    ++users()[path];
}

// True when no other record holds the file.
bool removeUser(const QString &path)
{
    QMutexLocker locker(&usersMutex());
    // A path with no entry counts as held by nobody, so the caller is told it may unload.
    auto it = users().find(path);
    if (it == users().end())
        return true;
    // Example: two records hold the file, so the count is 2. The first removal leaves 1 and
    // returns false; the second reaches 0, erases the entry and returns true.
    if (--it.value() > 0)
        return false;
    users().erase(it);
    return true;
}

// Used when a load fails partway. The failing record is not counted yet, so any count found here
// belongs to another record.
bool hasUsers(const QString &path)
{
    QMutexLocker locker(&usersMutex());
    return users().value(path) > 0;
}

} // namespace

// Maps driver statuses 0 to -11 and the binding's faulted status to operator text.
// kVeltrixNotSupported shares -11 and so reads as the unsupported-function text. kVeltrixNotLoaded
// (-1000) and any other value fall to the default, which shows the number.
QString veltrixErrorText(int status)
{
    switch (status) {
    case 0:
        return QStringLiteral("成功");
    case -1:
        return QStringLiteral("SDK未初始化");
    case -2:
        return QStringLiteral("未发现设备或索引越界");
    case -3:
        return QStringLiteral("设备未打开");
    case -4:
        return QStringLiteral("通信失败");
    case -5:
        return QStringLiteral("参数无效");
    case -6:
        return QStringLiteral("打开设备失败(可能被占用)");
    case -7:
        return QStringLiteral("响应CRC校验失败");
    case -8:
        return QStringLiteral("响应帧头不匹配");
    case -9:
        return QStringLiteral("设备响应超时");
    case -10:
        return QStringLiteral("写保护错误");
    case -11:
        return QStringLiteral("设备不支持该功能");
    case kVeltrixFaulted:
        return QStringLiteral("SDK内部崩溃(已隔离)");
    default:
        return QStringLiteral("未知错误(%1)").arg(status);
    }
}

QString veltrixLibraryFileName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("VeltrixDirect.dll");
#else
    return QStringLiteral("libVeltrixDirect.so");
#endif
}

QString readVeltrixString(const char *buffer, int size)
{
    if (!buffer || size <= 0)
        return QString();
    // qstrnlen stops at the first NUL or after `size` bytes, so a field with no terminator is
    // still read only within its bounds. Example: a 32-byte field holding "AB12  " and then NUL
    // gives "AB12".
    return QString::fromLatin1(buffer, static_cast<qsizetype>(qstrnlen(buffer, static_cast<uint>(size)))).trimmed();
}

VeltrixDirectLibrary::VeltrixDirectLibrary(const QString &libraryFolder)
    : folder(libraryFolder)
{
}

VeltrixDirectLibrary::~VeltrixDirectLibrary()
{
    // A library that faulted stays mapped: its state is unknown, and code of
    // it may still be on the stack of a thread that was abandoned.
    if (loaded && !faulted && removeUser(library.fileName()))
        library.unload();
}

QString VeltrixDirectLibrary::libraryFolder() const
{
    // The fallback is evaluated on every call, so an empty folder always means the running
    // executable's folder.
    return folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder;
}

QString VeltrixDirectLibrary::libraryPath() const
{
    return QDir(libraryFolder()).filePath(veltrixLibraryFileName());
}

QString VeltrixDirectLibrary::faultedOperationName() const
{
    return faultedOperation ? QString::fromLatin1(faultedOperation) : QString();
}

template <typename Fn>
bool VeltrixDirectLibrary::resolveVeltrixExport(const char *name, Fn &entry, QString *error)
{
    // resolve gives a null address when the export is absent; the error text then names the export
    // that was not found.
    QFunctionPointer address = library.resolve(name);
    if (!address) {
        if (error)
            *error = QStringLiteral("VeltrixDirect.dll 缺少导出函数: %1").arg(QLatin1String(name));
        return false;
    }
    // The address is reinterpreted as the pointer type of the field it is stored into; that type
    // comes from the API header.
    entry = reinterpret_cast<Fn>(address);
    return true;
}

// Called after an incomplete load, so no pointer into a file that may have been unloaded is left
// behind. Every wrapper also tests its own pointer.
void VeltrixDirectLibrary::forgetEntryPoints()
{
    scanDevicesFn = nullptr;
    getChipSerialByIndexFn = nullptr;
    openDeviceByChipSerialFn = nullptr;
    closeAllDevicesFn = nullptr;
    getDeviceInfoFn = nullptr;
    getCapabilitiesFn = nullptr;
    getWavelengthCountFn = nullptr;
    getFullWavelengthDataFn = nullptr;
    getFullSpectrumDataFn = nullptr;
    getIntegrationTimeFn = nullptr;
    setIntegrationTimeFn = nullptr;
    getAverageNumberFn = nullptr;
    setAverageNumberFn = nullptr;
    getTemperatureFn = nullptr;
    getSerialNumberFn = nullptr;
    getDeviceModelFn = nullptr;
    getHardwareVersionFn = nullptr;
    setProtocolPreferenceFn = nullptr;
}

bool VeltrixDirectLibrary::loadVeltrixLibrary(QString *error)
{
    // A second call on a loaded record succeeds at once and does not count the path again, so the
    // count stays one per record.
    if (loaded) {
        if (error)
            error->clear();
        return true;
    }
    const QString path = libraryPath();
    library.setFileName(path);
    library.setLoadHints(QLibrary::LoadHints());
    // On failure `loaded` stays false and nothing is counted; lastErrorText keeps the reason for
    // lastError().
    if (!library.load()) {
        lastErrorText = QStringLiteral("无法加载 %1: %2").arg(path, library.errorString());
        if (error)
            *error = lastErrorText;
        return false;
    }
    const QFileInfo file(path);
    qInfo().noquote() << QStringLiteral("[VELTRIX] loaded dll=%1 size=%2 modified=%3")
                             .arg(path, QString::number(file.size()),
                                  file.lastModified().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));

    // Every missing export is looked for; the text names the last one.
    QString missing;
    bool complete = true;
    auto need = [&](const char *name, auto &entry) {
        QString text;
        if (!resolveVeltrixExport(name, entry, &text)) {
            missing = text;
            complete = false;
        }
    };
    need("veltrix_direct_scan_devices", scanDevicesFn);
    need("veltrix_direct_get_chip_serial_by_index", getChipSerialByIndexFn);
    need("veltrix_direct_open_device_by_chip_serial", openDeviceByChipSerialFn);
    need("veltrix_direct_close_all_devices", closeAllDevicesFn);
    need("veltrix_direct_get_device_info", getDeviceInfoFn);
    need("veltrix_direct_get_capabilities", getCapabilitiesFn);
    need("veltrix_direct_get_wavelength_count", getWavelengthCountFn);
    need("veltrix_direct_get_full_wavelength_data", getFullWavelengthDataFn);
    need("veltrix_direct_get_full_spectrum_data", getFullSpectrumDataFn);
    need("veltrix_direct_get_integration_time", getIntegrationTimeFn);
    need("veltrix_direct_set_integration_time", setIntegrationTimeFn);
    need("veltrix_direct_get_average_number", getAverageNumberFn);
    need("veltrix_direct_set_average_number", setAverageNumberFn);
    need("veltrix_direct_get_temperature", getTemperatureFn);
    need("veltrix_direct_get_serial_number", getSerialNumberFn);
    need("veltrix_direct_get_device_model", getDeviceModelFn);
    need("veltrix_direct_get_hardware_version", getHardwareVersionFn);
    // Optional: without it only the protocol preference is unavailable.
    resolveVeltrixExport("veltrix_direct_set_protocol_preference", setProtocolPreferenceFn, nullptr);

    if (!complete) {
        lastErrorText = missing;
        if (error)
            *error = missing;
        // The failing record was never counted, so a count here means another record holds the
        // file. Unloading would take the file away from that record, so it is unloaded only when
        // nobody holds it.
        if (!hasUsers(path))
            library.unload();
        forgetEntryPoints();
        return false;
    }
    // The record is marked loaded and counted only after all seventeen required exports have
    // resolved.
    loaded = true;
    addUser(path);
    lastErrorText.clear();
    if (error)
        error->clear();
    return true;
}

int VeltrixDirectLibrary::scanDevices()
{
    if (!loaded || !scanDevicesFn)
        return kVeltrixNotLoaded;
    if (faulted)
        return kVeltrixFaulted;
    // The backend treats a positive result as the number of devices found and anything else as
    // finding none.
    return guarded("scan_devices", [&] { return scanDevicesFn(); });
}

int VeltrixDirectLibrary::getChipSerialByIndex(int index, QString *chipSerial)
{
    if (!loaded || !getChipSerialByIndexFn || !chipSerial)
        return kVeltrixNotLoaded;
    if (faulted)
        return kVeltrixFaulted;
    // The zero-filled buffer keeps the text terminated even when the library writes fewer bytes;
    // *chipSerial changes only on status 0.
    char buffer[VELTRIX_DIRECT_TEXT_BUFFER_SIZE] = {};
    const int status = guarded("get_chip_serial_by_index", [&] {
        return getChipSerialByIndexFn(index, buffer, static_cast<int32_t>(sizeof buffer));
    });
    if (status == 0)
        *chipSerial = readVeltrixString(buffer, static_cast<int>(sizeof buffer));
    return status;
}

int VeltrixDirectLibrary::openDeviceByChipSerial(const QString &chipSerial)
{
    if (!loaded || !openDeviceByChipSerialFn)
        return kVeltrixNotLoaded;
    if (faulted)
        return kVeltrixFaulted;
    const QByteArray latin = chipSerial.toLatin1(); // NUL-terminated, lives for the call
    return guarded("open_device_by_chip_serial", [&] { return openDeviceByChipSerialFn(latin.constData()); });
}

int VeltrixDirectLibrary::closeAllDevices()
{
    if (!loaded || !closeAllDevicesFn)
        return kVeltrixNotLoaded;
    if (faulted)
        return kVeltrixFaulted;
    // The close export returns nothing, so the lambda reports 0. This wrapper therefore yields
    // only 0, kVeltrixNotLoaded or kVeltrixFaulted.
    return guarded("close_all_devices", [&] {
        closeAllDevicesFn();
        return 0;
    });
}

int VeltrixDirectLibrary::getDeviceInfo(VeltrixDirectDeviceInfo *info)
{
    if (!loaded || !getDeviceInfoFn || !info)
        return kVeltrixNotLoaded;
    if (faulted)
        return kVeltrixFaulted;
    // The library writes straight into the caller's struct; discovery zeroes it first.
    return guarded("get_device_info", [&] { return getDeviceInfoFn(info); });
}

// The calls that read one value: the library writes into `value` (which
// holds what a library that writes nothing reports), and `out` takes it only
// when the call succeeds.
template <typename Fn, typename Out, typename Value>
int VeltrixDirectLibrary::valueCall(Fn entry, const char *operation, Out *out, Value value)
{
    if (!loaded || !entry || !out)
        return kVeltrixNotLoaded;
    if (faulted)
        return kVeltrixFaulted;
    // `value` is this function's own copy, so the library writes into it and *out is left
    // untouched unless the status is 0. Example: getAverageNumber failing with -4 leaves the
    // caller's scans as it was.
    const int status = guarded(operation, [&] { return entry(&value); });
    if (status == 0)
        *out = value;
    return status;
}

int VeltrixDirectLibrary::getCapabilities(quint32 *bits)
{
    // The type of the `value` argument fixes the pointer the entry point receives: here a
    // uint32_t, which is then copied into the quint32 output.
    return valueCall(getCapabilitiesFn, "get_capabilities", bits, uint32_t(0));
}

int VeltrixDirectLibrary::getWavelengthCount(quint16 *pixels)
{
    return valueCall(getWavelengthCountFn, "get_wavelength_count", pixels, uint16_t(0));
}

int VeltrixDirectLibrary::getFullWavelengthData(QList<double> *buffer)
{
    // An empty list is refused with kVeltrixNotLoaded, just like a missing entry point or a null
    // list, so the library always gets a capacity of at least 1.
    if (!loaded || !getFullWavelengthDataFn || !buffer || buffer->isEmpty())
        return kVeltrixNotLoaded;
    if (faulted)
        return kVeltrixFaulted;
    // data() detaches a shared list, so the library writes into this list's own storage and not
    // into storage another list shares.
    double *data = buffer->data(); // unshared first
    const auto capacity = static_cast<uint32_t>(buffer->size());
    return guarded("get_full_wavelength_data", [&] { return getFullWavelengthDataFn(data, capacity); });
}

int VeltrixDirectLibrary::getFullSpectrumData(QList<quint16> *buffer)
{
    if (!loaded || !getFullSpectrumDataFn || !buffer || buffer->isEmpty())
        return kVeltrixNotLoaded;
    if (faulted)
        return kVeltrixFaulted;
    quint16 *data = buffer->data(); // unshared first
    const auto capacity = static_cast<uint32_t>(buffer->size());
    return guarded("get_full_spectrum_data", [&] { return getFullSpectrumDataFn(data, capacity); });
}

int VeltrixDirectLibrary::getIntegrationTime(quint32 *micros)
{
    return valueCall(getIntegrationTimeFn, "get_integration_time", micros, uint32_t(0));
}

int VeltrixDirectLibrary::setIntegrationTime(quint32 micros)
{
    if (!loaded || !setIntegrationTimeFn)
        return kVeltrixNotLoaded;
    if (faulted)
        return kVeltrixFaulted;
    // Microseconds are passed on as given; the backend does the range checks.
    return guarded("set_integration_time", [&] { return setIntegrationTimeFn(micros); });
}

int VeltrixDirectLibrary::getAverageNumber(quint8 *scans)
{
    // A library that writes nothing reports one scan.
    return valueCall(getAverageNumberFn, "get_average_number", scans, uint8_t(1));
}

int VeltrixDirectLibrary::setAverageNumber(quint8 scans)
{
    if (!loaded || !setAverageNumberFn)
        return kVeltrixNotLoaded;
    if (faulted)
        return kVeltrixFaulted;
    return guarded("set_average_number", [&] { return setAverageNumberFn(scans); });
}

int VeltrixDirectLibrary::getTemperature(float *celsius)
{
    if (!loaded || !getTemperatureFn || !celsius)
        return kVeltrixNotLoaded;
    if (faulted)
        return kVeltrixFaulted;
    // *celsius goes straight to the library; unlike valueCall, no copy is taken and written back
    // only on success.
    return guarded("get_temperature", [&] { return getTemperatureFn(celsius); });
}

// Shared by the three text getters, with the same zeroed buffer and success-only output as
// getChipSerialByIndex.
int VeltrixDirectLibrary::textCall(VeltrixGetTextFn entry, const char *operation, QString *text)
{
    if (!loaded || !entry || !text)
        return kVeltrixNotLoaded;
    if (faulted)
        return kVeltrixFaulted;
    char buffer[VELTRIX_DIRECT_TEXT_BUFFER_SIZE] = {};
    const int status = guarded(operation, [&] { return entry(buffer, static_cast<int32_t>(sizeof buffer)); });
    if (status == 0)
        *text = readVeltrixString(buffer, static_cast<int>(sizeof buffer));
    return status;
}

int VeltrixDirectLibrary::getSerialNumber(QString *text)
{
    return textCall(getSerialNumberFn, "get_serial_number", text);
}

int VeltrixDirectLibrary::getDeviceModel(QString *text)
{
    return textCall(getDeviceModelFn, "get_device_model", text);
}

int VeltrixDirectLibrary::getHardwareVersion(QString *text)
{
    return textCall(getHardwareVersionFn, "get_hardware_version", text);
}

int VeltrixDirectLibrary::setProtocolPreference(int preference)
{
    // The checks run in a different order here: faulted is tested before the optional entry point.
    // A missing entry point gives kVeltrixNotSupported rather than kVeltrixNotLoaded.
    if (!loaded)
        return kVeltrixNotLoaded;
    if (faulted)
        return kVeltrixFaulted;
    if (!setProtocolPreferenceFn)
        return kVeltrixNotSupported;
    return guarded("set_protocol_preference", [&] { return setProtocolPreferenceFn(preference); });
}
