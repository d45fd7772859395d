#pragma once

#include <QByteArray>
#include <QString>

// The Modbus RTU frames the program exchanges with the probe-station relay
// box (the program is the master; relay i + 1 is coil i). Pure functions,
// so frames and checks are tested without a port.
namespace ProbeModbus {

// CRC-16/MODBUS (reflected polynomial 0xA001, start 0xFFFF, no final XOR).
quint16 crc16(const char *data, int length);
inline quint16 crc16(const QByteArray &bytes) { return crc16(bytes.constData(), int(bytes.size())); }
// The frame with its checksum appended, low byte first.
QByteArray withCrc(QByteArray body);
// Whether the last two bytes are the checksum of the others (low byte first).
bool crcMatches(const QByteArray &frame);

// Slave addresses a request may go to: 1 .. 255. Address 0 is the
// broadcast every box on the line obeys without answering, so a switched
// relay could never be read back; the builders below make no frame for it
// (nor for an address above 255, whose low byte could be 0).
constexpr int kLowestSlave = 1;
constexpr int kHighestSlave = 255;
inline bool isSlaveAddress(int slave) { return slave >= kLowestSlave && slave <= kHighestSlave; }

// The silence that must separate two frames on the line: 3.5 character
// times of 11 bits (start, 8 data, parity or second stop, stop), so about
// 4 ms at 9600 baud; above 19200 baud the fixed 1.75 ms. A rate of 0 or
// less counts as 9600. In microseconds, rounded up.
int silentIntervalUs(int baud);

// Data bytes of a coil read or write for `coils` coils.
inline int coilBytes(int coils) { return (coils + 7) / 8; }

// Function codes.
constexpr quint8 kReadCoils = 0x01;
constexpr quint8 kWriteSingleCoil = 0x05;
constexpr quint8 kWriteMultipleCoils = 0x0F;

// The requests; each is empty (nothing to send) when `slave` is not 1 .. 255.
// Read coils 0 .. coils − 1 (function 01).
QByteArray readCoilsRequest(int slave, int coils);
// Write coils 0 .. coils − 1 all on (every data byte 0xFF) or all off (function 15).
QByteArray writeAllCoilsRequest(int slave, int coils, bool on);
// Write coil `coil` on (FF 00) or off (00 00) (function 05).
QByteArray writeCoilRequest(int slave, int coil, bool on);

// An exception reply: address, function | 0x80, exception code, checksum.
constexpr int kExceptionReplyLength = 5;
// Whether `reply` is a whole exception reply from `slave` to `function`
// (checksum included); its exception code goes to `*code`.
bool isExceptionReply(const QByteArray &reply, int slave, int function, int *code = nullptr);
// The standard's name of an exception code ("非法数据地址", ...); "未知" for others.
QString exceptionCodeText(int code);

// What a reply check found.
enum class ReplyCheck {
    Ok,
    NoReply,         // nothing, or too short or too long to be a frame
    BadCrc,
    WrongHeader,     // another address or function (an exception reply too)
    WrongLength,     // a coil read whose byte count or length is not the one asked for
    NotEcho,         // a write reply that does not repeat the request's header
    Exception,       // the box refused the request with an exception reply
};

// Checks a read-coils reply for `coils` coils; on Ok `*mask` holds the
// relay bits (bit i = coil i). A reply counts only when its byte count is
// the one asked for and it is exactly that long: a shorter or empty data
// part never reads as "relays off". An exception reply from the slave is
// Exception.
ReplyCheck checkReadCoilsReply(const QByteArray &reply, int slave, int coils, int *mask);
// Checks a write reply (functions 05 and 15): exactly 8 bytes, repeating
// the request's first six, with its checksum; or Exception for the slave's
// exception reply to that function.
ReplyCheck checkWriteReply(const QByteArray &reply, const QByteArray &request);

// Expected reply lengths.
inline int readCoilsReplyLength(int coils) { return coilBytes(coils) + 5; }
constexpr int kWriteReplyLength = 8;

} // namespace ProbeModbus
