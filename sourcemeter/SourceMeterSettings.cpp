// The source and measurement settings of the four dialects: one operation
// per setting, each with the command text of the connected dialect, most
// followed by an error-queue check. Voltages above the safety limit are
// refused before anything is sent.

#include "sourcemeter/SourceMeterOperation.h"

#include <QMutexLocker>

#include <cmath>

namespace {

// A real number in a command: C locale, 12 significant digits, general
// format (0.001, 1e-08, 20).
QString number(double value)
{
    return QString::number(value, 'g', 12);
}

// Any mode other than 1 means voltage is sourced. measuredWord gives the opposite quantity, so
// sourcing current (mode 1) measures voltage and sourcing voltage measures current.
QString sourcedWord(int sourceMode)
{
    return sourceMode == 1 ? QStringLiteral("CURR") : QStringLiteral("VOLT");
}

QString measuredWord(int sourceMode)
{
    return sourceMode == 1 ? QStringLiteral("VOLT") : QStringLiteral("CURR");
}

QString onOff(bool on)
{
    return on ? QStringLiteral("ON") : QStringLiteral("OFF");
}

// "v" or "i": the TSP attribute suffix of the sourced (or measured) quantity.
QString tspSourceSuffix(int sourceMode)
{
    return sourceMode == 1 ? QStringLiteral("i") : QStringLiteral("v");
}

QString tspMeasureSuffix(int sourceMode)
{
    return sourceMode == 1 ? QStringLiteral("v") : QStringLiteral("i");
}

// The SCPI sense functions that the 2450-dialect loops visit. NPLC, filter, auto-zero and remote
// sense are therefore set for each of current, voltage and resistance, not only for the active
// function.
const char *const SenseFunctions[] = {"CURR", "VOLT", "RES"};

} // namespace

// Returns true when the value is acceptable. The magnitude is compared, so a negative level is
// limited in the same way. The 1e-12 margin lets a value equal to the limit pass despite rounding.
// On refusal the same text goes to both optional outputs, and nothing is sent to the instrument.
bool rejectUnsafeVoltage(double value, const QString &label, QString *lastError, QString *error)
{
    if (!(std::fabs(value) > SourceMeterSafetyVolts + 1e-12))
        return true;
    const QString text =
        QStringLiteral("%1 exceeds %2 V safety limit: %3 V").arg(label, number(SourceMeterSafetyVolts), number(value));
    if (lastError)
        *lastError = text;
    if (error)
        *error = text;
    return false;
}

// Any protocol value other than the three named ones is treated as SCPI2450. That is why the
// default branch of every switch below carries the 2450 command set.
int SourceMeterOperation::dialect() const
{
    const int p = m_protocol;
    return p == SCPI2400 || p == SCPI_KEYSIGHT_B2900 || p == TSP2600 ? p : SCPI2450;
}

// Unlike rejectUnsafeVoltage, a refusal here is also recorded through setFailure. The caller's
// error is already filled by rejectUnsafeVoltage, so setFailure is given null for it.
bool SourceMeterOperation::checkSafeVoltage(double value, const QString &label, QString *error)
{
    QString text;
    if (rejectUnsafeVoltage(value, label, &text, error))
        return true;
    setFailure(text, nullptr);
    return false;
}

// Read under m_stateLock because setCompliance writes both fields under that lock, possibly from
// the sweep thread while another thread reads them.
double SourceMeterOperation::lastCompliance() const
{
    QMutexLocker lock(&m_stateLock);
    return m_lastCompliance;
}

bool SourceMeterOperation::lastComplianceValid() const
{
    QMutexLocker lock(&m_stateLock);
    return m_lastComplianceValid;
}

// Yields a channel-qualified constant such as "smua.AUTORANGE_ON" when no channel name is set.
QString SourceMeterOperation::tspAutoRangeConstant(bool on) const
{
    return QStringLiteral("%1.%2").arg(tspChannelName(), on ? QStringLiteral("AUTORANGE_ON") : QStringLiteral("AUTORANGE_OFF"));
}

