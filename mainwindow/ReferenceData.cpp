/*
 * Checks, captures, saves and restores the dark and white-reference spectra of the active
 * spectrometer, and applies its device profile at bring-up. capture takes a spectrum (the frame of
 * its own request when acquisition is idle, the latest frame while it runs), stores it in the
 * device entry and hands it to save, which writes the CSV and records it in the host's current
 * profile. load reads a file through CorrectionFile::read and checks it in a fixed order:
 * readable, not refused, pixel count, wavelengths, finite values, integration time, a value above
 * 0. Most rejections go through forgetOwnFile, which clears the data only when the file is the
 * profile's own. ReferenceData keeps only the host and the paths; the entries and the current
 * profile it changes live in the host.
 */
#include "mainwindow/ReferenceData.h"

#include "common/TextLineReader.h"
#include "mainwindow/DeviceCalibrationData.h"
#include "spectrometer/DeviceProfileStore.h"
#include "widgets/ModalUi.h"
#include "mainwindow/WindowFitting.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace {

// Source name for runtime-log messages that are not tied to one serial.
const QString kSystem = QStringLiteral("系统");

// The operator's texts of the two kinds.
struct KindTexts {
    // Shown to the operator in logs, toasts and message boxes.
    const char *name;             // "暗背景" / "白参考"
    // File name inside the calibration folder, used by defaultPath.
    const char *fileName;
    const char *staleTag;         // log tag of the restore
    // Appended to the delayed toast that load shows when a file was taken at another integration
    // time.
    const char *staleHint;        // what to do about a stale file
};

// Both sets are function-local statics built once; any kind other than Dark gets the
// white-reference texts.
const KindTexts &texts(ReferenceData::Kind kind)
{
    static const KindTexts dark{"暗背景", "dark.csv", "DARK_LOAD", "如需扣暗，请遮光后点击顶部工具栏「暗背景」重新采集。"};
    static const KindTexts reference{"白参考", "reference.csv", "REFERENCE_LOAD",
                                     "如需透射、反射或吸光度，请放好参考白板后点击顶部工具栏「白参考」重新采集。"};
    return kind == ReferenceData::Kind::Dark ? dark : reference;
}

QString name(ReferenceData::Kind kind) { return QString::fromUtf8(texts(kind).name); }

// These helpers return a reference to the Dark or the Reference member, so capture, save, load and
// forgetOwnFile assign either kind through one code path.
QList<double> &dataOf(SpectrumCommon::device_info &info, ReferenceData::Kind kind)
{
    return kind == ReferenceData::Kind::Dark ? info.dark_data : info.reference_data;
}

double &integrationTimeOf(SpectrumCommon::device_info &info, ReferenceData::Kind kind)
{
    return kind == ReferenceData::Kind::Dark ? info.dark_integration_time : info.reference_integration_time;
}

// Status lives on the entry, while the has-flag, time and capture stamp below live on a
// DeviceProfile.
QString &statusOf(DeviceEntry &entry, ReferenceData::Kind kind)
{
    return kind == ReferenceData::Kind::Dark ? entry.darkStatus : entry.referenceStatus;
}

bool &hasFlagOf(DeviceProfile &profile, ReferenceData::Kind kind)
{
    return kind == ReferenceData::Kind::Dark ? profile.hasDark : profile.hasReference;
}

double &profileTimeOf(DeviceProfile &profile, ReferenceData::Kind kind)
{
    return kind == ReferenceData::Kind::Dark ? profile.darkIntegrationTimeMs : profile.referenceIntegrationTimeMs;
}

QDateTime &capturedAtOf(DeviceProfile &profile, ReferenceData::Kind kind)
{
    return kind == ReferenceData::Kind::Dark ? profile.darkCapturedAtUtc : profile.referenceCapturedAtUtc;
}

// Local time with milliseconds, used only in the dark wavelength-mismatch debug lines of load.
QString localStamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}

