/*
 * Checks the life test's data layer without a window or a device: the window peak and rounding
 * helpers, stop checks, frame evaluation, report and CSV text, snapshot names and files, atomic
 * writes, the journal and the settings file. The helpers below build small LifeMonitor maps, each
 * slot feeds one of them to a single function, and it compares the result with a value worked out
 * by hand. Every slot that touches files works inside a QTemporaryDir, so nothing outlives the
 * test. Each data-driven slot has a _data twin, and it fetches that twin's columns back by the
 * same names and types.
 */
#include "lifetest/LifeTestFiles.h"
#include "lifetest/LifeTestModel.h"
#include "tests/lifetest/LifeTestFakes.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

// Builds the single monitor most tests need: the shared monitor name, a label that later
// expectations repeat in stop messages and CSV headers, and an area of 4 that shows up in the CSV
// "Area" column. The first* baselines are left as the type has them, so tests that check stops set
// those fields themselves.
LifeMonitor monitorWith(const QList<LifeSample> &samples, const QString &label = QStringLiteral("450.00~650.00"))
{
    LifeMonitor m;
    m.name = kLifeMonitorName;
    m.label = label;
    m.area = 4;
    m.samples = samples;
    return m;
}

// Fields go in LifeSample's order: time in seconds, voltage, current, luminance, power, peak,
// radiance, EQE. The current is in amperes: the 0.020 passed here is the "20" in the mA columns of
// the CSV and journal tests.
LifeSample sample(double t, double v, double iA, double lum, double power = 10, double peak = 1000,
                  double radiance = 1, double eqe = 5)
{
    return LifeSample {t, v, iA, lum, power, peak, radiance, eqe};
}

// A file that is absent or cannot be opened gives an empty array. Such a file never matches
// expected content, while a before/after comparison of a file that never existed still matches.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

} // namespace

class TestLifeTestData : public QObject
{
    Q_OBJECT

private slots:
    // peakInWindow clamps the window to the list, so -5..10 over four values gives 7. It returns 0
    // for a reversed window, an empty list or only negative values, and it skips NaN. The table
    // also pins that an infinite value makes the result 0 rather than being skipped.
    void windowPeakAndRounding()
    {
        QCOMPARE(peakInWindow(-5, 10, {1, 7, 3, 2}), 7.0);
        QCOMPARE(peakInWindow(3, 1, {1, 7, 3, 2}), 0.0);
        QCOMPARE(peakInWindow(0, 3, {-1, -7, -3, -2}), 0.0);
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QCOMPARE(peakInWindow(0, 3, {1, nan, 4, 2}), 4.0);
        QCOMPARE(peakInWindow(0, 3, {1, inf, 4, 2}), 0.0);
        QCOMPARE(peakInWindow(0, 3, {}), 0.0);
        // Halves go away from zero in both directions (2.5 to 3, -2.5 to -3), and NaN and infinity
        // give 0.
        QCOMPARE(roundHalfAwayFromZero(2.5), 3);
        QCOMPARE(roundHalfAwayFromZero(-2.5), -3);
        QCOMPARE(roundHalfAwayFromZero(2.4999), 2);
        QCOMPARE(roundHalfAwayFromZero(nan), 0);
        QCOMPARE(roundHalfAwayFromZero(inf), 0);
        // These are the per-metric tolerances; index 17 gets the same 20 as the peak.
        QCOMPARE(lifeValueTolerance(LifeCurrent), 0.02);
        QCOMPARE(lifeValueTolerance(LifePeak), 20.0);
        QCOMPARE(lifeValueTolerance(LifeEqe), 0.2);
        QCOMPARE(lifeValueTolerance(LifeLuminance), 2.0);
        QCOMPARE(lifeValueTolerance(17), 20.0);
    }

    void targetsAndWindow()
    {
        // Index 0 is T70 and index 1 is T50 whatever the custom percentage (12 here); only index 2
        // takes the custom value. The text drops a zero fraction (85 gives "T85") but keeps a real
        // one ("T85.5").
        QCOMPARE(lifeTargetText(lifeTargetPercent(0, 12)), QStringLiteral("T70"));
        QCOMPARE(lifeTargetText(lifeTargetPercent(1, 12)), QStringLiteral("T50"));
        QCOMPARE(lifeTargetText(lifeTargetPercent(2, 85)), QStringLiteral("T85"));
        QCOMPARE(lifeTargetText(lifeTargetPercent(2, 85.5)), QStringLiteral("T85.5"));

        // The table has one entry per nanometre from 200 to 1100, so an index is the wavelength
        // minus 200: 400 nm is index 200 and 780 nm is index 580, and both ends are inclusive.
        QList<double> table;
        for (int nm = 200; nm <= 1100; ++nm)
            table << nm;
        const LifeWindow ok = lifeWindowFor(table, 400, 780);
        QVERIFY(ok.ok);
        QCOMPARE(ok.startIndex, 200);
        QCOMPARE(ok.endIndex, 580);
        QCOMPARE(ok.label, QStringLiteral("400.00~780.00"));
        // An empty window (start equal to end) and a start below the table's first wavelength give
        // the same range error; an empty table gives a different message.
        QCOMPARE(lifeWindowFor(table, 500, 500).error, QStringLiteral("波长范围错误,请重新输入"));
        QCOMPARE(lifeWindowFor(table, 150, 500).error, QStringLiteral("波长范围错误,请重新输入"));
        QCOMPARE(lifeWindowFor({}, 400, 500).error, QStringLiteral("未发现波长数据"));
    }

