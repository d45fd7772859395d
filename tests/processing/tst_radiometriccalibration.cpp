#include "processing/RadiometricCalibration.h"
#include "processing/SpectrumWorker.h"
#include "tests/support/HostileFiles.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QSignalSpy>
#include <QTextStream>

#include <cmath>
#include <limits>

// The lamp file and the coefficient computation, called directly: what a
// lamp file gives, which inputs are refused and with which text, where the
// coefficients go, and that the processing worker turns a frame of the lamp
// back into the lamp's values with them.
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Message {
    int level;
    QString text;
};

struct Run {
    RadiometricResult result;
    QList<Message> messages;
    QStringList texts(int level) const
    {
        QStringList out;
        for (const Message &m : messages) {
            if (m.level == level)
                out << m.text;
        }
        return out;
    }
};

Run compute(const RadiometricInputs &inputs)
{
    Run run;
    run.result = computeRadiometricCoefficients(inputs, [&](int level, const QString &text) {
        run.messages.append({level, text});
    });
    return run;
}

QList<double> ramp(int n, double start, double step)
{
    QList<double> v;
    for (int i = 0; i < n; ++i)
        v.append(start + i * step);
    return v;
}

QMap<double, double> lamp(double from, double to, double step, double (*value)(double))
{
    QMap<double, double> table;
    for (double nm = from; nm <= to + 1e-9; nm += step)
        table.insert(nm, value(nm));
    return table;
}

double flat(double) { return 2.0; }
double sloped(double nm) { return 0.5 + nm / 1000.0; }

// Spectrometer of 1 nm pixels, dark 100 counts, S0 1100 counts, 100 ms.
RadiometricInputs inputs(const QMap<double, double> &table, double firstNm, int pixels)
{
    RadiometricInputs in;
    in.lampTable = table;
    in.wavelengths = ramp(pixels, firstNm, 1.0);
    in.darkSpectrum = QList<double>(pixels, 100.0);
    in.s0Spectrum = QList<double>(pixels, 1100.0);
    in.darkIntegrationTimeMs = 100.0;
    in.s0IntegrationTimeMs = 100.0;
    return in;
}

LampFileContent parse(const QByteArray &bytes)
{
    QTextStream in(bytes);
    return parseLampText(in);
}

} // namespace