// Without a profile store nothing is written, and the result of the write is not checked.
void writeProfile(DeviceDataHost &host, const DeviceProfile &profile)
{
    if (DeviceProfileStore *store = host.profileStore())
        store->writeDeviceProfile(profile, nullptr);
}

} // namespace

// ---------------------------------------------------------------------------
// CorrectionFile
// ---------------------------------------------------------------------------

namespace CorrectionFile {

std::optional<Content> read(const QString &path, qsizetype maxRows)
{
    QFile file(path);
    // An empty path or a file that cannot be opened gives no content, which load reports as
    // NotRead.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    Content content;
    // A file larger than the device's pixels can fill is not read at all.
    if (maxRows >= 0 && file.size() > correctionCsvSizeLimit(maxRows)) {
        content.refusal = QStringLiteral("%1 bytes, more than %2 rows can take").arg(file.size()).arg(maxRows);
        return content;
    }
    TextLineReader reader(&file);
    QByteArrayView line;
    TextLineReader::Result result = reader.next(&line);
    // A first line that is too long is a refusal, not nullopt, so load reports Mismatch rather
    // than NotRead.
    if (result == TextLineReader::Result::TooLong) {
        content.refusal = QStringLiteral("line 1 is too long");
        return content;
    }
    QByteArrayView first;
    QByteArrayView second;
    // An empty file ends here too, because the first read does not return a Line.
    if (result != TextLineReader::Result::Line || splitCommaFields(line, &first, &second) != 2)
        return std::nullopt;
    content.integrationTimeMs = QString::fromUtf8(second).toDouble();
    if (maxRows >= 0) {
        content.wavelengths.reserve(maxRows);
        content.values.reserve(maxRows);
    }
    while ((result = reader.next(&line)) == TextLineReader::Result::Line) {
        // Rows with two or more fields are kept and only the first two fields are used. Shorter
        // rows are counted but not stored.
        if (splitCommaFields(line, &first, &second) < 2) {
            ++content.skippedRows;
            continue;
        }
        // The limit is checked before appending. With maxRows 2048, the 2049th data row sets the
        // refusal and stops the read, with 2048 rows already in content.
        if (maxRows >= 0 && content.wavelengths.size() >= maxRows) {
            content.refusal = QStringLiteral("more than %1 rows").arg(maxRows);
            return content;
        }
        content.wavelengths.append(QString::fromUtf8(first).toDouble());
        content.values.append(QString::fromUtf8(second).toDouble());
    }
    // A clean end of file leaves refusal empty. A too-long line or a read error sets it, and the
    // rows read so far stay in content.
    if (result == TextLineReader::Result::TooLong)
        content.refusal = QStringLiteral("line %1 is too long").arg(reader.lineNumber() + 1);
    else if (result == TextLineReader::Result::Error)
        content.refusal = QStringLiteral("read error after line %1").arg(reader.lineNumber());
    return content;
}

int firstWavelengthMismatch(const QList<double> &device, const QList<double> &file)
{
    // Only the common prefix is compared pixel by pixel; a length difference is reported after it.
    const qsizetype n = std::min(device.size(), file.size());
    for (qsizetype i = 0; i < n; ++i) {
        // Both values are compared as float, so differences below single precision never count.
        if (!fuzzyEqual(float(device[i]), float(file[i]), 2))
            return int(i);
    }
    // For example, a device with 2048 pixels and a file with 2000 matching rows gives 2000, while
    // equal lengths that all match give -1.
    return device.size() == file.size() ? -1 : int(n);
}

double positiveMaximum(const QList<double> &values)
{
    // Starting from 0 means negative values never count. A NaN also never replaces the maximum,
    // because every comparison with it is false.
    double maximum = 0;
    for (double v : values) {
        if (v > maximum)
            maximum = v;
    }
    return maximum;
}

qsizetype firstNonFinite(const QList<double> &values)
{
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (!std::isfinite(values[i]))
            return i;
    }
    return -1;
}

