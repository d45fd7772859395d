/*
 * Builds the window's two calibration pages on first request and later only brings them to the
 * front of the page stack; MainWindow's forwarding slots create this helper lazily. The pages are
 * children of the window but are held through QPointer, so a page that has been destroyed reads as
 * null and is built again on the next visit. The calibration page needs an active spectrometer and
 * takes its file path from the profile or a default. The information page re-reads the
 * coefficients at every visit. Calibrating parameters are kept only for the current serial.
 */
#include "mainwindow/CalibrationPages.h"

#include "app/AppPaths.h"
#include "dialogs/DisplaySettingsDialog.h"
#include "mainwindow/DeviceCalibrationData.h"
#include "mainwindow/MainWindow.h"
#include "processing/calibration/RadiometricCalibrationForm.h"
#include "processing/calibration/RadiometricCalibrationInfoForm.h"
#include "spectrometer/SpectrumDeviceManage.h"
#include "ui_MainWindow.h"

#include <QStackedWidget>
#include <QtDebug>

// Only references are held: the window, stack, dialog and calibration data must outlive this
// object.
CalibrationPages::CalibrationPages(MainWindow &window, QStackedWidget &stack, DisplaySettingsDialog &display,
                                   DeviceCalibrationData &calibrationData)
    : m_window(window)
    , m_stack(stack)
    , m_display(display)
    , m_calibrationData(calibrationData)
{
}

CalibrationPages::~CalibrationPages() = default;

RadiometricCalibrationForm *CalibrationPages::calibrationPage() const
{
    return m_calibrationPage;
}

RadiometricCalibrationInfoForm *CalibrationPages::infoPage() const
{
    return m_infoPage;
}

void CalibrationPages::showRadiometricCalibrationPage()
{
    if (m_calibrationPage) {
        m_stack.setCurrentWidget(m_calibrationPage);
        return;
    }
    const SpectrumCommon::device_info *active = m_window.activeDeviceInfo();
    if (!active)
        return; // the page calibrates one spectrometer
    // The serial is fixed at construction, and the wavelengths and initial integration time below
    // are copied once, from the active record at build time.
    auto *page = new RadiometricCalibrationForm(active->serial_number, &m_window);
    m_calibrationPage = page;
    const QString profilePath = m_window.currentDeviceProfile().calibrationPath;
    // A profile without a calibration path falls back to the application's default
    // calibration.cal.
    page->setCalibrationFilePath(profilePath.isEmpty() ? appPaths().calibrationFilePath(QStringLiteral("calibration.cal"))
                                                       : profilePath);
    m_stack.addWidget(page);
    m_stack.setCurrentWidget(page);
    page->setWavelengths(active->wavelengths);
    page->setInitialIntegrationTime(active->integration_time);

    // The raw frames come straight from the acquisition thread.
    if (SpectrumDeviceManage *manager = m_window.spectrumDeviceManage())
        QObject::connect(manager, &SpectrumDeviceManage::spectrumDataChanged, page,
                         &RadiometricCalibrationForm::onSpectrumDataChanged);
    // Later integration time changes reach the page through the window's signal rather than the
    // copy made at build time.
    QObject::connect(&m_window, &MainWindow::integrationTimeChanged, page,
                     &RadiometricCalibrationForm::onIntegrationTimeChanged);
    QObject::connect(page, &RadiometricCalibrationForm::updatePlot, page, &RadiometricCalibrationForm::onUpdatePlot);
    QObject::connect(page, &RadiometricCalibrationForm::logMessage, &m_window, &MainWindow::onLogMessage);
    QObject::connect(page, &RadiometricCalibrationForm::radiometricCalibrationChanged, &m_window,
                     &MainWindow::onRadiometricCalibrationChanged);
    QObject::connect(page, &RadiometricCalibrationForm::radiometricCalibratingChanged, &m_window,
                     &MainWindow::onRadiometricCalibratingChanged);
}

void CalibrationPages::showCalibrationInfoPage()
{
    // Loaded before the branch, so both a new and an existing page see the file as it is now.
    const CalibrationCoefficients coefficients = m_calibrationData.loadCalibrationFile();
    const DeviceProfile &profile = m_window.currentDeviceProfile();
    if (m_infoPage) {
        m_stack.setCurrentWidget(m_infoPage);
        // An existing page is pointed at the current profile's folder again, since the active
        // profile may have changed since it was built.
        m_infoPage->setCalibrationFolder(profile.profileDir);
        // Empty coefficients leave whatever the page already shows.
        if (!coefficients.isEmpty())
            m_infoPage->showCoefficients(coefficients);
        return;
    }
    auto *page = new RadiometricCalibrationInfoForm(&m_window);
    m_infoPage = page;
    page->setCalibrationFolder(profile.profileDir);
    m_stack.addWidget(page);
    m_stack.setCurrentWidget(page);
    QObject::connect(page, &RadiometricCalibrationInfoForm::calibrationCoefficientsLoaded, &m_window,
                     &MainWindow::onCalibrationCoefficientsLoaded);
    // UniqueConnection keeps a second wiring from delivering each applied range twice.
    QObject::connect(&m_display, &DisplaySettingsDialog::spectrumDisplayRangeApplied, page,
                     &RadiometricCalibrationInfoForm::setDisplayRange, Qt::UniqueConnection);
    // The profile's range is used only when its start is positive and below its end: 400–900 is
    // used, while 0–900 or 900–400 fall back to the dialog's preferences.
    if (profile.displayStartNm > 0 && profile.displayStartNm < profile.displayEndNm) {
        page->setDisplayRange(profile.displayStartNm, profile.displayEndNm);
    } else {
        const DisplayPreferences::Settings preferences = m_display.currentPreferences();
        page->setDisplayRange(preferences.spectrumStartNm, preferences.spectrumEndNm);
    }
    if (!coefficients.isEmpty())
        page->showCoefficients(coefficients);
}

void CalibrationPages::showCalibratingParams(const QString &serialNumber, const CalibratingParamsMap &params)
{
    // Parameters for another serial are dropped, neither kept nor shown.
    if (serialNumber != m_window.currentSerialNumber())
        return;
    // Kept even without an information page, so calibratingParams() still returns them.
    m_calibratingParams = params;
    if (m_infoPage)
        m_infoPage->showCalibratingParams(params);
}

// ---------------------------------------------------------------------------
// The window's named slots
// ---------------------------------------------------------------------------

CalibrationPages &MainWindow::calibrationPageHost()
{
    // Created on the first forwarded call; ui, displaySettingsDialog and calibrationData must
    // already exist by then.
    if (!calibrationPages)
        calibrationPages = std::make_unique<CalibrationPages>(*this, *ui->stackedWidgetApp, *displaySettingsDialog,
                                                              *calibrationData);
    return *calibrationPages;
}

void MainWindow::showRadiometricCalibrationPage()
{
    calibrationPageHost().showRadiometricCalibrationPage();
}

void MainWindow::showCalibrationInfoPage()
{
    calibrationPageHost().showCalibrationInfoPage();
}

void MainWindow::onRadiometricCalibratingChanged(QString serial_number, CalibratingParamsMap data)
{
    // Logs both the window's current serial and the reported one; a mismatch is filtered out by
    // showCalibratingParams.
    qDebug("%s", qPrintable(QStringLiteral("辐射定标系数已生成,%1---%2").arg(currentSerial, serial_number)));
    calibrationPageHost().showCalibratingParams(serial_number, data);
}
