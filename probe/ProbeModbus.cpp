#include "probe/ProbeModbus.h"

namespace ProbeModbus {

namespace {

char lowByte(int v) { return char(v & 0xFF); }

} // namespace

quint16 crc16(const char *data, int length)
{
    quint16 crc = 0xFFFF;
    for (int i = 0; i < length; ++i) {
        crc ^= quint8(data[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

QByteArray withCrc(QByteArray body)
{
    const quint16 crc = crc16(body);
    body.append(char(crc & 0xFF));
    body.append(char(crc >> 8));
    return body;
}

bool crcMatches(const QByteArray &frame)
{
    if (frame.size() < 3)
        return false;
    const quint16 crc = crc16(frame.constData(), int(frame.size()) - 2);
    return quint8(frame.at(frame.size() - 2)) == (crc & 0xFF) && quint8(frame.at(frame.size() - 1)) == (crc >> 8);
}

QByteArray readCoilsRequest(int slave, int coils)
{
    QByteArray f;
    f.append(lowByte(slave)).append(char(0x01)).append(char(0)).append(char(0));
    f.append(char(0)).append(lowByte(coils));
    return withCrc(f);
}

QByteArray writeAllCoilsRequest(int slave, int coils, bool on)
{
    const int n = coilBytes(coils);
    QByteArray f;
    f.append(lowByte(slave)).append(char(0x0F)).append(char(0)).append(char(0));
    f.append(char(0)).append(lowByte(coils)).append(lowByte(n));
    f.append(QByteArray(n, on ? char(0xFF) : char(0x00)));
    return withCrc(f);
}

QByteArray writeCoilRequest(int slave, int coil, bool on)
{
    QByteArray f;
    f.append(lowByte(slave)).append(char(0x05)).append(char(0)).append(lowByte(coil));
    f.append(on ? char(0xFF) : char(0x00)).append(char(0x00));
    return withCrc(f);
}

ReplyCheck checkReadCoilsReply(const QByteArray &reply, int slave, int coils, int *mask)
{
    if (reply.size() < 4 || reply.size() > 256)
        return ReplyCheck::NoReply;
    if (!crcMatches(reply))
        return ReplyCheck::BadCrc;
    if (quint8(reply.at(0)) != quint8(slave) || quint8(reply.at(1)) != 0x01)
        return ReplyCheck::WrongHeader;
    const int n = coilBytes(coils);
    if (quint8(reply.at(2)) != n || reply.size() != readCoilsReplyLength(coils))
        return ReplyCheck::WrongLength;
    int bits = quint8(reply.at(3));
    if (n >= 2)
        bits |= quint8(reply.at(4)) << 8;
    if (mask)
        *mask = bits;
    return ReplyCheck::Ok;
}

ReplyCheck checkWriteReply(const QByteArray &reply, const QByteArray &request)
{
    if (reply.size() != kWriteReplyLength)
        return ReplyCheck::NoReply;
    if (reply.left(6) != request.left(6))
        return ReplyCheck::NotEcho;
    if (!crcMatches(reply))
        return ReplyCheck::BadCrc;
    return ReplyCheck::Ok;
}

} // namespace ProbeModbus
