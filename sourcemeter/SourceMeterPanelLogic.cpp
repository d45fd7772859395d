/*
 * Gathers the source-meter panel's stateless helpers: the model list, per-family current limits
 * and range choices, unit options and display formats, settings-file naming and lookup, list
 * parsing, a fuzzy comparison and CSV export. Each function takes plain values and returns new
 * ones; the only shared state is the function-local static tables, built once. The file-name
 * helpers pass the serial through sanitizeSettingsKeyPart and the channel through
 * normalizedChannel, so the name part holds only letters, digits, '.', '_', '-' and either smua or
 * smub.
 */
#include "sourcemeter/SourceMeterPanelLogic.h"

#include "sourcemeter/SourceMeterIdentity.h"
#include "common/SaveFile.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>

namespace SourceMeterPanel {

const QList<ModelEntry> &modelEntries()
{
    // The list is built once on the first call and returned by reference, in this order.
    static const QList<ModelEntry> entries = {
        {QStringLiteral("Keithley2450"), 0}, {QStringLiteral("Keithley2400"), 1},
        {QStringLiteral("Keithley2611"), 6}, {QStringLiteral("Keithley2614"), 2},
        {QStringLiteral("Keithley2636"), 3}, {QStringLiteral("Keysight2901"), 4},
        {QStringLiteral("Keysight2912"), 5},
    };
    return entries;
}

bool isKeysightModelText(const QString &text)
{
    const QString t = text.trimmed().toUpper();
    // These are plain substring tests on the trimmed, upper-cased text. So "keysight b2912a"
    // matches, and so does any text holding the digits 2901 or 2912 anywhere.
    for (const char *k : {"KEYSIGHT2901", "KEYSIGHT2912", "B2901", "B2912", "2901", "2912"}) {
        if (t.contains(QLatin1String(k)))
            return true;
    }
    return false;
}

double largestCurrent(Family family)
{
    switch (family) {
    case Family::B2900: return 3.0;
    case Family::K2600: return 1.5;
    case Family::K2400: return 1.05;
    case Family::K2450: break;
    }
    // K2450, and any value outside the enum, fall through to 1 A.
    return 1.0;
}

QList<UnitOption> currentRanges(Family family)
{
    QList<UnitOption> list = {
        {QStringLiteral("10 nA"), 1e-8},  {QStringLiteral("100 nA"), 1e-7}, {QStringLiteral("1 uA"), 1e-6},
        {QStringLiteral("10 uA"), 1e-5},  {QStringLiteral("100 uA"), 1e-4}, {QStringLiteral("1 mA"), 0.001},
        {QStringLiteral("10 mA"), 0.01},  {QStringLiteral("100 mA"), 0.1},  {QStringLiteral("1 A"), 1.0},
    };
    // Nine ranges from 10 nA to 1 A are common to all families. K2600 and B2900 add 1.5 A, and
    // only B2900 adds 3 A, which matches largestCurrent.
    if (family == Family::K2600 || family == Family::B2900)
        list.append({QStringLiteral("1.5 A"), 1.5});
    if (family == Family::B2900)
        list.append({QStringLiteral("3 A"), 3.0});
    return list;
}

double leastLimit(Family family, bool currentSource)
{
    // The 2450's current limit starts at 1 nA, its voltage limit at 20 mV.
    if (family == Family::K2450)
        return currentSource ? 0.02 : 1e-9;
    return 0.0;
}

QList<UnitOption> voltageRanges()
{
    return {{QStringLiteral("20 mV"), 0.02}, {QStringLiteral("200 mV"), 0.2}, {QStringLiteral("2 V"), 2.0},
            {QStringLiteral("20 V"), 20.0}};
}

QList<UnitOption> voltageUnits()
{
    return {{QStringLiteral("V"), 1.0}, {QStringLiteral("mV"), 0.001}};
}

QList<UnitOption> currentUnits()
{
    return {{QStringLiteral("A"), 1.0}, {QStringLiteral("mA"), 0.001}, {QStringLiteral("uA"), 1e-6},
            {QStringLiteral("nA"), 1e-9}};
}

bool hasOption(const QList<UnitOption> &options, const QString &text)
{
    for (const UnitOption &o : options) {
        if (o.text == text)
            return true;
    }
    return false;
}

SourceModeDefaults sourceModeDefaults(bool currentSource)
{
    if (currentSource)
        return {QStringLiteral("mA"), QStringLiteral("V"), 20.0};
    return {QStringLiteral("V"), QStringLiteral("mA"), 0.5};
}

QString sourceModeGroup(bool currentSource)
{
    return currentSource ? QStringLiteral("CurrentSource") : QStringLiteral("VoltageSource");
}

void unitConvention(const QString &unit, int *decimals, double *step)
{
    struct Row { const char *unit; int decimals; double step; };
    static const Row rows[] = {{"V", 4, 0.1}, {"mV", 1, 10}, {"A", 6, 0.001},
                               {"mA", 3, 0.1}, {"uA", 1, 10}, {"nA", 0, 1000}};
    *decimals = 0;
    *step = 1;
    // An unknown unit keeps 0 decimals and a step of 1. Every row is compared and the unit names
    // are distinct, so at most one matches; for example, "mA" gives 3 decimals and a step of 0.1.
    for (const Row &r : rows) {
        if (unit == QLatin1String(r.unit)) {
            *decimals = r.decimals;
            *step = r.step;
        }
    }
}

QString formatVolts(double volts)
{
    return QStringLiteral("%1 V").arg(volts, 0, 'f', 6);
}

QString formatMilliamps(double amps)
{
    return QStringLiteral("%1 mA").arg(amps * 1000.0, 0, 'f', 6);
}

QString formatRangeText(bool current, double value, bool autoRange)
{
    // Currents are shown in mA and voltages in V, both with six decimals: a 0.01 A auto range
    // reads "AUTO (10.000000 mA)".
    const QString text = current ? formatMilliamps(value) : QStringLiteral("%1 V").arg(value, 0, 'f', 6);
    return autoRange ? QStringLiteral("AUTO (%1)").arg(text) : text;
}

QString sanitizeSettingsKeyPart(const QString &text)
{
    QString out = text.trimmed();
    // Each UTF-16 unit that is not an ASCII letter, digit, '.', '_' or '-' becomes '_', after the
    // ends are trimmed, so "SN 12/3" gives "SN_12_3".
    for (QChar &c : out) {
        const ushort u = c.unicode();
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.'
                        || u == '_' || u == '-';
        if (!ok)
            c = QLatin1Char('_');
    }
    return out;
}

QString normalizedChannel(const QString &channel)
{
    // Anything other than smub in any case, including empty text, maps to smua.
    return channel.trimmed().toLower() == QLatin1String("smub") ? QStringLiteral("smub") : QStringLiteral("smua");
}

QString deviceConfigFile(const QString &folder, const QString &serial, const QString &channel)
{
    const QString key = sanitizeSettingsKeyPart(serial);
    const QString ch = normalizedChannel(channel);
    // A serial that is empty after trimming and sanitizing gives the pending name, for example
    // folder/setting_2450_pending_smua.ini.
    if (key.isEmpty())
        return QStringLiteral("%1/setting_2450_pending_%2.ini").arg(folder, ch);
    return QStringLiteral("%1/setting_2450_%2_%3.ini").arg(folder, key, ch);
}

QString legacyDeviceConfigFile(const QString &folder, const QString &serial)
{
    const QString key = sanitizeSettingsKeyPart(serial);
    if (key.isEmpty())
        return folder + QStringLiteral("/setting_2450_pending.ini");
    return QStringLiteral("%1/setting_2450_%2.ini").arg(folder, key);
}

QString findStartupDeviceConfig(const QString &folder)
{
    const QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("setting_2450_*.ini")}, QDir::Files,
                                                           QDir::Unsorted);
    // Files without "_pending" (in any case) are searched first, and the newest modification time
    // wins. Pending files count only when no other file exists; an empty string is returned when
    // neither pass finds a file.
    for (const bool pending : {false, true}) {
        QFileInfo best;
        for (const QFileInfo &f : files) {
            if (f.fileName().contains(QLatin1String("_pending"), Qt::CaseInsensitive) != pending)
                continue;
            if (!best.exists() || f.lastModified() > best.lastModified())
                best = f;
        }
        if (best.exists())
            return best.absoluteFilePath();
    }
    return {};
}

