// The source-meter driver against simulated Keithley 2600-series
// instruments on a real pseudo-terminal ("COM7"): the TSP handshake, channel
// rules, the TSP error queue, output switching, and keeping the reply stream
// in step when a reply comes late or never.

#include "tests/sourcemeter/SmuSimFixture.h"
#include "sourcemeter/SourceMeterOperation.h"
#include "sourcemeter/SourceMeterOwnerRegistry.h"
#include "tests/support/TestMain.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

namespace {

// Owner name given to every driver in this suite; init and cleanup require the owner registry to
// be empty, so each test must end disconnected, either by disconnectDevice or by a lost link.
const QString Owner = QStringLiteral("SourceMeterForm");

// Selects the TSP dialect before connecting at 9600 baud; a failed connect writes its reason
// through the optional error pointer, as handshakeFails reads it.
bool connectTsp(SourceMeterOperation &driver, const SmuSim &sim, QString *error = nullptr)
{
    driver.setExpectedProtocol(TSP2600);
    return driver.connectDevice(sim.comName(), 9600, error);
}

} // namespace

class TestSourceMeterTsp : public QObject
{
    Q_OBJECT

private slots:
    // A non-empty owner here means an earlier test left a driver registered, which would disturb
    // every test after it.
    void init() { QVERIFY(sourceMeterOwner().isEmpty()); }
    // On failure the leftover owner name is printed, which identifies the driver that was not
    // disconnected.
    void cleanup() { QVERIFY2(sourceMeterOwner().isEmpty(), qPrintable(sourceMeterOwner())); }

    void handshake()
    {
        // The empty lists mean no faults and default start-up settings; the fourth argument
        // becomes the serial the handshake reports.
        SmuSim sim(QStringLiteral("2636B"), {}, {}, QStringLiteral("4321"));
        QVERIFY2(sim.start(), qPrintable(sim.process->errorString()));
        SourceMeterOperation driver(Owner);
        DriverLog log(&driver);
        driver.setExpectedProtocol(TSP2600);
        // The port name is passed padded and in lower case, yet the connect must still reach the
        // simulator on COM7.
        QVERIFY2(driver.connectDevice(QStringLiteral(" com7 "), 9600), qPrintable(driver.lastError()));
        QVERIFY(driver.isTsp2600());
        QCOMPARE(driver.manufacturer(), QStringLiteral("KEITHLEY INSTRUMENTS INC."));
        QCOMPARE(driver.model(), QStringLiteral("2636B"));
        QCOMPARE(driver.serialNumber(), QStringLiteral("4321"));
        // The tag is the model in lower case, a dash, then the serial: 2636B and 4321 give
        // "2636b-4321".
        QCOMPARE(driver.operationLogTag(), QStringLiteral("2636b-4321"));
        // The 2636B is a two-channel model; channels() shows the 2611B refusing SMUB.
        QVERIFY(driver.supportsSecondChannel());
        // The handshake, then prompts and automatic error lines off; no
        // error-queue clean-up on this dialect.
        QCOMPARE(sim.receivedThrough(driver), (QStringList{"print(localnode.model, localnode.serialno)",
                                                           "localnode.prompts = 0", "localnode.showerrors = 0", "*IDN?"}));
        // The raw handshake reply carries model and serial separated by a tab.
        QVERIFY(log.contains(0, QStringLiteral("TSP 握手原始响应: 2636B\t4321")));
        QVERIFY(log.contains(0, QStringLiteral("已切换为 2600 TSP 控制路径，跳过连接阶段 errorqueue 清理")));
        QVERIFY(log.contains(0, QStringLiteral("设备已连接: 2636B 4321, protocol=TSP2600, channel=SMUA")));
        driver.disconnectDevice();
    }

    void handshakeFallback()
    {
        // The first handshake line goes unanswered; the second names the
        // model only.
        SmuSim sim(QStringLiteral("2611B"), {QStringLiteral("silence@1 print(localnode.model, localnode.serialno)")});
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        DriverLog log(&driver);
        QVERIFY(connectTsp(driver, sim));
        QCOMPARE(driver.model(), QStringLiteral("2611B"));
        QVERIFY(driver.serialNumber().isEmpty());
        // With no serial the second part of the tag is "pending" in place of the empty serial.
        QCOMPARE(driver.operationLogTag(), QStringLiteral("2611b-pending"));
        QVERIFY(log.contains(0, QStringLiteral("握手解析结果: model=2611B, serial=<empty>")));
        // Only the first two commands are compared: the full handshake query, then the model-only
        // fallback.
        QCOMPARE(sim.received().mid(0, 2),
                 (QStringList{"print(localnode.model, localnode.serialno)", "print(localnode.model)"}));
        driver.disconnectDevice();
    }

