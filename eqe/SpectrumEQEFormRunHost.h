#pragma once

// The EQE page as the host of its run engine: the engine's instrument and
// recording calls forwarded to the page. Included only by the page's own
// sources.

#include "eqe/SpectrumEQEForm.h"

#include "ui_SpectrumEQEForm.h"

#include "eqe/EqeSourceMeterService.h"
#include "mainwindow/MainWindowServices.h"

#include <QLineEdit>
#include <QtDebug>

class SpectrumEQEForm::RunHost : public EqeRunHost
{
public:
    explicit RunHost(SpectrumEQEForm *page) : p(page) {}

    bool prepareSource(EqeSourceMode mode, double firstLevelSi, double rangeMagnitudeSi, QString *error) override
    {
        if (!p->m_service) {
            *error = QStringLiteral("源表不可用。");
            return false;
        }
        return p->m_service->prepareForRun(mode == EqeSourceMode::Current, firstLevelSi, rangeMagnitudeSi, error);
    }

    bool setSourceLevel(EqeSourceMode mode, double setpoint) override
    {
        p->m_currentSetpoint = setpoint;
        p->showPresentSetpoint(setpoint, 2);
        if (!p->m_service || !p->m_service->isSourceMeterConnected()) {
            p->log(SpectrumCommon::LOG_WARN, p->m_serialNumber, QStringLiteral("源表通讯异常"));
            return false;
        }
        return p->m_service->setParams(eqeSourceOutputCommand(mode, setpoint));
    }

    bool enableOutput() override
    {
        measurement_params params;
        params.type = MF_ENABLE;
        params.value = QString();
        return p->m_service && p->m_service->setParams(params);
    }

    bool confirmOutputOff(QString *error) override
    {
        if (!p->m_service) {
            *error = QStringLiteral("源表不可用");
            return false;
        }
        const SourceMeterOutputOffResult off = p->m_service->confirmOutputOff();
        *error = off.message;
        return off.state == SourceMeterOutputOffResult::OutputOffConfirmed;
    }

    quint64 requestSourceMeterRead() override
    {
        p->m_readingReceived = false;
        p->m_lastReading = SourceMeterReading();
        return p->requestSourceMeterRead();
    }

    quint64 requestSpectrumFrame() override
    {
        return p->m_mainWindow ? p->m_mainWindow->requestSpectrumAcquisition(SpectrumCommon::MM_SINGLE) : 0;
    }

    void applyIntegrationTimeFor(double setpoint, double *integrationMs, int *averaging) override
    {
        p->switchIntegrationTimeForSetpoint(setpoint);
        const SpectrumCommon::device_info *active = p->m_mainWindow ? p->m_mainWindow->activeDeviceInfo() : nullptr;
        *integrationMs = p->m_appliedIntegrationTimeMs > 0 ? p->m_appliedIntegrationTimeMs
                                                           : (active ? active->integration_time : 0.0);
        *averaging = active ? active->averaging : 1;
    }

    void takePoint(int index, double setpoint, bool boundary, const EqeStepTiming &timing, quint64 frameId) override
    {
        Q_UNUSED(index);
        p->m_currentSetpoint = setpoint;
        p->m_stepIsBoundary = boundary;
        p->evaluateEqePoint(p->m_windowStartIndex, p->m_windowEndIndex, p->m_emittingAreaMm2, p->m_deviceWavelengths,
                            p->m_powerData, p->m_luminousEfficiency);
        p->addStepSpectrumCurve(setpoint);
        p->appendEqeTableRow();
        const QString word = boundary ? p->m_runModeWord + QStringLiteral("_bound") : p->m_runModeWord;
        p->writeStepLine(word, setpoint, timing, frameId);
        if (p->m_runTimer && p->m_runTimer->isValid())
            p->ui->labelScanTotalTimems->setText(QString::number(double(p->m_runTimer->nsecsElapsed()) / 1e6, 'f', 2));
    }

    void runLog(int level, const QString &source, const QString &text) override
    {
        p->log(static_cast<SpectrumCommon::LOG_LEVEL>(level), source, text);
    }

    void reportFrameTimeout(const QString &mode, double setpoint, quint64 sequence, qint64 waitMs,
                            int timeoutMs) override
    {
        const EqeSourceMode sourceMode = p->runSourceMode();
        const QString line = QStringLiteral("[EQE_TIMEOUT] mode=%1 source_mode=%2 setpoint=%3 setpoint_unit=%4 "
                                            "sequence=%5 wait_ms=%6 timeout_ms=%7")
                                 .arg(mode, eqeSourceModeText(sourceMode), QString::number(setpoint, 'f', 6),
                                      eqeSourceModeTexts(sourceMode).unit)
                                 .arg(sequence)
                                 .arg(waitMs)
                                 .arg(timeoutMs);
        qWarning().noquote() << line;
        p->log(SpectrumCommon::LOG_WARN, QStringLiteral("EQE"), line);
        p->m_pendingTimeoutLine = line;
    }

private:
    SpectrumEQEForm *p;
};

