// The previous version ("2.3.x") kept one sys.conf with its experiments and
// one dark.csv, reference.csv and calibration.cal that belonged to no device.
// Start-up migration copies them into the config and calibration folders of
// the data root; from there they are snapshotted once into devices/_legacy
// and carried into the profile of a QE spectrometer.

#include "spectrometer/DeviceProfileStore.h"

#include "processing/CalibrationFile.h"
#include "spectrometer/ProfileFileIo.h"
#include "spectrometer/ProfileValueRanges.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <array>
#include <cmath>

using namespace ProfileFileIo;

// One import shares a single instance across its calibration, dark and reference calls. attempted
// records that backupInto has been tried, made records whether it succeeded, and folder holds
// where the copies went. As a result the profile is backed up at most once per import.
struct DeviceProfileStore::ImportBackup {
    bool attempted = false;
    bool made = false;
    QString folder;
};

namespace {

// Tolerance that sameAxis allows per pixel. A file wavelength of 500.010 nm against a device value
// of 500.000 nm passes, since the difference is 0.010. A file value of 500.012 nm fails.
constexpr double kAxisToleranceNm = 0.011;

// In the order the snapshot visits them.
const std::array<QLatin1String, 4> kLegacyNames = {
    QLatin1String("sys.conf"),
    QLatin1String("calibration.cal"),
    QLatin1String("dark.csv"),
    QLatin1String("reference.csv"),
};

// Gives the copy that start-up migration left in the data root: sys.conf sits in the config folder
// and the other three in the calibration folder. These are the live sources, as opposed to the
// copies the snapshot keeps in legacyDir.
QString liveLegacySource(const AppPaths &paths, QLatin1String name)
{
    if (name == QLatin1String("sys.conf"))
        return paths.configFilePath(name);
    return paths.calibrationFilePath(name);
}

// The backend id must be "oceandirect" in any case, and the key must begin with "QE" after
// trimming and upper-casing. For example, a key of " qe1234" counts as a QE device.
bool isQeDevice(const QString &vendor, const QString &key)
{
    return vendor.trimmed().compare(QLatin1String("oceandirect"), Qt::CaseInsensitive) == 0
        && key.trimmed().toUpper().startsWith(QLatin1String("QE"));
}

// Every wavelength of the file within 0.011 nm of the device's, pixel by pixel.
bool sameAxis(const QList<double> &file, const QList<double> &device)
{
    // Axes with different pixel counts never match.
    if (file.size() != device.size())
        return false;
    for (qsizetype i = 0; i < file.size(); ++i) {
        // The isfinite tests are needed because a NaN difference never compares greater than the
        // tolerance. Without them, a NaN on either side would pass as equal.
        if (!std::isfinite(file[i]) || !std::isfinite(device[i]) || std::abs(file[i] - device[i]) > kAxisToleranceNm)
            return false;
    }
    return true;
}

} // namespace

