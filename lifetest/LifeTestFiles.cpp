/*
 * Keeps the life-test panel's settings in an INI file, writes each sample's spectrum snapshot
 * pair, and builds the CSV report and the run journal. loadLifeTestSettings starts from the
 * panel's current settings and takes a key from the file only when its value passes that key's
 * rule, collecting the refused keys for lifeTestSettingsRefusedMessage. saveLifeTestSettings
 * writes the same keys back: the shown source mode under "Source/..." and the other mode under its
 * own group, which the loader reads again. Snapshot names come from LifeSnapshotNames, which
 * checks both snapshot folders. The report and the journal share one order of the five value
 * groups (kGroupSuffixes with groupValue); the report is written whole through
 * writeLifeFileAtomically, and the journal grows a line at a time through JournalFile.
 */
#include "lifetest/LifeTestFiles.h"

#include "app/AppPaths.h"
#include "common/SaveFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>


QString lifeTestSettingsPath()
{
    return appPaths().configDir() + QStringLiteral("/setting_lifetest.ini");
}

// The level is always 0; the limit is a current beside a voltage source (300 mA) and a voltage
// beside a current source (20 V), so a default is never taken from the other quantity.
LifeSourceValues lifeSourceDefaults(bool voltageSource)
{
    return {0, voltageSource ? LifeTestRanges::kDefaultCurrentLimitmA : LifeTestRanges::kDefaultVoltageLimitV};
}

// For the shown mode, the shown fields; for the other mode, its remembered values, or the defaults
// when it was never used. Example: s shows a voltage source with no otherSource, and the current
// source is asked for: {0, 20}.
LifeSourceValues lifeSourceValuesOf(const LifeTestSettings &s, bool voltageSource)
{
    if (s.voltageSource == voltageSource)
        return {s.sourceValue, s.sourceLimit};
    return s.otherSource.value_or(lifeSourceDefaults(voltageSource));
}

QString lifeSourceGroup(bool voltageSource)
{
    return voltageSource ? QStringLiteral("VoltageSource") : QStringLiteral("CurrentSource");
}

