// Readings of the four dialects (the fast voltage-current pair and the full
// reading with output state, set value, ranges and compliance), the checks
// of a Keithley 2400 reading, the sweep step and the list of a sweep's set
// values.

#include "sourcemeter/SourceMeterOperation.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QThread>

#include <cmath>

namespace {

// Replies of several values: commas, tabs and blanks between them.
const QRegularExpression &valueSeparators()
{
    // Built once on first use and then shared. Any run of commas, tabs or blanks counts as one
    // separator, so "1.2, 3.4" splits into two parts; callers still pass SkipEmptyParts so that a
    // leading separator yields no empty part.
    static const QRegularExpression separators(QStringLiteral("[,\\t\\s]+"));
    return separators;
}

// A number an instrument sends for a reading it could not make (overflow,
// no data): +9.9E37, +9.91E37, or anything not finite.
bool isInvalidReading(double value)
{
    // Any value above 1e30 in magnitude counts as invalid, which catches the 9.9E37 marker while a
    // real reading, which is far smaller, passes. NaN and infinities fail std::isfinite.
    return !std::isfinite(value) || std::fabs(value) > 1e30;
}

SourceMeterReading startReading()
{
    SourceMeterReading reading;
    // The timestamp is taken before any query is sent, so it marks when the reading was requested,
    // not when the reply arrived.
    reading.timestamp = QDateTime::currentDateTime();
    return reading;
}

QString number12(double value)
{
    // Twelve significant digits in 'g' form, so 0.5 prints as "0.5" and 1e-7 as "1e-07". It is
    // used only to put numbers into status and log texts.
    return QString::number(value, 'g', 12);
}

// The pause between the two attempts of read2400WithRetry.
constexpr int Retry2400DelayMs = 150;
// The longest single sleep while a sweep point settles, which bounds how long a stop request can
// go unnoticed.
constexpr int SettleSliceMs = 50;

} // namespace

// ---------------------------------------------------------------- optional queries

bool SourceMeterOperation::queryOptionalFlag(const QString &command, bool *out)
{
    // Returns false for a null out or a failed query, and then *out keeps its old value, so a
    // reading field keeps its default. A failure is only logged at level 1 and does not go through
    // setFailure.
    if (!out)
        return false;
    QString reply;
    QString error;
    if (!query(command, &reply, &error, 32, true)) {
        emitLog(1, QStringLiteral("可选查询失败: %1 -> %2").arg(command.trimmed(), error));
        return false;
    }
    // The reply is upper-cased first, so "1", "on" and "ON" give true. Any other answer, "0" or
    // unexpected text alike, gives false, yet the call still returns true.
    const QString t = reply.trimmed().toUpper();
    *out = t == QLatin1String("1") || t == QLatin1String("ON");
    return true;
}

bool SourceMeterOperation::queryOptionalNumber(const QString &command, double *out)
{
    if (!out)
        return false;
    QString error;
    // queryDouble reports failure only through the error text. With an empty error the value is
    // stored as it came, with no overflow check as the readings have.
    const double value = queryDouble(command, &error);
    if (!error.isEmpty()) {
        emitLog(1, QStringLiteral("可选查询失败: %1 -> %2").arg(command.trimmed(), error));
        return false;
    }
    *out = value;
    return true;
}

// ---------------------------------------------------------------- Keithley 2400

