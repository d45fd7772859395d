// The LED life test over a long run: a simulated 100 hours at one sample a
// second (360 000 samples), driven through the page at full speed: the
// tick (sample, journal line made durable, report names, plots with their
// auto-scale and replot), the handshake's reading and the requested
// 2048-pixel frame with its evaluation. Readings and frames come from
// stand-ins; the per-tick spectrum snapshots go to a discarding sink.
//
//   build/bin/bench_life_test [--benchmark_filter=...]
//
// BM_HundredHours reports the mean cost per tick of the first and of the
// last 1000 ticks (their ratio must stay within 1.5) and the process's
// resident memory at the end (within 200 MB). BM_SnapshotWrite measures
// one snapshot pair (.sp and .pw, 2048 lines each) written to disk.

#include "lifetest/LEDLifeTestForm.h"
#include "lifetest/LifeTestFiles.h"
#include "lifetest/LifeTestRun.h"
#include "tests/spectrum/FakeMainWindow.h"

#include "lifetest/LifeSourceMeterLink.h"

#include <QApplication>
#include <QCoreApplication>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QToolButton>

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
constexpr int kRunSamples = 100 * 3600;
constexpr int kBlock = 1000;

// 16 frames of an LED at 550 nm on a dark baseline, slowly fading.
std::vector<SpectrumCommon::device_info> frames(const QList<double> &wl)
{
    std::vector<SpectrumCommon::device_info> out;
    for (int k = 0; k < 16; ++k) {
        SpectrumCommon::device_info f;
        f.measure_mode = SpectrumCommon::MM_SINGLE;
        f.wavelengths = wl;
        for (int i = 0; i < wl.size(); ++i) {
            const double x = wl[i];
            const double shape = std::exp(-0.5 * std::pow((x - 550.0) / 20.0, 2)) * (1.0 - 0.001 * k);
            f.power_data << 0.5 * shape;
            f.luminous_efficiency << std::exp(-0.5 * std::pow((x - 555.0) / 42.0, 2));
            f.scope_dark_data << 10000.0 * shape + 30 * std::sin(i * 0.7 + k);
            f.scope_data << 2000.0 + f.scope_dark_data.last();
        }
        out.push_back(f);
    }
    return out;
}

// A source meter that answers every reading from the event loop.
class BenchLink : public LifeSourceMeterLink
{
public:
    bool isConnected() const override { return true; }
    bool applyOutputSettings(int, double, double, QString *) override { return true; }
    bool switchOutputOn(QString *) override { return true; }
    bool requestReading(quint64 id) override
    {
        QMetaObject::invokeMethod(this, [this, id] { emit readingFinished(id, true, 3.0, 0.02, QString()); },
                                  Qt::QueuedConnection);
        return true;
    }
    SourceMeterOutputOffResult confirmOutputOff() override
    {
        SourceMeterOutputOffResult r;
        r.state = SourceMeterOutputOffResult::OutputOffConfirmed;
        return r;
    }
};

// The main window answering each frame request with the next frame.
class BenchWindow : public FakeMainWindow
{
public:
    std::vector<SpectrumCommon::device_info> input;
    size_t next = 0;
    LEDLifeTestForm *page = nullptr;
    quint64 requestSpectrumAcquisition(SpectrumCommon::MEASURE_MODE mode) override
    {
        const quint64 id = FakeMainWindow::requestSpectrumAcquisition(mode);
        QMetaObject::invokeMethod(
            this,
            [this, id] {
                SpectrumCommon::device_info f = input[next++ % input.size()];
                f.request_id = id;
                page->onUpdateData(f);
            },
            Qt::QueuedConnection);
        return id;
    }
};

struct Run
{
    QTemporaryDir experiment;
    BenchWindow window;
    BenchLink link;
    std::unique_ptr<LEDLifeTestForm> page;
    int ticks = 0;

