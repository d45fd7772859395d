/*
 * Turns instrument settings into SCPI command lines on one port and reads back the few replies it
 * needs. Every write goes through send, which appends the model's line end. Every reply goes
 * through query, which drops stale input, writes, and reads into a zeroed buffer that replyText
 * turns into text. The output switch and the error check both read from the instrument and record
 * the output outcome in two atomics that other threads may read. A failed error check switches the
 * output off before the refusal goes out, so the reported state is the one after switch-off.
 */
#include "smu/SMUPortWorkerBase.h"

#include "ports/CommPortBase.h"

#include <QStringList>
#include <QtDebug>

#include <cstring>

namespace {

// The identity query waits a tenth as long as other replies (200 ms against 2000 ms), so a port
// with no instrument behind it fails the handshake sooner.
constexpr unsigned kHandshakeTimeoutMs = 200;
constexpr unsigned kReadTimeoutMs = 2000;
// More entries than the 2400's queue holds; the 2450 keeps up to 1000, of
// which the oldest say enough.
constexpr int kMaxErrorEntries = 20;

// One error-queue entry, `<code>,"<message>"` (the 2450 adds ";<type>;<time>"
// inside the quotes), as "<code> <message>"; false when the reply is no
// entry. `code` is 0 for the empty queue.
bool parseErrorEntry(const QString &reply, int *code, QString *text)
{
    // Trace `-100,"Command error"`: the part before the comma parses as -100, the quotes are
    // stripped and the text becomes "-100 Command error". A 2450-style message loses everything
    // from its first semicolon. `0,"No error"` gives code 0, which readErrorQueue takes as the end
    // of the queue. A reply whose part before the comma is no integer gives false.
    const QString trimmed = reply.trimmed();
    const int comma = trimmed.indexOf(QLatin1Char(','));
    bool ok = false;
    *code = (comma < 0 ? trimmed : trimmed.left(comma)).trimmed().toInt(&ok);
    if (!ok)
        return false;
    // Without a comma the whole reply is the code and the message stays empty, so the text is only
    // the number.
    QString message = comma < 0 ? QString() : trimmed.mid(comma + 1).trimmed();
    if (message.startsWith(QLatin1Char('"')))
        message.remove(0, 1);
    if (message.endsWith(QLatin1Char('"')))
        message.chop(1);
    const int detail = message.indexOf(QLatin1Char(';'));
    if (detail >= 0)
        message.truncate(detail);
    *text = message.isEmpty() ? QString::number(*code) : QStringLiteral("%1 %2").arg(*code).arg(message);
    return true;
}

// The NPLC value of each named measuring speed.
const char *speedNplc(const QString &name)
{
    // Exact matches only; any other name gives null, and doSpeed then sends nothing.
    if (name == QStringLiteral("高速"))
        return "0.01";
    if (name == QStringLiteral("中速"))
        return "0.1";
    if (name == QStringLiteral("缺省"))
        return "1";
    if (name == QStringLiteral("高精度"))
        return "10";
    return nullptr;
}

} // namespace

// The port pointer is kept but not owned: nothing here deletes it. With a null port, send and
// query fail, so no operation writes anything.
SMUPortWorkerBase::SMUPortWorkerBase(CommPortBase *port, const QByteArray &lineEnd)
    : QObject(nullptr), m_port(port), m_lineEnd(lineEnd)
{
}

SMUPortWorkerBase::~SMUPortWorkerBase()
{
    // The last word to an instrument is always its output off. After the
    // panel's close the port is already closed and this write fails quietly.
    if (isOpen())
        send(QByteArrayLiteral(":OUTP OFF"));
}

bool SMUPortWorkerBase::send(const QByteArray &command)
{
    if (!m_port)
        return false;
    // A short write counts as failure: ":OUTP ON" with the default line end is 9 bytes, and the
    // port must report 9.
    const QByteArray line = command + m_lineEnd;
    return m_port->write(line.constData(), static_cast<unsigned>(line.size())) == line.size();
}

int SMUPortWorkerBase::query(const QByteArray &command, char *buffer, int bufferSize, int capacity,
                             unsigned timeoutMs)
{
    if (!m_port)
        return -1;
    // Zeroing the whole buffer and reading at most bufferSize - 1 bytes leaves a zero byte after
    // any reply, which replyText needs to find the end. With reply[101] and capacity 100, the read
    // takes up to 100 bytes and byte 100 stays zero.
    std::memset(buffer, 0, static_cast<size_t>(bufferSize));
    // A reply that came too late for an earlier query is not this one's.
    m_port->discardInput();
    if (!send(command))
        return -1;
    return m_port->read(buffer, static_cast<unsigned>(qMin(capacity, bufferSize - 1)), timeoutMs);
}

