#pragma once

#include "common/SpectrumCommon.h"
#include "mainwindow/MainWindowServices.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

// A small stand-in for the main window: it offers the services a page may
// call, records the calibration checks, and runs a frame loop the way the
// acquisition loop does: one frame out through updateData, then wait for
// the page's dataProcessed (queued) before the next frame.
class FakeMainWindow : public QObject, public MainWindowServices
{
    Q_OBJECT
public:
    struct CalibrationCheck
    {
        QPointer<QWidget> parent;
        QString operation;
    };

    QString experimentPath;             // no experiment unless set
    SpectrumCommon::device_info *active = nullptr;   // no active device unless set
    QString darkStatus;                 // the active entry's dark status text
    // Frame requests: each is recorded; the id returned is nextRequestId,
    // counted up after each request, or 0 (nothing sent) while it is 0.
    QList<SpectrumCommon::MEASURE_MODE> requests;
    quint64 nextRequestId = 0;
    QStatusBar *statusBar = nullptr;    // not owned
    bool calibrationPasses = true;
    QList<CalibrationCheck> calibrationChecks;
    // Runs inside the check, where the real window's warning box runs an
    // event loop.
    std::function<void()> duringCalibrationCheck;
    // The measure buttons as the holds of the pages' runs show them: each
    // state shown, in order.
    QList<bool> measureButtonsEnabled;
    std::shared_ptr<MeasureButtonLock> measureButtonLock =
        std::make_shared<MeasureButtonLock>([this](bool enabled) { measureButtonsEnabled << enabled; });

    // Loop state.
    QList<SpectrumCommon::device_info> script;   // frames sent in order
    int sent = 0;
    QList<QPair<QString, SpectrumCommon::MEASURE_MODE>> answers;
    int answersWhileSending = 0;   // an answer that arrives inside emit updateData

    QObject *asObject() override { return this; }
    SpectrumCommon::device_info *activeDeviceInfo() override { return active; }
    QString activeDarkStatus() const override { return darkStatus; }
    QString currentExperimentPath() const override { return experimentPath; }
    QStatusBar *mainStatusBar() const override { return statusBar; }
    int acquisitionMode() const override { return SpectrumCommon::MM_IDLE; }
    int isAcquisitionIdle() const override { return 1; }
    quint64 requestSpectrumAcquisition(SpectrumCommon::MEASURE_MODE mode) override
    {
        requests.append(mode);
        return nextRequestId == 0 ? 0 : nextRequestId++;
    }
    void clickMeasureButton() override {}
    void clickMeasureSingleButton() override {}
    MeasureButtonsHold holdMeasureButtons() override { return MeasureButtonsHold(measureButtonLock); }
    void selectAcquisitionMode(int) override {}
    void restoreAcquisition(int, int) override {}
    bool setActiveIntegrationTime(double) override { return false; }
    bool requireRadiometricCalibration(QWidget *parent, const QString &operation) override
    {
        calibrationChecks.append({parent, operation});
        if (duringCalibrationCheck)
            duringCalibrationCheck();
        return calibrationPasses;
    }
    bool hasRadiometricCalibration() const override { return calibrationPasses; }
    double minimumIntegrationTimeMs() const override { return 0.0; }
    bool electricDarkCorrectionEnabled() const override { return false; }
    void setElectricDarkCorrection(bool) override {}
    void storeElectricDarkInProfile(bool) override {}
    void storeTecSetpointInProfile(double) override {}
    void showDeviceProfileDialog() override {}
    void showToast(const QString &, const QString &, int, bool) override {}
    SpectrumDeviceManage *spectrumDeviceManage() const override { return nullptr; }
    SourceMeterForm *sourceMeterForm() const override { return nullptr; }
    ProbeDeviceForm *probeDeviceForm() const override { return nullptr; }
    SpectrumEQEForm *eqeForm() const override { return nullptr; }

    bool finished() const { return sent == script.size() && answers.size() == script.size(); }

public slots:
    void startLoop()
    {
        if (sent < script.size())
            sendNext();
    }
    void onDataProcessed(QString appName, SpectrumCommon::MEASURE_MODE mode)
    {
        answers.append({appName, mode});
        if (sending)
            ++answersWhileSending;
        if (mode == SpectrumCommon::MM_CONTINUE && sent < script.size())
            sendNext();
    }

signals:
    void updateData(SpectrumCommon::device_info info);
    void integrationTimeChanged(QString serial_number, double value);
    void averagingTimeChanged(QString serial_number, int value);

private:
    void sendNext()
    {
        sending = true;
        emit updateData(script[sent++]);
        sending = false;
    }
    bool sending = false;
};
