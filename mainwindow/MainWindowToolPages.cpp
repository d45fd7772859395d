// The main window's tool pages: building and hosting each page on first
// use, the slots the pages report to, the quick settings bar in the top
// tools, and the navigation's refusal to build a page that needs a
// spectrometer without one (the time-series, EQE, life-test and
// calibration pages; the coefficient information page needs none).

#include "mainwindow/MainWindow.h"
#include "spectrum/DeviceModuleForm.h"
#include "ui_MainWindow.h"

#include "dialogs/DisplaySettingsDialog.h"
#include "dialogs/GlobalOptionsSettingsDialog.h"
#include "eqe/SpectrumEQEForm.h"
#include "lifetest/LEDLifeTestForm.h"
#include "mainwindow/CalibrationPages.h"
#include "probe/ProbeControlDialog.h"
#include "probe/ProbeDeviceForm.h"
#include "processing/calibration/RadiometricCalibrationForm.h"
#include "processing/calibration/RadiometricCalibrationInfoForm.h"
#include "sourcemeter/SourceMeterForm.h"
#include "spectrum/SpectrometerQuickSettingsBar.h"
#include "spectrum/SpectrumWidgetForm.h"
#include "spectrum/TimeSeriesWidgetForm.h"

#include <QStackedWidget>
#include <QToolButton>

#include <cmath>

namespace {

// Source label under which refuseWithoutDevice writes its missing-device notice to the runtime
// log.
const QString kSystem = QStringLiteral("系统");

// The optical correction factor handed to the EQE and LED life-test pages:
// the optical-power spectrum is used as calibrated.
constexpr double kOpticalCorrectionFactor = 1.0;

} // namespace

// ---------------------------------------------------------------------------
// Tool pages
// ---------------------------------------------------------------------------

template <typename Page>
void MainWindow::hostLoopPage(Page *page, const QString &title, PageEntry entry)
{
    // Shared wiring for the pages fed by the acquisition loop, so Page must declare dataProcessed,
    // onUpdateData and logMessage. The page is added to the stack and shown at once. Its
    // dataProcessed results come back queued, so onDataProcessed runs later from the event loop
    // rather than inside the page's own call. Each updateData the window emits reaches the page's
    // onUpdateData, and its log lines go to onLogMessage. The entry is filed in pageMap under the
    // page's title.
    ui->stackedWidgetApp->addWidget(page);
    ui->stackedWidgetApp->setCurrentWidget(page);
    connect(page, &Page::dataProcessed, this, &MainWindow::onDataProcessed, Qt::QueuedConnection);
    connect(this, &MainWindow::updateData, page, &Page::onUpdateData);
    connect(page, &Page::logMessage, this, &MainWindow::onLogMessage);
    pageMap.insert(title, entry);
}

