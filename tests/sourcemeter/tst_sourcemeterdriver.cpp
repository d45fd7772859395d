// The source-meter driver against simulated SCPI instruments over a real
// pseudo-terminal (Keithley 2400 on "COM7") and loopback TCP (Keithley 2450
// and Keysight B2900 as USB resources): handshake and identity, refusals,
// the owner registry, error-queue checks, output switching and its
// confirmation, link loss and a late reply on the serial line.

#include "tests/sourcemeter/SmuSimFixture.h"
#include "sourcemeter/SourceMeterOperation.h"
#include "sourcemeter/SourceMeterOwnerRegistry.h"
#include "tests/support/TestMain.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

namespace {

const QString Owner = QStringLiteral("SourceMeterForm");

} // namespace

class TestSourceMeterDriver : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs init before every test function and every data row, so a test fails at once if an
    // earlier one left a name in the owner registry.
    void init() { QVERIFY(sourceMeterOwner().isEmpty()); }
    // The registry must be empty again after each test, so every test must end by disconnecting or
    // fail before taking ownership; on failure the leftover holder's name is printed.
    void cleanup() { QVERIFY2(sourceMeterOwner().isEmpty(), qPrintable(sourceMeterOwner())); }

    void handshake_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("manufacturer");
        QTest::addColumn<QString>("identified");
        QTest::addColumn<QString>("serial");
        // The traffic column is the exact list of commands the simulator must have received during
        // connect, in order.
        QTest::addColumn<QStringList>("traffic");
        // The output state is read first, so that an output found on is
        // reported before the clean-up switches it off.
        const QStringList cleanup{"*IDN?", ":OUTP?", "*CLS", ":OUTP OFF", "*CLS", "SYST:ERR?"};
        // Both Keithley rows share one clean-up list of six commands: identity, output read,
        // clear, output off, clear, then an error-queue check.
        QTest::newRow("2450 over VISA") << "2450" << "KEITHLEY INSTRUMENTS INC." << "MODEL 2450" << "04400001" << cleanup;
        QTest::newRow("2400 over RS-232") << "2400" << "KEITHLEY INSTRUMENTS INC." << "MODEL 2400" << "1248014"
                                          << cleanup;
        // No clean-up on the B2900: only the identity query goes out.
        QTest::newRow("B2912A over VISA") << "B2912A" << "Keysight Technologies" << "B2912A" << "MY51140001"
                                          << QStringList{"*IDN?"};
        QTest::newRow("B2901A over VISA") << "B2901A" << "Keysight Technologies" << "B2901A" << "MY51140001"
                                          << QStringList{"*IDN?"};
    }
    void handshake()
    {
        QFETCH(QString, model);
        QFETCH(QString, manufacturer);
        QFETCH(QString, identified);
        QFETCH(QString, serial);
        QFETCH(QStringList, traffic);
        SmuSim sim(model);
        QVERIFY2(sim.start(), qPrintable(sim.process->errorString()));
        SourceMeterOperation driver(Owner);
        DriverLog log(&driver);
        // Preset to a marker so the test can show that a successful first connect never writes to
        // the error out-parameter.
        QString error = QStringLiteral("untouched");
        QVERIFY2(sim.connectDriver(driver, &error), qPrintable(driver.lastError()));
        QCOMPARE(error, QStringLiteral("untouched"));
        QVERIFY(driver.isConnected());
        QVERIFY(driver.isOwner());
        QCOMPARE(driver.manufacturer(), manufacturer);
        QCOMPARE(driver.model(), identified);
        QCOMPARE(driver.serialNumber(), serial);
        QCOMPARE(driver.protocol(), SmuSim::protocolOf(model));
        QCOMPARE(driver.channel(), QStringLiteral("smua"));
        // The tag is the lower-cased model, a hyphen and the serial; for the first row that gives
        // "model 2450-04400001".
        QCOMPARE(driver.operationLogTag(), identified.toLower() + QLatin1Char('-') + serial);
        QCOMPARE(sim.received(), traffic);
        QVERIFY(log.contains(0, QStringLiteral("设备已连接: %1 %2, protocol=%3, channel=SMUA")
                                    .arg(identified, serial, sourceMeterProtocolName(SmuSim::protocolOf(model)))));
        // Only the Keithley rows have more than one command in their traffic, so only they expect
        // the clean-up message at level 0.
        if (traffic.size() > 1)
            QVERIFY(log.contains(0, QStringLiteral("连接安全清理完成：已关闭输出并清空错误队列")));
        // Connecting again changes nothing.
        QVERIFY(sim.connectDriver(driver, &error));
        // The second connect returns true but fills the error text; the unchanged count on the
        // next line shows that nothing was sent to the instrument.
        QCOMPARE(error, QStringLiteral("设备已连接"));
        QCOMPARE(sim.received().size(), traffic.size());

        driver.disconnectDevice();
        QVERIFY(!driver.isConnected());
        QVERIFY(driver.model().isEmpty());
        // After disconnect the identity is cleared and the tag falls back to the pending value,
        // while ownership is released.
        QCOMPARE(driver.operationLogTag(), QStringLiteral("sourcemeter-pending"));
        QVERIFY(sourceMeterOwner().isEmpty());
        QString sendError;
        // The command is refused inside the driver; the simulator's count stays at the connect
        // traffic, as the check below confirms.
        QVERIFY(!driver.sendCommand(QStringLiteral(":OUTP?"), &sendError));
        QCOMPARE(sendError, QStringLiteral("源表未连接"));
        QCOMPARE(sim.received().size(), traffic.size());
    }

    // Refused before any port is made; the instrument hears nothing.
    void refusedConnects_data()
    {
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("holder");
        QTest::addColumn<QString>("error");
        // Both mismatch rows are refused from the model and the endpoint form alone, so the
        // simulator's own port is never touched.
        QTest::newRow("2450 on a COM port") << int(SCPI2450) << "COM5" << ""
                                            << "源表型号与连接端点不匹配：期望 USB/VISA，实际 RS232/COM (COM5)";
        QTest::newRow("2400 on a USB resource") << int(SCPI2400) << "USB0::0x05E6::0x2400::04400001::INSTR" << ""
                                                << "源表型号与连接端点不匹配：期望 RS232/COM，实际 USB/VISA "
                                                   "(USB0::0x05E6::0x2400::04400001::INSTR)";
        // Another name holds the registry first; the refusal text names that holder.
        QTest::newRow("held by the other panel") << int(SCPI2400) << "COM7" << "SMUDeviceForm"
                                                 << "源表当前被 SMUDeviceForm 占用";
        // The port and the resource here do not exist, so the open step itself fails.
        QTest::newRow("unknown COM port") << int(SCPI2400) << "COM99" << "" << "打开源表 RS232 串口失败";
        QTest::newRow("unknown USB resource") << int(SCPI2450) << "USB0::0x05E6::0x2450::99999999::INSTR" << ""
                                              << "打开源表 VISA 设备失败";
    }
    void refusedConnects()
    {
        QFETCH(int, expected);
        QFETCH(QString, endpoint);
        QFETCH(QString, holder);
        QFETCH(QString, error);
        SmuSim sim(QStringLiteral("2400"));
        QVERIFY(sim.start());
        // The other holder takes the registry before the driver exists, so the connect below has
        // to find it taken.
        if (!holder.isEmpty())
            QVERIFY(tryAcquireSourceMeter(holder));
        SourceMeterOperation driver(Owner);
        DriverLog log(&driver);
        // The expected protocol is set before connectDevice, because the endpoint check compares
        // against it.
        driver.setExpectedProtocol(expected);
        QString text;
        QVERIFY(!driver.connectDevice(endpoint, 9600, &text));
        QCOMPARE(text, error);
        QCOMPARE(driver.lastError(), error);
        // Refusals are logged at level 1 with the same text as the out-parameter and lastError.
        QVERIFY(log.contains(1, error));
        QVERIFY(!driver.isConnected());
        // For rows with a holder the registry still names it, and for the others it stays empty;
        // the failed driver neither takes nor frees someone else's claim.
        QCOMPARE(sourceMeterOwner(), holder);
        // Released here so that cleanup's empty-registry check passes; for rows without a holder
        // the name is empty.
        releaseSourceMeter(holder);
        // No row reaches the simulator: each refusal or open failure happens before any command is
        // written.
        QVERIFY(sim.received().isEmpty());
    }

    void silentInstrument()
    {
        // No identity: the connect fails, frees the registry and can be
        // tried again once the instrument answers.
        SmuSim sim(QStringLiteral("2450"), {QStringLiteral("silence@1 *IDN?")});
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        DriverLog log(&driver);
        QString error;
        QVERIFY(!sim.connectDriver(driver, &error));
        QVERIFY2(error.startsWith(QStringLiteral("*IDN?: 旧链路读取失败或超时")), qPrintable(error));
        QVERIFY(log.contains(1, QStringLiteral("读取 *IDN? 响应失败")));
        QVERIFY(!driver.isConnected());
        // A failed identity query must free the registry as well as the port; otherwise the retry
        // would be refused as owned.
        QVERIFY(sourceMeterOwner().isEmpty());
        QVERIFY(sim.connectDriver(driver, &error));
        driver.disconnectDevice();
    }

    void overlongIdentity()
    {
        // A reply of more than 100 bytes: the serial port throws the whole
        // line away (no identity), the VISA port hands out its head.
        const QString serial(90, QLatin1Char('7'));
        {
            // The braces end the 2400 simulator and driver before the 2450 pair is made in the
            // same test.
            SmuSim sim(QStringLiteral("2400"), {}, {}, serial);
            QVERIFY(sim.start());
            SourceMeterOperation driver(Owner);
            QString error;
            QVERIFY(!sim.connectDriver(driver, &error));
            QVERIFY2(error.contains(QStringLiteral("旧链路读取失败或超时")), qPrintable(error));
        }
        SmuSim sim(QStringLiteral("2450"), {}, {}, serial);
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        QVERIFY(sim.connectDriver(driver));
        QCOMPARE(driver.model(), QStringLiteral("MODEL 2450"));
        // The 2450 prefix up to the serial is 37 bytes (25 for the maker, a comma, 10 for the
        // model, a comma), so only 100 - 37 = 63 of the 90 sevens survive.
        QCOMPARE(driver.serialNumber(), serial.left(100 - QByteArray("KEITHLEY INSTRUMENTS INC.,MODEL 2450,").size()));
        // The rest of the line is not taken for the next reply.
        QString reply;
        // A reply of "1" shows that the cut-off tail of the identity line was thrown away instead
        // of being read as this query's answer.
        QVERIFY(driver.query(QStringLiteral("*OPC?"), &reply));
        QCOMPARE(reply, QStringLiteral("1"));
        driver.disconnectDevice();
    }

    void errorQueue_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("entry");
        // The 2450 row expects its entry in a different form from the other two, so the test
        // compares the error only by this prefix.
        QTest::newRow("2450") << "2450" << "-113,\"Undefined header;1;";
        QTest::newRow("2400") << "2400" << "-113,\"Undefined header\"";
        QTest::newRow("B2900") << "B2912A" << "-113,\"Undefined header\"";
    }
    void errorQueue()
    {
        QFETCH(QString, model);
        QFETCH(QString, entry);
        SmuSim sim(model);
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        DriverLog log(&driver);
        QVERIFY(sim.connectDriver(driver));

        // Empty queue: one query, accepted.
        int mark = sim.received().size();
        QString error = QStringLiteral("untouched");
        // An empty queue costs exactly one SYST:ERR? and leaves the error text as it was.
        QVERIFY(driver.checkErrorQueue(&error));
        QCOMPARE(error, QStringLiteral("untouched"));
        QCOMPARE(sim.receivedSince(mark), QStringList{"SYST:ERR?"});

        // A command the instrument does not know.
        QVERIFY(driver.sendCommand(QStringLiteral(":SOUR:BOGUS 1")));
        QVERIFY(!driver.checkErrorQueue(&error));
        QVERIFY2(error.startsWith(entry), qPrintable(error));
        QCOMPARE(driver.lastError(), error);
        QVERIFY(log.contains(1, error));
        // A read of up to four entries must end on the no-error entry, which proves the failed
        // check left the queue drained.
        QVERIFY(driver.readErrorQueue(4).last().contains(QLatin1String("No error")));

        // The queue query goes unanswered: nothing confirms the command.
        QVERIFY(sim.process->addFault(QStringLiteral("silence@1 SYST:ERR?")));
        QVERIFY(!driver.checkErrorQueue(&error));
        QVERIFY2(error.startsWith(QStringLiteral("SYST:ERR?: 读取失败或超时")), qPrintable(error));
        // A timed-out read keeps the link, and the next check succeeds against the answering
        // instrument.
        QVERIFY(driver.isConnected());
        QVERIFY(driver.checkErrorQueue(&error));

        // *CLS, then the queue is empty.
        mark = sim.received().size();
        QVERIFY(driver.sendCommand(QStringLiteral(":NOPE")));
        QVERIFY(driver.clearStatus(&error));
        // clearStatus sends *CLS and then checks the queue, so the error from :NOPE is gone by the
        // time the queue is read.
        QCOMPARE(sim.receivedSince(mark), (QStringList{":NOPE", "*CLS", "SYST:ERR?"}));

        // A reply that is no number.
        QCOMPARE(driver.queryDouble(QStringLiteral("*IDN?"), &error), 0.0);
        QVERIFY2(error.startsWith(QStringLiteral("*IDN?: 返回值解析失败")), qPrintable(error));
        driver.disconnectDevice();
    }

    void commandTerminators()
    {
        SmuSim sim(QStringLiteral("2400"));
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        QVERIFY(sim.connectDriver(driver));
        const int mark = sim.received().size();
        // One command comes with its own line feed and one without; both must reach the instrument
        // ending in a single CR.
        QVERIFY(driver.sendCommand(QStringLiteral(":OUTP OFF\n")));
        QVERIFY(driver.sendCommand(QStringLiteral(":OUTP OFF")));
        // The wait is needed before comparing, because sendCommand does not wait for the simulator
        // to record the line.
        QVERIFY(sim.process->waitForReceived(mark + 2));
        // Exactly one CR each: the instrument sees two whole commands.
        QCOMPARE(sim.receivedSince(mark), (QStringList{":OUTP OFF", ":OUTP OFF"}));
        for (const SimProcess::LogEntry &e : sim.process->log()) {
            // No entry marked '<' in the simulator's log may carry a line feed.
            if (e.direction == '<')
                QVERIFY(!e.text.contains('\n'));
        }
        // An empty queue shows that the instrument took both commands as valid.
        QVERIFY(driver.checkErrorQueue());
        driver.disconnectDevice();
    }

    void dataFormats()
    {
        SmuSim k2400(QStringLiteral("2400"));
        QVERIFY(k2400.start());
        SourceMeterOperation driver(Owner);
        DriverLog log(&driver);
        QVERIFY(k2400.connectDriver(driver));
        int mark = k2400.received().size();
        QVERIFY(driver.ensure2400ReadFormat());
        // The second call sends nothing because the format is applied only once per connection;
        // the expected traffic has it once.
        QVERIFY(driver.ensure2400ReadFormat());   // once per connection
        QVERIFY(driver.ensureB2900SenseFormat()); // not this dialect: nothing sent
        // The format command is followed by an error-queue check, which counts as its
        // confirmation.
        QCOMPARE(k2400.receivedSince(mark), (QStringList{":FORM:ELEM VOLT,CURR,STAT", "SYST:ERR?"}));
        QVERIFY(k2400.process->control("state").contains("model=2400"));

        mark = k2400.received().size();
        // With true, the call reads the setting back after the error check, and the read-back
        // appears as the third command.
        QVERIFY(driver.disable2400ProtectionSync(true));
        QCOMPARE(k2400.receivedSince(mark),
                 (QStringList{":SENS:VOLT:PROT:RSYN OFF", "SYST:ERR?", ":SENS:VOLT:PROT:RSYN?"}));
        QVERIFY(log.contains(0, QStringLiteral("Keithley 2400 电压保护量程同步已关闭并完成回读确认")));

        // After a reconnect the format goes out again.
        driver.disconnectDevice();
        QVERIFY(k2400.connectDriver(driver));
        mark = k2400.received().size();
        QVERIFY(driver.ensure2400ReadFormat());
        QCOMPARE(k2400.receivedSince(mark).first(), QStringLiteral(":FORM:ELEM VOLT,CURR,STAT"));
        driver.disconnectDevice();

        // The same driver object is reused against a B2900 simulator after the Keithley link is
        // closed.
        SmuSim b2900(QStringLiteral("B2901A"));
        QVERIFY(b2900.start());
        QVERIFY(b2900.connectDriver(driver));
        mark = b2900.received().size();
        QVERIFY(driver.ensureB2900SenseFormat());
        QVERIFY(driver.ensureB2900SenseFormat());
        // Calls for the 2400 dialect return true on a B2900 and send nothing; the traffic holds
        // only the B2900 sense format and its check.
        QVERIFY(driver.ensure2400ReadFormat());
        QVERIFY(driver.disable2400ProtectionSync(false));
        QCOMPARE(b2900.receivedSince(mark), (QStringList{":FORM:ELEM:SENS VOLT,CURR", "SYST:ERR?"}));
        driver.disconnectDevice();
    }

    void outputSwitching_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QStringList>("on");
        QTest::addColumn<QStringList>("confirmOff");
        // The Keithley rows clear status and check the queue before switching on, then confirm
        // with a queue check and an output read.
        QTest::newRow("2450") << "2450" << ""
                              << QStringList{"*CLS", "SYST:ERR?", ":OUTP ON", "SYST:ERR?", ":OUTP?"}
                              << QStringList{":OUTP OFF", "SYST:ERR?", ":OUTP?", ":OUTP?"};
        QTest::newRow("2400") << "2400" << ""
                              << QStringList{"*CLS", "SYST:ERR?", ":OUTP ON", "SYST:ERR?", ":OUTP?"}
                              << QStringList{":OUTP OFF", "SYST:ERR?", ":OUTP?", ":OUTP?"};
        // On the B2900 the automatic on and off behaviour of the channel is disabled before every
        // switch. Channel "b" selects output 2, and "smua" selects output 1.
        QTest::newRow("B2912A channel 2") << "B2912A" << "b"
                                          << QStringList{":OUTP2:ON:AUTO OFF", ":OUTP2:OFF:AUTO OFF", "SYST:ERR?",
                                                         ":OUTP2 ON", "SYST:ERR?", ":OUTP2?"}
                                          << QStringList{":OUTP2:ON:AUTO OFF", ":OUTP2:OFF:AUTO OFF", "SYST:ERR?",
                                                         ":OUTP2 OFF", "SYST:ERR?", ":OUTP2?", ":OUTP2?"};
        QTest::newRow("B2912A channel 1") << "B2912A" << "smua"
                                          << QStringList{":OUTP1:ON:AUTO OFF", ":OUTP1:OFF:AUTO OFF", "SYST:ERR?",
                                                         ":OUTP1 ON", "SYST:ERR?", ":OUTP1?"}
                                          << QStringList{":OUTP1:ON:AUTO OFF", ":OUTP1:OFF:AUTO OFF", "SYST:ERR?",
                                                         ":OUTP1 OFF", "SYST:ERR?", ":OUTP1?", ":OUTP1?"};
    }
    void outputSwitching()
    {
        QFETCH(QString, model);
        QFETCH(QString, channel);
        QFETCH(QStringList, on);
        QFETCH(QStringList, confirmOff);
        SmuSim sim(model);
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        DriverLog log(&driver);
        QVERIFY(sim.connectDriver(driver));
        // An empty channel keeps the channel chosen at connect, which the handshake test shows to
        // be "smua".
        if (!channel.isEmpty())
            QVERIFY(driver.setChannel(channel));
        // The channel number as an int: 1 or 2 on the B2912A rows. For n = 2, 3 - n = 1 is the
        // other channel, which must stay off.
        const int n = driver.channelNumber().toInt();

        // The connect's clean-up has already switched the output off, so the first read reports
        // off before anything is switched.
        QCOMPARE(readOutputState(&driver).state, int(SourceMeterOutputStateResult::OutputStateOff));
        int mark = sim.received().size();
        QString error;
        QVERIFY2(driver.setOutputEnabled(true, &error), qPrintable(error));
        QCOMPARE(sim.receivedSince(mark), on);
        QVERIFY(sim.outputOn(n));
        QVERIFY(!sim.outputOn(3 - n));
        QVERIFY(log.contains(0, QStringLiteral("SCPI 输出状态读回: raw=1, enabled=true")));
        QCOMPARE(readOutputState(&driver).state, int(SourceMeterOutputStateResult::OutputStateOn));

        mark = sim.received().size();
        const SourceMeterOutputOffResult off = confirmSourceMeterOutputOff(&driver);
        // Confirmed means the instrument read back off; no message goes with it.
        QCOMPARE(off.state, int(SourceMeterOutputOffResult::OutputOffConfirmed));
        QVERIFY(off.message.isEmpty());
        QCOMPARE(sim.receivedSince(mark), confirmOff);
        QVERIFY(sim.endsWithOutputOff(n));
        driver.disconnectDevice();
    }

    void secondChannelRefused()
    {
        SmuSim sim(QStringLiteral("B2901A"));
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        QVERIFY(sim.connectDriver(driver));
        QVERIFY(!driver.supportsSecondChannel());
        QString error;
        QVERIFY(!driver.setChannel(QStringLiteral("b"), &error));
        QCOMPARE(error, QStringLiteral("B2901A 不支持 SMUB"));
        QCOMPARE(driver.channelNumber(), QStringLiteral("1"));
        driver.disconnectDevice();
    }

    void unconfirmedSwitchOff()
    {
        SmuSim sim(QStringLiteral("2450"));
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        QVERIFY(sim.connectDriver(driver));
        // The output is switched on first so that the stuck relay below holds it on.
        QVERIFY(driver.setOutputEnabled(true, nullptr));

        // The output relay welded: still on after the command.
        QVERIFY(sim.process->control(QStringLiteral("set stuck-output=1")).startsWith(QLatin1String("OK")));
        SourceMeterOutputOffResult off = confirmSourceMeterOutputOff(&driver);
        // The instrument answers but still reports on, so the result is unconfirmed, not
        // unreachable, and the message carries both the expected and the read state.
        QCOMPARE(off.state, int(SourceMeterOutputOffResult::OutputOffUnconfirmed));
        QCOMPARE(off.message, QStringLiteral("输出状态校验失败，期望=OFF，实际=ON Output is still enabled after the "
                                             "output-off command."));
        QVERIFY(driver.isConnected());   // the link is kept for another try

        // The read-back goes unanswered on a working link.
        QVERIFY(sim.process->control(QStringLiteral("set release-output=1")).startsWith(QLatin1String("OK")));
        // Without "@1" the fault silences every :OUTP? until the faults are cleared.
        QVERIFY(sim.process->addFault(QStringLiteral("silence :OUTP?")));
        off = confirmSourceMeterOutputOff(&driver);
        QCOMPARE(off.state, int(SourceMeterOutputOffResult::OutputOffUnconfirmed));
        // The text of the switch-off's own read-back, then that of the check's.
        QCOMPARE(off.message.count(QStringLiteral(":OUTP?: 读取失败或超时")), 2);
        // Timeouts on a working link are not reported as link loss.
        QVERIFY(!off.linkLost);

        QVERIFY(sim.process->clearFaults());
        QCOMPARE(confirmSourceMeterOutputOff(&driver).state, int(SourceMeterOutputOffResult::OutputOffConfirmed));
        QVERIFY(sim.endsWithOutputOff());
        // The confirmation ends with an output read-back as the last command the instrument
        // received.
        QCOMPARE(sim.received().last(), QStringLiteral(":OUTP?"));
        driver.disconnectDevice();
    }

    void linkLost_data()
    {
        QTest::addColumn<QString>("model");
        QTest::newRow("RS-232 peer closed") << "2400";
        QTest::newRow("VISA peer closed") << "2450";
    }
    void linkLost()
    {
        QFETCH(QString, model);
        // The first :OUTP? is the one in the connect's clean-up, so the second, which is
        // setOutputEnabled's read-back, meets the closed link.
        SmuSim sim(model, {QStringLiteral("close@2 :OUTP?")});   // the first is the connect's
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        DriverLog log(&driver);
        QVERIFY(sim.connectDriver(driver));
        // The switch-on reached the instrument before the link closed, so the simulator reports
        // the output on while the driver returns false.
        QVERIFY(driver.setOutputEnabled(true, nullptr) == false);   // the read-back met a closed link
        QVERIFY(sim.outputOn());
        QVERIFY(!driver.isConnected());
        QVERIFY(driver.isLinkLost());
        // Link loss is signalled once and logged once at level 2.
        QCOMPARE(log.lostSignals(), 1);
        QCOMPARE(log.texts(2), QStringList{"源表通信中断，设备可能已被拔出！"});
        // Five rounds of refused commands and queries must not raise the signal or the log entry
        // again; the counts after the loop stay at one.
        for (int i = 0; i < 5; ++i) {
            QString error;
            QVERIFY(!driver.sendCommand(QStringLiteral(":OUTP OFF"), &error));
            QCOMPARE(error, QStringLiteral("源表未连接"));
            QVERIFY(!driver.query(QStringLiteral(":OUTP?"), nullptr, &error));
        }
        QCOMPARE(log.lostSignals(), 1);
        QCOMPARE(log.texts(2).size(), 1);

        // The output was on when the link broke: unreachable, the output may
        // still be on; nothing was sent, so its state cannot be confirmed.
        SourceMeterOutputOffResult off = confirmSourceMeterOutputOff(&driver);
        // Nothing can be sent, so the state is unreachable and linkLost is set; the message is the
        // shared not-connected text.
        QCOMPARE(off.state, int(SourceMeterOutputOffResult::OutputOffUnreachable));
        QVERIFY(off.linkLost);
        QCOMPARE(off.message, QString::fromUtf8(SourceMeterOutputTexts::NotConnected));
        // A lost link answers a connect as connected until it is closed.
        QString error;
        // A connect on a lost link reports success with the already-connected text, so no new link
        // is made until disconnectDevice.
        QVERIFY(sim.connectDriver(driver, &error));
        QCOMPARE(error, QStringLiteral("设备已连接"));
        driver.disconnectDevice();
        // The lost flag outlives disconnect and is cleared only by a new successful connect, as
        // the checks below show.
        QVERIFY(driver.isLinkLost());
        QVERIFY(confirmSourceMeterOutputOff(&driver).linkLost);

        // Back on a new link, the switch-off is confirmed.
        if (model == QLatin1String("2400"))
            QVERIFY(sim.process->reopenPty());
        QVERIFY(sim.connectDriver(driver));
        QVERIFY(!driver.isLinkLost());
        // The off state comes from the connect's clean-up, which sends :OUTP OFF when it finds the
        // output on.
        QVERIFY(!sim.outputOn());   // the connect's clean-up switched it off
        QCOMPARE(confirmSourceMeterOutputOff(&driver).state, int(SourceMeterOutputOffResult::OutputOffConfirmed));
        QVERIFY(sim.endsWithOutputOff());
        driver.disconnectDevice();
    }

    void timeoutKeepsLink()
    {
        // Only the first *OPC? is silenced; the connect sends none, so the explicit query below is
        // the one that goes unanswered.
        SmuSim sim(QStringLiteral("2400"), {QStringLiteral("silence@1 *OPC?")});
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        DriverLog log(&driver);
        QVERIFY(sim.connectDriver(driver));
        QString error;
        QVERIFY(!driver.query(QStringLiteral("*OPC?"), nullptr, &error));
        QVERIFY2(error.startsWith(QStringLiteral("*OPC?: 读取失败或超时")), qPrintable(error));
        // A plain timeout keeps the link and raises no link-lost signal.
        QVERIFY(driver.isConnected());
        QCOMPARE(log.lostSignals(), 0);
        driver.disconnectDevice();
    }

    void lateReplyOnSerialLine()
    {
        // The 2400 answers one query 300 ms after the driver gave up on it.
        // That reply must not be taken for the next query's.
        SmuSim sim(QStringLiteral("2400"), {QStringLiteral("delay:2300@3 :OUTP?")});   // the first is the connect's
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        DriverLog log(&driver);
        QVERIFY(sim.connectDriver(driver));
        // This read-back is the second :OUTP?, so it is not delayed.
        QVERIFY(driver.setOutputEnabled(true, nullptr));   // the first :OUTP? is answered at once
        QVERIFY(sim.outputOn());

        QString reply;
        QString error;
        QVERIFY(!driver.query(QStringLiteral(":OUTP?"), &reply, &error));
        QVERIFY(error.contains(QStringLiteral("读取失败或超时")));
        const int mark = sim.received().size();
        QVERIFY(driver.query(QStringLiteral("SYST:ERR?"), &reply, &error));
        QCOMPARE(reply, QStringLiteral("0,\"No error\""));
        // Before the next query the driver sends *IDN? to resynchronise, and it drops the late "1"
        // that is still in the line.
        QCOMPARE(sim.receivedSince(mark), (QStringList{"*IDN?", "SYST:ERR?"}));
        // One late reply is dropped, logged at level 1, and success is logged at level 0.
        QVERIFY(log.contains(1, QStringLiteral("串口 SCPI 重同步丢弃迟到响应: 1")));
        QVERIFY(log.contains(0, QStringLiteral("串口 SCPI 响应已重新同步")));
        // Every reply is in step again.
        QVERIFY(driver.query(QStringLiteral(":OUTP?"), &reply));
        QCOMPARE(reply, QStringLiteral("1"));
        QVERIFY(driver.query(QStringLiteral("*OPC?"), &reply));
        QCOMPARE(reply, QStringLiteral("1"));

        QCOMPARE(confirmSourceMeterOutputOff(&driver).state, int(SourceMeterOutputOffResult::OutputOffConfirmed));
        QVERIFY(sim.endsWithOutputOff());
        driver.disconnectDevice();
    }

    void staleLineBeforeQuery()
    {
        // A line nobody asked for is waiting when a query goes out.
        SmuSim sim(QStringLiteral("2400"));
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        QVERIFY(sim.connectDriver(driver));
        // The simulator pushes a line no query asked for.
        QVERIFY(sim.process->sendUnasked(QStringLiteral("+9.9E37\\r")));
        // Waiting lets that line arrive at the driver before the query is sent.
        QTest::qWait(100);
        QString reply;
        QVERIFY(driver.query(QStringLiteral(":OUTP?"), &reply));
        // The reply is the output state and not the stale line, so pending input is dropped before
        // the query is read.
        QCOMPARE(reply, QStringLiteral("0"));
        driver.disconnectDevice();
    }

    void disconnectDuringExchange()
    {
        // The *OPC? reply is held 800 ms, so the worker's query is still in progress while the
        // main thread disconnects.
        SmuSim sim(QStringLiteral("2450"), {QStringLiteral("delay:800 *OPC?")});
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        QVERIFY(sim.connectDriver(driver));
        bool answered = false;
        // The lambda captures the driver and flag by reference; the wait below keeps both alive
        // until the worker is done.
        QThread *worker = QThread::create([&] {
            QString reply;
            answered = driver.query(QStringLiteral("*OPC?"), &reply) && reply == QLatin1String("1");
        });
        worker->start();
        // Waiting for the simulator to receive the query ensures the worker is inside the exchange
        // before disconnectDevice runs.
        QVERIFY(sim.process->waitForReceived(sim.received().size() + 1));
        // QTest fails the test if this warning is not emitted, so the skipped clean-up is checked
        // as well.
        QTest::ignoreMessage(QtWarningMsg, "源表 I/O 互斥锁被其他线程持有，跳过端口清理");
        driver.disconnectDevice();
        // While the I/O mutex is held elsewhere, disconnect leaves the link and ownership in
        // place.
        QVERIFY(driver.isConnected());
        QCOMPARE(sourceMeterOwner(), Owner);
        // The wait is bounded at 5000 ms; the worker's query must still get its "1" after the
        // skipped disconnect.
        QVERIFY(worker->wait(5000));
        delete worker;
        QVERIFY(answered);
        // Between two exchanges it closes, and the next command is refused.
        driver.disconnectDevice();
        QVERIFY(!driver.isConnected());
        QString error;
        QVERIFY(!driver.sendCommand(QStringLiteral("*CLS"), &error));
        QCOMPARE(error, QStringLiteral("源表未连接"));
    }
};

ORV_TEST_GUILESS_MAIN(TestSourceMeterDriver)
#include "tst_sourcemeterdriver.moc"
