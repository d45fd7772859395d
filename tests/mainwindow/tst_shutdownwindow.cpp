#include "app/AppPaths.h"
#include "app/TerminationSignals.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/SafeShutdown.h"
#include "probe/ProbeDeviceForm.h"
#include "spectrometer/SpectrumDeviceManage.h"
#include "sourcemeter/SourceMeterForm.h"
#include "spectrum/DeviceModuleForm.h"
#include "spectrum/SpectrometerQuickSettingsBar.h"
#include "tests/probe/RelayBoxProcess.h"
#include "tests/sourcemeter/SmuSimFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MainWindowFixture.h"
#include "tests/support/ScriptedModal.h"
#include "tests/support/SignalWait.h"
#include "tests/support/TestMain.h"

#include <QCheckBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>

#include <arpa/inet.h>
#include <csignal>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// The real window over the simulated spectrometers and the simulated relay
// box (a process of its own on a pseudo-terminal): the automatic connection
// after bring-up, every way out with relays switched on (close confirmed,
// cancelled at the safety question with a box that does not answer, during
// continuous acquisition, while a run waits, SIGTERM), and the device page
// with a simulated cooled spectrometer; the exit with a simulated Keithley
// 2450 (its own process too) whose output the panel switched on, answering
// and silent. Every test that switches relays or an output on ends with the
// simulator's own log showing them off.
namespace {

using namespace MainWindowFixture;



ModalUi::Response index(int i)
{
    ModalUi::Response r;
    r.index = i;
    return r;
}

QWidget *currentPage(MainWindow &w)
{
    return w.findChild<QStackedWidget *>(QStringLiteral("stackedWidgetApp"))->currentWidget();
}

QString labelText(QWidget *page, const char *name)
{
    auto *label = page->findChild<QLabel *>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<missing %1>").arg(QString::fromLatin1(name));
}

// The boxes a test was shown, drawn as the program draws them, into the
// screenshot folder when one is given.
void saveBoxes(const QList<ModalUi::Request> &requests, const QString &prefix)
{
    const QString folder = qEnvironmentVariable("ORV_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    int n = 0;
    for (const ModalUi::Request &r : requests) {
        const QMessageBox::Icon icon = r.kind == ModalUi::Kind::Custom ? r.icon : QMessageBox::Information;
        QMessageBox box(icon, r.title, r.text, QMessageBox::NoButton);
        if (r.kind == ModalUi::Kind::Custom) {
            for (const QString &t : r.buttonTexts)
                box.addButton(t, QMessageBox::ActionRole);
        } else {
            box.addButton(QMessageBox::Ok);
        }
        box.show();
        SignalWait::waitMs(100);
        box.grab().save(QDir(folder).filePath(QStringLiteral("%1-%2.png").arg(prefix).arg(++n)));
    }
}

// The runtime log window as the operator opens it, into the screenshot
// folder when one is given.
void saveRuntimeLog(MainWindow &w, const QString &name)
{
    const QString folder = qEnvironmentVariable("ORV_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    w.showRuntimeLog();
    SignalWait::waitMs(100);
    w.runtimeLogWindow()->grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
    w.runtimeLogWindow()->hide();
}

// A loopback TCP port nothing listens on (taken from the system, then let go).
int closedLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0
                    && ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok ? ntohs(a.sin_port) : -1;
}

QStringList autoConnectLines(const LogCapture &log)
{
    QStringList out;
    for (const QString &m : log.messages())
        if (m.startsWith(QLatin1String("[AUTO_CONNECT]")) || m.startsWith(QLatin1String("[TEC]")))
            out << m;
    return out;
}

} // namespace

class TestShutdownWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<RelayBoxProcess> m_box;

    // The box with relays left on by someone, and the probe panel told to
    // open its port at the next start.
    void startBox()
    {
        m_box = std::make_unique<RelayBoxProcess>(QStringList{QStringLiteral("relays=0x05")});
        QVERIFY2(m_box->start(), qPrintable(m_box->errorString()));
        QSettings ini(probeSettingsFile(), QSettings::IniFormat);
        ini.setValue(QStringLiteral("Probe/SerialPort"), m_box->comName());
    }

