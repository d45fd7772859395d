/*
 * Computes spectral integrals and the LED, colour and ratio quantities built on them, reporting
 * problems as bit flags plus English sentences instead of failing hard. validateSpectralArrays
 * guards every integral. integrateIntervals sums one term per sample interval for
 * trapezoidIntegral, productIntegral and photopicBandIntegral. computeLedMetrics combines three
 * integrals with the emitting area and current. computeTristimulus feeds computeChromaticity,
 * whose coordinates and slopes computeDominantWavelength matches against the caller's tables.
 * computeRatioSpectra works pixel by pixel without integrating. Sentences pass through
 * appendUniqueMessage, so a repeated cause is reported once.
 */
#include "processing/SpectralFormulas.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Marks undefined slopes and undefined ratio values.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.141592653589793;
// Planck constant times the speed of light, J m.
constexpr double kPlanckTimesLightSpeed = 1.9864458571489286e-25;
constexpr double kElementaryCharge = 1.602176634e-19;
constexpr double kLuminousEfficacy = 683.0;
// A denominator of this magnitude or less counts as zero.
constexpr double kTiny = 1e-12;

inline bool isFiniteValue(double v) { return std::isfinite(v); }

} // namespace

bool TristimulusResult::isValid() const
{
    // Only the normalised x, y and z are checked for finiteness, not X, Y and Z.
    return flags == 0 && isFiniteValue(x) && isFiniteValue(y) && isFiniteValue(z);
}

void appendUniqueMessage(QStringList &messages, const QString &text)
{
    // Empty texts are ignored, so the error of a successful integral adds nothing.
    if (text.isEmpty() || messages.contains(text))
        return;
    messages.append(text);
}

void appendUniqueMessageToList(QStringList *messages, const QString &text)
{
    if (messages)
        appendUniqueMessage(*messages, text);
}

void zeroIfNotFinite(double &value, const QString &quantityName, LedMetricsResult &result,
                     QStringList &messages)
{
    if (isFiniteValue(value))
        return;
    value = 0.0;
    // This is the same bit validateSpectralArrays sets for non-finite input, so callers see one
    // bit for both.
    result.flags |= 0x004;
    appendUniqueMessage(messages,
                        QStringLiteral("Calculated %1 is not finite and was set to zero.")
                            .arg(quantityName));
}

int validateSpectralArrays(const QList<double> &wavelengths,
                           const QList<const QList<double> *> &arrays, int start, int end,
                           QString *error)
{
    int flags = 0;
    QStringList messages;
    const qsizetype count = wavelengths.size();

    if (count < 2) {
        flags |= 0x001;
        appendUniqueMessage(messages, QStringLiteral("At least two wavelength samples are required."));
    }
    for (const QList<double> *array : arrays) {
        // A null array counts as a length mismatch; the element loops below run only without
        // 0x001, so they never dereference it.
        if (!array || array->size() != count) {
            flags |= 0x001;
            appendUniqueMessage(messages, QStringLiteral("All spectral arrays must have equal lengths."));
        }
    }
    // The range needs start < end and end < count: with five samples, 0..4 is the widest range,
    // and 2..2 is refused.
    if (start < 0 || start >= end || end >= count) {
        flags |= 0x002;
        appendUniqueMessage(messages,
                            QStringLiteral("The integration range must contain at least one bounded interval."));
    }

    // Element checks run only when lengths and range are sound, so every index from start to end
    // is within all arrays.
    if (!(flags & (0x001 | 0x002))) {
        const double *w = wavelengths.constData();
        bool nonFinite = false;
        bool notIncreasing = false;
        for (int i = start; i <= end; ++i) {
            if (!isFiniteValue(w[i]))
                nonFinite = true;
            // Equal neighbours also fail, so no interval has zero width; photopicBandIntegral
            // divides by that width.
            if (i > start && w[i] <= w[i - 1])
                notIncreasing = true;
        }
        // Only start..end is checked; non-finite values outside the range are tolerated.
        for (const QList<double> *array : arrays) {
            const double *a = array->constData();
            for (int i = start; i <= end; ++i) {
                if (!isFiniteValue(a[i])) {
                    nonFinite = true;
                    break;
                }
            }
        }
        if (nonFinite)
            flags |= 0x004;
        if (notIncreasing)
            flags |= 0x008;
        if (nonFinite)
            appendUniqueMessage(messages, QStringLiteral("The integration range contains a non-finite value."));
        if (notIncreasing)
            appendUniqueMessage(messages, QStringLiteral("Wavelengths must be strictly increasing."));
    }

    // Sentences are joined with spaces; the text is empty when no flag is set.
    if (error)
        *error = messages.join(QLatin1Char(' '));
    return flags;
}

