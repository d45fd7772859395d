// The EQE run engine as a plain class against a scripted host: the order in
// which the source is set up and switched, every wait ending on a stop, the
// faults that end a run without recording a point, and the time-outs.

#include "eqe/EqeRunEngine.h"
#include "sourcemeter/SourceMeterOwnerRegistry.h"
#include "tests/support/LogCapture.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {

// A host whose instruments answer after scripted delays; it records every
// call so the tests can read the order.
class ScriptedHost : public EqeRunHost
{
public:
    EqeRunEngine *engine = nullptr;
    QStringList calls;
    QList<double> levels;
    bool outputOn = false;
    int offConfirmations = 0;
    int points = 0;
    // Scripting.
    int refuseLevelAtStep = -1;      // the level of this step (0-based) is refused
    bool linkGone = false;           // a refusal or failed reading is the link going away
    int readFailsAtStep = -1;        // the reading of this step fails
    int readSilentAtStep = -1;       // the reading of this step never comes
    int frameSilentAtStep = -1;      // the frame of this step never comes
    int readDelayMs = 0;
    int stopDuring = -1;             // 0 settle, 1 read, 2 frame: stop while step `stopStep` waits there
    int stopStep = 0;
    int frameRefusedAtStep = -1;     // the frame of this step cannot be asked for
    bool stopAtRefusal = false;      // a stop arrives as that frame is refused
    bool refuseSetup = false;
    bool stopInSetup = false;        // a stop arrives while the source meter is set up
    QString setupError;              // the reason a refused set-up gives
    QList<double> integrationPerStep;  // ms per step (default 1)
    int timeoutsReported = 0;
    bool linkGoneNow = false;

    // One fault at step `atStep`: "frame silent", "frame refused", "stop
    // refused" (a stop as the frame is refused), "read fails", "read
    // silent", "stop frame" or "stop read"; none when empty.
    void scriptFault(const QString &fault, int atStep)
    {
        if (fault == QLatin1String("frame silent"))
            frameSilentAtStep = atStep;
        else if (fault == QLatin1String("frame refused") || fault == QLatin1String("stop refused")) {
            frameRefusedAtStep = atStep;
            stopAtRefusal = fault == QLatin1String("stop refused");
        }
        else if (fault == QLatin1String("read fails"))
            readFailsAtStep = atStep;
        else if (fault == QLatin1String("read silent"))
            readSilentAtStep = atStep;
        else if (!fault.isEmpty()) {
            stopDuring = fault == QLatin1String("stop frame") ? 2 : 1;
            stopStep = atStep;
        }
    }

    int step = -1;
    int integrationCalls = 0;
    quint64 nextId = 100;

    QStringList setupModules;
    bool prepareSource(EqeSourceMode, double, double magnitude, const QString &module, QString *error) override
    {
        calls << QStringLiteral("prepare %1").arg(magnitude);
        setupModules << module;
        if (stopInSetup)
            engine->requestStop();
        if (refuseSetup)
            *error = setupError;
        return !refuseSetup;
    }
    bool setSourceLevel(EqeSourceMode, double setpoint) override
    {
        ++step;
        calls << QStringLiteral("level %1").arg(setpoint);
        if (step == refuseLevelAtStep) {
            linkGoneNow = linkGone;
            return false;
        }
        levels << setpoint;
        if (stopDuring == 0 && step == stopStep)
            QTimer::singleShot(20, engine, &EqeRunEngine::requestStop);
        return true;
    }
    bool enableOutput() override
    {
        calls << QStringLiteral("enable");
        outputOn = true;
        return true;
    }
    bool confirmOutputOff(QString *) override
    {
        calls << QStringLiteral("off");
        outputOn = false;
        ++offConfirmations;
        return true;
    }
    quint64 requestSourceMeterRead() override
    {
        const quint64 id = ++nextId;
        const int at = step;
        calls << QStringLiteral("read");
        if (stopDuring == 1 && at == stopStep) {
            QTimer::singleShot(20, engine, &EqeRunEngine::requestStop);
            return id;
        }
        if (at == readSilentAtStep)
            return id;
        // Another request's answer first: it must not end the wait.
        QTimer::singleShot(0, engine, [this, id] { engine->onReadFinished(id + 1000, true, {}); });
        QTimer::singleShot(readDelayMs, engine, [this, id, at] {
            if (at == readFailsAtStep)
                linkGoneNow = linkGone;
            engine->onReadFinished(id, at != readFailsAtStep, at == readFailsAtStep ? QStringLiteral("overflow") : QString());
        });
        return id;
    }
    quint64 requestSpectrumFrame() override
    {
        const quint64 id = ++nextId;
        const int at = step;
        calls << QStringLiteral("frame");
        if (at == frameRefusedAtStep) {
            if (stopAtRefusal)
                engine->requestStop();
            return 0;
        }
        if (stopDuring == 2 && at == stopStep) {
            QTimer::singleShot(20, engine, &EqeRunEngine::requestStop);
            return id;
        }
        if (at == frameSilentAtStep)
            return id;
        QTimer::singleShot(0, engine, [this, id] { engine->onFrameArrived(id - 1); });   // an older frame
        QTimer::singleShot(1, engine, [this, id] { engine->onFrameArrived(id); });
        return id;
    }
    void applyIntegrationTimeFor(double, double *integrationMs, int *averaging) override
    {
        const int at = integrationCalls++;
        *integrationMs = at < integrationPerStep.size() ? integrationPerStep.at(at) : 1.0;
        *averaging = 1;
    }
    void takePoint(int, double setpoint, bool, const EqeStepTiming &, quint64) override
    {
        ++points;
        calls << QStringLiteral("point %1").arg(setpoint);
        QVERIFY2(outputOn, "a point is taken only with the output on");
    }
    QStringList logs;   // "level|text"
    void runLog(int level, const QString &, const QString &text) override
    {
        logs << QStringLiteral("%1|%2").arg(level).arg(text);
    }
    bool sourceMeterLinkGone() const override { return linkGoneNow; }
    void reportFrameTimeout(const QString &mode, double setpoint, quint64, qint64, int) override
    {
        ++timeoutsReported;
        calls << QStringLiteral("timeout %1 %2").arg(mode).arg(setpoint);
    }

