/*
 * Drives SafeShutdown and InstrumentWiring through scripted fakes and checks the order of their
 * side effects. FakeHost and its two FakeInstruments append one short word per hook to a single
 * shared list, so each test compares that list with the exact step order it expects. ScriptedModal
 * supplies queued button answers to each box the code raises and records every request, and
 * LogCapture collects the messages the code logs. The wiring fakes write to a caller-owned list in
 * the same way, and some rows of the self-test also record where a box appears in that list.
 */
#include "mainwindow/InstrumentWiring.h"
#include "mainwindow/SafeShutdown.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScriptedModal.h"
#include "tests/support/SignalWait.h"
#include "tests/support/TestMain.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>

#include <memory>

// The exit sequence and the instrument wiring over scripted instruments:
// the order of the steps, the exact warning texts, a cancelled exit, a
// termination without questions, an instrument that hangs at exit, a run
// that must unwind first; the automatic connection's order and lines, the
// cooler's set-point from the profile, and the self-test's arbitration with
// the source meter's output.
namespace {

// One instrument: what its switch-off answers and how long it takes (a
// nested wait, as the real panels wait for their read-back).
class FakeInstrument : public ShutdownInstrument
{
public:
    // m_calls refers to the owner's list, so that list must outlive the instrument. In FakeHost,
    // calls is declared before both devices, so it is built before either one can append to it.
    FakeInstrument(QString name, QStringList &calls) : m_name(std::move(name)), m_calls(calls) {}
    bool isConnected() override { return connected; }
    // Records "<name> off" before anything else. It then optionally spends hangMs in a nested
    // wait, which keeps the event loop running so timers can fire mid-switch-off. It clears
    // connected only when confirms is set and returns that same flag as the confirmation.
    bool shutdown() override
    {
        m_calls << m_name + QStringLiteral(" off");
        if (hangMs > 0)
            SignalWait::waitMs(hangMs);
        if (confirms)
            connected = false;
        return confirms;
    }
    // The expected lists show a reconnect only for the device whose switch-off confirmed, which is
    // the one that cleared connected. With reconnects false the device stays disconnected.
    bool reconnect() override
    {
        m_calls << m_name + QStringLiteral(" reconnect");
        connected = reconnects;
        return reconnects;
    }
    bool connected = true;
    bool confirms = true;
    bool reconnects = true;
    int hangMs = 0;
    std::function<void()> duringShutdown;

private:
    QString m_name;
    QStringList &m_calls;
};

// hasSourceMeter turns sourceMeter() into nullptr to model a panel that was never opened.
// sequence, when set, lets requestClose re-enter the close.
class FakeHost : public ShutdownHost
{
public:
    FakeHost() : sourceMeterDevice(QStringLiteral("sm"), calls), probeDevice(QStringLiteral("probe"), calls) {}
    QString windowTitle() const override { return QStringLiteral("Orvanta"); }
    void stopAllMeasurements() override { calls << QStringLiteral("stop"); }
    ShutdownInstrument *sourceMeter() override { return hasSourceMeter ? &sourceMeterDevice : nullptr; }
    ShutdownInstrument *probe() override { return &probeDevice; }
    // Settings appear in the list only when recordSettings is set, so the other tests' expected
    // lists leave them out.
    void storeSettings() override
    {
        if (recordSettings)
            calls << QStringLiteral("settings");
    }
    void stopWorkerThreads() override { calls << QStringLiteral("threads"); }
    bool runStillWaiting() override { return runWaiting; }
    // After a deferred close the sequence comes back through this hook. It logs "close again" and
    // repeats the close with the operator's question, keeping the outcome for the test to read.
    void requestClose() override
    {
        calls << QStringLiteral("close again");
        if (sequence)
            lastOutcome = sequence->close(SafeShutdown::Ask::Operator);
    }
    void closeOuterWindow() override { calls << QStringLiteral("outer"); }

