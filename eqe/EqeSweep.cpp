/*
 * Builds the EQE source sweep: stored-value checks, mode labels and units, the list of setpoints,
 * and a compliance check on each measured point. Settings hold separate voltage (V) and current
 * (mA) blocks; activeSource picks one by mode. buildEqeSweepPlan turns that block into points
 * through buildEqeSweepPoints, and eqeSweepSteps flags an appended end. Stored maps go through
 * readSweepSettings, which accepts the current schema or the older voltage-only keys, and come
 * back out through writeSweepSettings.
 */
#include "eqe/EqeSweep.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace {

// Caps the points one sweep may produce; a wider sweep gives an empty list rather than a huge
// allocation.
constexpr int kMaxSweepPoints = 1'000'000;

// What a stored sweep number may be: a level within what a source meter
// can drive (1100 V, 10 A), a step above 0 from 1 uV or 1 nA up to that.
constexpr double kMaxStoredVolts = 1100.0;
constexpr double kMaxStoredMilliamps = 10000.0;
constexpr double kMinStoredStep = 1e-6;

// The limit applies to the magnitude, so -10000 mA passes and 10000.1 mA fails. A step must also
// be at least 1e-6 in its own unit, so a stepV of 0 is refused.
bool storedValueAccepted(double value, EqeSourceMode mode, bool step)
{
    const double largest = mode == EqeSourceMode::Current ? kMaxStoredMilliamps : kMaxStoredVolts;
    if (!std::isfinite(value) || std::abs(value) > largest)
        return false;
    return !step || value >= kMinStoredStep;
}

// The value under key when it is a number the key accepts, else fallback;
// a key present with a value refused is added to `refused`.
double mapDoubleValue(const QVariantMap &map, const QString &key, double fallback, EqeSourceMode mode, bool step,
                      QStringList *refused)
{
    const auto it = map.constFind(key);
    if (it == map.constEnd())
        return fallback;
    bool ok = false;
    const double value = it->toDouble(&ok);
    if (ok && storedValueAccepted(value, mode, step))
        return value;
    if (refused)
        refused->append(key);
    return fallback;
}

} // namespace

EqeSourceBlock EqeSourceSweepSettings::activeSource() const
{
    if (sourceMode == EqeSourceMode::Current)
        return {startmA, endmA, stepmA, presentmA};
    return {startV, endV, stepV, presentV};
}

void EqeSourceSweepSettings::setActiveSource(const EqeSourceBlock &block)
{
    if (sourceMode == EqeSourceMode::Current) {
        startmA = block.start;
        endmA = block.end;
        stepmA = block.step;
        presentmA = block.present;
    } else {
        startV = block.start;
        endV = block.end;
        stepV = block.step;
        presentV = block.present;
    }
}

EqeSourceMode parseEqeSourceMode(const QString &text, EqeSourceMode fallback)
{
    // Matching is case-blind and ignores blanks: " Current " and "1" both give Current, while "2"
    // or an empty text gives the fallback.
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("voltage") || t == QLatin1String("0"))
        return EqeSourceMode::Voltage;
    if (t == QLatin1String("current") || t == QLatin1String("1"))
        return EqeSourceMode::Current;
    return fallback;
}

QString eqeSourceModeText(EqeSourceMode mode)
{
    return mode == EqeSourceMode::Current ? QStringLiteral("current") : QStringLiteral("voltage");
}

EqeSourceModeTexts eqeSourceModeTexts(EqeSourceMode mode)
{
    EqeSourceModeTexts t;
    if (mode == EqeSourceMode::Current) {
        t.sourceLabel = QStringLiteral("源电流");
        t.startLabel = QStringLiteral("起始电流");
        t.endLabel = QStringLiteral("终止电流");
        t.stepLabel = QStringLiteral("电流步进");
        t.presentLabel = QStringLiteral("当前电流");
        t.unit = QStringLiteral("mA");
        t.limitLabel = QStringLiteral("电压限制");
        t.setpointLabel = QStringLiteral("设定电流 (mA)");
        // The scale turns the displayed mA into amperes; voltage is already in volts.
        t.unitScale = 0.001;
    } else {
        t.sourceLabel = QStringLiteral("源电压");
        t.startLabel = QStringLiteral("起始电压");
        t.endLabel = QStringLiteral("终止电压");
        t.stepLabel = QStringLiteral("电压步进");
        t.presentLabel = QStringLiteral("当前电压");
        t.unit = QStringLiteral("V");
        t.limitLabel = QStringLiteral("电流限制");
        t.setpointLabel = QStringLiteral("设定电压 (V)");
        t.unitScale = 1.0;
    }
    return t;
}