namespace {

// The road every integral takes: the arrays are checked over start..end,
// `interval(i)` gives the share of the interval from i - 1 to i, and a sum
// that is not finite fails with `nonFiniteText`.
template <typename Interval>
SpectralIntegralResult integrateIntervals(const QList<double> &wavelengths,
                                          const QList<const QList<double> *> &arrays, int start, int end,
                                          const QString &nonFiniteText, Interval interval)
{
    SpectralIntegralResult result;
    result.flags = validateSpectralArrays(wavelengths, arrays, start, end, &result.error);
    if (result.flags)
        return result;
    double sum = 0.0;
    // Intervals run from start+1, so start 2 and end 5 sum three intervals.
    for (int i = start + 1; i <= end; ++i)
        sum += interval(i);
    // Finite inputs can still overflow the sum, which then fails with 0x004 and the caller's text.
    if (!isFiniteValue(sum)) {
        result.flags |= 0x004;
        result.error = nonFiniteText;
        return result;
    }
    result.value = sum;
    return result;
}

} // namespace

SpectralIntegralResult trapezoidIntegral(const QList<double> &wavelengths,
                                         const QList<double> &spectrum, int start, int end)
{
    const double *w = wavelengths.constData();
    const double *s = spectrum.constData();
    return integrateIntervals(wavelengths, {&spectrum}, start, end,
                              QStringLiteral("The trapezoidal integral is not finite."),
                              [&](int i) { return (w[i] - w[i - 1]) * (s[i - 1] + s[i]) * 0.5; });
}

SpectralIntegralResult productIntegral(const QList<double> &wavelengths,
                                       const QList<double> &spectrum,
                                       const QList<double> &weight, int start, int end)
{
    const double *w = wavelengths.constData();
    const double *s = spectrum.constData();
    const double *g = weight.constData();
    return integrateIntervals(wavelengths, {&spectrum, &weight}, start, end,
                              QStringLiteral("The product integral is not finite."),
                              [&](int i) { return (s[i - 1] * g[i - 1] + s[i] * g[i]) * 0.5 * (w[i] - w[i - 1]); });
}

SpectralIntegralResult photopicBandIntegral(const QList<double> &wavelengths,
                                            const QList<double> &spectrum,
                                            const QList<double> &weight, int start, int end,
                                            double lowerNm, double upperNm)
{
    const double *w = wavelengths.constData();
    const double *s = spectrum.constData();
    const double *g = weight.constData();
    // Only the part of each interval inside [lowerNm, upperNm] counts, the
    // product taken linearly between the samples.
    return integrateIntervals(wavelengths, {&spectrum, &weight}, start, end,
                              QStringLiteral("The bounded product integral is not finite."), [&](int i) {
                                  // The interval is clipped to the band and the product
                                  // interpolated at the clipped ends. For the interval 379..381
                                  // with p0 = 0 and p1 = 2 and a band from 380: a = 380, pa = 1,
                                  // pb = 2, giving 1.5 x 1 = 1.5.
                                  const double a = std::max(lowerNm, w[i - 1]);
                                  const double b = std::min(w[i], upperNm);
                                  // Intervals wholly outside the band contribute 0.
                                  if (!(a < b))
                                      return 0.0;
                                  const double p0 = s[i - 1] * g[i - 1];
                                  const double p1 = s[i] * g[i];
                                  const double width = w[i] - w[i - 1];
                                  const double pa = p0 + (a - w[i - 1]) / width * (p1 - p0);
                                  const double pb = p0 + (b - w[i - 1]) / width * (p1 - p0);
                                  return (pa + pb) * 0.5 * (b - a);
                              });
}