    QStringList calls;
    FakeInstrument sourceMeterDevice;
    FakeInstrument probeDevice;
    bool hasSourceMeter = true;
    bool runWaiting = false;
    bool recordSettings = false;
    SafeShutdown *sequence = nullptr;
    // Starts as Busy and changes only when requestClose reaches a sequence.
    SafeShutdown::Outcome lastOutcome = SafeShutdown::Outcome::Busy;
};

// The expected texts come from SafeShutdown itself. They are used alone or joined with a blank
// line, with the source meter's text first, when both instruments fail to confirm.
const QString kSmText = SafeShutdown::sourceMeterUnconfirmedText();
const QString kProbeText = SafeShutdown::probeUnconfirmedText();

// Only index is set. 0 picks the first button, 1 the second (cancel in these boxes), and -1 stands
// for a box closed without a choice.
ModalUi::Response index(int i)
{
    ModalUi::Response r;
    r.index = i;
    return r;
}

// ---- wiring fakes ----

class FakeTec : public WiringTec
{
public:
    // Writes *c and *t on every call and *error only on failure, so the caller must pass three
    // valid pointers.
    bool isTecSupported(const QString &, bool *c, bool *t, QString *error) override
    {
        *c = control;
        *t = true;
        if (!probeOk)
            *error = QStringLiteral("no answer");
        return probeOk;
    }
    // Every requested temperature is kept in sent, even a refused one.
    bool setTecSetpointC(const QString &, double celsius, QString *error) override
    {
        sent << celsius;
        if (!accepts)
            *error = QStringLiteral("refused");
        return accepts;
    }
    bool control = true;
    bool probeOk = true;
    bool accepts = true;
    QList<double> sent;
};

class FakeWiringProbe : public WiringProbe
{
public:
    explicit FakeWiringProbe(QStringList &calls) : m_calls(calls) {}
    // The fixed port name COM9 is the one that appears in the "probe ok" log line.
    bool autoConnect() override
    {
        m_calls << QStringLiteral("probe connect");
        return ok;
    }
    QString portName() const override { return QStringLiteral("COM9"); }
    // Records whether the caller switched the output off before starting, as the words true or
    // false.
    void startSelfTest(bool switchedOff) override
    {
        m_calls << QStringLiteral("self-test %1").arg(switchedOff ? "true" : "false");
    }
    bool ok = true;

private:
    QStringList &m_calls;
};

class FakeWiringSourceMeter : public WiringSourceMeter
{
public:
    explicit FakeWiringSourceMeter(QStringList &calls) : m_calls(calls) {}
    bool isConnected() override { return connected; }
    // The expected lists show this lookup tried first. The quiet ensureConnected call follows only
    // when it finds nothing.
    bool autoConnect2450() override
    {
        m_calls << QStringLiteral("sm 2450");
        return find2450;
    }
    bool ensureConnected(bool quiet) override
    {
        m_calls << QStringLiteral("sm ensure %1").arg(quiet ? "quiet" : "loud");
        return findOther;
    }
    // Only the state is filled in; the other fields keep their defaults.
    SourceMeterOutputStateResult queryOutputState() override
    {
        m_calls << QStringLiteral("sm query");
        SourceMeterOutputStateResult r;
        r.state = state;
        return r;
    }
    // The lock entry carries its reason text, so the tests can check the exact reason.
    void setOutputLocked(bool locked, const QString &reason) override
    {
        m_calls << (locked ? QStringLiteral("lock ") + reason : QStringLiteral("unlock"));
    }
    // A message is set only for a result that is not confirmed. The refused self-test box ends
    // with this exact sentence.
    SourceMeterOutputOffResult confirmOutputOff() override
    {
        m_calls << QStringLiteral("sm off");
        SourceMeterOutputOffResult r;
        r.state = offResult;
        if (offResult != SourceMeterOutputOffResult::OutputOffConfirmed)
            r.message = QStringLiteral("Output is still enabled after the output-off command.");
        return r;
    }
    bool connected = false;
    bool find2450 = false;
    bool findOther = false;
    // Defaults to an unknown state, which the self-test treats like an output that is off.
    int state = SourceMeterOutputStateResult::OutputStateUnknown;
    int offResult = SourceMeterOutputOffResult::OutputOffConfirmed;

private:
    QStringList &m_calls;
};

} // namespace

