// The diagnostic session of the EQE page: the peak trace and the
// scan-versus-fixed comparison report.
#include "app/AppPaths.h"
#include "eqe/EqeDiagnostics.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

namespace {

// Every trace and comparison file is expected to start with these bytes, ahead of its title line.
const QByteArray kBom = QByteArrayLiteral("\xEF\xBB\xBF");
// Stands for a reading with no value: as a scan current it gives no match at all, and as a DUT
// voltage it is written as an empty field.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The comparison report's title line is compared byte for byte, so the field order here is the
// order the report must write.
const QByteArray kCompareHeader =
    "schema_version,session_id,scan_step_index,scan_timestamp,scan_mode,source_mode,setpoint,setpoint_unit,"
    "scan_dut_voltage_V,scan_current_mA,scan_peak_intensity,scan_peak_wavelength_nm,fixed_match_method,"
    "fixed_step_index,fixed_timestamp,fixed_dut_voltage_V_at_same_current,fixed_current_mA_at_same_current,"
    "fixed_current_delta_mA,fixed_peak_intensity_at_same_current,fixed_peak_wavelength_nm_at_same_current,"
    "intensity_delta,intensity_error_percent,scan_to_fixed_ratio,scan_spectrum_sequence,scan_spectrum_acquire_ms,"
    "scan_spectrum_total_ms\n";

// All points share one day, so only the clock time orders them, and expected timestamps differ
// only in their time part.
QDateTime at(int h, int m, int s, int ms = 0)
{
    return QDateTime(QDate(2026, 12, 13), QTime(h, m, s, ms));
}

// Fills every field so each expected CSV field can be traced. The DUT voltage is 2 + current, so
// 1.5 mA gives 3.5. The spectrum sequence is 40 + step, so step 3 gives 43. Acquire and total are
// 12 and 30 ms. The kind comes from eqeDiagnosticKind on the phase, as the page derives it.
EqeDiagnosticPoint point(const QString &phase, int step, double currentmA, double peak, const QDateTime &time,
                         double peakNm = 532.4)
{
    EqeDiagnosticPoint p;
    p.kind = eqeDiagnosticKind(phase);
    p.mode = phase;
    p.sourceModeText = "current";
    p.setpointUnit = "mA";
    p.timestamp = time;
    p.stepIndex = step;
    p.setpoint = currentmA;
    p.dutVoltageV = 2.0 + currentmA;
    p.dutCurrentmA = currentmA;
    p.peakIntensity = peak;
    p.peakWavelengthNm = peakNm;
    p.opticalPowerUw = 1234.5;
    p.spectrumSequence = 40 + step;
    p.spectrumAcquireMs = 12;
    p.spectrumTotalMs = 30;
    return p;
}

// Fixed points are numbered from step 1, one second apart, with a peak of 100 times the step;
// currents {1, 2, 3} give peaks 100, 200 and 300, the numbers the matching rows expect.
QList<EqeDiagnosticPoint> fixedAt(const QList<double> &currents)
{
    QList<EqeDiagnosticPoint> list;
    for (int i = 0; i < currents.size(); ++i)
        list << point("fixed_auto", i + 1, currents.at(i), 100.0 * (i + 1), at(10, 0, i));
    return list;
}

} // namespace

class TestEqeDiagnostics : public QObject
{
    Q_OBJECT
private slots:
    void pointHelpers()
    {
        // The capital S still reads as a scan; every other phase, idle included, counts as fixed.
        QCOMPARE(eqeDiagnosticKind("Scan_auto_forward"), QString("scan"));
        QCOMPARE(eqeDiagnosticKind("fixed_single"), QString("fixed"));
        QCOMPARE(eqeDiagnosticKind("idle"), QString("fixed"));
        // The span is end minus start in milliseconds; -1 marks a span that cannot be measured.
        QCOMPARE(eqeFrameSpanMs(1000, 1012), qint64(12));
        QCOMPARE(eqeFrameSpanMs(0, 1012), qint64(-1));   // a time missing
        QCOMPARE(eqeFrameSpanMs(1012, 1000), qint64(-1)); // out of order
        QCOMPARE(eqePeakTracePath("/d", "20261213-050409"), QString("/d/eqe_peak_trace_20261213-050409.csv"));
        QCOMPARE(eqePeakComparePath("/d", "s"), QString("/d/eqe_peak_compare_s.csv"));

        // The diagnostics folder is the application's own, and it exists once asked for.
        const QString dir = eqeDiagnosticsDir();
        QCOMPARE(dir, appPaths().diagnosticsDir());
        QVERIFY(QFileInfo(dir).isDir());
    }

