// A 101-point I-V sweep with 0 ms settling through the sweep runner, the
// driver and the instrument ports against the simulated source meters
// (orv_smusim beside the benchmark): the Keithley 2450 and the Keysight
// B2912A over loopback TCP (VISA), the Keithley 2400 and 2636B over a
// pseudo-terminal.
//
// Per point: the wall time from the sweep's start to its last point divided
// by the points; the simulator's answer time (from the arrival of each query
// to the reply leaving, read from its log, CLOCK_MONOTONIC like ours); and
// the rest, the program's own time per point (runner, driver, ports and the
// link). Goal: the own time at most 2 ms per point.

#include "sourcemeter/SourceMeterOperation.h"
#include "sourcemeter/SourceMeterSweepRunner.h"
#include "tests/sourcemeter/SmuSimFixture.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QSemaphore>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <time.h>

namespace {

double monotonicSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Bench {
    std::unique_ptr<SmuSim> sim;
    std::unique_ptr<SourceMeterOperation> driver;
};

// One connected simulator per model, started on first use.
Bench &bench(const QString &model)
{
    static std::map<QString, Bench> running;
    Bench &b = running[model];
    if (!b.sim) {
        b.sim = std::make_unique<SmuSim>(model);
        if (!b.sim->start())
            qFatal("simulator %s: %s", qPrintable(model), qPrintable(b.sim->process->errorString()));
        b.driver = std::make_unique<SourceMeterOperation>(QStringLiteral("bench"));
        QString error;
        if (!b.sim->connectDriver(*b.driver, &error))
            qFatal("connect %s: %s", qPrintable(model), qPrintable(error));
    }
    return b;
}

// The simulator's time from each query's arrival to its reply, summed over
// the log entries within [from, to].
double answerSeconds(const SimProcess &sim, double from, double to)
{
    double total = 0;
    double arrived = -1;
    for (const SimProcess::LogEntry &e : sim.log()) {
        if (e.time < from || e.time > to || e.link == QLatin1String("control"))
            continue;
        if (e.direction == '<')
            arrived = e.time;
        else if (e.direction == '>' && arrived >= 0) {
            total += e.time - arrived;
            arrived = -1;
        }
    }
    return total;
}

void runSweep(benchmark::State &state, const QString &model)
{
    constexpr int Points = 101;
    Bench &b = bench(model);
    SourceMeterSweepRunner runner;
    QSemaphore finished;
    double started = 0;
    double lastPoint = 0;
    int points = 0;
    QString message;
    QObject context;
    QObject::connect(
        &runner, &SourceMeterSweepRunner::sweepStarted, &context, [&](int) { started = monotonicSeconds(); },
        Qt::DirectConnection);
    QObject::connect(
        &runner, &SourceMeterSweepRunner::sweepPointReady, &context,
        [&](const SourceMeterSweepPoint &) {
            lastPoint = monotonicSeconds();
            ++points;
        },
        Qt::DirectConnection);
    QObject::connect(
        &runner, &SourceMeterSweepRunner::sweepFinished, &context,
        [&](bool, const QString &text) {
            message = text;
            finished.release();
        },
        Qt::DirectConnection);

    SourceMeterSweepConfig config;
    config.start = 0;
    config.stop = 1;
    config.pointCount = Points;
    config.settleTimeMs = 0;
    config.compliance = 0.01;

    double wall = 0;
    double answers = 0;
    for (auto _ : state) {
        points = 0;
        QString error;
        if (!runner.startSweep(b.driver.get(), config, &error))
            qFatal("sweep: %s", qPrintable(error));
        if (!finished.tryAcquire(1, 60000) || !message.isEmpty() || points != Points)
            qFatal("sweep of %s ended with %d points: %s", qPrintable(model), points, qPrintable(message));
        runner.wait();
        const double seconds = lastPoint - started;
        state.SetIterationTime(seconds);
        wall += seconds;
        answers += answerSeconds(*b.sim->process, started, lastPoint);
    }
    const double n = static_cast<double>(state.iterations()) * Points;
    state.counters["per_point_ms"] = wall / n * 1e3;
    state.counters["sim_answer_ms"] = answers / n * 1e3;
    state.counters["own_ms"] = (wall - answers) / n * 1e3;
}

void BM_Sweep101_Keithley2450(benchmark::State &state) { runSweep(state, QStringLiteral("2450")); }
void BM_Sweep101_Keithley2400(benchmark::State &state) { runSweep(state, QStringLiteral("2400")); }
void BM_Sweep101_KeysightB2912A(benchmark::State &state) { runSweep(state, QStringLiteral("B2912A")); }
void BM_Sweep101_Keithley2636B(benchmark::State &state) { runSweep(state, QStringLiteral("2636B")); }

BENCHMARK(BM_Sweep101_Keithley2450)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sweep101_Keithley2400)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sweep101_KeysightB2912A)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sweep101_Keithley2636B)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("ORVANTA_PORTS_CONFIG", dir.filePath(QStringLiteral("none.ini")).toUtf8());
    qputenv("ORVANTA_VISA_AUTOSCAN", "0");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