class TestSafeShutdown : public QObject
{
    Q_OBJECT
private slots:
    // Every answer of the two questions and every switch-off result: the
    // steps taken in order, the safety text, and whether the window closes.
    void closeByOperator_data()
    {
        QTest::addColumn<bool>("hasSourceMeter");
        QTest::addColumn<bool>("smConfirms");
        QTest::addColumn<bool>("probeConfirms");
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("unconfirmed");

        using O = SafeShutdown::Outcome;
        // The order every completed close must keep: stop the measurements, switch off the output,
        // switch off the relays, stop the threads, then close the outer window.
        const QStringList full = {"stop", "sm off", "probe off", "threads", "outer"};
        QTest::newRow("confirmed, both off") << true << true << true << QList<int>{0} << int(O::Closed) << full
                                             << QString();
        // An empty call list shows that cancelling at the confirmation happens before the
        // measurements are stopped.
        QTest::newRow("cancel at the question") << true << true << true << QList<int>{1} << int(O::Cancelled)
                                                << QStringList() << QString();
        QTest::newRow("question closed without a choice")
            << true << true << true << QList<int>{-1} << int(O::Cancelled) << QStringList() << QString();
        // Without a source meter, the output step is skipped and the rest keep their order.
        QTest::newRow("source meter never opened")
            << false << true << true << QList<int>{0} << int(O::Closed)
            << QStringList{"stop", "probe off", "threads", "outer"} << QString();
        // Two answers are queued: the first confirms the exit and the second picks "quit anyway"
        // at the safety question.
        QTest::newRow("only the relays unconfirmed, quit anyway")
            << true << true << false << QList<int>{0, 0} << int(O::Closed) << full << kProbeText;
        QTest::newRow("only the output unconfirmed, quit anyway")
            << true << false << true << QList<int>{0, 0} << int(O::Closed) << full << kSmText;
        QTest::newRow("both unconfirmed, quit anyway")
            << true << false << false << QList<int>{0, 0} << int(O::Closed) << full
            << kSmText + QStringLiteral("\n\n") + kProbeText;
        // Cancelling at the safety question skips the threads and the outer window. The probe,
        // whose switch-off confirmed, is connected again.
        QTest::newRow("unconfirmed, cancelled")
            << true << false << true << QList<int>{0, 1} << int(O::Cancelled)
            << QStringList{"stop", "sm off", "probe off", "probe reconnect"} << kSmText;
    }
    void closeByOperator()
    {
        QFETCH(bool, hasSourceMeter);
        QFETCH(bool, smConfirms);
        QFETCH(bool, probeConfirms);
        QFETCH(QList<int>, answers);
        QFETCH(int, outcome);
        QFETCH(QStringList, calls);
        QFETCH(QString, unconfirmed);

        // The answers are consumed in order by the successive boxes.
        ScriptedModal modal;
        for (int a : answers)
            modal.answer(index(a));
        FakeHost host;
        host.hasSourceMeter = hasSourceMeter;
        host.sourceMeterDevice.confirms = smConfirms;
        host.probeDevice.confirms = probeConfirms;
        // The sequence is given the host, which is declared first and so outlives it.
        SafeShutdown sequence(host);
        LogCapture log;

        QCOMPARE(int(sequence.close(SafeShutdown::Ask::Operator)), outcome);
        QCOMPARE(host.calls, calls);
        QCOMPARE(sequence.unconfirmedSafetyText(), unconfirmed);
        // isDone must be true exactly when the outcome is Closed.
        QCOMPARE(sequence.isDone(), outcome == int(SafeShutdown::Outcome::Closed));

        // The confirmation comes first, exactly as the operator sees it.
        const ModalUi::Request &question = modal.requests().first();
        // The title comes from the host's windowTitle.
        QCOMPARE(question.title, QStringLiteral("Orvanta"));
        QCOMPARE(question.text, QStringLiteral("确认退出吗？"));
        QCOMPARE(question.buttonTexts, (QStringList{QStringLiteral("确 定"), QStringLiteral("取 消")}));
        // Default index 1 is the cancel button in both boxes, so the default choice never quits.
        QCOMPARE(question.defaultIndex, 1);
        // A second box exists only when something was unconfirmed. Otherwise the confirmation must
        // be the only box.
        if (!unconfirmed.isEmpty()) {
            const ModalUi::Request &warning = modal.requests().at(1);
            QCOMPARE(warning.icon, QMessageBox::Warning);
            QCOMPARE(warning.text, QStringLiteral("退出前存在以下未确认的安全问题：\n\n%1\n\n确定仍然退出吗？退出后请人工检查设备。")
                                       .arg(unconfirmed));
            QCOMPARE(warning.buttonTexts, (QStringList{QStringLiteral("仍然退出"), QStringLiteral("取 消")}));
            QCOMPARE(warning.defaultIndex, 1);
        } else {
            QCOMPARE(modal.count(), 1);
        }
        // The exit banner is logged exactly when the sequence finished.
        QCOMPARE(log.has(QtInfoMsg, QStringLiteral("************************系统退出************************")),
                 sequence.isDone());
    }

