/*
 * Drives one source meter over a port in one of three command dialects chosen by m_protocol: each
 * exchange builds terminated command bytes, writes them, and for a query reads one reply.
 * m_stateLock guards identity, channel and connection flags, and m_textLock guards the last error
 * and the log tag. A separate I/O lock, taken through IoGuard, serialises exchanges; guards nest
 * within one thread, since query, the error-queue readers and clearStatus all call further guarded
 * methods. Failures go through setFailure, which stores the text, hands it to the caller and may
 * log it. A failed read or write marks the transport lost once. A timed-out serial SCPI query or a
 * forcibly ended thread puts the reply stream out of step, and the next SCPI query brings it back
 * with an identity query before asking.
 */
#include "sourcemeter/SourceMeterOperation.h"

#include "ports/ComPort.h"
#include "ports/CommPortBase.h"
#include "ports/UsbPort.h"
#include "sourcemeter/SourceMeterOwnerRegistry.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace {

// Shared failure text for exchanges attempted without an open, live port.
const QString NotConnectedText = QStringLiteral("源表未连接");

bool isEmptyQueueAnswer(const QString &entry)
{
    const QString t = entry.trimmed();
    // SCPI error entries lead with their code, so a code of 0 marks the queue as empty; negative
    // codes such as "-113,..." do not match.
    return t.startsWith(QLatin1String("0")) || t.startsWith(QLatin1String("+0"));
}

QString onOffWord(bool on)
{
    return on ? QStringLiteral("ON") : QStringLiteral("OFF");
}

} // namespace

QString sourceMeterProtocolName(int protocol)
{
    // Any value other than the three named ones, SCPI2450 included, maps to "SCPI2450".
    switch (protocol) {
    case SCPI2400:
        return QStringLiteral("SCPI2400");
    case SCPI_KEYSIGHT_B2900:
        return QStringLiteral("SCPI_KEYSIGHT_B2900");
    case TSP2600:
        return QStringLiteral("TSP2600");
    default:
        return QStringLiteral("SCPI2450");
    }
}

SourceMeterOperation::SourceMeterOperation(const QString &ownerName, QObject *parent)
    : QObject(parent), m_ownerName(ownerName)
{
}

SourceMeterOperation::~SourceMeterOperation()
{
    // The port is closed when the object goes away.
    disconnectDevice();
}

// ---------------------------------------------------------------- state

QString SourceMeterOperation::channel() const
{
    QMutexLocker lock(&m_stateLock);
    return m_channel;
}

QString SourceMeterOperation::manufacturer() const
{
    QMutexLocker lock(&m_stateLock);
    return m_manufacturer;
}

QString SourceMeterOperation::model() const
{
    QMutexLocker lock(&m_stateLock);
    return m_model;
}

QString SourceMeterOperation::serialNumber() const
{
    QMutexLocker lock(&m_stateLock);
    return m_serialNumber;
}

int SourceMeterOperation::protocol() const
{
    QMutexLocker lock(&m_stateLock);
    return m_protocol;
}

QString SourceMeterOperation::lastError() const
{
    QMutexLocker lock(&m_textLock);
    return m_lastError;
}

bool SourceMeterOperation::isTsp2600() const
{
    return protocol() == TSP2600;
}

bool SourceMeterOperation::isConnected() const
{
    QMutexLocker lock(&m_stateLock);
    // A connection whose transport was lost counts as disconnected even while m_connected is still
    // set.
    return m_connected && !m_transportLost;
}

bool SourceMeterOperation::isLinkLost() const
{
    // Set by markTransportLost: after a loss the output may still be on, so its state is unknown.
    return m_outputUnknownAfterLoss;
}

bool SourceMeterOperation::isOwner() const
{
    return isSourceMeterOwner(m_ownerName);
}

QString SourceMeterOperation::channelNumber() const
{
    QMutexLocker lock(&m_stateLock);
    // Only "smub" maps to channel 2; every other stored text, empty included, addresses channel 1
    // in SCPI commands.
    return m_channel.trimmed().toLower() == QLatin1String("smub") ? QStringLiteral("2") : QStringLiteral("1");
}

bool SourceMeterOperation::supportsSecondChannel() const
{
    QString model;
    {
        QMutexLocker lock(&m_stateLock);
        model = m_model;
    }
    return tsp2600SupportsSmub(model) || isB2900TwoChannelModel(model);
}