bool sameFile(const QString &a, const QString &b)
{
    // An empty path never matches, not even another empty path.
    if (a.isEmpty() || b.isEmpty())
        return false;
    const QFileInfo first(a);
    const QFileInfo second(b);
    // Qt returns an empty canonical path for a file that does not exist.
    const QString canonicalFirst = first.canonicalFilePath();
    const QString canonicalSecond = second.canonicalFilePath();
    if (!canonicalFirst.isEmpty() && !canonicalSecond.isEmpty())
        return canonicalFirst == canonicalSecond;
    // Fallback for absent files: cleaned absolute paths are compared, so "x/../dark.csv" and
    // "dark.csv" in the same folder match. Symbolic links are not resolved here.
    return QDir::cleanPath(first.absoluteFilePath()) == QDir::cleanPath(second.absoluteFilePath());
}

} // namespace CorrectionFile

// ---------------------------------------------------------------------------
// ReferenceData
// ---------------------------------------------------------------------------

ReferenceData::ReferenceData(DeviceDataHost &host, const AppPaths &paths)
    : m_host(host)
    , m_paths(paths)
{
}

QString ReferenceData::defaultPath(Kind kind) const
{
    return m_paths.calibrationFilePath(QString::fromUtf8(texts(kind).fileName));
}

// May be empty when the profile names no file; callers then fall back to defaultPath.
QString ReferenceData::profilePath(Kind kind) const
{
    const DeviceProfile &profile = m_host.currentProfile();
    return kind == Kind::Dark ? profile.darkPath : profile.referencePath;
}

bool ReferenceData::capture(Kind kind, const QString &serial)
{
    const QString what = name(kind);
    const QString failed = QStringLiteral("%1采集失败").arg(what);
    if (kind == Kind::Dark)
        qDebug("<%s>获取暗背景", qUtf8Printable(serial));

    // While acquisition runs the latest frame is used as it stands. Idle,
    // the frame of this capture's own request: the wait keeps the window
    // responsive, and a frame that another request (a second button) brought
    // in meanwhile may already stand in the entry.
    const bool idle = m_host.acquisitionIdle();
    // Filled only when idle; while acquisition runs, the entry's latest spectrum is used instead.
    QList<double> ownFrame;
    // The wait for the frame of this capture's own request fails only when idle; the operator then
    // gets an 8 s error toast.
    if (idle && !m_host.waitForRawFrame(&ownFrame)) {
        m_host.runtimeLog(serial, QStringLiteral("%1采集超时,未获取到光谱数据").arg(what));
        m_host.showToast(failed, QStringLiteral("采集超时，未获取到光谱数据。请确认光谱仪连接正常后重试。"), 8000, true);
        return false;
    }

    DeviceEntry *entry = m_host.findEntry(serial);
    // No entry gives an empty spectrum, so both failures share the message below.
    const QList<double> spectrum = !entry ? QList<double>() : idle ? ownFrame : entry->info.spectrum_data;
    if (!entry || spectrum.isEmpty()) {
        m_host.runtimeLog(kSystem, QStringLiteral("未发现光谱数据"));
        m_host.showToast(failed, QStringLiteral("未发现光谱数据。请先进行一次测量，再采集%1。").arg(what), 8000, true);
        return false;
    }
    // Computed once for the reference check and the dark log line.
    const double maximum = CorrectionFile::positiveMaximum(spectrum);

    // Transmission, reflection and absorbance divide by the white reference:
    // one without any value above 0 would turn them into infinities.
    if (kind == Kind::Reference && maximum <= 0) {
        m_host.runtimeLog(serial, QStringLiteral("白参考光谱无有效数据(全为0),未采集"));
        m_host.showToast(failed, QStringLiteral("白参考光谱全为0或没有正值。请确认光源已打开、参考白板已放好后重新采集。"),
                         8000, true);
        return false;
    }

    // The integration time in force at capture is stored with the spectrum, so a later restore can
    // compare against it.
    dataOf(entry->info, kind) = spectrum;
    integrationTimeOf(entry->info, kind) = entry->info.integration_time;
    statusOf(*entry, kind) = CaptureStatus::captured();
    m_host.refreshQuickSettingsBar();
    m_host.runtimeLog(serial, QStringLiteral("%1已采集").arg(what));

    if (kind == Kind::Dark) {
        qInfo("[DARK_CAPTURE] serial=%s size=%d max=%0.1f integration_time_ms=%0.3f", qUtf8Printable(serial),
              int(spectrum.size()), maximum, entry->info.integration_time);
    }

    const QList<double> wavelengths = entry->info.wavelengths; // the entry may move while saving
    // The result of save is not used: the spectrum stays in the entry, and capture returns true
    // either way.
    save(kind, wavelengths, spectrum);

    // Asked again rather than reusing idle, because acquisition may have started during the waits
    // above.
    if (m_host.acquisitionIdle())
        m_host.waitForProcessedFrame(); // one frame with the new data reaches the pages
    return true;
}

