// Connecting and disconnecting the source meter: the endpoint check, the
// owner registry, the port, the identification handshake of each dialect,
// the safety clean-up after connecting, and the data formats set once per
// connection.

#include "sourcemeter/SourceMeterOperation.h"

#include "ports/ComPort.h"
#include "ports/UsbPort.h"
#include "sourcemeter/SourceMeterOwnerRegistry.h"

#include <QMutexLocker>
#include <QRegularExpression>
#include <QThread>
#include <QtDebug>

namespace {

// Gives the transport family used in the mismatch message, so the expected and the actual endpoint
// are worded the same way.
QString endpointKind(bool com)
{
    return com ? QStringLiteral("RS232/COM") : QStringLiteral("USB/VISA");
}

// Only the SCPI2400 and TSP2600 dialects are reached over a COM port; every other protocol expects
// a USB/VISA resource, so connectDevice refuses, for example, "COM3" while SCPI2450 is expected.
bool expectsComEndpoint(int protocol)
{
    return protocol == SCPI2400 || protocol == TSP2600;
}

} // namespace

// Written under m_stateLock; connectDevice reads it once, under the same lock, at the start of
// each attempt, so a change during an attempt only counts for the next one.
void SourceMeterOperation::setExpectedProtocol(int protocol)
{
    QMutexLocker lock(&m_stateLock);
    m_expectedProtocol = protocol;
}

// Puts every per-connection field back to its idle value: not connected, SCPI2450, channel "smua",
// 9600 baud, both one-time format flags cleared and both sync flags true. Callers hold
// m_stateLock: disconnectDevice directly, and connectDevice's failed-handshake path also holds the
// I/O lock.
void SourceMeterOperation::resetConnectionFields()
{
    m_connected = false;
    m_transportLost = false;
    m_endpoint.clear();
    m_manufacturer.clear();
    m_model.clear();
    m_serialNumber.clear();
    m_identityLine.clear();
    m_serialLink = false;
    m_protocol = SCPI2450;
    m_channel = QStringLiteral("smua");
    m_baudRate = 9600;
    m_readFormat2400Set = false;
    m_senseFormatB2900Set = false;
    m_lastCompliance = 0;
    m_lastComplianceValid = false;
    m_tspSyncSequence = 0;
    m_tspInSync = true;
    m_scpiInSync = true;
    m_replyStreamSuspect = false;
    updateLogTag();
}

