// The relay box's protocol layer and command thread against the simulated
// box (a libmodbus RTU slave in a process of its own, on a pseudo-terminal
// named COM9): frames and checksums of every function, the reply checks and
// their faults, stale input, the serial wrapper's view of a vanished port,
// and the command thread's queue, order, signals and stop.
#include "platform/SeariWrapper.h"
#include "probe/ProbeModbus.h"
#include "probe/ProbeSerialWorker.h"
#include "probe/ProbeStation.h"
#include "tests/probe/RelayBoxProcess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestMain.h"

#include <QElapsedTimer>
#include <QTest>

#include <limits>
#include <memory>

using namespace ProbeModbus;

namespace {

// What the command thread reported, in arrival order (queued to this thread).
// The connections end with the log: a report still on its way when a test
// returns early is dropped, not written into a log that is gone.
struct StationLog {
    QStringList events;             // "status 5", "read 3 5", "done 3 0 -1 0 1"
    QList<int> statuses;
    QList<quint64> finishedIds;
    QList<bool> finishedOk;
    QObject context;

    void attach(ProbeStation *station)
    {
        QObject *context = &this->context;
        QObject::connect(station, &ProbeStation::probeStatus, context, [this](int s) {
            events << QStringLiteral("status %1").arg(s);
            statuses << s;
        });
        QObject::connect(station, &ProbeStation::probeStatusRead, context, [this](qulonglong id, int s) {
            events << QStringLiteral("read %1 %2").arg(id).arg(s);
        });
        QObject::connect(station, &ProbeStation::probeCommandFinished, context,
                         [this](qulonglong id, int command, int position, bool enable, bool ok) {
                             events << QStringLiteral("done %1 %2 %3 %4 %5")
                                           .arg(id)
                                           .arg(command)
                                           .arg(position)
                                           .arg(int(enable))
                                           .arg(int(ok));
                             finishedIds << id;
                             finishedOk << ok;
                         });
    }
};

ProbeCommand command(int code, quint64 id, int slave = 1, bool enable = false, int position = -1)
{
    ProbeCommand c;
    c.command = code;
    c.requestId = id;
    c.deviceId = slave;
    c.enable = enable;
    c.position = position;
    return c;
}

} // namespace

class TestProbeStation : public QObject
{
    Q_OBJECT

    std::unique_ptr<RelayBoxProcess> m_box;
    std::unique_ptr<SeariWrapper> m_serial;

    // A box on COM9 with these settings, and the wrapper with COM9 open.
    void startBox(const QStringList &settings, bool open = true)
    {
        m_box = std::make_unique<RelayBoxProcess>(settings);
        QVERIFY2(m_box->start(), qPrintable(m_box->errorString()));
        m_serial = std::make_unique<SeariWrapper>();
        if (open)
            QVERIFY(m_serial->open("COM9", 9600));
    }

    // Ends a test that may have switched relays: all off through our side,
    // then the box's own log must show every relay off.
    void endAllOff(int slave, int coils)
    {
        ProbeSerialWorker worker(m_serial.get(), QStringLiteral("COM9"));
        worker.setChannelCount(coils);
        QVERIFY(worker.enableAll(slave, false));
        QCOMPARE(m_box->loggedRelays(), 0);
    }

private slots:
    void initTestCase() { qputenv("ORVANTA_PORTS_CONFIG", "/nonexistent/ports.ini"); }

    void cleanup()
    {
        m_serial.reset();
        if (m_box)
            QVERIFY(m_box->sim().stop());
        m_box.reset();
    }