    QStringList notices;
    void stepLevelSet(int index, int count, double setpoint, int settleMs) override
    {
        notices << QStringLiteral("level %1/%2 %3 settle %4").arg(index).arg(count).arg(setpoint).arg(settleMs);
    }
    void frameRequested(int index, quint64 frameId, int timeoutMs) override
    {
        notices << QStringLiteral("frame %1 %2 %3").arg(index).arg(frameId == nextId ? "id" : "?").arg(timeoutMs);
    }
    void readTimedOut(int index, double setpoint, int timeoutMs) override
    {
        notices << QStringLiteral("read timeout %1 %2 %3").arg(index).arg(setpoint).arg(timeoutMs);
    }
    void stepFailed(int index, double setpoint, bool boundary, const EqeStepTiming &, bool readingOk,
                    quint64 frameId) override
    {
        calls << QStringLiteral("failed %1 %2%3 reading=%4 frame=%5")
                     .arg(index)
                     .arg(setpoint)
                     .arg(boundary ? QStringLiteral(" bound") : QString())
                     .arg(readingOk ? 1 : 0)
                     .arg(frameId == 0 ? QStringLiteral("0") : frameId == nextId ? QStringLiteral("id") : QStringLiteral("?"));
    }
    void phaseBegins(int phase, int count, int settleMs) override
    {
        calls << QStringLiteral("phase %1").arg(phase);
        notices << QStringLiteral("phase %1 of %2 settle %3").arg(phase).arg(count).arg(settleMs);
    }
};

EqeSweepPlan plan(double start, double end, double step)
{
    EqeSourceSweepSettings settings;
    settings.startV = start;
    settings.endV = end;
    settings.stepV = step;
    return buildEqeSweepPlan(settings);
}

} // namespace

class TestEqeRunEngine : public QObject
{
    Q_OBJECT

private slots:
    void levelIsFirstSetpointBeforeOutputOn_data();
    void levelIsFirstSetpointBeforeOutputOn();
    void everyWaitEndsOnStop_data();
    void everyWaitEndsOnStop();
    void faultsEndRunWithoutRecordingThePoint_data();
    void faultsEndRunWithoutRecordingThePoint();
    void boundaryStepWaitsAsLongAsEveryOtherStep();
    void frameTimeoutFollowsEachStepsIntegrationTime_data();
    void frameTimeoutFollowsEachStepsIntegrationTime();
    void runRegistryRefusesASecondRun();
    void stepNoticesFollowTheRun();
    void laterPhaseKeepsTheOutputOn_data();
    void laterPhaseKeepsTheOutputOn();
    void failedStepIsToldBeforeTheRunEnds_data();
    void failedStepIsToldBeforeTheRunEnds();
    void frameWaitAndFailureLines_data();
    void frameWaitAndFailureLines();
    void sourceSetUpNamesTheRun_data();
    void sourceSetUpNamesTheRun();
    void stopBeforeTheRunHoldsUntilCleared_data();
    void stopBeforeTheRunHoldsUntilCleared();
};

void TestEqeRunEngine::levelIsFirstSetpointBeforeOutputOn_data()
{
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("end");
    QTest::addColumn<double>("step");
    QTest::addColumn<QStringList>("opening");
    QTest::addColumn<int>("points");
    QTest::newRow("forward 0..1 by 0.3") << 0.0 << 1.0 << 0.3
                                         << QStringList{"prepare 1", "level 0", "enable"} << 5;
    QTest::newRow("reverse 5..3 by 1") << 5.0 << 3.0 << 1.0 << QStringList{"prepare 5", "level 5", "enable"} << 3;
    QTest::newRow("negative -3..0 by 1.5") << -3.0 << 0.0 << 1.5
                                           << QStringList{"prepare 3", "level -3", "enable"} << 3;
    QTest::newRow("one point") << 2.0 << 2.0 << 0.1 << QStringList{"prepare 2", "level 2", "enable"} << 1;
}