// The I/O lock is taken first and the state lock second, and both are held for the whole attempt,
// so no exchange can come between the handshake and the clean-up. Steps: endpoint check, owner
// registry, port open, handshake, identity, dialect clean-up. Each failure undoes exactly the
// steps taken before it.
bool SourceMeterOperation::connectDevice(const QString &endpointText, int baud, QString *error)
{
    IoGuard io(this);
    if (!io)
        return ioLockFailure(error);
    QMutexLocker state(&m_stateLock);

    // A second connect while linked is answered with success, with a note in error; nothing is
    // reopened and the owner registry is not touched.
    if (m_connected) {
        emitLog(0, QStringLiteral("连接请求被忽略：设备已连接"));
        if (error)
            *error = QStringLiteral("设备已连接");
        return true;
    }

    const QString endpoint = endpointText.trimmed();
    // The transport follows the endpoint text alone: " com4 " trims to "com4", which starts with
    // "COM" without regard to case, so it is treated as a serial port.
    const bool com = endpoint.startsWith(QLatin1String("COM"), Qt::CaseInsensitive);
    const int expected = m_expectedProtocol;
    if (com != expectsComEndpoint(expected)) {
        setFailure(QStringLiteral("源表型号与连接端点不匹配：期望 %1，实际 %2 (%3)")
                       .arg(endpointKind(expectsComEndpoint(expected)), endpointKind(com), endpoint),
                   error, 1);
        return false;
    }
    emitLog(0, QStringLiteral("开始连接源表，端点: %1, transport=%2, baud=%3, expectedProtocol=%4")
                   .arg(endpoint, com ? QStringLiteral("RS232") : QStringLiteral("VISA"))
                   .arg(baud)
                   .arg(sourceMeterProtocolName(expected)));

    // Ownership is taken before the port is opened, so two panels cannot both open the instrument;
    // every later failure path has to release it again.
    if (!tryAcquireSourceMeter(m_ownerName)) {
        const QString owner = sourceMeterOwner();
        setFailure(owner.isEmpty() ? QStringLiteral("源表当前不可用") : QStringLiteral("源表当前被 %1 占用").arg(owner),
                   error, 1);
        return false;
    }
    emitLog(0, QStringLiteral("已取得源表独占权限"));

    if (com)
        m_port = new ComPort;
    else
        m_port = new UsbPort;
    emitLog(0, com ? QStringLiteral("正在打开 RS232 串口") : QStringLiteral("正在打开 VISA 资源"));
    const QByteArray name = endpoint.toUtf8();
    // On failure the port's status text is read before the port is deleted, and it is logged after
    // the failure has been set.
    if (!m_port->open(name.constData(), baud)) {
        const QString portText = portStatusText().trimmed();
        releaseSourceMeter(m_ownerName);
        delete m_port;
        m_port = nullptr;
        setFailure(com ? QStringLiteral("打开源表 RS232 串口失败") : QStringLiteral("打开源表 VISA 设备失败"), error, 1);
        if (!portText.isEmpty())
            emitLog(1, QStringLiteral("端口状态: %1").arg(portText));
        return false;
    }
    // SCPI2400 replies end in CR and every other dialect's replies end in LF; this character is
    // handed to the port as its terminator.
    const char terminator = expected == SCPI2400 ? '\r' : '\n';
    emitLog(0, QStringLiteral("%1，读回终止符=%2")
                   .arg(com ? QStringLiteral("RS232 串口已打开") : QStringLiteral("VISA 资源已打开"),
                        terminator == '\r' ? QStringLiteral("CR") : QStringLiteral("LF")));
    m_port->setTerminalChar(true, terminator);

    // The handshake writes and reads the port directly: the link counts as
    // connected only once the instrument has answered.
    m_protocol = expected;
    SourceMeterIdentity identity;
    QString idnReply;
    bool identified = false;
    // TSP2600 is identified through Lua print lines, not *IDN?; the other dialects share the *IDN?
    // path, and their raw reply is parsed into fields afterwards.
    if (expected == TSP2600) {
        identified = tspHandshake(&identity, error);
    } else {
        emitLog(0, QStringLiteral("开始发送 *IDN? 握手命令"));
        identified = idnHandshake(&idnReply, error);
        if (identified)
            identity = parseIdentityFields(idnReply);
    }
    // A failed handshake leaves nothing behind: the port is closed and deleted, the fields are
    // reset (m_protocol goes back to SCPI2450) and ownership is released. The error text is the
    // one the handshake set.
    if (!identified) {
        emitLog(1, expected == TSP2600 ? QStringLiteral("读取 TSP 握手响应失败")
                                       : QStringLiteral("读取 *IDN? 响应失败"));
        m_port->close();
        delete m_port;
        m_port = nullptr;
        resetConnectionFields();
        releaseSourceMeter(m_ownerName);
        return false;
    }
    if (!idnReply.trimmed().isEmpty())
        emitLog(0, QStringLiteral("*IDN? 原始响应: %1").arg(idnReply.trimmed()));

    m_manufacturer = identity.manufacturer.trimmed();
    m_model = identity.model.trimmed();
    // An instrument that reports no model still gets one for display: "2600" on a COM link, "2450"
    // on VISA.
    if (m_model.isEmpty())
        m_model = com ? QStringLiteral("2600") : QStringLiteral("2450");
    m_serialNumber = identity.serialNumber.trimmed();
    updateLogTag();
    emitLog(0, QStringLiteral("握手解析结果: model=%1, serial=%2")
                   .arg(m_model, m_serialNumber.isEmpty() ? QStringLiteral("<empty>") : m_serialNumber));

    // Stays empty for TSP2600, whose handshake never fills idnReply.
    m_identityLine = idnReply.trimmed();
    m_serialLink = com;
    m_protocol = expected;
    m_channel = QStringLiteral("smua");
    m_endpoint = endpoint;
    m_baudRate = baud;
    m_readFormat2400Set = false;
    m_senseFormatB2900Set = false;
    m_tspSyncSequence = 0;
    m_tspInSync = true;
    m_scpiInSync = true;
    m_lastCompliance = 0;
    m_lastComplianceValid = false;
    // m_connected turns true only here, after every field of the link is set, so a reader holding
    // m_stateLock never sees a half-set link.
    m_connected = true;
    m_transportLost = false;
    m_outputUnknownAfterLoss = false;

    // The clean-up runs with the link already marked connected, because it goes through the normal
    // sendCommand and query paths.
    if (expected == SCPI2450 || expected == SCPI2400) {
        postConnectCleanup();
    } else if (expected == SCPI_KEYSIGHT_B2900) {
        emitLog(0, QStringLiteral("Keysight B2900/B2912A 已完成握手，跳过连接阶段 *CLS/:OUTP 安全清理，"
                                  "避免部分 VISA 链路在写入型命令上阻塞"));
    } else {
        emitLog(0, QStringLiteral("已切换为 2600 TSP 控制路径，跳过连接阶段 errorqueue 清理"));
        tspStartClean();
    }
    emitLog(0, QStringLiteral("设备已连接: %1 %2, protocol=%3, channel=%4")
                   .arg(m_model, m_serialNumber, sourceMeterProtocolName(m_protocol), m_channel.toUpper()));
    return true;
}

