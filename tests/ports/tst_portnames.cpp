// Names, maps, discovery and status texts of the serial and VISA layers,
// without any instrument behind them.
#include "platform/PortSettings.h"
#include "platform/SerialPorts.h"
#include "platform/Visa.h"
#include "ports/ComPort.h"
#include "ports/UsbPort.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

namespace {

// Copies the names in their order, so QCOMPARE can print both sides as text when a list differs.
QStringList names(const std::vector<std::string> &list)
{
    QStringList out;
    for (const std::string &s : list)
        out << QString::fromStdString(s);
    return out;
}

// Writes each port as "name=path", e.g. "COM1=<dev>/ttyS0", so one string comparison checks both
// the name and the device behind it.
QStringList names(const std::vector<SerialPorts::Port> &list)
{
    QStringList out;
    for (const SerialPorts::Port &p : list)
        out << QStringLiteral("%1=%2").arg(QString::fromStdString(p.name), QString::fromStdString(p.path));
    return out;
}

// Writes each mapping in the same "name=target" form; an empty input gives an empty list, which is
// what the "empty" row expects.
QStringList names(const std::vector<PortSettings::Mapping> &list)
{
    QStringList out;
    for (const PortSettings::Mapping &m : list)
        out << QStringLiteral("%1=%2").arg(QString::fromStdString(m.name), QString::fromStdString(m.target));
    return out;
}

} // namespace

