/*
 * Tests the colour table readers, the resampling of tables onto a spectrometer's wavelength grid,
 * and the worker's colour results end to end. Small CSV files in a sandbox check how rows are
 * split, which rows are skipped and which files each reader refuses; splitStandard and
 * resampleToDeviceGrid run on hand-built tables. The shipped tables beside the test binary are
 * checked against a generator script and then used on illuminant spectra and single-line spectra.
 * colourFrame builds the input frame, and process runs it through SpectrumWorker to read back
 * chromaticity and dominant wavelength.
 */
#include "processing/ColourTables.h"
#include "processing/SpectrumMath.h"
#include "processing/SpectrumWorker.h"
#include "tests/support/TestMain.h"
#include "tests/support/TestSandbox.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>

#include <cmath>
#include <limits>

using namespace ColourTables;

namespace {

const QString kCmfFile = QStringLiteral("/usr/share/colord/cmf/CIE1931-2deg-XYZ.cmf");
const QString kIlluminantDir = QStringLiteral("/usr/share/colord/illuminant/");

// The shipped tables are looked up in a config directory beside the test executable.
QString shippedConfigDir() { return QCoreApplication::applicationDirPath() + "/config"; }

// qFatal ends the whole run, because the checks that follow would mean nothing without their input
// file.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// A colord spectrum file: evenly spaced samples from SPECTRAL_START_NM to
// SPECTRAL_END_NM, one data set.
bool readColordSpectrum(const QString &path, QList<double> *wavelengths, QList<double> *values)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    // Header keys set the range and band count. Values between BEGIN_DATA and END_DATA may span
    // several lines and are appended in order.
    double start = 0, end = 0;
    int bands = 0;
    bool inData = false;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        const QStringList parts = line.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
        if (parts.isEmpty())
            continue;
        if (parts[0] == "SPECTRAL_START_NM")
            start = parts[1].toDouble();
        else if (parts[0] == "SPECTRAL_END_NM")
            end = parts[1].toDouble();
        else if (parts[0] == "SPECTRAL_BANDS")
            bands = parts[1].toInt();
        else if (parts[0] == "BEGIN_DATA")
            inData = true;
        else if (parts[0] == "END_DATA")
            break;
        else if (inData) {
            for (const QString &p : parts)
                values->append(p.toDouble());
        }
    }
    // At least two bands are required, which also keeps the division by bands - 1 below nonzero.
    // The value count must equal the declared band count.
    if (bands < 2 || values->size() != bands)
        return false;
    // Wavelengths are spaced evenly and include both ends; for example, start 300, end 310 and 3
    // bands give 300, 305, 310.
    for (int i = 0; i < bands; ++i)
        wavelengths->append(start + (end - start) * i / (bands - 1));
    return true;
}

// The frame the main window would send for a spectrum of optical power on
// `wavelengths`: zero dark, unit coefficients at 1 s, the shipped colour
// tables laid onto the device grid.
SpectrumCommon::device_info colourFrame(const QList<double> &wavelengths, const QList<double> &power,
                                        int startIndex, int endIndex)
{
    // All three tables come from the shipped config directory. Each observer curve is then
    // resampled onto the device wavelengths separately.
    const auto observer = readObserver(shippedConfigDir() + "/" + kObserverFileName);
    const auto standard = readStandard(shippedConfigDir() + "/" + kColourStandardFileName);
    const auto luminous = readLuminousEfficiency(shippedConfigDir() + "/" + kLuminousEfficiencyFileName);
    if (!observer || !standard || !luminous)
        qFatal("shipped colour tables missing beside the test");
    ObserverTables onGrid;
    onGrid.x = resampleToDeviceGrid(wavelengths, observer->x, kResampleStepNm);
    onGrid.y = resampleToDeviceGrid(wavelengths, observer->y, kResampleStepNm);
    onGrid.z = resampleToDeviceGrid(wavelengths, observer->z, kResampleStepNm);

    SpectrumCommon::device_info f;
    f.serial_number = "SN";
    f.wavelengths = wavelengths;
    f.spectrum_data = power;
    // With zero dark and unit coefficients, the frame's power values pass into the colour step
    // unchanged by correction.
    f.dark_data = QList<double>(power.size(), 0.0);
    f.calibration_coefficients = QList<double>(power.size(), 1.0);
    f.integration_time = 1000.0;
    f.start_index = startIndex;
    f.end_index = endIndex;
    // The luminous efficiency table is laid onto the same device grid before all the tables are
    // attached to the frame.
    assignToDeviceInfo(f, resampleToDeviceGrid(wavelengths, *luminous, kResampleStepNm), onGrid, *standard);
    return f;
}