bool SourceMeterOperation::check2400Reading(int sourceMode, double volts, double amps, int statusWord,
                                            bool statusValid, QString *message, bool logTrip)
{
    // All checks run and every problem is collected, so the joined message names each one rather
    // than only the first.
    QStringList problems;
    if (isInvalidReading(volts) || isInvalidReading(amps))
        problems << QStringLiteral("SCPI2400_OVERFLOW: 源表返回非有限或 overflow 读数");
    // Bits of the status word are tested only when the reply carried one: 1 is measurement
    // overflow, 16 over-voltage protection, 8 compliance and 65536 range compliance.
    if (statusValid) {
        if (statusWord & 1)
            problems << QStringLiteral("SCPI2400_OVERFLOW: 2400 状态字提示测量超量程");
        if (statusWord & 16)
            problems << QStringLiteral("2400 过压保护");
        if (statusWord & 8)
            problems << QStringLiteral("SCPI2400_COMPLIANCE: 2400 已进入 compliance/限流限压状态");
        if (statusWord & 65536)
            problems << QStringLiteral("SCPI2400_COMPLIANCE: 2400 已进入 range compliance 状态");
    }
    // This check does not depend on the status word: any current magnitude above 1.02 A is treated
    // as overflow.
    if (std::fabs(amps) > 1.02)
        problems << QStringLiteral("SCPI2400_OVERFLOW: 2400 电流读数超过 1A 量级，疑似满量程/overflow");
    double compliance = 0;
    bool complianceValid = false;
    {
        // The compliance and its valid flag are copied together under m_stateLock, so both come
        // from the same update.
        QMutexLocker lock(&m_stateLock);
        compliance = m_lastCompliance;
        complianceValid = m_lastComplianceValid;
    }
    // Source mode 1 is the current source, so the measured voltage is compared with the
    // compliance. Otherwise the measured current is. Example: with a 0.1 A limit, 0.1025 A exceeds
    // 0.1 × 1.02 = 0.102 and is flagged, while 0.101 A passes.
    if (complianceValid && compliance > 0) {
        const bool currentSource = sourceMode == 1;
        const double measured = currentSource ? std::fabs(volts) : std::fabs(amps);
        if (measured > compliance * 1.02 + 1e-12)
            problems << QStringLiteral("SCPI2400_COMPLIANCE: 实测%1 %2 超过设定保护值 %3")
                            .arg(currentSource ? QStringLiteral("电压") : QStringLiteral("电流"), number12(measured),
                                 number12(compliance));
    }
    if (problems.isEmpty())
        return true;
    // The problems are joined with the full-width semicolon U+FF1B.
    const QString text = problems.join(QChar(0xFF1B));
    if (message)
        *message = text;
    // Only a trip that is to be logged records a failure and a level-2 log. Otherwise the text
    // goes back through *message alone, so the caller can retry silently.
    if (logTrip) {
        setFailure(text, nullptr);
        emitLog(2, QStringLiteral("[SCPI2400_PROTECTION_TRIP] %1").arg(text));
    }
    return false;
}

bool SourceMeterOperation::read2400WithRetry(int sourceMode, double *volts, double *amps, QString *error)
{
    if (!volts || !amps) {
        setFailure(QStringLiteral("2400 READ? 输出参数无效"), error);
        return false;
    }
    // At most two attempts are made. Only a reading that fails check2400Reading is retried; a
    // failed query or an unparsable reply returns at once.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        QString reply;
        QString queryError;
        if (!query(QStringLiteral(":READ?\n"), &reply, &queryError, 256, true)) {
            // A 2400 that cannot read answers nothing and queues its reason
            // (+803 with the output off): report that, not only the time-out.
            QString reason;
            // The error queue is read only while connected. Its reason is appended only when the
            // queue reported an error whose text is non-empty and differs from the query error, so
            // the same text never appears twice.
            if (isConnected() && !checkErrorQueue(&reason) && !reason.isEmpty() && reason != queryError)
                queryError += QStringLiteral("；仪器报告: %1").arg(reason);
            setFailure(queryError, error);
            return false;
        }
        double v = 0;
        double i = 0;
        int status = 0;
        bool statusValid = false;
        // On a parse failure the text parse2400Reply left in *error is what the caller gets.
        if (!parse2400Reply(reply, &v, &i, &status, &statusValid, error))
            return false;
        // The first attempt logs a trip only when the over-voltage bit (16) is set: an
        // over-voltage trip is reported at once. Any other problem gets one silent re-read after
        // Retry2400DelayMs, and the second attempt always logs.
        const bool logTrip = attempt == 2 || (statusValid && (status & 16));
        QString message;
        if (check2400Reading(sourceMode, v, i, status, statusValid, &message, logTrip)) {
            *volts = v;
            *amps = i;
            if (error)
                error->clear();
            return true;
        }
        if (logTrip) {
            if (error)
                *error = message;
            return false;
        }
        emitLog(1, QStringLiteral("[SCPI2400_TRANSIENT_RETRY] 首次读值出现瞬态超量程/保护状态，%1 ms 后复测: %2")
                       .arg(Retry2400DelayMs)
                       .arg(message));
        QThread::msleep(Retry2400DelayMs);
    }
    return false;
}