bool ReferenceData::save(Kind kind, QList<double> wavelengths, QList<double> values)
{
    const QString what = name(kind);
    // With no wavelengths there is nothing to write rows for, so a modal box is shown and no file
    // is touched.
    if (wavelengths.isEmpty()) {
        ModalUi::information(nullptr, QStringLiteral("警告"), QStringLiteral("未发现波长数据"), QMessageBox::Yes,
                             QMessageBox::Yes);
        return false;
    }
    // save uses the active entry, not the entry of a serial; its integration time goes into the
    // header.
    DeviceEntry *entry = m_host.activeEntry();
    if (!entry) {
        // The header needs the active device's integration time.
        m_host.runtimeLog(kSystem, QStringLiteral("保存%1文件错误").arg(what));
        return false;
    }
    const double integrationTime = entry->info.integration_time;

    // The profile's own path comes first; an empty one falls back to the default place.
    QString path = profilePath(kind);
    if (path.isEmpty())
        path = defaultPath(kind);

    if (values.isEmpty()) {
        // Without values, a row of 0 is written for every wavelength.
        values = QList<double>(wavelengths.size(), 0.0);
    } else if (values.size() != wavelengths.size()) {
        // Example: 2048 wavelengths and 2040 values write 2040 rows and log a warning.
        const qsizetype common = std::min(values.size(), wavelengths.size());
        qWarning().noquote() << QStringLiteral("[%1] %2 wavelengths but %3 values, writing %4 rows to %5")
                                    .arg(QLatin1String(kind == Kind::Dark ? "DARK_SAVE" : "REFERENCE_SAVE"))
                                    .arg(wavelengths.size())
                                    .arg(values.size())
                                    .arg(common)
                                    .arg(path);
        wavelengths.resize(common);
        values.resize(common);
    }

    QString error;
    // A failed write returns before the profile is touched, so the profile never claims a file
    // that was not written.
    if (!writeCorrectionCsv(path, integrationTime, wavelengths, values, &error)) {
        qWarning().noquote() << QStringLiteral("[%1] %2").arg(what, error);
        m_host.runtimeLog(kSystem, QStringLiteral("保存%1文件错误").arg(what));
        return false;
    }

    // The host's current profile is updated first, then copied to the entry, then written to the
    // store.
    DeviceProfile &profile = m_host.currentProfile();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    hasFlagOf(profile, kind) = true;
    capturedAtOf(profile, kind) = now;
    profile.updatedAtUtc = now;
    profileTimeOf(profile, kind) = integrationTime;
    entry->profile = profile;
    statusOf(*entry, kind) = CaptureStatus::captured();
    writeProfile(m_host, profile);

    m_host.showStatusMessage(QStringLiteral("%1数据已保存...").arg(what), 2000);
    return true;
}

