/*
 * Widget-free search and measurement on a curve's key and value lists, used by the spectrum page's
 * plot tools. A click position is mapped to its nearest point and a window of points is cut around
 * it. findLocalPeaks then runs on the window's values, negated when looking for valleys, and the
 * strongest candidate becomes the marker or the FWHM peak. The other functions format marker
 * texts, map cursor and tracer input to point indices, pick the line a mouse press grabs, and
 * compute y ranges for auto-scale and the peak zoom. Nothing is stored between calls.
 */
#include "spectrum/SpectrumPlotTools.h"

#include "common/SpectrumCommon.h"
#include "spectrum/SpectrumPageMath.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>

QList<int> findLocalPeaks(const QList<double> &values)
{
    const int n = static_cast<int>(values.size());
    QList<int> peaks;
    if (n < 2)
        return peaks;
    // sign[k]: +1 where the curve does not fall from k to k+1, else -1 (a
    // NaN difference falls); the last two entries always fall, so the
    // second-to-last point counts as followed by a fall.
    QList<int> sign(n, -1);
    // Example: values 1, 3, 2, 5 (n = 4). sign[0] is +1 and sign[1] is -1; sign[2] and sign[3]
    // stay -1. At j = 1 the step -1 - (+1) is negative, so 1 is a peak. At j = 2 the step is 0, so
    // it is not. The result is {1}.
    for (int k = 0; k <= n - 3; ++k)
        sign[k] = (values[k + 1] - values[k] >= 0.0) ? 1 : -1;
    for (int j = 1; j <= n - 2; ++j)
        if (sign[j] - sign[j - 1] < 0)
            peaks.append(j);
    return peaks;
}

