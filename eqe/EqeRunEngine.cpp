/*
 * Runs an EQE measurement as a blocking loop over steps, reaching the hardware only through an
 * EqeRunHost. For each step run() sets the source level, waits out the settle time, and requests a
 * source-meter reading and then a spectrum frame, waiting for each in a nested QEventLoop before
 * handing the point to the host. The host's answers arrive through onReadFinished and
 * onFrameArrived, which end the current wait when their id matches. requestStop or destruction
 * quits that loop, and however run() ends, it asks the host to confirm the output is off.
 */
#include "eqe/EqeRunEngine.h"

#include <QEventLoop>
#include <QTimer>
#include <QtDebug>

#include <algorithm>
#include <cmath>

namespace {

const QString kEqe = QStringLiteral("EQE");
// A step's frame did not come; a step's reading failed.
const QString kNoOpticalPower = QStringLiteral("***No optical power signal");
const QString kNoReading = QStringLiteral("***未接收到电压电流信号");

// Returns microseconds from a QElapsedTimer, truncated toward zero.
qint64 elapsedUs(const QElapsedTimer &timer)
{
    return timer.nsecsElapsed() / 1000;
}

// prepareEqeRunSource and run() both use this text for a request that has an empty step list.
QString emptyRunText()
{
    return QStringLiteral("源扫描范围无效：步进必须大于 0，且所有数值必须有效。");
}

} // namespace

// The integration time is truncated to whole ms, and NaN, infinite or non-positive times count as
// 0. Averaging below 1 counts as 1, 2300 ms is added, and the result is clamped to 3000..60000 ms.
// 100 ms x 10 gives 3300; 0 ms gives 2300, raised to 3000; 1000 ms x 100 gives 102300, cut to
// 60000.
int eqeFrameTimeoutMs(double integrationMs, int averaging)
{
    const double ms = std::isfinite(integrationMs) && integrationMs > 0 ? std::trunc(integrationMs) : 0.0;
    const double budget = ms * std::max(averaging, 1);
    return static_cast<int>(std::clamp(budget + 2300.0, 3000.0, 60000.0));
}

EqeRunRequest eqeSweepRequest(const EqeSweepPlan &plan, int settleMs)
{
    EqeRunRequest request;
    request.plan = plan;
    // timeoutModeWord stays empty here, so a frame time-out in a sweep is reported with forward or
    // reverse.
    request.steps = eqeSweepSteps(plan);
    request.settleMs = settleMs;
    request.modeWord = plan.isForward() ? QStringLiteral("forward") : QStringLiteral("reverse");
    request.setupModule = QStringLiteral("EQE continuous measurement");
    request.setupFailedText = QStringLiteral("EQE continuous setup failed");
    return request;
}

EqeRunRequest eqeSingleRequest(const EqeSweepPlan &plan, double setpoint, int settleMs)
{
    EqeRunRequest request;
    request.plan = plan;
    // The request has one non-boundary step at the given setpoint, a fixed 2000 ms read time-out,
    // and read failures logged at info level.
    request.steps = {EqeSweepStep{setpoint, false}};
    request.settleMs = settleMs;
    request.readTimeoutMs = 2000;
    request.readFailureAsInfo = true;
    request.modeWord = QStringLiteral("single");
    request.timeoutModeWord = QStringLiteral("fixed_single");
    request.setupModule = QStringLiteral("EQE single measurement");
    request.setupFailedText = QStringLiteral("EQE single setup failed");
    return request;
}

bool prepareEqeRunSource(EqeRunHost *host, const EqeRunRequest &request, QString *refusal)
{
    // largest is the greatest absolute setpoint across the request's steps and every later phase.
    // Steps running from -5 to 2 give 5.
    double largest = 0.0;
    bool empty = request.steps.isEmpty();
    const auto widen = [&largest](const QList<EqeSweepStep> &steps) {
        for (const EqeSweepStep &step : steps)
            largest = std::max(largest, std::fabs(step.setpoint));
    };
    widen(request.steps);
    for (const EqeRunPhase &phase : request.laterPhases) {
        // A later phase without steps refuses the whole run.
        empty = empty || phase.steps.isEmpty();
        widen(phase.steps);
    }
    if (empty) {
        *refusal = emptyRunText();
        return false;
    }
    const EqeSourceMode mode = request.plan.sourceMode;
    QString error;
    // The source is prepared from the first setpoint and the largest magnitude, both converted by
    // eqeSetpointToSi. On refusal, the host's error text comes first, then the request's setup
    // text, then a generic text.
    if (host->prepareSource(mode, eqeSetpointToSi(mode, request.steps.first().setpoint),
                            eqeSetpointToSi(mode, largest), request.setupModule, &error))
        return true;
    *refusal = !error.isEmpty()                      ? error
               : !request.setupFailedText.isEmpty() ? request.setupFailedText
                                                    : QStringLiteral("源表设置失败");
    return false;
}

