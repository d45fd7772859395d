/*
 * Tests the time-series sample scheduler only through its public calls and read-back properties.
 * Most cases are rows of a data-driven table. Each row is a list of Step records built by the
 * small helper functions, plus a State record. sequence() replays the steps on a fresh scheduler,
 * checks each returned value as it goes, and then compares nine properties against the State.
 * Separate slots check the defaults, that configure keeps the raw integration time, and a day of
 * one-second samples on the grid.
 */
#include "spectrum/TimeSeriesSampleScheduler.h"
#include "tests/support/TestMain.h"

#include <cmath>
#include <limits>

// The sampling scheduler of the time series as a table: each row runs a
// sequence of calls, checks every result on the way, and then the whole
// state it leaves behind.
namespace {

// Limits for the saturation rows, which expect results clamped to these bounds instead of wrapped.
constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();
// msUntilDue returns an int, so waits longer than this are expected to clamp to it.
constexpr int kIntMax = std::numeric_limits<int>::max();
// Non-finite integration times, which the rows expect to count as 0 when the minimum interval is
// derived.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The order must match the names table in opName(), which indexes it by the enum's integer value.
enum class Op { Configure, SetInterval, Recompute, Start, Stop, Pause, Resume, IsDue, Mark, Accept, Until };

// One call. `result` is what it must return (effective interval, bool as 0
// or 1, or msUntilDue); calls without a result ignore it.
struct Step
{
    // Selects which scheduler call sequence() makes; the other fields are read only for the calls
    // that take them.
    Op op;
    qint64 a = 0;        // interval or request id
    double b = 0.0;      // integration time
    int c = 0;           // averaging
    qint64 now = 0;
    // For Accept and IsDue this is 0 or 1, so it can be compared directly with the bool mapped to
    // an integer.
    qint64 result = 0;
};

// The last argument is the effective interval configure must return, not an input.
Step configure(qint64 interval, double integration, int averaging, qint64 now, qint64 effective)
{
    return {Op::Configure, interval, integration, averaging, now, effective};
}
Step setInterval(qint64 interval, qint64 now, qint64 effective) { return {Op::SetInterval, interval, 0, 0, now, effective}; }
Step recompute(qint64 now, qint64 effective) { return {Op::Recompute, 0, 0, 0, now, effective}; }
Step start(qint64 now) { return {Op::Start, 0, 0, 0, now, 0}; }
// Stop and Pause take no time, so every other field keeps its default of 0.
Step stop() { return {Op::Stop}; }
Step pausing() { return {Op::Pause}; }
Step resume(qint64 now) { return {Op::Resume, 0, 0, 0, now, 0}; }
Step due(qint64 now, bool expected) { return {Op::IsDue, 0, 0, 0, now, expected ? 1 : 0}; }
// The id is stored in the signed field and cast back to quint64 in sequence(), so ids above the
// qint64 range would not round-trip.
Step mark(quint64 id, qint64 now) { return {Op::Mark, qint64(id), 0, 0, now, 0}; }
Step accept(quint64 id, qint64 now, bool expected) { return {Op::Accept, qint64(id), 0, 0, now, expected ? 1 : 0}; }
Step until(qint64 now, int expected) { return {Op::Until, 0, 0, 0, now, expected}; }

// The state after the steps.
struct State
{
    // These defaults match the values the defaults() slot expects from a freshly built scheduler.
    qint64 interval = 1000;
    qint64 minimum = 11;
    qint64 effective = 1000;
    qint64 nextDue = 0;
    // -1 means fewer than two samples have been accepted since the last start.
    qint64 lastSampleInterval = -1;
    // 0 means no request is outstanding; the rows also use id 0 for a slot where nothing was sent.
    quint64 pending = 0;
    qint64 missed = 0;
    bool running = false;
    bool paused = false;
};

// State of a scheduler that is not running: only the three intervals differ from the defaults.
State stopped(qint64 interval, qint64 minimum, qint64 effective)
{
    State s;
    s.interval = interval;
    s.minimum = minimum;
    s.effective = effective;
    return s;
}

// A negative interval means the requested interval equals the effective one. The minimum defaults
// to 10, the value the rows expect after an interval has been set with integration 0. Rows that
// never configure pass the initial 11 explicitly.
State runningAt(qint64 effective, qint64 nextDue, quint64 pending, qint64 missed, qint64 interval = -1,
                qint64 minimum = 10)
{
    State s;
    s.interval = interval < 0 ? effective : interval;
    s.minimum = minimum;
    s.effective = effective;
    s.nextDue = nextDue;
    s.pending = pending;
    s.missed = missed;
    s.running = true;
    return s;
}

// Names shown in failure messages; each entry is the scheduler method the matching Op drives.
QString opName(Op op)
{
    static const char *names[] = {"configure", "setIntervalMs", "recompute", "start", "stop", "pause",
                                  "resume",    "isDue",         "markRequested", "acceptSample", "msUntilDue"};
    return QString::fromLatin1(names[int(op)]);
}

} // namespace

