// The VISA layer and the VISA port against a simulator process on loopback
// TCP, reached under a real-looking USB resource name through the VISA name
// map.
#include "platform/Visa.h"
#include "ports/UsbPort.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TestMain.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

namespace {

const char *const kUsbName = "USB0::0x05E6::0x2450::04400001::INSTR";

QByteArray readBytes(UsbPort &port, unsigned len = 256, unsigned timeoutMs = 2000)
{
    QByteArray buf(static_cast<int>(len), '\0');
    const int n = port.read(buf.data(), len, timeoutMs);
    if (n < 0)
        return QByteArrayLiteral("<-1>");
    return buf.left(n);
}

bool send(UsbPort &port, const QByteArray &line)
{
    return port.write(line.constData(), static_cast<unsigned>(line.size())) == line.size();
}

} // namespace

class TestUsbPort : public QObject
{
    Q_OBJECT

private:
    SimProcess m_sim;
    QTemporaryDir m_dir;
    std::unique_ptr<ScopedEnv> m_map;

    static bool openMapped(UsbPort &port) { return port.open(kUsbName, 0); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("ORVANTA_PORTS_CONFIG", m_dir.filePath(QStringLiteral("none.ini")).toUtf8());
        qputenv("ORVANTA_VISA_AUTOSCAN", "0");
        QVERIFY2(m_sim.start(), qPrintable(m_sim.errorString()));
        m_map = std::make_unique<ScopedEnv>("ORVANTA_VISA_MAP",
                                            QString::fromLatin1(kUsbName) + "=" + m_sim.socketResource());
    }

    void init()
    {
        QVERIFY(m_sim.clearFaults());
        VisaLayer::setFaultRules({});
    }

    void cleanupTestCase()
    {
        m_map.reset();
        QVERIFY(m_sim.stop());
    }

