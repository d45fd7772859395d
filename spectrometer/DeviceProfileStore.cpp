/*
 * Keeps one profile folder per device under the data root's devices folder. The folder holds a
 * profile.ini of settings and state, plus dark, reference and calibration data files.
 * loadOrCreateDeviceProfile builds defaults from the device info, overlays what profile.ini holds,
 * repairs values outside the allowed ranges, may import legacy data for devices that isQeDevice
 * accepts, derives which data files are usable through refreshDataState, and then rewrites
 * profile.ini whole. The free functions provide the shared name sanitising, the UTC text form, and
 * correction CSV reading and writing. DataFileReads caches file reads within one load.
 */
#include "spectrometer/DeviceProfileStore.h"

#include "processing/CalibrationFile.h"
#include "common/TextLineReader.h"
#include "spectrometer/ProfileFileIo.h"
#include "spectrometer/ProfileValueRanges.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSettings>
#include <QTextStream>

#include <algorithm>
#include <cmath>

using namespace ProfileFileIo;

namespace {

constexpr double kAxisToleranceNm = 0.011;

// What a correction file may take per point, and besides its points: a
// point line as written is about 24 bytes.
constexpr qint64 kCorrectionBytesPerPoint = 64;
// For 2048 points the size limit is 2048 × 64 + 65536 = 196608 bytes.
constexpr qint64 kCorrectionSlackBytes = 64 * 1024;
// A dark or reference time within this of the profile's time counts as matching: 10.005 against 10
// matches, 10.02 does not.
constexpr double kIntegrationToleranceMs = 0.01;

bool isQeDevice(const QString &vendor, const QString &serial)
{
    // The vendor is compared without case, and the serial is trimmed and upper-cased first, so "
    // qe1234" qualifies.
    return vendor.compare(QLatin1String("oceandirect"), Qt::CaseInsensitive) == 0
        && serial.trimmed().toUpper().startsWith(QLatin1String("QE"));
}

bool isKnownImportStatus(const QString &status)
{
    // An empty status is not known here. The caller replaces only non-empty unknown statuses.
    return status == QLatin1String("not_started") || status == QLatin1String("imported")
        || status == QLatin1String("not_applicable") || status == QLatin1String("failed");
}

// Replaces every acquisition, display and TEC value of `p` that lies outside
// the profile's ranges by its value in `fromDevice` (the profile as built
// from the device); returns "key=stored value" for each replaced value.
QStringList replaceOutOfRangeValues(DeviceProfile *p, const DeviceProfile &fromDevice,
                                    const SpectrometerDeviceInfo &device)
{
    using namespace ProfileValueRanges;
    QStringList replaced;
    // Each value is checked and replaced on its own. The display start and end are replaced
    // together, because whether they are valid depends on both.
    if (!integrationTimeAccepted(p->integrationTimeMs)) {
        replaced.append(refusedEntry(QStringLiteral("Acquisition/integrationTimeMs"), p->integrationTimeMs));
        p->integrationTimeMs = fromDevice.integrationTimeMs;
    }
    if (!averagingAccepted(p->averaging, device)) {
        replaced.append(refusedEntry(QStringLiteral("Acquisition/averaging"), p->averaging));
        p->averaging = fromDevice.averaging;
    }
    if (!smoothingAccepted(p->smoothing)) {
        replaced.append(refusedEntry(QStringLiteral("Acquisition/smoothing"), p->smoothing));
        p->smoothing = fromDevice.smoothing;
    }
    if (!displayRangeAccepted(p->displayStartNm, p->displayEndNm, device)) {
        replaced.append(refusedEntry(QStringLiteral("Display/startNm"), p->displayStartNm));
        replaced.append(refusedEntry(QStringLiteral("Display/endNm"), p->displayEndNm));
        p->displayStartNm = fromDevice.displayStartNm;
        p->displayEndNm = fromDevice.displayEndNm;
    }
    if (!tecSetpointAccepted(p->tecSetpointC)) {
        replaced.append(refusedEntry(QStringLiteral("Tec/setpointC"), p->tecSetpointC));
        p->tecSetpointC = fromDevice.tecSetpointC;
    }
    return replaced;
}

} // namespace

// ---------------------------------------------------------------------------
// Free functions
// ---------------------------------------------------------------------------

