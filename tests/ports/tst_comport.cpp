// The serial port against a simulator process on a real pseudo-terminal,
// named "COM7" through the serial name map.
#include "ports/ComPort.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TestMain.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

namespace {

// One read as text; "<-1>" for a failure, "" for a time-out.
QString readText(ComPort &port, unsigned len = 256, unsigned timeoutMs = 2000)
{
    QByteArray buf(static_cast<int>(len), '\0');
    const int n = port.read(buf.data(), len, timeoutMs);
    if (n < 0)
        return QStringLiteral("<-1>");
    return QString::fromLatin1(buf.constData(), n);
}

bool send(ComPort &port, const QByteArray &line)
{
    return port.write(line.constData(), static_cast<unsigned>(line.size())) == line.size();
}

} // namespace

class TestComPort : public QObject
{
    Q_OBJECT

private:
    SimProcess m_sim;
    QTemporaryDir m_dir;
    std::unique_ptr<ScopedEnv> m_map;

    bool openLoopback(ComPort &port)
    {
        return port.open("COM7", 9600);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("ORVANTA_PORTS_CONFIG", m_dir.filePath(QStringLiteral("none.ini")).toUtf8());
        qputenv("ORVANTA_SERIAL_AUTOSCAN", "0");
        QVERIFY2(m_sim.start(), qPrintable(m_sim.errorString()));
        m_map = std::make_unique<ScopedEnv>("ORVANTA_SERIAL_MAP",
                                            "COM7=" + m_sim.ptyLink() + ";COM9=/dev/null");
    }

    void init()
    {
        QVERIFY(m_sim.clearFaults());
    }

    void cleanupTestCase()
    {
        m_map.reset();
        QVERIFY(m_sim.stop());
    }

