/*
 * Holds the active spectrometer's radiometric coefficients and its colour and luminous tables, and
 * reports progress through the host's runtime log and boxes. Coefficients come from a chosen file,
 * from the profile's file or the default file, or are handed over by applyCoefficients.
 * applyCoefficients checks them against the active entry's wavelengths and sets them in memory and
 * on the entry. It then backs up and rewrites calibration.cal and stamps the profile. The three
 * tables are read from the config folder, and the two wavelength-based ones are resampled onto the
 * device grid. copyTablesInto passes them to a frame record. The static queries choose entries
 * from the device map by activation and serial.
 */
#include "mainwindow/DeviceCalibrationData.h"

#include "spectrometer/DeviceProfileStore.h"
#include "widgets/ModalUi.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace {

const QString kSystem = QStringLiteral("系统");
const QString kPageBoxTitle = QStringLiteral("加载辐射定标系数");

} // namespace

DeviceCalibrationData::DeviceCalibrationData(DeviceDataHost &host, const AppPaths &paths, const QString &configDir)
    : m_host(host)
    , m_paths(paths)
    , m_configDir(configDir.isEmpty() ? shippedConfigDir() : configDir)
{
}

QString DeviceCalibrationData::shippedConfigDir()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("config"));
}

QString DeviceCalibrationData::defaultCalibrationPath() const
{
    return m_paths.calibrationFilePath(QStringLiteral("calibration.cal"));
}

// ---------------------------------------------------------------------------
// Coefficients
// ---------------------------------------------------------------------------

CalibrationCoefficients DeviceCalibrationData::readCoefficientFile(const QString &path, bool selected)
{
    QFile file(path);
    // An empty path and a file that cannot be opened give the same not-found log line, worded by
    // whether the operator picked the file.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        m_host.runtimeLog(kSystem, selected ? QStringLiteral("未发现选择的辐射定标系数文件")
                                            : QStringLiteral("未发现辐射定标系数文件"));
        return {};
    }
    QList<double> wavelengths;
    QList<double> values;
    readCalibrationLists(&file, &wavelengths, &values); // a damaged list comes back empty
    if (!selected)
        qDebug("加载辐射定标系数,数据长度:%d", int(wavelengths.size()));

    // Only the pairs both lists hold; a wavelength that is no number would
    // break the map's order.
    const qsizetype common = std::min(wavelengths.size(), values.size());
    CalibrationCoefficients map;
    // Example: 5 wavelengths and 3 coefficients give common = 3, so pairs 0 to 2 are inserted and
    // the warning below reports 5, 3 and 3.
    for (qsizetype i = 0; i < common; ++i) {
        // NaN and infinite wavelengths are skipped. A repeated wavelength overwrites the earlier
        // pair, so the map can end up shorter than common.
        if (std::isfinite(wavelengths[i]))
            map.insert(wavelengths[i], values[i]);
    }
    // Empty lists, or lists in which no wavelength is finite, end here with an error line and an
    // empty map.
    if (map.isEmpty()) {
        m_host.runtimeLog(kSystem, selected ? QStringLiteral("选择的辐射定标系数错误")
                                            : QStringLiteral("辐射定标系数错误"));
        return {};
    }
    // Unequal lengths are only warned about once at least one pair survived; the shared part is
    // still used.
    if (wavelengths.size() != values.size()) {
        qWarning().noquote() << QStringLiteral("[CALIBRATION] %1: %2 wavelengths but %3 coefficients, %4 pairs used")
                                    .arg(path)
                                    .arg(wavelengths.size())
                                    .arg(values.size())
                                    .arg(common);
    }
    m_host.runtimeLog(kSystem, selected ? QStringLiteral("已加载选择的辐射定标系数")
                                        : QStringLiteral("已加载辐射定标系数"));
    return map;
}

CalibrationCoefficients DeviceCalibrationData::loadSelectedCalibrationFile(const QString &path)
{
    return readCoefficientFile(path, true);
}

CalibrationCoefficients DeviceCalibrationData::loadCalibrationFile()
{
    // The profile's own file comes first; the default calibration.cal is used only when the
    // profile names none.
    QString path = m_host.currentProfile().calibrationPath;
    if (path.isEmpty())
        path = defaultCalibrationPath();
    return readCoefficientFile(path, false);
}