    // Every function's frame is the exact bytes and libmodbus acts on it.
    void framesReachLibmodbus_data()
    {
        QTest::addColumn<int>("slave");
        QTest::addColumn<int>("coils");
        QTest::newRow("slave 1, 8 relays") << 1 << 8;
        QTest::newRow("slave 1, 16 relays") << 1 << 16;
        QTest::newRow("slave 254, 16 relays") << 254 << 16;
        QTest::newRow("slave 17, 4 relays of 8") << 17 << 4;
    }
    void framesReachLibmodbus()
    {
        QFETCH(int, slave);
        QFETCH(int, coils);
        startBox({QStringLiteral("address=%1").arg(slave), QStringLiteral("coils=%1").arg(qMax(coils, 8))});
        ProbeSerialWorker worker(m_serial.get(), QStringLiteral("COM9"));
        worker.setChannelCount(coils);
        const int all = coils == 16 ? 0xFFFF : (1 << coils) - 1;

        int states = -1;
        QVERIFY(worker.doHandshake(slave, &states));
        QCOMPARE(states, 0);
        QVERIFY(worker.enableAll(slave, true));
        QCOMPARE(m_box->relays(), all);
        QVERIFY(worker.probeStatus(slave, &states));
        QCOMPARE(states, all);
        QVERIFY(worker.setProbeEnable(slave, 1, false));
        QVERIFY(worker.probeStatus(slave, &states));
        QCOMPARE(states, all & ~0x2);
        QVERIFY(worker.enableAll(slave, false));
        QVERIFY(worker.setProbeEnable(slave, coils - 1, true));
        QVERIFY(worker.probeStatus(slave, &states));
        QCOMPARE(states, 1 << (coils - 1));
        QVERIFY(worker.setProbeEnable(slave, coils - 1, false));
        QCOMPARE(m_box->loggedRelays(), 0);

        const QStringList expected{
            frameText("read", readCoilsRequest(slave, coils)),
            frameText("write-multiple", writeAllCoilsRequest(slave, coils, true)),
            frameText("read", readCoilsRequest(slave, coils)),
            frameText("write-single", writeCoilRequest(slave, 1, false)),
            frameText("read", readCoilsRequest(slave, coils)),
            frameText("write-multiple", writeAllCoilsRequest(slave, coils, false)),
            frameText("write-single", writeCoilRequest(slave, coils - 1, true)),
            frameText("read", readCoilsRequest(slave, coils)),
            frameText("write-single", writeCoilRequest(slave, coils - 1, false)),
        };
        QCOMPARE(m_box->frames(), expected);
        // Nothing was ignored as malformed.
        QVERIFY(m_box->sim().events(QStringLiteral("ignored")).isEmpty());
    }

    // The exact vectors on the wire, both ways.
    void knownVectorsOnTheWire()
    {
        startBox({QStringLiteral("address=1"), QStringLiteral("coils=16"), QStringLiteral("relays=0x0005")});
        ProbeSerialWorker worker(m_serial.get(), QStringLiteral("COM9"));
        int states = -1;
        QVERIFY(worker.probeStatus(1, &states));
        QCOMPARE(states, 0x05);
        QVERIFY(worker.setProbeEnable(1, 0, true));
        worker.setChannelCount(16);
        QVERIFY(worker.enableAll(1, true));
        const QStringList got = m_box->frames();
        QCOMPARE(got.at(0), QStringLiteral("read 01 01 00 00 00 08 3D CC"));
        QCOMPARE(got.at(1), QStringLiteral("write-single 01 05 00 00 FF 00 8C 3A"));
        QCOMPARE(got.at(2), QStringLiteral("write-multiple 01 0F 00 00 00 10 02 FF FF E3 90"));
        const QStringList sent = m_box->sent();
        QCOMPARE(sent.at(0), QStringLiteral("read 01 01 01 05 91 8B"));
        QCOMPARE(sent.at(1), QStringLiteral("write-single 01 05 00 00 FF 00 8C 3A"));
        QCOMPARE(sent.at(2), QStringLiteral("write-multiple 01 0F 00 00 00 10 54 07"));
        endAllOff(1, 16);
    }

