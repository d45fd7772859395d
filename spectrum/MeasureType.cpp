/*
 * Holds the single table of display-type rows, indexed by type id, and answers every lookup
 * through info. An id outside the table gets one shared default row, so fileSuffix and
 * missingDataText return empty text for it instead of indexing past the array.
 */
#include "spectrum/MeasureType.h"

#include <array>

namespace MeasureType {

namespace {
const std::array<Info, Count> &table()
{
    // Built once on the first call and reused afterwards.
    static const std::array<Info, Count> rows = {{
        {Scope, "Scope", "toolButtonScope", QStringLiteral("光谱值"), QStringLiteral("Scope[ADC Counts]"),
         QStringLiteral(".sc"), false, false, false, -3000.0, 200000.0, QStringLiteral("切换到原始光谱图模式")},
        {ScopeDark, "ScopeDark", "toolButtonScopeDark", QStringLiteral("扣暗光谱"),
         QStringLiteral("Scope Corrected for Dark[ADC Counts]"), QStringLiteral(".scd"), true, false, false, -3000.0,
         200000.0, QStringLiteral("切换到扣暗光谱图模式")},
        {Absorbance, "Absorbance", "toolButtonAbsorbance", QStringLiteral("吸光度"), QStringLiteral("Absorbance[A.U.]"),
         QStringLiteral(".abs"), true, true, false, -0.1, 3.0, QStringLiteral("切换到吸光度模式")},
        {Transmission, "Transmission", "toolButtonTransmissivity", QStringLiteral("透射率"),
         QStringLiteral("Transmission[%]"), QStringLiteral(".trm"), true, true, false, -10.0, 120.0,
         QStringLiteral("切换到透过率模式")},
        {Reflection, "Reflection", "toolButtonReflection", QStringLiteral("反射率"), QStringLiteral("Reflection[%]"),
         QStringLiteral(".rfl"), true, true, false, -10.0, 120.0, QStringLiteral("切换到反射率模式")},
        {Power, "Power", "toolButtonPower", QStringLiteral("光功率"), QStringLiteral("Power[uW]"),
         QStringLiteral(".pow"), true, false, true, 0.0, 100.0, QStringLiteral("切换到光功率模式")},
    }};
    return rows;
}
} // namespace

const Info &info(int type)
{
    static const Info none;
    // Example: info(5) is the Power row; info(6) and info(-1) both return the default row with id
    // -1.
    return isValid(type) ? table()[static_cast<size_t>(type)] : none;
}

QString fileSuffix(int type)
{
    return info(type).fileSuffix;
}

// The checks run in a fixed order, so only the first missing item is reported: Absorbance with
// neither dark nor reference gives the dark text, while Power with a dark but no coefficients
// gives the calibration text.
QString missingDataText(int type, bool hasDark, bool hasReference, bool hasCalibration)
{
    const Info &row = info(type);
    if (row.needsDark && !hasDark)
        return QStringLiteral("未发现暗背景数据");
    if (row.needsCalibration && !hasCalibration)
        return QStringLiteral("未发现辐射校准系数");
    if (row.needsReference && !hasReference)
        return QStringLiteral("未发现白参考数据");
    return {};
}

} // namespace MeasureType