bool SourceMeterOperation::setChannel(const QString &requested, QString *error)
{
    const QString text = requested.trimmed().toLower();
    int protocol = SCPI2450;
    QString model;
    {
        QMutexLocker lock(&m_stateLock);
        protocol = m_protocol;
        model = m_model;
    }
    QString resolved;
    // On the 2600 path the table decides, including whether the model has channel B; an unknown
    // model fails here even for channel A.
    if (protocol == TSP2600) {
        QString reason;
        resolved = resolveTsp2600Channel(text, model, &reason);
        if (resolved.isEmpty()) {
            setFailure(reason.isEmpty() ? QStringLiteral("%1 不支持通道 %2").arg(model, text) : reason, error);
            return false;
        }
    } else {
        // The other dialects apply the same mapping here. Channel B is allowed when either the
        // 2600 table or the B2902/B2912 test accepts the model.
        resolved = text;
        if (resolved.isEmpty() || resolved == QLatin1String("a"))
            resolved = QStringLiteral("smua");
        else if (resolved == QLatin1String("b"))
            resolved = QStringLiteral("smub");
        if (resolved != QLatin1String("smua") && resolved != QLatin1String("smub")) {
            setFailure(QStringLiteral("无效通道: %1").arg(requested), error);
            return false;
        }
        if (resolved == QLatin1String("smub") && !supportsSecondChannel()) {
            setFailure(QStringLiteral("%1 不支持 SMUB").arg(model), error);
            return false;
        }
    }
    // The stored channel changes only after every check has passed; a failed call leaves the
    // previous one in place.
    QMutexLocker lock(&m_stateLock);
    m_channel = resolved;
    return true;
}

// ---------------------------------------------------------------- the I/O lock

SourceMeterOperation::IoGuard::IoGuard(const SourceMeterOperation *operation) : m_operation(operation)
{
    // Normally the lock is awaited without limit; the wait is capped only after
    // noteForcedThreadEnd.
    if (!operation->m_ioLockSuspect) {
        operation->m_ioLock.lock();
        m_locked = true;
        return;
    }
    // A thread ended by force may have died holding the lock: wait for it
    // only so long. Once it can be taken, nobody holds it any more.
    m_locked = operation->m_ioLock.tryLock(IoLockWaitMs);
    if (m_locked)
        operation->m_ioLockSuspect = false;
}

SourceMeterOperation::IoGuard::~IoGuard()
{
    // Only a lock this guard actually took is released, so a failed tryLock leaves the other
    // holder untouched.
    if (m_locked)
        m_operation->m_ioLock.unlock();
}

bool SourceMeterOperation::ioLockFailure(QString *error)
{
    // Returns false so that callers can end with `return ioLockFailure(error)`; the text names the
    // wait limit.
    setFailure(QStringLiteral("源表 I/O 锁 %1 ms 内未能取得（被强制结束的线程可能仍持有该锁）").arg(IoLockWaitMs), error);
    return false;
}

void SourceMeterOperation::noteForcedThreadEnd()
{
    // Both flags act later: the next IoGuard caps its wait, and the next query drops sync on both
    // dialects before asking.
    m_ioLockSuspect = true;
    m_replyStreamSuspect = true;
    emitLog(2, QStringLiteral("使用源表的线程被强制结束；此后等待源表 I/O 锁最多 %1 ms").arg(IoLockWaitMs));
}

// ---------------------------------------------------------------- logging and texts

void SourceMeterOperation::setFailure(const QString &text, QString *error, int logLevel)
{
    {
        QMutexLocker lock(&m_textLock);
        m_lastError = text;
    }
    if (error)
        *error = text;
    // A negative level stores and returns the text without logging it.
    if (logLevel >= 0)
        emitLog(logLevel, text);
}

void SourceMeterOperation::updateLogTag()
{
    const QString m = m_model.trimmed().toLower();
    const QString s = m_serialNumber.trimmed();
    const QString base = m.isEmpty() ? QStringLiteral("sourcemeter") : m;
    QMutexLocker lock(&m_textLock);
    // For example, model "2636B" with no serial gives "2636b-pending", and an empty model with
    // serial "123" gives "sourcemeter-123".
    m_logTag = s.isEmpty() ? QStringLiteral("%1-pending").arg(base) : QStringLiteral("%1-%2").arg(base, s);
}

