#pragma once

#include <QString>

// What the second source-meter panel does with the numbers typed into it,
// as plain functions: unit scaling, the argument formats of the queued
// commands, and the limit checks each value must pass before it is sent.
namespace SmuPanelValues {

// The factor of a unit box's item: index 0..6 = 1, 1e-3 ... 1e-18 (" V",
// "mV", "uV", "nV", "pV", "fV", "aV" and likewise for amperes); any other
// index (none selected) 1.
double unitFactor(int unitIndex);

// A field's text read as a decimal number (0 when it is none) times the
// factor of its unit box: volts or amperes.
double scaledValue(const QString &text, int unitIndex);

// Levels, limits and ranges: exponent notation with two decimals ("5.00e-01").
QString levelArgument(double value);
// A custom measuring speed (NPLC): fixed notation with five decimals.
QString speedArgument(double nplc);

// The values the panel sends with a limit check.
enum class Field { OutputVoltage, VoltageClamp, VoltageRange, CurrentClamp, OutputCurrent, CustomSpeed, FilterCount };

// The operator's name of a field, used when a refused value stops the
// output from being switched on.
QString fieldName(Field field);

// The largest magnitude in volts the panel sends as a level, limit or range.
constexpr double kVoltageLimit = 20.0;
// The largest current in amperes a model can source or limit at: 1.05 A for
// the 2400 and the 2450 (model index 0, 1), 1 A for the M518QTRPlus (its
// largest range).
double currentLimit(int modelIndex);

// The full scale of a range name ("20V", "200mV", "10mA", "1uA", "10nA"),
// in volts or amperes; 0 for a text that names no range ("自动").
double rangeValue(const QString &name);

// The smallest limit a model takes (model index 0, 1, 2), in volts for the
// voltage clamp and amperes for the current clamp; 0 when the model sets
// none beyond a positive value. The 2450 takes a voltage limit from 0.02 V
// and a current limit from 1 nA.
double limitMinimum(Field field, int modelIndex);

struct Check {
    bool accepted = false;
    QString argument;   // the queued text when accepted
    QString refusal;    // the panel message when refused
};

// Checks a value (volts, amperes, NPLC or a count) for `field` on the model:
//  - output voltage within ±20 V, voltage clamp above 0 (and not below the
//    model's limit minimum) and up to 20 V, voltage range up to 20 V;
//  - current clamp above 0 (and not below the model's minimum) and up to the
//    model's current limit, output current within ± that limit;
//  - custom speed within 0.01..10, filter count within 1..100.
// `fixedRange` names the fixed source range the output level is sent into
// ("2V", "10mA"; empty when the range is automatic): the level may reach
// 105 % of it, as the instruments allow.
Check check(Field field, double value, int modelIndex, const QString &fixedRange = {});

} // namespace SmuPanelValues