    // Trimmed and upper-cased, the name must read COM<n>.
    void openName_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("shown");
        QTest::newRow("blanks and lower case") << QByteArray("  com7 ") << true << "COM7";
        QTest::newRow("COM0") << QByteArray("COM0") << false << "COM0";
        QTest::newRow("COM") << QByteArray("COM") << false << "COM";
        QTest::newRow("COM3A") << QByteArray("com3a") << false << "COM3A";
        QTest::newRow("empty") << QByteArray("") << false << "";
    }
    void openName()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, opens);
        QFETCH(QString, shown);
        ComPort port;
        QCOMPARE(port.open(name.constData(), 9600), opens);
        QCOMPARE(port.isOpen(), opens);
        if (opens) {
            QCOMPARE(port.portName(), shown);
            QVERIFY(port.lastError().isEmpty());
        } else {
            QCOMPARE(port.lastError(), QStringLiteral("无效串口名称: %1").arg(shown));
            QVERIFY(port.portName().isEmpty());
        }
    }

    void openNullName()
    {
        ComPort port;
        QVERIFY(!port.open(nullptr, 9600));
        QCOMPARE(port.lastError(), QStringLiteral("无效串口名称: "));
    }

    // An open port is closed first, and stays closed when the new open fails.
    void reopenClosesFirst()
    {
        ComPort port;
        QVERIFY(openLoopback(port));
        QVERIFY(!port.open("COM0", 9600));
        QVERIFY(!port.isOpen());
        QVERIFY(openLoopback(port));
        QVERIFY(!port.open("COM8", 9600));   // nothing behind COM8
        QVERIFY(!port.isOpen());
        QCOMPARE(port.lastError(), QStringLiteral("打开COM8失败: No such file or directory (2)"));
        // The first open's hold on COM7 is gone.
        ComPort other;
        QVERIFY2(openLoopback(other), qPrintable(other.lastError()));
    }

    void exclusiveAccess()
    {
        ComPort first;
        ComPort second;
        QVERIFY(openLoopback(first));
        QVERIFY(!openLoopback(second));
        QCOMPARE(second.lastError(), QStringLiteral("打开COM7失败: Device or resource busy (16)"));
        first.close();
        QVERIFY2(openLoopback(second), qPrintable(second.lastError()));
    }

    // The failure texts of the steps of open, and the port closed after each.
    void openRefusals_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("baud");
        QTest::addColumn<QString>("error");
        QTest::newRow("not a terminal") << QByteArray("COM9") << 9600
                                        << "读取COM9串口参数失败: Inappropriate ioctl for device (25)";
        QTest::newRow("baud 0 would hang up") << QByteArray("COM7") << 0
                                              << "设置COM7串口参数失败: Invalid argument (22)";
        QTest::newRow("no such rate") << QByteArray("COM7") << 12345 << "设置COM7串口参数失败: Invalid argument (22)";
        QTest::newRow("negative rate") << QByteArray("COM7") << -9600 << "设置COM7串口参数失败: Invalid argument (22)";
    }
    void openRefusals()
    {
        QFETCH(QByteArray, name);
        QFETCH(int, baud);
        QFETCH(QString, error);
        ComPort port;
        QVERIFY(!port.open(name.constData(), baud));
        QCOMPARE(port.lastError(), error);
        QVERIFY(!port.isOpen());
        QVERIFY(port.portName().isEmpty());
        ComPort other;
        QVERIFY2(openLoopback(other), qPrintable(other.lastError()));
    }

    void argumentErrors()
    {
        ComPort port;
        char buf[8];
        QCOMPARE(port.write("x", 1), -1);
        QCOMPARE(port.lastError(), QStringLiteral("串口未打开或写入参数无效"));
        QCOMPARE(port.read(buf, sizeof buf, 10), -1);
        QCOMPARE(port.lastError(), QStringLiteral("串口未打开或读取参数无效"));
        QVERIFY(openLoopback(port));
        QCOMPARE(port.write("x", 0), -1);
        QCOMPARE(port.lastError(), QStringLiteral("串口未打开或写入参数无效"));
        QCOMPARE(port.write(nullptr, 3), -1);
        QCOMPARE(port.read(nullptr, 8, 10), -1);
        QCOMPARE(port.lastError(), QStringLiteral("串口未打开或读取参数无效"));
        QCOMPARE(port.read(buf, 0, 10), -1);
    }

    void queryRoundTrip()
    {
        ComPort port;
        QVERIFY(openLoopback(port));
        port.setTerminalChar(true, '\n');
        QVERIFY(send(port, "*IDN?\n"));
        QCOMPARE(readText(port), QStringLiteral("ORVANTA,LINESIM,0001,1.0"));
        QCOMPARE(m_sim.received(QStringLiteral("pty")).last(), QStringLiteral("*IDN?"));
    }

    // A line written just before the close still reaches the instrument
    // (the last command before a close is often an output off), also when
    // the port is opened again at once.
    void closeLetsWrittenLinesLeave()
    {
        const int before = m_sim.received(QStringLiteral("pty")).size();
        for (int i = 0; i < 20; ++i) {
            ComPort port;
            QVERIFY(openLoopback(port));
            QVERIFY(send(port, QByteArray(":OUTP OFF ") + QByteArray::number(i) + "\n"));
            port.close();
        }
        QVERIFY(m_sim.waitForReceived(before + 20, 5000));
        const QStringList lines = m_sim.received(QStringLiteral("pty")).mid(before);
        for (int i = 0; i < 20; ++i)
            QCOMPARE(lines.value(i), QStringLiteral(":OUTP OFF %1").arg(i));
    }

    // CR framing: the LF after a CR is dropped in front of the next line,
    // and the second line is handed out from what is pending.
    void crFramedLines()
    {
        ComPort port;
        QVERIFY(openLoopback(port));
        port.setTerminalChar(true, '\r');
        QVERIFY(send(port, "RAW 12.5\\r\\n3.0\\r\r"));
        QCOMPARE(readText(port), QStringLiteral("12.5"));
        QCOMPARE(readText(port, 256, 50), QStringLiteral("3.0"));
        QCOMPARE(port.pendingBytes(), 0);
    }

    // A line of exactly the buffer's size fits; a longer one is thrown away
    // with its text and the read goes on with the next line.
    void bufferSizes()
    {
        ComPort port;
        QVERIFY(openLoopback(port));
        port.setTerminalChar(true, '\n');
        QVERIFY(send(port, "ECHO 12345678\n"));
        QCOMPARE(readText(port, 8), QStringLiteral("12345678"));

        QVERIFY(send(port, "ECHO " + QByteArray(300, 'x') + "\nECHO next\n"));
        QCOMPARE(readText(port, 64), QStringLiteral("next"));
        QCOMPARE(port.lastError(), QStringLiteral("串口响应超过读取缓冲区长度"));

        QVERIFY(send(port, "ECHO " + QByteArray(100, 'y') + "\n"));
        QElapsedTimer t;
        t.start();
        QCOMPARE(readText(port, 64, 300), QString());
        QVERIFY(t.elapsed() >= 290);
        QCOMPARE(port.lastError(), QStringLiteral("串口响应超过读取缓冲区长度"));
        QCOMPARE(port.pendingBytes(), 0);
    }

    // Raw mode hands out what arrived, at most 256 bytes per read.
    void rawReads()
    {
        ComPort port;
        QVERIFY(openLoopback(port));
        QVERIFY(send(port, "RAW " + QByteArray(1000, 'r') + "\n"));
        QByteArray all;
        QByteArray buf(1000, '\0');
        while (all.size() < 1000) {
            const int n = port.read(buf.data(), 1000, 1000);
            QVERIFY(n > 0 && n <= 256);
            all += buf.left(n);
        }
        QCOMPARE(all, QByteArray(1000, 'r'));
        // Switching line mode off drops what was pending.
        port.setTerminalChar(true, '\n');
        QVERIFY(send(port, "RAW a\\nb\n"));
        QCOMPARE(readText(port), QStringLiteral("a"));
        QCOMPARE(port.pendingBytes(), 1);
        port.setTerminalChar(false, '\n');
        QCOMPARE(port.pendingBytes(), 0);
    }

    // A time-out returns 0, not -1, and keeps the last error.
    void timeoutKeepsLastError()
    {
        ComPort port;
        QVERIFY(openLoopback(port));
        port.setTerminalChar(true, '\n');
        QCOMPARE(port.write("x", 0), -1);
        const QString before = port.lastError();
        QVERIFY(send(port, "NO REPLY\n"));
        QElapsedTimer t;
        t.start();
        char buf[32];
        QCOMPARE(port.read(buf, sizeof buf, 200), 0);
        QVERIFY(t.elapsed() >= 195 && t.elapsed() < 1500);
        QCOMPARE(port.lastError(), before);
    }

    void zeroTimeoutMeansTwoSeconds()
    {
        ComPort port;
        QVERIFY(openLoopback(port));
        QElapsedTimer t;
        t.start();
        char buf[32];
        QCOMPARE(port.read(buf, sizeof buf, 0), 0);
        QVERIFY2(t.elapsed() >= 1990 && t.elapsed() < 3000, qPrintable(QString::number(t.elapsed())));
    }

    void delayedReply()
    {
        QVERIFY(m_sim.addFault(QStringLiteral("delay:300 *IDN?")));
        ComPort port;
        QVERIFY(openLoopback(port));
        port.setTerminalChar(true, '\n');
        QVERIFY(send(port, "*IDN?\n"));
        QElapsedTimer t;
        t.start();
        QCOMPARE(readText(port), QStringLiteral("ORVANTA,LINESIM,0001,1.0"));
        QVERIFY(t.elapsed() >= 250);
    }

    void silence()
    {
        QVERIFY(m_sim.addFault(QStringLiteral("silence *IDN?")));
        ComPort port;
        QVERIFY(openLoopback(port));
        port.setTerminalChar(true, '\n');
        QVERIFY(send(port, "*IDN?\n"));
        QCOMPARE(readText(port, 256, 300), QString());
        QVERIFY(port.lastError().isEmpty());
    }

    // Part of a line is no line; when the rest comes, the whole line is read.
    void partialReply()
    {
        QVERIFY(m_sim.addFault(QStringLiteral("partial:5@1 *IDN?")));
        QVERIFY(m_sim.addFault(QStringLiteral("partial:5:400@2 *IDN?")));
        ComPort port;
        QVERIFY(openLoopback(port));
        port.setTerminalChar(true, '\n');
        QVERIFY(send(port, "*IDN?\n"));
        QCOMPARE(readText(port, 256, 300), QString());
        QCOMPARE(port.pendingBytes(), 5);
        port.discardInput();
        QCOMPARE(port.pendingBytes(), 0);
        QVERIFY(send(port, "*IDN?\n"));
        QElapsedTimer t;
        t.start();
        QCOMPARE(readText(port), QStringLiteral("ORVANTA,LINESIM,0001,1.0"));
        QVERIFY(t.elapsed() >= 350);
    }

    // A line that comes after its read gave up is handed to the next read,
    // unless the caller drops the input first.
    void lateLine()
    {
        QVERIFY(m_sim.addFault(QStringLiteral("delay:400 ECHO first")));
        ComPort port;
        QVERIFY(openLoopback(port));
        port.setTerminalChar(true, '\n');
        QVERIFY(send(port, "ECHO first\n"));
        QCOMPARE(readText(port, 256, 150), QString());
        QVERIFY(send(port, "ECHO second\n"));
        QCOMPARE(readText(port), QStringLiteral("first"));
        QCOMPARE(readText(port), QStringLiteral("second"));

        QVERIFY(send(port, "ECHO first\n"));
        QCOMPARE(readText(port, 256, 150), QString());
        QTest::qWait(400);
        port.discardInput();
        QVERIFY(send(port, "ECHO second\n"));
        QCOMPARE(readText(port), QStringLiteral("second"));
    }

    // The other end vanishing is a failure at once, never a time-out; a new
    // pseudo-terminal behind the same name opens again.
    void closedPeer()
    {
        ComPort port;
        QVERIFY(openLoopback(port));
        port.setTerminalChar(true, '\n');
        std::thread closer([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            m_sim.closeLinks(QStringLiteral("pty"));
        });
        QElapsedTimer t;
        t.start();
        char buf[64];
        const int n = port.read(buf, sizeof buf, 10000);
        const qint64 waited = t.elapsed();
        closer.join();
        QCOMPARE(n, -1);
        QVERIFY2(waited < 2000, qPrintable(QString::number(waited)));
        QVERIFY(port.isLinkLost());
        QCOMPARE(port.lastError(), QStringLiteral("串口读取失败: Input/output error (5)"));
        QCOMPARE(port.read(buf, sizeof buf, 5000), -1);
        QCOMPARE(port.write("*IDN?\n", 6), -1);
        QCOMPARE(port.lastError(), QStringLiteral("串口写入失败: Input/output error (5)"));

        QVERIFY(!port.open("COM7", 9600));   // the device is gone
        QVERIFY(m_sim.reopenPty());
        QVERIFY2(openLoopback(port), qPrintable(port.lastError()));
        QVERIFY(!port.isLinkLost());
        QVERIFY(send(port, "*IDN?\n"));
        QCOMPARE(readText(port), QStringLiteral("ORVANTA,LINESIM,0001,1.0"));
    }

    // The instrument dropping the link in answer to a command.
    void closedByFault()
    {
        QVERIFY(m_sim.addFault(QStringLiteral("close :OUTP?")));
        ComPort port;
        QVERIFY(openLoopback(port));
        port.setTerminalChar(true, '\n');
        QVERIFY(send(port, ":OUTP?\n"));
        QElapsedTimer t;
        t.start();
        QCOMPARE(readText(port, 256, 10000), QStringLiteral("<-1>"));
        QVERIFY(t.elapsed() < 3000);
        QVERIFY(port.isLinkLost());
        QVERIFY(m_sim.reopenPty());
    }

    // The simulator process dying takes the pseudo-terminal with it.
    void simulatorKilled()
    {
        SimProcess own;
        QVERIFY2(own.start(), qPrintable(own.errorString()));
        ScopedEnv map("ORVANTA_SERIAL_MAP", "COM5=" + own.ptyLink());
        ComPort port;
        QVERIFY(port.open("COM5", 115200));
        QVERIFY(own.stop());
        char buf[16];
        QElapsedTimer t;
        t.start();
        QCOMPARE(port.read(buf, sizeof buf, 10000), -1);
        QVERIFY(t.elapsed() < 3000);
        QVERIFY(port.isLinkLost());
    }
};

ORV_TEST_GUILESS_MAIN(TestComPort)
#include "tst_comport.moc"
