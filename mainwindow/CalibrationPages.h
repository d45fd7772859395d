#pragma once

#include "processing/CalibrationFile.h"
#include "processing/RadiometricCalibration.h"

#include <QPointer>
#include <QString>

class DeviceCalibrationData;
class DisplaySettingsDialog;
class MainWindow;
class QStackedWidget;
class RadiometricCalibrationForm;
class RadiometricCalibrationInfoForm;

// The main window's two radiometric calibration pages: the calibration page
// and the coefficient information page, each built on first use as a child
// of the window, put into its page stack and wired to the window, the
// acquisition manager and the display settings dialog; afterwards only
// brought to the front. Neither page takes part in the acquisition loop's
// wait. The window's named slots forward here.
class CalibrationPages
{
public:
    CalibrationPages(MainWindow &window, QStackedWidget &stack, DisplaySettingsDialog &display,
                     DeviceCalibrationData &calibrationData);
    ~CalibrationPages();

    // The calibration page, for the spectrometer active when it is first
    // built (a later change of the active spectrometer does not reach it).
    // Nothing without an active spectrometer.
    void showRadiometricCalibrationPage();
    // The information page, showing the active profile's calibration.cal
    // (re-read at every visit) when that holds coefficients.
    void showCalibrationInfoPage();
    // The detail of a saved run of the active spectrometer: kept, and shown
    // on the information page when that page exists.
    void showCalibratingParams(const QString &serialNumber, const CalibratingParamsMap &params);

    RadiometricCalibrationForm *calibrationPage() const;
    RadiometricCalibrationInfoForm *infoPage() const;
    const CalibratingParamsMap &calibratingParams() const { return m_calibratingParams; }

private:
    MainWindow &m_window;
    QStackedWidget &m_stack;
    DisplaySettingsDialog &m_display;
    DeviceCalibrationData &m_calibrationData;
    QPointer<RadiometricCalibrationForm> m_calibrationPage;
    QPointer<RadiometricCalibrationInfoForm> m_infoPage;
    CalibratingParamsMap m_calibratingParams;
};
