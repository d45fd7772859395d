/*
 * Tests the spectral formula functions by calling them directly with small hand-made arrays and
 * comparing values, bit flags and error texts. Array validation sets one bit per kind of fault and
 * joins its sentences with a space, and the trapezoid, product and band integrals carry those
 * flags and texts over with a NaN value. LED metrics, tristimulus and chromaticity results are
 * built on those integrals, and chromaticity renumbers the bits it takes over. Dominant wavelength
 * picks one of six slope tables from a chromaticity result, and ratio spectra and the message
 * helpers are checked last.
 */
#include "processing/SpectralFormulas.h"
#include "tests/support/TestMain.h"

#include <array>
#include <cmath>
#include <limits>

namespace {
// NaN and infinity feed the non-finite checks of every function below.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Passed as both white-point coordinates wherever chromaticity or dominant wavelength needs one.
constexpr double kWhite = 0.3333;
} // namespace

class TestSpectralFormulas : public QObject
{
    Q_OBJECT
private slots:
    // Each row gives arrays, an index range whose end is the last sample taken, the expected flag
    // bits and the expected text; several faults join their sentences with one space, in the order
    // of their bits.
    void validation_data()
    {
        QTest::addColumn<QList<double>>("wavelengths");
        QTest::addColumn<QList<double>>("spectrum");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<int>("flags");
        QTest::addColumn<QString>("error");

        const QString tooFew = "At least two wavelength samples are required.";
        const QString lengths = "All spectral arrays must have equal lengths.";
        const QString range = "The integration range must contain at least one bounded interval.";
        const QString nonFinite = "The integration range contains a non-finite value.";
        const QString rising = "Wavelengths must be strictly increasing.";

        QTest::newRow("valid") << QList<double>{0, 1, 2} << QList<double>{1, 1, 1} << 0 << 2 << 0 << "";
        // A single sample sets 0x001 with its own sentence, and end 1 equals the count, so the
        // range bit 0x002 follows: 0x003 in all.
        QTest::newRow("one wavelength") << QList<double>{0} << QList<double>{1} << 0 << 1 << 0x003
                                        << tooFew + " " + range;
        QTest::newRow("start equals end") << QList<double>{0, 1, 2} << QList<double>{1, 1, 1} << 1 << 1
                                          << 0x002 << range;
        // With three samples the end may be at most 2; 3 points past the last sample.
        QTest::newRow("end equals count") << QList<double>{0, 1, 2} << QList<double>{1, 1, 1} << 0 << 3
                                          << 0x002 << range;
        QTest::newRow("negative start") << QList<double>{0, 1, 2} << QList<double>{1, 1, 1} << -1 << 2
                                        << 0x002 << range;
        QTest::newRow("length mismatch") << QList<double>{0, 1, 2} << QList<double>{1, 1} << 0 << 2
                                         << 0x001 << lengths;
        QTest::newRow("not rising") << QList<double>{0, 2, 1} << QList<double>{1, 1, 1} << 0 << 2
                                    << 0x008 << rising;
        QTest::newRow("nan in range") << QList<double>{0, 1, 2} << QList<double>{1, kNaN, 1} << 0 << 2
                                      << 0x004 << nonFinite;
        // Only samples inside start..end are checked for finiteness, so a NaN at index 3 beyond
        // end 2 passes.
        QTest::newRow("nan outside range") << QList<double>{0, 1, 2, 3} << QList<double>{1, 1, 1, kNaN}
                                           << 0 << 2 << 0 << "";
        // The infinity sets 0x004 and the wavelengths 0, 2, 1 set 0x008, adding to 0x00c.
        QTest::newRow("both value checks") << QList<double>{0, 2, 1} << QList<double>{kInf, 1, 1} << 0 << 2
                                           << 0x00c << nonFinite + " " + rising;
        // Value checks run only when lengths and range are sound.
        QTest::newRow("mismatch hides values") << QList<double>{0, 2, 1} << QList<double>{kNaN, 1} << 0 << 2
                                               << 0x001 << lengths;
    }