QString SourceMeterOperation::tspAutoZeroConstant(const QString &mode) const
{
    // The 2600 series knows AUTOZERO_OFF, AUTOZERO_ONCE and AUTOZERO_AUTO;
    // automatic auto-zero is what "ON" asks for.
    const QString m = mode.trimmed().toUpper();
    // Any other text falls back to off. For example, "auto" becomes "AUTO", matches neither
    // branch, and selects AUTOZERO_OFF.
    const char *constant = "AUTOZERO_OFF";
    if (m == QLatin1String("ONCE"))
        constant = "AUTOZERO_ONCE";
    else if (m == QLatin1String("ON"))
        constant = "AUTOZERO_AUTO";
    return QStringLiteral("%1.%2").arg(tspChannelName(), QLatin1String(constant));
}

QString SourceMeterOperation::tspFilterTypeConstant(const QString &mode) const
{
    // Only "MOV" (in any case, with surrounding spaces ignored) gives the moving average. Every
    // other text, including "REP", gives the repeat average.
    const bool moving = mode.trimmed().toUpper() == QLatin1String("MOV");
    return QStringLiteral("%1.%2").arg(tspChannelName(), moving ? QStringLiteral("FILTER_MOVING_AVG")
                                                                 : QStringLiteral("FILTER_REPEAT_AVG"));
}

// Only the 2450 and 2400 dialects send anything; the others succeed at once. The three known names
// are quoted, so " volt" becomes :SENS:FUNC "VOLT". Any other text is sent bare after trimming and
// upper-casing.
bool SourceMeterOperation::setSenseFunction(const QString &function, QString *error)
{
    const int d = dialect();
    if (d != SCPI2450 && d != SCPI2400)
        return true;
    const QString f = function.trimmed().toUpper();
    const bool known = f == QLatin1String("VOLT") || f == QLatin1String("CURR") || f == QLatin1String("RES");
    const QString word = known ? QStringLiteral("\"%1\"").arg(f) : f;
    return sendCommand(QStringLiteral(":SENS:FUNC %1\n").arg(word), error) && checkErrorQueue(error);
}

// Any mode other than 1 becomes 0 (voltage). m_sourceMode is updated once all commands were sent
// but before the final error-queue check, so a reported instrument error still leaves the new mode
// recorded.
bool SourceMeterOperation::setSourceFunction(int sourceMode, QString *error)
{
    const int mode = sourceMode == 1 ? 1 : 0;
    const QString f = sourcedWord(mode);
    switch (dialect()) {
    case SCPI2400:
        // For the 2400 the order is: source function, fixed (non-sweeping) source mode, sense set
        // to the opposite quantity, then the protection helper and the read-format helper.
        if (!sendCommand(QStringLiteral(":SOUR:FUNC %1\n").arg(f), error)
            || !sendCommand(QStringLiteral(":SOUR:%1:MODE FIXED\n").arg(f), error)
            || !setSenseFunction(measuredWord(mode), error) || !disable2400ProtectionSync(mode == 1, error)
            || !ensure2400ReadFormat(error))
            return false;
        m_sourceMode = mode;
        return checkErrorQueue(error);
    // The B2900 command names its channel, e.g. :SOUR1:FUNC:MODE VOLT when channelNumber gives
    // "1". The sense format is then re-established.
    case SCPI_KEYSIGHT_B2900:
        if (!sendCommand(QStringLiteral(":SOUR%1:FUNC:MODE %2\n").arg(channelNumber(), f), error)
            || !ensureB2900SenseFormat(error))
            return false;
        m_sourceMode = mode;
        return checkErrorQueue(error);
    case TSP2600: {
        const QString smu = tspChannelName();
        if (!tspAssign(QStringLiteral("%1.source.func").arg(smu),
                       QStringLiteral("%1.%2").arg(smu, mode == 1 ? QStringLiteral("OUTPUT_DCAMPS")
                                                                  : QStringLiteral("OUTPUT_DCVOLTS")),
                       error))
            return false;
        m_sourceMode = mode;
        return checkErrorQueue(error);
    }
    default:
        // For the 2450 the sense function is chosen before the source function, and source
        // read-back is switched on for the sourced quantity.
        if (!setSenseFunction(measuredWord(mode), error) || !sendCommand(QStringLiteral(":SOUR:FUNC %1\n").arg(f), error)
            || !sendCommand(QStringLiteral(":SOUR:%1:READ:BACK ON\n").arg(f), error) || !checkErrorQueue(error))
            return false;
        m_sourceMode = mode;
        return checkErrorQueue(error);
    }
}

