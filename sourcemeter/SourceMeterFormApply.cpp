// Pushing the panel's settings to the instrument: the full push, the output
// and measure applies, the live level update, the entry points of the EQE
// and life-test pages, and the fingerprints of what was applied.

#include "sourcemeter/SourceMeterForm.h"

#include "sourcemeter/SourceMeterOperation.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QTimer>

#include <cmath>

namespace {

// The two range-mode texts that every check and push compares against; any other combo text
// matches neither, so both the auto and the fixed branches are skipped.
const QString AutoRange = QStringLiteral("自动量程");
const QString FixedRange = QStringLiteral("固定量程");

QString num(double v)
{
    // Seventeen significant digits make the text of two doubles differ whenever the doubles
    // differ, so equal fingerprints mean equal values.
    return QString::number(v, 'g', 17);
}

void setError(QString *error, const QString &text)
{
    // A null pointer means the caller wants no message, and the text is dropped.
    if (error)
        *error = text;
}

// Saves the loading flag, sets it, and puts it back at the end of the scope.
class LoadingScope
{
public:
    // The old value is read before the flag is forced to true, so nested scopes put back the outer
    // state rather than false.
    explicit LoadingScope(bool &flag) : m_flag(flag), m_old(flag) { m_flag = true; }
    ~LoadingScope() { m_flag = m_old; }

private:
    // Held by reference, so the scope must not outlive the flag it guards.
    bool &m_flag;
    bool m_old;
};

} // namespace

// ------------------------------------------------------------- fingerprints

QString SourceMeterForm::sourceStructureFingerprint() const
{
    // Covers the source settings that onApplySourceSettings refuses to change while the output is
    // on: source mode, compliance in base units, range mode text and range value. The parts are
    // joined with '|' into one string that can be compared.
    return QStringList{QStringLiteral("sourceMode=%1").arg(isCurrentSourceMode() ? 1 : 0),
                       QStringLiteral("complianceBase=%1").arg(num(limitInBaseUnits())),
                       QStringLiteral("sourceRangeMode=%1").arg(m_sourceRangeModeCombo->currentText()),
                       QStringLiteral("sourceRangeBase=%1").arg(num(m_sourceRangeCombo->currentData().toDouble()))}
        .join(QLatin1Char('|'));
}

QString SourceMeterForm::sourceSettingsFingerprint() const
{
    // Adds the level to the structure string, so a change of level alone alters this fingerprint
    // but leaves the structure fingerprint as it was.
    return sourceStructureFingerprint() + QStringLiteral("|sourceValueBase=%1").arg(num(sourceValueInBaseUnits()));
}

QString SourceMeterForm::measureSettingsFingerprint() const
{
    // The source mode is part of this string because every measure call below is sent for one
    // mode; switching modes therefore counts as a measure change too.
    return QStringList{QStringLiteral("sourceMode=%1").arg(isCurrentSourceMode() ? 1 : 0),
                       QStringLiteral("measureMode=%1").arg(m_readModeCombo->currentText()),
                       QStringLiteral("measureRangeMode=%1").arg(m_measureRangeModeCombo->currentText()),
                       QStringLiteral("measureRangeBase=%1").arg(num(measureRangeInBaseUnits())),
                       QStringLiteral("nplc=%1").arg(num(selectedNplc())),
                       QStringLiteral("autoZero=%1").arg(m_autoZeroCombo->currentText()),
                       QStringLiteral("terminal=%1").arg(m_terminalCombo->currentData().toString()),
                       QStringLiteral("wireMode=%1").arg(m_wiringCombo->currentText())}
        .join(QLatin1Char('|'));
}

void SourceMeterForm::rememberAppliedSettings()
{
    // Called only after a push has succeeded, so the stored strings describe what the instrument
    // was last given; onApplySourceSettings compares the stored structure against the panel.
    m_appliedSourceStructure = sourceStructureFingerprint();
    m_appliedSourceSettings = sourceSettingsFingerprint();
    m_appliedMeasureSettings = measureSettingsFingerprint();
}

// ------------------------------------------------------------- checks