// Shows the spectrum page, building it on first use. Unlike the other loop pages it is also built
// without a spectrometer: it then gets the serial "DEMO", an empty wavelength list and demo mode.
// Building sets the wavelength range and the twelve per-mode ranges, and connects the display,
// precision and auto-save settings both ways.
void MainWindow::showSpectrumPage()
{
    // The first showing of the spectrum page asks it, once per process, to
    // scale its y axis to the first frame.
    static bool firstScalingRequested = false;
    // The flag is a function-local static, so it is shared by every MainWindow in the process and
    // is never reset. The lambda reads spectrumPage only when it is called, so it must run after
    // spectrumPage has been assigned.
    auto requestFirstScaling = [this] {
        if (!firstScalingRequested) {
            firstScalingRequested = true;
            spectrumPage->requestAutoScale();
        }
    };

    // Already built: it is only brought forward. The scaling request still fires when this is the
    // first showing, for example after an earlier call that built the page.
    if (spectrumPage) {
        ui->stackedWidgetApp->setCurrentWidget(spectrumPage);
        requestFirstScaling();
        return;
    }

    // Null when no spectrometer is active; every use below checks it first.
    SpectrumCommon::device_info *active = activeDeviceInfo();
    const QString serial = active ? active->serial_number : QStringLiteral("DEMO");
    const QList<double> wavelengths = active ? active->wavelengths : QList<double>();
    const QString title = QStringLiteral("光谱");
    spectrumPage = new SpectrumWidgetForm(this, serial, title, wavelengths, this);
    PageEntry entry;
    entry.kind = PageEntry::Spectrum;
    entry.spectrumForm = spectrumPage;
    // The page is hosted before the first scaling request, which dereferences spectrumPage; it was
    // assigned just above.
    hostLoopPage(spectrumPage, title, entry);
    requestFirstScaling();

    if (!active)
        spectrumPage->enterDemoMode();

    // A stored experiment range counts as set only when both ends differ from zero by more than
    // 1e-12. A min or max of 0 is treated as not set and skips this call.
    if (std::fabs(experimentSettings.minWavelengthRange) > 1e-12
        && std::fabs(experimentSettings.maxWavelengthRange) > 1e-12)
        spectrumPage->setWavelengthRange(experimentSettings.minWavelengthRange, experimentSettings.maxWavelengthRange);

    // The display dialog learns the device's span from the first and last wavelength, for example
    // 200 and 1100 nm. Fewer than two wavelengths give no span, so it is left alone.
    if (active && active->wavelengths.size() >= 2)
        displaySettingsDialog->setDeviceWavelengthRange(active->wavelengths.first(), active->wavelengths.last(), true);

    // Ranges applied in the display dialog go both to the page and, through the lambda below, into
    // the current profile.
    connect(displaySettingsDialog, &DisplaySettingsDialog::spectrumDisplayRangeApplied, spectrumPage,
            &SpectrumWidgetForm::setWavelengthRange, Qt::UniqueConnection);
    connect(displaySettingsDialog, &DisplaySettingsDialog::spectrumDisplayRangeApplied, this,
            [this](double startNm, double endNm) { storeDisplayRangeInProfile(startNm, endNm); });

    const DisplayPreferences::Settings preferences = displaySettingsDialog->currentPreferences();
    // The profile's range wins only when it is usable: start above 0 and below end. For example
    // 380 to 780 is used, while 0 to 0 or 500 to 400 fall back to the dialog's preferred spectrum
    // range.
    if (currentProfile.displayStartNm > 0 && currentProfile.displayStartNm < currentProfile.displayEndNm)
        spectrumPage->setWavelengthRange(currentProfile.displayStartNm, currentProfile.displayEndNm);
    else
        spectrumPage->setWavelengthRange(preferences.spectrumStartNm, preferences.spectrumEndNm);

    // Short alias only. The twelve bounds go in the order scope, scope-dark, absorbance,
    // transmission, reflection and power, each as min then max, which is the same order the page
    // reports back to onSaveMeasureModeRangeChanged.
    const ExperimentSettings &e = experimentSettings;
    spectrumPage->setMeasureModeRanges(e.minScopeRange, e.maxScopeRange, e.minScopeDarkRange, e.maxScopeDarkRange,
                                       e.minAbsorbanceRange, e.maxAbsorbanceRange, e.minTransmissionRange,
                                       e.maxTransmissionRange, e.minReflectionRange, e.maxReflectionRange,
                                       e.minPowerRange, e.maxPowerRange);

    // Precision changes in the global options reach the page directly.
    connect(globalOptionsDialog, &GlobalOptionsSettingsDialog::wavelengthNumberPrecisionChanged, spectrumPage,
            &SpectrumWidgetForm::onWavelengthNumberPrecisionChanged);
    connect(globalOptionsDialog, &GlobalOptionsSettingsDialog::spectrumNumberPrecisionChanged, spectrumPage,
            &SpectrumWidgetForm::onSpectrumNumberPrecisionChanged);
    // Auto-save goes through the window: the dialog's change reaches
    // onAutoSaveSpectraPeriodicallyChanged, which re-emits it as the window's own signal connected
    // to the page just below.
    connect(globalOptionsDialog, &GlobalOptionsSettingsDialog::autoSaveSpectraPeriodicallyChanged, this,
            &MainWindow::onAutoSaveSpectraPeriodicallyChanged);
    connect(this, &MainWindow::autoSaveSpectraPeriodicallyChanged, spectrumPage,
            &SpectrumWidgetForm::onAutoSaveSpectraPeriodicallyChanged);
    // An auto-save that stopped by itself no longer shows as switched on.
    connect(spectrumPage, &SpectrumWidgetForm::autoSaveStopped, globalOptionsDialog,
            [this] { globalOptionsDialog->setAutoSaveChecked(false); });
    // Ranges the operator changes on the page are written back to the experiment settings by the
    // two slots further down.
    connect(spectrumPage, &SpectrumWidgetForm::saveWavelengthRangeChanged, this,
            &MainWindow::onSaveWavelengthRangeChanged);
    connect(spectrumPage, &SpectrumWidgetForm::saveMeasureModeRangeChanged, this,
            &MainWindow::onSaveMeasureModeRangeChanged);
}