EqeRunEngine::EqeRunEngine(EqeRunHost *host, QObject *parent) : QObject(parent), m_host(host) {}

EqeRunEngine::~EqeRunEngine()
{
    // A run still waiting gives up its wait; run() then unwinds normally.
    m_stop = true;
    if (m_loop)
        m_loop->quit();
}

// A stop sets the flag and quits any wait in progress. run() checks the flag between host calls,
// so a host call already under way completes first.
void EqeRunEngine::requestStop()
{
    m_stop = true;
    if (m_loop)
        m_loop->quit();
}

// The stop flag is cleared only between runs, so a stop requested during a run cannot be withdrawn
// before that run ends.
void EqeRunEngine::clearStop()
{
    if (!m_running)
        m_stop = false;
}

// Every answer is recorded, even an unawaited one, so wait() can notice an answer that arrived
// before it started. Only the awaited read id, which is never 0, ends a read wait.
void EqeRunEngine::onReadFinished(quint64 requestId, bool success, const QString &errorMessage)
{
    m_lastReadId = requestId;
    m_lastReadSuccess = success;
    m_lastReadError = errorMessage;
    if (m_waitKind == WaitKind::Read && requestId != 0 && requestId == m_awaitedId) {
        m_waitDone = true;
        if (m_loop)
            m_loop->quit();
    }
}

// m_latestFrameSeq keeps the newest frame id, which waitForFrame and run() log as the previous
// frame of the next request.
void EqeRunEngine::onFrameArrived(quint64 requestId)
{
    m_lastFrameId = requestId;
    m_latestFrameSeq = requestId;
    if (m_waitKind == WaitKind::Frame && requestId != 0 && requestId == m_awaitedId) {
        m_waitDone = true;
        if (m_loop)
            m_loop->quit();
    }
}

EqeRunEngine::WaitEnd EqeRunEngine::wait(WaitKind kind, quint64 id, int timeoutMs)
{
    // A pending stop returns before any loop is entered.
    if (m_stop)
        return WaitEnd::Stopped;
    // An answer that came while it was being requested ends the wait at once.
    if ((kind == WaitKind::Read && id == m_lastReadId) || (kind == WaitKind::Frame && id == m_lastFrameId))
        return WaitEnd::Done;
    // A settle time of 0 or less never enters the event loop.
    if (kind == WaitKind::Settle && timeoutMs <= 0)
        return WaitEnd::Done;

    // The nested loop keeps processing events, so host answers, timers and UI events run while
    // run() is blocked here. The single-shot timer's quit ends the wait as a time-out.
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    m_waitKind = kind;
    m_awaitedId = id;
    m_waitDone = false;
    // m_loop lets requestStop, the destructor and the answer slots quit this loop. It is reset
    // straight after exec, so no pointer outlives the loop on the stack.
    m_loop = &loop;
    timer.start(std::max(timeoutMs, 0));
    loop.exec();
    m_loop = nullptr;
    m_waitKind = WaitKind::None;
    m_awaitedId = 0;
    // A stop wins over an answer that arrived in the same loop pass.
    if (m_stop)
        return WaitEnd::Stopped;
    // A settle wait has no answer to await, so the timer running out counts as success.
    if (kind == WaitKind::Settle)
        return WaitEnd::Done;
    // m_waitDone is set only by an awaited answer, so without it the loop must have ended by its
    // timer.
    return m_waitDone ? WaitEnd::Done : WaitEnd::TimedOut;
}