    // A window brought up, its automatic connection done (the probe
    // connected, every relay switched off by the connect), then relays on.
    std::unique_ptr<MainWindow> windowWithRelaysOn()
    {
        auto w = bringUp(shortTimeouts());
        if (!SignalWait::waitUntil([&] { return w->probeDeviceForm()->isProbeConnected(); }, 5000))
            return nullptr;
        if (m_box->relays() != 0 || !w->probeDeviceForm()->setAllRelays(true, 3000) || m_box->relays() != 0xFF)
            return nullptr;
        return w;
    }

    // A simulated 2450 the window's automatic connection finds by its USB
    // name, and its output switched on with the panel's own button.
    std::unique_ptr<MainWindow> windowWithOutputOn(SmuSim &smu)
    {
        if (!smu.start())
            return nullptr;
        auto w = bringUp(shortTimeouts());
        SourceMeterForm *panel = w->sourceMeterForm();
        if (!SignalWait::waitUntil([&] { return panel->isSourceMeterConnected(); }, 20000))
            return nullptr;
        auto *output = panel->findChild<QPushButton *>(QStringLiteral("buttonSourceMeterOutput"));
        if (!output || smu.outputOn())
            return nullptr;
        output->click();
        if (!SignalWait::waitUntil([&] { return smu.outputOn(); }, 10000))
            return nullptr;
        return w;
    }

    // A close confirmed, then 取 消 at the safety question that names
    // `unconfirmed`: the window stays with its threads running, and the
    // closing box says the measurements stopped and ends with `afterCancel`.
    void cancelAtSafetyQuestion(MainWindow &w, ScriptedModal &modal, const QString &unconfirmed,
                                const QString &afterCancel)
    {
        modal.answer(index(0));
        modal.answer(index(1));   // 取 消 at the safety question
        QVERIFY(!w.close());
        QVERIFY(!w.isShutdownDone());
        QVERIFY(w.spectrumDeviceManage());   // the threads still run
        QCOMPARE(modal.count(), 3);
        QCOMPARE(modal.requests().at(1).text,
                 QStringLiteral("退出前存在以下未确认的安全问题：\n\n%1\n\n确定仍然退出吗？退出后请人工检查设备。").arg(unconfirmed));
        QCOMPARE(modal.requests().at(1).buttonTexts, (QStringList{QStringLiteral("仍然退出"), QStringLiteral("取 消")}));
        QVERIFY(modal.last().text.startsWith(QStringLiteral("已取消退出。所有测量")));
        QVERIFY2(modal.last().text.endsWith(afterCancel), qPrintable(modal.last().text));
    }

private slots:
    void initTestCase()
    {
        registerSpectrumMetaTypes();
        qputenv("ORVANTA_PORTS_CONFIG", "/nonexistent/ports.ini");
    }
    void init()
    {
        freshInstruments();
    }
    void cleanup()
    {
        ModalUi::setUnattended(QString());   // a termination leaves the program unattended
        if (m_box)
            QVERIFY(m_box->sim().stop());
        m_box.reset();
    }
    void cleanupTestCase() { simulate({.veltrix = "1"}); }

