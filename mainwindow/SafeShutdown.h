#pragma once

#include <QObject>
#include <QString>

class QTimer;

// An instrument as the exit sequence sees it: is it connected, release it
// (switch everything off and read it back; false when that could not be
// confirmed), and connect it again after a cancelled exit.
class ShutdownInstrument
{
public:
    virtual ~ShutdownInstrument() = default;
    virtual bool isConnected() = 0;
    virtual bool shutdown() = 0;
    // Connects again (outputs and relays stay off); false when it could not.
    virtual bool reconnect() = 0;
};

// What the exit sequence asks of the window.
class ShutdownHost
{
public:
    virtual ~ShutdownHost() = default;
    virtual QString windowTitle() const = 0;
    // Tells every page and the acquisition loop to stop; returns at once.
    virtual void stopAllMeasurements() = 0;
    // The source-meter panel (null when it was never opened) and the probe
    // panel.
    virtual ShutdownInstrument *sourceMeter() = 0;
    virtual ShutdownInstrument *probe() = 0;
    // Writes the settings still on their way to disk (the last sys.conf
    // write) and waits for them, while the log file and the runtime log
    // still run; a failure is logged there, never asked about.
    virtual void storeSettings() {}
    // Stops the acquisition manager's and the worker's threads (bounded).
    virtual void stopWorkerThreads() = 0;
    // A run still waits in a nested event loop below the close: tearing
    // anything down now would pull it from under the run's stack.
    virtual bool runStillWaiting() = 0;
    // Asks the window to close again (the close continues from there).
    virtual void requestClose() = 0;
    virtual void closeOuterWindow() = 0;
};

// The program's way out, run by every close of the main window (the
// operator's, the destructor's, a termination signal's): confirm, stop every
// measurement, switch the source-meter output off and the probe relays off
// with read-back, say plainly what could not be confirmed, and only then
// write the settings still pending and stop the worker threads. No widgets: its boxes go through ModalUi.
class SafeShutdown : public QObject
{
    Q_OBJECT
public:
    enum class Ask {
        Operator,     // the window's close: the confirmation and the safety question
        NoQuestion,   // a termination signal: no question, warnings to the log
    };
    enum class Outcome {
        Closed,      // the window may close
        Cancelled,   // the operator stays; the window stays open
        Deferred,    // a run is unwinding; the close follows by itself
        Busy,        // a close is already under way
    };

    // How long a run gets to unwind after its stop before the close goes on
    // anyway, and how often that is looked at.
    static constexpr int kRunUnwindWaitMs = 30000;
    // A termination waits less: the process must end within a bounded time
    // even when a run does not come back (its nested waits end with the
    // event loop).
    static constexpr int kTerminationUnwindWaitMs = 5000;
    static constexpr int kRunUnwindPollMs = 50;

    explicit SafeShutdown(ShutdownHost &host, QObject *parent = nullptr);

    Outcome close(Ask ask);
    // The window is destroyed without a completed close: the same switch-off,
    // silently, then the threads.
    void closeSilently();

    bool isDone() const { return m_done; }
    bool isInProgress() const { return m_inProgress; }
    bool isDeferred() const { return m_deferred; }
    QString unconfirmedSafetyText() const { return m_unconfirmed; }
    void setRunUnwindWaitMs(int ms) { m_runUnwindWaitMs = ms; }

    // The texts of the sequence.
    static QString confirmText() { return QStringLiteral("确认退出吗？"); }
    static QString sourceMeterUnconfirmedText()
    {
        return QStringLiteral("无法确认源表输出已关闭，输出可能仍处于开启状态，请人工检查源表！");
    }
    static QString probeUnconfirmedText() { return QStringLiteral("无法确认探针台继电器已全部断开，请人工检查探针台！"); }
    static QString safetyQuestion(const QString &unconfirmed);
    // What a cancelled exit left of an instrument.
    enum class AfterCancel {
        Absent,           // not connected before the exit
        Reconnected,      // switched off, connected again
        NotReconnected,   // switched off, could not connect again
        Unconfirmed,      // its switch-off could not be confirmed
    };
    static QString cancelledText(AfterCancel sourceMeter, AfterCancel probe);

private:
    // Runs the switch-off steps; true when both were confirmed.
    bool switchOff();
    AfterCancel restoreAfterCancel(ShutdownInstrument *instrument, bool wasConnected, bool confirmed);
    void finish();
    void waitForRunToUnwind();
    int unwindWaitMs() const;

    ShutdownHost &m_host;
    QTimer *m_unwindTimer = nullptr;
    qint64 m_unwindStartedMs = 0;
    int m_runUnwindWaitMs = kRunUnwindWaitMs;
    QString m_unconfirmed;
    bool m_sourceMeterConfirmed = false;
    bool m_probeConfirmed = false;
    bool m_done = false;
    bool m_inProgress = false;
    bool m_deferred = false;
    bool m_confirmed = false;    // the operator said yes to this exit already
    bool m_noQuestion = false;   // a termination signal asked for this exit
    bool m_runOverdue = false;   // a run did not unwind in time: close regardless
};
