/*
 * Tests the numeric helpers: two boxcar smoothers (smoothBoxcar and smoothBoxcarPlain),
 * cubic-spline resampling of a wavelength table, optical correction and nearest-index lookup.
 * directBoxcar sums every window plainly and serves as the reference. countsLikeSpectrum and
 * signedNoise build seeded random inputs, so each data row sees the same values on every run. Each
 * data-driven slot is paired with a _data slot that fills its rows. The spline tests also check
 * that GSL errors come back as status codes instead of ending the process.
 */
#include "processing/SpectrumMath.h"
#include "tests/support/TestMain.h"

#include <QRandomGenerator>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_spline.h>

#include <cmath>
#include <limits>
#include <vector>

using Table = QMap<double, double>;

namespace {

// Bad values fed to the functions under test.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The boxcar written out directly: each window summed left to right.
std::vector<double> directBoxcar(const std::vector<double> &in, int halfWidth)
{
    const int n = int(in.size());
    std::vector<double> out(in);
    // Refused widths leave the copy unchanged: n = 5 gives (5 + 1) / 2 = 3, so h = 3 is accepted
    // and h = 4 refused; n = 4 gives 2, so h = 2 is accepted and h = 3 refused, matching the
    // fixed-case rows.
    if (n <= 0 || halfWidth <= 0 || (n + 1) / 2 < halfWidth)
        return out;
    for (int k = 0; k < n; ++k) {
        // The window shrinks near the edges so it stays centred, and both end samples (h = 0) keep
        // their values. For {1, 2, 3, 4, 10} with h = 2: k = 2 averages all five to 4, and k = 3
        // clamps to h = 1 and gives (3 + 4 + 10) / 3 = 17 / 3.
        const int h = std::min({halfWidth, k, n - 1 - k});
        double sum = 0.0;
        for (int j = k - h; j <= k + h; ++j)
            sum += in[size_t(j)];
        out[size_t(k)] = sum / (2 * h + 1);
    }
    return out;
}

// Sum of |x| over the window of sample k, divided by its size: the scale
// against which rounding of a window mean is judged.
double windowScale(const std::vector<double> &in, int k, int halfWidth)
{
    const int n = int(in.size());
    // Uses the same edge-clamped window as directBoxcar, so the tolerance covers exactly the
    // samples the mean came from. For signed data a window mean can cancel to near zero, and a
    // bound relative to that mean would be unreachable.
    const int h = std::min({halfWidth, k, n - 1 - k});
    double sum = 0.0;
    for (int j = k - h; j <= k + h; ++j)
        sum += std::abs(in[size_t(j)]);
    return sum / (2 * h + 1);
}

std::vector<double> countsLikeSpectrum(int n, quint32 seed)
{
    // A low baseline with noise and one tall peak, as a spectrometer delivers.
    QRandomGenerator rng(seed);
    std::vector<double> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        // A Gaussian of height 60000 centred at 0.4 n, with a width of 0.01 n, on a baseline of 3
        // plus noise in [0, 2). Every value is positive, so a tolerance relative to the value
        // itself makes sense.
        const double peak = 60000.0 * std::exp(-std::pow((i - n * 0.4) / (n * 0.01), 2));
        v[size_t(i)] = 3.0 + peak + rng.generateDouble() * 2.0;
    }
    return v;
}

std::vector<double> signedNoise(int n, quint32 seed)
{
    QRandomGenerator rng(seed);
    std::vector<double> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[size_t(i)] = (rng.generateDouble() - 0.5) * std::pow(10.0, rng.bounded(-6, 7));
    return v;
}

} // namespace