    void handshakeFails()
    {
        // "silence *" mutes every command, so both handshake attempts go unanswered.
        SmuSim sim(QStringLiteral("2636B"), {QStringLiteral("silence *")});
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        DriverLog log(&driver);
        QString error;
        QVERIFY(!connectTsp(driver, sim, &error));
        QCOMPARE(error, QStringLiteral("TSP 握手失败，未获得 localnode 响应"));
        // The failed read is logged at level 1, while the success messages in handshake() are
        // level 0.
        QVERIFY(log.contains(1, QStringLiteral("读取 TSP 握手响应失败")));
        // A failed handshake leaves no connection and no registered owner, which is what cleanup
        // checks.
        QVERIFY(!driver.isConnected());
    }

    void channels()
    {
        SmuSim k2611(QStringLiteral("2611B"));
        QVERIFY(k2611.start());
        SourceMeterOperation driver(Owner);
        QVERIFY(connectTsp(driver, k2611));
        QString error;
        // The 2611B has a single channel: "B" is refused with a model-specific message, which is
        // also stored as lastError.
        QVERIFY(!driver.setChannel(QStringLiteral("B"), &error));
        QCOMPARE(error, QStringLiteral("Keithley2611 不支持 SMUB"));
        QCOMPARE(driver.lastError(), error);
        // "c" names no channel at all; the message quotes the input as given.
        QVERIFY(!driver.setChannel(QStringLiteral("c"), &error));
        QCOMPARE(error, QStringLiteral("无效通道: c"));
        // Neither refused request moves the channel off smua.
        QCOMPARE(driver.channel(), QStringLiteral("smua"));
        driver.disconnectDevice();

        // The same driver object is reused against a second simulator after disconnecting from the
        // first.
        SmuSim k2614(QStringLiteral("2614B"));
        QVERIFY(k2614.start());
        QVERIFY(connectTsp(driver, k2614));
        // The full name "smub" is accepted, as is the bare letter "b" in outputSwitching.
        QVERIFY(driver.setChannel(QStringLiteral("smub")));
        QCOMPARE(driver.channel(), QStringLiteral("smub"));
        driver.disconnectDevice();
        // A connect starts on channel A whatever came before.
        QVERIFY(connectTsp(driver, k2614));
        QCOMPARE(driver.channel(), QStringLiteral("smua"));
        driver.disconnectDevice();
    }