    // Replies that must not count, each with what the layer says about it.
    void rejectedReplies_data()
    {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<int>("coils");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("debug");
        QTest::addColumn<QString>("warning");
        QTest::newRow("no reply") << "silence@1 read*" << 8 << "read" << "" << "";
        QTest::newRow("wrong crc") << "crc@1 read*" << 8 << "read" << "CRC16错误" << "";
        QTest::newRow("exception") << "exception:2@1 read*" << 8 << "read" << "地址或功能码错误,1-1-129"
                                   << "Modbus异常应答: 从站 1, 功能码 0x01, 异常码 2 (非法数据地址)";
        QTest::newRow("wrong address") << "wrongaddress@1 read*" << 8 << "read" << "地址或功能码错误,2-1-1" << "";
        // A short coil read used to pass as "relays off".
        QTest::newRow("byte count 0") << "short:0@1 read*" << 8 << "read" << "读线圈应答长度错误,0-5" << "";
        QTest::newRow("1 byte for 16") << "short@1 read*" << 16 << "read" << "读线圈应答长度错误,1-6" << "";
        QTest::newRow("cut reply") << "partial:4@1 read*" << 8 << "read" << "CRC16错误" << "";
        QTest::newRow("too short to check") << "partial:3@1 read*" << 8 << "read" << "" << "";
        QTest::newRow("all off, no reply") << "silence@1 write-multiple*" << 8 << "all off" << "" << "";
        QTest::newRow("all off, wrong crc") << "crc@1 write-multiple*" << 8 << "all off" << "CRC16错误" << "";
        QTest::newRow("all off, exception") << "exception@1 write-multiple*" << 8 << "all off" << ""
                                            << "Modbus异常应答: 从站 1, 功能码 0x0F, 异常码 4 (从站设备故障)";
        QTest::newRow("relay on, wrong crc") << "crc@1 write-single*" << 8 << "relay on" << "CRC16错误" << "";
        QTest::newRow("relay on, cut reply") << "partial:7@1 write-single*" << 8 << "relay on" << "" << "";
        QTest::newRow("relay on, exception") << "exception:3@1 write-single*" << 8 << "relay on" << ""
                                             << "Modbus异常应答: 从站 1, 功能码 0x05, 异常码 3 (非法数据值)";
    }
    void rejectedReplies()
    {
        QFETCH(QString, rule);
        QFETCH(int, coils);
        QFETCH(QString, operation);
        QFETCH(QString, debug);
        QFETCH(QString, warning);
        startBox({QStringLiteral("address=1"), QStringLiteral("coils=16")});
        QVERIFY(m_box->fault(rule));
        ProbeSerialWorker worker(m_serial.get(), QStringLiteral("COM9"));
        worker.setChannelCount(coils);
        int states = 0x1234;
        bool ok = true;
        {
            LogCapture log;
            if (operation == QLatin1String("read"))
                ok = worker.probeStatus(1, &states);
            else if (operation == QLatin1String("all off"))
                ok = worker.enableAll(1, false);
            else
                ok = worker.setProbeEnable(1, 2, true);
            QVERIFY(!ok);
            QCOMPARE(states, 0x1234);   // a failed read leaves the caller's value alone
            if (debug.isEmpty())
                QVERIFY2(log.messages(QtDebugMsg).isEmpty(), qPrintable(log.messages().join('|')));
            else
                QCOMPARE(log.messages(QtDebugMsg), QStringList{debug});
            QCOMPARE(log.warnings(), warning.isEmpty() ? QStringList() : QStringList{warning});
        }
        // The next exchange works: the fault was for one request only.
        QVERIFY(worker.probeStatus(1, &states));
        endAllOff(1, coils);
    }

