// Per-frame cost of the spectrum worker: one frame with dark, white
// reference, calibration coefficients, observer and colour-standard tables,
// through the whole processing step (as the worker thread runs it), for 2048
// and 4096 pixels and smoothing half widths 5 and 200. Also the boxcar alone,
// in its plain window-sum form and in the form the worker uses.
//
//   build/bin/bench_spectrumworker [--benchmark_filter=...]

#include "processing/ColourTables.h"
#include "processing/SpectrumMath.h"
#include "processing/SpectrumWorker.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Spaces the wavelengths evenly from 340 to 1030 nm, both ends included; pixels must be at least
// 2, since one pixel divides by zero. For example, 2048 pixels give a step of 690/2047 ≈ 0.337 nm.
QList<double> gridWavelengths(int pixels)
{
    QList<double> w;
    w.reserve(pixels);
    const double step = (1030.0 - 340.0) / (pixels - 1);
    for (int i = 0; i < pixels; ++i)
        w << 340.0 + i * step;
    return w;
}

// Frame as the main window sends it, with every input of the worker present.
SpectrumCommon::device_info makeFrame(int pixels, int halfWidth)
{
    using namespace ColourTables;
    // The colour tables are read from a config folder beside the benchmark binary. If any of the
    // three reads fails, the run exits with status 1 before any frame is timed.
    const QString config = QCoreApplication::applicationDirPath() + "/config/";
    const auto observer = readObserver(config + kObserverFileName);
    const auto luminous = readLuminousEfficiency(config + kLuminousEfficiencyFileName);
    const auto standard = readStandard(config + kColourStandardFileName);
    if (!observer || !luminous || !standard) {
        std::fprintf(stderr, "colour tables missing in %s\n", qPrintable(config));
        std::exit(1);
    }

    SpectrumCommon::device_info f;
    f.serial_number = "BENCH";
    f.integration_time = 100.0;
    f.smoothing = halfWidth;
    f.wavelengths = gridWavelengths(pixels);
    ObserverTables onGrid;
    // The observer curves and the luminous table are resampled onto the frame's own wavelength
    // grid, so each table the worker gets has one entry per pixel.
    onGrid.x = resampleToDeviceGrid(f.wavelengths, observer->x, kResampleStepNm);
    onGrid.y = resampleToDeviceGrid(f.wavelengths, observer->y, kResampleStepNm);
    onGrid.z = resampleToDeviceGrid(f.wavelengths, observer->z, kResampleStepNm);
    assignToDeviceInfo(f, resampleToDeviceGrid(f.wavelengths, *luminous, kResampleStepNm), onGrid, *standard);
    // The start and end indices are the pixels nearest 380 nm and 780 nm.
    f.start_index = nearestWavelengthIndex(f.wavelengths.constData(), pixels, 380.0);
    f.end_index = nearestWavelengthIndex(f.wavelengths.constData(), pixels, 780.0);

    // The inputs are synthetic but deterministic. The noise (i*7919)%13 lies in 0..12 (for i = 1
    // it is 2), and the spectrum is the dark level plus a Gaussian peak of 40000 counts at 530 nm.
    for (int i = 0; i < pixels; ++i) {
        const double w = f.wavelengths[i];
        const double led = 40000.0 * std::exp(-std::pow((w - 530.0) / 15.0, 2));
        const double noise = double((i * 7919) % 13);
        f.dark_data << 900.0 + noise;
        f.reference_data << 20000.0 + 10000.0 * std::sin(w / 120.0) + noise;
        f.spectrum_data << 900.0 + led + noise * 1.5;
        f.calibration_coefficients << 1e-6 * (1.0 + 0.001 * i);
    }
    return f;
}

void BM_WorkerFrame(benchmark::State &state)
{
    const int pixels = int(state.range(0));
    const int halfWidth = int(state.range(1));
    const SpectrumCommon::device_info frame = makeFrame(pixels, halfWidth);
    SpectrumWorker worker;
    SpectrumCommon::device_info result;
    // With no context object, the lambda runs in the emitting thread, and it keeps only the last
    // frame emitted.
    QObject::connect(&worker, &SpectrumWorker::retDataprocess,
                     [&result](const SpectrumCommon::device_info &info) { result = info; });
    for (auto _ : state) {
        worker.onReqDataProcess(frame); // the record is copied, as a queued call does
        benchmark::DoNotOptimize(result.power_data.constData());
    }
    // The flags are checked once, after all iterations, and only on the last result. Any bit other
    // than 0x008 skips the case, and its dominant wavelength is not reported.
    if (result.process_flags & ~0x008) { // zero samples may leave absorbance undefined
        state.SkipWithError("unexpected processing flags");
        return;
    }
    state.counters["dominant_nm"] = result.dominant_wavelength;
}
BENCHMARK(BM_WorkerFrame)
    ->ArgNames({"pixels", "halfWidth"})
    ->Args({2048, 5})
    ->Args({2048, 200})
    ->Args({4096, 5})
    ->Args({4096, 200})
    ->Unit(benchmark::kMicrosecond);

// The template parameter picks the smoothing routine, so both forms run on identical input.
// Smoothing works in place, so the unsmoothed spectrum is copied back before each call, and that
// copy is inside the timed loop.
template <void (*Smooth)(double *, int, int)>
void BM_Boxcar(benchmark::State &state)
{
    const int pixels = int(state.range(0));
    const int halfWidth = int(state.range(1));
    const SpectrumCommon::device_info frame = makeFrame(pixels, halfWidth);
    std::vector<double> input(frame.spectrum_data.cbegin(), frame.spectrum_data.cend());
    std::vector<double> work(input.size());
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), work.begin());
        Smooth(work.data(), pixels, halfWidth);
        benchmark::DoNotOptimize(work.data());
    }
}
BENCHMARK_TEMPLATE(BM_Boxcar, smoothBoxcarPlain)
    ->ArgNames({"pixels", "halfWidth"})
    ->Args({2048, 5})->Args({2048, 200})->Args({4096, 5})->Args({4096, 200})
    ->Unit(benchmark::kMicrosecond);
// Only the worker's form is also run at half widths 12 and 13.
BENCHMARK_TEMPLATE(BM_Boxcar, smoothBoxcar)
    ->ArgNames({"pixels", "halfWidth"})
    ->Args({2048, 5})->Args({2048, 12})->Args({2048, 13})->Args({2048, 200})
    ->Args({4096, 5})->Args({4096, 200})
    ->Unit(benchmark::kMicrosecond);

// Drops only debug messages and prints every other kind to stderr. It is installed before
// QCoreApplication is built, so messages from its construction are filtered too.
void dropDebug(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    if (type != QtDebugMsg)
        std::fprintf(stderr, "%s\n", qPrintable(msg));
}

} // namespace

int main(int argc, char **argv)
{
    qInstallMessageHandler(dropDebug);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // An unknown command-line argument ends the run with status 1 before anything is measured.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
