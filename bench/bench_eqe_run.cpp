// A 201-point EQE sweep of the real page with 0 ms settle against the
// simulated source meter (orv_smusim through our driver) and frames of 1 ms
// integration delivered by request id: the program's own time per step
// (the step less its settle, reading and frame waits), over the first and
// the last 20 steps.
//
//     build/bin/bench_eqe_run

#include "eqe/SpectrumEQEForm.h"
#include "tests/eqe/EqeDriverService.h"
#include "tests/eqe/EqeFrameWindow.h"
#include "tests/sourcemeter/SmuSimFixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <numeric>

namespace {

// Averages `ownUs()` over `count` timings starting at `from` and converts µs to ms; the caller
// keeps `from + count` within the list, since `at()` is used. For example, 20 steps summing 40000
// µs give 40000 / 20 / 1000 = 2 ms.
double meanOwnMs(const QList<EqeStepTiming> &timings, qsizetype from, qsizetype count)
{
    double sum = 0;
    for (qsizetype i = from; i < from + count; ++i)
        sum += double(timings.at(i).ownUs());
    return sum / double(count) / 1000.0;
}

void BM_EqeSweep201(benchmark::State &state)
{
    SmuSim sim(QStringLiteral("2450"));
    if (!sim.start()) {
        state.SkipWithError("simulated source meter did not start");
        return;
    }
    SourceMeterOperation driver(QStringLiteral("SourceMeterForm"));
    QString error;
    if (!sim.connectDriver(driver, &error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    QTemporaryDir experiment;
    EqeDriverService service(&driver);
    FrameWindow window;
    window.frameDelayMs = 1;   // 1 ms integration
    window.experimentPath = experiment.path();
    SpectrumEQEForm page(&window, QStringLiteral("VX1"), QStringLiteral("EQE"));
    window.page = &page;
    page.setEqeWavelengths(EqeSynthetic::wavelengths());
    page.setSourceMeterService(&service);
    // The start, end and step voltages give (3.4 − 2.4) / 0.005 + 1 = 201 steps, and a settle of 0
    // leaves each step's time mostly the program's own.
    page.findChild<QLineEdit *>(QStringLiteral("lineEditStartVoltage"))->setText(QStringLiteral("2.4"));
    page.findChild<QLineEdit *>(QStringLiteral("lineEditEndVoltage"))->setText(QStringLiteral("3.4"));
    page.findChild<QLineEdit *>(QStringLiteral("lineEditStepVoltage"))->setText(QStringLiteral("0.005"));
    page.findChild<QLineEdit *>(QStringLiteral("lineEditSMUStableTime"))->setText(QStringLiteral("0"));
    page.findChild<QLineEdit *>(QStringLiteral("lineEditArea"))->setText(QStringLiteral("4"));

    double first = 0, last = 0, worst = 0;
    qsizetype steps = 0;
    for (auto _ : state) {
        // The timings are read right after this call returns, so the sweep is expected to be
        // complete by then.
        page.startContinuousMeasurement();
        const QList<EqeStepTiming> &t = page.lastRunTimings();
        steps = t.size();
        // At least 40 steps keep the first 20 and the last 20 apart and inside the list.
        if (steps < 40) {
            state.SkipWithError("the sweep did not complete");
            return;
        }
        first = meanOwnMs(t, 0, 20);
        last = meanOwnMs(t, steps - 20, 20);
        // `worst` is never reset, so it holds the maximum over all three iterations, while `first`
        // and `last` come from the final one only.
        for (const EqeStepTiming &s : t)
            worst = std::max(worst, double(s.ownUs()) / 1000.0);
    }
    state.counters["steps"] = double(steps);
    state.counters["own_ms_first20"] = first;
    state.counters["own_ms_last20"] = last;
    state.counters["own_ms_worst"] = worst;
    // A zero first mean reports 0 rather than dividing by it.
    state.counters["last_over_first"] = first > 0 ? last / first : 0;
}
BENCHMARK(BM_EqeSweep201)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    // The platform is forced to offscreen here, even when the environment already names one.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
