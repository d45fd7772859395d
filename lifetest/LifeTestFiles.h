#pragma once

#include "common/JournalFile.h"
#include "lifetest/LifeTestModel.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One source mode's own level and limit, in the units the page shows for
// that mode: V and mA beside a voltage source, mA and V beside a current
// source.
struct LifeSourceValues {
    double level = 0;
    double limit = 0;
};

// The panel as kept in "setting_lifetest.ini", group "LifeTest".
struct LifeTestSettings {
    int stopMetricIndex = 0;
    int stopTargetIndex = 0;
    double customPercent = 70;
    bool voltageSource = true;
    double sourceValue = 0;      // V or mA as shown
    double sourceLimit = 300;    // mA or V as shown
    // The mode not shown, as it was last shown; empty when it was not used
    // (it then shows `lifeSourceDefaults`). A mode change never carries a
    // number from one quantity to the other.
    std::optional<LifeSourceValues> otherSource;
    double area = 4;             // mm2
    double wavelengthStart = 400;
    double wavelengthEnd = 780;
    bool curveCurrent = true;
    bool curveLuminance = true;
    bool curvePower = true;
    bool curveEqe = true;
    bool curvePeak = true;
    int intervalValue = 1000;
    int intervalUnitIndex = 0;   // 0 ms, 1 s
    bool realtimeRange = true;
};

// What the panel's controls accept; the settings file is read against the
// same ranges.
namespace LifeTestRanges {
constexpr double kVoltageLevelV = 20;       // voltage source: -20..20 V
constexpr double kCurrentLevelmA = 10000;   // current source: -10000..10000 mA
constexpr double kCurrentLimitmA = 10000;   // voltage source: limit 0..10000 mA
constexpr double kVoltageLimitV = 20;       // current source: limit 0..20 V
constexpr double kDefaultCurrentLimitmA = 300;
// Beside a current source the limit box's default of 300 held to its 20 V
// ceiling, as on the source-meter panel: a lower default would hold an LED
// whose forward voltage is above it below the current shown, and the
// instrument would run the life test in compliance.
constexpr double kDefaultVoltageLimitV = 20;
constexpr double kAreaMin = 0.0001;         // mm2
constexpr double kAreaMax = 100000;
constexpr int kAreaDecimals = 4;            // so the smallest area shows as itself
constexpr double kWavelengthMin = 0;        // nm, before the spectrometer's table bounds it
constexpr double kWavelengthMax = 10000;
constexpr double kCustomPercentMin = 1;
constexpr double kCustomPercentMax = 99.9;
constexpr int kIntervalMinMs = 300;
constexpr int kIntervalMaxMs = 86400000;
constexpr int kIntervalMinS = 1;
constexpr int kIntervalMaxS = 86400;
} // namespace LifeTestRanges

QString lifeTestSettingsPath();
// What a source mode shows before it was used: level 0 and the default limit.
LifeSourceValues lifeSourceDefaults(bool voltageSource);
// A source mode's level and limit as `s` holds them: the shown ones, the
// other mode's last ones, or the defaults of a mode not used.
LifeSourceValues lifeSourceValuesOf(const LifeTestSettings &s, bool voltageSource);
// The file's group of a source mode's own level and limit, beside
// "Source/...", which holds the mode shown ("VoltageSource", "CurrentSource").
QString lifeSourceGroup(bool voltageSource);
// Absent keys keep the value of `current`. The indexes are brought into
// their ranges (metric 0..3, target 0..2, interval unit 0..1), the custom
// percentage lowered to 99.9 and, for the custom target, raised to 1, the
// area raised to the smallest and the interval to its unit's shortest. A
// present key that is not a finite number (a whole one for the indexes and
// the interval; a boolean for the switches), a level or a limit outside its
// mode's range, an area or an interval above its largest, and a window
// whose start is not below its end are refused and keep that value: a level
// nobody typed never reaches the instrument. The mode not shown is read from
// its own group ("VoltageSource/Value", "VoltageSource/Limit", or the same
// under "CurrentSource") in its own ranges, by the same rules; a file without
// the group (an older one) keeps what `current` has for that mode. The
// refused keys are added to `refusedKeys`.
LifeTestSettings loadLifeTestSettings(const QString &path, const LifeTestSettings &current,
                                      QStringList *refusedKeys = nullptr);
