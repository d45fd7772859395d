// The second source-meter module against simulated instruments, each a
// process of its own behind a real pseudo-terminal ("COM7": the 2400 and the
// M518QTRPlus) or loopback TCP (the 2450's USB resource): the command
// table of every model as the instrument receives it and accepts it,
// connect and close of each model through the panel, each panel command,
// the checks before the output goes on, the output state read back, the
// model change and the panel's end while connected. Every test that
// switches an output on ends with the instrument's output off, as its log
// and state show.

#include "tests/smu/SmuCommandTable.h"
#include "app/AppPaths.h"
#include "ports/ComPort.h"
#include "ports/UsbPort.h"
#include "smu/SMU2400Worker.h"
#include "smu/SMU2450Worker.h"
#include "smu/SMUDeviceForm.h"
#include "smu/SMUM518QTRPlusWorker.h"
#include "smu/SourceMaster.h"
#include "sourcemeter/SourceMeterOwnerRegistry.h"
#include "tests/sourcemeter/SmuSimFixture.h"
#include "tests/support/SignalWait.h"
#include "tests/support/TestMain.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>

namespace {

// Each index names the simulator for the model whose constant has that value. The tests pass
// `model` both as an index here and as a model constant, for example `kModels[model]` next to
// `model == Model2450`. This array must therefore follow the order of Model2400, Model2450 and
// ModelM518QTRPlus. If it did not, a row would start one simulator and drive another model's
// worker.
const char *const kModels[] = {"2400", "2450", "M518QTRPlus"};

// Holds the ini path under the application's config directory. init() deletes this file before
// every test, so each panel starts from its defaults. storedChoicesAreSentAtConnect writes it
// before building a panel, and endingWhileConnected reads what the panel wrote on its way out.
QString settingsFile()
{
    return appPaths().configDir() + QStringLiteral("/setting_smu.ini");
}

// Waits, with events flowing, until the instrument has received `count` lines.
bool waitForLines(SmuSim &sim, int count, int timeoutMs = 10000)
{
    // Polls every 10 ms until the deadline. The check is ">=", so lines that arrive beyond `count`
    // do not fail the wait. The function returns false only on timeout.
    return SignalWait::waitUntil([&] { return sim.received().size() >= count; }, timeoutMs, 10);
}

// The errors the instrument has queued: its error count (2400, 2450), or
// the simulator's own count (the M518QTRPlus has no error query).
int instrumentErrors(SmuSim &sim, CommPortBase *port, int model, QString *texts)
{
    // The M518QTRPlus path never talks to the port. It reads the simulator's own state line, and
    // `texts` gets that whole line for the failure report.
    if (model == ModelM518QTRPlus) {
        const QString state = sim.state();
        const int at = state.indexOf(QStringLiteral("errors="));
        *texts = state;
        // Returns -1 when the state has no "errors=" word. Otherwise it takes the word after the
        // 7-character key: "... errors=2 ..." gives mid "2 ...", its first section is "2", and the
        // result is 2.
        return at < 0 ? -1 : state.mid(at + 7).section(QLatin1Char(' '), 0, 0).toInt();
    }
    // Uses the same terminator as the port set up in commandTableAgainstTheInstrument: CR for the
    // 2400 and LF for the 2450.
    const QByteArray end = model == Model2400 ? "\r" : "\n";
    const QByteArray all = ":SYST:ERR:ALL?" + end;
    // Throws away any reply still pending from the operation just run, so the bytes read next
    // answer this query alone.
    port->discardInput();
    port->write(all.constData(), static_cast<unsigned>(all.size()));
    char reply[4096] = {};
    // Reads at most 4095 bytes and waits up to 2000 ms. The zeroed buffer and the spare byte leave
    // the text terminated even when the read fills it.
    const int n = port->read(reply, sizeof reply - 1, 2000);
    *texts = QString::fromLatin1(reply, qMax(n, 0)).trimmed();
    // A failed or empty read returns -1, which callers treat as non-zero, so a silent instrument
    // counts as a refusal.
    if (n <= 0)
        return -1;
    // This gives a yes/no result, not a count. A reply starting "0," or "+0," (an empty queue)
    // gives 0, and any other text, such as "-222,...", gives 1.
    return texts->startsWith(QLatin1String("0,")) || texts->startsWith(QLatin1String("+0,")) ? 0 : 1;
}

// The look at the error queue that follows every setting sent.
const QString kCheck = QStringLiteral(":SYST:ERR?");

// Sequence V of each model, as the instrument hears it.
const QStringList kInit2400Volt{"*RST", ":SOUR:FUNC VOLT", ":SOUR:VOLT:MODE FIXED", ":SOUR:VOLT:RANG 20",
                                ":SOUR:VOLT:PROT 20", ":SOUR:VOLT:LEV 0", ":SENS:CURR:PROT 0.5",
                                ":SENS:FUNC \"CURR\"", ":SENS:CURR:RANG:AUTO ON", ":DISP:DIG 6",
                                ":FORM:ELEM VOLT,CURR"};
// Unlike the 2400 sequence, this one switches on source read-back for both functions. It limits
// current with ILIMit instead of a sense protection, and sets the level last.
const QStringList kInit2450Volt{"*RST", ":SOUR:FUNC VOLT", ":SOUR:VOLT:READ:BACK ON", ":SOUR:CURR:READ:BACK ON",
                                ":SOUR:VOLT:RANG 20", ":SOUR:VOLT:PROT PROT20", ":SOUR:VOLT:ILIMit 0.5",
                                ":SENS:CURR:RANG:AUTO ON", ":DISP:CURR:DIG 6", ":SOUR:VOLT:LEV 0"};

// The general settings a fresh panel shows, as each model hears them after
// a reset (the USB link measures at the medium speed).
const QStringList kGeneral2400{":ROUT:TERM FRON", ":SYST:RSEN OFF", ":SENS:CURR:NPLC 1;:SENS:VOLT:NPLC 1",
                               ":SYST:AZER:STAT ON", ":SENS:AVER OFF"};
// Each 2450 setting is applied to the current, voltage and resistance functions together in one
// ';'-joined line. The speed goes out as NPLC 0.1, where the 2400's fresh panel sends NPLC 1.
const QStringList kGeneral2450{":ROUT:TERM FRON", ":SENS:CURR:RSEN OFF;:SENS:VOLT:RSEN OFF;:SENS:RES:RSEN OFF",
                               ":SENS:CURR:NPLC 0.1;:SENS:VOLT:NPLC 0.1",
                               ":SENS:VOLT:AZER ON;:SENS:CURR:AZER ON;:SENS:RES:AZER ON",
                               ":SENS:CURR:AVER OFF;:SENS:VOLT:AVER OFF;:SENS:RES:AVER OFF"};
// This pair ends the opening, each mode reset and each switch-off on models that can read back.
// instrumentRefusalSwitchesTheOutputOff compares the last two heard lines with it.
const QStringList kReadBackOff{":OUTP OFF", ":OUTP?"};

// One word of the instrument's state line ("terminals1=REAR" -> "REAR").
QString stateWord(SmuSim &sim, const QString &key)
{
    // Splits the state line at spaces and returns the first word whose key matches. Matching on
    // key plus '=' keeps "level1" from matching a "level10=" word. A missing key returns an empty
    // string.
    for (const QString &word : sim.state().split(QLatin1Char(' '))) {
        if (word.startsWith(key + QLatin1Char('=')))
            return word.mid(key.size() + 1);
    }
    return {};
}

// Collects the text of every logMessage the panel emits, in order, and drops the level and the
// middle argument. Tests clear `texts` after the connect so that only the messages of the step
// under test are compared.
class Messages
{
public:
    explicit Messages(SMUDeviceForm *panel)
    {
        // The panel is the context object, so the connection is removed when the panel is
        // destroyed.
        QObject::connect(panel, &SMUDeviceForm::logMessage, panel,
                         [this](SpectrumCommon::LOG_LEVEL, const QString &, const QString &text) { texts << text; });
    }
    QStringList texts;
};

} // namespace

// Each test starts its own simulator process and its own SMUDeviceForm, drives the panel through
// its widgets and slots, and then compares what the simulator received and reports.
class TestSmuSim : public QObject
{
    Q_OBJECT

    template <typename T>
    static T *child(QWidget *panel, const char *name)
    {
        // Looks the widget up by object name among all the panel's descendants.
        T *w = panel->findChild<T *>(QLatin1String(name));
        if (!w)
            qFatal("no %s", name);
        return w;
    }
    static QComboBox *box(QWidget *p, const char *name) { return child<QComboBox>(p, name); }
    static QLineEdit *edit(QWidget *p, const char *name) { return child<QLineEdit>(p, name); }
    static void click(QWidget *p, const char *button)
    {
        // Calls the button's auto-connected slot by name instead of clicking, so a disabled or
        // hidden button is still invoked. QVERIFY here only returns from this helper, and the
        // caller goes on after the failure is recorded.
        QVERIFY(QMetaObject::invokeMethod(p, qPrintable(QStringLiteral("on_%1_clicked").arg(QLatin1String(button)))));
    }
    // The text of the output button shows the panel's output state. The tests expect "关闭" while
    // the output is on and "输出" while it is off.
    static QString outputButton(QWidget *p) { return child<QToolButton>(p, "toolButtonOutputEnable")->text(); }

