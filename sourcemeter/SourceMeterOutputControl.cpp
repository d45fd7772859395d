/*
 * Implements the output-safety helpers on top of SourceMeterOutputControl: reading the output
 * state, switching the output off with read-back confirmation, parsing on/off replies and checking
 * a protection limit against a fixed range. The helpers use only isConnected, isLinkLost,
 * setOutputEnabled and queryOutputEnabled, so any implementation of the interface works with them.
 * Results carry the fixed SourceMeterOutputTexts messages so callers can compare them.
 */
#include "sourcemeter/SourceMeterOutputControl.h"

#include <QtGlobal>

#include <cmath>

namespace {

QString joined(const QString &first, const QString &second)
{
    // An empty first text yields only the second, so no leading blank appears: ("", "X") gives "X"
    // and ("A", "X") gives "A X".
    return first.isEmpty() ? second : first + QLatin1Char(' ') + second;
}

// Unreachable; `sent` when the off command went out before the link was
// found gone (only then does the result speak of a broken exchange).
SourceMeterOutputOffResult unreachable(bool linkLost, bool sent)
{
    SourceMeterOutputOffResult r;
    r.state = SourceMeterOutputOffResult::OutputOffUnreachable;
    r.linkLost = linkLost;
    r.message = QString::fromUtf8(sent ? SourceMeterOutputTexts::LinkLost : SourceMeterOutputTexts::NotConnected);
    return r;
}

} // namespace

SourceMeterOutputStateResult readOutputState(SourceMeterOutputControl *control)
{
    SourceMeterOutputStateResult r;
    // A null or disconnected control gets the default Unknown state with an empty message, and
    // nothing is sent.
    if (!control || !control->isConnected())
        return r;
    bool on = false;
    QString error;
    if (control->queryOutputEnabled(&on, &error)) {
        r.state = on ? SourceMeterOutputStateResult::OutputStateOn : SourceMeterOutputStateResult::OutputStateOff;
        return r;
    }
    r.state = SourceMeterOutputStateResult::OutputStateReadFailed;
    r.message = error.isEmpty() ? QString::fromUtf8(SourceMeterOutputTexts::ReadbackFailed) : error;
    return r;
}

SourceMeterOutputOffResult confirmSourceMeterOutputOff(SourceMeterOutputControl *control)
{
    // Nothing can be sent: the output state cannot be confirmed, whether
    // the link was never there or broke earlier (then linkLost tells the
    // caller that the output may still be on).
    if (!control)
        return unreachable(false, false);
    if (!control->isConnected())
        return unreachable(control->isLinkLost(), false);

    // A failed off command does not end the check. Its text only prefixes the result message,
    // because the read-back alone decides whether the output is off.
    QString offText;
    if (!control->setOutputEnabled(false, &offText) && offText.isEmpty())
        offText = QString::fromUtf8(SourceMeterOutputTexts::OffCommandFailed);

    bool on = true;
    QString readText;
    const bool read = control->queryOutputEnabled(&on, &readText);
    SourceMeterOutputOffResult r;
    if (read && !on) {
        r.state = SourceMeterOutputOffResult::OutputOffConfirmed;
        return r;
    }
    if (read) {
        r.state = SourceMeterOutputOffResult::OutputOffUnconfirmed;
        r.message = joined(offText, QString::fromUtf8(SourceMeterOutputTexts::StillEnabled));
        return r;
    }
    // A failed read-back is split by asking isConnected again. Still connected means the query
    // failed on a working link (Unconfirmed); otherwise the link broke during the check and the
    // LinkLost text applies.
    if (control->isConnected()) {
        r.state = SourceMeterOutputOffResult::OutputOffUnconfirmed;
        r.message = joined(offText, readText.isEmpty() ? QString::fromUtf8(SourceMeterOutputTexts::ReadbackFailed)
                                                        : readText);
        return r;
    }
    // The link broke during the check: nothing confirms the switch-off.
    return unreachable(true, true);
}

bool parseOnOff(const QString &text, bool *on)
{
    if (!on)
        return false;
    const QString t = text.trimmed().toUpper();
    if (t == QLatin1String("ON") || t == QLatin1String("OFF")) {
        *on = t == QLatin1String("ON");
        return true;
    }
    bool ok = false;
    // A numeric reply passes only when it is exactly 1 or 0: "1", "0" and "1.0E+00" parse, while
    // "0.5", "2", NaN and infinity are refused.
    const double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return false;
    if (v == 1.0 || v == 0.0) {
        *on = v == 1.0;
        return true;
    }
    return false;
}

bool checkFixedRangeProtection(double fixedRange, double protection, QString *error)
{
    const double range = std::fabs(fixedRange);
    const double limit = std::fabs(protection);
    if (!std::isfinite(range) || !std::isfinite(limit) || range == 0.0 || limit == 0.0) {
        if (error)
            *error = QStringLiteral("固定测量量程和保护值必须为有效正数");
        return false;
    }
    // A tiny relative and absolute slack absorbs rounding. Range 0.1 gives a maximum of 0.105, so
    // protection 0.105 passes, while 0.11 fails with a message listing the range, the limit and
    // the maximum.
    const double maximum = 1.05 * range;
    if (limit <= maximum + maximum * 1e-9 + 1e-15) {
        if (error)
            error->clear();
        return true;
    }
    if (error) {
        *error = QStringLiteral("Keithley 2400/2450 固定测量量程与保护值不兼容：固定测量量程=%1，保护值=%2，"
                                "当前量程允许的最大保护值=%3。请选择自动量程、增大固定量程或降低保护值。")
                     .arg(QString::number(range, 'g', 12), QString::number(limit, 'g', 12),
                          QString::number(maximum, 'g', 12));
    }
    return false;
}
