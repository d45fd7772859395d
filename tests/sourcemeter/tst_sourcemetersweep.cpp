// I-V sweeps on the sweep runner's thread against the simulated instruments:
// the readings of a whole sweep against the device at the simulator's
// terminals, stopping between points and during a settling time, the first
// level set before the output goes on, failures at configuration and at a
// point, an instrument that vanishes during a sweep, an output that cannot
// be confirmed off, and a sweep thread ended by force. Every sweep ends with
// the output off in the simulator's log.

#include "tests/sourcemeter/SmuSimFixture.h"
#include "sim/DeviceUnderTest.h"
#include "sourcemeter/SourceMeterOperation.h"
#include "sourcemeter/SourceMeterOwnerRegistry.h"
#include "sourcemeter/SourceMeterSweepRunner.h"
#include "tests/support/TestMain.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <cmath>
#include <functional>
#include <memory>

namespace {

const QString Owner = QStringLiteral("SourceMeterForm");



// What a runner reported, collected on its own thread.
class SweepRecorder
{
public:
    explicit SweepRecorder(SourceMeterSweepRunner *runner)
    {
        QObject::connect(
            runner, &SourceMeterSweepRunner::sweepStarted, &m_context,
            [this](int total) {
                {
                    QMutexLocker lock(&m_mutex);
                    m_started = total;
                }
                m_startedSignal.release();
            },
            Qt::DirectConnection);
        QObject::connect(
            runner, &SourceMeterSweepRunner::sweepPointReady, &m_context,
            [this](const SourceMeterSweepPoint &point) {
                std::function<void(const SourceMeterSweepPoint &)> hook;
                {
                    QMutexLocker lock(&m_mutex);
                    m_points << point;
                    hook = onPoint;
                }
                if (hook)
                    hook(point);
            },
            Qt::DirectConnection);
        QObject::connect(
            runner, &SourceMeterSweepRunner::sweepFinished, &m_context,
            [this](bool canceled, const QString &message) {
                {
                    QMutexLocker lock(&m_mutex);
                    m_finishCount++;
                    m_canceled = canceled;
                    m_message = message;
                }
                m_finished.release();
            },
            Qt::DirectConnection);
    }

    bool waitStarted(int ms = 10000) { return m_startedSignal.tryAcquire(1, ms); }
    bool waitFinished(int ms = 30000) { return m_finished.tryAcquire(1, ms); }
    int started()
    {
        QMutexLocker lock(&m_mutex);
        return m_started;
    }
    QList<SourceMeterSweepPoint> points()
    {
        QMutexLocker lock(&m_mutex);
        return m_points;
    }
    bool canceled()
    {
        QMutexLocker lock(&m_mutex);
        return m_canceled;
    }
    QString message()
    {
        QMutexLocker lock(&m_mutex);
        return m_message;
    }
    int finishCount()
    {
        QMutexLocker lock(&m_mutex);
        return m_finishCount;
    }

    // Called on the runner's thread for every point, before the next one.
    std::function<void(const SourceMeterSweepPoint &)> onPoint;

private:
    QObject m_context;
    QMutex m_mutex;
    QSemaphore m_startedSignal;
    QSemaphore m_finished;
    int m_started = -1;
    QList<SourceMeterSweepPoint> m_points;
    int m_finishCount = 0;
    bool m_canceled = false;
    QString m_message;
};

SourceMeterSweepConfig linearSweep(int mode, double start, double stop, int count, double compliance)
{
    SourceMeterSweepConfig c;
    c.sourceMode = mode;
    c.start = start;
    c.stop = stop;
    c.pointCount = count;
    c.settleTimeMs = 0;
    c.compliance = compliance;
    return c;
}

SourceMeterSweepConfig listSweep(const QList<double> &values, int settleMs = 0)
{
    SourceMeterSweepConfig c;
    c.sweepType = 1;
    c.listValues = values;
    c.settleTimeMs = settleMs;
    c.compliance = 0.01;
    return c;
}

// The simulator's state word "key=value".
QString stateValue(SmuSim &sim, const QString &key)
{
    for (const QString &word : sim.state().split(QLatin1Char(' '))) {
        if (word.startsWith(key + QLatin1Char('=')))
            return word.mid(key.size() + 1);
    }
    return {};
}

bool close(double measured, double expected, double relative)
{
    return std::fabs(measured - expected) <= relative * std::fabs(expected) + 1e-15;
}

} // namespace

