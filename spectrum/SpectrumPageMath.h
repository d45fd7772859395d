#pragma once

#include <QList>
#include <QString>

// The arithmetic of the spectrum page, free of widgets: nearest points,
// the y auto-scale range, the peak summary and the read-out texts.
namespace SpectrumPageMath {

// Index of the key nearest to target in ascending keys, by binary search:
// the middle key replaces the best one only when strictly closer, and the
// search goes below the middle when the middle key is above the target.
// 0 for a list of one key or none.
int nearestKeyIndex(const QList<double> &keys, double target);

struct YRange
{
    bool valid = false;
    double lower = 0.0;
    double upper = 0.0;
};

// min - span/10 .. max + span/10 of the finite values; invalid when there
// is none. All-equal values give a range of zero width (the axis keeps its
// range then).
YRange autoScaleRange(const QList<double> &values);

struct Peak
{
    bool valid = false;
    int index = -1;
    double wavelength = 0.0;
    double value = 0.0;
};

// The highest finite value, the first of equal maxima; invalid when the
// lists are empty, of different lengths, or hold no finite value.
Peak findPeak(const QList<double> &wavelengths, const QList<double> &values);

// The value rounded half away from zero, as a plain integer.
QString peakValueText(double value);
// "%1 nm" with 3 decimals.
QString peakWavelengthText(double wavelength);
// "波长:" + x (3 decimals) + " " + "值:" + y (3 decimals).
QString cursorValueText(double x, double y);

} // namespace SpectrumPageMath