    void outputSwitching()
    {
        SmuSim sim(QStringLiteral("2636B"));
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        DriverLog log(&driver);
        QVERIFY(connectTsp(driver, sim));
        QVERIFY(driver.setChannel(QStringLiteral("b")));
        // The mark is the count of commands up to the driver's last one, so receivedSince(mark)
        // shows only what setOutputEnabled sends.
        int mark = int(sim.receivedThrough(driver).size());
        QString error;
        QVERIFY2(driver.setOutputEnabled(true, &error), qPrintable(error));
        // An assignment, the error-queue check and the state read back.
        QCOMPARE(sim.receivedSince(mark), (QStringList{"smub.source.output = smub.OUTPUT_ON", "print(errorqueue.count)",
                                                       "print(smub.source.output)"}));
        // outputOn takes a channel number: channel 2 is on and channel 1 untouched, so the
        // assignment reached only the selected channel.
        QVERIFY(sim.outputOn(2));
        QVERIFY(!sim.outputOn(1));
        // readOutputState is a free function over the driver that reports the state as an enum
        // value.
        QCOMPARE(readOutputState(&driver).state, int(SourceMeterOutputStateResult::OutputStateOn));
        // The instrument prints the on state as the float 1.00000e+00, which the driver reads as
        // enabled.
        QVERIFY(log.contains(0, QStringLiteral("TSP 输出状态读回: raw=1.00000e+00, enabled=true")));

        mark = sim.received().size();
        // Confirming off sends the switch-off, whose own read-back follows, then reads the state
        // once more.
        const SourceMeterOutputOffResult off = confirmSourceMeterOutputOff(&driver);
        QCOMPARE(off.state, int(SourceMeterOutputOffResult::OutputOffConfirmed));
        // The switch-off's own read-back, then the confirmation's.
        QCOMPARE(sim.receivedSince(mark), (QStringList{"smub.source.output = smub.OUTPUT_OFF", "print(errorqueue.count)",
                                                       "print(smub.source.output)", "print(smub.source.output)"}));
        QVERIFY(sim.endsWithOutputOff(2));

        // Off in high impedance reads back 2 (OUTPUT_HIGH_Z): an off state.
        QVERIFY(driver.setOutputEnabled(true, &error));
        // A raw assignment puts the channel into high impedance without going through
        // setOutputEnabled.
        QVERIFY(driver.sendCommand(QStringLiteral("smub.source.output = smub.OUTPUT_HIGH_Z")));
        // on starts true, so a query that never wrote it would fail the check below.
        bool on = true;
        QVERIFY2(driver.queryOutputEnabled(&on, &error), qPrintable(error));
        QVERIFY(!on);
        QVERIFY(log.contains(0, QStringLiteral("TSP 输出状态读回: raw=2.00000e+00, enabled=false")));
        QCOMPARE(readOutputState(&driver).state, int(SourceMeterOutputStateResult::OutputStateOff));
        // Confirming off from high impedance still succeeds, ending with channel 2 off.
        QCOMPARE(confirmSourceMeterOutputOff(&driver).state, int(SourceMeterOutputOffResult::OutputOffConfirmed));
        QVERIFY(sim.endsWithOutputOff(2));
        driver.disconnectDevice();
    }

    // A unit left with prompts on and printing its own errors: both are
    // switched off at connect, so that every reply is the answer to its
    // query and errors stay in the queue for the checks.
    void startsClean()
    {
        // The third argument sets the simulator's start-up state: prompts on and errors printed as
        // they happen.
        SmuSim sim(QStringLiteral("2636B"), {}, {QStringLiteral("prompts=1"), QStringLiteral("showerrors=1")});
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        DriverLog log(&driver);
        QVERIFY(connectTsp(driver, sim));
        // Entries one and two, after the handshake query, must be the two switch-off assignments.
        QCOMPARE(sim.receivedThrough(driver).mid(1, 2), (QStringList{"localnode.prompts = 0", "localnode.showerrors = 0"}));
        QString error;
        QCOMPARE(readOutputState(&driver).state, int(SourceMeterOutputStateResult::OutputStateOff));
        // The simulator rejects this assignment, leaving one entry in the error queue.
        QVERIFY(driver.sendCommand(QStringLiteral("smua.measure.autozero = smua.AUTOZERO_ON")));
        // The first check fails with the queued entry as its text; reading it with
        // errorqueue.next() removes it, so the second check finds the queue empty and passes.
        QVERIFY(!driver.checkErrorQueue(&error));
        QVERIFY2(error.startsWith(QLatin1String("-2.86000e+02\tTSP Runtime error")), qPrintable(error));
        QVERIFY2(driver.checkErrorQueue(&error), qPrintable(error));
        QVERIFY(driver.setOutputEnabled(true, &error));
        QVERIFY(sim.outputOn(1));
        QVERIFY(log.texts(1).filter(QStringLiteral("重同步")).isEmpty());   // no reply was ever out of step

        // A reply nobody read is waiting: it is dropped before the next
        // query, which gets its own answer.
        QVERIFY(driver.sendCommand(QStringLiteral("print(42)")));
        // The pause lets the stray 42 arrive before the next query, so the driver must drop it
        // rather than take it as the output state.
        QTest::qWait(200);
        bool on = false;
        QVERIFY2(driver.queryOutputEnabled(&on, &error), qPrintable(error));
        QVERIFY(on);
        QCOMPARE(confirmSourceMeterOutputOff(&driver).state, int(SourceMeterOutputOffResult::OutputOffConfirmed));
        QVERIFY(sim.endsWithOutputOff(1));
        driver.disconnectDevice();
    }