EqeRunEngine::WaitEnd EqeRunEngine::waitForFrameId(quint64 frameId, quint64 previous, int timeoutMs)
{
    // Logs the target and previous frame ids, so the end line can be compared with the latest id
    // seen when the wait finishes.
    qDebug().noquote() << QStringLiteral("[SPECTRUM_WAIT] begin target_seq=%1 previous_seq=%2 timeout_ms=%3")
                              .arg(frameId)
                              .arg(previous)
                              .arg(timeoutMs);
    QElapsedTimer timer;
    timer.start();
    const WaitEnd end = wait(WaitKind::Frame, frameId, timeoutMs);
    qDebug().noquote() << QStringLiteral("[SPECTRUM_WAIT] end target_seq=%1 latest_seq=%2 ok=%3 elapsed_ms=%4 "
                                         "timeout_ms=%5")
                              .arg(frameId)
                              .arg(m_latestFrameSeq)
                              .arg(end == WaitEnd::Done ? 1 : 0)
                              .arg(timer.elapsed())
                              .arg(timeoutMs);
    return end;
}

bool EqeRunEngine::waitForFrame(quint64 frameId, int timeoutMs)
{
    // This wait is allowed only between runs, for a non-zero frame id and a positive time-out.
    // During a run, the run's own waits already use the loop.
    if (m_running || frameId == 0 || timeoutMs < 1)
        return false;
    // The caller requested the frame: the last one seen before this wait
    // is its previous.
    return waitForFrameId(frameId, m_latestFrameSeq, timeoutMs) == WaitEnd::Done;
}

// Marks the result as failed with the given kind and text, and logs the text through the host at
// the given level. It always returns false, so body() can return its result directly.
bool EqeRunEngine::failRun(EqeRunResult *result, EqeRunFailure kind, const QString &text, int level)
{
    result->outcome = EqeRunOutcome::Failed;
    result->failureKind = kind;
    result->failure = text;
    m_host->runLog(level, kEqe, text);
    return false;
}

bool EqeRunEngine::failSourceCall(EqeRunResult *result, EqeRunFailure kind, const QString &text)
{
    // When the host reports the meter link as lost, the text is wrapped in a warning that the
    // output may still be on and must be checked by hand.
    if (m_host->sourceMeterLinkGone())
        return failRun(result, kind, QStringLiteral("源表通讯中断，输出可能仍处于开启状态，无法确认已关闭，请人工检查源表（%1）").arg(text));
    return failRun(result, kind, text);
}