QString SMUPortWorkerBase::replyText(const char *buffer)
{
    // Each byte becomes one character, so no reply byte fails to convert.
    return QString::fromLatin1(buffer, static_cast<qsizetype>(std::strlen(buffer)));
}

bool SMUPortWorkerBase::keithleyHandshake(QString &model, QString &serial)
{
    if (!isOpen())
        return false;
    char reply[101];
    if (query(QByteArrayLiteral("*IDN?"), reply, sizeof reply, 100, kHandshakeTimeoutMs) <= 0)
        return false;
    QString text = replyText(reply);
    // Line ends are removed anywhere, not only at the end, so the last field carries none after
    // the split.
    text.remove(QLatin1Char('\n'));
    text.remove(QLatin1Char('\r'));
    // Example: "MAKER,MODEL 2400,1234567,FW1" splits into four fields. Field 1 splits at spaces
    // into "MODEL" and "2400", so the model is "2400" and the serial "1234567". Empty fields still
    // count, and a reply with an extra comma anywhere fails.
    const QStringList fields = text.split(QLatin1Char(','), Qt::KeepEmptyParts);
    if (fields.size() != 4)
        return false;
    const QStringList words = fields.at(1).split(QLatin1Char(' '), Qt::KeepEmptyParts);
    // "MODEL 2400" names the model in its second word; a field without one
    // identifies no model.
    if (words.size() < 2 || words.at(1).isEmpty())
        return false;
    model = words.at(1);
    serial = fields.at(2);
    return true;
}

void SMUPortWorkerBase::readVoltageAndCurrent(const QByteArray &command)
{
    if (!isOpen())
        return;
    char reply[101];
    if (query(command, reply, sizeof reply, 100, kReadTimeoutMs) <= 0)
        return;
    QString text = replyText(reply);
    text.remove(QLatin1Char('\n'));
    text.remove(QLatin1Char('\r'));
    // Example: "1.000000E+00,2.500000E-03" emits 1.0 V and 0.0025 A. A field that is no number
    // becomes 0, while a reply with one or three fields emits nothing.
    const QStringList fields = text.split(QLatin1Char(','), Qt::KeepEmptyParts);
    if (fields.size() != 2)
        return;
    emit retVoltageAndCurrent(fields.at(0).trimmed().toDouble(), fields.at(1).trimmed().toDouble());
}

bool SMUPortWorkerBase::doHandshake(QString &model, QString &serial)
{
    return keithleyHandshake(model, serial);
}

void SMUPortWorkerBase::doReset()
{
    send(QByteArrayLiteral("*RST"));
}

void SMUPortWorkerBase::doNullState(bool off)
{
    send(off ? QByteArrayLiteral(":CALC2:NULL:STAT OFF") : QByteArrayLiteral(":CALC2:NULL:STAT ON"));
}

// Each line is its own write; a failed write does not stop the lines after it, and no result is
// checked.
void SMUPortWorkerBase::doVoltageSourceInit()
{
    // Fixed voltage at 0 V, 20 V range and protection, 0.5 A compliance,
    // automatic current ranging; readings carry voltage and current.
    for (const char *command : {"*RST", ":SOUR:FUNC VOLT", ":SOUR:VOLT:MODE FIXED", ":SOUR:VOLT:RANG 20",
                                ":SOUR:VOLT:PROT 20", ":SOUR:VOLT:LEV 0", ":SENS:CURR:PROT 0.5",
                                ":SENS:FUNC \"CURR\"", ":SENS:CURR:RANG:AUTO ON", ":DISP:DIG 6",
                                ":FORM:ELEM VOLT,CURR"})
        send(QByteArray(command));
}

void SMUPortWorkerBase::doCurrentSourceInit()
{
    // Fixed current at 0 A in the 0.3 A range with a 3.3 V compliance.
    for (const char *command : {"*RST", ":SOUR:FUNC CURR", ":SOUR:CURR:MODE FIXED", ":SOUR:CURR:RANG 0.3",
                                ":SOUR:CURR:LEV 0", ":SENS:VOLT:PROT 3.3", ":SENS:VOLT:RANG 3.3",
                                ":SENS:FUNC \"VOLT\"", ":FORM:ELEM VOLT,CURR"})
        send(QByteArray(command));
}

