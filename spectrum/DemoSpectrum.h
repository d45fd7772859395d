#pragma once

#include <QList>

#include <functional>

// Synthetic spectra for a page without a spectrometer: three Gaussian bands
// (450, 550 and 630 nm) on a base level of 400 with noise, scaled by the
// integration time (10 ms gives factor 1; times below 0.1 ms count as 0.1).
namespace DemoSpectrum {

// 350, 351, ..., 1100 nm.
QList<double> wavelengthGrid();

// One point; r is a non-negative random number, of which r mod 1000 gives
// the noise: (r mod 1000 / 1000 - 0.5) * 200, between -100 and 99.8.
double value(double wavelength, double integrationTimeMs, int r);

// One spectrum over `grid`, a fresh random number per point from `random`
// (the C library's rand() when none is given; it is never seeded here).
QList<double> spectrum(const QList<double> &grid, double integrationTimeMs,
                       const std::function<int()> &random = {});

} // namespace DemoSpectrum
