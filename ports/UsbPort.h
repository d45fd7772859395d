#pragma once

#include "platform/Visa.h"
#include "ports/CommPortBase.h"

#include <QString>

// A USB instrument reached through VISA (platform/Visa.h), in practice the
// USB source meters. One port serves one session: close(), a failed open,
// a failed write, a read error other than a time-out and a failed
// terminator setting close the instrument and the resource manager; the
// owner then makes a new port for the next connection.
//
// After open() replies are framed by line feed (the VISA termination
// character; it is handed out with the reply). With framing on, a reply
// counts only when it ends with the terminator (or the instrument's END):
// a time-out after part of a reply returns 0 like any time-out, and of a
// reply longer than the caller's buffer the head is handed out and the rest
// of that line is thrown away, so that neither is mistaken for the next
// reply. After a time-out, input that arrived for the abandoned request is
// dropped before the next write, and the rest of a begun line is skipped
// before the next reply is read. With framing off, a time-out returns the
// bytes received before it.
//
// Every VISA call leaves its description in lastStatusText().
class UsbPort final : public CommPortBase
{
public:
    UsbPort();
    ~UsbPort() override;
    UsbPort(const UsbPort &) = delete;
    UsbPort &operator=(const UsbPort &) = delete;

    std::vector<std::string> availablePorts() override;
    bool open(const char *name, int baud) override;
    void close() override;
    int write(const char *data, unsigned len) override;
    int read(char *buf, unsigned len, unsigned timeoutMs) override;
    void setTerminalChar(bool enabled, char terminator) override;
    std::string firstPort() override;
    void discardInput() override;

    QString resourceName() const { return m_resourceName; }
    QString lastStatusText() const { return m_lastStatusText; }
    bool isOpen() const { return m_instrument != nullptr; }
    // The resource manager and the instrument are both gone.
    bool isSpent() const { return m_resourceManager == nullptr; }

    // Sets lastStatusText from one VISA call's status: "%1: %2 (0x%3)" with
    // the status description, or "%1: status=0x%2" when there is none.
    void recordVisaStatus(ViStatus status, const QString &operation, const ViSession *cell);

    // The status as this class prints it: sign-extended to 64 bits, lower-case
    // hexadecimal without leading zeros.
    static QString statusHex(ViStatus status);

private:
    void closeSessions();
    bool describe(ViStatus status, const ViSession *cell, QString *text) const;
    QString statusDescription(ViStatus status) const;
    // Drops the input that has arrived, without waiting.
    void drainInput();
    // Reads and drops input up to the end of the line given up earlier,
    // within the read's time-out: 1 done, 0 time-out, -1 broken link (the
    // port is then spent).
    int skipRestOfLine();

    ViSession *m_resourceManager = nullptr;   // default resource manager session
    ViSession *m_instrument = nullptr;        // instrument session; null while none is open
    QString m_resourceName;
    QString m_lastStatusText;
    bool m_framing = false;                   // termination character on
    char m_terminator = '\n';
    ViUInt32 m_timeoutMs = 2000;  // the VISA time-out in force (reads set it; writes use it)
    bool m_staleInput = false;    // a framed read timed out: a late reply may still come
    bool m_partialLine = false;   // a line was begun and not ended: its rest is no reply
};