void SourceMeterOperation::recoverAfterAbnormal2400Reading()
{
    QString offError;
    QString clearError;
    // Turning the output off and clearing the status are both attempted whatever the other's
    // result. Their failures are only logged, and nothing is returned to the caller.
    const bool off = setOutputEnabled(false, &offError);
    const bool cleared = clearStatus(&clearError);
    if (!off && !offError.isEmpty())
        emitLog(1, QStringLiteral("2400 异常读数后关闭输出失败或未确认: %1").arg(offError));
    if (!cleared && !clearError.isEmpty())
        emitLog(1, QStringLiteral("2400 异常读数后清状态失败: %1").arg(clearError));
}

SourceMeterReading SourceMeterOperation::readFull2400(QString *error)
{
    SourceMeterReading reading = startReading();
    bool on = false;
    // If the output state cannot be read, the reading comes back with its defaults
    // (outputStateValid false) and the error left by queryOutputEnabled.
    if (!queryOutputEnabled(&on, error))
        return reading;
    reading.outputOn = on;
    reading.outputStateValid = true;
    // f is the sourced function and m the measured one. With a voltage source this queries
    // :SOUR:VOLT:RANG? and :SENS:CURR:PROT? for the current limit; with a current source the two
    // swap.
    const bool currentSource = m_sourceMode == 1;
    const QString f = currentSource ? QStringLiteral("CURR") : QStringLiteral("VOLT");
    const QString m = currentSource ? QStringLiteral("VOLT") : QStringLiteral("CURR");
    // The lambda writes into reading by reference. Each optional query stands alone, so one that
    // fails leaves only its own field at its default.
    auto settingsQueries = [&] {
        queryOptionalFlag(QStringLiteral(":SOUR:%1:RANG:AUTO?\n").arg(f), &reading.sourceAutoRange);
        queryOptionalNumber(QStringLiteral(":SOUR:%1:RANG?\n").arg(f), &reading.sourceRange);
        queryOptionalFlag(QStringLiteral(":SENS:%1:RANG:AUTO?\n").arg(m), &reading.measureAutoRange);
        queryOptionalNumber(QStringLiteral(":SENS:%1:RANG?\n").arg(m), &reading.measureRange);
        queryOptionalNumber(QStringLiteral(":SENS:%1:PROT?\n").arg(m), &reading.compliance);
    };
    // With the output off only the set value and the range settings are read. settingsValid is set
    // even if every one of these optional queries failed.
    if (!on) {
        // No measurement with the output off.
        queryOptionalNumber(QStringLiteral(":SOUR:%1?\n").arg(f),
                            currentSource ? &reading.sourceCurrent : &reading.sourceVoltage);
        settingsQueries();
        reading.settingsValid = true;
        reading.status = QStringLiteral("OK (SCPI2400 OUTPUT OFF)");
        return reading;
    }
    // The read format is ensured before every :READ?, because parse2400Reply relies on the fields
    // it sets up.
    if (!ensure2400ReadFormat(error))
        return reading;
    double v = 0;
    double i = 0;
    if (!read2400WithRetry(m_sourceMode, &v, &i, error)) {
        // The read's error text is kept aside and put back after the recovery steps, so the caller
        // sees why the read failed.
        const QString readError = error ? *error : QString();
        recoverAfterAbnormal2400Reading();
        if (error)
            *error = readError;
        return reading;
    }
    fillReading(&reading, currentSource, v, i, QString());
    queryOptionalNumber(QStringLiteral(":SOUR:%1?\n").arg(f), currentSource ? &reading.sourceCurrent : &reading.sourceVoltage);
    QString state;
    // The output state is asked again after the read. A reply replaces the earlier value, and a
    // failed query keeps the value from before the read.
    if (query(QStringLiteral(":OUTP?\n"), &state, nullptr, 32, true)) {
        reading.outputOn = state.trimmed().startsWith(QLatin1Char('1'));
        reading.outputStateValid = true;
    }
    settingsQueries();
    reading.settingsValid = true;
    reading.status = QStringLiteral("OK (SCPI2400 READ?)");
    return reading;
}

