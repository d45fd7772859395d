// The line transport of simulated instruments as a process: readiness,
// control lines, fault rules, reply order, the log, and that it leaves no
// process behind. It is reached only through the program's own ports.
#include "ports/ComPort.h"
#include "ports/UsbPort.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TestMain.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>

namespace {

// Takes the result of a single port read of at most 256 bytes, so a reply longer than the buffer
// is cut. A failed read becomes "<-1>", which no expected reply equals, while a read of no bytes
// gives an empty string; the silence checks compare against that. trimmed() drops the line end, so
// "2\r\n" compares as "2".
QString readLine(CommPortBase &port, unsigned timeoutMs = 2000)
{
    char buf[256];
    const int n = port.read(buf, sizeof buf, timeoutMs);
    return n < 0 ? QStringLiteral("<-1>") : QString::fromLatin1(buf, n).trimmed();
}

// True only when the port reports writing the whole byte count; a short or failing write is false.
bool send(CommPortBase &port, const QByteArray &bytes)
{
    return port.write(bytes.constData(), static_cast<unsigned>(bytes.size())) == bytes.size();
}

// Signal 0 sends nothing and only asks whether the process exists. Only ESRCH counts as gone, so
// another error such as a permission refusal reads as still running.
bool processGone(qint64 pid)
{
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

} // namespace

class TestLineSim : public QObject
{
    Q_OBJECT

private:
    // Only gives ORVANTA_PORTS_CONFIG a path in a fresh folder; no file is written there.
    QTemporaryDir m_dir;

private slots:
    // Runs once before every test, so each port created later sees these variables: a settings
    // path with no file behind it, and serial and VISA autoscan switched off.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("ORVANTA_PORTS_CONFIG", m_dir.filePath(QStringLiteral("none.ini")).toUtf8());
        qputenv("ORVANTA_SERIAL_AUTOSCAN", "0");
        qputenv("ORVANTA_VISA_AUTOSCAN", "0");
    }

    // Both links at once; the log names the link of every line, in order,
    // with what was sent and what happened.
    void twoLinksAndLog()
    {
        SimProcess sim;
        QVERIFY2(sim.start(), qPrintable(sim.errorString()));
        QVERIFY(sim.ptyPath().startsWith(QStringLiteral("/dev/pts/")));
        QVERIFY(sim.tcpPort() > 0);
        // The mapping lasts for this scope and must exist before open(), which resolves COM3 to
        // the simulator's terminal link.
        ScopedEnv serial("ORVANTA_SERIAL_MAP", "COM3=" + sim.ptyLink());
        ComPort com;
        QVERIFY2(com.open("COM3", 9600), qPrintable(com.lastError()));
        com.setTerminalChar(true, '\n');
        UsbPort usb;
        QVERIFY(usb.open(sim.socketResource().toLatin1().constData(), 0));

        QVERIFY(send(com, "*IDN?\n"));
        QCOMPARE(readLine(com), QStringLiteral("ORVANTA,LINESIM,0001,1.0"));
        QVERIFY(send(usb, "COUNT?\r\n"));
        QCOMPARE(readLine(usb), QStringLiteral("2"));
        QVERIFY(send(com, ":OUTP OFF\r"));
        // The third command gets no reply that could be read, so the test waits until the process
        // has logged three received lines before comparing them.
        QVERIFY(sim.waitForReceived(3));
        QCOMPARE(sim.received(), (QStringList{"*IDN?", "COUNT?", ":OUTP OFF"}));
        // Filtering by the link name keeps only what came in over the socket.
        QCOMPARE(sim.received(QStringLiteral("tcp1")), QStringList{"COUNT?"});

        const QList<SimProcess::LogEntry> log = sim.log();
        QVERIFY(log.size() >= 6);
        bool sawSent = false;
        double last = 0;
        for (const SimProcess::LogEntry &e : log) {
            QVERIFY(e.time >= last);
            last = e.time;
            // sawSent is overwritten at every later pty send, so the check holds only if the last
            // line sent on the terminal is the identity reply.
            if (e.direction == '>' && e.link == QLatin1String("pty"))
                sawSent = e.text == "ORVANTA,LINESIM,0001,1.0\n";
        }
        QVERIFY(sawSent);
        // The count in the state reply matches the three received lines above.
        QCOMPARE(sim.control(QStringLiteral("state")), QStringLiteral("OK lines=3"));
    }