double eqeSetpointToSi(EqeSourceMode mode, double value)
{
    // For example, 5 mA in current mode gives 0.005 A, and 5 V in voltage mode gives 5.
    return value * eqeSourceModeTexts(mode).unitScale;
}

EqeSetpoint makeEqeSetpoint(EqeSourceMode mode, double value)
{
    return {eqeSourceModeText(mode), value, eqeSourceModeTexts(mode).unit};
}

EqeSourceSweepSettings readSweepSettings(const QVariantMap &map, const EqeSourceSweepSettings &defaults,
                                         bool *legacyUsed, QStringList *refusedKeys)
{
    using namespace EqeSweepKeys;
    EqeSourceSweepSettings s = defaults;
    // Any one current-schema key makes the map current. The older keys count only when none is
    // present, so a map holding both kinds is read as current.
    const bool current = map.contains(SchemaVersion) || map.contains(StartV) || map.contains(StartmA);
    const bool legacy = !current
        && (map.contains(LegacyStartVoltage) || map.contains(LegacyEndVoltage) || map.contains(LegacyStepVoltage));
    if (legacyUsed)
        *legacyUsed = legacy;
    if (refusedKeys)
        refusedKeys->clear();
    constexpr EqeSourceMode V = EqeSourceMode::Voltage;
    constexpr EqeSourceMode I = EqeSourceMode::Current;

    if (current) {
        s.sourceMode = parseEqeSourceMode(map.value(SourceMode).toString(), defaults.sourceMode);
        s.startV = mapDoubleValue(map, StartV, defaults.startV, V, false, refusedKeys);
        s.endV = mapDoubleValue(map, EndV, defaults.endV, V, false, refusedKeys);
        s.stepV = mapDoubleValue(map, StepV, defaults.stepV, V, true, refusedKeys);
        s.presentV = mapDoubleValue(map, PresentV, defaults.presentV, V, false, refusedKeys);
        s.startmA = mapDoubleValue(map, StartmA, defaults.startmA, I, false, refusedKeys);
        s.endmA = mapDoubleValue(map, EndmA, defaults.endmA, I, false, refusedKeys);
        s.stepmA = mapDoubleValue(map, StepmA, defaults.stepmA, I, true, refusedKeys);
        s.presentmA = mapDoubleValue(map, PresentmA, defaults.presentmA, I, false, refusedKeys);
    } else if (legacy) {
        s.sourceMode = EqeSourceMode::Voltage;
        s.startV = mapDoubleValue(map, LegacyStartVoltage, defaults.startV, V, false, refusedKeys);
        s.endV = mapDoubleValue(map, LegacyEndVoltage, defaults.endV, V, false, refusedKeys);
        s.stepV = mapDoubleValue(map, LegacyStepVoltage, defaults.stepV, V, true, refusedKeys);
        // The older form stores no present level, so it starts at the sweep's start.
        s.presentV = s.startV;
    }
    return s;
}

QVariantMap writeSweepSettings(const EqeSourceSweepSettings &s)
{
    using namespace EqeSweepKeys;
    QVariantMap map;
    map.insert(SchemaVersion, 2);
    map.insert(SourceMode, eqeSourceModeText(s.sourceMode));
    map.insert(StartV, s.startV);
    map.insert(EndV, s.endV);
    map.insert(StepV, s.stepV);
    map.insert(PresentV, s.presentV);
    map.insert(StartmA, s.startmA);
    map.insert(EndmA, s.endmA);
    map.insert(StepmA, s.stepmA);
    map.insert(PresentmA, s.presentmA);
    return map;
}