QString SourceMeterOperation::operationLogTag() const
{
    QMutexLocker lock(&m_textLock);
    return m_logTag;
}

void SourceMeterOperation::emitLog(int level, const QString &text)
{
    // This file uses levels 0, 1 and 2, which are passed straight through as log levels with the
    // current tag.
    emit logMessage(static_cast<SpectrumCommon::LOG_LEVEL>(level), operationLogTag(), text);
}

QString SourceMeterOperation::portStatusText() const
{
    // Only COM and USB ports report a status text; any other port type, or no port, adds none to
    // error messages.
    if (const auto *com = dynamic_cast<const ComPort *>(m_port))
        return com->lastError();
    if (const auto *usb = dynamic_cast<const UsbPort *>(m_port))
        return usb->lastStatusText();
    return {};
}

QString SourceMeterOperation::formatIoError(const QString &command, const QString &message) const
{
    const QString port = portStatusText().trimmed();
    if (port.isEmpty())
        return QStringLiteral("%1: %2").arg(command.trimmed(), message);
    // For example, ":OUTP?\n" with message "写入失败" and port text "timeout" gives ":OUTP?: 写入失败
    // (timeout)".
    return QStringLiteral("%1: %2 (%3)").arg(command.trimmed(), message, port);
}

void SourceMeterOperation::markTransportLost()
{
    // exchange lets only the first caller log and emit transportLost; later losses return at once.
    if (m_transportLost.exchange(true))
        return;
    m_outputUnknownAfterLoss = true;
    emitLog(2, QStringLiteral("源表通信中断，设备可能已被拔出！"));
    emit transportLost();
}

// ---------------------------------------------------------------- exchanges

