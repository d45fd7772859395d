/*
 * Puts a SerialLink behind the CommPortBase calls. open() checks and normalises a "COMn" name,
 * maps it to a device path through SerialPorts, and turns the link's failed step into a message.
 * write() and read() check the link and pass the work to writeAll, readLine or readSome. Every
 * failure fills m_lastError through setLastSystemError, and setTerminalChar picks line or raw
 * reads for the calls that follow.
 */
#include "ports/ComPort.h"

#include "platform/SerialPorts.h"

#include <QRegularExpression>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

constexpr unsigned kDefaultTimeoutMs = 2000;
constexpr unsigned kChunk = 256;          // bytes per system read
constexpr int kWriteStallMs = 2000;

// A zero time-out becomes the 2000 ms default, and larger values are clamped so the int given to
// the link never turns negative; for example, 4000000000 gives 2147483647.
int timeoutOf(unsigned timeoutMs)
{
    const unsigned t = timeoutMs == 0 ? kDefaultTimeoutMs : timeoutMs;
    return static_cast<int>(std::min<unsigned>(t, INT_MAX));
}

} // namespace

ComPort::~ComPort()
{
    close();
}

std::vector<std::string> ComPort::availablePorts()
{
    std::vector<std::string> names;
    for (const SerialPorts::Port &p : SerialPorts::listPorts())
        names.push_back(p.name);
    return names;
}

std::string ComPort::firstPort()
{
    const std::vector<std::string> ports = availablePorts();
    return ports.empty() ? std::string("RET_NULL") : ports.front();
}

bool ComPort::open(const char *name, int baud)
{
    // Closing first means a failed open leaves no port open, not even one that was open before the
    // call.
    close();
    m_lastError.clear();

    // A null name counts as empty. " com3 " becomes "COM3", which the pattern accepts, while
    // "COM0" and "COM03" fail because the first digit must be 1 to 9.
    const QString normalised = QString::fromLocal8Bit(name ? name : "").trimmed().toUpper();
    static const QRegularExpression pattern(QStringLiteral("^COM[1-9][0-9]*$"));
    if (!pattern.match(normalised).hasMatch()) {
        m_lastError = QStringLiteral("无效串口名称: %1").arg(normalised);
        return false;
    }

    const std::string path = SerialPorts::devicePath(normalised.toStdString());
    if (!m_link.open(path, baud)) {
        QString context;
        // The step the link reports picks the message: reading settings, writing settings, or
        // opening the device for any other step.
        switch (m_link.failedStep()) {
        case SerialLink::Step::ReadSettings:
            context = QStringLiteral("读取%1串口参数失败");
            break;
        case SerialLink::Step::WriteSettings:
            context = QStringLiteral("设置%1串口参数失败");
            break;
        default:
            context = QStringLiteral("打开%1失败");
            break;
        }
        setLastSystemError(context.arg(normalised), m_link.errorCode());
        return false;
    }
    m_portName = normalised;
    return true;
}

void ComPort::close()
{
    m_link.close();
    m_portName.clear();
}

int ComPort::write(const char *data, unsigned len)
{
    // A zero length counts as an invalid parameter, so it returns -1 rather than 0.
    if (!m_link.isOpen() || !data || len == 0) {
        m_lastError = QStringLiteral("串口未打开或写入参数无效");
        return -1;
    }
    if (m_link.writeAll(data, len, kWriteStallMs) < 0) {
        setLastSystemError(QStringLiteral("串口写入失败"), m_link.errorCode());
        return -1;
    }
    // writeAll either sends every byte within the stall limit or fails, so success reports the
    // full length.
    return static_cast<int>(len);
}

int ComPort::read(char *buf, unsigned len, unsigned timeoutMs)
{
    if (!m_link.isOpen() || !buf || len == 0) {
        m_lastError = QStringLiteral("串口未打开或读取参数无效");
        return -1;
    }
    const int timeout = timeoutOf(timeoutMs);
    long n;
    if (m_terminatorEnabled) {
        bool overlong = false;
        n = m_link.readLine(buf, len, m_terminator, timeout, &overlong, kChunk);
        // An overlong line only sets the message; n still goes through as the read's result and is
        // not treated as a failure.
        if (overlong)
            m_lastError = QStringLiteral("串口响应超过读取缓冲区长度");
    } else {
        // A raw read is capped at 256 bytes even when the caller's buffer is larger.
        n = m_link.readSome(buf, std::min(len, kChunk), timeout);
    }
    if (n < 0) {
        setLastSystemError(QStringLiteral("串口读取失败"), m_link.errorCode());
        return -1;
    }
    return static_cast<int>(n);
}

void ComPort::setTerminalChar(bool enabled, char terminator)
{
    m_terminatorEnabled = enabled;
    m_terminator = terminator;
    // Leaving line mode drops the bytes held back by earlier line reads, so raw reads do not see
    // them.
    if (!enabled)
        m_link.clearPending();
}

void ComPort::discardInput()
{
    m_link.discardInput();
}

void ComPort::setLastSystemError(const QString &context, int code)
{
    // The context and the system text fill %1 and %2 first, and the code then fills %3.
    m_lastError = QStringLiteral("%1: %2 (%3)").arg(context, systemErrorText(code)).arg(code);
}

QString ComPort::systemErrorText(int code)
{
    char buffer[256];
    // This is the strerror_r form that returns a char pointer; the text may live outside buffer,
    // so only the returned pointer is used.
    const char *text = strerror_r(code, buffer, sizeof buffer);
    const QString out = QString::fromLocal8Bit(text ? text : "").trimmed();
    // An empty text or one of the form "Unknown error N" is replaced by the numeric message.
    if (out.isEmpty() || out.startsWith(QLatin1String("Unknown error")))
        return QStringLiteral("系统错误码 %1").arg(code);
    return out;
}