void TestEqeRunEngine::levelIsFirstSetpointBeforeOutputOn()
{
    QFETCH(double, start);
    QFETCH(double, end);
    QFETCH(double, step);
    QFETCH(QStringList, opening);
    QFETCH(int, points);
    ScriptedHost host;
    EqeRunEngine engine(&host);
    host.engine = &engine;
    const EqeRunResult result = engine.run(eqeSweepRequest(plan(start, end, step), 0));
    QCOMPARE(result.outcome, EqeRunOutcome::Completed);
    QCOMPARE(host.calls.mid(0, 3), opening);
    QCOMPARE(result.pointsTaken, points);
    QCOMPARE(host.points, points);
    QCOMPARE(host.levels.first(), start);
    QCOMPARE(host.levels.last(), end);
    QCOMPARE(host.calls.last(), QStringLiteral("off"));
    QVERIFY(result.outputOffConfirmed);
    QVERIFY(!host.outputOn);
}

void TestEqeRunEngine::everyWaitEndsOnStop_data()
{
    QTest::addColumn<int>("waitKind");
    QTest::addColumn<int>("settleMs");
    QTest::newRow("settle of 30 s") << 0 << 30000;
    QTest::newRow("reading (30 s time-out)") << 1 << 0;
    QTest::newRow("frame (3 s time-out)") << 2 << 0;
}

void TestEqeRunEngine::everyWaitEndsOnStop()
{
    QFETCH(int, waitKind);
    QFETCH(int, settleMs);
    ScriptedHost host;
    host.stopDuring = waitKind;
    EqeRunEngine engine(&host);
    host.engine = &engine;
    QElapsedTimer timer;
    timer.start();
    const EqeRunResult result = engine.run(eqeSweepRequest(plan(0, 2, 1), settleMs));
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QStringLiteral("the stop took %1 ms").arg(timer.elapsed())));
    QCOMPARE(result.outcome, EqeRunOutcome::Stopped);
    QCOMPARE(result.pointsTaken, 0);
    QCOMPARE(host.points, 0);
    QCOMPARE(host.offConfirmations, 1);
    QCOMPARE(host.calls.last(), QStringLiteral("off"));
    QVERIFY(!host.outputOn);
}

void TestEqeRunEngine::faultsEndRunWithoutRecordingThePoint_data()
{
    QTest::addColumn<int>("refuseLevel");
    QTest::addColumn<int>("readFails");
    QTest::addColumn<int>("readSilent");
    QTest::addColumn<int>("frameSilent");
    QTest::addColumn<int>("readTimeoutMs");
    QTest::addColumn<int>("pointsKept");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("linkGone");
    QTest::newRow("first setpoint refused") << 0 << -1 << -1 << -1 << 30000 << 0 << "源表设定值写入失败: 0" << false;
    QTest::newRow("third setpoint refused") << 2 << -1 << -1 << -1 << 30000 << 2 << "源表设定值写入失败: 2" << false;
    QTest::newRow("second reading failed") << -1 << 1 << -1 << -1 << 30000 << 1 << "源表读取失败: overflow" << false;
    QTest::newRow("second reading missing") << -1 << -1 << 1 << -1 << 200 << 1 << "源表读取超时（200 ms）" << false;
    QTest::newRow("first frame missing") << -1 << -1 << -1 << 0 << 30000 << 0 << "光谱帧等待超时" << false;
    // The link going away under a level or a reading is told as such: the
    // output may still be on, which a refusal would not say.
    QTest::newRow("link gone at a level") << 2 << -1 << -1 << -1 << 30000 << 2 << "源表通讯中断，输出可能仍处于开启状态" << true;
    QTest::newRow("link gone at a reading") << -1 << 1 << -1 << -1 << 30000 << 1 << "源表通讯中断，输出可能仍处于开启状态" << true;
}

