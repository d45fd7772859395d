/*
 * Registers the spectrometer records and enums for queued connections and finds a nearest value's
 * index by a linear scan.
 */
#include "common/SpectrumCommon.h"

#include <cmath>
#include <cstdlib>

void registerSpectrumMetaTypes()
{
    qRegisterMetaType<SpectrumCommon::device_info>("SpectrumCommon::device_info");
    qRegisterMetaType<SpectrumDeviceMap>("QMap<QString, SpectrumCommon::device_info>");
    qRegisterMetaType<SpectrumCommon::LOG_LEVEL>("SpectrumCommon::LOG_LEVEL");
    // Each enum goes in under both its qualified and its bare name, so signatures written either
    // way resolve.
    qRegisterMetaType<SpectrumCommon::LOG_LEVEL>("LOG_LEVEL");
    qRegisterMetaType<SpectrumCommon::MEASURE_MODE>("SpectrumCommon::MEASURE_MODE");
    qRegisterMetaType<SpectrumCommon::MEASURE_MODE>("MEASURE_MODE");
    qRegisterMetaType<FramelessWindow *>("FramelessWindow*");
}

int nearestIndex(QList<double> values, double x, int decimals)
{
    if (values.isEmpty())
        return 0;
    const double factor = std::pow(10.0, decimals);
    // Truncates toward zero into an int: with decimals 2, a value of 400.567 scales to 40056.
    const auto scaled = [factor](double v) { return static_cast<int>(factor * v); };
    const qint64 target = scaled(x);
    int best = 0;
    // Differences are taken in 64 bits, so subtracting two int positions cannot overflow.
    qint64 bestDistance = std::llabs(static_cast<qint64>(scaled(values[0])) - target);
    for (int i = 1; i < values.size(); ++i) {
        const qint64 d = std::llabs(static_cast<qint64>(scaled(values[i])) - target);
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}