// ---------------------------------------------------------------- Keithley 2450

bool SourceMeterOperation::readSourceAndReading2450(double *sourceValue, double *reading)
{
    // This works only on the SCPI2450 dialect. It reads the source value and the reading of the
    // newest entry of "defbuffer1" in one query. Every failure is only logged, never set as a
    // failure, so readFast can fall back to separate queries.
    if (dialect() != SCPI2450 || !sourceValue || !reading)
        return false;
    const QString command = QStringLiteral(":READ? \"defbuffer1\", SOUR, READ\n");
    QString reply;
    QString error;
    if (!query(command, &reply, &error, 256, true)) {
        emitLog(1, QStringLiteral("可选查询失败: %1 -> %2").arg(command.trimmed(), error));
        return false;
    }
    // Fields are split at commas only: the first is the source value and the second the reading.
    // Any further fields are ignored.
    const QStringList parts = reply.split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (parts.size() < 2) {
        emitLog(1, QStringLiteral("可选查询失败: %1 -> 返回字段不足").arg(command.trimmed()));
        return false;
    }
    bool okS = false;
    bool okR = false;
    const double s = parts.at(0).trimmed().toDouble(&okS);
    const double r = parts.at(1).trimmed().toDouble(&okR);
    if (!okS || !okR) {
        emitLog(1, QStringLiteral("可选查询失败: %1 -> 返回值解析失败 [%2]").arg(command.trimmed(), reply.trimmed()));
        return false;
    }
    if (isInvalidReading(s) || isInvalidReading(r)) {
        emitLog(1, QStringLiteral("可选查询失败: %1 -> 返回溢出/无效值 [%2]").arg(command.trimmed(), reply.trimmed()));
        return false;
    }
    *sourceValue = s;
    *reading = r;
    return true;
}

// ---------------------------------------------------------------- readings