    // Each row is one control line and its exact reply; a rejected line starts with ERR and
    // repeats the part it refused.
    void controlLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("reply");
        QTest::newRow("ping") << "ping" << "OK pong";
        QTest::newRow("rule without match") << "fault delay:100" << "ERR a rule needs an action and a match: delay:100";
        QTest::newRow("unknown action") << "fault explode *" << "ERR unknown action: explode";
        QTest::newRow("bad calls") << "fault silence@0 *" << "ERR bad calls: 0";
        QTest::newRow("delay without time") << "fault delay *" << "ERR delay needs milliseconds: delay";
        QTest::newRow("unknown option") << "set colour=red" << "ERR unknown option: colour=red";
        QTest::newRow("unknown line") << "dance" << "ERR unknown control line: dance";
    }
    void controlLines()
    {
        QFETCH(QString, line);
        QFETCH(QString, reply);
        SimProcess sim;
        QVERIFY2(sim.start(), qPrintable(sim.errorString()));
        QCOMPARE(sim.control(line), reply);
    }

    // Rules given at start, options for the personality, other line ends.
    void startOptions()
    {
        // "silence@2 *IDN?" silences only the second *IDN?, so the replies go: answered, nothing
        // within 300 ms, answered.
        SimProcess::Options o;
        o.faults << QStringLiteral("silence@2 *IDN?");
        o.settings << QStringLiteral("identity=KEITHLEY INSTRUMENTS INC.,MODEL 2400,1234567,C30");
        // Commands end at CR and replies at CR LF, so the port stops reading at '\r'.
        o.extraArgs << QStringLiteral("--rx-term") << QStringLiteral("cr") << QStringLiteral("--tx-term")
                    << QStringLiteral("crlf");
        SimProcess sim(o);
        QVERIFY2(sim.start(), qPrintable(sim.errorString()));
        ScopedEnv serial("ORVANTA_SERIAL_MAP", "COM4=" + sim.ptyLink());
        ComPort com;
        QVERIFY(com.open("COM4", 9600));
        com.setTerminalChar(true, '\r');
        QVERIFY(send(com, "*IDN?\r"));
        QCOMPARE(readLine(com), QStringLiteral("KEITHLEY INSTRUMENTS INC.,MODEL 2400,1234567,C30"));
        QVERIFY(send(com, "*IDN?\r"));
        QCOMPARE(readLine(com, 300), QString());
        QVERIFY(send(com, "*IDN?\r"));
        QCOMPARE(readLine(com), QStringLiteral("KEITHLEY INSTRUMENTS INC.,MODEL 2400,1234567,C30"));
        // LF alone ends no command here.
        QVERIFY(send(com, "*IDN?\n"));
        QCOMPARE(readLine(com, 300), QString());
    }

    // An unknown action in the start rules keeps the process from becoming ready; start() gives up
    // within 5000 ms and says why.
    void badStart()
    {
        SimProcess::Options o;
        o.faults << QStringLiteral("explode *");
        SimProcess sim(o);
        QVERIFY(!sim.start(5000));
        QVERIFY(sim.errorString().contains(QStringLiteral("did not become ready")));
    }

    // A delayed reply holds back the replies after it, as on an instrument
    // that works through its input in order; an unasked line goes out at once.
    void replyOrder()
    {
        SimProcess sim;
        QVERIFY2(sim.start(), qPrintable(sim.errorString()));
        // Only "ECHO a" is delayed, by 300 ms; "ECHO b" waits behind it.
        QVERIFY(sim.addFault(QStringLiteral("delay:300 ECHO a")));
        ScopedEnv serial("ORVANTA_SERIAL_MAP", "COM4=" + sim.ptyLink());
        ComPort com;
        QVERIFY(com.open("COM4", 9600));
        com.setTerminalChar(true, '\n');
        QVERIFY(send(com, "ECHO a\nECHO b\n"));
        // Waiting until both commands are received places the unasked line after them in time, yet
        // it still arrives first.
        QVERIFY(sim.waitForReceived(2));
        QVERIFY(sim.sendUnasked(QStringLiteral("early\\n")));
        QCOMPARE(readLine(com), QStringLiteral("early"));
        // The timer starts only after "early" is read, and some of the 300 ms has passed by then,
        // so the bound is 150 ms rather than 300.
        QElapsedTimer t;
        t.start();
        QCOMPARE(readLine(com), QStringLiteral("a"));
        // Only 50 ms are allowed for "b": it goes out right after "a" instead of being delayed on
        // its own.
        QCOMPARE(readLine(com, 50), QStringLiteral("b"));
        QVERIFY(t.elapsed() >= 150);
    }

    // Stopping ends the process; so does the end of its control input (the
    // process that started it went away).
    void noProcessLeft()
    {
        qint64 pid = 0;
        {
            SimProcess sim;
            QVERIFY2(sim.start(), qPrintable(sim.errorString()));
            pid = sim.pid();
            QVERIFY(pid > 0);
            QVERIFY(!processGone(pid));
        }
        QVERIFY(processGone(pid));

        SimProcess sim;
        QVERIFY2(sim.start(), qPrintable(sim.errorString()));
        const QString link = sim.ptyLink();
        QVERIFY(QFileInfo::exists(link));
        QCOMPARE(sim.control(QStringLiteral("quit")), QStringLiteral("OK"));
        // QTRY_VERIFY polls until the process has exited after "quit".
        QTRY_VERIFY(!sim.isRunning() || processGone(sim.pid()));
        // stop() still succeeds on a process that has already ended by itself, and it removes the
        // terminal link.
        QVERIFY(sim.stop());
        QVERIFY(!QFileInfo::exists(link));
    }
};

ORV_TEST_GUILESS_MAIN(TestLineSim)
#include "tst_linesim.moc"