bool SourceMeterForm::guardOutputBeforeApply(QString *error, const QString &action)
{
    // Only an output already off lets the apply go ahead without touching the instrument. An
    // unknown state is reported as not connected. A failed read is refused with the device
    // message, or with a fallback when that message is empty.
    const SourceMeterOutputStateResult state = readOutputState(m_driver);
    switch (state.state) {
    case SourceMeterOutputStateResult::OutputStateUnknown:
        setError(error, QStringLiteral("源表未连接"));
        return false;
    case SourceMeterOutputStateResult::OutputStateReadFailed:
        setError(error, QStringLiteral("%1前无法确认源表输出状态: %2")
                            .arg(action, state.message.isEmpty() ? QStringLiteral("设备未返回有效状态") : state.message));
        return false;
    case SourceMeterOutputStateResult::OutputStateOff:
        return true;
    default:
        break;
    }
    // Every other state, an output that is on included, is switched off first, and only a
    // confirmed off lets the apply continue. The log notes that the output stays off afterwards.
    const SourceMeterOutputOffResult off = confirmOutputOff();
    if (off.state != SourceMeterOutputOffResult::OutputOffConfirmed) {
        setError(error, QStringLiteral("%1前无法确认源表输出已关闭: %2").arg(action, off.message));
        return false;
    }
    writeLog(0, QStringLiteral("%1前已安全关闭源表输出；完成后保持关闭").arg(action));
    return true;
}

bool SourceMeterForm::checkFixedMeasureRange(QString *error)
{
    // Protection is checked only for model id 0 or a Keithley 2400 with a fixed measure range,
    // comparing that range against the compliance limit; in every other case any old message is
    // cleared and the check passes.
    if ((selectedModelId() == 0 || isKeithley2400Model()) && m_measureRangeModeCombo->currentText() == FixedRange)
        return checkFixedRangeProtection(measureRangeInBaseUnits(), limitInBaseUnits(), error);
    if (error)
        error->clear();
    return true;
}

// Widens a fixed source range that cannot hold the given magnitude; a negative magnitude takes the
// panel's current level instead. It never narrows a range, and it does nothing in auto mode.
void SourceMeterForm::adjustFixedSourceRange(double magnitude)
{
    if (m_sourceRangeModeCombo->currentText() != FixedRange)
        return;
    const double b = magnitude >= 0 ? magnitude : std::abs(sourceValueInBaseUnits());
    // Levels at or below 1e-12 fit any range, so nothing changes.
    if (b <= 1e-12)
        return;
    const double c = std::abs(m_sourceRangeCombo->currentData().toDouble());
    // A slack of 1e-9 of the level, floored at 1e-15, absorbs rounding. With level 1.0 and range
    // 1.0, d = 1e-9 and 1.0 <= 1.000000001, so the range is kept.
    const double d = std::max(b * 1e-9, 1e-15);
    if (b <= c + d)
        return;
    int best = -1;
    double bestValue = 0;
    // Picks the smallest range that covers b, whatever the item order. With items 0.2, 2 and 20
    // and b = 1.5, only 2 and 20 qualify, and 2 wins.
    for (int i = 0; i < m_sourceRangeCombo->count(); ++i) {
        const double g = std::abs(m_sourceRangeCombo->itemData(i).toDouble());
        if (b <= g + d && (best < 0 || g < bestValue)) {
            best = i;
            bestValue = g;
        }
    }
    const QString oldText = m_sourceRangeCombo->currentText();
    if (best >= 0) {
        m_sourceRangeCombo->setCurrentIndex(best);
        writeLog(0, QStringLiteral("固定源量程 %1 小于当前源输出值 %2，已自动调整为 %3")
                        .arg(oldText, QString::number(b, 'g', 8), m_sourceRangeCombo->currentText()));
    } else {
        // When no range covers the level, the combo falls back to auto range, logged at level 1
        // rather than 0.
        m_sourceRangeModeCombo->setCurrentText(AutoRange);
        writeLog(1, QStringLiteral("固定源量程 %1 小于当前源输出值 %2，且未找到可覆盖量程，已切换为自动量程")
                        .arg(oldText, QString::number(b, 'g', 8)));
    }
}