    // A cancelled exit says what stays stopped and connects again what the
    // switch-off released; a second close runs every step again.
    void cancelledExitRestoresConnectionsAndRepeats()
    {
        ScriptedModal modal;
        modal.answer(index(0));
        modal.answer(index(1));   // 取 消 at the safety question
        FakeHost host;
        host.probeDevice.confirms = false;   // the relays stay unconfirmed
        // Makes the source meter fail to come back, which adds the manual-reconnect sentence to
        // the information box.
        host.sourceMeterDevice.reconnects = false;
        SafeShutdown sequence(host);
        QCOMPARE(sequence.close(SafeShutdown::Ask::Operator), SafeShutdown::Outcome::Cancelled);
        QCOMPARE(host.calls, (QStringList{"stop", "sm off", "probe off", "sm reconnect"}));
        // Three boxes: the confirmation, the safety warning and the closing information.
        QCOMPARE(modal.count(), 3);
        QCOMPARE(modal.last().kind, ModalUi::Kind::Information);
        QCOMPARE(modal.last().text,
                 QStringLiteral("已取消退出。所有测量（光谱采集、时序采样、EQE测试、LED寿命测试）已停止，不会自动继续，请按需重新开始。"
                                "\n\n源表未能重新连接，请在源表页面手动连接。"
                                "\n\n探针台继电器未能确认断开，请人工检查探针台！"));
        QVERIFY(!sequence.isDone());

        // The same sequence object is reused, which shows that a cancelled close leaves nothing
        // latched.
        host.calls.clear();
        modal.clear();
        host.probeDevice.confirms = true;
        modal.answer(index(0));
        QCOMPARE(sequence.close(SafeShutdown::Ask::Operator), SafeShutdown::Outcome::Closed);
        QCOMPARE(host.calls, (QStringList{"stop", "sm off", "probe off", "threads", "outer"}));
        // One box only, because every step now confirms and the confirmation is shown again.
        QCOMPARE(modal.count(), 1);   // asked again
    }

    // A termination signal: no question at all; what could not be confirmed
    // goes to the log and the program still ends.
    void terminationAsksNothing()
    {
        ScriptedModal modal;
        FakeHost host;
        host.sourceMeterDevice.confirms = false;
        SafeShutdown sequence(host);
        LogCapture log;
        // NoQuestion raises no box at all, even with an unconfirmed output. The unconfirmed text
        // goes to a critical log line instead.
        QCOMPARE(sequence.close(SafeShutdown::Ask::NoQuestion), SafeShutdown::Outcome::Closed);
        QCOMPARE(modal.count(), 0);
        QCOMPARE(host.calls, (QStringList{"stop", "sm off", "probe off", "threads", "outer"}));
        QVERIFY(log.has(QtCriticalMsg, QStringLiteral("[SHUTDOWN] exiting on a termination request: ") + kSmText));
    }

    // An instrument that does not answer at exit: its panel waits (here
    // 300 ms) and reports failure. A second close and a termination request
    // during that wait start nothing twice; the termination drops the
    // question that would follow, and the exit ends once.
    void instrumentHangingAtExit()
    {
        ScriptedModal modal;
        modal.answer(index(0));
        FakeHost host;
        host.sourceMeterDevice.hangMs = 300;
        host.sourceMeterDevice.confirms = false;
        SafeShutdown sequence(host);
        QList<SafeShutdown::Outcome> during;
        // Fires 100 ms into the source meter's 300 ms nested switch-off wait. Both re-entrant
        // calls must return Busy at once and start no steps.
        QTimer::singleShot(100, &sequence, [&] {
            during << sequence.close(SafeShutdown::Ask::Operator);
            during << sequence.close(SafeShutdown::Ask::NoQuestion);
        });
        LogCapture log;
        // Still Closed although the output is unconfirmed: the termination request made during the
        // wait dropped the safety question, so the single queued answer is enough.
        QCOMPARE(sequence.close(SafeShutdown::Ask::Operator), SafeShutdown::Outcome::Closed);
        QCOMPARE(during, (QList<SafeShutdown::Outcome>{SafeShutdown::Outcome::Busy, SafeShutdown::Outcome::Busy}));
        QCOMPARE(host.calls, (QStringList{"stop", "sm off", "probe off", "threads", "outer"}));
        QCOMPARE(modal.count(), 1);   // only the confirmation; the safety question was dropped
        QVERIFY(log.has(QtCriticalMsg, QStringLiteral("[SHUTDOWN] exiting on a termination request: ") + kSmText));
    }