    // A count that is not a small whole number is no count: the check
    // fails with the reply, it does not pass as "no error".
    void errorCountMustBeAWholeNumber_data()
    {
        // Rows cover a value beyond the instrument's float range, two non-numbers, a fraction and
        // a negative count.
        QTest::addColumn<QString>("reply");
        QTest::newRow("overflow value") << "9.9e37";
        QTest::newRow("nan") << "nan";
        QTest::newRow("infinite") << "inf";
        QTest::newRow("fraction") << "1.5";
        QTest::newRow("negative") << "-1";
    }
    void errorCountMustBeAWholeNumber()
    {
        QFETCH(QString, reply);
        // The rule makes the simulator answer every errorqueue.count query with the row's text.
        SmuSim sim(QStringLiteral("2611B"), {QStringLiteral("reply:%1 print(errorqueue.count)").arg(reply)});
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        QVERIFY(connectTsp(driver, sim));
        QString error;
        QVERIFY(!driver.checkErrorQueue(&error));
        QCOMPARE(error, QStringLiteral("TSP 错误队列计数解析失败: %1").arg(reply));
        // clearStatus and setNplc also read the count, and fail on the same unparsable reply with
        // the same message.
        QVERIFY(!driver.clearStatus(&error));
        QVERIFY(!driver.setNplc(1.0, &error));
        QCOMPARE(error, QStringLiteral("TSP 错误队列计数解析失败: %1").arg(reply));
        driver.disconnectDevice();
    }

    void errorQueue()
    {
        SmuSim sim(QStringLiteral("2636B"));
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        QVERIFY(connectTsp(driver, sim));
        // With an empty queue a check sends only the count query, never errorqueue.next().
        int mark = int(sim.receivedThrough(driver).size());
        QVERIFY(driver.checkErrorQueue());
        QCOMPARE(sim.receivedSince(mark), QStringList{"print(errorqueue.count)"});

        // Adding three skips the three assignments sent next, so receivedSince(mark) shows only
        // the check's commands.
        mark = sim.received().size() + 3;
        for (int i = 0; i < 3; ++i)
            QVERIFY(driver.sendCommand(QStringLiteral("smua.measure.autozero = smua.AUTOZERO_ON")));
        QString error;
        QVERIFY(!driver.checkErrorQueue(&error));
        // With three entries queued the check reads the count and then one entry; the first
        // entry's text becomes the error, leaving two queued.
        QVERIFY2(error.startsWith(QLatin1String("-2.86000e+02\tTSP Runtime error at line 1:")), qPrintable(error));
        QCOMPARE(sim.receivedSince(mark),
                 (QStringList{"print(errorqueue.count)", "code, message = errorqueue.next(); print(code, message)"}));

        // Twenty queued: a status clear drains sixteen.
        for (int i = 0; i < 18; ++i)
            QVERIFY(driver.sendCommand(QStringLiteral("nosuch()"), nullptr, false));
        QStringList entries;
        // Asking for zero entries reads none and still succeeds.
        QVERIFY(driver.readTspErrorQueue(0, &entries, &error));
        QVERIFY(entries.isEmpty());
        // The clear drains sixteen of twenty and succeeds with an empty error; 20 − 16 leaves 4,
        // as the count query shows.
        QVERIFY(driver.clearStatus(&error));
        QVERIFY(error.isEmpty());
        QString reply;
        QVERIFY(driver.query(QStringLiteral("print(errorqueue.count)"), &reply));
        QCOMPARE(reply, QStringLiteral("4.00000e+00"));
        // Asking for up to sixteen returns only the four that remain.
        QVERIFY(driver.readTspErrorQueue(16, &entries, &error));
        QCOMPARE(entries.size(), 4);
        driver.disconnectDevice();
    }