    void validation()
    {
        QFETCH(QList<double>, wavelengths);
        QFETCH(QList<double>, spectrum);
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(int, flags);
        QFETCH(QString, error);
        // Preset to a non-empty text so that the empty expectation of the valid row proves the
        // text is written on success as well.
        QString text = "stale";
        // Spectra are passed as a list of pointers, each compared in length with the wavelengths.
        QCOMPARE(validateSpectralArrays(wavelengths, {&spectrum}, start, end, &text), flags);
        QCOMPARE(text, error);

        // Every integral takes over the validation's flags and text, value NaN.
        const SpectralIntegralResult t = trapezoidIntegral(wavelengths, spectrum, start, end);
        // Flags are compared on every row, the value and text only on failures.
        QCOMPARE(t.flags, flags);
        if (flags) {
            QVERIFY(std::isnan(t.value));
            QCOMPARE(t.error, error);
        }
    }

    // A null pointer among the spectra counts as a length mismatch; with no spectra only
    // wavelengths and range are checked, and the text pointer may be left out.
    void missingArrayIsALengthError()
    {
        const QList<double> w{0, 1, 2};
        QString text;
        QCOMPARE(validateSpectralArrays(w, {nullptr}, 0, 2, &text), 0x001);
        QCOMPARE(text, QString("All spectral arrays must have equal lengths."));
        QCOMPARE(validateSpectralArrays(w, {}, 0, 2), 0);
    }

    void integrals()
    {
        // Two trapezoids of width 1 and height 1: 1 + 1 = 2.
        QCOMPARE(trapezoidIntegral({0, 1, 2}, {1, 1, 1}, 0, 2).value, 2.0);
        // Interval 0..1 has mean 1 and width 1, interval 1..3 has mean 2 and width 2: 1 + 4.
        QCOMPARE(trapezoidIntegral({0, 1, 3}, {0, 2, 2}, 0, 2).value, 1.0 + 4.0);
        // Start 1 leaves only the second interval, 4.
        QCOMPARE(trapezoidIntegral({0, 1, 3}, {0, 2, 2}, 1, 2).value, 4.0);
        // (0*1 + 2*3)/2 * 1 + (2*3 + 4*5)/2 * 2
        QCOMPARE(productIntegral({0, 1, 3}, {0, 2, 4}, {1, 3, 5}, 0, 2).value, 3.0 + 26.0);
        // A second spectrum shorter than the wavelengths fails with 0x001 just as the first would.
        const SpectralIntegralResult mismatch = productIntegral({0, 1, 3}, {0, 2, 4}, {1, 3}, 0, 2);
        QCOMPARE(mismatch.flags, 0x001);

        // Finite inputs can still give a non-finite integral; it is flagged 0x004 like a
        // non-finite input, with NaN and a sentence naming the kind of integral.
        const SpectralIntegralResult huge = trapezoidIntegral({0, 1}, {1e308, 1e308}, 0, 1);
        QCOMPARE(huge.flags, 0x004);
        QVERIFY(std::isnan(huge.value));
        QCOMPARE(huge.error, QString("The trapezoidal integral is not finite."));
        const SpectralIntegralResult hugeProduct = productIntegral({0, 1}, {1e308, 1e308}, {10, 10}, 0, 1);
        QCOMPARE(hugeProduct.error, QString("The product integral is not finite."));
        // The band 380..780 holds 400..401 wholly, so the non-finite result comes from the
        // product, not the clipping.
        const SpectralIntegralResult hugeBand =
            photopicBandIntegral({400, 401}, {1e308, 1e308}, {10, 10}, 0, 1, 380, 780);
        QCOMPARE(hugeBand.flags, 0x004);
        QCOMPARE(hugeBand.error, QString("The bounded product integral is not finite."));
    }

