/*
 * Drives one instrument through VISA. The constructor opens the default resource manager, and
 * open() adds an instrument session with a time-out, a line-feed terminator and END on write. Two
 * flags carry state from one exchange to the next: m_staleInput means a framed read timed out with
 * nothing received, and m_partialLine means a line was begun and not ended. write() drains input
 * while either flag is set, and read() skips the rest of a begun line first. Every VISA call
 * records its status text, and errors other than time-outs go through closeSessions, which frees
 * both sessions.
 */
#include "ports/UsbPort.h"

#include <QByteArray>
#include <QDebug>

namespace {

constexpr ViUInt32 kOpenTimeoutMs = 3000;
constexpr ViUInt32 kDefaultTimeoutMs = 2000;

} // namespace

UsbPort::UsbPort()
{
    // The manager cell is kept even when the call fails, so isSpent() stays false; the failure
    // shows only in lastStatusText.
    m_resourceManager = new ViSession(VI_NULL);
    const ViStatus status = viOpenDefaultRM(m_resourceManager);
    recordVisaStatus(status, QStringLiteral("viOpenDefaultRM"), m_resourceManager);
    if (status < VI_SUCCESS)
        qInfo("Error opening default resource manager: 0x%x", static_cast<unsigned>(status));
}

UsbPort::~UsbPort()
{
    closeSessions();
}

QString UsbPort::statusHex(ViStatus status)
{
    // Casting to qint64 first keeps the sign, so -1 prints as "ffffffffffffffff" and 6 prints as
    // "6".
    return QString::number(static_cast<qulonglong>(static_cast<qint64>(status)), 16);
}

// The session for the lookup is taken from the given cell, then the open instrument, then the
// resource manager. The method returns false when none is valid or viStatusDesc fails.
bool UsbPort::describe(ViStatus status, const ViSession *cell, QString *text) const
{
    ViSession session = VI_NULL;
    if (cell && *cell != VI_NULL)
        session = *cell;
    else if (m_instrument && *m_instrument != VI_NULL)
        session = *m_instrument;
    else if (m_resourceManager)
        session = *m_resourceManager;
    ViChar desc[VI_FIND_BUFLEN] = {};
    if (session == VI_NULL || viStatusDesc(session, status, desc) != VI_SUCCESS)
        return false;
    *text = QString::fromLocal8Bit(desc);
    return true;
}

QString UsbPort::statusDescription(ViStatus status) const
{
    QString text;
    return describe(status, nullptr, &text) ? text : QStringLiteral("status=0x%1").arg(statusHex(status));
}

void UsbPort::recordVisaStatus(ViStatus status, const QString &operation, const ViSession *cell)
{
    QString text;
    if (describe(status, cell, &text))
        m_lastStatusText = QStringLiteral("%1: %2 (0x%3)").arg(operation, text, statusHex(status));
    else
        m_lastStatusText = QStringLiteral("%1: status=0x%2").arg(operation, statusHex(status));
}

// After this call availablePorts() returns empty and open() returns false, because both need the
// resource manager.
void UsbPort::closeSessions()
{
    if (m_instrument) {
        viClose(*m_instrument);
        delete m_instrument;
        m_instrument = nullptr;
    }
    if (m_resourceManager) {
        // The manager is closed only if it holds a session.
        if (*m_resourceManager != VI_NULL)
            viClose(*m_resourceManager);
        delete m_resourceManager;
        m_resourceManager = nullptr;
    }
    m_staleInput = false;
    m_partialLine = false;
}