    // After bring-up the instruments connect by themselves, in order, each
    // with its line; a cooled spectrometer without a stored set-point gets
    // -10.0 °C, and its profile keeps it.
    void autoConnectAfterBringUp()
    {
        startBox();
        simulate({.veltrix = "0", .ocean = "QEP00010:QE-PRO"});
        LogCapture log;
        auto w = bringUp(shortTimeouts());
        QVERIFY(SignalWait::waitUntil([&] { return autoConnectLines(log).size() >= 4; }, 10000));
        const QStringList lines = autoConnectLines(log);
        QCOMPARE(lines.mid(0, 3),
                 (QStringList{"[AUTO_CONNECT] spectrometer ok: QEP00010", "[TEC] setpoint -10.0C applied for QEP00010",
                              "[AUTO_CONNECT] probe ok (COM9)"}));
        // No source meter anywhere: nothing found, or a connect started that
        // fails (its own line).
        QVERIFY2(lines.at(3) == QLatin1String("[AUTO_CONNECT] source meter not found")
                     || lines.at(3).startsWith(QLatin1String("[AUTO_CONNECT] source meter failed: ")),
                 qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY(w->currentDeviceProfile().tecHasSetpoint);
        QCOMPARE(w->currentDeviceProfile().tecSetpointC, -10.0);
        QVERIFY(w->devices().value(QStringLiteral("QEP00010")).profile.tecHasSetpoint);
        double setpoint = 0;
        QVERIFY(w->spectrumDeviceManage()->getTecSetpointC(QStringLiteral("QEP00010"), &setpoint, nullptr));
        QCOMPARE(setpoint, -10.0);
        QVERIFY(w->probeDeviceForm()->isProbeConnected());
        QCOMPARE(m_box->relays(), 0);   // the connect switched the relays left on off

        ScriptedModal modal;
        modal.answer(index(0));
        QVERIFY(w->close());
        QCOMPARE(m_box->loggedRelays(), 0);
    }

    // The source meter remembered from the last session is absent (its USB
    // resource listed but nothing answering behind it, or its COM port
    // gone): the automatic connection fails quietly, with no box, its failure
    // in the runtime log and the main log. The operator's own connect to the
    // same instrument then shows the panel's one box.
    void absentSourceMeter_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("resource");
        QTest::addColumn<QString>("failure");
        QTest::newRow("2450 resource, nothing answering")
            << "Keithley2450" << "USB0::0x05E6::0x2450::04400001::INSTR" << "打开源表 VISA 设备失败";
        QTest::newRow("2400 port gone") << "Keithley2400" << "COM7" << "打开源表 RS232 串口失败";
    }
    void absentSourceMeter()
    {
        QFETCH(QString, model);
        QFETCH(QString, resource);
        QFETCH(QString, failure);
        {
            QSettings last(QDir(appPaths().configDir()).filePath(QStringLiteral("sourcemeter_last_cfg.ini")),
                           QSettings::IniFormat);
            last.setValue(QStringLiteral("Connection/Model"), model);
            last.setValue(QStringLiteral("Connection/Resource"), resource);
        }
        // The 2450's USB resource is listed, but nothing listens behind it.
        const int port = closedLoopbackPort();
        QVERIFY(port > 0);
        ScopedEnv visa("ORVANTA_VISA_MAP",
                       QStringLiteral("USB0::0x05E6::0x2450::04400001::INSTR=TCPIP0::127.0.0.1::%1::SOCKET").arg(port));

        ScriptedModal modal;
        LogCapture log;
        auto w = bringUp(shortTimeouts());
        const QString failed = QStringLiteral("[AUTO_CONNECT] source meter failed: ") + failure;
        QVERIFY2(SignalWait::waitUntil([&] { return log.has(QtInfoMsg, failed); }, 10000),
                 qPrintable(autoConnectLines(log).join(QLatin1Char('\n'))));
        QVERIFY(w->isVisible());
        QVERIFY2(modal.count() == 0, qPrintable(modal.count() ? modal.last().title + ": " + modal.last().text : QString()));
        const QString failureLine = QStringLiteral("[WARN] [smu-%1-pending] %2").arg(model.right(4), failure);
        QCOMPARE(countLines(*w, failureLine), 1);
        SourceMeterForm *panel = w->sourceMeterForm();
        QVERIFY(!panel->isSourceMeterConnected());

        QSignalSpy finished(panel, &SourceMeterForm::connectionFinished);
        auto *connectButton = panel->findChild<QPushButton *>(QStringLiteral("buttonSourceMeterConnect"));
        QVERIFY(connectButton && connectButton->isEnabled());
        connectButton->click();
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.last().at(0).toBool(), false);
        QCOMPARE(modal.count(), 1);   // the panel's own box, not doubled
        QCOMPARE(modal.last().title, QStringLiteral("源表"));
        QCOMPARE(modal.last().text, failure);
        QCOMPARE(countLines(*w, failureLine), 2);
        saveBoxes(modal.requests(), QStringLiteral("absent-source-meter-box"));
        saveRuntimeLog(*w, QStringLiteral("absent-source-meter-log"));

