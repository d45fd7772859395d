/*
 * Drives a 2450 source-meter over a command port by turning UI selections into SCPI strings sent
 * through the base's send and query. The voltageSourceActive flag is shared state: the source-init
 * slots set it and so does doSourceFunction. doCurrentRange reads it to choose between the sense
 * range and the source range. doRead reads it to set the measurement order and the meaning of the
 * buffer fields. One environment variable forces current auto range off in the init and range
 * slots; another adds a timing log line after each read.
 */
#include "smu/SMU2450Worker.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QStringList>
#include <QtDebug>

namespace {

// Timeout in milliseconds for every query reply, used both by queryDouble and by each query in
// doRead.
constexpr unsigned kReplyTimeoutMs = 2000;

// Read on every call; qEnvironmentVariableIntValue gives 0 when the variable is unset or not a
// number, so only a positive integer such as "1" turns this on.
bool forceCurrentAutoOff()
{
    return qEnvironmentVariableIntValue("ORV2450_FORCE_CURR_AUTO_OFF") > 0;
}

bool perfLinesOn()
{
    return qEnvironmentVariableIntValue("ORV2450_PERF") > 0;
}

} // namespace

// Uses the base's default line ending, unlike the 2400 worker, which passes a carriage return.
SMU2450Worker::SMU2450Worker(CommPortBase *port) : SMUPortWorkerBase(port) {}

// Called after every *RST here, since a reset returns instrument settings to their defaults.
void SMU2450Worker::switchReadBackOn()
{
    send(QByteArrayLiteral(":SOUR:VOLT:READ:BACK ON"));
    send(QByteArrayLiteral(":SOUR:CURR:READ:BACK ON"));
}

void SMU2450Worker::doReset()
{
    if (!isOpen())
        return;
    send(QByteArrayLiteral("*RST"));
    switchReadBackOn();
}

// The 2450 needs no null-state command, so the flag is ignored.
void SMU2450Worker::doNullState(bool) {}

void SMU2450Worker::doVoltageSourceInit()
{
    // Fixed voltage at 0 V in the 20 V range, 20 V overvoltage protection,
    // 0.5 A current limit.
    if (!isOpen())
        return;
    // The reset comes first so every setting below starts from defaults; the flag is set right
    // after FUNC so later range and read calls follow a voltage source.
    send(QByteArrayLiteral("*RST"));
    send(QByteArrayLiteral(":SOUR:FUNC VOLT"));
    voltageSourceActive = true;
    switchReadBackOn();
    send(QByteArrayLiteral(":SOUR:VOLT:RANG 20"));
    send(QByteArrayLiteral(":SOUR:VOLT:PROT PROT20"));
    send(QByteArrayLiteral(":SOUR:VOLT:ILIMit 0.5"));
    // With the override on, the current measure range stays fixed at whatever the reset left.
    send(forceCurrentAutoOff() ? QByteArrayLiteral(":SENS:CURR:RANG:AUTO OFF")
                               : QByteArrayLiteral(":SENS:CURR:RANG:AUTO ON"));
    // The 2450 keeps display digits per measure function: the current it
    // measures here gets six and a half.
    send(QByteArrayLiteral(":DISP:CURR:DIG 6"));
    // The level is set last, after range, protection and current limit are in place.
    send(QByteArrayLiteral(":SOUR:VOLT:LEV 0"));
}

void SMU2450Worker::doCurrentSourceInit()
{
    if (!isOpen())
        return;
    // Unlike voltage init, no range, limit or level is sent; those come from the other slots.
    send(QByteArrayLiteral("*RST"));
    send(QByteArrayLiteral(":SOUR:FUNC CURR"));
    voltageSourceActive = false;
    switchReadBackOn();
}