QString normalizeStoredModel(const QString &text)
{
    // The 2600 model table is tried before the substring tests; text that matches none of them is
    // returned unchanged.
    if (const Tsp2600ModelInfo *row = findTsp2600Model(text))
        return row->modelName;
    if (text.contains(QLatin1String("2400"), Qt::CaseInsensitive))
        return QStringLiteral("Keithley2400");
    if (text.contains(QLatin1String("2901"), Qt::CaseInsensitive))
        return QStringLiteral("Keysight2901");
    if (text.contains(QLatin1String("2912"), Qt::CaseInsensitive))
        return QStringLiteral("Keysight2912");
    return text;
}

QList<double> parseListValues(const QString &text, double factor)
{
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    QList<double> values;
    for (const QString &part : text.split(separators, Qt::SkipEmptyParts)) {
        bool ok = false;
        const double v = part.toDouble(&ok);
        if (ok)
            values << v * factor;
    }
    return values;
}

bool fuzzyEqual(double a, double b)
{
    // Shifting both values by 1 makes values near zero compare absolutely. For example, 0 and
    // 1e-13 are equal (a difference of 1e-13 times 1e12 is 0.1, not above 1), while 0 and 1e-11
    // are not.
    const double x = a + 1.0;
    const double y = b + 1.0;
    return std::abs(x - y) * 1e12 <= std::min(std::abs(x), std::abs(y));
}

QByteArray buildSweepCsv(const QList<QPair<QString, QString>> &settings, const QStringList &header,
                         const QList<QStringList> &rows)
{
    QByteArray out("\xEF\xBB\xBF");
    // The layout is one "key,value" line per setting, a blank line, the header, then one line per
    // row, each line ending in LF.
    for (const auto &s : settings)
        out += (s.first + QLatin1Char(',') + s.second).toUtf8() + '\n';
    out += '\n';
    out += header.join(QLatin1Char(',')).toUtf8() + '\n';
    for (const QStringList &row : rows)
        out += row.join(QLatin1Char(',')).toUtf8() + '\n';
    return out;
}

bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error, SaveFileStep *failedStep)
{
    // Forwards to saveFileAtomically with a default-constructed fourth argument.
    return saveFileAtomically(path, bytes, error, {}, failedStep);
}

} // namespace SourceMeterPanel