SourceMeterReading SourceMeterOperation::readFast(QString *error)
{
    SourceMeterReading reading = startReading();
    const bool currentSource = m_sourceMode == 1;
    // The default branch serves the 2450 and any other dialect not named above.
    switch (dialect()) {
    case TSP2600: {
        const QString smu = tspChannelName();
        QString reply;
        QString queryError;
        // A single TSP print returns the channel's measured voltage and current, in that order.
        const bool answered = query(QStringLiteral("print(%1.measure.v(), %1.measure.i())\n").arg(smu), &reply,
                                    &queryError, 128, true);
        const QStringList parts = answered ? reply.split(valueSeparators(), Qt::SkipEmptyParts) : QStringList();
        if (parts.size() < 2) {
            if (error && !answered)
                *error = queryError;
            if (error && error->isEmpty())
                *error = QStringLiteral("2600 TSP fast voltage/current read failed: missing fields");
            return reading;
        }
        bool okV = false;
        bool okI = false;
        const double v = parts.at(0).trimmed().toDouble(&okV);
        const double i = parts.at(1).trimmed().toDouble(&okI);
        if (!okV || !okI) {
            setFailure(QStringLiteral("2600 TSP fast voltage/current read failed: parse error"), error);
            return reading;
        }
        if (isInvalidReading(v) || isInvalidReading(i)) {
            setFailure(QStringLiteral("2600 TSP fast voltage/current read failed: overflow [%1]").arg(reply.trimmed()),
                       error, 1);
            return reading;
        }
        fillReading(&reading, currentSource, v, i, QStringLiteral("OK (FAST TSP %1 VI)").arg(smu.toUpper()));
        return reading;
    }
    case SCPI2400: {
        // With its output off a 2400 answers no :READ? at all (the reader
        // would wait for its whole time-out): ask first.
        bool on = false;
        QString stateError;
        if (!queryOutputEnabled(&on, &stateError)) {
            if (error)
                *error = stateError;
            return reading;
        }
        if (!on) {
            setFailure(QStringLiteral("2400 输出未开启，无法读取测量值（输出关闭时仪器不响应 :READ?）"), error, 1);
            return reading;
        }
        if (!ensure2400ReadFormat(error))
            return reading;
        double v = 0;
        double i = 0;
        QString readError;
        if (read2400WithRetry(m_sourceMode, &v, &i, &readError)) {
            fillReading(&reading, currentSource, v, i, QStringLiteral("OK (FAST SCPI2400 READ?)"));
            return reading;
        }
        recoverAfterAbnormal2400Reading();
        if (error)
            *error = readError;
        return reading;
    }
    case SCPI_KEYSIGHT_B2900: {
        const QString n = channelNumber();
        // Automatic output switching is turned off for the channel, and the error queue is
        // checked, before each measurement. A failure in any of these steps ends the read.
        if (!sendCommand(QStringLiteral(":OUTP%1:ON:AUTO OFF\n").arg(n), error)
            || !sendCommand(QStringLiteral(":OUTP%1:OFF:AUTO OFF\n").arg(n), error) || !checkErrorQueue(error))
            return reading;
        QString volts;
        QString amps;
        // Voltage and current are measured by two separate queries, one after the other, not as a
        // single reading.
        if (!query(QStringLiteral(":MEAS:VOLT? (@%1)\n").arg(n), &volts, error, 128, true)
            || !query(QStringLiteral(":MEAS:CURR? (@%1)\n").arg(n), &amps, error, 128, true))
            return reading;
        bool okV = false;
        bool okI = false;
        const double v = volts.trimmed().toDouble(&okV);
        const double i = amps.trimmed().toDouble(&okI);
        if (!okV || !okI) {
            setFailure(QStringLiteral("Keysight B2900 MEAS parse failed: VOLT=%1, CURR=%2").arg(volts.trimmed(), amps.trimmed()),
                       error);
            return reading;
        }
        if (isInvalidReading(v) || isInvalidReading(i)) {
            setFailure(QStringLiteral("Keysight B2900 MEAS overflow: VOLT=%1, CURR=%2").arg(volts.trimmed(), amps.trimmed()),
                       error, 1);
            return reading;
        }
        fillReading(&reading, currentSource, v, i, QStringLiteral("OK (FAST B2900 CH%1 MEAS?)").arg(n));
        return reading;
    }
    default: {
        double sourceValue = 0;
        double value = 0;
        if (readSourceAndReading2450(&sourceValue, &value)) {
            // The buffer pair is (source value, reading). In current-source mode the reading is
            // the voltage and the source value the current, so both are swapped into fillReading's
            // (volts, amps) order. Example: sourcing 0.001 A and reading 2.5 V gives
            // fillReading(…, 2.5, 0.001).
            fillReading(&reading, currentSource, currentSource ? value : sourceValue, currentSource ? sourceValue : value,
                        QStringLiteral("OK (FAST SCPI2450 READ?)"));
            return reading;
        }
        // The buffer gave nothing usable: measure the measured quantity
        // and ask for the set value, each on its own.
        const QString measure = currentSource ? QStringLiteral(":MEAS:VOLT?\n") : QStringLiteral(":MEAS:CURR?\n");
        const QString setValue = currentSource ? QStringLiteral(":SOUR:CURR?\n") : QStringLiteral(":SOUR:VOLT?\n");
        QString queryError;
        const double measured = queryDouble(measure, &queryError);
        // Only the measured value is range-checked; the set value is taken as it comes. queryError
        // can be reused for the second query because the branch below returns whenever it is
        // non-empty.
        if (queryError.isEmpty() && isInvalidReading(measured))
            setFailure(QStringLiteral("%1: 返回溢出/无效值 [%2]").arg(measure.trimmed(), number12(measured)), &queryError, 1);
        if (!queryError.isEmpty()) {
            if (error)
                *error = queryError;
            return reading;
        }
        const double set = queryDouble(setValue, &queryError);
        if (!queryError.isEmpty()) {
            if (error)
                *error = queryError;
            return reading;
        }
        fillReading(&reading, currentSource, currentSource ? measured : set, currentSource ? set : measured,
                    QStringLiteral("OK (FAST SCPI2450 MODE-SAFE MEAS?)"));
        return reading;
    }
    }
}