QString sanitizeProfileName(const QString &text)
{
    // Example: "  My Dev/01  " trims to "My Dev/01" and becomes "My_Dev_01".
    static const QRegularExpression outside(QStringLiteral("[^A-Za-z0-9._-]"));
    QString name = text.trimmed();
    name.replace(outside, QStringLiteral("_"));
    // Runs of underscores collapse. "a  /b" becomes "a___b", then "a__b", then "a_b".
    while (name.contains(QLatin1String("__")))
        name.replace(QLatin1String("__"), QLatin1String("_"));
    if (name.size() > 80)
        name.truncate(80);
    // "." and ".." would name the folder itself or its parent.
    static const QRegularExpression onlyDots(QStringLiteral("^\\.+$"));
    // Both "..." and an empty result become "unknown".
    if (name.isEmpty() || onlyDots.match(name).hasMatch())
        name = QStringLiteral("unknown");
    return name;
}

QString profileUtcText(const QDateTime &time)
{
    // An invalid time gives empty text, which parseProfileUtcText reads back as a null time.
    if (time.isNull() || !time.isValid())
        return QString();
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

QDateTime parseProfileUtcText(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QDateTime();
    // The text is tried as ISO with milliseconds first, then as plain ISO. Either way the result
    // is converted to UTC, and unparseable text gives a null time.
    QDateTime time = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (!time.isValid())
        time = QDateTime::fromString(trimmed, Qt::ISODate);
    return time.isValid() ? time.toUTC() : QDateTime();
}

qint64 correctionCsvSizeLimit(qsizetype maxPoints)
{
    // Multiplying in qint64 keeps large point counts from overflowing.
    return qint64(maxPoints) * kCorrectionBytesPerPoint + kCorrectionSlackBytes;
}

bool readCorrectionCsv(const QString &path, double *integrationTimeMs, QList<double> *wavelengths,
                       QList<double> *values, qsizetype maxPoints, QString *problem)
{
    // All outputs are reset first, so every return leaves them either empty or fully read.
    if (integrationTimeMs)
        *integrationTimeMs = 0;
    if (wavelengths)
        wavelengths->clear();
    if (values)
        values->clear();
    if (problem)
        problem->clear();
    const auto refuse = [&](const QString &text) {
        if (problem)
            *problem = text;
        // refuse dereferences both lists. It is only reached after the null check below.
        wavelengths->clear();
        values->clear();
        if (integrationTimeMs)
            *integrationTimeMs = 0;
        return false;
    };
    // Missing lists, an empty path or an unopenable file return false with an empty problem.
    // Callers use that to tell an absent file from a refused one.
    if (!wavelengths || !values)
        return false;
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return false;
    // A file far larger than the device's pixels can fill is refused unread.
    if (maxPoints >= 0 && file.size() > correctionCsvSizeLimit(maxPoints))
        return refuse(QStringLiteral("%1 bytes, more than %2 points can take").arg(file.size()).arg(maxPoints));

    TextLineReader reader(&file);
    QByteArrayView line;
    for (;;) {
        const TextLineReader::Result result = reader.next(&line);
        if (result == TextLineReader::Result::End)
            break;
        if (result == TextLineReader::Result::TooLong)
            return refuse(QStringLiteral("line %1 is too long").arg(reader.lineNumber() + 1));
        if (result == TextLineReader::Result::Error)
            return refuse(QStringLiteral("read error after line %1").arg(reader.lineNumber()));

        QByteArrayView first;
        QByteArrayView second;
        // Lines with fewer than two comma fields are skipped.
        if (splitCommaFields(line, &first, &second) < 2)
            continue; // also an empty line
        const QString key = QString::fromUtf8(first).trimmed();
        bool okSecond = false;
        const double number = QString::fromUtf8(second).trimmed().toDouble(&okSecond);
        // A non-numeric time is ignored and 0 is kept. An infinite or NaN time refuses the whole
        // file. A later integration_time line overrides an earlier one.
        if (key.compare(QLatin1String("integration_time"), Qt::CaseInsensitive) == 0) {
            if (okSecond && !std::isfinite(number))
                return refuse(QStringLiteral("integration time not finite on line %1").arg(reader.lineNumber()));
            if (okSecond && integrationTimeMs)
                *integrationTimeMs = number;
            continue;
        }
        bool okFirst = false;
        const double w = key.toDouble(&okFirst);
        if (!okFirst || !okSecond)
            continue; // a heading, for instance
        if (!std::isfinite(w) || !std::isfinite(number))
            return refuse(QStringLiteral("value not finite on line %1").arg(reader.lineNumber()));
        // The check runs before the append. With maxPoints 3, the fourth point refuses the file.
        if (maxPoints >= 0 && wavelengths->size() >= maxPoints)
            return refuse(QStringLiteral("more than %1 points").arg(maxPoints));
        wavelengths->append(w);
        values->append(number);
    }
    // Fewer than two points is a failure with an empty problem, and the lists keep what was read.
    return wavelengths->size() >= 2;
}

bool writeCorrectionCsv(const QString &path, double integrationTimeMs, const QList<double> &wavelengths,
                        const QList<double> &values, QString *error)
{
    // When the list sizes differ, nothing is written.
    if (wavelengths.size() != values.size()) {
        if (error)
            *error = QStringLiteral("波长与数值个数不一致: %1").arg(path);
        return false;
    }
    // The format the previous versions wrote and read: a byte-order mark, the
    // integration time with three decimals, then six significant digits per
    // number (1e+06, 1.23457e+06, 1e-05), every line ended by a bare line feed.
    const auto number = [](double v) { return QString::number(v, 'g', 6); };
    // Integration time 10 gives "integration_time,10.000". The point (500.123456, 1234567) gives
    // "500.123,1.23457e+06".
    QString text = QStringLiteral("integration_time,%1\n").arg(QString::number(integrationTimeMs, 'f', 3));
    for (qsizetype i = 0; i < wavelengths.size(); ++i)
        text += number(wavelengths[i]) + QLatin1Char(',') + number(values[i]) + QLatin1Char('\n');
    const QByteArray bytes = QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    // The parent folder is created before writeFileReplacing is called. Either failure gives the
    // same message.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !writeFileReplacing(path, bytes)) {
        if (error)
            *error = QStringLiteral("无法写入文件：%1").arg(path);
        return false;
    }
    return true;
}