// Returns false only when the devices root or the legacy folder cannot be made. A single copy that
// fails is only logged and left out of the record. The presence of snapshot.ini marks the snapshot
// as taken, so later runs return at once.
bool DeviceProfileStore::snapshotLegacyData(QString *error) const
{
    if (error)
        error->clear();
    const QString devicesRoot = devicesRootPath();
    // Creation alone is not enough: the path must also turn out to be a directory.
    if (!QDir().mkpath(devicesRoot) || !QFileInfo(devicesRoot).isDir()) {
        if (error)
            *error = QStringLiteral("无法创建设备数据目录: %1").arg(devicesRoot);
        return false;
    }
    const QDir legacy(legacyDir);
    const QString iniPath = legacy.filePath(QStringLiteral("snapshot.ini"));
    if (QFileInfo::exists(iniPath))
        return true; // taken once, at the first run of this version

    // True as soon as any one of the four live files exists.
    bool anySource = false;
    for (QLatin1String name : kLegacyNames)
        anySource = anySource || QFileInfo::exists(liveLegacySource(m_paths, name));

    QList<QPair<QString, QVariant>> values;
    // With nothing to copy, a record with status "none" is still written, so later runs stop at
    // the snapshot.ini check instead of scanning again.
    if (!anySource) {
        QDir().mkpath(legacyDir);
        values = {
            {QStringLiteral("Snapshot/status"), QStringLiteral("none")},
            {QStringLiteral("Snapshot/checkedAtUtc"), profileUtcText(QDateTime::currentDateTimeUtc())},
        };
        writeIniReplacing(iniPath, values);
        return true;
    }

    // Only when there is something to copy must the legacy folder be usable.
    if (!QDir().mkpath(legacyDir) || !QFileInfo(legacyDir).isDir()) {
        if (error)
            *error = QStringLiteral("无法创建旧数据快照目录: %1").arg(legacyDir);
        return false;
    }
    values = {
        {QStringLiteral("Snapshot/status"), QStringLiteral("pending")},
        {QStringLiteral("Snapshot/snapshotAtUtc"), profileUtcText(QDateTime::currentDateTimeUtc())},
    };
    for (QLatin1String name : kLegacyNames) {
        const QString source = liveLegacySource(m_paths, name);
        if (!QFileInfo::exists(source))
            continue;
        const QString copy = legacy.filePath(name);
        // An old copy is removed first, because QFile::copy does not overwrite an existing file.
        QFile::remove(copy);
        if (!QFile::copy(source, copy)) {
            qWarning().noquote() << QStringLiteral("[PROFILE] 旧数据快照复制失败: %1 -> %2").arg(source, copy);
            continue;
        }
        // Record keys join the file name directly, for example "Snapshot/dark.csvSha256".
        const QString prefix = QStringLiteral("Snapshot/") + name;
        values.append({prefix + QStringLiteral("Source"), QFileInfo(source).absoluteFilePath()});
        values.append({prefix + QStringLiteral("ModifiedAtUtc"), profileUtcText(fileModifiedUtc(source))});
        // The hash is taken from the copy rather than the source. importLegacyQeData later checks
        // that copy against it.
        values.append({prefix + QStringLiteral("Sha256"), fileSha256Hex(copy)});
    }
    // A record that cannot be written is only logged. The method still reports success because the
    // copies were made.
    if (!writeIniReplacing(iniPath, values))
        qWarning().noquote() << QStringLiteral("[PROFILE] 旧数据快照记录写入失败: %1").arg(iniPath);
    qInfo().noquote() << QStringLiteral("[PROFILE] 旧数据快照完成: %1").arg(legacyDir);
    return true;
}