// Every test runs with the settings file pointed into a temporary folder and both autoscans off,
// so the only names it sees are those from the files and variables it sets up itself.
class TestPortNames : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Path of ports.ini inside m_dir; cleanup deletes it after each test, so a file written by one
    // test never reaches the next.
    QString m_settings;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_settings = m_dir.filePath(QStringLiteral("ports.ini"));
        // The file need not exist yet; tests create it with writeTestFile when they need one.
        qputenv("ORVANTA_PORTS_CONFIG", m_settings.toUtf8());
        // Both maps are unset so names from the surrounding environment cannot turn up in
        // listings; comPortListing, for one, expects an empty list once its own ScopedEnv ends.
        qunsetenv("ORVANTA_SERIAL_MAP");
        qunsetenv("ORVANTA_VISA_MAP");
        qputenv("ORVANTA_SERIAL_AUTOSCAN", "0");
        qputenv("ORVANTA_VISA_AUTOSCAN", "0");
    }

    void cleanup()
    {
        // QFile::remove only returns false when there is no file, so tests that never wrote one
        // are covered as well.
        QFile::remove(m_settings);
        // Resets the VISA fault rules to an empty set, so a rule injected by one test cannot
        // change how a later test behaves.
        VisaLayer::setFaultRules({});
    }

    // The rows fix the parser's rules: entries split at ';', blanks around name and target
    // trimmed, and entries with an empty name, an empty target or no '=' dropped.
    void mapList_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("two") << "COM7=/dev/pts/5;COM3=/dev/ttyUSB0" << QStringList{"COM7=/dev/pts/5", "COM3=/dev/ttyUSB0"};
        // Traced: " COM7 = /dev/pts/5 " becomes "COM7=/dev/pts/5"; "" and " " are empty, "COM8="
        // has no target, "=x" has no name, "junk" has no '=', so only one entry is left.
        QTest::newRow("blanks and empties") << " COM7 = /dev/pts/5 ;; ;COM8=;=x;junk"
                                            << QStringList{"COM7=/dev/pts/5"};
        // The split is made at '=' only, so the "::" separators on both sides are kept as they
        // are.
        QTest::newRow("visa names keep their colons")
            << "USB0::0x05E6::0x2450::04400001::INSTR=TCPIP0::127.0.0.1::5025::SOCKET"
            << QStringList{"USB0::0x05E6::0x2450::04400001::INSTR=TCPIP0::127.0.0.1::5025::SOCKET"};
        QTest::newRow("empty") << "" << QStringList{};
    }
    void mapList()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        QCOMPARE(names(PortSettings::parseMapList(text.toStdString())), expected);
    }

    // The file's section, the variable's entries on top (same name replaced
    // in place, case-insensitively), reserved keys left out.
    void settingsFileAndVariable()
    {
        // The file's [visa] section is found when asked for "VISA", so section names match
        // regardless of case. Lines starting with ';' or '#' are skipped, and "COM7 = /dev/pts/1"
        // shows that blanks around '=' are trimmed.
        writeTestFile(m_settings, "; ports of the lab PC\n"
                                  "[visa]\nUSB0::1::2::3::INSTR=TCPIP0::h::1::SOCKET\n"
                                  "[Serial]\nAutoScan = 1\n# a comment\nCOM3=/dev/ttyUSB0\nCOM7 = /dev/pts/1\n");
        // The variable's com7 replaces the file's COM7 at its place (second), and COM9, which the
        // file lacks, is appended. Result: COM3, COM7=/dev/pts/9, COM9.
        ScopedEnv env("ORVANTA_SERIAL_MAP", QStringLiteral("com7=/dev/pts/9;COM9=/dev/pts/2"));
        // "AutoScan" is passed as a reserved key, so the switch line in [Serial] is not read as a
        // mapping.
        QCOMPARE(names(PortSettings::mappings("Serial", "ORVANTA_SERIAL_MAP", {"AutoScan"})),
                 (QStringList{"COM3=/dev/ttyUSB0", "COM7=/dev/pts/9", "COM9=/dev/pts/2"}));
        QCOMPARE(names(PortSettings::mappings("VISA", "ORVANTA_VISA_MAP")),
                 QStringList{"USB0::1::2::3::INSTR=TCPIP0::h::1::SOCKET"});
        // With the variable gone, switchOn reads the file, where "AutoScan = 1" is on; the
        // variable is set back to "0" at the end so later tests keep autoscan off.
        qunsetenv("ORVANTA_SERIAL_AUTOSCAN");
        QVERIFY(PortSettings::switchOn("Serial", "AutoScan", "ORVANTA_SERIAL_AUTOSCAN"));
        // "off" in the file reads as switched off.
        writeTestFile(m_settings, "[Serial]\nAutoScan=off\n");
        QVERIFY(!PortSettings::switchOn("Serial", "AutoScan", "ORVANTA_SERIAL_AUTOSCAN"));
        qputenv("ORVANTA_SERIAL_AUTOSCAN", "0");
    }

    void comNumber_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("number");
        // Only canonical names from COM1 to COM256 give a number; every other name gives 0,
        // including COM257, a leading zero, a trailing letter and lower case.
        QTest::newRow("COM1") << "COM1" << 1;
        QTest::newRow("COM256") << "COM256" << 256;
        QTest::newRow("COM257") << "COM257" << 0;
        QTest::newRow("COM0") << "COM0" << 0;
        QTest::newRow("leading zero") << "COM07" << 0;
        QTest::newRow("no number") << "COM" << 0;
        QTest::newRow("trailing letter") << "COM3A" << 0;
        // comNumber itself does not upper-case; ComPort::open trims and upper-cases before its
        // check, which is why "  com7 " opens in the port test.
        QTest::newRow("lower case") << "com3" << 0;
    }
    void comNumber()
    {
        QFETCH(QString, name);
        QFETCH(int, number);
        QCOMPARE(SerialPorts::comNumber(name.toStdString()), number);
    }

    void autoNumber_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<int>("number");
        // Each family gets its own block: ttyS0–19 become COM1–20, ttyUSB0–99 become COM21–120,
        // ttyACM0–99 become COM121–220. For example, ttyUSB99 is 21+99 = COM120, and ttyS20, being
        // past its block, is 0.
        QTest::newRow("ttyS0") << "ttyS0" << 1;
        QTest::newRow("ttyS19") << "ttyS19" << 20;
        QTest::newRow("ttyS20") << "ttyS20" << 0;
        QTest::newRow("ttyUSB0") << "ttyUSB0" << 21;
        QTest::newRow("ttyUSB99") << "ttyUSB99" << 120;
        QTest::newRow("ttyACM0") << "ttyACM0" << 121;
        QTest::newRow("ttyACM99") << "ttyACM99" << 220;
        QTest::newRow("leading zero") << "ttyUSB01" << 0;
        QTest::newRow("other family") << "ttyAMA0" << 0;
        QTest::newRow("no number") << "ttyS" << 0;
    }
    void autoNumber()
    {
        QFETCH(QString, device);
        QFETCH(int, number);
        QCOMPARE(SerialPorts::autoNumber(device.toStdString()), number);
    }

    // Devices in a folder of our own: automatic names, ttyS only with a UART,
    // mappings over automatic names, ascending order.
    void scanAndResolve()
    {
        // These temporary folders serve as the device directory and the tty class folder, handed
        // to scan and resolve through ScanRoots.
        QTemporaryDir dev;
        QTemporaryDir sys;
        // tty0 and null belong to none of the three families, so they never get a name.
        for (const char *n : {"ttyS0", "ttyS1", "ttyUSB0", "ttyUSB1", "ttyACM2", "tty0", "null"})
            writeTestFile(dev.filePath(n), {});
        // ttyS0's type file holds a nonzero value and ttyS1's holds 0; only ttyS0 is listed (as
        // COM1).
        writeTestFile(sys.filePath("ttyS0/type"), "4\n");
        writeTestFile(sys.filePath("ttyS1/type"), "0\n");
        const QString pty = m_dir.filePath(QStringLiteral("pty-stand-in"));
        writeTestFile(pty, {});
        const std::vector<PortSettings::Mapping> mapped{
            {"COM7", pty.toStdString()},
            {"COM22", "/nonexistent/tty"},   // hides ttyUSB1, present or not
            {"COM300", pty.toStdString()},   // beyond COM256: ignored
            {"LPT1", pty.toStdString()},
        };
        const SerialPorts::ScanRoots roots{dev.path().toStdString(), sys.path().toStdString()};
        // Traced: ttyS0→COM1, mapped COM7, ttyUSB0→COM21, ttyACM2→121+2=COM123. COM22's missing
        // target hides ttyUSB1 without being listed, and COM300 and LPT1 are dropped. The order is
        // numeric, so COM7 comes before COM21.
        QCOMPARE(names(SerialPorts::scan(mapped, true, roots)),
                 (QStringList{"COM1=" + dev.filePath("ttyS0"), "COM7=" + pty, "COM21=" + dev.filePath("ttyUSB0"),
                              "COM123=" + dev.filePath("ttyACM2")}));
        // With scanning off, only mapped names whose target exists are listed.
        QCOMPARE(names(SerialPorts::scan(mapped, false, roots)), QStringList{"COM7=" + pty});

        QCOMPARE(QString::fromStdString(SerialPorts::resolve("COM7", mapped, true, roots)), pty);
        QCOMPARE(QString::fromStdString(SerialPorts::resolve("COM21", mapped, true, roots)), dev.filePath("ttyUSB0"));
        // Unlike the listing, resolve hands back a mapped target even when the path does not
        // exist.
        QCOMPARE(QString::fromStdString(SerialPorts::resolve("COM22", mapped, true, roots)),
                 QStringLiteral("/nonexistent/tty"));
        // COM21 comes only from scanning, so with scanning off it resolves to nothing.
        QCOMPARE(QString::fromStdString(SerialPorts::resolve("COM21", mapped, false, roots)), QString());
        // COM250 is a valid number with no device behind it; COM0 is not a COM name at all. Both
        // resolve to an empty path.
        QCOMPARE(QString::fromStdString(SerialPorts::resolve("COM250", mapped, true, roots)), QString());
        QCOMPARE(QString::fromStdString(SerialPorts::resolve("COM0", mapped, true, roots)), QString());
    }

    void comPortListing()
    {
        const QString a = m_dir.filePath(QStringLiteral("a"));
        const QString b = m_dir.filePath(QStringLiteral("b"));
        writeTestFile(a, {});
        writeTestFile(b, {});
        ComPort port;
        {
            // Names come from ORVANTA_SERIAL_MAP: COM5's target does not exist and is left out,
            // and COM4 sorts before COM12. When the ScopedEnv ends, the same ComPort lists
            // nothing, so each call reads the map anew; "RET_NULL" then stands for no first port.
            ScopedEnv env("ORVANTA_SERIAL_MAP", "COM12=" + a + ";COM4=" + b + ";COM5=/nonexistent");
            QCOMPARE(names(port.availablePorts()), (QStringList{"COM4", "COM12"}));
            QCOMPARE(QString::fromStdString(port.firstPort()), QStringLiteral("COM4"));
        }
        QCOMPARE(names(port.availablePorts()), QStringList{});
        QCOMPARE(QString::fromStdString(port.firstPort()), QStringLiteral("RET_NULL"));
    }

    void systemErrorText()
    {
        // Known codes give the system's message; an unknown code gives the fallback text with the
        // number in it.
        QCOMPARE(ComPort::systemErrorText(EBUSY), QStringLiteral("Device or resource busy"));
        QCOMPARE(ComPort::systemErrorText(99999), QStringLiteral("系统错误码 99999"));
        ComPort port;
        // The result joins the prefix, ": ", the message and the code in parentheses, e.g. ENOENT
        // gives "...: No such file or directory (2)".
        port.setLastSystemError(QStringLiteral("打开COM3失败"), ENOENT);
        QCOMPARE(port.lastError(), QStringLiteral("打开COM3失败: No such file or directory (2)"));
    }

    void visaExpression_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("matches");
        QTest::addColumn<bool>("valid");
        const QString usb = QStringLiteral("USB0::0x05E6::0x2450::04400001::INSTR");
        const QString socket = QStringLiteral("TCPIP0::127.0.0.1::5025::SOCKET");
        // Per the rows: '?' matches any one character, '*' repeats what comes before it zero or
        // more times, '+' one or more times, and letters match regardless of case; "?*INSTR"
        // therefore takes any name ending in INSTR.
        QTest::newRow("instruments") << "?*INSTR" << usb << true << true;
        QTest::newRow("socket is no INSTR") << "?*INSTR" << socket << false << true;
        QTest::newRow("case-insensitive") << "usb?*" << usb << true << true;
        QTest::newRow("set") << "TCPIP[0-9]::?*" << socket << true << true;
        QTest::newRow("negated set") << "[^T]?*" << socket << false << true;
        QTest::newRow("alternatives") << "(GPIB|USB)?*INSTR" << usb << true << true;
        // "0+" is matched by the single 0 in front of 4400001.
        QTest::newRow("plus") << "USB0::0x05E6::0x2450::0+4400001::INSTR" << usb << true << true;
        QTest::newRow("dots are literal") << "TCPIP0::127?0?0?1::5025::SOCKET" << socket << true << true;
        // "\?" matches only a literal '?', which the name lacks, so there is no match even though
        // the expression is valid.
        QTest::newRow("escaped question mark") << "USB\\?*" << usb << false << true;
        // isValid starts true, so these rows prove that matchExpression writes false for a '*'
        // with nothing before it and for an unclosed set.
        QTest::newRow("star without anything before") << "*INSTR" << usb << false << false;
        QTest::newRow("open set") << "[abc" << usb << false << false;
    }
    void visaExpression()
    {
        QFETCH(QString, expression);
        QFETCH(QString, name);
        QFETCH(bool, matches);
        QFETCH(bool, valid);
        bool isValid = true;
        QCOMPARE(VisaLayer::matchExpression(expression.toStdString(), name.toStdString(), &isValid), matches);
        QCOMPARE(isValid, valid);
    }

    void statusHex_data()
    {
        QTest::addColumn<qint64>("status");
        QTest::addColumn<QString>("hex");
        QTest::newRow("success") << qint64(VI_SUCCESS) << "0";
        QTest::newRow("warning") << qint64(VI_SUCCESS_TERM_CHAR) << "3fff0005";
        // ViStatus errors are negative; they come out sign-extended to 64 bits in lower-case hex
        // with no padding, while success is just "0".
        QTest::newRow("time-out") << qint64(VI_ERROR_TMO) << "ffffffffbfff0015";
        QTest::newRow("connection lost") << qint64(VI_ERROR_CONN_LOST) << "ffffffffbfff00a6";
    }
    void statusHex()
    {
        QFETCH(qint64, status);
        QFETCH(QString, hex);
        QCOMPARE(UsbPort::statusHex(static_cast<ViStatus>(status)), hex);
    }

    // Long form with the description when there is one, short form otherwise.
    void statusText()
    {
        UsbPort port;
        // A fresh UsbPort already reports the status of its resource-manager open, so the
        // constructor records a status.
        QCOMPARE(port.lastStatusText(),
                 QStringLiteral("viOpenDefaultRM: VI_SUCCESS: the operation completed successfully. (0x0)"));
        port.recordVisaStatus(VI_ERROR_TMO, QStringLiteral("viRead"), nullptr);
        QCOMPARE(port.lastStatusText(), QStringLiteral("viRead: VI_ERROR_TMO: the time-out expired before the "
                                                       "operation completed. (0xffffffffbfff0015)"));
        // A status with no known name falls back to the short form "call: status=0x...".
        port.recordVisaStatus(0x3FFF1234, QStringLiteral("viRead"), nullptr);
        QCOMPARE(port.lastStatusText(), QStringLiteral("viRead: status=0x3fff1234"));
        const ViSession nothing = 0x7777;   // no such session: no description
        // Given a session pointer, the description is looked up through that session; for a
        // session that does not exist there is none, so even VI_SUCCESS gets the short form.
        port.recordVisaStatus(VI_SUCCESS, QStringLiteral("viClose"), &nothing);
        QCOMPARE(port.lastStatusText(), QStringLiteral("viClose: status=0x0"));
    }

    // Mapped names in map order; a failing viFindNext ends the list.
    void visaDiscovery()
    {
        // Of the four mapped names, the SOCKET one is not in the expected list, so discovery lists
        // only the INSTR names, in map order.
        ScopedEnv map("ORVANTA_VISA_MAP",
                      QStringLiteral("USB0::0x05E6::0x2450::04400001::INSTR=TCPIP0::127.0.0.1::5025::SOCKET;"
                                     "USB0::0x0957::0x8C18::MY51141234::INSTR=TCPIP0::127.0.0.1::5026::SOCKET;"
                                     "TCPIP0::10.0.0.9::5025::SOCKET=TCPIP0::127.0.0.1::5027::SOCKET;"
                                     "USB0::0x05E6::0x2450::04400002::INSTR=TCPIP0::127.0.0.1::5028::SOCKET"));
        const QStringList all{"USB0::0x05E6::0x2450::04400001::INSTR", "USB0::0x0957::0x8C18::MY51141234::INSTR",
                              "USB0::0x05E6::0x2450::04400002::INSTR"};
        {
            LogCapture log;
            UsbPort port;
            QCOMPARE(names(port.availablePorts()), all);
            // The count logged is the number of names listed.
            QVERIFY(log.has(QtInfoMsg, QStringLiteral("Found VISA src number is: 3")));
            QCOMPARE(QString::fromStdString(port.firstPort()), all.first());
            QVERIFY(log.has(QtInfoMsg, "Found VISA first src address: " + all.first()));
        }
        // Under this rule, discovery stops after two names, and the failing call's status becomes
        // the last status text.
        QVERIFY(VisaLayer::setFaultRules("viFindNext=status:-1073807343@2"));
        UsbPort port;
        QCOMPARE(names(port.availablePorts()), all.mid(0, 2));
        QCOMPARE(port.lastStatusText(), QStringLiteral("viFindNext: VI_ERROR_RSRC_NFOUND: the resource is not present "
                                                       "or could not be found. (0xffffffffbfff0011)"));
        // setFaultRules returns false for an action it cannot parse and for an unknown function
        // name.
        QVERIFY(!VisaLayer::setFaultRules("viFindNext=nonsense"));
        QVERIFY(!VisaLayer::setFaultRules("viFly=status:-1073807343"));
    }

    // usbtmc devices get the VISA name of their USB identity.
    void usbTmcNames()
    {
        // The hex ids get a 0x prefix and are upper-cased (05e6 becomes 0x05E6). usbtmc12, with
        // interface 01 and no serial file, gets the longer form shown, and usbtmc2, with no ids,
        // is left out.
        QTemporaryDir sys;
        // <sys>/usbtmcN/device is the USB interface; its parent holds the device's identity.
        writeTestFile(sys.filePath("usbtmc0/device/bInterfaceNumber"), "00\n");
        writeTestFile(sys.filePath("usbtmc0/idVendor"), "05e6\n");
        writeTestFile(sys.filePath("usbtmc0/idProduct"), "2450\n");
        writeTestFile(sys.filePath("usbtmc0/serial"), "04400001\n");
        writeTestFile(sys.filePath("usbtmc12/device/bInterfaceNumber"), "01\n");
        writeTestFile(sys.filePath("usbtmc12/idVendor"), "0957\n");
        writeTestFile(sys.filePath("usbtmc12/idProduct"), "8c18\n");
        writeTestFile(sys.filePath("usbtmc2/device/bInterfaceNumber"), "00\n");   // no identity: left out
        QStringList found;
        // Each device path is the given dev root, here "/dev", joined with the entry's folder
        // name.
        for (const VisaLayer::UsbTmcDevice &d : VisaLayer::usbTmcDevices(sys.path().toStdString(), "/dev"))
            found << QString::fromStdString(d.name + " " + d.path);
        QCOMPARE(found, (QStringList{"USB0::0x05E6::0x2450::04400001::INSTR /dev/usbtmc0",
                                     "USB0::0x0957::0x8C18::0::1::INSTR /dev/usbtmc12"}));
    }

    // With no map and autoscan off, the search finds nothing: it logs the error line and firstPort
    // gives "RET_NULL".
    void visaNothingFound()
    {
        LogCapture log;
        UsbPort port;
        QCOMPARE(names(port.availablePorts()), QStringList{});
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("An error occurred while finding resources.\n")));
        QCOMPARE(QString::fromStdString(port.firstPort()), QStringLiteral("RET_NULL"));
    }

    // A resource manager that did not open: nothing found, nothing opened.
    void visaWithoutResourceManager()
    {
        QVERIFY(VisaLayer::setFaultRules("viOpenDefaultRM=status:-1073807360"));
        LogCapture log;
        UsbPort port;
        // The log shows the 32-bit status in hex, while lastStatusText uses the sign-extended
        // 64-bit form; afterwards discovery and open both fail.
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("Error opening default resource manager: 0xbfff0000")));
        QCOMPARE(port.lastStatusText(), QStringLiteral("viOpenDefaultRM: status=0xffffffffbfff0000"));
        QVERIFY(port.availablePorts().empty());
        QVERIFY(!port.open("TCPIP0::127.0.0.1::1::SOCKET", 0));
    }

    // A refused open spends the port: the next open makes no VISA call.
    void visaOpenRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("status");
        QTest::newRow("absent usb device") << "USB0::0x05E6::0x2450::99999999::INSTR" << qint64(VI_ERROR_RSRC_NFOUND);
        QTest::newRow("not a resource name") << "COM3" << qint64(VI_ERROR_INV_RSRC_NAME);
        QTest::newRow("empty") << "" << qint64(VI_ERROR_INV_RSRC_NAME);
    }
    void visaOpenRefused()
    {
        QFETCH(QString, name);
        QFETCH(qint64, status);
        LogCapture log;
        UsbPort port;
        QVERIFY(!port.open(name.toLocal8Bit().constData(), 9600));
        // The log line gives the viOpen status in decimal, right after the colon.
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("Error opening device:%1").arg(status)));
        QVERIFY(port.lastStatusText().startsWith(QStringLiteral("viOpen: ")));
        QVERIFY(port.isSpent());
        const QString before = port.lastStatusText();
        // The status text is unchanged after this second open, which shows it made no VISA call;
        // the spent port also lists nothing.
        QVERIFY(!port.open("TCPIP0::127.0.0.1::5025::SOCKET", 0));
        QCOMPARE(port.lastStatusText(), before);
        QVERIFY(port.availablePorts().empty());
    }
};

ORV_TEST_GUILESS_MAIN(TestPortNames)
#include "tst_portnames.moc"
