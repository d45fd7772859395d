// The second source-meter module's workers and command thread against a
// recording port: every command line each model sends, byte for byte; the
// handshake and reading parsers; the output-state read-back; the look at
// the error queue after a setting; the command queue's order under load, its
// growth, a refused setting's sequence, its stop and the thread's idling.

#include "tests/smu/RecordingPort.h"
#include "tests/smu/SmuCommandTable.h"
#include "smu/SMU2400Worker.h"
#include "smu/SMU2450Worker.h"
#include "smu/SMUM518QTRPlusWorker.h"
#include "smu/SourceMaster.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SignalWait.h"
#include "tests/support/TestMain.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <memory>

namespace {

// Any model code other than Model2400 or Model2450, unknown codes included, gets an M518QTRPlus
// worker. The caller owns the worker, and destroying it writes to the port (see
// destructorSwitchesTheOutputOff), so the worker must go before the port does.
std::unique_ptr<SMUPortWorkerBase> makeWorker(int model, CommPortBase *port)
{
    switch (model) {
    case Model2400:
        return std::make_unique<SMU2400Worker>(port);
    case Model2450:
        return std::make_unique<SMU2450Worker>(port);
    default:
        return std::make_unique<SMUM518QTRPlusWorker>(port);
    }
}

// The 2400 ends each command line with a carriage return and the other two models with a line
// feed. The expected lists in these tests hold bare commands, and this terminator is appended to
// each of them.
QByteArray lineEnd(int model)
{
    return model == Model2400 ? QByteArrayLiteral("\r") : QByteArrayLiteral("\n");
}

// Appends the model's terminator to each bare command, keeping the order. For example, Model2400
// with {":OUTP OFF"} gives {":OUTP OFF\r"}, and Model2450 gives {":OUTP OFF\n"}.
QList<QByteArray> withLineEnds(int model, const QList<QByteArray> &lines)
{
    QList<QByteArray> out;
    for (const QByteArray &l : lines)
        out << l + lineEnd(model);
    return out;
}

// Waits (event loop) until the command thread has run everything queued.
bool waitIdle(const SourceMaster &master, int timeoutMs = 10000)
{
    // Polls isIdle() while the event loop keeps running. It returns false if the command thread
    // has not drained its queue within timeoutMs.
    return SignalWait::waitUntil([&] { return master.isIdle(); }, timeoutMs, 2);
}

} // namespace

// Lets SmuTableRow be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(SmuTableRow)