DeviceCalibrationData::Fit DeviceCalibrationData::fitsWavelengths(const CalibrationCoefficients &coefficients,
                                                                  const QList<double> &wavelengths)
{
    // Turns calibrationFit's result into this class's enum. Mismatch, and any value not listed,
    // ends as Fit::Mismatch.
    switch (calibrationFit(coefficients, wavelengths).kind) {
    case CalibrationFit::Fits:
        return Fit::Fits;
    case CalibrationFit::Empty:
        return Fit::Empty;
    case CalibrationFit::CountDiffers:
        return Fit::CountDiffers;
    case CalibrationFit::Mismatch:
        break;
    }
    return Fit::Mismatch;
}

bool DeviceCalibrationData::applyCoefficients(const CalibrationCoefficients &coefficients)
{
    QWidget *parent = m_host.dialogParent();
    DeviceEntry *entry = m_host.activeEntry();
    // No active entry, a disconnected one and an empty map all get the same no-spectrometer
    // warning, and nothing changes.
    if (!entry || !entry->connected || coefficients.isEmpty()) {
        ModalUi::warning(parent, kPageBoxTitle, QStringLiteral("当前没有可用的光谱仪，无法加载辐射定标系数。"),
                         QMessageBox::Ok);
        return false;
    }
    switch (fitsWavelengths(coefficients, entry->info.wavelengths)) {
    case Fit::Fits:
        break;
    case Fit::Mismatch:
        ModalUi::warning(parent, kPageBoxTitle, QStringLiteral("辐射定标系数与当前光谱仪的波长不匹配，未加载。"),
                         QMessageBox::Ok);
        return false;
    // Empty and CountDiffers share the point-count warning.
    default:
        ModalUi::warning(parent, kPageBoxTitle,
                         QStringLiteral("辐射定标系数与当前光谱仪的波长点数不一致，未加载。"), QMessageBox::Ok);
        return false;
    }

    // The coefficients take effect in memory and on the entry before any file work, so they stay
    // applied even when the write below fails.
    m_coefficients = coefficients;
    entry->info.calibration_coefficients = coefficients.values();

    DeviceProfile &profile = m_host.currentProfile();
    QString path = profile.calibrationPath;
    if (path.isEmpty())
        path = defaultCalibrationPath();
    // Creates the target folder first, so a profile without a calibration folder can still take
    // the backup and the new file.
    QDir().mkpath(QFileInfo(path).absolutePath());

    // The file in use is kept in backup/ beside it before it is replaced; a
    // file that cannot be backed up is not replaced.
    QString error;
    // The write runs only after the backup succeeded. Either failure leaves its reason in error
    // for the log line below.
    const bool written =
        backupCalibrationFile(path, nullptr, &error) && writeCalibrationFile(path, coefficients, &error);
    if (written) {
        // One timestamp serves both the calibration time and the profile update time, so the two
        // match. The entry then gets a copy of the stamped profile.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        profile.hasCalibration = true;
        profile.calibrationUpdatedAtUtc = now;
        profile.updatedAtUtc = now;
        entry->profile = profile;
        // Without a store the stamped profile is kept in memory only.
        if (DeviceProfileStore *store = m_host.profileStore())
            store->writeDeviceProfile(profile, nullptr);
        m_host.runtimeLog(kSystem, QStringLiteral("已加载辐射定标系数并更新设备档案"));
    } else {
        qWarning().noquote() << QStringLiteral("[CALIBRATION] %1").arg(error);
        m_host.runtimeLog(kSystem, QStringLiteral("已加载辐射定标系数（写入设备档案失败）"));
    }

    const QString text = written
        ? QStringLiteral("辐射定标系数已加载并应用到当前光谱仪。\n已更新：%1").arg(QDir::toNativeSeparators(path))
        : QStringLiteral("辐射定标系数已加载并应用到当前光谱仪。\n但写入 calibration.cal 失败，重启后需重新加载。");
    ModalUi::custom(parent, QMessageBox::Information, kPageBoxTitle, text, {QStringLiteral("确 定")});
    // Returns true even when writing failed, because the coefficients were applied; only the box
    // text tells the two apart.
    return true;
}

// ---------------------------------------------------------------------------
// Colour and luminous tables
// ---------------------------------------------------------------------------

