#pragma once

#include "eqe/EqeSweep.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>

class QEventLoop;

// The timing of one step, in microseconds.
struct EqeStepTiming {
    qint64 settleUs = 0;
    qint64 readWaitUs = 0;
    qint64 frameWaitUs = 0;
    qint64 stepUs = 0;
    int frameTimeoutMs = 0; // from the integration time in force at the step
    // What the program itself spent: the step less settle, reading and frame.
    qint64 ownUs() const { return stepUs - settleUs - readWaitUs - frameWaitUs; }
};

// What an EQE run needs of the instruments and of the page around it. The
// page implements it over the source-meter service and the main window; the
// tests implement it over fakes. Every call happens on the GUI thread.
class EqeRunHost
{
public:
    virtual ~EqeRunHost() = default;

    // Source mode and range for the run. `firstLevelSi` (V or A) is the
    // level the run starts at; `rangeMagnitudeSi` is the largest magnitude
    // of the sweep: it chooses the range only. `module` names the run to the
    // source meter's panel. No level is sent and the output is not switched.
    virtual bool prepareSource(EqeSourceMode mode, double firstLevelSi, double rangeMagnitudeSi,
                               const QString &module, QString *error) = 0;
    // The source level of one setpoint (in the mode's unit); false when the
    // source meter refused it.
    virtual bool setSourceLevel(EqeSourceMode mode, double setpoint) = 0;
    virtual bool enableOutput() = 0;
    // Switches the output off and reads it back; true only when confirmed.
    virtual bool confirmOutputOff(QString *error) = 0;
    // One reading; the id its answer carries, 0 when nothing was sent.
    virtual quint64 requestSourceMeterRead() = 0;
    // One frame; the id the frame will carry, 0 when nothing was requested.
    virtual quint64 requestSpectrumFrame() = 0;
    // Applies the integration time of a setpoint (the variable integration
    // time) and gives the integration time (ms) and averaging then in force.
    virtual void applyIntegrationTimeFor(double setpoint, double *integrationMs, int *averaging) = 0;
    // The reading and the frame of a step arrived: evaluate and record it
    // (and write the step line with its timing and frame id).
    virtual void takePoint(int index, double setpoint, bool boundary, const EqeStepTiming &timing,
                           quint64 frameId) = 0;
    // Lines for the runtime log (0 information, 1 warning, 2 failure).
    virtual void runLog(int level, const QString &source, const QString &text) = 0;
    // A frame did not come in time, or its request was refused (`sequence`
    // 0, `waitMs` 0); the page also tells the operator.
    virtual void reportFrameTimeout(const QString &mode, double setpoint, quint64 sequence, qint64 waitMs,
                                    int timeoutMs) = 0;

    // Where a step stands, for the diagnostic lines of a host that writes
    // them; `index` counts from 0 among `count` steps.
    // The step's level was set; its settle wait begins.
    virtual void stepLevelSet(int index, int count, double setpoint, int settleMs)
    {
        Q_UNUSED(index); Q_UNUSED(count); Q_UNUSED(setpoint); Q_UNUSED(settleMs);
    }
    // The step's frame was requested under `frameId`.
    virtual void frameRequested(int index, quint64 frameId, int timeoutMs)
    {
        Q_UNUSED(index); Q_UNUSED(frameId); Q_UNUSED(timeoutMs);
    }
    // The step's reading did not come within `timeoutMs`.
    virtual void readTimedOut(int index, double setpoint, int timeoutMs)
    {
        Q_UNUSED(index); Q_UNUSED(setpoint); Q_UNUSED(timeoutMs);
    }
    // A step ended without its point: its reading failed (readingOk false;
    // no frame was asked for), or it had its reading and no frame came
    // (`frameId` 0 when none could be asked for). Told before the run
    // handles the failure (before reportFrameTimeout); not for a stop before
    // the frame was asked for.
    virtual void stepFailed(int index, double setpoint, bool boundary, const EqeStepTiming &timing, bool readingOk,
                            quint64 frameId)
    {
        Q_UNUSED(index); Q_UNUSED(setpoint); Q_UNUSED(boundary); Q_UNUSED(timing); Q_UNUSED(readingOk);
        Q_UNUSED(frameId);
    }
    // A further phase of the run (its index from 1) begins: its first level
    // is about to be set, the output still on from the phase before.
    virtual void phaseBegins(int phase, int count, int settleMs)
    {
        Q_UNUSED(phase); Q_UNUSED(count); Q_UNUSED(settleMs);
    }
    // True once the source meter's link is gone (lost or closed): a failed
    // source-meter call is then told as the lost link, not as a refusal.
    virtual bool sourceMeterLinkGone() const { return false; }
};

