// The main window's side of the acquisition loop: its named slots and
// signals forward to the AcquisitionController, which shows its state
// through the window (MainWindowAcquisitionHost); the quick settings bar is
// fed here.

#include "mainwindow/MainWindow.h"
#include "ui_MainWindow.h"

#include "mainwindow/MainWindowAcquisitionHost.h"
#include "mainwindow/StatusChips.h"
#include "spectrum/SpectrometerQuickSettingsBar.h"
#include "spectrum/SpectrumWidgetForm.h"

#include <QAction>
#include <QStyle>
#include <QToolButton>

// ---------------------------------------------------------------------------
// MainWindowAcquisitionHost
// ---------------------------------------------------------------------------

QMap<QString, DeviceEntry> &MainWindowAcquisitionHost::deviceMap()
{
    return m_window.deviceMap;
}

QString &MainWindowAcquisitionHost::currentSerial()
{
    return m_window.currentSerial;
}

DeviceProfile &MainWindowAcquisitionHost::currentProfile()
{
    return m_window.currentProfile;
}

DeviceProfileStore *MainWindowAcquisitionHost::profileStore()
{
    return m_window.profileStore.get();
}

QMap<QString, PageEntry> &MainWindowAcquisitionHost::pageMap()
{
    return m_window.pageMap;
}

void MainWindowAcquisitionHost::showMeasureLook(MeasureLook look)
{
    // The button text is set per look, and any other look keeps the text it had. "running" covers
    // both the real and the demo run, and it drives the style property and the icon below.
    QToolButton *button = m_window.ui->toolButtonMeasure;
    const bool running = look == MeasureLook::Running || look == MeasureLook::DemoRunning;
    if (look == MeasureLook::Idle)
        button->setText(QStringLiteral("开始"));
    else if (look == MeasureLook::Running)
        button->setText(QStringLiteral("停止"));
    else if (look == MeasureLook::DemoRunning)
        button->setText(QStringLiteral("暂停"));
    // The dynamic "state" property reads "stop" while running and "start" otherwise, so stylesheet
    // rules keyed on it can tell the two apart.
    button->setProperty("state", running ? QStringLiteral("stop") : QStringLiteral("start"));
    // Qt does not reapply stylesheet rules when a dynamic property changes, so the button is
    // unpolished and polished again; without this the old look stays until something else
    // re-polishes it.
    button->style()->unpolish(button);
    button->style()->polish(button);
    button->update();
    if (running)
        m_window.setMeasureRunningIcon();
    else
        m_window.setMeasureIdleIcon();
}

void MainWindowAcquisitionHost::lockMeasureButtonsForAcquisition(bool locked)
{
    // When the window has no measure button lock, the request is dropped without effect.
    if (m_window.measureButtonLock)
        m_window.measureButtonLock->setAcquisitionLocked(locked);
}

void MainWindowAcquisitionHost::setAcquisitionMenuEnabled(bool on)
{
    m_window.setAcquisitionMenuEnabled(on);
}

void MainWindowAcquisitionHost::checkSingleMode()
{
    // Both actions are set explicitly, so the menu shows single mode whatever it showed before.
    m_window.actionSingle->setChecked(true);
    m_window.actionContinuous->setChecked(false);
}

void MainWindowAcquisitionHost::disableControlsForLostDevice()
{
    Ui::MainWindow *ui = m_window.ui;
    // All eight acquisition and page buttons are disabled; nothing in this file enables them
    // again.
    for (QToolButton *button : {ui->toolButtonMeasure, ui->toolButtonMeasureSingle, ui->toolButtonSettings,
                                ui->toolButtonDisplay, ui->toolButtonSpectrum, ui->toolButtonTimeSeries,
                                ui->toolButtonRadiometricCalibration, ui->toolButtonProbeStation})
        button->setEnabled(false);
}

void MainWindowAcquisitionHost::refreshQuickSettingsBar()
{
    m_window.refreshQuickSettingsBar();
}