    void photopicBand()
    {
        // A constant 1 clipped to 380..780 gives 400 whether the grid's ends
        // fall inside intervals or outside the band.
        QList<double> w1, w2, ones1, ones2;
        // Grid 375..785 in 10 nm steps puts 380 inside the first interval and 780 inside the last.
        for (double w = 375; w <= 785; w += 10)
            w1 << w, ones1 << 1.0;
        // Grid 370..790 puts samples exactly on 380 and 780, with further samples outside the
        // band.
        for (double w = 370; w <= 790; w += 10)
            w2 << w, ones2 << 1.0;
        // The end index is the last sample, one below the size.
        const int end1 = int(w1.size()) - 1;
        const int end2 = int(w2.size()) - 1;
        QCOMPARE(photopicBandIntegral(w1, ones1, ones1, 0, end1, 380, 780).value, 400.0);
        QCOMPARE(photopicBandIntegral(w2, ones2, ones2, 0, end2, 380, 780).value, 400.0);
        // Inside a clipped interval the product is interpolated linearly:
        // P(380) = 10, P(390) = 20.
        QCOMPARE(photopicBandIntegral({370, 390}, {0, 20}, {1, 1}, 0, 1, 380, 780).value, 150.0);
        // An interval wholly outside the band adds nothing.
        QCOMPARE(photopicBandIntegral({300, 310}, {5, 5}, {1, 1}, 0, 1, 380, 780).value, 0.0);
    }

    // A default input has no area, no current and no samples: the area and current sentences come
    // first, then the validation text; fluxes that could not be integrated are NaN and the figures
    // derived from them stay 0.
    void ledMetricsDefaultInput()
    {
        const LedMetricsResult r = computeLedMetrics(LedMetricsInput());
        QCOMPARE(r.flags, 0x001 | 0x002 | 0x010 | 0x020);
        QCOMPARE(r.luminance, 0.0);
        QCOMPARE(r.currentDensity, 0.0);
        QCOMPARE(r.currentEfficiency, 0.0);
        QCOMPARE(r.radiantExitance, 0.0);
        QCOMPARE(r.radiance, 0.0);
        QCOMPARE(r.eqePercent, 0.0);
        QVERIFY(std::isnan(r.radiantFlux));
        QVERIFY(std::isnan(r.photonFlux));
        QVERIFY(std::isnan(r.luminousFlux));
        QCOMPARE(r.errors, QString("Emitting area must be positive. "
                                   "DUT current must be positive for EQE and current efficiency. "
                                   "At least two wavelength samples are required. "
                                   "The integration range must contain at least one bounded interval."));
    }

    void ledMetricsMonochromatic()
    {
        LedMetricsInput in;
        in.wavelengthsNm = {499, 500, 501};
        in.spectralPower = {0, 1000, 0};
        in.luminousEfficiency = {0.3, 0.323, 0.34};
        in.startIndex = 0;
        in.endIndex = 2;
        in.emittingArea = 1.0;
        in.dutCurrent = 1.0;
        const LedMetricsResult r = computeLedMetrics(in);
        QCOMPARE(r.flags, 0);
        QVERIFY(r.errors.isEmpty());
        // Trapezoids over 499..501: (0 + 1000) / 2 + (1000 + 0) / 2 = 1000.
        QCOMPARE(r.radiantFlux, 1000.0);
        // The integral of power times wavelength is 500 × 1000 = 500000; scaled by 1e-15 and
        // divided by Planck's constant times the speed of light it gives the photon flux.
        const double photons = 500000.0 * 1e-15 / 1.9864458571489286e-25;
        QCOMPARE(r.photonFlux, photons);
        QVERIFY(qAbs(r.photonFlux - 2.5171e15) < 0.0001e15);
        // Taking the current as 1 mA, as the next test's comment does, electrons per second are
        // 1e-3 / 1.602e-19 ≈ 6.24e15, and 2.5171e15 / 6.24e15 ≈ 40.33 %.
        QVERIFY(qAbs(r.eqePercent - 40.33) < 0.01);
        // 1 mA on 1 mm² gives 100, which matches mA per cm².
        QCOMPARE(r.currentDensity, 100.0);
        // V = 1000 * 0.323 (triangle peak), luminous flux 683 V microlumen.
        QCOMPARE(r.luminousFlux, 683.0 * 323.0);
        // With area 1 and current 1, luminance is the luminous flux over π and current efficiency
        // is luminance over 1000.
        QCOMPARE(r.luminance, r.luminousFlux / M_PI);
        QCOMPARE(r.currentEfficiency, r.luminance / 1000.0);
        QCOMPARE(r.radiantExitance, 1000.0);
        QCOMPARE(r.radiance, 1000.0 / M_PI);
    }

