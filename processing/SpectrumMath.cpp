#include "processing/SpectrumMath.h"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_spline.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Up to this half width the plain window sum (2h+1 vectorised additions per
// sample) is also the faster form; wider windows go to the running sum, whose
// cost does not grow with the width.
constexpr int kPlainSumMaxHalfWidth = 16;

// Data whose magnitude stays below this cannot overflow a window sum of up to
// 2^31 samples, so the compensated running sum is exact to rounding.
constexpr double kRunningSumMaxMagnitude = 1e290;

bool limitsAllowSmoothing(const double *values, int count, int halfWidth)
{
    return values && count > 0 && halfWidth > 0 && (count + 1) / 2 >= halfWidth;
}

// Means of the shrinking windows at both ends (h < halfWidth), plain sums.
void smoothEnds(const double *in, double *out, int count, int halfWidth)
{
    const auto windowMean = [in](int k, int h) {
        double sum = 0.0;
        for (int j = k - h; j <= k + h; ++j)
            sum += in[j];
        return sum / (2 * h + 1);
    };
    for (int k = 0; k < count; ++k) {
        const int h = std::min({halfWidth, k, count - 1 - k});
        if (h == halfWidth) {
            // Skip to the right end: everything in between is interior.
            const int next = count - halfWidth;
            if (next > k)
                k = next - 1;
            continue;
        }
        out[k] = windowMean(k, h);
    }
}

// Two doubles side by side (one SSE2 register on x86-64).
using Pair = double __attribute__((vector_size(16)));

inline Pair loadPair(const double *p)
{
    Pair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The plain window sum for the full-width windows, each summed left to right
// as a direct sum would, so the results are identical to it. Sixteen windows
// are summed side by side, two per vector register.
void smoothInteriorPlain(const double *__restrict in, double *__restrict out, int count,
                         int halfWidth)
{
    const int lo = halfWidth;
    const int hi = count - 1 - halfWidth; // last interior sample
    const double n = 2 * halfWidth + 1;
    // Sixteen lanes in eight named registers: the compiler keeps them out of
    // memory only when nothing indexes them.
    constexpr int kLanes = 16;
    const Pair zero{0.0, 0.0};
    int k = lo;
    for (; k + kLanes - 1 <= hi; k += kLanes) {
        const double *src = in + k - halfWidth;
        Pair a0 = zero + loadPair(src), a1 = zero + loadPair(src + 2);
        Pair a2 = zero + loadPair(src + 4), a3 = zero + loadPair(src + 6);
        Pair a4 = zero + loadPair(src + 8), a5 = zero + loadPair(src + 10);
        Pair a6 = zero + loadPair(src + 12), a7 = zero + loadPair(src + 14);
        for (int j = 1; j <= 2 * halfWidth; ++j) {
            ++src;
            a0 += loadPair(src);
            a1 += loadPair(src + 2);
            a2 += loadPair(src + 4);
            a3 += loadPair(src + 6);
            a4 += loadPair(src + 8);
            a5 += loadPair(src + 10);
            a6 += loadPair(src + 12);
            a7 += loadPair(src + 14);
        }
        const Pair means[8] = {a0 / n, a1 / n, a2 / n, a3 / n, a4 / n, a5 / n, a6 / n, a7 / n};
        std::memcpy(out + k, means, sizeof means);
    }
    for (; k <= hi; ++k) {
        double sum = 0.0;
        for (int j = k - halfWidth; j <= k + halfWidth; ++j)
            sum += in[j];
        out[k] = sum / n;
    }
}

// Window sum carried from one window to the next as an unevaluated pair
// (sum, compensation): every addition is split by TwoSum into its rounded
// result and the exact rounding error, so sum + compensation stays exact to
// about count * 2^-106 of the largest window sum. NaN and infinite samples are
// counted instead of summed, and give the window the value a direct sum
// would: NaN with any NaN or with both infinities, else the infinity.
struct WindowSum {
    double sum = 0.0;
    double compensation = 0.0;
    int nans = 0;
    int positiveInfinities = 0;
    int negativeInfinities = 0;

    void add(double v, int sign)
    {
        if (!std::isfinite(v)) {
            const int step = sign;
            if (std::isnan(v))
                nans += step;
            else if (v > 0)
                positiveInfinities += step;
            else
                negativeInfinities += step;
            return;
        }
        v *= sign;
        const double t = sum + v;
        const double bp = t - sum;
        compensation += (sum - (t - bp)) + (v - bp);
        sum = t;
    }
    double value() const
    {
        if (nans > 0 || (positiveInfinities > 0 && negativeInfinities > 0))
            return std::numeric_limits<double>::quiet_NaN();
        if (positiveInfinities > 0)
            return std::numeric_limits<double>::infinity();
        if (negativeInfinities > 0)
            return -std::numeric_limits<double>::infinity();
        return sum + compensation;
    }
};

void smoothRunning(const double *in, double *out, int count, int halfWidth)
{
    WindowSum window;
    int a = 0;  // window is in[a .. b)
    int b = 0;
    for (int k = 0; k < count; ++k) {
        const int h = std::min({halfWidth, k, count - 1 - k});
        const int na = k - h;
        const int nb = k + h + 1;
        while (b < nb)
            window.add(in[b++], 1);
        while (a < na)
            window.add(in[a++], -1);
        out[k] = window.value() / (2 * h + 1);
    }
}

// Finite samples this large could overflow a window sum, where a direct sum
// and the running sum would overflow at different places.
bool suitsRunningSum(const double *values, int count)
{
    for (int i = 0; i < count; ++i) {
        const double m = std::abs(values[i]);
        if (m >= kRunningSumMaxMagnitude && std::isfinite(m))
            return false;
    }
    return true;
}

void ensureGslHandlerOff()
{
    // GSL's default error handler aborts the process. Every caller here checks
    // the status codes instead.
    static const bool off = [] {
        gsl_set_error_handler_off();
        return true;
    }();
    (void)off;
}

struct SplineDeleter {
    void operator()(gsl_spline *s) const { gsl_spline_free(s); }
};
struct AccelDeleter {
    void operator()(gsl_interp_accel *a) const { gsl_interp_accel_free(a); }
};

} // namespace