namespace SpectrumPlotTools {

namespace {

// The highest value among the candidates (curve indices), the leftmost of
// equal values; -1 without candidates. `sign` -1 looks for the lowest.
int strongestCandidate(const QList<double> &values, const QList<int> &candidates, double sign)
{
    int best = -1;
    // Multiplying by sign turns the lowest value into the highest, so one loop serves both peaks
    // and valleys. The candidates arrive in ascending order, so strict greater-than keeps the
    // leftmost of equal values.
    for (const int i : candidates)
        if (best < 0 || sign * values[i] > sign * values[best])
            best = i;
    return best;
}

// The window's candidates as curve indices.
QList<int> candidatesIn(const QList<double> &values, const Window &w, double sign)
{
    QList<double> part;
    part.reserve(w.last - w.first + 1);
    // Precondition: w.first..w.last must lie inside values, which windowAround guarantees when its
    // count is values.size(). The copy is negated for valleys so that findLocalPeaks only ever
    // looks for maxima.
    for (int i = w.first; i <= w.last; ++i)
        part.append(sign * values[i]);
    QList<int> found = findLocalPeaks(part);
    // Shift window-relative indices back to curve indices. Example: a window starting at 40 with a
    // local peak at 3 gives 43.
    for (int &i : found)
        i += w.first;
    return found;
}

Extremum findExtremumNear(const QList<double> &keys, const QList<double> &values, double x, double sign)
{
    Extremum e;
    // An empty curve has no point to read, not even for the log line.
    if (keys.isEmpty() || keys.size() != values.size())
        return e;
    const int count = static_cast<int>(keys.size());
    // clickIndex and window are filled before the search, so a result with found false still
    // reports where the click landed and which points were searched.
    e.clickIndex = nearestIndex(keys, x, 3);
    e.window = windowAround(e.clickIndex, kPeakWindowHalfWidth, count);
    const int best = strongestCandidate(values, candidatesIn(values, e.window, sign), sign);
    if (best < 0)
        return e;
    e.found = true;
    e.index = best;
    e.key = keys[best];
    e.value = values[best];
    return e;
}

} // namespace

Window windowAround(int center, int halfWidth, int count)
{
    if (count <= 0)
        return {};
    // Example: center 5, half width 10 and count 100 give 0..15; center 95 gives 85..99. A count
    // of 0 or less returns first 0 and last -1, which is an empty window.
    return {std::max(center - halfWidth, 0), std::min(center + halfWidth, count - 1)};
}

Extremum findPeakNear(const QList<double> &keys, const QList<double> &values, double x)
{
    return findExtremumNear(keys, values, x, 1.0);
}

Extremum findValleyNear(const QList<double> &keys, const QList<double> &values, double x)
{
    return findExtremumNear(keys, values, x, -1.0);
}

Fwhm measureFwhm(const QList<double> &keys, const QList<double> &values, double x)
{
    Fwhm f;
    // Using the shorter list keeps every index below inside both keys and values.
    const int count = static_cast<int>(std::min(keys.size(), values.size()));
    f.clickIndex = keys.isEmpty() ? 0 : nearestIndex(keys, x, 3);
    // An empty key list leaves clickIndex at 0, so it is reported the same way as a click on the
    // first point. Both end points are rejected before any window is cut.
    if (count == 0 || f.clickIndex <= 0) {
        f.status = Fwhm::StartPointError;
        return f;
    }
    if (f.clickIndex >= count - 1) {
        f.status = Fwhm::EndPointError;
        return f;
    }
    f.window = windowAround(f.clickIndex, kFwhmWindowHalfWidth, count);
    f.candidates = candidatesIn(values, f.window, 1.0);
    const int p = strongestCandidate(values, f.candidates, 1.0);
    if (p < 0) {
        f.status = Fwhm::NoPeak;
        return f;
    }
    f.status = Fwhm::Ok;
    f.peakIndex = p;
    f.peakKey = keys[p];
    f.peakValue = values[p];
    // The threshold is half the raw peak value. Example: a peak of 1000 sitting on a background of
    // 400 gives a threshold of 500, not 700.
    const double h = 0.5 * f.peakValue;
    f.halfMaximum = h;

    int l = p;
    // The walks can leave the window and stop at the first point below h or at a curve end.
    // Example: values 100, 600, 1000, 700, 300 with the peak at 2 give h = 500, l = 1 and r = 3.
    while (l > 0 && values[l - 1] >= h)
        --l;
    int r = p;
    while (r < count - 1 && values[r + 1] >= h)
        ++r;
    f.leftIndex = l;
    f.rightIndex = r;

    f.width = keys[r] - keys[l];
    return f;
}

QString roundedValueText(double value)
{
    return SpectrumPageMath::peakValueText(value);
}

QString peakLabel(double key, double value)
{
    // Example: key 656.283 and value 12345.6 give "Peak = 656.28nm(12346)".
    return QStringLiteral("Peak = %1nm(%2)").arg(QString::number(key, 'f', 2), roundedValueText(value));
}

QString valleyLabel(double key, double value)
{
    return QStringLiteral("Valley = %1nm(%2)").arg(QString::number(key, 'f', 2), roundedValueText(value));
}

QString fwhmPeakLabel(double key, double value)
{
    return QStringLiteral("Peak=%1nm(%2)").arg(QString::number(key, 'f', 3), roundedValueText(value));
}

QString fwhmWidthText(double width)
{
    return QStringLiteral("%1nm").arg(QString::number(width, 'f', 3));
}

int cursorIndexFor(const QList<double> &keys, double key)
{
    return SpectrumPageMath::nearestKeyIndex(keys, key);
}

int tracerIndexFor(const QList<double> &keys, const QList<double> &values, const QString &text)
{
    if (text.isEmpty() || keys.isEmpty() || values.isEmpty())
        return -1;
    bool ok = false;
    // The C locale accepts only a dot as the decimal separator, whatever the user's locale is.
    const double v = QLocale::c().toDouble(text, &ok);
    // The negated range test also rejects NaN, because every comparison with NaN is false.
    if (!ok || !(v >= keys.first() && v <= keys.last()))
        return -1;
    // lower_bound needs ascending keys. Example: keys 400, 401, 402 and the text 400.5 give the
    // key 401.
    const auto it = std::lower_bound(keys.cbegin(), keys.cend(), v);
    if (it == keys.cend())
        return -1;
    // The first key equal to the one found.
    const int index = static_cast<int>(keys.indexOf(*it));
    // values may be shorter than keys, so the index must fit values too.
    return index < values.size() ? index : -1;
}

DragChoice chooseDragLine(bool cursorShown, bool baseLineShown, double dx, double dy)
{
    DragChoice c;
    // Strict less-than gives a tie to the base line. Example: dx 2 and dy 2 pick Base, and it is
    // grabbed because 2 < 3.
    if (cursorShown && baseLineShown)
        c.candidate = dx < dy ? DragLine::Cursor : DragLine::Base;
    else if (cursorShown)
        c.candidate = DragLine::Cursor;
    else if (baseLineShown)
        c.candidate = DragLine::Base;
    else
        return c;
    // Only the candidate's own distance decides the grab. Example: dx 1 and dy 5 pick the cursor
    // and grab it; dx 4 and dy 6 pick the cursor but do not grab.
    const double d = c.candidate == DragLine::Cursor ? dx : dy;
    c.grab = d < kGrabDistance;
    return c;
}

double clampToRange(double y, double lower, double upper)
{
    // Ordering the bounds first keeps std::clamp's precondition (low not above high) true even for
    // a reversed axis range.
    return std::clamp(y, std::min(lower, upper), std::max(lower, upper));
}

YBounds yAutoScaleBounds(const QList<CurvePoints> &curves, double xLower, double xUpper)
{
    QList<double> collected;
    for (const CurvePoints &c : curves) {
        if (c.keys.isEmpty())
            continue;
        const int lo = nearestIndex(c.keys, xLower, 3);
        const int hi = nearestIndex(c.keys, xUpper, 3);
        // The size test protects curves whose values list is shorter than their keys. When lo is
        // above hi, nothing is collected from that curve.
        for (int i = lo; i <= hi && i < c.values.size(); ++i)
            collected.append(c.values[i]);
    }
    const SpectrumPageMath::YRange r = SpectrumPageMath::autoScaleRange(collected);
    return {r.valid, r.lower, r.upper};
}

PeakZoom peakZoomRanges(const QList<CurvePoints> &curves)
{
    bool found = false;
    double key = 0.0;
    double value = 0.0;
    for (const CurvePoints &c : curves) {
        const int n = static_cast<int>(std::min(c.keys.size(), c.values.size()));
        for (int i = 0; i < n; ++i) {
            const double v = c.values[i];
            if (!std::isfinite(v))
                continue;
            if (!found || v > value) {
                found = true;
                key = c.keys[i];
                value = v;
            }
        }
    }
    if (!found)
        return {};
    // Example: a maximum of 100000 at 656.3 nm gives c = 400, x 651.3..661.3 and y 99600..100400.
    // Values below 250 get c = 1, so the y span is never under 2.
    const double c = std::max(0.004 * value, 1.0);
    return {true, key - 5.0, key + 5.0, value - c, value + c};
}

} // namespace SpectrumPlotTools