// Registering both types lets QTest store them as columns and QFETCH read them back.
Q_DECLARE_METATYPE(QList<Step>)
Q_DECLARE_METATYPE(State)

class TestTimeSeriesScheduler : public QObject
{
    Q_OBJECT
private slots:
    void defaults()
    {
        const TimeSeriesSampleScheduler s;
        QCOMPARE(s.intervalMs(), 1000);
        QCOMPARE(s.minimumIntervalMs(), 11);
        QCOMPARE(s.effectiveIntervalMs(), 1000);
        QCOMPARE(s.integrationMs(), 0.0);
        QCOMPARE(s.averaging(), 1);
        QCOMPARE(s.lastSampleMs(), -1);
        QCOMPARE(s.lastSampleIntervalMs(), -1);
        QCOMPARE(s.pendingRequestId(), 0u);
        QCOMPARE(s.lastAcceptedRequestId(), 0u);
        QVERIFY(!s.isRunning() && !s.isPaused());
        // A stopped scheduler has no slot to wait for, so the wait is -1 rather than 0.
        QCOMPARE(s.msUntilDue(0), -1);
    }

    void sequence_data()
    {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<State>("expected");

        // --- recompute: minimum and effective interval -------------------
        QTest::newRow("100 ms, 50 ms x 3: the frame sets the pace")
            << QList<Step>{configure(100, 50, 3, 0, 160)} << stopped(100, 160, 160);
        QTest::newRow("1000 ms, 50 ms x 3: the interval sets the pace")
            << QList<Step>{configure(1000, 50, 3, 0, 1000)} << stopped(1000, 160, 1000);
        // The frame time 0.3 ms is rounded up to 1 ms before the 10 ms margin is added, giving 11.
        QTest::newRow("0.3 ms is rounded up") << QList<Step>{configure(1, 0.3, 1, 0, 11)} << stopped(1, 11, 11);
        QTest::newRow("0.3 ms x 3 = 0.9 ms") << QList<Step>{configure(1, 0.3, 3, 0, 11)} << stopped(1, 11, 11);
        QTest::newRow("integration 0") << QList<Step>{configure(1, 0, 1, 0, 10)} << stopped(1, 10, 10);
        QTest::newRow("negative integration counts as 0")
            << QList<Step>{configure(1, -5, 1, 0, 10)} << stopped(1, 10, 10);
        QTest::newRow("NaN integration counts as 0") << QList<Step>{configure(1, kNaN, 1, 0, 10)} << stopped(1, 10, 10);
        QTest::newRow("infinite integration counts as 0")
            << QList<Step>{configure(1, kInf, 1, 0, 10)} << stopped(1, 10, 10);
        // Averaging below 1 counts as one frame, so the minimum is 5 + 10 = 15.
        QTest::newRow("averaging 0 counts as 1") << QList<Step>{configure(1, 5, 0, 0, 15)} << stopped(1, 15, 15);
        QTest::newRow("averaging -4 counts as 1") << QList<Step>{configure(1, 5, -4, 0, 15)} << stopped(1, 15, 15);
        QTest::newRow("interval 0 counts as 1") << QList<Step>{configure(0, 0, 1, 0, 10)} << stopped(1, 10, 10);
        QTest::newRow("interval -5 counts as 1") << QList<Step>{configure(-5, 2, 1, 0, 12)} << stopped(1, 12, 12);
        // setIntervalMs keeps the minimum of 160 from the earlier configure. The requested 20 and
        // the clamped -3 (stored as 1) both fall below it, so the effective interval stays 160.
        QTest::newRow("setIntervalMs keeps the device's minimum")
            << QList<Step>{configure(1000, 50, 3, 0, 1000), setInterval(20, 0, 160), setInterval(-3, 0, 160)}
            << stopped(1, 160, 160);
        // 2^62 ms x 2 frames reaches 2^63, which does not fit in qint64, so the minimum and
        // effective interval clamp to kMax.
        QTest::newRow("the frame's time at 2^63 saturates")
            << QList<Step>{configure(1000, 4611686018427387904.0, 2, 0, kMax)} << stopped(1000, kMax, kMax);
        QTest::newRow("far beyond 2^63 saturates") << QList<Step>{configure(1000, 1e300, 7, 0, kMax)}
                                                  << stopped(1000, kMax, kMax);
        // 9223372036854774784 is a double that converts exactly. Adding the 10 ms margin gives
        // 9223372036854774794, which still fits below kMax.
        QTest::newRow("just below 2^63 still fits")
            << QList<Step>{configure(1000, 9223372036854774784.0, 1, 0, 9223372036854774794)}
            << stopped(1000, 9223372036854774794, 9223372036854774794);
        QTest::newRow("the largest interval") << QList<Step>{configure(kMax, 0, 1, 0, kMax)} << stopped(kMax, 10, kMax);

        // --- start and the slot grid -------------------------------------
        QTest::newRow("start: due at once; the request moves the slot on")
            << QList<Step>{configure(1000, 0, 1, 0, 1000), start(5000), due(5000, true), mark(7, 5000),
                           until(5000, 1000), due(5999, false)}
            << runningAt(1000, 6000, 7, 0, 1000);
        QTest::newRow("not due before the slot") << QList<Step>{start(100), due(99, false), until(99, 1)}
                                                << runningAt(1000, 100, 0, 0, 1000, 11);
        // The request marked at 0 is still pending when the slots at 1000, 2000 and 3000 pass, so
        // each counts as a miss. The next slot becomes 4000, 500 ms after 3500.
        QTest::newRow("pending at 2.5 slots: three missed, half a slot to go")
            << QList<Step>{start(0), due(0, true), mark(7, 0), due(1000 + 2500, false), until(3500, 500)}
            << runningAt(1000, 4000, 7, 3, 1000, 11);
        QTest::newRow("pending exactly at the slot: one missed")
            << QList<Step>{start(0), due(0, true), mark(7, 0), due(1000, false)} << runningAt(1000, 2000, 7, 1, 1000, 11);
        // The slot at 1000 is used late at 2200. The slot at 2000 has also passed and counts as
        // one miss, and the next slot is 3000.
        QTest::newRow("request 1.2 slots late: one missed, next two slots on")
            << QList<Step>{start(0), due(0, true), mark(1, 0), accept(1, 10, true), due(2200, true), mark(2, 2200)}
            << runningAt(1000, 3000, 2, 1, 1000, 11);
        QTest::newRow("request on time counts nothing")
            << QList<Step>{start(0), due(0, true), mark(1, 0), accept(1, 500, true), due(1000, true), mark(2, 1000)}
            << runningAt(1000, 2000, 2, 0, 1000, 11);
        // Id 0 still moves the grid on to 1000 but leaves nothing pending, so the slot at 1000 is
        // due with no miss.
        QTest::newRow("nothing sent: due again at the next slot, no miss")
            << QList<Step>{start(0), due(0, true), mark(0, 0), due(999, false), due(1000, true)}
            << runningAt(1000, 1000, 0, 0, 1000, 11);
        // With a 160 ms effective interval, the request pending from 0 misses the slots at 160,
        // 320 and 480. Each check moves the slot on, ending at 640. Accepting at 510 clears the
        // request, and 640 is due again.
        QTest::newRow("at most one request: a slow frame only counts misses")
            << QList<Step>{configure(100, 50, 3, 0, 160), start(0), due(0, true), mark(1, 0), due(160, false),
                           due(320, false), due(500, false), accept(1, 510, true), due(639, false), due(640, true)}
            << runningAt(160, 640, 0, 3, 100, 160);

        // --- frames -------------------------------------------------------
        QTest::newRow("another request's frame is not taken")
            << QList<Step>{start(0), due(0, true), mark(7, 0), accept(8, 10, false), accept(0, 10, false)}
            << runningAt(1000, 1000, 7, 0, 1000, 11);
        // Accepting clears the pending id, so the same frame arriving twice is taken only the
        // first time.
        QTest::newRow("the pending frame is taken once")
            << QList<Step>{start(0), due(0, true), mark(7, 0), accept(7, 40, true), accept(7, 41, false)}
            << runningAt(1000, 1000, 0, 0, 1000, 11);
        QTest::newRow("two samples give the time between them")
            << QList<Step>{start(0), due(0, true), mark(1, 0), accept(1, 30, true), due(1000, true), mark(2, 1000),
                           accept(2, 1045, true)}
            << [] {
                   // The samples were accepted at 30 and 1045, so the time between them is 1045 -
                   // 30 = 1015 ms.
                   State s = runningAt(1000, 2000, 0, 0, 1000, 11);
                   s.lastSampleInterval = 1015;
                   return s;
               }();
        QTest::newRow("a frame nobody asked for is never taken")
            << QList<Step>{start(0), accept(0, 5, false), accept(3, 5, false)} << runningAt(1000, 0, 0, 0, 1000, 11);
        // Id 3 was the last accepted id, and stop/start does not clear it. The same id requested
        // again stays pending and its frame is refused.
        QTest::newRow("a restarted run does not take the last accepted id again")
            << QList<Step>{start(0), due(0, true), mark(3, 0), accept(3, 5, true), stop(), start(100), due(100, true),
                           mark(3, 100), accept(3, 110, false)}
            << runningAt(1000, 1100, 3, 0, 1000, 11);

        // --- pause and resume --------------------------------------------
        QTest::newRow("paused: no slot, no frame; resume one interval later")
            << QList<Step>{start(0), due(0, true), mark(7, 0), pausing(), until(5000, -1), due(5000, false),
                           accept(7, 5000, false), resume(6000), until(6000, 1000), due(6999, false), due(7000, true)}
            << runningAt(1000, 7000, 0, 0, 1000, 11);
        QTest::newRow("paused state")
            << QList<Step>{start(0), pausing()} << [] {
                   State s = runningAt(1000, 0, 0, 0, 1000, 11);
                   s.paused = true;
                   return s;
               }();
        QTest::newRow("pause and resume do nothing while stopped")
            << QList<Step>{pausing(), resume(500), due(500, false), mark(4, 500), accept(4, 500, false), until(500, -1)}
            << stopped(1000, 11, 1000);
        // stop drops the request and the running flag but leaves the next slot at 1000, where the
        // mark put it.
        QTest::newRow("stop forgets the request")
            << QList<Step>{start(0), due(0, true), mark(9, 0), stop(), accept(9, 10, false)} << [] {
                   State s = stopped(1000, 11, 1000);
                   s.nextDue = 1000;
                   return s;
               }();

        // --- reconfiguration ---------------------------------------------
        QTest::newRow("a new interval while running restarts the grid and drops the request")
            << QList<Step>{start(0), due(0, true), mark(5, 0), setInterval(500, 300, 500), accept(5, 400, false),
                           until(300, 500)}
            << runningAt(500, 800, 0, 0, 500, 10);
        // Reconfiguring at 40 drops the request and puts the next slot one new effective interval
        // on, at 40 + 160 = 200.
        QTest::newRow("a new integration time while running")
            << QList<Step>{start(0), due(0, true), mark(5, 0), configure(100, 50, 3, 40, 160)}
            << runningAt(160, 200, 0, 0, 100, 160);
        // While paused, neither call moves the slot from 0; only the interval fields change.
        QTest::newRow("recompute while paused changes only the intervals")
            << QList<Step>{start(0), pausing(), setInterval(300, 50, 300), recompute(60, 300)} << [] {
                   State s = runningAt(300, 0, 0, 0, 300, 10);
                   s.paused = true;
                   return s;
               }();
        // Five slots (1000 to 5000) were missed, and an accepted sample was recorded. A second
        // start clears both, and the first slot becomes the new start time, 9000.
        QTest::newRow("start resets the misses and the sample times")
            << QList<Step>{start(0), due(0, true), mark(1, 0), due(5500, false), accept(1, 5600, true), start(9000)}
            << runningAt(1000, 9000, 0, 0, 1000, 11);

        // --- msUntilDue and the limits -----------------------------------
        QTest::newRow("overdue slot: 0") << QList<Step>{start(0), until(50, 0)} << runningAt(1000, 0, 0, 0, 1000, 11);
        // A 3e9 ms frame plus 10 gives a 3000000010 ms interval. The wait at 0 exceeds an int and
        // clamps to kIntMax, while 5 ms before the slot returns 5.
        QTest::newRow("slot beyond an int: 2147483647")
            << QList<Step>{configure(1, 3e9, 1, 0, 3000000010), start(0), due(0, true), mark(1, 0),
                           until(0, kIntMax), until(3000000010 - 5, 5)}
            << runningAt(3000000010, 3000000010, 1, 0, 1, 3000000010);
        // Marking at 1000 with a kMax interval saturates the next slot at kMax instead of wrapping
        // to a negative time.
        QTest::newRow("the next slot saturates instead of wrapping")
            << QList<Step>{configure(1000, 1e300, 1, 0, kMax), start(1000), due(1000, true), mark(1, 1000),
                           until(1000, kIntMax), due(kMax - 1, false)}
            << runningAt(kMax, kMax, 1, 0, 1000, kMax);
        // 6000 ms is not involved: kMax - 5 + 1000 overflows, so the slot clamps to kMax and the
        // wait is 5.
        QTest::newRow("resume near the end of time saturates")
            << QList<Step>{start(0), pausing(), resume(kMax - 5), until(kMax - 5, 5)}
            << runningAt(1000, kMax, 0, 0, 1000, 11);
        // kMin - kMax overflows when the wait is computed; the row expects it to clamp to an
        // overdue 0.
        QTest::newRow("a clock at its lowest: the distance saturates, 0 to wait")
            << QList<Step>{configure(1, 0, 1, 0, 10), start(kMin), until(kMax, 0)} << runningAt(10, kMin, 0, 0, 1, 10);
        // Starting at kMin and checking twelve times at kMax makes the miss counter add up huge
        // slot spans. The expected total is positive and below kMax, so the count saturates rather
        // than wraps.
        QTest::newRow("a grid pushed to the end of time stays there; misses never wrap")
            << [] {
                   QList<Step> steps{configure(1, 0, 1, 0, 10), start(kMin), due(kMin, true), mark(1, kMin)};
                   for (int i = 0; i < 12; ++i)
                       steps.append(due(kMax, false));
                   steps.append(until(kMax, 0));
                   return steps;
               }()
            << runningAt(10, kMax, 1, 922337203685477581 + 922337203685477580 + 10, 1, 10);
    }