    // The box's own refusal (libmodbus answers a coil it does not have with
    // exception 02) is taken as soon as its five bytes are in, with its code
    // in the log, instead of after the 200 ms time-out for the longer reply
    // that was expected. The fastest of three tries is measured: a refusal
    // waited out never takes much less than the time-out.
    void refusalIsTakenAtOnce_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("warning");
        QTest::newRow("relay 13 of 8") << "relay" << "exception-05 01 85 02 C3 51"
                                       << "Modbus异常应答: 从站 1, 功能码 0x05, 异常码 2 (非法数据地址)";
        QTest::newRow("all 16 of 8 on") << "all" << "exception-0F 01 8F 02 C5 F1"
                                        << "Modbus异常应答: 从站 1, 功能码 0x0F, 异常码 2 (非法数据地址)";
        QTest::newRow("read 16 of 8") << "read" << "exception-01 01 81 02 C1 91"
                                      << "Modbus异常应答: 从站 1, 功能码 0x01, 异常码 2 (非法数据地址)";
    }
    void refusalIsTakenAtOnce()
    {
        QFETCH(QString, operation);
        QFETCH(QString, refusal);
        QFETCH(QString, warning);
        startBox({QStringLiteral("address=1"), QStringLiteral("coils=8")});
        ProbeSerialWorker worker(m_serial.get(), QStringLiteral("COM9"));
        qint64 fastest = std::numeric_limits<qint64>::max();
        for (int i = 0; i < 3; ++i) {
            LogCapture log;
            QElapsedTimer t;
            t.start();
            int states = 0x1234;
            bool ok = true;
            if (operation == QLatin1String("relay")) {
                ok = worker.setProbeEnable(1, 12, true);
            } else {
                worker.setChannelCount(16);
                ok = operation == QLatin1String("all") ? worker.enableAll(1, true) : worker.probeStatus(1, &states);
                worker.setChannelCount(8);
            }
            fastest = qMin(fastest, t.elapsed());
            QVERIFY(!ok);
            QCOMPARE(states, 0x1234);
            QCOMPARE(log.warnings(), QStringList{warning});
        }
        QCOMPARE(m_box->sent().last(), refusal);
        // Waited out, an exchange takes the whole time-out (within the
        // clock's rounding); taken at once, a few milliseconds.
        QVERIFY2(fastest < ProbeSerialWorker::kReplyTimeoutMs / 2,
                 qPrintable(QStringLiteral("fastest refusal took %1 ms").arg(fastest)));
        QCOMPARE(m_box->relays(), 0);
        // The line is in step: the next exchange gets its own reply.
        int states = -1;
        QVERIFY(worker.probeStatus(1, &states));
        QCOMPARE(states, 0);
        endAllOff(1, 8);
    }

    // No request goes to the broadcast address 0, which every box on the
    // line obeys without answering (relay 3 switched on, the read-back
    // unanswered), nor to an address above 255, whose low byte went out in
    // its place (257 reached slave 1). Nothing is written, and the log says why.
    void noRequestToAnAddressThatIsNoSlave_data()
    {
        QTest::addColumn<int>("id");
        QTest::newRow("broadcast 0") << 0;
        QTest::newRow("256") << 256;
        QTest::newRow("257, low byte 1") << 257;
        QTest::newRow("-1") << -1;
    }
    void noRequestToAnAddressThatIsNoSlave()
    {
        QFETCH(int, id);
        startBox({QStringLiteral("address=1")});
        ProbeStation station(m_serial.get(), QStringLiteral("COM9"));
        StationLog events;
        events.attach(&station);
        LogCapture log;
        int states = 7;
        QVERIFY(!station.handshake(id, &states));
        ProbeSerialWorker *worker = station.worker();
        QVERIFY(!worker->probeStatus(id, &states));
        QVERIFY(!worker->enableAll(id, true));
        QVERIFY(!worker->setProbeEnable(id, 2, true));
        QCOMPARE(states, 7);
        // Through the command thread as well: each command fails.
        QVERIFY(station.enqueueProbeCommand(command(ProbeCommand::SetOne, 1, id, true, 2)));
        QVERIFY(station.enqueueProbeCommand(command(ProbeCommand::SelectOne, 2, id, true, 2)));
        QVERIFY(station.enqueueProbeCommand(command(ProbeCommand::ReadStates, 3, id)));
        station.start();
        QTRY_COMPARE_WITH_TIMEOUT(events.finishedIds.size(), 3, 5000);
        station.requestStop();
        QVERIFY(station.wait(5000));
        QCOMPARE(events.finishedOk, (QList<bool>{false, false, false}));
        const QString why = QStringLiteral("Modbus从站地址无效: %1（应为 1-255），未发送请求").arg(id);
        QCOMPARE(log.count(QtWarningMsg, why), 7);
        QTest::qWait(50);
        QVERIFY2(m_box->frames().isEmpty(), qPrintable(m_box->frames().join('|')));
        QCOMPARE(m_box->relays(), 0);
        endAllOff(1, 8);
    }

    // Between two frames the line stays silent for 3.5 character times
    // (about 4 ms at 9600 baud): after every reply, within command 2's
    // all-off and single relay as well as from one command to the next.
    // Measured on the box: from when it sent a reply to when the next
    // request had been followed by its own frame-ending silence (the box's
    // gap), so a late wake-up of the box only lengthens what is measured
    // and the bound below holds whatever the load.
    void framesKeepTheLineSilence_data()
    {
        QTest::addColumn<int>("baud");
        QTest::newRow("9600") << 9600;
        QTest::newRow("115200") << 115200;
    }
    void framesKeepTheLineSilence()
    {
        QFETCH(int, baud);
        const double boxGap = 0.001;
        startBox({QStringLiteral("address=1"), QStringLiteral("gap=1")}, false);
        QVERIFY(m_serial->open("COM9", baud));
        ProbeStation station(m_serial.get(), QStringLiteral("COM9"));
        station.worker()->setBaudRate(baud);
        StationLog events;
        events.attach(&station);
        int states = -1;
        QVERIFY(station.handshake(1, &states));
        quint64 id = 1;
        for (int relay = 0; relay < 4; ++relay) {
            QVERIFY(station.enqueueProbeCommand(command(ProbeCommand::SelectOne, id++, 1, true, relay)));
            QVERIFY(station.enqueueProbeCommand(command(ProbeCommand::ReadStates, id++)));
        }
        QVERIFY(station.enqueueProbeCommand(command(ProbeCommand::SetAll, id++, 1, false)));
        station.start();
        QTRY_COMPARE_WITH_TIMEOUT(events.finishedIds.size(), 9, 5000);
        station.requestStop();
        QVERIFY(station.wait(5000));
        QCOMPARE(events.finishedOk, QList<bool>(9, true));

        const double silence = ProbeModbus::silentIntervalUs(baud) / 1e6;
        double lastReply = -1;
        double shortest = 1e9;
        int gaps = 0;
        for (const SimProcess::LogEntry &e : m_box->sim().log()) {
            if (e.link != QLatin1String("pty"))
                continue;
            if (e.direction == '>') {
                lastReply = e.time;
            } else if (e.direction == '<' && lastReply >= 0) {
                shortest = qMin(shortest, e.time - boxGap - lastReply);
                ++gaps;
            }
        }
        QCOMPARE(gaps, 13);   // every request but the first follows a reply
        const QString measured =
            QStringLiteral("shortest silence %1 ms, needed %2 ms").arg(shortest * 1e3).arg(silence * 1e3);
        QVERIFY2(shortest >= silence - 5e-6, qPrintable(measured));
        QVERIFY(m_box->sim().events(QStringLiteral("ignored")).isEmpty());
        QCOMPARE(m_box->loggedRelays(), 0);
    }

    // A reply that comes after its request gave up is dropped before the
    // next request, instead of answering it with an old relay state.
    void lateReplyDoesNotAnswerTheNextRequest()
    {
        startBox({QStringLiteral("address=1"), QStringLiteral("relays=0x05")});
        QVERIFY(m_box->fault(QStringLiteral("delay:300@1 read*")));
        ProbeSerialWorker worker(m_serial.get(), QStringLiteral("COM9"));
        int states = -1;
        QElapsedTimer t;
        t.start();
        QVERIFY(!worker.probeStatus(1, &states));
        QVERIFY(t.elapsed() >= 190);
        QVERIFY(m_box->set(QStringLiteral("relays=0")));
        QTest::qWait(250);   // the late reply ("relays 1 and 3 on") is waiting now
        QVERIFY(worker.probeStatus(1, &states));
        QCOMPARE(states, 0);
        // And a late reply does not spoil a write's echo either.
        QVERIFY(m_box->fault(QStringLiteral("delay:300@1 read*")));   // counted from now
        QVERIFY(!worker.probeStatus(1, &states));
        QTest::qWait(250);
        QVERIFY(worker.setProbeEnable(1, 0, true));
        QVERIFY(worker.setProbeEnable(1, 0, false));
        QCOMPARE(m_box->loggedRelays(), 0);
    }

    void closedPortSendsNothing()
    {
        startBox({QStringLiteral("address=1")}, false);
        ProbeSerialWorker worker(m_serial.get(), QStringLiteral("COM9"));
        int states = 7;
        QVERIFY(!worker.isPortOpen());
        QVERIFY(!worker.probeStatus(1, &states));
        QVERIFY(!worker.doHandshake(1, &states));
        QVERIFY(!worker.enableAll(1, false));
        QVERIFY(!worker.setProbeEnable(1, 0, true));
        QCOMPARE(states, 7);
        ProbeSerialWorker noWrapper(nullptr, QStringLiteral("COM9"));
        QVERIFY(!noWrapper.isPortOpen());
        QVERIFY(!noWrapper.enableAll(1, true));
        QTest::qWait(50);
        QVERIFY(m_box->frames().isEmpty());
    }

    // The box's end of the line goes away: the port reports closed without
    // a read, and nothing counts as answered.
    void vanishedBox()
    {
        startBox({QStringLiteral("address=1")});
        ProbeSerialWorker worker(m_serial.get(), QStringLiteral("COM9"));
        QVERIFY(worker.isPortOpen());
        QVERIFY(m_box->sim().closeLinks(QStringLiteral("pty")));
        QTRY_VERIFY_WITH_TIMEOUT(!m_serial->isOpened("COM9"), 2000);
        int states = 0;
        QVERIFY(!worker.probeStatus(1, &states));
        QVERIFY(!worker.enableAll(1, false));
        m_serial->close("COM9");
        m_serial->close("COM9");   // closing twice is harmless
    }

    void wrapperPorts()
    {
        startBox({}, false);
        const std::vector<std::string> ports = m_serial->getPortList();
        QCOMPARE(ports, std::vector<std::string>{"COM9"});
        QVERIFY(!m_serial->open("COM9", 0));    // "Custom" baud
        QVERIFY(!m_serial->open("COM4", 9600)); // not present
        QVERIFY(m_serial->open("COM9", 9600));
        QVERIFY(m_serial->open("COM9", 9600));  // already open
        SeariWrapper other;
        QVERIFY(!other.open("COM9", 9600));     // open elsewhere
        QVERIFY(m_serial->isOpened("COM9"));
        m_serial->close("COM9");
        QVERIFY(!m_serial->isOpened("COM9"));
        unsigned char buf[8];
        QCOMPARE(m_serial->read("COM9", buf, 8, 10), -1);
        QCOMPARE(m_serial->write("COM9", buf, 8), -1);
    }

    void channelCounts_data()
    {
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("taken");
        QTest::newRow("4") << 4 << 4;
        QTest::newRow("8") << 8 << 8;
        QTest::newRow("16") << 16 << 16;
        QTest::newRow("12") << 12 << 8;
        QTest::newRow("0") << 0 << 8;
    }
    void channelCounts()
    {
        QFETCH(int, asked);
        QFETCH(int, taken);
        ProbeSerialWorker worker(nullptr, QStringLiteral("COM9"));
        QCOMPARE(worker.channelCount(), 8);
        worker.setChannelCount(asked);
        QCOMPARE(worker.channelCount(), taken);
    }

    // ---- command thread --------------------------------------------------

    void queueHoldsTen()
    {
        startBox({QStringLiteral("address=1")});
        ProbeStation station(m_serial.get(), QStringLiteral("COM9"));
        for (quint64 i = 1; i <= 10; ++i)
            QVERIFY(station.enqueueProbeCommand(command(ProbeCommand::ReadStates, i)));
        QVERIFY(!station.enqueueProbeCommand(command(ProbeCommand::ReadStates, 11)));
        QCOMPARE(station.queuedCount(), 10);
        station.start();
        QTRY_VERIFY_WITH_TIMEOUT(station.queuedCount() < 10, 3000);
        QVERIFY(station.enqueueProbeCommand(command(ProbeCommand::ReadStates, 12)));
        station.requestStop();
        QVERIFY(station.wait(5000));
    }

    void commandsRunInOrderWithTheirSignals()
    {
        startBox({QStringLiteral("address=1")});
        ProbeStation station(m_serial.get(), QStringLiteral("COM9"));
        StationLog log;
        log.attach(&station);
        int status = -1;
        QVERIFY(station.handshake(1, &status));   // before start, in this thread
        QCOMPARE(status, 0);
        QVERIFY(station.enqueueProbeCommand(command(ProbeCommand::SetOne, 1, 1, true, 0)));
        QVERIFY(station.enqueueProbeCommand(command(ProbeCommand::SelectOne, 2, 1, true, 2)));
        QVERIFY(station.enqueueProbeCommand(command(ProbeCommand::ReadStates, 3)));
        QVERIFY(station.enqueueProbeCommand(command(4, 4)));   // unknown: consumed silently
        QVERIFY(station.enqueueProbeCommand(command(ProbeCommand::SetAll, 5, 1, false)));
        QVERIFY(station.enqueueProbeCommand(command(ProbeCommand::ReadStates, 0)));
        station.start();
        QTRY_COMPARE_WITH_TIMEOUT(log.finishedIds.size(), 5, 5000);
        station.requestStop();
        QVERIFY(station.wait(5000));
        QCOMPARE(log.events, (QStringList{"done 1 3 0 1 1", "done 2 2 2 1 1", "status 4", "read 3 4",
                                          "done 3 0 -1 0 1", "done 5 1 -1 0 1", "status 0", "read 0 0",
                                          "done 0 0 -1 0 1"}));
        QCOMPARE(m_box->frames(),
                 (QStringList{frameText("read", readCoilsRequest(1, 8)),
                              frameText("write-single", writeCoilRequest(1, 0, true)),
                              frameText("write-multiple", writeAllCoilsRequest(1, 8, false)),
                              frameText("write-single", writeCoilRequest(1, 2, true)),
                              frameText("read", readCoilsRequest(1, 8)),
                              frameText("write-multiple", writeAllCoilsRequest(1, 8, false)),
                              frameText("read", readCoilsRequest(1, 8))}));
        QCOMPARE(m_box->loggedRelays(), 0);
    }

    void failedCommands()
    {
        startBox({QStringLiteral("address=1")});
        QVERIFY(m_box->fault(QStringLiteral("silence@1 write-multiple*")));
        QVERIFY(m_box->fault(QStringLiteral("silence@2 read*")));
        ProbeStation station(m_serial.get(), QStringLiteral("COM9"));
        StationLog log;
        log.attach(&station);
        QVERIFY(station.enqueueProbeCommand(command(ProbeCommand::SelectOne, 1, 1, true, 3)));
        QVERIFY(station.enqueueProbeCommand(command(ProbeCommand::ReadStates, 2)));
        QVERIFY(station.enqueueProbeCommand(command(ProbeCommand::ReadStates, 3)));
        station.start();
        QTRY_COMPARE_WITH_TIMEOUT(log.finishedIds.size(), 3, 5000);
        station.requestStop();
        QVERIFY(station.wait(5000));
        // The all-off of command 2 failed: no single-coil write followed it.
        // The second read got no answer: only its finished signal, failed.
        QCOMPARE(log.events, (QStringList{"done 1 2 3 1 0", "status 0", "read 2 0", "done 2 0 -1 0 1",
                                          "done 3 0 -1 0 0"}));
        for (const QString &f : m_box->frames())
            QVERIFY(!f.startsWith(QLatin1String("write-single")));
        QCOMPARE(m_box->loggedRelays(), 0);
    }

    void stopLeavesQueuedCommandsUnrun()
    {
        startBox({QStringLiteral("address=1")});
        auto station = std::make_unique<ProbeStation>(m_serial.get(), QStringLiteral("COM9"));
        StationLog log;
        log.attach(station.get());
        for (quint64 i = 1; i <= 4; ++i)
            QVERIFY(station->enqueueProbeCommand(command(ProbeCommand::ReadStates, i)));
        // The stop comes while the first read is under way: the thread waits
        // in that read's status signal until it has been asked to stop.
        QObject gate;
        connect(
            station.get(), &ProbeStation::probeStatus, &gate, [&] { station->requestStop(); },
            Qt::ConnectionType(Qt::BlockingQueuedConnection | Qt::SingleShotConnection));
        station->start();
        QTRY_VERIFY_WITH_TIMEOUT(station->isFinished(), 5000);
        QVERIFY(station->wait(5000));
        QTRY_COMPARE_WITH_TIMEOUT(log.finishedIds.size(), 1, 2000);
        QTest::qWait(50);
        QCOMPARE(log.finishedIds, QList<quint64>{1});
        QVERIFY(log.finishedOk.first());   // the command under way completed
        QCOMPARE(m_box->frames().size(), 1);
        station.reset();                   // the destructor drops the rest
    }
};

ORV_TEST_MAIN(TestProbeStation)
#include "tst_probestation.moc"