// Returns true when at least one of the four parts was imported. For QE devices, the profile's
// legacy fields are filled and a report is written whatever the outcome. Other devices get
// "not_applicable" and nothing else.
bool DeviceProfileStore::importLegacyQeData(DeviceProfile *profile, const SpectrometerDeviceInfo &device,
                                            QString *error)
{
    if (error)
        error->clear();
    if (!profile)
        return false;
    if (!isQeDevice(device.vendor, device.key)) {
        profile->legacyImportStatus = QStringLiteral("not_applicable");
        profile->legacyImportResult = QStringLiteral("仅QE设备参与旧数据迁移");
        return false;
    }

    // Makes sure a snapshot exists before the sources are chosen. If it fails, the files are read
    // from their live places instead.
    snapshotLegacyData(nullptr);

    const QDir legacy(legacyDir);
    const QString snapshotIni = legacy.filePath(QStringLiteral("snapshot.ini"));
    // A snapshot taken with status "none" has no sys.conf copy. It therefore counts as no
    // snapshot, and the live files are used.
    const bool fromSnapshot =
        QFileInfo::exists(snapshotIni) && QFileInfo::exists(legacy.filePath(QStringLiteral("sys.conf")));
    std::array<QString, 4> sources;
    // Indexed like kLegacyNames: 0 is sys.conf, 1 calibration, 2 dark, 3 reference.
    std::array<bool, 4> usable = {true, true, true, true};
    for (size_t i = 0; i < kLegacyNames.size(); ++i)
        sources[i] = fromSnapshot ? legacy.filePath(kLegacyNames[i]) : liveLegacySource(m_paths, kLegacyNames[i]);
    // Only the report uses this; with live sources it names the config folder.
    const QString sourceDir = fromSnapshot ? legacyDir : m_paths.configDir();

    if (fromSnapshot) {
        // A snapshot copy that no longer has the content recorded when it was
        // taken is not the old data any more: leave it out.
        const IniReader record(snapshotIni);
        for (size_t i = 0; i < kLegacyNames.size(); ++i) {
            QString recorded;
            readText(record, QStringLiteral("Snapshot/") + kLegacyNames[i] + QStringLiteral("Sha256"), &recorded);
            recorded = recorded.trimmed().toLower();
            // A file with no recorded hash, or one that is missing, stays usable here. A missing
            // file then fails its own existence check inside the import call.
            if (recorded.isEmpty() || !QFileInfo::exists(sources[i]))
                continue;
            if (fileSha256Hex(sources[i]) != recorded) {
                usable[i] = false;
                qWarning().noquote() << QStringLiteral("[PROFILE] 旧数据快照文件与记录不符，跳过: %1").arg(sources[i]);
            }
        }
    }

    // A single backup covers the whole import, so replacing calibration, dark and reference files
    // backs up the profile folder once.
    ImportBackup backup;
    // The parts are tried one after another and independently. A part that fails does not stop the
    // next, and a part marked unusable is skipped by the short-circuit.
    const bool settings = usable[0] && applyLegacyExperimentSettings(sources[0], device, profile);
    const bool calibration = usable[1]
        && importLegacyFile(sources[1], profile->calibrationPath, QStringLiteral("calibration"), device, profile,
                            &backup);
    const bool dark = usable[2]
        && importLegacyFile(sources[2], profile->darkPath, QStringLiteral("dark"), device, profile, &backup);
    const bool reference = usable[3]
        && importLegacyFile(sources[3], profile->referencePath, QStringLiteral("reference"), device, profile,
                            &backup);
    const bool imported = settings || calibration || dark || reference;

    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Any single successful part makes the status "imported". Otherwise the status is
    // "not_applicable" and the result is "no compatible legacy data".
    profile->legacyImportStatus = imported ? QStringLiteral("imported") : QStringLiteral("not_applicable");
    profile->legacyImportedAtUtc = now;
    // The source time and path recorded are those of sys.conf, even when only the other files were
    // imported.
    profile->legacySourceModifiedAtUtc = fileModifiedUtc(sources[0]);
    profile->legacySourceConfigPath = sources[0];
    profile->legacySourceVersion = QStringLiteral("2.3.x");
    profile->legacyImportResult = imported ? QStringLiteral("success") : QStringLiteral("no compatible legacy data");
    profile->legacySourceNewer = false;
    profile->updatedAtUtc = now;
    profile->lastMessage.clear();

    writeProfileImportReport(*profile, sourceDir, sources[0], sources[1], sources[2], sources[3]);

    qInfo().noquote() << QStringLiteral("[PROFILE] QE旧数据导入: serial=%1 status=%2 dark=%3 reference=%4 calibration=%5")
                             .arg(profile->serial, profile->legacyImportStatus)
                             .arg(profile->hasDark ? 1 : 0)
                             .arg(profile->hasReference ? 1 : 0)
                             .arg(profile->hasCalibration ? 1 : 0);
    return imported;
}