void TestEqeRunEngine::faultsEndRunWithoutRecordingThePoint()
{
    QFETCH(int, refuseLevel);
    QFETCH(int, readFails);
    QFETCH(int, readSilent);
    QFETCH(int, frameSilent);
    QFETCH(int, readTimeoutMs);
    QFETCH(int, pointsKept);
    QFETCH(QString, failure);
    QFETCH(bool, linkGone);
    ScriptedHost host;
    host.linkGone = linkGone;
    host.refuseLevelAtStep = refuseLevel;
    host.readFailsAtStep = readFails;
    host.readSilentAtStep = readSilent;
    host.frameSilentAtStep = frameSilent;
    EqeRunEngine engine(&host);
    host.engine = &engine;
    EqeRunRequest request = eqeSweepRequest(plan(0, 4, 1), 0);
    request.readTimeoutMs = readTimeoutMs;
    const EqeRunResult result = engine.run(request);
    QCOMPARE(result.outcome, EqeRunOutcome::Failed);
    QVERIFY2(result.failure.contains(failure), qPrintable(result.failure));
    QCOMPARE(result.pointsTaken, pointsKept);
    QCOMPARE(host.points, pointsKept);
    QCOMPARE(host.timeoutsReported, frameSilent >= 0 ? 1 : 0);
    // A failed source-meter call is logged once, as a failure (the frame's
    // time-out is the host's to report).
    if (frameSilent < 0)
        QCOMPARE(host.logs.filter(result.failure), QStringList(QStringLiteral("2|") + result.failure));
    QCOMPARE(host.calls.last(), QStringLiteral("off"));
    QVERIFY(!host.outputOn);
    if (refuseLevel == 0)
        QVERIFY2(!host.calls.contains(QStringLiteral("enable")), "the output never goes on after a refused first level");
}

void TestEqeRunEngine::boundaryStepWaitsAsLongAsEveryOtherStep()
{
    // 0, 0.3, 0.6, 0.9 and the boundary 1: readings that take 700 ms are
    // awaited at the boundary as at every other step.
    ScriptedHost host;
    host.readDelayMs = 700;
    EqeRunEngine engine(&host);
    host.engine = &engine;
    const EqeSweepPlan p = plan(0, 1, 0.3);
    QVERIFY(p.endAppended);
    const EqeRunResult result = engine.run(eqeSweepRequest(p, 0));
    QCOMPARE(result.outcome, EqeRunOutcome::Completed);
    QCOMPARE(result.pointsTaken, 5);
    QCOMPARE(host.calls.at(host.calls.size() - 2), QStringLiteral("point 1"));
}

void TestEqeRunEngine::frameTimeoutFollowsEachStepsIntegrationTime_data()
{
    QTest::addColumn<QList<double>>("integration");
    QTest::addColumn<QList<int>>("timeouts");
    QTest::newRow("short times keep the floor") << QList<double>{1, 10.7, 500} << QList<int>{3000, 3000, 3000};
    QTest::newRow("a longer row later in the run") << QList<double>{10, 4000, 70000}
                                                   << QList<int>{3000, 6300, 60000};
}

void TestEqeRunEngine::frameTimeoutFollowsEachStepsIntegrationTime()
{
    QFETCH(QList<double>, integration);
    QFETCH(QList<int>, timeouts);
    ScriptedHost host;
    host.integrationPerStep = integration;
    EqeRunEngine engine(&host);
    host.engine = &engine;
    QVERIFY(engine.run(eqeSweepRequest(plan(0, 2, 1), 0)).outcome == EqeRunOutcome::Completed);
    QList<int> seen;
    for (const EqeStepTiming &t : engine.timings())
        seen << t.frameTimeoutMs;
    QCOMPARE(seen, timeouts);
    QCOMPARE(eqeFrameTimeoutMs(10.7, 5), 3000);
    QCOMPARE(eqeFrameTimeoutMs(2000, 40), 60000);
    QCOMPARE(eqeFrameTimeoutMs(std::nan(""), 3), 3000);
}

void TestEqeRunEngine::runRegistryRefusesASecondRun()
{
    QVERIFY(tryAcquireSourceMeterRun(QStringLiteral("LEDLifeTestForm")));
    QVERIFY(!tryAcquireSourceMeterRun(QStringLiteral("SpectrumEQEForm")));
    QCOMPARE(sourceMeterRunOwner(), QStringLiteral("LEDLifeTestForm"));
    releaseSourceMeterRun(QStringLiteral("SpectrumEQEForm"));   // not the holder: nothing changes
    QCOMPARE(sourceMeterRunOwner(), QStringLiteral("LEDLifeTestForm"));
    releaseSourceMeterRun(QStringLiteral("LEDLifeTestForm"));
    QVERIFY(tryAcquireSourceMeterRun(QStringLiteral("SpectrumEQEForm")));
    releaseSourceMeterRun(QStringLiteral("SpectrumEQEForm"));
    QVERIFY(sourceMeterRunOwner().isEmpty());
}

// The notices a host writes its diagnostic lines from: each step's level
// before its settle, its frame request with the frame's id and time-out, and
// the reading that never came.
void TestEqeRunEngine::stepNoticesFollowTheRun()
{
    ScriptedHost host;
    host.readSilentAtStep = 2;
    EqeRunEngine engine(&host);
    host.engine = &engine;
    EqeRunRequest request = eqeSweepRequest(plan(0, 2, 1), 5);
    request.readTimeoutMs = 200;
    const EqeRunResult result = engine.run(request);
    QCOMPARE(result.outcome, EqeRunOutcome::Failed);
    QCOMPARE(host.notices, (QStringList{"level 0/3 0 settle 5", "frame 0 id 3000", "level 1/3 1 settle 5",
                                        "frame 1 id 3000", "level 2/3 2 settle 5", "read timeout 2 2 200"}));
}