bool SourceMeterForm::checkLimitValue(QString *error) const
{
    // Named as the panel names the field ("限流", "限压"), in its unit.
    const QString field = m_limitLabel->text();
    const QString unit = m_limitUnitCombo->currentText();
    const double limit = limitInBaseUnits();
    // The negated comparison also refuses a NaN limit, which a plain limit <= 0 would let through.
    if (!(limit > 0)) {
        setError(error, QStringLiteral("%1必须大于 0（当前 %2 %3）")
                            .arg(field, QString::number(m_limitSpin->value(), 'g', 6), unit));
        return false;
    }
    const double least = SourceMeterPanel::leastLimit(family(), isCurrentSourceMode());
    // The relative slack of 1e-9 keeps a limit equal to the model's least, after unit conversion,
    // from being refused.
    if (limit < least * (1 - 1e-9)) {
        // Converts the least back into the panel's limit unit for the message; a factor near zero
        // is treated as 1. If the unit's factor were 1e-3, a least of 1e-6 would print as 0.001.
        const double factor = std::abs(m_limitUnitCombo->currentData().toDouble()) <= 1e-12
                                  ? 1.0
                                  : m_limitUnitCombo->currentData().toDouble();
        setError(error, QStringLiteral("%1 %2 %3 低于 %4 允许的最小值 %5 %3")
                            .arg(field, QString::number(m_limitSpin->value(), 'g', 6), unit,
                                 m_modelCombo->currentText().trimmed(), QString::number(least / factor, 'g', 6)));
        return false;
    }
    return true;
}

bool SourceMeterForm::checkLevelInFixedRange(double level, QString *error) const
{
    // Uses the same tolerance as adjustFixedSourceRange, but only reports and never changes the
    // range; auto range always passes.
    if (m_sourceRangeModeCombo->currentText() != FixedRange)
        return true;
    const double b = std::abs(level);
    const double c = std::abs(m_sourceRangeCombo->currentData().toDouble());
    if (b <= c + std::max(b * 1e-9, 1e-15))
        return true;
    const bool current = isCurrentSourceMode();
    setError(error, QStringLiteral("源输出值 %1 超出固定源量程 %2")
                        .arg(current ? SourceMeterPanel::formatMilliamps(level) : SourceMeterPanel::formatVolts(level),
                             m_sourceRangeCombo->currentText()));
    return false;
}

void SourceMeterForm::adoptInstrumentRange(QComboBox *combo, double actual, const QString &what)
{
    // Two values count as the same range within 1e-6 of the larger one, so 2 and 2.0000001 match
    // but 2 and 2.1 do not.
    const auto same = [actual](double range) {
        return std::abs(actual - std::abs(range)) <= 1e-6 * std::max(actual, std::abs(range));
    };
    // Nothing is logged when the instrument kept the selected range. Otherwise the combo moves to
    // the first matching item, and if no item matches the combo stays and the log names the raw
    // value.
    if (same(combo->currentData().toDouble()))
        return;
    const QString old = combo->currentText();
    QString used = QString::number(actual, 'g', 6);
    for (int i = 0; i < combo->count(); ++i) {
        if (same(combo->itemData(i).toDouble())) {
            combo->setCurrentIndex(i);
            used = combo->currentText();
            break;
        }
    }
    writeLog(1, QStringLiteral("%1 %2 不是 %3 具有的量程，仪器实际使用 %4")
                    .arg(what, old, m_driver->model().trimmed(), used));
}

bool SourceMeterForm::sendFixedSourceRange(int mode, QString *error)
{
    double actual = 0;
    // The range is set and then read back, so the combo ends up showing what the instrument
    // actually chose; either driver failure stops with the driver's message.
    if (!m_driver->setSourceRange(mode, m_sourceRangeCombo->currentData().toDouble(), error)
        || !m_driver->querySourceRange(mode, &actual, error))
        return false;
    adoptInstrumentRange(m_sourceRangeCombo, actual, QStringLiteral("固定源量程"));
    return true;
}

bool SourceMeterForm::sendFixedMeasureRange(int mode, QString *error)
{
    double actual = 0;
    // Same pattern as the source range, but the value sent is the measure range in base units
    // rather than the combo's data.
    if (!m_driver->setMeasureRange(mode, measureRangeInBaseUnits(), error)
        || !m_driver->queryMeasureRange(mode, &actual, error))
        return false;
    adoptInstrumentRange(m_measureRangeCombo, actual, QStringLiteral("固定测量量程"));
    return true;
}

// ------------------------------------------------------------- pushes

