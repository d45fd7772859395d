#pragma once

#include <QtGlobal>

// Paces the time-series page: when the next spectrum is to be requested,
// which request is awaited, which arriving frame answers it, and how many
// sampling slots had to be skipped because the previous request was still
// outstanding. It requests nothing and owns no timer: the page asks whether
// a slot is due, says which request it sent, hands over each arriving
// frame's request id and arms its single-shot timer with msUntilDue().
//
// A plain value type for the GUI thread. Every time is a millisecond of one
// monotonic clock the caller passes in. The interval is never shorter than
// one frame can take: the effective interval is the larger of the
// configured interval and ceil(integration time x averaging) + 10 ms.
//
// Slots are never fired in bursts to catch up: at most one request is
// outstanding, a slot that comes while it is outstanding counts as missed,
// and the grid moves on. Arithmetic saturates at the limits of qint64.
class TimeSeriesSampleScheduler
{
public:
    // Stores the integration time as given (recompute treats a negative or
    // non-finite one as 0), an interval or averaging below 1 as 1; then
    // recompute(now). Returns the effective interval.
    qint64 configure(qint64 interval, double integrationMs, int averaging, qint64 now);
    // Interval below 1 taken as 1; then recompute(now).
    qint64 setIntervalMs(qint64 interval, qint64 now);
    // Recomputes the minimum and effective intervals; while running and not
    // paused the grid restarts one effective interval after now and an
    // outstanding request is forgotten. Returns the effective interval.
    qint64 recompute(qint64 now);

    // Running, not paused, nothing pending, missed count and sample times
    // reset; the first slot is due at once.
    void start(qint64 now);
    void stop();
    // Only while running.
    void pause();
    // Only while running: the next slot one effective interval after now.
    void resume(qint64 now);

    // True when a slot is due and no request is outstanding. A slot that
    // comes while a request is outstanding is skipped: every slot passed is
    // counted as missed and the grid moves on.
    bool isDue(qint64 now);
    // The request sent for the due slot (0 when nothing was sent: the next
    // slot is then due again without counting a miss). Whole slots that
    // passed before the request count as missed; the next slot is the first
    // grid boundary after now.
    void markRequested(quint64 requestId, qint64 now);
    // True for exactly the pending request's frame, once.
    bool acceptSample(quint64 requestId, qint64 now);
    // -1 when stopped or paused; else the time to the next slot within
    // 0..2147483647.
    int msUntilDue(qint64 now) const;

    bool isRunning() const { return running; }
    bool isPaused() const { return paused; }
    qint64 intervalMs() const { return m_intervalMs; }
    qint64 minimumIntervalMs() const { return m_minimumIntervalMs; }
    qint64 effectiveIntervalMs() const { return m_effectiveIntervalMs; }
    qint64 lastSampleIntervalMs() const { return m_lastSampleIntervalMs; }
    qint64 missedCount() const { return m_missedCount; }

    // The rest of the state, for the page's tests.
    double integrationMs() const { return m_integrationMs; }
    int averaging() const { return m_averaging; }
    qint64 nextDueMs() const { return m_nextDueMs; }
    qint64 lastSampleMs() const { return m_lastSampleMs; }
    quint64 pendingRequestId() const { return m_pendingRequestId; }
    quint64 lastAcceptedRequestId() const { return m_lastAcceptedRequestId; }

private:
    bool sampling() const { return running && !paused; }

    qint64 m_intervalMs = 1000;
    qint64 m_minimumIntervalMs = 11;
    qint64 m_effectiveIntervalMs = 1000;
    double m_integrationMs = 0.0;
    int m_averaging = 1;
    qint64 m_nextDueMs = 0;
    qint64 m_lastSampleMs = -1;
    qint64 m_lastSampleIntervalMs = -1;
    quint64 m_pendingRequestId = 0;
    quint64 m_lastAcceptedRequestId = 0;
    qint64 m_missedCount = 0;
    bool running = false;
    bool paused = false;
};