// Only the 2450 dialect uses `on`. The 2400 and B2900 ignore both arguments and re-establish their
// reading formats, and TSP sends nothing.
bool SourceMeterOperation::setSourceReadback(int sourceMode, bool on, QString *error)
{
    switch (dialect()) {
    case SCPI2400:
        return ensure2400ReadFormat(error);
    case SCPI_KEYSIGHT_B2900:
        return ensureB2900SenseFormat(error);
    case TSP2600:
        return true;
    default:
        return sendCommand(QStringLiteral(":SOUR:%1:READ:BACK %2\n").arg(sourcedWord(sourceMode), onOff(on)), error)
               && checkErrorQueue(error);
    }
}

// The 2400 shares the 2450 command in the default branch. For TSP the attribute is, e.g.,
// smua.source.autorangev, set to smua.AUTORANGE_ON.
bool SourceMeterOperation::setSourceAutoRange(int sourceMode, bool on, QString *error)
{
    bool sent = false;
    switch (dialect()) {
    case SCPI_KEYSIGHT_B2900:
        sent = sendCommand(
            QStringLiteral(":SOUR%1:%2:RANG:AUTO %3\n").arg(channelNumber(), sourcedWord(sourceMode), onOff(on)), error);
        break;
    case TSP2600:
        sent = tspAssign(QStringLiteral("%1.source.autorange%2").arg(tspChannelName(), tspSourceSuffix(sourceMode)),
                         tspAutoRangeConstant(on), error);
        break;
    default:
        sent = sendCommand(QStringLiteral(":SOUR:%1:RANG:AUTO %2\n").arg(sourcedWord(sourceMode), onOff(on)), error);
        break;
    }
    return sent && checkErrorQueue(error);
}

// The range is checked against the safety limit only when voltage is sourced (any mode but 1). A
// current range in amps goes unchecked.
bool SourceMeterOperation::setSourceRange(int sourceMode, double range, QString *error)
{
    if (sourceMode != 1 && !checkSafeVoltage(range, QStringLiteral("Source voltage range"), error))
        return false;
    bool sent = false;
    switch (dialect()) {
    case SCPI_KEYSIGHT_B2900:
        sent = sendCommand(
            QStringLiteral(":SOUR%1:%2:RANG %3\n").arg(channelNumber(), sourcedWord(sourceMode), number(range)), error);
        break;
    case TSP2600:
        sent = tspAssign(QStringLiteral("%1.source.range%2").arg(tspChannelName(), tspSourceSuffix(sourceMode)),
                         number(range), error);
        break;
    default:
        sent = sendCommand(QStringLiteral(":SOUR:%1:RANG %2\n").arg(sourcedWord(sourceMode), number(range)), error);
        break;
    }
    return sent && checkErrorQueue(error);
}

// Sets the level of the sourced quantity and records the normalised mode on success. Unlike most
// setters here, it does not read the error queue; the sweep runner checks the queue right after
// setting the first point's level.
bool SourceMeterOperation::setSourceLevel(int sourceMode, double value, QString *error)
{
    const int mode = sourceMode == 1 ? 1 : 0;
    if (mode == 0 && !checkSafeVoltage(value, QStringLiteral("Sweep voltage"), error))
        return false;
    bool sent = false;
    switch (dialect()) {
    case SCPI2400:
        sent = sendCommand(QStringLiteral(":SOUR:%1:LEV %2\n").arg(sourcedWord(mode), number(value)), error);
        break;
    case SCPI_KEYSIGHT_B2900:
        sent = sendCommand(QStringLiteral(":SOUR%1:%2 %3\n").arg(channelNumber(), sourcedWord(mode), number(value)),
                           error);
        break;
    case TSP2600:
        sent = tspAssign(QStringLiteral("%1.source.level%2").arg(tspChannelName(), tspSourceSuffix(mode)), number(value),
                         error);
        break;
    default:
        sent = sendCommand(QStringLiteral(":SOUR:%1 %2\n").arg(sourcedWord(mode), number(value)), error);
        break;
    }
    if (sent)
        m_sourceMode = mode;
    return sent;
}

