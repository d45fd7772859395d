// End-to-end continuous acquisition through the real main window: the
// simulated driver library beside the benchmark (one 2048-pixel
// spectrometer), the acquisition manager and its thread, the spectrum
// worker, the pages of the page map (the live spectrum page shown,
// offscreen), the wait for their answers and the cycle wait. Integration
// time 1 ms, averaging 1, and the shortest cycle interval the options
// dialog allows (10 ms).
//
// One iteration is one frame handed to the pages. The figure to hold is the
// program's own overhead per frame, that is the frame period minus the
// integration time and the configured interval: at most 5 ms for 2048
// pixels. "read_ms" is the part spent inside the (simulated) library's read,
// integration included, as the frame records it (millisecond stamps).
//
//   build/bin/bench_acquisition_loop                 (offscreen platform)

#include "bench/BenchMain.h"
#include "common/EventWait.h"
#include "dialogs/GlobalOptionsSettingsDialog.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/SafeShutdown.h"
#include "spectrum/SpectrometerQuickSettingsBar.h"
#include "spectrometer/SpectrumDeviceManage.h"
#include "spectrum/SpectrumFiles.h"
#include "spectrum/SpectrumWidgetForm.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QThread>
#include <QVector>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

namespace {

MainWindow *window = nullptr;
constexpr double kIntegrationMs = 1.0;

struct FrameStats {
    int frames = 0;
    qint64 readMs = 0;
    void clear() { *this = FrameStats(); }
};
FrameStats stats;

bool waitForFrame()
{
    return EventWait::waitForSignal(window, &MainWindow::updateData, 5000);
}

void stopContinuous()
{
    window->clickMeasureButton();
    EventWait::waitUntil([] { return window->isAcquisitionIdle() == SpectrumCommon::MS_IDLE; }, 5000);
}

// Starts continuous acquisition at `intervalMs` and lets 20 frames pass;
// false (the benchmark skipped, acquisition idle) when the spectrometer is
// not at 1 ms without averaging or no frames come.
bool startContinuous(benchmark::State &state, int intervalMs)
{
    auto *options = window->findChild<GlobalOptionsSettingsDialog *>();
    emit options->cycleSpanceTimeChanged(intervalMs);
    const SpectrumCommon::device_info *active = window->activeDeviceInfo();
    if (!active || active->integration_time != kIntegrationMs || active->averaging != 1) {
        state.SkipWithError("the spectrometer is not at 1 ms, averaging 1");
        return false;
    }
    window->clickMeasureButton();
    for (int i = 0; i < 20; ++i) {   // warm-up
        if (!waitForFrame()) {
            state.SkipWithError("no frames");
            stopContinuous();
            return false;
        }
    }
    return true;
}

void runContinuous(benchmark::State &state, int intervalMs)
{
    if (!startContinuous(state, intervalMs))
        return;
    stats.clear();
    QElapsedTimer clock;
    clock.start();
    for (auto _ : state) {
        if (!waitForFrame()) {
            state.SkipWithError("a frame did not come");
            break;
        }
    }
    const double elapsedMs = double(clock.nsecsElapsed()) / 1e6;
    stopContinuous();

    const double period = elapsedMs / double(state.iterations());
    state.counters["fps"] = benchmark::Counter(1000.0 / period);
    state.counters["period_ms"] = period;
    state.counters["overhead_ms"] = period - kIntegrationMs - intervalMs;
    if (stats.frames > 0)
        state.counters["read_ms"] = double(stats.readMs) / stats.frames;
}

void BM_ContinuousShortestInterval(benchmark::State &state)
{
    runContinuous(state, 10);
}
BENCHMARK(BM_ContinuousShortestInterval)->Iterations(500)->Unit(benchmark::kMillisecond)->UseRealTime();

// The live frame rate with the periodic auto-save of the options dialog on
// at its shortest period (10 ms), into a fresh folder, against the rate
// without it, in the same run: blocks of 50 frames alternate between off and
// on (the first block is off), so a machine whose load changes during the
// run weighs on both alike. The rate with it must stay within 10 % of the
// rate without it (`fps_ratio` at least 0.9) and its overhead within 1 ms.
// Counters: `fps` and `overhead_ms` with auto-save, `fps_without` and
// `overhead_without_ms` without, the ticks of the auto-save timer, the files
// on disk afterwards (a file overwritten by a later one would make them
// fewer than the ticks), the frames the page was handed while it was on and
// how many of them are found in some file (their first raw values, as
// written).
QByteArray frameSignature(const QList<double> &scope)
{
    QByteArray out;
    for (int i = 0; i < 8 && i < scope.size(); ++i) {
        SpectrumFiles::appendFixed(out, scope[i], 3);
        out += ';';
    }
    return out;
}

QByteArray fileSignature(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> lines = file.readAll().split('\n');
    QByteArray out;
    for (int i = 3; i < 11 && i < lines.size(); ++i)
        out += lines[i].split(',').value(1) + ';';
    return out;
}

void BM_ContinuousWithAutoSave(benchmark::State &state)
{
    constexpr int kIntervalMs = 10;
    constexpr int kPeriodMs = 10;
    constexpr int kBlock = 50;
    QTemporaryDir folder;
    auto *options = window->findChild<GlobalOptionsSettingsDialog *>();
    SpectrumWidgetForm *page = window->pages().value(QStringLiteral("光谱")).spectrumForm;
    if (!page) {
        state.SkipWithError("no spectrum page");
        return;
    }
    QTimer *autoSaveTimer = nullptr;
    emit options->autoSaveSpectraPeriodicallyChanged(true, kPeriodMs, folder.path());
    for (QTimer *timer : page->findChildren<QTimer *>())
        if (timer->isActive() && timer->interval() == kPeriodMs)
            autoSaveTimer = timer;
    emit options->autoSaveSpectraPeriodicallyChanged(false, kPeriodMs, folder.path());
    if (!autoSaveTimer) {
        state.SkipWithError("no auto-save timer");
        return;
    }
    int ticks = 0;
    const auto tickCount = QObject::connect(autoSaveTimer, &QTimer::timeout, [&ticks] { ++ticks; });
    bool recording = false;
    QSet<QByteArray> shown;
    const auto frames = QObject::connect(window, &MainWindow::updateData, page,
                                         [&](const SpectrumCommon::device_info &info) {
                                             if (recording)
                                                 shown.insert(frameSignature(info.scope_data));
                                         });

    if (!startContinuous(state, kIntervalMs)) {
        QObject::disconnect(frames);
        QObject::disconnect(tickCount);
        return;
    }
    bool ok = true;

    // Each iteration is one frame; a block's time runs from the frame that
    // ends the block before it to its own last frame.
    double msWith = 0, msWithout = 0;
    int framesWith = 0, framesWithout = 0;
    int frame = 0;
    bool on = false;
    QElapsedTimer block;
    block.start();
    for (auto _ : state) {
        if (!waitForFrame()) {
            state.SkipWithError("a frame did not come");
            ok = false;
            break;
        }
        if (++frame % kBlock != 0)
            continue;
        const double ms = double(block.nsecsElapsed()) / 1e6;
        (on ? msWith : msWithout) += ms;
        (on ? framesWith : framesWithout) += kBlock;
        if (on) {
            // The page's last frame gets its tick before the switch goes off.
            recording = false;
            const int before = ticks;
            EventWait::waitUntil([&] { return ticks > before; }, 200, 1);
        }
        on = !on;
        emit options->autoSaveSpectraPeriodicallyChanged(on, kPeriodMs, folder.path());
        recording = on;
        block.start();
    }
    recording = false;
    emit options->autoSaveSpectraPeriodicallyChanged(false, kPeriodMs, folder.path());
    stopContinuous();
    QObject::disconnect(frames);
    QObject::disconnect(tickCount);
    if (!ok)
        return;
    if (framesWith == 0 || framesWithout == 0) {
        state.SkipWithError("too few frames for a block with and one without auto-save");
        return;
    }

    const QStringList files = QDir(folder.path()).entryList(QDir::Files);
    QSet<QByteArray> saved;
    for (const QString &name : files)
        saved.insert(fileSignature(folder.filePath(name)));
    int found = 0;
    for (const QByteArray &signature : std::as_const(shown))
        found += saved.contains(signature) ? 1 : 0;
    const double periodWith = msWith / framesWith;
    const double periodWithout = msWithout / framesWithout;
    state.counters["fps"] = 1000.0 / periodWith;
    state.counters["fps_without"] = 1000.0 / periodWithout;
    state.counters["fps_ratio"] = periodWithout / periodWith;
    state.counters["overhead_ms"] = periodWith - kIntegrationMs - kIntervalMs;
    state.counters["overhead_without_ms"] = periodWithout - kIntegrationMs - kIntervalMs;
    state.counters["ticks"] = ticks;
    state.counters["files"] = double(files.size());
    state.counters["frames"] = double(shown.size());
    state.counters["frames_saved"] = found;
    state.counters["frames_missed"] = double(shown.size() - found);
}
BENCHMARK(BM_ContinuousWithAutoSave)->Iterations(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Informative: with no cycle wait at all (the options dialog does not offer
// it), the period is the overhead plus the integration time.
void BM_ContinuousNoInterval(benchmark::State &state)
{
    runContinuous(state, 0);
}
BENCHMARK(BM_ContinuousNoInterval)->Iterations(500)->Unit(benchmark::kMillisecond)->UseRealTime();

// Informative: the same hops with no work of the program's, for the figure
// this machine gives a minimal Qt pipeline at the same moment. The GUI
// thread asks an "acquisition" thread for a frame, which sleeps the
// integration time and hands it through a "manager" thread back to the GUI
// thread; a "worker" thread hands it back again; then the same 10 ms
// precise cycle wait.
void BM_MinimalPipelineShortestInterval(benchmark::State &state)
{
    QThread acquisition, manager, worker;
    QObject acquisitionContext, managerContext, workerContext, guiContext;
    acquisitionContext.moveToThread(&acquisition);
    managerContext.moveToThread(&manager);
    workerContext.moveToThread(&worker);
    acquisition.start();
    manager.start();
    worker.start();

    int frames = 0;
    const int measured = 500;
    const int wanted = measured + 20;   // after 20 frames of warm-up
    QElapsedTimer clock;
    std::function<void()> request;
    request = [&] {
        QMetaObject::invokeMethod(&acquisitionContext, [&] {
            QThread::usleep(static_cast<unsigned long>(kIntegrationMs * 1000));
            QVector<double> frame(2048, 1.0);
            QMetaObject::invokeMethod(&managerContext, [&, frame] {
                QMetaObject::invokeMethod(&guiContext, [&, frame] {
                    QMetaObject::invokeMethod(&workerContext, [&, frame] {
                        QMetaObject::invokeMethod(&guiContext, [&, frame] {
                            if (++frames == 20)
                                clock.start();
                            if (frames == wanted) {
                                QCoreApplication::exit();
                                return;
                            }
                            QTimer::singleShot(10, Qt::PreciseTimer, &guiContext, [&] { request(); });
                        }, Qt::QueuedConnection);
                    }, Qt::QueuedConnection);
                }, Qt::QueuedConnection);
            }, Qt::QueuedConnection);
        }, Qt::QueuedConnection);
    };
    for (auto _ : state) {
        // The one iteration runs all frames.
        request();
        QCoreApplication::exec();
    }
    const double period = double(clock.nsecsElapsed()) / 1e6 / double(measured);
    state.counters["period_ms"] = period;
    state.counters["overhead_ms"] = period - kIntegrationMs - 10;
    for (QThread *t : {&acquisition, &manager, &worker}) {
        t->quit();
        t->wait();
    }
}
BENCHMARK(BM_MinimalPipelineShortestInterval)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // A private data root and settings store, one simulated spectrometer.
    QTemporaryDir root;
    qputenv("HOME", root.filePath(QStringLiteral("home")).toUtf8());
    qputenv("XDG_DATA_HOME", root.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", root.filePath(QStringLiteral("config")).toUtf8());
    qputenv("ORVANTA_SIM_VELTRIX_DEVICES", "1");
    qputenv("ORVANTA_SIM_OCEAN_DEVICES", "0");
    qunsetenv("ORVANTA_SIM_VELTRIX_FAULTS");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Veltrix"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvanta"));
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    // Nobody answers a box here: the exit question of the close at the end
    // is confirmed (offscreen it would wait for ever), any other box takes
    // its default.
    BenchSupport::AnswerEveryBox boxes({SafeShutdown::confirmText()});

    auto w = std::make_unique<MainWindow>();
    window = w.get();
    w->initDevice(nullptr, nullptr);
    QObject::connect(w.get(), &MainWindow::updateData, [](const SpectrumCommon::device_info &info) {
        ++stats.frames;
        stats.readMs += info.acquire_end_time - info.acquire_start_time;
    });
    if (SpectrumCommon::device_info *active = w->activeDeviceInfo()) {
        emit w->quickBar()->averagingTimeChanged(active->serial_number, 1);
        emit w->quickBar()->integrationTimeChanged(active->serial_number, kIntegrationMs);
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    w->close();
    w.reset();
    return 0;
}
