/*
 * Carries out the relay box operations declared for ProbeSerialWorker. Each public operation
 * checks the port and the slave address, builds its request with ProbeModbus, and passes it to
 * exchange(). exchange() paces the line, flushes, writes, and reads in two stages. The reply is
 * then sorted with ProbeModbus's check functions into a bool and log lines. m_lineBusyUntil is the
 * only state that links one exchange to the next. Writes share writeExchange, which checks the
 * reply against the request it answers.
 */
#include "probe/ProbeSerialWorker.h"

#include "platform/SeariWrapper.h"
#include "probe/ProbeModbus.h"

#include <QDebug>

#include <thread>

using ProbeModbus::ReplyCheck;

ProbeSerialWorker::ProbeSerialWorker(SeariWrapper *wrapper, const QString &portName, QObject *parent)
    : QObject(parent)
    , m_wrapper(wrapper)
    , m_portName(portName)
{
}

ProbeSerialWorker::~ProbeSerialWorker() = default;

void ProbeSerialWorker::setChannelCount(int count)
{
    // The count sets both the coil-read request and the reply length expected from it, so it has
    // to match the box.
    m_channelCount = (count == 4 || count == 8 || count == 16) ? count : 8;
}

bool ProbeSerialWorker::isPortOpen() const
{
    // A null wrapper gives false without any call to the wrapper.
    return m_wrapper && m_wrapper->isOpened(m_portName.toStdString());
}

bool ProbeSerialWorker::addressable(int id) const
{
    if (ProbeModbus::isSlaveAddress(id))
        return true;
    qWarning("Modbus从站地址无效: %d（应为 %d-%d），未发送请求", id, ProbeModbus::kLowestSlave,
             ProbeModbus::kHighestSlave);
    return false;
}

// A slave takes a frame as ended after 3.5 character times of silence, and
// a new one may begin only then: right after a reply the next request waits.
void ProbeSerialWorker::waitForSilentLine()
{
    if (!m_lineBusyUntil)
        return;
    // sleep_until returns at once when the time point has passed, so only what is left of the
    // interval since the last exchange is waited.
    std::this_thread::sleep_until(*m_lineBusyUntil
                                  + std::chrono::microseconds(ProbeModbus::silentIntervalUs(m_baudRate)));
}

QByteArray ProbeSerialWorker::exchange(const QByteArray &request, int replyLength)
{
    using Clock = std::chrono::steady_clock;
    const std::string port = m_portName.toStdString();
    waitForSilentLine();
    // The flush follows the wait, so bytes that arrived during the wait are dropped too.
    m_wrapper->flush(port);
    m_wrapper->write(port, reinterpret_cast<const unsigned char *>(request.constData()), int(request.size()));
    // The deadline starts after the write and covers both reads together.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kReplyTimeoutMs);

    // Every reply expected here is longer than an exception reply: the first
    // five bytes are read alone, so a refusal is taken as soon as it is whole
    // instead of after the time-out.
    QByteArray reply(replyLength, '\0');
    auto *buffer = reinterpret_cast<unsigned char *>(reply.data());
    const int head = qMin(replyLength, ProbeModbus::kExceptionReplyLength);
    int got = m_wrapper->read(port, buffer, head, kReplyTimeoutMs);
    // The rest is read only when the whole head arrived, more bytes are expected, and the function
    // byte lacks the 0x80 exception flag. For a reply length of 8, 5 bytes are read and then 3
    // more in the time left.
    if (got == head && head < replyLength && (quint8(reply.at(1)) & 0x80) == 0) {
        // ceil rounds a fraction of a millisecond up, and qMax gives the second read at least 1 ms
        // even when the first read used up the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int more = m_wrapper->read(port, buffer + head, replyLength - head, int(qMax<qint64>(left, 1)));
        if (more > 0)
            got += more;
    }
    // A negative read result truncates to an empty reply; a short reply is left for the check
    // functions to reject.
    reply.truncate(qMax(got, 0));
    // Stamped after every exchange, complete or not, so the next request always waits for the
    // silent interval.
    m_lineBusyUntil = Clock::now();
    return reply;
}

namespace {

void warnException(const QByteArray &reply)
{
    const int code = quint8(reply.at(2));
    // Masking 0x80 off the function byte logs the function code that was requested.
    qWarning("Modbus异常应答: 从站 %d, 功能码 0x%02X, 异常码 %d (%s)", quint8(reply.at(0)),
             quint8(reply.at(1)) & 0x7F, code, qUtf8Printable(ProbeModbus::exceptionCodeText(code)));
}

} // namespace

bool ProbeSerialWorker::doHandshake(int id, int *regs_status)
{
    return probeStatus(id, regs_status);
}

bool ProbeSerialWorker::probeStatus(int id, int *regs_status)
{
    if (!isPortOpen() || !addressable(id))
        return false;
    const QByteArray reply = exchange(ProbeModbus::readCoilsRequest(id, m_channelCount),
                                      ProbeModbus::readCoilsReplyLength(m_channelCount));
    int mask = 0;
    switch (ProbeModbus::checkReadCoilsReply(reply, id, m_channelCount, &mask)) {
    case ReplyCheck::Ok:
        // A null regs_status still counts as success; only the mask is not delivered.
        if (regs_status)
            *regs_status = mask;
        return true;
    case ReplyCheck::BadCrc:
        qDebug("CRC16错误");
        return false;
    case ReplyCheck::Exception:
        // Exception and WrongHeader print the same debug line; only Exception adds the warning
        // with its code.
        qDebug("地址或功能码错误,%d-%d-%d", quint8(reply.at(0)), id & 0xFF, quint8(reply.at(1)));
        warnException(reply);
        return false;
    case ReplyCheck::WrongHeader:
        qDebug("地址或功能码错误,%d-%d-%d", quint8(reply.at(0)), id & 0xFF, quint8(reply.at(1)));
        return false;
    case ReplyCheck::WrongLength:
        qDebug("读线圈应答长度错误,%d-%d", quint8(reply.at(2)), int(reply.size()));
        return false;
    default:
        return false;
    }
}

bool ProbeSerialWorker::writeExchange(const QByteArray &request)
{
    const QByteArray reply = exchange(request, ProbeModbus::kWriteReplyLength);
    // The check receives the request so the reply can be compared against it. Only BadCrc and
    // Exception are logged; every other failure returns false silently.
    const ReplyCheck check = ProbeModbus::checkWriteReply(reply, request);
    if (check == ReplyCheck::BadCrc)
        qDebug("CRC16错误");
    else if (check == ReplyCheck::Exception)
        warnException(reply);
    return check == ReplyCheck::Ok;
}

bool ProbeSerialWorker::enableAll(int id, bool enable)
{
    if (!isPortOpen() || !addressable(id))
        return false;
    return writeExchange(ProbeModbus::writeAllCoilsRequest(id, m_channelCount, enable));
}

bool ProbeSerialWorker::setProbeEnable(int id, int pos, bool enable)
{
    if (!isPortOpen() || !addressable(id))
        return false;
    return writeExchange(ProbeModbus::writeCoilRequest(id, pos, enable));
}
