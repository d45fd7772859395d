#pragma once

#include "platform/SerialLink.h"
#include "ports/CommPortBase.h"

#include <QString>

// An RS-232 instrument on a serial port named "COMn" (see
// platform/SerialPorts.h for how names meet devices), 8 data bits, no
// parity, one stop bit, no flow control, DTR and RTS on.
//
// Line mode (setTerminalChar(true, t)): one read hands out one line without
// its terminator; CR and LF bytes in front of a line are dropped, and bytes
// after a line stay pending for the next read, also across a time-out. A
// line longer than the caller's buffer is thrown away with lastError()
// "串口响应超过读取缓冲区长度" and the read waits for the next line. Raw
// mode: a read returns whatever arrived first, at most 256 bytes.
//
// A time-out returns 0 and leaves lastError() as it was. A vanished device
// or peer makes read and write fail (-1) at once, with isLinkLost() set.
class ComPort final : public CommPortBase
{
public:
    ComPort() = default;
    ~ComPort() override;

    std::vector<std::string> availablePorts() override;
    bool open(const char *name, int baud) override;
    void close() override;
    int write(const char *data, unsigned len) override;
    int read(char *buf, unsigned len, unsigned timeoutMs) override;
    void setTerminalChar(bool enabled, char terminator) override;
    std::string firstPort() override;
    void discardInput() override;

    bool isOpen() const { return m_link.isOpen(); }
    bool isLinkLost() const { return m_link.linkLost(); }
    QString portName() const { return m_portName; }
    QString lastError() const { return m_lastError; }
    bool terminatorEnabled() const { return m_terminatorEnabled; }
    char terminator() const { return m_terminator; }
    // Bytes received in line mode and not handed out yet.
    int pendingBytes() const { return static_cast<int>(m_link.pendingSize()); }

    // "%1: %2 (%3)": context, system text, code.
    void setLastSystemError(const QString &context, int code);
    // The system's text for an errno value, or "系统错误码 %1".
    static QString systemErrorText(int code);

private:
    SerialLink m_link;            // the open device; closed when no port is open
    QString m_portName;           // "COMn" of the open port, empty when closed
    QString m_lastError;          // cleared only at the start of open
    bool m_terminatorEnabled = false;
    char m_terminator = '\n';
};