    // Runs one table row against a fresh scheduler.
    void sequence()
    {
        QFETCH(QList<Step>, steps);
        QFETCH(State, expected);

        TimeSeriesSampleScheduler s;
        for (int i = 0; i < steps.size(); ++i) {
            const Step &step = steps[i];
            // For each step, the return value is mapped to qint64. Bools become 0 or 1 so they can
            // be compared with Step::result.
            qint64 got = 0;
            bool hasResult = true;
            switch (step.op) {
            case Op::Configure:
                got = s.configure(step.a, step.b, step.c, step.now);
                break;
            case Op::SetInterval:
                got = s.setIntervalMs(step.a, step.now);
                break;
            case Op::Recompute:
                got = s.recompute(step.now);
                break;
            case Op::Start:
                s.start(step.now);
                // void calls clear hasResult, so their unused result field is never checked.
                hasResult = false;
                break;
            case Op::Stop:
                s.stop();
                hasResult = false;
                break;
            case Op::Pause:
                s.pause();
                hasResult = false;
                break;
            case Op::Resume:
                s.resume(step.now);
                hasResult = false;
                break;
            case Op::IsDue:
                got = s.isDue(step.now) ? 1 : 0;
                break;
            case Op::Mark:
                s.markRequested(quint64(step.a), step.now);
                hasResult = false;
                break;
            case Op::Accept:
                got = s.acceptSample(quint64(step.a), step.now) ? 1 : 0;
                break;
            case Op::Until:
                got = s.msUntilDue(step.now);
                break;
            }
            // Fails at the first wrong return and names the step index, the call and its time, so
            // a long row shows where it diverged.
            if (hasResult && got != step.result)
                QFAIL(qPrintable(QStringLiteral("step %1 (%2 at %3): %4, expected %5")
                                     .arg(i)
                                     .arg(opName(step.op))
                                     .arg(step.now)
                                     .arg(got)
                                     .arg(step.result)));
        }

        // After the last step, the read-back state is compared field by field, including fields
        // the steps never checked directly.
        QCOMPARE(s.intervalMs(), expected.interval);
        QCOMPARE(s.minimumIntervalMs(), expected.minimum);
        QCOMPARE(s.effectiveIntervalMs(), expected.effective);
        QCOMPARE(s.nextDueMs(), expected.nextDue);
        QCOMPARE(s.lastSampleIntervalMs(), expected.lastSampleInterval);
        QCOMPARE(s.pendingRequestId(), expected.pending);
        QCOMPARE(s.missedCount(), expected.missed);
        QCOMPARE(s.isRunning(), expected.running);
        QCOMPARE(s.isPaused(), expected.paused);
    }