// The time-out of one frame wait: trunc(integration ms) x averaging + 2300,
// held to 3000..60000 ms.
int eqeFrameTimeoutMs(double integrationMs, int averaging);

enum class EqeRunOutcome {
    Completed, // every step measured
    Stopped,   // a stop request ended it
    Failed,    // an instrument refused, failed or did not answer
};

// What ended a Failed run.
enum class EqeRunFailure {
    None,
    Setup,          // the source meter's set-up was refused
    SourceCommand,  // a level or the switch-on was refused
    ReadRequest,    // no read request could be sent
    ReadFailed,     // the reading was answered as failed (readError says why)
    ReadTimeout,
    FrameRequest,   // the frame request was refused (reported as a frame time-out)
    FrameTimeout,
};

struct EqeRunResult {
    EqeRunOutcome outcome = EqeRunOutcome::Failed;
    EqeRunFailure failureKind = EqeRunFailure::None;
    int pointsTaken = 0;
    bool outputWasEnabled = false;
    bool outputOffConfirmed = false;
    QString failure;   // empty unless Failed
    QString readError; // the source meter's own text of a failed reading
};

// Steps measured after the run's own, in the same run: the output stays on
// from the last step before them to their first.
struct EqeRunPhase {
    QList<EqeSweepStep> steps;
    int settleMs = 0;
    QString modeWord;   // the word of its time-out report
};

struct EqeRunRequest {
    EqeSweepPlan plan;
    QList<EqeSweepStep> steps; // what is measured, in order
    int settleMs = 0;
    int readTimeoutMs = 30000; // every step, the boundary one included
    QString modeWord;          // "forward", "reverse", "single": the step lines' mode
    // The mode a frame time-out of the run's own steps is reported with,
    // when it is not modeWord: "fixed_single" for the single point.
    QString timeoutModeWord;
    QList<EqeRunPhase> laterPhases;
    // The run's name for the source meter's set-up, and what a refused
    // set-up is told as when the source meter gives no reason.
    QString setupModule;
    QString setupFailedText;
    // The source meter was set up for this run before it (the caller told
    // a refusal itself): the run starts at its first level.
    bool sourcePrepared = false;
    // A failed reading is told by the line "***未接收到电压电流信号": an
    // information line for the single point, a debug line for a sweep.
    bool readFailureAsInfo = false;
};

// The steps of a sweep (eqeSweepSteps) or of one point.
EqeRunRequest eqeSweepRequest(const EqeSweepPlan &plan, int settleMs);
EqeRunRequest eqeSingleRequest(const EqeSweepPlan &plan, double setpoint, int settleMs);

// Sets the source meter up for the run: its first level, and the largest
// magnitude of all its steps (later phases included), which the source meter
// refuses when it lies beyond what it may source. Nothing is switched. False
// with the text to tell (the service's, else the run's own) when refused or
// when the run has no steps.
bool prepareEqeRunSource(EqeRunHost *host, const EqeRunRequest &request, QString *refusal);