SourceMeterReading SourceMeterOperation::readFull(QString *error)
{
    const int d = dialect();
    // For TSP the full read is the fast read. Its "parse error" and "missing fields" texts are
    // rewritten without "fast", while overflow and query errors pass through unchanged.
    if (d == TSP2600) {
        QString fastError;
        SourceMeterReading reading = readFast(&fastError);
        if (!fastError.isEmpty()) {
            // The same path, with the texts of the full read.
            if (fastError.endsWith(QLatin1String("parse error")))
                setFailure(QStringLiteral("2600 TSP voltage/current read failed: parse error"), &fastError);
            else if (fastError.endsWith(QLatin1String("missing fields")))
                fastError = QStringLiteral("2600 TSP voltage/current read failed: missing fields");
            if (error)
                *error = fastError;
            return reading;
        }
        // The status is replaced so that it no longer says FAST.
        reading.status = QStringLiteral("OK (TSP %1 VI)").arg(tspChannelName().toUpper());
        return reading;
    }
    if (d == SCPI2400)
        return readFull2400(error);

    QString fastError;
    SourceMeterReading reading = readFast(&fastError);
    if (!fastError.isEmpty()) {
        if (error)
            *error = fastError;
        return reading;
    }
    const bool b2900 = d == SCPI_KEYSIGHT_B2900;
    const QString n = channelNumber();
    QString state;
    // A failed output-state query leaves outputStateValid false without failing the read. The
    // B2900 is asked per channel and may also answer "ON".
    if (query(b2900 ? QStringLiteral(":OUTP%1?\n").arg(n) : QStringLiteral(":OUTP?\n"), &state, nullptr, 32, true)) {
        const QString t = state.trimmed().toUpper();
        reading.outputStateValid = true;
        reading.outputOn = t.startsWith(QLatin1Char('1')) || (b2900 && t.startsWith(QLatin1String("ON")));
    }
    const bool currentSource = m_sourceMode == 1;
    const QString f = currentSource ? QStringLiteral("CURR") : QStringLiteral("VOLT");
    const QString m = currentSource ? QStringLiteral("VOLT") : QStringLiteral("CURR");
    // For the B2900 no separate set-value query is made here.
    if (!b2900)
        queryOptionalNumber(QStringLiteral(":SOUR:%1?\n").arg(f), currentSource ? &reading.sourceCurrent : &reading.sourceVoltage);
    const QString sour = b2900 ? QStringLiteral(":SOUR%1").arg(n) : QStringLiteral(":SOUR");
    const QString sens = b2900 ? QStringLiteral(":SENS%1").arg(n) : QStringLiteral(":SENS");
    QString complianceQuery;
    // The B2900 reads its limit from :SENSn:<measured>:PROT?. The other SCPI models read it from
    // :SOUR:CURR:VLIM? or :SOUR:VOLT:ILIM?, depending on the source mode.
    if (b2900)
        complianceQuery = QStringLiteral("%1:%2:PROT?\n").arg(sens, m);
    else
        complianceQuery = currentSource ? QStringLiteral(":SOUR:CURR:VLIM?\n") : QStringLiteral(":SOUR:VOLT:ILIM?\n");
    const bool sourceAuto = queryOptionalFlag(QStringLiteral("%1:%2:RANG:AUTO?\n").arg(sour, f), &reading.sourceAutoRange);
    const bool sourceRange = queryOptionalNumber(QStringLiteral("%1:%2:RANG?\n").arg(sour, f), &reading.sourceRange);
    const bool measureAuto = queryOptionalFlag(QStringLiteral("%1:%2:RANG:AUTO?\n").arg(sens, m), &reading.measureAutoRange);
    const bool measureRange = queryOptionalNumber(QStringLiteral("%1:%2:RANG?\n").arg(sens, m), &reading.measureRange);
    const bool compliance = queryOptionalNumber(complianceQuery, &reading.compliance);
    // Valid needs at least one answer about the source range and at least one about the measure
    // range or the compliance. Example: if only the compliance answered, the result is false.
    reading.settingsValid = (sourceAuto || sourceRange) && (measureAuto || measureRange || compliance);
    return reading;
}

// ---------------------------------------------------------------- sweeps