    // configure keeps the integration time as given; only the arithmetic
    // treats it as 0.
    void configureStoresTheIntegrationTimeAsGiven()
    {
        TimeSeriesSampleScheduler s;
        // Averaging 0 is stored as 1, but the negative integration time is kept unchanged.
        s.configure(5, -2.5, 0, 0);
        QCOMPARE(s.integrationMs(), -2.5);
        QCOMPARE(s.averaging(), 1);
        s.configure(5, kNaN, 4, 0);
        // NaN never compares equal to itself, so isnan checks that it was kept.
        QVERIFY(std::isnan(s.integrationMs()));
        QCOMPARE(s.averaging(), 4);
    }

    // A long run at one sample a second with frames that take 0.4 s: no
    // miss, every slot exactly one interval after the last, and the time
    // between samples always the interval.
    void aDayOnTheGrid()
    {
        TimeSeriesSampleScheduler s;
        s.configure(1000, 100, 4, 0);
        s.start(0);
        quint64 id = 0;
        // 86400 one-second slots, each requested on time and accepted 400 ms later.
        for (qint64 slot = 0; slot < 86400; ++slot) {
            const qint64 t = slot * 1000;
            // Each slot must not be due 1 ms early. Slot 0 is excused because start(0) puts its
            // slot at 0 itself.
            QVERIFY(!s.isDue(t - 1) || slot == 0);
            QVERIFY(s.isDue(t));
            s.markRequested(++id, t);
            // Each sample is accepted 400 ms into its slot, so from the second sample on the gap
            // between samples is exactly 1000 ms.
            QVERIFY(s.acceptSample(id, t + 400));
            if (slot > 0)
                QCOMPARE(s.lastSampleIntervalMs(), 1000);
        }
        QCOMPARE(s.missedCount(), 0);
        // The last mark at 86399000 puts the next slot at 86400000, which is 600 ms after the last
        // accept time.
        QCOMPARE(s.msUntilDue(86399 * 1000 + 400), 600);
    }
};

ORV_TEST_GUILESS_MAIN(TestTimeSeriesScheduler)
#include "tst_timeseriesscheduler.moc"