std::vector<std::string> UsbPort::availablePorts()
{
    std::vector<std::string> out;
    if (!m_resourceManager)
        return out;
    ViFindList list = VI_NULL;
    ViUInt32 count = 0;
    ViChar desc[VI_FIND_BUFLEN] = {};
    // "?*INSTR" matches every INSTR resource. viFindRsrc puts the first match's name in desc and
    // the total in count.
    ViStatus status = viFindRsrc(*m_resourceManager, "?*INSTR", &list, &count, desc);
    recordVisaStatus(status, QStringLiteral("viFindRsrc"), m_resourceManager);
    if (status < VI_SUCCESS) {
        qInfo("An error occurred while finding resources.\n");
        if (list != VI_NULL)
            viClose(list);
        return out;
    }
    qInfo().noquote() << QStringLiteral("Found VISA src number is: %1").arg(count);
    // count is the total number of matches and the first name is already in desc, so the loop
    // starts at 1 and fetches the rest with viFindNext.
    out.emplace_back(desc);
    for (ViUInt32 i = 1; i < count; ++i) {
        status = viFindNext(list, desc);
        recordVisaStatus(status, QStringLiteral("viFindNext"), m_resourceManager);
        // The loop stops at the first failed viFindNext; the names gathered so far are still
        // returned.
        if (status < VI_SUCCESS)
            break;
        out.emplace_back(desc);
    }
    if (list != VI_NULL)
        viClose(list);
    return out;
}

std::string UsbPort::firstPort()
{
    const std::vector<std::string> ports = availablePorts();
    if (ports.empty())
        return "RET_NULL";
    qInfo().noquote() << QStringLiteral("Found VISA first src address: %1").arg(QString::fromStdString(ports.front()));
    return ports.front();
}

// The baud rate is not used for VISA resources.
bool UsbPort::open(const char *name, int)
{
    if (!m_resourceManager)
        return false;
    // A second open replaces the session of the first.
    if (m_instrument) {
        viClose(*m_instrument);
        delete m_instrument;
    }
    m_instrument = new ViSession(VI_NULL);
    // The flags describe the input of the old session, so they are reset for the new one.
    m_staleInput = false;
    m_partialLine = false;

    ViStatus status = viOpen(*m_resourceManager, name, VI_NULL, kOpenTimeoutMs, m_instrument);
    recordVisaStatus(status, QStringLiteral("viOpen"), m_instrument);
    if (status < VI_SUCCESS) {
        qInfo("Error opening device:%d", status);
        // A failed viOpen also closes the resource manager, so this port can no longer be opened.
        closeSessions();
        return false;
    }
    m_resourceName = QString::fromLocal8Bit(name);

    struct Setting {
        ViAttr attribute;
        ViAttrState value;
        const char *operation;
        const char *failure;
    };
    // The settings are applied in order, and the first failure closes both sessions.
    const Setting settings[] = {
        {VI_ATTR_TMO_VALUE, kDefaultTimeoutMs, "viSetAttribute(TMO)", "无法设置超时时间"},
        {VI_ATTR_TERMCHAR, '\n', "viSetAttribute(TERMCHAR)", "无法设置终止字符"},
        {VI_ATTR_TERMCHAR_EN, VI_TRUE, "viSetAttribute(TERMCHAR_EN)", "无法启用终止字符"},
        {VI_ATTR_SEND_END_EN, VI_TRUE, "viSetAttribute(SEND_END_EN)", "无法启用发送结束标志"},
    };
    for (const Setting &setting : settings) {
        status = viSetAttribute(*m_instrument, setting.attribute, setting.value);
        recordVisaStatus(status, QString::fromLatin1(setting.operation), m_instrument);
        if (status < VI_SUCCESS) {
            qInfo("%s", setting.failure);
            if (setting.attribute == VI_ATTR_TMO_VALUE)
                qInfo("set timeout error: %s", qPrintable(statusDescription(status)));
            closeSessions();
            return false;
        }
    }
    // These mirror the attributes just set, so read()'s framing checks agree with what VISA does.
    m_framing = true;
    m_terminator = '\n';
    m_timeoutMs = kDefaultTimeoutMs;
    return true;
}

void UsbPort::close()
{
    // With a manager but no instrument open, nothing is closed, so a later open() can still
    // succeed.
    if (!m_instrument || !m_resourceManager)
        return;
    closeSessions();
}

void UsbPort::discardInput()
{
    if (!m_instrument)
        return;
    // Both the VISA read buffer and the I/O input buffer are discarded, so neither flag still
    // applies.
    const ViStatus status = viFlush(*m_instrument, VI_READ_BUF_DISCARD | VI_IO_IN_BUF_DISCARD);
    recordVisaStatus(status, QStringLiteral("viFlush"), m_instrument);
    m_staleInput = false;
    m_partialLine = false;
}

