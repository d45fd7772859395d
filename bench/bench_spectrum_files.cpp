// Cost of one periodic auto-save of the spectrum page at 2048 pixels: the
// file's bytes alone, and a whole tick of the page (bytes, the file of a
// name of its own created exclusively and written) into a fresh folder. The
// tick runs in the GUI thread between frames, at most every 10 ms.
//
//   build/bin/bench_spectrum_files

#include "spectrum/SpectrumFiles.h"
#include "spectrum/SpectrumWidgetForm.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

constexpr int kPixels = 2048;

SpectrumCommon::device_info frame()
{
    SpectrumCommon::device_info f;
    f.measure_mode = SpectrumCommon::MM_CONTINUE;
    for (int i = 0; i < kPixels; ++i) {
        f.wavelengths.append(200.0 + 900.0 * i / (kPixels - 1));
        const double v = 1500 + 52000 * std::exp(-(i - 700.0) * (i - 700.0) / 6000.0) + 37.25 * std::sin(i * 0.7);
        f.scope_data.append(v);
        f.scope_dark_data.append(v - 1500.125);
        f.absorbance_data.append(std::log10(1.0 + v / 1000.0));
        f.transmission_data.append(v / 700.0);
        f.reflection_data.append(v / 650.0);
        f.power_data.append(v * 1e-3);
    }
    return f;
}

void BM_AutoSaveFileBytes(benchmark::State &state)
{
    const SpectrumCommon::device_info f = frame();
    SpectrumCurveData curve;
    curve.wavelengths = f.wavelengths;
    curve.scopeData = f.scope_data;
    curve.scopeDarkData = f.scope_dark_data;
    curve.absorbanceData = f.absorbance_data;
    curve.transmissionData = f.transmission_data;
    curve.reflectionData = f.reflection_data;
    qint64 bytes = 0;
    for (auto _ : state) {
        const QByteArray file = SpectrumFiles::autoSaveFile(QStringLiteral("VX000001"),
                                                            QStringLiteral("2026-03-13 09:45:07"), curve, 3, 3);
        bytes += file.size();
        benchmark::DoNotOptimize(file.constData());
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_AutoSaveFileBytes)->Unit(benchmark::kMicrosecond);

void BM_AutoSaveTick(benchmark::State &state)
{
    QTemporaryDir folder;
    SpectrumWidgetForm page(nullptr, QStringLiteral("VX000001"), QStringLiteral("光谱"), frame().wavelengths);
    page.onUpdateData(frame());
    page.onAutoSaveSpectraPeriodicallyChanged(true, 100000, folder.path());   // ticks driven below
    for (auto _ : state)
        page.onAutoSave();
    page.stopAutoSave();
    state.counters["files"] = double(QDir(folder.path()).entryList(QDir::Files).size());
}
BENCHMARK(BM_AutoSaveTick)->Iterations(500)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
