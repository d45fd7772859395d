#include "app/AppPaths.h"
#include "lifetest/LEDLifeTestForm.h"
#include "eqe/SpectrumEQEForm.h"
#include "spectrometer/DeviceProfileStore.h"
#include "mainwindow/MainWindow.h"
#include "tests/support/MainWindowFixture.h"
#include "tests/support/ScriptedModal.h"
#include "tests/support/SignalWait.h"
#include "spectrum/SpectrometerQuickSettingsBar.h"
#include "spectrometer/SpectrometerSelectionDialog.h"
#include "spectrometer/SpectrumDeviceManage.h"
#include "spectrum/SpectrumWidgetForm.h"
#include "spectrum/TimeSeriesWidgetForm.h"
#include "lifetest/LEDLifeTestForm.h"
#include "eqe/SpectrumEQEForm.h"
#include "tests/support/TestMain.h"

#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMutex>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>

// Spectrometer bring-up through the real acquisition manager and the
// simulated driver library: no spectrometer (demo mode), one, and two (the
// operator's choice), and the start-up's two guards when discovery answers
// late or the window stays hidden.
namespace {

// Every Qt message of the process, for the "[STARTUP]" and "[PROFILE]" lines.
QMutex messagesMutex;
QStringList messages;
QtMessageHandler previousHandler = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    {
        QMutexLocker lock(&messagesMutex);
        messages.append(text);
    }
    if (previousHandler)
        previousHandler(type, context, text);
}

QStringList takeMessages()
{
    QMutexLocker lock(&messagesMutex);
    QStringList taken = messages;
    messages.clear();
    return taken;
}

int indexOfMessage(const QStringList &list, const QString &start)
{
    for (int i = 0; i < list.size(); ++i) {
        if (list[i].startsWith(start))
            return i;
    }
    return -1;
}

using MainWindowFixture::simulate;

// Lets the bring-up's deferred deletions (the busy box) happen.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// The operator's choice among several spectrometers, scripted.
class ChoosingWindow : public MainWindow
{
public:
    bool accept = false;
    QString answer;
    int waitInsideMs = 0;
    QList<SpectrometerChoice> seenCandidates;
    QString seenPreselected;
    bool visibleDuringDialog = true;
    int calls = 0;

protected:
    QString runSpectrometerSelection(const QList<SpectrometerChoice> &candidates, const QString &preselected,
                                     bool *accepted) override
    {
        ++calls;
        seenCandidates = candidates;
        seenPreselected = preselected;
        if (waitInsideMs > 0)
            EventWait::waitMs(waitInsideMs);
        visibleDuringDialog = isVisible();
        *accepted = accept;
        return accept ? answer : QString();
    }
};

} // namespace