QByteArray SourceMeterOperation::buildCommandBytes(const QString &command, int protocol)
{
    QString text = command;
    // Trailing CR/LF is stripped first so the command ends with exactly one terminator: ":OUTP?\n"
    // becomes ":OUTP?\r" for SCPI2400 and stays ":OUTP?\n" otherwise.
    while (text.endsWith(QLatin1Char('\r')) || text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    text += protocol == SCPI2400 ? QLatin1Char('\r') : QLatin1Char('\n');
    return text.toUtf8();
}

bool SourceMeterOperation::sendCommand(const QString &command, QString *error, bool verbose)
{
    IoGuard io(this);
    if (!io)
        return ioLockFailure(error);
    // After a transport loss nothing more is written.
    if (!m_connected || m_transportLost || !m_port) {
        setFailure(NotConnectedText, error);
        return false;
    }
    if (verbose)
        emitLog(0, QStringLiteral("发送命令: %1").arg(command.trimmed()));
    const QByteArray bytes = buildCommandBytes(command, m_protocol);
    // A -1 from write is taken as the device having gone away, not as a one-off error, and the
    // failure is logged at level 1.
    if (m_port->write(bytes.constData(), static_cast<unsigned>(bytes.size())) == -1) {
        markTransportLost();
        setFailure(formatIoError(command, QStringLiteral("写入失败")), error, 1);
        return false;
    }
    return true;
}

bool SourceMeterOperation::isSerialScpi() const
{
    return m_connected && !m_transportLost && m_port && m_serialLink && m_protocol != TSP2600;
}

bool SourceMeterOperation::scpiSerialResync(QString *error)
{
    // A reply came too late for its query and may still be on its way: ask
    // for the identity, which no other query answers with, and throw away
    // every line before it.
    const QString linkWord = m_serialLink ? QStringLiteral("串口") : QStringLiteral("VISA");
    // Runs under the I/O lock already held by query and takes none itself. Pending input is
    // dropped before the marker query, so that only replies still in flight remain to be skipped.
    m_port->discardInput();
    const QByteArray marker = buildCommandBytes(QStringLiteral("*IDN?"), m_protocol);
    if (m_port->write(marker.constData(), static_cast<unsigned>(marker.size())) == -1) {
        markTransportLost();
        setFailure(formatIoError(QStringLiteral("*IDN?"), QStringLiteral("写入失败")), error, 1);
        return false;
    }
    constexpr int BudgetMs = 1500;
    QElapsedTimer clock;
    clock.start();
    QByteArray buffer(256, '\0');
    while (clock.elapsed() < BudgetMs) {
        // Each read waits at most 150 ms and at least 1 ms, and never runs past the 1500 ms
        // budget: at 1400 ms elapsed the slice is 100 ms.
        const int slice = static_cast<int>(std::clamp<qint64>(BudgetMs - clock.elapsed(), 1, 150));
        const int n = m_port->read(buffer.data(), static_cast<unsigned>(buffer.size()), static_cast<unsigned>(slice));
        if (n < 0) {
            markTransportLost();
            setFailure(formatIoError(QStringLiteral("*IDN?"), QStringLiteral("读取失败")), error, 1);
            return false;
        }
        // A quiet slice is not a failure; the loop keeps reading until the budget runs out.
        if (n == 0)
            continue;
        const QString line = QString::fromUtf8(buffer.constData(), n).trimmed();
        // Each non-empty read is compared as a whole with m_identityLine, the stored identity
        // reply; a match means the stream is back in step, and whatever follows is discarded.
        if (line == m_identityLine) {
            m_scpiInSync = true;
            m_port->discardInput();
            emitLog(0, QStringLiteral("%1 SCPI 响应已重新同步").arg(linkWord));
            return true;
        }
        emitLog(1, QStringLiteral("%1 SCPI 重同步丢弃迟到响应: %2").arg(linkWord, line));
    }
    setFailure(QStringLiteral("%1 SCPI 重同步失败：未收到 *IDN? 应答").arg(linkWord), error);
    return false;
}

bool SourceMeterOperation::query(const QString &command, QString *reply, QString *error, int maxBytes, bool verbose)
{
    IoGuard io(this);
    if (!io)
        return ioLockFailure(error);
    // exchange clears the flag, so only the first query after a forced thread end resets sync.
    if (m_replyStreamSuspect.exchange(false)) {
        // A thread ended by force in the middle of an exchange: its reply
        // may still come and must not be taken for the next one.
        m_scpiInSync = false;
        m_tspInSync = false;
    }
    // TSP queries take their own path; the resync and discard steps below apply to SCPI only.
    if (m_protocol == TSP2600)
        return tspQuery(command, reply, error, maxBytes, verbose);
    if (verbose)
        emitLog(0, QStringLiteral("发送 Query: %1").arg(command.trimmed()));
    // Sync is lost only through a serial timeout or a forced thread end. Once it is lost, each
    // SCPI query resyncs first and fails if the resync fails.
    if (!m_scpiInSync && m_connected && !m_transportLost && m_port) {
        QString resyncError;
        if (!scpiSerialResync(&resyncError)) {
            setFailure(QStringLiteral("%1: %2响应失步且重新同步失败 (%3)")
                           .arg(command.trimmed(), m_serialLink ? QStringLiteral("串口") : QStringLiteral("VISA "),
                                resyncError),
                       error, 1);
            return false;
        }
    }
    if (isSerialScpi()) {
        // On a serial line a late reply would be taken for this query's:
        // drop whatever is waiting before asking (a time-out puts the
        // stream out of step until the next query brings it back).
        m_port->discardInput();
    }
    if (!sendCommand(command, error, verbose))
        return false;
    // A maxBytes of 0 or less still reads into a one-byte buffer.
    const int size = qMax(1, maxBytes);
    QByteArray buffer(size, '\0');
    // A single read with a 2000 ms wait: a negative count means the port failed, and zero means
    // nothing arrived in time.
    const int n = m_port->read(buffer.data(), static_cast<unsigned>(size), 2000);
    if (n < 0) {
        markTransportLost();
        setFailure(formatIoError(command, QStringLiteral("读取失败")), error, 1);
        return false;
    }
    if (n == 0) {
        // Only a serial link marks the stream out of step here; the late reply is then skipped by
        // the next query's resync.
        if (isSerialScpi())
            m_scpiInSync = false;
        setFailure(formatIoError(command, QStringLiteral("读取失败或超时")), error, 1);
        return false;
    }
    const QString text = QString::fromUtf8(buffer.constData(), n).trimmed();
    if (reply)
        *reply = text;
    if (verbose)
        emitLog(0, QStringLiteral("Query 响应(%1 bytes): %2").arg(n).arg(text));
    return true;
}

double SourceMeterOperation::queryDouble(const QString &command, QString *error)
{
    QString reply;
    // 0 doubles as the failure value, so a caller that must tell a measured 0 from a failure needs
    // the error text.
    if (!query(command, &reply, error, 256, true))
        return 0;
    bool ok = false;
    const double value = reply.trimmed().toDouble(&ok);
    if (!ok) {
        setFailure(formatIoError(command, QStringLiteral("返回值解析失败")), error, 1);
        return 0;
    }
    return value;
}

// ---------------------------------------------------------------- error queues

QStringList SourceMeterOperation::readErrorQueue(int maxEntries)
{
    QString ignored;
    // The error text of a failed query is dropped here; setFailure has already stored it in
    // lastError.
    return readScpiErrorQueue(maxEntries, &ignored);
}

QStringList SourceMeterOperation::readScpiErrorQueue(int maxEntries, QString *queryError)
{
    QStringList entries;
    IoGuard io(this);
    if (!io) {
        ioLockFailure(queryError);
        return entries;
    }
    // Without a connection the list is empty and no error text is set.
    if (!m_connected || !m_port)
        return entries;
    if (m_protocol == TSP2600) {
        readTspErrorQueue(maxEntries, &entries, queryError);
        return entries;
    }
    // Polls until the instrument reports an empty queue, a query fails, or maxEntries answers have
    // come; the empty-queue answer itself is kept as the last entry.
    for (int i = 0; i < maxEntries; ++i) {
        QString reply;
        if (!query(QStringLiteral("SYST:ERR?\n"), &reply, queryError, 256, false))
            break;
        entries << reply.trimmed();
        if (isEmptyQueueAnswer(reply))
            break;
    }
    return entries;
}

bool SourceMeterOperation::readTspErrorQueue(int maxEntries, QStringList *entries, QString *error)
{
    IoGuard io(this);
    if (!io)
        return ioLockFailure(error);
    if (entries)
        entries->clear();
    QString reply;
    QString queryError;
    if (!query(QStringLiteral("print(errorqueue.count)\n"), &reply, &queryError, 64, false)) {
        setFailure(QStringLiteral("TSP 错误队列查询失败: %1").arg(queryError), error, 1);
        return false;
    }
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    const QStringList parts = reply.trimmed().split(separators, Qt::SkipEmptyParts);
    bool ok = false;
    // An empty reply gives -1, which the range test below rejects.
    const double count = parts.isEmpty() ? -1 : parts.front().toDouble(&ok);
    // A count is a small whole number: anything else (an overflow value,
    // nan, a fraction) is no answer to this query, and converting it to an
    // int would be undefined.
    if (!ok || !std::isfinite(count) || count < 0 || count > TspErrorCountLimit || count != std::floor(count)) {
        setFailure(QStringLiteral("TSP 错误队列计数解析失败: %1").arg(reply), error, 1);
        return false;
    }
    // Reads at most maxEntries entries: a count of 3 with maxEntries 1 reads one and leaves two in
    // the queue, and a negative maxEntries reads none.
    const int n = qMin(static_cast<int>(count), qMax(0, maxEntries));
    for (int i = 0; i < n; ++i) {
        QString entry;
        if (!query(QStringLiteral("code, message = errorqueue.next(); print(code, message)\n"), &entry, &queryError,
                   256, false)) {
            setFailure(QStringLiteral("TSP 错误队列读取失败: %1").arg(queryError), error, 1);
            return false;
        }
        if (entries)
            *entries << entry.trimmed();
    }
    // On success the caller's error text is left empty.
    if (error)
        error->clear();
    return true;
}

bool SourceMeterOperation::checkErrorQueue(QString *error)
{
    IoGuard io(this);
    if (!io)
        return ioLockFailure(error);
    if (!m_connected || m_transportLost || !m_port) {
        // Nothing can confirm the command.
        setFailure(NotConnectedText, error);
        return false;
    }
    if (m_protocol == TSP2600) {
        QStringList entries;
        QString queueError;
        // On TSP only the first pending entry is read. Any entry at all counts as an error,
        // because readTspErrorQueue returns no empty-queue marker.
        if (!readTspErrorQueue(1, &entries, &queueError)) {
            setFailure(queueError.isEmpty() ? QStringLiteral("TSP 错误队列查询失败") : queueError, error);
            return false;
        }
        if (!entries.isEmpty()) {
            setFailure(entries.front().trimmed(), error, 1);
            return false;
        }
        return true;
    }
    QString queryError;
    const QStringList entries = readScpiErrorQueue(4, &queryError);
    if (entries.isEmpty()) {
        // The instrument never answered: the command is not confirmed.
        setFailure(queryError.isEmpty() ? NotConnectedText : queryError, error);
        return false;
    }
    // Up to four entries were read, and the first one not marking an empty queue becomes the
    // failure: "-113,..." then "0,..." fails with the first, while "0,..." alone passes.
    for (const QString &entry : entries) {
        if (isEmptyQueueAnswer(entry))
            continue;
        setFailure(entry, error, 1);
        return false;
    }
    return true;
}

bool SourceMeterOperation::clearStatus(QString *error)
{
    IoGuard io(this);
    if (!io)
        return ioLockFailure(error);
    // TSP sends no *CLS here; clearing drains up to 16 queue entries instead. A disconnected TSP
    // falls through to the *CLS branch, where sendCommand reports not connected.
    if (m_protocol == TSP2600 && m_connected)
        return readTspErrorQueue(16, nullptr, error);
    return sendCommand(QStringLiteral("*CLS\n"), error, true) && checkErrorQueue(error);
}

// ---------------------------------------------------------------- output

bool SourceMeterOperation::queryOutputEnabled(bool *on, QString *error)
{
    if (!on) {
        if (error)
            *error = QStringLiteral("输出状态查询参数无效");
        return false;
    }
    // m_protocol is read once, so the command and the parsing below use the same dialect.
    const int protocol = m_protocol;
    QString command;
    int size = 32;
    if (protocol == TSP2600) {
        command = QStringLiteral("print(%1.source.output)\n").arg(tspChannelName());
        size = 64;
    } else if (protocol == SCPI_KEYSIGHT_B2900) {
        command = QStringLiteral(":OUTP%1?\n").arg(channelNumber());
    } else {
        command = QStringLiteral(":OUTP?\n");
    }
    QString reply;
    if (!query(command, &reply, error, size, true))
        return false;
    const QString kind = protocol == TSP2600 ? QStringLiteral("TSP") : QStringLiteral("SCPI");
    bool state = false;
    bool highImpedance = false;
    if (protocol == TSP2600) {
        // OUTPUT_HIGH_Z (2) is one of the 2600's off states.
        bool ok = false;
        // Only a reply that parses as exactly 2 counts as high impedance, and it leaves state
        // false.
        highImpedance = reply.trimmed().toDouble(&ok) == 2.0 && ok;
    }
    // All other replies go to parseOnOff; a high-impedance reply skips it and reports the output
    // as off.
    if (!highImpedance && !parseOnOff(reply, &state)) {
        setFailure(QStringLiteral("%1 输出状态解析失败: %2").arg(kind, reply), error, 1);
        return false;
    }
    *on = state;
    emitLog(0, QStringLiteral("%1 输出状态读回: raw=%2, enabled=%3")
                   .arg(kind, reply, state ? QStringLiteral("true") : QStringLiteral("false")));
    return true;
}

bool SourceMeterOperation::setOutputEnabled(bool on, QString *error)
{
    const int protocol = m_protocol;
    // Used only in the log line: B2900 channels appear as CH1 or CH2, and the others as the
    // upper-cased TSP channel name.
    const QString channelText = protocol == SCPI_KEYSIGHT_B2900 ? QStringLiteral("CH%1").arg(channelNumber())
                                                                 : tspChannelName().toUpper();
    emitLog(0, QStringLiteral("请求切换输出状态: target=%1, protocol=%2, channel=%3")
                   .arg(onOffWord(on), sourceMeterProtocolName(protocol), channelText));

    if (protocol == TSP2600) {
        // The assignment and the error queue; the state is read back below
        // like on the other dialects, so that an instrument that took the
        // line without acting on it is caught.
        const QString smu = tspChannelName();
        if (!tspAssign(QStringLiteral("%1.source.output").arg(smu),
                       QStringLiteral("%1.%2").arg(smu, on ? QStringLiteral("OUTPUT_ON") : QStringLiteral("OUTPUT_OFF")),
                       error)
            || !checkErrorQueue(error))
            return false;
    } else {
        QString command;
        if (protocol == SCPI_KEYSIGHT_B2900) {
            const QString n = channelNumber();
            // Keep the instrument from switching the output by itself.
            if (!sendCommand(QStringLiteral(":OUTP%1:ON:AUTO OFF\n").arg(n), error, true)
                || !sendCommand(QStringLiteral(":OUTP%1:OFF:AUTO OFF\n").arg(n), error, true)
                || !checkErrorQueue(error))
                return false;
            command = QStringLiteral(":OUTP%1 %2\n").arg(n, onOffWord(on));
        } else {
            // Before a SCPI2400/2450 output is switched on, the status is cleared; a failure there
            // is only logged and does not stop the switch.
            if (on) {
                QString clearError;
                if (clearStatus(&clearError)) {
                    if (protocol == SCPI2400)
                        emitLog(0, QStringLiteral("Keithley 2400 status cleared before enabling output"));
                } else {
                    emitLog(1, QStringLiteral("Failed to clear source-meter status before enabling output: %1")
                                   .arg(clearError));
                }
            }
            command = on ? QStringLiteral(":OUTP ON\n") : QStringLiteral(":OUTP OFF\n");
        }
        if (!sendCommand(command, error, true) || !checkErrorQueue(error))
            return false;
        // The SCPI paths pause 80 ms before the read-back, while the TSP path reads back at once.
        QThread::msleep(80);
    }
    bool state = false;
    if (!queryOutputEnabled(&state, error))
        return false;
    // The read-back must match the request, so a command the instrument accepted without acting on
    // it still fails.
    if (state != on) {
        setFailure(QStringLiteral("输出状态校验失败，期望=%1，实际=%2").arg(onOffWord(on), onOffWord(state)), error, 1);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- readings

void SourceMeterOperation::fillReading(SourceMeterReading *reading, bool currentSource, double volts, double amps,
                                       const QString &status)
{
    if (!reading)
        return;
    // The measured and read fields all get the same pair. Only the sourced quantity is written to
    // its source field; the other source field keeps its previous value.
    reading->readVoltage = reading->voltage = reading->measVoltage = volts;
    reading->readCurrent = reading->current = reading->measCurrent = amps;
    if (currentSource)
        reading->sourceCurrent = amps;
    else
        reading->sourceVoltage = volts;
    // Currents within 1e-12 A of zero give a resistance of 0 rather than a huge or infinite
    // quotient; 1 V at 2 mA gives 500.
    reading->resistance = std::fabs(amps) <= 1e-12 ? 0.0 : volts / amps;
    reading->status = status;
}

bool SourceMeterOperation::parse2400Reply(const QString &reply, double *volts, double *amps, int *status,
                                          bool *statusValid, QString *error)
{
    static const QRegularExpression separators(QStringLiteral("[,\\t\\s]+"));
    // Fields are split on commas, tabs or spaces with empties dropped; the first two are volts and
    // amps, and an optional third is the status.
    QStringList fields = reply.split(separators, Qt::SkipEmptyParts);
    if (fields.size() < 2) {
        // The data format may have been lost (a reset): set it again and
        // read once more.
        {
            // The format flag is cleared under the I/O lock. If the lock cannot be taken, the flag
            // stays as it was, but ensure2400ReadFormat is still tried.
            IoGuard io(this);
            if (io)
                m_readFormat2400Set = false;
        }
        QString again;
        if (ensure2400ReadFormat(nullptr) && query(QStringLiteral(":READ?\n"), &again, nullptr, 256, true))
            fields = again.split(separators, Qt::SkipEmptyParts);
        if (fields.size() < 2) {
            // The error quotes the first reply, not the re-read one.
            setFailure(QStringLiteral("2400 READ? returned insufficient fields: %1").arg(reply.trimmed()), error);
            return false;
        }
    }
    bool okV = false;
    bool okI = false;
    const double v = fields.at(0).trimmed().toDouble(&okV);
    const double i = fields.at(1).trimmed().toDouble(&okI);
    if (!okV || !okI) {
        setFailure(QStringLiteral("2400 READ? parse failed: %1").arg(reply.trimmed()), error);
        return false;
    }
    if (volts)
        *volts = v;
    if (amps)
        *amps = i;
    bool okS = false;
    const double s = fields.size() > 2 ? fields.at(2).trimmed().toDouble(&okS) : 0.0;
    // For example, "0.5,0.001,21" gives 0.5 V, 0.001 A and a valid status of 21; with only two
    // fields the status is 0 and statusValid is false.
    if (status)
        *status = okS ? static_cast<int>(std::lround(s)) : 0;
    if (statusValid)
        *statusValid = okS;
    return true;
}