// Sets a voltage level whatever the current source function is, always subject to the safety
// limit. Unlike setSourceLevel, it leaves m_sourceMode untouched.
bool SourceMeterOperation::setSourceVoltageLevel(double volts, QString *error)
{
    if (!checkSafeVoltage(volts, QStringLiteral("Voltage level"), error))
        return false;
    bool sent = false;
    switch (dialect()) {
    case SCPI2400:
        sent = sendCommand(QStringLiteral(":SOUR:VOLT:LEV %1\n").arg(number(volts)), error);
        break;
    case SCPI_KEYSIGHT_B2900:
        sent = sendCommand(QStringLiteral(":SOUR%1:VOLT %2\n").arg(channelNumber(), number(volts)), error);
        break;
    case TSP2600:
        sent = tspAssign(QStringLiteral("%1.source.levelv").arg(tspChannelName()), number(volts), error);
        break;
    default:
        sent = sendCommand(QStringLiteral(":SOUR:VOLT %1\n").arg(number(volts)), error);
        break;
    }
    return sent && checkErrorQueue(error);
}

// No safety check, since the value is in amps.
bool SourceMeterOperation::setSourceCurrentLevel(double amps, QString *error)
{
    bool sent = false;
    switch (dialect()) {
    case SCPI2400:
        sent = sendCommand(QStringLiteral(":SOUR:CURR:LEV %1\n").arg(number(amps)), error);
        break;
    case SCPI_KEYSIGHT_B2900:
        sent = sendCommand(QStringLiteral(":SOUR%1:CURR %2\n").arg(channelNumber(), number(amps)), error);
        break;
    case TSP2600:
        sent = tspAssign(QStringLiteral("%1.source.leveli").arg(tspChannelName()), number(amps), error);
        break;
    default:
        sent = sendCommand(QStringLiteral(":SOUR:CURR %1\n").arg(number(amps)), error);
        break;
    }
    return sent && checkErrorQueue(error);
}

// The limit applies to the measured quantity. When sourcing current (mode 1) it is a voltage limit
// and is checked against the safety limit; otherwise it is a current limit. The 2400 and B2900 set
// it as sense protection, the 2450 as source ILIM or VLIM.
bool SourceMeterOperation::setCompliance(int sourceMode, double limit, QString *error)
{
    const bool currentSource = sourceMode == 1;
    if (currentSource && !checkSafeVoltage(limit, QStringLiteral("Voltage compliance"), error))
        return false;
    bool sent = false;
    switch (dialect()) {
    case SCPI2400:
        sent = sendCommand(QStringLiteral(":SENS:%1:PROT %2\n").arg(measuredWord(sourceMode), number(limit)), error);
        break;
    case SCPI_KEYSIGHT_B2900:
        sent = sendCommand(
            QStringLiteral(":SENS%1:%2:PROT %3\n").arg(channelNumber(), measuredWord(sourceMode), number(limit)), error);
        break;
    case TSP2600:
        sent = tspAssign(QStringLiteral("%1.source.limit%2").arg(tspChannelName(), tspMeasureSuffix(sourceMode)),
                         number(limit), error);
        break;
    default:
        sent = sendCommand(currentSource ? QStringLiteral(":SOUR:CURR:VLIM %1\n").arg(number(limit))
                                         : QStringLiteral(":SOUR:VOLT:ILIM %1\n").arg(number(limit)),
                           error);
        break;
    }
    // The limit is stored only after the instrument accepted it. A limit of 0 or below is stored
    // but marked invalid: 0.01 gives valid, 0 gives invalid.
    if (!sent || !checkErrorQueue(error))
        return false;
    QMutexLocker lock(&m_stateLock);
    m_lastCompliance = limit;
    m_lastComplianceValid = limit > 0;
    return true;
}

namespace {

// Shared by both range queries. The reply must parse as a finite positive number, so "0.1" yields
// 0.1, while an empty, non-numeric or zero reply fails with a message naming the command and the
// reply. Failure leaves *range untouched and does not go through setFailure.
bool readRangeReply(SourceMeterOperation *operation, const QString &command, double *range, QString *error)
{
    QString reply;
    if (!operation->query(command, &reply, error, 64, true))
        return false;
    bool ok = false;
    const double value = reply.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value <= 0) {
        const QString text = QStringLiteral("%1: 量程读回无效 [%2]").arg(command.trimmed(), reply.trimmed());
        if (error)
            *error = text;
        return false;
    }
    if (range)
        *range = value;
    return true;
}

} // namespace