// Steps run after the run's own, as the comparison's fixed phase does: the
// output goes on once, stays on from the last step of the first phase to the
// first of the next, and goes off once, at the end, however the run ended.
void TestEqeRunEngine::laterPhaseKeepsTheOutputOn_data()
{
    QTest::addColumn<int>("frameSilent");   // step counted over both phases
    QTest::addColumn<int>("stopInSettle");  // step
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QStringList>("points");
    QTest::newRow("both phases") << -1 << -1 << int(EqeRunOutcome::Completed)
                                 << QStringList{"point 0", "point 1", "point 2", "point 2", "point 1", "point 0"};
    QTest::newRow("frame missing in the later phase")
        << 4 << -1 << int(EqeRunOutcome::Failed) << QStringList{"point 0", "point 1", "point 2", "point 2"};
    QTest::newRow("stop in the later phase's first settle")
        << -1 << 3 << int(EqeRunOutcome::Stopped) << QStringList{"point 0", "point 1", "point 2"};
}

void TestEqeRunEngine::laterPhaseKeepsTheOutputOn()
{
    QFETCH(int, frameSilent);
    QFETCH(int, stopInSettle);
    QFETCH(int, outcome);
    QFETCH(QStringList, points);
    ScriptedHost host;
    host.frameSilentAtStep = frameSilent;
    if (stopInSettle >= 0) {
        host.stopDuring = 0;
        host.stopStep = stopInSettle;
    }
    EqeRunEngine engine(&host);
    host.engine = &engine;
    EqeRunRequest request = eqeSweepRequest(plan(0, 2, 1), 0);
    request.laterPhases = {EqeRunPhase{eqeSweepSteps(plan(2, 0, 1)), stopInSettle >= 0 ? 30000 : 7,
                                       QStringLiteral("fixed")}};
    QElapsedTimer timer;
    timer.start();
    const EqeRunResult result = engine.run(request);
    QVERIFY(timer.elapsed() < 5000);
    QCOMPARE(int(result.outcome), outcome);
    QCOMPARE(host.calls.filter(QStringLiteral("point ")), points);
    QCOMPARE(host.calls.count(QStringLiteral("enable")), 1);
    QCOMPARE(host.calls.count(QStringLiteral("off")), 1);
    QCOMPARE(host.calls.last(), QStringLiteral("off"));
    QVERIFY(!host.outputOn);
    // Straight from the first phase's last point into the next phase: its
    // first level set on the output left on.
    const int phase = int(host.calls.indexOf(QStringLiteral("phase 1")));
    QCOMPARE(host.calls.mid(phase - 1, 3), (QStringList{"point 2", "phase 1", "level 2"}));
    QVERIFY(host.notices.contains(QStringLiteral("phase 1 of 3 settle %1").arg(stopInSettle >= 0 ? 30000 : 7)));
    QVERIFY(host.notices.contains(QStringLiteral("level 0/3 2 settle %1").arg(stopInSettle >= 0 ? 30000 : 7)));
    if (frameSilent >= 0)
        QVERIFY(host.calls.contains(QStringLiteral("timeout fixed 1")));
}

// A step that took no point is told to the host (for its step line) before
// the run goes on to report or end it; a stop before the frame was asked for
// is no failed step. A frame request the spectrometer refused ends the step
// as a frame that did not come, reported with the step's mode (the single
// point's time-out with its own, "fixed_single").
void TestEqeRunEngine::failedStepIsToldBeforeTheRunEnds_data()
{
    QTest::addColumn<QString>("run");        // sweep (0, 0.6 and the boundary 1) or single (at 0.6)
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("atStep");
    QTest::addColumn<QStringList>("told");   // the calls from the failed step's notice on
    QTest::newRow("frame missing") << "sweep" << "frame silent" << 1
                                   << QStringList{"failed 1 0.6 reading=1 frame=id", "timeout forward 0.6", "off"};
    QTest::newRow("boundary frame not asked for")
        << "sweep" << "frame refused" << 2
        << QStringList{"failed 2 1 bound reading=1 frame=0", "timeout forward_bound 1", "off"};
    QTest::newRow("frame not asked for") << "sweep" << "frame refused" << 1
                                         << QStringList{"failed 1 0.6 reading=1 frame=0", "timeout forward 0.6", "off"};
    QTest::newRow("single point's frame missing")
        << "single" << "frame silent" << 0
        << QStringList{"failed 0 0.6 reading=1 frame=id", "timeout fixed_single 0.6", "off"};
    QTest::newRow("single point's frame not asked for")
        << "single" << "frame refused" << 0
        << QStringList{"failed 0 0.6 reading=1 frame=0", "timeout fixed_single 0.6", "off"};
    QTest::newRow("reading failed") << "sweep" << "read fails" << 1 << QStringList{"failed 1 0.6 reading=0 frame=0", "off"};
    QTest::newRow("reading missing") << "sweep" << "read silent" << 1 << QStringList{"failed 1 0.6 reading=0 frame=0", "off"};
    QTest::newRow("stop during the frame") << "sweep" << "stop frame" << 1
                                           << QStringList{"failed 1 0.6 reading=1 frame=id", "off"};
    // A stop is no time-out, also when the frame is refused with it.
    QTest::newRow("stop as the frame is refused") << "sweep" << "stop refused" << 1
                                                  << QStringList{"failed 1 0.6 reading=1 frame=0", "off"};
    QTest::newRow("stop during the reading") << "sweep" << "stop read" << 1 << QStringList{};
}