class TestBringUp : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        previousHandler = qInstallMessageHandler(recordMessage);
    }

    void init()
    {
        takeMessages();
    }

    void cleanupTestCase()
    {
        qInstallMessageHandler(previousHandler);
        simulate({.veltrix = "1"});
    }

    // No spectrometer: demo mode, the window shown at once, the runtime log
    // line, the title mark, the hint, measure buttons usable, the toast
    // 400 ms later; no device registered.
    void noSpectrometerEntersDemoMode()
    {
        simulate({.veltrix = "0"});
        ScriptedModal modal;
        MainWindow w;
        w.setWindowTitle(QStringLiteral("Orvanta 2.5.1"));
        QPointer<XProgressWait> wait = new XProgressWait;
        wait->show();
        w.initDevice(wait, nullptr);

        QVERIFY(w.isVisible());
        QVERIFY(w.isDemoMode());
        QVERIFY(w.devices().isEmpty());
        QVERIFY(w.currentSerialNumber().isEmpty());
        QCOMPARE(w.windowTitle(), QStringLiteral("Orvanta 2.5.1-无设备"));
        QVERIFY(w.runtimeLogView()->toPlainText().contains(QStringLiteral("[INFO] [系统] 未发现光谱仪设备")));
        QVERIFY(!w.findChild<QLabel *>(QStringLiteral("DemoSpectrumHint"))->isHidden());
        QVERIFY(w.findChild<QToolButton *>(QStringLiteral("toolButtonMeasure"))->isEnabled());
        QVERIFY(w.findChild<QToolButton *>(QStringLiteral("toolButtonMeasureSingle"))->isEnabled());
        QVERIFY(w.findChild<QLabel *>(QStringLiteral("StatusSpectrometer"))->accessibleDescription() == QStringLiteral("无"));
        // Only the spectrum page, showing demo spectra.
        QCOMPARE(w.pages().keys(), QStringList {QStringLiteral("光谱")});
        SpectrumWidgetForm *spectrum = w.pages().value(QStringLiteral("光谱")).spectrumForm;
        QVERIFY(spectrum);
        QCOMPARE(spectrum->serialNumber(), QStringLiteral("DEMO"));
        QCOMPARE(spectrum->demoIntegrationTime(), 10.0);
        QCOMPARE(spectrum->demoRefreshInterval(), 100);   // 1 x 10 ms, raised to the page's shortest refresh
        QVERIFY(!spectrum->liveCurveData().wavelengths.isEmpty());
        QCOMPARE(w.eqeForm(), nullptr);
        flushDeletes();
        QVERIFY(!wait);

        const QStringList log = takeMessages();
        QVERIFY(log.contains(QStringLiteral("[STARTUP] onDevicesFound: 0 device(s)")));
        QVERIFY(indexOfMessage(log, QStringLiteral("[DEMO_MODE] 进入模拟光谱演示模式 integration=10.00ms averaging=")) >= 0);
        QVERIFY(indexOfMessage(log, QStringLiteral("[STARTUP] loadExperiment begin")) < 0);   // no experiment in demo mode

        QDialog *toast = nullptr;
        QVERIFY(SignalWait::waitUntil([&] {
            toast = w.findChild<QDialog *>(QStringLiteral("mainToastDialog"));
            return toast && toast->isVisible();
        }, 5000));
        QCOMPARE(toast->windowTitle(), QStringLiteral("未发现光谱仪"));
        QVERIFY(w.findChild<QLabel *>(QStringLiteral("mainToastText"))->text().startsWith(QStringLiteral("未检测到光谱仪设备")));
        QCOMPARE(modal.count(), 0);
    }

    // One spectrometer: its profile is created, the integration-time limits
    // are applied and logged, it becomes the active device of the window
    // and of the manager, the EQE and LED pages are built, the busy box gets
    // its last text and goes, and the window is shown inside initDevice.
    void oneSpectrometerIsBroughtUp()
    {
        simulate({.veltrix = "1"});
        MainWindow w;
        QPointer<XProgressWait> wait = new XProgressWait;
        wait->show();
        QElapsedTimer clock;
        clock.start();
        w.initDevice(wait, nullptr);
        const qint64 elapsed = clock.elapsed();
        QVERIFY(w.isVisible());
        QVERIFY2(elapsed < 5000, qPrintable(QString::number(elapsed)));   // the discovery answered first
        QVERIFY(!w.isDemoMode());
        QVERIFY(w.findChild<QLabel *>(QStringLiteral("DemoSpectrumHint"))->isHidden());

        const QString serial = QStringLiteral("VX000001");
        QCOMPARE(w.devices().keys(), QStringList {serial});
        QCOMPARE(w.currentSerialNumber(), serial);
        SpectrumCommon::device_info *active = w.activeDeviceInfo();
        QVERIFY(active);
        QCOMPARE(active->serial_number, serial);
        QCOMPARE(active->vendor, QStringLiteral("veltrix"));
        QVERIFY(active->min_integration_time > 0);
        QVERIFY(active->integration_time >= active->min_integration_time);
        QVERIFY(active->max_integration_time <= 0 || active->integration_time <= active->max_integration_time);
        QCOMPARE(active->wavelengths.size(), 2048);
        QCOMPARE(active->luminous_efficiency.size(), 2048);   // colour tables laid onto the device
        QCOMPARE(active->observer_y.size(), 2048);
        QVERIFY(!active->slope_xy_table.isEmpty());

        const DeviceEntry entry = w.devices().value(serial);
        QVERIFY(entry.connected);
        QCOMPARE(entry.measureCount, 0);
        QCOMPARE(entry.profile.serial, serial);
        QVERIFY(QFile::exists(entry.profile.profileIniPath));
        QVERIFY(entry.profile.profileIniPath.startsWith(appPaths().dataRootPath()));
        QCOMPARE(w.currentDeviceProfile().serial, serial);

        // The manager holds the same device as active, with the same settings.
        SpectrumDeviceManage *manager = w.spectrumDeviceManage();
        QVERIFY(SignalWait::waitUntil([&] { return manager->activeSerialNumber() == serial; }, 5000));
        const SpectrumCommon::device_info managed = manager->devicesSnapshot().value(serial);
        QCOMPARE(managed.integration_time, active->integration_time);
        QCOMPARE(managed.averaging, active->averaging);
        QCOMPARE(QSettings().value(QStringLiteral("Devices/LastActiveSerial")).toString(), serial);

        QCOMPARE(w.pages().keys(), (QStringList {QStringLiteral("EQE"), QStringLiteral("LED寿命"),
                                                 QStringLiteral("光谱"), QStringLiteral("时序")}));
        SpectrumWidgetForm *spectrum = w.pages().value(QStringLiteral("光谱")).spectrumForm;
        QVERIFY(spectrum);
        QCOMPARE(w.pages().value(QStringLiteral("光谱")).kind, int(PageEntry::Spectrum));
        QCOMPARE(spectrum->serialNumber(), serial);
        QCOMPARE(w.findChild<QStackedWidget *>(QStringLiteral("stackedWidgetApp"))->currentWidget(),
                 static_cast<QWidget *>(spectrum));
        QVERIFY(w.eqeForm());
        QCOMPARE(w.pages().value(QStringLiteral("EQE")).kind, int(PageEntry::Eqe));
        QCOMPARE(w.pages().value(QStringLiteral("LED寿命")).kind, int(PageEntry::LedLifeTest));
        QVERIFY(w.findChild<QToolButton *>(QStringLiteral("toolButtonSpectrum"))->isChecked());

        // Navigation brings the built pages to the front; nothing is built twice.
        auto *stack = w.findChild<QStackedWidget *>(QStringLiteral("stackedWidgetApp"));
        const int pagesBuilt = stack->count();
        w.findChild<QToolButton *>(QStringLiteral("toolButtonEQE"))->click();
        QCOMPARE(stack->currentWidget(), static_cast<QWidget *>(w.eqeForm()));
        w.findChild<QToolButton *>(QStringLiteral("toolButtonLEDLifeTest"))->click();
        QCOMPARE(stack->currentWidget(), static_cast<QWidget *>(w.pages().value(QStringLiteral("LED寿命")).ledLifeTestForm));
        w.findChild<QToolButton *>(QStringLiteral("toolButtonSpectrum"))->click();
        QCOMPARE(stack->currentWidget(), static_cast<QWidget *>(spectrum));
        QCOMPARE(stack->count(), pagesBuilt);

        auto *chip = w.findChild<QLabel *>(QStringLiteral("StatusSpectrometer"));
        QCOMPARE(chip->accessibleDescription(), serial);
        QCOMPARE(chip->toolTip(), QStringLiteral("序列号：VX000001\n全部：VX000001"));
        QVERIFY(w.runtimeLogView()->toPlainText().contains(QStringLiteral("[系统] 实验工程配置文件已加载")));

        flushDeletes();
        QVERIFY(!wait);

        const QStringList log = takeMessages();
        const QStringList order = {
            QStringLiteral("[STARTUP] onDevicesFound: 1 device(s)"),
            QStringLiteral("[STARTUP] loadExperiment begin"),
            QStringLiteral("[STARTUP] loadExperiment end"),
            QStringLiteral("[STARTUP] registerSpectrometers begin"),
            QStringLiteral("[PROFILE] limit vendor=veltrix serial=VX000001 min="),
            QStringLiteral("[PROFILE] loaded serial=VX000001 path="),
            QStringLiteral("[STARTUP] registerSpectrometers end"),
            QStringLiteral("[STARTUP] app views created"),
            QStringLiteral("[STARTUP] main window shown"),
        };
        int at = -1;
        for (const QString &line : order) {
            const int found = indexOfMessage(log, line);
            QVERIFY2(found > at, qPrintable(line + QStringLiteral("\n") + log.join(QLatin1Char('\n'))));
            at = found;
        }
        const QString limit = log.value(indexOfMessage(log, QStringLiteral("[PROFILE] limit ")));
        QVERIFY2(QRegularExpression(QStringLiteral("min=[0-9.e+-]+ max=[0-9.e+-]+ source=\\S+$")).match(limit).hasMatch(),
                 qPrintable(limit));
        QVERIFY(indexOfMessage(log, QStringLiteral("[STARTUP] 5秒内未收到设备发现结果")) < 0);
        QVERIFY(indexOfMessage(log, QStringLiteral("[STARTUP] 已抑制启动阶段警告弹窗")) < 0);
    }

    // A stored profile wins over the device's defaults, bounded by the
    // limits, and its dark flag gives the dark status; a stored value no
    // setting of the program allows (smoothing 300) gives way to the
    // device's.
    void storedProfileIsApplied()
    {
        simulate({.veltrix = "PROF01:VX-2048"});
        {
            MainWindow first;
            first.initDevice(nullptr, nullptr);
            QCOMPARE(first.currentSerialNumber(), QStringLiteral("PROF01"));
        }
        DeviceProfileStore store;
        SpectrometerDeviceInfo described;
        described.vendor = QStringLiteral("veltrix");
        described.key = QStringLiteral("PROF01");
        described.model = QStringLiteral("VX-2048");
        DeviceProfile profile;
        QString error;
        QVERIFY2(store.loadOrCreateDeviceProfile(described, &profile, &error), qPrintable(error));
        profile.integrationTimeMs = 37.5;
        profile.averaging = 4;
        profile.smoothing = 300;
        QVERIFY(store.writeDeviceProfile(profile, &error));

        MainWindow w;
        w.initDevice(nullptr, nullptr);
        const SpectrumCommon::device_info *active = w.activeDeviceInfo();
        QVERIFY(active);
        QCOMPARE(active->integration_time, 37.5);
        QCOMPARE(active->averaging, 4);
        QCOMPARE(active->smoothing, 0);
        QCOMPARE(w.spectrumDeviceManage()->devicesSnapshot().value(QStringLiteral("PROF01")).integration_time, 37.5);
    }

    // Stored settings the device refuses at bring-up are not recorded: the
    // record (which every frame is processed with) and the quick settings bar
    // keep what the device really uses, and the runtime log says what was
    // refused.
    void refusedSettingsAreNotRecordedAtBringUp()
    {
        const QString serial = QStringLiteral("REFUSE01");
        simulate({.veltrix = "REFUSE01:VX-2048"});
        {
            MainWindow first;
            first.initDevice(nullptr, nullptr);
            QCOMPARE(first.currentSerialNumber(), serial);
        }
        DeviceProfileStore store;
        SpectrometerDeviceInfo described;
        described.vendor = QStringLiteral("veltrix");
        described.key = serial;
        described.model = QStringLiteral("VX-2048");
        DeviceProfile profile;
        QString error;
        QVERIFY2(store.loadOrCreateDeviceProfile(described, &profile, &error), qPrintable(error));
        profile.integrationTimeMs = 37.5;
        profile.averaging = 4;
        QVERIFY(store.writeDeviceProfile(profile, &error));

        simulate({.veltrix = "REFUSE01:VX-2048", .faults = "set_integration_time=status:-3; set_average_number=status:-3"});
        MainWindow w;
        w.initDevice(nullptr, nullptr);
        const SpectrumCommon::device_info *active = w.activeDeviceInfo();
        QVERIFY(active);
        const SpectrumCommon::device_info inDevice = w.spectrumDeviceManage()->devicesSnapshot().value(serial);
        QCOMPARE(inDevice.integration_time, 10.0);
        QCOMPARE(inDevice.averaging, 1);
        QCOMPARE(active->integration_time, inDevice.integration_time);
        QCOMPARE(active->averaging, inDevice.averaging);
        QCOMPARE(w.quickBar()->integrationTimeMs(), inDevice.integration_time);
        QCOMPARE(w.quickBar()->averaging(), inDevice.averaging);
        const QString log = w.runtimeLogView()->toPlainText();
        QVERIFY2(log.contains(QStringLiteral("光谱仪（序列号 REFUSE01）未接受积分时间 37.5 ms，仍使用 10 ms。")),
                 qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("光谱仪（序列号 REFUSE01）未接受平均次数 4，仍使用 1。")), qPrintable(log));
        simulate({.veltrix = "1"});
    }

    // Two spectrometers: the stored choice is offered preselected; a
    // cancelled dialog keeps it, or falls back to the first serial when it
    // is not among them; an accepted one wins. Only the chosen device is
    // registered, and the choice is stored.
    void twoSpectrometersAskTheOperator_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("cancelled, stored found") << "BB0002" << false << "" << "BB0002";
        // Discovery itself replaces a stored serial that is not found with its
        // default, the first device it found; the window then offers and
        // keeps that one.
        QTest::newRow("cancelled, stored absent") << "ZZ9999" << false << "" << "BB0002";
        QTest::newRow("accepted") << "AA0001" << true << "BB0002" << "BB0002";
    }
    void twoSpectrometersAskTheOperator()
    {
        QFETCH(QString, stored);
        QFETCH(bool, accept);
        QFETCH(QString, answer);
        QFETCH(QString, chosen);
        simulate({.veltrix = "BB0002:VX-2048;AA0001:VX-1024:1024"});
        QSettings().setValue(QStringLiteral("Devices/LastActiveSerial"), stored);

        ChoosingWindow w;
        w.accept = accept;
        w.answer = answer;
        QPointer<XProgressWait> wait = new XProgressWait;
        wait->show();
        w.initDevice(wait, nullptr);

        QCOMPARE(w.calls, 1);
        QCOMPARE(w.seenPreselected, stored == QLatin1String("ZZ9999") ? chosen : stored);
        QCOMPARE(w.seenCandidates.size(), 2);
        QCOMPARE(w.seenCandidates[0].serialNumber, QStringLiteral("AA0001"));   // serial order
        QCOMPARE(w.seenCandidates[0].model, QStringLiteral("VX-1024"));
        QCOMPARE(w.seenCandidates[0].vendor, QStringLiteral("veltrix"));
        QCOMPARE(w.seenCandidates[1].serialNumber, QStringLiteral("BB0002"));

        QVERIFY(w.isVisible());
        QCOMPARE(w.devices().keys(), QStringList {chosen});
        QCOMPARE(w.currentSerialNumber(), chosen);
        QCOMPARE(QSettings().value(QStringLiteral("Devices/LastActiveSerial")).toString(), chosen);
        QVERIFY(SignalWait::waitUntil([&] { return w.spectrumDeviceManage()->activeSerialNumber() == chosen; }, 5000));
        QVERIFY(takeMessages().contains(QStringLiteral("[SPECTROMETER] user selected serial=%1").arg(chosen)));
        flushDeletes();
        QVERIFY(!wait);   // closed before the dialog, deleted at the end
    }

    // Discovery slower than the wait: the window is shown with the warning,
    // the busy box closed; the answer still brings the device up later.
    void lateDiscoveryShowsTheWindowFirst()
    {
        simulate({.veltrix = "1", .faults = "scan_devices=hang:1500"});
        MainWindow w;
        w.setStartupWaitTimes(200, 60000);
        QPointer<XProgressWait> wait = new XProgressWait;
        wait->show();
        QElapsedTimer clock;
        clock.start();
        w.initDevice(wait, nullptr);
        QVERIFY(clock.elapsed() < 1400);
        QVERIFY(w.isVisible());
        QVERIFY(wait);   // closed, not deleted
        QVERIFY(!wait->isVisible());
        QVERIFY(w.devices().isEmpty());
        QStringList log = takeMessages();
        QCOMPARE(log.count(QStringLiteral("[STARTUP] 5秒内未收到设备发现结果，先显示主界面")), 1);

        QVERIFY(SignalWait::waitUntil([&] { return !w.devices().isEmpty(); }, 20000));
        QCOMPARE(w.currentSerialNumber(), QStringLiteral("VX000001"));
        flushDeletes();
        QVERIFY(!wait);
        simulate({.veltrix = "1"});
    }

    // The window closed while discovery still runs (it was shown without the
    // answer): the answer, which comes once the manager has finished, brings
    // nothing up and never shows the closed window again.
    void discoveryAnswerAfterCloseIsIgnored()
    {
        simulate({.veltrix = "1", .faults = "scan_devices=hang:1500"});
        ScriptedModal modal;
        MainWindow w;
        w.setStartupWaitTimes(200, 60000);
        w.initDevice(nullptr, nullptr);
        QVERIFY(w.isVisible());
        QVERIFY(w.devices().isEmpty());
        modal.answerIndex(0);   // "确 定" at "确认退出吗？"
        QVERIFY(w.close());
        QVERIFY(w.isShutdownDone());
        SignalWait::waitMs(2500);
        QVERIFY(!w.isVisible());
        QVERIFY(w.devices().isEmpty());
        QVERIFY(w.currentSerialNumber().isEmpty());
        QVERIFY(w.pages().isEmpty());
        QCOMPARE(modal.count(), 1);   // the exit question only
        simulate({.veltrix = "1"});
    }

    // A window the operator closed in the first moments stays closed: the
    // forced-show guard elapsing afterwards does nothing (it used to show
    // the window again, and the program went on running without its
    // instruments), whether the window was closed after the early show or
    // while it was still hidden.
    void closedWindowStaysClosedPastTheGuard_data()
    {
        QTest::addColumn<bool>("closeWhileHidden");
        QTest::newRow("closed after the early show") << false;
        QTest::newRow("closed while hidden") << true;
    }
    void closedWindowStaysClosedPastTheGuard()
    {
        QFETCH(bool, closeWhileHidden);
        simulate({.veltrix = "1", .faults = "scan_devices=hang:1000"});
        ScriptedModal modal;
        modal.answerIndex(0);   // "确 定" at "确认退出吗？"
        MainWindow w;
        takeMessages();
        if (closeWhileHidden) {
            w.setStartupWaitTimes(20000, 400);
            QTimer::singleShot(100, &w, [&w] { w.close(); });
            w.initDevice(nullptr, nullptr);
        } else {
            w.setStartupWaitTimes(100, 400);
            w.initDevice(nullptr, nullptr);
            QVERIFY(w.isVisible());
            QVERIFY(w.close());
        }
        QVERIFY(w.isShutdownDone());
        SignalWait::waitMs(1500); // past the guard and the discovery's answer
        QVERIFY(!w.isVisible());
        const QStringList log = takeMessages();
        QVERIFY2(indexOfMessage(log, QStringLiteral("[STARTUP] 主界面在12秒内未显示")) < 0,
                 qPrintable(log.join(QLatin1Char('\n'))));
        QCOMPARE(indexOfMessage(log, QStringLiteral("[STARTUP] 5秒内未收到设备发现结果")) >= 0, !closeWhileHidden);
        QVERIFY(w.devices().isEmpty());
        QCOMPARE(modal.count(), 1);   // the exit question only
        simulate({.veltrix = "1"});
    }

    // A driver hung inside discovery never lets the manager stop: closing
    // the window waits a bounded time, leaves the manager's thread behind
    // and says so, instead of never ending.
    void closeDoesNotWaitForAHungDiscovery()
    {
        simulate({.veltrix = "1", .faults = "scan_devices=hang:4000"});
        ScriptedModal modal;
        {
            MainWindow w;
            w.setStartupWaitTimes(200, 60000);
            w.setWorkerStopWait(500);
            w.initDevice(nullptr, nullptr);
            QVERIFY(w.devices().isEmpty());
            takeMessages();
            modal.answerIndex(0);   // "确 定" at "确认退出吗？"
            QElapsedTimer clock;
            clock.start();
            QVERIFY(w.close());
            QVERIFY(clock.elapsed() < 3000);
            QVERIFY(takeMessages().contains(QStringLiteral(
                "[SPECTROMETER] acquisition manager thread did not end within 500 ms; leaving it behind")));
        }
        // The left-behind discovery ends on its own; let it, so that later
        // tests find the simulated library free.
        SignalWait::waitMs(4500);
        simulate({.veltrix = "1"});
    }

    // The forced-show guard: a window still hidden when it elapses is shown
    // and the busy box closed; the later bring-up goes on as usual.
    void forcedShowGuardShowsAHiddenWindow()
    {
        simulate({.veltrix = "1", .faults = "scan_devices=hang:1200"});
        MainWindow w;
        w.setStartupWaitTimes(20000, 200);
        QPointer<XProgressWait> wait = new XProgressWait;
        wait->show();
        w.initDevice(wait, nullptr);
        const QStringList log = takeMessages();
        const int guard = indexOfMessage(log, QStringLiteral("[STARTUP] 主界面在12秒内未显示，强制关闭等待框并显示主界面"));
        const int found = indexOfMessage(log, QStringLiteral("[STARTUP] onDevicesFound: 1 device(s)"));
        QVERIFY2(guard >= 0 && found > guard, qPrintable(log.join(QLatin1Char('\n'))));
        QVERIFY(indexOfMessage(log, QStringLiteral("[STARTUP] 5秒内未收到设备发现结果")) < 0);
        QVERIFY(w.isVisible());
        QCOMPARE(w.currentSerialNumber(), QStringLiteral("VX000001"));
        simulate({.veltrix = "1"});
    }

    // The guard leaves the window alone while the operator is choosing a
    // spectrometer, and once the window is visible.
    void forcedShowGuardWaitsForTheSelectionDialog()
    {
        simulate({.veltrix = "2"});
        ChoosingWindow w;
        w.waitInsideMs = 600;
        w.setStartupWaitTimes(20000, 150);
        w.initDevice(nullptr, nullptr);
        QVERIFY(!w.visibleDuringDialog);
        QVERIFY(w.isVisible());
        EventWait::waitMs(200);
        QVERIFY(indexOfMessage(takeMessages(), QStringLiteral("[STARTUP] 主界面在12秒内未显示")) < 0);
    }

    // Warnings of the bring-up before the window is shown become log lines,
    // not boxes.
    void warningsBeforeShowAreLogLines()
    {
        simulate({.veltrix = "1"});
        ScriptedModal modal;
        MainWindow w;
        w.onLogMessage(SpectrumCommon::LOG_WARN, QStringLiteral("VX000001"), QStringLiteral("早"));
        w.initDevice(nullptr, nullptr);
        QCOMPARE(modal.count(), 0);
        QVERIFY(takeMessages().contains(QStringLiteral("[STARTUP] 已抑制启动阶段警告弹窗: [VX000001] 早")));
        w.onLogMessage(SpectrumCommon::LOG_WARN, QStringLiteral("VX000001"), QStringLiteral("晚"));
        QCOMPARE(modal.count(), 1);
    }

    // Frames handed to the pages are answered, once per page.
    void pagesOfTheMapAnswerFrames()
    {
        simulate({.veltrix = "1"});
        MainWindow w;
        w.initDevice(nullptr, nullptr);
        QCOMPARE(w.pages().size(), 4);
        SpectrumCommon::device_info frame = *w.activeDeviceInfo();
        frame.measure_mode = SpectrumCommon::MM_SINGLE;
        const PageEntry spectrum = w.pages().value(QStringLiteral("光谱"));
        const PageEntry eqe = w.pages().value(QStringLiteral("EQE"));
        const PageEntry led = w.pages().value(QStringLiteral("LED寿命"));
        QSignalSpy spectrumAnswers(spectrum.spectrumForm, &SpectrumWidgetForm::dataProcessed);
        QSignalSpy eqeAnswers(eqe.eqeForm, &SpectrumEQEForm::dataProcessed);
        QSignalSpy ledAnswers(led.ledLifeTestForm, &LEDLifeTestForm::dataProcessed);
        QSignalSpy seriesAnswers(w.pages().value(QStringLiteral("时序")).timeSeriesForm,
                                 &TimeSeriesWidgetForm::dataProcessed);
        emit w.updateData(frame);
        QVERIFY(SignalWait::waitUntil(
            [&] {
                return spectrumAnswers.count() == 1 && eqeAnswers.count() == 1 && ledAnswers.count() == 1
                    && seriesAnswers.count() == 1;
            },
            5000));
        SignalWait::waitMs(50);
        QCOMPARE(spectrumAnswers.count() + eqeAnswers.count() + ledAnswers.count() + seriesAnswers.count(), 4);
        QCOMPARE(eqeAnswers.at(0).at(0).toString(), QStringLiteral("EQE"));
        QCOMPARE(ledAnswers.at(0).at(1).value<SpectrumCommon::MEASURE_MODE>(), SpectrumCommon::MM_SINGLE);
    }
};

ORV_TEST_MAIN(TestBringUp)
#include "tst_bringup.moc"
