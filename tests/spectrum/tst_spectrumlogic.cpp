/*
 * Checks the spectrum page's logic that needs no widgets: MeasureType's table of display types 0
 * to 5 and the data each one needs, SpectrumCurveData's defaults and list lookup,
 * SpectrumPageMath's nearest index, auto-scale, peak and text formatting, and DemoSpectrum's grid
 * and formula. Data-driven slots give one row per case. The demo tests pin the formula with fixed
 * random numbers and pass in a generator to count how often it is called.
 */
#include "spectrum/DemoSpectrum.h"
#include "spectrum/MeasureType.h"
#include "spectrum/SpectrumCurveData.h"
#include "spectrum/SpectrumPageMath.h"
#include "tests/support/TestMain.h"

#include <cmath>
#include <limits>

namespace {
// Non-finite inputs for the auto-scale and peak cases.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();
} // namespace

// The widget-free parts of the spectrum page: the display-type table and
// its prerequisites, the curve record, the auto-scale and peak arithmetic,
// and the demo spectrum formula.
class TestSpectrumLogic : public QObject
{
    Q_OBJECT
private slots:
    // Each type id has one row: the tool button object name, the button text, the axis title, the
    // file suffix and the default axis range. The suffixes match the ones the history reader maps
    // to the same ids.
    void measureTypeTable_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("yTitle");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::newRow("Scope") << 0 << "toolButtonScope" << "光谱值" << "Scope[ADC Counts]" << ".sc" << -3000.0
                               << 200000.0;
        QTest::newRow("ScopeDark") << 1 << "toolButtonScopeDark" << "扣暗光谱"
                                   << "Scope Corrected for Dark[ADC Counts]" << ".scd" << -3000.0 << 200000.0;
        QTest::newRow("Absorbance") << 2 << "toolButtonAbsorbance" << "吸光度" << "Absorbance[A.U.]" << ".abs"
                                    << -0.1 << 3.0;
        QTest::newRow("Transmission") << 3 << "toolButtonTransmissivity" << "透射率" << "Transmission[%]" << ".trm"
                                      << -10.0 << 120.0;
        QTest::newRow("Reflection") << 4 << "toolButtonReflection" << "反射率" << "Reflection[%]" << ".rfl" << -10.0
                                    << 120.0;
        QTest::newRow("Power") << 5 << "toolButtonPower" << "光功率" << "Power[uW]" << ".pow" << 0.0 << 100.0;
    }
    void measureTypeTable()
    {
        QFETCH(int, type);
        const MeasureType::Info &row = MeasureType::info(type);
        QCOMPARE(row.id, type);
        // The button object name is held as 8-bit text and converted for the comparison.
        QTEST(QString::fromLatin1(row.buttonObjectName), "button");
        QTEST(row.buttonText, "text");
        QTEST(row.yAxisTitle, "yTitle");
        QTEST(row.fileSuffix, "suffix");
        // The free fileSuffix function must agree with the table row.
        QTEST(MeasureType::fileSuffix(type), "suffix");
        QTEST(row.defaultMin, "min");
        QTEST(row.defaultMax, "max");
    }

    // Ids outside 0 to 5 get the row with id -1, an empty suffix and no values, even from a record
    // whose scopeData is filled.
    void unknownTypesSelectNothing()
    {
        for (int type : {-1, 6, 42}) {
            QVERIFY(!MeasureType::isValid(type));
            QCOMPARE(MeasureType::info(type).id, -1);
            QVERIFY(MeasureType::fileSuffix(type).isEmpty());
            SpectrumCurveData c;
            c.scopeData = {1.0};
            c.measureType = type;
            QVERIFY(c.currentValues().isEmpty());
            QVERIFY(c.valuesOf(type).isEmpty());
        }
    }

    // The checks run in a fixed order: the dark background first, then a white reference for types
    // 2 to 4, then calibration coefficients for power. The first missing item's text is returned,
    // and the text is empty when nothing needed is missing.
    void prerequisites_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("reference");
        QTest::addColumn<bool>("coefficients");
        QTest::addColumn<QString>("refusal");
        const QString noDark = QStringLiteral("未发现暗背景数据");
        const QString noRef = QStringLiteral("未发现白参考数据");
        const QString noCal = QStringLiteral("未发现辐射校准系数");
        QTest::newRow("scope needs nothing") << 0 << false << false << false << QString();
        QTest::newRow("scope-dark without dark") << 1 << false << true << true << noDark;
        // Scope-dark needs only the dark background.
        QTest::newRow("scope-dark with dark") << 1 << true << false << false << QString();
        for (int t : {2, 3, 4}) {
            const QByteArray tag = QByteArray::number(t);
            QTest::newRow("no dark, type " + tag) << t << false << true << true << noDark;
            QTest::newRow("dark only, type " + tag) << t << true << false << true << noRef;
            QTest::newRow("dark and reference, type " + tag) << t << true << true << false << QString();
        }
        // Power with nothing present reports the dark background, not the coefficients.
        QTest::newRow("power without dark: dark first") << 5 << false << false << false << noDark;
        QTest::newRow("power without coefficients") << 5 << true << true << false << noCal;
        // Power needs dark data and coefficients but never a reference.
        QTest::newRow("power needs no reference") << 5 << true << false << true << QString();
    }
    void prerequisites()
    {
        QFETCH(int, type);
        QFETCH(bool, dark);
        QFETCH(bool, reference);
        QFETCH(bool, coefficients);
        QTEST(MeasureType::missingDataText(type, dark, reference, coefficients), "refusal");
    }

    void curveRecord()
    {
        // A default record has empty names, is hidden, has no graph and an invalid color, and
        // holds type 0 and zero counters.
        const SpectrumCurveData empty;
        QVERIFY(empty.displayName.isEmpty() && empty.curveKey.isEmpty());
        QVERIFY(!empty.visible && !empty.graph && !empty.color.isValid());
        QCOMPARE(empty.measureType, 0);
        QCOMPARE(empty.previousMeasureType, 0);
        QCOMPARE(empty.width, 0);
        QCOMPARE(empty.pixelIndex, 0);

        SpectrumCurveData c;
        c.wavelengths = {1, 2};
        // Each list holds its own index, so any wrong mapping from type to list shows up.
        const QList<QList<double>> lists = {{0}, {1}, {2}, {3}, {4}, {5}};
        c.scopeData = lists[0];
        c.scopeDarkData = lists[1];
        c.absorbanceData = lists[2];
        c.transmissionData = lists[3];
        c.reflectionData = lists[4];
        c.powerData = lists[5];
        // valuesOf(t) and currentValues with measureType t must give the same list.
        for (int t = 0; t < 6; ++t) {
            QCOMPARE(c.valuesOf(t), lists[t]);
            c.measureType = t;
            QCOMPARE(c.currentValues(), lists[t]);
        }
        QList<double> copy = c.wavelengthList();
        copy[0] = 99;
        QCOMPARE(c.wavelengths.first(), 1.0);   // a copy, not the record's list
    }

    void nearestKeyIndex_data()
    {
        QTest::addColumn<QList<double>>("keys");
        QTest::addColumn<double>("target");
        QTest::addColumn<int>("index");
        const QList<double> k = {400, 410, 420, 430, 440};
        // An empty list gives 0 rather than an error.
        QTest::newRow("empty") << QList<double>{} << 5.0 << 0;
        QTest::newRow("one point") << QList<double>{7} << 1000.0 << 0;
        // Targets outside the keys clamp to the first or last index.
        QTest::newRow("below first") << k << 100.0 << 0;
        QTest::newRow("above last") << k << 900.0 << 4;
        QTest::newRow("exact") << k << 430.0 << 3;
        // 417 is 3 away from 420 and 7 away from 410, so the result is index 2.
        QTest::newRow("nearer the upper") << k << 417.0 << 2;
        QTest::newRow("nearer the lower") << k << 412.0 << 1;
        QTest::newRow("just outside lower bound") << k << 399.0 << 0;
    }
    void nearestKeyIndex()
    {
        QFETCH(QList<double>, keys);
        QFETCH(double, target);
        QTEST(SpectrumPageMath::nearestKeyIndex(keys, target), "index");
    }

    void autoScaleRange()
    {
        // Values from 0 to 10 span 10, and the range widens by a tenth of that span on each side,
        // giving -1 and 11.
        auto r = SpectrumPageMath::autoScaleRange({10, 0, 5});
        QVERIFY(r.valid);
        QCOMPARE(r.lower, -1.0);
        QCOMPARE(r.upper, 11.0);

        // Equal values have no span, so no margin is added.
        r = SpectrumPageMath::autoScaleRange({7, 7, 7});
        QVERIFY(r.valid);
        QCOMPARE(r.lower, 7.0);
        QCOMPARE(r.upper, 7.0);

        QVERIFY(!SpectrumPageMath::autoScaleRange({}).valid);
        // Non-finite values (a dark pixel's absorbance) are left out.
        r = SpectrumPageMath::autoScaleRange({NaN, 0, Inf, 10, -Inf});
        QVERIFY(r.valid);
        QCOMPARE(r.lower, -1.0);
        QCOMPARE(r.upper, 11.0);
        QVERIFY(!SpectrumPageMath::autoScaleRange({NaN, Inf}).valid);
    }

    // The peak is the first largest finite value. Its text is rounded to a whole number, with
    // halves going away from zero, and written in plain digits; its wavelength is written with
    // three decimals and " nm". A list whose length differs from the wavelengths, or one with
    // nothing finite, gives no peak.
    void peak_data()
    {
        QTest::addColumn<QList<double>>("wavelengths");
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<QString>("valueText");
        QTest::addColumn<QString>("wavelengthText");
        const QList<double> w = {500, 500.5, 501.25, 502};
        QTest::newRow("first of equal maxima") << w << QList<double>{1, 9, 9, 3} << "9" << "500.500 nm";
        QTest::newRow("half rounds away from zero") << w << QList<double>{1, 2.5, 2, 0} << "3" << "500.500 nm";
        // -2.5 is the largest value and rounds to -3.
        QTest::newRow("negative half") << w << QList<double>{-2.5, -3, -4, -5} << "-3" << "500.000 nm";
        QTest::newRow("large value in plain digits") << w << QList<double>{1, 1234567.49, 0, 0} << "1234567"
                                                     << "500.500 nm";
        QTest::newRow("NaN skipped") << w << QList<double>{NaN, 4, 8, NaN} << "8" << "501.250 nm";
        QTest::newRow("length mismatch") << w << QList<double>{1, 2, 3} << "--" << "--";
        QTest::newRow("no values") << w << QList<double>{} << "--" << "--";
        QTest::newRow("nothing finite") << w << QList<double>{NaN, NaN, NaN, NaN} << "--" << "--";
    }
    void peak()
    {
        QFETCH(QList<double>, wavelengths);
        QFETCH(QList<double>, values);
        const auto p = SpectrumPageMath::findPeak(wavelengths, values);
        // The test itself writes "--" for an invalid peak.
        QTEST(p.valid ? SpectrumPageMath::peakValueText(p.value) : QStringLiteral("--"), "valueText");
        QTEST(p.valid ? SpectrumPageMath::peakWavelengthText(p.wavelength) : QStringLiteral("--"), "wavelengthText");
    }

    void cursorText()
    {
        // Both numbers are written with three decimals.
        QCOMPARE(SpectrumPageMath::cursorValueText(532.12345, -7.5), QStringLiteral("波长:532.123 值:-7.500"));
    }

    void demoGrid()
    {
        const QList<double> g = DemoSpectrum::wavelengthGrid();
        // 350 to 1100 nm in steps of 1 gives 751 points.
        QCOMPARE(g.size(), 751);
        QCOMPARE(g.first(), 350.0);
        QCOMPARE(g.last(), 1100.0);
        for (int i = 1; i < g.size(); ++i)
            QCOMPARE(g[i] - g[i - 1], 1.0);
    }

    void demoFormula()
    {
        // r mod 1000 = 500 is the noise-free value.
        const double clean550 = DemoSpectrum::value(550, 10, 500);
        // Two small terms, whose sum at 550 must stay below 2.
        const double tails = 16000 * std::exp(-100.0 * 100.0 / 968) + 12000 * std::exp(-80.0 * 80.0 / 648);
        // So the clean value at 550 with time 10 is 20400 plus those terms, to within 1e-9.
        QVERIFY(qAbs(clean550 - (20400 + tails)) < 1e-9);
        QVERIFY(tails < 2.0);
        // Noise limits: -100 (r mod 1000 = 0) and +99.8 (999).
        QVERIFY(qAbs(DemoSpectrum::value(550, 10, 1000) - (clean550 - 100)) < 1e-9);
        QVERIFY(qAbs(DemoSpectrum::value(550, 10, 999) - (clean550 + 99.8)) < 1e-9);
        // The whole sum scales with the time; below 0.1 ms counts as 0.1.
        QVERIFY(qAbs(DemoSpectrum::value(700, 100, 3) - 10 * DemoSpectrum::value(700, 10, 3)) < 1e-9);
        QVERIFY(qAbs(DemoSpectrum::value(700, 0.01, 3) - DemoSpectrum::value(700, 0.1, 3)) < 1e-12);
        // A negative time also counts as 0.1.
        QVERIFY(qAbs(DemoSpectrum::value(700, -5, 3) - DemoSpectrum::value(700, 0.1, 3)) < 1e-12);
    }

    void demoSpectrumWithCLibraryNoise()
    {
        // The C library's sequence differs between platforms: check bounds only.
        const QList<double> g = DemoSpectrum::wavelengthGrid();
        // spectrum draws its own random numbers, so each point is only checked to lie within the
        // noise band around its clean value.
        const QList<double> s = DemoSpectrum::spectrum(g, 10);
        QCOMPARE(s.size(), g.size());
        for (int i = 0; i < g.size(); ++i) {
            const double clean = DemoSpectrum::value(g[i], 10, 500);
            QVERIFY2(s[i] >= clean - 100 - 1e-9 && s[i] <= clean + 99.8 + 1e-9, qPrintable(QString::number(g[i])));
        }
        const QList<double> t = DemoSpectrum::spectrum(g, 10);
        // Two calls give different lists because each call draws new numbers.
        QVERIFY(s != t);   // fresh noise per call

        int calls = 0;
        // The supplied generator returns 500 and then 1500. Both leave 500 after mod 1000, so both
        // points are noise-free.
        const QList<double> scripted = DemoSpectrum::spectrum({450, 550}, 10, [&calls] { return 500 + 1000 * calls++; });
        QCOMPARE(calls, 2);   // one random number per point
        // The second point used 1500 and still equals the clean value at 550.
        QCOMPARE(scripted[1], DemoSpectrum::value(550, 10, 500));
    }
};

ORV_TEST_GUILESS_MAIN(TestSpectrumLogic)
#include "tst_spectrumlogic.moc"