    // Selects the model and opens its link; true when connected.
    static bool connectPanel(SMUDeviceForm &panel, SmuSim &sim, int model)
    {
        // The model combo's index is the same value as the model constant.
        box(&panel, "comboBoxSMUModel")->setCurrentIndex(model);
        if (model == Model2450) {
            edit(&panel, "lineEditUSBResourceString")->setText(sim.visaName());
            // The 2450 opens through the resource string, and the serial models through the port
            // picked in the ports box. invokeMethod on an object in this thread runs the slot
            // directly.
            QMetaObject::invokeMethod(&panel, "on_toolButtonUSBOpen_clicked");
        } else {
            box(&panel, "comboBoxSerialPorts")->setCurrentText(sim.comName());
            QMetaObject::invokeMethod(&panel, "on_toolButtonSerialOpen_clicked");
        }
        // handshakeFailures expects a false result and the panel's message as soon as the open
        // slot returns. isConnected, read immediately, therefore already holds the handshake's
        // outcome.
        return panel.isConnected();
    }
    static void closePanel(SMUDeviceForm &panel, int model)
    {
        // The close is synchronous, as the tests read isConnected and commandThread() straight
        // after it.
        QMetaObject::invokeMethod(&panel, model == Model2450 ? "on_toolButtonUSBClose_clicked"
                                                             : "on_toolButtonSerialClose_clicked");
    }
    // Everything queued has gone out, every answer has come back, and the
    // instrument has taken every line written to it.
    static bool settle(SMUDeviceForm &panel, SmuSim &sim)
    {
        // Polls every 5 ms for up to 10 s. No command thread at all counts as idle, so settle also
        // works after a close.
        const bool idle = SignalWait::waitUntil(
            [&] { return !panel.commandThread() || panel.commandThread()->isIdle(); }, 10000, 5);
        // The `&&` skips the drain after a timeout, and false is then returned. Drain runs only
        // once nothing more can be queued.
        const bool drained = idle && sim.process->drain();
        // Delivers the events posted while waiting, such as messages and button updates from the
        // command thread, before the test reads the panel.
        QCoreApplication::processEvents();
        return drained;
    }

private slots:
    void initTestCase()
    {
        registerSourceMeterMetaTypes();
        // Cleared so that the 2450's expected lines in this file do not depend on a value
        // inherited from the calling environment.
        qunsetenv("ORV2450_FORCE_CURR_AUTO_OFF");
    }
    // The expected opening sequences assume the defaults of a fresh panel, so no stored choice
    // from an earlier test may leak in.
    void init() { QFile::remove(settingsFile()); }
    // A 2450 connect takes the source-meter lease ("SMUDeviceForm" in connectAndClose), and every
    // close or failed connect must give it back. On failure the holder's name is printed.
    void cleanup() { QVERIFY2(sourceMeterOwner().isEmpty(), qPrintable(sourceMeterOwner())); }

    // ------------------------------------------------------------ command tables

    // Every operation of each model reaches its instrument as exactly the
    // lines of the table, and the instrument takes every one of them.
    void commandTableAgainstTheInstrument_data()
    {
        QTest::addColumn<int>("model");
        // One row per model, named by kModels and carrying the matching index.
        for (int m = 0; m < 3; ++m)
            QTest::newRow(kModels[m]) << m;
    }
    void commandTableAgainstTheInstrument()
    {
        QFETCH(int, model);
        SmuSim sim(QLatin1String(kModels[model]));
        QVERIFY2(sim.start(), qPrintable(sim.process->errorString()));
        // The port is declared before the worker, so the worker is destroyed first and can still
        // send its last line through the port.
        std::unique_ptr<CommPortBase> port;
        if (model == Model2450) {
            port = std::make_unique<UsbPort>();
            QVERIFY(port->open(qPrintable(sim.visaName()), 9600));
            // Both links pass 9600. The 2450's resource ends its lines with LF.
            port->setTerminalChar(true, '\n');
        } else {
            port = std::make_unique<ComPort>();
            QVERIFY(port->open("COM7", 9600));
            // The 2400 expects CR and the M518QTRPlus LF, matching the terminators in
            // instrumentErrors.
            port->setTerminalChar(true, model == Model2400 ? '\r' : '\n');
        }
        std::unique_ptr<SMUPortWorkerBase> worker;
        // The worker is built directly on the port, without the panel or a command thread. Each
        // operation therefore writes straight through this port.
        if (model == Model2400)
            worker = std::make_unique<SMU2400Worker>(port.get());
        else if (model == Model2450)
            worker = std::make_unique<SMU2450Worker>(port.get());
        else
            worker = std::make_unique<SMUM518QTRPlusWorker>(port.get());

        // Refused rows are gathered instead of failing at once, so one run lists every row the
        // instrument rejected.
        QStringList refused;
        // Each row holds one operation and, per model index, the exact lines it must produce. An
        // empty list means the model sends nothing for it.
        for (const SmuTableRow &row : smuCommandTable()) {
            if (model == Model2450 && row.op == QLatin1String("doCurrentRange")) {
                // The table's 2450 current ranges are those of voltage
                // sourcing (measure ranges); an earlier row sourced current.
                const int n = sim.received().size();
                worker->doSourceFunction(QStringLiteral("VOLT"));
                QVERIFY(sim.process->waitForReceived(n + 1));
            }
            // Counting from `before` isolates this row's lines. The error query of the previous
            // row is already behind it.
            const int before = sim.received().size();
            runSmuOperation(worker.get(), row);
            const QList<QByteArray> &expected = row.expected[model];
            // Waits for exactly the expected number of new lines. On timeout the message shows the
            // row's name and everything that did arrive, joined by '|'.
            QVERIFY2(sim.process->waitForReceived(before + int(expected.size())),
                     qPrintable(smuRowName(model, row) + QStringLiteral(": ") + sim.receivedSince(before).join(QLatin1Char('|'))));
            QStringList lines;
            for (const QByteArray &e : expected)
                lines << QString::fromUtf8(e);
            // Compares content and order. A stray extra line after the awaited count shows up as a
            // mismatch here.
            QCOMPARE(sim.receivedSince(before), lines);
            QString errors;
            // Only rows that sent something are checked. A reply of -1 (no answer) is also
            // recorded as refused, because it is not 0.
            if (!expected.isEmpty() && instrumentErrors(sim, port.get(), model, &errors) != 0)
                refused << smuRowName(model, row) + QStringLiteral(" -> ") + errors;
        }
        // Prints each refusal on its own line as "row -> instrument's error text".
        QVERIFY2(refused.isEmpty(), qPrintable(refused.join(QLatin1Char('\n'))));
        worker.reset();   // its last line: the output off
        QVERIFY(sim.endsWithOutputOff());
    }

    // ------------------------------------------------------------ connect and close