class TestSourceMeterSweep : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(sourceMeterOwner().isEmpty()); }
    void cleanup() { QVERIFY2(sourceMeterOwner().isEmpty(), qPrintable(sourceMeterOwner())); }

    // A whole sweep against the device at the terminals: every point is
    // where the device and the limit put it.
    void sweepFollowsTheDevice_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("device");
        QTest::addColumn<int>("mode");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("stop");
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("compliance");
        QTest::addColumn<int>("limitedPoints");
        const QString diode = QStringLiteral("diode:is=1e-12,n=2,rs=10");
        QTest::newRow("2450, diode, voltage source into compliance") << "2450" << "" << diode << 0 << 0.0 << 2.0 << 11
                                                                     << 0.01 << 4;
        QTest::newRow("2400, resistor, current source") << "2400" << "" << "resistor:2200" << 1 << 0.0 << 0.005 << 11
                                                        << 15.0 << 0;
        QTest::newRow("B2912A channel 2, diode, reverse to forward") << "B2912A" << "smub" << diode << 0 << -1.0 << 1.6
                                                                     << 14 << 0.02 << 1;
        QTest::newRow("2636B, diode, current source") << "2636B" << "" << diode << 1 << 0.0 << 0.01 << 11 << 5.0 << 0;
        QTest::newRow("2611B, resistor, current source into compliance") << "2611B" << "" << "resistor:1000" << 1 << 0.0
                                                                         << 0.01 << 6 << 5.0 << 3;
    }
    void sweepFollowsTheDevice()
    {
        QFETCH(QString, model);
        QFETCH(QString, channel);
        QFETCH(QString, device);
        QFETCH(int, mode);
        QFETCH(double, start);
        QFETCH(double, stop);
        QFETCH(int, count);
        QFETCH(double, compliance);
        QFETCH(int, limitedPoints);
        const auto dut = simsmu::makeDeviceUnderTest(device.toStdString());
        QVERIFY(dut);
        SmuSim sim(model, {}, {QStringLiteral("dut=") + device});
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        QVERIFY(sim.connectDriver(driver));
        if (!channel.isEmpty())
            QVERIFY(driver.setChannel(channel));
        const int n = driver.channelNumber().toInt();
        const int mark = sim.received().size();

        SourceMeterSweepRunner runner;
        SweepRecorder rec(&runner);
        SourceMeterSweepConfig config = linearSweep(mode, start, stop, count, compliance);
        config.autoZero = QStringLiteral("ON");
        QString error;
        QVERIFY2(runner.startSweep(&driver, config, &error), qPrintable(error));
        QVERIFY(rec.waitFinished());
        QVERIFY(runner.wait(5000));
        QCOMPARE(rec.message(), QString());
        QVERIFY(!rec.canceled());
        QCOMPARE(rec.started(), count);
        QCOMPARE(rec.finishCount(), 1);

        // SCPI numbers carry 7 significant digits, TSP 6.
        const double precision = SmuSim::protocolOf(model) == TSP2600 ? 2e-5 : 2e-6;
        const QList<double> setValues = SourceMeterOperation::buildSweepPoints(config);
        const QList<SourceMeterSweepPoint> points = rec.points();
        QCOMPARE(points.size(), count);
        int limited = 0;
        for (int i = 0; i < points.size(); ++i) {
            const SourceMeterSweepPoint &p = points.at(i);
            const QString where = QStringLiteral("point %1 at %2").arg(p.index).arg(p.setValue);
            QCOMPARE(p.index, i + 1);
            QCOMPARE(p.setValue, setValues.at(i));
            QCOMPARE(p.status, QStringLiteral("OK"));
            QVERIFY(p.timestamp.isValid());
            const simsmu::OperatingPoint op = simsmu::solveOperatingPoint(*dut, mode == 0, p.setValue, compliance);
            limited += op.limited ? 1 : 0;
            QVERIFY2(close(p.voltage, op.volts, precision), qPrintable(where + QStringLiteral(" V=%1").arg(p.voltage)));
            QVERIFY2(close(p.current, op.amps, precision), qPrintable(where + QStringLiteral(" I=%1").arg(p.current)));
            if (op.limited)
                QVERIFY2(close(mode == 0 ? std::fabs(p.current) : std::fabs(p.voltage), compliance, precision),
                         qPrintable(where));
            // The point's pairs: sourced and measured quantity by the mode.
            QCOMPARE(p.sourcedReadback, mode == 0 ? p.voltage : p.current);
            QCOMPARE(p.measured, mode == 0 ? p.current : p.voltage);
            QCOMPARE(p.measuredFromMeas, p.measured);
            // Where the current is well above the saturation current, the
            // diode's own equation holds between the two readings.
            if (const auto *d = dynamic_cast<const simsmu::DiodeDevice *>(dut.get()); d && p.current > 1e-9) {
                const double volts = d->thermalVoltage() * std::log(p.current / 1e-12 + 1) + p.current * 10;
                QVERIFY2(std::fabs(volts - p.voltage) < 1e-4, qPrintable(where));
            }
        }
        QCOMPARE(limited, limitedPoints);
        // The device got the first point's level from the moment the output
        // went on, and the output is off again.
        QCOMPARE(stateValue(sim, QStringLiteral("on-level%1").arg(n)).toDouble(), setValues.first());
        QCOMPARE(stateValue(sim, QStringLiteral("switch-ons%1").arg(n)), QStringLiteral("1"));
        QVERIFY(sim.endsWithOutputOff(n));
        const QStringList lines = sim.receivedSince(mark);
        QVERIFY(!lines.filter(QRegularExpression(QStringLiteral("AUTOZERO_ON|AZER OFF"))).size());
        driver.disconnectDevice();
    }

    void firstLevelBeforeOutputOn()
    {
        SmuSim sim(QStringLiteral("2450"));
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        QVERIFY(sim.connectDriver(driver));
        // Whatever the instrument held before: 5 V.
        QVERIFY(driver.setSourceVoltageLevel(5));
        const int mark = sim.received().size();
        SourceMeterSweepRunner runner;
        {
            SweepRecorder rec(&runner);
            QVERIFY(runner.startSweep(&driver, listSweep({0.5, 1.0})));
            QVERIFY(rec.waitFinished());
            QCOMPARE(rec.message(), QString());
        }
        QVERIFY(runner.wait(5000));
        const QStringList lines = sim.receivedSince(mark);
        const int on = lines.indexOf(QStringLiteral(":OUTP ON"));
        QVERIFY(on > 0);
        QVERIFY(lines.indexOf(QStringLiteral(":SOUR:VOLT 0.5")) < on);
        QCOMPARE(lines.at(lines.indexOf(QStringLiteral(":SOUR:VOLT 0.5")) + 1), QStringLiteral("SYST:ERR?"));
        QCOMPARE(stateValue(sim, QStringLiteral("on-level1")), QStringLiteral("0.5"));
        QVERIFY(sim.endsWithOutputOff());

        // No points: 0 before the output goes on; no point, no error.
        SweepRecorder rec(&runner);
        QVERIFY(driver.setSourceVoltageLevel(5));
        QVERIFY(runner.startSweep(&driver, listSweep({})));
        QVERIFY(rec.waitFinished());
        QVERIFY(runner.wait(5000));
        QCOMPARE(rec.started(), 0);
        QVERIFY(rec.points().isEmpty());
        QVERIFY(!rec.canceled());
        QCOMPARE(rec.message(), QString());
        QCOMPARE(stateValue(sim, QStringLiteral("on-level1")), QStringLiteral("0"));
        QCOMPARE(stateValue(sim, QStringLiteral("switch-ons1")), QStringLiteral("2"));
        QVERIFY(sim.endsWithOutputOff());
        driver.disconnectDevice();
    }

    void refusedFirstLevelKeepsTheOutputOff()
    {
        // A fixed 2 V source range: the instrument refuses the first
        // point's 5 V, and the output never goes on.
        SmuSim sim(QStringLiteral("2450"));
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        QVERIFY(sim.connectDriver(driver));
        QVERIFY(driver.setSourceRange(0, 2));
        SourceMeterSweepRunner runner;
        SweepRecorder rec(&runner);
        QVERIFY(runner.startSweep(&driver, listSweep({5, 1})));
        QVERIFY(rec.waitFinished());
        QVERIFY(runner.wait(5000));
        QCOMPARE(rec.started(), -1);
        QVERIFY2(rec.message().startsWith(QLatin1String("-222,\"Parameter data out of range;")), qPrintable(rec.message()));
        QCOMPARE(stateValue(sim, QStringLiteral("switch-ons1")), QStringLiteral("0"));
        QVERIFY(sim.endsWithOutputOff());   // the switch-off still went out and was read back
        driver.disconnectDevice();
    }

    void stopBetweenPoints()
    {
        SmuSim sim(QStringLiteral("2450"));
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        QVERIFY(sim.connectDriver(driver));
        SourceMeterSweepRunner runner;
        SweepRecorder rec(&runner);
        rec.onPoint = [&runner](const SourceMeterSweepPoint &p) {
            if (p.index == 3)
                runner.requestStop();
        };
        const int mark = sim.received().size();
        QVERIFY(runner.startSweep(&driver, linearSweep(0, 0.1, 1.0, 10, 0.01)));
        QVERIFY(rec.waitFinished());
        QVERIFY(runner.wait(5000));
        QVERIFY(rec.canceled());
        QCOMPARE(rec.message(), QString());
        QCOMPARE(rec.points().size(), 3);
        QCOMPARE(rec.points().last().index, 3);
        // The first level (before the output), then points 1 to 3; no fourth.
        const QStringList levels = sim.receivedSince(mark).filter(QRegularExpression(QStringLiteral("^:SOUR:VOLT [-0-9.e]+$")));
        QCOMPARE(levels, (QStringList{":SOUR:VOLT 0.1", ":SOUR:VOLT 0.1", ":SOUR:VOLT 0.2", ":SOUR:VOLT 0.3"}));
        QVERIFY(sim.endsWithOutputOff());
        // A stop while no sweep runs does not touch the next sweep.
        runner.requestStop();
        SweepRecorder next(&runner);
        QVERIFY(runner.startSweep(&driver, listSweep({0.2, 0.4})));
        QVERIFY(next.waitFinished());
        QVERIFY(runner.wait(5000));
        QVERIFY(!next.canceled());
        QCOMPARE(next.points().size(), 2);
        QVERIFY(sim.endsWithOutputOff());
        driver.disconnectDevice();
    }

    void stopDuringSettling()
    {
        // Ten seconds of settling per point: a stop ends the wait at once;
        // the point is not measured, the output is switched off.
        SmuSim sim(QStringLiteral("2450"));
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        QVERIFY(sim.connectDriver(driver));
        SourceMeterSweepRunner runner;
        SweepRecorder rec(&runner);
        const int mark = sim.received().size();
        QVERIFY(runner.startSweep(&driver, listSweep({0.5, 1.0, 1.5}, 10000)));
        QVERIFY(rec.waitStarted());
        QTest::qWait(300);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(runner.stopWithin(8000));
        QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(rec.finishCount(), 1);
        QVERIFY(rec.canceled());
        QCOMPARE(rec.message(), QString());
        QVERIFY(rec.points().isEmpty());
        QVERIFY(!sim.receivedSince(mark).contains(QStringLiteral(":READ? \"defbuffer1\", SOUR, READ")));
        QVERIFY(sim.endsWithOutputOff());
        driver.disconnectDevice();
    }

    void destructorWaitsForTheSwitchOff()
    {
        SmuSim sim(QStringLiteral("2400"));
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        QVERIFY(sim.connectDriver(driver));
        auto runner = std::make_unique<SourceMeterSweepRunner>();
        SweepRecorder rec(runner.get());
        QVERIFY(runner->startSweep(&driver, listSweep({0.5, 1.0}, 5000)));
        QVERIFY(rec.waitStarted());
        QVERIFY(sim.outputOn());
        runner.reset();
        // Gone only after the output was switched off and read back.
        QCOMPARE(rec.finishCount(), 1);
        QVERIFY(rec.canceled());
        QVERIFY(sim.endsWithOutputOff());
        driver.disconnectDevice();
    }

    void failureAtAPoint()
    {
        // The fourth reading goes unanswered: point 4 carries the error, no
        // fifth level is set, the sweep ends with the error.
        SmuSim sim(QStringLiteral("2400"), {QStringLiteral("silence@4 :READ?")});
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        QVERIFY(sim.connectDriver(driver));
        SourceMeterSweepRunner runner;
        SweepRecorder rec(&runner);
        const int mark = sim.received().size();
        QVERIFY(runner.startSweep(&driver, listSweep({0.1, 0.2, 0.3, 0.4, 0.5, 0.6})));
        QVERIFY(rec.waitFinished());
        QVERIFY(runner.wait(5000));
        const QList<SourceMeterSweepPoint> points = rec.points();
        QCOMPARE(points.size(), 4);
        QCOMPARE(points.at(2).status, QStringLiteral("OK"));
        QVERIFY2(points.at(3).status.startsWith(QStringLiteral(":READ?: 读取失败或超时")), qPrintable(points.at(3).status));
        QCOMPARE(points.at(3).current, 0.0);
        QVERIFY(!rec.canceled());
        QCOMPARE(rec.message(), points.at(3).status);
        QVERIFY(!sim.receivedSince(mark).contains(QStringLiteral(":SOUR:VOLT:LEV 0.5")));
        QVERIFY(sim.endsWithOutputOff());
        driver.disconnectDevice();
    }

    void linkLostDuringASweep()
    {
        // The instrument vanishes at the second reading: the sweep ends with
        // the reading's error, and its closing note says that the output
        // state cannot be confirmed; no switch-off could be sent, so nothing
        // speaks of one.
        SmuSim sim(QStringLiteral("2400"), {QStringLiteral("close@2 :READ?")});
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        QVERIFY(sim.connectDriver(driver));
        SourceMeterSweepRunner runner;
        SweepRecorder rec(&runner);
        QVERIFY(runner.startSweep(&driver, listSweep({0.1, 0.2, 0.3})));
        QVERIFY(rec.waitFinished());
        QVERIFY(runner.wait(5000));
        QCOMPARE(rec.points().size(), 2);
        QVERIFY(!rec.canceled());
        const QString note = QStringLiteral("; 源表输出关闭状态无法确认: ")
                             + QString::fromUtf8(SourceMeterOutputTexts::NotConnected);
        QVERIFY2(rec.message().startsWith(rec.points().at(1).status + note), qPrintable(rec.message()));
        QVERIFY2(rec.message().endsWith(note), qPrintable(rec.message()));
        QVERIFY(driver.isLinkLost());
        QVERIFY(sim.outputOn());

        // Back on a new link, the output is switched off and confirmed.
        driver.disconnectDevice();
        QVERIFY(sim.process->reopenPty());
        QVERIFY(sim.connectDriver(driver));
        QCOMPARE(confirmSourceMeterOutputOff(&driver).state, int(SourceMeterOutputOffResult::OutputOffConfirmed));
        QVERIFY(sim.endsWithOutputOff());
        driver.disconnectDevice();
    }

    void refusedLevelEndsTheSweep()
    {
        // A 2 V fixed source range: the 2450 refuses 3 V and keeps 2 V. The
        // refusal ends the sweep with the instrument's text; nothing is
        // measured for that level, no later level is set.
        SmuSim sim(QStringLiteral("2450"), {}, {QStringLiteral("dut=resistor:1000")});
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        QVERIFY(sim.connectDriver(driver));
        QVERIFY(driver.setSourceFunction(0) && driver.setSourceRange(0, 2.0));
        SourceMeterSweepRunner runner;
        SweepRecorder rec(&runner);
        const int mark = sim.received().size();
        QVERIFY(runner.startSweep(&driver, listSweep({0, 1, 2, 3, 4, 5})));
        QVERIFY(rec.waitFinished());
        QVERIFY(runner.wait(5000));
        const QList<SourceMeterSweepPoint> points = rec.points();
        QCOMPARE(points.size(), 4);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(points.at(i).status, QStringLiteral("OK"));
            QVERIFY(close(points.at(i).current, i / 1000.0, 1e-6));
        }
        const SourceMeterSweepPoint &refused = points.at(3);
        QVERIFY2(refused.status.startsWith(QStringLiteral("设定值 3 未被源表接受: -222,")), qPrintable(refused.status));
        QCOMPARE(refused.setValue, 3.0);
        QCOMPARE(refused.voltage, 0.0);
        QCOMPARE(refused.current, 0.0);
        QVERIFY(!refused.timestamp.isValid());
        QVERIFY(!rec.canceled());
        QCOMPARE(rec.message(), refused.status);
        const QStringList sent = sim.receivedSince(mark);
        QCOMPARE(sent.filter(QStringLiteral(":READ?")).size(), 3);
        QVERIFY(!sent.contains(QStringLiteral(":SOUR:VOLT 4")));
        QVERIFY(sim.endsWithOutputOff());
        driver.disconnectDevice();
    }

    void configurationRefused()
    {
        // The 2450 takes no current limit above 1.05 A: the sweep ends before
        // it starts, with the instrument's error, and the output stays off.
        SmuSim sim(QStringLiteral("2450"));
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        QVERIFY(sim.connectDriver(driver));
        SourceMeterSweepRunner runner;
        SweepRecorder rec(&runner);
        SourceMeterSweepConfig c = listSweep({1});
        c.compliance = 5;
        QVERIFY(runner.startSweep(&driver, c));
        QVERIFY(rec.waitFinished());
        QVERIFY(runner.wait(5000));
        QCOMPARE(rec.started(), -1);
        QVERIFY(!rec.canceled());
        QVERIFY2(rec.message().startsWith(QLatin1String("-222,")), qPrintable(rec.message()));
        QCOMPARE(stateValue(sim, QStringLiteral("switch-ons1")), QStringLiteral("0"));
        QVERIFY(sim.endsWithOutputOff());
        driver.disconnectDevice();
    }

    void switchOffNotConfirmed()
    {
        // A welded output: the sweep runs, but its end says the output could
        // not be confirmed off.
        SmuSim sim(QStringLiteral("2450"), {}, {QStringLiteral("stuck-output=1")});
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        QVERIFY(sim.connectDriver(driver));
        SourceMeterSweepRunner runner;
        SweepRecorder rec(&runner);
        QVERIFY(runner.startSweep(&driver, listSweep({0.1, 0.2})));
        QVERIFY(rec.waitFinished());
        QVERIFY(runner.wait(5000));
        QCOMPARE(rec.points().size(), 2);
        QVERIFY(!rec.canceled());
        QCOMPARE(rec.message(), QStringLiteral("源表输出关闭状态无法确认: 输出状态校验失败，期望=OFF，实际=ON Output is still "
                                               "enabled after the output-off command."));
        QVERIFY(sim.outputOn());
        QVERIFY(sim.process->control(QStringLiteral("set release-output=1")).startsWith(QLatin1String("OK")));
        QCOMPARE(confirmSourceMeterOutputOff(&driver).state, int(SourceMeterOutputOffResult::OutputOffConfirmed));
        QVERIFY(sim.endsWithOutputOff());
        driver.disconnectDevice();
    }

    void startRefusals()
    {
        SourceMeterSweepRunner runner;
        QString error;
        QVERIFY(!runner.startSweep(nullptr, listSweep({1}), &error));
        QCOMPARE(error, QStringLiteral("源表未连接"));
        SourceMeterOperation idle(Owner);
        QVERIFY(!runner.startSweep(&idle, listSweep({1}), &error));
        QCOMPARE(error, QStringLiteral("源表未连接"));

        SmuSim sim(QStringLiteral("2636B"));
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        QVERIFY(sim.connectDriver(driver));
        SweepRecorder rec(&runner);
        QVERIFY(runner.startSweep(&driver, listSweep({0.1, 0.2}, 3000)));
        QVERIFY(rec.waitStarted());
        QVERIFY(!runner.startSweep(&driver, listSweep({5}), &error));
        QCOMPARE(error, QStringLiteral("Sweep 正在运行"));
        QVERIFY(runner.stopWithin(8000));
        QCOMPARE(rec.finishCount(), 1);
        QVERIFY(sim.endsWithOutputOff());
        driver.disconnectDevice();
    }

    // A thread that died holding the driver's I/O lock: nothing waits on it
    // without a time-out, and the switch-off reports "unconfirmed".
    void lockHeldByADeadThread()
    {
        SmuSim sim(QStringLiteral("2450"));
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        QVERIFY(sim.connectDriver(driver));
        QVERIFY(driver.setOutputEnabled(true, nullptr));

        // A worker stuck for good inside an exchange (in its log line, which
        // the driver emits while it holds the lock).
        QSemaphore inside;
        QSemaphore release;
        QObject context;
        QObject::connect(
            &driver, &SourceMeterOperation::logMessage, &context,
            [&](SpectrumCommon::LOG_LEVEL, const QString &, const QString &text) {
                if (text == QStringLiteral("发送命令: *WAI")) {
                    inside.release();
                    release.tryAcquire(1, 20000);
                }
            },
            Qt::DirectConnection);
        std::unique_ptr<QThread> worker(QThread::create([&] { driver.sendCommand(QStringLiteral("*WAI")); }));
        worker->start();
        QVERIFY(inside.tryAcquire(1, 5000));

        driver.noteForcedThreadEnd();
        QElapsedTimer clock;
        clock.start();
        const SourceMeterOutputOffResult off = confirmSourceMeterOutputOff(&driver);
        QVERIFY2(clock.elapsed() < 2 * SourceMeterOperation::IoLockWaitMs + 1000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(off.state, int(SourceMeterOutputOffResult::OutputOffUnconfirmed));
        QVERIFY2(off.message.contains(QStringLiteral("源表 I/O 锁 1500 ms 内未能取得")), qPrintable(off.message));
        QCOMPARE(readOutputState(&driver).state, int(SourceMeterOutputStateResult::OutputStateReadFailed));
        QVERIFY(sim.outputOn());

        // Once the lock is free again it is used as before.
        release.release();
        QVERIFY(worker->wait(5000));
        QCOMPARE(confirmSourceMeterOutputOff(&driver).state, int(SourceMeterOutputOffResult::OutputOffConfirmed));
        QVERIFY(sim.endsWithOutputOff());
        driver.disconnectDevice();
    }

    void sweepEndedByForce()
    {
        // The sweep is inside an exchange that takes longer than the stop
        // may wait: it is ended by force, the driver is told, and the
        // switch-off afterwards neither hangs nor is skipped.
        SmuSim sim(QStringLiteral("2450"), {QStringLiteral("delay:1900 :READ? \"defbuffer1\", SOUR, READ")});
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        DriverLog log(&driver);
        QVERIFY(sim.connectDriver(driver));
        SourceMeterSweepRunner runner;
        SweepRecorder rec(&runner);
        QVERIFY(runner.startSweep(&driver, listSweep({0.1, 0.2})));
        QVERIFY(rec.waitStarted());
        QVERIFY(sim.process->waitForReceived(sim.received().size() + 2));
        QTest::qWait(200);
        QVERIFY(!runner.stopWithin(100));
        QVERIFY(runner.isFinished());
        QVERIFY(log.contains(2, QStringLiteral("使用源表的线程被强制结束；此后等待源表 I/O 锁最多 1500 ms")));
        // The abandoned reading's reply still comes: the stream is brought
        // back into step, so it is not taken for the switch-off's answers.
        QElapsedTimer clock;
        clock.start();
        SourceMeterOutputOffResult off = confirmSourceMeterOutputOff(&driver);
        QVERIFY(clock.elapsed() < 2 * SourceMeterOperation::IoLockWaitMs + 3000);
        if (off.state != SourceMeterOutputOffResult::OutputOffConfirmed) {
            // Its reply came after the first attempt gave up on it.
            QCOMPARE(off.state, int(SourceMeterOutputOffResult::OutputOffUnconfirmed));
            off = confirmSourceMeterOutputOff(&driver);
        }
        QCOMPARE(off.state, int(SourceMeterOutputOffResult::OutputOffConfirmed));
        QVERIFY(!log.texts(0).filter(QStringLiteral("VISA SCPI 响应已重新同步")).isEmpty());
        QVERIFY(sim.endsWithOutputOff());
        driver.disconnectDevice();
    }
};

ORV_TEST_GUILESS_MAIN(TestSourceMeterSweep)
#include "tst_sourcemetersweep.moc"
