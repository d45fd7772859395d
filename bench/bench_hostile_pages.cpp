// Files far larger than the program ever writes, opened where the operator
// opens them, on the GUI thread's clock:
//   - BM_LampFile: the calibration page's lamp import of a lamp file of
//     8 million points (168 MB; must be refused within 1 s and 100 MB),
//     and, for comparison, of a file at the point bound (100,000 points,
//     loaded and shown);
//   - BM_HistoryFile: the spectrum page's open-file dialog (a 2048-pixel
//     page) handed a history file of 10 million rows (135 MB, refused on
//     its size), the same rows cut to just under the size bound (the read
//     stops past the page's point count), and a file under the bound that
//     is read to its end (lines of three fields, none of them a point);
//     the GUI thread must never be held for more than 100 ms at a time;
//   - BM_SysConf: sys.conf with 1 and with 100,000 experiments of nineteen
//     keys each (47 MB): the start-up load, and one stored setting after it
//     (a one-key save must stay under 50 ms at 100,000 experiments).
// Counters: `result_ms` from the operator's click to the outcome,
// `max_gui_block_ms` the longest the GUI thread went without running its
// 1 ms timer meanwhile (the click itself included), `peak_rss_growth_mb`
// the growth of the process's peak resident memory.
//
//   build/bin/bench_hostile_pages [--benchmark_filter=...]

#include "bench/BenchMain.h"
#include "bench/BenchSupport.h"
#include "common/IniFile.h"
#include "mainwindow/ExperimentStore.h"
#include "processing/calibration/RadiometricCalibrationForm.h"
#include "spectrum/OpenFileDialog.h"
#include "spectrum/SpectrumFiles.h"
#include "spectrum/SpectrumWidgetForm.h"
#include "tests/spectrum/FakeMainWindow.h"
#include "tests/support/HostileFiles.h"
#include "tests/support/ScriptedModal.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// Refusals are logged; not on the console here.
const QtMessageHandler previousHandler = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &,
                                                                   const QString &) {});

// The process's resident memory, or its peak since the last reset, in MB.
double memoryMb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

void resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Runs `click` from the event loop and then the loop until `done` holds,
// while a 1 ms timer notes the longest gap between its runs.
struct GuiRun {
    double resultMs = 0;
    double longestGapMs = 0;
    double peakGrowthMb = 0;
    bool finished = false;
};

GuiRun runOnGuiThread(const std::function<void()> &click, const std::function<bool()> &done, int timeoutMs)
{
    GuiRun run;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QEventLoop loop;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    const double before = memoryMb("VmRSS:");
    resetPeakMemory();
    clock.start();
    tick.start();
    // The click runs inside the loop: whatever it holds the thread for is
    // a gap between two ticks.
    QTimer::singleShot(0, click);
    loop.exec();
    tick.stop();
    run.finished = done();
    const qint64 end = clock.nsecsElapsed();
    longest = std::max(longest, end - last);
    run.resultMs = double(end) / 1e6;
    run.longestGapMs = double(longest) / 1e6;
    run.peakGrowthMb = memoryMb("VmHWM:") - before;
    return run;
}

// Lets a page just shown lay itself out and paint before anything is timed.
void settle()
{
    QEventLoop loop;
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    loop.exec();
}

void report(benchmark::State &state, const GuiRun &run)
{
    state.SetIterationTime(run.resultMs / 1000.0);
    state.counters["result_ms"] = run.resultMs;
    state.counters["max_gui_block_ms"] = run.longestGapMs;
    state.counters["peak_rss_growth_mb"] = run.peakGrowthMb;
}

// ---------------------------------------------------------------------------
// Lamp file through the calibration page

// 0: 8 million points; 1: 100,000 points (the bound).
void BM_LampFile(benchmark::State &state)
{
    QTemporaryDir dir;
    const qint64 points = state.range(0) == 0 ? 8'000'000 : kMaximumLampPoints;
    const QString path = dir.filePath(QStringLiteral("lamp.txt"));
    if (!HostileFiles::writeHugeLampFile(path, points)) {
        state.SkipWithError("cannot write the lamp file");
        return;
    }
    ScriptedModal modal;
    RadiometricCalibrationForm page(QStringLiteral("BENCH"));
    page.resize(969, 596);
    page.show();
    settle();
    int outcomes = 0;
    QString last;
    QObject::connect(&page, &RadiometricCalibrationForm::logMessage,
                     [&](SpectrumCommon::LOG_LEVEL, QString, QString text) {
                         ++outcomes;
                         last = text;
                     });
    for (auto _ : state) {
        const int before = outcomes;
        modal.answerPath(path);
        const GuiRun run = runOnGuiThread(
            [&] { page.findChild<QToolButton *>(QStringLiteral("toolButtonRadiometricCalibrationImportLampFile"))->click(); },
            [&] {
                // The outcome, and the table's rows all in place.
                const QTableWidget *table = page.lampTableWidget();
                const int rows = table->rowCount();
                return outcomes > before && !page.isComputing() && (rows == 0 || table->item(rows - 1, 2));
            },
            600000);
        if (!run.finished) {
            state.SkipWithError("no outcome");
            return;
        }
        report(state, run);
    }
    state.counters["points"] = double(points);
    state.counters["file_mb"] = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
    state.counters["table_rows"] = double(page.lampTable().size());
    state.SetLabel(last.toStdString());
}
BENCHMARK(BM_LampFile)->ArgName("at_bound")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// ---------------------------------------------------------------------------
// History file through the spectrum page's open-file dialog