class TestRadiometricCalibration : public QObject
{
    Q_OBJECT
private slots:
    void lampLines_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("valid");
        QTest::addColumn<int>("skipped");
        QTest::addColumn<double>("wavelength");
        QTest::addColumn<double>("value");
        QTest::newRow("semicolon") << QByteArray("500;0.00123") << 1 << 0 << 500.0 << 0.00123;
        QTest::newRow("blanks") << QByteArray("  500   0.00123  ") << 1 << 0 << 500.0 << 0.00123;
        QTest::newRow("comma and tab") << QByteArray("500,\t0.00123") << 1 << 0 << 500.0 << 0.00123;
        QTest::newRow("further fields") << QByteArray("500 0.00123 x y") << 1 << 0 << 500.0 << 0.00123;
        QTest::newRow("NUL characters") << QByteArray("5\0" "00 0.001\0" "23", 13) << 1 << 0 << 500.0 << 0.00123;
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF" "500 0.00123") << 1 << 0 << 500.0 << 0.00123;
        QTest::newRow("wavelength only") << QByteArray("500") << 0 << 1 << 0.0 << 0.0;
        QTest::newRow("text") << QByteArray("nm power") << 0 << 1 << 0.0 << 0.0;
        QTest::newRow("hash comment") << QByteArray("# 500 1") << 0 << 0 << 0.0 << 0.0;
        QTest::newRow("slash comment") << QByteArray("  // 500 1") << 0 << 0 << 0.0 << 0.0;
        QTest::newRow("empty") << QByteArray("   ") << 0 << 0 << 0.0 << 0.0;
        QTest::newRow("nan wavelength") << QByteArray("nan 1") << 0 << 1 << 0.0 << 0.0;
        QTest::newRow("infinite value") << QByteArray("500 inf") << 0 << 1 << 0.0 << 0.0;
        QTest::newRow("negative infinity") << QByteArray("-inf,2") << 0 << 1 << 0.0 << 0.0;
    }

    void lampLines()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, valid);
        QFETCH(int, skipped);
        const LampFileContent content = parse(text);
        QVERIFY(content.opened);
        QCOMPARE(content.validLines, valid);
        QCOMPARE(content.skippedLines, skipped);
        QCOMPARE(int(content.table.size()), valid);
        if (valid) {
            QFETCH(double, wavelength);
            QFETCH(double, value);
            QCOMPARE(content.table.firstKey(), wavelength);
            QCOMPARE(content.table.first(), value);
        }
    }

    void lampFileAsAWhole()
    {
        const LampFileContent content = parse("# lamp\n400 1\n\n450;2\n400 3\nbad\n500,4\n");
        QCOMPARE(content.table, (QMap<double, double>{{400, 3}, {450, 2}, {500, 4}})); // the later 400 wins
        QCOMPARE(content.validLines, 4);
        QCOMPARE(content.skippedLines, 1);

        TestSandbox box;
        QVERIFY(!readLampFile(box.path(QStringLiteral("missing.txt"))).opened);
        QVERIFY(!readLampFile(QString()).opened);
        writeTestFile(box.path(QStringLiteral("lamp.txt")), "400 1\n500 2\n600 3\n");
        const LampFileContent read = readLampFile(box.path(QStringLiteral("lamp.txt")));
        QVERIFY(read.opened);
        QCOMPARE(read.table.size(), 3);
    }

    // Files far beyond any lamp table: one larger than the size bound is
    // refused unread (a sparse file of zero bytes, which the reader would
    // otherwise read and find empty), one with a point more than the point
    // bound is refused with nothing kept, and a device that never ends is
    // not opened at all. The bound itself still loads.
    void lampFileBounds()
    {
        TestSandbox box;
        const QString huge = box.path(QStringLiteral("huge.txt"));
        QVERIFY(HostileFiles::writeSparseFile(huge, kMaximumLampFileBytes + 1));
        LampFileContent read = readLampFile(huge);
        QVERIFY(read.opened);
        QCOMPARE(read.refusal, LampFileContent::Refusal::TooLarge);
        QVERIFY(read.table.isEmpty());
        QCOMPARE(read.fileBytes, kMaximumLampFileBytes + 1);
        QCOMPARE(lampRefusalText(read), QStringLiteral("灯文件过大（16.0 MB，上限 16 MB），未加载"));

        const QString many = box.path(QStringLiteral("many.txt"));
        QVERIFY(HostileFiles::writeHugeLampFile(many, kMaximumLampPoints + 1));
        read = readLampFile(many);
        QCOMPARE(read.refusal, LampFileContent::Refusal::TooManyPoints);
        QVERIFY(read.table.isEmpty());
        QCOMPARE(lampRefusalText(read), QStringLiteral("灯文件数据点过多（超过 100000 个），未加载"));

        // Lines repeating one wavelength count once.
        QByteArray repeated;
        for (int i = 0; i < 5; ++i)
            repeated += "400 1\n500 2\n600 3\n";
        QTextStream in(repeated);
        const LampFileContent again = parseLampText(in, 3);
        QCOMPARE(again.refusal, LampFileContent::Refusal::None);
        QCOMPARE(again.table.size(), 3);
        QCOMPARE(again.validLines, 15);

        const QString bound = box.path(QStringLiteral("bound.txt"));
        QVERIFY(HostileFiles::writeHugeLampFile(bound, kMaximumLampPoints));
        read = readLampFile(bound);
        QCOMPARE(read.refusal, LampFileContent::Refusal::None);
        QCOMPARE(read.table.size(), kMaximumLampPoints);
        QVERIFY(lampRefusalText(read).isEmpty());

        if (QFileInfo(QStringLiteral("/dev/zero")).exists())
            QVERIFY(!readLampFile(QStringLiteral("/dev/zero")).opened);
        QVERIFY(!readLampFile(box.path(QString())).opened);   // a folder
    }

    // Each missing or mismatched input, in the order they are checked; a
    // refusal says why at level 1 and gives nothing.
    void refusals_data()
    {
        QTest::addColumn<int>("damage");
        QTest::addColumn<QString>("text");
        QTest::newRow("no lamp") << 0 << QStringLiteral("灯文件数据错误");
        QTest::newRow("two lamp points") << 1 << QStringLiteral("灯文件数据错误");
        QTest::newRow("no wavelengths") << 2 << QStringLiteral("波长数据错误");
        QTest::newRow("no S0") << 3 << QStringLiteral("定标光源数据错误");
        QTest::newRow("no dark") << 4 << QStringLiteral("暗背景数据错误");
        QTest::newRow("2047 wavelengths for 2048 counts") << 5 << QStringLiteral("定标光源数据或暗背景数据长度错误");
        QTest::newRow("S0 at another time") << 6 << integrationTimeMismatchText(100, 150);
        QTest::newRow("lamp that rises nowhere") << 7 << QStringLiteral("灯文件数据错误");
    }

    void refusals()
    {
        QFETCH(int, damage);
        QFETCH(QString, text);
        RadiometricInputs in = inputs(lamp(300, 1100, 10, flat), 200, 2048);
        switch (damage) {
        case 0: in.lampTable.clear(); break;
        case 1: in.lampTable = {{400, 1}, {500, 2}}; break;
        case 2: in.wavelengths.clear(); in.darkSpectrum.clear(); break;
        case 3: in.s0Spectrum.clear(); break;
        case 4: in.darkSpectrum.clear(); break;
        case 5: in.wavelengths.removeLast(); break;
        case 6: in.s0IntegrationTimeMs = 150; break;
        case 7: in.lampTable = {{400, 1}, {500, kNaN}, {600, 3}}; break;
        }
        const Run run = compute(in);
        QVERIFY(!run.result.ok);
        QVERIFY(run.result.coefficients.isEmpty());
        QVERIFY(run.result.params.isEmpty());
        QCOMPARE(run.texts(1), QStringList{text});
    }

    // (integration time in s) x lamp / (S0 - dark), and the processing
    // worker gives the lamp back from a frame of the lamp.
    void coefficientsGiveTheLampBack()
    {
        RadiometricInputs in = inputs(lamp(300, 1100, 10, sloped), 200, 901);
        for (int i = 0; i < in.s0Spectrum.size(); ++i)
            in.s0Spectrum[i] = 100.0 + 500.0 + 3.0 * i; // S0 - dark varies over the pixels
        const Run run = compute(in);
        QVERIFY(run.result.ok);
        QCOMPARE(run.texts(0), QStringList{QStringLiteral("辐射定标计算中...")});
        QVERIFY(run.texts(1).isEmpty());
        QCOMPARE(run.result.coefficients.size(), 901);
        QCOMPARE(run.result.params.size(), 901);
        const int at500 = 300; // 200 nm + 300 pixels
        const double expected = 0.1 * sloped(500) / (500.0 + 3.0 * at500);
        QVERIFY(std::abs(run.result.coefficients.value(500.0) / expected - 1.0) < 1e-9);
        QCOMPARE(run.result.params.value(500.0),
                 (RadiationCalibratingParams{100.0, run.result.params.value(500.0).lamp, in.s0Spectrum[at500],
                                             run.result.coefficients.value(500.0)}));
        QVERIFY(std::abs(run.result.params.value(500.0).lamp - sloped(500)) < 1e-9);

        SpectrumWorker worker;
        QSignalSpy spy(&worker, &SpectrumWorker::retDataprocess);
        SpectrumCommon::device_info frame;
        frame.serial_number = QStringLiteral("SN1");
        frame.wavelengths = in.wavelengths;
        frame.spectrum_data = in.s0Spectrum;
        frame.dark_data = in.darkSpectrum;
        frame.integration_time = in.darkIntegrationTimeMs;
        frame.calibration_coefficients = run.result.coefficients.values();
        worker.onReqDataProcess(frame);
        QCOMPARE(spy.count(), 1);
        const QList<double> power = spy.first().first().value<SpectrumCommon::device_info>().power_data;
        QCOMPARE(power.size(), 901);
        // 300 .. 1100 nm, inside the lamp; at its ends the 0.01 nm grid may
        // stop one step short.
        for (int i = 100; i <= 900; i += 50)
            QVERIFY2(std::abs(power[i] / sloped(in.wavelengths[i]) - 1.0) < 1e-4, qPrintable(QString::number(i)));
        QCOMPARE(power[0], 0.0); // 200 nm, outside the lamp
    }

    // Lamp 300 .. 1100 nm on a spectrometer of 200 .. 1000 nm: pixels below
    // 300 nm keep 0 except the one nearest 300 nm.
    void onlyTheOverlapIsCalibrated()
    {
        const Run run = compute(inputs(lamp(300, 1100, 10, flat), 200, 801));
        QVERIFY(run.result.ok);
        QCOMPARE(run.result.coefficients.value(299.0), 0.0);
        QCOMPARE(run.result.params.value(299.0), RadiationCalibratingParams());
        QVERIFY(std::abs(run.result.coefficients.value(300.0) - 2e-4) < 1e-15);
        QVERIFY(std::abs(run.result.coefficients.value(1000.0) - 2e-4) < 1e-15);
        int computed = 0;
        for (double c : run.result.coefficients)
            computed += c != 0.0;
        QCOMPARE(computed, 701);
    }

    void lampOutsideTheSpectrometer_data()
    {
        QTest::addColumn<double>("lampFrom");
        QTest::addColumn<double>("pixelNm");
        QTest::addColumn<double>("lampNm");
        // Entirely above: only the last pixel, from the grid's first value.
        QTest::newRow("above") << 1200.0 << 1000.0 << 1200.0;
        // Entirely below: only the first pixel, from the grid's last value.
        QTest::newRow("below") << 50.0 << 200.0 << 150.0;
    }

    void lampOutsideTheSpectrometer()
    {
        QFETCH(double, lampFrom);
        QFETCH(double, pixelNm);
        QFETCH(double, lampNm);
        const Run run = compute(inputs(lamp(lampFrom, lampFrom + 100, 10, sloped), 200, 801));
        QVERIFY(run.result.ok);
        int computed = 0;
        for (double c : run.result.coefficients)
            computed += c != 0.0;
        QCOMPARE(computed, 1);
        // The 0.01 nm grid may stop a step short of the lamp's last point.
        QVERIFY(std::abs(run.result.params.value(pixelNm).lamp - sloped(lampNm)) < 1e-4);
    }

    // Equal S0 and dark keep 0, NaN gives NaN, S0 below the dark a negative
    // coefficient; one entry per distinct wavelength.
    void pixelsOfNote()
    {
        RadiometricInputs in = inputs(lamp(300, 1100, 10, flat), 400, 6);
        in.wavelengths = {400, 401, 401, 402, 403, 404};
        in.s0Spectrum = {100.0, 1100.0, 1100.0, 100.0 + 1e-13, kNaN, 50.0};
        const Run run = compute(in);
        QVERIFY(run.result.ok);
        QCOMPARE(run.result.coefficients.size(), 5);
        QCOMPARE(run.result.params.size(), 5);
        QCOMPARE(run.result.coefficients.value(400), 0.0);
        QCOMPARE(run.result.coefficients.value(402), 0.0);
        QVERIFY(std::isnan(run.result.coefficients.value(403)));
        QVERIFY(run.result.coefficients.value(404) < 0);
        QVERIFY(std::abs(run.result.coefficients.value(401) - 2e-4) < 1e-15);
    }
};

ORV_TEST_GUILESS_MAIN(TestRadiometricCalibration)
#include "tst_radiometriccalibration.moc"