void UsbPort::drainInput()
{
    // With an immediate time-out the loop reads only what has already arrived. A read that finds
    // nothing ends it with an error status.
    ViStatus status = viSetAttribute(*m_instrument, VI_ATTR_TMO_VALUE, VI_TMO_IMMEDIATE);
    recordVisaStatus(status, QStringLiteral("viSetAttribute(TMO:drain)"), m_instrument);
    char scratch[256];
    for (;;) {
        ViUInt32 count = 0;
        status = viRead(*m_instrument, reinterpret_cast<ViPBuf>(scratch), sizeof scratch, &count);
        recordVisaStatus(status, QStringLiteral("viRead(drain)"), m_instrument);
        if (status < VI_SUCCESS) {
            // What came without its terminator starts a line that is no reply either.
            if (status == VI_ERROR_TMO && count > 0)
                m_partialLine = true;
            break;
        }
        // A line ends at the termination character, at END, or when the last byte is the
        // terminator. A full 256-byte read whose last byte is 'A' returns VI_SUCCESS_MAX_CNT and
        // leaves the line open, so the loop reads again.
        const bool ended = status == VI_SUCCESS_TERM_CHAR || status == VI_SUCCESS
                           || (count > 0 && scratch[count - 1] == m_terminator);
        if (count > 0)
            qInfo("丢弃迟到的响应数据: %s", QByteArray(scratch, int(count)).constData());
        m_partialLine = !ended;
    }
    // Writes keep the time-out of the latest read.
    status = viSetAttribute(*m_instrument, VI_ATTR_TMO_VALUE, m_timeoutMs);
    recordVisaStatus(status, QStringLiteral("viSetAttribute(TMO:drained)"), m_instrument);
    // m_partialLine may still be set here, so the next framed read skips the rest of that line.
    m_staleInput = false;
}

int UsbPort::skipRestOfLine()
{
    char scratch[256];
    for (;;) {
        ViUInt32 count = 0;
        const ViStatus status = viRead(*m_instrument, reinterpret_cast<ViPBuf>(scratch), sizeof scratch, &count);
        recordVisaStatus(status, QStringLiteral("viRead(skip)"), m_instrument);
        if (count > 0)
            qInfo("丢弃未完成响应的其余部分: %s", QByteArray(scratch, int(count)).constData());
        // A full scratch buffer without the terminator at its end means more of the line is still
        // coming.
        if (status == VI_SUCCESS_MAX_CNT && scratch[count - 1] != m_terminator)
            continue;
        // Any other success status (terminator or END) ends the abandoned line.
        if (status >= VI_SUCCESS) {
            m_partialLine = false;
            return 1;
        }
        // A time-out leaves m_partialLine set, so the next read tries the skip again.
        if (status == VI_ERROR_TMO)
            return 0;
        qInfo("读取错误");
        qInfo("viRead failed with error: %s", qPrintable(statusDescription(status)));
        // Any other error breaks the link and leaves the port spent.
        closeSessions();
        return -1;
    }
}

int UsbPort::write(const char *data, unsigned len)
{
    if (!m_instrument) {
        qInfo("Write error");
        return -1;
    }
    // What is still arriving for a request that was given up belongs to no
    // one: it must not become the reply to this one.
    if (m_staleInput || m_partialLine)
        drainInput();
    ViUInt32 count = 0;
    const ViStatus status = viWrite(*m_instrument, reinterpret_cast<ViConstBuf>(data), len, &count);
    recordVisaStatus(status, QStringLiteral("viWrite"), m_instrument);
    // A short write (count below len) counts as a failure and closes the port.
    if (status >= VI_SUCCESS && count == len)
        return static_cast<int>(len);
    qInfo("Error write value:%d", status);
    closeSessions();
    return -1;
}

