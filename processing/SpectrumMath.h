#pragma once

#include <QList>
#include <QMap>
#include <QString>

// Small numeric routines on sampled spectra: boxcar smoothing, cubic-spline
// resampling of wavelength tables, optical correction and the nearest-index
// search over an ascending array.

struct OpticalCorrectionResult {
    QList<double> corrected;
    QString error; // empty when the correction succeeded
};

// Centred moving average in place. Sample k becomes the mean of the input
// samples k-h .. k+h with h = min(halfWidth, k, count-1-k), so the window
// shrinks symmetrically towards both ends and the end samples stay. Does
// nothing for a null array, count <= 0, halfWidth <= 0 or a half width above
// (count + 1) / 2.
//
// Narrow windows use the plain window sum. Wide windows use a compensated
// running sum whose cost does not grow with the width; it agrees with the
// plain sum to about 1e-15 of the window's mean magnitude, and a NaN or an
// infinity spoils only the windows that hold it, as in the plain sum.
void smoothBoxcar(double *values, int count, int halfWidth);

// The plain window sum form of smoothBoxcar (same limits). It is the
// reference for the running form and takes over for non-finite data.
void smoothBoxcarPlain(double *values, int count, int halfWidth);

// A natural cubic spline through the table (key nm -> value), evaluated from
// the first key in steps of `step` while the grid point does not pass the last
// key. The grid is built by repeated addition. Returns an empty map for a
// table of fewer than three points, a non-finite key or value, keys that do
// not rise, a step that is not finite and above zero, or a grid of more than
// kMaxResampleGridPoints points; the numeric library is never asked to handle
// such input and never ends the process.
QMap<double, double> resampleCubicSpline(const QMap<double, double> &table, double step);

// 0.01 nm over 20 000 nm; far above any spectrometer's range.
inline constexpr qsizetype kMaxResampleGridPoints = 2'000'000;

// Multiplies an optical-power spectrum by a positive, finite factor.
OpticalCorrectionResult applyOpticalCorrection(const QList<double> &power, double factor);

// Index of the element of an ascending array nearest to x, found by halving
// the search interval. Element 0 is the first best; a probed element replaces
// the best only when strictly nearer, so on equal distance the element met
// first stays. 0 for an empty array or one of a single element.
int nearestWavelengthIndex(const double *values, int count, double x);