LedMetricsResult computeLedMetrics(const LedMetricsInput &input)
{
    LedMetricsResult r;
    QStringList messages;
    const double area = input.emittingArea;
    const double current = input.dutCurrent;
    const bool areaValid = isFiniteValue(area) && area > 0;
    const bool currentValid = isFiniteValue(current) && current > 0;

    if (!isFiniteValue(area)) {
        r.flags |= 0x004;
        appendUniqueMessage(messages, QStringLiteral("Emitting area must be finite."));
    } else if (!(area > 0)) {
        r.flags |= 0x010;
        appendUniqueMessage(messages, QStringLiteral("Emitting area must be positive."));
    }
    if (!areaValid) {
        r.luminance = 0.0;
        r.currentDensity = 0.0;
        r.currentEfficiency = 0.0;
        r.radiantExitance = 0.0;
        r.radiance = 0.0;
    }

    if (!isFiniteValue(current)) {
        r.flags |= 0x004;
        appendUniqueMessage(messages, QStringLiteral("DUT current must be finite."));
        r.currentDensity = 0.0;
        r.currentEfficiency = 0.0;
        r.eqePercent = 0.0;
    } else {
        // For example, 20 mA over 4 mm2 gives 500 mA/cm2.
        if (areaValid)
            r.currentDensity = current * 100.0 / area; // mA over mm2 gives mA/cm2
        if (!(current > 0)) {
            r.flags |= 0x020;
            appendUniqueMessage(messages,
                                QStringLiteral("DUT current must be positive for EQE and current efficiency."));
            r.currentEfficiency = 0.0;
            r.eqePercent = 0.0;
        }
    }

    zeroIfNotFinite(r.currentDensity, QStringLiteral("current density"), r, messages);

    const int start = input.startIndex;
    const int end = input.endIndex;
    const SpectralIntegralResult radiant =
        trapezoidIntegral(input.wavelengthsNm, input.spectralPower, start, end);
    const SpectralIntegralResult photon =
        productIntegral(input.wavelengthsNm, input.spectralPower, input.wavelengthsNm, start, end);
    const SpectralIntegralResult visual =
        photopicBandIntegral(input.wavelengthsNm, input.spectralPower, input.luminousEfficiency,
                             start, end, 380.0, 780.0);
    const int integralFlags = radiant.flags | photon.flags | visual.flags;
    r.flags |= integralFlags;
    appendUniqueMessage(messages, radiant.error);
    appendUniqueMessage(messages, photon.error);
    appendUniqueMessage(messages, visual.error);

    const auto finish = [&]() {
        r.errors = messages.join(QLatin1Char(' '));
        return r;
    };

    // 0x08f covers 0x001, 0x002, 0x004, 0x008 and 0x080; any of these from the integrals stops
    // before any flux is set.
    if (integralFlags & 0x08f)
        return finish();

    const double R = radiant.value;
    const double Q = photon.value;
    const double V = visual.value;
    // Negative radiant or photon integrals are refused, while a negative visual integral is only
    // clamped to 0 below.
    if (R < 0 || Q < 0) {
        r.flags |= 0x080;
        appendUniqueMessage(messages, QStringLiteral("Integrated LED emission must not be negative."));
        return finish();
    }

    r.radiantFlux = R;
    // nm times microwatts gives 1e-15 W m.
    r.photonFlux = Q * 1e-15 / kPlanckTimesLightSpeed;
    r.luminousFlux = kLuminousEfficacy * std::max(V, 0.0);

    if (areaValid) {
        r.radiantExitance = R / area;
        // Radiance is exitance over pi, as for a Lambertian emitter.
        r.radiance = r.radiantExitance / kPi;
        r.luminance = r.luminousFlux / (area * kPi);
    }
    if (currentValid) {
        // Electrons per second are the current in A over the elementary charge; EQE is photons per
        // electron as a percentage.
        r.eqePercent = r.photonFlux / (current * 0.001 / kElementaryCharge) * 100.0;
        if (areaValid)
            r.currentEfficiency = r.luminance / (r.currentDensity * 10.0);
    }

    // 0x100 records a non-finite flux before zeroIfNotFinite below replaces it with 0 and adds
    // 0x004.
    if (!isFiniteValue(r.radiantFlux) || !isFiniteValue(r.photonFlux) || !isFiniteValue(r.luminousFlux))
        r.flags |= 0x100;

    // After these calls, every reported quantity is finite.
    zeroIfNotFinite(r.radiantFlux, QStringLiteral("radiant flux"), r, messages);
    zeroIfNotFinite(r.photonFlux, QStringLiteral("photon flux"), r, messages);
    zeroIfNotFinite(r.eqePercent, QStringLiteral("EQE"), r, messages);
    zeroIfNotFinite(r.luminousFlux, QStringLiteral("luminous flux"), r, messages);
    zeroIfNotFinite(r.luminance, QStringLiteral("luminance"), r, messages);
    zeroIfNotFinite(r.currentDensity, QStringLiteral("current density"), r, messages);
    zeroIfNotFinite(r.currentEfficiency, QStringLiteral("current efficiency"), r, messages);
    zeroIfNotFinite(r.radiantExitance, QStringLiteral("radiant exitance"), r, messages);
    zeroIfNotFinite(r.radiance, QStringLiteral("radiance"), r, messages);
    return finish();
}

