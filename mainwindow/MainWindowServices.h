#pragma once

#include "common/SpectrumCommon.h"
#include "mainwindow/MeasureButtonLock.h"

#include <QString>

class QObject;
class QStatusBar;
class QWidget;
class SpectrumDeviceManage;
class SourceMeterForm;
class ProbeDeviceForm;
class SpectrumEQEForm;

// What the pages the main window hosts call of it, and nothing more. The
// pages sit below the main window (it builds them), so they reach it only
// through this header-only interface, which `MainWindow` implements. Signals
// of the main window (updateData, integrationTimeChanged,
// averagingTimeChanged, ...) are connected by the main window when it builds
// a page, or by name through `asObject`. What only the window itself, start-up
// or its tests use (stopping every measurement at exit, the device map, the
// loop's state) is not here.
class MainWindowServices
{
public:
    virtual ~MainWindowServices() = default;

    // The QObject of the main window, for connections by signal name.
    virtual QObject *asObject() = 0;

    // The active spectrometer's record, null when none is active. Valid on
    // the GUI thread until the device map changes.
    virtual SpectrumCommon::device_info *activeDeviceInfo() = 0;
    // The dark status text of the active spectrometer's entry ("已采集" once
    // a dark was taken); empty when none is active.
    virtual QString activeDarkStatus() const = 0;
    virtual QString currentExperimentPath() const = 0;
    virtual QStatusBar *mainStatusBar() const = 0;

    // Acquisition.
    virtual int acquisitionMode() const = 0;
    virtual int isAcquisitionIdle() const = 0;
    virtual quint64 requestSpectrumAcquisition(SpectrumCommon::MEASURE_MODE mode) = 0;
    virtual void clickMeasureButton() = 0;
    virtual void clickMeasureSingleButton() = 0;
    // Locks the single and continuous measure buttons for the caller's run
    // until the hold returned is released or goes; nothing else gives them
    // back (see MeasureButtonLock).
    virtual MeasureButtonsHold holdMeasureButtons() = 0;
    virtual void selectAcquisitionMode(int mode) = 0;
    // After a run of a page: the acquisition as it was when the run began,
    // `mode` and `idle` being what acquisitionMode and isAcquisitionIdle
    // said then. Continuous acquisition that ran then runs again; what is
    // still as it was is left alone, so a second call changes nothing.
    virtual void restoreAcquisition(int mode, int idle) = 0;
    virtual bool setActiveIntegrationTime(double ms) = 0;

    // Calibration.
    virtual bool requireRadiometricCalibration(QWidget *parent, const QString &operation) = 0;
    virtual bool hasRadiometricCalibration() const = 0;
    virtual double minimumIntegrationTimeMs() const = 0;

    // Device panel services.
    virtual bool electricDarkCorrectionEnabled() const = 0;
    virtual void setElectricDarkCorrection(bool on) = 0;
    virtual void storeElectricDarkInProfile(bool on) = 0;
    virtual void storeTecSetpointInProfile(double celsius) = 0;
    virtual void showDeviceProfileDialog() = 0;

    // Operator notices.
    virtual void showToast(const QString &title, const QString &text, int timeoutMs, bool topRight) = 0;

    // Instruments and pages owned by the main window (null until built).
    virtual SpectrumDeviceManage *spectrumDeviceManage() const = 0;
    virtual SourceMeterForm *sourceMeterForm() const = 0;
    virtual ProbeDeviceForm *probeDeviceForm() const = 0;
    virtual SpectrumEQEForm *eqeForm() const = 0;
};