void SMUPortWorkerBase::doOutputPanel(QString text)
{
    // Only the exact front-panel name selects the front terminals; any other text, empty included,
    // selects the rear.
    send(text == QStringLiteral("前面板") ? QByteArrayLiteral(":ROUT:TERM FRON") : QByteArrayLiteral(":ROUT:TERM REAR"));
}

void SMUPortWorkerBase::doSenseCurrAutoRange(bool on)
{
    send(on ? QByteArrayLiteral(":SENS:CURR:RANG:AUTO ON") : QByteArrayLiteral(":SENS:CURR:RANG:AUTO OFF"));
}

void SMUPortWorkerBase::doSenseVoltAutoRange(bool on)
{
    send(on ? QByteArrayLiteral(":SENS:VOLT:RANG:AUTO ON") : QByteArrayLiteral(":SENS:VOLT:RANG:AUTO OFF"));
}

void SMUPortWorkerBase::doWiring(QString text)
{
    // Only the exact two-wire name turns remote sensing off; every other text, empty included,
    // turns it on.
    send(text == QStringLiteral("2线制") ? QByteArrayLiteral(":SYST:RSEN OFF") : QByteArrayLiteral(":SYST:RSEN ON"));
}

// QString::arg fills both %1 markers with the same value, so the third speed name sends
// ":SENS:CURR:NPLC 1;:SENS:VOLT:NPLC 1".
void SMUPortWorkerBase::doSpeed(QString text)
{
    // One integration time for both measurements. The message ends after
    // its last unit (no separator before the line end).
    if (const char *nplc = speedNplc(text))
        send(QStringLiteral(":SENS:CURR:NPLC %1;:SENS:VOLT:NPLC %1").arg(QLatin1String(nplc)));
}

void SMUPortWorkerBase::doSpeedCustom(QString nplc)
{
    // The text goes in unchecked, once for each measurement.
    send(QStringLiteral(":SENS:CURR:NPLC %1;:SENS:VOLT:NPLC %2").arg(nplc, nplc));
}

void SMUPortWorkerBase::doAutoZero(QString text)
{
    // Two names are known; any other text, empty included, sends the one-shot autozero (ONCE).
    if (text == QStringLiteral("开启"))
        send(QByteArrayLiteral(":SYST:AZER:STAT ON"));
    else if (text == QStringLiteral("关闭"))
        send(QByteArrayLiteral(":SYST:AZER:STAT OFF"));
    else
        send(QByteArrayLiteral(":SYST:AZER:STAT ONCE"));
}

void SMUPortWorkerBase::doFiltering(QString text)
{
    // The off name only disables averaging and leaves the filter type as it was.
    if (text == QStringLiteral("关闭")) {
        send(QByteArrayLiteral(":SENS:AVER OFF"));
        return;
    }
    // The moving-filter name selects MOV and every other text REP; the type is set before
    // averaging is switched on.
    send(text == QStringLiteral("滑动滤波") ? QByteArrayLiteral(":SENS:AVER:TCON MOV")
                                         : QByteArrayLiteral(":SENS:AVER:TCON REP"));
    send(QByteArrayLiteral(":SENS:AVER ON"));
}

void SMUPortWorkerBase::doFilterCount(QString count)
{
    // The count goes in as given; no range is checked here.
    send(QStringLiteral(":SENS:AVER:COUN %1").arg(count));
}

void SMUPortWorkerBase::doVoltRangeMode(QString text)
{
    // Only the exact auto-range name turns auto range on; any other text turns it off.
    send(text == QStringLiteral("自动量程") ? QByteArrayLiteral(":SENS:VOLT:RANG:AUTO ON")
                                         : QByteArrayLiteral(":SENS:VOLT:RANG:AUTO OFF"));
}

void SMUPortWorkerBase::doSenseCurrRangeMode(QString text)
{
    send(text == QStringLiteral("自动量程") ? QByteArrayLiteral(":SENS:CURR:RANG:AUTO ON")
                                         : QByteArrayLiteral(":SENS:CURR:RANG:AUTO OFF"));
}