    void lateReplyResynchronises()
    {
        // The answer comes 2.3 s after its query: the query fails at 2 s, the
        // late line is thrown away, the marker brings the stream into step.
        SmuSim sim(QStringLiteral("2636B"), {QStringLiteral("delay:2300@1 print(smua.source.output)")});
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        DriverLog log(&driver);
        QVERIFY(connectTsp(driver, sim));
        bool on = true;
        QString error;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!driver.queryOutputEnabled(&on, &error));
        // The query waits the whole 2000 ms timeout before giving up.
        QVERIFY(clock.elapsed() >= 2000);
        QCOMPARE(error, QStringLiteral("print(smua.source.output): TSP读取失败，链路已重新同步，本次查询作废 "
                                       "(TSP 响应读取超时（2000 ms）)"));
        // The late 0.00000e+00, the off state, is logged at level 1 as discarded, not returned as
        // the answer.
        QVERIFY(log.contains(1, QStringLiteral("TSP 重同步丢弃迟到响应: 0.00000e+00")));
        // This connection's first resync uses marker 1: the driver sends print("ORV_TSP_SYNC_1")
        // and reads until that exact text comes back.
        QVERIFY(log.contains(0, QStringLiteral("TSP 串口响应已重新同步: ORV_TSP_SYNC_1")));
        QVERIFY(sim.received().contains(QStringLiteral("print(\"ORV_TSP_SYNC_1\")")));
        // A successful resync keeps the link open; only the one query is lost.
        QVERIFY(driver.isConnected());
        // The next query gets its own answer.
        QVERIFY(driver.setOutputEnabled(true, nullptr));
        QVERIFY(driver.queryOutputEnabled(&on, &error));
        QVERIFY(on);
        QCOMPARE(confirmSourceMeterOutputOff(&driver).state, int(SourceMeterOutputOffResult::OutputOffConfirmed));
        QVERIFY(sim.endsWithOutputOff());
        driver.disconnectDevice();
    }

    void markersAreNumberedPerConnection()
    {
        // "silence@1-2" mutes the first two count queries and lets the third through.
        SmuSim sim(QStringLiteral("2614B"), {QStringLiteral("silence@1-2 print(errorqueue.count)")});
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        DriverLog log(&driver);
        QVERIFY(connectTsp(driver, sim));
        // Each of the first two checks times out and resyncs, using markers 1 then 2; the third is
        // answered.
        QVERIFY(!driver.checkErrorQueue());
        QVERIFY(!driver.checkErrorQueue());
        QVERIFY(driver.checkErrorQueue());
        QStringList markers = sim.received().filter(QStringLiteral("ORV_TSP_SYNC_"));
        QCOMPARE(markers, (QStringList{"print(\"ORV_TSP_SYNC_1\")", "print(\"ORV_TSP_SYNC_2\")"}));
        driver.disconnectDevice();

        // After a reconnect the count starts again.
        QVERIFY(sim.process->addFault(QStringLiteral("silence@1 print(1)")));
        QVERIFY(connectTsp(driver, sim));
        QVERIFY(!driver.query(QStringLiteral("print(1)"), nullptr));
        markers = sim.received().filter(QStringLiteral("ORV_TSP_SYNC_"));
        // last() is taken because the list also holds the previous connection's markers; the new
        // connection starts again at 1.
        QCOMPARE(markers.last(), QStringLiteral("print(\"ORV_TSP_SYNC_1\")"));
        driver.disconnectDevice();
    }

    void staleMarkerIsDiscarded()
    {
        // While marker 2 is awaited, a line reading ORV_TSP_SYNC_1 arrives:
        // only the exact marker counts.
        SmuSim sim(QStringLiteral("2636B"), {QStringLiteral("silence@1 print(errorqueue.count)"),
                                             QStringLiteral("delay:300 print(\"ORV_TSP_SYNC_2\")")});
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        DriverLog log(&driver);
        QVERIFY(connectTsp(driver, sim));
        // Marker 1 is spent on a first failed query.
        QVERIFY(sim.process->addFault(QStringLiteral("silence@1 print(1)")));
        QVERIFY(!driver.query(QStringLiteral("print(1)"), nullptr));

        bool checked = true;
        // The check runs on a worker thread because it blocks inside the driver while the test
        // injects a line.
        QThread *worker = QThread::create([&] { checked = driver.checkErrorQueue(); });
        worker->start();
        QElapsedTimer clock;
        clock.start();
        // Polls, for at most 5 s, until the simulator has received the marker 2 request.
        while (!sim.received().contains(QStringLiteral("print(\"ORV_TSP_SYNC_2\")")) && clock.elapsed() < 5000)
            QThread::msleep(5);
        // sendUnasked writes a line that answers no query, arriving before the delayed marker 2
        // answer.
        QVERIFY(sim.process->sendUnasked(QStringLiteral("ORV_TSP_SYNC_1\\n")));
        QVERIFY(worker->wait(5000));
        delete worker;
        // The check still fails: its count query was silenced, and the resync only brings the
        // stream back into step.
        QVERIFY(!checked);
        QVERIFY(log.contains(1, QStringLiteral("TSP 重同步丢弃迟到响应: ORV_TSP_SYNC_1")));
        QVERIFY(log.contains(0, QStringLiteral("TSP 串口响应已重新同步: ORV_TSP_SYNC_2")));
        QVERIFY(driver.isConnected());
        // After the resync the count query is answered normally.
        QVERIFY(driver.checkErrorQueue());
        driver.disconnectDevice();
    }

    void silentForGood()
    {
        // The instrument stops answering with its output on: the output-off
        // line goes out, the link is closed, and everyone is told.
        SmuSim sim(QStringLiteral("2636B"));
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        DriverLog log(&driver);
        QVERIFY(connectTsp(driver, sim));
        QVERIFY(driver.setOutputEnabled(true, nullptr));
        QVERIFY(sim.outputOn());
        // "silence print*" mutes every command beginning with print, so both the query and the
        // sync marker go unanswered.
        QVERIFY(sim.process->addFault(QStringLiteral("silence print*")));

        QElapsedTimer clock;
        clock.start();
        bool on = false;
        QString error;
        QVERIFY(!driver.queryOutputEnabled(&on, &error));
        // The 2000 ms read timeout plus an unanswered resync put the failure at no less than 2.7
        // s, and the bound of 6 s catches a driver that keeps waiting.
        QVERIFY2(clock.elapsed() >= 2700 && clock.elapsed() < 6000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(error, QStringLiteral("print(smua.source.output): TSP读取失败且重同步失败 (TSP 响应读取超时（2000 ms）; "
                                       "TSP 重同步失败：未收到同步标记 ORV_TSP_SYNC_1)"));
        // The combined read and resync failure is also kept as lastError.
        QCOMPARE(driver.lastError(), error);
        // The off line is written without an answer, and the link closed
        // after it: nothing later can come, so the log is awaited.
        QTRY_COMPARE(sim.received().last(), QStringLiteral("smua.source.output = smua.OUTPUT_OFF"));
        QVERIFY(log.contains(1, QStringLiteral("TSP失步断开前已发送输出关闭命令")));
        QVERIFY(sim.endsWithOutputOff());
        // Disconnected, and said so.
        QVERIFY(!driver.isConnected());
        // Once the link is lost the driver reports SCPI2450 as its protocol.
        QCOMPARE(driver.protocol(), int(SCPI2450));
        QVERIFY(sourceMeterOwner().isEmpty());
        // The loss is signalled exactly once.
        QCOMPARE(log.lostSignals(), 1);
        QVERIFY(driver.isLinkLost());
        // With the link gone, confirming off cannot reach the unit and reports the lost link
        // rather than a confirmed off.
        const SourceMeterOutputOffResult off = confirmSourceMeterOutputOff(&driver);
        QCOMPARE(off.state, int(SourceMeterOutputOffResult::OutputOffUnreachable));
        QVERIFY(off.linkLost);
    }

    void peerClosed()
    {
        // "close@1" makes the simulator close the port when the first output query arrives.
        SmuSim sim(QStringLiteral("2611B"), {QStringLiteral("close@1 print(smua.source.output)")});
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        DriverLog log(&driver);
        QVERIFY(connectTsp(driver, sim));
        bool on = false;
        QString error;
        // With the peer gone the resync cannot succeed, so the failed query ends in a disconnect.
        QVERIFY(!driver.queryOutputEnabled(&on, &error));
        QVERIFY(!driver.isConnected());
        QCOMPARE(log.lostSignals(), 1);
        QVERIFY(driver.isLinkLost());
        // The reply stream could not be brought back: the link is closed.
        QVERIFY(sourceMeterOwner().isEmpty());
        QVERIFY(!sim.outputOn());   // it was never switched on
    }
};

ORV_TEST_GUILESS_MAIN(TestSourceMeterTsp)
#include "tst_sourcemetertsp.moc"