    void ledMetricsLuminanceFigures()
    {
        // Luminous flux 683 microlumen on 1 mm2 at 1 mA.
        LedMetricsInput in;
        in.wavelengthsNm = {550, 551};
        in.spectralPower = {1, 1};
        in.luminousEfficiency = {1, 1};
        in.endIndex = 1;
        in.emittingArea = 1.0;
        in.dutCurrent = 1.0;
        const LedMetricsResult r = computeLedMetrics(in);
        // 683 microlumen over 1e-6 m² divided by π is 217.4, and 217.4 over 100 mA/cm², that is
        // 1000 A/m², is 0.2174.
        QCOMPARE(r.luminousFlux, 683.0);
        QVERIFY(qAbs(r.luminance - 217.4) < 0.05);
        QCOMPARE(r.currentDensity, 100.0);
        QVERIFY(qAbs(r.currentEfficiency - 0.2174) < 0.0001);
    }

    void ledMetricsEdgeCases()
    {
        LedMetricsInput in;
        in.wavelengthsNm = {500, 501, 502};
        in.luminousEfficiency = {1, 1, 1};
        in.endIndex = 2;
        in.emittingArea = 2.0;
        in.dutCurrent = 5.0;

        // An all-zero spectrum is not an error: every flux and derived figure is 0 and no flag is
        // set.
        in.spectralPower = {0, 0, 0};
        LedMetricsResult r = computeLedMetrics(in);
        QCOMPARE(r.flags, 0);
        QCOMPARE(r.radiantFlux, 0.0);
        QCOMPARE(r.photonFlux, 0.0);
        QCOMPARE(r.luminousFlux, 0.0);
        QCOMPARE(r.eqePercent, 0.0);
        QCOMPARE(r.luminance, 0.0);

        // A negative V-weighted integral with non-negative R and Q.
        in.spectralPower = {1, 1, 1};
        // Negative efficiency makes the luminous integral -2; it is clipped to 0 without a flag
        // while the radiant flux stays 2.
        in.luminousEfficiency = {-1, -1, -1};
        r = computeLedMetrics(in);
        QCOMPARE(r.flags, 0);
        QCOMPARE(r.luminousFlux, 0.0);
        QCOMPARE(r.radiantFlux, 2.0);

        in.luminousEfficiency = {1, 1, 1};
        // A negative radiant integral is flagged 0x080 and leaves the fluxes NaN.
        in.spectralPower = {-1, -1, -1};
        r = computeLedMetrics(in);
        QCOMPARE(r.flags, 0x080);
        QCOMPARE(r.errors, QString("Integrated LED emission must not be negative."));
        QVERIFY(std::isnan(r.radiantFlux));

        // Luminous-efficiency list of another length stops before the fluxes.
        in.spectralPower = {1, 1, 1};
        // The fluxes stay NaN, but current density needs only area and current: 5 / 2 × 100 = 250.
        in.luminousEfficiency = {1, 1};
        r = computeLedMetrics(in);
        QCOMPARE(r.flags, 0x001);
        QCOMPARE(r.errors, QString("All spectral arrays must have equal lengths."));
        QVERIFY(std::isnan(r.radiantFlux));
        QCOMPARE(r.currentDensity, 250.0);

        in.luminousEfficiency = {1, 1, 1};
        // Non-finite area and current give one sentence each under the single bit 0x004; the
        // spectral fluxes are still computed, and every figure needing area or current stays 0.
        in.emittingArea = kInf;
        in.dutCurrent = kNaN;
        r = computeLedMetrics(in);
        QCOMPARE(r.flags, 0x004);
        QCOMPARE(r.errors, QString("Emitting area must be finite. DUT current must be finite."));
        QCOMPARE(r.radiantFlux, 2.0);
        QCOMPARE(r.eqePercent, 0.0);
        QCOMPARE(r.luminance, 0.0);
        QCOMPARE(r.currentDensity, 0.0);

        // A flux that overflows is flagged and zeroed with its own sentence.
        in.emittingArea = 1.0;
        in.dutCurrent = 1.0;
        // Wavelengths of 1e100 make the power-times-wavelength integral non-finite while the
        // radiant flux stays finite; only the photon flux is zeroed, with bits 0x100 and 0x004.
        in.wavelengthsNm = {1e100, 2e100};
        in.spectralPower = {1e100, 1e100};
        in.luminousEfficiency = {0, 0};
        in.endIndex = 1;
        r = computeLedMetrics(in);
        QVERIFY(r.flags & 0x100);
        QVERIFY(r.flags & 0x004);
        QCOMPARE(r.photonFlux, 0.0);
        QVERIFY(r.errors.contains("Calculated photon flux is not finite and was set to zero."));
    }

