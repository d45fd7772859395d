// The main window's start-up and spectrometer bring-up: discovery with its
// waits and guard, the operator's choice among several spectrometers, the
// registration of the one chosen (DeviceRegistration), the pages built and
// the window shown, and demo mode when none was found.

#include "mainwindow/MainWindow.h"
#include "mainwindow/InstrumentWiring.h"
#include "ui_MainWindow.h"

#include "common/EventWait.h"
#include "mainwindow/DeviceRegistration.h"
#include "mainwindow/StatusChips.h"
#include "mainwindow/WindowFitting.h"
#include "probe/ProbeDeviceForm.h"
#include "sourcemeter/SourceMeterForm.h"
#include "spectrometer/DeviceProfileStore.h"
#include "spectrometer/SpectrometerSelectionDialog.h"
#include "spectrometer/SpectrumDeviceManage.h"

#include <QEventLoop>
#include <QLabel>
#include <QSettings>
#include <QTimer>
#include <QtDebug>

namespace {
// Source name under which the start-up steps write their entries to the runtime log.
const QString kSystemSource = QStringLiteral("系统");
} // namespace

// ---------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------

void MainWindow::setStartupWaitTimes(int discoveryWait, int forcedShow)
{
    // Read by initDevice, so this must be called before it. discoveryWait bounds how long
    // initDevice blocks for the first discovery answer. forcedShow is the delay before the
    // start-up guard, onStartupGuardElapsed, runs.
    discoveryWaitMs = discoveryWait;
    forcedShowMs = forcedShow;
}

// Wires the manager's signals, starts discovery and then runs a local event loop until
// devicesfound arrives or discoveryWaitMs passes, whichever is first. If the wait times out, the
// window is shown empty. The devicesfound connection made here stays, so onDevicesFound still
// brings the device up when the answer comes later.
void MainWindow::initDevice(XProgressWait *wait, FramelessWindow *outer)
{
    Q_UNUSED(outer);
    // The busy box and the outer window stay at the window's edge: the
    // manager reports its progress and its result, the window shows them.
    connect(deviceManage, &SpectrumDeviceManage::discoveryProgress, this, [this](QString text) {
        if (busyBox)
            busyBox->setText(text);
    });
    // The lambda reads busyBox when the signal fires, not when it is connected, so it sees the box
    // assigned a few lines below.
    connect(deviceManage, &SpectrumDeviceManage::devicesfound, this,
            [this](QMap<QString, SpectrumCommon::device_info> devices) { onDevicesFound(devices, nullptr, busyBox); });
    connect(deviceManage, &SpectrumDeviceManage::spectrumDataChanged, this, &MainWindow::onSpectrumDataChanged);
    connect(deviceManage, &SpectrumDeviceManage::spectrumDataError, this, &MainWindow::onSpectrumDataError);

    busyBox = wait;

    // Scheduled before the blocking wait, so the guard counts from this call and fires even if
    // discovery never answers. With this window as context, the timer is dropped if the window is
    // destroyed first.
    QTimer::singleShot(forcedShowMs, this, &MainWindow::onStartupGuardElapsed);

    // The received flag tells a real answer apart from the timeout. The loop is the connection's
    // context, so the connection is removed when the loop is destroyed at the end of this
    // function, and a later answer cannot touch these locals.
    QEventLoop loop;
    bool received = false;
    connect(deviceManage, &SpectrumDeviceManage::devicesfound, &loop, [&received, &loop] {
        received = true;
        loop.quit();
    });

    // Emitted only after the wait's connection exists, so an answer cannot arrive unobserved.
    emit startSpectrumDeviceThread(nullptr, wait);

    QTimer::singleShot(discoveryWaitMs, &loop, &QEventLoop::quit);
    // Keys and clicks are held back until the loop ends, while timers and signals keep running, so
    // the operator cannot act on a window that is half built.
    loop.exec(QEventLoop::ExcludeUserInputEvents);

    // Timeout case. The busy box is only closed, not deleted, because the later onDevicesFound may
    // still write to it and delete it.
    if (!received && !shutdownStarted && !shutdownDone) {
        qWarning().noquote() << QStringLiteral("[STARTUP] 5秒内未收到设备发现结果，先显示主界面");
        closeBusyBox(false);
        showMainWindowNow();
    }
}

// Last resort: after forcedShowMs it shows the window if nothing else has. It waits while the
// selection dialog is open, because onDevicesFound shows the window once the operator has chosen.
void MainWindow::onStartupGuardElapsed()
{
    // A window the operator already closed stays closed: showing it again
    // would keep the program running with its instruments released.
    if (shutdownStarted || shutdownDone)
        return;
    if (selectionDialogOpen || isVisible())
        return;
    if (outerWindow && outerWindow->isVisible())
        return;
    qWarning().noquote() << QStringLiteral("[STARTUP] 主界面在12秒内未显示，强制关闭等待框并显示主界面");
    closeBusyBox(false);
    showMainWindowNow();
}

