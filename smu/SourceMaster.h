#pragma once

#include <QMutex>
#include <QQueue>
#include <QThread>
#include <QVariant>
#include <QWaitCondition>

#include <atomic>

class CommPortBase;
class SMUPortWorkerBase;

// The worker a SourceMaster makes.
enum SMUModelType { Model2400 = 0, Model2450 = 1, ModelM518QTRPlus = 2 };

// What a queued record asks the worker to do. Codes 4, 6, 23, 24 and 28 (and
// any other code outside 0..30 but 40) do nothing.
enum SMUCommandCode {
    VoltageSourceInit = 0,
    CurrentSourceInit = 1,
    OutputOn = 2,
    OutputOff = 3,
    OutputCurrent = 5,
    OutputVoltage = 7,
    Reset = 8,
    Read = 9,
    OutputPanel = 10,
    Wiring = 11,
    Speed = 12,
    SpeedCustom = 13,
    AutoZero = 14,
    Filtering = 15,
    FilterCount = 16,
    VoltRangeMode = 17,
    VoltageRange = 18,
    SenseCurrRangeMode = 19,
    CurrentRange = 20,
    SourceFunction = 21,
    SenseFunction = 22,
    SourceCurrentRange = 25,
    SourceCurrentMode = 26,
    SourceCurrentAutoRange = 27,
    ClampCurrent = 29,
    ClampVoltage = 30,
    // Reads the instrument's error queue; the argument names the setting the
    // records before it sent. Any error switches the output off, reads it
    // back, reports the errors and drops what is still waiting of the same
    // sequence. An empty name only empties the queue (before a session).
    CheckErrors = 40,
};

// One queued instrument setting: a code and its argument (a text for the
// operations that take one, a bool for code 27). Records of one operator
// action share a sequence number (0: none); a refused setting drops the
// rest of its sequence, so an output-on after it never runs.
struct SourceMasterCommand {
    int code = 0;
    QVariant argument;
    int sequence = 0;
};

// The command thread of the second source-meter panel. It owns one worker,
// chosen by model, and runs the worker's operations one at a time, in the
// order the records were enqueued, so that the panel never waits for the
// instrument. The queue grows as needed (nothing is ever dropped); while it
// is empty the thread sleeps on a wait condition and costs nothing. It has
// no event loop: only requestStop() ends it, after the record it is running.
// Records still pending then are not run, except that a pending output-off
// is carried out before the thread ends.
//
// The identification handshake is the one operation outside the queue: it
// runs in the caller's thread, while nothing is queued.
class SourceMaster : public QThread
{
    Q_OBJECT

public:
    // Makes the worker of `modelType` on `port` (not owned) and moves it to
    // this thread. A model type outside SMUModelType makes no worker: the
    // records are then taken and ignored, and the handshake fails.
    SourceMaster(CommPortBase *port, int modelType, QObject *parent = nullptr);
    // Deletes the worker (whose destructor switches the output off while it
    // still has a port). The owner stops and waits for the thread first.
    ~SourceMaster() override;

    void enqueueCommand(SourceMasterCommand command);
    void enqueueCommand(int code, const QVariant &argument = {}, int sequence = 0)
    {
        enqueueCommand(SourceMasterCommand{code, argument, sequence});
    }
    // No record is waiting to be taken (the last one may still be running).
    bool isQueueEmpty() const { return m_pending.load() == 0; }
    // Taken records have all finished, and none is waiting.
    bool isIdle() const { return m_pending.load() == 0 && !m_busy.load(); }
    int pendingCount() const { return m_pending.load(); }
    bool doHandshake(QString &model, QString &serial);
    void requestStop();
    SMUPortWorkerBase *worker() const { return m_worker; }
    int modelType() const { return m_modelType; }
    // How many times the thread has woken up to look at the queue.
    quint64 wakeCount() const { return m_wakeCount.load(); }

protected:
    void run() override;

private:
    void dispatch(const SourceMasterCommand &command);
    // Removes the waiting records of a sequence (an output-off among them
    // stays), and those of it still to come.
    void dropSequence(int sequence);

    std::atomic<bool> m_stopRequested{false};
    QQueue<SourceMasterCommand> m_commands;
    std::atomic<int> m_pending{0};
    std::atomic<bool> m_busy{false};
    std::atomic<quint64> m_wakeCount{0};
    QMutex m_mutex;
    QWaitCondition m_wake;
    SMUPortWorkerBase *m_worker = nullptr;
    int m_modelType = -1;
    int m_droppedSequence = 0;   // guarded by m_mutex
};