    void stopTest_data()
    {
        // Each row gives the metric, the target percentage, the first and latest values of that
        // metric, the sample index the check starts from, and whether the stop is met. The
        // threshold is first × percent / 100 and is inclusive: from 1000 at T50 the run stops at
        // 500 but not at 500.1.
        QTest::addColumn<int>("metric");
        QTest::addColumn<double>("percent");
        QTest::addColumn<double>("first");
        QTest::addColumn<double>("latest");
        QTest::addColumn<int>("baseline");
        QTest::addColumn<bool>("met");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("T50 reached") << int(MetricLuminance) << 50.0 << 1000.0 << 500.0 << 0 << true;
        QTest::newRow("T50 just above") << int(MetricLuminance) << 50.0 << 1000.0 << 500.1 << 0 << false;
        // A first value of 0 never stops the run, even though a latest 0 is not above its
        // threshold of 0.
        QTest::newRow("first still 0") << int(MetricLuminance) << 50.0 << 0.0 << 0.0 << 0 << false;
        // A NaN latest value compares false against any threshold, so it never stops the run.
        QTest::newRow("latest NaN") << int(MetricLuminance) << 50.0 << 1000.0 << nan << 0 << false;
        QTest::newRow("power T70") << int(MetricPower) << 70.0 << 10.0 << 7.0 << 0 << true;
        // 85.5 % of 10 is 8.55, reached exactly here.
        QTest::newRow("eqe custom") << int(MetricEqe) << 85.5 << 10.0 << 8.55 << 0 << true;
        QTest::newRow("peak T70") << int(MetricPeak) << 70.0 << 10000.0 << 7000.0 << 0 << true;
        // Both samples lie below index 2, so nothing is checked, and 100, far under T50 of 1000,
        // still does not stop the run.
        QTest::newRow("no sample after baseline") << int(MetricLuminance) << 50.0 << 1000.0 << 100.0 << 2 << false;
    }

    void stopTest()
    {
        QFETCH(int, metric);
        QFETCH(double, percent);
        QFETCH(double, first);
        QFETCH(double, latest);
        QFETCH(int, baseline);
        QFETCH(bool, met);
        LifeSample s1;
        LifeSample s2;
        // Writes the fetched value into the one field the row's metric reads; luminance takes it
        // for any metric not named. The other fields keep LifeSample's defaults.
        auto set = [metric](LifeSample &s, double v) {
            (metric == MetricPower ? s.power : metric == MetricEqe ? s.eqe : metric == MetricPeak ? s.peak : s.luminance) = v;
        };
        set(s1, first);
        set(s2, latest);
        LifeMonitor m = monitorWith({s1, s2});
        // All four baselines get the same first value, so whichever metric the row checks compares
        // against it.
        m.firstLuminance = m.firstPower = m.firstEqe = m.firstPeak = first;
        LifeMonitorMap map;
        map.insert(m.name, m);
        const LifeStopCheck check = checkLifeStop(map, baseline, metric, percent);
        QCOMPARE(check.met, met);
        if (met)
            QCOMPARE(check.message,
                     QStringLiteral("450.00~650.00 %1 已降至 %2").arg(lifeMetricName(metric), lifeTargetText(percent)));
    }

    // The peak of a frame is the largest rounded scope count in the window,
    // the same counts the snapshots keep, whatever the dark: a dark level of
    // 2000 under a signal of 10000 gives 12000, and a dark of another length
    // (no dark-corrected counts in the frame) still gives it, so the
    // "峰值强度" stop comes. T70 is then 8400 counts: 69 % of the signal
    // (8900) is above it, 60 % (8000) below.
    void framePeakIsTheRoundedScopeCount_data()
    {
        QTest::addColumn<double>("offset");      // added to every raw count
        QTest::addColumn<bool>("darkCorrected"); // the frame carries dark-corrected counts
        QTest::addColumn<double>("peak");
        QTest::newRow("dark of the frame's length") << 0.0 << true << 12000.0;
        QTest::newRow("dark of another length") << 0.0 << false << 12000.0;
        // 12000 + 0.5 is 12000.5, which rounds away from zero to 12001; 8000.5 likewise gives
        // 8001, hence the expectation 8000 + std::round(offset) below.
        QTest::newRow("half counts round away from zero") << 0.5 << true << 12001.0;
    }
    void framePeakIsTheRoundedScopeCount()
    {
        QFETCH(double, offset);
        QFETCH(bool, darkCorrected);
        QFETCH(double, peak);
        // Builds a frame whose counts scale with the signal over a dark level of 2000 and shifts
        // every raw count by the row's offset. In the second row it also drops the dark-corrected
        // counts, so the evaluator must work without them.
        auto frameAt = [&](double signal) {
            SpectrumCommon::device_info f = lifeFrame(signal, 2000.0);
            for (double &c : f.scope_data)
                c += offset;
            if (!darkCorrected)
                f.scope_dark_data.clear();
            return f;
        };
        LifeMonitorMap monitors;
        LifeMonitor m;
        m.name = kLifeMonitorName;
        const SpectrumCommon::device_info frame = frameAt(1.0);
        // Takes the monitor's window, 450 to 650 nm, from the frame's own wavelength table.
        const LifeWindow w = lifeWindowFor(frame.wavelengths, 450, 650);
        m.startIndex = w.startIndex;
        m.endIndex = w.endIndex;
        m.label = w.label;
        monitors.insert(m.name, m);
        LifeFrameEvaluator evaluator;
        // evaluate writes each monitor's latest values into the map it is given and returns the
        // frame's scope counts. With 1.0 as its second argument the correction warning stays empty
        // (see correctionWarningOncePerSeries).
        LifeFrameEvaluator::Result r = evaluator.evaluate(frame, 1.0, 4.0, 0.02, true, monitors);
        QCOMPARE(monitors.first().latest.peak, peak);
        QCOMPARE(r.scopeCounts.at(170), peak);     // the snapshots hold the same counts
        QVERIFY(monitors.first().latest.luminance > 0);
        QVERIFY(monitors.first().latest.eqe > 0);
        // The first append records the baselines, so firstPeak takes the first frame's peak.
        appendLifeSample(monitors, 1, 3, 0.02);
        QCOMPARE(monitors.first().firstPeak, peak);
        // In the half-count row the baseline is 12001, so T70 is 8400.7; the frames then give 8901
        // (no stop) and 8001 (stop), the same outcome as the other rows.
        evaluator.evaluate(frameAt(0.69), 1.0, 4.0, 0.02, true, monitors);
        appendLifeSample(monitors, 2, 3, 0.02);
        QVERIFY(!checkLifeStop(monitors, 0, MetricPeak, 70).met);
        evaluator.evaluate(frameAt(0.6), 1.0, 4.0, 0.02, true, monitors);
        appendLifeSample(monitors, 3, 3, 0.02);
        QCOMPARE(monitors.first().samples.last().peak, 8000.0 + std::round(offset));
        QVERIFY(checkLifeStop(monitors, 0, MetricPeak, 70).met);
        // The luminance follows the light: 60 % of the first.
        QVERIFY(std::fabs(monitors.first().samples.last().luminance / monitors.first().firstLuminance - 0.6) < 1e-9);
    }