// Returns true whenever sys.conf exists, even if every value in it was refused. Values come from
// the section named by Default/Name. A name that is missing or does not begin with "Experiment_"
// (in any case) falls back to Experiment_0. For example, Default/Name=Experiment_2 reads
// Experiment_2/IntegrationTime.
bool DeviceProfileStore::applyLegacyExperimentSettings(const QString &sysConfPath,
                                                       const SpectrometerDeviceInfo &device,
                                                       DeviceProfile *profile) const
{
    if (!profile || sysConfPath.isEmpty() || !QFileInfo::exists(sysConfPath))
        return false;
    const IniReader ini(sysConfPath);
    QString section;
    readText(ini, QStringLiteral("Default/Name"), &section);
    section = section.trimmed();
    if (section.isEmpty() || !section.startsWith(QLatin1String("Experiment_"), Qt::CaseInsensitive))
        section = QStringLiteral("Experiment_0");
    const QString prefix = section + QLatin1Char('/');

    // Each value is taken only where the profile load will accept it again,
    // so the next start runs with what this one imported.
    using namespace ProfileValueRanges;
    // Collects values that were read but refused by the range rules. They are reported together
    // with keys the reader could not parse.
    QStringList refused;
    const QString integrationKey = prefix + QStringLiteral("IntegrationTime");
    double integrationTime = 0;
    if (readDouble(ini, integrationKey, &integrationTime)) {
        if (integrationTimeAccepted(integrationTime))
            profile->integrationTimeMs = integrationTime;
        else
            refused.append(refusedEntry(integrationKey, integrationTime));
    }
    const QString averagingKey = prefix + QStringLiteral("Averaging");
    qint32 averaging = 0;
    if (readInt(ini, averagingKey, &averaging)) {
        if (averagingAccepted(averaging, device))
            profile->averaging = averaging;
        else
            refused.append(refusedEntry(averagingKey, averaging));
    }
    const QString smoothingKey = prefix + QStringLiteral("Smoothing");
    // A value that is missing or unreadable leaves the profile's smoothing untouched.
    qint32 smoothing = -1;
    if (readInt(ini, smoothingKey, &smoothing)) {
        if (smoothingAccepted(smoothing))
            profile->smoothing = smoothing;
        else
            refused.append(refusedEntry(smoothingKey, smoothing));
    }
    const QString minKey = prefix + QStringLiteral("MinWavelengthRange");
    const QString maxKey = prefix + QStringLiteral("MaxWavelengthRange");
    double minNm = 0;
    double maxNm = 0;
    // The pair is considered only when both are read, the start is positive and the start lies
    // below the end. A pair such as 900/400 is dropped without any refused entry.
    if (readDouble(ini, minKey, &minNm) && readDouble(ini, maxKey, &maxNm) && minNm > 0 && minNm < maxNm) {
        if (displayRangeAccepted(minNm, maxNm, device)) {
            profile->displayStartNm = minNm;
            profile->displayEndNm = maxNm;
        } else {
            refused.append(refusedEntry(minKey, minNm));
            refused.append(refusedEntry(maxKey, maxNm));
        }
    }

    // One line per file names every value left out.
    const auto tellLeftOut = [](const QString &file, const QStringList &entries) {
        if (!entries.isEmpty())
            qWarning().noquote() << QStringLiteral("[PROFILE] 旧配置文件有损坏或超出范围的项，未导入: %1 (%2)")
                                        .arg(file, entries.join(QLatin1String(", ")));
    };
    // Keys the reader itself rejected come first in the warning line, preceded by "format" when
    // the whole file had a format error.
    QStringList unusable = ini.rejectedKeys();
    if (ini.hasFormatError())
        unusable.prepend(QStringLiteral("format"));
    tellLeftOut(sysConfPath, unusable + refused);

    // Fallback to the application's QSettings when the profile still has no valid range after the
    // import. The stored pair must be numeric, satisfy 0 < start < end, and overlap the device
    // axis. For example, with an axis of 200 to 1000 nm, a stored 150 to 300 overlaps and is then
    // checked by displayRangeAccepted.
    if (profile->displayStartNm <= 0 || profile->displayStartNm >= profile->displayEndNm) {
        const QSettings settings;
        bool startOk = false;
        bool endOk = false;
        const double start = settings.value(QStringLiteral("Spectrum/StartNm"), 0).toDouble(&startOk);
        const double end = settings.value(QStringLiteral("Spectrum/EndNm"), 0).toDouble(&endOk);
        const QList<double> &wl = device.wavelengthsNm;
        if (startOk && endOk && 0 < start && start < end && wl.size() >= 2 && end >= wl.first()
            && start <= wl.last()) {
            if (displayRangeAccepted(start, end, device)) {
                profile->displayStartNm = start;
                profile->displayEndNm = end;
            } else {
                tellLeftOut(settings.fileName(), {refusedEntry(QStringLiteral("Spectrum/StartNm"), start),
                                                  refusedEntry(QStringLiteral("Spectrum/EndNm"), end)});
            }
        }
    }

    // Recorded even when some or all of the section's values were refused.
    profile->legacySourceExperiment = section;
    return true;
}

