/*
 * Turns numbers typed into the panel into scaled values and command arguments, and decides whether
 * each may be sent. scaledValue converts a text and a unit index to volts or amperes. check then
 * applies the field's limits, which depend on the model index and, for output levels, on the fixed
 * range that rangeValue parses. It returns either the formatted argument or a refusal message. No
 * function keeps state.
 */
#include "smu/SmuPanelValues.h"

#include <cmath>
#include <limits>

namespace SmuPanelValues {

namespace {

QString limitText(double limit)
{
    // Six significant digits without trailing zeros: 1.05 gives "1.05" and 20 gives "20".
    return QString::number(limit, 'g', 6);
}

Check accepted(const QString &argument)
{
    Check c;
    c.accepted = true;
    c.argument = argument;
    return c;
}

Check refused(const QString &message)
{
    Check c;
    // A refusal leaves accepted false and the argument empty.
    c.refusal = message;
    return c;
}

} // namespace

double unitFactor(int unitIndex)
{
    static const double factors[] = {1.0, 1e-3, 1e-6, 1e-9, 1e-12, 1e-15, 1e-18};
    if (unitIndex < 0 || unitIndex > 6)
        return 1.0;
    return factors[unitIndex];
}

double scaledValue(const QString &text, int unitIndex)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    // Text that is no number counts as 0 and is then checked like a typed 0. "500" with index 1
    // gives 0.5, and "abc" gives 0.
    return (ok ? value : 0.0) * unitFactor(unitIndex);
}

QString levelArgument(double value)
{
    // Two decimals in exponent form round the value: 0.123456 becomes "1.23e-01", so the sent text
    // can differ from the checked value after the third digit.
    return QString::number(value, 'e', 2);
}

QString speedArgument(double nplc)
{
    return QString::number(nplc, 'f', 5);
}

QString fieldName(Field field)
{
    switch (field) {
    case Field::OutputVoltage:
        return QStringLiteral("输出电压");
    case Field::VoltageClamp:
        return QStringLiteral("钳位电压");
    case Field::VoltageRange:
        return QStringLiteral("电压量程");
    case Field::CurrentClamp:
        return QStringLiteral("钳位电流");
    case Field::OutputCurrent:
        return QStringLiteral("输出电流");
    case Field::CustomSpeed:
        return QStringLiteral("测量速度");
    case Field::FilterCount:
        return QStringLiteral("滤波次数");
    }
    // Reached only for a value outside the enum, which gets an empty name.
    return {};
}

double rangeValue(const QString &name)
{
    static const struct {
        const char *suffix;
        double factor;
    } units[] = {{"mV", 1e-3}, {"uV", 1e-6}, {"V", 1.0}, {"mA", 1e-3}, {"uA", 1e-6}, {"nA", 1e-9}, {"A", 1.0}};
    const QString text = name.trimmed();
    // Order matters: "mV" and "uV" are tried before "V", and the ampere prefixes before "A",
    // because "200mV" also ends in "V". So "200mV" matches "mV", leaving "200" and 0.2; "10nA"
    // gives 1e-8.
    for (const auto &u : units) {
        if (!text.endsWith(QLatin1String(u.suffix)))
            continue;
        bool ok = false;
        const double number = text.chopped(int(qstrlen(u.suffix))).toDouble(&ok);
        // The first matching suffix decides. A non-number or non-positive number before it gives 0
        // and no later suffix is tried.
        return ok && number > 0 ? number * u.factor : 0.0;
    }
    return 0.0;
}

double limitMinimum(Field field, int modelIndex)
{
    // Only model index 1 has minimums; every other index, out-of-range ones included, gets 0.
    if (modelIndex != 1)
        return 0.0;
    if (field == Field::VoltageClamp)
        return 0.02;
    if (field == Field::CurrentClamp)
        return 1e-9;
    return 0.0;
}

double currentLimit(int modelIndex)
{
    // Every index but 2, out-of-range ones included, gets 1.05 A.
    return modelIndex == 2 ? 1.0 : 1.05;
}

Check check(Field field, double value, int modelIndex, const QString &fixedRange)
{
    // "nan" reads as a number: it is out of every range.
    if (std::isnan(value))
        value = std::numeric_limits<double>::infinity();
    const QString volts = limitText(kVoltageLimit);
    const double amps = currentLimit(modelIndex);
    const double range = rangeValue(fixedRange);
    // Example: fixed range "2V" gives range 2 and inRange 2.1. Then 2.1 V passes, because the 1e-9
    // relative margin covers rounding in 1.05 × 2, while 2.11 V is refused with "2.1" and the
    // range name in the message. An empty or automatic range gives 0, which skips the range test.
    const double inRange = 1.05 * range;
    const double minimum = limitMinimum(field, modelIndex);
    switch (field) {
    case Field::OutputVoltage:
        if (value < -kVoltageLimit || value > kVoltageLimit)
            return refused(QStringLiteral("输出电压不得超过 %1 V").arg(volts));
        if (range > 0 && std::fabs(value) > inRange * (1 + 1e-9))
            return refused(QStringLiteral("输出电压不得超过 %1 V（固定量程 %2）").arg(limitText(inRange), fixedRange));
        return accepted(levelArgument(value));
    case Field::VoltageClamp:
        if (value > kVoltageLimit)
            return refused(QStringLiteral("限制电压不得超过 %1 V").arg(volts));
        // This also refuses 0 and negative values; a NaN, turned into infinity, was already
        // refused by the upper limit.
        if (!(value > 0))
            return refused(QStringLiteral("限制电压必须大于 0 V"));
        if (value < minimum)
            return refused(QStringLiteral("限制电压不得小于 %1 V").arg(limitText(minimum)));
        return accepted(levelArgument(value));
    case Field::VoltageRange:
        if (value > kVoltageLimit)
            return refused(QStringLiteral("电压量程不得超过 %1 V").arg(volts));
        return accepted(levelArgument(value));
    case Field::CurrentClamp:
        if (value > amps)
            return refused(QStringLiteral("限制电流不得超过 %1 A").arg(limitText(amps)));
        if (!(value > 0))
            return refused(QStringLiteral("限制电流必须大于 0 A"));
        if (value < minimum)
            return refused(QStringLiteral("限制电流不得小于 %1 A").arg(limitText(minimum)));
        return accepted(levelArgument(value));
    case Field::OutputCurrent:
        if (value < -amps || value > amps)
            return refused(QStringLiteral("输出电流不得超过 %1 A").arg(limitText(amps)));
        if (range > 0 && std::fabs(value) > inRange * (1 + 1e-9))
            return refused(QStringLiteral("输出电流不得超过 %1 A（固定量程 %2）").arg(limitText(inRange), fixedRange));
        return accepted(levelArgument(value));
    case Field::CustomSpeed:
        if (value < 0.01 || value > 10)
            return refused(QStringLiteral("测量速度输入错误(0.01~10)"));
        return accepted(speedArgument(value));
    case Field::FilterCount:
        if (value < 1 || value > 100)
            return refused(QStringLiteral("滤波次数输入错误"));
        // The count is truncated, not rounded: 2.7 gives "2".
        return accepted(QString::number(static_cast<unsigned>(value)));
    }
    // Only an enum value outside the switch gets here, and it is refused with an empty message.
    return refused(QString());
}

} // namespace SmuPanelValues