    // The warning comes on the first frame of a series whose second argument is 0.0, not on the
    // repeats. A frame with 1.0 ends the series, so the next 0.0 warns again.
    void correctionWarningOncePerSeries()
    {
        LifeMonitorMap monitors;
        LifeFrameEvaluator evaluator;
        const auto frame = lifeFrame(1.0);
        QVERIFY(!evaluator.evaluate(frame, 0.0, 4, 0.02, true, monitors).correctionWarning.isEmpty());
        QVERIFY(evaluator.evaluate(frame, 0.0, 4, 0.02, true, monitors).correctionWarning.isEmpty());
        QVERIFY(evaluator.evaluate(frame, 1.0, 4, 0.02, true, monitors).correctionWarning.isEmpty());
        QVERIFY(!evaluator.evaluate(frame, 0.0, 4, 0.02, true, monitors).correctionWarning.isEmpty());
        // Between runs nothing is warned and the latch is cleared.
        QVERIFY(evaluator.evaluate(frame, 0.0, 4, 0.02, false, monitors).correctionWarning.isEmpty());
        // With the latch cleared by the frame outside a run, the first running frame with 0.0
        // warns again.
        QVERIFY(!evaluator.evaluate(frame, 0.0, 4, 0.02, true, monitors).correctionWarning.isEmpty());
    }

    void durationAndReportValues()
    {
        // Hours appear only from 3600 s on: 3909 s is 1 h 5 min 9 s, "1:05:09", while 65 s is
        // "1:05". A negative duration shows as "0:00".
        QCOMPARE(formatDuration(3909), QStringLiteral("1:05:09"));
        QCOMPARE(formatDuration(65), QStringLiteral("1:05"));
        QCOMPARE(formatDuration(5), QStringLiteral("0:05"));
        QCOMPARE(formatDuration(-3), QStringLiteral("0:00"));
        QCOMPARE(formatDuration(3600), QStringLiteral("1:00:00"));

        const double t0 = 1700000000.0;
        LifeMonitorMap map;
        // Two samples one hour apart: voltage 3.0 to 2.9, current 20 to 19 mA, luminance 100 to
        // 120.
        LifeMonitor m = monitorWith({sample(t0, 3.0, 0.020, 100), sample(t0 + 3600, 2.9, 0.019, 120)});
        map.insert(m.name, m);
        // By these expectations the duration is the last time minus the first (3600 s), shown in
        // both forms, and the count is 2. The voltage drop is 3.0 − 2.9 = 0.1 V and the current
        // drop 20 − 19 = 1 mA, both with six decimals. The last value is the latest luminance over
        // the first, 120 / 100 = 120.00 %.
        const QStringList v = lifeReportValues(map, 0, MetricLuminance, 70);
        QCOMPARE(v.size(), 16);
        QCOMPARE(lifeReportItemNames(MetricLuminance).at(13), QStringLiteral("初始亮度"));
        QCOMPARE(v[0], QStringLiteral("亮度"));
        QCOMPARE(v[1], QStringLiteral("T70"));
        QCOMPARE(v[2], QStringLiteral("1:00:00 (3600 s)"));
        QCOMPARE(v[3], QStringLiteral("2"));
        QCOMPARE(v[8], QStringLiteral("0.100000 V"));
        QCOMPARE(v[11], QStringLiteral("1.000000 mA"));
        QCOMPARE(v[12], QStringLiteral("450.00~650.00"));
        QCOMPARE(v[15], QStringLiteral("120.00%"));
        // An empty map yields no values at all, not sixteen blanks.
        QVERIFY(lifeReportValues({}, 0, 0, 70).isEmpty());
    }