int UsbPort::read(char *buf, unsigned len, unsigned timeoutMs)
{
    if (!m_instrument) {
        qInfo("Read error");
        return -1;
    }
    // The value is kept so drainInput can restore it after its immediate reads.
    m_timeoutMs = timeoutMs == 0 ? kDefaultTimeoutMs : timeoutMs;
    ViStatus status = viSetAttribute(*m_instrument, VI_ATTR_TMO_VALUE, m_timeoutMs);
    recordVisaStatus(status, QStringLiteral("viSetAttribute(TMO:read)"), m_instrument);

    // The rest of a line given up earlier comes before any reply to this
    // request.
    if (m_framing && m_partialLine) {
        const int skipped = skipRestOfLine();
        if (skipped < 0)
            return -1;
        // The skip used up the time-out, so the current reply is not read; this counts as a
        // time-out.
        if (skipped == 0) {
            qInfo("读取超时");
            return 0;
        }
    }

    ViUInt32 count = 0;
    status = viRead(*m_instrument, reinterpret_cast<ViPBuf>(buf), len, &count);
    recordVisaStatus(status, QStringLiteral("viRead"), m_instrument);
    if (status >= VI_SUCCESS) {
        // The caller's buffer filled and its last byte is not the terminator. For example, with
        // len 16 and a 40-byte reply plus LF, 16 bytes are returned and the next read skips the
        // remaining 25.
        if (m_framing && status == VI_SUCCESS_MAX_CNT && count > 0 && buf[count - 1] != m_terminator) {
            // The head is handed out; the rest of the line is dropped before
            // the next exchange.
            qInfo("响应超过读取缓冲区长度 (%u 字节)，该行其余部分将被丢弃", len);
            m_partialLine = true;
        }
        return static_cast<int>(count);
    }
    // The null check on buf keeps the log line from reading a null buffer.
    qInfo("Error reading from device:%d--->%s", status, QByteArray(buf ? buf : "", buf ? int(count) : 0).constData());
    if (status == VI_ERROR_TMO) {
        qInfo("读取超时");
        // Without framing, the bytes received before the time-out are the result.
        if (!m_framing)
            return static_cast<int>(count);
        // An unterminated reply is no reply: a truncated number must not be
        // parsed, and the rest of it must not answer the next request.
        if (count > 0)
            m_partialLine = true;
        else
            m_staleInput = true;
        return 0;
    }
    qInfo("读取错误");
    qInfo("viRead failed with error: %s", qPrintable(statusDescription(status)));
    closeSessions();
    return -1;
}

void UsbPort::setTerminalChar(bool enabled, char terminator)
{
    if (!m_instrument)
        return;
    ViStatus status;
    if (enabled) {
        // The terminator is set only when enabling. Disabling leaves the VISA terminator and
        // m_terminator as they were.
        status = viSetAttribute(*m_instrument, VI_ATTR_TERMCHAR, static_cast<unsigned char>(terminator));
        recordVisaStatus(status, QStringLiteral("viSetAttribute(TERMCHAR:setTerminalChar)"), m_instrument);
        if (status < VI_SUCCESS) {
            qInfo("无法设置终止字符");
            closeSessions();
            return;
        }
    }
    status = viSetAttribute(*m_instrument, VI_ATTR_TERMCHAR_EN, enabled ? VI_TRUE : VI_FALSE);
    recordVisaStatus(status,
                     enabled ? QStringLiteral("viSetAttribute(TERMCHAR_EN:on)")
                             : QStringLiteral("viSetAttribute(TERMCHAR_EN:off)"),
                     m_instrument);
    if (status < VI_SUCCESS) {
        qInfo("无法启用终止字符");
        closeSessions();
        return;
    }
    // A failure to set END on write is only recorded; it neither closes the port nor stops the
    // update of the framing state.
    status = viSetAttribute(*m_instrument, VI_ATTR_SEND_END_EN, VI_TRUE);
    recordVisaStatus(status, QStringLiteral("viSetAttribute(SEND_END_EN:setTerminalChar)"), m_instrument);
    // A failed terminator setting has already returned with the port closed, so framing changes
    // only after those steps succeed.
    m_framing = enabled;
    if (enabled)
        m_terminator = terminator;
}
