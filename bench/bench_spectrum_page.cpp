// Per-frame cost of the live spectrum page: a processed frame handed to
// onUpdateData (copying its lists, giving the live graph its points,
// updating the peak summary, answering the loop) plus the queued replot
// and repaint it causes, offscreen, at 1179 x 600 pixels.
//
//   build/bin/bench_spectrum_page [--benchmark_filter=...]

#include "bench/BenchMain.h"
#include "dialogs/OrvantaPlot.h"
#include "spectrum/SpectrumWidgetForm.h"

#include <QApplication>
#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

QList<double> grid(int n)
{
    QList<double> w;
    w.reserve(n);
    for (int i = 0; i < n; ++i)
        w.append(340.0 + 760.0 * i / (n - 1));
    return w;
}

// A handful of distinct processed frames, as the spectrum worker sends them.
std::vector<SpectrumCommon::device_info> frames(const QList<double> &wl, int count)
{
    std::vector<SpectrumCommon::device_info> out;
    for (int k = 0; k < count; ++k) {
        SpectrumCommon::device_info f;
        f.measure_mode = SpectrumCommon::MM_CONTINUE;
        f.wavelengths = wl;
        for (int i = 0; i < wl.size(); ++i) {
            const double x = wl[i];
            const double v = 1500 + 52000 * std::exp(-(x - 532) * (x - 532) / 60.0)
                             + 23000 * std::exp(-(x - 610) * (x - 610) / 900.0) + 200 * std::sin(i * 0.7 + k);
            f.scope_data.append(v);
            f.scope_dark_data.append(v - 1500);
            f.dark_data.append(1500);
        }
        out.push_back(f);
    }
    return out;
}

struct PageUnderTest
{
    SpectrumWidgetForm page;
    int answers = 0;
    int replots = 0;
    explicit PageUnderTest(int pixels)
        : page(nullptr, QStringLiteral("BENCH"), QStringLiteral("光谱"), grid(pixels))
    {
        page.resize(1179, 600);
        page.show();
        QObject::connect(&page, &SpectrumWidgetForm::dataProcessed, [this] { ++answers; });
        QObject::connect(page.plot(), &QCustomPlot::afterReplot, [this] { ++replots; });
        page.requestAutoScale();
        QCoreApplication::processEvents();
    }
};

// One frame and everything it costs the GUI thread before the next one.
void BM_LiveFrame(benchmark::State &state)
{
    const int pixels = int(state.range(0));
    PageUnderTest t(pixels);
    const auto input = frames(t.page.liveCurveData().wavelengths, 8);
    size_t k = 0;
    for (auto _ : state) {
        t.page.onUpdateData(input[k++ % input.size()]);
        QCoreApplication::processEvents();   // the queued replot and the repaint
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["replots/frame"] = double(t.replots) / double(state.iterations());
    if (t.answers != int(state.iterations()))
        state.SkipWithError("a frame went unanswered");
}
BENCHMARK(BM_LiveFrame)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

// The frame alone, without drawing: what the answer to the loop waits for.
void BM_LiveFrameNoDraw(benchmark::State &state)
{
    const int pixels = int(state.range(0));
    PageUnderTest t(pixels);
    const auto input = frames(t.page.liveCurveData().wavelengths, 8);
    size_t k = 0;
    for (auto _ : state)
        t.page.onUpdateData(input[k++ % input.size()]);
    QCoreApplication::processEvents();
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LiveFrameNoDraw)->Arg(2048)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return BenchSupport::runPageBenchmarks(argc, argv);
}