// 0: 10 million rows; 1: the same rows cut just under the size bound; 2: a
// file under the bound without a single point, read to its end.
void BM_HistoryFile(benchmark::State &state)
{
    QTemporaryDir dir;
    FakeMainWindow main;
    main.experimentPath = dir.filePath(QStringLiteral("exp"));
    const QString path = main.experimentPath + QStringLiteral("/data/history.sc");
    bool written = false;
    switch (state.range(0)) {
    case 0:
        written = HostileFiles::writeHugeSpectrumFile(path, 10'000'000);
        break;
    case 1:
        written = HostileFiles::writeHugeSpectrumFile(path, 10'000'000)
            && QFile::resize(path, SpectrumFiles::kMaximumSpectrumFileBytes - 1);
        break;
    default:
        written = HostileFiles::writeLines(path, QByteArray(), (SpectrumFiles::kMaximumSpectrumFileBytes - 1) / 6,
                                           [](qint64, QByteArray &out) { out += "1,2,3\n"; });
        break;
    }
    if (!written) {
        state.SkipWithError("cannot write the history file");
        return;
    }
    SpectrumWidgetForm page(&main, QStringLiteral("BENCH"), QStringLiteral("光谱"), BenchSupport::pixelGrid(2048));
    page.resize(1179, 600);
    page.show();
    settle();
    QString outcome;
    QObject::connect(&page, &SpectrumWidgetForm::logMessage,
                     [&](SpectrumCommon::LOG_LEVEL, QString, QString text) { outcome = text; });
    for (auto _ : state) {
        outcome.clear();
        page.findChild<QToolButton *>(QStringLiteral("toolButtonOpen"))->click();
        OpenFileDialog *dialog = nullptr;
        for (OpenFileDialog *d : page.findChildren<OpenFileDialog *>()) {
            if (d->isVisible())
                dialog = d;
        }
        if (!dialog) {
            state.SkipWithError("no dialog");
            return;
        }
        dialog->findChild<QTableWidget *>(QStringLiteral("tableWidgetFilteredFiles"))->selectAll();
        // Each case ends in the page's warning (refused by the dialog, or a
        // point count the page does not take).
        const GuiRun run = runOnGuiThread(
            [&] { dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click(); },
            [&] { return !outcome.isEmpty(); }, 600000);
        if (!run.finished) {
            state.SkipWithError("no outcome");
            return;
        }
        report(state, run);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    state.counters["file_mb"] = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
    state.SetLabel(outcome.toStdString());
}
BENCHMARK(BM_HistoryFile)->ArgName("case")->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// ---------------------------------------------------------------------------
// sys.conf

struct SysConf {
    QTemporaryDir dir;
    QString path;
    explicit SysConf(int experiments)
        : path(dir.filePath(QStringLiteral("config/sys.conf")))
    {
        HostileFiles::writeManyExperimentsSysConf(path, experiments, dir.filePath(QStringLiteral("runs")));
    }
};

// The start-up load of the default experiment, each time into a fresh
// document (as at a start).
void BM_SysConfLoad(benchmark::State &state)
{
    SysConf conf(int(state.range(0)));
    for (auto _ : state) {
        ExperimentStore store(conf.path, std::make_shared<EasyConfig::IniFile>());
        ExperimentSettings settings;
        if (!store.loadDefault(&settings, QString()).ok)
            state.SkipWithError("not loaded");
    }
    state.counters["file_mb"] = double(QFileInfo(conf.path).size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_SysConfLoad)->ArgName("experiments")->Arg(1)->Arg(100000)->Unit(benchmark::kMillisecond);

// One stored setting of the current experiment after the start-up load, as
// the window stores it (written behind: the GUI thread's time, with the time
// until the file is on disk as `on_disk_ms`), and written at once (the
// operations that wait for the file).
void BM_SysConfOneKeySave(benchmark::State &state)
{
    SysConf conf(int(state.range(0)));
    const bool behind = state.range(1) != 0;
    auto doc = std::make_shared<EasyConfig::IniFile>();
    ExperimentStore store(conf.path, doc);
    if (!store.loadDefault(nullptr, QString()).ok) {
        state.SkipWithError("not loaded");
        return;
    }
    int i = 0;
    double onDiskMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const QList<QPair<QString, QString>> items = {
            {QStringLiteral("MaxScopeRange"), QString::number(60000 + (++i % 2), 'f', 3)}};
        if (!store.saveSettings(items, behind ? ExperimentStore::Write::Behind : ExperimentStore::Write::Now).ok)
            state.SkipWithError("not saved");
        if (behind) {
            state.PauseTiming();
            store.finishWrites();
            onDiskMs += double(clock.nsecsElapsed()) / 1e6;
            state.ResumeTiming();
        }
    }
    if (behind)
        state.counters["on_disk_ms"] = onDiskMs / double(state.iterations());
    state.counters["file_reads"] = double(doc->readCount());
    state.counters["writes"] = double(store.writeCount());
    state.counters["file_mb"] = double(QFileInfo(conf.path).size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_SysConfOneKeySave)
    ->ArgNames({"experiments", "behind"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return BenchSupport::runPageBenchmarks(argc, argv);
}