SpectrumCommon::device_info process(const SpectrumCommon::device_info &in)
{
    SpectrumWorker worker;
    QSignalSpy spy(&worker, &SpectrumWorker::retDataprocess);
    worker.onReqDataProcess(in);
    // The first emitted frame is read right after the call, without waiting, so retDataprocess
    // must be emitted before onReqDataProcess returns.
    return spy.first().first().value<SpectrumCommon::device_info>();
}

} // namespace

class TestColourTables : public QObject
{
    Q_OBJECT
private slots:
    void csvRows()
    {
        TestSandbox box;
        const QString path = box.path("rows.csv");
        // The input covers a BOM, a CRLF ending, spaced fields, an empty field, an empty line and
        // a last line without a newline.
        writeFile(path, "\xEF\xBB\xBF" "400,1\r\n 401 ,,2\n\nlast");
        const QList<QStringList> rows = readCsvRows(path);
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows[0], (QStringList{"400", "1"}));
        // Fields keep their surrounding spaces, and an empty line gives a single empty field.
        QCOMPARE(rows[1], (QStringList{" 401 ", "", "2"}));
        QCOMPARE(rows[2], (QStringList{""}));
        QCOMPARE(rows[3], (QStringList{"last"}));
        // A missing file gives an empty row list rather than an error.
        QVERIFY(readCsvRows(box.path("missing.csv")).isEmpty());
    }

    // Qt's conversion lets "nan" and "inf" through, so the readers must
    // drop such rows themselves.
    void nonFiniteRowsSkipped()
    {
        QVERIFY(std::isnan(QString("nan").toDouble()));
        QVERIFY(std::isinf(QString("inf").toDouble()));

        TestSandbox box;
        const QString path = box.path("lum.csv");
        writeFile(path, "380,0.1\nnan,1\n390,inf\n400,-inf\n410,abc\n420\n430,0.5,extra\n380,0.2\n");
        const auto table = readLuminousEfficiency(path);
        QVERIFY(table.has_value());
        // 380 keeps the later row; "abc" converts to 0; a short row is skipped.
        QCOMPARE(*table, (QMap<double, double>{{380, 0.2}, {410, 0.0}, {430, 0.5}}));

        const QString obs = box.path("obs.csv");
        writeFile(obs, "400,1,2,3\n410,nan,2,3\n420,4,5,6\n");
        const auto observer = readObserver(obs);
        QVERIFY(observer.has_value());
        // Row 410 is missing from the x keys: one NaN drops the whole row from every observer
        // curve.
        QCOMPARE(observer->x.keys(), (QList<double>{400, 420}));
        QCOMPARE(observer->z.value(420), 6.0);
    }

    void readersRefuse()
    {
        TestSandbox box;
        QVERIFY(!readLuminousEfficiency(box.path("missing.csv")).has_value());
        const QString empty = box.path("empty.csv");
        writeFile(empty, "");
        QVERIFY(!readObserver(empty).has_value());
        const QString three = box.path("three.csv");
        // Three numeric columns per row: both the luminous efficiency reader and the observer
        // reader refuse such a file, while readStandard accepts it.
        writeFile(three, "400,1,2\n410,1,2\n");
        QVERIFY(!readLuminousEfficiency(three).has_value());
        QVERIFY(!readObserver(three).has_value());
        QVERIFY(readStandard(three).has_value());
    }

    void standardSplits()
    {
        QMap<double, double> all;
        for (double w : {379.0, 380.0, 476.0, 477.0, 477.5, 494.0, 494.5, 569.0, 578.0, 579.0, 580.0, 699.0, 700.0})
            all.insert(w, w / 1000.0);
        // Each range is inclusive at both ends. For example, 477 falls in xy380to477 but 477.5
        // goes to xyOther. Each "Other" map holds every key outside its family's ranges.
        const StandardTables t = splitStandard(all, all);
        QCOMPARE(t.xyAll, all);
        QCOMPARE(t.xy380to477.keys(), (QList<double>{380, 476, 477}));
        QCOMPARE(t.xy569to579.keys(), (QList<double>{569, 578, 579}));
        QCOMPARE(t.xyOther.keys(), (QList<double>{379, 477.5, 494, 494.5, 580, 699, 700}));
        QCOMPARE(t.yx476to494.keys(), (QList<double>{476, 477, 477.5, 494}));
        QCOMPARE(t.yx578to699.keys(), (QList<double>{578, 579, 580, 699}));
        QCOMPARE(t.yxOther.keys(), (QList<double>{379, 380, 494.5, 569, 700}));
        QCOMPARE(t.yx476to494.value(494), 0.494);
    }

    void deviceGrid()
    {
        // A table over 380..780 nm on a device of 200..1100 nm.
        QMap<double, double> table;
        // The sine gives a smooth table between 0 and 2, so resampled values vary from pixel to
        // pixel.
        for (int w = 380; w <= 780; w += 5)
            table.insert(w, 1.0 + std::sin(w / 40.0));
        QList<double> device;
        // Device pixels every 0.9 nm from 200.3 nm cover far more than the table's 380 to 780 nm.
        for (double w = 200.3; w <= 1100; w += 0.9)
            device << w;
        const QMap<double, double> grid = resampleToDeviceGrid(device, table, 0.01);
        QCOMPARE(grid.keys(), device);
        const int first = nearestWavelengthIndex(device.constData(), int(device.size()), 380);
        const int last = nearestWavelengthIndex(device.constData(), int(device.size()), 780);
        const QMap<double, double> fine = resampleCubicSpline(table, 0.01);
        // Pixels outside the nearest-index range for 380 and 780 nm must be exactly 0. Pixels
        // inside must equal the spline value at the nearest 0.01 nm grid point.
        for (int i = 0; i < device.size(); ++i) {
            const double v = grid.value(device[i]);
            if (i < first || i > last) {
                QCOMPARE(v, 0.0);
            } else {
                // the value at the nearest 0.01 nm grid point
                const double w = qBound(380.0, device[i], fine.lastKey());
                auto it = fine.lowerBound(w);
                double expect = it.value();
                if (it != fine.cbegin()) {
                    auto prev = std::prev(it);
                    if (std::abs(prev.key() - device[i]) <= std::abs(it.key() - device[i]))
                        expect = prev.value();
                }
                QVERIFY2(qAbs(v - expect) < 1e-9, qPrintable(QString::number(device[i])));
            }
        }
        // The first in-range pixel must carry a real value, not the 0 used outside the table.
        QVERIFY(grid.value(device[first]) > 0.0);
    }

    void deviceGridEdges()
    {
        const QMap<double, double> table{{400, 1}, {410, 2}, {420, 3}, {430, 4}};
        // An empty device grid or an empty table gives an empty result.
        QVERIFY(resampleToDeviceGrid({}, table, 0.01).isEmpty());
        QVERIFY(resampleToDeviceGrid({400, 401}, {}, 0.01).isEmpty());
        // Device range ending at or below the table's first wavelength.
        QVERIFY(resampleToDeviceGrid({300, 350, 400}, table, 0.01).isEmpty());
        // Device range beginning above the table: every pixel lies outside
        // it and keeps 0 (none takes the table's last value).
        const QMap<double, double> above = resampleToDeviceGrid({500, 510, 520}, table, 0.01);
        // Pixels above the table still appear as keys, each with 0.
        QCOMPARE(above.keys(), (QList<double>{500, 510, 520}));
        QCOMPARE(above.values(), (QList<double>{0, 0, 0}));
        // A device range beginning exactly at the table's end shares that one
        // wavelength with it.
        const QMap<double, double> touching = resampleToDeviceGrid({430, 440}, table, 0.01);
        QVERIFY(qAbs(touching.value(430) - 4.0) < 1e-6);
        QCOMPARE(touching.value(440), 0.0);
        // A table the spline cannot carry gives an empty result, no abort.
        QVERIFY(resampleToDeviceGrid({400, 405, 410}, {{400, 1}, {410, 2}}, 0.01).isEmpty());
    }

    void shippedTablesMatchGenerator()
    {
        QVERIFY2(QFile::exists(kCmfFile), "colord-data is missing (scripts/install-deps.sh installs it)");
        const QString script = QStringLiteral(ORV_SOURCE_DIR "/scripts/make_colour_tables.py");
        // check returns the script's exit code. It returns -1 on a 60-second timeout or on an
        // abnormal exit.
        const auto check = [&](const QString &dir) {
            QProcess p;
            p.start(QStringLiteral(ORV_PYTHON), {script, "--cmf", kCmfFile, "--check", dir});
            if (!p.waitForFinished(60000))
                return -1;
            // The script's error output is printed only when the check fails, to show what
            // differed.
            if (p.exitCode() != 0)
                qWarning().noquote() << p.readAllStandardError();
            return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        };
        // Both the source tree's config and the copy beside the test binary must match the
        // generator.
        QCOMPARE(check(QStringLiteral(ORV_SOURCE_DIR "/config")), 0);
        QCOMPARE(check(shippedConfigDir()), 0);

        // The check does notice a changed table.
        TestSandbox box;
        const QString copy = box.path("config", true);
        for (const QString &name : {kObserverFileName, kLuminousEfficiencyFileName, kColourStandardFileName})
            QVERIFY(QFile::copy(shippedConfigDir() + "/" + name, copy + "/" + name));
        QFile f(copy + "/" + kLuminousEfficiencyFileName);
        QVERIFY(f.open(QIODevice::Append));
        // Appending a row to a copy must make the check return 1, which shows the script really
        // compares contents.
        f.write("831,0\n");
        f.close();
        QCOMPARE(check(copy), 1);
    }

    void shippedTablesLayout()
    {
        const auto observer = readObserver(shippedConfigDir() + "/" + kObserverFileName);
        const auto luminous = readLuminousEfficiency(shippedConfigDir() + "/" + kLuminousEfficiencyFileName);
        const auto standard = readStandard(shippedConfigDir() + "/" + kColourStandardFileName);
        QVERIFY(observer && luminous && standard);
        // The observer's y curve and the luminous efficiency table must be identical.
        QCOMPARE(observer->y, *luminous); // V(lambda) is y-bar
        QVERIFY(luminous->firstKey() <= 380 && luminous->lastKey() >= 780);
        // The luminous efficiency table peaks at exactly 1.0 at 555 nm.
        QCOMPARE(luminous->value(555), 1.0);
        QCOMPARE(standard->xyAll.firstKey(), 380.0);
        QCOMPARE(standard->xyAll.lastKey(), 780.0);
        QVERIFY(!standard->xy569to579.isEmpty() && !standard->yx476to494.isEmpty());
    }

    // CIE illuminants through the worker's colour step land on their
    // published chromaticity.
    void illuminantChromaticity_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::newRow("A") << "CIE-A.sp" << 0.44757 << 0.40745;
        QTest::newRow("D65") << "CIE-D65.sp" << 0.31271 << 0.32902;
    }

    void illuminantChromaticity()
    {
        QFETCH(QString, file);
        QFETCH(double, x);
        QFETCH(double, y);
        QList<double> wavelengths, power;
        QVERIFY2(readColordSpectrum(kIlluminantDir + file, &wavelengths, &power),
                 qPrintable(kIlluminantDir + file + " missing or unreadable (colord-data)"));
        // The illuminant spectrum's own wavelengths serve as the device grid.
        const int count = int(wavelengths.size());
        const SpectrumCommon::device_info out = process(colourFrame(wavelengths, power, 0, count - 2));
        QCOMPARE(out.process_flags & 0x13f, 0);
        QVERIFY2(qAbs(out.chromaticity_x - x) < 0.001, qPrintable(QString::number(out.chromaticity_x, 'f', 5)));
        QVERIFY2(qAbs(out.chromaticity_y - y) < 0.001, qPrintable(QString::number(out.chromaticity_y, 'f', 5)));
    }

    // A monochromatic line on a spectrometer-like grid gives back its own
    // wavelength as the dominant wavelength.
    void monochromaticLine_data()
    {
        QTest::addColumn<double>("lineNm");
        for (double nm : {400.0, 440.0, 465.0, 478.0, 485.0, 492.0, 500.0, 515.0, 540.0, 560.0, 572.0,
                          576.0, 585.0, 600.0, 630.0, 660.0, 690.0})
            QTest::addRow("%g nm", nm) << nm;
    }

    void monochromaticLine()
    {
        QFETCH(double, lineNm);
        QList<double> wavelengths;
        // 2048 pixels from 339.7 nm in 0.3379 nm steps, so the last is about 339.7 + 2047 * 0.3379
        // = 1031.4 nm.
        for (int i = 0; i < 2048; ++i)
            wavelengths << 339.7 + i * 0.3379;
        const int count = int(wavelengths.size());
        const int pixel = nearestWavelengthIndex(wavelengths.constData(), count, lineNm);
        QList<double> power(count, 0.0);
        // One nonzero pixel makes a single spectral line at that pixel's wavelength.
        power[pixel] = 1000.0;
        // The start and end indices limit the colour step to the pixels nearest 380 and 780 nm.
        const int start = nearestWavelengthIndex(wavelengths.constData(), count, 380);
        const int end = nearestWavelengthIndex(wavelengths.constData(), count, 780);
        const SpectrumCommon::device_info out = process(colourFrame(wavelengths, power, start, end));
        QCOMPARE(out.process_flags, 0);
        // The 3 nm tolerance is measured from the pixel's wavelength, not from lineNm, since the
        // line sits on the nearest pixel.
        QVERIFY2(qAbs(out.dominant_wavelength - wavelengths[pixel]) <= 3.0,
                 qPrintable(QString("line %1 nm, dominant %2 nm").arg(wavelengths[pixel]).arg(out.dominant_wavelength)));
    }
};

ORV_TEST_GUILESS_MAIN(TestColourTables)
#include "tst_colourtables.moc"