    // Inside the fixed currents the match is interpolated and takes the upper point's index: 2.5
    // between 2 and 3 gives index 2 and peak 250. Outside them it is the nearest end. Delta is
    // fixed minus scan current (3 − 5 = −2, 1 − 0.2 = 0.8). A NaN scan current gives an empty
    // method, index −1 and zeros.
    void matching_data()
    {
        QTest::addColumn<QList<double>>("fixed");
        QTest::addColumn<double>("scan");
        QTest::addColumn<QString>("method");
        QTest::addColumn<int>("index");
        QTest::addColumn<double>("current");
        QTest::addColumn<double>("delta");
        QTest::addColumn<double>("peak");
        QTest::newRow("interpolated") << QList<double>{1, 2, 3} << 2.5 << "interpolated" << 2 << 2.5 << 0.0 << 250.0;
        QTest::newRow("beyond, nearest") << QList<double>{1, 2, 3} << 5.0 << "nearest" << 2 << 3.0 << -2.0 << 300.0;
        QTest::newRow("below, nearest") << QList<double>{1, 2, 3} << 0.2 << "nearest" << 0 << 1.0 << 0.8 << 100.0;
        QTest::newRow("single fixed point") << QList<double>{2} << 1.0 << "nearest" << 0 << 2.0 << 1.0 << 100.0;
        QTest::newRow("on a fixed point") << QList<double>{1, 2, 3} << 2.0 << "interpolated" << 1 << 2.0 << 0.0
                                          << 200.0;
        QTest::newRow("scan current nan") << QList<double>{1, 2, 3} << kNaN << "" << -1 << 0.0 << 0.0 << 0.0;
    }
    void matching()
    {
        QFETCH(QList<double>, fixed);
        QFETCH(double, scan);
        QFETCH(QString, method);
        QFETCH(int, index);
        QFETCH(double, current);
        QFETCH(double, delta);
        QFETCH(double, peak);
        // The fixed points are sorted by sortEqeFixedPoints first, so the expected index refers to
        // the sorted list.
        const EqePeakMatch m =
            matchEqeFixedPoint(point("scan_forward", 1, scan, 165, at(9, 0, 0)), sortEqeFixedPoints(fixedAt(fixed)));
        QCOMPARE(m.method, method);
        QCOMPARE(m.fixedIndex, index);
        QCOMPARE(m.currentmA, current);
        // The delta comes from a subtraction, so it is compared within 1e-12 rather than exactly.
        QVERIFY(qAbs(m.currentDeltamA - delta) < 1e-12);
        QCOMPARE(m.peakIntensity, peak);
    }

    void fixedPointOrder()
    {
        // Equal currents (also 1e-14 apart) go by time; others by current.
        QList<EqeDiagnosticPoint> f = {
            point("fixed_auto", 1, 2.0, 10, at(10, 0, 0)),
            point("fixed_auto", 2, 1.0, 20, at(10, 0, 2)),
            point("fixed_auto", 3, 1.0 + 1e-14, 30, at(10, 0, 1)),
            point("fixed_auto", 4, 0.5, 40, at(10, 0, 3)),
        };
        // Steps 3 and 2 are 1e-14 mA apart and so count as equal, and step 3, one second earlier,
        // comes first. Step 4 at 0.5 mA leads and step 1 at 2.0 mA ends the list.
        const QList<EqeDiagnosticPoint> sorted = sortEqeFixedPoints(f);
        QList<int> steps;
        for (const EqeDiagnosticPoint &p : sorted)
            steps << p.stepIndex;
        QCOMPARE(steps, (QList<int>{4, 3, 2, 1}));
    }