// Shows the time-series page, building it on first use. Without a spectrometer it returns quietly
// with nothing built; the notice to the operator comes from refuseWithoutDevice in the button
// handler.
void MainWindow::showTimeSeriesPage()
{
    if (timeSeriesPage) {
        ui->stackedWidgetApp->setCurrentWidget(timeSeriesPage);
        return;
    }
    SpectrumCommon::device_info *active = activeDeviceInfo();
    if (!active)
        return;   // the page needs a spectrometer
    const QString title = QStringLiteral("时序");
    // The page receives the device's wavelength list as it stands when the page is built.
    timeSeriesPage = new TimeSeriesWidgetForm(this, active->serial_number, title, active->wavelengths, this);
    PageEntry entry;
    entry.kind = PageEntry::TimeSeries;
    entry.timeSeriesForm = timeSeriesPage;
    // The page follows the window's integration time and averaging itself.
    hostLoopPage(timeSeriesPage, title, entry);
}

// Shows the EQE page, building it on first use; like the time-series page it needs an active
// spectrometer to be built.
void MainWindow::showEqePage()
{
    if (eqePage) {
        ui->stackedWidgetApp->setCurrentWidget(eqePage);
        return;
    }
    SpectrumCommon::device_info *active = activeDeviceInfo();
    if (!active)
        return;   // the page needs a spectrometer
    const QString title = QStringLiteral("EQE");
    eqePage = new SpectrumEQEForm(this, active->serial_number, title, this);
    // The correction factor is set before the page is hosted, so it is already in place when the
    // page first receives data.
    eqePage->setOpticalCorrectionFactor(kOpticalCorrectionFactor);
    PageEntry entry;
    entry.kind = PageEntry::Eqe;
    entry.eqeForm = eqePage;
    hostLoopPage(eqePage, title, entry);
    connect(eqePage, &SpectrumEQEForm::colorMeasurementWavelengthChanged, this,
            &MainWindow::onColorMeasurementWavelengthChanged);
    // The wavelengths are handed over after the colour-wavelength signal is connected, so a change
    // the page reports while taking them reaches the window.
    eqePage->setEqeWavelengths(active->wavelengths);
    connect(displaySettingsDialog, &DisplaySettingsDialog::eqeCurveSelectionApplied, eqePage,
            &SpectrumEQEForm::applyEqeCurveSelection, Qt::UniqueConnection);
    const DisplayPreferences::Settings preferences = displaySettingsDialog->currentPreferences();
    // Only the first two stored metrics are used, as the pair of curves. A list shorter than two
    // leaves the page's own default selection.
    if (preferences.eqeMetrics.size() >= 2)
        eqePage->applyEqeCurveSelection(preferences.eqeMetrics.at(0), preferences.eqeMetrics.at(1));
}

// Shows the LED life-test page, building it on first use; it needs an active spectrometer, and
// gets the same correction factor as the EQE page.
void MainWindow::showLedLifeTestPage()
{
    if (ledLifeTestPage) {
        ui->stackedWidgetApp->setCurrentWidget(ledLifeTestPage);
        return;
    }
    SpectrumCommon::device_info *active = activeDeviceInfo();
    if (!active)
        return;   // the page needs a spectrometer
    const QString title = QStringLiteral("LED寿命");
    ledLifeTestPage = new LEDLifeTestForm(this, active->serial_number, title, this);
    ledLifeTestPage->setOpticalCorrectionFactor(kOpticalCorrectionFactor);
    PageEntry entry;
    entry.kind = PageEntry::LedLifeTest;
    entry.ledLifeTestForm = ledLifeTestPage;
    hostLoopPage(ledLifeTestPage, title, entry);
    // The wavelength list is given after hosting, from the device active at build time.
    ledLifeTestPage->setWavelengthList(active->wavelengths);
}

