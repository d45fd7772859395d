#pragma once

#include "sourcemeter/SourceMeterOutputControl.h"
#include "sourcemeter/SourceMeterRecords.h"

#include <QObject>
#include <QPointer>
#include <QString>

class SourceMeterForm;

// The source-meter service as the EQE page uses it: the operations and
// signals of the source-meter panel it needs, behind one interface so that
// the page can be driven by another implementation of the same service
// (a driver-backed one in the tests). `EqeSourceMeterFormService` forwards
// to the panel the main window hands out.
class EqeSourceMeterService : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool isSourceMeterConnected() const = 0;
    // The source mode is current (not voltage).
    virtual bool isCurrentSourceMode() const = 0;
    // Starts a connection; false when none could be started.
    // connectionFinished tells the end.
    virtual bool ensureConnected(bool quiet) = 0;
    // Ready for a run in this source mode starting at `firstLevelSi`;
    // `rangeMagnitudeSi`, the run's largest magnitude, chooses the range
    // only; `module` names the run in the panel's texts. No level is sent
    // and the output is not switched.
    virtual bool prepareForRun(bool currentSource, double firstLevelSi, double rangeMagnitudeSi,
                               const QString &module, QString *error) = 0;
    // A command of the service (MF_ENABLE, MF_WR_VOLT, MF_WR_CURR, MF_READ).
    virtual bool setParams(measurement_params params) = 0;
    virtual SourceMeterOutputOffResult confirmOutputOff() = 0;

signals:
    void retVoltageAndCurrent(double v, double i);
    void retSourceMeterReading(SourceMeterReading reading);
    void sourceMeterReadFinished(qulonglong requestId, bool success, SourceMeterReading reading,
                                 QString errorMessage);
    void sourceModeChanged(int mode);
    void connectionFinished(bool success, QString message);
};

// The service over the source-meter panel.
class EqeSourceMeterFormService : public EqeSourceMeterService
{
    Q_OBJECT
public:
    explicit EqeSourceMeterFormService(SourceMeterForm *form, QObject *parent = nullptr);

    bool isSourceMeterConnected() const override;
    bool isCurrentSourceMode() const override;
    bool ensureConnected(bool quiet) override;
    // The panel's set-up before a measurement: mode and first level into the
    // panel, its measure settings to the instrument, the range from the
    // run's largest magnitude.
    bool prepareForRun(bool currentSource, double firstLevelSi, double rangeMagnitudeSi, const QString &module,
                       QString *error) override;
    bool setParams(measurement_params params) override;
    SourceMeterOutputOffResult confirmOutputOff() override;

private:
    QPointer<SourceMeterForm> m_form;
};