LifeTestSettings loadLifeTestSettings(const QString &path, const LifeTestSettings &current, QStringList *refusedKeys)
{
    namespace R = LifeTestRanges;
    // A missing file holds no keys, so nothing is refused and every value comes from its fallback.
    // The indexes, the switches and the custom percentage fall back to fixed numbers here; the
    // source, optical and interval values fall back to what `current` has.
    QSettings file(path, QSettings::IniFormat);
    file.beginGroup(QStringLiteral("LifeTest"));
    LifeTestSettings s = current;
    QStringList refused;
    // A number the file holds, or nothing (named as refused) when the key is
    // present but holds no finite number; an absent key gives nothing
    // silently.
    auto readNumber = [&](const QString &name) -> std::optional<double> {
        if (!file.contains(name))
            return std::nullopt;
        bool ok = false;
        const double v = file.value(name).toDouble(&ok);
        if (ok && std::isfinite(v))
            return v;
        refused << name;
        return std::nullopt;
    };
    // An index or a count: a whole number; a fraction is refused.
    auto readWhole = [&](const QString &key) -> std::optional<double> {
        const std::optional<double> v = readNumber(key);
        if (!v || std::trunc(*v) == *v)
            return v;
        refused << key;
        return std::nullopt;
    };
    // A value the operator's file relies on being brought into the
    // control's range.
    auto clampedIndex = [&](const QString &key, int fallback, int lo, int hi) {
        const std::optional<double> v = readWhole(key);
        return v ? int(std::clamp(*v, double(lo), double(hi))) : fallback;
    };
    // A value nothing brings into range: outside [lo, hi] it is refused.
    auto readDouble = [&](const QString &key, double fallback, double lo, double hi) {
        const std::optional<double> v = readNumber(key);
        if (!v)
            return fallback;
        if (*v >= lo && *v <= hi)
            return *v;
        refused << key;
        return fallback;
    };
    // An INI file usually gives the value back as text, so besides a real bool, "true"/"1" and
    // "false"/"0" are accepted, trimmed and in any case; anything else, such as "yes", is refused.
    auto readBool = [&](const QString &name, bool fallback) {
        if (!file.contains(name))
            return fallback;
        const QVariant value = file.value(name);
        if (value.typeId() == QMetaType::Bool)
            return value.toBool();
        const QString text = value.toString().trimmed().toLower();
        if (text == QLatin1String("true") || text == QLatin1String("1"))
            return true;
        if (text == QLatin1String("false") || text == QLatin1String("0"))
            return false;
        refused << name;
        return fallback;
    };
    // Brings a fallback taken from `current` into the range being read, so the value kept is in
    // range even when the file's own value is refused.
    auto inside = [](double v, double lo, double hi) { return std::clamp(v, lo, hi); };

    s.stopMetricIndex = clampedIndex("StopMetricIndex", 0, 0, 3);
    s.stopTargetIndex = clampedIndex("StopTargetIndex", 0, 0, 2);
    // Lowered to the largest percentage; raised to the smallest only where
    // it is used, the custom target.
    double custom = readNumber("CustomPercent").value_or(70);
    custom = std::min(custom, R::kCustomPercentMax);
    // The two fixed targets always take their own percentage (index 0 gives 70, index 1 gives 50).
    // Only the custom target uses the file's value. Example: 0.5 with target 2 becomes 1; with
    // target 0 the result is 70 whatever the file holds.
    s.customPercent = s.stopTargetIndex == 0 ? 70 : s.stopTargetIndex == 1 ? 50 : std::max(custom, R::kCustomPercentMin);
    s.voltageSource = readBool("Source/VoltageSource", true);
    // The level and the limit are never brought into range: a level nobody
    // typed must not reach the instrument. Each mode's are read in its own
    // ranges, and what stands in for one refused or absent is what the
    // panel has for that mode, never the other quantity's number.
    auto readSource = [&](bool voltage, const QString &levelKey, const QString &limitKey) {
        // A voltage source's level is in V (±20) and its limit in mA (0..10000); a current
        // source's level is in mA (±10000) and its limit in V (0..20).
        const double level = voltage ? R::kVoltageLevelV : R::kCurrentLevelmA;
        const double limit = voltage ? R::kCurrentLimitmA : R::kVoltageLimitV;
        // The fallback is what `current` has for this same mode, so a refused voltage level never
        // falls back to a current level.
        const LifeSourceValues had = lifeSourceValuesOf(current, voltage);
        return LifeSourceValues {readDouble(levelKey, inside(had.level, -level, level), -level, level),
                                 readDouble(limitKey, inside(had.limit, 0, limit), 0, limit)};
    };
    // Example: a voltage source with Source/Value=25 is refused (outside ±20), and the level stays
    // at current's voltage level, brought into ±20.
    const LifeSourceValues shown =
        readSource(s.voltageSource, QStringLiteral("Source/Value"), QStringLiteral("Source/Limit"));
    s.sourceValue = shown.level;
    s.sourceLimit = shown.limit;
    // The mode not shown from its own group; a file without it (an older
    // one) leaves that mode as the panel has it.
    const bool otherVoltage = !s.voltageSource;
    const QString otherLevelKey = lifeSourceGroup(otherVoltage) + QStringLiteral("/Value");
    const QString otherLimitKey = lifeSourceGroup(otherVoltage) + QStringLiteral("/Limit");
    // Either key of the group triggers the read of both; a key missing from the group takes
    // current's value for that mode through readSource.
    if (file.contains(otherLevelKey) || file.contains(otherLimitKey))
        s.otherSource = readSource(otherVoltage, otherLevelKey, otherLimitKey);
    else if (current.voltageSource == otherVoltage)
        s.otherSource = LifeSourceValues {current.sourceValue, current.sourceLimit};
    else
        s.otherSource = current.otherSource;
    // An area is raised to the smallest one; above the largest it is refused.
    s.area = readDouble("Optical/Area", inside(current.area, R::kAreaMin, R::kAreaMax),
                        -std::numeric_limits<double>::infinity(), R::kAreaMax);
    s.area = std::max(s.area, R::kAreaMin);
    s.wavelengthStart = readDouble("Optical/WavelengthStart", current.wavelengthStart, R::kWavelengthMin,
                                   R::kWavelengthMax);
    s.wavelengthEnd = readDouble("Optical/WavelengthEnd", current.wavelengthEnd, R::kWavelengthMin,
                                 R::kWavelengthMax);
    // Each end was checked alone against 0..10000; here the pair is checked. Example: start 800
    // and end 700 refuses both present keys and keeps both of current's ends, so a window is never
    // half taken.
    if (s.wavelengthStart >= s.wavelengthEnd) {
        // No window: neither end of it is taken.
        for (const QString &key : {QStringLiteral("Optical/WavelengthStart"), QStringLiteral("Optical/WavelengthEnd")})
            if (file.contains(key) && !refused.contains(key))
                refused << key;
        s.wavelengthStart = current.wavelengthStart;
        s.wavelengthEnd = current.wavelengthEnd;
    }
    s.curveCurrent = readBool("Curve/Current", true);
    s.curveLuminance = readBool("Curve/Luminance", true);
    s.curvePower = readBool("Curve/Power", true);
    s.curveEqe = readBool("Curve/EQE", true);
    s.curvePeak = readBool("Curve/PeakIntensity", true);
    // The value is read in the unit read, raised to that unit's shortest
    // interval; above its longest it is refused. The fallback is the current
    // interval in that unit.
    const int unit = clampedIndex("Measure/IntervalUnitIndex", 0, 0, 1);
    // current's interval in milliseconds, whatever its unit.
    const qint64 currentMs = qint64(current.intervalValue) * (current.intervalUnitIndex == 1 ? 1000 : 1);
    const int shortest = unit == 1 ? R::kIntervalMinS : R::kIntervalMinMs;
    const int longest = unit == 1 ? R::kIntervalMaxS : R::kIntervalMaxMs;
    // current's interval in the unit read. Example: 1500 ms read as seconds gives round(1.5) = 2
    // s; 5 s read as milliseconds gives 5000.
    const int fallback = unit == 1 ? int(std::clamp<qint64>(roundHalfAwayFromZero(currentMs / 1000.0), shortest,
                                                            longest))
                                   : int(std::clamp<qint64>(currentMs, shortest, longest));
    s.intervalValue = fallback;
    // Example in ms: 100 is raised to 300, and 90000000 is refused and keeps the fallback. A
    // fraction is refused by readWhole.
    if (const std::optional<double> v = readWhole("Measure/IntervalValue")) {
        if (*v <= longest)
            s.intervalValue = int(std::max(*v, double(shortest)));
        else
            refused << QStringLiteral("Measure/IntervalValue");
    }
    s.intervalUnitIndex = unit;
    s.realtimeRange = readBool("Measure/RealtimeRange", true);
    // Appended, so the caller's list keeps any keys already in it.
    if (refusedKeys)
        *refusedKeys << refused;
    return s;
}

