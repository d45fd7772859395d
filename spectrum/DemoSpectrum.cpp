/*
 * Builds the demo wavelength grid and synthetic counts; spectrum calls value once per grid point,
 * drawing a fresh random number for each. Example: 450 nm, 10 ms, r = 500 gives scale 1 and noise
 * 0, so 16000 + 400 + about 77 from the 550 nm band, about 16477.
 */
#include "spectrum/DemoSpectrum.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace DemoSpectrum {

QList<double> wavelengthGrid()
{
    QList<double> grid;
    // 350 through 1100 inclusive is 1100 - 350 + 1 = 751 points.
    grid.reserve(751);
    for (int nm = 350; nm <= 1100; ++nm)
        grid.append(nm);
    return grid;
}

double value(double x, double integrationTimeMs, int r)
{
    const double scale = std::max(integrationTimeMs, 0.1) / 10.0;
    // C++ keeps the sign of r, so r = -3 gives m = -3, which the next step turns into 997.
    int m = r % 1000;
    if (m < 0)
        m += 1000;   // callers hand non-negative numbers; keep the range for any other
    const double noise = (static_cast<double>(m) / 1000.0 - 0.5) * 200.0;
    return scale * (16000.0 * std::exp(-(x - 450.0) * (x - 450.0) / 968.0) + 400.0
                    + 20000.0 * std::exp(-(x - 550.0) * (x - 550.0) / 1800.0)
                    + 12000.0 * std::exp(-(x - 630.0) * (x - 630.0) / 648.0) + noise);
}

QList<double> spectrum(const QList<double> &grid, double integrationTimeMs, const std::function<int()> &random)
{
    QList<double> values;
    values.reserve(grid.size());
    for (const double x : grid)
        values.append(value(x, integrationTimeMs, random ? random() : std::rand()));
    return values;
}

} // namespace DemoSpectrum