bool SourceMeterOperation::tspHandshake(SourceMeterIdentity *identity, QString *error)
{
    emitLog(0, QStringLiteral("开始发送 TSP 握手命令"));
    if (!m_port) {
        setFailure(QStringLiteral("Keithley TSP 握手阶段端口未打开"), error, 1);
        return false;
    }
    // Static, so the pattern is compiled once and shared by every call.
    static const QRegularExpression separators(QStringLiteral("[,\\t\\s]+"));
    // The first line asks for model and serial. If it cannot be written, or nothing comes back
    // within 500 ms, the model-only line is tried. Failing both is a handshake failure.
    for (const char *command : {"print(localnode.model, localnode.serialno)\n", "print(localnode.model)\n"}) {
        const QByteArray bytes(command);
        if (m_port->write(bytes.constData(), static_cast<unsigned>(bytes.size())) == -1)
            continue;
        QByteArray buffer(256, '\0');
        const int n = m_port->read(buffer.data(), 256, 500);
        if (n <= 0)
            continue;
        const QString reply = QString::fromUtf8(buffer.constData(), n).trimmed();
        emitLog(0, QStringLiteral("TSP 握手原始响应: %1").arg(reply));
        // A reply such as "2636B, 12345" splits into ["2636B", "12345"]. The first part is taken
        // as the model and the second, when present, as the serial number.
        const QStringList parts = reply.split(separators, Qt::SkipEmptyParts);
        if (parts.isEmpty())
            continue;
        *identity = makeTsp2600Identity(parts.at(0).trimmed(), parts.size() > 1 ? parts.at(1).trimmed() : QString());
        return true;
    }
    setFailure(QStringLiteral("TSP 握手失败，未获得 localnode 响应"), error);
    return false;
}