void TestEqeRunEngine::failedStepIsToldBeforeTheRunEnds()
{
    QFETCH(QString, run);
    QFETCH(QString, fault);
    QFETCH(int, atStep);
    QFETCH(QStringList, told);
    ScriptedHost host;
    host.scriptFault(fault, atStep);
    EqeRunEngine engine(&host);
    host.engine = &engine;
    EqeRunRequest request = run == QLatin1String("single") ? eqeSingleRequest(plan(0, 1, 0.6), 0.6, 0)
                                                           : eqeSweepRequest(plan(0, 1, 0.6), 0);
    request.readTimeoutMs = 200;
    const EqeRunResult result = engine.run(request);
    QVERIFY(result.outcome != EqeRunOutcome::Completed);
    QCOMPARE(result.pointsTaken, atStep);
    const int at = int(host.calls.indexOf(QRegularExpression(QStringLiteral("failed .*"))));
    if (told.isEmpty()) {
        QCOMPARE(at, -1);
        QCOMPARE(host.calls.last(), QStringLiteral("off"));
    } else {
        QVERIFY2(at >= 0, qPrintable(host.calls.join(QLatin1Char(','))));
        QCOMPARE(host.calls.mid(at), told);
    }
}

// What a lab reads in the log of a run: every frame wait between its begin
// and end lines, a step without its frame, one stopped in its frame wait
// (with the step's mode), a refused frame request and a failed reading (an
// information line for the single point). Steps 0, 0.6 and the boundary 1
// (reverse: 1, 0.4 and 0); step n reads under id 101 + 2n and asks for frame
// 102 + 2n.
void TestEqeRunEngine::frameWaitAndFailureLines_data()
{
    QTest::addColumn<QString>("run");        // forward, reverse, single
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("atStep");
    QTest::addColumn<QStringList>("lines");  // "D|", "I|" or "W|" and the whole line as a pattern
    QTest::addColumn<QStringList>("absent"); // fragments no line holds
    const QString noPower = QStringLiteral("D|\\*\\*\\*No optical power signal");
    const QString noReading = QStringLiteral("***未接收到电压电流信号");
    const QString cancel = QStringLiteral("[EQE_CANCEL]");
    const QString noPowerText = QStringLiteral("***No optical power signal");
    QTest::newRow("steps that take their points") << "forward" << "" << -1
        << QStringList{"D|\\[SPECTRUM_WAIT\\] begin target_seq=104 previous_seq=102 timeout_ms=3000",
                       "D|\\[SPECTRUM_WAIT\\] end target_seq=104 latest_seq=104 ok=1 elapsed_ms=\\d+ timeout_ms=3000",
                       "D|\\[SPECTRUM_WAIT\\] end target_seq=106 latest_seq=106 ok=1 elapsed_ms=\\d+ timeout_ms=3000"}
        << QStringList{noPowerText, cancel, noReading, "request failed"};
    QTest::newRow("a step whose frame does not come") << "forward" << "frame silent" << 1
        << QStringList{"D|\\[SPECTRUM_WAIT\\] begin target_seq=104 previous_seq=102 timeout_ms=3000",
                       "D|\\[SPECTRUM_WAIT\\] end target_seq=104 latest_seq=102 ok=0 elapsed_ms=\\d+ timeout_ms=3000",
                       noPower}
        << QStringList{cancel, noReading};
    QTest::newRow("a step stopped in its frame wait") << "forward" << "stop frame" << 1
        << QStringList{"D|\\[SPECTRUM_WAIT\\] end target_seq=104 latest_seq=102 ok=0 elapsed_ms=\\d+ timeout_ms=3000",
                       noPower, "D|\\[EQE_CANCEL\\] user cancelled during spectrum wait mode=forward setpoint=0.6"}
        << QStringList{noReading};
    QTest::newRow("a boundary step stopped in its frame wait") << "forward" << "stop frame" << 2
        << QStringList{noPower, "D|\\[EQE_CANCEL\\] user cancelled during spectrum wait mode=forward_bound setpoint=1"}
        << QStringList{noReading};
    QTest::newRow("a reverse step stopped in its frame wait") << "reverse" << "stop frame" << 0
        << QStringList{noPower, "D|\\[EQE_CANCEL\\] user cancelled during spectrum wait mode=reverse setpoint=1"}
        << QStringList{noReading};
    // Its begin line with target 0, then its warning; no wait, so no end line.
    QTest::newRow("a refused frame request") << "forward" << "frame refused" << 1
        << QStringList{"D|\\[SPECTRUM_WAIT\\] begin target_seq=0 previous_seq=102 timeout_ms=3000",
                       "W|\\[SPECTRUM_WAIT\\] request failed target_seq=0 previous_seq=102", noPower}
        << QStringList{cancel, noReading, "end target_seq=0"};
    QTest::newRow("a failed reading") << "forward" << "read fails" << 1
        << QStringList{"D|\\*\\*\\*未接收到电压电流信号"} << QStringList{noPowerText, cancel};
    QTest::newRow("a missing reading") << "forward" << "read silent" << 1
        << QStringList{"D|\\*\\*\\*未接收到电压电流信号"} << QStringList{noPowerText, cancel};
    QTest::newRow("a boundary step's failed reading") << "forward" << "read fails" << 2
        << QStringList{"D|\\*\\*\\*未接收到电压电流信号"} << QStringList{noPowerText, cancel};
    QTest::newRow("a step stopped in its reading") << "forward" << "stop read" << 1
        << QStringList{} << QStringList{noReading, noPowerText, cancel};
    QTest::newRow("a single point's failed reading") << "single" << "read fails" << 0
        << QStringList{"I|\\*\\*\\*未接收到电压电流信号"} << QStringList{noPowerText, cancel};
    QTest::newRow("a single point whose frame does not come") << "single" << "frame silent" << 0
        << QStringList{"D|\\[SPECTRUM_WAIT\\] end target_seq=102 latest_seq=0 ok=0 elapsed_ms=\\d+ timeout_ms=3000",
                       noPower}
        << QStringList{cancel, noReading};
}