void ReferenceData::forgetOwnFile(Kind kind, DeviceEntry &entry, const QString &path)
{
    // A profile's own file that cannot be used leaves nothing to subtract or
    // divide by: the operator must not be told otherwise, and the profile
    // must not keep claiming the file.
    DeviceProfile &profile = m_host.currentProfile();
    // Only the profile's own file is forgotten; a failing file given by another path leaves the
    // entry and the profile as they were.
    if (!CorrectionFile::sameFile(path, profilePath(kind)))
        return;
    dataOf(entry.info, kind).clear();
    statusOf(entry, kind) = CaptureStatus::notCaptured();
    // When the profile claims the file, it is unflagged, stamped and written. Otherwise only the
    // entry's copy of the flag is cleared and nothing is written.
    if (hasFlagOf(profile, kind)) {
        hasFlagOf(profile, kind) = false;
        profile.updatedAtUtc = QDateTime::currentDateTimeUtc();
        entry.profile = profile;
        writeProfile(m_host, profile);
    } else {
        hasFlagOf(entry.profile, kind) = false;
    }
    m_host.refreshQuickSettingsBar();
}

ReferenceData::LoadResult ReferenceData::load(Kind kind, const QString &givenPath)
{
    const QString what = name(kind);
    const KindTexts &t = texts(kind);
    // Path order: the given path, then the profile's path, then the default place.
    QString path = givenPath;
    if (path.isEmpty())
        path = profilePath(kind);
    if (path.isEmpty())
        path = defaultPath(kind);

    DeviceEntry *entry = m_host.activeEntry();
    if (!entry) {
        qDebug().noquote() << QStringLiteral("[%1] no active spectrometer, %2 not read")
                                  .arg(QLatin1String(t.staleTag), path);
        return LoadResult::NoDevice;
    }

    // One row per pixel at most: a file that holds more cannot belong to the
    // device, and is not read past its first row too many.
    const QList<double> &deviceWavelengths = entry->info.wavelengths;
    // With no device wavelengths, maxRows is 0, and the first data row already refuses the file.
    const std::optional<CorrectionFile::Content> file = CorrectionFile::read(path, deviceWavelengths.size());
    if (!file) {
        forgetOwnFile(kind, *entry, path);
        return LoadResult::NotRead;
    }
    // Skipped rows are only logged; the rest of the file is still checked and may be accepted.
    if (file->skippedRows > 0) {
        qWarning().noquote() << QStringLiteral("[%1] %2: %3 row(s) with fewer than two fields skipped")
                                    .arg(QLatin1String(t.staleTag), path)
                                    .arg(file->skippedRows);
    }

    const QString loadError = QStringLiteral("加载%1数据文件错误").arg(what);
    // A refused file is reported as Mismatch, whatever the reason for the refusal.
    if (!file->refusal.isEmpty()) {
        qWarning().noquote() << QStringLiteral("[%1] %2 not used: %3 (the spectrometer has %4 pixels)")
                                    .arg(QLatin1String(t.staleTag), path, file->refusal)
                                    .arg(deviceWavelengths.size());
        m_host.runtimeLog(kSystem, loadError);
        forgetOwnFile(kind, *entry, path);
        return LoadResult::Mismatch;
    }
    // Equal counts are required before the pixel-by-pixel comparison, so the mismatch index below
    // always lies inside both lists.
    if (deviceWavelengths.size() != file->wavelengths.size()) {
        m_host.runtimeLog(kSystem, loadError);
        forgetOwnFile(kind, *entry, path);
        return LoadResult::Mismatch;
    }
    const int mismatch = CorrectionFile::firstWavelengthMismatch(deviceWavelengths, file->wavelengths);
    if (mismatch >= 0) {
        if (kind == Kind::Dark) {
            qDebug("[%s] 当前设备波长:%0.6f, 暗背景数据文件数据波长:%0.6f", qUtf8Printable(localStamp()),
                   deviceWavelengths[mismatch], file->wavelengths[mismatch]);
            qDebug("[%s] 暗背景历史数据文件错误,此文件不属于该设备", qUtf8Printable(localStamp()));
        }
        m_host.runtimeLog(kSystem, loadError);
        forgetOwnFile(kind, *entry, path);
        return LoadResult::Mismatch;
    }

    // NaN or infinity would run through every frame's subtraction or
    // division: such a file is refused like one without any value.
    const qsizetype nonFinite = CorrectionFile::firstNonFinite(file->values);
    // A non-finite integration time is refused here too, before it reaches the stale comparison.
    if (nonFinite >= 0 || !std::isfinite(file->integrationTimeMs)) {
        qInfo("[%s] ignore non-finite %s file: size=%d first_bad_point=%d integration_time_ms=%s", t.staleTag,
              kind == Kind::Dark ? "dark" : "reference", int(file->values.size()), int(nonFinite),
              qUtf8Printable(QString::number(file->integrationTimeMs)));
        m_host.runtimeLog(kSystem, QStringLiteral("%1文件数据无效(含NaN或无穷大),已忽略").arg(what));
        forgetOwnFile(kind, *entry, path);
        return LoadResult::NoData;
    }

    const double saved = file->integrationTimeMs;
    const double current = entry->info.integration_time;
    // A current integration time of 0 or less skips the comparison, and the file is accepted at
    // its saved time. Example: saved 100 ms, current 150 ms gives Stale.
    if (current > 0 && !fuzzyEqual(float(saved), float(current), 2)) {
        qInfo("[%s] ignore stale %s: saved_integration_time_ms=%0.3f current_integration_time_ms=%0.3f", t.staleTag,
              kind == Kind::Dark ? "dark" : "reference", saved, current);
        const QString savedText = QString::number(saved);
        const QString currentText = QString::number(current);
        m_host.runtimeLog(kSystem, QStringLiteral("%1文件积分时间(%2 ms)与当前设置(%3 ms)不一致,已忽略")
                                       .arg(what, savedText, currentText));
        // Unlike forgetOwnFile, this clears the data whatever the path and marks the status
        // invalid rather than not captured.
        statusOf(*entry, kind) = CaptureStatus::invalid();
        dataOf(entry->info, kind).clear();
        hasFlagOf(entry->profile, kind) = false;
        DeviceProfile &profile = m_host.currentProfile();
        hasFlagOf(profile, kind) = false;
        // The profile is written even if its flag was already false.
        writeProfile(m_host, profile);
        m_host.refreshQuickSettingsBar();

        const QString title = QStringLiteral("%1提示").arg(what);
        const QString text = QStringLiteral("%1文件的积分时间(%2 ms)与当前设置(%3 ms)不一致，已失效。%4")
                                 .arg(what, savedText, currentText, QString::fromUtf8(t.staleHint));
        // The lambda captures the host, not this. Qt drops it if the context object is gone before
        // the delay ends, and with no context no toast is shown.
        DeviceDataHost *host = &m_host;
        QPointer<QObject> context = m_host.timerContext();
        if (context) {
            QTimer::singleShot(kStaleToastDelayMs, context, [host, title, text] {
                host->showToast(title, text, 10000, true);
            });
        }
        return LoadResult::Stale;
    }

    const double maximum = CorrectionFile::positiveMaximum(file->values);
    // All values at 0 or below count as empty.
    if (maximum <= 0) {
        // A dark of nothing subtracts nothing; a white reference of nothing
        // would divide by zero.
        qInfo("[%s] ignore empty %s file: size=%d max=%0.1f", t.staleTag, kind == Kind::Dark ? "dark" : "reference",
              int(file->values.size()), maximum);
        m_host.runtimeLog(kSystem, QStringLiteral("%1文件数据无效(全为0),已忽略").arg(what));
        forgetOwnFile(kind, *entry, path);
        return LoadResult::NoData;
    }

    if (kind == Kind::Dark) {
        qInfo("[DARK_LOAD] restore dark: size=%d max=%0.1f integration_time_ms=%0.3f", int(file->values.size()),
              maximum, saved);
    }
    // Only a file that passed every check reaches the entry, with its own saved integration time.
    statusOf(*entry, kind) = CaptureStatus::captured();
    dataOf(entry->info, kind) = file->values;
    integrationTimeOf(entry->info, kind) = saved;

    DeviceProfile &profile = m_host.currentProfile();
    const QString own = profilePath(kind);
    // The profile records the load only when the file is its own. Its capture time comes from the
    // file's modification time, and nothing is written to the store here.
    if (!own.isEmpty() && CorrectionFile::sameFile(own, path)) {
        hasFlagOf(profile, kind) = true;
        profileTimeOf(profile, kind) = saved;
        capturedAtOf(profile, kind) = QFileInfo(path).lastModified().toUTC();
        profile.updatedAtUtc = QDateTime::currentDateTimeUtc();
        entry->profile = profile;
    }
    m_host.refreshQuickSettingsBar();
    m_host.runtimeLog(kSystem, QStringLiteral("已加载%1数据文件").arg(what));
    return LoadResult::Accepted;
}