void SMU2450Worker::doSenseCurrAutoRange(bool on)
{
    if (!isOpen())
        return;
    // The override beats the caller's value and logs on every call.
    if (forceCurrentAutoOff()) {
        send(QByteArrayLiteral(":SENS:CURR:RANG:AUTO OFF"));
        qInfo("ORV2450_FORCE_CURR_AUTO_OFF is enabled, force current auto range OFF");
        return;
    }
    SMUPortWorkerBase::doSenseCurrAutoRange(on);
}

void SMU2450Worker::doSenseCurrRangeMode(QString text)
{
    if (!isOpen())
        return;
    if (forceCurrentAutoOff()) {
        send(QByteArrayLiteral(":SENS:CURR:RANG:AUTO OFF"));
        qInfo("ORV2450_FORCE_CURR_AUTO_OFF is enabled, ignore mode and force OFF");
        return;
    }
    // Only the exact label compared here selects auto range; any other text, an empty one too,
    // selects a fixed range.
    if (text == QStringLiteral("自动量程")) {
        send(QByteArrayLiteral(":SENS:CURR:RANG:AUTO ON"));
        qDebug("doSenseCurrRangeMode: auto");
    } else {
        send(QByteArrayLiteral(":SENS:CURR:RANG:AUTO OFF"));
        qDebug("doSenseCurrRangeMode: fixed");
    }
}

// Joins three commands with semicolons in one send; for example, "RSEN ON" becomes
// ":SENS:CURR:RSEN ON;:SENS:VOLT:RSEN ON;:SENS:RES:RSEN ON".
void SMU2450Worker::sendPerFunction(const QByteArray &setting)
{
    send(":SENS:CURR:" + setting + ";:SENS:VOLT:" + setting + ";:SENS:RES:" + setting);
}

// Only the label compared here turns remote sense off; every other text turns it on.
void SMU2450Worker::doWiring(QString text)
{
    // The 2450 switches remote sense per measure function.
    sendPerFunction(text == QStringLiteral("2线制") ? QByteArrayLiteral("RSEN OFF") : QByteArrayLiteral("RSEN ON"));
}

void SMU2450Worker::doFiltering(QString text)
{
    // The 2450 keeps its averaging filter per measure function.
    if (text == QStringLiteral("关闭")) {
        // The off label returns before any filter type is sent.
        sendPerFunction(QByteArrayLiteral("AVER OFF"));
        return;
    }
    // The type is set before the filter is enabled; only the compared label gives a moving filter,
    // and any other text gives repeating.
    sendPerFunction(text == QStringLiteral("滑动滤波") ? QByteArrayLiteral("AVER:TCON MOV")
                                                    : QByteArrayLiteral("AVER:TCON REP"));
    sendPerFunction(QByteArrayLiteral("AVER ON"));
}

void SMU2450Worker::doFilterCount(QString count)
{
    // The count text is passed through as UTF-8 without parsing, so "10" sends
    // ":SENS:CURR:AVER:COUN 10" and the same for VOLT and RES.
    sendPerFunction("AVER:COUN " + count.toUtf8());
}

void SMU2450Worker::doAutoZero(QString text)
{
    // Two labels switch autozero on or off for all three functions; any other text runs a single
    // autozero instead.
    if (text == QStringLiteral("开启"))
        send(QByteArrayLiteral(":SENS:VOLT:AZER ON;:SENS:CURR:AZER ON;:SENS:RES:AZER ON"));
    else if (text == QStringLiteral("关闭"))
        send(QByteArrayLiteral(":SENS:VOLT:AZER OFF;:SENS:CURR:AZER OFF;:SENS:RES:AZER OFF"));
    else
        send(QByteArrayLiteral(":SENS:AZER:ONCE"));
}

void SMU2450Worker::doVoltageRange(QString text)
{
    if (text == QStringLiteral("200V")) {
        qWarning("200V voltage range is disabled for safety");
        return;
    }
    // Maps a label to a range value; for example, "200mV" sends ":SENS:VOLT:RANG 0.2", and an
    // unknown label sends nothing.
    static const struct {
        const char *name;
        const char *value;
    } ranges[] = {{"20mV", "0.02"}, {"200mV", "0.2"}, {"2V", "2"}, {"20V", "20"}};
    for (const auto &r : ranges) {
        if (text == QLatin1String(r.name)) {
            send(QByteArrayLiteral(":SENS:VOLT:RANG ") + r.value);
            return;
        }
    }
}