    void tristimulusAndChromaticity()
    {
        const QList<double> w{400, 500, 600, 700};
        const QList<double> s{1, 1, 1, 1};
        const QList<double> xb{1, 1, 1, 1}, yb{2, 2, 2, 2}, zb{1, 1, 1, 1};
        // With a flat spectrum the trapezoids over 400..700 give X = 300, Y = 600, Z = 300, so x =
        // 300 / 1200 = 0.25 and y = 0.5.
        const TristimulusResult t = computeTristimulus(w, s, xb, yb, zb, 0, 3);
        QVERIFY(t.isValid());
        QCOMPARE(t.X, 300.0);
        QCOMPARE(t.Y, 600.0);
        QCOMPARE(t.x, 0.25);
        QCOMPARE(t.y, 0.5);

        // A zero X + Y + Z sum sets 0x040, leaves the tristimulus values 0 and the chromaticity
        // NaN.
        const TristimulusResult zero = computeTristimulus(w, {0, 0, 0, 0}, xb, yb, zb, 0, 3);
        QCOMPARE(zero.flags, 0x040);
        QVERIFY(!zero.isValid());
        QCOMPARE(zero.error, QString("The tristimulus normalization sum is zero or non-finite."));
        QCOMPARE(zero.X, 0.0);
        QVERIFY(std::isnan(zero.x));

        // The chromaticity range ends one sample after the last index.
        ChromaticityResult c = computeChromaticity(w, s, xb, yb, zb, 0, 2, kWhite, kWhite);
        QCOMPARE(c.flags, 0);
        QCOMPARE(c.x, 0.25);
        QCOMPARE(c.slopeXY, (0.25 - kWhite) / (0.5 - kWhite));
        QCOMPARE(c.slopeYX, (0.5 - kWhite) / (0.25 - kWhite));
        QVERIFY(std::isnan(c.dominantWavelengthNm));

        // End 3 would need a fifth sample, so it is refused as 0x002 with zeros, and INT_MAX is
        // refused the same way.
        c = computeChromaticity(w, s, xb, yb, zb, 0, 3, kWhite, kWhite);
        QCOMPARE(c.flags, 0x002);
        QCOMPARE(c.x, 0.0);
        QCOMPARE(c.slopeXY, 0.0);
        c = computeChromaticity(w, s, xb, yb, zb, 0, std::numeric_limits<int>::max(), kWhite, kWhite);
        QCOMPARE(c.flags, 0x002);
        QCOMPARE(c.error, QString("Color integration indices are outside the supplied arrays."));
    }