bool SourceMeterOperation::idnHandshake(QString *reply, QString *error)
{
    if (!m_port) {
        setFailure(QStringLiteral("源表握手阶段端口未打开"), error, 1);
        return false;
    }
    const int expected = m_protocol;
    // The *IDN? bytes carry the terminator of the dialect in m_protocol, which connectDevice sets
    // before this call.
    const QByteArray bytes = buildCommandBytes(QStringLiteral("*IDN?"), expected);
    const QString terminatorName = expected == SCPI2400 ? QStringLiteral("CR") : QStringLiteral("LF");
    emitLog(0, QStringLiteral("旧链路握手写入 *IDN?，长度=%1, terminator=%2").arg(bytes.size()).arg(terminatorName));
    const int written = m_port->write(bytes.constData(), static_cast<unsigned>(bytes.size()));
    emitLog(0, QStringLiteral("旧链路握手写入返回=%1, status=%2").arg(formatIoCount(written), portStatusText()));
    if (written == -1) {
        setFailure(formatIoError(QStringLiteral("*IDN?"), QStringLiteral("旧链路写入失败")), error, 1);
        return false;
    }
    // Waits 500 ms for SCPI2450 and 1500 ms for SCPI2400 and B2900.
    const int timeoutMs = expected == SCPI2450 ? 500 : 1500;
    // Only the first 100 bytes of a reply are read into the buffer here.
    QByteArray buffer(100, '\0');
    const int n = m_port->read(buffer.data(), 100, static_cast<unsigned>(timeoutMs));
    emitLog(0, QStringLiteral("旧链路握手读回字节数=%1, timeout=%2ms, status=%3")
                   .arg(formatIoCount(n))
                   .arg(timeoutMs)
                   .arg(portStatusText()));
    if (n <= 0) {
        setFailure(formatIoError(QStringLiteral("*IDN?"), QStringLiteral("旧链路读取失败或超时")), error, 1);
        return false;
    }
    const QByteArray received = buffer.left(n);
    // The text ends at the first NUL byte, if there is one: "MODEL\0\0" becomes "MODEL".
    const int zero = received.indexOf('\0');
    const QString text = QString::fromLocal8Bit(zero >= 0 ? received.left(zero) : received);
    if (reply)
        *reply = text;
    emitLog(0, QStringLiteral("旧链路握手原始内容: %1").arg(text.trimmed()));
    emitLog(0, QStringLiteral("旧链路握手HEX: %1").arg(QString::fromLatin1(received.toHex(' ').toUpper())));
    return true;
}

void SourceMeterOperation::tspStartClean()
{
    // A unit left with prompts on answers every line with "TSP>", and one
    // that prints its errors by itself answers commands with error lines:
    // either would be read as the reply of the next query. Both off, then
    // whatever the handshake left waiting is dropped.
    QString text;
    // Each line is sent even when the one before it failed; a failure is only logged and does not
    // stop the connection.
    for (const char *line : {"localnode.prompts = 0\n", "localnode.showerrors = 0\n"}) {
        if (!sendCommand(QString::fromLatin1(line), &text, true))
            emitLog(1, QStringLiteral("连接后关闭 TSP 提示符/错误自动输出失败: %1").arg(text));
    }
    // Pauses 50 ms before dropping the input, so that lines arriving just after the two settings
    // are dropped as well.
    QThread::msleep(50);
    if (m_port)
        m_port->discardInput();
    emitLog(0, QStringLiteral("已关闭 TSP 提示符与错误自动输出，并丢弃连接前残留的输入"));
}

void SourceMeterOperation::postConnectCleanup()
{
    // Whatever the last user left behind: the error queue emptied and the
    // output switched off. Each step runs even when one before it failed.
    QString text;
    // An output found on is reported before the clean-up switches it off.
    QString state;
    bool on = false;
    // The on-state is only reported. A failed query or an unparsable reply leaves on false, and
    // the clean-up goes ahead either way.
    if (query(QStringLiteral(":OUTP?\n"), &state, &text, 32, true) && parseOnOff(state, &on) && on)
        emitLog(1, QStringLiteral("连接时源表输出处于开启状态（上次使用后未关闭），连接安全清理将关闭输出"));
    if (!sendCommand(QStringLiteral("*CLS\n"), &text, true))
        emitLog(1, QStringLiteral("连接后发送 *CLS 清空历史错误队列失败: %1").arg(text));
    if (!sendCommand(QStringLiteral(":OUTP OFF\n"), &text, true))
        emitLog(1, QStringLiteral("连接后关闭源表输出失败: %1").arg(text));
    // Waits 80 ms between switching the output off and the second *CLS, which clears what the
    // first *CLS and :OUTP OFF left in the queue.
    QThread::msleep(80);
    if (!sendCommand(QStringLiteral("*CLS\n"), &text, true))
        emitLog(1, QStringLiteral("关闭输出后再次发送 *CLS 失败: %1").arg(text));
    QStringList remaining;
    for (const QString &entry : readErrorQueue(8)) {
        const QString t = entry.trimmed();
        // Entries that start with "0" or "+0" carry the no-error code and are left out, and so are
        // empty lines; only real errors are reported.
        if (!t.isEmpty() && !t.startsWith(QLatin1String("0")) && !t.startsWith(QLatin1String("+0")))
            remaining << t;
    }
    if (!remaining.isEmpty())
        emitLog(1, QStringLiteral("连接安全清理后仍有错误: %1").arg(remaining.join(QStringLiteral("; "))));
    else
        emitLog(0, QStringLiteral("连接安全清理完成：已关闭输出并清空错误队列"));
}