void SMU2450Worker::doCurrentRange(QString text)
{
    qDebug("doCurrentRange:%s", qPrintable(text));
    // While current is sourced the range chosen is the source's: the 2450
    // keeps it apart from the current measure range, and a level beyond the
    // source range is refused.
    const QByteArray node = voltageSourceActive ? QByteArrayLiteral(":SENS:CURR:RANG ")
                                                : QByteArrayLiteral(":SOUR:CURR:RANG ");
    // For example, "1uA" sends ":SENS:CURR:RANG 1E-6" while voltage is sourced and
    // ":SOUR:CURR:RANG 1E-6" while current is sourced; an unknown label sends nothing.
    static const struct {
        const char *name;
        const char *value;
    } ranges[] = {{"10nA", "10E-9"}, {"100nA", "100E-9"}, {"1uA", "1E-6"},    {"10uA", "10E-6"}, {"100uA", "100E-6"},
                  {"1mA", "1E-3"},   {"10mA", "10E-3"},   {"100mA", "100E-3"}, {"1A", "1"}};
    for (const auto &r : ranges) {
        if (text == QLatin1String(r.name)) {
            send(node + r.value);
            return;
        }
    }
}

void SMU2450Worker::doClampCurrent(QString limit)
{
    // The limit text goes in as given; "0.1" sends ":SOUR:VOLT:ILIMit 0.1".
    send(QStringLiteral(":SOUR:VOLT:ILIMit %1").arg(limit));
}

void SMU2450Worker::doClampVoltage(QString limit)
{
    const QString command = QStringLiteral(":SOUR:CURR:VLIM %1").arg(limit);
    qDebug("doClampVoltage: %s", qPrintable(command));
    send(command);
}

void SMU2450Worker::doSourceFunction(QString text)
{
    // Any other text leaves both the flag and the instrument unchanged.
    if (text == QLatin1String("VOLT")) {
        voltageSourceActive = true;
        send(QByteArrayLiteral(":SOUR:FUNC VOLT"));
    } else if (text == QLatin1String("CURR")) {
        voltageSourceActive = false;
        send(QByteArrayLiteral(":SOUR:FUNC CURR"));
    }
}

// The 2450 has no fixed/list/sweep source mode, and its source ranges are
// not set by these names: nothing to send.
void SMU2450Worker::doSourceCurrentMode(QString) {}
void SMU2450Worker::doSourceCurrentRange(QString) {}
void SMU2450Worker::doSourceVoltageMode(QString) {}
void SMU2450Worker::doSourceVoltageAutoRange(bool) {}

// Sets ok only when the reply parses as a number; an empty command, a failed query or unparsable
// text all return 0 with ok false.
double SMU2450Worker::queryDouble(const QByteArray &command, int capacity, bool &ok)
{
    ok = false;
    if (command.isEmpty())
        return 0;
    char reply[257];
    if (query(command, reply, sizeof reply, capacity, kReplyTimeoutMs) <= 0)
        return 0;
    const double value = replyText(reply).trimmed().toDouble(&ok);
    return ok ? value : 0;
}