void TestEqeRunEngine::frameWaitAndFailureLines()
{
    QFETCH(QString, run);
    QFETCH(QString, fault);
    QFETCH(int, atStep);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, absent);
    ScriptedHost host;
    host.scriptFault(fault, atStep);
    EqeRunEngine engine(&host);
    host.engine = &engine;
    EqeRunRequest request = run == QLatin1String("single")  ? eqeSingleRequest(plan(0, 1, 0.6), 0.6, 0)
                            : run == QLatin1String("reverse") ? eqeSweepRequest(plan(1, 0, 0.6), 0)
                                                              : eqeSweepRequest(plan(0, 1, 0.6), 0);
    request.readTimeoutMs = 200;
    LogCapture log;
    const EqeRunResult result = engine.run(request);
    QCOMPARE(result.outcome == EqeRunOutcome::Completed, fault.isEmpty());
    const auto entries = log.entries();
    QStringList seen;
    for (const auto &[type, text] : entries)
        seen << QStringLiteral("%1|%2").arg(type == QtDebugMsg ? "D" : type == QtInfoMsg ? "I" : type == QtWarningMsg ? "W" : "?", text);
    // In this order.
    qsizetype from = 0;
    for (const QString &line : std::as_const(lines)) {
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(
            QRegularExpression::escape(line.left(2)) + line.mid(2)));
        const qsizetype at = seen.indexOf(pattern, from);
        QVERIFY2(at >= 0, qPrintable(line + QStringLiteral("\nin:\n") + seen.join(QLatin1Char('\n'))));
        from = at + 1;
    }
    for (const QString &fragment : std::as_const(absent))
        QVERIFY2(!log.containsFragment(fragment), qPrintable(fragment + QStringLiteral("\nin:\n") + seen.join(QLatin1Char('\n'))));
    QVERIFY(!host.outputOn);
}

// The set-up names the run to the source meter; a refusal without a reason
// is told with the run's own text, as a warning, and nothing is switched. A
// run whose source was set up before it starts at its first level.
void TestEqeRunEngine::sourceSetUpNamesTheRun_data()
{
    QTest::addColumn<bool>("single");
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("prepared");
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QStringList>("opening");
    QTest::newRow("continuous") << false << false << "" << false << "EQE continuous measurement" << ""
                                << QStringList{"prepare 2", "level 0", "enable"};
    QTest::newRow("single") << true << false << "" << false << "EQE single measurement" << ""
                            << QStringList{"prepare 1", "level 1", "enable"};
    QTest::newRow("continuous refused") << false << true << "" << false << "EQE continuous measurement"
                                        << "EQE continuous setup failed" << QStringList{"prepare 2", "off"};
    QTest::newRow("single refused") << true << true << "" << false << "EQE single measurement"
                                    << "EQE single setup failed" << QStringList{"prepare 1", "off"};
    QTest::newRow("refused with a reason") << false << true << "range" << false << "EQE continuous measurement"
                                           << "range" << QStringList{"prepare 2", "off"};
    QTest::newRow("set up before the run") << false << false << "" << true << "" << ""
                                           << QStringList{"level 0", "enable", "read"};
}