// The 2400 uses the 2450 query in the default branch. TSP prints the attribute, e.g.
// print(smua.source.rangev).
bool SourceMeterOperation::querySourceRange(int sourceMode, double *range, QString *error)
{
    QString command;
    switch (dialect()) {
    case SCPI_KEYSIGHT_B2900:
        command = QStringLiteral(":SOUR%1:%2:RANG?\n").arg(channelNumber(), sourcedWord(sourceMode));
        break;
    case TSP2600:
        command = QStringLiteral("print(%1.source.range%2)\n").arg(tspChannelName(), tspSourceSuffix(sourceMode));
        break;
    default:
        command = QStringLiteral(":SOUR:%1:RANG?\n").arg(sourcedWord(sourceMode));
        break;
    }
    return readRangeReply(this, command, range, error);
}

// Asks for the range of the measured quantity, which is the opposite of the sourced one.
bool SourceMeterOperation::queryMeasureRange(int sourceMode, double *range, QString *error)
{
    QString command;
    switch (dialect()) {
    case SCPI_KEYSIGHT_B2900:
        command = QStringLiteral(":SENS%1:%2:RANG?\n").arg(channelNumber(), measuredWord(sourceMode));
        break;
    case TSP2600:
        command = QStringLiteral("print(%1.measure.range%2)\n").arg(tspChannelName(), tspMeasureSuffix(sourceMode));
        break;
    default:
        command = QStringLiteral(":SENS:%1:RANG?\n").arg(measuredWord(sourceMode));
        break;
    }
    return readRangeReply(this, command, range, error);
}

// The 2400 shares the 2450 command. TSP sets, e.g., smua.measure.autorangei when voltage is
// sourced.
bool SourceMeterOperation::setMeasureAutoRange(int sourceMode, bool on, QString *error)
{
    bool sent = false;
    switch (dialect()) {
    case SCPI_KEYSIGHT_B2900:
        sent = sendCommand(
            QStringLiteral(":SENS%1:%2:RANG:AUTO %3\n").arg(channelNumber(), measuredWord(sourceMode), onOff(on)), error);
        break;
    case TSP2600:
        sent = tspAssign(QStringLiteral("%1.measure.autorange%2").arg(tspChannelName(), tspMeasureSuffix(sourceMode)),
                         tspAutoRangeConstant(on), error);
        break;
    default:
        sent = sendCommand(QStringLiteral(":SENS:%1:RANG:AUTO %2\n").arg(measuredWord(sourceMode), onOff(on)), error);
        break;
    }
    return sent && checkErrorQueue(error);
}

// Only the 2450 dialect sets the bottom of auto-ranging; the others succeed without sending.
// Sourcing current puts the voltage low limit at 20, and sourcing voltage puts the current low
// limit at 1e-8.
bool SourceMeterOperation::setMeasureAutoRangeLowLimit(int sourceMode, QString *error)
{
    if (dialect() != SCPI2450)
        return true;
    const QString command = sourceMode == 1 ? QStringLiteral(":SENS:VOLT:RANG:AUTO:LLIM %1\n").arg(number(20))
                                            : QStringLiteral(":SENS:CURR:RANG:AUTO:LLIM %1\n").arg(number(1e-8));
    return sendCommand(command, error) && checkErrorQueue(error);
}

// When current is sourced, the measured quantity is voltage, so that range is checked against the
// safety limit.
bool SourceMeterOperation::setMeasureRange(int sourceMode, double range, QString *error)
{
    if (sourceMode == 1 && !checkSafeVoltage(range, QStringLiteral("Measure voltage range"), error))
        return false;
    bool sent = false;
    switch (dialect()) {
    case SCPI_KEYSIGHT_B2900:
        sent = sendCommand(
            QStringLiteral(":SENS%1:%2:RANG %3\n").arg(channelNumber(), measuredWord(sourceMode), number(range)), error);
        break;
    case TSP2600:
        sent = tspAssign(QStringLiteral("%1.measure.range%2").arg(tspChannelName(), tspMeasureSuffix(sourceMode)),
                         number(range), error);
        break;
    default:
        sent = sendCommand(QStringLiteral(":SENS:%1:RANG %2\n").arg(measuredWord(sourceMode), number(range)), error);
        break;
    }
    return sent && checkErrorQueue(error);
}

