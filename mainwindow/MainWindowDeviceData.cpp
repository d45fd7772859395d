// The main window's dark and white reference, calibration coefficients and
// colour tables: the slots and bring-up steps, each handing over to
// ReferenceData and DeviceCalibrationData.

#include "mainwindow/MainWindowDeviceData.h"

#include "mainwindow/DeviceCalibrationData.h"
#include "spectrometer/DeviceProfileStore.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/ReferenceData.h"
#include "spectrometer/SpectrumDeviceManage.h"

#include <QStatusBar>
#include <QtDebug>

// ---------------------------------------------------------------------------
// MainWindowDeviceDataHost
// ---------------------------------------------------------------------------

DeviceEntry *MainWindowDeviceDataHost::activeEntry()
{
    // Linear scan for the first entry whose info is marked activated. QMap walks in serial order,
    // so among several activated entries the lowest serial wins. Returns null when none is
    // activated.
    for (auto it = m_window.deviceMap.begin(); it != m_window.deviceMap.end(); ++it) {
        if (it->info.activated)
            return &it.value();
    }
    return nullptr;
}

DeviceEntry *MainWindowDeviceDataHost::findEntry(const QString &serial)
{
    // Null for a serial that is not registered.
    auto it = m_window.deviceMap.find(serial);
    return it == m_window.deviceMap.end() ? nullptr : &it.value();
}

DeviceProfile &MainWindowDeviceDataHost::currentProfile()
{
    return m_window.currentProfile;
}

DeviceProfileStore *MainWindowDeviceDataHost::profileStore()
{
    return m_window.profileStore.get();
}

bool MainWindowDeviceDataHost::acquisitionIdle() const
{
    // Read through the acquisition loop, so acquisitionLoop must exist before any caller asks.
    return m_window.acquisitionLoop->isIdle();
}

bool MainWindowDeviceDataHost::waitForRawFrame(QList<double> *spectrum)
{
    return m_window.waitForRawFrame(spectrum);
}

bool MainWindowDeviceDataHost::waitForProcessedFrame()
{
    return m_window.waitForProcessedFrame();
}

void MainWindowDeviceDataHost::runtimeLog(const QString &source, const QString &text)
{
    m_window.logRuntimeInfo(source, text);
}

void MainWindowDeviceDataHost::showToast(const QString &title, const QString &text, int timeoutMs, bool topRight)
{
    m_window.showToast(title, text, timeoutMs, topRight);
}

void MainWindowDeviceDataHost::showStatusMessage(const QString &text, int timeoutMs)
{
    // statusBarWidget is null until initStatusBar has run; the message is dropped until then.
    if (m_window.statusBarWidget)
        m_window.statusBarWidget->showMessage(text, timeoutMs);
}

void MainWindowDeviceDataHost::refreshQuickSettingsBar()
{
    m_window.refreshQuickSettingsBar();
}

void MainWindowDeviceDataHost::applyElectricDarkCorrection(bool on)
{
    // The flag is stored on the window even when there is no manager to pass it to.
    m_window.electricDarkCorrection = on;
    if (m_window.deviceManage)
        m_window.deviceManage->applyElectricDarkCorrection(on);
}

QWidget *MainWindowDeviceDataHost::dialogParent()
{
    // Parent for the dialogs of the reference and calibration handling.
    return &m_window;
}

QObject *MainWindowDeviceDataHost::timerContext()
{
    // Context object for their timers, which are dropped when the window is destroyed.
    return &m_window;
}

// ---------------------------------------------------------------------------
// MainWindow
// ---------------------------------------------------------------------------

void MainWindow::initDeviceData()
{
    // The host is built first because ReferenceData and DeviceCalibrationData are each handed a
    // reference to it at construction.
    deviceDataHost = std::make_unique<MainWindowDeviceDataHost>(*this);
    referenceData = std::make_unique<ReferenceData>(*deviceDataHost);
    calibrationData = std::make_unique<DeviceCalibrationData>(*deviceDataHost);
}

int MainWindow::captureFrameWaitMs()
{
    // Depends on the active device's settings; the active device info may be null.
    return acquisitionLoop->captureFrameWaitMs(activeDeviceInfo());
}

bool MainWindow::waitForRawFrame(QList<double> *spectrum)
{
    // The window's own frame handling was connected before this wait, so
    // the entry already holds the new raw spectrum when the frame arrives.
    const int waitMs = captureFrameWaitMs();
    // A request id of 0 means no acquisition was started, so the wait ends at once with false.
    const quint64 requestId = requestSpectrumAcquisition(SpectrumCommon::MM_SINGLE);
    if (requestId == 0 || !deviceManage)
        return false;
    SpectrumCommon::device_info frame;
    // Waits up to waitMs for spectrumDataChanged carrying this request's id, and copies the raw
    // spectrum out of that frame.
    if (!waitForFrame(deviceManage, &SpectrumDeviceManage::spectrumDataChanged, requestId, waitMs, &frame))
        return false;
    if (spectrum)
        *spectrum = frame.spectrum_data;
    return true;
}

// Same request as waitForRawFrame, but it waits for the window's own updateData signal, so it
// returns once the frame has gone through the window's processing.
bool MainWindow::waitForProcessedFrame()
{
    const int waitMs = captureFrameWaitMs();
    const quint64 requestId = requestSpectrumAcquisition(SpectrumCommon::MM_SINGLE);
    if (requestId == 0)
        return false;
    return waitForFrame(this, &MainWindow::updateData, requestId, waitMs);
}

void MainWindow::onMeasuredDark(QString serial_number)
{
    referenceData->capture(ReferenceData::Kind::Dark, serial_number);
}

void MainWindow::onMeasuredReference(QString serial_number)
{
    referenceData->capture(ReferenceData::Kind::Reference, serial_number);
}

void MainWindow::applyDeviceProfile()
{
    referenceData->applyDeviceProfile(*calibrationData);
}

void MainWindow::onCalibrationCoefficientsLoaded(QMap<double, double> coefficients, QString fileName)
{
    Q_UNUSED(fileName);
    calibrationData->applyCoefficients(coefficients);
}

void MainWindow::loadColourTables()
{
    // Wavelengths are taken from the active device. The tables are loaded for them and then copied
    // into the device record.
    SpectrumCommon::device_info *active = activeDeviceInfo();
    if (!active)
        return;
    const QList<double> wavelengths = active->wavelengths;
    calibrationData->loadLuminousEfficiency(wavelengths);
    // An empty luminous efficiency table is only logged; the observer and standard tables still
    // load.
    if (calibrationData->luminousEfficiencyTable().isEmpty())
        qDebug("luminous efficiency error");
    calibrationData->loadColorObserver(wavelengths);
    calibrationData->loadColorStandard();
    calibrationData->copyTablesInto(*active);
}

bool MainWindow::hasRadiometricCalibration() const
{
    return DeviceCalibrationData::hasRadiometricCalibration(deviceMap);
}

double MainWindow::minimumIntegrationTimeMs() const
{
    return DeviceCalibrationData::minimumIntegrationTimeMs(deviceMap, currentSerial, integrationRules);
}
