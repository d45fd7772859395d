/*
 * Adapts the page to the run engine's EqeRunHost interface. Each override either forwards an
 * instrument call to the page's source-meter service or main window, or writes the engine's
 * progress into the page's own fields and log. The host keeps no run state of its own apart from
 * the last step index. It reads and writes the page's members directly: setpoint, reading flags,
 * run-mode word, diagnostic phase and timeout lines. Recording takes one of two paths. While the
 * page's auto-test state is 2, `[EQE_AUTO_TEST…]` lines go out through autoLine. Otherwise, step
 * lines go through the page's writeStepLine, tagged with m_runModeWord.
 */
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
    // The page is held by raw pointer and not owned, so the page must outlive its host; every
    // method dereferences p without a check.
    explicit RunHost(SpectrumEQEForm *page) : p(page) {}

    bool prepareSource(EqeSourceMode mode, double firstLevelSi, double rangeMagnitudeSi, const QString &module,
                       QString *error) override
    {
        // `error` is written without a null check, so callers must always pass a valid pointer; a
        // missing service fails before the instrument is touched.
        if (!p->m_service) {
            *error = QStringLiteral("源表不可用。");
            return false;
        }
        // The engine's mode enum becomes the service's bool: true only for EqeSourceMode::Current,
        // so every other mode is prepared as a voltage source.
        return p->m_service->prepareForRun(mode == EqeSourceMode::Current, firstLevelSi, rangeMagnitudeSi, module,
                                           error);
    }

    bool setSourceLevel(EqeSourceMode mode, double setpoint) override
    {
        // The setpoint is stored and shown before the link is checked, so the page displays the
        // requested level even when the command can never be sent.
        p->m_currentSetpoint = setpoint;
        p->showPresentSetpoint(setpoint, 2);
        if (!p->m_service || !p->m_service->isSourceMeterConnected()) {
            p->log(SpectrumCommon::LOG_WARN, p->m_serialNumber, QStringLiteral("源表通讯异常"));
            return false;
        }
        // The command is sent only when a service exists and reports a connected source meter; the
        // result of setParams is returned to the engine as is.
        return p->m_service->setParams(eqeSourceOutputCommand(mode, setpoint));
    }

    bool sourceMeterLinkGone() const override
    {
        return !p->m_service || !p->m_service->isSourceMeterConnected();
    }

    bool enableOutput() override
    {
        measurement_params params;
        params.type = MF_ENABLE;
        params.value = QString();
        // The enable request carries an empty value; with no service the && short-circuits and the
        // engine gets false without any request being made.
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
        // Both fields are cleared before the request, so a reading left from an earlier step
        // cannot pass for this one; writeAutoStepLine uses m_readingReceived to choose between
        // this reading and the page's measured fields.
        p->m_readingReceived = false;
        p->m_lastReading = SourceMeterReading();
        return p->requestSourceMeterRead();
    }

    quint64 requestSpectrumFrame() override
    {
        // Without a main window the engine gets sequence 0, the same value the auto-test branch of
        // reportFrameTimeout ignores.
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
        // The step index is not taken from here; auto step lines use m_index, which stepLevelSet
        // stored for this step.
        Q_UNUSED(index);
        p->m_currentSetpoint = setpoint;
        p->m_stepIsBoundary = boundary;
        // The point is evaluated first and the step line is written last, so the line's peak
        // figures and the table row describe this step's spectrum.
        p->evaluateEqePoint(p->m_windowStartIndex, p->m_windowEndIndex, p->m_emittingAreaMm2, p->m_deviceWavelengths,
                            p->m_powerData, p->m_luminousEfficiency);
        p->addStepSpectrumCurve(setpoint);
        p->appendEqeTableRow();
        p->journalPoint();
        if (autoTest()) {
            writeAutoStepLine(setpoint, timing, frameId);
        } else {
            // A boundary step gets its own word with "_bound" appended, e.g. "fixed" becomes
            // "fixed_bound"; the auto-test path writes its own tagged line instead.
            const QString word = boundary ? p->m_runModeWord + QStringLiteral("_bound") : p->m_runModeWord;
            p->writeStepLine(word, setpoint, timing, frameId);
        }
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
        // The comparison tells a refused frame request in its own words
        // when it finishes.
        if (autoTest() && sequence == 0)
            return;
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
        // The line is kept on the page as the pending timeout text, besides going to the debug
        // stream and the page log.
        p->m_pendingTimeoutLine = line;
        if (autoTest())
            autoTimeout(QStringLiteral("spectrum"), setpoint,
                        QStringLiteral("sequence=%1 timeout_ms=%2").arg(sequence).arg(timeoutMs));
    }

    // The automatic comparison's lines of each point.
    void stepLevelSet(int index, int count, double setpoint, int settleMs) override
    {
        // The index is stored even outside the auto test, so a later timeout or step line of this
        // step reports the right position; the line prints it 1-based, e.g. index 0 of 5 as "1/5".
        m_index = index;
        if (!autoTest())
            return;
        const EqeSourceMode mode = p->runSourceMode();
        autoLine(QStringLiteral("[EQE_AUTO_TEST_POINT] session=%1 kind=%2 index=%3/%4 source_mode=%5 setpoint=%6 "
                                "setpoint_unit=%7 settle_ms=%8")
                     .arg(p->m_sessionId, kind())
                     .arg(index + 1)
                     .arg(count)
                     .arg(eqeSourceModeText(mode), QString::number(setpoint, 'f', 6), eqeSourceModeTexts(mode).unit)
                     .arg(settleMs));
    }

    void frameRequested(int index, quint64 frameId, int timeoutMs) override
    {
        if (!autoTest())
            return;
        autoLine(QStringLiteral("[EQE_AUTO_TEST_SPECTRUM] session=%1 kind=%2 index=%3 sequence=%4 timeout_ms=%5")
                     .arg(p->m_sessionId, kind())
                     .arg(index + 1)
                     .arg(frameId)
                     .arg(timeoutMs));
    }

    void readTimedOut(int index, double setpoint, int timeoutMs) override
    {
        // Storing the index here lets autoTimeout report the step whose reading failed, even if no
        // stepLevelSet came for it.
        m_index = index;
        if (autoTest())
            autoTimeout(QStringLiteral("smu"), setpoint, QStringLiteral("timeout_ms=%1").arg(timeoutMs));
    }

    // The step line of a step that took no point: a main step whose frame
    // did not come, and a single point whose reading failed. A sweep's line
    // follows its reading, and a boundary step has a line only when taken;
    // the comparison writes its own lines.
    void stepFailed(int index, double setpoint, bool boundary, const EqeStepTiming &timing, bool readingOk,
                    quint64 frameId) override
    {
        m_index = index;
        // A failed reading leaves no earlier one standing as the present.
        if (!readingOk)
            p->clearPresentReading();
        // Boundary steps write nothing when they fail, and the auto-test path writes nothing here.
        if (autoTest() || boundary)
            return;
        // A failed reading produces a line only in the "single" mode; other modes drop the step
        // silently.
        if (!readingOk && p->m_runModeWord != QLatin1String("single"))
            return;
        // The line carries the reading's success flag and false as its last argument, unlike the
        // line takePoint writes.
        p->writeStepLine(p->m_runModeWord, setpoint, timing, frameId, readingOk, false);
    }

    // The comparison goes from its scan straight into its fixed phase.
    void phaseBegins(int phase, int count, int settleMs) override
    {
        Q_UNUSED(phase);
        if (!autoTest())
            return;
        // The phase and mode word are switched before the phase line, so kind() and every later
        // step or timeout line of the comparison report "fixed".
        p->m_diagPhase = QStringLiteral("fixed_auto");
        p->m_runModeWord = QStringLiteral("fixed");
        autoLine(QStringLiteral("[EQE_AUTO_TEST] fixed_phase_begin session=%1 points=%2 fixed_settle_ms=%3")
                     .arg(p->m_sessionId)
                     .arg(count)
                     .arg(settleMs));
    }