    // The worked comparison: fixed 1.0 mA / peak 100 and 2.0 mA / peak 200,
    // a scan point at 1.5 mA with peak 165. Peak wavelengths keep their
    // value (532.4 nm is written 532.400, not 5.3e+02).
    void comparisonBytes()
    {
        EqeDiagnosticPoint f1 = point("fixed_auto", 1, 1.0, 100, at(10, 0, 1, 5), 530.0);
        EqeDiagnosticPoint f2 = point("fixed_auto", 2, 2.0, 200, at(10, 0, 2, 6), 534.0);
        EqeDiagnosticPoint s = point("scan_auto_forward", 3, 1.5, 165, at(9, 0, 3, 7), 532.4);
        EqeDiagnosticPoint zero = point("scan_auto_forward", 4, 0.5, 70, at(9, 0, 4), 531.25);
        f1.peakIntensity = 0; // the nearest fixed peak of `zero` is 0
        // Only scan points give rows, and the fixed points are matched whatever their input order.
        // Step 3 at 1.5 mA lies between 1.0 mA (peak 0) and 2.0 mA (peak 200): the interpolated
        // peak is 100, wavelength 532.000, voltage 3.5, delta 165 − 100 = 65, 65 % and ratio 1.65.
        // Step 4 at 0.5 mA lies below, so f1 is nearest with delta 0.5; its peak 0 leaves percent
        // and ratio empty. fixed_step_index is the used point's step.
        const QByteArray bytes = eqePeakComparisonBytes("20261213-090000", {s, f1, zero, f2});
        QCOMPARE(bytes,
                 kBom + kCompareHeader
                     + "2,20261213-090000,3,2026-12-13T09:00:03.007,scan_auto_forward,current,1.5,mA,3.5,1.5,165,"
                       "532.400,interpolated,2,2026-12-13T10:00:02.006,3.5,1.5,0,100,532.000,65,65,1.65,43,12,30\n"
                       "2,20261213-090000,4,2026-12-13T09:00:04.000,scan_auto_forward,current,0.5,mA,2.5,0.5,70,"
                       "531.250,nearest,1,2026-12-13T10:00:01.005,3,1,0.5,0,530.000,70,,,44,12,30\n");

        // Peak 100 at the lower point: the worked numbers 150, 15, 10 %, 1.1.
        f1.peakIntensity = 100;
        const QString line = QString::fromUtf8(eqePeakComparisonBytes("x", {f1, f2, s})).split('\n').at(1);
        QVERIFY2(line.contains(",interpolated,2,2026-12-13T10:00:02.006,3.5,1.5,0,150,532.000,15,10,1.1,"),
                 qPrintable(line));
    }

    void comparisonNeedsBothKinds()
    {
        QTemporaryDir dir;
        const QList<EqeDiagnosticPoint> scans = {point("scan_forward", 1, 1, 10, at(9, 0, 0))};
        QString error = "stale";
        // With only scan points there is nothing to compare: no path, no file, and the error is
        // cleared rather than set.
        QCOMPARE(exportEqePeakComparisonReport(dir.path(), "s", scans, &error), QString());
        QVERIFY(error.isEmpty());
        QCOMPARE(exportEqePeakComparisonReport(dir.path(), "s", fixedAt({1, 2}), &error), QString());
        QVERIFY(QDir(dir.path()).isEmpty());

        // Points of another kind are ignored.
        EqeDiagnosticPoint odd = point("fixed_auto", 1, 1, 10, at(9, 0, 0));
        odd.kind = "other";
        // A point whose kind is neither scan nor fixed counts as neither, leaving only scans and
        // so no report.
        QVERIFY(eqePeakComparisonBytes("s", scans + QList<EqeDiagnosticPoint>{odd}).isEmpty());

        const QString path = exportEqePeakComparisonReport(dir.path(), "s", scans + fixedAt({1, 2}), &error);
        QCOMPARE(path, eqePeakComparePath(dir.path(), "s"));
        // The written file holds exactly the bytes eqePeakComparisonBytes builds for the same
        // points.
        QCOMPARE(readTestFile(path), eqePeakComparisonBytes("s", scans + fixedAt({1, 2})));

        // A report that cannot be written is reported, with no path.
        QCOMPARE(exportEqePeakComparisonReport(dir.filePath("missing"), "s", scans + fixedAt({1}), &error),
                 QString());
        // A missing folder is not created, so the export fails with this message.
        QCOMPARE(error, QString("Unable to open peak comparison report for writing."));
    }

