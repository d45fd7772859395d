#include "dialogs/GlobalOptionsSettingsDialog.h"
#include "spectrum/IntegrationTimeUnit.h"
#include "mainwindow/MainWindow.h"
#include "tests/support/MainWindowFixture.h"
#include "tests/support/ScriptedModal.h"
#include "tests/support/SignalWait.h"
#include "spectrum/SpectrometerQuickSettingsBar.h"
#include "spectrometer/SpectrumDeviceManage.h"
#include "eqe/SpectrumEQEForm.h"
#include "spectrum/SpectrumWidgetForm.h"
#include "tests/support/TestMain.h"
#include "mainwindow/ToastNotice.h"

#include <QAction>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>

#include <memory>

// The acquisition loop of the real main window over the real acquisition
// manager and the simulated driver library: single, continuous, stop and
// count; the wait for the pages and its time-out; the identical-frame rule,
// the watchdog and read errors; a request nobody takes; the demo branch; and
// integration time and averaging applied at once while idle, queued while
// measuring, and kept out of the record when the device refuses them.
namespace {

using namespace MainWindowFixture;

const QString kSerial = QStringLiteral("VX000001");

QAction *menuAction(MainWindow &w, const QString &text)
{
    for (QAction *action : button(w, "toolButtonMeasure")->menu()->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

GlobalOptionsSettingsDialog *options(MainWindow &w)
{
    return w.findChild<GlobalOptionsSettingsDialog *>();
}

// The two settings that go through the command-packet cache.
enum Setting { IntegrationTime, Averaging };

void changeFromTheBar(MainWindow &w, int setting, double value)
{
    if (setting == IntegrationTime)
        emit w.quickBar()->integrationTimeChanged(kSerial, value);
    else
        emit w.quickBar()->averagingTimeChanged(kSerial, int(value));
}

// The setting as the window records it and as the device has it.
double recorded(MainWindow &w, int setting)
{
    const SpectrumCommon::device_info &info = w.devices().value(kSerial).info;
    return setting == IntegrationTime ? info.integration_time : double(info.averaging);
}

double inDevice(MainWindow &w, int setting)
{
    const SpectrumCommon::device_info info = w.spectrumDeviceManage()->devicesSnapshot().value(kSerial);
    return setting == IntegrationTime ? info.integration_time : double(info.averaging);
}

void addSettingRows()
{
    QTest::addColumn<int>("setting");
    QTest::addColumn<double>("other");
    QTest::newRow("integration time") << int(IntegrationTime) << 50.0;
    QTest::newRow("averaging") << int(Averaging) << 4.0;
}

bool idleControls(MainWindow &w)
{
    return button(w, "toolButtonMeasure")->text() == QStringLiteral("开始")
        && button(w, "toolButtonMeasure")->property("state").toString() == QStringLiteral("start")
        && button(w, "toolButtonMeasure")->isEnabled() && button(w, "toolButtonMeasureSingle")->isEnabled()
        && menuAction(w, QStringLiteral("连续"))->isEnabled() && menuAction(w, QStringLiteral("单次"))->isEnabled();
}

} // namespace

class TestAcquisitionLoop : public QObject
{
    Q_OBJECT
    // The EQE page (built at start-up) tells the first saturated frame by
    // a warning, which the main window shows in a box, and the simulated
    // spectrometer saturates at longer exposures. That box is answered;
    // no other box may come where a test has not asked for it.
    std::unique_ptr<ScriptedModal> m_saturationBoxes;

private slots:
    void initTestCase() { registerSpectrumMetaTypes(); }
    void init()
    {
        simulate({.veltrix = "1"});
        m_saturationBoxes = std::make_unique<ScriptedModal>();
    }
    void cleanup()
    {
        for (const ModalUi::Request &request : m_saturationBoxes->requests())
            QVERIFY2(request.text.contains(QLatin1String("[EQE_SATURATION]")),
                     qPrintable(request.title + QLatin1Char(' ') + request.text));
        m_saturationBoxes.reset();
    }
    void cleanupTestCase() { simulate({.veltrix = "1"}); }

    // Menu "单次", then Measure: one frame, then idle with the count at 1.
    void singleFrameFromTheMeasureButton()
    {
        auto w = bringUp();
        QSignalSpy requests(w.get(), &MainWindow::measureModeChanged);
        QSignalSpy frames(w.get(), &MainWindow::updateData);
        menuAction(*w, QStringLiteral("单次"))->trigger();
        QCOMPARE(w->acquisitionMode(), int(SpectrumCommon::MM_SINGLE));
        w->clickMeasureButton();
        QCOMPARE(w->measureStatusValue(), int(SpectrumCommon::MS_RUNNING));
        QVERIFY(!menuAction(*w, QStringLiteral("连续"))->isEnabled());
        QCOMPARE(button(*w, "toolButtonMeasure")->text(), QStringLiteral("开始"));   // unchanged for a single frame
        QVERIFY(SignalWait::waitUntil([&] { return idle(*w); }, 10000));
        QCOMPARE(requests.count(), 1);
        QCOMPARE(requests.at(0).at(0).value<SpectrumCommon::MEASURE_MODE>(), SpectrumCommon::MM_SINGLE);
        QCOMPARE(frames.count(), 1);
        QCOMPARE(w->measureCount(), 1);
        QCOMPARE(w->devices().value(kSerial).measureCount, 1);
        QVERIFY(idleControls(*w));
        auto *count = w->quickBar()->findChildren<QLabel *>(QStringLiteral("SpectrometerQuickStatusValue")).first();
        QCOMPARE(count->text(), QStringLiteral("1"));
        // The processed frame reached every page of the page map.
        SpectrumWidgetForm *page = w->pages().value(QStringLiteral("光谱")).spectrumForm;
        QCOMPARE(page->liveCurveData().scopeData.size(), 2048);
    }

    // The single button while idle: "单次" checked, both buttons disabled
    // during the frame.
    void singleButtonWhileIdle()
    {
        auto w = bringUp();
        QSignalSpy requests(w.get(), &MainWindow::measureModeChanged);
        w->clickMeasureSingleButton();
        QVERIFY(menuAction(*w, QStringLiteral("单次"))->isChecked());
        QVERIFY(!menuAction(*w, QStringLiteral("连续"))->isChecked());
        QVERIFY(!button(*w, "toolButtonMeasure")->isEnabled());
        QVERIFY(!button(*w, "toolButtonMeasureSingle")->isEnabled());
        QVERIFY(SignalWait::waitUntil([&] { return idle(*w); }, 10000));
        QCOMPARE(requests.count(), 1);
        QCOMPARE(w->measureCount(), 1);
        QVERIFY(idleControls(*w));
    }

    // The single button pressed the moment another requester's frame (a
    // dark capture's) has been handed to the pages: that frame's end must
    // not end the measurement. The window is idle again only once its own
    // frame has been processed, after the other one.
    void singleEndsWithItsOwnFrame()
    {
        auto w = bringUp();
        const double integration = w->activeDeviceInfo()->integration_time;
        emit w->quickBar()->integrationTimeChanged(kSerial, 200);   // the own frame takes its time
        QCOMPARE(w->activeDeviceInfo()->integration_time, 200.0);
        QSignalSpy frames(w.get(), &MainWindow::updateData);
        const quint64 other = w->requestSpectrumAcquisition(SpectrumCommon::MM_SINGLE);
        QVERIFY(other != 0);
        quint64 own = 0;
        const auto pressed = connect(w.get(), &MainWindow::updateData, w.get(),
                                     [&](const SpectrumCommon::device_info &info) {
                                         if (info.request_id != other || own != 0)
                                             return;
                                         w->clickMeasureSingleButton();
                                         own = w->lastSpectrumRequestId();
                                     });
        QVERIFY(SignalWait::waitUntil([&] { return own != 0 && idle(*w); }, 10000));
        disconnect(pressed);
        QVERIFY(own != other);
        const auto processed = [&](quint64 id) {
            for (const QList<QVariant> &args : frames) {
                if (args.at(0).value<SpectrumCommon::device_info>().request_id == id)
                    return true;
            }
            return false;
        };
        QVERIFY(processed(other));
        QVERIFY2(processed(own), "idle before the measurement's own frame was processed");
        QCOMPARE(w->measureCount(), 1);
        QVERIFY(idleControls(*w));
        emit w->quickBar()->integrationTimeChanged(kSerial, integration);   // the profile as it was
    }

    // Continuous until Measure is pressed again: the stop is queued and
    // taken after the frame in flight, which is not counted; nothing more
    // is requested.
    void continuousUntilStopped()
    {
        auto w = bringUp();
        QSignalSpy requests(w.get(), &MainWindow::measureModeChanged);
        QSignalSpy frames(w.get(), &MainWindow::updateData);
        w->clickMeasureButton();
        QCOMPARE(button(*w, "toolButtonMeasure")->text(), QStringLiteral("停止"));
        QCOMPARE(button(*w, "toolButtonMeasure")->property("state").toString(), QStringLiteral("stop"));
        QVERIFY(!menuAction(*w, QStringLiteral("连续"))->isEnabled());
        QVERIFY(SignalWait::waitUntil([&] { return w->measureCount() >= 3; }, 15000));
        w->clickMeasureButton();
        QCOMPARE(w->pendingCommandPackets().size(), 1);
        QCOMPARE(w->pendingCommandPackets().first().kind, int(CommandPacket::CP_STOP));
        QVERIFY(SignalWait::waitUntil([&] { return idle(*w); }, 10000));
        QVERIFY(w->pendingCommandPackets().isEmpty());
        QVERIFY(idleControls(*w));
        const int requested = requests.count();
        SignalWait::waitMs(300);
        QCOMPARE(requests.count(), requested);
        QCOMPARE(frames.count(), requested);
        // The frame the stop followed was shown but not counted.
        QCOMPARE(w->measureCount(), requested - 1);
        QCOMPARE(w->acquisitionMode(), int(SpectrumCommon::MM_CONTINUE));
    }

    // A maximum of 3 takes four frames; the counter shows 3; "连续" stays
    // selected and the next press starts a new run from 0.
    void maximumCountEndsTheRun()
    {
        auto w = bringUp();
        emit options(*w)->cycleStopTimeChanged(3);
        emit options(*w)->cycleSpanceTimeChanged(0);
        QCOMPARE(w->maximumMeasureCount(), 3);
        QCOMPARE(w->cycleInterval(), 0);
        QSignalSpy frames(w.get(), &MainWindow::updateData);
        w->clickMeasureButton();
        QVERIFY(SignalWait::waitUntil([&] { return idle(*w); }, 15000));
        QCOMPARE(frames.count(), 4);
        QCOMPARE(w->measureCount(), 3);
        QCOMPARE(countLines(*w, QStringLiteral("[系统] 达到最大测量次数后停止")), 1);
        QVERIFY(idleControls(*w));
        QVERIFY(menuAction(*w, QStringLiteral("连续"))->isChecked());
        SignalWait::waitMs(200);
        QCOMPARE(frames.count(), 4);

        w->clickMeasureButton();
        QCOMPARE(w->measureCount(), 0);
        QVERIFY(SignalWait::waitUntil([&] { return idle(*w); }, 15000));
        QCOMPARE(frames.count(), 8);
    }

    // The single button during a continuous run: one more frame asked for
    // with "stop", the menu shows "单次", and the run ends after it.
    void singleButtonStopsAContinuousRun()
    {
        auto w = bringUp();
        QSignalSpy requests(w.get(), &MainWindow::measureModeChanged);
        w->clickMeasureButton();
        QVERIFY(SignalWait::waitUntil([&] { return w->measureCount() >= 2; }, 15000));
        w->clickMeasureSingleButton();
        QVERIFY(menuAction(*w, QStringLiteral("单次"))->isChecked());
        QCOMPARE(w->acquisitionMode(), int(SpectrumCommon::MM_SINGLE));
        QCOMPARE(requests.last().at(0).value<SpectrumCommon::MEASURE_MODE>(), SpectrumCommon::MM_STOP);
        QVERIFY(SignalWait::waitUntil([&] { return idle(*w); }, 10000));
        QVERIFY(idleControls(*w));
        const int requested = requests.count();
        SignalWait::waitMs(300);
        QCOMPARE(requests.count(), requested);
    }

    // Stopping everything (as the exit does): the stop is announced but
    // starts no exposure (no new request reaches the manager), the cache is
    // emptied, idle in mode stop; Measure then takes exactly one frame.
    void stopAllMeasurementsThenMeasure()
    {
        auto w = bringUp();
        QSignalSpy requests(w.get(), &MainWindow::measureModeChanged);
        QSignalSpy frames(w.get(), &MainWindow::updateData);
        w->clickMeasureButton();
        QVERIFY(SignalWait::waitUntil([&] { return frames.count() >= 2; }, 10000));
        emit w->quickBar()->averagingTimeChanged(kSerial, 5);
        QCOMPARE(w->pendingCommandPackets().size(), 1);
        const quint64 lastRequest = w->lastSpectrumRequestId();
        w->stopAllMeasurements();
        QCOMPARE(requests.last().at(0).value<SpectrumCommon::MEASURE_MODE>(), SpectrumCommon::MM_STOP);
        QCOMPARE(w->lastSpectrumRequestId(), lastRequest);
        QVERIFY(w->pendingCommandPackets().isEmpty());
        QVERIFY(idle(*w));
        QCOMPARE(w->acquisitionMode(), int(SpectrumCommon::MM_STOP));
        SignalWait::waitMs(300);   // the frames still out are shown, nothing more is asked for
        const int requested = requests.count();
        QCOMPARE(frames.count(), requested - 1);   // the announced stop took no frame
        QCOMPARE(w->lastSpectrumRequestId(), lastRequest);
        QCOMPARE(w->devices().value(kSerial).info.averaging, 1);

        w->clickMeasureButton();
        QCOMPARE(button(*w, "toolButtonMeasure")->text(), QStringLiteral("停止"));
        QCOMPARE(requests.last().at(0).value<SpectrumCommon::MEASURE_MODE>(), SpectrumCommon::MM_STOP);
        QVERIFY(SignalWait::waitUntil([&] { return idle(*w); }, 10000));
        SignalWait::waitMs(200);
        QCOMPARE(requests.count(), requested + 1);
        QVERIFY(idleControls(*w));
    }

    // A stop of all measurements while a single measurement's frame is out
    // (a long exposure): the measurement's own lock of the two measure
    // buttons goes with the stop, and the frame arriving afterwards (shown
    // and counted, nothing more) leaves the buttons as the runs' holds alone
    // say. A second single measurement then runs from the button itself.
    void stopAllDropsTheSingleMeasurementsLock_data()
    {
        QTest::addColumn<bool>("runHolds");
        QTest::newRow("no run holds the buttons") << false;
        QTest::newRow("a run holds the buttons") << true;
    }
    void stopAllDropsTheSingleMeasurementsLock()
    {
        QFETCH(bool, runHolds);
        simulate({.veltrix = "1", .source = "dark"});   // nothing saturates at the long exposure
        auto w = bringUp();
        const double integration = w->activeDeviceInfo()->integration_time;
        emit w->quickBar()->integrationTimeChanged(kSerial, 1000);
        QCOMPARE(w->activeDeviceInfo()->integration_time, 1000.0);
        QToolButton *single = button(*w, "toolButtonMeasureSingle");
        QToolButton *measure = button(*w, "toolButtonMeasure");
        const auto usable = [&] { return single->isEnabled() && measure->isEnabled(); };
        const auto locked = [&] { return !single->isEnabled() && !measure->isEnabled(); };
        QSignalSpy frames(w.get(), &MainWindow::updateData);

        single->click();
        const quint64 own = w->lastSpectrumRequestId();
        QVERIFY(own != 0);
        QVERIFY(locked());
        MeasureButtonsHold run;
        if (runHolds)
            run = w->holdMeasureButtons();
        w->stopAllMeasurements();   // the frame cannot have come yet: it is read in a second
        QCOMPARE(frames.count(), 0);
        QVERIFY(idle(*w));
        QCOMPARE(usable(), !runHolds);
        QCOMPARE(locked(), runHolds);

        // The frame comes and ends at the idle loop with its count.
        QVERIFY(SignalWait::waitUntil([&] { return w->measureCount() == 1; }, 15000));
        QCOMPARE(frames.count(), 1);
        QCOMPARE(frames.at(0).at(0).value<SpectrumCommon::device_info>().request_id, own);
        SignalWait::waitMs(100);
        QCOMPARE(usable(), !runHolds);
        QCOMPARE(locked(), runHolds);
        run.release();
        QVERIFY(usable());

        single->click();
        QVERIFY(locked());
        QVERIFY(SignalWait::waitUntil([&] { return frames.count() == 2 && idle(*w); }, 15000));
        QVERIFY(frames.at(1).at(0).value<SpectrumCommon::device_info>().request_id > own);
        QCOMPARE(w->measureCount(), 1);
        QVERIFY(usable());
        emit w->quickBar()->integrationTimeChanged(kSerial, integration);   // the profile as it was
    }

    // The spectrometer lost while a single measurement's frame is out: the
    // controls go grey for the lost device, and the measurement's own lock
    // goes with it. A run's hold given back afterwards leaves the buttons as
    // that hold alone says, as after a device lost while idle.
    void lostDeviceDropsTheSingleMeasurementsLock()
    {
        ScriptedModal modal;
        auto w = bringUp();
        QToolButton *single = button(*w, "toolButtonMeasureSingle");
        QToolButton *measure = button(*w, "toolButtonMeasure");
        single->click();
        QVERIFY(!single->isEnabled() && !measure->isEnabled());
        emit w->spectrumDeviceManage()->spectrumDataError(kSerial);
        QVERIFY(SignalWait::waitUntil([&] { return modal.count() == 1; }, 5000));
        QCOMPARE(modal.last().title, QStringLiteral("光谱仪连接中断"));
        QVERIFY(idle(*w));
        QVERIFY(!single->isEnabled() && !measure->isEnabled());
        MeasureButtonsHold run = w->holdMeasureButtons();
        QVERIFY(!single->isEnabled() && !measure->isEnabled());
        run.release();
        QVERIFY(single->isEnabled() && measure->isEnabled());
    }

    // A page that never answers holds the loop only until the time-out; the
    // runtime log names it and the run goes on. The time-outs are shortened
    // (the page minimum 500 ms, the watchdog's 2000 ms) to keep the test
    // short; the rule is the program's.
    void silentPageTimesOut()
    {
        MainWindow::Options options = shortTimeouts();
        options.timeouts.watchdogMinimumMs = 2000;
        auto w = bringUp(options);
        SpectrumEQEForm *eqe = w->eqeForm();
        QVERIFY(eqe);
        eqe->blockSignals(true);   // it takes the first frame but never answers it
        // It answers again from the moment the loop gives up on it.
        connect(w->runtimeLogView(), &QPlainTextEdit::textChanged, eqe, [&] {
            if (w->runtimeLogView()->toPlainText().contains(QStringLiteral("未响应数据更新")))
                eqe->blockSignals(false);
        });
        QSignalSpy frames(w.get(), &MainWindow::updateData);
        QElapsedTimer clock;
        clock.start();
        w->clickMeasureButton();
        QVERIFY(SignalWait::waitUntil([&] { return frames.count() >= 1; }, 10000));
        SignalWait::waitMs(1000);
        QCOMPARE(frames.count(), 1);   // the loop waits for the silent page
        QCOMPARE(w->pages().value(QStringLiteral("光谱")).processed, true);
        QCOMPARE(w->pages().value(QStringLiteral("EQE")).processed, false);
        // The time-out: the larger of the pages' minimum and the watchdog's time-out.
        QVERIFY(SignalWait::waitUntil([&] { return frames.count() >= 2; }, 5000));
        QVERIFY2(clock.elapsed() >= 2000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(countLines(*w, QStringLiteral("[系统] 页面\"EQE\"在2000ms内未响应数据更新,已跳过该页面继续采集")), 1);
        // Answering again, it no longer holds the loop.
        QVERIFY(SignalWait::waitUntil([&] { return frames.count() >= 5; }, 5000));
        QCOMPARE(countLines(*w, QStringLiteral("未响应数据更新")), 1);
        w->clickMeasureButton();
        QVERIFY(SignalWait::waitUntil([&] { return idle(*w); }, 15000));
    }

    // The sixth equal raw frame in a row: dropped, the device offline.
    void identicalFramesMarkTheDeviceOffline()
    {
        simulate({.veltrix = "1", .faults = "get_full_spectrum_data=stale@3+"});
        ScriptedModal modal;
        auto w = bringUp();
        QSignalSpy processed(w.get(), &MainWindow::reqDataProcess);
        QSignalSpy requests(w.get(), &MainWindow::measureModeChanged);
        QSignalSpy offline(w.get(), &MainWindow::deviceStatusChanged);
        emit options(*w)->cycleSpanceTimeChanged(0);
        w->clickMeasureButton();
        QVERIFY(SignalWait::waitUntil([&] { return offline.count() == 1; }, 20000));
        SignalWait::waitMs(200);
        QCOMPARE(offline.at(0).at(0).toString(), kSerial);
        // Every frame up to the fifth equal successor was processed; the
        // sixth equal frame was dropped.
        QCOMPARE(processed.count(), requests.count() - 1);
        QVERIFY(processed.count() >= 6);
        const auto last = processed.last().at(0).value<SpectrumCommon::device_info>().spectrum_data;
        for (int i = processed.count() - 5; i < processed.count(); ++i)
            QCOMPARE(processed.at(i).at(0).value<SpectrumCommon::device_info>().spectrum_data, last);
        QVERIFY(processed.at(processed.count() - 6).at(0).value<SpectrumCommon::device_info>().spectrum_data != last);

        QVERIFY(idle(*w));
        QCOMPARE(countLines(*w, QStringLiteral("[系统] [VX000001]设备已离线")), 1);
        QVERIFY(w->currentSerialNumber().isEmpty());
        QVERIFY(!w->devices().value(kSerial).connected);
        QVERIFY(!w->activeDeviceInfo());
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("StatusSpectrometer"))->accessibleDescription(),
                 QStringLiteral("无"));
        QVERIFY(w->quickBar()->serialNumber().isEmpty());
        for (const char *name : {"toolButtonMeasure", "toolButtonMeasureSingle", "toolButtonSettings",
                                 "toolButtonDisplay", "toolButtonSpectrum", "toolButtonTimeSeries",
                                 "toolButtonRadiometricCalibration", "toolButtonProbeStation"})
            QVERIFY2(!button(*w, name)->isEnabled(), name);
        QCOMPARE(modal.count(), 1);
        QCOMPARE(modal.last().title, QStringLiteral("光谱仪连接中断"));
        QVERIFY(modal.last().text.startsWith(QStringLiteral("检测到光谱仪通信中断，设备可能已被拔出！")));
        QCOMPARE(modal.last().buttonTexts, QStringList{QStringLiteral("确 定")});
        QVERIFY(SignalWait::waitUntil(
            [&] { return w->spectrumDeviceManage()->activeSerialNumber().isEmpty(); }, 5000));
    }

    // A library that stops answering: the watchdog marks the device offline
    // after its time-out. With the time-outs shortened (the watchdog ticks
    // every 100 ms and fires after at least 1000 ms) and the simulated
    // library's time a tenth of the real one (the hang lasts 1600 ms), the
    // rule is the program's.
    void silentLibraryTripsTheWatchdog()
    {
        simulate({.veltrix = "1", .faults = "get_full_spectrum_data=hang:16000@3+", .timeScale = 0.1});
        ScriptedModal modal;
        const MainWindow::Options options = shortTimeouts();
        auto w = bringUp(options);
        QSignalSpy frames(w.get(), &MainWindow::updateData);
        QSignalSpy offline(w.get(), &MainWindow::deviceStatusChanged);
        w->clickMeasureButton();
        QVERIFY(SignalWait::waitUntil([&] { return frames.count() == 2; }, 10000));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(SignalWait::waitUntil([&] { return offline.count() == 1; }, 10000));
        const qint64 waited = clock.elapsed();
        const int timeout = options.timeouts.watchdogMinimumMs;
        QVERIFY2(waited > timeout - options.timeouts.watchdogTickMs && waited < timeout + 2000,
                 qPrintable(QString::number(waited)));
        QVERIFY(idle(*w));
        QCOMPARE(countLines(*w, QStringLiteral("[VX000001]设备已离线")), 1);
        QCOMPARE(modal.count(), 1);
        QCOMPARE(frames.count(), 2);
    }

    // A read error marks the device offline; a burst of errors shows one box.
    void readErrorMarksTheDeviceOffline()
    {
        simulate({.veltrix = "1", .faults = "get_full_spectrum_data=status:-5@2+"});
        ScriptedModal modal;
        auto w = bringUp();
        QSignalSpy offline(w.get(), &MainWindow::deviceStatusChanged);
        w->clickMeasureButton();
        QVERIFY(SignalWait::waitUntil([&] { return offline.count() == 1; }, 10000));
        QVERIFY(idle(*w));
        QCOMPARE(modal.count(), 1);
        emit w->spectrumDeviceManage()->spectrumDataError(kSerial);   // another error of the same device
        QCOMPARE(modal.count(), 1);
        QCOMPARE(countLines(*w, QStringLiteral("[VX000001]设备已离线")), 2);
    }

    // While idle, going offline leaves the controls as they were; the box
    // comes at once, inside the error's own delivery.
    void offlineWhileIdleKeepsTheControls()
    {
        ScriptedModal modal;
        auto w = bringUp();
        QSignalSpy offline(w.get(), &MainWindow::deviceStatusChanged);
        emit w->spectrumDeviceManage()->spectrumDataError(kSerial);
        QCOMPARE(modal.count(), 1);
        QCOMPARE(modal.last().title, QStringLiteral("光谱仪连接中断"));
        QCOMPARE(w->heldNoticeCount(), 0);
        QCOMPARE(offline.count(), 0);
        QVERIFY(button(*w, "toolButtonMeasure")->isEnabled());
        QVERIFY(button(*w, "toolButtonSpectrum")->isEnabled());
        QVERIFY(w->currentSerialNumber().isEmpty());
    }

    // While a run of a page holds the measure buttons (it may have an output
    // on and wait for a frame inside the very call that reports the loss),
    // the loop's boxes wait: "光谱仪连接中断" once however often the device
    // was lost, and "积分时间过小" beside it. They come once the last hold is
    // given back, from the event loop and not inside that release (the run
    // finishes its end first); a run that takes the buttons again before
    // then keeps them waiting to its own end.
    void noticesWaitForTheRunsToLetGo_data()
    {
        QTest::addColumn<bool>("retaken");
        QTest::newRow("both runs let go") << false;
        QTest::newRow("a run takes the buttons again before the boxes come") << true;
    }
    void noticesWaitForTheRunsToLetGo()
    {
        QFETCH(bool, retaken);
        ScriptedModal modal;
        auto w = bringUp();
        w->activeDeviceInfo()->min_integration_time = 10;
        MeasureButtonsHold first = w->holdMeasureButtons();
        MeasureButtonsHold second = w->holdMeasureButtons();

        emit w->quickBar()->integrationTimeChanged(kSerial, 5);
        emit w->spectrumDeviceManage()->spectrumDataError(kSerial);
        w->acquisition()->handleSpectrometerOffline(kSerial, true);   // the watchdog's word on it too
        QCOMPARE(countLines(*w, QStringLiteral("[VX000001]设备已离线")), 2);
        QVERIFY(w->currentSerialNumber().isEmpty());
        QCOMPARE(modal.count(), 0);
        QCOMPARE(w->heldNoticeCount(), 2);

        first.release();
        SignalWait::waitMs(50);
        QCOMPARE(modal.count(), 0);
        second.release();
        QCOMPARE(modal.count(), 0);   // not inside the release
        if (retaken) {
            MeasureButtonsHold third = w->holdMeasureButtons();
            SignalWait::waitMs(50);
            QCOMPARE(modal.count(), 0);
            // A loss told meanwhile joins the box already held.
            w->acquisition()->handleSpectrometerOffline(kSerial, true);
            QCOMPARE(w->heldNoticeCount(), 2);
            third.release();
            QCOMPARE(modal.count(), 0);
        }
        QVERIFY(SignalWait::waitUntil([&] { return modal.count() == 2; }, 5000));
        SignalWait::waitMs(50);
        QCOMPARE(modal.count(), 2);
        QCOMPARE(w->heldNoticeCount(), 0);
        QCOMPARE(modal.requests().at(0).title, QStringLiteral("积分时间过小"));
        QCOMPARE(modal.requests().at(0).icon, QMessageBox::Warning);
        QVERIFY(modal.requests().at(0).text.contains(QStringLiteral("输入值 5 ms")));
        QCOMPARE(modal.requests().at(1).title, QStringLiteral("光谱仪连接中断"));
        QCOMPARE(modal.requests().at(1).icon, QMessageBox::Critical);
        QVERIFY(modal.requests().at(1).text.startsWith(QStringLiteral("检测到光谱仪通信中断，设备可能已被拔出！")));
        QCOMPARE(modal.requests().at(1).buttonTexts, QStringList{QStringLiteral("确 定")});
    }

    // A spectrometer lost while idle leaves the measure buttons enabled, but
    // pressing them never puts synthetic spectra on its page as if it still
    // measured: demo spectra belong to a window without a spectrometer.
    void buttonsAfterGoingOfflineShowNoDemoSpectra()
    {
        ScriptedModal modal;
        auto w = bringUp();
        SpectrumWidgetForm *page = w->pages().value(QStringLiteral("光谱")).spectrumForm;
        QVERIFY(page);
        QSignalSpy frames(w.get(), &MainWindow::updateData);
        w->clickMeasureSingleButton();
        QVERIFY(SignalWait::waitUntil([&] { return idle(*w) && frames.count() == 1; }, 10000));
        const SpectrumCurveData before = page->liveCurveData();
        QCOMPARE(before.wavelengths.size(), 2048);

        emit w->spectrumDeviceManage()->spectrumDataError(kSerial);
        QVERIFY(SignalWait::waitUntil([&] { return modal.count() == 1; }, 5000));
        QVERIFY(button(*w, "toolButtonMeasure")->isEnabled());

        w->clickMeasureButton();
        QVERIFY(!page->isDemoRefreshActive());
        QVERIFY(idle(*w));
        QCOMPARE(button(*w, "toolButtonMeasure")->text(), QStringLiteral("开始"));
        w->clickMeasureSingleButton();
        SignalWait::waitMs(200);
        QVERIFY(!page->isDemoRefreshActive());
        QCOMPARE(page->liveCurveData().wavelengths, before.wavelengths);
        QCOMPARE(page->liveCurveData().scopeData, before.scopeData);
        QCOMPARE(frames.count(), 1);
        QCOMPARE(countLines(*w, QStringLiteral("[系统] 无设备连接")), 2);
    }

    // Stop pressed twice while one slow frame is in flight: the run ends
    // after that frame, and the second press does not cut the next run
    // short.
    void repeatedStopEndsOnlyItsOwnRun()
    {
        auto w = bringUp();
        const double integration = w->activeDeviceInfo()->integration_time;
        emit w->quickBar()->integrationTimeChanged(kSerial, 200);
        QCOMPARE(w->activeDeviceInfo()->integration_time, 200.0);
        QSignalSpy frames(w.get(), &MainWindow::updateData);
        w->clickMeasureButton();
        QVERIFY(SignalWait::forCount(frames, 1, 10000));
        w->clickMeasureButton();
        w->clickMeasureButton();   // the frame in flight takes its time
        QVERIFY(SignalWait::waitUntil([&] { return idle(*w); }, 10000));
        QVERIFY(w->pendingCommandPackets().isEmpty());

        const int before = frames.count();
        w->clickMeasureButton();
        QVERIFY(SignalWait::forCount(frames, before + 3, 10000));
        QCOMPARE(w->measureStatusValue(), int(SpectrumCommon::MS_RUNNING));
        w->clickMeasureButton();
        QVERIFY(SignalWait::waitUntil([&] { return idle(*w); }, 10000));
        emit w->quickBar()->integrationTimeChanged(kSerial, integration);   // the profile as it was
    }

    // While measuring, going back to the value in force after another one
    // was queued is queued as well: the device ends with the operator's last
    // choice, not the one taken back.
    void changeTakenBackWhileQueued_data() { addSettingRows(); }
    void changeTakenBackWhileQueued()
    {
        QFETCH(int, setting);
        QFETCH(double, other);
        auto w = bringUp();
        const double original = recorded(*w, setting);
        QVERIFY(original != other);
        w->clickMeasureButton();
        changeFromTheBar(*w, setting, other);
        changeFromTheBar(*w, setting, original);
        QCOMPARE(w->pendingCommandPackets().size(), 2);
        QVERIFY(SignalWait::waitUntil([&] { return w->pendingCommandPackets().isEmpty(); }, 10000));
        QCOMPARE(recorded(*w, setting), original);
        QCOMPARE(inDevice(*w, setting), original);
        w->clickMeasureButton();
        QVERIFY(SignalWait::waitUntil([&] { return idle(*w); }, 10000));
        QCOMPARE(recorded(*w, setting), original);
        QCOMPARE(inDevice(*w, setting), original);
    }

    // A value set while idle, applied at once, replaces one of the same kind
    // still queued behind a stop: the next run keeps the last choice.
    void idleChangeReplacesAQueuedOne_data() { addSettingRows(); }
    void idleChangeReplacesAQueuedOne()
    {
        QFETCH(int, setting);
        QFETCH(double, other);
        auto w = bringUp();
        const double original = recorded(*w, setting);
        emit options(*w)->cycleSpanceTimeChanged(300);
        QSignalSpy frames(w.get(), &MainWindow::updateData);
        w->clickMeasureButton();
        QVERIFY(SignalWait::forCount(frames, 1, 10000));
        w->clickMeasureButton();                 // stop
        changeFromTheBar(*w, setting, other);    // behind the stop
        QVERIFY(SignalWait::waitUntil([&] { return idle(*w); }, 10000));
        QCOMPARE(w->pendingCommandPackets().size(), 1);

        const double latest = other * 2;
        changeFromTheBar(*w, setting, latest);   // idle: at once
        QCOMPARE(recorded(*w, setting), latest);
        QVERIFY(w->pendingCommandPackets().isEmpty());
        menuAction(*w, QStringLiteral("单次"))->trigger();
        w->clickMeasureButton();
        QVERIFY(SignalWait::waitUntil([&] { return idle(*w); }, 10000));
        SignalWait::waitMs(300);
        QCOMPARE(recorded(*w, setting), latest);
        QCOMPARE(inDevice(*w, setting), latest);
        changeFromTheBar(*w, setting, original);   // the profile as it was
    }

    // A request that reaches no device (id 0) ends the run at once, with a
    // runtime-log line, instead of leaving it running for ever.
    void requestNobodyTakesEndsTheRun()
    {
        auto w = bringUp();
        // The window's active entry is one the manager does not know.
        w->activeDeviceInfo()->activated = false;
        w->deviceMapEntry(QStringLiteral("GHOST")).info.activated = true;
        QSignalSpy frames(w.get(), &MainWindow::updateData);
        w->clickMeasureButton();
        QCOMPARE(w->lastSpectrumRequestId(), quint64(0));
        QVERIFY(idle(*w));
        QVERIFY(idleControls(*w));
        QCOMPARE(countLines(*w, QStringLiteral("[系统] 光谱采集请求未被受理,测量已停止")), 1);
        SignalWait::waitMs(200);
        QCOMPARE(frames.count(), 0);
    }

    // Frames of another serial are ignored entirely.
    void framesOfAnotherDeviceAreIgnored()
    {
        auto w = bringUp();
        QSignalSpy processed(w.get(), &MainWindow::reqDataProcess);
        SpectrumCommon::device_info other = *w->activeDeviceInfo();
        other.serial_number = QStringLiteral("VX999999");
        other.spectrum_data = QList<double>(2048, 1.0);
        emit w->spectrumDeviceManage()->spectrumDataChanged(other);
        SignalWait::waitMs(100);
        QCOMPARE(processed.count(), 0);
    }

    // Without a spectrometer the demo spectra take no integration time
    // below 1 ms: a smaller value picked on the bar is shown as the one
    // used, not as picked.
    void demoIntegrationTimeShownAsUsed()
    {
        simulate({.veltrix = "0"});
        auto w = bringUp();
        QVERIFY(w->isDemoMode());
        SpectrumWidgetForm *page = w->pages().value(QStringLiteral("光谱")).spectrumForm;
        QTimer::singleShot(0, w.get(), [&] {
            for (QDialog *dialog : w->quickBar()->findChildren<QDialog *>(QStringLiteral("SpectrometerQuickValueDialog"))) {
                if (auto *spin = dialog->findChild<QDoubleSpinBox *>(QStringLiteral("SpectrometerQuickDialogValue"))) {
                    spin->setValue(msToUnitValue(0.5, w->quickBar()->unit()));
                    dialog->accept();
                }
            }
        });
        w->quickBar()->editIntegrationTime();
        QCOMPARE(page->demoIntegrationTime(), 1.0);
        QCOMPARE(w->quickBar()->integrationTimeMs(), 1.0);
    }

    // Without a spectrometer Measure toggles the demo refresh and Single
    // draws one demo frame.
    void demoBranch()
    {
        simulate({.veltrix = "0"});
        auto w = bringUp();
        QVERIFY(w->isDemoMode());
        SpectrumWidgetForm *page = w->pages().value(QStringLiteral("光谱")).spectrumForm;
        QVERIFY(page);
        w->clickMeasureButton();
        QVERIFY(page->isDemoRefreshActive());
        QCOMPARE(button(*w, "toolButtonMeasure")->text(), QStringLiteral("暂停"));
        QCOMPARE(w->measureStatusValue(), int(SpectrumCommon::MS_RUNNING));
        w->clickMeasureButton();
        QVERIFY(!page->isDemoRefreshActive());
        QCOMPARE(button(*w, "toolButtonMeasure")->text(), QStringLiteral("开始"));
        QVERIFY(idle(*w));
        const auto before = page->liveCurveData().scopeData;
        w->clickMeasureSingleButton();
        QVERIFY(page->liveCurveData().scopeData != before);
        QVERIFY(idle(*w));
        // The quick bar shows the demo record; its changes reach the demo timing.
        QCOMPARE(w->quickBar()->serialNumber(), QStringLiteral("DEMO"));
        emit w->quickBar()->averagingTimeChanged(QStringLiteral("DEMO"), 300);
        emit w->quickBar()->integrationTimeChanged(QStringLiteral("DEMO"), 200);
        QCOMPARE(page->demoIntegrationTime(), 200.0);
        QCOMPARE(page->demoRefreshInterval(), 255 * 200);
        emit w->quickBar()->averagingTimeChanged(QStringLiteral("DEMO"), 0);
        QCOMPARE(page->demoRefreshInterval(), 200);
        QVERIFY(!w->setActiveIntegrationTime(50));
    }

    // Idle: an integration time goes to the device at once and is recorded;
    // the white reference is invalidated, the dark kept, and the toast says so.
    void integrationTimeWhileIdle()
    {
        auto w = bringUp();
        DeviceEntry &entry = w->deviceMapEntry(kSerial);
        entry.darkStatus = CaptureStatus::captured();
        entry.info.dark_data = QList<double>(2048, 1000.0);
        entry.referenceStatus = CaptureStatus::captured();
        entry.info.reference_data = QList<double>(2048, 30000.0);
        QSignalSpy changed(w.get(), &MainWindow::integrationTimeChanged);
        emit w->quickBar()->integrationTimeChanged(kSerial, 25.5);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(w->spectrumDeviceManage()->devicesSnapshot().value(kSerial).integration_time, 25.5);
        const DeviceEntry after = w->devices().value(kSerial);
        QCOMPARE(after.info.integration_time, 25.5);
        QCOMPARE(after.profile.integrationTimeMs, 25.5);
        QCOMPARE(w->currentDeviceProfile().integrationTimeMs, 25.5);
        QVERIFY(!w->currentDeviceProfile().hasReference);
        QCOMPARE(after.referenceStatus, QStringLiteral("失效"));
        QVERIFY(after.info.reference_data.isEmpty());
        QCOMPARE(after.darkStatus, QStringLiteral("已采集"));
        QCOMPARE(after.info.dark_data.size(), 2048);
        QCOMPARE(w->quickBar()->integrationTimeMs(), 25.5);
        ToastNotice *toast = w->toastNotice();
        QVERIFY(toast && toast->dialog()->isVisible());
        QCOMPARE(toast->dialog()->windowTitle(), QStringLiteral("暗背景提示"));
        QVERIFY(toast->textLabel()->text().startsWith(QStringLiteral("积分时间已修改为 25.5 ms")));

        // The same value again does nothing.
        emit w->quickBar()->integrationTimeChanged(kSerial, 25.5 + 1e-13);
        QCOMPARE(changed.count(), 1);
    }

    // Below the device's minimum: refused with a box, the bar shows the old
    // value again.
    void integrationTimeBelowMinimum()
    {
        ScriptedModal modal;
        auto w = bringUp();
        const double before = w->activeDeviceInfo()->integration_time;
        w->activeDeviceInfo()->min_integration_time = 10;
        QSignalSpy changed(w.get(), &MainWindow::integrationTimeChanged);
        emit w->quickBar()->integrationTimeChanged(kSerial, 5);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(modal.count(), 1);
        QCOMPARE(modal.last().title, QStringLiteral("积分时间过小"));
        QVERIFY(modal.last().text.contains(QStringLiteral("最短积分时间为 10 ms")));
        QVERIFY(modal.last().text.contains(QStringLiteral("输入值 5 ms")));
        QCOMPARE(w->quickBar()->integrationTimeMs(), before);
    }

    // A value the device refuses is never recorded: the entry, the profile,
    // the white reference and the bar keep the old state and the operator is
    // told.
    void refusedValuesStayOutOfTheRecord()
    {
        simulate({.veltrix = "1", .faults = "set_average_number=status:-3@2+"});
        auto w = bringUp();
        DeviceEntry &entry = w->deviceMapEntry(kSerial);
        entry.referenceStatus = CaptureStatus::captured();
        entry.info.reference_data = QList<double>(2048, 30000.0);
        const double integration = entry.info.integration_time;
        const int averaging = entry.info.averaging;
        QSignalSpy changed(w.get(), &MainWindow::integrationTimeChanged);
        QSignalSpy averagingChanged(w.get(), &MainWindow::averagingTimeChanged);

        emit w->quickBar()->integrationTimeChanged(kSerial, 200000.0);   // beyond what the device takes
        QCOMPARE(changed.count(), 0);
        QCOMPARE(w->devices().value(kSerial).info.integration_time, integration);
        QCOMPARE(w->devices().value(kSerial).profile.integrationTimeMs, w->currentDeviceProfile().integrationTimeMs);
        QCOMPARE(w->devices().value(kSerial).referenceStatus, QStringLiteral("已采集"));
        QCOMPARE(w->spectrumDeviceManage()->devicesSnapshot().value(kSerial).integration_time, integration);
        QCOMPARE(w->quickBar()->integrationTimeMs(), integration);
        QCOMPARE(w->toastNotice()->dialog()->windowTitle(), QStringLiteral("参数未生效"));
        QVERIFY(w->toastNotice()->textLabel()->text().contains(QStringLiteral("未接受积分时间 200000 ms")));
        QCOMPARE(countLines(*w, QStringLiteral("未接受积分时间 200000 ms")), 1);

        emit w->quickBar()->averagingTimeChanged(kSerial, 7);
        QCOMPARE(averagingChanged.count(), 0);
        QCOMPARE(w->devices().value(kSerial).info.averaging, averaging);
        QCOMPARE(w->quickBar()->averaging(), averaging);
        QCOMPARE(countLines(*w, QStringLiteral("未接受平均次数 7")), 1);

        // Refused from the cache while measuring: the same.
        w->clickMeasureButton();
        emit w->quickBar()->integrationTimeChanged(kSerial, 300000.0);
        QCOMPARE(w->pendingCommandPackets().size(), 1);
        QVERIFY(SignalWait::waitUntil([&] { return w->pendingCommandPackets().isEmpty(); }, 10000));
        QCOMPARE(w->devices().value(kSerial).info.integration_time, integration);
        QCOMPARE(countLines(*w, QStringLiteral("未接受积分时间 300000 ms")), 1);
        w->clickMeasureButton();
        QVERIFY(SignalWait::waitUntil([&] { return idle(*w); }, 10000));
        QCOMPARE(changed.count(), 0);
    }

    // While measuring, changes wait in the cache and are applied between two
    // frames, in order and 100 ms apart; the profile is left alone.
    void changesWhileMeasuringGoThroughTheCache()
    {
        auto w = bringUp();
        const DeviceProfile profileBefore = w->currentDeviceProfile();
        QSignalSpy changed(w.get(), &MainWindow::integrationTimeChanged);
        QSignalSpy averagingChanged(w.get(), &MainWindow::averagingTimeChanged);
        QElapsedTimer clock;
        QList<qint64> appliedAt;
        connect(w.get(), &MainWindow::integrationTimeChanged, this, [&] { appliedAt << clock.elapsed(); });
        clock.start();
        w->clickMeasureButton();
        emit w->quickBar()->integrationTimeChanged(kSerial, 12);
        emit w->quickBar()->integrationTimeChanged(kSerial, 14);
        emit w->quickBar()->averagingTimeChanged(kSerial, 2);
        QCOMPARE(w->pendingCommandPackets().size(), 3);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(w->devices().value(kSerial).info.integration_time, w->spectrumDeviceManage()->devicesSnapshot().value(kSerial).integration_time);
        QVERIFY(SignalWait::waitUntil([&] { return averagingChanged.count() == 1; }, 10000));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(changed.at(0).at(1).toDouble(), 12.0);
        QCOMPARE(changed.at(1).at(1).toDouble(), 14.0);
        QVERIFY2(appliedAt[1] - appliedAt[0] >= 95, qPrintable(QString::number(appliedAt[1] - appliedAt[0])));
        QCOMPARE(w->spectrumDeviceManage()->devicesSnapshot().value(kSerial).integration_time, 14.0);
        QCOMPARE(w->devices().value(kSerial).info.integration_time, 14.0);
        QCOMPARE(w->devices().value(kSerial).info.averaging, 2);
        QCOMPARE(w->devices().value(kSerial).referenceStatus, QStringLiteral("失效"));
        QCOMPARE(w->currentDeviceProfile().integrationTimeMs, profileBefore.integrationTimeMs);
        QCOMPARE(w->currentDeviceProfile().averaging, profileBefore.averaging);
        // Smoothing is never queued: it reaches the next frame.
        QSignalSpy processed(w.get(), &MainWindow::reqDataProcess);
        emit w->quickBar()->smoothingTimeChanged(kSerial, 4);
        QCOMPARE(w->devices().value(kSerial).info.smoothing, 4);
        QVERIFY(SignalWait::waitUntil([&] { return processed.count() >= 1; }, 10000));
        QCOMPARE(processed.last().at(0).value<SpectrumCommon::device_info>().smoothing, 4);
        w->clickMeasureButton();
        QVERIFY(SignalWait::waitUntil([&] { return idle(*w); }, 10000));
    }

    // A stop packet leaves the packets behind it for the next run.
    void packetsBehindAStopWaitForTheNextRun()
    {
        auto w = bringUp();
        emit options(*w)->cycleSpanceTimeChanged(300);
        QSignalSpy frames(w.get(), &MainWindow::updateData);
        w->clickMeasureButton();
        QVERIFY(SignalWait::waitUntil([&] { return frames.count() >= 1; }, 10000));
        w->clickMeasureButton();                                      // stop
        emit w->quickBar()->averagingTimeChanged(kSerial, 3);          // behind the stop
        QCOMPARE(w->pendingCommandPackets().size(), 2);
        QVERIFY(SignalWait::waitUntil([&] { return idle(*w); }, 10000));
        QCOMPARE(w->pendingCommandPackets().size(), 1);
        QCOMPARE(w->devices().value(kSerial).info.averaging, 1);
        menuAction(*w, QStringLiteral("单次"))->trigger();
        w->clickMeasureButton();
        QVERIFY(SignalWait::waitUntil([&] { return idle(*w) && w->pendingCommandPackets().isEmpty(); }, 10000));
        QCOMPARE(w->devices().value(kSerial).info.averaging, 3);
    }

    void setActiveIntegrationTime()
    {
        auto w = bringUp();
        QVERIFY(!w->setActiveIntegrationTime(0));
        QVERIFY(!w->setActiveIntegrationTime(-1));
        QSignalSpy changed(w.get(), &MainWindow::integrationTimeChanged);
        QVERIFY(w->setActiveIntegrationTime(30));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(w->activeDeviceInfo()->integration_time, 30.0);
        QCOMPARE(w->spectrumDeviceManage()->devicesSnapshot().value(kSerial).integration_time, 30.0);
        QCOMPARE(w->quickBar()->integrationTimeMs(), 30.0);
    }
};

ORV_TEST_MAIN(TestAcquisitionLoop)
#include "tst_acquisitionloop.moc"