void SMU2450Worker::doRead()
{
    if (!isOpen())
        return;
    QElapsedTimer total;
    total.start();
    SourceMeterReading reading;
    reading.timestamp = QDateTime::currentDateTime();
    // The flag is read once, so the measurement order and the buffer field mapping below use the
    // same value.
    const bool voltageSource = voltageSourceActive;

    // Every reply is read whole (up to 100 bytes), so nothing of it is left
    // to answer the next query.
    char voltReply[101];
    char currReply[101];
    qint64 tVoltMs = 0;
    qint64 tCurrMs = 0;
    // Times its own query and returns the query's count, where zero or less means no reply.
    auto measure = [this](const QByteArray &command, char *reply, qint64 *elapsedMs) {
        QElapsedTimer timer;
        timer.start();
        const int n = query(command, reply, 101, 100, kReplyTimeoutMs);
        *elapsedMs = timer.elapsed();
        return n;
    };
    // A MEAS query leaves its function the active one, and the buffer query
    // below reads the active function: the sourced quantity is measured
    // first, the other one last.
    int nV = 0;
    int nI = 0;
    if (voltageSource) {
        nV = measure(QByteArrayLiteral(":MEAS:VOLT?"), voltReply, &tVoltMs);
        nI = measure(QByteArrayLiteral(":MEAS:CURR?"), currReply, &tCurrMs);
    } else {
        nI = measure(QByteArrayLiteral(":MEAS:CURR?"), currReply, &tCurrMs);
        nV = measure(QByteArrayLiteral(":MEAS:VOLT?"), voltReply, &tVoltMs);
    }
    qDebug("volt total:%d, res:%s", nV, voltReply);
    qDebug("curr total:%d, res:%s", nI, currReply);
    // Both measured values are parsed only when both replies arrived; otherwise they keep the
    // values the reading was built with.
    if (nV > 0 && nI > 0) {
        reading.measVoltage = replyText(voltReply).trimmed().toDouble();
        reading.measCurrent = replyText(currReply).trimmed().toDouble();
    }

    // ok is not checked afterwards, so a failed source query stores 0.
    bool ok = false;
    if (voltageSource)
        reading.sourceVoltage = queryDouble(QByteArrayLiteral(":SOUR:VOLT?"), 64, ok);
    else
        reading.sourceCurrent = queryDouble(QByteArrayLiteral(":SOUR:CURR?"), 64, ok);

    char mainReply[257];
    // Fields come back as source value, then reading; with a voltage source, "1.0,2.5E-3" gives a
    // voltage of 1.0 and a current of 0.0025.
    const int n = query(QByteArrayLiteral(":READ? \"defbuffer1\", SOUR, READ"), mainReply, sizeof mainReply, 256,
                        kReplyTimeoutMs);
    bool readOk = false;
    if (n >= 1) {
        const QStringList parts = replyText(mainReply).trimmed().split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (parts.size() >= 2) {
            bool okA = false;
            bool okB = false;
            const double a = parts.at(0).trimmed().toDouble(&okA);
            const double b = parts.at(1).trimmed().toDouble(&okB);
            if (okA && okB) {
                readOk = true;
                if (voltageSource) {
                    reading.readVoltage = reading.voltage = a;
                    reading.readCurrent = reading.current = b;
                } else {
                    reading.readCurrent = reading.current = a;
                    reading.readVoltage = reading.voltage = b;
                }
            }
        }
    }
    // On fallback the MEAS values are used and the status text is set; a successful read leaves
    // the status untouched.
    if (!readOk) {
        reading.voltage = reading.measVoltage;
        reading.current = reading.measCurrent;
        reading.status = QStringLiteral("READ? 失败，回退到 MEAS?");
    }
    // Both signals are emitted even when every query failed.
    emit retVoltageAndCurrent(reading.voltage, reading.current);
    emit retSourceMeterReading(reading);
    // The total time includes the signal emissions, since it is read after them.
    if (perfLinesOn()) {
        qInfo("[PERF2450][SMU_READ] t_volt_ms=%lld t_curr_ms=%lld t_total_ms=%lld ok_v=%d ok_c=%d read_ok=%d",
              static_cast<long long>(tVoltMs), static_cast<long long>(tCurrMs),
              static_cast<long long>(total.elapsed()), nV > 0 ? 1 : 0, nI > 0 ? 1 : 0, readOk ? 1 : 0);
    }
}