    // A close while a run waits in a nested event loop: the run is told to
    // stop and nothing is switched off or torn down under it; once it has
    // unwound the close comes back by itself, without asking again.
    void closeWhileARunWaits()
    {
        ScriptedModal modal;
        modal.answer(index(0));
        FakeHost host;
        host.runWaiting = true;
        SafeShutdown sequence(host);
        // Lets the host's requestClose re-enter this sequence once the run has unwound.
        host.sequence = &sequence;
        // Deferred after only the stop: nothing is switched off or torn down while the run is
        // still waiting.
        QCOMPARE(sequence.close(SafeShutdown::Ask::Operator), SafeShutdown::Outcome::Deferred);
        QCOMPARE(host.calls, QStringList{"stop"});
        QVERIFY(sequence.isDeferred());
        // 200 ms with the run still waiting must add nothing to the list.
        SignalWait::waitMs(200);
        QCOMPARE(host.calls, QStringList{"stop"});   // still waiting: nothing more
        // A second close while deferred is also Deferred. The expected list shows it records no
        // extra stop.
        QCOMPARE(sequence.close(SafeShutdown::Ask::Operator), SafeShutdown::Outcome::Deferred);
        // Clearing the flag lets the sequence see the run unwound and call back through
        // requestClose.
        host.runWaiting = false;
        QVERIFY(SignalWait::waitUntil([&] { return sequence.isDone(); }, 2000));
        QCOMPARE(host.lastOutcome, SafeShutdown::Outcome::Closed);
        // The second "stop" comes from the repeated close. Only one box was shown, so that repeat
        // did not ask again.
        QCOMPARE(host.calls,
                 (QStringList{"stop", "close again", "stop", "sm off", "probe off", "threads", "outer"}));
        QCOMPARE(modal.count(), 1);
    }

    // A run that never unwinds does not keep the program (and the
    // instruments) up for ever.
    void runThatNeverUnwinds()
    {
        ScriptedModal modal;
        modal.answer(index(0));
        FakeHost host;
        host.runWaiting = true;
        SafeShutdown sequence(host);
        // The run never unwinds here, so the 300 ms bound is what ends the wait. The number also
        // appears in the logged warning.
        sequence.setRunUnwindWaitMs(300);
        host.sequence = &sequence;
        LogCapture log;
        QCOMPARE(sequence.close(SafeShutdown::Ask::Operator), SafeShutdown::Outcome::Deferred);
        QVERIFY(SignalWait::waitUntil([&] { return sequence.isDone(); }, 3000));
        QVERIFY(host.calls.contains(QStringLiteral("sm off")));
        QVERIFY(host.calls.contains(QStringLiteral("probe off")));
        QVERIFY(log.has(QtWarningMsg, QStringLiteral("[SHUTDOWN] a run did not end within 300 ms of its stop; closing anyway")));
    }

