#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// The source of an EQE run and the setpoints it steps through. Pure
// functions over values: nothing here touches a widget, file or instrument,
// and any thread may call them.

// What the source meter drives: a voltage in V or a current in mA.
enum class EqeSourceMode : int {
    Voltage = 0,
    Current = 1,
};

// The texts and the unit scale of one source mode.
struct EqeSourceModeTexts {
    QString sourceLabel;   // "源电压" / "源电流"
    QString startLabel;    // "起始电压" / "起始电流"
    QString endLabel;      // "终止电压" / "终止电流"
    QString stepLabel;     // "电压步进" / "电流步进"
    QString presentLabel;  // "当前电压" / "当前电流"
    QString unit;          // "V" / "mA"
    QString limitLabel;    // the quantity the source meter limits: "电流限制" / "电压限制"
    QString setpointLabel; // "设定电压 (V)" / "设定电流 (mA)"
    double unitScale = 1.0; // unit to V or A: 1.0 / 0.001
};

// One source block: start, end, step and the present (single-point) value,
// all in the unit of its mode.
struct EqeSourceBlock {
    double start = 0.0;
    double end = 0.0;
    double step = 0.0;
    double present = 0.0;
};

// The stored settings of both sources; the block of `sourceMode` is active.
struct EqeSourceSweepSettings {
    EqeSourceMode sourceMode = EqeSourceMode::Voltage;
    double startV = 0.0;
    double endV = 5.0;
    double stepV = 0.1;
    double presentV = 0.0;
    double startmA = 0.0;
    double endmA = 20.0;
    double stepmA = 0.1;
    double presentmA = 0.0;

    // The block of sourceMode (the current block for Current, else voltage).
    EqeSourceBlock activeSource() const;
    // Replaces the block of sourceMode.
    void setActiveSource(const EqeSourceBlock &block);
};

// The plan of one run. `points` are the setpoints in `unit`, in the order
// they are applied; the last one is always exactly `end`. `endAppended`
// tells that the last point is the end added after the regular steps (the
// run's boundary step) rather than the last regular step itself.
struct EqeSweepPlan {
    EqeSourceMode sourceMode = EqeSourceMode::Voltage;
    double start = 0.0;
    double end = 0.0;
    double step = 0.1;
    double present = 0.0;
    QString unit = QStringLiteral("V");
    double unitScale = 1.0;
    QList<double> points;
    bool endAppended = false;

    bool isValid() const { return !points.isEmpty(); }
    // A run goes forward (rising setpoints) when the end is above the start.
    bool isForward() const { return end > start; }
};

// One step of a run, as the run engine applies it.
struct EqeSweepStep {
    double setpoint = 0.0;
    bool boundary = false; // the end point added after the regular steps
};

// The setpoint cells of one result row.
struct EqeSetpoint {
    QString sourceModeText; // "voltage" / "current"
    double value = 0.0;     // in unit
    QString unit;           // "V" / "mA"
};

// The compliance hint of one reading.
struct EqeComplianceHint {
    bool limitReached = false;
    QString limitLabel;
    QString message; // empty unless limitReached
};

// "voltage"/"0" and "current"/"1" (trimmed, any letter case); anything else
// gives the fallback.
EqeSourceMode parseEqeSourceMode(const QString &text, EqeSourceMode fallback);
// "current" for Current, "voltage" for any other value.
QString eqeSourceModeText(EqeSourceMode mode);
EqeSourceModeTexts eqeSourceModeTexts(EqeSourceMode mode);
// The setpoint in V, or in A for a current in mA.
double eqeSetpointToSi(EqeSourceMode mode, double value);
EqeSetpoint makeEqeSetpoint(EqeSourceMode mode, double value);

// Keys of the settings' key-value form.
namespace EqeSweepKeys {
inline const QString SchemaVersion = QStringLiteral("SchemaVersion");
inline const QString SourceMode = QStringLiteral("SourceMode");
inline const QString StartV = QStringLiteral("VoltageSource/StartV");
inline const QString EndV = QStringLiteral("VoltageSource/EndV");
inline const QString StepV = QStringLiteral("VoltageSource/StepV");
inline const QString PresentV = QStringLiteral("VoltageSource/PresentV");
inline const QString StartmA = QStringLiteral("CurrentSource/StartmA");
inline const QString EndmA = QStringLiteral("CurrentSource/EndmA");
inline const QString StepmA = QStringLiteral("CurrentSource/StepmA");
inline const QString PresentmA = QStringLiteral("CurrentSource/PresentmA");
// The older form held a voltage sweep only; read, never written.
inline const QString LegacyStartVoltage = QStringLiteral("StartVoltage");
inline const QString LegacyEndVoltage = QStringLiteral("EndVoltage");
inline const QString LegacyStepVoltage = QStringLiteral("StepVoltage");
} // namespace EqeSweepKeys

// Settings from their key-value form, starting from `defaults`. A value that
// is missing keeps the default; so does one refused: not a number, not
// finite, a level beyond 1100 V or 10000 mA, or a step below 1e-6 (1 uV,
// 1 nA) or beyond those. `legacyUsed` (may be null) tells whether the map
// was in the older voltage-only form; `refusedKeys` (may be null) gets the
// keys whose values were refused, in the order of the form.
EqeSourceSweepSettings readSweepSettings(const QVariantMap &map, const EqeSourceSweepSettings &defaults,
                                         bool *legacyUsed = nullptr, QStringList *refusedKeys = nullptr);
// The ten keys of the current form.
QVariantMap writeSweepSettings(const EqeSourceSweepSettings &settings);

// The setpoints from start to end in steps of `step`, each computed from
// its index (never accumulated), ending exactly at end. Empty when a value
// is not finite, the step is not above 0 or more than 1,000,000 points would
// be needed. `endAppended` (may be null) tells that end was added after the
// last regular point.
QList<double> buildEqeSweepPoints(double start, double end, double step, bool *endAppended = nullptr);
EqeSweepPlan buildEqeSweepPlan(const EqeSourceSweepSettings &settings);
// The plan's points as the run engine steps through them; the appended end
// point is marked as the boundary step.
QList<EqeSweepStep> eqeSweepSteps(const EqeSweepPlan &plan);

// Tells the operator that the source meter sat at its compliance limit
// instead of reaching the setpoint. `setpoint` is in the mode's unit,
// `limit` in SI units (A for a voltage source, V for a current source).
EqeComplianceHint checkEqeCompliance(EqeSourceMode mode, double setpoint, double measuredVoltageV,
                                     double measuredCurrentmA, double limit);