void MainWindowAcquisitionHost::refreshMeasureCount()
{
    // After every frame only the count changes: the bar, which already shows
    // the current device, gets only that (the whole record costs more than
    // the rest of the loop's own work per frame).
    SpectrometerQuickSettingsBar *bar = m_window.quickSettingsBar;
    // The fast path needs a bar, no demo mode, the current serial present and connected in the
    // device map, and a bar already showing that serial. For example, after the user switches
    // devices the bar still holds the old serial, so the whole record is pushed instead.
    const auto current = m_window.deviceMap.constFind(m_window.currentSerial);
    if (bar && !m_window.demoMode && current != m_window.deviceMap.constEnd() && current->connected
        && bar->serialNumber() == m_window.currentSerial) {
        bar->setMeasureCount(current->measureCount);
        return;
    }
    m_window.refreshQuickSettingsBar();
}

void MainWindowAcquisitionHost::showNoSpectrometer()
{
    // The spectrometer chip shows the no-device state with empty texts, and the bar, if one
    // exists, drops its device.
    m_window.setStatusChip(m_window.spectrometerChip, QString(), StatusChips::noDevice(), QString());
    if (m_window.quickSettingsBar)
        m_window.quickSettingsBar->clearDevice();
}

bool MainWindowAcquisitionHost::demoPageShown() const
{
    // This is true whenever a spectrum page exists in demo mode, whether or not its demo refresh
    // is running.
    return m_window.spectrumPage && m_window.demoMode;
}

bool MainWindowAcquisitionHost::demoRefreshActive() const
{
    return m_window.spectrumPage && m_window.spectrumPage->isDemoRefreshActive();
}

void MainWindowAcquisitionHost::startDemoRefresh()
{
    // This and the next two calls need spectrumPage to be set; unlike applyDemoTiming, they do not
    // check it.
    m_window.spectrumPage->startDemoRefresh();
}

void MainWindowAcquisitionHost::stopDemoRefresh()
{
    m_window.spectrumPage->stopDemoRefresh();
}

void MainWindowAcquisitionHost::showDemoFrame()
{
    m_window.spectrumPage->generateDemoSpectrum();
}

void MainWindowAcquisitionHost::applyDemoTiming(double integrationMs, int refreshIntervalMs)
{
    // Without a spectrum page, the timing is dropped rather than kept for later.
    if (!m_window.spectrumPage)
        return;
    m_window.spectrumPage->setDemoIntegrationTime(integrationMs);
    m_window.spectrumPage->setDemoRefreshInterval(refreshIntervalMs);
}

void MainWindowAcquisitionHost::runtimeLog(int level, const QString &source, const QString &text)
{
    m_window.appendRuntimeLog(level, source, text);
}

void MainWindowAcquisitionHost::showToast(const QString &title, const QString &text, int timeoutMs, bool topRight)
{
    m_window.showToast(title, text, timeoutMs, topRight);
}

void MainWindowAcquisitionHost::showNotice(bool critical, const QString &title, const QString &text)
{
    m_window.showAcquisitionNotice(critical, title, text);
}

void MainWindowAcquisitionHost::saveExperimentSetting(const QString &key, const QString &value)
{
    m_window.saveExperimentSetting(key, value);
}

// ---------------------------------------------------------------------------
// The window's named slots and signals
// ---------------------------------------------------------------------------

void MainWindow::connectAcquisitionLoop()
{
    // Each controller signal is connected to the window's own signal of the same name, so the
    // window re-emits it and listeners can connect to the window alone. acquisitionLoop must
    // already exist when this runs.
    AcquisitionController *loop = acquisitionLoop;
    connect(loop, &AcquisitionController::measureModeChanged, this, &MainWindow::measureModeChanged);
    connect(loop, &AcquisitionController::reqDataProcess, this, &MainWindow::reqDataProcess);
    connect(loop, &AcquisitionController::updateData, this, &MainWindow::updateData);
    connect(loop, &AcquisitionController::integrationTimeChanged, this, &MainWindow::integrationTimeChanged);
    connect(loop, &AcquisitionController::averagingTimeChanged, this, &MainWindow::averagingTimeChanged);
    connect(loop, &AcquisitionController::deviceStatusChanged, this, &MainWindow::deviceStatusChanged);
}