void SMUPortWorkerBase::doVoltageRange(QString text)
{
    // The 200 V name is refused with a warning and sends nothing, as does any name not listed
    // below.
    if (text == QStringLiteral("200V")) {
        qWarning("200V voltage range is disabled for safety");
        return;
    }
    if (text == QStringLiteral("200mV"))
        send(QByteArrayLiteral(":SOUR:VOLT:RANG 0.2"));
    else if (text == QStringLiteral("2V"))
        send(QByteArrayLiteral(":SOUR:VOLT:RANG 2"));
    else if (text == QStringLiteral("20V"))
        send(QByteArrayLiteral(":SOUR:VOLT:RANG 20"));
}

void SMUPortWorkerBase::doCurrentRange(QString text)
{
    // Linear search over seven names spelled with an ASCII "u"; a name spelled with the micro sign
    // matches none and sends nothing.
    static const struct {
        const char *name;
        const char *value;
    } ranges[] = {{"1uA", "1E-6"},   {"10uA", "10E-6"},   {"100uA", "100E-6"}, {"1mA", "1E-3"},
                  {"10mA", "10E-3"}, {"100mA", "100E-3"}, {"1A", "1"}};
    for (const auto &r : ranges) {
        if (text == QLatin1String(r.name)) {
            // The table value is appended as it stands: "10mA" sends ":SOUR:CURR:RANG 10E-3".
            send(QByteArrayLiteral(":SOUR:CURR:RANG ") + r.value);
            return;
        }
    }
}

void SMUPortWorkerBase::doOutputVoltage(QString level)
{
    send(QStringLiteral(":SOUR:VOLT:LEV %1").arg(level));
}

void SMUPortWorkerBase::doOutputCurrent(QString level)
{
    send(QStringLiteral(":SOUR:CURR:LEV %1").arg(level));
}

void SMUPortWorkerBase::doClampCurrent(QString limit)
{
    // The measure range goes to the limit before the limit itself.
    send(QStringLiteral(":SENS:CURR:RANG %1").arg(limit));
    send(QStringLiteral(":SENS:CURR:PROT %1").arg(limit));
}

void SMUPortWorkerBase::doClampVoltage(QString limit)
{
    send(QStringLiteral(":SENS:VOLT:PROT %1").arg(limit));
}

void SMUPortWorkerBase::doOutputEnable(bool on)
{
    if (!isOpen())
        return;
    const bool written = send(on ? QByteArrayLiteral(":OUTP ON") : QByteArrayLiteral(":OUTP OFF"));
    // There are three outcomes. A written switch with a read-back query records "1" as on and "0"
    // as off, verified, and any other or missing reply as OutputUnknown, unverified. A written
    // switch on a model without the query records the requested state, unverified. A failed write
    // records OutputUnknown.
    int state = OutputUnknown;
    bool verified = false;
    const QByteArray stateQuery = outputStateQuery();
    if (written && !stateQuery.isEmpty()) {
        char reply[65];
        if (query(stateQuery, reply, sizeof reply, 64, kReadTimeoutMs) > 0) {
            const QString text = replyText(reply).trimmed();
            // The reply is trimmed first, so "1\r\n" counts; "1.0" or "ON" does not.
            if (text == QLatin1String("1") || text == QLatin1String("0")) {
                state = text == QLatin1String("1") ? OutputOnState : OutputOffState;
                verified = true;
            }
        }
        if (!verified)
            qWarning("Output state read-back failed after %s", on ? ":OUTP ON" : ":OUTP OFF");
    } else if (written) {
        state = on ? OutputOnState : OutputOffState;
    } else {
        qWarning("Output switch could not be written: %s", on ? ":OUTP ON" : ":OUTP OFF");
    }
    // Both values are stored before the signal goes out, so a receiver calling lastOutputState()
    // sees this switch. They are two separate stores, so another thread may briefly see the new
    // state beside the old verified flag.
    m_lastOutputState.store(state);
    m_lastOutputVerified.store(verified);
    emit retOutputState(on, state, verified);
}

bool SMUPortWorkerBase::readErrorQueue(QStringList *errors)
{
    const QByteArray command = errorQuery();
    // Each pass takes one entry. The loop ends true on a code-0 entry and false on no reply or an
    // unparsable one; entries read before that stay in `errors`. It also ends true after 20
    // entries, even if more remain.
    for (int i = 0; i < kMaxErrorEntries; ++i) {
        char reply[257];
        if (query(command, reply, sizeof reply, 256, kReadTimeoutMs) <= 0)
            return false;
        int code = 0;
        QString text;
        if (!parseErrorEntry(replyText(reply), &code, &text))
            return false;
        if (code == 0)
            return true;
        errors->append(text);
    }
    return true;
}