QString lifeTestSettingsRefusedMessage(const QString &path, const QStringList &refusedKeys)
{
    // The path is shown with native separators and the keys are joined by ", ", so the operator
    // gets one line.
    return QStringLiteral("寿命测试设置文件 %1 中的数值无效或超出范围，已改用默认值（保存设置前不改写该文件）：%2")
        .arg(QDir::toNativeSeparators(path), refusedKeys.join(QStringLiteral(", ")));
}

bool saveLifeTestSettings(const QString &path, const LifeTestSettings &s)
{
    // Creates the config folder first, because QSettings does not create missing folders.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSettings file(path, QSettings::IniFormat);
    file.beginGroup(QStringLiteral("LifeTest"));
    file.setValue(QStringLiteral("StopMetricIndex"), s.stopMetricIndex);
    file.setValue(QStringLiteral("StopTargetIndex"), s.stopTargetIndex);
    file.setValue(QStringLiteral("CustomPercent"), s.customPercent);
    file.setValue(QStringLiteral("Source/VoltageSource"), s.voltageSource);
    file.setValue(QStringLiteral("Source/Value"), s.sourceValue);
    file.setValue(QStringLiteral("Source/Limit"), s.sourceLimit);
    // The mode not shown keeps its own level and limit; "Source/..." holds
    // the mode shown, so its group is not kept twice.
    file.remove(lifeSourceGroup(s.voltageSource));
    const QString other = lifeSourceGroup(!s.voltageSource);
    if (s.otherSource) {
        file.setValue(other + QStringLiteral("/Value"), s.otherSource->level);
        file.setValue(other + QStringLiteral("/Limit"), s.otherSource->limit);
    } else {
        // With no remembered values the group is removed, so the next load keeps what the panel
        // has for that mode instead of old numbers.
        file.remove(other);
    }
    file.setValue(QStringLiteral("Optical/Area"), s.area);
    file.setValue(QStringLiteral("Optical/WavelengthStart"), s.wavelengthStart);
    file.setValue(QStringLiteral("Optical/WavelengthEnd"), s.wavelengthEnd);
    file.setValue(QStringLiteral("Curve/Current"), s.curveCurrent);
    file.setValue(QStringLiteral("Curve/Luminance"), s.curveLuminance);
    file.setValue(QStringLiteral("Curve/Power"), s.curvePower);
    file.setValue(QStringLiteral("Curve/EQE"), s.curveEqe);
    file.setValue(QStringLiteral("Curve/PeakIntensity"), s.curvePeak);
    file.setValue(QStringLiteral("Measure/IntervalValue"), s.intervalValue);
    file.setValue(QStringLiteral("Measure/IntervalUnitIndex"), s.intervalUnitIndex);
    file.setValue(QStringLiteral("Measure/RealtimeRange"), s.realtimeRange);
    file.endGroup();
    // Sync before reading the status, so a failed write shows up in the return value.
    file.sync();
    return file.status() == QSettings::NoError;
}