    // Chromaticity keeps 0x001 but moves the other bits it takes over: 0x004 to 0x010, 0x008 to
    // 0x020 and the tristimulus 0x040 to 0x100, with x left at 0.
    void chromaticityFlagMapping_data()
    {
        QTest::addColumn<QList<double>>("wavelengths");
        QTest::addColumn<QList<double>>("spectrum");
        QTest::addColumn<int>("flags");
        QTest::newRow("length 0x001") << QList<double>{1, 2, 3} << QList<double>{1, 1} << 0x001;
        QTest::newRow("non-finite 0x004 -> 0x010") << QList<double>{1, 2, 3} << QList<double>{1, kNaN, 1} << 0x010;
        QTest::newRow("not rising 0x008 -> 0x020") << QList<double>{1, 3, 2} << QList<double>{1, 1, 1} << 0x020;
        QTest::newRow("zero sum 0x040 -> 0x100") << QList<double>{1, 2, 3} << QList<double>{0, 0, 0} << 0x100;
    }

    void chromaticityFlagMapping()
    {
        QFETCH(QList<double>, wavelengths);
        QFETCH(QList<double>, spectrum);
        QFETCH(int, flags);
        const QList<double> ones{1, 1, 1};
        // End 1 reaches index 2, so three samples are needed and the range itself is sound.
        const ChromaticityResult c =
            computeChromaticity(wavelengths, spectrum, ones, ones, ones, 0, 1, kWhite, kWhite);
        QCOMPARE(c.flags, flags);
        QVERIFY(!c.error.isEmpty());
        QCOMPARE(c.x, 0.0);
    }

    // Each row places the point at white + (dx, dy); when |dy| ≤ |dx| the stored y/x slope picks
    // among T4..T6, otherwise the x/y slope picks among T1..T3.
    void dominantTableChoice_data()
    {
        QTest::addColumn<double>("dx");
        QTest::addColumn<double>("dy");
        QTest::addColumn<double>("table");
        // Near horizontal: the (y-yw)/(x-xw) family.
        QTest::newRow("T6 right, shallow") << 0.2 << 0.05 << 6.0;
        QTest::newRow("T5 left, shallow") << -0.2 << -0.02 << 5.0;
        // The T6 row has slope 0.25 to the right, T5 has 0.1 to the left, and this row's -0.25
        // goes to T4.
        QTest::newRow("T4 slope below range") << -0.2 << 0.05 << 4.0;
        QTest::newRow("equal magnitudes take the y/x family") << 0.2 << 0.2 << 6.0;
        // Near vertical: the (x-xw)/(y-yw) family.
        QTest::newRow("T3 right, steep") << 0.1 << 0.15 << 3.0;
        QTest::newRow("T2 left, steep") << -0.05 << -0.1 << 2.0;
        // This row's x/y slope of 0.1 lies right of white like the T3 row's 0.667, so side alone
        // does not pick T3; the low slope and the negative -0.25 both go to T1.
        QTest::newRow("T1 slope below range") << 0.02 << 0.2 << 1.0;
        QTest::newRow("T1 negative slope") << -0.05 << 0.2 << 1.0;
    }

    void dominantTableChoice()
    {
        QFETCH(double, dx);
        QFETCH(double, dy);
        QFETCH(double, table);
        ChromaticityResult c;
        c.x = kWhite + dx;
        c.y = kWhite + dy;
        c.slopeXY = dx / dy;
        c.slopeYX = dy / dx;
        // Each table holds one row whose key names it.
        QMap<double, double> t[6];
        for (int i = 0; i < 6; ++i)
            t[i].insert(i + 1, 0.0);
        const DominantWavelengthResult r =
            computeDominantWavelength(c, t[0], t[1], t[2], t[3], t[4], t[5], kWhite, kWhite);
        QCOMPARE(r.flags, 0);
        QCOMPARE(r.wavelengthNm, table);
    }

