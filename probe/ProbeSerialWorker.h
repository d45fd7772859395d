#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

class SeariWrapper;

// The relay box's protocol layer: builds the Modbus RTU requests, sends
// them through the panel's serial wrapper, checks the replies and turns a
// coil read into a relay bit mask (bit i = relay i + 1). One request is on
// the wire at a time: the command thread calls one operation after another,
// and before the thread starts the connect handshake calls the read from
// the GUI thread. No lock of its own.
//
// Each exchange first keeps the line silent for 3.5 character times after
// the last byte it saw (the frame boundary every slave waits for), drops
// stale input (a reply that came after its request had given up would
// otherwise answer the next one), writes the request once and reads the
// expected reply length within 200 ms; an exception reply (5 bytes) is
// taken as soon as it is whole. Nothing is retried. A request is never
// sent to the broadcast address 0 or an address above 255. Failures are
// the false result plus a debug line, or a warning for a refused address
// and for the box's exception reply (with its code).
class ProbeSerialWorker : public QObject
{
    Q_OBJECT
public:
    // The wrapper stays the panel's; the worker never opens, closes or deletes it.
    ProbeSerialWorker(SeariWrapper *wrapper, const QString &portName, QObject *parent = nullptr);
    ~ProbeSerialWorker() override;

    static constexpr int kReplyTimeoutMs = 200;

    // 4, 8 or 16 coils; any other count gives 8.
    void setChannelCount(int count);
    int channelCount() const { return m_channelCount; }
    // The line's baud rate, for the silence between frames (9600 until set).
    void setBaudRate(int baud) { m_baudRate = baud; }
    int baudRate() const { return m_baudRate; }
    // The wrapper exists and reports the port open.
    bool isPortOpen() const;
    QString portName() const { return m_portName; }

public slots:
    // The connect handshake: a coil read, as probeStatus.
    bool doHandshake(int id, int *regs_status);
    // Reads coils 0 .. count − 1; on success the relay mask goes to *regs_status.
    bool probeStatus(int id, int *regs_status);
    // Writes all coils on or off.
    bool enableAll(int id, bool enable);
    // Writes coil `pos` (0-based relay number) on or off.
    bool setProbeEnable(int id, int pos, bool enable);

private:
    // False (and a warning) for an address no request may go to.
    bool addressable(int id) const;
    QByteArray exchange(const QByteArray &request, int replyLength);
    bool writeExchange(const QByteArray &request);
    void waitForSilentLine();

    SeariWrapper *m_wrapper = nullptr;
    QString m_portName;
    int m_channelCount = 8;
    int m_baudRate = 9600;
    // When the line was last heard or written (none before the first exchange).
    std::optional<std::chrono::steady_clock::time_point> m_lineBusyUntil;
};
