#pragma once

#include <QList>
#include <QPair>
#include <QString>

// Indices of the local-maximum candidates of `values`, ascending. A point j
// (1 <= j <= n-2) is one when it is not below its left neighbour and its
// right neighbour is below it; the second-to-last point only needs the
// first condition, the first and the last point never qualify, a NaN
// difference counts as falling. Fewer than two values give none.
QList<int> findLocalPeaks(const QList<double> &values);

// The search and measurement behind the spectrum page's plot tools (peak,
// valley and FWHM markers, cursor, tracer monitor, base line, y auto-scale
// and the zoom to the strongest peak), free of widgets. Curves are given as
// their keys (wavelengths, ascending) and values in stored order.
namespace SpectrumPlotTools {

// Half widths, in points, of the windows searched around the clicked point.
inline constexpr int kPeakWindowHalfWidth = 10;
inline constexpr int kFwhmWindowHalfWidth = 20;

// The clicked point's neighbourhood: indices first..last, both included,
// cut at the curve's ends.
struct Window
{
    int first = 0;
    int last = -1;
};
Window windowAround(int center, int halfWidth, int count);

// One peak or valley found near a click.
struct Extremum
{
    bool found = false;
    int clickIndex = 0;   // the point nearest to the click
    Window window;
    int index = -1;       // the chosen point's curve index
    double key = 0.0;
    double value = 0.0;   // the curve's value there (never negated)
};

// The highest local maximum (valley: the lowest local minimum) among the
// candidates of the window of kPeakWindowHalfWidth points around the point
// nearest to x (nearest by keys truncated to 3 decimals); the leftmost of
// equal values wins. Nothing is found on an empty curve, on keys and values
// of different lengths, or when the window holds no candidate.
Extremum findPeakNear(const QList<double> &keys, const QList<double> &values, double x);
Extremum findValleyNear(const QList<double> &keys, const QList<double> &values, double x);

// A full width at half maximum around a click.
struct Fwhm
{
    enum Status {
        Ok,
        StartPointError,   // the point nearest to the click is the first one (or there is none)
        EndPointError,     // ... is the last one
        NoPeak,            // the window holds no local maximum
    };
    Status status = StartPointError;
    int clickIndex = 0;
    Window window;
    QList<int> candidates;   // curve indices of the window's local maxima, ascending
    int peakIndex = -1;
    double peakKey = 0.0;
    double peakValue = 0.0;
    double halfMaximum = 0.0;   // half the peak value (no baseline subtracted)
    // The outermost points of the contiguous run at or above the half
    // maximum that holds the peak, over the whole curve; the width is read
    // between their keys, without interpolating between points.
    int leftIndex = -1;
    int rightIndex = -1;
    double width = 0.0;   // keys[rightIndex] - keys[leftIndex]
};

// The peak is the window's highest local maximum (window of
// kFwhmWindowHalfWidth points around the point nearest to x), leftmost of
// equal values.
Fwhm measureFwhm(const QList<double> &keys, const QList<double> &values, double x);

// Texts of the markers.
QString peakLabel(double key, double value);        // "Peak = %1nm(%2)", 2 decimals, rounded value
QString valleyLabel(double key, double value);      // "Valley = %1nm(%2)"
QString fwhmPeakLabel(double key, double value);    // "Peak=%1nm(%2)", 3 decimals
QString fwhmWidthText(double width);                // "%1nm", 3 decimals
// The value rounded half away from zero, as a plain integer.
QString roundedValueText(double value);

// The cursor's point for a key: the index of the nearest key by binary
// search over ascending keys (the probe replaces the kept best only when
// strictly nearer; ties keep the earlier), 0 for fewer than two keys.
int cursorIndexFor(const QList<double> &keys, double key);

// The tracer monitor's point for a typed text: the first key at or above
// the value (never the nearest below). -1 when the text is empty or not a
// number in the C locale's format, when there are no keys or values, or
// when the value lies outside [first key, last key].
int tracerIndexFor(const QList<double> &keys, const QList<double> &values, const QString &text);

// Which line a left press at the mouse grabs: the cursor line and the base
// line compete by their pixel distances dx (along x, to the cursor line)
// and dy (along y, to the base line); the nearer one is the candidate, the
// base line on a tie. A candidate within kGrabDistance pixels is grabbed.
inline constexpr double kGrabDistance = 3.0;
enum class DragLine { None, Cursor, Base };
struct DragChoice
{
    DragLine candidate = DragLine::None;
    bool grab = false;
};
DragChoice chooseDragLine(bool cursorShown, bool baseLineShown, double dx, double dy);

// The base line's y for a mouse y: clamped to the y axis range.
double clampToRange(double y, double lower, double upper);

// The y range the "Y轴" button sets: over every curve, the values from the
// point nearest to xLower to the point nearest to xUpper (nearest by keys
// truncated to 3 decimals, so points just outside the range count),
// min - span/10 .. max + span/10. Invalid when no value was collected.
struct YBounds
{
    bool valid = false;
    double lower = 0.0;
    double upper = 0.0;
};
struct CurvePoints
{
    QList<double> keys;
    QList<double> values;
};
YBounds yAutoScaleBounds(const QList<CurvePoints> &curves, double xLower, double xUpper);

// "峰区放大": around the largest finite value of all curves (the first point
// with it wins), x key - 5 .. key + 5 and y value - c .. value + c with
// c = max(0.004 * value, 1). Invalid when no curve holds a finite value.
struct PeakZoom
{
    bool valid = false;
    double xLower = 0.0;
    double xUpper = 0.0;
    double yLower = 0.0;
    double yUpper = 0.0;
};
PeakZoom peakZoomRanges(const QList<CurvePoints> &curves);

} // namespace SpectrumPlotTools