        modal.answer(index(0));
        QVERIFY(w->close());
    }

    // Closing during continuous acquisition with relays on: one question,
    // the acquisition stops without starting another exposure, the relays
    // are switched off and read back before the threads stop, and the
    // window closes.
    void closeConfirmedDuringContinuousAcquisition()
    {
        startBox();
        auto w = windowWithRelaysOn();
        QVERIFY(w);
        QSignalSpy frames(w.get(), &MainWindow::updateData);
        w->clickMeasureButton();
        QVERIFY(SignalWait::waitUntil([&] { return frames.count() >= 2; }, 10000));

        ScriptedModal modal;
        modal.answer(index(0));
        LogCapture log;
        const quint64 lastRequest = w->lastSpectrumRequestId();
        QVERIFY(w->close());
        QVERIFY(w->isShutdownDone());
        QCOMPARE(w->lastSpectrumRequestId(), lastRequest);   // the stop started no exposure
        QCOMPARE(modal.count(), 1);
        QCOMPARE(modal.last().text, QStringLiteral("确认退出吗？"));
        QVERIFY(idle(*w));
        QVERIFY(w->pendingCommandPackets().isEmpty());
        QVERIFY(!w->spectrumDeviceManage());   // threads stopped
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("************************系统退出************************")));
        QCOMPARE(m_box->relays(), 0);
        QCOMPARE(m_box->loggedRelays(), 0);
    }

    // Cancel at the first question: nothing stops, the relays stay as they
    // are. A box that does not answer at exit: the warning names the probe
    // station exactly; cancelling it keeps the window (measurements stopped,
    // said plainly); once the box answers again the next close switches
    // everything off.
    void closeCancelledAndInstrumentNotAnswering()
    {
        startBox();
        auto w = windowWithRelaysOn();
        QVERIFY(w);
        ScriptedModal modal;
        modal.answer(index(1));
        QVERIFY(!w->close());
        QCOMPARE(m_box->relays(), 0xFF);
        QVERIFY(w->spectrumDeviceManage());

        QVERIFY(m_box->fault(QStringLiteral("silence *")));
        modal.clear();
        cancelAtSafetyQuestion(*w, modal, QStringLiteral("无法确认探针台继电器已全部断开，请人工检查探针台！"),
                               QStringLiteral("探针台继电器未能确认断开，请人工检查探针台！"));
        if (QTest::currentTestFailed())
            return;
        saveBoxes(modal.requests(), QStringLiteral("shutdown-box"));

        QVERIFY(m_box->clearFaults());
        modal.clear();
        modal.answer(index(0));
        QVERIFY(w->close());
        QCOMPARE(modal.count(), 1);
        QCOMPARE(m_box->relays(), 0);
        QCOMPARE(m_box->loggedRelays(), 0);
    }

    // A close that arrives while a run waits in a nested event loop (as the
    // EQE, sweep and life-test runs wait for their instruments): the run is
    // told to stop, nothing is switched off or torn down under it, and the
    // window closes by itself once the run has returned.
    void closeWhileARunWaits()
    {
        startBox();
        auto w = windowWithRelaysOn();
        QVERIFY(w);
        ScriptedModal modal;
        modal.answer(index(0));
        bool closedInside = true;
        int relaysInside = -1;
        bool managerInside = false;
        QTimer::singleShot(0, w.get(), [&] {
            QEventLoop run;   // the run's own wait
            QTimer::singleShot(50, &run, [&] {
                closedInside = w->close();
                relaysInside = m_box->relays();
                managerInside = w->spectrumDeviceManage() != nullptr;
            });
            QTimer::singleShot(500, &run, &QEventLoop::quit);
            run.exec();
            // Back from the wait: everything the run touches still exists.
            managerInside = managerInside && w->spectrumDeviceManage() != nullptr;
        });
        QVERIFY(SignalWait::waitUntil([&] { return w->isShutdownDone(); }, 10000));
        QVERIFY(!closedInside);
        QCOMPARE(relaysInside, 0xFF);
        QVERIFY(managerInside);
        QCOMPARE(modal.count(), 1);
        QCOMPARE(m_box->relays(), 0);
        QCOMPARE(m_box->loggedRelays(), 0);
    }

    // The source meter's output on at exit: one question, the output
    // switched off and read back before the window goes.
    void closeConfirmedWithSourceMeterOutputOn()
    {
        SmuSim smu(QStringLiteral("2450"), {}, {QStringLiteral("dut=resistor:1000")});
        auto w = windowWithOutputOn(smu);
        QVERIFY2(w, qPrintable(smu.process->errorString()));
        ScriptedModal modal;
        modal.answer(index(0));
        LogCapture log;
        QVERIFY(w->close());
        QVERIFY(w->isShutdownDone());
        QCOMPARE(modal.count(), 1);
        QCOMPARE(modal.last().text, QStringLiteral("确认退出吗？"));
        QVERIFY(!w->sourceMeterForm()->isSourceMeterConnected());
        QVERIFY(!w->spectrumDeviceManage());
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("************************系统退出************************")));
        QVERIFY2(smu.endsWithOutputOff(), qPrintable(smu.received().join(QLatin1Char('\n'))));
    }

    // A source meter that stops answering at exit with its output on: the
    // warning says the output may still be on; cancelling it keeps the
    // window and says so; once the instrument answers again the next close
    // switches the output off.
    void closeCancelledWithSourceMeterNotAnswering()
    {
        SmuSim smu(QStringLiteral("2450"), {}, {QStringLiteral("dut=resistor:1000")});
        auto w = windowWithOutputOn(smu);
        QVERIFY2(w, qPrintable(smu.process->errorString()));
        QVERIFY(smu.process->addFault(QStringLiteral("silence *")));
        ScriptedModal modal;
        cancelAtSafetyQuestion(*w, modal, QStringLiteral("无法确认源表输出已关闭，输出可能仍处于开启状态，请人工检查源表！"),
                               QStringLiteral("源表输出未能确认关闭，请人工检查源表！"));
        if (QTest::currentTestFailed())
            return;
        QVERIFY(smu.outputOn());   // the silent instrument never switched off
        saveBoxes(modal.requests(), QStringLiteral("shutdown-smu-box"));

        QVERIFY(smu.process->clearFaults());
        modal.clear();
        modal.answer(index(0));
        QVERIFY(w->close());
        QVERIFY(w->isShutdownDone());
        QCOMPARE(modal.count(), 1);
        QVERIFY2(smu.endsWithOutputOff(), qPrintable(smu.received().join(QLatin1Char('\n'))));
    }

    // Exit during a single measurement (a long exposure) with a source meter
    // that no longer answers, cancelled at the safety question: the stop of
    // all measurements comes while the measurement's frame is out, the frame
    // arrives afterwards, and both measure buttons are usable again; a second
    // single measurement runs from the button. Once the instrument answers
    // again the next close switches the output off.
    void closeCancelledDuringASingleMeasurement()
    {
        simulate({.veltrix = "1", .source = "dark"});   // nothing saturates at the long exposure
        SmuSim smu(QStringLiteral("2450"), {}, {QStringLiteral("dut=resistor:1000")});
        auto w = windowWithOutputOn(smu);
        QVERIFY2(w, qPrintable(smu.process->errorString()));
        const QString serial = w->currentSerialNumber();
        const double integration = w->activeDeviceInfo()->integration_time;
        emit w->quickBar()->integrationTimeChanged(serial, 1000);
        QCOMPARE(w->activeDeviceInfo()->integration_time, 1000.0);
        QToolButton *single = button(*w, "toolButtonMeasureSingle");
        QToolButton *measure = button(*w, "toolButtonMeasure");
        QSignalSpy frames(w.get(), &MainWindow::updateData);
        int framesAtStop = -1;
        connect(w.get(), &MainWindow::measureModeChanged, w.get(), [&](SpectrumCommon::MEASURE_MODE mode) {
            if (mode == SpectrumCommon::MM_STOP && framesAtStop < 0)
                framesAtStop = int(frames.count());
        });

        single->click();
        QVERIFY(!single->isEnabled() && !measure->isEnabled());
        QVERIFY(smu.process->addFault(QStringLiteral("silence *")));
        ScriptedModal modal;
        cancelAtSafetyQuestion(*w, modal, QStringLiteral("无法确认源表输出已关闭，输出可能仍处于开启状态，请人工检查源表！"),
                               QStringLiteral("源表输出未能确认关闭，请人工检查源表！"));
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(framesAtStop, 0);   // the stop came while the frame was out
        QVERIFY(SignalWait::waitUntil([&] { return frames.count() == 1 && w->measureCount() == 1; }, 15000));
        SignalWait::waitMs(100);
        QVERIFY(single->isEnabled());
        QVERIFY(measure->isEnabled());
        if (const QString folder = qEnvironmentVariable("ORV_SCREENSHOT_DIR"); !folder.isEmpty())
            w->grab().save(QDir(folder).filePath(QStringLiteral("single-after-cancelled-exit.png")));

        single->click();
        QVERIFY(!single->isEnabled() && !measure->isEnabled());
        QVERIFY(SignalWait::waitUntil([&] { return frames.count() == 2 && idle(*w); }, 15000));
        QVERIFY(single->isEnabled() && measure->isEnabled());
        emit w->quickBar()->integrationTimeChanged(serial, integration);   // the profile as it was

        QVERIFY(smu.process->clearFaults());
        modal.clear();
        modal.answer(index(0));
        QVERIFY(w->close());
        QVERIFY(w->isShutdownDone());
        QVERIFY2(smu.endsWithOutputOff(), qPrintable(smu.received().join(QLatin1Char('\n'))));
    }

    // SIGTERM (logout, `kill`) with relays on: the same exit without any
    // question, the relays off in the box's log.
    void sigtermSwitchesEverythingOff()
    {
        startBox();
        auto w = windowWithRelaysOn();
        QVERIFY(w);
        TerminationSignals termination;
        QVERIFY(termination.isInstalled());
        connect(&termination, &TerminationSignals::terminationRequested, w.get(), &MainWindow::requestTermination);
        ScriptedModal modal;
        LogCapture log;
        QVERIFY(::kill(::getpid(), SIGTERM) == 0);
        QVERIFY(SignalWait::waitUntil([&] { return w->isShutdownDone(); }, 10000));
        QCOMPARE(modal.count(), 0);
        QVERIFY(!w->isVisible());
        QVERIFY(log.has(QtWarningMsg,
                        QStringLiteral("[SHUTDOWN] termination requested (signal %1): switching the instruments off "
                                       "and exiting")
                            .arg(SIGTERM)));
        QCOMPARE(m_box->relays(), 0);
        QCOMPARE(m_box->loggedRelays(), 0);
    }

    // The device page with a cooled spectrometer: identity, range, cooler
    // state and set-point, the operator's cooler switch and set-point, and
    // the source meter's identity; the same page without a spectrometer.
    void devicePanelWithCooledSpectrometer()
    {
        simulate({.veltrix = "0", .ocean = "QEP00011:QE-PRO"});
        ScriptedModal modal;
        auto w = bringUp(shortTimeouts());
        SignalWait::waitMs(600);   // the automatic connection has set the cooler
        press(*w, QStringLiteral("toolButtonDevice"));
        auto *page = qobject_cast<DeviceModuleForm *>(currentPage(*w));
        QVERIFY(page);
        QCOMPARE(labelText(page, "DeviceTecSetpointLabel"), QStringLiteral("-10.0 ℃"));
        press(*w, QStringLiteral("toolButtonDevice"));
        QCOMPARE(currentPage(*w), page);   // built once
        QVERIFY(page->refreshTimer()->isActive());
        QCOMPARE(page->refreshTimer()->interval(), 1000);

        QCOMPARE(labelText(page, "DeviceModelLabel"), QStringLiteral("QE-PRO"));
        QCOMPARE(labelText(page, "DeviceSerialLabel"), QStringLiteral("QEP00011"));
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d+\\.\\d\\d ~ \\d+\\.\\d\\d nm$"))
                     .match(labelText(page, "DeviceRangeLabel"))
                     .hasMatch(),
                 qPrintable(labelText(page, "DeviceRangeLabel")));
        QVERIFY2(QRegularExpression(QStringLiteral("^-?\\d+\\.\\d ℃$")).match(labelText(page, "DeviceTecStateLabel")).hasMatch(),
                 qPrintable(labelText(page, "DeviceTecStateLabel")));
        auto *tec = page->findChild<QCheckBox *>(QStringLiteral("DeviceTecEnableCheck"));
        QVERIFY(tec->isEnabled());
        QCOMPARE(labelText(page, "DeviceSourceMeterModel"), QStringLiteral("未连接"));
        QCOMPARE(labelText(page, "DeviceSourceMeterSerial"), QStringLiteral("未连接"));

        // The operator's cooler switch reaches the device.
        const bool wasOn = tec->isChecked();
        tec->click();
        bool on = wasOn;
        QVERIFY(w->spectrumDeviceManage()->getTecEnabled(QStringLiteral("QEP00011"), &on, nullptr));
        QCOMPARE(on, !wasOn);
        QVERIFY(runtimeLog(*w).contains(wasOn ? QStringLiteral("TEC制冷已关闭") : QStringLiteral("TEC制冷已启动")));

        // The set-point dialog: its limits, the value sent and stored.
        ModalUi::Response answer;
        answer.accepted = true;
        answer.doubleValue = -5.0;
        modal.answer(answer);
        page->findChild<QToolButton *>(QStringLiteral("DeviceTecSetpointEdit"))->click();
        const ModalUi::Request &ask = modal.last();
        QCOMPARE(ask.kind, ModalUi::Kind::DoubleInput);
        QCOMPARE(ask.title, QStringLiteral("设置TEC温度"));
        QCOMPARE(ask.text, QStringLiteral("TEC设定温度(℃)："));
        QCOMPARE(ask.doubleMin, -20.0);
        QCOMPARE(ask.doubleMax, 80.0);
        QCOMPARE(ask.decimals, 1);
        double setpoint = 0;
        QVERIFY(w->spectrumDeviceManage()->getTecSetpointC(QStringLiteral("QEP00011"), &setpoint, nullptr));
        QCOMPARE(setpoint, -5.0);
        QCOMPARE(w->currentDeviceProfile().tecSetpointC, -5.0);
        QCOMPARE(labelText(page, "DeviceTecSetpointLabel"), QStringLiteral("-5.0 ℃"));
        QVERIFY(runtimeLog(*w).contains(QStringLiteral("TEC设定温度已设置为 -5.0 ℃")));

        if (const QString folder = qEnvironmentVariable("ORV_SCREENSHOT_DIR"); !folder.isEmpty()) {
            w->resize(1280, 800);
            SignalWait::waitMs(300);
            QVERIFY(w->grab().save(QDir(folder).filePath(QStringLiteral("device-panel.png"))));
        }
        if (tec->isChecked())
            tec->click();   // the cooler back off
    }

    // A spectrometer that only reports its temperature: the switch is
    // disabled with its reason, the temperature shown, no set-point and no
    // set-point button; the automatic connection sets nothing.
    void devicePanelWithTemperatureOnlySpectrometer()
    {
        simulate({.veltrix = "1"});
        ScriptedModal modal;
        LogCapture log;
        auto w = bringUp(shortTimeouts());
        QVERIFY(SignalWait::waitUntil([&] { return autoConnectLines(log).size() >= 3; }, 10000));
        QVERIFY(!autoConnectLines(log).join(QLatin1Char('\n')).contains(QLatin1String("[TEC]")));
        press(*w, QStringLiteral("toolButtonDevice"));
        auto *page = qobject_cast<DeviceModuleForm *>(currentPage(*w));
        QVERIFY(page);
        auto *tec = page->findChild<QCheckBox *>(QStringLiteral("DeviceTecEnableCheck"));
        QVERIFY(!tec->isEnabled());
        QVERIFY(!tec->isChecked());
        QCOMPARE(tec->toolTip(), QStringLiteral("该设备不支持TEC启停控制"));
        QVERIFY2(QRegularExpression(QStringLiteral("^-?\\d+\\.\\d ℃$")).match(labelText(page, "DeviceTecStateLabel")).hasMatch(),
                 qPrintable(labelText(page, "DeviceTecStateLabel")));
        QCOMPARE(labelText(page, "DeviceTecSetpointLabel"), QStringLiteral("不支持"));
        QVERIFY(!page->findChild<QToolButton *>(QStringLiteral("DeviceTecSetpointEdit"))->isEnabled());
    }

    void devicePanelWithoutSpectrometer()
    {
        simulate({.veltrix = "0"});
        ScriptedModal modal;
        auto w = bringUp(shortTimeouts());
        QVERIFY(w->isDemoMode());
        press(*w, QStringLiteral("toolButtonDevice"));
        auto *page = qobject_cast<DeviceModuleForm *>(currentPage(*w));
        QVERIFY(page);
        for (const char *name : {"DeviceModelLabel", "DeviceSerialLabel", "DeviceRangeLabel"})
            QCOMPARE(labelText(page, name), QStringLiteral("未连接"));
        QVERIFY(!page->findChild<QCheckBox *>(QStringLiteral("DeviceTecEnableCheck"))->isEnabled());
        QVERIFY(!page->findChild<QCheckBox *>(QStringLiteral("DeviceElectricDarkCheck"))->isEnabled());
        modal.clear();
        page->findChild<QToolButton *>(QStringLiteral("DeviceTecSetpointEdit"))->click();
        QCOMPARE(modal.count(), 1);
        QCOMPARE(modal.last().text, QStringLiteral("请先连接光谱仪。"));
        press(*w, QStringLiteral("toolButtonSpectrum"));
        QVERIFY(!page->refreshTimer()->isActive());   // hidden: no polling
    }
};

ORV_TEST_MAIN(TestShutdownWindow)
#include "tst_shutdownwindow.moc"