QString fileSha256Hex(const QString &path)
{
    QFile file(path);
    // An empty path, an unopenable file or a read error all give an empty string. Otherwise the
    // result is 64 lowercase hex characters.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file) || file.error() != QFileDevice::NoError)
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

// ---------------------------------------------------------------------------
// DeviceProfileStore
// ---------------------------------------------------------------------------

// What one load learnt of the data files of a folder: each file is read
// once however often the load derives the data state, until an import
// replaces files.
struct DeviceProfileStore::DataFileReads {
    // The outcome of one readCorrectionCsv call. problem is empty when the file was missing or
    // held fewer than two points.
    struct Correction {
        bool ok = false;
        double integrationTimeMs = 0;
        QString problem;
    };
    // Both caches are keyed by file path, so a path read twice in one load is read once.
    QHash<QString, Correction> corrections;
    QHash<QString, bool> calibrations;
};

DeviceProfileStore::DeviceProfileStore()
    : DeviceProfileStore(appPaths())
{
}

// legacyDir is <data root>/devices/_legacy.
DeviceProfileStore::DeviceProfileStore(const AppPaths &paths)
    : legacyDir(QDir(QDir(paths.dataRootPath()).absoluteFilePath(QStringLiteral("devices")))
                    .filePath(QStringLiteral("_legacy")))
    , m_paths(paths)
{
}

QString DeviceProfileStore::devicesRootPath() const
{
    return QDir(m_paths.dataRootPath()).absoluteFilePath(QStringLiteral("devices"));
}

bool DeviceProfileStore::loadOrCreateDeviceProfile(const SpectrometerDeviceInfo &device, DeviceProfile *out,
                                                   QString *error)
{
    if (error)
        error->clear();
    if (!out)
        return false;

    // Runs before the profile is built; its result is not checked.
    snapshotLegacyData(nullptr);

    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QList<double> &wl = device.wavelengthsNm;
    const bool twoOrMore = wl.size() >= 2;

    DeviceProfile p;
    // The vendor is lower-cased because it names the profile folder.
    p.vendor = device.vendor.trimmed().toLower();
    p.vendorName = device.vendorName.trimmed().isEmpty() ? device.vendor : device.vendorName;
    if (p.vendor.compare(QLatin1String("veltrix"), Qt::CaseInsensitive) == 0)
        p.vendorName = QStringLiteral("Veltrix");
    else if (p.vendor.compare(QLatin1String("oceandirect"), Qt::CaseInsensitive) == 0)
        p.vendorName = QStringLiteral("OceanDirect");
    // The serial is the device's key, trimmed.
    p.serial = device.key.trimmed();
    p.model = device.model;
    // 65535 is used when the device reports no positive full scale.
    p.fullScaleCounts = device.fullScaleCounts > 0 ? device.fullScaleCounts : 65535.0;
    p.wavelengthCount = qint32(wl.size());
    if (twoOrMore) {
        p.wavelengthMinNm = wl.first();
        p.wavelengthMaxNm = wl.last();
    }
    // The folder is devices/<sanitised vendor>/<sanitised serial>. Serials that sanitise to the
    // same name, such as "A/B" and "A_B", share one folder.
    const QDir folder(QDir(devicesRootPath()).filePath(sanitizeProfileName(p.vendor) + QLatin1Char('/')
                                                       + sanitizeProfileName(p.serial)));
    p.profileDir = folder.absolutePath();
    p.profileIniPath = folder.filePath(QStringLiteral("profile.ini"));
    p.darkPath = folder.filePath(QStringLiteral("dark.csv"));
    p.referencePath = folder.filePath(QStringLiteral("reference.csv"));
    p.calibrationPath = folder.filePath(QStringLiteral("calibration.cal"));
    if (p.vendor == QLatin1String("veltrix")) {
        // The driver library reports whatever the device was last left at.
        p.integrationTimeMs = 10.0;
        p.averaging = 1;
    } else {
        // Other vendors keep the device's time if it is positive, else 10 ms. Averaging is taken
        // from the device only when it is 2 or more.
        p.integrationTimeMs = device.integrationTimeMs > 0 ? device.integrationTimeMs : 10.0;
        p.averaging = device.scansToAverage >= 2 ? device.scansToAverage : 1;
    }
    p.smoothing = 0;
    if (twoOrMore) {
        p.displayStartNm = wl.first();
        p.displayEndNm = wl.last();
    }
    p.tecControlSupported = device.tecControlSupported;
    // hasSetpoint follows control support until profile.ini says otherwise.
    p.tecHasSetpoint = device.tecControlSupported;
    p.tecTemperatureReadSupported = device.temperatureReadSupported;
    p.electricDarkSupported = device.electricDarkSupported;
    // The enabled flag is read from application-wide settings only when the device supports
    // electric dark; otherwise it keeps its default.
    if (p.electricDarkSupported) {
        QSettings operatorSettings(QStringLiteral("Orvanta"), QStringLiteral("Orvanta"));
        p.electricDarkEnabled =
            operatorSettings.value(QStringLiteral("Spectrometer/ElectricDarkCorrection"), false).toBool();
    }
    // All three times start at now. They are overwritten when profile.ini exists.
    p.createdAtUtc = now;
    p.updatedAtUtc = now;
    p.lastLoadedAtUtc = now;

    // Each data file of the folder is read once in this load, however often
    // the data state is derived, unless an import replaces files meanwhile.
    DataFileReads reads;

    if (QFileInfo::exists(p.profileIniPath)) {
        // fromDevice keeps the device-built values that out-of-range repairs fall back to.
        const DeviceProfile fromDevice = p;
        const IniReader ini(p.profileIniPath);
        // The load continues anyway and ends by writing a new profile.ini.
        if (!ini.isOpen())
            qWarning().noquote() << QStringLiteral("[PROFILE] 设备档案无法读取，按设备信息重建: %1")
                                        .arg(p.profileIniPath);
        // A missing key gives a null time. Text that is present but unparseable is also marked
        // rejected, so it appears in the repair log.
        const auto readTime = [&ini](const QString &key) {
            QString text;
            if (!readText(ini, key, &text))
                return QDateTime();
            const QDateTime time = parseProfileUtcText(text);
            if (time.isNull() && !text.trimmed().isEmpty())
                ini.reject(key);
            return time;
        };
        // A missing key yields empty text instead of keeping the current field value.
        const auto readTextOrEmpty = [&ini](const QString &key) {
            QString text;
            readText(ini, key, &text);
            return text;
        };

        QString text;
        // The folder was already chosen from the device's vendor, so a different stored vendor
        // does not move it.
        if (readText(ini, QStringLiteral("Device/vendor"), &text))
            p.vendor = text.trimmed().toLower();
        readText(ini, QStringLiteral("Device/vendorName"), &p.vendorName);
        readText(ini, QStringLiteral("Device/serial"), &p.serial);
        readText(ini, QStringLiteral("Device/model"), &p.model);

        // These times are assigned unconditionally, so a missing key makes the field null instead
        // of now.
        p.createdAtUtc = readTime(QStringLiteral("Profile/createdAtUtc"));
        p.updatedAtUtc = readTime(QStringLiteral("Profile/updatedAtUtc"));
        p.lastLoadedAtUtc = readTime(QStringLiteral("Profile/lastLoadedAtUtc"));

        readDouble(ini, QStringLiteral("Acquisition/integrationTimeMs"), &p.integrationTimeMs);
        readInt(ini, QStringLiteral("Acquisition/averaging"), &p.averaging);
        readInt(ini, QStringLiteral("Acquisition/smoothing"), &p.smoothing);
        readDouble(ini, QStringLiteral("Display/startNm"), &p.displayStartNm);
        readDouble(ini, QStringLiteral("Display/endNm"), &p.displayEndNm);
        readBool(ini, QStringLiteral("Tec/controlSupported"), &p.tecControlSupported);
        readBool(ini, QStringLiteral("Tec/temperatureReadSupported"), &p.tecTemperatureReadSupported);
        readBool(ini, QStringLiteral("Tec/hasSetpoint"), &p.tecHasSetpoint);
        readDouble(ini, QStringLiteral("Tec/setpointC"), &p.tecSetpointC);
        readBool(ini, QStringLiteral("ElectricDark/supported"), &p.electricDarkSupported);
        readBool(ini, QStringLiteral("ElectricDark/enabled"), &p.electricDarkEnabled);

        readText(ini, QStringLiteral("LegacyImport/status"), &p.legacyImportStatus);
        p.legacyImportedAtUtc = readTime(QStringLiteral("LegacyImport/importedAtUtc"));
        p.legacySourceModifiedAtUtc = readTime(QStringLiteral("LegacyImport/sourceModifiedAtUtc"));
        p.legacySourceConfigPath = readTextOrEmpty(QStringLiteral("LegacyImport/sourceConfigPath"));
        p.legacySourceExperiment = readTextOrEmpty(QStringLiteral("LegacyImport/sourceExperiment"));
        p.legacySourceVersion = readTextOrEmpty(QStringLiteral("LegacyImport/sourceVersion"));
        p.legacyImportResult = readTextOrEmpty(QStringLiteral("LegacyImport/result"));

        // The stored axis defaults to the device's own values, so missing keys count as a match.
        // Example: device with 2048 pixels from 200 to 1100 nm, stored 2048, 200.005 and 1099.995,
        // matches.
        qint32 storedCount = p.wavelengthCount;
        double storedMin = p.wavelengthMinNm;
        double storedMax = p.wavelengthMaxNm;
        readInt(ini, QStringLiteral("Device/wavelengthCount"), &storedCount);
        readDouble(ini, QStringLiteral("Device/wavelengthMinNm"), &storedMin);
        readDouble(ini, QStringLiteral("Device/wavelengthMaxNm"), &storedMax);
        // An empty device axis is compared against 0.
        const double deviceFirst = wl.isEmpty() ? 0.0 : wl.first();
        const double deviceLast = wl.isEmpty() ? 0.0 : wl.last();
        p.wavelengthAxisMatches = storedCount == wl.size()
            && std::abs(storedMin - deviceFirst) <= kAxisToleranceNm
            && std::abs(storedMax - deviceLast) <= kAxisToleranceNm;

        // Values that were read but lie outside what the program or the
        // device accepts get the device's value; one line names everything
        // repaired, and the write at the end of the load stores the repair.
        QStringList repaired = ini.rejectedKeys();
        if (ini.hasFormatError())
            repaired.prepend(QStringLiteral("format"));
        repaired += replaceOutOfRangeValues(&p, fromDevice, device);
        // Only logged when profile.ini could be opened.
        if (ini.isOpen() && !repaired.isEmpty()) {
            qWarning().noquote() << QStringLiteral("[PROFILE] 设备档案有损坏或超出范围的项，已改用默认值: %1 (%2)")
                                        .arg(p.profileIniPath, repaired.join(QLatin1String(", ")));
        }

        // An unknown status is reset to not_started so that the import below is retried; an empty
        // status stays empty.
        if (!p.legacyImportStatus.isEmpty() && !isKnownImportStatus(p.legacyImportStatus))
            p.legacyImportStatus = QStringLiteral("not_started");

        // This first pass fills the reads cache without logging.
        refreshDataState(&p, false, &reads); // the final refresh below logs unusable files

        if (isQeDevice(p.vendor, p.serial)) {
            // The source is the recorded config path if it still exists, else sys.conf in
            // legacyDir.
            const QString sourcePath = QFileInfo::exists(p.legacySourceConfigPath)
                ? p.legacySourceConfigPath
                : QDir(legacyDir).filePath(QStringLiteral("sys.conf"));
            const QDateTime sourceTime = fileModifiedUtc(sourcePath);
            // Any status other than imported or not_applicable, including empty, not_started and
            // failed, triggers an import. reads is then emptied, because the import may have
            // replaced the files.
            if (p.legacyImportStatus != QLatin1String("imported")
                && p.legacyImportStatus != QLatin1String("not_applicable")) {
                importLegacyQeData(&p, device, error);
                reads = DataFileReads();
            } else if (p.legacyImportStatus == QLatin1String("imported") && sourceTime.isValid()
                       && p.legacySourceModifiedAtUtc.isValid() && sourceTime > p.legacySourceModifiedAtUtc) {
                // If the source changed after an import and the profile was updated after that
                // import, local changes are kept and only legacySourceNewer is set. Otherwise the
                // folder is backed up and the data is imported again.
                if (p.updatedAtUtc.isValid() && p.legacyImportedAtUtc.isValid()
                    && p.updatedAtUtc > p.legacyImportedAtUtc) {
                    p.legacySourceNewer = true;
                } else {
                    backupDeviceProfile(p, nullptr);
                    importLegacyQeData(&p, device, error);
                    reads = DataFileReads();
                }
            }
        }
    } else if (isQeDevice(p.vendor, p.serial)) {
        // A new profile for a device that isQeDevice accepts imports legacy data at once.
        importLegacyQeData(&p, device, error);
    } else {
        p.legacyImportStatus = QStringLiteral("not_applicable");
        p.legacyImportResult = QStringLiteral("非QE设备，不导入旧数据");
    }

    // An axis of fewer than two pixels never matches, so the refresh below clears all three data
    // flags.
    if (p.wavelengthCount < 2)
        p.wavelengthAxisMatches = false;

    refreshDataState(&p, true, &reads);

    // The display range is reset to the full axis when the start is not positive, the range is
    // empty or inverted, or it lies wholly outside the axis. For example, start 900 with end 800
    // is reset.
    if (twoOrMore
        && (p.displayStartNm <= 0 || p.displayStartNm >= p.displayEndNm || p.displayEndNm < p.wavelengthMinNm
            || p.displayStartNm > p.wavelengthMaxNm)) {
        p.displayStartNm = wl.first();
        p.displayEndNm = wl.last();
    }

    p.lastLoadedAtUtc = QDateTime::currentDateTimeUtc();
    // error was cleared on entry, so lastMessage holds only what the imports reported.
    p.lastMessage = error ? *error : QString();

    // profile.ini is rewritten on every load. out is set only when that write succeeds.
    if (!writeDeviceProfile(p, error))
        return false;
    *out = p;
    return true;
}

bool DeviceProfileStore::writeDeviceProfile(const DeviceProfile &p, QString *error) const
{
    if (error)
        error->clear();
    // An empty path is refused before any folder is created.
    if (p.profileIniPath.trimmed().isEmpty()) {
        if (error)
            *error = QStringLiteral("设备档案路径为空");
        return false;
    }
    if (!QDir().mkpath(p.profileDir) || !QFileInfo(p.profileDir).isDir()) {
        if (error)
            *error = QStringLiteral("无法创建设备档案目录: %1").arg(p.profileDir);
        return false;
    }
    // Times are written as UTC text, and a null time is written as empty text.
    const QList<QPair<QString, QVariant>> values = {
        {QStringLiteral("Profile/schema"), 1},
        {QStringLiteral("Profile/createdAtUtc"), profileUtcText(p.createdAtUtc)},
        {QStringLiteral("Profile/updatedAtUtc"), profileUtcText(p.updatedAtUtc)},
        {QStringLiteral("Profile/lastLoadedAtUtc"), profileUtcText(p.lastLoadedAtUtc)},
        {QStringLiteral("Device/vendor"), p.vendor},
        {QStringLiteral("Device/vendorName"), p.vendorName},
        {QStringLiteral("Device/serial"), p.serial},
        {QStringLiteral("Device/model"), p.model},
        {QStringLiteral("Device/wavelengthCount"), p.wavelengthCount},
        {QStringLiteral("Device/wavelengthMinNm"), p.wavelengthMinNm},
        {QStringLiteral("Device/wavelengthMaxNm"), p.wavelengthMaxNm},
        {QStringLiteral("Device/fullScaleCounts"), p.fullScaleCounts},
        {QStringLiteral("Acquisition/integrationTimeMs"), p.integrationTimeMs},
        {QStringLiteral("Acquisition/averaging"), p.averaging},
        {QStringLiteral("Acquisition/smoothing"), p.smoothing},
        {QStringLiteral("Display/startNm"), p.displayStartNm},
        {QStringLiteral("Display/endNm"), p.displayEndNm},
        {QStringLiteral("Tec/controlSupported"), p.tecControlSupported},
        {QStringLiteral("Tec/temperatureReadSupported"), p.tecTemperatureReadSupported},
        {QStringLiteral("Tec/hasSetpoint"), p.tecHasSetpoint},
        {QStringLiteral("Tec/setpointC"), p.tecSetpointC},
        {QStringLiteral("ElectricDark/supported"), p.electricDarkSupported},
        {QStringLiteral("ElectricDark/enabled"), p.electricDarkEnabled},
        {QStringLiteral("Data/hasDark"), p.hasDark},
        {QStringLiteral("Data/hasReference"), p.hasReference},
        {QStringLiteral("Data/hasCalibration"), p.hasCalibration},
        {QStringLiteral("Data/darkIntegrationTimeMs"), p.darkIntegrationTimeMs},
        {QStringLiteral("Data/referenceIntegrationTimeMs"), p.referenceIntegrationTimeMs},
        {QStringLiteral("Data/darkCapturedAtUtc"), profileUtcText(p.darkCapturedAtUtc)},
        {QStringLiteral("Data/referenceCapturedAtUtc"), profileUtcText(p.referenceCapturedAtUtc)},
        {QStringLiteral("Data/calibrationUpdatedAtUtc"), profileUtcText(p.calibrationUpdatedAtUtc)},
        {QStringLiteral("LegacyImport/status"), p.legacyImportStatus},
        {QStringLiteral("LegacyImport/importedAtUtc"), profileUtcText(p.legacyImportedAtUtc)},
        {QStringLiteral("LegacyImport/sourceModifiedAtUtc"), profileUtcText(p.legacySourceModifiedAtUtc)},
        {QStringLiteral("LegacyImport/sourceConfigPath"), p.legacySourceConfigPath},
        {QStringLiteral("LegacyImport/sourceExperiment"), p.legacySourceExperiment},
        {QStringLiteral("LegacyImport/sourceVersion"), p.legacySourceVersion},
        {QStringLiteral("LegacyImport/result"), p.legacyImportResult},
    };
    // A fresh file replaces the old one whole: a damaged profile.ini can
    // neither block the write nor leave stray lines in the new file.
    if (!writeIniReplacing(p.profileIniPath, values)) {
        if (error)
            *error = QStringLiteral("写入设备档案失败: %1").arg(p.profileIniPath);
        return false;
    }
    return true;
}

bool DeviceProfileStore::backupInto(const DeviceProfile &profile, QString *folder, QString *error) const
{
    if (error)
        error->clear();
    // The stamp has one-second resolution, so two backups within the same second share one folder.
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    const QDir source(profile.profileDir);
    const QString target = source.filePath(QStringLiteral("backup/%1").arg(stamp));
    // An empty profileDir is refused even though target was already computed.
    if (profile.profileDir.trimmed().isEmpty() || !QDir().mkpath(target) || !QFileInfo(target).isDir()) {
        if (error)
            *error = QStringLiteral("无法创建设备档案备份目录");
        return false;
    }
    // Missing files are skipped, and copy failures are neither reported nor counted.
    for (const char *name : {"profile.ini", "dark.csv", "reference.csv", "calibration.cal"}) {
        const QString from = source.filePath(QLatin1String(name));
        if (QFileInfo::exists(from))
            QFile::copy(from, QDir(target).filePath(QLatin1String(name))); // keeps an existing copy
    }
    qInfo().noquote() << QStringLiteral("[PROFILE] 档案备份: %1").arg(target);
    if (folder)
        *folder = target;
    return true;
}

bool DeviceProfileStore::backupDeviceProfile(const DeviceProfile &profile, QString *error) const
{
    // Same as backupInto, without returning the folder.
    return backupInto(profile, nullptr, error);
}

void DeviceProfileStore::refreshProfileDataState(DeviceProfile *p) const
{
    // Logs unusable files and uses a fresh cache, so every file is read again.
    refreshDataState(p, true, nullptr);
}

void DeviceProfileStore::refreshDataState(DeviceProfile *p, bool logUnusable, DataFileReads *reads) const
{
    if (!p)
        return;
    // A mismatched axis clears all three flags but leaves the recorded times and integration times
    // as they are.
    if (!p->wavelengthAxisMatches) {
        p->hasDark = false;
        p->hasReference = false;
        p->hasCalibration = false;
        return;
    }
    // With no cache given, a local one lasts only for this call.
    DataFileReads local;
    if (!reads)
        reads = &local;

    // A file that is missing, cannot be read or holds too little leaves its
    // fields as they are; one that is present but unusable is logged.
    const auto unusable = [logUnusable](const QString &path, const QString &problem) {
        // Missing files stay silent, and nothing is logged while logUnusable is false.
        if (!logUnusable || !QFileInfo::exists(path))
            return;
        if (problem.isEmpty())
            qWarning().noquote() << QStringLiteral("[PROFILE] 档案数据文件无效，未使用: %1").arg(path);
        else
            qWarning().noquote() << QStringLiteral("[PROFILE] 档案数据文件无效，未使用: %1 (%2)").arg(path, problem);
    };

    // A calibration is usable when it reads, has at least two wavelengths and has one coefficient
    // per wavelength.
    if (!reads->calibrations.contains(p->calibrationPath)) {
        QList<double> calWavelengths;
        QList<double> calCoefficients;
        reads->calibrations.insert(p->calibrationPath,
                                   readCalibrationFile(p->calibrationPath, &calWavelengths, &calCoefficients)
                                       && calWavelengths.size() >= 2
                                       && calWavelengths.size() == calCoefficients.size());
    }
    if (reads->calibrations.value(p->calibrationPath)) {
        p->hasCalibration = true;
        // The file's modification time is used only when no update time is recorded.
        if (p->calibrationUpdatedAtUtc.isNull())
            p->calibrationUpdatedAtUtc = fileModifiedUtc(p->calibrationPath);
    } else {
        unusable(p->calibrationPath, QString());
    }

    // A file can hold at most one point per pixel of the device: the read
    // stops at the first point more.
    const qsizetype maxPoints = p->wavelengthCount;
    const auto correction = [p, reads, maxPoints, &unusable](const QString &path, bool *has, double *recordedMs,
                                                             QDateTime *capturedAt) {
        if (!reads->corrections.contains(path)) {
            DataFileReads::Correction read;
            QList<double> wavelengths;
            QList<double> values;
            read.ok = readCorrectionCsv(path, &read.integrationTimeMs, &wavelengths, &values, maxPoints,
                                        &read.problem);
            reads->corrections.insert(path, read);
        }
        // The entry exists here, because it was inserted above if it was missing.
        const DataFileReads::Correction &read = reads->corrections[path];
        if (!read.ok) {
            unusable(path, read.problem);
            return;
        }
        const double t = read.integrationTimeMs;
        // Usable when either time is unknown (zero or less) or the two are within tolerance. A
        // dark at 12 ms with a profile at 10 ms sets has to false but still records 12.
        if (t <= 0 || p->integrationTimeMs <= 0 || std::abs(t - p->integrationTimeMs) <= kIntegrationToleranceMs) {
            *has = true;
            *recordedMs = t;
            if (capturedAt->isNull())
                *capturedAt = fileModifiedUtc(path);
        } else {
            *has = false;
            *recordedMs = t;
        }
    };
    // Dark is derived before reference. If both paths were equal, the second call would use the
    // cached read.
    correction(p->darkPath, &p->hasDark, &p->darkIntegrationTimeMs, &p->darkCapturedAtUtc);
    correction(p->referencePath, &p->hasReference, &p->referenceIntegrationTimeMs, &p->referenceCapturedAtUtc);
}

void DeviceProfileStore::setLastActiveSerial(const QString &serial) const
{
    // Uses the default QSettings, unlike the explicitly named settings used for electric dark in
    // loadOrCreateDeviceProfile.
    QSettings settings;
    settings.setValue(QStringLiteral("Devices/LastActiveSerial"), serial);
}