bool SourceMeterForm::writeSourceSide(QString *error)
{
    // 1 stands for a current source and 0 for a voltage source in every driver call below.
    const int mode = isCurrentSourceMode() ? 1 : 0;
    const bool sourceAuto = m_sourceRangeModeCombo->currentText() == AutoRange;
    const bool measureAuto = m_measureRangeModeCombo->currentText() == AutoRange;
    // Each step runs only if every earlier one succeeded, so the first failure leaves all later
    // settings unsent on the instrument.
    if (!m_driver->setSourceFunction(mode, error)
        || !m_driver->setSourceReadback(mode, m_readModeCombo->currentText() == QStringLiteral("高精度模式"), error)
        || !m_driver->setSourceAutoRange(mode, sourceAuto, error))
        return false;
    if (m_sourceRangeModeCombo->currentText() == FixedRange && !sendFixedSourceRange(mode, error))
        return false;
    if (!m_driver->setMeasureAutoRange(mode, measureAuto, error))
        return false;
    // The auto-range low limit is only sent together with auto measure range.
    if (measureAuto && !m_driver->setMeasureAutoRangeLowLimit(mode, error))
        return false;
    if (m_measureRangeModeCombo->currentText() == FixedRange && !sendFixedMeasureRange(mode, error))
        return false;
    // Compliance goes last; the level is never written here, and callers send it separately.
    return m_driver->setCompliance(mode, limitInBaseUnits(), error);
}

bool SourceMeterForm::writeMeasureSettings(QString *error)
{
    const int mode = isCurrentSourceMode() ? 1 : 0;
    const bool measureAuto = m_measureRangeModeCombo->currentText() == AutoRange;
    // Re-sends only the measure side. It skips the source function, the source range and the
    // compliance, so it can follow a level write in applyOutputSettings or stand alone in
    // applyMeasureSettings.
    if (!m_driver->setSourceReadback(mode, m_readModeCombo->currentText() == QStringLiteral("高精度模式"), error)
        || !m_driver->setMeasureAutoRange(mode, measureAuto, error))
        return false;
    if (measureAuto && !m_driver->setMeasureAutoRangeLowLimit(mode, error))
        return false;
    if (m_measureRangeModeCombo->currentText() == FixedRange && !sendFixedMeasureRange(mode, error))
        return false;
    return writeMeasureTail(error);
}

bool SourceMeterForm::writeMeasureTail(QString *error)
{
    // The filter is always forced off with a count of 1 whatever the panel shows; remote sense is
    // on only for the four-wire wiring text.
    return m_driver->setNplc(selectedNplc(), error) && m_driver->setFilter(QStringLiteral("OFF"), 1, error)
           && m_driver->setAutoZero(m_autoZeroCombo->currentText(), error)
           && m_driver->setTerminal(m_terminalCombo->currentData().toString(), error)
           && m_driver->setRemoteSense(m_wiringCombo->currentText() == QStringLiteral("四线制"), error);
}

bool SourceMeterForm::requireLink(QString *error)
{
    if (!linked()) {
        setError(error, QStringLiteral("源表未连接"));
        return false;
    }
    // While a sweep holds the instrument nothing else is sent to it.
    return !refusedBySweep(error);
}

bool SourceMeterForm::pushFailed(QString *error, const QString &text, bool interactive, const QString &logFormat)
{
    // Always returns false so callers can return it directly. Interactive calls report the text to
    // the user. Silent calls log it, filled into logFormat when one is given, and log nothing when
    // the text is empty.
    setError(error, text);
    if (interactive)
        reportError(text);
    else if (!text.isEmpty())
        writeLog(1, logFormat.isEmpty() ? text : logFormat.arg(text));
    return false;
}

void SourceMeterForm::finishApply(QString *error)
{
    // A fresh reading is taken only while the output indicator is on.
    saveAllSettings();
    updateQuickPanel();
    if (outputIndicatorOn())
        onReadNow();
    if (error)
        error->clear();
}