TristimulusResult computeTristimulus(const QList<double> &wavelengths,
                                     const QList<double> &spectrum, const QList<double> &xBar,
                                     const QList<double> &yBar, const QList<double> &zBar,
                                     int start, int end)
{
    TristimulusResult result;
    // Each integral validates the same wavelengths and spectrum, so the flags are OR'd and a
    // shared validation sentence appears once.
    const SpectralIntegralResult ix = productIntegral(wavelengths, spectrum, xBar, start, end);
    const SpectralIntegralResult iy = productIntegral(wavelengths, spectrum, yBar, start, end);
    const SpectralIntegralResult iz = productIntegral(wavelengths, spectrum, zBar, start, end);
    result.flags = ix.flags | iy.flags | iz.flags;
    if (result.flags) {
        QStringList messages;
        appendUniqueMessage(messages, ix.error);
        appendUniqueMessage(messages, iy.error);
        appendUniqueMessage(messages, iz.error);
        result.error = messages.join(QLatin1Char(' '));
        return result;
    }
    result.X = ix.value;
    result.Y = iy.value;
    result.Z = iz.value;
    const double sum = result.X + result.Y + result.Z;
    // A sum near zero leaves X, Y and Z set but x, y and z unset.
    if (!isFiniteValue(sum) || std::abs(sum) <= kTiny) {
        result.flags |= 0x040;
        result.error = QStringLiteral("The tristimulus normalization sum is zero or non-finite.");
        return result;
    }
    result.x = result.X / sum;
    result.y = result.Y / sum;
    result.z = result.Z / sum;
    return result;
}