    void dominantSearch()
    {
        ChromaticityResult c;
        c.x = kWhite - 0.05;
        c.y = kWhite - 0.1;
        // Left of and below white with |dy| > |dx|, so the x/y slope 0.5 selects T2.
        c.slopeXY = 0.5;
        c.slopeYX = 2.0;
        const QMap<double, double> none;
        // Nearest slope wins; on equal distance the smaller wavelength.
        QMap<double, double> t2{{400, 0.4}, {410, 0.6}, {420, 0.55}, {430, kNaN}};
        DominantWavelengthResult r = computeDominantWavelength(c, none, t2, none, none, none, none, kWhite, kWhite);
        QCOMPARE(r.wavelengthNm, 420.0);
        // Without 420, both 400 and 410 are 0.1 away and the smaller key is returned.
        t2 = {{400, 0.4}, {410, 0.6}, {430, kNaN}};
        r = computeDominantWavelength(c, none, t2, none, none, none, none, kWhite, kWhite);
        QCOMPARE(r.wavelengthNm, 400.0);

        r = computeDominantWavelength(c, none, none, none, none, none, none, kWhite, kWhite);
        QCOMPARE(r.flags, 0x080);
        QCOMPARE(r.error, QString("The selected dominant wavelength lookup table is empty."));
        QVERIFY(std::isnan(r.wavelengthNm));
        const QMap<double, double> allNaN{{400, kNaN}, {410, kNaN}};
        r = computeDominantWavelength(c, none, allNaN, none, none, none, none, kWhite, kWhite);
        QCOMPARE(r.flags, 0x080);
        QCOMPARE(r.error, QString("The selected dominant wavelength lookup table has no finite entries."));
    }

    void dominantUndefined()
    {
        const QMap<double, double> t{{500, 1.0}};
        ChromaticityResult c; // 0.0 / 0.0 with slopes 0
        c.x = kWhite;
        c.y = kWhite;
        // At the white point with NaN slopes there is no direction, flagged 0x040.
        c.slopeXY = kNaN;
        c.slopeYX = kNaN;
        DominantWavelengthResult r = computeDominantWavelength(c, t, t, t, t, t, t, kWhite, kWhite);
        QCOMPARE(r.flags, 0x040);
        QCOMPARE(r.error, QString("Dominant wavelength direction is undefined."));

        c.x = kNaN;
        r = computeDominantWavelength(c, t, t, t, t, t, t, kWhite, kWhite);
        QCOMPARE(r.flags, 0x040);

        // Away from white, NaN slopes give a different sentence under the same bit.
        c.x = 0.5;
        c.y = 0.4;
        r = computeDominantWavelength(c, t, t, t, t, t, t, kWhite, kWhite);
        QCOMPARE(r.flags, 0x040);
        QCOMPARE(r.error, QString("Dominant wavelength slope is not finite."));

        // One slope not finite: the other family is searched.
        c.slopeXY = kNaN;
        // The stored slopes are used as given rather than recomputed from x and y; with slopeXY
        // NaN the y/x family decides, and slope 0 on the right gives T6.
        c.slopeYX = 0.0;
        QMap<double, double> marks[6];
        for (int i = 0; i < 6; ++i)
            marks[i].insert(i + 1, 0.0);
        r = computeDominantWavelength(c, marks[0], marks[1], marks[2], marks[3], marks[4], marks[5], kWhite, kWhite);
        QCOMPARE(r.wavelengthNm, 6.0);
        // With slopeYX NaN the x/y family is searched even though |dx| > |dy|, and slope 0 falls
        // to T1.
        c.slopeXY = 0.0;
        c.slopeYX = kNaN;
        r = computeDominantWavelength(c, marks[0], marks[1], marks[2], marks[3], marks[4], marks[5], kWhite, kWhite);
        QCOMPARE(r.wavelengthNm, 1.0);
    }