    void csvReportLayout()
    {
        // The run starts at a quarter second. Samples 0, 1.5 and 2.9 s later show as 0, 1 and 3 in
        // the first column, and the total time is 3. These match the whole seconds of the absolute
        // times subtracted (…001 − …000, …003 − …000) rather than rounded differences.
        const double t0 = 1700000000.25;
        LifeMonitorMap map;
        map.insert(kLifeMonitorName, monitorWith({sample(t0, 3.0, 0.020, 100, 10, 1000, 1.5, 5),
                                                  sample(t0 + 1.5, 2.5, 0.0201, 90, 9, 900, 1.25, 4.5),
                                                  sample(t0 + 2.9, 0.0000123456, 0.0202, 80, 8, 800, 1, 4)}));
        LifeReportHeader h;
        h.timestamp = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5));
        h.serialNumber = QStringLiteral("VX1");
        h.integrationTimeMs = 100;
        h.averaging = 2;
        h.smoothing = 1;
        const QByteArray bytes = lifeCsvReportBytes(map, 0, h);
        QVERIFY(bytes.startsWith(kLifeBom));
        // mid(3) drops the three-byte byte-order mark checked above before the text is split into
        // lines.
        const QStringList lines = QString::fromUtf8(bytes.mid(3)).split(QLatin1Char('\n'));
        QCOMPARE(lines[0], QStringLiteral("Timestamp:,2026-01-02 03:04:05"));
        QCOMPARE(lines[2], QStringLiteral("Integral time(ms):,100.000000"));
        QCOMPARE(lines[7], QStringLiteral("Measure count:,3"));
        QCOMPARE(lines[8], QStringLiteral("Total measure time(s):,3"));
        // The drop is the first voltage minus the last: 3.0 − 0.0000123456 = 2.9999876544, printed
        // with six decimals as 2.999988.
        QCOMPARE(lines[9], QStringLiteral("Voltage drop(V):,2.999988"));
        // Every metric column is followed by an empty one, which is why each data row has doubled
        // commas and ends with a comma.
        QCOMPARE(lines[13],
                 QStringLiteral("SecondPassed(s),Voltage(V),Current(mA),VoltageDrop(V),VoltageDrop(%),CurrentDrop(mA),"
                                "CurrentDrop(%),Area(mm^2),450.00~650.00-Luminance(cd/m^2),,450.00~650.00-TotalPower(uW),,"
                                "450.00~650.00-PeakIntensity(counts),,450.00~650.00-Radiance(W/(sr*m^2)),,"
                                "450.00~650.00-EQE,"));
        QCOMPARE(lines[14], QStringLiteral("0,3,20,0,0,0,0,4,100,,10,,1000,,1.5,,5,"));
        // The second row against the first: voltage drop 3 − 2.5 = 0.5 V and 0.5 / 3 = 16.6667 %;
        // current drop 20 − 20.1 = −0.1 mA and −0.1 / 20 = −0.5 %.
        QCOMPARE(lines[15], QStringLiteral("1,2.5,20.1,0.5,16.6667,-0.1,-0.5,4,90,,9,,900,,1.25,,4.5,"));
        // Small values switch to exponent form with six significant digits, 1.23456e-05.
        QVERIFY(lines[16].startsWith(QStringLiteral("3,1.23456e-05,20.2,")));
        QCOMPARE(lines.size(), 18);   // the last line ends with a line end

        // One sample: one row, no time, no drops; a first voltage of 0 gives
        // a relative drop of 0.
        LifeMonitorMap one;
        // A single sample at 0 V: the relative drop would divide by this first voltage, and the
        // row shows 0 instead.
        one.insert(kLifeMonitorName, monitorWith({sample(t0, 0.0, 0.020, 100)}));
        const QStringList l1 = QString::fromUtf8(lifeCsvReportBytes(one, 0, h).mid(3)).split(QLatin1Char('\n'));
        QCOMPARE(l1[7], QStringLiteral("Measure count:,1"));
        QCOMPARE(l1[8], QStringLiteral("Total measure time(s):,0"));
        // With one sample the twelfth and thirteenth header lines carry the same value after their
        // label.
        QCOMPARE(l1[11].section(QLatin1Char(','), 1), l1[12].section(QLatin1Char(','), 1));
        QVERIFY(l1[14].startsWith(QStringLiteral("0,0,20,0,0,")));
    }

    // A snapshot pair is named by the second it was taken, "yyMMddhhmmss";
    // only a name already taken in the run folder (by either file of a pair,
    // of this run or of an earlier start in the same folder) gets "_1",
    // "_2", ..., so no pair replaces another. A folder that cannot be made
    // is reported, not passed over.
    void snapshots()
    {
        const QDateTime t(QDate(2026, 1, 2), QTime(3, 4, 5, 120));
        // The 120 milliseconds are dropped from the stem.
        QCOMPARE(lifeSnapshotStem(t), QStringLiteral("260102030405"));
        {
            QTemporaryDir dir;
            const QString run = dir.path() + QStringLiteral("/run");
            int written = 0;
            // Each call writes a pair whose scope count is the call's sequence number, 1 to 6, so
            // the final read-back shows which write landed under which name.
            auto take = [&](LifeSnapshotNames &names, const QDateTime &time) {
                const QString stem = names.next(run, time);
                QString error;
                if (!writeLifeSnapshotFiles(run, stem, {400}, {double(++written)}, {0.5}, &error))
                    return error;
                return stem;
            };
            LifeSnapshotNames names;
            QCOMPARE(take(names, t), QStringLiteral("260102030405"));
            // 300 ms later is still the same second and the plain stem is taken, so "_1" follows,
            // then "_2".
            QCOMPARE(take(names, t.addMSecs(300)), QStringLiteral("260102030405_1"));
            QCOMPARE(take(names, t.addMSecs(600)), QStringLiteral("260102030405_2"));
            QCOMPARE(take(names, t.addSecs(1)), QStringLiteral("260102030406"));
            // A lone power file takes its name as well; a second start in the
            // same folder and second goes on after the names already there.
            QVERIFY(QFile(run + QStringLiteral("/power/260102030407.pw")).open(QIODevice::WriteOnly));
            LifeSnapshotNames again;
            // The fresh LifeSnapshotNames can learn the taken names only from the disk:
            // 260102030405, _1 and _2 exist, so the next is _3. The lone 260102030407.pw pushes
            // that second's stem to _1.
            QCOMPARE(take(again, t.addMSecs(800)), QStringLiteral("260102030405_3"));
            QCOMPARE(take(again, t.addSecs(2)), QStringLiteral("260102030407_1"));
            // Each pair holds what was written under its name.
            const QStringList stems {"260102030405", "260102030405_1", "260102030405_2", "260102030406",
                                     "260102030405_3", "260102030407_1"};
            for (int i = 0; i < stems.size(); ++i)
                QCOMPARE(readAll(run + QStringLiteral("/scope/") + stems[i] + QStringLiteral(".sp")),
                         kLifeBom + QByteArray("400,") + QByteArray::number(i + 1) + '\n');
            // Six scope files for six pairs: the lone power file added none, and no write replaced
            // another.
            QCOMPARE(QDir(run + QStringLiteral("/scope")).entryList(QDir::Files).size(), stems.size());
        }
        // With rounding on, 1234.5 becomes 1235, and wavelengths print in general form (1000000 as
        // 1e+06). The third wavelength has no count, and the expected bytes hold two lines.
        QCOMPARE(lifeSnapshotBytes({400, 1000000, 2000000}, {1234.5, 3}, true),
                 kLifeBom + QByteArray("400,1235\n1e+06,3\n"));
        // With rounding off, the count keeps its digits in exponent form.
        QCOMPARE(lifeSnapshotBytes({400}, {0.0000123456}, false), kLifeBom + QByteArray("400,1.23456e-05\n"));

        QTemporaryDir dir;
        QString error;
        QVERIFY(writeLifeSnapshotFiles(dir.path() + QStringLiteral("/run"), QStringLiteral("a"), {400, 401}, {1, 2},
                                       {0.5, 0.25}, &error));
        QCOMPARE(readAll(dir.path() + QStringLiteral("/run/scope/a.sp")), kLifeBom + QByteArray("400,1\n401,2\n"));
        QCOMPARE(readAll(dir.path() + QStringLiteral("/run/power/a.pw")), kLifeBom + QByteArray("400,0.5\n401,0.25\n"));
        // A plain file used as the run folder makes creating scope/ and power/ under it fail; the
        // call must then return false and fill the error text.
        QFile blocker(dir.path() + QStringLiteral("/file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY(!writeLifeSnapshotFiles(dir.path() + QStringLiteral("/file"), QStringLiteral("a"), {400}, {1}, {1},
                                        &error));
        QVERIFY(!error.isEmpty());
    }

    // An existing target is replaced in full ("old" becomes "new"), and writing into a folder that
    // does not exist fails with a message. The final listing proves that no helper file is left
    // beside report.csv.
    void atomicReportWrite()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/report.csv");
        QString error;
        QVERIFY(writeLifeFileAtomically(path, "old", &error));
        QVERIFY(!writeLifeFileAtomically(dir.path() + QStringLiteral("/missing/report.csv"), "x", &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(writeLifeFileAtomically(path, "new", &error));
        QCOMPARE(readAll(path), QByteArray("new"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList {QStringLiteral("report.csv")});
    }

    void journalAppendsAndResumes()
    {
        QTemporaryDir dir;
        // The run folder lies two levels below the temporary folder, so open must create the
        // folders that are missing.
        const QString run = dir.path() + QStringLiteral("/data/lifetime_1");
        LifeMonitorMap map;
        map.insert(kLifeMonitorName, monitorWith({sample(1700000000.5, 3, 0.02, 100)}));
        LifeJournal journal;
        // Syncing each line is switched off here; the test checks only what ends up in the file.
        journal.setSyncEachLine(false);
        QString error;
        QVERIFY(journal.open(run, map, &error));
        QVERIFY(journal.append(0, map, &error));
        journal.close();
        // A resumed run appends below, without a second header.
        QVERIFY(journal.open(run, map, &error));
        map.first().samples.append(sample(1700000001.5, 2.9, 0.021, 90));
        // The map now holds two samples, and the row written for index 1 is the second; sample 0
        // stays as the first run wrote it.
        QVERIFY(journal.append(1, map, &error));
        journal.close();
        const QStringList lines = QString::fromUtf8(readAll(run + QStringLiteral("/lifetime_journal.csv")).mid(3))
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[0].startsWith(QStringLiteral("Index,Time(s),Voltage(V),Current(mA),450.00~650.00-Luminance")));
        // A journal row holds the index, the time with three decimals, the voltage, the current in
        // mA (0.02 A is 20), then luminance, power, peak, radiance and EQE.
        QCOMPARE(lines[1], QStringLiteral("0,1700000000.500,3,20,100,10,1000,1,5"));
        QCOMPARE(lines[2], QStringLiteral("1,1700000001.500,2.9,21,90,10,1000,1,5"));
    }

    // A value the panel takes as it is loads as it is; an absent key keeps
    // the panel's value. The indexes are brought into their ranges (a
    // target index of 7 selects the custom target), the custom percentage
    // is lowered to 99.9 and, for the custom target, raised to 1, the area
    // and the interval are raised to their smallest. Anything else (not a
    // finite number, a fraction for an index or the interval, not a
    // boolean, a level or a limit outside its range, an area or an interval
    // above its largest, a window that is not one) is refused and named,
    // and its key keeps the panel's value: 1e308 V never becomes 20 V.
    void settingsFile_data()
    {
        // Columns: the lines written under [LifeTest], the refused key names in the order the
        // loader reports them, and the expected metric, target, custom percentage, area, interval
        // and unit index. A key written with "\\" in an INI file is a subgroup key to QSettings,
        // which is why refused names use "/".
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("refused");
        QTest::addColumn<int>("metric");
        QTest::addColumn<int>("target");
        QTest::addColumn<double>("custom");
        QTest::addColumn<double>("area");
        QTest::addColumn<int>("interval");
        QTest::addColumn<int>("unit");
        const QStringList none;
        // The panel defaults that absent keys keep: metric 0, target 0, custom 70, area 4, and
        // 1000 in unit index 0.
        QTest::newRow("no file") << none << none << 0 << 0 << 70.0 << 4.0 << 1000 << 0;
        QTest::newRow("custom 85.5") << QStringList {"StopTargetIndex=2", "CustomPercent=85.5"} << none << 0 << 2 << 85.5 << 4.0 << 1000 << 0;
        QTest::newRow("T50 ignores custom") << QStringList {"StopTargetIndex=1", "CustomPercent=80"} << none << 0 << 1 << 50.0 << 4.0 << 1000 << 0;
        // Unit index 1 takes the interval in seconds, and 2 is kept as it is.
        QTest::newRow("interval 2 s") << QStringList {"Measure\\IntervalValue=2", "Measure\\IntervalUnitIndex=1"} << none << 0 << 0 << 70.0 << 4.0 << 2 << 1;
        QTest::newRow("custom 150") << QStringList {"StopTargetIndex=2", "CustomPercent=150"} << none << 0 << 2 << 99.9 << 4.0 << 1000 << 0;
        QTest::newRow("custom 0.2") << QStringList {"StopTargetIndex=2", "CustomPercent=0.2"} << none << 0 << 2 << 1.0 << 4.0 << 1000 << 0;
        QTest::newRow("custom -5") << QStringList {"StopTargetIndex=2", "CustomPercent=-5"} << none << 0 << 2 << 1.0 << 4.0 << 1000 << 0;
        QTest::newRow("custom 150 with T70") << QStringList {"StopTargetIndex=0", "CustomPercent=150"} << none << 0 << 0 << 70.0 << 4.0 << 1000 << 0;
        // Target 7 is clamped to 2, the custom target, which then takes CustomPercent 80.
        QTest::newRow("target index 7") << QStringList {"StopTargetIndex=7", "CustomPercent=80"} << none << 0 << 2 << 80.0 << 4.0 << 1000 << 0;
        QTest::newRow("target index -1") << QStringList {"StopTargetIndex=-1"} << none << 0 << 0 << 70.0 << 4.0 << 1000 << 0;
        // An out-of-range index is clamped (9 to 3) without being named; only a fraction such as
        // 1.5 is refused.
        QTest::newRow("metric index 9") << QStringList {"StopMetricIndex=9"} << none << 3 << 0 << 70.0 << 4.0 << 1000 << 0;
        QTest::newRow("metric index 1.5") << QStringList {"StopMetricIndex=1.5"} << QStringList {"StopMetricIndex"} << 0 << 0 << 70.0 << 4.0 << 1000 << 0;
        // 100 in unit 0 is raised to the smallest interval, 300; in the next row 0 in unit 1 is
        // raised to 1.
        QTest::newRow("100 ms") << QStringList {"Measure\\IntervalValue=100"} << none << 0 << 0 << 70.0 << 4.0 << 300 << 0;
        QTest::newRow("0 s") << QStringList {"Measure\\IntervalValue=0", "Measure\\IntervalUnitIndex=1"} << none << 0 << 0 << 70.0 << 4.0 << 1 << 1;
        QTest::newRow("unit index 5") << QStringList {"Measure\\IntervalValue=2", "Measure\\IntervalUnitIndex=5"} << none << 0 << 0 << 70.0 << 4.0 << 2 << 1;
        // Unit −3 is clamped to 0, and the 100 is then raised to 300.
        QTest::newRow("unit index -3, 100") << QStringList {"Measure\\IntervalValue=100", "Measure\\IntervalUnitIndex=-3"} << none << 0 << 0 << 70.0 << 4.0 << 300 << 0;
        // 86400001 in unit 0 is one above a day in milliseconds, so it is refused rather than
        // lowered.
        QTest::newRow("interval above a day") << QStringList {"Measure\\IntervalValue=86400001"} << QStringList {"Measure/IntervalValue"} << 0 << 0 << 70.0 << 4.0 << 1000 << 0;
        QTest::newRow("interval text") << QStringList {"Measure\\IntervalValue=abc"} << QStringList {"Measure/IntervalValue"} << 0 << 0 << 70.0 << 4.0 << 1000 << 0;
        QTest::newRow("interval 1000.5") << QStringList {"Measure\\IntervalValue=1000.5"} << QStringList {"Measure/IntervalValue"} << 0 << 0 << 70.0 << 4.0 << 1000 << 0;
        QTest::newRow("area below the smallest") << QStringList {"Optical\\Area=0.00005"} << none << 0 << 0 << 70.0 << 0.0001 << 1000 << 0;
        QTest::newRow("area above the largest") << QStringList {"Optical\\Area=200000"} << QStringList {"Optical/Area"} << 0 << 0 << 70.0 << 4.0 << 1000 << 0;
        // 2^31 does not fit an int: both indexes clamp to their largest (3 and 2) and the custom
        // percentage to 99.9. The level, the limit, the area and the interval are refused; with
        // the unit at 1 the expected interval is 1.
        QTest::newRow("2^31 everywhere")
            << QStringList {"StopMetricIndex=2147483648", "StopTargetIndex=2147483648", "Measure\\IntervalValue=2147483648",
                            "Measure\\IntervalUnitIndex=2147483648", "Source\\Value=2147483648", "Source\\Limit=2147483648",
                            "Optical\\Area=2147483648", "CustomPercent=2147483648"}
            << QStringList {"Source/Value", "Source/Limit", "Optical/Area", "Measure/IntervalValue"}
            << 3 << 2 << 99.9 << 4.0 << 1 << 1;
        QTest::newRow("1e308 everywhere")
            << QStringList {"CustomPercent=1e308", "Source\\Value=1e308", "Source\\Limit=1e308", "Optical\\Area=1e308",
                            "Optical\\WavelengthStart=1e308", "Optical\\WavelengthEnd=1e308", "Measure\\IntervalValue=1e308"}
            << QStringList {"Source/Value", "Source/Limit", "Optical/Area", "Optical/WavelengthStart",
                            "Optical/WavelengthEnd", "Measure/IntervalValue"}
            << 0 << 0 << 70.0 << 4.0 << 1000 << 0;
        // −1 is clamped for the indexes and raised for the area and the interval (to 0.0001 and
        // 300), but the limit and the start wavelength refuse it.
        QTest::newRow("-1 everywhere")
            << QStringList {"StopMetricIndex=-1", "Source\\Limit=-1", "Optical\\Area=-1", "Optical\\WavelengthStart=-1",
                            "Measure\\IntervalValue=-1", "Measure\\IntervalUnitIndex=-1"}
            << QStringList {"Source/Limit", "Optical/WavelengthStart"}
            << 0 << 0 << 70.0 << 0.0001 << 300 << 0;
        // 1e309 overflows to infinity and is refused like nan and inf. StopTargetIndex=2 still
        // applies, so the custom target keeps the panel's 70.
        QTest::newRow("not finite")
            << QStringList {"Source\\Value=nan", "Source\\Limit=inf", "Optical\\Area=-inf", "CustomPercent=1e309",
                            "StopTargetIndex=2", "StopMetricIndex=inf", "Measure\\IntervalValue=-inf"}
            << QStringList {"StopMetricIndex", "CustomPercent", "Source/Value", "Source/Limit", "Optical/Area",
                            "Measure/IntervalValue"}
            << 0 << 2 << 70.0 << 4.0 << 1000 << 0;
        // A start and an end of 1100 leave no window, and 780 to 400 is reversed; in both rows the
        // two ends are refused together.
        QTest::newRow("no window") << QStringList {"Optical\\WavelengthStart=1100", "Optical\\WavelengthEnd=1100"}
                                   << QStringList {"Optical/WavelengthStart", "Optical/WavelengthEnd"} << 0 << 0 << 70.0 << 4.0 << 1000 << 0;
        QTest::newRow("window reversed") << QStringList {"Optical\\WavelengthStart=780", "Optical\\WavelengthEnd=400"}
                                         << QStringList {"Optical/WavelengthStart", "Optical/WavelengthEnd"} << 0 << 0 << 70.0 << 4.0 << 1000 << 0;
        // Each of these is refused, and they are named in the loader's order, not the file's.
        QTest::newRow("not booleans")
            << QStringList {"Curve\\Current=banana", "Curve\\EQE=2", "Measure\\RealtimeRange=", "Source\\VoltageSource=yes"}
            << QStringList {"Source/VoltageSource", "Curve/Current", "Curve/EQE", "Measure/RealtimeRange"}
            << 0 << 0 << 70.0 << 4.0 << 1000 << 0;
        // Unquoted "1,2" reads as a list under QSettings' INI format, not as a number, and is
        // refused.
        QTest::newRow("a list") << QStringList {"Source\\Value=1,2"} << QStringList {"Source/Value"} << 0 << 0 << 70.0 << 4.0 << 1000 << 0;
    }

    // Writes the row's lines under [LifeTest] only when there are any, so "no file" loads from a
    // path that does not exist. It then checks the load, the refusal message and a save/load round
    // trip.
    void settingsFile()
    {
        QFETCH(QStringList, entries);
        QFETCH(QStringList, refused);
        QFETCH(int, metric);
        QFETCH(int, target);
        QFETCH(double, custom);
        QFETCH(double, area);
        QFETCH(int, interval);
        QFETCH(int, unit);
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/setting_lifetest.ini");
        if (!entries.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[LifeTest]\n" + entries.join(QLatin1Char('\n')).toUtf8() + "\n");
        }
        const QByteArray before = readAll(path);
        const LifeTestSettings defaults;
        QStringList named;
        // The load starts from the defaults and appends each refused key to named; QCOMPARE needs
        // the exact order.
        const LifeTestSettings s = loadLifeTestSettings(path, defaults, &named);
        QCOMPARE(named, refused);
        QCOMPARE(readAll(path), before);   // reading writes nothing
        QCOMPARE(s.stopMetricIndex, metric);
        QCOMPARE(s.stopTargetIndex, target);
        QCOMPARE(s.customPercent, custom);
        QCOMPARE(s.area, area);
        QCOMPARE(s.intervalValue, interval);
        QCOMPARE(s.intervalUnitIndex, unit);
        // Every other key is the panel's value here.
        QCOMPARE(s.voltageSource, defaults.voltageSource);
        QCOMPARE(s.sourceValue, defaults.sourceValue);
        QCOMPARE(s.sourceLimit, defaults.sourceLimit);
        QCOMPARE(s.wavelengthStart, defaults.wavelengthStart);
        QCOMPARE(s.wavelengthEnd, defaults.wavelengthEnd);
        QCOMPARE(s.curveCurrent, defaults.curveCurrent);
        QCOMPARE(s.curveEqe, defaults.curveEqe);
        QCOMPARE(s.realtimeRange, defaults.realtimeRange);
        if (!refused.isEmpty()) {
            // The refusal message must be a single line holding the path and the names joined by
            // ", ".
            const QString line = lifeTestSettingsRefusedMessage(path, refused);
            QVERIFY(line.contains(path));
            QVERIFY(line.contains(refused.join(QStringLiteral(", "))));
            QVERIFY(!line.contains(QLatin1Char('\n')));
        }

        // What is saved loads back unchanged, with nothing refused.
        LifeTestSettings changed = s;
        // These changes include a current-source level of −10000, the smallest area and several
        // booleans turned off; each must survive a save and load without being refused.
        changed.voltageSource = false;
        changed.sourceValue = -10000;
        changed.sourceLimit = 20;
        changed.area = 0.0001;
        changed.curvePeak = false;
        changed.realtimeRange = false;
        QVERIFY(saveLifeTestSettings(path, changed));
        named.clear();
        const LifeTestSettings back = loadLifeTestSettings(path, LifeTestSettings(), &named);
        QVERIFY2(named.isEmpty(), qPrintable(named.join(QLatin1Char(' '))));
        QCOMPARE(back.voltageSource, false);
        QCOMPARE(back.sourceValue, -10000.0);
        QCOMPARE(back.sourceLimit, 20.0);
        QCOMPARE(back.area, 0.0001);
        QCOMPARE(back.curvePeak, false);
        QCOMPARE(back.realtimeRange, false);
        // The interval is saved as it was loaded, so it comes back unchanged as well.
        QCOMPARE(back.intervalValue, interval);
    }

    // The level and the limit are read in the units of the source mode the
    // file names: 500 is a current (mA), not a voltage; a limit of 300 is a
    // current limit (mA), not a voltage limit.
    void settingsLevelAndLimitFollowTheMode_data()
    {
        // Columns: the lines written, the refused names, and the expected level and limit of the
        // mode shown.
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("refused");
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("limit");
        // In current mode 500 is a current in mA and 10 a voltage limit, and both are accepted.
        QTest::newRow("current source, 500 mA, 10 V") << QStringList {"Source\\VoltageSource=false", "Source\\Value=500", "Source\\Limit=10"}
                                                      << QStringList() << 500.0 << 10.0;
        // As a voltage limit 300 is refused: the level stays unset at 0 and the limit falls to
        // that mode's default of 20.
        QTest::newRow("current source, 300 V limit") << QStringList {"Source\\VoltageSource=false", "Source\\Limit=300"}
                                                     << QStringList {"Source/Limit"} << 0.0 << 20.0;
        // As a voltage 500 is refused and the level keeps 0, while 10000 is accepted as a current
        // limit in mA.
        QTest::newRow("voltage source, 500 V") << QStringList {"Source\\VoltageSource=true", "Source\\Value=500", "Source\\Limit=10000"}
                                               << QStringList {"Source/Value"} << 0.0 << 10000.0;
        // With no mode key the panel's voltage mode applies: −20 V is accepted and the limit stays
        // at that mode's default of 300.
        QTest::newRow("voltage source, -20 V") << QStringList {"Source\\Value=-20"} << QStringList() << -20.0 << 300.0;
    }
    // Writes the file, loads it over fresh defaults and compares the refused names and the shown
    // mode's level and limit.
    void settingsLevelAndLimitFollowTheMode()
    {
        QFETCH(QStringList, entries);
        QFETCH(QStringList, refused);
        QFETCH(double, value);
        QFETCH(double, limit);
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/setting_lifetest.ini");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[LifeTest]\n" + entries.join(QLatin1Char('\n')).toUtf8() + "\n");
        f.close();
        QStringList named;
        const LifeTestSettings s = loadLifeTestSettings(path, LifeTestSettings(), &named);
        QCOMPARE(named, refused);
        QCOMPARE(s.sourceValue, value);
        QCOMPARE(s.sourceLimit, limit);
    }

    // The mode not shown comes from its own group, read in its own units
    // and ranges; a refused number falls back to that mode's default, never
    // to the other quantity's; a file without the group (an older one)
    // leaves that mode as the panel has it: here not used, so level 0 and
    // its default limit. What is saved loads back, and the mode shown is
    // kept only under "Source/...".
    void settingsKeepEachSourceModesOwnValues_data()
    {
        // Columns: the lines written, the refused names, the shown mode's level and limit, and the
        // other mode's level and limit.
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("refused");
        QTest::addColumn<double>("value");    // the mode shown
        QTest::addColumn<double>("limit");
        QTest::addColumn<double>("otherValue");
        QTest::addColumn<double>("otherLimit");
        const QStringList none;
        // Without a CurrentSource group the current mode keeps level 0 and its default limit of
        // 20; in the next row the voltage mode likewise keeps 0 and 300.
        QTest::newRow("older file, voltage shown")
            << QStringList {"Source\\VoltageSource=true", "Source\\Value=2.8", "Source\\Limit=100"} << none
            << 2.8 << 100.0 << 0.0 << 20.0;
        QTest::newRow("older file, current shown")
            << QStringList {"Source\\VoltageSource=false", "Source\\Value=5", "Source\\Limit=10"} << none
            << 5.0 << 10.0 << 0.0 << 300.0;
        // Each mode reads its own group: CurrentSource for the current mode, VoltageSource for the
        // voltage mode.
        QTest::newRow("current beside voltage")
            << QStringList {"Source\\VoltageSource=true", "Source\\Value=2.8", "Source\\Limit=100",
                            "CurrentSource\\Value=-5", "CurrentSource\\Limit=10"}
            << none << 2.8 << 100.0 << -5.0 << 10.0;
        QTest::newRow("voltage beside current")
            << QStringList {"Source\\VoltageSource=false", "Source\\Value=5", "Source\\Limit=10",
                            "VoltageSource\\Value=-2.8", "VoltageSource\\Limit=100"}
            << none << 5.0 << 10.0 << -2.8 << 100.0;
        // Voltage is shown by default, so the VoltageSource group's values are ignored and the
        // shown limit stays 300.
        QTest::newRow("the shown mode's group is not read")
            << QStringList {"Source\\Value=1", "VoltageSource\\Value=7", "VoltageSource\\Limit=7"} << none
            << 1.0 << 300.0 << 0.0 << 20.0;
        // 300 as the current mode's voltage limit is refused and falls to 20, while the level of 5
        // is kept.
        QTest::newRow("a 300 V limit beside a current source")
            << QStringList {"CurrentSource\\Value=5", "CurrentSource\\Limit=300"}
            << QStringList {"CurrentSource/Limit"} << 0.0 << 300.0 << 5.0 << 20.0;
        // A VoltageSource value of 500 V is refused and stays 0, while its limit of 10000 mA is
        // kept.
        QTest::newRow("500 V beside a voltage source")
            << QStringList {"Source\\VoltageSource=false", "VoltageSource\\Value=500", "VoltageSource\\Limit=10000"}
            << QStringList {"VoltageSource/Value"} << 0.0 << 20.0 << 0.0 << 10000.0;
        // Both unreadable numbers fall back to the voltage mode's defaults, 0 and 300.
        QTest::newRow("not numbers")
            << QStringList {"Source\\VoltageSource=false", "Source\\Value=5", "Source\\Limit=10",
                            "VoltageSource\\Value=nan", "VoltageSource\\Limit=abc"}
            << QStringList {"VoltageSource/Value", "VoltageSource/Limit"} << 5.0 << 10.0 << 0.0 << 300.0;
        // A limit alone is taken, and the level stays 0.
        QTest::newRow("only a limit")
            << QStringList {"CurrentSource\\Limit=3"} << none << 0.0 << 300.0 << 0.0 << 3.0;
    }
    // Loads the file and checks the shown mode; lifeSourceValuesOf with the mode flag inverted
    // gives the other mode. Then it saves, reloads and reads the written INI directly.
    void settingsKeepEachSourceModesOwnValues()
    {
        QFETCH(QStringList, entries);
        QFETCH(QStringList, refused);
        QFETCH(double, value);
        QFETCH(double, limit);
        QFETCH(double, otherValue);
        QFETCH(double, otherLimit);
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/setting_lifetest.ini");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[LifeTest]\n" + entries.join(QLatin1Char('\n')).toUtf8() + "\n");
        }
        QStringList named;
        const LifeTestSettings s = loadLifeTestSettings(path, LifeTestSettings(), &named);
        QCOMPARE(named, refused);
        QCOMPARE(s.sourceValue, value);
        QCOMPARE(s.sourceLimit, limit);
        const LifeSourceValues other = lifeSourceValuesOf(s, !s.voltageSource);
        QCOMPARE(other.level, otherValue);
        QCOMPARE(other.limit, otherLimit);

        QVERIFY(saveLifeTestSettings(path, s));
        named.clear();
        const LifeTestSettings back = loadLifeTestSettings(path, LifeTestSettings(), &named);
        QVERIFY2(named.isEmpty(), qPrintable(named.join(QLatin1Char(' '))));
        QCOMPARE(back.voltageSource, s.voltageSource);
        QCOMPARE(back.sourceValue, value);
        QCOMPARE(back.sourceLimit, limit);
        QCOMPARE(lifeSourceValuesOf(back, !back.voltageSource).level, otherValue);
        QCOMPARE(lifeSourceValuesOf(back, !back.voltageSource).limit, otherLimit);
        // QSettings reads back the written file. The shown mode's group is absent, and the other
        // mode's group is present only when the settings carry an otherSource value, so an older
        // file's defaults are not written out.
        QSettings file(path, QSettings::IniFormat);
        file.beginGroup(QStringLiteral("LifeTest"));
        QCOMPARE(file.childGroups().contains(lifeSourceGroup(s.voltageSource)), false);
        QCOMPARE(file.childGroups().contains(lifeSourceGroup(!s.voltageSource)), s.otherSource.has_value());
    }
};

// The test class is declared in this .cpp, so its Q_OBJECT code comes from the
// tst_lifetestdata.moc included after this line.
ORV_TEST_MAIN(TestLifeTestData)
#include "tst_lifetestdata.moc"