QString lifeNumber(double value)
{
    // 'g' with 6 significant digits. Example: 0.000012345678 gives "1.23457e-05".
    return QString::number(value, 'g', 6);
}

QString lifeSnapshotStem(const QDateTime &time)
{
    // Second resolution only, so two snapshots within one second share a base; LifeSnapshotNames
    // tells them apart.
    return time.toString(QStringLiteral("yyMMddhhmmss"));
}

bool lifeSnapshotTaken(const QString &runFolder, const QString &stem)
{
    // Taken when either file exists, so a new pair never replaces half of an older one.
    return QFileInfo::exists(runFolder + QStringLiteral("/scope/") + stem + QStringLiteral(".sp"))
        || QFileInfo::exists(runFolder + QStringLiteral("/power/") + stem + QStringLiteral(".pw"));
}

QString LifeSnapshotNames::next(const QString &runFolder, const QDateTime &time)
{
    const QString base = lifeSnapshotStem(time);
    // A new folder or a new second starts the probing again at 0.
    if (runFolder != m_folder || base != m_base) {
        m_folder = runFolder;
        m_base = base;
        m_next = 0;
    }
    // Probes stems from m_next upward and keeps one past the one returned, so the next call in the
    // same second starts after it. Files already on disk are still skipped, because each stem is
    // checked.
    for (;; ++m_next) {
        const QString stem = counterName(base, m_next, QString());
        if (!lifeSnapshotTaken(runFolder, stem)) {
            ++m_next;
            return stem;
        }
    }
}