class TestSpectrumMath : public QObject
{
    Q_OBJECT
private slots:
    void boxcarFixedCases_data()
    {
        QTest::addColumn<QList<double>>("input");
        QTest::addColumn<int>("halfWidth");
        QTest::addColumn<QList<double>>("expected");
        const QList<double> five{1, 2, 3, 4, 10};
        // k = 3 has h = 1: (3 + 4 + 10) / 3.
        QTest::newRow("h1") << five << 1 << QList<double>{1, 2, 3, 17.0 / 3, 10};
        QTest::newRow("h2") << five << 2 << QList<double>{1, 2, 4, 17.0 / 3, 10};
        // The middle sample can use at most h = 2 within five points, so the result equals the h2
        // row.
        QTest::newRow("h3 is the largest for 5 points") << five << 3 << QList<double>{1, 2, 4, 17.0 / 3, 10};
        QTest::newRow("h4 refused") << five << 4 << five;
        // k = 1 clamps to h = 1, giving (1 + 2 + 3) / 3 = 2, and k = 2 gives (2 + 3 + 7) / 3 = 4.
        QTest::newRow("4 points allow h2") << QList<double>{1, 2, 3, 7} << 2 << QList<double>{1, 2, 4, 7};
        QTest::newRow("4 points refuse h3") << QList<double>{1, 2, 3, 7} << 3 << QList<double>{1, 2, 3, 7};
        // (1 + 1) / 2 = 1 allows h = 1, but the only sample has h clamped to 0 and keeps its
        // value.
        QTest::newRow("one sample h1") << QList<double>{5} << 1 << QList<double>{5};
        QTest::newRow("h0") << five << 0 << five;
        QTest::newRow("negative h") << five << -2 << five;
    }

    void boxcarFixedCases()
    {
        QFETCH(QList<double>, input);
        QFETCH(int, halfWidth);
        QFETCH(QList<double>, expected);
        QList<double> a = input;
        // Each form works on its own copy and must match the same expected list.
        smoothBoxcar(a.data(), int(a.size()), halfWidth);
        QCOMPARE(a, expected);
        QList<double> b = input;
        smoothBoxcarPlain(b.data(), int(b.size()), halfWidth);
        QCOMPARE(b, expected);
    }

    void boxcarRefusesNullAndEmpty()
    {
        // A null pointer with a positive count must return without touching memory; the test
        // passes if nothing crashes.
        smoothBoxcar(nullptr, 5, 1);
        smoothBoxcarPlain(nullptr, 5, 1);
        double one = 7.0;
        smoothBoxcar(&one, 0, 1);
        QCOMPARE(one, 7.0);
    }