bool SMUPortWorkerBase::doCheckErrors(QString field)
{
    // Without a port or an error query there is nothing to check, and the setting counts as
    // accepted.
    if (!isOpen() || errorQuery().isEmpty())
        return true;
    QStringList errors;
    // The queue is read before `field` is looked at, so both kinds of call empty it.
    const bool answered = readErrorQueue(&errors);
    if (field.isEmpty()) {
        // Entries left from before this session are not this session's.
        if (!errors.isEmpty())
            qInfo("SMU error queue emptied: %s", qPrintable(errors.join(QStringLiteral("; "))));
        return true;
    }
    if (answered && errors.isEmpty())
        return true;
    // A queue that stops answering is reported as one more entry, after any entries read before
    // the failure.
    if (!answered)
        errors.append(QStringLiteral("错误队列无应答"));
    qWarning("SMU refused %s: %s", qPrintable(field), qPrintable(errors.join(QStringLiteral("; "))));
    // The output goes off before the signal, so the state sent is the one read back after
    // switch-off. The false return makes SourceMaster drop the rest of the command's sequence.
    doOutputEnable(false);
    emit retSettingRefused(field, errors, lastOutputState());
    return false;
}

void SMUPortWorkerBase::doRead()
{
    readVoltageAndCurrent(QByteArrayLiteral(":READ?"));
}

void SMUPortWorkerBase::doSourceFunction(QString text)
{
    // Exact uppercase names only; "volt" or "VOLTAGE" sends nothing.
    if (text == QLatin1String("VOLT"))
        send(QByteArrayLiteral(":SOUR:FUNC VOLT"));
    else if (text == QLatin1String("CURR"))
        send(QByteArrayLiteral(":SOUR:FUNC CURR"));
    else if (text == QLatin1String("MEM"))
        send(QByteArrayLiteral(":SOUR:FUNC MEM"));
}

void SMUPortWorkerBase::doSenseFunction(QString text)
{
    // The function is a quoted string for every name.
    if (text == QLatin1String("VOLT") || text == QLatin1String("CURR") || text == QLatin1String("RES"))
        send(QStringLiteral(":SENS:FUNC \"%1\"").arg(text));
}

void SMUPortWorkerBase::doSourceCurrentMode(QString text)
{
    // Only the three short mode names pass, inserted as given.
    if (text == QLatin1String("FIX") || text == QLatin1String("LIST") || text == QLatin1String("SWE"))
        send(QStringLiteral(":SOUR:CURR:MODE %1").arg(text));
}

void SMUPortWorkerBase::doSourceCurrentAutoRange(bool on)
{
    send(on ? QByteArrayLiteral(":SOUR:CURR:RANG:AUTO ON") : QByteArrayLiteral(":SOUR:CURR:RANG:AUTO OFF"));
}

void SMUPortWorkerBase::doSourceCurrentRange(QString text)
{
    static const struct {
        const char16_t *name;
        const char *value;
    } ranges[] = {{u"1μA", "1E-6"},  {u"10μA", "1E-5"},  {u"100μA", "1E-4"}, {u"1mA", "1E-3"},
                  {u"10mA", "1E-2"}, {u"100mA", "1E-1"}, {u"1A", "1"}};
    for (const auto &r : ranges) {
        // These names use the micro sign, so "1uA" matches none. The values are powers of ten:
        // "10μA" sends ":SOUR:CURR:RANG 1E-5".
        if (text == QString::fromUtf16(r.name)) {
            send(QByteArrayLiteral(":SOUR:CURR:RANG ") + r.value);
            return;
        }
    }
}

void SMUPortWorkerBase::doSourceVoltageMode(QString text)
{
    if (text == QLatin1String("FIX") || text == QLatin1String("LIST") || text == QLatin1String("SWE"))
        send(QStringLiteral(":SOUR:VOLT:MODE %1").arg(text));
}

void SMUPortWorkerBase::doSourceVoltageAutoRange(bool on)
{
    send(on ? QByteArrayLiteral(":SOUR:VOLT:RANG:AUTO ON") : QByteArrayLiteral(":SOUR:VOLT:RANG:AUTO OFF"));
}

void SMUPortWorkerBase::doSourceVoltageRange(QString)
{
    // No model takes a source voltage range by this road.
}