    Run()
    {
        const QList<double> wl = BenchSupport::pixelGrid(kPixels);
        window.input = frames(wl);
        window.nextRequestId = 1;
        window.experimentPath = experiment.path();
        page = std::make_unique<LEDLifeTestForm>(&window, QStringLiteral("BENCH"), QStringLiteral("LED寿命"));
        window.page = page.get();
        page->setSourceMeterLink(&link);
        page->setWavelengthList(wl);
        page->resize(1400, 800);
        page->show();
        // Each journal line is flushed; making it durable (fdatasync) is
        // measured on its own in BM_JournalLine.
        page->run()->setJournalSync(false);
        page->run()->setSnapshotWriter([](const QString &, const QString &, const QList<double> &,
                                          const QList<double> &, const QList<double> &, QString *) { return true; });
        // The interval is long so that only the driver ticks.
        page->findChild<QSpinBox *>(QStringLiteral("spinBoxLifeInterval"))->setValue(86400000);
        page->findChild<QToolButton *>(QStringLiteral("toolButtonStartTest"))->click();
        settle();
    }
    void settle()
    {
        while (page->run()->handshakeBusy())
            QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // One measurement cycle: the tick, then its handshake to the end.
    void tick()
    {
        page->run()->tick();
        settle();
        ++ticks;
    }
};

void BM_HundredHours(benchmark::State &state)
{
    const int total = int(state.range(0));
    for (auto _ : state) {
        Run run;
        for (int i = 0; i < 50; ++i)   // warm caches and first allocations
            run.tick();
        const Stamp firstStart = Stamp::now();
        Stamp first;
        Stamp lastStart;
        while (run.ticks < total) {
            run.tick();
            if (run.ticks == 50 + kBlock) {
                const Stamp end = Stamp::now();
                first = {(end.wallUs - firstStart.wallUs) / kBlock, (end.cpuUs - firstStart.cpuUs) / kBlock};
            }
            if (run.ticks == total - kBlock)
                lastStart = Stamp::now();
        }
        const Stamp end = Stamp::now();
        const Stamp last {(end.wallUs - lastStart.wallUs) / kBlock, (end.cpuUs - lastStart.cpuUs) / kBlock};
        state.counters["samples"] = double(run.ticks);
        state.counters["first1000_us"] = first.wallUs;
        state.counters["last1000_us"] = last.wallUs;
        state.counters["last_over_first"] = last.wallUs / first.wallUs;
        state.counters["first1000_cpu_us"] = first.cpuUs;
        state.counters["last1000_cpu_us"] = last.cpuUs;
        state.counters["last_over_first_cpu"] = last.cpuUs / first.cpuUs;
        state.counters["rss_end_MB"] = residentMb();
        const LifeMonitorMap &m = run.page->run()->monitors();
        if (!run.page->run()->isRunning() || m.isEmpty() || m.first().samples.size() != run.ticks)
            state.SkipWithError("the run stopped or a sample went missing");
    }
}
BENCHMARK(BM_HundredHours)->Arg(20000)->Arg(kRunSamples)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_SnapshotWrite(benchmark::State &state)
{
    QTemporaryDir dir;
    const QList<double> wl = BenchSupport::pixelGrid(kPixels);
    const SpectrumCommon::device_info f = frames(wl).front();
    LifeSnapshotNames names;
    for (auto _ : state) {
        QString error;
        if (!writeLifeSnapshotFiles(dir.path(), names.next(dir.path(), QDateTime::currentDateTime()), wl,
                                    f.scope_data, f.power_data, &error))
            state.SkipWithError(qPrintable(error));
    }
}
BENCHMARK(BM_SnapshotWrite)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One journal line: flushed (0) or flushed and made durable (1).
void BM_JournalLine(benchmark::State &state)
{
    QTemporaryDir dir;
    LifeMonitorMap monitors;
    LifeMonitor m;
    m.name = kLifeMonitorName;
    m.label = QStringLiteral("400.00~780.00");
    m.samples << LifeSample {1.7e9, 3, 0.02, 1000, 50, 9000, 10, 5};
    monitors.insert(m.name, m);
    LifeJournal journal;
    journal.setSyncEachLine(state.range(0) == 1);
    QString error;
    if (!journal.open(dir.path(), monitors, &error))
        state.SkipWithError(qPrintable(error));
    int index = 0;
    for (auto _ : state)
        journal.append(index++, monitors, &error);
}
BENCHMARK(BM_JournalLine)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The page keeps its settings under the user's data folder: keep the
    // benchmark's out of the real one.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