ChromaticityResult computeChromaticity(const QList<double> &wavelengths,
                                       const QList<double> &spectrum,
                                       const QList<double> &xBar, const QList<double> &yBar,
                                       const QList<double> &zBar, int start, int lastIndex,
                                       double whiteX, double whiteY)
{
    ChromaticityResult result;
    // lastIndex is passed on plus one as the integral's end; this guard keeps that addition from
    // overflowing. A lastIndex of 9 needs at least 11 samples.
    if (lastIndex == std::numeric_limits<int>::max()) {
        result.flags |= 0x002;
        result.error = QStringLiteral("Color integration indices are outside the supplied arrays.");
        return result;
    }
    const TristimulusResult t =
        computeTristimulus(wavelengths, spectrum, xBar, yBar, zBar, start, lastIndex + 1);
    // Tristimulus bits are renumbered into chromaticity's own: 0x004 to 0x010, 0x008 to 0x020 and
    // 0x040 to 0x100, while 0x001 and 0x002 keep their values.
    if (t.flags & 0x001)
        result.flags |= 0x001;
    if (t.flags & 0x002)
        result.flags |= 0x002;
    if (t.flags & 0x004)
        result.flags |= 0x010;
    if (t.flags & 0x008)
        result.flags |= 0x020;
    if (t.flags & 0x040)
        result.flags |= 0x100;
    result.error = t.error;

    if (t.isValid()) {
        result.x = t.x;
        result.y = t.y;
        result.z = t.z;
        const double dx = t.x - whiteX;
        const double dy = t.y - whiteY;
        // A point straight above the white point has dx near 0, giving a NaN slopeYX and a slopeXY
        // near 0.
        result.slopeXY = std::abs(dy) <= kTiny ? kNaN : dx / dy;
        result.slopeYX = std::abs(dx) <= kTiny ? kNaN : dy / dx;
    }
    return result;
}

DominantWavelengthResult computeDominantWavelength(const ChromaticityResult &c,
                                                   const QMap<double, double> &t1,
                                                   const QMap<double, double> &t2,
                                                   const QMap<double, double> &t3,
                                                   const QMap<double, double> &t4,
                                                   const QMap<double, double> &t5,
                                                   const QMap<double, double> &t6,
                                                   double whiteX, double whiteY)
{
    DominantWavelengthResult result;
    if (!isFiniteValue(c.x) || !isFiniteValue(c.y)
        || (std::abs(c.x - whiteX) <= kTiny && std::abs(c.y - whiteY) <= kTiny)) {
        result.flags |= 0x040;
        result.error = QStringLiteral("Dominant wavelength direction is undefined.");
        return result;
    }

    const bool xyFinite = isFiniteValue(c.slopeXY);
    const bool yxFinite = isFiniteValue(c.slopeYX);
    const QMap<double, double> *table = nullptr;
    double s = 0.0;
    if (!xyFinite && !yxFinite) {
        result.flags |= 0x040;
        result.error = QStringLiteral("Dominant wavelength slope is not finite.");
        return result;
    }
    // The slope of smaller magnitude is used. With dx = 0.1 and dy = 0.01, slopeXY = 10 and
    // slopeYX = 0.1, so s = 0.1, which lies within -0.1785..1.0515 and picks t5 or t6 by the side
    // of white.
    if (!xyFinite || (yxFinite && std::abs(c.slopeXY) >= std::abs(c.slopeYX))) {
        // Closer to horizontal: search the (y - yw)/(x - xw) family.
        s = c.slopeYX;
        if (s >= -0.1785 && s <= 1.0515)
            table = c.x <= whiteX ? &t5 : &t6;
        else
            table = &t4;
    } else {
        // Closer to vertical: search the (x - xw)/(y - yw) family.
        s = c.slopeXY;
        if (s >= 0.4544 && s <= 1.0788)
            table = c.x <= whiteX ? &t2 : &t3;
        else
            table = &t1;
    }

    // table is always set by this point.
    if (table->isEmpty()) {
        result.flags |= 0x080;
        result.error = QStringLiteral("The selected dominant wavelength lookup table is empty.");
        return result;
    }
    bool found = false;
    double bestKey = 0.0;
    double bestDistance = 0.0;
    // This is a linear nearest-value search; on a tie, strict < keeps the lower wavelength, since
    // QMap iterates in ascending key order.
    for (auto it = table->cbegin(); it != table->cend(); ++it) {
        if (!isFiniteValue(it.key()) || !isFiniteValue(it.value()))
            continue;
        const double d = std::abs(it.value() - s);
        if (!found || d < bestDistance) {
            found = true;
            bestKey = it.key();
            bestDistance = d;
        }
    }
    if (!found) {
        result.flags |= 0x080;
        result.error = QStringLiteral("The selected dominant wavelength lookup table has no finite entries.");
        return result;
    }
    result.wavelengthNm = bestKey;
    return result;
}

