/*
 * Checks profile values against fixed limits and, for averaging and display range, against the
 * device's reported data. refusedEntry formats a refused value as key=value text.
 */
#include "spectrometer/ProfileValueRanges.h"

#include <algorithm>

namespace ProfileValueRanges {

namespace {

constexpr qint32 kMaxAveraging = 255;
constexpr qint32 kMaxSmoothing = 200;
constexpr double kMinTecSetpointC = -20.0;
constexpr double kMaxTecSetpointC = 80.0;
constexpr double kLongestIntegrationMs = 4294967295.0 / 1000.0;
constexpr double kLongestDisplayNm = 100000.0;

} // namespace

bool integrationTimeAccepted(double ms)
{
    return ms > 0 && ms <= kLongestIntegrationMs; // NaN fails both
}

bool averagingAccepted(qint32 scans, const SpectrometerDeviceInfo &device)
{
    // For example, averagingMin 0 and averagingMax 0 give a minimum of 1 and a maximum of 255, and
    // averagingMax 1000 is capped at 255.
    const qint32 least = std::max<qint32>(1, device.averagingMin);
    const qint32 most = device.averagingMax >= least ? std::min(kMaxAveraging, device.averagingMax) : kMaxAveraging;
    return scans >= least && scans <= most;
}

bool smoothingAccepted(qint32 width)
{
    return width >= 0 && width <= kMaxSmoothing;
}

bool displayRangeAccepted(double startNm, double endNm, const SpectrometerDeviceInfo &device)
{
    const QList<double> &wl = device.wavelengthsNm;
    // Without two wavelengths, or without a positive range that rises, the range is accepted
    // unbounded.
    if (wl.size() < 2 || !(startNm > 0 && startNm < endNm))
        return true;
    // For example, with wavelengths 200 to 1100 nm, an end of 150000 is refused, because the bound
    // is never below 100000.
    return endNm <= std::max({kLongestDisplayNm, wl.first(), wl.last()});
}

bool tecSetpointAccepted(double celsius)
{
    return celsius >= kMinTecSetpointC && celsius <= kMaxTecSetpointC;
}

QString refusedEntry(const QString &key, double value)
{
    // Seventeen significant digits show the double exactly as stored.
    return key + QLatin1Char('=') + QString::number(value, 'g', 17);
}

QString refusedEntry(const QString &key, qint32 value)
{
    return key + QLatin1Char('=') + QString::number(value);
}

} // namespace ProfileValueRanges
