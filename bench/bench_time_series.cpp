// The time-series page over a long run: a simulated day at one sample a
// second with ten watched wavelengths, driven through the page at full
// speed (sampling tick, request, the answering 2048-pixel frame, the queued
// replot and its offscreen repaint), on the tests' stand-in main window.
//
//   build/bin/bench_time_series [--benchmark_filter=...]
//
// BM_DayAtOneSecond reports the mean cost per sample of the first and of
// the last 1000 samples of the day (their ratio must stay within 1.5) and
// the growth of the process's resident memory over the day (within 50 MB).
// BM_Sample measures one sample with an empty history and after a day of
// history.

#include "dialogs/OrvantaPlot.h"
#include "spectrum/TimeSeriesWidgetForm.h"
#include "tests/spectrum/FakeMainWindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QToolButton>

#include "bench/BenchMain.h"
#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <unistd.h>
#include <vector>

using BenchSupport::residentMb;
using BenchSupport::Stamp;

namespace {

constexpr int kPixels = 2048;
constexpr int kWatched = 10;
constexpr int kDaySamples = 24 * 3600;
constexpr int kBlock = 1000;

std::vector<SpectrumCommon::device_info> frames(const QList<double> &wl)
{
    std::vector<SpectrumCommon::device_info> out;
    for (int k = 0; k < 16; ++k) {
        SpectrumCommon::device_info f;
        f.measure_mode = SpectrumCommon::MM_SINGLE;
        f.wavelengths = wl;
        for (int i = 0; i < wl.size(); ++i) {
            const double x = wl[i];
            f.scope_data.append(1500 + 52000 * std::exp(-(x - 532) * (x - 532) / 60.0) + 300 * std::sin(i * 0.7 + k));
        }
        out.push_back(f);
    }
    return out;
}

// A page with ten watched wavelengths in a run, on a clock the driver moves.
struct Run
{
    FakeMainWindow window;   // numbers its frame requests from 1
    qint64 now = 0;
    qint64 startMs = QDateTime(QDate(2026, 3, 13), QTime(0, 0)).toMSecsSinceEpoch();
    std::unique_ptr<TimeSeriesWidgetForm> page;
    std::vector<SpectrumCommon::device_info> input;
    int answers = 0;
    int samples = 0;

    Run()
    {
        const QList<double> wl = BenchSupport::pixelGrid(kPixels);
        window.nextRequestId = 1;
        input = frames(wl);
        page = std::make_unique<TimeSeriesWidgetForm>(&window, QStringLiteral("BENCH"), QStringLiteral("时序"), wl);
        page->setSampleClock([this] { return now; });
        page->resize(1179, 600);
        page->show();
        QObject::connect(page.get(), &TimeSeriesWidgetForm::dataProcessed, [this] { ++answers; });
        auto *edit = page->findChild<QLineEdit *>(QStringLiteral("lineEditMonitor"));
        auto *add = page->findChild<QToolButton *>(QStringLiteral("toolButtonAddMonitor"));
        for (int p = 0; p < kWatched; ++p) {
            edit->setText(QString::number(300.0 + 70.0 * p));
            add->click();
        }
        page->findChild<QToolButton *>(QStringLiteral("toolButtonStartMonitor"))->click();
        QCoreApplication::processEvents();
    }

    // One sampling slot: the tick at its time, the frame answering its
    // request, the replot and repaint.
    void sample()
    {
        now = qint64(samples) * 1000;
        page->onTimeSeriesTick();
        SpectrumCommon::device_info f = input[size_t(samples) % input.size()];
        f.request_id = window.nextRequestId - 1;
        f.process_time = startMs + now + 3;
        page->onUpdateData(f);
        QCoreApplication::processEvents();
        ++samples;
    }
};

void BM_DayAtOneSecond(benchmark::State &state)
{
    for (auto _ : state) {
        Run run;
        for (int i = 0; i < 50; ++i)   // warm caches and first allocations
            run.sample();
        const double before = residentMb();
        Stamp firstStart = Stamp::now();
        Stamp first;
        Stamp lastStart;
        for (int i = run.samples; i < kDaySamples; ++i) {
            run.sample();
            if (run.samples == 50 + kBlock) {
                const Stamp end = Stamp::now();
                first = {(end.wallUs - firstStart.wallUs) / kBlock, (end.cpuUs - firstStart.cpuUs) / kBlock};
            }
            if (run.samples == kDaySamples - kBlock)
                lastStart = Stamp::now();
        }
        const Stamp end = Stamp::now();
        const Stamp last{(end.wallUs - lastStart.wallUs) / kBlock, (end.cpuUs - lastStart.cpuUs) / kBlock};
        const double after = residentMb();
        state.counters["samples"] = double(run.samples);
        state.counters["first1000_us"] = first.wallUs;
        state.counters["last1000_us"] = last.wallUs;
        state.counters["last_over_first"] = last.wallUs / first.wallUs;
        state.counters["first1000_cpu_us"] = first.cpuUs;
        state.counters["last1000_cpu_us"] = last.cpuUs;
        state.counters["last_over_first_cpu"] = last.cpuUs / first.cpuUs;
        state.counters["rss_growth_MB"] = after - before;
        state.counters["rss_end_MB"] = after;
        const qsizetype stored = run.page->samples().sampleCount(run.page->samples().columnNames().first());
        if (run.answers != run.samples || stored != run.samples)
            state.SkipWithError("a frame went unanswered or a sample was not stored");
    }
}
BENCHMARK(BM_DayAtOneSecond)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// One sample after `history` samples.
void BM_Sample(benchmark::State &state)
{
    Run run;
    const int history = int(state.range(0));
    while (run.samples < history)
        run.sample();
    for (auto _ : state)
        run.sample();
    state.counters["history"] = double(history);
}
BENCHMARK(BM_Sample)->Arg(0)->Arg(kDaySamples)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return BenchSupport::runPageBenchmarks(argc, argv);
}