RatioSpectraResult computeRatioSpectra(const QList<double> &sample, const QList<double> &dark,
                                       const QList<double> &reference)
{
    RatioSpectraResult result;
    const qsizetype n = sample.size();
    // An empty sample is refused like a length mismatch.
    if (n == 0 || dark.size() != n || reference.size() != n) {
        result.flags |= 0x001;
        result.error = QStringLiteral("Spectrum, dark, and reference arrays must have equal non-zero lengths.");
        return result;
    }

    result.transmissionPercent.resize(n);
    result.reflectionPercent.resize(n);
    result.absorbance.resize(n);
    double *trans = result.transmissionPercent.data();
    double *refl = result.reflectionPercent.data();
    double *absb = result.absorbance.data();
    const double *s = sample.constData();
    const double *d = dark.constData();
    const double *r = reference.constData();

    // Which sentences occurred; they are put in order of first occurrence.
    enum Problem { NonFiniteInput, ZeroReference, TransNonFinite, ZeroSample, AbsNonFinite, ProblemCount };
    static const char *const sentences[ProblemCount] = {
        "One or more ratio inputs are not finite.",
        "Reference minus dark is zero for one or more samples.",
        "Transmission or reflection result is not finite.",
        "Dark-subtracted sample is zero; absorbance is undefined.",
        "Absorbance result is not finite.",
    };
    int order[ProblemCount];
    int seen = 0;
    bool hit[ProblemCount] = {};
    // The flag is OR'd on every hit, while the sentence is recorded on its first hit only.
    const auto note = [&](Problem p, int flag) {
        result.flags |= flag;
        if (!hit[p]) {
            hit[p] = true;
            order[seen++] = p;
        }
    };

    for (qsizetype i = 0; i < n; ++i) {
        const double si = s[i];
        const double diff = r[i] - d[i];
        if (!isFiniteValue(si) || !isFiniteValue(d[i]) || !isFiniteValue(r[i])) {
            note(NonFiniteInput, 0x010);
            // An unusable pixel gets NaN in all three outputs, and the loop moves on.
            trans[i] = refl[i] = absb[i] = kNaN;
            continue;
        }
        if (std::abs(diff) <= kTiny) {
            note(ZeroReference, 0x004);
            trans[i] = refl[i] = absb[i] = kNaN;
            continue;
        }
        // Transmission and reflection share one formula: sample 50, dark 10 and reference 210 give
        // 50 / 200 x 100 = 25%.
        double t = si / diff * 100.0;
        if (!isFiniteValue(t)) {
            note(TransNonFinite, 0x010);
            t = kNaN;
        }
        trans[i] = refl[i] = t;
        if (std::abs(si) <= kTiny) {
            note(ZeroSample, 0x008);
            absb[i] = kNaN;
        } else {
            // The same pixel gives log10(200 / 50) = 0.602; the absolute value keeps the logarithm
            // defined for a negative ratio.
            double a = std::log10(std::abs(diff / si));
            if (!isFiniteValue(a)) {
                note(AbsNonFinite, 0x010);
                a = kNaN;
            }
            absb[i] = a;
        }
    }

    QStringList messages;
    for (int k = 0; k < seen; ++k)
        messages.append(QLatin1String(sentences[order[k]]));
    result.error = messages.join(QLatin1Char(' '));
    return result;
}