void smoothBoxcarPlain(double *values, int count, int halfWidth)
{
    if (!limitsAllowSmoothing(values, count, halfWidth))
        return;
    const auto scratch = std::make_unique_for_overwrite<double[]>(static_cast<size_t>(count));
    smoothEnds(values, scratch.get(), count, halfWidth);
    smoothInteriorPlain(values, scratch.get(), count, halfWidth);
    std::copy_n(scratch.get(), count, values);
}

void smoothBoxcar(double *values, int count, int halfWidth)
{
    if (!limitsAllowSmoothing(values, count, halfWidth))
        return;
    if (halfWidth <= kPlainSumMaxHalfWidth || !suitsRunningSum(values, count)) {
        smoothBoxcarPlain(values, count, halfWidth);
        return;
    }
    const auto scratch = std::make_unique_for_overwrite<double[]>(static_cast<size_t>(count));
    smoothRunning(values, scratch.get(), count, halfWidth);
    std::copy_n(scratch.get(), count, values);
}

QMap<double, double> resampleCubicSpline(const QMap<double, double> &table, double step)
{
    QMap<double, double> result;
    const qsizetype n = table.size();
    if (n < 3 || !std::isfinite(step) || !(step > 0))
        return result;

    std::vector<double> keys;
    std::vector<double> values;
    keys.reserve(static_cast<size_t>(n));
    values.reserve(static_cast<size_t>(n));
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        if (!std::isfinite(it.key()) || !std::isfinite(it.value()))
            return result;
        if (!keys.empty() && !(it.key() > keys.back()))
            return result;
        keys.push_back(it.key());
        values.push_back(it.value());
    }
    const double first = keys.front();
    const double last = keys.back();
    if (!((last - first) / step < static_cast<double>(kMaxResampleGridPoints)))
        return result;

    ensureGslHandlerOff();
    std::unique_ptr<gsl_interp_accel, AccelDeleter> accel(gsl_interp_accel_alloc());
    std::unique_ptr<gsl_spline, SplineDeleter> spline(
        gsl_spline_alloc(gsl_interp_cspline, static_cast<size_t>(n)));
    if (!accel || !spline)
        return result;
    if (gsl_spline_init(spline.get(), keys.data(), values.data(), static_cast<size_t>(n)) != GSL_SUCCESS)
        return result;

    for (double t = first; t <= last;) {
        double y = 0.0;
        if (gsl_spline_eval_e(spline.get(), t, accel.get(), &y) != GSL_SUCCESS)
            return {};
        result.insert(result.cend(), t, y);
        const double next = t + step;
        if (!(next > t)) // the step is lost in rounding: the grid would never end
            return {};
        t = next;
    }
    return result;
}

OpticalCorrectionResult applyOpticalCorrection(const QList<double> &power, double factor)
{
    OpticalCorrectionResult result;
    if (!std::isfinite(factor) || !(factor > 0)) {
        result.error = QStringLiteral("Optical correction factor must be finite and greater than zero.");
        return result;
    }
    result.corrected.reserve(power.size());
    bool nonFinite = false;
    for (double p : power) {
        const double v = factor * p;
        if (!std::isfinite(v))
            nonFinite = true;
        result.corrected.append(v);
    }
    if (nonFinite)
        result.error = QStringLiteral("Optical power contains a non-finite sample.");
    return result;
}

int nearestWavelengthIndex(const double *values, int count, double x)
{
    if (!values || count <= 1)
        return 0;
    // Halving: lo and hi bound the part still searched; mid rounds down.
    int best = 0;
    double bestDistance = std::abs(values[0] - x);
    int lo = 0;
    int hi = count - 1;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        const double d = std::abs(values[mid] - x);
        if (d < bestDistance) {
            best = mid;
            bestDistance = d;
        }
        if (values[mid] < x)
            lo = mid + 1;
        else if (values[mid] > x)
            hi = mid - 1;
        else
            break;
    }
    return best;
}
