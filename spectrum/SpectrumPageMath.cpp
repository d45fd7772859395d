/*
 * Stateless numeric helpers for the spectrum page: a binary-search nearest-key lookup, a padded y
 * range over the finite values, the first highest finite point of a curve, and fixed-format texts
 * for the peak and the cursor. Each function reads only its arguments, so callers may use them in
 * any order and on any frame.
 */
#include "spectrum/SpectrumPageMath.h"

#include <algorithm>
#include <cmath>

namespace SpectrumPageMath {

int nearestKeyIndex(const QList<double> &keys, double target)
{
    if (keys.isEmpty())
        return 0;
    int low = 0;
    int high = static_cast<int>(keys.size()) - 1;
    int best = 0;
    double bestKey = keys.first();
    // Example: keys 400, 500, 600 and target 560. Mid 1 (500, distance 60) beats the first key
    // (distance 160). Since 500 < 560, low becomes 2. Mid 2 (600, distance 40) beats it. Since 600
    // > 560, high becomes 1, the loop ends and the result is 2.
    while (low <= high) {
        const int mid = low + (high - low) / 2;
        const double key = keys[mid];
        if (std::abs(key - target) < std::abs(bestKey - target)) {
            bestKey = key;
            best = mid;
        }
        if (key > target)
            high = mid - 1;
        else
            low = mid + 1;
    }
    return best;
}

YRange autoScaleRange(const QList<double> &values)
{
    // Non-finite values (absorbance of a dark pixel, a division by zero)
    // would make the sort undefined and the range unusable: skip them.
    QList<double> finite;
    finite.reserve(values.size());
    for (const double v : values)
        if (std::isfinite(v))
            finite.append(v);
    if (finite.isEmpty())
        return {};
    std::sort(finite.begin(), finite.end());
    const double min = finite.first();
    const double max = finite.last();
    // Example: finite values from 10 to 110 give a span of 100, a pad of 10 and the range 0..120.
    const double pad = (max - min) / 10.0;
    return {true, min - pad, max + pad};
}

Peak findPeak(const QList<double> &wavelengths, const QList<double> &values)
{
    if (wavelengths.isEmpty() || values.isEmpty() || wavelengths.size() != values.size())
        return {};
    Peak peak;
    for (int i = 0; i < values.size(); ++i) {
        const double v = values[i];
        if (!std::isfinite(v))
            continue;
        // The valid test, rather than a comparison with the default value 0, lets a curve with
        // only negative values still yield its highest point.
        if (!peak.valid || v > peak.value) {
            peak.valid = true;
            peak.index = i;
            peak.value = v;
        }
    }
    if (peak.valid)
        peak.wavelength = wavelengths[peak.index];
    return peak;
}

QString peakValueText(double value)
{
    // std::round rounds halves away from zero; 'f' with 0 decimals keeps
    // large values in plain notation.
    double r = std::round(value);
    // Example: -0.4 rounds to -0.0, which compares equal to 0.0 and is replaced by +0.0, so the
    // text reads "0".
    if (r == 0.0)
        r = 0.0;   // no "-0"
    return QString::number(r, 'f', 0);
}

QString peakWavelengthText(double wavelength)
{
    return QStringLiteral("%1 nm").arg(wavelength, 0, 'f', 3);
}

QString cursorValueText(double x, double y)
{
    return QStringLiteral("波长:") + QString::number(x, 'f', 3) + QStringLiteral(" ") + QStringLiteral("值:")
           + QString::number(y, 'f', 3);
}

} // namespace SpectrumPageMath