void MainWindow::setAcquisitionMenuEnabled(bool on)
{
    // Each action is checked for null, so this may run before the actions are built.
    if (actionContinuous)
        actionContinuous->setEnabled(on);
    if (actionSingle)
        actionSingle->setEnabled(on);
}

void MainWindow::on_toolButtonMeasure_clicked()
{
    // The slot is named in Qt's on_<object>_<signal> form, and it only forwards the press; the
    // controller decides whether that starts or stops a run.
    acquisitionLoop->onMeasureButton();
}

void MainWindow::on_toolButtonMeasureSingle_clicked()
{
    acquisitionLoop->onSingleButton();
}

void MainWindow::onMeasureModeChanged(SpectrumCommon::MEASURE_MODE new_mode)
{
    acquisitionLoop->onMeasureModeChanged(new_mode);
}

quint64 MainWindow::requestSpectrumAcquisition(SpectrumCommon::MEASURE_MODE mode)
{
    return acquisitionLoop->requestSpectrumAcquisition(mode);
}

void MainWindow::onSpectrumDataChanged(SpectrumCommon::device_info info)
{
    acquisitionLoop->onSpectrumDataChanged(info);
}

void MainWindow::onSpectrumDataError(QString serial_number)
{
    acquisitionLoop->onSpectrumDataError(serial_number);
}

void MainWindow::onSpectrumWatchdogTick()
{
    acquisitionLoop->onWatchdogTick();
}

void MainWindow::onRetDataprocess(SpectrumCommon::device_info info)
{
    acquisitionLoop->onRetDataprocess(info);
}

void MainWindow::onDataProcessed(QString appName, SpectrumCommon::MEASURE_MODE mode)
{
    acquisitionLoop->onDataProcessed(appName, mode);
}

void MainWindow::updateMeasureCount(SpectrumCommon::MEASURE_MODE mode)
{
    acquisitionLoop->updateMeasureCount(mode);
}

void MainWindow::onCycleIntervalChanged(int value)
{
    // The window's cycle settings map onto the controller under other names: the interval goes to
    // setCycleInterval, the stop time to setMaximumCount and the cycle time to setMeasureCounter.
    acquisitionLoop->setCycleInterval(value);
}

void MainWindow::onCycleStopTimeChanged(int value)
{
    acquisitionLoop->setMaximumCount(value);
}

void MainWindow::onCycleTimeChanged(int value)
{
    acquisitionLoop->setMeasureCounter(value);
}

void MainWindow::onIntegrationTimeChanged(QString serial_number, double integration_time)
{
    acquisitionLoop->onIntegrationTimeChanged(serial_number, integration_time);
}

void MainWindow::onAveragingTimeChanged(QString serial_number, int averaging_tIme)
{
    acquisitionLoop->onAveragingTimeChanged(serial_number, averaging_tIme);
}

void MainWindow::onSmoothingTimeChanged(QString serial_number, int smoothing_time)
{
    acquisitionLoop->onSmoothingTimeChanged(serial_number, smoothing_time);
}

void MainWindow::onUpdateSmoothingChanged(QString serial_number, int smoothing)
{
    // The serial is ignored. Unlike onSmoothingTimeChanged, this only stores the value, under
    // "Smoothing" as a decimal string, and never reaches the controller.
    Q_UNUSED(serial_number);
    saveExperimentSetting(QStringLiteral("Smoothing"), QString::number(smoothing));
}

bool MainWindow::setActiveIntegrationTime(double ms)
{
    return acquisitionLoop->setActiveIntegrationTime(ms);
}