// Sends one function's NPLC without an error-queue check. setNplc checks the queue once, after all
// functions.
bool SourceMeterOperation::setFunctionNplc(const QString &function, double nplc, QString *error)
{
    return sendCommand(QStringLiteral(":SENS:%1:NPLC %2\n").arg(function, number(nplc)), error);
}

// The B2900 sets current and voltage NPLC on its channel, and TSP sets one shared attribute. The
// 2450 and 2400 fall into the default loop over SenseFunctions, which stops at the first failed
// send.
bool SourceMeterOperation::setNplc(double nplc, QString *error)
{
    switch (dialect()) {
    case SCPI_KEYSIGHT_B2900: {
        const QString n = channelNumber();
        return sendCommand(QStringLiteral(":SENS%1:CURR:NPLC %2\n").arg(n, number(nplc)), error)
               && sendCommand(QStringLiteral(":SENS%1:VOLT:NPLC %2\n").arg(n, number(nplc)), error)
               && checkErrorQueue(error);
    }
    case TSP2600:
        return tspAssign(QStringLiteral("%1.measure.nplc").arg(tspChannelName()), number(nplc), error)
               && checkErrorQueue(error);
    default:
        for (const char *function : SenseFunctions) {
            if (!setFunctionNplc(QLatin1String(function), nplc, error))
                return false;
        }
        return checkErrorQueue(error);
    }
}

// Averaging type, count and enable are sent in that order for one function, without an error-queue
// check. setFilter checks the queue once after the loop.
bool SourceMeterOperation::setFunctionFilter(const QString &function, const QString &type, int count, QString *error)
{
    return sendCommand(QStringLiteral(":SENS:%1:AVER:TCON %2\n").arg(function, type), error)
           && sendCommand(QStringLiteral(":SENS:%1:AVER:COUN %2\n").arg(function).arg(count), error)
           && sendCommand(QStringLiteral(":SENS:%1:AVER ON\n").arg(function), error);
}

// Only "OFF" disables filtering; any other text enables it, with "MOV" giving the moving average
// and everything else the repeat average. Counts below 1 become 1, e.g. 0 gives 1. The B2900 is
// left unchanged.
bool SourceMeterOperation::setFilter(const QString &mode, int count, QString *error)
{
    const QString m = mode.trimmed().toUpper();
    const bool off = m == QLatin1String("OFF");
    const QString type = m == QLatin1String("MOV") ? QStringLiteral("MOV") : QStringLiteral("REP");
    const int n = qMax(1, count);
    switch (dialect()) {
    case SCPI_KEYSIGHT_B2900:
        return true;
    case TSP2600: {
        const QString smu = tspChannelName();
        const QString base = QStringLiteral("%1.measure.filter").arg(smu);
        // Switching off touches only the enable attribute, leaving type and count as they were.
        if (off)
            return tspAssign(base + QStringLiteral(".enable"), QStringLiteral("%1.FILTER_OFF").arg(smu), error)
                   && checkErrorQueue(error);
        return tspAssign(base + QStringLiteral(".type"), tspFilterTypeConstant(m), error)
               && tspAssign(base + QStringLiteral(".count"), QString::number(n), error)
               && tspAssign(base + QStringLiteral(".enable"), QStringLiteral("%1.FILTER_ON").arg(smu), error)
               && checkErrorQueue(error);
    }
    // The 2400 has one averaging setting for all functions, unlike the per-function loop of the
    // 2450.
    case SCPI2400:
        if (off)
            return sendCommand(QStringLiteral(":SENS:AVER OFF\n"), error) && checkErrorQueue(error);
        return sendCommand(QStringLiteral(":SENS:AVER:TCON %1\n").arg(type), error)
               && sendCommand(QStringLiteral(":SENS:AVER:COUN %1\n").arg(n), error)
               && sendCommand(QStringLiteral(":SENS:AVER ON\n"), error) && checkErrorQueue(error);
    default:
        for (const char *function : SenseFunctions) {
            const QString f = QLatin1String(function);
            const bool sent = off ? sendCommand(QStringLiteral(":SENS:%1:AVER OFF\n").arg(f), error)
                                  : setFunctionFilter(f, type, n, error);
            if (!sent)
                return false;
        }
        return checkErrorQueue(error);
    }
}

