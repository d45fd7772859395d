// The panel's output switching and confirmation, readings, and the service
// other pages use (setParams and the read requests).

#include "sourcemeter/SourceMeterForm.h"

#include "sourcemeter/SourceMeterOperation.h"
#include "sourcemeter/SourceMeterSweepRunner.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <cmath>

using namespace SourceMeterPanel;

// Every widget argument may be null. The dot is always hidden, and the label gets the same colour
// for its background and its border: green for ON, near-black for OFF.
void showOutputState(QLabel *dot, QLabel *stateLabel, QAbstractButton *outputButton, bool on)
{
    if (dot)
        dot->hide();
    if (stateLabel) {
        const QString colour = on ? QStringLiteral("#1f6f43") : QStringLiteral("#202020");
        stateLabel->setText(on ? QStringLiteral("ON") : QStringLiteral("OFF"));
        stateLabel->setAlignment(Qt::AlignCenter);
        stateLabel->setFixedWidth(80);
        stateLabel->setStyleSheet(QStringLiteral("QLabel { background:%1; color:#ffffff; border:1px solid %2;"
                                                 " border-radius:6px; padding:4px 8px; font-weight:700; }")
                                      .arg(colour, colour));
    }
    if (outputButton)
        outputButton->setText(on ? QStringLiteral("关闭输出") : QStringLiteral("打开输出"));
}

bool SourceMeterForm::outputIndicatorOn() const
{
    // The indicator's text is the panel's record of the output state, and onToggleOutput decides
    // the direction from it. A missing label counts as off.
    return m_outputStateLabel && m_outputStateLabel->text().trimmed().compare(QLatin1String("ON"), Qt::CaseInsensitive) == 0;
}

// ------------------------------------------------------------- output button

void SourceMeterForm::onToggleOutput()
{
    // A locked output ignores the press without any message. The reason is shown only in the
    // tooltip.
    if (m_outputLocked)
        return;
    QString busy;
    if (refusedBySweep(&busy)) {
        reportError(busy);
        return;
    }
    // The direction is derived from the indicator. This is why an unreadable state at connect is
    // shown as on: the next press then switches off.
    const bool switchOn = !outputIndicatorOn();
    if (switchOn) {
        QString error;
        if (!checkFixedMeasureRange(&error)) {
            reportError(error);
            return;
        }
        if (m_driver->protocol() != TSP2600) {
            // The settings push is skipped only when both stored fingerprints are non-empty and
            // equal to the current ones. For example, the first switch-on after connect always
            // pushes.
            if (!m_appliedSourceSettings.isEmpty() && !m_appliedMeasureSettings.isEmpty()
                && m_appliedSourceSettings == sourceSettingsFingerprint()
                && m_appliedMeasureSettings == measureSettingsFingerprint())
                writeLog(0, QStringLiteral("源表设置未变化，打开输出时跳过重复下发"));
            else if (!pushMeasurementSettings(nullptr, true))
                return;
        }
        // The full push leaves the level alone (and a 2600-series unit gets
        // no push at all): the output must come on at the level the panel
        // shows, never at whatever the instrument held before.
        if (!m_driver->setSourceLevel(isCurrentSourceMode() ? 1 : 0, sourceValueInBaseUnits(), &error)) {
            reportError(error.isEmpty() ? QStringLiteral("源表输出开启失败") : error);
            return;
        }
    }
    // The button is disabled and the new state is shown before the driver call. processEvents lets
    // this paint before the blocking I/O.
    m_outputButton->setEnabled(false);
    showOutputState(m_outputDot, m_outputStateLabel, m_outputButton, switchOn);
    QCoreApplication::processEvents();

    if (switchOn) {
        QString error;
        if (!m_driver->setOutputEnabled(true, &error)) {
            // A failed switch-on is followed by a confirmed switch-off. If even that cannot be
            // confirmed, the indicator keeps showing ON and both messages are reported.
            const SourceMeterOutputOffResult off = confirmOutputOff();
            if (off.state != SourceMeterOutputOffResult::OutputOffConfirmed) {
                if (!error.isEmpty())
                    error += QLatin1Char(' ');
                error += QStringLiteral("开启失败后的安全关断状态无法确认: %1").arg(off.message);
            }
            m_outputButton->setEnabled(!m_outputLocked);
            reportError(error.isEmpty() ? QStringLiteral("源表输出开启失败") : error);
            return;
        }
    } else {
        const SourceMeterOutputOffResult off = confirmOutputOff();
        if (off.state != SourceMeterOutputOffResult::OutputOffConfirmed) {
            // An unconfirmed switch-off puts the indicator back to ON, so the next press tries to
            // switch off again.
            showOutputState(m_outputDot, m_outputStateLabel, m_outputButton, true);
            m_outputButton->setEnabled(!m_outputLocked);
            reportError(QStringLiteral("无法确认源表输出已关闭，请检查设备后重试。\n\n%1").arg(off.message));
            return;
        }
    }
    m_outputButton->setEnabled(!m_outputLocked);
    // The reading after a switch-on is queued for the next event-loop turn, after this handler
    // returns.
    if (switchOn)
        QTimer::singleShot(0, this, &SourceMeterForm::onReadNow);
}