    // Open sets time-out, terminator and END; the reply keeps its terminator.
    void openAndQuery()
    {
        UsbPort port;
        QCOMPARE(QString::fromStdString(port.firstPort()), QString::fromLatin1(kUsbName));
        QVERIFY(openMapped(port));
        QCOMPARE(port.resourceName(), QString::fromLatin1(kUsbName));
        QCOMPARE(port.lastStatusText(),
                 QStringLiteral("viSetAttribute(SEND_END_EN): VI_SUCCESS: the operation completed successfully. (0x0)"));
        QVERIFY(send(port, "*IDN?\n"));
        QCOMPARE(readBytes(port, 100), QByteArray("ORVANTA,LINESIM,0001,1.0\n"));
        QCOMPARE(port.lastStatusText(), QStringLiteral("viRead: VI_SUCCESS_TERM_CHAR: the termination character "
                                                       "was read. (0x3fff0005)"));
        QVERIFY(m_sim.received().contains(QStringLiteral("*IDN?")));
        port.close();
        QVERIFY(port.isSpent());
        QVERIFY(port.availablePorts().empty());
        LogCapture log;
        QCOMPARE(port.write("*IDN?\n", 6), -1);
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("Write error")));
    }

    // The socket resource opens under its own name too; two replies that
    // arrive together are handed out one per read.
    void socketNameAndTwoLines()
    {
        UsbPort port;
        QVERIFY(port.open(m_sim.socketResource().toLatin1().constData(), 0));
        QVERIFY(send(port, "RAW 1.5\\n2.5\\n\n"));
        QCOMPARE(readBytes(port), QByteArray("1.5\n"));
        QCOMPARE(readBytes(port, 256, 50), QByteArray("2.5\n"));
    }

    void unreachableEndpoint()
    {
        ScopedEnv map("ORVANTA_VISA_MAP", QString::fromLatin1(kUsbName) + "=TCPIP0::127.0.0.1::1::SOCKET");
        LogCapture log;
        UsbPort port;
        QVERIFY(!port.open(kUsbName, 0));
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("Error opening device:%1").arg(VI_ERROR_RSRC_NFOUND)));
        QVERIFY(port.isSpent());
    }

    void zeroTimeoutMeansTwoSeconds()
    {
        UsbPort port;
        QVERIFY(openMapped(port));
        QVERIFY(send(port, "NO REPLY\n"));
        QElapsedTimer t;
        t.start();
        QCOMPARE(readBytes(port, 64, 0), QByteArray());
        QVERIFY2(t.elapsed() >= 1990 && t.elapsed() < 3000, qPrintable(QString::number(t.elapsed())));
        QVERIFY(port.lastStatusText().startsWith(QStringLiteral("viRead: VI_ERROR_TMO")));
        QVERIFY(port.isOpen());
    }

    // A time-out after part of a reply is a time-out: the truncated number
    // is not handed on, and its rest, arriving late or never, answers nothing.
    void partialReplyIsTimeout()
    {
        QVERIFY(m_sim.addFault(QStringLiteral("partial:6:500 ECHO 1.234567E-03")));
        QVERIFY(m_sim.addFault(QStringLiteral("partial:4 ECHO 9.87654E+00")));
        UsbPort port;
        QVERIFY(openMapped(port));
        LogCapture log;
        QVERIFY(send(port, "ECHO 1.234567E-03\n"));
        QCOMPARE(readBytes(port, 256, 300), QByteArray());
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("读取超时")));
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("Error reading from device:%1--->1.2345").arg(VI_ERROR_TMO)));
        // The rest comes 200 ms after the next request went out.
        QVERIFY(send(port, "ECHO 7\n"));
        QCOMPARE(readBytes(port), QByteArray("7\n"));

        // The rest never comes: the next request's reply goes with it (a
        // time-out, not a wrong value), and the one after is in step again.
        QVERIFY(send(port, "ECHO 9.87654E+00\n"));
        QCOMPARE(readBytes(port, 256, 300), QByteArray());
        QVERIFY(send(port, "ECHO 8\n"));
        QCOMPARE(readBytes(port, 256, 300), QByteArray());
        QVERIFY(send(port, "ECHO 6\n"));
        QCOMPARE(readBytes(port), QByteArray("6\n"));
        QVERIFY(port.isOpen());
    }

    // Framing off: a time-out hands out what had come.
    void unframedTimeoutReturnsCount()
    {
        QVERIFY(m_sim.addFault(QStringLiteral("partial:12 ECHO 0123456789ABCDEF")));
        UsbPort port;
        QVERIFY(openMapped(port));
        port.setTerminalChar(false, '\n');
        QCOMPARE(port.lastStatusText(), QStringLiteral("viSetAttribute(SEND_END_EN:setTerminalChar): VI_SUCCESS: the "
                                                       "operation completed successfully. (0x0)"));
        QVERIFY(send(port, "ECHO 0123456789ABCDEF\n"));
        QByteArray got;
        QElapsedTimer t;
        t.start();
        while (got.size() < 12 && t.elapsed() < 2000)
            got += readBytes(port, 64, 200);
        QCOMPARE(got, QByteArray("0123456789AB"));
        QCOMPARE(readBytes(port, 64, 200), QByteArray());
        port.setTerminalChar(true, ';');
        QVERIFY(send(port, "RAW a;b;\n"));
        QCOMPARE(readBytes(port), QByteArray("a;"));
    }

    // A reply longer than the buffer: its head is handed out and the rest of
    // that line is thrown away, not read as the next reply.
    void longReplyTailDropped()
    {
        UsbPort port;
        QVERIFY(openMapped(port));
        QVERIFY(send(port, "ECHO " + QByteArray(40, 'x') + QByteArray(300, 'y') + "\n"));
        QCOMPARE(readBytes(port, 40), QByteArray(40, 'x'));
        QVERIFY(send(port, "ECHO next\n"));
        QCOMPARE(readBytes(port, 40), QByteArray("next\n"));
        // Exactly the buffer's size with the terminator is no long reply.
        QVERIFY(send(port, "ECHO 1234\n"));
        QCOMPARE(readBytes(port, 5), QByteArray("1234\n"));
        QVERIFY(send(port, "ECHO 5\n"));
        QCOMPARE(readBytes(port, 5), QByteArray("5\n"));
    }

    // A reply that comes after its read gave up does not answer the next request.
    void lateLineDropped()
    {
        QVERIFY(m_sim.addFault(QStringLiteral("delay:300 ECHO first")));
        UsbPort port;
        QVERIFY(openMapped(port));
        QVERIFY(send(port, "ECHO first\n"));
        QCOMPARE(readBytes(port, 64, 100), QByteArray());
        QTest::qWait(400);
        LogCapture log;
        QVERIFY(send(port, "ECHO second\n"));
        QCOMPARE(readBytes(port, 64), QByteArray("second\n"));
        QVERIFY(log.containsFragment(QStringLiteral("first")));
    }

    void delayedReply()
    {
        QVERIFY(m_sim.addFault(QStringLiteral("delay:300 *IDN?")));
        UsbPort port;
        QVERIFY(openMapped(port));
        QVERIFY(send(port, "*IDN?\n"));
        QElapsedTimer t;
        t.start();
        QCOMPARE(readBytes(port), QByteArray("ORVANTA,LINESIM,0001,1.0\n"));
        QVERIFY(t.elapsed() >= 250);
    }

    // The instrument closing the connection: read fails at once, the port is
    // spent, every later call fails.
    void closedPeer()
    {
        QVERIFY(m_sim.addFault(QStringLiteral("close :OUTP?")));
        UsbPort port;
        QVERIFY(openMapped(port));
        QVERIFY(send(port, ":OUTP?\n"));
        LogCapture log;
        QElapsedTimer t;
        t.start();
        QCOMPARE(readBytes(port, 32, 10000), QByteArray("<-1>"));
        QVERIFY(t.elapsed() < 3000);
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("读取错误")));
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("viRead failed with error: VI_ERROR_CONN_LOST: the connection to "
                                                  "the resource has been lost.")));
        QVERIFY(port.isSpent());
        QCOMPARE(readBytes(port), QByteArray("<-1>"));
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("Read error")));
    }

    // Closed while idle: the next write finds the connection gone.
    void closedPeerBeforeWrite()
    {
        UsbPort port;
        QVERIFY(openMapped(port));
        QVERIFY(m_sim.closeLinks(QStringLiteral("tcp")));
        QTest::qWait(50);
        LogCapture log;
        QCOMPARE(port.write("*IDN?\n", 6), -1);
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("Error write value:%1").arg(VI_ERROR_CONN_LOST)));
        QVERIFY(port.isSpent());
        QCOMPARE(readBytes(port), QByteArray("<-1>"));
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("Read error")));
        QVERIFY(!port.open(kUsbName, 0));
    }

    // A failed write spends the port.
    void failedWriteSpends()
    {
        UsbPort port;
        QVERIFY(openMapped(port));
        QVERIFY(VisaLayer::setFaultRules("viWrite=status:-1073807298@1"));
        QCOMPARE(port.write("*IDN?\n", 6), -1);
        QVERIFY(port.isSpent());
        LogCapture log;
        QCOMPARE(port.read(nullptr, 0, 10), -1);
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("Read error")));
    }

    // A failed attribute during open or in setTerminalChar spends the port.
    void failedAttribute_data()
    {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<bool>("duringOpen");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("time-out") << "viSetAttribute=status:-1073807330@1" << true << "无法设置超时时间";
        QTest::newRow("terminator") << "viSetAttribute=status:-1073807330@2" << true << "无法设置终止字符";
        QTest::newRow("terminator on") << "viSetAttribute=status:-1073807330@3" << true << "无法启用终止字符";
        QTest::newRow("send END") << "viSetAttribute=status:-1073807330@4" << true << "无法启用发送结束标志";
        QTest::newRow("later terminator") << "viSetAttribute=status:-1073807330@5" << false << "无法设置终止字符";
    }
    void failedAttribute()
    {
        QFETCH(QString, rules);
        QFETCH(bool, duringOpen);
        QFETCH(QString, logLine);
        QVERIFY(VisaLayer::setFaultRules(rules.toStdString()));
        LogCapture log;
        UsbPort port;
        QCOMPARE(port.open(kUsbName, 0), !duringOpen);
        if (!duringOpen)
            port.setTerminalChar(true, '\r');
        QVERIFY(log.has(QtInfoMsg, logLine));
        QVERIFY(port.isSpent());
    }

    // The VISA calls themselves: sessions, attributes, flush.
    void visaCalls()
    {
        ViSession rm = VI_NULL;
        QCOMPARE(viOpenDefaultRM(&rm), ViStatus(VI_SUCCESS));
        ViSession vi = VI_NULL;
        QCOMPARE(viOpen(rm, kUsbName, VI_NULL, 3000, &vi), ViStatus(VI_SUCCESS));
        ViChar name[VI_FIND_BUFLEN] = {};
        QCOMPARE(viGetAttribute(vi, VI_ATTR_RSRC_NAME, name), ViStatus(VI_SUCCESS));
        QCOMPARE(QString::fromLatin1(name), QString::fromLatin1(kUsbName));
        QCOMPARE(viSetAttribute(vi, VI_ATTR_TERMCHAR, 300), VI_ERROR_NSUP_ATTR_STATE);
        QCOMPARE(viSetAttribute(vi, 0x3FFF0001UL, 1), VI_ERROR_NSUP_ATTR);
        QCOMPARE(viSetAttribute(rm, VI_ATTR_TMO_VALUE, 1), VI_ERROR_NSUP_ATTR);
        QCOMPARE(viFlush(vi, 0), VI_ERROR_INV_MASK);

        // Termination off on a socket: a read ends with what has arrived.
        ViUInt32 count = 0;
        QCOMPARE(viWrite(vi, reinterpret_cast<ViConstBuf>("RAW abc\n"), 8, &count), ViStatus(VI_SUCCESS));
        QCOMPARE(count, 8u);
        ViByte buf[16] = {};
        QCOMPARE(viRead(vi, buf, sizeof buf, &count), ViStatus(VI_SUCCESS));
        QCOMPARE(QByteArray(reinterpret_cast<char *>(buf), int(count)), QByteArray("abc"));

        // Termination on: ends at the character, or at the count.
        QCOMPARE(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), ViStatus(VI_SUCCESS));
        QCOMPARE(viWrite(vi, reinterpret_cast<ViConstBuf>("RAW 12\\n345\n"), 12, &count), ViStatus(VI_SUCCESS));
        QCOMPARE(viRead(vi, buf, 2, &count), ViStatus(VI_SUCCESS_MAX_CNT));
        QCOMPARE(viRead(vi, buf, sizeof buf, &count), ViStatus(VI_SUCCESS_TERM_CHAR));
        QCOMPARE(count, 1u);
        QCOMPARE(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 100), ViStatus(VI_SUCCESS));
        QCOMPARE(viRead(vi, buf, sizeof buf, &count), VI_ERROR_TMO);
        QCOMPARE(QByteArray(reinterpret_cast<char *>(buf), int(count)), QByteArray("345"));

        // Flush drops what has come.
        QCOMPARE(viWrite(vi, reinterpret_cast<ViConstBuf>("ECHO old\n"), 9, &count), ViStatus(VI_SUCCESS));
        QTest::qWait(100);
        QCOMPARE(viFlush(vi, VI_READ_BUF_DISCARD | VI_IO_IN_BUF_DISCARD), ViStatus(VI_SUCCESS));
        QCOMPARE(viRead(vi, buf, sizeof buf, &count), VI_ERROR_TMO);
        QCOMPARE(count, 0u);

        // Closing the manager closes its sessions.
        QCOMPARE(viClose(rm), ViStatus(VI_SUCCESS));
        QCOMPARE(viRead(vi, buf, sizeof buf, &count), VI_ERROR_INV_OBJECT);
        QCOMPARE(viClose(vi), VI_ERROR_INV_OBJECT);
        QCOMPARE(viClose(VI_NULL), ViStatus(VI_WARN_NULL_OBJECT));
        ViChar text[VI_FIND_BUFLEN];
        QCOMPARE(viStatusDesc(rm, VI_SUCCESS, text), VI_ERROR_INV_OBJECT);
    }
};

ORV_TEST_GUILESS_MAIN(TestUsbPort)
#include "tst_usbport.moc"
