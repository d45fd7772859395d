/*
 * Picks one of a curve's six value lists by display-type number, so callers can choose a list by
 * type rather than by field.
 */
#include "spectrum/SpectrumCurveData.h"

#include "spectrum/MeasureType.h"

QList<double> SpectrumCurveData::valuesOf(int type) const
{
    switch (type) {
    case MeasureType::Scope:
        return scopeData;
    case MeasureType::ScopeDark:
        return scopeDarkData;
    case MeasureType::Absorbance:
        return absorbanceData;
    case MeasureType::Transmission:
        return transmissionData;
    case MeasureType::Reflection:
        return reflectionData;
    case MeasureType::Power:
        return powerData;
    default:
        // Any other number gives an empty list, which callers see as no data.
        return {};
    }
}