    void connectAndClose_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<QString>("identity");
        QTest::addColumn<QStringList>("opening");   // what the instrument hears on connect
        // The queue emptied, the reset into the mode shown, the general
        // settings and the voltage range shown, each group checked, and the
        // output read back off.
        QTest::newRow("2400 on a COM port")
            << int(Model2400) << "KEITHLEY INSTRUMENTS INC.\nMODEL:2400 NO.:1248014"
            << QStringList{"*IDN?", kCheck} + kInit2400Volt + QStringList{kCheck} + kGeneral2400
                   + QStringList{kCheck, ":SOUR:VOLT:RANG 20", kCheck} + kReadBackOff;
        // For the 2450 the shown voltage range goes out as the measure range ":SENS:VOLT:RANG 20",
        // where the 2400 sends ":SOUR:VOLT:RANG 20".
        QTest::newRow("2450 on a USB resource")
            << int(Model2450) << "KEITHLEY INSTRUMENTS INC.\nMODEL:2450 NO.:04400001"
            << QStringList{"*IDN?", kCheck} + kInit2450Volt + QStringList{kCheck} + kGeneral2450
                   + QStringList{kCheck, ":SENS:VOLT:RANG 20", kCheck} + kReadBackOff;
        // No error queue, no read-back, no voltage range box that sends.
        QTest::newRow("M518QTRPlus on a COM port")
            << int(ModelM518QTRPlus) << "KEITHLEY INSTRUMENTS INC.\nMODEL:M518QTRPlus NO.:M518QTRPlus,51800001,V1.0"
            << QStringList{"*IDN?", "*RST", ":VOLT:PROT 20", ":SOUR:VOLT:LEV 0", ":CURR:PROT 0.5"} + kGeneral2400
                   + QStringList{":OUTP OFF"};
    }
    // Connects, checks the exact opening traffic and the connected panel, closes, checks the
    // closed panel, and then connects and closes once more on the same panel.
    void connectAndClose()
    {
        QFETCH(int, model);
        QFETCH(QString, identity);
        QFETCH(QStringList, opening);
        SmuSim sim(QLatin1String(kModels[model]));
        QVERIFY2(sim.start(), qPrintable(sim.process->errorString()));
        SMUDeviceForm panel;
        Messages messages(&panel);
        QVERIFY2(connectPanel(panel, sim, model), qPrintable(messages.texts.join(QLatin1Char('|'))));
        QVERIFY(settle(panel, sim));
        // settle only guarantees the queue is empty. This wait makes sure every opening line has
        // reached the simulator before the comparison.
        QVERIFY(waitForLines(sim, int(opening.size())));
        // Full list equality: nothing beyond the expected opening was sent, not even an extra
        // error query.
        QCOMPARE(sim.received(), opening);
        // The label shows the identity reply split over two lines.
        QCOMPARE(child<QLabel>(&panel, "labelModelName")->text(), identity);
        const bool usb = model == Model2450;
        QVERIFY(child<QWidget>(&panel, usb ? "toolButtonUSBClose" : "toolButtonSerialClose")->isEnabled());
        QVERIFY(!child<QWidget>(&panel, usb ? "toolButtonUSBOpen" : "toolButtonSerialOpen")->isEnabled());
        QVERIFY(child<QWidget>(&panel, "groupBoxSMUOutputGeneralSetting")->isEnabled());
        QVERIFY(!box(&panel, "comboBoxSerialPorts")->isEnabled());
        // The current clamp shown after connect is 300 mA on the USB 2450 and 500 mA on the serial
        // models.
        QCOMPARE(edit(&panel, "lineEditOutputClampCurrent")->text(), usb ? QStringLiteral("300") : QStringLiteral("500"));
        QCOMPARE(box(&panel, "comboBoxOutputCurrentClampUnit")->currentText(), QStringLiteral("mA"));
        // Only the USB connect takes the lease, so the serial models must leave the owner empty.
        QCOMPARE(sourceMeterOwner(), usb ? QStringLiteral("SMUDeviceForm") : QString());
        if (usb)
            QCOMPARE(box(&panel, "comboBoxOutputSpeed")->currentText(), QStringLiteral("中速"));
        // With ORVANTA_SCREENSHOT_DIR set, the connected panel as the
        // operator sees it.
        if (const QString dir = qEnvironmentVariable("ORVANTA_SCREENSHOT_DIR"); !dir.isEmpty()) {
            // The panel is widened by 40 px before the grab. The file is named after the model.
            panel.resize(panel.sizeHint().width() + 40, panel.sizeHint().height());
            panel.show();
            QVERIFY(QTest::qWaitForWindowExposed(&panel));
            QVERIFY(panel.grab().save(QDir(dir).filePath(QStringLiteral("smu_panel_%1.png").arg(QLatin1String(kModels[model])))));
        }

        // The close runs with the output still off, and it must still end the simulator's log with
        // an output off.
        closePanel(panel, model);
        QVERIFY(!panel.isConnected());
        // The command thread is gone after a close, and the next connect creates a new one.
        QVERIFY(!panel.commandThread());
        QCOMPARE(child<QLabel>(&panel, "labelModelName")->text(), QStringLiteral("未发现源表"));
        QVERIFY(child<QWidget>(&panel, usb ? "toolButtonUSBOpen" : "toolButtonSerialOpen")->isEnabled());
        QVERIFY(!child<QWidget>(&panel, "groupBoxSMUOutputGeneralSetting")->isEnabled());
        QVERIFY(box(&panel, "comboBoxSerialPorts")->isEnabled());
        QVERIFY(sourceMeterOwner().isEmpty());
        QVERIFY(sim.endsWithOutputOff());
        // Neither the connect nor the close may report anything on a healthy instrument.
        QVERIFY2(messages.texts.isEmpty(), qPrintable(messages.texts.join(QLatin1Char('|'))));

        // Open again after a close: a new port and a new command thread.
        QVERIFY(connectPanel(panel, sim, model));
        closePanel(panel, model);
        QVERIFY(sim.endsWithOutputOff());
    }

    // The fault "silence *IDN?" makes the simulator leave the identity query unanswered. The panel
    // must then refuse the connect and report one message per attempt.
    void handshakeFailures()
    {
        // The serial instrument does not answer: a silent 2400.
        SmuSim quiet(QStringLiteral("2400"), {QStringLiteral("silence *IDN?")});
        QVERIFY(quiet.start());
        SMUDeviceForm panel;
        Messages messages(&panel);
        QVERIFY(!connectPanel(panel, quiet, Model2400));
        // Exactly one message: the failed serial handshake is reported once.
        QCOMPARE(messages.texts, QStringList{"未发现串口源表设备"});
        QVERIFY(child<QWidget>(&panel, "toolButtonSerialOpen")->isEnabled());
        // A 2450 whose identity does not answer: the lease goes back.
        messages.texts.clear();
        // The same panel is reused for the USB attempt, after the serial failure has left it
        // closed.
        SmuSim usb(QStringLiteral("2450"), {QStringLiteral("silence *IDN?")});
        QVERIFY(usb.start());
        QVERIFY(!connectPanel(panel, usb, Model2450));
        QCOMPARE(messages.texts, QStringList{"未发现USB设备"});
        // The 2450 attempt took the lease before its identity failed, so the lease must be back
        // and no command thread may remain.
        QVERIFY(sourceMeterOwner().isEmpty());
        QVERIFY(!panel.commandThread());
    }

    // ------------------------------------------------------------ panel commands

    void panelCommands_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("messages");
        const QStringList none;
        // Each action's lines are followed by one look at the error queue.
        auto asIs = [](const char *name, const QString &action, const QStringList &l2400, const QStringList &l2450) {
            QTest::newRow(qPrintable(QStringLiteral("2400 ") + name)) << int(Model2400) << action << l2400 << QStringList();
            QTest::newRow(qPrintable(QStringLiteral("2450 ") + name)) << int(Model2450) << action << l2450 << QStringList();
        };
        // `both` appends the single error check to each list. For example, "output panel" expects
        // ":ROUT:TERM REAR" then ":SYST:ERR?" on both models.
        auto both = [asIs](const char *name, const QString &action, const QStringList &l2400, const QStringList &l2450) {
            asIs(name, action, l2400 + QStringList{kCheck}, l2450 + QStringList{kCheck});
        };
        both("output panel", "panel 后面板", {":ROUT:TERM REAR"}, {":ROUT:TERM REAR"});
        // The 2400 switches remote sense with one system command, while the 2450 sets it for each
        // of its three measure functions.
        both("wiring", "wiring 4线制", {":SYST:RSEN ON"}, {":SENS:CURR:RSEN ON;:SENS:VOLT:RSEN ON;:SENS:RES:RSEN ON"});
        both("zeroing", "zeroing 关闭", {":SYST:AZER:STAT OFF"},
             {":SENS:VOLT:AZER OFF;:SENS:CURR:AZER OFF;:SENS:RES:AZER OFF"});
        both("filtering", "filtering 滑动滤波", {":SENS:AVER:TCON MOV", ":SENS:AVER ON"},
             {":SENS:CURR:AVER:TCON MOV;:SENS:VOLT:AVER:TCON MOV;:SENS:RES:AVER:TCON MOV",
              ":SENS:CURR:AVER ON;:SENS:VOLT:AVER ON;:SENS:RES:AVER ON"});
        both("filter count", "count 100", {":SENS:AVER:COUN 100"},
             {":SENS:CURR:AVER:COUN 100;:SENS:VOLT:AVER:COUN 100;:SENS:RES:AVER:COUN 100"});
        both("speed", "speed 高速", {":SENS:CURR:NPLC 0.01;:SENS:VOLT:NPLC 0.01"},
             {":SENS:CURR:NPLC 0.01;:SENS:VOLT:NPLC 0.01"});
        // A typed speed goes out with five decimals ("0.50000"), while a preset speed goes out as
        // written ("0.01").
        both("custom speed", "custom 0.5", {":SENS:CURR:NPLC 0.50000;:SENS:VOLT:NPLC 0.50000"},
             {":SENS:CURR:NPLC 0.50000;:SENS:VOLT:NPLC 0.50000"});
        // The reset of the mode's init: the general settings follow it, and
        // the output is read back off.
        asIs("current mode", "mode 单阶恒流输出",
             QStringList{"*RST", ":SOUR:FUNC CURR", ":SOUR:CURR:MODE FIXED", ":SOUR:CURR:RANG 0.3",
                         ":SOUR:CURR:LEV 0", ":SENS:VOLT:PROT 3.3", ":SENS:VOLT:RANG 3.3", ":SENS:FUNC \"VOLT\"",
                         ":FORM:ELEM VOLT,CURR", kCheck}
                 + kGeneral2400 + QStringList{kCheck} + kReadBackOff,
             QStringList{"*RST", ":SOUR:FUNC CURR", ":SOUR:VOLT:READ:BACK ON", ":SOUR:CURR:READ:BACK ON", kCheck}
                 + kGeneral2450 + QStringList{kCheck} + kReadBackOff);
        both("voltage auto range", "vrangemode 自动量程", {":SENS:VOLT:RANG:AUTO ON"}, {":SENS:VOLT:RANG:AUTO ON"});
        // The range box is set, then the mode toggled to auto and back to fixed. That sends the
        // range, auto on, and the range again, each followed by a check.
        both("voltage fixed range of the model", "vrange 2V then 固定量程",
             {":SOUR:VOLT:RANG 2", kCheck, ":SENS:VOLT:RANG:AUTO ON", kCheck, ":SOUR:VOLT:RANG 2"},
             {":SENS:VOLT:RANG 2", kCheck, ":SENS:VOLT:RANG:AUTO ON", kCheck, ":SENS:VOLT:RANG 2"});
        both("current range box", "crange 10uA", {":SOUR:CURR:RANG 10E-6"}, {":SENS:CURR:RANG 10E-6"});
        both("output voltage", "voltage 1.5 V", {":SOUR:VOLT:LEV 1.50e+00"}, {":SOUR:VOLT:LEV 1.50e+00"});
        // On the 2400 the current clamp sets both the measure range and the protection to the
        // clamp value. The 2450 sends a single ILIMit.
        both("current clamp", "clamp 2 mA", {":SENS:CURR:RANG 2.00e-03", ":SENS:CURR:PROT 2.00e-03"},
             {":SOUR:VOLT:ILIMit 2.00e-03"});
        both("output current", "current 1 mA", {":SOUR:CURR:LEV 1.00e-03"}, {":SOUR:CURR:LEV 1.00e-03"});
        both("voltage clamp", "vclamp 3.3 V", {":SENS:VOLT:PROT 3.30e+00"}, {":SOUR:CURR:VLIM 3.30e+00"});
        // The automatic current range on the current-range button starts with a reset. The general
        // settings follow it, and the output is read back off.
        asIs("current range auto", "crangebutton auto",
             QStringList{"*RST", ":SOUR:FUNC CURR", ":SENS:FUNC \"VOLT\"", ":SOUR:CURR:RANG:AUTO ON", kCheck}
                 + kGeneral2400 + QStringList{kCheck, ":OUTP OFF", ":OUTP?"},
             QStringList{"*RST", ":SOUR:VOLT:READ:BACK ON", ":SOUR:CURR:READ:BACK ON", ":SOUR:FUNC CURR",
                         ":SENS:FUNC \"VOLT\"", ":SOUR:CURR:RANG:AUTO ON", kCheck}
                 + kGeneral2450 + QStringList{kCheck, ":OUTP OFF", ":OUTP?"});
        // While the 2450 sources current the fixed range is its source range.
        both("current range fixed", "crangebutton 100uA",
             {":SOUR:FUNC CURR", ":SENS:FUNC \"VOLT\"", ":SOUR:CURR:RANG:AUTO OFF", ":SOUR:CURR:MODE FIX",
              ":SOUR:CURR:RANG 100E-6"},
             {":SOUR:FUNC CURR", ":SENS:FUNC \"VOLT\"", ":SOUR:CURR:RANG:AUTO OFF", ":SOUR:CURR:RANG 100E-6"});
        // Refused rows send nothing, not even an error check, and report one message naming the
        // limit.
        QTest::newRow("2400 refused voltage") << int(Model2400) << "voltage 30 V" << none
                                              << QStringList{"输出电压不得超过 20 V"};
        // The 2400's range box sets its source range: a level beyond it is
        // not sent.
        QTest::newRow("2400 voltage beyond the fixed range")
            << int(Model2400) << "voltage 2.2 V 2V" << QStringList{":SOUR:VOLT:RANG 2", kCheck}
            << QStringList{"输出电压不得超过 2.1 V（固定量程 2V）"};
        QTest::newRow("2400 refused count") << int(Model2400) << "count 0" << none << QStringList{"滤波次数输入错误"};
        QTest::newRow("2450 refused clamp") << int(Model2450) << "clamp 2 A" << none
                                            << QStringList{"限制电流不得超过 1.05 A"};
        QTest::newRow("2450 refused current") << int(Model2450) << "current 1.5 A" << none
                                              << QStringList{"输出电流不得超过 1.05 A"};
        QTest::newRow("2450 voltage clamp below its minimum") << int(Model2450) << "vclamp 10 mV" << none
                                                               << QStringList{"限制电压不得小于 0.02 V"};
        QTest::newRow("2450 refused speed") << int(Model2450) << "custom 20" << none
                                            << QStringList{"测量速度输入错误(0.01~10)"};
        // The M518QTRPlus range box neither sends nor reports anything.
        QTest::newRow("M518 voltage range box sends nothing") << int(ModelM518QTRPlus) << "m518range 2V" << none
                                                              << QStringList();
        // The M518QTRPlus speed sets only the voltage NPLC, and no error check follows because the
        // model has no error query.
        QTest::newRow("M518 speed") << int(ModelM518QTRPlus) << "custom 0.5" << QStringList{":SENS:VOLT:NPLC 0.50000"}
                                    << QStringList();
    }
    // Connects, clears the messages from the connect, performs one action by its verb, and then
    // compares the new traffic and messages with the row's.
    void panelCommands()
    {
        QFETCH(int, model);
        QFETCH(QString, action);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, messages);
        SmuSim sim(QLatin1String(kModels[model]));
        QVERIFY(sim.start());
        SMUDeviceForm panel;
        Messages said(&panel);
        QVERIFY(connectPanel(panel, sim, model));
        QVERIFY(settle(panel, sim));
        // Messages from the connect are dropped, so only the action's messages are compared.
        said.texts.clear();
        const int before = sim.received().size();

        // Words of the action: "voltage 2.2 V 2V" gives verb "voltage", arg "2.2", unit "V", and a
        // fourth word "2V".
        const QString verb = action.section(QLatin1Char(' '), 0, 0);
        const QString arg = action.section(QLatin1Char(' '), 1, 1);
        const QString unit = action.section(QLatin1Char(' '), 2, 2);
        // The unit boxes list volts and amperes as " V" and " A" with a leading space, as the
        // refused-value rows also pass them, while prefixed units such as "mA" are set as written.
        auto setValue = [&](const char *field, const char *unitBox) {
            edit(&panel, field)->setText(arg);
            box(&panel, unitBox)->setCurrentText(unit == QLatin1String("V") || unit == QLatin1String("A")
                                                     ? QStringLiteral(" ") + unit
                                                     : unit);
        };
        if (verb == QLatin1String("panel"))
            box(&panel, "comboBoxOutputPanel")->setCurrentText(arg);
        else if (verb == QLatin1String("wiring"))
            box(&panel, "comboBoxOutputWiring")->setCurrentText(arg);
        else if (verb == QLatin1String("zeroing"))
            box(&panel, "comboBoxOutputZeroing")->setCurrentText(arg);
        else if (verb == QLatin1String("filtering")) {
            box(&panel, "comboBoxOutputFiltering")->setCurrentText(arg);
            // Picking a filter must reveal the filter-count field.
            QVERIFY(!child<QWidget>(&panel, "lineEditOutputFilteringCount")->isHidden());
        } else if (verb == QLatin1String("count")) {
            edit(&panel, "lineEditOutputFilteringCount")->setText(arg);
            click(&panel, "toolButtonOutputSetFilterCount");
        } else if (verb == QLatin1String("speed")) {
            box(&panel, "comboBoxOutputSpeed")->setCurrentText(arg);
        } else if (verb == QLatin1String("custom")) {
            QComboBox *speed = box(&panel, "comboBoxOutputSpeed");
            speed->setCurrentText(QStringLiteral("其它"));   // its text is no speed: nothing is sent
            // Choosing "其它" makes the speed box editable and shows the set button for a typed
            // speed.
            QVERIFY(speed->isEditable());
            QVERIFY(!child<QWidget>(&panel, "toolButtonOutputSetSpeed")->isHidden());
            {
                // While the box is blocked, typing the value emits no text signals, so the speed
                // is sent only by the set button.
                const QSignalBlocker quiet(speed);
                speed->setEditText(arg);
            }
            click(&panel, "toolButtonOutputSetSpeed");
        } else if (verb == QLatin1String("mode")) {
            box(&panel, "comboBoxOutputMeasurementSetting")->setCurrentText(arg);
        } else if (verb == QLatin1String("vrangemode")) {
            box(&panel, "comboBoxOutputVoltageRangeMode")->setCurrentText(arg);
        } else if (verb == QLatin1String("vrange")) {
            box(&panel, model == Model2400 ? "comboBoxVoltRange2400" : "comboBoxVoltRange2450")->setCurrentText(arg);
            QComboBox *mode = box(&panel, "comboBoxOutputVoltageRangeMode");
            // Toggling through auto forces the fixed range to be applied again, even when the box
            // already showed the fixed mode.
            mode->setCurrentText(QStringLiteral("自动量程"));
            mode->setCurrentText(QStringLiteral("固定量程"));
        } else if (verb == QLatin1String("crange")) {
            box(&panel, model == Model2400 ? "comboBoxCurrRange2400" : "comboBoxCurrRange2450")->setCurrentText(arg);
        } else if (verb == QLatin1String("m518range")) {
            box(&panel, "comboBoxVoltRangeM518QTRPlus")->setCurrentText(arg);
        } else if (verb == QLatin1String("voltage")) {
            // An optional fourth word picks the 2400's voltage range before the level is set.
            if (const QString range = action.section(QLatin1Char(' '), 3, 3); !range.isEmpty())
                box(&panel, "comboBoxVoltRange2400")->setCurrentText(range);
            setValue("lineEditOutputVoltage", "comboBoxOutputVoltageUnit");
            click(&panel, "toolButtonOutputSetOutputVoltage");
        } else if (verb == QLatin1String("clamp")) {
            setValue("lineEditOutputClampCurrent", "comboBoxOutputCurrentClampUnit");
            click(&panel, "toolButtonOutputSetCurrentClamp");
        } else if (verb == QLatin1String("current")) {
            setValue("lineEditOutputCurrent", "comboBoxOutputCurrentUnit");
            click(&panel, "toolButtonOutputSetOutputCurrent");
        } else if (verb == QLatin1String("vclamp")) {
            setValue("lineEditOutputClampVoltage", "comboBoxOutputVoltageClampUnit");
            click(&panel, "toolButtonOutputSetVoltageClamp");
        } else if (verb == QLatin1String("crangebutton")) {
            QComboBox *mode = box(&panel, "comboBoxOutputCurrentRangeMode");
            // Index 0 of the range-mode box is auto and index 1 is fixed. The range unit is only
            // picked for a fixed range.
            mode->setCurrentIndex(arg == QLatin1String("auto") ? 0 : 1);
            if (arg != QLatin1String("auto"))
                box(&panel, "comboBoxOutputCurrentRangeUnit")->setCurrentText(arg);
            click(&panel, "toolButtonOutputSetOutputCurrentRange");
        } else {
            // An unknown verb fails the row, so a mistyped action cannot pass by sending nothing.
            QFAIL(qPrintable(action));
        }
        // settle waits for the command thread and the simulator, so every line and message caused
        // by the action has arrived before the comparisons.
        QVERIFY(settle(panel, sim));
        QCOMPARE(sim.receivedSince(before), lines);
        QCOMPARE(said.texts, messages);
        closePanel(panel, model);
        // Every row closes, and the close must leave the simulator with its output off.
        QVERIFY(sim.endsWithOutputOff());
    }

    // ------------------------------------------------------------ output switch

    void switchOnAndOff_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<bool>("currentMode");
        QTest::addColumn<QStringList>("switchOn");
        QTest::addColumn<QStringList>("switchOff");
        // Each setting checked, the output-on read back and checked too.
        QTest::newRow("2400 voltage")
            << int(Model2400) << false
            << QStringList{":SENS:CURR:RANG 1.00e-03", ":SENS:CURR:PROT 1.00e-03", kCheck, ":SOUR:VOLT:LEV 1.00e+00",
                           kCheck, ":OUTP ON", ":OUTP?", kCheck}
            << QStringList{":OUTP OFF", ":OUTP?"};
        // The automatic current range begins with a reset: the general
        // settings follow it as shown, the custom speed and the filter with
        // its count among them, before the clamp, the level and the output.
        QTest::newRow("2450 current with speed and filter count")
            << int(Model2450) << true
            << QStringList{"*RST", ":SOUR:VOLT:READ:BACK ON", ":SOUR:CURR:READ:BACK ON", ":SOUR:FUNC CURR",
                           ":SENS:FUNC \"VOLT\"", ":SOUR:CURR:RANG:AUTO ON", kCheck, ":ROUT:TERM FRON",
                           ":SENS:CURR:RSEN OFF;:SENS:VOLT:RSEN OFF;:SENS:RES:RSEN OFF",
                           ":SENS:CURR:NPLC 2.00000;:SENS:VOLT:NPLC 2.00000",
                           ":SENS:VOLT:AZER ON;:SENS:CURR:AZER ON;:SENS:RES:AZER ON",
                           ":SENS:CURR:AVER:TCON REP;:SENS:VOLT:AVER:TCON REP;:SENS:RES:AVER:TCON REP",
                           ":SENS:CURR:AVER ON;:SENS:VOLT:AVER ON;:SENS:RES:AVER ON",
                           ":SENS:CURR:AVER:COUN 5;:SENS:VOLT:AVER:COUN 5;:SENS:RES:AVER:COUN 5", kCheck,
                           ":SOUR:CURR:VLIM 3.30e+00", kCheck, ":SOUR:CURR:LEV 2.00e-04", kCheck, ":OUTP ON",
                           ":OUTP?", kCheck}
            << QStringList{":OUTP OFF", ":OUTP?"};
        // The M518QTRPlus switch-on has no error checks and no read-back. Its switch-off is a
        // single ":OUTP OFF".
        QTest::newRow("M518QTRPlus voltage")
            << int(ModelM518QTRPlus) << false
            << QStringList{":SENS:CURR:RANG 1.00e-03", ":SENS:CURR:PROT 1.00e-03", ":SOUR:VOLT:LEV 1.00e+00",
                           ":OUTP ON"}
            << QStringList{":OUTP OFF"};
    }
    // Sets the row's values, switches the output on and checks the exact traffic and the
    // simulator's state, then switches it off and checks again.
    void switchOnAndOff()
    {
        QFETCH(int, model);
        QFETCH(bool, currentMode);
        QFETCH(QStringList, switchOn);
        QFETCH(QStringList, switchOff);
        SmuSim sim(QLatin1String(kModels[model]));
        QVERIFY(sim.start());
        SMUDeviceForm panel;
        Messages said(&panel);
        QVERIFY(connectPanel(panel, sim, model));
        QVERIFY(settle(panel, sim));
        if (currentMode) {
            // The mode change resets the 2450 and resends the general settings. The later settle
            // lets that traffic finish before `before` is taken.
            box(&panel, "comboBoxOutputMeasurementSetting")->setCurrentText(QStringLiteral("单阶恒流输出"));
            edit(&panel, "lineEditOutputCurrent")->setText(QStringLiteral("200"));
            // 200 uA goes out at switch-on as ":SOUR:CURR:LEV 2.00e-04".
            box(&panel, "comboBoxOutputCurrentUnit")->setCurrentText(QStringLiteral("uA"));
            box(&panel, "comboBoxOutputFiltering")->setCurrentText(QStringLiteral("重复滤波"));
            edit(&panel, "lineEditOutputFilteringCount")->setText(QStringLiteral("5"));
            QComboBox *speed = box(&panel, "comboBoxOutputSpeed");
            speed->setCurrentText(QStringLiteral("其它"));
            // The blocker lasts to the end of this block, so the typed "2" is not sent on its own
            // and only reaches the instrument with the switch-on.
            const QSignalBlocker quiet(speed);
            speed->setEditText(QStringLiteral("2"));
        } else {
            edit(&panel, "lineEditOutputVoltage")->setText(QStringLiteral("1"));
            // The clamp "1" uses the panel's default unit, mA, and goes out as 1.00e-03.
            edit(&panel, "lineEditOutputClampCurrent")->setText(QStringLiteral("1"));
        }
        // Lets the traffic of the settings above finish, so `before` counts only what the output
        // button sends.
        QVERIFY(settle(panel, sim));
        const int before = sim.received().size();
        click(&panel, "toolButtonOutputEnable");
        QVERIFY(settle(panel, sim));
        QCOMPARE(sim.receivedSince(before), switchOn);
        // Checks the simulator's own output state, not just the received lines.
        QVERIFY(sim.outputOn());
        if (currentMode) {
            // What the panel shows is what the instrument does.
            QCOMPARE(stateWord(sim, QStringLiteral("nplc1")).section(QLatin1Char(','), 0, 1), QStringLiteral("2,2"));
            QCOMPARE(stateWord(sim, QStringLiteral("filter1")), QStringLiteral("1,1,1"));
        }
        QCOMPARE(outputButton(&panel), QStringLiteral("关闭"));
        QCOMPARE(child<QLabel>(&panel, "labelEnableStatus")->property("status"), QVariant(true));

        // The switch-off is counted from here, apart from the switch-on's traffic.
        const int on = sim.received().size();
        click(&panel, "toolButtonOutputEnable");
        QVERIFY(settle(panel, sim));
        QCOMPARE(sim.receivedSince(on), switchOff);
        QCOMPARE(outputButton(&panel), QStringLiteral("输出"));
        QCOMPARE(child<QLabel>(&panel, "labelEnableStatus")->property("status"), QVariant(false));
        // A clean switch-on and switch-off report nothing.
        QVERIFY2(said.texts.isEmpty(), qPrintable(said.texts.join(QLatin1Char('|'))));
        closePanel(panel, model);
        QVERIFY(sim.endsWithOutputOff());
    }

    // One refused value keeps the output off, names the field and sends
    // nothing of the switch-on: values beyond the panel's limits, a level
    // beyond the fixed source range chosen, a limit below the model's
    // smallest (the values the 2450 and the 2400 would refuse, leaving the
    // output on at the previous level).
    void refusedValueKeepsTheOutputOff_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<QString>("range");   // current mode: its fixed range; voltage: the 2400's range box
        QTest::addColumn<bool>("currentMode");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("30 V") << int(Model2400) << "" << false << "lineEditOutputVoltage" << "30" << " V"
                              << QStringList{"输出电压不得超过 20 V", "输出电压设置无效，输出未开启"};
        // 500 A is refused against the 2450's 1.05 A limit before anything is sent.
        QTest::newRow("clamp 500 A (unit slip)") << int(Model2450) << "" << false << "lineEditOutputClampCurrent"
                                                 << "500" << " A"
                                                 << QStringList{"限制电流不得超过 1.05 A", "钳位电流设置无效，输出未开启"};
        QTest::newRow("clamp 0") << int(ModelM518QTRPlus) << "" << false << "lineEditOutputClampCurrent" << "0" << "mA"
                                 << QStringList{"限制电流必须大于 0 A", "钳位电流设置无效，输出未开启"};
        // The fixed-range limits are 1.05 times the range: 10 mA gives 0.0105 A here, and 2 V
        // gives 2.1 V in the last row.
        QTest::newRow("2450 fixed 10 mA, 50 mA") << int(Model2450) << "10mA" << true << "lineEditOutputCurrent" << "50"
                                                 << "mA"
                                                 << QStringList{"输出电流不得超过 0.0105 A（固定量程 10mA）",
                                                                "输出电流设置无效，输出未开启"};
        QTest::newRow("2450 clamp 10 mV") << int(Model2450) << "" << true << "lineEditOutputClampVoltage" << "10" << "mV"
                                          << QStringList{"限制电压不得小于 0.02 V", "钳位电压设置无效，输出未开启"};
        QTest::newRow("2400 range 2 V, 5 V") << int(Model2400) << "2V" << false << "lineEditOutputVoltage" << "5" << " V"
                                             << QStringList{"输出电压不得超过 2.1 V（固定量程 2V）",
                                                            "输出电压设置无效，输出未开启"};
    }
    // Prepares the mode and range, enters one value the panel must refuse, and presses the output
    // button. Nothing may reach the instrument, and the output stays off.
    void refusedValueKeepsTheOutputOff()
    {
        QFETCH(int, model);
        QFETCH(QString, range);
        QFETCH(bool, currentMode);
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, unit);
        QFETCH(QStringList, messages);
        SmuSim sim(QLatin1String(kModels[model]));
        QVERIFY(sim.start());
        SMUDeviceForm panel;
        Messages said(&panel);
        QVERIFY(connectPanel(panel, sim, model));
        if (currentMode) {
            box(&panel, "comboBoxOutputMeasurementSetting")->setCurrentText(QStringLiteral("单阶恒流输出"));
            if (!range.isEmpty()) {
                box(&panel, "comboBoxOutputCurrentRangeMode")->setCurrentText(QStringLiteral("固定量程"));
                box(&panel, "comboBoxOutputCurrentRangeUnit")->setCurrentText(range);
            }
        } else if (!range.isEmpty()) {
            box(&panel, "comboBoxVoltRange2400")->setCurrentText(range);
        }
        // The mode and range choices are sent and settled before the count, so only the switch-on
        // attempt is measured.
        QVERIFY(settle(panel, sim));
        said.texts.clear();
        edit(&panel, qPrintable(field))->setText(value);
        // Maps each value field to the unit box beside it. Every field used by the rows is a key
        // here.
        const QHash<QString, const char *> units{{"lineEditOutputVoltage", "comboBoxOutputVoltageUnit"},
                                                 {"lineEditOutputClampCurrent", "comboBoxOutputCurrentClampUnit"},
                                                 {"lineEditOutputCurrent", "comboBoxOutputCurrentUnit"},
                                                 {"lineEditOutputClampVoltage", "comboBoxOutputVoltageClampUnit"}};
        box(&panel, units.value(field))->setCurrentText(unit);
        const int before = sim.received().size();
        click(&panel, "toolButtonOutputEnable");
        QVERIFY(settle(panel, sim));
        // An empty list: the panel rejects the value before sending any part of the switch-on.
        QCOMPARE(sim.receivedSince(before), QStringList());
        // Two messages: first the field's own limit, then the notice that the output was not
        // switched on.
        QCOMPARE(said.texts, messages);
        QCOMPARE(outputButton(&panel), QStringLiteral("输出"));
        QVERIFY(!sim.outputOn());
        closePanel(panel, model);
        QVERIFY(sim.endsWithOutputOff());
    }

    // The fixed current range chosen reaches the 2450 as its source range:
    // 5 mA in the 10 mA range is sourced.
    void fixedCurrentRangeOf2450IsTheSourceRange()
    {
        SmuSim sim(QStringLiteral("2450"));
        QVERIFY(sim.start());
        SMUDeviceForm panel;
        Messages said(&panel);
        QVERIFY(connectPanel(panel, sim, Model2450));
        box(&panel, "comboBoxOutputMeasurementSetting")->setCurrentText(QStringLiteral("单阶恒流输出"));
        box(&panel, "comboBoxOutputCurrentRangeMode")->setCurrentText(QStringLiteral("固定量程"));
        box(&panel, "comboBoxOutputCurrentRangeUnit")->setCurrentText(QStringLiteral("10mA"));
        // The current unit box is left at its default, and the level read back is 0.005, so the 5
        // entered here is in mA.
        edit(&panel, "lineEditOutputCurrent")->setText(QStringLiteral("5"));
        click(&panel, "toolButtonOutputEnable");
        QVERIFY(settle(panel, sim));
        QVERIFY2(said.texts.isEmpty(), qPrintable(said.texts.join(QLatin1Char('|'))));
        QVERIFY(sim.outputOn());
        QCOMPARE(stateWord(sim, QStringLiteral("source1")), QStringLiteral("I"));
        // The level word is parsed back to a number and must equal 5 mA exactly.
        QCOMPARE(stateWord(sim, QStringLiteral("level1")).toDouble(), 0.005);
        QCOMPARE(outputButton(&panel), QStringLiteral("关闭"));
        closePanel(panel, Model2450);
        QVERIFY(sim.endsWithOutputOff());
    }

    // A setting the instrument refuses, at a switch-on or while the output
    // is on: the output goes off (and is read back), the rest of the
    // switch-on is not sent, and the panel names the field with the
    // instrument's error.
    void instrumentRefusalSwitchesTheOutputOff_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<bool>("currentMode");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("change");   // "": the switch-on is refused; else a setting while on
        QTest::addColumn<QStringList>("messages");
        const QString outOfRange = QStringLiteral("-222 Parameter data out of range");
        // Each row's fault makes the simulator reject the command that matches its pattern with
        // the "-222" error. The panel must quote the error text as reported.
        QTest::newRow("2450 level") << int(Model2450) << false << "error :SOUR:VOLT:LEV*" << ""
                                    << QStringList{"输出电压设置无效，源表报错: " + outOfRange + "，输出已关闭"};
        QTest::newRow("2450 current level") << int(Model2450) << true << "error :SOUR:CURR:LEV*" << ""
                                            << QStringList{"输出电流设置无效，源表报错: " + outOfRange + "，输出已关闭"};
        QTest::newRow("2400 voltage clamp") << int(Model2400) << true << "error :SENS:VOLT:PROT*" << ""
                                            << QStringList{"钳位电压设置无效，源表报错: " + outOfRange + "，输出已关闭"};
        // Here the switch-on command itself is refused with error 802. The read-back then shows
        // off, so two messages follow: the failed read-back and the quoted error.
        QTest::newRow("2400 output blocked")
            << int(Model2400) << false << "error:802 :OUTP ON" << ""
            << QStringList{"源表读回输出为关闭，输出开启失败",
                           "输出设置无效，源表报错: 802 OUTPUT blocked by output enable，输出已关闭"};
        QTest::newRow("2450 terminals while on") << int(Model2450) << false << "error :ROUT:TERM*" << "后面板"
                                                 << QStringList{"输出面板设置无效，源表报错: " + outOfRange + "，输出已关闭"};
    }
    // Arms a fault, then either switches on or changes the output panel while on. The output must
    // end off, with the off read back, and the panel must show it off.
    void instrumentRefusalSwitchesTheOutputOff()
    {
        QFETCH(int, model);
        QFETCH(bool, currentMode);
        QFETCH(QString, fault);
        QFETCH(QString, change);
        QFETCH(QStringList, messages);
        SmuSim sim(QLatin1String(kModels[model]));
        QVERIFY(sim.start());
        SMUDeviceForm panel;
        Messages said(&panel);
        QVERIFY(connectPanel(panel, sim, model));
        if (currentMode) {
            box(&panel, "comboBoxOutputMeasurementSetting")->setCurrentText(QStringLiteral("单阶恒流输出"));
            edit(&panel, "lineEditOutputCurrent")->setText(QStringLiteral("1"));
        } else {
            edit(&panel, "lineEditOutputVoltage")->setText(QStringLiteral("1"));
        }
        QVERIFY(settle(panel, sim));
        // A switch-on refusal arms the fault first. A change while on arms it only after the
        // switch-on, so that the switch-on itself succeeds.
        if (change.isEmpty())
            QVERIFY(sim.process->addFault(fault));
        const int before = sim.received().size();
        click(&panel, "toolButtonOutputEnable");
        QVERIFY(settle(panel, sim));
        if (!change.isEmpty()) {
            QVERIFY(sim.outputOn());
            QVERIFY(sim.process->addFault(fault));
            box(&panel, "comboBoxOutputPanel")->setCurrentText(change);
            QVERIFY(settle(panel, sim));
        } else if (!fault.endsWith(QLatin1String(":OUTP ON"))) {
            // The switch-on ended at the refused setting.
            QVERIFY2(!sim.receivedSince(before).contains(QStringLiteral(":OUTP ON")),
                     qPrintable(sim.receivedSince(before).join(QLatin1Char('|'))));
        }
        QCOMPARE(said.texts, messages);
        QVERIFY(!sim.outputOn());
        // The last the instrument heard: the switch-off and its read-back.
        const QStringList heard = sim.receivedSince(before);
        // Whatever came before, the last two lines heard must be the switch-off and its query.
        QCOMPARE(heard.mid(heard.size() - 2), kReadBackOff);
        QCOMPARE(outputButton(&panel), QStringLiteral("输出"));
        QCOMPARE(child<QLabel>(&panel, "labelEnableStatus")->property("status"), QVariant(false));
        // The faults are cleared before the close, so the close's own traffic is accepted and ends
        // with the output off.
        QVERIFY(sim.process->clearFaults());
        closePanel(panel, model);
        QVERIFY(sim.endsWithOutputOff());
    }

    // Every reset (the connect, a change of output mode, the automatic
    // current range of a switch-on) is followed by the general settings the
    // panel shows: the instrument's terminals, sense and speed stay the
    // operator's. A mode change that switches the output off says so.
    void resetKeepsTheShownSettings_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<QString>("rsense");
        // On both models, 4-wire wiring appears as "1,1,1" in the simulator's rsense1 word.
        QTest::newRow("2400") << int(Model2400) << "1,1,1";
        QTest::newRow("2450") << int(Model2450) << "1,1,1";
    }
    // Sets rear terminals, 4-wire sense and the high-precision speed, switches on, and then checks
    // after the connect, after a mode reset and after a switch-on reset that the instrument still
    // has those settings.
    void resetKeepsTheShownSettings()
    {
        QFETCH(int, model);
        QFETCH(QString, rsense);
        SmuSim sim(QLatin1String(kModels[model]));
        QVERIFY(sim.start());
        SMUDeviceForm panel;
        Messages said(&panel);
        QVERIFY(connectPanel(panel, sim, model));
        box(&panel, "comboBoxOutputPanel")->setCurrentText(QStringLiteral("后面板"));
        box(&panel, "comboBoxOutputWiring")->setCurrentText(QStringLiteral("4线制"));
        // "高精度" reaches the instrument as NPLC 10 for current and voltage, the "10,10" that
        // matchesThePanel expects.
        box(&panel, "comboBoxOutputSpeed")->setCurrentText(QStringLiteral("高精度"));
        edit(&panel, "lineEditOutputVoltage")->setText(QStringLiteral("1"));
        click(&panel, "toolButtonOutputEnable");
        QVERIFY(settle(panel, sim));
        QVERIFY(sim.outputOn());
        // Reads the instrument's own state after each reset, so a reset without its general
        // settings shows up as defaults here.
        auto matchesThePanel = [&] {
            return stateWord(sim, QStringLiteral("terminals1")) == QLatin1String("REAR")
                   && stateWord(sim, QStringLiteral("rsense1")) == rsense
                   && stateWord(sim, QStringLiteral("nplc1")).section(QLatin1Char(','), 0, 1) == QLatin1String("10,10");
        };
        QVERIFY2(matchesThePanel(), qPrintable(sim.state()));

        // The mode change resets the instrument, switching the output off.
        box(&panel, "comboBoxOutputMeasurementSetting")->setCurrentText(QStringLiteral("单阶恒流输出"));
        QVERIFY(settle(panel, sim));
        QVERIFY(!sim.outputOn());
        QCOMPARE(outputButton(&panel), QStringLiteral("输出"));
        QCOMPARE(child<QLabel>(&panel, "labelEnableStatus")->property("status"), QVariant(false));
        // The one message is the mode-change notice.
        QCOMPARE(said.texts, QStringList{"输出模式切换使源表复位，输出已关闭"});
        QVERIFY2(matchesThePanel(), qPrintable(sim.state()));

        // The automatic current range of the switch-on resets it again.
        edit(&panel, "lineEditOutputCurrent")->setText(QStringLiteral("1"));
        const int before = sim.received().size();
        click(&panel, "toolButtonOutputEnable");
        QVERIFY(settle(panel, sim));
        // The automatic current range of the current-mode switch-on resets the instrument, and the
        // general settings must follow that reset too.
        QVERIFY(sim.receivedSince(before).contains(QStringLiteral("*RST")));
        QVERIFY(sim.outputOn());
        QVERIFY2(matchesThePanel(), qPrintable(sim.state()));
        // The messages were not cleared after the mode change, so a size of 1 shows that the
        // switch-on added none.
        QCOMPARE(said.texts.size(), 1);
        closePanel(panel, model);
        QVERIFY(sim.endsWithOutputOff());
    }

    // What the settings file brought back is what the instrument gets at
    // connect (the USB link then measures at the medium speed).
    void storedChoicesAreSentAtConnect_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<QString>("nplc");
        // The stored high-precision speed reaches the 2400 as NPLC 10, but the 2450 still gets
        // 0.1, as its comment says.
        QTest::newRow("2400") << int(Model2400) << "10,10";
        QTest::newRow("2450") << int(Model2450) << "0.1,0.1";
    }
    void storedChoicesAreSentAtConnect()
    {
        QFETCH(int, model);
        QFETCH(QString, nplc);
        SmuSim sim(QLatin1String(kModels[model]));
        QVERIFY(sim.start());
        {
            QSettings s(settingsFile(), QSettings::IniFormat);
            s.beginGroup(QStringLiteral("SMU"));
            s.setValue(QStringLiteral("Model"), QLatin1String(kModels[model]));
            s.setValue(QStringLiteral("OutputPanel"), QStringLiteral("后面板"));
            s.setValue(QStringLiteral("OutputWiring"), QStringLiteral("4线制"));
            s.setValue(QStringLiteral("OutputSpeed"), QStringLiteral("高精度"));
            s.setValue(QStringLiteral("OutputZeroing"), QStringLiteral("关闭"));
        }
        SMUDeviceForm panel;
        // The panel loads the stored choices when it is built, before any connect.
        QCOMPARE(box(&panel, "comboBoxOutputPanel")->currentText(), QStringLiteral("后面板"));
        QVERIFY(connectPanel(panel, sim, model));
        QVERIFY(settle(panel, sim));
        QCOMPARE(stateWord(sim, QStringLiteral("terminals1")), QStringLiteral("REAR"));
        QCOMPARE(stateWord(sim, QStringLiteral("rsense1")), QStringLiteral("1,1,1"));
        QCOMPARE(stateWord(sim, QStringLiteral("nplc1")).section(QLatin1Char(','), 0, 1), nplc);
        // The stored "关闭" for zeroing appears as auto-zero off for all three functions.
        QCOMPARE(stateWord(sim, QStringLiteral("azero1")), QStringLiteral("0,0,0"));
        closePanel(panel, model);
        QVERIFY(sim.endsWithOutputOff());
    }

    // While a close waits for the command thread, the output button does
    // nothing: nothing may switch the output on behind the close.
    void outputButtonDoesNothingWhileClosing()
    {
        SmuSim sim(QStringLiteral("2450"));
        QVERIFY(sim.start());
        SMUDeviceForm panel;
        QVERIFY(connectPanel(panel, sim, Model2450));
        edit(&panel, "lineEditOutputVoltage")->setText(QStringLiteral("1"));
        QVERIFY(settle(panel, sim));
        // The thread is busy with a slow check when the close begins.
        QVERIFY(sim.process->addFault(QStringLiteral("delay:800 :SYST:ERR?")));
        click(&panel, "toolButtonOutputSetOutputVoltage");
        bool pressed = false;
        // The timer can only fire if the close processes events while waiting. QVERIFY(pressed)
        // after the close proves that the press came during the close.
        QTimer::singleShot(150, &panel, [&] {
            pressed = true;
            click(&panel, "toolButtonOutputEnable");
        });
        const int before = sim.received().size();
        closePanel(panel, Model2450);
        QVERIFY(pressed);
        QVERIFY(!panel.isConnected());
        QVERIFY(sim.process->clearFaults());
        QVERIFY(sim.endsWithOutputOff());
        // The press during the close must not put any switch-on on the line.
        QVERIFY2(!sim.receivedSince(before).contains(QStringLiteral(":OUTP ON")),
                 qPrintable(sim.receivedSince(before).join(QLatin1Char('|'))));
        QCOMPARE(outputButton(&panel), QStringLiteral("输出"));
    }

    // An output that stays on after its switch-off (a welded relay) is
    // shown as on and reported, also when the connection closes.
    void outputThatStaysOnIsReported()
    {
        SmuSim sim(QStringLiteral("2400"));
        QVERIFY(sim.start());
        SMUDeviceForm panel;
        Messages said(&panel);
        QVERIFY(connectPanel(panel, sim, Model2400));
        edit(&panel, "lineEditOutputVoltage")->setText(QStringLiteral("0.5"));
        click(&panel, "toolButtonOutputEnable");
        QVERIFY(settle(panel, sim));
        QVERIFY(sim.outputOn());
        // The control reply starting with "OK" confirms the simulator now ignores switch-offs.
        QVERIFY(sim.process->control(QStringLiteral("set stuck-output=1")).startsWith(QLatin1String("OK")));
        click(&panel, "toolButtonOutputEnable");
        QVERIFY(settle(panel, sim));
        // The read-back still shows on, so the panel reports it and keeps showing the output on.
        QCOMPARE(said.texts, QStringList{"源表读回输出仍为开启，输出关闭失败"});
        QCOMPARE(outputButton(&panel), QStringLiteral("关闭"));
        QCOMPARE(child<QLabel>(&panel, "labelEnableStatus")->property("status"), QVariant(true));
        said.texts.clear();
        closePanel(panel, Model2400);
        // The close reads the output back and reports that it is still on. The status stays on,
        // and the simulator's output is indeed still on.
        QCOMPARE(said.texts, QStringList{"关闭连接时源表读回输出仍为开启，请检查源表输出"});
        QCOMPARE(child<QLabel>(&panel, "labelEnableStatus")->property("status"), QVariant(true));
        QVERIFY(sim.outputOn());

        // Mended: the next close switches it off and says nothing.
        QVERIFY(sim.process->control(QStringLiteral("set release-output=1")).startsWith(QLatin1String("OK")));
        said.texts.clear();
        QVERIFY(connectPanel(panel, sim, Model2400));
        closePanel(panel, Model2400);
        QVERIFY(said.texts.isEmpty());
        QCOMPARE(child<QLabel>(&panel, "labelEnableStatus")->property("status"), QVariant(false));
        QVERIFY(sim.endsWithOutputOff());
    }

    // The M518QTRPlus cannot read its output back: a switch-off that does
    // not reach it is reported, not shown as off.
    void failedSwitchOffIsReported()
    {
        SmuSim sim(QStringLiteral("M518QTRPlus"));
        QVERIFY(sim.start());
        SMUDeviceForm panel;
        Messages said(&panel);
        QVERIFY(connectPanel(panel, sim, ModelM518QTRPlus));
        click(&panel, "toolButtonOutputEnable");
        QVERIFY(settle(panel, sim));
        QVERIFY(sim.outputOn());
        // Cuts the serial link, so the next switch-off cannot reach the instrument, and the
        // M518QTRPlus has no read-back to show what happened.
        QVERIFY(sim.process->closeLinks(QStringLiteral("pty")));
        click(&panel, "toolButtonOutputEnable");
        QVERIFY(settle(panel, sim));
        QCOMPARE(said.texts, QStringList{"输出关闭指令未能确认，源表输出可能仍为开启"});
        // An unconfirmed switch-off keeps the button showing the output on.
        QCOMPARE(outputButton(&panel), QStringLiteral("关闭"));
        said.texts.clear();
        closePanel(panel, ModelM518QTRPlus);
        // The close gets no confirmation either, and says so instead of showing the output as off.
        QCOMPARE(said.texts, QStringList{"关闭连接时未能确认源表输出已关闭，请检查源表输出"});
        QVERIFY(sim.outputOn());

        // Back on the line, the next close switches it off.
        QVERIFY(sim.process->reopenPty());
        QVERIFY(connectPanel(panel, sim, ModelM518QTRPlus));
        closePanel(panel, ModelM518QTRPlus);
        QVERIFY(sim.endsWithOutputOff());
    }

    // ------------------------------------------------------------ model change and end

    void modelChangeWhileConnectedCloses()
    {
        SmuSim sim(QStringLiteral("2450"));
        QVERIFY(sim.start());
        SMUDeviceForm panel;
        QVERIFY(connectPanel(panel, sim, Model2450));
        click(&panel, "toolButtonOutputEnable");
        QVERIFY(settle(panel, sim));
        QVERIFY(sim.outputOn());
        // Changing the model while connected closes the link. It also switches the output off,
        // frees the lease and command thread, and shows the serial settings for the 2400.
        box(&panel, "comboBoxSMUModel")->setCurrentIndex(Model2400);
        QVERIFY(!panel.isConnected());
        QVERIFY(!panel.commandThread());
        QVERIFY(child<QWidget>(&panel, "toolButtonUSBOpen")->isEnabled());
        QCOMPARE(outputButton(&panel), QStringLiteral("输出"));
        QCOMPARE(child<QLabel>(&panel, "labelModelName")->text(), QStringLiteral("未发现源表"));
        QVERIFY(sourceMeterOwner().isEmpty());
        QVERIFY(!child<QWidget>(&panel, "groupBoxSMUSerialSetting")->isHidden());
        QVERIFY(sim.endsWithOutputOff());
    }

    // The panel ends while connected and switched on: the settings file is
    // written first, then the worker's last command switches the output off,
    // and a held source-meter lease goes back.
    void endingWhileConnected_data()
    {
        QTest::addColumn<int>("model");
        QTest::newRow("2400") << int(Model2400);
        QTest::newRow("2450") << int(Model2450);
    }
    void endingWhileConnected()
    {
        QFETCH(int, model);
        SmuSim sim(QLatin1String(kModels[model]));
        QVERIFY(sim.start());
        {
            // The panel exists only in this scope, so it is destroyed while connected with the
            // output on.
            SMUDeviceForm panel;
            QVERIFY(connectPanel(panel, sim, model));
            click(&panel, "toolButtonOutputEnable");
            QVERIFY(settle(panel, sim));
            QVERIFY(sim.outputOn());
        }
        // Waits until the simulator has taken every line the destroyed panel wrote.
        QVERIFY(sim.process->drain());
        // The very last line heard is the switch-off, after everything else the panel sent while
        // ending.
        QCOMPARE(sim.received().constLast(), QStringLiteral(":OUTP OFF"));
        QSettings s(settingsFile(), QSettings::IniFormat);
        // The panel wrote its settings on the way out, including the model it was using.
        QCOMPARE(s.value(QStringLiteral("SMU/Model")).toString(), QLatin1String(kModels[model]));
        QVERIFY(sourceMeterOwner().isEmpty());
        QVERIFY(sim.endsWithOutputOff());
    }
};

// The .moc include that follows is needed because TestSmuSim, a Q_OBJECT class, is declared in
// this .cpp file.
ORV_TEST_MAIN(TestSmuSim)
#include "tst_smusim.moc"