// deleteLater is true only where start-up needs the box no more. busyBox itself is not cleared
// here.
void MainWindow::closeBusyBox(bool deleteLater)
{
    if (!busyBox)
        return;
    busyBox->close();
    if (deleteLater)
        busyBox->deleteLater();
}

// Shows the outer frameless window when there is one, otherwise this window, fitted to its screen.
void MainWindow::showMainWindowNow()
{
    // Nothing of the start-up shows a window that was closed meanwhile.
    if (shutdownStarted || shutdownDone)
        return;
    showWindowFittedToScreen(outerWindow ? outerWindow : this);
}

// The isActive test keeps a second call from restarting the timer's one-second cycle. The timer is
// created in initStatusBar, and the null test covers calls made before that.
void MainWindow::startStatusTimer()
{
    if (statusTimer && !statusTimer->isActive())
        statusTimer->start();
}

void MainWindow::waitWithEvents(int ms)
{
    EventWait::waitMs(ms);
}

// ---------------------------------------------------------------------------
// Spectrometer bring-up
// ---------------------------------------------------------------------------

void MainWindow::onDevicesFound(QMap<QString, SpectrumCommon::device_info> devices_info,
                                FramelessWindow *main_window, XProgressWait *wait)
{
    // The steps run in a fixed order. The experiment is loaded before registration because the
    // registration context takes experimentSettings. The colour tables come after registration and
    // need an active device. The pages are built before the window is shown.
    Q_UNUSED(main_window);
    if (wait)
        busyBox = wait;
    // threadsStopped is checked before anything else, so a late answer after closing does no
    // bring-up at all.
    if (threadsStopped) {
        // The window was closed before discovery answered: the manager is
        // gone, nothing is brought up and the closed window stays closed.
        closeBusyBox(true);
        return;
    }
    // No spectrometers: demo mode replaces everything below, including registration and all pages
    // except the spectrum page.
    if (devices_info.isEmpty()) {
        enterDemoMode(wait);
        return;
    }

    qInfo("[STARTUP] onDevicesFound: %d device(s)", int(devices_info.size()));
    // With several spectrometers, selectSpectrometer trims devices_info in place to the one
    // chosen, so registration sees a single entry.
    if (devices_info.size() > 1)
        selectSpectrometer(devices_info, wait);

    qInfo("[STARTUP] loadExperiment begin");
    const bool experimentLoaded = loadExperiment();
    qInfo("[STARTUP] loadExperiment end");
    if (experimentLoaded)
        logRuntimeInfo(kSystemSource, QStringLiteral("实验工程配置文件已加载"));
    // Runs whether or not loadExperiment succeeded, with whatever name and path experimentSettings
    // then hold.
    setCurrentProject(experimentSettings.name, experimentSettings.path);

    qInfo("[STARTUP] registerSpectrometers begin");
    registerSpectrometers(devices_info);
    qInfo("[STARTUP] registerSpectrometers end");

    demoMode = false;
    if (demoHintLabel)
        demoHintLabel->hide();

    // With no active device, loadColourTables returns without loading anything.
    loadColourTables();

    showTimeSeriesPage();
    showLedLifeTestPage();
    showEqePage();
    showSpectrumPage();
    qInfo("[STARTUP] app views created");
    // The navigation group is exclusive, so this selects the spectrum page's button and unchecks
    // the others.
    ui->toolButtonSpectrum->setChecked(true);

    if (busyBox) {
        busyBox->setText(QStringLiteral("即将进入主界面\n请稍后..."));
        // Half a second of event processing lets the closing text be painted before the box is
        // closed and deleted.
        waitWithEvents(500);
        closeBusyBox(true);
    }

    showMainWindowNow();
    qInfo("[STARTUP] main window shown");
    startStatusTimer();

    // Auto-connect runs later from the event loop, after the window is already shown, instead of
    // inside this call.
    QTimer::singleShot(300, this, &MainWindow::autoConnectDevices);
}