SourceMeterSweepPoint SourceMeterOperation::applySweepPoint(int sourceMode, double value, int settleMs, QString *error,
                                                            const std::function<bool()> &stopRequested,
                                                            bool *interrupted)
{
    SourceMeterSweepPoint point;
    point.setValue = value;
    if (interrupted)
        *interrupted = false;
    if (!setSourceLevel(sourceMode, value, error)) {
        // Without an error pointer the status falls back to a fixed text.
        point.status = error ? *error : QStringLiteral("设定输出失败");
        return point;
    }
    // A level the instrument refused (beyond a fixed range, say) leaves the
    // old one in place: measuring now would record the old level's reading
    // under the new set value.
    QString refused;
    // The error queue is checked after every level is set and before settling, so a refused level
    // ends the point with its own status.
    if (!checkErrorQueue(&refused)) {
        point.status = QStringLiteral("设定值 %1 未被源表接受: %2").arg(number12(value), refused);
        if (error)
            *error = point.status;
        return point;
    }
    if (settleMs > 0) {
        // Settle in short slices, so that a stop does not wait for the
        // whole settling time.
        QElapsedTimer clock;
        clock.start();
        // The stop flag is checked before each slice. The last slice is trimmed to the remaining
        // time, so settleMs 120 sleeps 50, 50 and then 20 ms.
        while (clock.elapsed() < settleMs) {
            if (stopRequested && stopRequested()) {
                if (interrupted)
                    *interrupted = true;
                point.status = QStringLiteral("Sweep 已停止");
                return point;
            }
            QThread::msleep(static_cast<unsigned long>(qMin<qint64>(SettleSliceMs, settleMs - clock.elapsed())));
        }
    }
    // A failed read does not abort the point: its status carries the error text, and the value
    // fields keep the reading's defaults.
    const SourceMeterReading reading = readFast(error);
    point.voltage = reading.voltage;
    point.current = reading.current;
    // In current-source mode the sourced readback is the read current and the measured value the
    // voltage. Otherwise the roles swap.
    if (sourceMode == 1) {
        point.sourcedReadback = reading.readCurrent;
        point.measured = reading.readVoltage;
        point.measuredFromMeas = reading.measVoltage;
    } else {
        point.sourcedReadback = reading.readVoltage;
        point.measured = reading.readCurrent;
        point.measuredFromMeas = reading.measCurrent;
    }
    point.resistance = reading.resistance;
    point.timestamp = reading.timestamp;
    point.status = error && !error->isEmpty() ? *error : QStringLiteral("OK");
    return point;
}

QList<double> SourceMeterOperation::buildSweepPoints(const SourceMeterSweepConfig &config)
{
    // Sweep type 1 returns the list values exactly as given, unchecked.
    if (config.sweepType == 1)
        return config.listValues;
    QList<double> points;
    // A point count of 2 or more takes precedence over the step. Each point is computed from its
    // index, so rounding does not accumulate. Example: 0 to 5 with 11 points gives 0, 0.5, …, 5.
    if (config.pointCount >= 2) {
        points.reserve(config.pointCount);
        for (int i = 0; i < config.pointCount; ++i)
            points << (config.stop - config.start) / (config.pointCount - 1) * i + config.start;
        return points;
    }
    // The sign of the step is ignored; the direction comes from start versus stop. A step whose
    // magnitude is at most 1e-12 yields only the start point.
    const double a = std::fabs(config.step);
    points << config.start;
    if (a <= 1e-12)
        return points;
    const double d = config.start <= config.stop ? 1.0 : -1.0;
    double value = config.start;
    for (;;) {
        value += a * d;
        // The 1e-12 margin keeps a point that lands just past stop through rounding, instead of
        // dropping it.
        if ((d > 0 && value <= config.stop + 1e-12) || (d < 0 && value >= config.stop - 1e-12))
            points << value;
        else
            break;
    }
    // Stop is appended when the last point falls short of it. Both sides get +1 because
    // qFuzzyCompare cannot compare against 0. Example: 0 to 1 in steps of 0.3 gives 0, 0.3, 0.6,
    // 0.9 and then 1. With start equal to stop, nothing is added twice.
    if (!qFuzzyCompare(points.last() + 1, config.stop + 1))
        points << config.stop;
    return points;
}
