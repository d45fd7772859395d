#include "probe/ProbeSerialWorker.h"

#include "platform/SeariWrapper.h"
#include "probe/ProbeModbus.h"

#include <QDebug>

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
    m_channelCount = (count == 4 || count == 8 || count == 16) ? count : 8;
}

bool ProbeSerialWorker::isPortOpen() const
{
    return m_wrapper && m_wrapper->isOpened(m_portName.toStdString());
}

QByteArray ProbeSerialWorker::exchange(const QByteArray &request, int replyLength)
{
    const std::string port = m_portName.toStdString();
    m_wrapper->flush(port);
    m_wrapper->write(port, reinterpret_cast<const unsigned char *>(request.constData()), int(request.size()));
    QByteArray reply(replyLength, '\0');
    const int got = m_wrapper->read(port, reinterpret_cast<unsigned char *>(reply.data()), replyLength,
                                    kReplyTimeoutMs);
    reply.truncate(qMax(got, 0));
    return reply;
}

bool ProbeSerialWorker::doHandshake(int id, int *regs_status)
{
    return probeStatus(id, regs_status);
}

bool ProbeSerialWorker::probeStatus(int id, int *regs_status)
{
    if (!isPortOpen())
        return false;
    const QByteArray reply = exchange(ProbeModbus::readCoilsRequest(id, m_channelCount),
                                      ProbeModbus::readCoilsReplyLength(m_channelCount));
    int mask = 0;
    switch (ProbeModbus::checkReadCoilsReply(reply, id, m_channelCount, &mask)) {
    case ReplyCheck::Ok:
        if (regs_status)
            *regs_status = mask;
        return true;
    case ReplyCheck::BadCrc:
        qDebug("CRC16错误");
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
    const ReplyCheck check = ProbeModbus::checkWriteReply(reply, request);
    if (check == ReplyCheck::BadCrc)
        qDebug("CRC16错误");
    return check == ReplyCheck::Ok;
}

bool ProbeSerialWorker::enableAll(int id, bool enable)
{
    if (!isPortOpen())
        return false;
    return writeExchange(ProbeModbus::writeAllCoilsRequest(id, m_channelCount, enable));
}

bool ProbeSerialWorker::setProbeEnable(int id, int pos, bool enable)
{
    if (!isPortOpen())
        return false;
    return writeExchange(ProbeModbus::writeCoilRequest(id, pos, enable));
}