    // A termination that arrives while a close waits for a run to unwind
    // waits no longer than its own bound, though the operator's close would
    // have waited 30 s: the process must end in a bounded time.
    void terminationBoundsTheWaitForARun()
    {
        ScriptedModal modal;
        modal.answer(index(0));
        FakeHost host;
        host.runWaiting = true;
        SafeShutdown sequence(host);
        host.sequence = &sequence;
        LogCapture log;
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(sequence.close(SafeShutdown::Ask::Operator), SafeShutdown::Outcome::Deferred);
        // The termination close is also Deferred, but its shorter kTerminationUnwindWaitMs bound
        // replaces the operator's.
        QCOMPARE(sequence.close(SafeShutdown::Ask::NoQuestion), SafeShutdown::Outcome::Deferred);
        QVERIFY(SignalWait::waitUntil([&] { return sequence.isDone(); }, 15000));
        // Finishing within half of the operator's bound shows that the termination bound, not
        // kRunUnwindWaitMs, ended the wait.
        QVERIFY2(clock.elapsed() < SafeShutdown::kRunUnwindWaitMs / 2, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(host.calls.contains(QStringLiteral("sm off")));
        QVERIFY(log.has(QtWarningMsg, QStringLiteral("[SHUTDOWN] a run did not end within %1 ms of its stop; closing anyway")
                                          .arg(SafeShutdown::kTerminationUnwindWaitMs)));
        QCOMPARE(modal.count(), 1);   // the operator's confirmation only
    }

    // The destructor's silent path: the switch-off without boxes, once.
    void destroyedWithoutClose()
    {
        ScriptedModal modal;
        FakeHost host;
        host.sourceMeterDevice.confirms = false;
        {
            // The sequence is destroyed at the end of this block, and the list checked afterwards
            // shows destruction added no further steps.
            SafeShutdown sequence(host);
            sequence.closeSilently();
            QVERIFY(sequence.isDone());
        }
        // The silent path skips the outer window and raises no box, even with an unconfirmed
        // output.
        QCOMPARE(host.calls, (QStringList{"stop", "sm off", "probe off", "threads"}));
        QCOMPARE(modal.count(), 0);

        host.calls.clear();
        host.sourceMeterDevice.confirms = true;
        modal.answer(index(0));
        SafeShutdown closed(host);
        QCOMPARE(closed.close(SafeShutdown::Ask::Operator), SafeShutdown::Outcome::Closed);
        host.calls.clear();
        // After a completed close, the silent path only stops the threads again and switches
        // nothing off a second time.
        closed.closeSilently();
        QCOMPARE(host.calls, QStringList{"threads"});   // no second switch-off
    }

    // Every way out writes the pending settings once the instruments are
    // off and before the threads stop (while the logs still run).
    void settingsStoredOnEveryWayOut()
    {
        // One answer serves the whole loop: the Operator pass uses it, and the NoQuestion pass
        // raises no box.
        ScriptedModal modal;
        modal.answer(index(0));
        // The settings are stored after both switch-offs and before the threads stop.
        const QStringList closed = {"stop", "sm off", "probe off", "settings", "threads", "outer"};
        for (const SafeShutdown::Ask ask : {SafeShutdown::Ask::Operator, SafeShutdown::Ask::NoQuestion}) {
            FakeHost host;
            host.recordSettings = true;
            SafeShutdown sequence(host);
            QCOMPARE(sequence.close(ask), SafeShutdown::Outcome::Closed);
            QCOMPARE(host.calls, closed);
        }
        // The silent path stores the settings too, in the same place, and has no outer-window
        // step.
        FakeHost host;
        host.recordSettings = true;
        SafeShutdown sequence(host);
        sequence.closeSilently();
        QCOMPARE(host.calls, (QStringList{"stop", "sm off", "probe off", "settings", "threads"}));
    }

    // ---- instrument wiring ------------------------------------------------

    // The automatic connection: spectrometer and cooler, probe, source
    // meter, in that order, each line as logged; a failed step does not
    // stop the next.
    void autoConnect_data()
    {
        QTest::addColumn<bool>("spectrometer");
        QTest::addColumn<bool>("hasSetpoint");
        QTest::addColumn<bool>("tecControl");
        QTest::addColumn<bool>("tecAccepts");
        QTest::addColumn<bool>("probeOk");
        QTest::addColumn<bool>("smConnected");
        QTest::addColumn<bool>("find2450");
        QTest::addColumn<bool>("findOther");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("calls");

        // With no profile set-point, -10.0 C is applied and recorded. The 2450 is found, so
        // ensureConnected is never called and no source-meter line is expected.
        QTest::newRow("first start, all found")
            << true << false << true << true << true << false << true << false
            << QStringList{"[AUTO_CONNECT] spectrometer ok: SN1", "[TEC] setpoint -10.0C applied for SN1",
                           "[AUTO_CONNECT] probe ok (COM9)"}
            << QStringList{"probe connect", "sm 2450"};
        // An already connected meter causes no source-meter calls at all. The profile's -5.5 C
        // replaces the default, and the probe's failure does not stop the next step.
        QTest::newRow("profile set-point, meter already connected")
            << true << true << true << true << false << true << false << false
            << QStringList{"[AUTO_CONNECT] spectrometer ok: SN1", "[TEC] setpoint -5.5C applied for SN1",
                           "[AUTO_CONNECT] probe failed (last port unavailable)",
                           "[AUTO_CONNECT] source meter already connected"}
            << QStringList{"probe connect"};
        // Without cooler control no TEC line is logged. The 2450 lookup fails, so the quiet
        // fallback runs and finds the other meter.
        QTest::newRow("no cooler control, second meter kind")
            << true << false << false << true << true << false << false << true
            << QStringList{"[AUTO_CONNECT] spectrometer ok: SN1", "[AUTO_CONNECT] probe ok (COM9)"}
            << QStringList{"probe connect", "sm 2450", "sm ensure quiet"};
        // A refused set-point and a failed probe still let the source-meter lookup run, and the
        // lookup logs that nothing was found.
        QTest::newRow("set-point refused, nothing else found")
            << true << false << true << false << false << false << false << false
            << QStringList{"[AUTO_CONNECT] spectrometer ok: SN1",
                           "[TEC] failed to apply setpoint -10.0C for SN1: refused",
                           "[AUTO_CONNECT] probe failed (last port unavailable)",
                           "[AUTO_CONNECT] source meter not found"}
            << QStringList{"probe connect", "sm 2450", "sm ensure quiet"};
        // With no serial, nothing is logged about the cooler, while the probe and source meter
        // proceed as usual.
        QTest::newRow("no spectrometer")
            << false << false << true << true << true << false << true << false
            << QStringList{"[AUTO_CONNECT] spectrometer not found", "[AUTO_CONNECT] probe ok (COM9)"}
            << QStringList{"probe connect", "sm 2450"};
    }
    void autoConnect()
    {
        QFETCH(bool, spectrometer);
        QFETCH(bool, hasSetpoint);
        QFETCH(bool, tecControl);
        QFETCH(bool, tecAccepts);
        QFETCH(bool, probeOk);
        QFETCH(bool, smConnected);
        QFETCH(bool, find2450);
        QFETCH(bool, findOther);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, calls);

        QStringList seen;
        FakeTec tec;
        tec.control = tecControl;
        tec.accepts = tecAccepts;
        FakeWiringProbe probe(seen);
        probe.ok = probeOk;
        FakeWiringSourceMeter sourceMeter(seen);
        sourceMeter.connected = smConnected;
        sourceMeter.find2450 = find2450;
        sourceMeter.findOther = findOther;
        DeviceProfile profile;
        profile.tecHasSetpoint = hasSetpoint;
        // When the profile has no set-point, the 3.0 must be ignored: the expected -10.0 shows the
        // default is applied instead.
        profile.tecSetpointC = hasSetpoint ? -5.5 : 3.0;
        // Counts storeProfile calls, which should happen only when a set-point is recorded for the
        // first time.
        int stores = 0;

        InstrumentWiring::Spectrometer s;
        // An empty serial stands for no spectrometer found.
        if (spectrometer)
            s.serial = QStringLiteral("SN1");
        s.tec = &tec;
        s.profile = &profile;
        s.storeProfile = [&] { ++stores; };
        LogCapture log;
        InstrumentWiring wiring;
        wiring.autoConnect(s, &probe, &sourceMeter);

        // Only lines with the two prefixes are compared, so other messages cannot upset the check.
        QStringList logged;
        for (const QString &m : log.messages())
            if (m.startsWith(QLatin1String("[AUTO_CONNECT]")) || m.startsWith(QLatin1String("[TEC]")))
                logged << m;
        QCOMPARE(logged, lines);
        QCOMPARE(seen, calls);
        // A set-point recorded the first time is stored in the profile.
        const bool firstRecord = spectrometer && tecControl && tecAccepts && !hasSetpoint;
        QCOMPARE(stores, firstRecord ? 1 : 0);
        if (spectrometer && tecControl && tecAccepts) {
            QVERIFY(profile.tecHasSetpoint);
            QCOMPARE(profile.tecSetpointC, hasSetpoint ? -5.5 : -10.0);
        } else {
            QCOMPARE(profile.tecHasSetpoint, hasSetpoint);
        }
        // Nothing is still running once autoConnect returns.
        QVERIFY(!wiring.isRunning());
    }

