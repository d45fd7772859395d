// The main window's side of the quick settings bar and of the navigation
// to pages that need a spectrometer.

#include "mainwindow/MainWindow.h"
#include "ui_MainWindow.h"

#include "mainwindow/CalibrationPages.h"
#include "processing/calibration/RadiometricCalibrationForm.h"
#include "processing/calibration/RadiometricCalibrationInfoForm.h"
#include "lifetest/LEDLifeTestForm.h"
#include "sourcemeter/SourceMeterForm.h"
#include "spectrum/SpectrometerQuickSettingsBar.h"
#include "eqe/SpectrumEQEForm.h"
#include "spectrum/SpectrumWidgetForm.h"
#include "spectrum/TimeSeriesWidgetForm.h"

#include <QStackedWidget>
#include <QToolButton>

namespace {
const QString kSystem = QStringLiteral("系统");
} // namespace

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

bool MainWindow::refuseWithoutDevice()
{
    if (activeDeviceInfo())
        return false;
    appendRuntimeLog(SpectrumCommon::LOG_INFO, kSystem, QStringLiteral("无设备连接"));
    showToast(QStringLiteral("提示"), QStringLiteral("无设备连接"), 3000, false);
    syncNavigationToCurrentPage();
    return true;
}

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

void MainWindow::on_toolButtonSpectrum_clicked()
{
    showSpectrumPage();
}

void MainWindow::on_toolButtonTimeSeries_clicked()
{
    if (refuseWithoutDevice())
        return;
    showTimeSeriesPage();
}

void MainWindow::on_toolButtonEQE_clicked()
{
    if (refuseWithoutDevice())
        return;
    showEqePage();
}

void MainWindow::on_toolButtonLEDLifeTest_clicked()
{
    if (refuseWithoutDevice())
        return;
    showLedLifeTestPage();
}

void MainWindow::on_toolButtonRadiometricCalibration_clicked()
{
    if (refuseWithoutDevice())
        return;
    showRadiometricCalibrationPage();
}

void MainWindow::onCalibrationInfoRequested()
{
    if (refuseWithoutDevice())
        return;
    showCalibrationInfoPage();
    syncNavigationToCurrentPage();
}
