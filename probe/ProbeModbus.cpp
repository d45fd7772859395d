/*
 * Builds the relay box's Modbus RTU requests and checks its replies without touching a port. Each
 * builder returns an empty array for an address outside 1..255; otherwise withCrc appends the
 * checksum low byte first. The reply checks test length, checksum, exception form and header in a
 * fixed order and report the first mismatch as a ReplyCheck.
 */
#include "probe/ProbeModbus.h"

namespace ProbeModbus {

namespace {

// Only bits 0-7 are kept, so 300 becomes 44.
char lowByte(int v) { return char(v & 0xFF); }

} // namespace

quint16 crc16(const char *data, int length)
{
    quint16 crc = 0xFFFF;
    for (int i = 0; i < length; ++i) {
        // Each byte is folded in, then shifted out bit by bit with the reflected polynomial.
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
    // Fewer than three bytes leave nothing in front of the checksum.
    if (frame.size() < 3)
        return false;
    const quint16 crc = crc16(frame.constData(), int(frame.size()) - 2);
    return quint8(frame.at(frame.size() - 2)) == (crc & 0xFF) && quint8(frame.at(frame.size() - 1)) == (crc >> 8);
}

int silentIntervalUs(int baud)
{
    if (baud > 19200)
        return 1750;
    const qint64 rate = baud > 0 ? baud : 9600;
    const qint64 bitsUs = 35LL * 11 * 1000000;   // 3.5 characters of 11 bits, times 10
    // Rounds up. At 9600 baud this is 385000000 / 96000 = 4010.4, giving 4011 µs; at 19200 baud it
    // gives 2006 µs.
    return int((bitsUs + rate * 10 - 1) / (rate * 10));
}

QByteArray readCoilsRequest(int slave, int coils)
{
    if (!isSlaveAddress(slave))
        return {};
    QByteArray f;
    // Start coil 0, and a count whose high byte is 0, so at most 255 coils can be asked for.
    f.append(lowByte(slave)).append(char(kReadCoils)).append(char(0)).append(char(0));
    f.append(char(0)).append(lowByte(coils));
    return withCrc(f);
}

QByteArray writeAllCoilsRequest(int slave, int coils, bool on)
{
    if (!isSlaveAddress(slave))
        return {};
    const int n = coilBytes(coils);
    QByteArray f;
    f.append(lowByte(slave)).append(char(kWriteMultipleCoils)).append(char(0)).append(char(0));
    f.append(char(0)).append(lowByte(coils)).append(lowByte(n));
    // For example, 16 coils give n = 2, a 9-byte body and an 11-byte frame.
    f.append(QByteArray(n, on ? char(0xFF) : char(0x00)));
    return withCrc(f);
}

QByteArray writeCoilRequest(int slave, int coil, bool on)
{
    if (!isSlaveAddress(slave))
        return {};
    QByteArray f;
    f.append(lowByte(slave)).append(char(kWriteSingleCoil)).append(char(0)).append(lowByte(coil));
    // On is sent as FF 00 and off as 00 00.
    f.append(on ? char(0xFF) : char(0x00)).append(char(0x00));
    return withCrc(f);
}

bool isExceptionReply(const QByteArray &reply, int slave, int function, int *code)
{
    // Only a whole exception reply counts: exactly 5 bytes, the matching slave, function | 0x80
    // and a valid checksum.
    if (reply.size() != kExceptionReplyLength || quint8(reply.at(0)) != quint8(slave)
        || quint8(reply.at(1)) != quint8(function | 0x80) || !crcMatches(reply))
        return false;
    if (code)
        *code = quint8(reply.at(2));
    return true;
}

QString exceptionCodeText(int code)
{
    switch (code) {
    case 0x01: return QStringLiteral("非法功能");
    case 0x02: return QStringLiteral("非法数据地址");
    case 0x03: return QStringLiteral("非法数据值");
    case 0x04: return QStringLiteral("从站设备故障");
    case 0x05: return QStringLiteral("确认");
    case 0x06: return QStringLiteral("从站设备忙");
    case 0x08: return QStringLiteral("存储奇偶性差错");
    case 0x0A: return QStringLiteral("网关路径不可用");
    case 0x0B: return QStringLiteral("网关目标设备响应失败");
    default: return QStringLiteral("未知");
    }
}

ReplyCheck checkReadCoilsReply(const QByteArray &reply, int slave, int coils, int *mask)
{
    // A frame under 4 bytes or over 256 is not taken as a reply.
    if (reply.size() < 4 || reply.size() > 256)
        return ReplyCheck::NoReply;
    if (!crcMatches(reply))
        return ReplyCheck::BadCrc;
    // The checksum is checked first, so a corrupted frame is BadCrc; the exception test comes
    // before the header test because an exception's function byte carries 0x80.
    if (isExceptionReply(reply, slave, kReadCoils))
        return ReplyCheck::Exception;
    if (quint8(reply.at(0)) != quint8(slave) || quint8(reply.at(1)) != kReadCoils)
        return ReplyCheck::WrongHeader;
    const int n = coilBytes(coils);
    // For example, 16 coils need byte count 2 and a 7-byte reply.
    if (quint8(reply.at(2)) != n || reply.size() != readCoilsReplyLength(coils))
        return ReplyCheck::WrongLength;
    int bits = quint8(reply.at(3));
    // At most two data bytes are used, so only coils 0-15 reach the mask.
    if (n >= 2)
        bits |= quint8(reply.at(4)) << 8;
    if (mask)
        *mask = bits;
    return ReplyCheck::Ok;
}

ReplyCheck checkWriteReply(const QByteArray &reply, const QByteArray &request)
{
    // Exceptions are tested first, because their 5-byte length would otherwise read as NoReply.
    if (request.size() >= 2 && isExceptionReply(reply, quint8(request.at(0)), quint8(request.at(1))))
        return ReplyCheck::Exception;
    if (reply.size() != kWriteReplyLength)
        return ReplyCheck::NoReply;
    // The first six bytes are slave, function, address and value or quantity; a write reply must
    // echo them.
    if (reply.left(6) != request.left(6))
        return ReplyCheck::NotEcho;
    if (!crcMatches(reply))
        return ReplyCheck::BadCrc;
    return ReplyCheck::Ok;
}

} // namespace ProbeModbus
