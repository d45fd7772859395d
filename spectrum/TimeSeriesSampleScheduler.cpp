/*
 * Paces the sampling of the time-series page on a grid of effective-interval slots in caller-given
 * milliseconds. configure/setIntervalMs call recompute, which derives the minimum and effective
 * intervals and, while sampling, restarts the grid. The caller then loops: isDue, markRequested
 * with the sent id, later acceptSample with each frame's id, and msUntilDue to arm its timer.
 * Slots that pass while a request is pending, or before a late request, are added to the missed
 * count instead of being fired. All time sums go through the saturating helpers.
 */
#include "spectrum/TimeSeriesSampleScheduler.h"

#include <QtNumeric>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

// On overflow the sign of b gives the direction: a positive b overflowed upwards, a negative one
// downwards.
qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 r = 0;
    if (qAddOverflow(a, b, &r))
        return b > 0 ? kMax : kMin;
    return r;
}

qint64 saturatingSub(qint64 a, qint64 b)
{
    qint64 r = 0;
    // Subtracting a negative b can only overflow upwards, a positive one only downwards.
    if (qSubOverflow(a, b, &r))
        return b < 0 ? kMax : kMin;
    return r;
}

// Both factors are positive here.
qint64 saturatingMul(qint64 a, qint64 b)
{
    qint64 r = 0;
    if (qMulOverflow(a, b, &r))
        return kMax;
    return r;
}

// Slots passed from `due` to `now` (now at or after due), counting the one
// at `due`: (now - due) / e + 1.
qint64 slotsPassed(qint64 now, qint64 due, qint64 e)
{
    // now 2500, due 1000, e 1000: 1500 / 1000 + 1 = 2 slots (the one at 1000 and the one at 2000).
    return saturatingAdd(saturatingSub(now, due) / e, 1);
}

} // namespace

qint64 TimeSeriesSampleScheduler::configure(qint64 interval, double integrationMs, int averaging, qint64 now)
{
    m_integrationMs = integrationMs;
    // An interval of 0 or less becomes 1, which keeps the divisions by the effective interval in
    // slotsPassed safe.
    m_intervalMs = std::max<qint64>(interval, 1);
    m_averaging = std::max(averaging, 1);
    return recompute(now);
}

qint64 TimeSeriesSampleScheduler::setIntervalMs(qint64 interval, qint64 now)
{
    m_intervalMs = std::max<qint64>(interval, 1);
    return recompute(now);
}

qint64 TimeSeriesSampleScheduler::recompute(qint64 now)
{
    double t = m_integrationMs;
    // NaN, an infinity or a negative integration time counts as 0, giving a minimum interval of 10
    // ms.
    if (!std::isfinite(t) || t < 0.0)
        t = 0.0;
    // Integration 100 ms with averaging 3 gives p = 300, a minimum of 310 ms, and with a 200 ms
    // setting an effective interval of 310 ms.
    const double p = double(std::max(m_averaging, 1)) * t;
    // 2^63: the first value that no longer fits.
    if (p >= 9223372036854775808.0)
        m_minimumIntervalMs = kMax;
    else
        m_minimumIntervalMs = saturatingAdd(static_cast<qint64>(std::ceil(p)), 10);
    m_effectiveIntervalMs = std::max(m_intervalMs, m_minimumIntervalMs);
    // While stopped or paused the grid is left alone; start and resume set it themselves.
    if (sampling()) {
        m_pendingRequestId = 0;
        m_nextDueMs = saturatingAdd(now, m_effectiveIntervalMs);
    }
    return m_effectiveIntervalMs;
}

void TimeSeriesSampleScheduler::start(qint64 now)
{
    running = true;
    paused = false;
    m_pendingRequestId = 0;
    m_missedCount = 0;
    // -1 marks that no sample has yet been accepted in this run, so the first one records no
    // interval.
    m_lastSampleMs = -1;
    m_lastSampleIntervalMs = -1;
    m_nextDueMs = now;
}

void TimeSeriesSampleScheduler::stop()
{
    running = false;
    paused = false;
    m_pendingRequestId = 0;
}

void TimeSeriesSampleScheduler::pause()
{
    if (!running)
        return;
    paused = true;
    m_pendingRequestId = 0;
}

void TimeSeriesSampleScheduler::resume(qint64 now)
{
    if (!running)
        return;
    m_nextDueMs = saturatingAdd(now, m_effectiveIntervalMs);
    paused = false;
    m_pendingRequestId = 0;
}

bool TimeSeriesSampleScheduler::isDue(qint64 now)
{
    if (!sampling() || now < m_nextDueMs)
        return false;
    if (m_pendingRequestId == 0)
        return true;
    // Still waiting for the last frame: this slot and every one passed since
    // are skipped.
    const qint64 k = slotsPassed(now, m_nextDueMs, m_effectiveIntervalMs);
    m_missedCount = saturatingAdd(m_missedCount, k);
    m_nextDueMs = saturatingAdd(m_nextDueMs, saturatingMul(k, m_effectiveIntervalMs));
    return false;
}

void TimeSeriesSampleScheduler::markRequested(quint64 requestId, qint64 now)
{
    if (!sampling())
        return;
    // A request made on time or early advances the grid by exactly one slot.
    qint64 k = 1;
    if (now > m_nextDueMs) {
        // Requested at 2500 for a slot due at 1000 (e 1000): k = 2, one miss for the 2000 slot,
        // next due 3000.
        k = slotsPassed(now, m_nextDueMs, m_effectiveIntervalMs);
        m_missedCount = saturatingAdd(m_missedCount, k - 1);
    }
    // An id of 0 leaves nothing pending, so acceptSample refuses every frame and isDue fires the
    // next slot normally.
    m_pendingRequestId = requestId;
    m_nextDueMs = saturatingAdd(m_nextDueMs, saturatingMul(k, m_effectiveIntervalMs));
}

bool TimeSeriesSampleScheduler::acceptSample(quint64 requestId, qint64 now)
{
    if (!sampling() || m_pendingRequestId == 0 || requestId != m_pendingRequestId
        || requestId == m_lastAcceptedRequestId)
        return false;
    if (m_lastSampleMs >= 0)
        m_lastSampleIntervalMs = saturatingSub(now, m_lastSampleMs);
    m_lastSampleMs = now;
    m_lastAcceptedRequestId = requestId;
    m_pendingRequestId = 0;
    return true;
}

int TimeSeriesSampleScheduler::msUntilDue(qint64 now) const
{
    if (!sampling())
        return -1;
    const qint64 d = saturatingSub(m_nextDueMs, now);
    // A slot already passed gives 0 (fire at once); very distant slots are capped at the int range
    // a timer takes.
    return int(std::clamp<qint64>(d, 0, std::numeric_limits<int>::max()));
}