// This overload has a backup of its own. Each call may therefore back up the profile again, unlike
// the calls inside one importLegacyQeData.
bool DeviceProfileStore::importLegacyFile(const QString &source, const QString &target, const QString &kind,
                                          const SpectrometerDeviceInfo &device, DeviceProfile *profile) const
{
    ImportBackup backup;
    return importLegacyFile(source, target, kind, device, profile, &backup);
}

// Validates the source against the device, backs up any existing target, copies the file, and only
// then marks the profile. Kinds other than "calibration", "dark" and "reference" return false
// without touching anything.
bool DeviceProfileStore::importLegacyFile(const QString &source, const QString &target, const QString &kind,
                                          const SpectrometerDeviceInfo &device, DeviceProfile *profile,
                                          ImportBackup *backup) const
{
    if (!profile || source.isEmpty() || !QFileInfo::exists(source))
        return false;

    // Validate the whole source before anything of the profile is touched.
    double integrationTimeMs = 0;
    // A calibration file needs at least two points, one coefficient per wavelength, and a
    // wavelength axis that sameAxis matches to the device's.
    if (kind == QLatin1String("calibration")) {
        QList<double> wavelengths;
        QList<double> coefficients;
        const bool matches = readCalibrationFile(source, &wavelengths, &coefficients)
            && wavelengths.size() >= 2 && wavelengths.size() == coefficients.size()
            && sameAxis(wavelengths, device.wavelengthsNm);
        if (!matches) {
            qWarning().noquote() << QStringLiteral("[PROFILE] 旧辐射定标文件与设备波长不匹配，跳过: %1").arg(source);
            return false;
        }
    } else if (kind == QLatin1String("dark") || kind == QLatin1String("reference")) {
        QList<double> wavelengths;
        QList<double> values;
        // The device's pixel count is passed to the reader. The integration time the file records
        // is kept and goes into the profile further below.
        const bool matches =
            readCorrectionCsv(source, &integrationTimeMs, &wavelengths, &values, device.wavelengthsNm.size())
            && wavelengths.size() > 1 && sameAxis(wavelengths, device.wavelengthsNm);
        if (!matches) {
            qWarning().noquote() << QStringLiteral("[PROFILE] 旧%1文件与设备波长不匹配，跳过: %2").arg(kind, source);
            return false;
        }
    } else {
        return false;
    }

    // The target's folder is created before the existence test and the copy.
    QDir().mkpath(QFileInfo(target).absolutePath());
    if (QFileInfo::exists(target)) {
        // The device's own file is replaced only once a copy of it is safe
        // in a backup folder.
        if (!backup->attempted) {
            backup->attempted = true;
            backup->made = backupInto(*profile, &backup->folder, nullptr);
        }
        const QString saved = QDir(backup->folder).filePath(QFileInfo(target).fileName());
        // Even after a successful backup, a target is replaced only if its own file name is found
        // in the backup folder.
        if (!backup->made || !QFileInfo::exists(saved)) {
            qWarning().noquote() << QStringLiteral("[PROFILE] 无法备份已有文件，不替换: %1").arg(target);
            return false;
        }
    }
    bool targetBlocked = false;
    // targetBlocked tells a target that could not be replaced apart from a failed copy, and this
    // picks the log line.
    if (!copyFileReplacing(source, target, &targetBlocked)) {
        if (targetBlocked)
            qWarning().noquote() << QStringLiteral("[PROFILE] 无法替换目标文件: %1").arg(target);
        else
            qWarning().noquote() << QStringLiteral("[PROFILE] 复制失败: %1 -> %2").arg(source, target);
        return false;
    }

    // Capture and update times come from the source file's modification time, not from the moment
    // of the import.
    const QDateTime sourceTime = fileModifiedUtc(source);
    if (kind == QLatin1String("calibration")) {
        profile->hasCalibration = true;
        profile->calibrationUpdatedAtUtc = sourceTime;
    } else if (kind == QLatin1String("dark")) {
        profile->hasDark = true;
        profile->darkIntegrationTimeMs = integrationTimeMs;
        profile->darkCapturedAtUtc = sourceTime;
    } else {
        profile->hasReference = true;
        profile->referenceIntegrationTimeMs = integrationTimeMs;
        profile->referenceCapturedAtUtc = sourceTime;
    }
    return true;
}