// The operator's one line about refused keys.
QString lifeTestSettingsRefusedMessage(const QString &path, const QStringList &refusedKeys);
bool saveLifeTestSettings(const QString &path, const LifeTestSettings &settings);

// The UTF-8 byte-order mark the life-test text files begin with.
inline const QByteArray kLifeBom = QByteArrayLiteral("\xEF\xBB\xBF");

// A number as a text stream writes it by default: 6 significant digits,
// the shorter of fixed and exponent notation.
QString lifeNumber(double value);

// The name of one snapshot pair without extension: the local time to the
// second, "yyMMddhhmmss".
QString lifeSnapshotStem(const QDateTime &time);
// Whether <run>/scope/<stem>.sp or <run>/power/<stem>.pw exists.
bool lifeSnapshotTaken(const QString &runFolder, const QString &stem);
// Names a run's snapshot pairs: the time's name, or, when a pair of that
// name (either of its files) is already in the run folder, that name with
// "_1", "_2", ... - the first one free - so no snapshot replaces another.
// It remembers the last suffix given, so pairs within one second cost no
// search from the start.
class LifeSnapshotNames
{
public:
    QString next(const QString &runFolder, const QDateTime &time);

private:
    QString m_folder;
    QString m_base;
    int m_next = 0;   // the next suffix to try for m_base (0: none)
};
// One line per wavelength: "<wavelength>,<value>"; counts are rounded half
// away from zero. Reads no value beyond the end of `values` (a shorter list
// leaves the remaining lines out).
QByteArray lifeSnapshotBytes(const QList<double> &wavelengths, const QList<double> &values, bool counts);
// <run>/scope/<stem>.sp and <run>/power/<stem>.pw; false with the failure text.
bool writeLifeSnapshotFiles(const QString &runFolder, const QString &stem, const QList<double> &wavelengths,
                            const QList<double> &counts, const QList<double> &power, QString *error);

// What the CSV report's header needs of the acquisition.
struct LifeReportHeader {
    QDateTime timestamp;
    QString serialNumber;
    double integrationTimeMs = 0;
    int averaging = 0;
    int smoothing = 0;
    int metric = 0;
    double percent = 70;
};
QByteArray lifeCsvReportBytes(const LifeMonitorMap &monitors, int baselineIndex, const LifeReportHeader &header);
// Writes through a temporary file renamed over the target when complete.
bool writeLifeFileAtomically(const QString &path, const QByteArray &bytes, QString *error);

// The journal of a run: one line per sample, appended and flushed to the
// disk as it is taken, so a crash or a power cut loses at most the sample
// being written. The header line names the columns of every monitor.
class LifeJournal
{
public:
    static QString fileName() { return QStringLiteral("lifetime_journal.csv"); }
    // Creates the run folder (all levels) and the journal with its header;
    // an existing journal (a resumed run) is appended to.
    bool open(const QString &runFolder, const LifeMonitorMap &monitors, QString *error);
    bool append(int index, const LifeMonitorMap &monitors, QString *error);
    void close();
    bool isOpen() const { return m_file.isOpen(); }
    // The journal of the last open, also after it was closed.
    QString path() const { return m_file.path(); }
    // Makes each line durable (fdatasync) besides flushing it; on by default.
    void setSyncEachLine(bool on) { m_file.setSyncEachLine(on); }
    // The first line since open() that was written but could not be made
    // durable (JournalFile::syncError); empty while every one was.
    QString syncError() const { return m_file.syncError(); }

private:
    JournalFile m_file;
};
QByteArray lifeJournalHeader(const LifeMonitorMap &monitors);
QByteArray lifeJournalLine(int index, const LifeMonitorMap &monitors);