// Sends without an error-queue check. setAutoZero checks the queue once, after the loop.
bool SourceMeterOperation::setFunctionAutoZero(const QString &function, bool on, QString *error)
{
    return sendCommand(QStringLiteral(":SENS:%1:AZER %2\n").arg(function, onOff(on)), error);
}

// "ONCE" and "ON" are recognised; any other text turns auto-zero off. The B2900 is left unchanged,
// and the 2400 sets auto-zero system-wide.
bool SourceMeterOperation::setAutoZero(const QString &mode, QString *error)
{
    const QString m = mode.trimmed().toUpper();
    const bool once = m == QLatin1String("ONCE");
    const bool on = m == QLatin1String("ON");
    switch (dialect()) {
    case SCPI_KEYSIGHT_B2900:
        return true;
    case TSP2600:
        return tspAssign(QStringLiteral("%1.measure.autozero").arg(tspChannelName()), tspAutoZeroConstant(m), error)
               && checkErrorQueue(error);
    case SCPI2400:
        return sendCommand(QStringLiteral(":SYST:AZER %1\n").arg(once ? QStringLiteral("ONCE") : onOff(on)), error)
               && checkErrorQueue(error);
    default:
        // For the 2450, a one-shot zero is sent alone and returned straight away, without touching
        // the per-function settings or reading the error queue.
        if (once)
            return sendCommand(QStringLiteral(":SENS:AZER:ONCE\n"), error);
        for (const char *function : SenseFunctions) {
            if (!setFunctionAutoZero(QLatin1String(function), on, error))
                return false;
        }
        return checkErrorQueue(error);
    }
}

// Only the 2450 and 2400 dialects send anything. The text is trimmed and upper-cased, so " rear"
// selects REAR and "front" is sent as FRON. Any other text fails without sending and fills only
// the caller's error.
bool SourceMeterOperation::setTerminal(const QString &terminal, QString *error)
{
    const int d = dialect();
    if (d != SCPI2450 && d != SCPI2400)
        return true;
    const QString t = terminal.trimmed().toUpper();
    QString word;
    if (t == QLatin1String("FRONT"))
        word = QStringLiteral("FRON");
    else if (t == QLatin1String("REAR"))
        word = QStringLiteral("REAR");
    if (word.isEmpty()) {
        if (error)
            *error = QStringLiteral("端子设置无效");
        return false;
    }
    return sendCommand(QStringLiteral(":ROUT:TERM %1\n").arg(word), error) && checkErrorQueue(error);
}

// Selects two-wire or four-wire sensing. The 2400 sets it system-wide, the B2900 per channel, TSP
// through the sense attribute, and the 2450 for each function in SenseFunctions.
bool SourceMeterOperation::setRemoteSense(bool fourWire, QString *error)
{
    const QString w = onOff(fourWire);
    switch (dialect()) {
    case SCPI2400:
        return sendCommand(QStringLiteral(":SYST:RSEN %1\n").arg(w), error) && checkErrorQueue(error);
    case SCPI_KEYSIGHT_B2900:
        return sendCommand(QStringLiteral(":SENS%1:REM %2\n").arg(channelNumber(), w), error) && checkErrorQueue(error);
    case TSP2600: {
        const QString smu = tspChannelName();
        return tspAssign(QStringLiteral("%1.sense").arg(smu),
                         QStringLiteral("%1.%2").arg(smu, fourWire ? QStringLiteral("SENSE_REMOTE")
                                                                   : QStringLiteral("SENSE_LOCAL")),
                         error)
               && checkErrorQueue(error);
    }
    default:
        for (const char *function : SenseFunctions) {
            if (!sendCommand(QStringLiteral(":SENS:%1:RSEN %2\n").arg(QLatin1String(function), w), error))
                return false;
        }
        return checkErrorQueue(error);
    }
}