    void traceBytes()
    {
        EqeDiagnosticPoint p = point("scan_forward_bound", 7, 0.25, 1532.6, at(5, 4, 9, 123), 530.25);
        p.sourceModeText = "voltage";
        p.setpointUnit = "V";
        p.setpoint = 2.123456789012345;
        p.dutVoltageV = kNaN;
        p.spectrumAcquireMs = eqeFrameSpanMs(0, 100);
        p.spectrumTotalMs = eqeFrameSpanMs(0, 0);
        EqeDiagnosticPoint q = point("fixed_single", 1, 1e-7, 0, QDateTime(), 0);
        q.kind = "fixed";
        q.mode = "a,b";
        // The setpoint is cut to 12 significant digits. The NaN voltage and the invalid timestamp
        // become empty fields, and both spans from eqeFrameSpanMs are −1. Peak 1532.6 is written
        // as 1533, optical power as 1.23e+03, and the mode a,b is quoted. For q, the voltage 2 +
        // 1e-7 shows as 2.0000001 and the sequence 40 + 1 as 41.
        QCOMPARE(eqePeakTraceBytes("20261213-050409", {p, q}),
                 kBom
                     + "schema_version,session_id,kind,mode,source_mode,setpoint,setpoint_unit,step_index,timestamp,"
                       "dut_voltage_V,dut_current_mA,peak_intensity,peak_wavelength_nm,optical_power_uW,"
                       "spectrum_sequence,spectrum_acquire_ms,spectrum_total_ms\n"
                       "2,20261213-050409,scan,scan_forward_bound,voltage,2.12345678901,V,7,2026-12-13T05:04:09.123,,"
                       "0.25,1533,530.250,1.23e+03,47,-1,-1\n"
                       "2,20261213-050409,fixed,\"a,b\",current,1e-07,mA,1,,2.0000001,1e-07,0,0.000,1.23e+03,41,12,30\n");

        QTemporaryDir dir;
        const QString path = eqePeakTracePath(dir.path(), "s");
        QString error = "stale";
        // The trace is written whole from the session's points, and success clears the earlier
        // error.
        QVERIFY(writeEqePeakTrace(path, "s", {p}, &error));
        QVERIFY(error.isEmpty());
        QCOMPARE(readTestFile(path), eqePeakTraceBytes("s", {p}));
        // The session grows: the file is rewritten whole.
        QVERIFY(writeEqePeakTrace(path, "s", {p, q}, &error));
        QCOMPARE(readTestFile(path), eqePeakTraceBytes("s", {p, q}));
        // A missing folder is not created, so the write fails with this message.
        QVERIFY(!writeEqePeakTrace(dir.filePath("missing/t.csv"), "s", {p}, &error));
        QCOMPARE(error, QString("Unable to open peak trace for writing."));

        // A point added by its line gives the file the whole session would.
        EqeDiagnosticPoint r = point("fixed_auto", 2, 3.5, 2000, at(5, 4, 10));
        // Appending adds only the data line, so the file then matches the bytes of the whole
        // session p, q, r.
        QVERIFY(appendEqePeakTrace(path, "s", r, &error));
        QCOMPARE(readTestFile(path), eqePeakTraceBytes("s", {p, q, r}));
        // Only to a trace that exists: the title line comes with the whole file.
        QVERIFY(!appendEqePeakTrace(dir.filePath("t2.csv"), "s", r, &error));
        QVERIFY(!QFileInfo::exists(dir.filePath("t2.csv")));
    }
};

ORV_TEST_MAIN(TestEqeDiagnostics)
#include "tst_eqediagnostics.moc"