bool SourceMeterForm::pushMeasurementSettings(QString *error, bool interactive, double sourcePeak)
{
    QString text;
    // Unlike the applies below, even a missing link goes through pushFailed here, so it is
    // reported or logged.
    auto failed = [&](const QString &logFormat) { return pushFailed(error, text, interactive, logFormat); };
    if (!requireLink(&text))
        return failed({});
    // The checks need no instrument: a value it cannot take is refused
    // before anything, the output guard included, is sent.
    if (!checkFixedMeasureRange(&text) || !checkLimitValue(&text)
        || !guardOutputBeforeApply(&text, QStringLiteral("完整下发测量设置")))
        return failed({});
    // sourcePeak lets the fixed source range cover the largest level of the coming run, not just
    // the panel's level.
    adjustFixedSourceRange(sourcePeak);
    // A failure to clear status stops the push before any setting is written, and is logged with
    // its own format.
    if (!m_driver->clearStatus(&text))
        return failed(QStringLiteral("测量前清理源表错误/overflow 状态失败: %1"));
    // writeMeasureTail is enough after writeSourceSide, which already sent the readback and the
    // measure range. Unlike the applies, this push neither saves settings nor calls finishApply.
    if (!writeSourceSide(&text) || !writeMeasureTail(&text))
        return failed(QStringLiteral("静默下发测量前源表设置失败: %1"));
    if (error)
        error->clear();
    rememberAppliedSettings();
    // The push does not send the level; what the panel shows as the level
    // reaches the instrument with the next switch-on or service command.
    m_checkNextLevel = true;
    return true;
}

bool SourceMeterForm::applyOutputSettings(QString *error, bool interactive)
{
    // Link failures only fill error, even in interactive mode, because requireLink bypasses
    // pushFailed.
    if (!requireLink(error))
        return false;
    QString text;
    auto failed = [&](const QString &logFormat) { return pushFailed(error, text, interactive, logFormat); };
    if (!checkLimitValue(&text))
        return failed({});
    if (!guardOutputBeforeApply(&text, QStringLiteral("应用输出设置")))
        return failed({});
    // Order matters: the limit is checked, the output is guarded off, and the range is widened to
    // the level. Only then are the measure range and the level checked against the range that may
    // have just changed.
    adjustFixedSourceRange();
    if (!checkFixedMeasureRange(&text) || !checkLevelInFixedRange(sourceValueInBaseUnits(), &text))
        return failed({});
    const double level = sourceValueInBaseUnits();
    if (!writeSourceSide(&text)
        || !(isCurrentSourceMode() ? m_driver->setSourceCurrentLevel(level, &text)
                                   : m_driver->setSourceVoltageLevel(level, &text)))
        return failed(QStringLiteral("静默下发输出设置失败: %1"));
    // At this point the level is already on the instrument, so the message is prefixed to say so;
    // an empty log format makes the log show the prefixed text.
    if (!writeMeasureSettings(&text)) {
        text = QStringLiteral("输出设置已下发，但恢复测量设置失败: %1").arg(text);
        return failed({});
    }
    writeLog(0, QStringLiteral("基础输出设置已应用，测量设置已恢复"));
    finishApply(error);
    // The fingerprints are only stored on full success; any failure keeps the previous ones, so a
    // later live update still compares against the last good push.
    rememberAppliedSettings();
    return true;
}

bool SourceMeterForm::applyMeasureSettings(QString *error, bool interactive)
{
    if (!requireLink(error))
        return false;
    QString text;
    // There is no output guard here, so measure settings can be sent while the output is on. Only
    // the measure fingerprint is refreshed, and the source fingerprints stay as they were.
    if (!checkFixedMeasureRange(&text) || !writeMeasureSettings(&text))
        return pushFailed(error, text, interactive, QStringLiteral("静默下发测量设置失败: %1"));
    writeLog(0, QStringLiteral("测量设置已应用"));
    finishApply(error);
    m_appliedMeasureSettings = measureSettingsFingerprint();
    return true;
}

bool SourceMeterForm::applySourceLevelLive(QString *error)
{
    if (!requireLink(error))
        return false;
    const double v = sourceValueInBaseUnits();
    QString text;
    // The output stays on: the range cannot change now, so a level it
    // cannot hold is refused; one the instrument refuses is reported.
    if (!checkLevelInFixedRange(v, &text) || !m_driver->setSourceLevel(isCurrentSourceMode() ? 1 : 0, v, &text)
        || !m_driver->checkErrorQueue(&text)) {
        setError(error, text);
        return false;
    }
    // Only the level fingerprint moves; the caller has already checked that the structure equals
    // the applied one.
    m_appliedSourceSettings = sourceSettingsFingerprint();
    saveAllSettings();
    updateQuickPanel();
    writeLog(0, QStringLiteral("源表输出保持开启，目标%1已实时更新为 %2")
                    .arg(isCurrentSourceMode() ? QStringLiteral("电流") : QStringLiteral("电压"),
                         QString::number(v, 'g', 12)));
    if (error)
        error->clear();
    onReadNow();
    return true;
}