// ------------------------------------------------------------- confirmation

SourceMeterOutputOffResult SourceMeterForm::confirmOutputOff()
{
    // During a sweep, the sweep is asked to stop and is waited for up to SweepYieldWaitMs. The
    // switch-off is then sent whether or not the sweep has stopped.
    if (m_sweepActive && m_runner->isRunning()) {
        // A switch-off asked for during a sweep ends the sweep first (it
        // could not go on against an output that is off); the runner
        // switches off and confirms on its own way out.
        writeLog(1, QStringLiteral("收到关闭源表输出的请求，先停止正在运行的 Sweep"));
        m_runner->requestStop();
        if (!m_runner->wait(QDeadlineTimer(SweepYieldWaitMs)))
            writeLog(2, QStringLiteral("Sweep 未在 %1 ms 内停止，仍直接关闭源表输出").arg(SweepYieldWaitMs));
    }
    // The indicator changes to OFF only when the switch-off is confirmed. On an unconfirmed or
    // unreachable result it is left as it was.
    const SourceMeterOutputOffResult result = confirmSourceMeterOutputOff(m_driver);
    switch (result.state) {
    case SourceMeterOutputOffResult::OutputOffConfirmed:
        showOutputState(m_outputDot, m_outputStateLabel, m_outputButton, false);
        writeLog(0, QStringLiteral("源表输出已关闭并完成回读确认"));
        break;
    case SourceMeterOutputOffResult::OutputOffUnconfirmed:
        writeLog(2, QStringLiteral("源表输出关闭状态无法确认: %1").arg(result.message));
        break;
    default:
        writeLog(1, QStringLiteral("源表未连接，无法确认输出已关闭，请人工检查设备"));
        break;
    }
    return result;
}

SourceMeterOutputStateResult SourceMeterForm::queryOutputState()
{
    return readOutputState(m_driver);
}

void SourceMeterForm::setOutputLocked(bool locked, const QString &reason)
{
    m_outputLocked = locked;
    // Unlocking always clears the reason, whatever text is passed, so the tooltip becomes empty.
    m_lockReason = locked ? reason : QString();
    m_outputButton->setToolTip(m_lockReason);
    updateOutputButtonEnabled();
}

void SourceMeterForm::showReading(const SourceMeterReading &reading)
{
    updateQuickPanel();
    m_readVoltageLabel->setText(QStringLiteral("%1 V").arg(reading.voltage, 0, 'f', 6));
    // Current arrives in amperes and is shown in mA. For example, 0.0012 A is shown as "1.200000
    // mA".
    m_readCurrentLabel->setText(QStringLiteral("%1 mA").arg(reading.current * 1000.0, 0, 'f', 6));
    const bool current = isCurrentSourceMode();
    if (reading.settingsValid) {
        m_sourceRangeValueLabel->setText(formatRangeText(current, reading.sourceRange, reading.sourceAutoRange));
        m_measureRangeValueLabel->setText(formatRangeText(!current, reading.measureRange, reading.measureAutoRange));
        // In voltage-source mode the compliance value is multiplied by 1000 for display. For
        // example, 0.1 is shown as "100.000", while current-source mode prints it unscaled.
        m_limitValueLabel->setText(QString::number(current ? reading.compliance : reading.compliance * 1000.0, 'f', 3));
    }
    // The indicator is updated only when the reading carries a valid output state. Otherwise it is
    // left unchanged.
    if (reading.outputStateValid)
        showOutputState(m_outputDot, m_outputStateLabel, m_outputButton, reading.outputOn);
}

// ------------------------------------------------------------- service