QByteArray lifeSnapshotBytes(const QList<double> &wavelengths, const QList<double> &values, bool counts)
{
    // The BOM comes first. n is the shorter list's length, and about 20 bytes are reserved per
    // line.
    QByteArray out = kLifeBom;
    const qsizetype n = std::min(wavelengths.size(), values.size());
    out.reserve(out.size() + n * 20);
    for (qsizetype i = 0; i < n; ++i) {
        out += lifeNumber(wavelengths[i]).toLatin1();
        out += ',';
        // Counts are rounded half away from zero: 12.5 gives 13, -12.5 gives -13.
        out += counts ? QByteArray::number(roundHalfAwayFromZero(values[i])) : lifeNumber(values[i]).toLatin1();
        out += '\n';
    }
    return out;
}

namespace {

// Writes straight to the target with truncation, so a failure can leave a partial file. A short
// write or a failed flush is reported with Qt's error text.
bool writeWhole(const QString &path, const QByteArray &bytes, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error)
            *error = QStringLiteral("无法打开 %1: %2").arg(path, file.errorString());
        return false;
    }
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        if (error)
            *error = QStringLiteral("写入 %1 失败: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace

bool writeLifeSnapshotFiles(const QString &runFolder, const QString &stem, const QList<double> &wavelengths,
                            const QList<double> &counts, const QList<double> &power, QString *error)
{
    const QString scopeDir = runFolder + QStringLiteral("/scope");
    const QString powerDir = runFolder + QStringLiteral("/power");
    // Both folders are made before either file is written.
    if (!QDir().mkpath(scopeDir) || !QDir().mkpath(powerDir)) {
        if (error)
            *error = QStringLiteral("无法创建快照文件夹 %1").arg(runFolder);
        return false;
    }
    // && short-circuits: when the .sp write fails, the .pw file is not written by this call, and
    // the error holds the failing file's text.
    return writeWhole(scopeDir + QLatin1Char('/') + stem + QStringLiteral(".sp"),
                      lifeSnapshotBytes(wavelengths, counts, true), error)
        && writeWhole(powerDir + QLatin1Char('/') + stem + QStringLiteral(".pw"),
                      lifeSnapshotBytes(wavelengths, power, false), error);
}

namespace {

// The order of the groups here must match the cases of groupValue, because the report and the
// journal pair them by index.
const char *const kGroupSuffixes[] = {"-Luminance(cd/m^2)", "-TotalPower(uW)", "-PeakIntensity(counts)",
                                      "-Radiance(W/(sr*m^2))", "-EQE"};

double groupValue(const LifeSample &s, int group)
{
    switch (group) {
    case 0:
        return s.luminance;
    case 1:
        return s.power;
    case 2:
        return s.peak;
    case 3:
        return s.radiance;
    default:
        // Group 4 and any other index give the EQE.
        return s.eqe;
    }
}

QString localSeconds(double time)
{
    // Drops the fraction of a second and shows local time.
    return QDateTime::fromSecsSinceEpoch(qint64(std::floor(time))).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

} // namespace

QByteArray lifeCsvReportBytes(const LifeMonitorMap &monitors, int baselineIndex, const LifeReportHeader &h)
{
    QString text;
    auto line = [&text](const QString &label, const QString &value) {
        text += label + QLatin1Char(',') + value + QLatin1Char('\n');
    };
    // The summary and the first eight columns come from the first monitor in the map's order
    // alone; the other monitors only add group columns.
    const LifeMonitor *mon = monitors.isEmpty() ? nullptr : &monitors.first();
    const int n = mon ? int(mon->samples.size()) : 0;
    // f is the row the report starts from for this baselineIndex. The count, the drops and the
    // seconds passed are all taken from that row.
    const int f = mon ? lifeFirstRow(*mon, baselineIndex) : 0;
    const LifeSample first = n > 0 ? mon->samples[f] : LifeSample();
    const LifeSample last = n > 0 ? mon->samples[n - 1] : LifeSample();
    // Rounded half away from zero, and 0 under one second. Example: 100.2 s to 160.7 s gives 60.5,
    // which rounds to 61.
    qint64 total = roundHalfAwayFromZero(last.time - first.time);
    if (last.time - first.time < 1)
        total = 0;
    line(QStringLiteral("Timestamp:"), h.timestamp.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    line(QStringLiteral("Serial number:"), h.serialNumber);
    line(QStringLiteral("Integral time(ms):"), QString::number(h.integrationTimeMs, 'f', 6));
    line(QStringLiteral("Average time:"), QString::number(h.averaging));
    line(QStringLiteral("Smooth time:"), QString::number(h.smoothing));
    line(QStringLiteral("Life metric:"), lifeMetricName(h.metric));
    line(QStringLiteral("Life target:"), lifeTargetText(h.percent));
    line(QStringLiteral("Measure count:"), QString::number(std::max(0, n - f)));
    line(QStringLiteral("Total measure time(s):"), QString::number(total));
    // first minus last, so a falling voltage or current gives a positive drop. Currents are stored
    // in A and written in mA.
    line(QStringLiteral("Voltage drop(V):"), QString::number(first.voltage - last.voltage, 'f', 6));
    line(QStringLiteral("Current drop(mA):"), QString::number((first.current - last.current) * 1000.0, 'f', 6));
    line(QStringLiteral("Start time:"), n > 0 ? localSeconds(first.time) : QString());
    line(QStringLiteral("End time:"), n > 0 ? localSeconds(last.time) : QString());

    // Each group has one column per monitor, and an empty column separates one group from the
    // next.
    text += QStringLiteral("SecondPassed(s),Voltage(V),Current(mA),VoltageDrop(V),VoltageDrop(%),CurrentDrop(mA),"
                           "CurrentDrop(%),Area(mm^2),");
    for (int g = 0; g < 5; ++g) {
        for (const LifeMonitor &m : monitors)
            text += m.label + QLatin1String(kGroupSuffixes[g]) + QLatin1Char(',');
        if (g < 4)
            text += QLatin1Char(',');
    }
    text += QLatin1Char('\n');

    if (n > 0) {
        // Seconds passed are a difference of floored times. Example: 100.9 s and 102.1 s give 102
        // - 100 = 2.
        const qint64 t0 = qint64(std::floor(first.time));
        const double v0 = first.voltage;
        const double i0 = first.current;
        for (int j = f; j < n; ++j) {
            const LifeSample &s = mon->samples[j];
            const double dv = v0 - s.voltage;
            const double di = (i0 - s.current) * 1000.0;
            text += QString::number(qint64(std::floor(s.time)) - t0) + QLatin1Char(',');
            text += lifeNumber(s.voltage) + QLatin1Char(',');
            text += lifeNumber(s.current * 1000.0) + QLatin1Char(',');
            text += lifeNumber(dv) + QLatin1Char(',');
            // A first value within 1e-12 of zero writes 0% instead of dividing by it. Example: v0
            // = 3.0 and 2.7 V give dv = 0.3, so 10%.
            text += lifeNumber(std::fabs(v0) <= 1e-12 ? 0.0 : dv / std::fabs(v0) * 100.0) + QLatin1Char(',');
            text += lifeNumber(di) + QLatin1Char(',');
            text += lifeNumber(std::fabs(i0) <= 1e-12 ? 0.0 : (i0 - s.current) / std::fabs(i0) * 100.0)
                    + QLatin1Char(',');
            text += lifeNumber(mon->area) + QLatin1Char(',');
            for (int g = 0; g < 5; ++g) {
                // Other monitors are read at the same row j as the first one, so their samples are
                // lined up by index, not by time.
                for (const LifeMonitor &m : monitors) {
                    // A monitor with fewer samples leaves its cell empty.
                    if (j < m.samples.size())
                        text += lifeNumber(groupValue(m.samples[j], g));
                    text += QLatin1Char(',');
                }
                if (g < 4)
                    text += QLatin1Char(',');
            }
            text += QLatin1Char('\n');
        }
    }
    // The whole report is UTF-8 with the BOM in front.
    return kLifeBom + text.toUtf8();
}

bool writeLifeFileAtomically(const QString &path, const QByteArray &bytes, QString *error)
{
    QString reason;
    SaveFileStep step = SaveFileStep::None;
    // saveFileAtomically reports the step that failed, and the message is picked by it: opening,
    // writing, or any later step.
    if (saveFileAtomically(path, bytes, &reason, {}, &step))
        return true;
    if (error)
        *error = (step == SaveFileStep::Open    ? QStringLiteral("无法创建文件 %1: %2")
                  : step == SaveFileStep::Write ? QStringLiteral("写入文件 %1 失败: %2")
                                                : QStringLiteral("保存文件 %1 失败: %2"))
                     .arg(path, reason);
    return false;
}

QByteArray lifeJournalHeader(const LifeMonitorMap &monitors)
{
    // Unlike the report, the columns are grouped by monitor: each monitor's five group columns
    // come together.
    QString text = QStringLiteral("Index,Time(s),Voltage(V),Current(mA)");
    for (const LifeMonitor &m : monitors)
        for (const char *suffix : kGroupSuffixes)
            text += QLatin1Char(',') + m.label + QLatin1String(suffix);
    text += QLatin1Char('\n');
    return text.toUtf8();
}

QByteArray lifeJournalLine(int index, const LifeMonitorMap &monitors)
{
    // Gives an empty line when there is no sample yet in the first monitor.
    if (monitors.isEmpty() || monitors.first().samples.isEmpty())
        return {};
    // Index, time, voltage and current come from the first monitor's latest sample; time has 3
    // decimals and the others 10 significant digits.
    const LifeSample &s0 = monitors.first().samples.last();
    QByteArray line = QByteArray::number(index) + ',' + QByteArray::number(s0.time, 'f', 3) + ','
                      + QByteArray::number(s0.voltage, 'g', 10) + ','
                      + QByteArray::number(s0.current * 1000.0, 'g', 10);
    for (const LifeMonitor &m : monitors) {
        // A monitor without samples writes a default-constructed sample's values, so every line
        // keeps the header's column count.
        const LifeSample s = m.samples.isEmpty() ? LifeSample() : m.samples.last();
        for (int g = 0; g < 5; ++g)
            line += ',' + QByteArray::number(groupValue(s, g), 'g', 10);
    }
    line += '\n';
    return line;
}

bool LifeJournal::open(const QString &runFolder, const LifeMonitorMap &monitors, QString *error)
{
    // Closes any earlier journal first, so a second open switches files.
    close();
    if (!QDir().mkpath(runFolder)) {
        if (error)
            *error = QStringLiteral("无法创建运行文件夹 %1").arg(runFolder);
        return false;
    }
    if (!m_file.open(runFolder + QLatin1Char('/') + fileName(), JournalFile::Mode::Append, error))
        return false;
    // The BOM and the header go only into an empty file, so a resumed run does not repeat the
    // header in the middle.
    return !m_file.isEmpty() || m_file.append(kLifeBom + lifeJournalHeader(monitors), error);
}

bool LifeJournal::append(int index, const LifeMonitorMap &monitors, QString *error)
{
    // The index is the caller's; the values are the latest samples, as lifeJournalLine takes them.
    return m_file.append(lifeJournalLine(index, monitors), error);
}

void LifeJournal::close()
{
    m_file.close();
}