void TestEqeRunEngine::sourceSetUpNamesTheRun()
{
    QFETCH(bool, single);
    QFETCH(bool, refuse);
    QFETCH(QString, reason);
    QFETCH(bool, prepared);
    QFETCH(QString, module);
    QFETCH(QString, failure);
    QFETCH(QStringList, opening);
    ScriptedHost host;
    host.refuseSetup = refuse;
    host.setupError = reason;
    EqeRunEngine engine(&host);
    host.engine = &engine;
    EqeRunRequest request = single ? eqeSingleRequest(plan(0, 2, 1), 1, 0) : eqeSweepRequest(plan(0, 2, 1), 0);
    request.sourcePrepared = prepared;
    const EqeRunResult result = engine.run(request);
    QCOMPARE(host.setupModules, module.isEmpty() ? QStringList() : QStringList{module});
    QCOMPARE(host.calls.mid(0, opening.size()), opening);
    if (!refuse) {
        QCOMPARE(result.outcome, EqeRunOutcome::Completed);
        return;
    }
    QCOMPARE(result.outcome, EqeRunOutcome::Failed);
    QCOMPARE(result.failure, failure);
    QCOMPARE(host.logs, QStringList(QStringLiteral("1|") + failure));
    QVERIFY(!result.outputWasEnabled);
}

// A stop counts from the start request on, not from the run's start: one
// that came while the owner prepared the run (its darks waiting for a frame,
// the source meter's set-up) makes the run switch nothing on, and it holds
// until a new start request clears it.
void TestEqeRunEngine::stopBeforeTheRunHoldsUntilCleared_data()
{
    QTest::addColumn<QString>("when");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QStringList>("opening");   // the run's first calls
    QTest::newRow("before the run") << "before" << int(EqeRunOutcome::Stopped) << QStringList{"off"};
    QTest::newRow("during a frame wait before the run")
        << "frame wait" << int(EqeRunOutcome::Stopped) << QStringList{"off"};
    QTest::newRow("during the set-up") << "set-up" << int(EqeRunOutcome::Stopped) << QStringList{"prepare 2", "off"};
    QTest::newRow("cleared by a new start request")
        << "cleared" << int(EqeRunOutcome::Completed) << QStringList{"prepare 2", "level 0", "enable"};
}

void TestEqeRunEngine::stopBeforeTheRunHoldsUntilCleared()
{
    QFETCH(QString, when);
    QFETCH(int, outcome);
    QFETCH(QStringList, opening);
    ScriptedHost host;
    EqeRunEngine engine(&host);
    host.engine = &engine;
    if (when == QLatin1String("frame wait")) {
        // The frame never comes; the stop ends the wait at once.
        QTimer::singleShot(20, &engine, &EqeRunEngine::requestStop);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!engine.waitForFrame(7, 30000));
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QStringLiteral("the stop took %1 ms").arg(timer.elapsed())));
        // A later wait before the run gives up at once as well.
        timer.restart();
        QTimer::singleShot(0, &engine, [&engine] { engine.onFrameArrived(8); });
        QVERIFY(!engine.waitForFrame(8, 30000));
        QVERIFY(timer.elapsed() < 1000);
    } else if (when == QLatin1String("set-up")) {
        host.stopInSetup = true;
    } else {
        engine.requestStop();
        if (when == QLatin1String("cleared"))
            engine.clearStop();
    }
    QCOMPARE(engine.stopRequested(), when != QLatin1String("cleared") && when != QLatin1String("set-up"));
    const EqeRunResult result = engine.run(eqeSweepRequest(plan(0, 2, 1), 0));
    QCOMPARE(int(result.outcome), outcome);
    QCOMPARE(host.calls.mid(0, opening.size()), opening);
    QCOMPARE(host.calls.last(), QStringLiteral("off"));
    QVERIFY(!host.outputOn);
    if (outcome == int(EqeRunOutcome::Stopped)) {
        QVERIFY(!host.calls.contains(QStringLiteral("enable")));
        QVERIFY(host.levels.isEmpty());
        QVERIFY(!result.outputWasEnabled);
        QCOMPARE(result.pointsTaken, 0);
        QVERIFY(result.outputOffConfirmed);
        // The stop still holds after the run, for what the owner does next.
        QVERIFY(engine.stopRequested());
    }
}

QTEST_GUILESS_MAIN(TestEqeRunEngine)
#include "tst_eqerunengine.moc"