// Runs the steps of one EQE run: sets the level of the first setpoint
// before the output goes on, and for every step sets the level, waits the
// settle time, takes one reading and one frame (each matched by its id) and
// hands the point to the host. Every wait ends at once on a stop request.
// Whatever ends the run, the output is switched off and confirmed before
// run() returns. A refused level, a failed or missing reading or a missing
// frame ends the run; no such step is recorded. A frame request the
// spectrometer refused ends the step as a frame that did not come: the
// host reports it as a frame time-out (sequence 0).
//
// Its lines for the Qt log: every frame wait between "[SPECTRUM_WAIT] begin
// target_seq=.. previous_seq=.. timeout_ms=.." and "[SPECTRUM_WAIT] end
// target_seq=.. latest_seq=.. ok=.. elapsed_ms=.. timeout_ms=.." (debug); a
// refused frame request its begin line with target_seq=0, then "[SPECTRUM_WAIT]
// request failed target_seq=0 previous_seq=.." (warning); a step without its
// frame "***No optical power signal" (debug), one stopped in its frame wait
// also "[EQE_CANCEL] user cancelled during spectrum wait mode=<step's mode>
// setpoint=.." (debug); a failed reading "***未接收到电压电流信号" (see
// readFailureAsInfo).
//
// A stop request holds until clearStop(), which the owner calls when a new
// start request begins: a stop that came before the run (while the owner
// was still preparing it) ends the run before anything is sent, and a run
// started after it switches nothing on.
class EqeRunEngine : public QObject
{
    Q_OBJECT
public:
    explicit EqeRunEngine(EqeRunHost *host, QObject *parent = nullptr);
    ~EqeRunEngine() override;

    EqeRunResult run(const EqeRunRequest &request);
    bool isRunning() const { return m_running; }
    // A stop was requested since the last clearStop().
    bool stopRequested() const { return m_stop; }
    // A new start request begins: earlier stop requests no longer count.
    // Ignored while a run is in progress.
    void clearStop();
    // Waits, outside a run, for the frame carrying `frameId`; false when it
    // did not come within timeoutMs, when a stop was requested (before or
    // during the wait) or when a run is in progress.
    bool waitForFrame(quint64 frameId, int timeoutMs);
    // The timing of every step of the last run.
    const QList<EqeStepTiming> &timings() const { return m_timings; }

public slots:
    // Ends the current wait at once; the run then ends with the output off.
    // Outside a run it holds for the next one (until clearStop()).
    void requestStop();
    // The source-meter service ended a read request.
    void onReadFinished(quint64 requestId, bool success, const QString &errorMessage);
    // A frame carrying `requestId` arrived.
    void onFrameArrived(quint64 requestId);

private:
    enum class WaitKind { None, Settle, Read, Frame };
    enum class WaitEnd { Done, TimedOut, Stopped };
    WaitEnd wait(WaitKind kind, quint64 id, int timeoutMs);
    // wait() for a frame, between its begin and end lines; `previous` is the
    // last frame seen before it was requested.
    WaitEnd waitForFrameId(quint64 frameId, quint64 previous, int timeoutMs);
    bool failRun(EqeRunResult *result, EqeRunFailure kind, const QString &text, int level = 2);
    // failRun for a failed source-meter call: the lost link when it is gone.
    bool failSourceCall(EqeRunResult *result, EqeRunFailure kind, const QString &text);

    EqeRunHost *m_host = nullptr;
    bool m_running = false;
    bool m_stop = false;
    QEventLoop *m_loop = nullptr;
    WaitKind m_waitKind = WaitKind::None;
    quint64 m_awaitedId = 0;
    bool m_waitDone = false;
    // The last answers seen, for an answer that came while it was requested.
    quint64 m_lastReadId = 0;
    bool m_lastReadSuccess = false;
    QString m_lastReadError;
    quint64 m_lastFrameId = 0;
    // The id of the last frame seen, in a run or not: the "previous" and
    // "latest" of the frame waits' lines.
    quint64 m_latestFrameSeq = 0;
    QList<EqeStepTiming> m_timings;
};