    // The self-test and the source meter's output: run with the output off
    // or no meter (false), switched off first when on or unreadable (true),
    // refused with the meter's message when the switch-off is not confirmed.
    // The output is locked throughout and released before any box.
    void probeSelfTest_data()
    {
        QTest::addColumn<bool>("hasSourceMeter");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("offResult");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("refused");

        // The exact lock reason expected for the whole self-test.
        const QString lock = QStringLiteral("lock 探针台自检期间禁止更改源表输出");
        using S = SourceMeterOutputStateResult;
        using F = SourceMeterOutputOffResult;
        // Without a source-meter panel there is no query and no lock, and the self-test starts
        // with false.
        QTest::newRow("no source-meter panel") << false << 0 << 0 << QStringList{"self-test false"} << false;
        // An unknown state is treated like an output that is off: no switch-off, and the test
        // starts with false.
        QTest::newRow("no meter connected") << true << int(S::OutputStateUnknown) << 0
                                            << QStringList{"sm query", lock, "self-test false", "unlock"} << false;
        QTest::newRow("output off") << true << int(S::OutputStateOff) << 0
                                    << QStringList{"sm query", lock, "self-test false", "unlock"} << false;
        QTest::newRow("output on, confirmed off")
            << true << int(S::OutputStateOn) << int(F::OutputOffConfirmed)
            << QStringList{"sm query", lock, "sm off", "self-test true", "unlock"} << false;
        // A failed read is treated like an output that is on: it is switched off first.
        QTest::newRow("read failed, confirmed off")
            << true << int(S::OutputStateReadFailed) << int(F::OutputOffConfirmed)
            << QStringList{"sm query", lock, "sm off", "self-test true", "unlock"} << false;
        // An unconfirmed switch-off starts no self-test, and the unlock entry comes before the
        // box.
        QTest::newRow("output on, unconfirmed") << true << int(S::OutputStateOn) << int(F::OutputOffUnconfirmed)
                                                << QStringList{"sm query", lock, "sm off", "unlock"} << true;
        QTest::newRow("output on, unreachable") << true << int(S::OutputStateOn) << int(F::OutputOffUnreachable)
                                                << QStringList{"sm query", lock, "sm off", "unlock"} << true;
    }
    void probeSelfTest()
    {
        QFETCH(bool, hasSourceMeter);
        QFETCH(int, state);
        QFETCH(int, offResult);
        QFETCH(QStringList, calls);
        QFETCH(bool, refused);

        ScriptedModal modal;
        QStringList seen;
        FakeWiringProbe probe(seen);
        FakeWiringSourceMeter sourceMeter(seen);
        sourceMeter.state = state;
        sourceMeter.offResult = offResult;
        // Each box appends "box" to the same list, so its place relative to the unlock is checked
        // too.
        modal.setFallback([&](const ModalUi::Request &) {
            seen << QStringLiteral("box");
            return ModalUi::Response();
        });
        InstrumentWiring::runProbeSelfTest(&probe, hasSourceMeter ? &sourceMeter : nullptr, nullptr);
        // The expected box comes last, after the unlock.
        if (refused)
            calls << QStringLiteral("box");
        QCOMPARE(seen, calls);
        if (refused) {
            QCOMPARE(modal.last().kind, ModalUi::Kind::Critical);
            QCOMPARE(modal.last().title, QStringLiteral("无法启动探针台自检"));
            QCOMPARE(modal.last().text, QStringLiteral("源表输出状态无法安全确认，自检已取消。\n\n"
                                                       "Output is still enabled after the output-off command."));
        }
        // Without a probe nothing happens, even with a source meter given, so the list stays
        // unchanged.
        InstrumentWiring::runProbeSelfTest(nullptr, &sourceMeter, nullptr);   // without a probe: nothing
        QCOMPARE(seen, calls);
    }
};

ORV_TEST_MAIN(TestSafeShutdown)
#include "tst_safeshutdown.moc"