    // The plain form is the reference: it must equal the direct sum exactly;
    // the running form for wide windows must agree within 1e-9 of the
    // window's magnitude (and of the value itself for positive spectra).
    void boxcarMatchesDirectSum_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("halfWidth");
        // Three lengths, one of them odd, with widths up to (count + 1) / 2, the widest the
        // refusal rule accepts (1001 gives 501).
        for (int count : {2048, 4096, 1001})
            for (int h : {1, 5, 12, 13, 40, 200, (count + 1) / 2})
                QTest::addRow("n%d h%d", count, h) << count << h;
    }

    void boxcarMatchesDirectSum()
    {
        QFETCH(int, count);
        QFETCH(int, halfWidth);
        for (int kind = 0; kind < 2; ++kind) {
            // Seeds depend on the width, so each row gets different but reproducible data.
            const std::vector<double> in = kind == 0 ? countsLikeSpectrum(count, 7u + quint32(halfWidth))
                                                     : signedNoise(count, 11u + quint32(halfWidth));
            const std::vector<double> expected = directBoxcar(in, halfWidth);

            std::vector<double> plain = in;
            smoothBoxcarPlain(plain.data(), count, halfWidth);
            for (int k = 0; k < count; ++k) {
                // An exact comparison: the plain form has to add the samples in the same order as
                // directBoxcar.
                if (plain[size_t(k)] != expected[size_t(k)])
                    QFAIL(qPrintable(QString("plain form differs at %1: %2 vs %3")
                                         .arg(k).arg(plain[size_t(k)], 0, 'g', 17)
                                         .arg(expected[size_t(k)], 0, 'g', 17)));
            }

            std::vector<double> fast = in;
            smoothBoxcar(fast.data(), count, halfWidth);
            for (int k = 0; k < count; ++k) {
                const double e = expected[size_t(k)];
                const double scale = kind == 0 ? std::abs(e) : windowScale(in, k, halfWidth);
                // Written as a negated <= so that a NaN difference also fails.
                if (!(std::abs(fast[size_t(k)] - e) <= 1e-9 * scale))
                    QFAIL(qPrintable(QString("kind %1 sample %2: %3 vs %4")
                                         .arg(kind).arg(k).arg(fast[size_t(k)], 0, 'g', 17)
                                         .arg(e, 0, 'g', 17)));
            }
        }
    }

    // A NaN or infinity spoils only the windows that hold it, as in the
    // direct sum, whatever the window width.
    void boxcarNonFiniteStaysLocal_data()
    {
        QTest::addColumn<int>("halfWidth");
        QTest::addColumn<double>("bad");
        QTest::newRow("h5 nan") << 5 << kNaN;
        QTest::newRow("h100 nan") << 100 << kNaN;
        QTest::newRow("h100 inf") << 100 << kInf;
        // Not a non-finite value, but large enough that a running sum adding and later removing it
        // loses the small samples around it.
        QTest::newRow("h100 huge") << 100 << 1e306;
    }

    void boxcarNonFiniteStaysLocal()
    {
        QFETCH(int, halfWidth);
        QFETCH(double, bad);
        std::vector<double> in = countsLikeSpectrum(1024, 3);
        // Sample 500 lies far from both ends of the 1024 samples, so windows near the ends never
        // contain it.
        in[500] = bad;
        const std::vector<double> expected = directBoxcar(in, halfWidth);
        std::vector<double> out = in;
        smoothBoxcar(out.data(), int(out.size()), halfWidth);
        for (size_t k = 0; k < in.size(); ++k) {
            const double e = expected[k];
            if (std::isnan(e))
                QVERIFY2(std::isnan(out[k]), qPrintable(QString::number(k)));
            else
                QVERIFY2(out[k] == e || std::abs(out[k] - e) <= 1e-9 * std::abs(e), qPrintable(QString::number(k)));
        }
        // The end windows are clamped to h = 0, so they must stay finite whatever the width.
        QVERIFY(std::isfinite(out[0]) && std::isfinite(out[in.size() - 1]));
    }

    void splineGrid()
    {
        const QMap<double, double> table{{400, 1.0}, {401, 3.0}, {402, 2.0}};
        // A step of 0.5 over 400..402 gives five keys, both ends included, and the table nodes
        // keep their values.
        const QMap<double, double> grid = resampleCubicSpline(table, 0.5);
        QCOMPARE(grid.keys(), (QList<double>{400, 400.5, 401, 401.5, 402}));
        QCOMPARE(grid.value(400), 1.0);
        QCOMPARE(grid.value(401), 3.0);
        QCOMPARE(grid.value(402), 2.0);

        // A natural spline: zero curvature at the ends. Through (0,0) (1,1)
        // (2,0) the middle second derivative is -3, so S(0.5) = 0.6875.
        const QMap<double, double> hat = resampleCubicSpline({{0, 0}, {1, 1}, {2, 0}}, 0.5);
        QCOMPARE(hat.value(0.5), 0.6875);
        QCOMPARE(hat.value(1.5), 0.6875);

        // A step of 0.01 nm over 380..780 nm stays within the table.
        QMap<double, double> wide;
        // A node every 5 nm, 81 in all.
        for (int w = 380; w <= 780; w += 5)
            wide.insert(w, std::sin(w / 50.0));
        const QMap<double, double> fine = resampleCubicSpline(wide, 0.01);
        // 400 / 0.01 = 40000 steps, so there are 40001 points if the end is reached. Rounding in
        // the stepped key may drop the last one, hence the range.
        QVERIFY(fine.size() >= 40000 && fine.size() <= 40001);
        QCOMPARE(fine.firstKey(), 380.0);
        // The last key lies within about two steps of 780.
        QVERIFY(fine.lastKey() <= 780.0 && fine.lastKey() > 779.98);
        QVERIFY(qAbs(fine.value(fine.firstKey()) - std::sin(380 / 50.0)) < 1e-12);
    }

    // Tables the spline cannot carry come back empty; the process is not
    // ended by the numeric library and no loop runs for ever.
    void splineRefusals_data()
    {
        QTest::addColumn<Table>("table");
        QTest::addColumn<double>("step");
        const QMap<double, double> good{{400, 1}, {401, 2}, {402, 3}};
        QTest::newRow("empty") << QMap<double, double>() << 0.01;
        QTest::newRow("one point") << QMap<double, double>{{400, 1}} << 0.01;
        // Together with the rows above, this shows that fewer than three points are refused.
        QTest::newRow("two points") << QMap<double, double>{{400, 1}, {401, 2}} << 0.01;
        QTest::newRow("step zero") << good << 0.0;
        QTest::newRow("step negative") << good << -0.5;
        QTest::newRow("step nan") << good << kNaN;
        QTest::newRow("step inf") << good << kInf;
        QTest::newRow("nan value") << QMap<double, double>{{400, 1}, {401, kNaN}, {402, 3}} << 0.01;
        QTest::newRow("inf value") << QMap<double, double>{{400, 1}, {401, -kInf}, {402, 3}} << 0.01;
        QTest::newRow("inf key") << QMap<double, double>{{400, 1}, {401, 2}, {kInf, 3}} << 0.01;
        QTest::newRow("-inf key") << QMap<double, double>{{-kInf, 1}, {401, 2}, {402, 3}} << 0.01;
        // A step of 1e-7 over 2 nm would need about twenty million points, and the grid is refused
        // instead.
        QTest::newRow("grid too large") << good << 1e-7;
        // 1 is below half the spacing of doubles near 1e16: t + step == t.
        QTest::newRow("step lost in rounding") << QMap<double, double>{{1e16, 1}, {1e16 + 2, 2}, {1e16 + 4, 3}} << 1.0;
    }

    void splineRefusals()
    {
        // QFETCH is a macro, so the type is written through the Table alias because the comma in
        // QMap<double, double> would split its arguments.
        QFETCH(Table, table);
        QFETCH(double, step);
        QVERIFY(resampleCubicSpline(table, step).isEmpty());
    }

    // GSL's default handler ends the process on any error; the resampler
    // switches it off and checks the status codes instead.
    void gslErrorHandlerOff()
    {
        // Calls the resampler first so that its handler setting is in effect for the checks below.
        QVERIFY(!resampleCubicSpline({{1, 1}, {2, 4}, {3, 9}}, 0.5).isEmpty());
        // gsl_set_error_handler returns the previous handler, so setting and restoring it reads
        // the current one without changing it.
        gsl_error_handler_t *previous = gsl_set_error_handler(nullptr);
        gsl_set_error_handler(previous);
        QVERIFY(previous != nullptr); // null is the aborting default
        // With the handler off a failing call only returns its status.
        double y = 0;
        gsl_interp_accel *acc = gsl_interp_accel_alloc();
        const double xs[3] = {0, 1, 2}, ys[3] = {0, 1, 0};
        gsl_spline *spline = gsl_spline_alloc(gsl_interp_cspline, 3);
        QCOMPARE(gsl_spline_init(spline, xs, ys, 3), GSL_SUCCESS);
        // 5.0 lies outside the knots 0..2, so the evaluation fails and, with the handler off, only
        // returns a non-success status.
        QVERIFY(gsl_spline_eval_e(spline, 5.0, acc, &y) != GSL_SUCCESS);
        gsl_spline_free(spline);
        gsl_interp_accel_free(acc);
    }

    void opticalCorrection()
    {
        const QString factorError = "Optical correction factor must be finite and greater than zero.";
        // Zero, negative, NaN and infinite factors each give an empty result and the same message.
        for (double bad : {0.0, -1.0, kNaN, kInf}) {
            const OpticalCorrectionResult r = applyOpticalCorrection({1, 2}, bad);
            QVERIFY(r.corrected.isEmpty());
            QCOMPARE(r.error, factorError);
        }
        // A non-finite sample is still multiplied and kept in place, and the error is set
        // alongside the result.
        OpticalCorrectionResult r = applyOpticalCorrection({1, kInf, 3}, 2.0);
        QCOMPARE(r.corrected.size(), 3);
        QCOMPARE(r.corrected[0], 2.0);
        QVERIFY(std::isinf(r.corrected[1]));
        QCOMPARE(r.corrected[2], 6.0);
        QCOMPARE(r.error, QString("Optical power contains a non-finite sample."));
        // Empty input with a valid factor is no error.
        r = applyOpticalCorrection({}, 1.0);
        QVERIFY(r.corrected.isEmpty());
        QVERIFY(r.error.isEmpty());
        // Negative samples are allowed: 0.5 × 1.5 = 0.75 and -1 × 1.5 = -1.5.
        r = applyOpticalCorrection({0.5, -1}, 1.5);
        QCOMPARE(r.corrected, (QList<double>{0.75, -1.5}));
        QVERIFY(r.error.isEmpty());
    }

    void nearestIndexCases_data()
    {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<double>("x");
        QTest::addColumn<int>("index");
        const QList<double> three{400, 401, 402};
        // An empty list and a NaN query both give index 0.
        QTest::newRow("empty") << QList<double>{} << 5.0 << 0;
        QTest::newRow("single") << QList<double>{7} << 100.0 << 0;
        QTest::newRow("401.4") << three << 401.4 << 1;
        QTest::newRow("401.6") << three << 401.6 << 2;
        QTest::newRow("above") << three << 1000.0 << 2;
        QTest::newRow("below") << three << -5.0 << 0;
        QTest::newRow("exact") << three << 402.0 << 2;
        // A tie between equal distances goes to the lower index.
        QTest::newRow("tie keeps element 0") << QList<double>{1, 3} << 2.0 << 0;
        // Probes 2 first (distance .5), then 3 (also .5): the first stays.
        QTest::newRow("tie keeps first probed") << QList<double>{0, 1, 2, 3, 4} << 2.5 << 2;
        QTest::newRow("nan x") << three << kNaN << 0;
    }

    void nearestIndexCases()
    {
        QFETCH(QList<double>, values);
        QFETCH(double, x);
        QFETCH(int, index);
        QCOMPARE(nearestWavelengthIndex(values.constData(), int(values.size()), x), index);
    }

    void nearestIndexOnFineGrid()
    {
        // A null pointer with a positive count also gives 0.
        QCOMPARE(nearestWavelengthIndex(nullptr, 10, 1.0), 0);
        // 80 001 points, 300.00 .. 1100.00 nm, built by repeated addition.
        std::vector<double> grid;
        // Repeated addition drifts off exact hundredths, so the grid is not quite uniform. The
        // check below therefore compares distances, not indices.
        for (double t = 300.0; t <= 1100.0; t += 0.01)
            grid.push_back(t);
        QRandomGenerator rng(5);
        for (int q = 0; q < 2000; ++q) {
            // Queries from 290 to 1110 reach past both ends of the grid.
            const double x = 290.0 + rng.generateDouble() * 820.0;
            const int got = nearestWavelengthIndex(grid.data(), int(grid.size()), x);
            double best = std::abs(grid[0] - x);
            for (double g : grid)
                best = std::min(best, std::abs(g - x));
            // Any index at the smallest distance is accepted, so ties pass either way.
            QCOMPARE(std::abs(grid[size_t(got)] - x), best);
        }
    }
};

ORV_TEST_GUILESS_MAIN(TestSpectrumMath)
#include "tst_spectrummath.moc"