// Builds the choices (vendor, model, serial) and preselects the serial stored from the last run.
// DeviceRegistration::chooseSerial then settles the serial from the dialog's result, including a
// cancel. The map is cut down to that one entry, and the serial is handed to the manager and
// stored for the next start.
void MainWindow::selectSpectrometer(QMap<QString, SpectrumCommon::device_info> &devices, XProgressWait *wait)
{
    Q_UNUSED(wait);
    QList<SpectrometerChoice> candidates;
    for (auto it = devices.cbegin(); it != devices.cend(); ++it)
        candidates.append({it.value().vendor, it.value().model, it.key()});

    QSettings settings;
    const QString stored = settings.value(QStringLiteral("Devices/LastActiveSerial")).toString();

    // The busy box is closed so it does not cover the dialog. selectionDialogOpen keeps the
    // start-up guard from showing the window behind the dialog.
    closeBusyBox(false);
    selectionDialogOpen = true;
    bool accepted = false;
    const QString selected = runSpectrometerSelection(candidates, stored, &accepted);
    selectionDialogOpen = false;

    const QString chosen = DeviceRegistration::chooseSerial(devices.keys(), stored, accepted, selected);
    const SpectrumCommon::device_info record = devices.value(chosen);
    // Clearing and re-inserting changes the caller's map, which onDevicesFound then passes on to
    // registration.
    devices.clear();
    devices.insert(chosen, record);

    if (deviceManage)
        deviceManage->setActiveDevice(chosen);
    settings.setValue(QStringLiteral("Devices/LastActiveSerial"), chosen);
    qInfo("[SPECTROMETER] user selected serial=%s", qUtf8Printable(chosen));
}

// Runs a modal dialog with no parent. accepted may be null. A cancelled dialog returns an empty
// serial.
QString MainWindow::runSpectrometerSelection(const QList<SpectrometerChoice> &candidates,
                                             const QString &preselectedSerial, bool *accepted)
{
    SpectrometerSelectionDialog dialog(candidates, preselectedSerial, nullptr);
    const bool ok = dialog.exec() == QDialog::Accepted;
    if (accepted)
        *accepted = ok;
    return ok ? dialog.selectedSerialNumber() : QString();
}

// An empty map resets the device state and sets the chip to no device. Otherwise the first serial
// returned by registration becomes current, is announced through activateDevice and is stored as
// the last active serial. Its TEC abilities are then probed before the profile is applied and the
// chip and quick bar are refreshed.
void MainWindow::registerSpectrometers(QMap<QString, SpectrumCommon::device_info> &devices)
{
    if (devices.isEmpty()) {
        deviceMap.clear();
        currentSerial.clear();
        refreshQuickSettingsBar();
        setStatusChip(spectrometerChip, QString(), StatusChips::noDevice(), QString());
        return;
    }

    DeviceRegistration::Context context{experimentSettings, integrationRules, profileStore.get(), deviceManage,
                                        [this](const QString &serial, const QString &text) {
                                            appendRuntimeLog(SpectrumCommon::LOG_WARN, serial, text);
                                        }};
    const QString first = DeviceRegistration::registerDevices(devices, deviceMap, context);
    spectrometersRegistered = true;
    currentSerial = first;
    emit activateDevice(first);
    if (profileStore)
        profileStore->setLastActiveSerial(first);

    DeviceRegistration::probeTecCapabilities(deviceMap[first], first, context);
    applyDeviceProfile();
    showSpectrometerChip(first);
    refreshQuickSettingsBar();
}

void MainWindow::showSpectrometerChip(const QString &serial)
{
    // The chip shows the normalized serial. Its tooltip lists the raw serial and every registered
    // serial, joined by ", ".
    setStatusChip(spectrometerChip, QString(), normalizeSerialKey(serial),
                  QStringLiteral("序列号：%1\n全部：%2").arg(serial, deviceMap.keys().join(QStringLiteral(", "))));
}


// Without spectrometers the window still opens. The device state is cleared, the title is marked
// and the window is shown. demoMode is set before the spectrum page is shown, and the measure
// buttons are enabled so demo spectra can be started.
void MainWindow::enterDemoMode(XProgressWait *wait)
{
    Q_UNUSED(wait);
    qInfo("[STARTUP] onDevicesFound: %d device(s)", 0);
    deviceMap.clear();
    currentSerial.clear();
    refreshQuickSettingsBar();
    setStatusChip(spectrometerChip, QString(), StatusChips::noDevice(), QString());

    logRuntimeInfo(kSystemSource, QStringLiteral("未发现光谱仪设备"));
    QWidget *titled = outerWindow ? outerWindow : this;
    // The suffix goes onto whichever window carries the title: the outer frame if present, else
    // this one.
    titled->setWindowTitle(titled->windowTitle() + QStringLiteral("-无设备"));

    closeBusyBox(true);
    showMainWindowNow();
    startStatusTimer();

    demoMode = true;
    showSpectrumPage();
    if (demoHintLabel)
        demoHintLabel->show();
    ui->toolButtonMeasure->setEnabled(true);
    ui->toolButtonMeasureSingle->setEnabled(true);

    // The demo uses a fixed 10 ms integration time and the experiment's averaging, passed through
    // clampAveraging.
    acquisitionLoop->setDemoTiming(10.0, DeviceRegistration::clampAveraging(experimentSettings.averaging));
    refreshQuickSettingsBar();
    pushAcquisitionTiming();

    qInfo("[DEMO_MODE] 进入模拟光谱演示模式 integration=%0.2fms averaging=%d",
          acquisitionLoop->windowIntegrationTimeMs(), acquisitionLoop->windowAveraging());
    waitWithEvents(100);

    // The toast waits 400 ms on the event loop and is skipped if the window has been closed by
    // then.
    QTimer::singleShot(400, this, [this] {
        // Closed meanwhile: a notice now would keep the program alive with
        // no main window.
        if (!isVisible())
            return;
        showToast(QStringLiteral("未发现光谱仪"),
                  QStringLiteral("未检测到光谱仪设备，软件已打开并进入模拟光谱演示模式。开始/单次/暂停、设置参数、保存等功能均可用。"),
                  12000, false);
    });
}

