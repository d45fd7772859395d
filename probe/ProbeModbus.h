#pragma once

#include <QByteArray>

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

// Data bytes of a coil read or write for `coils` coils.
inline int coilBytes(int coils) { return (coils + 7) / 8; }

// Read coils 0 .. coils − 1 (function 01).
QByteArray readCoilsRequest(int slave, int coils);
// Write coils 0 .. coils − 1 all on (every data byte 0xFF) or all off (function 15).
QByteArray writeAllCoilsRequest(int slave, int coils, bool on);
// Write coil `coil` on (FF 00) or off (00 00) (function 05).
QByteArray writeCoilRequest(int slave, int coil, bool on);

// What a reply check found.
enum class ReplyCheck {
    Ok,
    NoReply,         // nothing, or too short or too long to be a frame
    BadCrc,
    WrongHeader,     // another address or function (an exception reply too)
    WrongLength,     // a coil read whose byte count or length is not the one asked for
    NotEcho,         // a write reply that does not repeat the request's header
};

// Checks a read-coils reply for `coils` coils; on Ok `*mask` holds the
// relay bits (bit i = coil i). A reply counts only when its byte count is
// the one asked for and it is exactly that long: a shorter or empty data
// part never reads as "relays off".
ReplyCheck checkReadCoilsReply(const QByteArray &reply, int slave, int coils, int *mask);
// Checks a write reply (functions 05 and 15): exactly 8 bytes, repeating
// the request's first six, with its checksum.
ReplyCheck checkWriteReply(const QByteArray &reply, const QByteArray &request);

// Expected reply lengths.
inline int readCoilsReplyLength(int coils) { return coilBytes(coils) + 5; }
constexpr int kWriteReplyLength = 8;

} // namespace ProbeModbus