private:
    // Every auto-test line and auto-only branch in this class hangs on this test of the page's
    // state.
    bool autoTest() const { return p->m_autoTestState == 2; }
    // The kind is derived from the page's diagnostic phase each time, so it follows phaseBegins
    // without being stored here.
    QString kind() const { return eqeDiagnosticKind(p->m_diagPhase); }

    void autoLine(const QString &line)
    {
        // Each auto line goes both to the debug stream and to the page log at info level.
        qDebug().noquote() << line;
        p->log(SpectrumCommon::LOG_INFO, QStringLiteral("EQE"), line);
    }

    // The time-out that ends the comparison: its text becomes the message
    // the comparison finishes with.
    void autoTimeout(const QString &phase, double setpoint, const QString &tail)
    {
        const EqeSourceMode mode = p->runSourceMode();
        const QString line = QStringLiteral("[EQE_AUTO_TEST_TIMEOUT] phase=%1 index=%2 fixed=%3 source_mode=%4 "
                                            "setpoint=%5 setpoint_unit=%6 %7")
                                 .arg(phase)
                                 .arg(m_index + 1)
                                 .arg(kind() == QLatin1String("fixed") ? 1 : 0)
                                 .arg(eqeSourceModeText(mode), QString::number(setpoint, 'f', 6),
                                      eqeSourceModeTexts(mode).unit, tail);
        qWarning().noquote() << line;
        p->log(SpectrumCommon::LOG_WARN, QStringLiteral("EQE"), line);
        // Stored on the page, this line is what the comparison later finishes with.
        p->m_autoTimeoutLine = line;
    }

    void writeAutoStepLine(double setpoint, const EqeStepTiming &timing, quint64 frameId)
    {
        const EqeSourceMode mode = p->runSourceMode();
        // A fresh reading is in volts and amps; the fallback fields are in mV and mA. Both are
        // brought to V and mA, e.g. 2500 mV gives 2.5 V and a reading of 0.0012 A gives 1.2 mA.
        const double volts = p->m_readingReceived ? p->m_lastReading.voltage : p->m_measuredVoltagemV * 0.001;
        const double milliamps = p->m_readingReceived ? p->m_lastReading.current * 1000.0 : p->m_measuredCurrentmA;
        autoLine(QStringLiteral("[EQE_AUTO_TEST_STEP] session=%1 kind=%2 index=%3 source_mode=%4 setpoint=%5 "
                                "setpoint_unit=%6 dut_v=%7 dut_i_mA=%8 peak=%9 peak_nm=%10 t_wait_smu_ms=%11 "
                                "t_wait_spec_ms=%12 t_step_ms=%13 spec_seq=%14 spec_acq_ms=%15 spec_total_ms=%16")
                     .arg(p->m_sessionId, kind())
                     .arg(m_index + 1)
                     .arg(eqeSourceModeText(mode), QString::number(setpoint, 'f', 6), eqeSourceModeTexts(mode).unit,
                          QString::number(volts, 'f', 9), QString::number(milliamps, 'f', 9),
                          QString::number(p->m_figures.peakCounts, 'f', 0),
                          QString::number(p->m_figures.peakWavelengthNm, 'f', 2))
                     .arg(timing.readWaitUs / 1000)
                     .arg(timing.frameWaitUs / 1000)
                     .arg(timing.stepUs / 1000)
                     .arg(frameId)
                     .arg(eqeFrameSpanMs(p->m_lastFrameAcquireStart, p->m_lastFrameAcquireEnd))
                     .arg(eqeFrameSpanMs(p->m_lastFrameRequestTime, p->m_lastFrameProcessTime)));
    }

    SpectrumEQEForm *p;
    // Last step index the engine reported; it starts at 0, so a timeout before any step prints
    // index 1.
    int m_index = 0;
};

