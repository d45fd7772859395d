#pragma once

#include "common/DeviceProfile.h"
#include "spectrometer/SpectrometerDeviceInfo.h"
#include "app/AppPaths.h"

#include <QDateTime>
#include <QList>
#include <QString>

// Builds, reads, repairs, writes and backs up the per-device profiles under
// <data root>/devices/<vendor>/<serial>/, and carries the previous version's
// data (sys.conf and the three correction files) into the profile of a QE
// spectrometer. The main window owns one store for the life of the program;
// every call runs on the GUI thread and nothing is cached between calls.
//
// Files of a profile folder: profile.ini (written here), dark.csv and
// reference.csv (written by the main window through writeCorrectionCsv),
// calibration.cal (written by the calibration pages), backup/<time>/.
// Every file is replaced only once its new content is complete, so a crash
// mid-write leaves the old or the new file, never a mixture.
class DeviceProfileStore
{
public:
    DeviceProfileStore();                            // the program's data folders
    explicit DeviceProfileStore(const AppPaths &paths);

    // <data root>/devices
    QString devicesRootPath() const;

    // Builds the profile of a device, merges its profile.ini (unreadable keys
    // keep the device's values), imports old data when due, derives the data
    // state from the folder, repairs the display range and writes the profile.
    // Fails only when `out` is null or the write fails; `out` then stays as it was.
    bool loadOrCreateDeviceProfile(const SpectrometerDeviceInfo &device, DeviceProfile *out, QString *error);

    // Writes profile.ini from the record as it stands; changes no field.
    bool writeDeviceProfile(const DeviceProfile &profile, QString *error) const;

    // Copies the profile's four files into backup/<yyyyMMdd-hhmmss UTC>/;
    // copies already in that folder (a backup in the same second) are kept.
    bool backupDeviceProfile(const DeviceProfile &profile, QString *error) const;

    // Derives hasDark, hasReference, hasCalibration and their times from the
    // correction files of the folder. A null pointer does nothing.
    void refreshProfileDataState(DeviceProfile *profile) const;

    // Stores the active spectrometer's key ("Devices/LastActiveSerial").
    void setLastActiveSerial(const QString &serial) const;

    // --- Old data (previous version "2.3.x") ---

    // Copies the old sys.conf, calibration.cal, dark.csv and reference.csv
    // once into devices/_legacy and records them in snapshot.ini.
    bool snapshotLegacyData(QString *error) const;

    // Takes the old experiment's settings and the matching correction files
    // into the profile of a QE spectrometer; true when anything was imported.
    // Existing files of the profile are backed up before the first is replaced.
    bool importLegacyQeData(DeviceProfile *profile, const SpectrometerDeviceInfo &device, QString *error);

    // Best-effort JSON report of one import in the diagnostics folder.
    void writeProfileImportReport(const DeviceProfile &profile, const QString &sourceDir,
                                  const QString &sysConfSource, const QString &calibrationSource,
                                  const QString &darkSource, const QString &referenceSource) const;

    // One old correction file ("calibration", "dark" or "reference") into
    // `target`, only when its wavelengths match the device. An existing target
    // is backed up first and replaced only by a complete copy.
    bool importLegacyFile(const QString &source, const QString &target, const QString &kind,
                          const SpectrometerDeviceInfo &device, DeviceProfile *profile) const;

    // The current experiment's acquisition and display settings of an old
    // sys.conf, each only when it lies within the ranges the profile load
    // accepts (ProfileValueRanges); those left out are named in one log line.
    bool applyLegacyExperimentSettings(const QString &sysConfPath, const SpectrometerDeviceInfo &device,
                                       DeviceProfile *profile) const;

    // <data root>/devices/_legacy: the snapshot of the old data.
    const QString legacyDir;

private:
    struct ImportBackup;
    struct DataFileReads;
    bool importLegacyFile(const QString &source, const QString &target, const QString &kind,
                          const SpectrometerDeviceInfo &device, DeviceProfile *profile,
                          ImportBackup *backup) const;
    bool backupInto(const DeviceProfile &profile, QString *folder, QString *error) const;
    void refreshDataState(DeviceProfile *profile, bool logUnusable, DataFileReads *reads) const;

    AppPaths m_paths;
};

// Folder name of a vendor or key: trimmed, every character outside
// [A-Za-z0-9._-] turned into "_", runs of "_" collapsed, cut to 80
// characters; an empty result, or one made only of dots, is "unknown".
QString sanitizeProfileName(const QString &text);

// "yyyy-MM-ddTHH:mm:ss.zzzZ" in UTC; empty for a null or invalid time.
QString profileUtcText(const QDateTime &time);
// ISO 8601 with or without milliseconds, as UTC; null for anything else.
QDateTime parseProfileUtcText(const QString &text);

// Reads dark.csv / reference.csv: an "integration_time,<ms>" line and one
// "<nm>,<value>" line per pixel; other lines are skipped. True when at least
// two points were read. With `maxPoints` (the device's pixel count) the read
// stops, refused, as soon as the file holds more points than that, and a
// file larger than such a file can be is refused unread; lines longer than
// 4096 bytes and values that are not finite ("nan", "inf") are refused as
// well. `problem` then says why (English). Nothing but the points is kept.
bool readCorrectionCsv(const QString &path, double *integrationTimeMs, QList<double> *wavelengths,
                       QList<double> *values, qsizetype maxPoints = -1, QString *problem = nullptr);

// The size above which readCorrectionCsv refuses a file of `maxPoints` points unread.
qint64 correctionCsvSizeLimit(qsizetype maxPoints);

// Writes dark.csv / reference.csv: UTF-8 with a byte-order mark, the line
// "integration_time,<ms with 3 decimals>", then "<nm>,<value>" per pixel with
// six significant digits ("400.5,1.23457e+06"), each line ended by "\n" on
// every platform. Refused when the lists differ in length. Replaces `path`
// only once the whole file is written.
bool writeCorrectionCsv(const QString &path, double integrationTimeMs, const QList<double> &wavelengths,
                        const QList<double> &values, QString *error = nullptr);

// SHA-256 of the whole file as 64 lower-case hex digits; empty when the file
// cannot be read.
QString fileSha256Hex(const QString &path);
