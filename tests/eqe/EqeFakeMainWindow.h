#pragma once

#include "common/SpectrumCommon.h"
#include "mainwindow/MainWindowServices.h"
#include "probe/ProbeDeviceForm.h"
#include "sourcemeter/SourceMeterForm.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

// A stand-in for the main window as the EQE page sees it: the real
// source-meter and probe panels (not connected), an optional active
// spectrometer, and a record of the toasts and integration-time changes the
// page asks for.
class EqeFakeMainWindow : public QObject, public MainWindowServices
{
    Q_OBJECT
public:
    struct Toast {
        QString title;
        QString text;
        int timeoutMs = 0;
    };

    EqeFakeMainWindow()
        : sourceMeter(std::make_unique<SourceMeterForm>())
        , probe(std::make_unique<ProbeDeviceForm>())
    {
    }

    std::unique_ptr<SourceMeterForm> sourceMeter;
    std::unique_ptr<ProbeDeviceForm> probe;
    bool hasActiveDevice = false;
    SpectrumCommon::device_info active;
    QString experimentPath;
    QList<Toast> toasts;
    QList<double> integrationTimeRequests;
    bool integrationTimeAccepted = true;

    QObject *asObject() override { return this; }
    SpectrumCommon::device_info *activeDeviceInfo() override { return hasActiveDevice ? &active : nullptr; }
    QString currentExperimentPath() const override { return experimentPath; }
    QStatusBar *mainStatusBar() const override { return nullptr; }
    int acquisitionMode() const override { return SpectrumCommon::MM_SINGLE; }
    int isAcquisitionIdle() const override { return 1; }
    quint64 requestSpectrumAcquisition(SpectrumCommon::MEASURE_MODE) override { return 0; }
    void clickMeasureButton() override {}
    void clickMeasureSingleButton() override {}
    void setMeasureButtonsEnabled(bool) override {}
    void selectAcquisitionMode(int) override {}
    bool setActiveIntegrationTime(double ms) override
    {
        integrationTimeRequests << ms;
        if (integrationTimeAccepted && hasActiveDevice)
            active.integration_time = ms;
        return integrationTimeAccepted && hasActiveDevice;
    }
    // Not marked override: the interface may drop it.
    virtual void stopAllMeasurements() {}
    bool requireRadiometricCalibration(QWidget *, const QString &) override { return true; }
    bool hasRadiometricCalibration() const override { return true; }
    double minimumIntegrationTimeMs() const override { return 1.0; }
    bool electricDarkCorrectionEnabled() const override { return false; }
    void setElectricDarkCorrection(bool) override {}
    void storeElectricDarkInProfile(bool) override {}
    void storeTecSetpointInProfile(double) override {}
    void showDeviceProfileDialog() override {}
    void showToast(const QString &title, const QString &text, int timeoutMs, bool) override
    {
        toasts.append({title, text, timeoutMs});
    }
    SpectrumDeviceManage *spectrumDeviceManage() const override { return nullptr; }
    SourceMeterForm *sourceMeterForm() const override { return sourceMeter.get(); }
    ProbeDeviceForm *probeDeviceForm() const override { return probe.get(); }
    SpectrumEQEForm *eqeForm() const override { return nullptr; }
};
