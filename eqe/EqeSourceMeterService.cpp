/*
 * Adapts the source-meter panel to the EQE service interface. The constructor forwards the panel's
 * five signals unchanged, and each operation calls the panel through a guarded pointer. Without a
 * panel, every query and command returns false or a default result.
 */
#include "eqe/EqeSourceMeterService.h"

#include "sourcemeter/SourceMeterForm.h"

EqeSourceMeterFormService::EqeSourceMeterFormService(SourceMeterForm *form, QObject *parent)
    : EqeSourceMeterService(parent), m_form(form)
{
    // With a null panel no signal is ever forwarded, so the page never sees connectionFinished or
    // readings from this service.
    if (!form)
        return;
    connect(form, &SourceMeterForm::retVoltageAndCurrent, this, &EqeSourceMeterService::retVoltageAndCurrent);
    connect(form, &SourceMeterForm::retSourceMeterReading, this, &EqeSourceMeterService::retSourceMeterReading);
    connect(form, &SourceMeterForm::sourceMeterReadFinished, this, &EqeSourceMeterService::sourceMeterReadFinished);
    connect(form, &SourceMeterForm::sourceModeChanged, this, &EqeSourceMeterService::sourceModeChanged);
    connect(form, &SourceMeterForm::connectionFinished, this, &EqeSourceMeterService::connectionFinished);
}

bool EqeSourceMeterFormService::isSourceMeterConnected() const
{
    // m_form is a QPointer, so once the panel is destroyed it reads as null and this reports not
    // connected instead of calling a dead object.
    return m_form && m_form->isSourceMeterConnected();
}

bool EqeSourceMeterFormService::isCurrentSourceMode() const
{
    return m_form && m_form->isCurrentSourceMode();
}

bool EqeSourceMeterFormService::ensureConnected(bool quiet)
{
    return m_form && m_form->ensureConnected(quiet);
}

bool EqeSourceMeterFormService::prepareForRun(bool currentSource, double firstLevelSi, double rangeMagnitudeSi,
                                              const QString &module, QString *error)
{
    if (!isSourceMeterConnected()) {
        if (error)
            *error = QStringLiteral("源表不可用。");
        return false;
    }
    // The panel takes the range magnitude as its last argument, after module and error, unlike
    // this method's order.
    return m_form->applySettingsBeforeMeasurement(currentSource, firstLevelSi, module, error, rangeMagnitudeSi);
}

bool EqeSourceMeterFormService::setParams(measurement_params params)
{
    return m_form && m_form->setParams(params);
}

SourceMeterOutputOffResult EqeSourceMeterFormService::confirmOutputOff()
{
    if (!m_form)
        return SourceMeterOutputOffResult();
    return m_form->confirmOutputOff();
}
