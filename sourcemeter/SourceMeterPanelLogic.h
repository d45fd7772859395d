#pragma once

#include "common/SaveFile.h"
#include "sourcemeter/SourceMeterRecords.h"

#include <QList>
#include <QString>
#include <QStringList>

// The plain rules of the source-meter panel that need no widget: the model
// families with their limits and range lists, the unit options, number
// formats, settings file names, the list-sweep parser and the sweep CSV.

// One entry of a unit or range combo: its text and its factor (units) or
// value (ranges) in volts or amperes.
struct UnitOption {
    QString text;
    double value = 1.0;
};

namespace SourceMeterPanel {

enum class Family { K2450, K2400, K2600, B2900 };

// The model combo's entries in display order with their item data.
struct ModelEntry {
    QString text;
    int id = 0;
};
const QList<ModelEntry> &modelEntries();

// "KEYSIGHT2901", "B2912", "2901", "2912" ... in the trimmed upper-case text.
bool isKeysightModelText(const QString &text);

// The largest current of a family (A) and its current ranges.
double largestCurrent(Family family);
QList<UnitOption> currentRanges(Family family);
QList<UnitOption> voltageRanges();
// The least limit a family takes (A with a voltage source, V with a
// current source); 0 where only "above 0" is known.
double leastLimit(Family family, bool currentSource);
QList<UnitOption> voltageUnits();
QList<UnitOption> currentUnits();
// True when `options` has an entry with exactly this text.
bool hasOption(const QList<UnitOption> &options, const QString &text);

// What a source mode shows before it was used: level 0 in `levelUnit` and
// the panel's default limit, `limit` in volts or amperes shown in
// `limitUnit` (500 mA beside a voltage source; beside a current source the
// same 500 held to the 20 V ceiling of the limit box).
struct SourceModeDefaults {
    QString levelUnit;
    QString limitUnit;
    double limit = 0.0;
};
SourceModeDefaults sourceModeDefaults(bool currentSource);
// The numbers of a sweep in one source mode, in the unit the sweep fields
// show in that mode (V beside a voltage source, mA beside a current
// source); as constructed, the panel's sweep defaults (0 to 5 in steps of
// 0.5, 11 points, no list).
struct SweepNumbers {
    double start = 0.0;
    double stop = 5.0;
    double step = 0.5;
    int pointCount = 11;
    QString listText;
};
// The settings-file group holding a source mode's own level, limit and
// sweep numbers ("VoltageSource", "CurrentSource").
QString sourceModeGroup(bool currentSource);
// Decimals and single step of a spin box shown in `unit`.
void unitConvention(const QString &unit, int *decimals, double *step);

QString formatVolts(double volts);
QString formatMilliamps(double amps);
QString formatRangeText(bool current, double value, bool autoRange);

// File names of the settings files in `folder`.
QString sanitizeSettingsKeyPart(const QString &text);
QString normalizedChannel(const QString &channel);   // "smua" or "smub"
QString deviceConfigFile(const QString &folder, const QString &serial, const QString &channel);
QString legacyDeviceConfigFile(const QString &folder, const QString &serial);
// The per-device file to load at start: the newest non-pending file, else
// the newest pending one; empty for none.
QString findStartupDeviceConfig(const QString &folder);
// A stored model text mapped to a model combo entry's text.
QString normalizeStoredModel(const QString &text);

// The list-sweep values: parts split at commas and white space, numbers
// only, each times `factor`.
QList<double> parseListValues(const QString &text, double factor);

// The fuzzy equality of the stored legacy default limit.
bool fuzzyEqual(double a, double b);

// The settings files carry this marker once written by this program; a
// file without it is an older one whose stored 0.5 mA limit was a default.
constexpr int SettingsFormatVersion = 2;

// The result table as the CSV of the sweep export: `settings` lines
// ("key,value"), an empty line, the header and the rows, each ending with
// LF, in UTF-8 with a byte-order mark.
QByteArray buildSweepCsv(const QList<QPair<QString, QString>> &settings, const QStringList &header,
                         const QList<QStringList> &rows);
// Writes `bytes` through a temporary file in the same folder that replaces
// `path` only when every byte was written; false with the reason otherwise
// (an existing file at `path` is then left as it was), and in *failedStep
// (when given) where it stopped: Open when the file could not be opened.
bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error,
                         SaveFileStep *failedStep = nullptr);

} // namespace SourceMeterPanel