// The device module page is not a loop page: it gets no data or results wiring, only its log. It
// is built once and reused after that.
void MainWindow::on_toolButtonDevice_clicked()
{
    if (!deviceModulePage) {
        deviceModulePage = new DeviceModuleForm(this, this);
        ui->stackedWidgetApp->addWidget(deviceModulePage);
        connect(deviceModulePage, &DeviceModuleForm::logMessage, this, &MainWindow::onLogMessage);
    }
    ui->stackedWidgetApp->setCurrentWidget(deviceModulePage);
}

// Builds the source-meter panel on first call and always returns the same one. It is added to the
// stack but not shown here, so callers can use it without switching pages.
SourceMeterForm *MainWindow::ensureSourceMeterPanel()
{
    if (!sourceMeterPanel) {
        sourceMeterPanel = new SourceMeterForm(this);
        ui->stackedWidgetApp->addWidget(sourceMeterPanel);
        connect(sourceMeterPanel, &SourceMeterForm::logMessage, this, &MainWindow::onLogMessage);
        connect(sourceMeterPanel, &SourceMeterForm::sourceMeterIdentityChanged, this,
                &MainWindow::onSourceMeterIdentityChanged);
    }
    return sourceMeterPanel;
}

// Shows the source-meter panel, creating it first if needed.
void MainWindow::on_toolButtonSourceMeter_clicked()
{
    SourceMeterForm *panel = ensureSourceMeterPanel();
    ui->stackedWidgetApp->setCurrentWidget(panel);
    // Its endpoint list is refreshed once the page is shown.
    QMetaObject::invokeMethod(panel, &SourceMeterForm::onFindResource, Qt::QueuedConnection);
}

// Opens the probe-station dialog without blocking the window. It is created once with the
// probePanel of that moment and then reused; show, raise and activate bring an existing dialog to
// the front.
void MainWindow::on_toolButtonProbeStation_clicked()
{
    if (!probeDialog) {
        probeDialog = new ProbeControlDialog(probePanel, this);
        probeDialog->setWindowTitle(QStringLiteral("探针台控制"));
    }
    probeDialog->show();
    probeDialog->raise();
    probeDialog->activateWindow();
}

// Both ends are stored with three decimals, for example 380.12345 is stored as "380.123". The
// profile's display range is updated only for a usable pair, with min above 0 and below max.
void MainWindow::onSaveWavelengthRangeChanged(double min, double max)
{
    saveExperimentSetting(QStringLiteral("MinWavelengthRange"), QString::number(min, 'f', 3));
    saveExperimentSetting(QStringLiteral("MaxWavelengthRange"), QString::number(max, 'f', 3));
    if (min > 0 && min < max)
        storeDisplayRangeInProfile(min, max);
}

void MainWindow::onSaveMeasureModeRangeChanged(double minScopeRange, double maxScopeRange, double minScopeDarkRange,
                                               double maxScopeDarkRange, double minAbsorbanceRange,
                                               double maxAbsorbanceRange, double minTransmissionRange,
                                               double maxTransmissionRange, double minReflectionRange,
                                               double maxReflectionRange, double minPowerRange,
                                               double maxPowerRange)
{
    // Keys pair with the arguments in the page's order, so the twelve values are saved under their
    // own names, each with three decimals.
    const QList<QPair<QString, double>> values = {
        {QStringLiteral("MinScopeRange"), minScopeRange},
        {QStringLiteral("MaxScopeRange"), maxScopeRange},
        {QStringLiteral("MinScopeDarkRange"), minScopeDarkRange},
        {QStringLiteral("MaxScopeDarkRange"), maxScopeDarkRange},
        {QStringLiteral("MinAbsorbanceRange"), minAbsorbanceRange},
        {QStringLiteral("MaxAbsorbanceRange"), maxAbsorbanceRange},
        {QStringLiteral("MinTransmissionRange"), minTransmissionRange},
        {QStringLiteral("MaxTransmissionRange"), maxTransmissionRange},
        {QStringLiteral("MinReflectionRange"), minReflectionRange},
        {QStringLiteral("MaxReflectionRange"), maxReflectionRange},
        {QStringLiteral("MinPowerRange"), minPowerRange},
        {QStringLiteral("MaxPowerRange"), maxPowerRange},
    };
    for (const auto &[key, value] : values)
        saveExperimentSetting(key, QString::number(value, 'f', 3));
}