void MainWindow::pushAcquisitionTiming()
{
    acquisitionLoop->pushAcquisitionTiming();
}

int MainWindow::acquisitionMode() const
{
    return acquisitionLoop->selectedMode();
}

int MainWindow::isAcquisitionIdle() const
{
    // This returns the controller's measure status as an int, not a yes/no answer.
    // restoreAcquisition compares such a value with MS_RUNNING.
    return acquisitionLoop->measureStatus();
}

void MainWindow::clickMeasureButton()
{
    // Emitting clicked directly runs every connected slot as if the user had pressed the button.
    // It passes checked as false and does not look at whether the button is enabled.
    emit ui->toolButtonMeasure->clicked(false);
}

void MainWindow::clickMeasureSingleButton()
{
    emit ui->toolButtonMeasureSingle->clicked(false);
}

MeasureButtonsHold MainWindow::holdMeasureButtons()
{
    return MeasureButtonsHold(measureButtonLock);
}

void MainWindow::selectAcquisitionMode(int mode)
{
    // Any mode other than MM_CONTINUE selects single mode. trigger() emits the action's triggered
    // signal, so whatever is connected to the menu reacts as to a user choice.
    if (mode == SpectrumCommon::MM_CONTINUE)
        actionContinuous->trigger();
    else
        actionSingle->trigger();
}

void MainWindow::restoreAcquisition(int mode, int idle)
{
    // Only continuous acquisition outlives a run; a single frame taken
    // before it is long over.
    if (mode != SpectrumCommon::MM_CONTINUE)
        return;
    // The pages take their frames as requests of their own, which a
    // continuous run lets pass: acquisition that ran through the run is
    // still as it was. Pressing the measure button now would stop it.
    if (!acquisitionLoop->isIdle())
        return;
    // Example: mode is MM_CONTINUE, the controller is idle, idle is MS_RUNNING and a device is
    // active. Continuous mode is then selected again and the measure button pressed once. With
    // idle set to anything else, only the mode is restored.
    selectAcquisitionMode(SpectrumCommon::MM_CONTINUE);
    // It had stopped meanwhile (the spectrometer went offline, the maximum
    // count): it runs again, as long as there is a spectrometer to ask.
    if (idle == SpectrumCommon::MS_RUNNING && activeDeviceInfo())
        acquisitionLoop->onMeasureButton();
}

void MainWindow::refreshQuickSettingsBar()
{
    // Without a quick settings bar, there is nothing to refresh.
    if (!quickSettingsBar)
        return;
    // In demo mode the bar offers only the pseudo-serial "DEMO". Its record is built from the
    // controller's window integration time and averaging, with a count of zero and dark and
    // reference both marked as not captured.
    if (demoMode) {
        quickSettingsBar->selectSerialNumber({QStringLiteral("DEMO")}, QStringLiteral("DEMO"));
        quickSettingsBar->setDevice(AcquisitionRules::demoQuickBarRecord(acquisitionLoop->windowIntegrationTimeMs(),
                                                                         acquisitionLoop->windowAveraging()),
                                    0, CaptureStatus::notCaptured(), CaptureStatus::notCaptured());
        return;
    }
    // Only connected devices are listed, in the map's key order, so a serial that is known but
    // offline never appears in the selector.
    QStringList serials;
    for (auto it = deviceMap.cbegin(); it != deviceMap.cend(); ++it) {
        if (it->connected)
            serials << it.key();
    }
    const auto current = deviceMap.constFind(currentSerial);
    // The current device itself must be connected. If it is not, the bar is cleared even when
    // other connected serials exist, and no other device is chosen in its place.
    if (current != deviceMap.constEnd() && current->connected) {
        quickSettingsBar->selectSerialNumber(serials, currentSerial);
        quickSettingsBar->setDevice(current->info, current->measureCount, current->darkStatus,
                                    current->referenceStatus);
    } else {
        quickSettingsBar->clearDevice();
    }
}