    void ratios()
    {
        // Transmission is the first array over third minus second, times 100: 50 / 100 and 100 /
        // 400; reflection is the same ratio and absorbance is -log10 of the fraction, log10 2 and
        // log10 4.
        RatioSpectraResult r = computeRatioSpectra({50, 100}, {100, 0}, {200, 400});
        QCOMPARE(r.flags, 0);
        QCOMPARE(r.transmissionPercent, (QList<double>{50.0, 25.0}));
        QCOMPARE(r.reflectionPercent, r.transmissionPercent);
        QVERIFY(qAbs(r.absorbance[0] - 0.30103) < 1e-5);
        QVERIFY(qAbs(r.absorbance[1] - std::log10(4.0)) < 1e-12);

        // Reference equal to dark at two samples: NaN there only, one sentence.
        r = computeRatioSpectra({10, 10, 10, 10}, {5, 5, 5, 5}, {5, 15, 5, 25});
        QCOMPARE(r.flags, 0x004);
        QCOMPARE(r.error, QString("Reference minus dark is zero for one or more samples."));
        QVERIFY(std::isnan(r.transmissionPercent[0]) && std::isnan(r.reflectionPercent[0])
                && std::isnan(r.absorbance[0]));
        QCOMPARE(r.transmissionPercent[1], 100.0);
        QVERIFY(std::isnan(r.absorbance[2]));
        QCOMPARE(r.transmissionPercent[3], 50.0);

        // Zero sample: transmission 0, absorbance undefined. Sentences in
        // order of first occurrence.
        r = computeRatioSpectra({0, kNaN, 0}, {0, 0, 0}, {10, 10, 0});
        QCOMPARE(r.flags, 0x008 | 0x010 | 0x004);
        QCOMPARE(r.transmissionPercent[0], 0.0);
        QVERIFY(std::isnan(r.absorbance[0]));
        QCOMPARE(r.error, QString("Dark-subtracted sample is zero; absorbance is undefined. "
                                  "One or more ratio inputs are not finite. "
                                  "Reference minus dark is zero for one or more samples."));

        // 1e300 / 1e-10 is beyond double range: transmission NaN under 0x010, the bit non-finite
        // inputs also use, with its own sentence first.
        r = computeRatioSpectra({1e300}, {0}, {1e-10});
        QCOMPARE(r.flags, 0x010);
        QVERIFY(std::isnan(r.transmissionPercent[0]));
        QVERIFY(r.error.startsWith("Transmission or reflection result is not finite."));

        // Empty arrays and either other array of another length all give 0x001 and empty outputs.
        for (const auto &args : {std::array<QList<double>, 3>{QList<double>{}, {}, {}},
                                 std::array<QList<double>, 3>{QList<double>{1, 2}, {1}, {1, 2}},
                                 std::array<QList<double>, 3>{QList<double>{1, 2}, {1, 2}, {1}}}) {
            r = computeRatioSpectra(args[0], args[1], args[2]);
            QCOMPARE(r.flags, 0x001);
            QCOMPARE(r.error, QString("Spectrum, dark, and reference arrays must have equal non-zero lengths."));
            QVERIFY(r.transmissionPercent.isEmpty() && r.absorbance.isEmpty());
        }
    }

    void uniqueMessages()
    {
        // Empty strings and exact duplicates are skipped while a different case is kept, and the
        // pointer variant ignores null.
        QStringList list;
        appendUniqueMessage(list, "A.");
        appendUniqueMessage(list, "");
        appendUniqueMessage(list, "A.");
        appendUniqueMessage(list, "a.");
        appendUniqueMessageToList(&list, "B.");
        appendUniqueMessageToList(nullptr, "C.");
        QCOMPARE(list, (QStringList{"A.", "a.", "B."}));

        LedMetricsResult r;
        double v = kInf;
        // A non-finite value is zeroed, 0x004 is set on the result and a sentence built from the
        // name is appended; a finite value is left as it is.
        zeroIfNotFinite(v, "radiance", r, list);
        QCOMPARE(v, 0.0);
        QCOMPARE(r.flags, 0x004);
        QCOMPARE(list.last(), QString("Calculated radiance is not finite and was set to zero."));
        double ok = 3.0;
        zeroIfNotFinite(ok, "radiance", r, list);
        QCOMPARE(ok, 3.0);
    }
};

ORV_TEST_GUILESS_MAIN(TestSpectralFormulas)
#include "tst_spectralformulas.moc"