// Relays the options dialog's change to the spectrum page; the page is connected to the re-emitted
// signal only once it has been built.
void MainWindow::onAutoSaveSpectraPeriodicallyChanged(bool enable, int period, QString path)
{
    emit autoSaveSpectraPeriodicallyChanged(enable, period, path);
}

// The bar lives in the top tools area, and its three value changes go to the window's own handlers
// for integration time, averaging and smoothing.
void MainWindow::createQuickSettingsBar()
{
    quickSettingsBar = new SpectrometerQuickSettingsBar(ui->MainTopToolsContent);
    connect(quickSettingsBar, &SpectrometerQuickSettingsBar::integrationTimeChanged, this,
            &MainWindow::onIntegrationTimeChanged);
    connect(quickSettingsBar, &SpectrometerQuickSettingsBar::averagingTimeChanged, this,
            &MainWindow::onAveragingTimeChanged);
    connect(quickSettingsBar, &SpectrometerQuickSettingsBar::smoothingTimeChanged, this,
            &MainWindow::onSmoothingTimeChanged);
}

// Returns true when a click must be refused. `page` is the already built page, or null. A built
// page is always let through: for example, with the time-series page built and the spectrometer
// unplugged, this returns false and the page opens. With no page and no device, the operator is
// told and the navigation is pointed back at the page still on screen.
bool MainWindow::refuseWithoutDevice(const QWidget *page)
{
    // Only building a page needs the spectrometer: one built before it went
    // offline still holds its results and opens as ever.
    if (page || activeDeviceInfo())
        return false;
    appendRuntimeLog(SpectrumCommon::LOG_INFO, kSystem, QStringLiteral("无设备连接"));
    showToast(QStringLiteral("提示"), QStringLiteral("无设备连接"), 3000, false);
    syncNavigationToCurrentPage();
    return true;
}

// Checks the navigation button that belongs to the page now in the stack. The device-module page,
// and any widget not matched, leave every button as it is. Each comparison requires a current
// widget, so a null current widget cannot match a page that was never built.
void MainWindow::syncNavigationToCurrentPage()
{
    QWidget *current = ui->stackedWidgetApp->currentWidget();
    QToolButton *button = nullptr;
    if (current && current == spectrumPage)
        button = ui->toolButtonSpectrum;
    else if (current && current == timeSeriesPage)
        button = ui->toolButtonTimeSeries;
    else if (current && current == eqePage)
        button = ui->toolButtonEQE;
    else if (current && current == ledLifeTestPage)
        button = ui->toolButtonLEDLifeTest;
    else if (current && current == sourceMeterPanel)
        button = ui->toolButtonSourceMeter;
    else if (current && calibrationPages
             && (current == calibrationPages->calibrationPage() || current == calibrationPages->infoPage()))
        button = ui->toolButtonRadiometricCalibration;
    if (button)
        button->setChecked(true);
}

// Not guarded: the spectrum page falls back to demo mode without a device.
void MainWindow::on_toolButtonSpectrum_clicked()
{
    showSpectrumPage();
}

void MainWindow::on_toolButtonTimeSeries_clicked()
{
    // The guard receives the page pointer, so the refusal applies only while the page has not yet
    // been built.
    if (refuseWithoutDevice(timeSeriesPage))
        return;
    showTimeSeriesPage();
}

void MainWindow::on_toolButtonEQE_clicked()
{
    if (refuseWithoutDevice(eqePage))
        return;
    showEqePage();
}

void MainWindow::on_toolButtonLEDLifeTest_clicked()
{
    if (refuseWithoutDevice(ledLifeTestPage))
        return;
    showLedLifeTestPage();
}

void MainWindow::on_toolButtonRadiometricCalibration_clicked()
{
    // Only the calibration page itself decides the refusal; with no calibration pages object yet,
    // null is passed and a missing device refuses.
    if (refuseWithoutDevice(calibrationPages ? calibrationPages->calibrationPage() : nullptr))
        return;
    showRadiometricCalibrationPage();
}

void MainWindow::onCalibrationInfoRequested()
{
    // The information page needs no spectrometer: it shows the coefficient
    // file of the current profile (else the default one), and its Load and
    // conversions work on files.
    showCalibrationInfoPage();
    // Re-checked afterwards because this path does not start from the calibration button, which
    // would otherwise stay unchecked.
    syncNavigationToCurrentPage();
}
