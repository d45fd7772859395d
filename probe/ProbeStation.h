#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <deque>
#include <mutex>

class ProbeSerialWorker;
class SeariWrapper;

// One queued relay command, copied into and out of the queue.
struct ProbeCommand {
    enum Code {
        ReadStates = 0,      // read the relay states
        SetAll = 1,          // all relays to `enable`
        SelectOne = 2,       // all relays off, then relay `position` to `enable`
        SetOne = 3,          // relay `position` to `enable`
    };
    int command = ReadStates;
    int deviceId = 0;        // Modbus slave address
    bool enable = false;
    int position = -1;       // 0-based relay for commands 2 and 3, else −1
    quint64 requestId = 0;   // the waiting caller's id; 0 when nobody waits
};

// The thread that talks to the relay box while the panel's port is open:
// it takes queued commands one at a time, runs them through its protocol
// worker and reports every result by signals (queued to the GUI thread, in
// emission order). The queue holds at most 10 commands, so a stalled box
// cannot pile up requests.
class ProbeStation : public QThread
{
    Q_OBJECT
public:
    static constexpr int kMaxQueued = 10;

    // The worker is made here with the panel's wrapper and port name (8
    // channels until the panel sets its count) and moved to this thread.
    ProbeStation(SeariWrapper *wrapper, const QString &portName, QObject *parent = nullptr);
    // Stops the loop, waits for it without a time-out, deletes the worker;
    // commands still queued are dropped.
    ~ProbeStation() override;

    // False when 10 commands are waiting; never waits for the thread.
    bool enqueueProbeCommand(const ProbeCommand &command);
    // The connect handshake: a read of the relay states in the calling
    // thread; only before start().
    bool handshake(int id, int *status);
    ProbeSerialWorker *worker() const { return m_worker; }
    // The loop ends at its next cycle, after the command under way.
    void requestStop() { m_stop = true; }
    int queuedCount() const;

signals:
    void probeStatus(int status);
    void probeStatusRead(qulonglong requestId, int status);
    void probeCommandFinished(qulonglong requestId, int command, int position, bool enable, bool success);

protected:
    void run() override;

private:
    void execute(const ProbeCommand &command);

    std::atomic_bool m_stop{false};
    std::deque<ProbeCommand> m_queue;
    mutable std::mutex m_queueMutex;
    ProbeSerialWorker *m_worker = nullptr;
};