class TestSmuWorkers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Registers the source-meter types so that QSignalSpy can hold signal arguments such as
        // SourceMeterReading.
        registerSourceMeterMetaTypes();
        // Both variables change what the 2450 worker sends or logs. They start unset here, and
        // each test that sets one unsets it again.
        qunsetenv("ORV2450_FORCE_CURR_AUTO_OFF");
        qunsetenv("ORV2450_PERF");
    }

    // ------------------------------------------------------------ command tables

    void commandTable_data()
    {
        // Crosses every row of the shared command table with each of the model codes 0, 1 and 2.
        // Each data row is named by smuRowName.
        QTest::addColumn<int>("model");
        QTest::addColumn<SmuTableRow>("row");
        for (int model = 0; model < 3; ++model) {
            for (const SmuTableRow &r : smuCommandTable())
                QTest::newRow(qPrintable(smuRowName(model, r))) << model << r;
        }
    }
    void commandTable()
    {
        QFETCH(int, model);
        QFETCH(SmuTableRow, row);
        // Each row gets a fresh worker. Its construction writes nothing, so the recorded writes
        // hold only that one operation's lines.
        RecordingPort port;
        auto worker = makeWorker(model, &port);
        runSmuOperation(worker.get(), row);
        // The comparison is byte for byte against row.expected[model] with the model's terminator
        // added, so the order and the spacing of the lines both count.
        QCOMPARE(port.writes(), withLineEnds(model, row.expected[model]));
    }

    void withoutPortNothingIsSent()
    {
        for (int model = 0; model < 3; ++model) {
            // With a null port, every table operation, output enable, read and handshake must
            // return without a write or a crash.
            auto worker = makeWorker(model, nullptr);
            for (const SmuTableRow &r : smuCommandTable())
                runSmuOperation(worker.get(), r);
            QSignalSpy state(worker.get(), &SMUPortWorkerBase::retOutputState);
            worker->doOutputEnable(true);
            worker->doRead();
            QString m, s;
            // The handshake fails, and doOutputEnable emits no retOutputState at all, because
            // there is no read-back to report.
            QVERIFY(!worker->doHandshake(m, s));
            QCOMPARE(state.count(), 0);
        }
    }

    void destructorSwitchesTheOutputOff()
    {
        for (int model = 0; model < 3; ++model) {
            RecordingPort port;
            // reset() destroys the worker on the spot. Its destructor writes a single ":OUTP OFF"
            // with no ":OUTP?" read-back, unlike doOutputEnable.
            makeWorker(model, &port).reset();
            QCOMPARE(port.writes(), withLineEnds(model, {":OUTP OFF"}));
        }
    }

    void twoHundredVoltRangeIsRefusedWithAWarning()
    {
        for (int model = 0; model < 3; ++model) {
            RecordingPort port;
            auto worker = makeWorker(model, &port);
            LogCapture log;
            // All three models refuse the 200V range alike. They log the warning and write no
            // command.
            worker->doVoltageRange(QStringLiteral("200V"));
            QVERIFY(log.has(QtWarningMsg, QStringLiteral("200V voltage range is disabled for safety")));
            QVERIFY(port.writes().isEmpty());
        }
    }

    void forcedCurrentAutoRangeOffOn2450_data()
    {
        // Only the value "1" forces the current auto range off. A null env means the variable is
        // unset, and "0" or a non-number leaves auto range ON.
        QTest::addColumn<QString>("env");
        QTest::addColumn<QByteArray>("autoLine");
        QTest::newRow("unset") << QString() << QByteArray(":SENS:CURR:RANG:AUTO ON\n");
        QTest::newRow("0") << "0" << QByteArray(":SENS:CURR:RANG:AUTO ON\n");
        QTest::newRow("not a number") << "yes" << QByteArray(":SENS:CURR:RANG:AUTO ON\n");
        QTest::newRow("1") << "1" << QByteArray(":SENS:CURR:RANG:AUTO OFF\n");
    }
    void forcedCurrentAutoRangeOffOn2450()
    {
        QFETCH(QString, env);
        QFETCH(QByteArray, autoLine);
        // A null QString unsets the variable rather than setting it to an empty value.
        if (env.isNull())
            qunsetenv("ORV2450_FORCE_CURR_AUTO_OFF");
        else
            qputenv("ORV2450_FORCE_CURR_AUTO_OFF", env.toLatin1());
        RecordingPort port;
        SMU2450Worker worker(&port);
        // These calls make three writes: write 0 comes from the range mode, write 1 from the
        // auto-range switch, and the voltage-source set-up starts at write 2.
        worker.doSenseCurrRangeMode(QStringLiteral("自动量程"));
        worker.doSenseCurrAutoRange(true);
        worker.doVoltageSourceInit();
        // The variable is unset before any QCOMPARE, so a failing compare, which returns early,
        // cannot leave it set for later tests.
        qunsetenv("ORV2450_FORCE_CURR_AUTO_OFF");
        const QList<QByteArray> w = port.writes();
        // QList::value gives an empty QByteArray past the end, so a short write list fails the
        // comparison instead of reading out of range.
        QCOMPARE(w.value(0), autoLine);
        QCOMPARE(w.value(1), autoLine);
        QCOMPARE(w.value(2 + 7), autoLine);   // the current auto range of the voltage-source set-up
    }

    // ------------------------------------------------------------ handshake and readings

    void keithleyHandshake_data()
    {
        // The *IDN? reply must split into exactly four comma fields. The model is the second word
        // of field two ("MODEL 2450" gives "2450"), and the serial is field three ("04400001").
        // Three or five fields, or a second field of one word, are refused.
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("serial");
        QTest::newRow("2400") << QByteArray("KEITHLEY INSTRUMENTS INC.,MODEL 2400,1248014,C30   Mar 17 2006/A02  /K/J\r")
                              << true << "2400" << "1248014";
        QTest::newRow("2450 with LF") << QByteArray("KEITHLEY INSTRUMENTS INC.,MODEL 2450,04400001,1.7.12b\n") << true
                                      << "2450" << "04400001";
        QTest::newRow("three fields") << QByteArray("KEITHLEY INSTRUMENTS INC.,MODEL 2400,1248014\n") << false << ""
                                      << "";
        QTest::newRow("five fields") << QByteArray("A,MODEL 2400,1,2,3\n") << false << "" << "";
        QTest::newRow("model field without a second word") << QByteArray("KEITHLEY,2400,1248014,C30\n") << false << ""
                                                           << "";
        QTest::newRow("no reply") << QByteArray() << false << "" << "";
    }
    void keithleyHandshake()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, ok);
        QFETCH(QString, model);
        QFETCH(QString, serial);
        // Both Keithley workers share these outcomes. The query is always the first write, with
        // the model's terminator, even when no reply comes.
        for (int m : {Model2400, Model2450}) {
            RecordingPort port;
            // With no answer registered, the read returns nothing and the handshake fails.
            if (!reply.isEmpty())
                port.answer("*IDN?", reply);
            auto worker = makeWorker(m, &port);
            QString gotModel, gotSerial;
            QCOMPARE(worker->doHandshake(gotModel, gotSerial), ok);
            QCOMPARE(port.writes().value(0), QByteArray("*IDN?") + lineEnd(m));
            if (ok) {
                QCOMPARE(gotModel, model);
                QCOMPARE(gotSerial, serial);
            }
        }
    }

    void m518HandshakeAcceptsAnyReply()
    {
        RecordingPort port;
        SMUM518QTRPlusWorker worker(&port);
        QString model, serial;
        // With no answer registered, even the M518QTRPlus fails its handshake.
        QVERIFY(!worker.doHandshake(model, serial));
        port.answer("*IDN?", "Q518\n");
        // Any non-empty reply is accepted. The model name is fixed, and the serial is the reply
        // with its line end trimmed ("Q518\n" gives "Q518").
        QVERIFY(worker.doHandshake(model, serial));
        QCOMPARE(model, QStringLiteral("M518QTRPlus"));
        QCOMPARE(serial, QStringLiteral("Q518"));
    }

    void readingOf2400AndM518_data()
    {
        // A reply is emitted only when it has exactly two comma fields. A field that is no number
        // becomes 0.0 but is still emitted, so "x,2.5E-3" gives 0.0 and 0.0025. One or three
        // fields, or no reply, emit nothing.
        QTest::addColumn<int>("model");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("emitted");
        QTest::addColumn<double>("volt");
        QTest::addColumn<double>("curr");
        for (int m : {Model2400, ModelM518QTRPlus}) {
            const QString name = m == Model2400 ? "2400" : "M518";
            QTest::newRow(qPrintable(name + " two numbers")) << m << QByteArray("1.000000E+00,2.500000E-03\n") << true
                                                            << 1.0 << 0.0025;
            QTest::newRow(qPrintable(name + " a field that is no number")) << m << QByteArray("x,2.5E-3") << true << 0.0
                                                                           << 0.0025;
            QTest::newRow(qPrintable(name + " one number")) << m << QByteArray("1.0E+00\n") << false << 0.0 << 0.0;
            QTest::newRow(qPrintable(name + " three numbers")) << m << QByteArray("1,2,3\n") << false << 0.0 << 0.0;
            QTest::newRow(qPrintable(name + " no reply")) << m << QByteArray() << false << 0.0 << 0.0;
        }
    }
    void readingOf2400AndM518()
    {
        QFETCH(int, model);
        QFETCH(QByteArray, reply);
        QFETCH(bool, emitted);
        QFETCH(double, volt);
        QFETCH(double, curr);
        RecordingPort port;
        // The 2400 asks ":READ?" and the M518QTRPlus asks ":APPL?". Each row registers its reply
        // under that model's own query.
        const QByteArray query = model == Model2400 ? QByteArrayLiteral(":READ?") : QByteArrayLiteral(":APPL?");
        if (!reply.isEmpty())
            port.answer(query, reply);
        auto worker = makeWorker(model, &port);
        QSignalSpy spy(worker.get(), &SMUPortWorkerBase::retVoltageAndCurrent);
        worker->doRead();
        // Exactly one query is written, whether or not a reply comes.
        QCOMPARE(port.writes(), withLineEnds(model, {query}));
        QCOMPARE(spy.count(), emitted ? 1 : 0);
        if (emitted) {
            QCOMPARE(spy.at(0).at(0).toDouble(), volt);
            QCOMPARE(spy.at(0).at(1).toDouble(), curr);
        }
    }

    void readingOf2450()
    {
        // Turns on the [PERF2450] log line that is counted below. It is unset straight after the
        // read, before any comparison can return early.
        qputenv("ORV2450_PERF", "1");
        RecordingPort port;
        // A reply longer than 14 bytes is read whole.
        port.answer(":MEAS:VOLT?", "-1.234567890123456E-03\n");
        // The ":SOUR:CURR?" answer is registered but not asked for while the worker sources
        // voltage. The expected writes below leave it out.
        port.answer(":MEAS:CURR?", "2.000000E-04\n");
        port.answer(":SOUR:VOLT?", "5.000000E-01\n");
        port.answer(":SOUR:CURR?", "1.000000E-03\n");
        port.answer(":READ? \"defbuffer1\", SOUR, READ", "5.000000E-01,2.100000E-04\n");
        SMU2450Worker worker(&port);
        QSignalSpy pair(&worker, &SMUPortWorkerBase::retVoltageAndCurrent);
        QSignalSpy full(&worker, &SMUPortWorkerBase::retSourceMeterReading);
        LogCapture log;
        worker.doRead();
        qunsetenv("ORV2450_PERF");
        // Voltage sourcing is assumed until told otherwise.
        QCOMPARE(port.writes(), withLineEnds(Model2450, {":MEAS:VOLT?", ":MEAS:CURR?", ":SOUR:VOLT?",
                                                         ":READ? \"defbuffer1\", SOUR, READ"}));
        // readCapacities records the buffer size that each read offered. At least 64 bytes lets
        // the 23-byte measured-voltage reply arrive whole.
        for (unsigned capacity : port.readCapacities())
            QVERIFY2(capacity >= 64, qPrintable(QString::number(capacity)));
        QCOMPARE(pair.count(), 1);
        QCOMPARE(full.count(), 1);
        // measVoltage and measCurrent come from the two MEAS queries, and sourceVoltage comes from
        // ":SOUR:VOLT?". voltage/current and readVoltage/readCurrent both come from the buffer
        // pair "5.0E-01,2.1E-04". A successful read leaves status empty.
        const auto r = full.at(0).at(0).value<SourceMeterReading>();
        QCOMPARE(r.measVoltage, -1.234567890123456e-3);
        QCOMPARE(r.measCurrent, 2e-4);
        QCOMPARE(r.sourceVoltage, 0.5);
        QCOMPARE(r.voltage, 0.5);
        QCOMPARE(r.current, 2.1e-4);
        QCOMPARE(r.readVoltage, 0.5);
        QCOMPARE(r.readCurrent, 2.1e-4);
        QVERIFY(r.status.isEmpty());
        QVERIFY(r.timestamp.isValid());
        // The pair signal carries the buffer voltage of 0.5, not the MEAS value of -1.23e-3.
        QCOMPARE(pair.at(0).at(0).toDouble(), 0.5);
        QCOMPARE(log.count(QStringLiteral("[PERF2450][SMU_READ] t_volt_ms=")), 1);
        // The three flags in the log line show that the voltage query, the current query and the
        // buffer read all succeeded.
        QVERIFY(log.containsFragment(QStringLiteral("ok_v=1 ok_c=1 read_ok=1")));

        // Sourcing current: the current is measured first, so that the
        // buffer query reads the voltage; its pair is current, voltage.
        port.clear();
        // Writes ":SOUR:FUNC CURR" and flips the query order for every later read, as the expected
        // list shows.
        worker.doSourceFunction(QStringLiteral("CURR"));
        port.answer(":READ? \"defbuffer1\", SOUR, READ", "1.000000E-03,1.000000E+00\n");
        worker.doRead();
        QCOMPARE(port.writes(), withLineEnds(Model2450, {":SOUR:FUNC CURR", ":MEAS:CURR?", ":MEAS:VOLT?",
                                                         ":SOUR:CURR?", ":READ? \"defbuffer1\", SOUR, READ"}));
        // full.at(1) is the second reading. sourceCurrent 1e-3 comes from ":SOUR:CURR?", and the
        // buffer pair "1E-03,1E+00" is taken as current first, then voltage.
        const auto c = full.at(1).at(0).value<SourceMeterReading>();
        QCOMPARE(c.sourceCurrent, 1e-3);
        QCOMPARE(c.current, 1e-3);
        QCOMPARE(c.voltage, 1.0);

        // A buffer reply of one number falls back to the MEAS values.
        port.answer(":READ? \"defbuffer1\", SOUR, READ", "1.000000E-03\n");
        worker.doSourceFunction(QStringLiteral("MEM"));   // no such function here: nothing changes
        worker.doRead();
        const auto f = full.at(2).at(0).value<SourceMeterReading>();
        // On fallback, status holds this fixed text, and voltage and current are taken from the
        // MEAS answers: 2e-4 is the ":MEAS:CURR?" reply.
        QCOMPARE(f.status, QStringLiteral("READ? 失败，回退到 MEAS?"));
        QCOMPARE(f.voltage, f.measVoltage);
        QCOMPARE(f.current, 2e-4);
        // The pair signal is still emitted on fallback, once per read, giving three in all.
        QCOMPARE(pair.count(), 3);
    }

    // ------------------------------------------------------------ output state

    void outputStateIsReadBack_data()
    {
        // state is what the read-back reports, and -1 means unknown. verified is true only when
        // ":OUTP?" answered. In "off refused", a request for off that reads back 1 reports 1. The
        // M518QTRPlus has no read-back: a write gives 0 unverified, and a failed write gives -1.
        QTest::addColumn<int>("model");
        QTest::addColumn<bool>("on");
        QTest::addColumn<QByteArray>("answer");    // to ":OUTP?"; empty: none
        QTest::addColumn<bool>("failWrites");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("verified");
        for (int m : {Model2400, Model2450}) {
            const QString n = m == Model2400 ? "2400 " : "2450 ";
            QTest::newRow(qPrintable(n + "off confirmed")) << m << false << QByteArray("0\n") << false << 0 << true;
            QTest::newRow(qPrintable(n + "on confirmed")) << m << true << QByteArray("1\n") << false << 1 << true;
            QTest::newRow(qPrintable(n + "off refused")) << m << false << QByteArray("1\n") << false << 1 << true;
            QTest::newRow(qPrintable(n + "no answer")) << m << false << QByteArray() << false << -1 << false;
            QTest::newRow(qPrintable(n + "write fails")) << m << false << QByteArray("0\n") << true << -1 << false;
        }
        QTest::newRow("M518 written") << int(ModelM518QTRPlus) << false << QByteArray() << false << 0 << false;
        QTest::newRow("M518 write fails") << int(ModelM518QTRPlus) << false << QByteArray() << true << -1 << false;
    }
    void outputStateIsReadBack()
    {
        QFETCH(int, model);
        QFETCH(bool, on);
        QFETCH(QByteArray, answer);
        QFETCH(bool, failWrites);
        QFETCH(int, state);
        QFETCH(bool, verified);
        RecordingPort port;
        if (!answer.isEmpty())
            port.answer(":OUTP?", answer);
        // With failing writes, the written lines are not compared below. Only the emitted state is
        // checked.
        port.setFailWrites(failWrites);
        auto worker = makeWorker(model, &port);
        QSignalSpy spy(worker.get(), &SMUPortWorkerBase::retOutputState);
        worker->doOutputEnable(on);
        // Exactly one retOutputState is emitted. Its first argument echoes the request even when
        // the device reports otherwise, and lastOutputState() keeps the reported value.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toBool(), on);
        QCOMPARE(spy.at(0).at(1).toInt(), state);
        QCOMPARE(spy.at(0).at(2).toBool(), verified);
        QCOMPARE(worker->lastOutputState(), state);
        if (!failWrites) {
            QList<QByteArray> expected{on ? QByteArrayLiteral(":OUTP ON") : QByteArrayLiteral(":OUTP OFF")};
            if (model != ModelM518QTRPlus)
                expected << ":OUTP?";
            QCOMPARE(port.writes(), withLineEnds(model, expected));
        }
        // Writes work again before the worker, which is declared after the port and so destroyed
        // first, sends its output-off.
        port.setFailWrites(false);
    }

    // ------------------------------------------------------------ error queue

    // The look at the error queue after a setting: an empty queue passes;
    // any entry, or no answer, switches the output off, reads it back and
    // reports the entries in order (the 2450's type and time cut off). An
    // empty field name only empties the queue. The M518QTRPlus has no error
    // queue: nothing is asked.
    void errorQueueCheck_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<QString>("field");
        // Each ":SYST:ERR?" takes the next reply in turn. The query repeats until an entry
        // starting with 0 arrives or no answer comes.
        QTest::addColumn<QList<QByteArray>>("replies");   // to ":SYST:ERR?" in turn; empty: none
        QTest::addColumn<bool>("passes");
        QTest::addColumn<QStringList>("errors");
        using L = QList<QByteArray>;
        QTest::newRow("2400 empty") << int(Model2400) << "输出电压" << L{"0,\"No error\"\r"} << true << QStringList();
        QTest::newRow("2450 empty") << int(Model2450) << "输出电压" << L{"0,\"No error;0;0 0\"\n"} << true
                                    << QStringList();
        // The leading "+" is dropped, so "+802" is reported as "802". The closing "0" entry ends
        // the reading and is not reported.
        QTest::newRow("2400 two entries")
            << int(Model2400) << "输出电压"
            << L{"-222,\"Parameter data out of range\"\r", "+802,\"OUTPUT blocked by output enable\"\r", "0,\"No error\"\r"}
            << false << QStringList{"-222 Parameter data out of range", "802 OUTPUT blocked by output enable"};
        // The 2450 entry text is cut at the first ';', which drops its type and time fields.
        QTest::newRow("2450 entry with type and time")
            << int(Model2450) << "钳位电压"
            << L{"-222,\"Parameter data out of range;1;1700000000 12345\"\n", "0,\"No error;0;0 0\"\n"} << false
            << QStringList{"-222 Parameter data out of range"};
        QTest::newRow("2400 no answer") << int(Model2400) << "输出" << L{} << false << QStringList{"错误队列无应答"};
        // A reply that is not an error entry counts as no answer and gives the same fixed message.
        QTest::newRow("2450 garbage") << int(Model2450) << "输出" << L{"OK\n"} << false << QStringList{"错误队列无应答"};
        // With an empty field name, the -113 entry is read and dropped. The check passes, and no
        // refusal or output-off follows.
        QTest::newRow("2400 emptied before a session")
            << int(Model2400) << "" << L{"-113,\"Undefined header\"\r", "0,\"No error\"\r"} << true << QStringList();
    }
    void errorQueueCheck()
    {
        QFETCH(int, model);
        QFETCH(QString, field);
        QFETCH(QList<QByteArray>, replies);
        QFETCH(bool, passes);
        QFETCH(QStringList, errors);
        RecordingPort port;
        // The output-off read-back is answered with 0 so that the refusal can confirm the output
        // is off.
        port.answerInTurn(":SYST:ERR?", replies);
        port.answer(":OUTP?", "0\n");
        auto worker = makeWorker(model, &port);
        QSignalSpy refused(worker.get(), &SMUPortWorkerBase::retSettingRefused);
        QSignalSpy state(worker.get(), &SMUPortWorkerBase::retOutputState);
        QCOMPARE(worker->doCheckErrors(field), passes);
        QList<QByteArray> expected;
        // One query per reply, but at least one. Three replies give three queries, and an empty
        // list still gives one query that goes unanswered.
        for (qsizetype i = 0; i < qMax<qsizetype>(replies.size(), 1); ++i)
            expected << ":SYST:ERR?";
        if (passes) {
            QCOMPARE(refused.count(), 0);
            QCOMPARE(state.count(), 0);
        } else {
            expected << ":OUTP OFF" << ":OUTP?";
            QCOMPARE(state.count(), 1);
            QCOMPARE(state.at(0).at(0).toBool(), false);
            QCOMPARE(refused.count(), 1);
            QCOMPARE(refused.at(0).at(0).toString(), field);
            QCOMPARE(refused.at(0).at(1).toStringList(), errors);
            // A refusal reports the off state constant of the worker base as its third argument.
            QCOMPARE(refused.at(0).at(2).toInt(), int(SMUPortWorkerBase::OutputOffState));
        }
        QCOMPARE(port.writes(), withLineEnds(model, expected));

        // Checked on every row: the M518QTRPlus passes any field name and writes nothing.
        RecordingPort m518;
        SMUM518QTRPlusWorker noQueue(&m518);
        QVERIFY(noQueue.doCheckErrors(field));
        QVERIFY(m518.writes().isEmpty());
    }

    // While the 2450 sources current, the current range chosen is the
    // source range; while it sources voltage, the current measure range.
    void currentRangeOf2450FollowsTheSourceFunction()
    {
        RecordingPort port;
        SMU2450Worker worker(&port);
        // These first calls end with the worker sourcing voltage again after doVoltageSourceInit.
        // port.clear() drops their writes, so the checks see only the 1uA calls.
        worker.doCurrentRange(QStringLiteral("10mA"));
        worker.doSourceFunction(QStringLiteral("CURR"));
        worker.doCurrentRange(QStringLiteral("10mA"));
        worker.doVoltageSourceInit();
        port.clear();
        worker.doCurrentRange(QStringLiteral("1uA"));
        worker.doCurrentSourceInit();
        worker.doCurrentRange(QStringLiteral("1uA"));
        const QList<QByteArray> writes = port.writes();
        // While sourcing voltage, "1uA" becomes a measure range of 1E-6. After
        // doCurrentSourceInit, the same name sets the source range.
        QCOMPARE(writes.first(), QByteArray(":SENS:CURR:RANG 1E-6\n"));
        QCOMPARE(writes.last(), QByteArray(":SOUR:CURR:RANG 1E-6\n"));
    }

    // ------------------------------------------------------------ command thread

    void dispatchTable()
    {
        RecordingPort port;
        // The answer ends in "\r" because this is a 2400 master.
        port.answer(":OUTP?", "0\r");
        SourceMaster master(&port, Model2400);
        // Enqueued before the start: run in order once it runs.
        master.enqueueCommand(OutputOn, false);               // on, whatever the argument
        master.enqueueCommand(OutputOff, QStringLiteral("2450"));   // off, whatever the argument
        // None of these eight codes, with a string argument, writes anything here, as the expected
        // list shows. The thread still takes each one off the queue.
        for (int code : {4, 6, 23, 24, 28, 31, -1, 9999})
            master.enqueueCommand(code, QStringLiteral("x"));
        // true gives AUTO ON. false and a call with no argument both give AUTO OFF.
        master.enqueueCommand(SourceCurrentAutoRange, true);
        master.enqueueCommand(SourceCurrentAutoRange, false);
        master.enqueueCommand(SourceCurrentAutoRange);
        master.enqueueCommand(OutputVoltage, QStringLiteral("1.00e+00"));
        master.enqueueCommand(Reset, QString());
        // 2 output records, 8 codes, 3 auto-range records, 1 voltage level and 1 reset make 15.
        QCOMPARE(master.pendingCount(), 15);
        QVERIFY(!master.isQueueEmpty());
        master.start();
        // The thread must drain the queue before the stop request. Stopping with records still
        // waiting would run only an output-off (see stopRunsAPendingOutputOffOnly).
        QVERIFY(waitIdle(master));
        master.requestStop();
        QVERIFY(master.wait(5000));
        QCOMPARE(port.writes(),
                 withLineEnds(Model2400, {":OUTP ON", ":OUTP?", ":OUTP OFF", ":OUTP?", ":SOUR:CURR:RANG:AUTO ON",
                                          ":SOUR:CURR:RANG:AUTO OFF", ":SOUR:CURR:RANG:AUTO OFF",
                                          ":SOUR:VOLT:LEV 1.00e+00", "*RST"}));
        QVERIFY(master.isQueueEmpty());
    }

    // More than ten records waiting (the switch-on of current mode enqueues
    // up to ten at once, a second click more): none is lost, none reordered.
    void queueGrowsPastTenInOrder()
    {
        RecordingPort port;
        SourceMaster master(&port, Model2450);
        QList<QByteArray> expected;
        // 25 voltage levels are followed by one output-off, so 26 records wait before the thread
        // starts.
        for (int i = 0; i < 25; ++i) {
            master.enqueueCommand(OutputVoltage, QString::number(i));
            expected << QByteArray(":SOUR:VOLT:LEV ") + QByteArray::number(i);
        }
        master.enqueueCommand(OutputOff);
        // The answer can be registered after enqueueing, because nothing runs until start().
        port.answer(":OUTP?", "0\n");
        expected << ":OUTP OFF" << ":OUTP?";
        QCOMPARE(master.pendingCount(), 26);
        master.start();
        QVERIFY(waitIdle(master));
        master.requestStop();
        QVERIFY(master.wait(5000));
        QCOMPARE(port.writes(), withLineEnds(Model2450, expected));
    }

    // Several producers enqueue while the thread runs: every record runs
    // once, and each producer's records keep their order.
    void orderUnderLoad()
    {
        RecordingPort port;
        SourceMaster master(&port, Model2450);
        // The thread is started first, so every record below is enqueued while it may already be
        // draining the queue.
        master.start();
        constexpr int producers = 4;
        constexpr int perProducer = 3000;
        QList<QThread *> threads;
        for (int p = 0; p < producers; ++p) {
            // Each producer tags its values as "p-i". It yields every 500 records so that
            // producers interleave.
            threads << QThread::create([&master, p] {
                for (int i = 0; i < perProducer; ++i) {
                    master.enqueueCommand(OutputVoltage, QStringLiteral("%1-%2").arg(p).arg(i));
                    if (i % 500 == 0)
                        QThread::yieldCurrentThread();
                }
            });
        }
        // And the GUI thread in bursts, as a panel would.
        for (int burst = 0; burst < 100; ++burst) {
            // The GUI thread's 1000 current levels go in before the producers start, while the
            // command thread is already running.
            for (int i = 0; i < 10; ++i)
                master.enqueueCommand(OutputCurrent, QString::number(burst * 10 + i));
        }
        for (QThread *t : threads)
            t->start();
        for (QThread *t : threads) {
            QVERIFY(t->wait(30000));
            delete t;
        }
        QVERIFY(waitIdle(master, 30000));
        master.requestStop();
        QVERIFY(master.wait(5000));

        const QList<QByteArray> writes = port.writes();
        // 4 × 3000 voltage writes plus 1000 current writes. Any lost or doubled record changes
        // this count.
        QCOMPARE(writes.size(), producers * perProducer + 1000);
        // next[p] is the index expected next from producer p, so it also counts that producer's
        // writes.
        int next[producers] = {0, 0, 0, 0};
        int nextCurrent = 0;
        for (const QByteArray &w : writes) {
            if (w.startsWith(":SOUR:CURR:LEV ")) {
                // The current levels must come out 0 to 999 in order.
                QCOMPARE(w, QByteArray(":SOUR:CURR:LEV ") + QByteArray::number(nextCurrent++) + "\n");
                continue;
            }
            // mid(15) skips ":SOUR:VOLT:LEV " and trimmed() drops the line end, so ":SOUR:VOLT:LEV
            // 2-17\n" gives producer 2, index 17.
            const QList<QByteArray> parts = w.mid(15).trimmed().split('-');
            QCOMPARE(parts.size(), 2);
            const int p = parts.at(0).toInt();
            // Each producer's indexes must rise one by one. Records from different producers may
            // interleave freely.
            QCOMPARE(parts.at(1).toInt(), next[p]);
            ++next[p];
        }
        for (int p = 0; p < producers; ++p)
            QCOMPARE(next[p], perProducer);
        QCOMPARE(nextCurrent, 1000);
    }

    // A refused setting switches the output off and drops what is left of
    // its sequence (the output-on with it); other sequences run on.
    void refusedSettingDropsTheRestOfItsSequence()
    {
        RecordingPort port;
        // The first query returns -222 and the second returns the closing 0 entry.
        port.answerInTurn(":SYST:ERR?", {"-222,\"Parameter data out of range\"\r", "0,\"No error\"\r"});
        port.answer(":OUTP?", "0\r");
        SourceMaster master(&port, Model2400);
        QSignalSpy refused(master.worker(), &SMUPortWorkerBase::retSettingRefused);
        // The third argument is a sequence number. Records 7 form one sequence, and records 8 form
        // another.
        master.enqueueCommand(OutputVoltage, QStringLiteral("5.00e+00"), 7);
        master.enqueueCommand(CheckErrors, QStringLiteral("输出电压"), 7);
        master.enqueueCommand(OutputOn, {}, 7);
        master.enqueueCommand(CheckErrors, QStringLiteral("输出"), 7);
        master.enqueueCommand(OutputPanel, QStringLiteral("后面板"), 8);
        master.enqueueCommand(CheckErrors, QStringLiteral("输出面板"), 8);
        master.start();
        QVERIFY(waitIdle(master));
        master.requestStop();
        QVERIFY(master.wait(5000));
        // After the voltage level, two queries drain the error queue, and the refusal writes the
        // output-off and its read-back. Sequence 7's output-on and its check are dropped, and
        // sequence 8's panel switch and check run.
        QCOMPARE(port.writes(),
                 withLineEnds(Model2400, {":SOUR:VOLT:LEV 5.00e+00", ":SYST:ERR?", ":SYST:ERR?", ":OUTP OFF", ":OUTP?",
                                          ":ROUT:TERM REAR", ":SYST:ERR?"}));
        // Only sequence 7's first check is refused, and the refusal carries that check's field
        // name.
        QCOMPARE(refused.count(), 1);
        QCOMPARE(refused.at(0).at(0).toString(), QStringLiteral("输出电压"));
    }

    // The rest of a refused sequence that arrives only after the refusal
    // (its producer was held up) is dropped all the same.
    void lateRecordsOfARefusedSequenceAreDropped()
    {
        RecordingPort port;
        port.answerInTurn(":SYST:ERR?", {"-222,\"Parameter data out of range\"\r", "0,\"No error\"\r"});
        port.answer(":OUTP?", "0\r");
        SourceMaster master(&port, Model2400);
        master.start();
        master.enqueueCommand(OutputVoltage, QStringLiteral("5.00e+00"), 3);
        master.enqueueCommand(CheckErrors, QStringLiteral("输出电压"), 3);
        // The refusal of sequence 3 happens here. port.clear() then drops its writes.
        QVERIFY(waitIdle(master));
        port.clear();
        // The late output-on of sequence 3 is dropped. Its late output-off still runs, giving
        // ":OUTP OFF" and ":OUTP?", and sequence 4 runs as usual.
        master.enqueueCommand(OutputOn, {}, 3);
        master.enqueueCommand(OutputOff, {}, 3);
        master.enqueueCommand(OutputPanel, QStringLiteral("后面板"), 4);
        QVERIFY(waitIdle(master));
        master.requestStop();
        QVERIFY(master.wait(5000));
        QCOMPARE(port.writes(), withLineEnds(Model2400, {":OUTP OFF", ":OUTP?", ":ROUT:TERM REAR"}));
    }

    // A stop with records waiting runs none of them, except an output-off.
    void stopRunsAPendingOutputOffOnly()
    {
        RecordingPort port;
        port.answer(":OUTP?", "0\n");
        SourceMaster master(&port, ModelM518QTRPlus);
        master.enqueueCommand(OutputVoltage, QStringLiteral("1"));
        master.enqueueCommand(OutputOff);
        master.enqueueCommand(OutputOn);
        // The stop is requested before the thread starts. Only the waiting output-off runs,
        // without a read-back on this model, and the queue ends empty.
        master.requestStop();
        master.start();
        QVERIFY(master.wait(5000));
        QCOMPARE(port.writes(), withLineEnds(ModelM518QTRPlus, {":OUTP OFF"}));
        QVERIFY(master.isQueueEmpty());

        RecordingPort other;
        // With no output-off queued, a stopped 2400 master writes nothing at all.
        SourceMaster quiet(&other, Model2400);
        quiet.enqueueCommand(OutputVoltage, QStringLiteral("1"));
        quiet.requestStop();
        quiet.start();
        QVERIFY(quiet.wait(5000));
        QVERIFY(other.writes().isEmpty());
    }

    // The idle thread sleeps on its wait condition: it does not wake up at
    // all while nothing is queued, and wakes once per burst.
    void idleThreadDoesNotWakeUp()
    {
        RecordingPort port;
        SourceMaster master(&port, Model2450);
        master.start();
        // No record in 300 ms must mean no wake-up at all.
        SignalWait::waitMs(300);
        QCOMPARE(master.wakeCount(), quint64(0));
        master.enqueueCommand(OutputVoltage, QStringLiteral("1"));
        QVERIFY(waitIdle(master));
        SignalWait::waitMs(200);
        // One record allows at most two wake-ups, even with 200 ms of further idle time.
        QVERIFY(master.wakeCount() <= 2);
        master.requestStop();
        QVERIFY(master.wait(5000));
    }

    void handshakeBypassesTheQueueAndUnknownModelHasNoWorker()
    {
        RecordingPort port;
        port.answer("*IDN?", "KEITHLEY INSTRUMENTS INC.,MODEL 2450,04400001,1.7.12b\n");
        SourceMaster master(&port, Model2450);
        master.enqueueCommand(OutputVoltage, QStringLiteral("1"));
        QString model, serial;
        // The handshake runs directly, without starting the thread. The queued voltage record is
        // not written.
        QVERIFY(master.doHandshake(model, serial));
        QCOMPARE(model, QStringLiteral("2450"));
        QCOMPARE(port.writes(), withLineEnds(Model2450, {"*IDN?"}));
        // The worker has moved to the master's own thread object.
        QCOMPARE(master.worker()->thread(), &master);

        RecordingPort nothing;
        // Model code 7 gets no worker, so the handshake fails. The queued output-on is consumed
        // without any write, and the master still reaches idle.
        SourceMaster unknown(&nothing, 7);
        QVERIFY(!unknown.worker());
        QVERIFY(!unknown.doHandshake(model, serial));
        unknown.enqueueCommand(OutputOn);
        unknown.start();
        QVERIFY(waitIdle(unknown));
        unknown.requestStop();
        QVERIFY(unknown.wait(5000));
        QVERIFY(nothing.writes().isEmpty());
    }

    // Deleting the command thread deletes its worker, whose last command
    // switches the output off.
    void deletingTheThreadSwitchesTheOutputOff()
    {
        RecordingPort port;
        auto master = std::make_unique<SourceMaster>(&port, Model2400);
        master->start();
        master->requestStop();
        QVERIFY(master->wait(5000));
        // Deleting the master deletes its worker. The worker writes a single output-off with no
        // read-back, and the start and stop before it wrote nothing.
        master.reset();
        QCOMPARE(port.writes(), withLineEnds(Model2400, {":OUTP OFF"}));
    }
};

// Runs the tests without a GUI application. The .moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
ORV_TEST_GUILESS_MAIN(TestSmuWorkers)
#include "tst_smuworkers.moc"