void SourceMeterForm::showFeedback(QLabel *label, QTimer *timer)
{
    // Stopping before starting restarts the timer, so repeated applies keep the label up from the
    // latest click; raise puts it above its siblings.
    timer->stop();
    label->show();
    label->raise();
    timer->start();
}

void SourceMeterForm::onApplySourceSettings()
{
    QString busy;
    // A running sweep is refused first, before the output state is read.
    if (refusedBySweep(&busy)) {
        reportError(busy);
        return;
    }
    const SourceMeterOutputStateResult state = readOutputState(m_driver);
    switch (state.state) {
    case SourceMeterOutputStateResult::OutputStateUnknown:
        reportError(QStringLiteral("源表未连接"));
        return;
    case SourceMeterOutputStateResult::OutputStateReadFailed:
        reportError(QStringLiteral("无法确认源表输出状态，已取消应用输出设置。%1")
                        .arg(state.message.isEmpty() ? QString() : QStringLiteral("\n\n") + state.message));
        return;
    case SourceMeterOutputStateResult::OutputStateOn: {
        // An empty stored structure also refuses, since it means no full apply has succeeded since
        // the fingerprints began, so there is nothing to compare the panel with.
        if (m_appliedSourceStructure.isEmpty() || m_appliedSourceStructure != sourceStructureFingerprint()) {
            reportError(QStringLiteral("源表输出保持开启，本次设置未应用。源模式、源量程或保护值发生了变化，请先手动关闭输出，再应用这些结构设置。"));
            return;
        }
        QString error;
        if (!applySourceLevelLive(&error)) {
            reportError(error.isEmpty() ? QStringLiteral("实时更新源表目标值失败") : error);
            return;
        }
        showFeedback(m_sourceFeedback, m_sourceFeedbackTimer);
        return;
    }
    default:
        // Covers an output that is off and any other state; applyOutputSettings reads the state
        // again in its own guard.
        if (applyOutputSettings(nullptr, true))
            showFeedback(m_sourceFeedback, m_sourceFeedbackTimer);
        return;
    }
}

void SourceMeterForm::onApplyMeasureSettings()
{
    QString busy;
    if (refusedBySweep(&busy)) {
        reportError(busy);
        return;
    }
    // Feedback appears only when the whole apply succeeded; failures are already reported by
    // pushFailed.
    if (applyMeasureSettings(nullptr, true))
        showFeedback(m_measureFeedback, m_measureFeedbackTimer);
}

// ------------------------------------------------------------- other pages