EqeRunResult EqeRunEngine::run(const EqeRunRequest &request)
{
    EqeRunResult result;
    // A re-entrant call, such as one from a nested loop during a run, or a missing host gets back
    // a result with only its failure text set.
    if (m_running || !m_host) {
        result.failure = QStringLiteral("测量正在进行");
        return result;
    }
    m_running = true;
    // Timings and the last read and frame ids are reset for this run, while m_latestFrameSeq is
    // carried over.
    m_timings.clear();
    m_lastReadId = 0;
    m_lastFrameId = 0;

    const EqeSourceMode mode = request.plan.sourceMode;
    // The run's own steps, then each later phase's, with the output on from
    // the first step to the last.
    QList<EqeRunPhase> phases{EqeRunPhase{request.steps, request.settleMs, request.modeWord}};
    phases += request.laterPhases;
    // The refusal text shows the setpoint with up to 12 significant digits.
    const auto refusedLevel = [](double setpoint) {
        return QStringLiteral("源表设定值写入失败: %1").arg(QString::number(setpoint, 'g', 12));
    };
    // body() returns true only once every step of every phase has been taken. A false return with
    // an empty failure text means a stop.
    const auto body = [&]() -> bool {
        // A stop before the run (during its preparation) sends nothing.
        if (m_stop)
            return false;
        for (const EqeRunPhase &phase : std::as_const(phases)) {
            // An empty phase fails the run before anything is sent to the source.
            if (phase.steps.isEmpty())
                return failRun(&result, EqeRunFailure::Setup, emptyRunText());
        }
        const double firstSetpoint = request.steps.first().setpoint;
        // A request whose source was prepared earlier skips preparation. Otherwise a refusal fails
        // the run as a setup failure, logged at level 1.
        if (!request.sourcePrepared) {
            QString refusal;
            if (!prepareEqeRunSource(m_host, request, &refusal))
                return failRun(&result, EqeRunFailure::Setup, refusal, 1);
            if (m_stop)
                return false;
        }
        // The device first sees the first setpoint, never the sweep's largest.
        if (!m_host->setSourceLevel(mode, firstSetpoint))
            return failSourceCall(&result, EqeRunFailure::SourceCommand, refusedLevel(firstSetpoint));
        if (m_stop)
            return false;
        // The flag is set before enableOutput, so a failed enable is still recorded as a run whose
        // output may be on.
        result.outputWasEnabled = true;   // from here the output may be on
        if (!m_host->enableOutput())
            return failSourceCall(&result, EqeRunFailure::SourceCommand, QStringLiteral("源表输出无法打开"));

        for (int phaseIndex = 0; phaseIndex < phases.size(); ++phaseIndex) {
            const EqeRunPhase &phase = phases.at(phaseIndex);
            if (m_stop)
                return false;
            // The host is told when each later phase starts, with its step count and settle time.
            // Phase 0 gets no such call.
            if (phaseIndex > 0)
                m_host->phaseBegins(phaseIndex, int(phase.steps.size()), phase.settleMs);
            for (int index = 0; index < phase.steps.size(); ++index) {
                if (m_stop)
                    return false;
                const EqeSweepStep &step = phase.steps.at(index);
                QElapsedTimer stepTimer;
                stepTimer.start();
                EqeStepTiming timing;

                double integrationMs = 0.0;
                int averaging = 1;
                // The host reports the integration time and averaging in force for this setpoint.
                // If it leaves them unset, 0 ms and 1 give the minimum time-out of 3000 ms.
                m_host->applyIntegrationTimeFor(step.setpoint, &integrationMs, &averaging);
                // The integration time in force at this step decides its frame time-out.
                const int frameTimeoutMs = eqeFrameTimeoutMs(integrationMs, averaging);
                timing.frameTimeoutMs = frameTimeoutMs;

                // The run's first level was set before the output went on.
                if ((phaseIndex > 0 || index > 0) && !m_host->setSourceLevel(mode, step.setpoint))
                    return failSourceCall(&result, EqeRunFailure::SourceCommand, refusedLevel(step.setpoint));

                m_host->stepLevelSet(index, int(phase.steps.size()), step.setpoint, phase.settleMs);
                QElapsedTimer part;
                part.start();
                // A stop during the settle wait ends the run without a step-failure report.
                if (wait(WaitKind::Settle, 0, phase.settleMs) == WaitEnd::Stopped)
                    return false;
                timing.settleUs = elapsedUs(part);

                // The step's failure, told to the host before the run ends on it.
                const auto stepFailed = [&](bool readingOk, quint64 frameId) {
                    timing.stepUs = elapsedUs(stepTimer);
                    m_host->stepFailed(index, step.setpoint, step.boundary, timing, readingOk, frameId);
                };
                // A failed reading: its step is told, then the line of it.
                const auto readingFailed = [&] {
                    stepFailed(false, 0);
                    if (request.readFailureAsInfo)
                        qInfo().noquote() << kNoReading;
                    else
                        qDebug().noquote() << kNoReading;
                };
                // A read id of 0 means the request was not sent.
                const quint64 readId = m_host->requestSourceMeterRead();
                if (readId == 0) {
                    readingFailed();
                    return failSourceCall(&result, EqeRunFailure::ReadRequest, QStringLiteral("源表读取请求发送失败"));
                }
                part.restart();
                // The request's readTimeoutMs bounds the read wait; a single-point request uses
                // 2000 ms.
                const WaitEnd read = wait(WaitKind::Read, readId, request.readTimeoutMs);
                timing.readWaitUs = elapsedUs(part);
                if (read == WaitEnd::Stopped)
                    return false;
                if (read == WaitEnd::TimedOut) {
                    readingFailed();
                    // The host is told the step, the setpoint and the time-out before the run
                    // fails on it.
                    m_host->readTimedOut(index, step.setpoint, request.readTimeoutMs);
                    return failSourceCall(&result, EqeRunFailure::ReadTimeout,
                                          QStringLiteral("源表读取超时（%1 ms）").arg(request.readTimeoutMs));
                }
                // m_lastReadSuccess belongs to the awaited read, because onReadFinished records
                // each answer before quitting the loop.
                if (!m_lastReadSuccess) {
                    readingFailed();
                    result.readError = m_lastReadError;
                    return failSourceCall(&result, EqeRunFailure::ReadFailed, QStringLiteral("源表读取失败: %1")
                                                       .arg(m_lastReadError.isEmpty() ? QStringLiteral("未知错误")
                                                                                      : m_lastReadError));
                }

                // Boundary steps have _bound appended to their mode word, giving forward_bound for
                // example, for the cancel log and the time-out report.
                const QString word = step.boundary ? phase.modeWord + QStringLiteral("_bound") : phase.modeWord;
                // The newest frame id before the request is logged as previous_seq.
                const quint64 previousFrame = m_latestFrameSeq;
                const quint64 frameId = m_host->requestSpectrumFrame();
                WaitEnd frame = WaitEnd::TimedOut;
                if (frameId == 0) {
                    // A request the spectrometer refused is a frame that
                    // did not come: the step ends as after a time-out.
                    qDebug().noquote() << QStringLiteral("[SPECTRUM_WAIT] begin target_seq=0 previous_seq=%1 "
                                                         "timeout_ms=%2")
                                              .arg(previousFrame)
                                              .arg(frameTimeoutMs);
                    qWarning().noquote()
                        << QStringLiteral("[SPECTRUM_WAIT] request failed target_seq=0 previous_seq=%1").arg(previousFrame);
                    // With id 0 no wait takes place, and frame stays TimedOut unless a stop is
                    // already pending.
                    if (m_stop)
                        frame = WaitEnd::Stopped;
                } else {
                    m_host->frameRequested(index, frameId, frameTimeoutMs);
                    part.restart();
                    // If the frame arrived during the request or during frameRequested, wait()
                    // returns at once through m_lastFrameId.
                    frame = waitForFrameId(frameId, previousFrame, frameTimeoutMs);
                }
                // A refused request spent no time waiting, so its wait time is recorded as 0.
                timing.frameWaitUs = frameId == 0 ? 0 : elapsedUs(part);
                // A stop and a time-out both report the step as failed to the host, with its
                // reading marked as good.
                if (frame != WaitEnd::Done) {
                    qDebug().noquote() << kNoOpticalPower;
                    stepFailed(true, frameId);
                }
                if (frame == WaitEnd::Stopped) {
                    qDebug().noquote() << QStringLiteral("[EQE_CANCEL] user cancelled during spectrum wait mode=%1 "
                                                         "setpoint=%2")
                                              .arg(word)
                                              .arg(step.setpoint);
                    return false;
                }
                if (frame == WaitEnd::TimedOut) {
                    // Only phase 0 uses the request's timeoutModeWord, which is fixed_single for a
                    // single point. Later phases report their own word.
                    const QString reportWord =
                        phaseIndex == 0 && !request.timeoutModeWord.isEmpty() ? request.timeoutModeWord : word;
                    m_host->reportFrameTimeout(reportWord, step.setpoint, frameId, timing.frameWaitUs / 1000,
                                               frameTimeoutMs);
                    result.outcome = EqeRunOutcome::Failed;
                    // A refused frame request and a frame that never came share one text but
                    // differ in failure kind.
                    result.failureKind = frameId == 0 ? EqeRunFailure::FrameRequest : EqeRunFailure::FrameTimeout;
                    result.failure = QStringLiteral("光谱帧等待超时");
                    return false;
                }
                // The step time is taken before takePoint and passed to it, then taken again, so
                // the stored timing includes takePoint's own work.
                timing.stepUs = elapsedUs(stepTimer);
                m_host->takePoint(index, step.setpoint, step.boundary, timing, frameId);
                timing.stepUs = elapsedUs(stepTimer);
                // Only completed steps are added to m_timings.
                m_timings.append(timing);
                ++result.pointsTaken;
            }
        }
        return true;
    };

    // The outcome is Completed only when body() returned true. A false return that carries a
    // failure text was already marked Failed by failRun or by the frame branch.
    if (body())
        result.outcome = EqeRunOutcome::Completed;
    else if (result.failure.isEmpty())
        result.outcome = EqeRunOutcome::Stopped;

    // The output goes off at once, however the run ended.
    QString offError;
    // confirmOutputOff runs on every path out of body(), including a stop or a failure that came
    // before the output was enabled.
    result.outputOffConfirmed = m_host->confirmOutputOff(&offError);
    if (!result.outputOffConfirmed)
        m_host->runLog(2, kEqe, QStringLiteral("无法确认源表输出已关闭：%1").arg(offError));
    // m_running is cleared last, so clearStop and waitForFrame stay refused until the output-off
    // check has finished.
    m_running = false;
    return result;
}