// Writes a JSON report into the diagnostics folder. Its name is built from the sanitized serial
// and a UTC stamp in yyyyMMdd-HHmmss form, so successive imports of one device do not overwrite
// each other.
void DeviceProfileStore::writeProfileImportReport(const DeviceProfile &profile, const QString &sourceDir,
                                                  const QString &sysConfSource, const QString &calibrationSource,
                                                  const QString &darkSource, const QString &referenceSource) const
{
    ensureUserDataFolders(m_paths, nullptr);
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString path = m_paths.diagnosticsFilePath(
        QStringLiteral("device-profile-import-%1-%2.json").arg(sanitizeProfileName(profile.serial), stamp));

    const std::array<QString, 4> sources = {sysConfSource, calibrationSource, darkSource, referenceSource};
    QJsonArray files;
    for (size_t i = 0; i < kLegacyNames.size(); ++i) {
        const QString &source = sources[i];
        // The target is looked up as the legacy file name inside the profile folder.
        const QString target = QDir(profile.profileDir).filePath(kLegacyNames[i]);
        const bool sourceExists = !source.isEmpty() && QFileInfo::exists(source);
        const bool targetExists = QFileInfo::exists(target);
        // A file that exists on neither side leaves no entry in the report.
        if (!sourceExists && !targetExists)
            continue;
        files.append(QJsonObject{
            {QStringLiteral("name"), QString(kLegacyNames[i])},
            {QStringLiteral("source"), source},
            {QStringLiteral("target"), target},
            {QStringLiteral("sourceModifiedAtUtc"), sourceExists ? profileUtcText(fileModifiedUtc(source)) : QString()},
            {QStringLiteral("sha256"), fileSha256Hex(targetExists ? target : source)},
        });
    }
    const QJsonObject report{
        {QStringLiteral("vendor"), profile.vendor},
        {QStringLiteral("serial"), profile.serial},
        {QStringLiteral("profileDir"), profile.profileDir},
        {QStringLiteral("sourceDir"), sourceDir},
        {QStringLiteral("sourceConfig"), profile.legacySourceConfigPath},
        {QStringLiteral("sourceModifiedAtUtc"), profileUtcText(profile.legacySourceModifiedAtUtc)},
        {QStringLiteral("importedAtUtc"), profileUtcText(profile.legacyImportedAtUtc)},
        {QStringLiteral("sourceVersion"), profile.legacySourceVersion},
        {QStringLiteral("result"), profile.legacyImportResult},
        {QStringLiteral("files"), files},
    };
    if (!writeFileReplacing(path, QJsonDocument(report).toJson(QJsonDocument::Indented)))
        return; // best effort: a report that cannot be written leaves no trace
    qInfo().noquote() << QStringLiteral("[PROFILE] 导入清单: %1").arg(path);
}