QList<double> buildEqeSweepPoints(double start, double end, double step, bool *endAppended)
{
    if (endAppended)
        *endAppended = false;
    QList<double> points;
    if (!std::isfinite(start) || !std::isfinite(end) || !std::isfinite(step) || !(step > 0))
        return points;
    // Adding 1 to both sides lets qFuzzyCompare work near zero, where it cannot compare against 0
    // directly; equal ends give the single point start.
    if (qFuzzyCompare(start + 1, end + 1)) {
        points.append(start);
        return points;
    }
    // For example, 0 to 1 with step 0.3 gives floor(3.33) + 2 = 5, one above the four index points
    // plus room for an appended end.
    const double estimate = std::floor(std::abs(end - start) / step) + 2;
    if (!std::isfinite(estimate) || estimate > kMaxSweepPoints)
        return points;

    const double direction = end > start ? 1.0 : -1.0;
    // Index-computed points carry a rounding error of a few units in the last
    // place of the sweep's magnitudes; a point that close to the end is the
    // end, so an end of 0 is never measured twice.
    const double tolerance =
        std::max({std::max(std::abs(start), std::abs(end)) * 1e-12, step * 1e-9, 1e-12});
    points.reserve(static_cast<qsizetype>(estimate));
    for (int i = 0; i < kMaxSweepPoints; ++i) {
        // Each point is computed from its index instead of by repeated addition, so the rounding
        // error does not grow along the sweep.
        const double point = start + direction * step * i;
        if ((direction > 0 && point > end + tolerance) || (direction < 0 && point < end - tolerance))
            break;
        points.append(point);
    }
    // For example, 0 to 1 with step 0.3 stops at 0.9, which is 0.1 from the end, so 1 is appended
    // and endAppended is set. With step 0.25 the last point lands within tolerance and is snapped
    // to exactly 1.
    if (points.isEmpty() || std::abs(points.last() - end) > tolerance) {
        points.append(end);
        if (endAppended)
            *endAppended = true;
    } else {
        points.last() = end;
    }
    return points;
}

EqeSweepPlan buildEqeSweepPlan(const EqeSourceSweepSettings &settings)
{
    EqeSweepPlan plan;
    // The plan stays in display units (V or mA); unitScale is copied so callers can convert each
    // point to SI.
    const EqeSourceBlock block = settings.activeSource();
    const EqeSourceModeTexts texts = eqeSourceModeTexts(settings.sourceMode);
    plan.sourceMode = settings.sourceMode;
    plan.start = block.start;
    plan.end = block.end;
    plan.step = block.step;
    plan.present = block.present;
    plan.unit = texts.unit;
    plan.unitScale = texts.unitScale;
    plan.points = buildEqeSweepPoints(block.start, block.end, block.step, &plan.endAppended);
    return plan;
}

QList<EqeSweepStep> eqeSweepSteps(const EqeSweepPlan &plan)
{
    QList<EqeSweepStep> steps;
    steps.reserve(plan.points.size());
    for (const double p : plan.points)
        steps.append({p, false});
    // Only an end appended off the step grid is marked boundary; a sweep that lands on its end has
    // no boundary step.
    if (plan.endAppended && !steps.isEmpty())
        steps.last().boundary = true;
    return steps;
}

EqeComplianceHint checkEqeCompliance(EqeSourceMode mode, double setpoint, double measuredVoltageV,
                                     double measuredCurrentmA, double limit)
{
    EqeComplianceHint hint;
    hint.limitLabel = eqeSourceModeTexts(mode).limitLabel;
    // When inputs are invalid the hint still carries the mode's limit label, but limitReached
    // stays false.
    if (!std::isfinite(setpoint) || !std::isfinite(measuredVoltageV) || !std::isfinite(measuredCurrentmA)
        || !std::isfinite(limit) || !(limit > 0))
        return hint;

    const bool current = mode == EqeSourceMode::Current;
    // The tolerance is 8% of the setpoint, with a floor of 0.005 mA or 0.05 V, so small setpoints
    // are not flagged for tiny deviations.
    const double tolerance = std::max(std::abs(setpoint) * 0.08, current ? 0.005 : 0.05);
    bool missed = false;
    bool limited = false;
    if (current) {
        // In current mode the limit is a voltage in V. For example, setpoint 10 mA, measured 8 mA
        // and 9.9 V against a 10 V limit: a 2 mA miss is at least the 0.8 tolerance, and 9.9 is at
        // least 9.8, so the hint is raised.
        missed = std::abs(setpoint - measuredCurrentmA) >= tolerance;
        limited = std::abs(measuredVoltageV) >= 0.98 * limit;
    } else {
        missed = std::abs(setpoint - measuredVoltageV) >= tolerance;
        // In voltage mode the limit is in amperes; the measured mA are scaled to A here, and the
        // message shows the limit times 1000 in mA.
        limited = std::abs(measuredCurrentmA) * 0.001 >= 0.98 * limit;
    }
    // Both are required: a missed setpoint far from the limit, or a reading near the limit that
    // still meets its setpoint, gives no hint.
    if (missed && limited) {
        hint.limitReached = true;
        hint.message = current
            ? QStringLiteral("设定电流未达到，实测电压接近电压限制 %1 V。").arg(QString::number(limit, 'f', 3))
            : QStringLiteral("设定电压未达到，实测电流接近电流限制 %1 mA。").arg(QString::number(limit * 1000, 'f', 3));
    }
    return hint;
}