// Returns a default object with an empty serial when there is no active device or it is not
// connected; callers test serial.isEmpty(). The tec is passed on only while a manager exists.
// storeProfile captures the serial by value, writes currentProfile into that entry if it is still
// registered, and writes it to the store.
InstrumentWiring::Spectrometer MainWindow::wiringSpectrometer(WiringTec *tec)
{
    InstrumentWiring::Spectrometer spectrometer;
    SpectrumCommon::device_info *active = activeDeviceInfo();
    if (!active || !deviceMap.value(active->serial_number).connected)
        return spectrometer;
    spectrometer.serial = active->serial_number;
    spectrometer.tec = deviceManage ? tec : nullptr;
    spectrometer.profile = &currentProfile;
    spectrometer.storeProfile = [this, serial = active->serial_number] {
        auto it = deviceMap.find(serial);
        if (it != deviceMap.end())
            it->profile = currentProfile;
        if (profileStore)
            profileStore->writeDeviceProfile(currentProfile, nullptr);
    };
    return spectrometer;
}

bool MainWindow::frameBeingRead() const
{
    // True while the loop is running or a frame request is still outstanding.
    return !acquisitionLoop->isIdle() || acquisitionLoop->frameInFlight();
}

// Builds the wiring for the spectrometer, the probe station (only if its panel exists) and the
// source meter (its panel is created if needed), then hands all of them to
// instrumentWiring.autoConnect in one call.
void MainWindow::autoConnectDevices()
{
    ManagerTec tec(deviceManage);
    InstrumentWiring::Spectrometer spectrometer = wiringSpectrometer(&tec);
    // The library serves one call at a time: while a frame is being read
    // the cooler's set-point follows once it is in, and the other
    // instruments do not wait for it.
    const bool coolerLater = !spectrometer.serial.isEmpty() && spectrometer.tec && frameBeingRead();
    if (coolerLater)
        spectrometer.tec = nullptr;
    std::unique_ptr<ProbeFormWiring> probe;
    if (probePanel)
        probe = std::make_unique<ProbeFormWiring>(probePanel);
    SourceMeterForm *sourceMeter = ensureSourceMeterPanel();
    // UniqueConnection keeps repeated auto-connects from adding the same handler again.
    connect(sourceMeter, &SourceMeterForm::connectionFinished, this, &MainWindow::onSourceMeterConnectionFinished,
            Qt::UniqueConnection);
    SourceMeterFormWiring sourceMeterWiring(sourceMeter);
    instrumentWiring.autoConnect(spectrometer, probe.get(), &sourceMeterWiring);
    if (coolerLater)
        QTimer::singleShot(kCoolerRetryMs, this, &MainWindow::applyCoolerSetpointWhenIdle);
}

// Retries every kCoolerRetryMs while a frame is being read. It stops once shutdown has begun or
// the manager is gone, and does nothing if the spectrometer is no longer connected.
void MainWindow::applyCoolerSetpointWhenIdle()
{
    if (shutdownStarted || !deviceManage)
        return;
    if (frameBeingRead()) {
        QTimer::singleShot(kCoolerRetryMs, this, &MainWindow::applyCoolerSetpointWhenIdle);
        return;
    }
    ManagerTec tec(deviceManage);
    const InstrumentWiring::Spectrometer spectrometer = wiringSpectrometer(&tec);
    if (!spectrometer.serial.isEmpty())
        instrumentWiring.applyTecSetpoint(spectrometer);
}

void MainWindow::onSourceMeterConnectionFinished(bool success, QString message)
{
    InstrumentWiring::logSourceMeterConnection(success, message);
}
