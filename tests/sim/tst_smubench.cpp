// The simulated source meters coupled to the virtual bench: with
// ORVANTA_SIM_BENCH set, the bench LED is at the terminals of orv_smusim and
// every output or level change drives the bench. Reached only through our
// driver and ports.

#include "sim/BenchModel.h"
#include "tests/sourcemeter/SmuSimFixture.h"
#include "tests/support/VirtualBench.h"

#include <QtTest>

#include <cmath>

// Each slot builds its own SmuSim and a SourceMeterOperation connected to it, so no state carries
// from one slot to the next. Qt runs slots in declaration order, so the environment variable is
// only cleared after the bench slot has finished.
class TestSmuBench : public QObject
{
    Q_OBJECT

private slots:
    void outputAndLevelDriveTheBench_data()
    {
        QTest::addColumn<QString>("model");
        // Rows that source voltage set compliance in amps, and rows that source current set it in
        // volts. The same column selects the dialect's function and the formula used for the
        // expected values.
        QTest::addColumn<int>("sourceMode");   // 0 voltage (V), 1 current (A)
        QTest::addColumn<double>("first");
        QTest::addColumn<double>("second");
        // In every row the second level is above the first. The final check, that the drive
        // current rose above the first expected value, depends on this.
        QTest::newRow("2450 voltage") << "2450" << 0 << 2.6 << 2.8;
        QTest::newRow("2450 current") << "2450" << 1 << 1e-3 << 5e-3;
        QTest::newRow("2400 current") << "2400" << 1 << 2e-3 << 8e-3;
        QTest::newRow("2636B voltage") << "2636B" << 0 << 2.5 << 2.7;
    }
    void outputAndLevelDriveTheBench()
    {
        QFETCH(QString, model);
        QFETCH(int, sourceMode);
        QFETCH(double, first);
        QFETCH(double, second);
        // The bench has to be valid before anything drives it. errorString explains why the set-up
        // failed, so a broken environment stops the row here.
        VirtualBench bench;
        QVERIFY2(bench.isValid(), qPrintable(bench.errorString()));
        // Parameters are read once here and passed to the diode formulas below. The expected
        // values therefore use the same parameters as the bench.
        const simbench::BenchParameters p = bench.parameters();
        SmuSim sim(model);
        QVERIFY(sim.start());
        SourceMeterOperation driver(QStringLiteral("tst_smubench"));
        QString error;
        QVERIFY2(sim.connectDriver(driver, &error), qPrintable(error));
        QVERIFY2(driver.setSourceFunction(sourceMode, &error), qPrintable(error));
        // Enough compliance for the LED at these levels.
        QVERIFY2(driver.setCompliance(sourceMode, sourceMode == 0 ? 0.05 : 10.0, &error), qPrintable(error));
        QVERIFY2(driver.setSourceLevel(sourceMode, first, &error), qPrintable(error));
        QCOMPARE(bench.snapshot().driveAmps, 0.0);   // the output is still off

        // In voltage mode the bench current is the diode current at the set voltage. In current
        // mode it is the level itself. For example, sourceMode 1 at 1e-3 expects 1e-3 A.
        const auto expectAmps = [&](double level) {
            return sourceMode == 0 ? simbench::diodeCurrent(p, level) : level;
        };
        // This mirrors expectAmps. A voltage level is the terminal voltage, and a current level
        // maps to the diode voltage that carries it.
        const auto expectVolts = [&](double level) {
            return sourceMode == 0 ? level : simbench::diodeVoltage(p, level);
        };
        QVERIFY2(driver.setOutputEnabled(true, &error), qPrintable(error));
        simbench::BenchSnapshot s = bench.snapshot();
        QVERIFY(s.driveAmps > 0);
        // The tolerance is 1 nA plus one part per million of the expected value. At 5e-3 A this
        // allows 1e-9 + 5e-9 = 6e-9 A.
        QVERIFY2(std::fabs(s.driveAmps - expectAmps(first)) <= 1e-9 + 1e-6 * expectAmps(first),
                 qPrintable(QStringLiteral("%1 A against %2 A").arg(s.driveAmps).arg(expectAmps(first))));
        QVERIFY(std::fabs(s.driveVolts - expectVolts(first)) <= 1e-6);
        // The drive must come from a process with a nonzero id that is not this test process.
        QVERIFY(s.driverPid != 0 && s.driverPid != QCoreApplication::applicationPid());

        // What the instrument reads is what the bench is driven with.
        const SourceMeterReading reading = driver.readFast(&error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The relative tolerance has a floor of 1 mA. For any current up to 1e-3 A the bound is
        // therefore 1e-6 x 1e-3 = 1e-9 A.
        QVERIFY(std::fabs(reading.current - s.driveAmps) <= 1e-6 * std::max(1e-3, s.driveAmps));

        QVERIFY2(driver.setSourceLevel(sourceMode, second, &error), qPrintable(error));
        // A command without reply: the bench follows once the instrument has
        // taken it.
        QTRY_VERIFY(std::fabs(bench.snapshot().driveAmps - s.driveAmps) > 1e-12);
        s = bench.snapshot();
        QVERIFY2(std::fabs(s.driveAmps - expectAmps(second)) <= 1e-9 + 1e-6 * expectAmps(second),
                 qPrintable(QStringLiteral("%1 A against %2 A; %3").arg(s.driveAmps).arg(expectAmps(second)).arg(sim.state())));
        // This proves the level change moved the bench upward and was not just some change larger
        // than 1e-12 A.
        QVERIFY(s.driveAmps > expectAmps(first));

        QVERIFY2(driver.setOutputEnabled(false, &error), qPrintable(error));
        // This polls like the level change above. Once the current reaches zero, the terminal
        // voltage must be exactly zero as well.
        QTRY_COMPARE(bench.snapshot().driveAmps, 0.0);
        QCOMPARE(bench.snapshot().driveVolts, 0.0);
        driver.disconnectDevice();
        // This is checked after disconnecting: the simulator must have been left with its output
        // off.
        QVERIFY(sim.endsWithOutputOff());
    }

    void withoutBenchTheResistorStays()
    {
        // No ORVANTA_SIM_BENCH: the simulator keeps its 1 kohm resistor.
        qunsetenv("ORVANTA_SIM_BENCH");
        // The variable is cleared before start, so the simulator started here runs without the
        // bench.
        SmuSim sim(QStringLiteral("2450"));
        QVERIFY(sim.start());
        SourceMeterOperation driver(QStringLiteral("tst_smubench"));
        QString error;
        QVERIFY2(sim.connectDriver(driver, &error), qPrintable(error));
        QVERIFY(driver.setSourceFunction(0, &error));
        QVERIFY(driver.setCompliance(0, 0.01, &error));
        QVERIFY(driver.setSourceLevel(0, 1.0, &error));
        QVERIFY(driver.setOutputEnabled(true, &error));
        const SourceMeterReading reading = driver.readFast(&error);
        // 1 V across 1 kohm gives 1e-3 A, well inside the 0.01 A compliance set above.
        QVERIFY2(std::fabs(reading.current - 1e-3) < 1e-9, qPrintable(QString::number(reading.current)));
        QVERIFY(driver.setOutputEnabled(false, &error));
        driver.disconnectDevice();
        QVERIFY(sim.endsWithOutputOff());
    }
};

QTEST_GUILESS_MAIN(TestSmuBench)
#include "tst_smubench.moc"