void ReferenceData::applyDeviceProfile(DeviceCalibrationData &calibration)
{
    DeviceEntry *entry = m_host.activeEntry();
    if (!entry)
        return;
    DeviceProfile &profile = m_host.currentProfile();
    // The entry's profile replaces the host's current profile; every later change, including those
    // made inside load, goes through this reference.
    profile = entry->profile;
    // A profile without a serial is filled with the device's identity.
    if (profile.serial.isEmpty()) {
        profile.serial = entry->info.serial_number;
        profile.vendor = entry->info.vendor;
        profile.wavelengthCount = qint32(entry->info.wavelengths.size());
    }
    // Flags as the profile had them, used to detect below whether this pass cleared any of them.
    const bool hadDark = profile.hasDark;
    const bool hadReference = profile.hasReference;
    const bool hadCalibration = profile.hasCalibration;

    // Coefficients are dropped first, so a profile whose file is absent or does not fit leaves
    // none in use. An empty calibration path leaves hasCalibration as it was.
    calibration.clearCoefficients();
    entry->info.calibration_coefficients.clear();

    if (!profile.calibrationPath.isEmpty()) {
        if (QFileInfo::exists(profile.calibrationPath)) {
            const CalibrationCoefficients map = calibration.loadSelectedCalibrationFile(profile.calibrationPath);
            if (DeviceCalibrationData::fitsWavelengths(map, entry->info.wavelengths) == DeviceCalibrationData::Fit::Fits) {
                calibration.setCoefficients(map);
                entry->info.calibration_coefficients = map.values();
                profile.hasCalibration = true;
                // The calibration time is only filled when missing, from the file's modification
                // time.
                if (!profile.calibrationUpdatedAtUtc.isValid())
                    profile.calibrationUpdatedAtUtc = QFileInfo(profile.calibrationPath).lastModified().toUTC();
            } else {
                m_host.runtimeLog(kSystem, QStringLiteral("辐射定标系数与当前设备不匹配，已忽略"));
                profile.hasCalibration = false;
            }
        } else {
            // The profile must not claim coefficients it no longer has.
            profile.hasCalibration = false;
        }
    }

    // load may clear the dark or reference flags in the current profile, and write it, when a file
    // is stale or unusable.
    if (!profile.darkPath.isEmpty())
        load(Kind::Dark, profile.darkPath);
    if (!profile.referencePath.isEmpty())
        load(Kind::Reference, profile.referencePath);

    entry = m_host.activeEntry(); // taken again: a shared map may have detached meanwhile
    if (!entry)
        return;

    // Electric dark is on only when the profile says it is both supported and enabled.
    m_host.applyElectricDarkCorrection(profile.electricDarkSupported && profile.electricDarkEnabled);

    entry->profile = profile;
    // The store is written only when this pass cleared a flag; otherwise only the entry gets the
    // profile.
    const bool cleared = (hadDark && !profile.hasDark) || (hadReference && !profile.hasReference)
        || (hadCalibration && !profile.hasCalibration);
    if (cleared) {
        profile.updatedAtUtc = QDateTime::currentDateTimeUtc();
        entry->profile = profile;
        writeProfile(m_host, profile);
    }
    m_host.refreshQuickSettingsBar();
}