bool SourceMeterForm::setParams(measurement_params params)
{
    if (!linked())
        return false;
    // The name is used only in log lines. Unknown types are logged as "command".
    const char *const code = params.type == MF_ENABLE      ? "MF_ENABLE"
                             : params.type == MF_DISENABLE ? "MF_DISENABLE"
                             : params.type == MF_WR_CURR   ? "MF_WR_CURR"
                             : params.type == MF_WR_VOLT   ? "MF_WR_VOLT"
                             : params.type == MF_READ      ? "MF_READ"
                                                           : "command";
    auto fail = [this, code](const QString &text) {
        writeLog(1, QStringLiteral("setParams %1 失败: %2").arg(QLatin1String(code), text));
        return false;
    };
    // While a sweep holds the instrument only a switch-off gets through
    // (and ends the sweep first).
    QString busy;
    // MF_DISENABLE is exempt from the sweep refusal because confirmOutputOff itself stops the
    // sweep before switching off.
    if (params.type != MF_DISENABLE && refusedBySweep(&busy))
        return fail(busy);
    switch (params.type) {
    case MF_ENABLE: {
        // The lock guards a probe-station self-test: nothing may switch the
        // output on while the relays are being checked.
        if (m_outputLocked)
            return fail(QStringLiteral("源表输出已锁定: %1").arg(m_lockReason));
        QString error;
        if (!checkFixedMeasureRange(&error))
            return fail(error);
        // Unlike the panel button, this switch-on pushes no settings and sets no level. The caller
        // is expected to have sent the level with MF_WR_CURR or MF_WR_VOLT.
        if (m_driver->setOutputEnabled(true, &error)) {
            showOutputState(m_outputDot, m_outputStateLabel, m_outputButton, true);
            return true;
        }
        const SourceMeterOutputOffResult off = confirmOutputOff();
        if (off.state != SourceMeterOutputOffResult::OutputOffConfirmed) {
            if (!error.isEmpty())
                error += QLatin1Char(' ');
            error += QStringLiteral("开启失败后的安全关断状态无法确认: %1").arg(off.message);
        }
        return fail(error.isEmpty() ? QStringLiteral("源表输出开启失败") : error);
    }
    case MF_DISENABLE: {
        const SourceMeterOutputOffResult off = confirmOutputOff();
        if (off.state == SourceMeterOutputOffResult::OutputOffConfirmed)
            return true;
        return fail(off.message);
    }
    case MF_WR_CURR:
    case MF_WR_VOLT: {
        const bool current = params.type == MF_WR_CURR;
        const double level = params.value.toDouble();
        m_sourceModeCombo->setCurrentText(current ? QStringLiteral("源电流") : QStringLiteral("源电压"));
        QString error;
        // The fixed-range check runs before anything is sent, so an out-of-range level never
        // reaches the instrument.
        if (!checkLevelInFixedRange(level, &error) || !m_driver->setSourceLevel(current ? 1 : 0, level, &error))
            return fail(error);
        // The first level after a settings push is the one a run starts
        // with: a level the instrument refused (out of the fixed range) is
        // caught here, not after every row looked valid.
        if (m_checkNextLevel) {
            // The flag is cleared before the error-queue check, so only the first level after a
            // push is checked, even if that check fails.
            m_checkNextLevel = false;
            if (!m_driver->checkErrorQueue(&error))
                return fail(error);
        }
        const double factor = m_valueUnitCombo->currentData().toDouble();
        // The level is converted into the panel's display unit. For example, 0.002 with a unit
        // factor of 0.001 is shown as 2. A factor of about zero shows the raw level instead of
        // dividing.
        m_valueSpin->setValue(std::abs(factor) <= 1e-12 ? level : level / factor);
        updateQuickPanel();
        return true;
    }
    case MF_READ: {
        // The value carries the caller's request id. The read runs on the next event-loop turn, so
        // true here means only that the read was queued.
        const qulonglong id = params.value.toULongLong();
        QTimer::singleShot(0, this, [this, id] { onReadRequested(id); });
        return true;
    }
    default:
        return false;
    }
}

void SourceMeterForm::onReadRequested(qulonglong requestId)
{
    // Every path emits sourceMeterReadFinished exactly once with the caller's id. Failures carry a
    // reason.
    if (!linked()) {
        emit sourceMeterReadFinished(requestId, false, SourceMeterReading(), QStringLiteral("源表未连接"));
        return;
    }
    QString busy;
    if (refusedBySweep(&busy)) {
        emit sourceMeterReadFinished(requestId, false, SourceMeterReading(), busy);
        return;
    }
    QString error;
    const SourceMeterReading reading = m_driver->readFast(&error);
    // Success is judged only by an empty error text. On failure the partial reading is still
    // passed along with the error.
    if (error.isEmpty()) {
        emit retVoltageAndCurrent(reading.voltage, reading.current);
        emit retSourceMeterReading(reading);
        showReading(reading);
        emit sourceMeterReadFinished(requestId, true, reading, QString());
        return;
    }
    writeLog(1, QStringLiteral("源表电压/电流读取失败: %1").arg(error));
    emit sourceMeterReadFinished(requestId, false, reading, error);
}

void SourceMeterForm::onReadNow()
{
    // Skipped while a sweep holds the instrument. This full read, unlike readFast, goes to the
    // panel only, and errors are reported with reportError.
    if (!linked() || m_sweepActive)
        return;
    QString error;
    const SourceMeterReading reading = m_driver->readFull(&error);
    if (error.isEmpty())
        showReading(reading);
    else
        reportError(error);
}