void SourceMeterOperation::disconnectDevice()
{
    // tryLock rather than lock: while another thread holds the I/O lock, this call gives up at
    // once, without closing the port or releasing ownership, instead of blocking its caller.
    if (!m_ioLock.tryLock()) {
        qWarning("源表 I/O 互斥锁被其他线程持有，跳过端口清理");
        return;
    }
    m_ioLockSuspect = false;
    {
        // Same lock order as connectDevice (I/O, then state), with the text lock taken last, only
        // to clear the stored error.
        QMutexLocker state(&m_stateLock);
        emitLog(0, QStringLiteral("开始断开源表连接"));
        if (m_port) {
            m_port->close();
            delete m_port;
            m_port = nullptr;
        }
        resetConnectionFields();
        QMutexLocker lock(&m_textLock);
        m_lastError.clear();
    }
    // Ownership is released after the state lock is dropped but while the I/O lock is still held,
    // so a new connect cannot start in between.
    releaseSourceMeter(m_ownerName);
    m_ioLock.unlock();
}

// Sent once per connection. The flag is cleared by connectDevice and resetConnectionFields, and is
// set only after the error queue shows the command was accepted, so a refused attempt is tried
// again on the next call. Other protocols return true at once.
bool SourceMeterOperation::ensure2400ReadFormat(QString *error)
{
    IoGuard io(this);
    if (!io)
        return ioLockFailure(error);
    if (m_protocol != SCPI2400 || m_readFormat2400Set)
        return true;
    if (!sendCommand(QStringLiteral(":FORM:ELEM VOLT,CURR,STAT\n"), error, true) || !checkErrorQueue(error))
        return false;
    m_readFormat2400Set = true;
    return true;
}

// Same once-per-connection rule as ensure2400ReadFormat, applied to the B2900 sense data format.
bool SourceMeterOperation::ensureB2900SenseFormat(QString *error)
{
    IoGuard io(this);
    if (!io)
        return ioLockFailure(error);
    if (m_protocol != SCPI_KEYSIGHT_B2900 || m_senseFormatB2900Set)
        return true;
    if (!sendCommand(QStringLiteral(":FORM:ELEM:SENS VOLT,CURR\n"), error, true) || !checkErrorQueue(error))
        return false;
    m_senseFormatB2900Set = true;
    return true;
}

// Takes no I/O lock of its own, and does nothing (returning true) for any protocol other than
// SCPI2400.
bool SourceMeterOperation::disable2400ProtectionSync(bool currentSource, QString *error)
{
    if (m_protocol != SCPI2400)
        return true;
    // When sourcing current the protection applies to voltage, so the VOLT subsystem is used; when
    // sourcing voltage, CURR.
    const QString function = currentSource ? QStringLiteral("VOLT") : QStringLiteral("CURR");
    if (!sendCommand(QStringLiteral(":SENS:%1:PROT:RSYN OFF\n").arg(function), error, true) || !checkErrorQueue(error))
        return false;
    QString reply;
    if (!query(QStringLiteral(":SENS:%1:PROT:RSYN?\n").arg(function), &reply, error, 32, true))
        return false;
    bool on = false;
    // A reply that parseOnOff reads as off passes. One read as on means the setting did not take.
    // Anything unparsable fails, with the reply included in the message.
    if (parseOnOff(reply.trimmed(), &on)) {
        if (!on) {
            emitLog(0, QStringLiteral("Keithley 2400 %1保护量程同步已关闭并完成回读确认")
                           .arg(currentSource ? QStringLiteral("电压") : QStringLiteral("电流")));
            return true;
        }
        setFailure(QStringLiteral("Keithley 2400 保护量程同步关闭校验失败"), error, 1);
        return false;
    }
    setFailure(QStringLiteral("Keithley 2400 保护量程同步状态解析失败: %1").arg(reply.trimmed()), error, 1);
    return false;
}