void DeviceCalibrationData::loadLuminousEfficiency(const QList<double> &deviceWavelengths)
{
    const auto table =
        ColourTables::readLuminousEfficiency(QDir(m_configDir).filePath(ColourTables::kLuminousEfficiencyFileName));
    // A table that could not be read leaves the table loaded earlier, if any, in place.
    if (!table)
        return;
    // Lays the table onto the device's wavelengths at the shared resample step, so it lines up
    // with the spectrum pixels.
    m_luminous = resampleToDeviceGrid(deviceWavelengths, *table, ColourTables::kResampleStepNm);
    m_host.runtimeLog(kSystem, QStringLiteral("已加载光谱光视效能文件"));
}

void DeviceCalibrationData::loadColorObserver(const QList<double> &deviceWavelengths)
{
    const auto tables = ColourTables::readObserver(QDir(m_configDir).filePath(ColourTables::kObserverFileName));
    if (!tables)
        return;
    // The three observer curves are resampled separately onto the same device grid.
    m_observer.x = resampleToDeviceGrid(deviceWavelengths, tables->x, ColourTables::kResampleStepNm);
    m_observer.y = resampleToDeviceGrid(deviceWavelengths, tables->y, ColourTables::kResampleStepNm);
    m_observer.z = resampleToDeviceGrid(deviceWavelengths, tables->z, ColourTables::kResampleStepNm);
    m_host.runtimeLog(kSystem, QStringLiteral("已加载颜色测量文件"));
}

void DeviceCalibrationData::loadColorStandard()
{
    const auto tables =
        ColourTables::readStandard(QDir(m_configDir).filePath(ColourTables::kColourStandardFileName));
    if (!tables)
        return;
    // The standard tables are kept as read; no resampling is applied to them.
    m_standard = *tables;
    m_host.runtimeLog(kSystem, QStringLiteral("已加载颜色测量标准文件"));
}

void DeviceCalibrationData::copyTablesInto(SpectrumCommon::device_info &info) const
{
    ColourTables::assignToDeviceInfo(info, m_luminous, m_observer, m_standard);
}

QMap<double, double> DeviceCalibrationData::resampleToDeviceGrid(const QList<double> &deviceWavelengths,
                                                                 const QMap<double, double> &table, double step)
{
    return ColourTables::resampleToDeviceGrid(deviceWavelengths, table, step);
}

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------

bool DeviceCalibrationData::hasRadiometricCalibration(const QMap<QString, DeviceEntry> &deviceMap)
{
    for (auto it = deviceMap.cbegin(); it != deviceMap.cend(); ++it) {
        // Only the first activated entry in map-key order decides. Example: 2048 coefficients with
        // 2048 wavelengths, or with none, gives true; with 2047 wavelengths it gives false.
        if (!it->info.activated)
            continue;
        const SpectrumCommon::device_info &info = it->info;
        return !info.calibration_coefficients.isEmpty()
            && (info.wavelengths.isEmpty() || info.wavelengths.size() == info.calibration_coefficients.size());
    }
    return false;
}

const DeviceEntry *DeviceCalibrationData::limitsEntry(const QMap<QString, DeviceEntry> &deviceMap,
                                                      const QString &currentSerial)
{
    const DeviceEntry *lastActivated = nullptr;
    // The current serial's entry wins as soon as it is reached. Otherwise the last activated entry
    // in key order is kept. Example: keys A and B activated, C not, current "X" absent → B.
    for (auto it = deviceMap.cbegin(); it != deviceMap.cend(); ++it) {
        if (it.key() == currentSerial)
            return &it.value();
        if (it->info.activated)
            lastActivated = &it.value();
    }
    return lastActivated;
}

double DeviceCalibrationData::minimumIntegrationTimeMs(const QMap<QString, DeviceEntry> &deviceMap,
                                                      const QString &currentSerial,
                                                      const IntegrationTimeLimitRules &rules)
{
    const DeviceEntry *entry = limitsEntry(deviceMap, currentSerial);
    // 1.0 ms is the fallback when no entry qualifies.
    if (!entry)
        return 1.0;
    const SpectrumCommon::device_info &info = entry->info;
    // The rule lookup gets the device's own min and max, and only the resulting minimum is used
    // here.
    return lookupIntegrationTimeLimits(rules, info.vendor, info.serial_number, info.model, info.min_integration_time,
                                       info.max_integration_time)
        .minMs;
}