bool SourceMeterForm::applySettingsBeforeMeasurement(bool currentSource, double value, const QString &module,
                                                     QString *error, double planPeak)
{
    // Sets the panel to the caller's mode, with current in mA and voltage in V, and to the
    // caller's level given in SI units. It checks the level and the run's peak against the spin
    // limits, widens a fixed range, and then pushes silently.
    if (!requireLink(error))
        return false;
    const QString name = module.isEmpty() ? QStringLiteral("外部模块") : module;
    {
        // The files follow the panel once it shows the caller's mode and level.
        const SaveHold hold(*this);
        m_savePending = true;
        // Raised for the whole block and restored on every return inside it, refusals included.
        LoadingScope loading(m_loading);
        m_sourceModeCombo->setCurrentText(currentSource ? QStringLiteral("源电流") : QStringLiteral("源电压"));
        // Called once after each change, before the unit factor and the spin limits are read
        // below.
        updateModeDependentUi();
        m_valueUnitCombo->setCurrentText(currentSource ? QStringLiteral("mA") : QStringLiteral("V"));
        updateModeDependentUi();
        const double factor = m_valueUnitCombo->currentData().toDouble();
        // A factor near zero passes the SI value through unchanged; with a factor of 1e-3, a value
        // of 0.005 becomes 5 in the panel's unit.
        const auto inUnit = [factor](double si) { return std::abs(factor) <= 1e-12 ? si : si / factor; };
        const double x = inUnit(value);
        const auto beyond = [this](double level) {
            // A slack of 1e-9 of the level, floored at 1e-12, keeps a value equal to a spin bound
            // from counting as beyond it.
            const double t = std::max(std::abs(level) * 1e-9, 1e-12);
            return level < m_valueSpin->minimum() - t || level > m_valueSpin->maximum() + t;
        };
        const auto allowed = [this] {
            return QStringLiteral("%1 ~ %2 %3")
                .arg(QString::number(m_valueSpin->minimum(), 'f', m_valueSpin->decimals()),
                     QString::number(m_valueSpin->maximum(), 'f', m_valueSpin->decimals()),
                     m_valueUnitCombo->currentText());
        };
        if (beyond(x)) {
            setError(error, QStringLiteral("%1源输出值超出当前源表 %2 允许范围: %3")
                                .arg(name, m_modelCombo->currentText().trimmed(), allowed()));
            return false;
        }
        // The run's largest level (either sign) is held to the same range
        // before anything is sent: a run that would only reach it later is
        // refused now, with nothing switched on.
        const double peak = std::abs(inUnit(planPeak));
        // Both signs are tested because the spin range may be uneven: a peak of 3 is checked as
        // both 3 and -3.
        if (beyond(peak) || beyond(-peak)) {
            setError(error, QStringLiteral("%1最大源输出值 %2 %3 超出当前源表 %4 允许范围: %5")
                                .arg(name, QString::number(peak, 'g', 12), m_valueUnitCombo->currentText(),
                                     m_modelCombo->currentText().trimmed(), allowed()));
            return false;
        }
        m_valueSpin->setValue(x);
        updateQuickPanel();
        // A fixed source range must hold every level of the caller's run,
        // not only the first one; otherwise each later step is refused.
        adjustFixedSourceRange(std::max(std::abs(value), std::abs(planPeak)));
    }
    QString text;
    // Silent push: failures are logged inside it and also returned here, prefixed with the module
    // name.
    if (!pushMeasurementSettings(&text, false)) {
        setError(error, QStringLiteral("%1测量前源表设置下发失败: %2").arg(name, text));
        return false;
    }
    writeLog(0, QStringLiteral("%1测量前源表设置已下发: 源量程模式=%2, 源量程=%3, 测量量程模式=%4, 测量量程=%5, NPLC=%6")
                    .arg(name, m_sourceRangeModeCombo->currentText(), m_sourceRangeCombo->currentText(),
                         m_measureRangeModeCombo->currentText(), m_measureRangeCombo->currentText(),
                         QString::number(selectedNplc(), 'g', 8)));
    if (error)
        error->clear();
    rememberAppliedSettings();
    return true;
}

bool SourceMeterForm::applyModuleOutputSettings(int sourceMode, double output, double limit, const QString &module,
                                                QString *error)
{
    // Link failures return before the panel is touched; later refusals leave the panel showing the
    // caller's values.
    if (!requireLink(error))
        return false;
    const QString name = module.isEmpty() ? QStringLiteral("外部模块") : module;
    // Any mode other than 0 is treated as a current source, and the limit unit is the opposite
    // quantity of the source.
    const bool voltage = sourceMode == 0;
    {
        // The files follow the panel once it shows the caller's mode, level
        // and limit (also when a value is refused).
        const SaveHold hold(*this);
        m_savePending = true;
        LoadingScope loading(m_loading);
        m_sourceModeCombo->setCurrentText(voltage ? QStringLiteral("源电压") : QStringLiteral("源电流"));
        updateModeDependentUi();
        m_valueUnitCombo->setCurrentText(voltage ? QStringLiteral("V") : QStringLiteral("mA"));
        m_limitUnitCombo->setCurrentText(voltage ? QStringLiteral("mA") : QStringLiteral("V"));
        updateModeDependentUi();
        QString text;
        if (!checkValueInRange(m_valueSpin, m_valueUnitCombo, output, QStringLiteral("源输出值"), name, &text)
            || !checkValueInRange(m_limitSpin, m_limitUnitCombo, limit, QStringLiteral("限制值"), name, &text)) {
            setError(error, text);
            return false;
        }
        updateQuickPanel();
    }
    QString text;
    // A silent full apply, so the output guard, the range widening and the fingerprint recording
    // all happen inside applyOutputSettings.
    if (!applyOutputSettings(&text, false)) {
        setError(error, QStringLiteral("%1源表设置下发失败: %2").arg(name, text));
        return false;
    }
    writeLog(0, QStringLiteral("%1源表设置已覆盖源表模块输出设置: %2, 输出=%3, 限制=%4")
                    .arg(name, voltage ? QStringLiteral("电压源") : QStringLiteral("电流源"),
                         QString::number(output, 'g', 8), QString::number(limit, 'g', 8)));
    return true;
}
