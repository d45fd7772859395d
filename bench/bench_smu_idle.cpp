// Idle cost of the second source-meter panel while it is connected: the
// panel (offscreen) connected to a simulated instrument (orv_smusim beside
// the benchmark: a 2450 over loopback TCP as its USB resource, a 2400 on a
// pseudo-terminal as COM7), the GUI event loop running, nothing queued.
// Reported: the process's CPU time per wall second in percent of one core
// (goal: under 1 %), and how often the command thread woke up.

#include "smu/SMUDeviceForm.h"
#include "smu/SourceMaster.h"
#include "sourcemeter/SourceMeterRecords.h"
#include "tests/support/SimProcess.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <QThread>

#include <atomic>
#include <memory>
#include <thread>
#include <sys/resource.h>

namespace {

double processCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
           + static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void runEvents(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void idleConnected(benchmark::State &state, const char *model)
{
    SimProcess::Options o;
    o.program = QStringLiteral("orv_smusim");
    o.extraArgs = {QStringLiteral("--model"), QLatin1String(model)};
    SimProcess sim(o);
    if (!sim.start()) {
        state.SkipWithError(qPrintable(sim.errorString()));
        return;
    }
    const bool usb = QLatin1String(model) == QLatin1String("2450");
    const QString visa = QStringLiteral("USB0::0x05E6::0x2450::04400001::INSTR");
    ScopedEnv serialMap("ORVANTA_SERIAL_MAP", QStringLiteral("COM7=") + sim.ptyLink());
    ScopedEnv serialScan("ORVANTA_SERIAL_AUTOSCAN", QStringLiteral("0"));
    ScopedEnv visaMap("ORVANTA_VISA_MAP", visa + QLatin1Char('=') + sim.socketResource());

    SMUDeviceForm panel;
    panel.findChild<QComboBox *>(QStringLiteral("comboBoxSMUModel"))->setCurrentIndex(usb ? 1 : 0);
    if (usb) {
        panel.findChild<QLineEdit *>(QStringLiteral("lineEditUSBResourceString"))->setText(visa);
        QMetaObject::invokeMethod(&panel, "on_toolButtonUSBOpen_clicked");
    } else {
        panel.findChild<QComboBox *>(QStringLiteral("comboBoxSerialPorts"))->setCurrentText(QStringLiteral("COM7"));
        QMetaObject::invokeMethod(&panel, "on_toolButtonSerialOpen_clicked");
    }
    if (!panel.isConnected()) {
        state.SkipWithError("panel did not connect");
        return;
    }
    // The connect's own commands go out first.
    runEvents(500);

    double cpu = 0;
    double wall = 0;
    const quint64 wakesBefore = panel.commandThread()->wakeCount();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const double before = processCpuSeconds();
        runEvents(1000);
        cpu += processCpuSeconds() - before;
        wall += static_cast<double>(timer.nsecsElapsed()) / 1e9;
    }
    const quint64 wakes = panel.commandThread()->wakeCount() - wakesBefore;
    state.counters["cpu_pct_of_core"] = 100.0 * cpu / wall;
    state.counters["thread_wakeups_per_s"] = static_cast<double>(wakes) / wall;
    QMetaObject::invokeMethod(&panel, usb ? "on_toolButtonUSBClose_clicked" : "on_toolButtonSerialClose_clicked");
}

void BM_IdleConnected2450(benchmark::State &state)
{
    idleConnected(state, "2450");
}
void BM_IdleConnected2400(benchmark::State &state)
{
    idleConnected(state, "2400");
}

// For comparison: an idle command thread that polls its queue with 100 us
// sleeps, as a fixed-array queue without a wait condition would.
void BM_PollingThreadReference(benchmark::State &state)
{
    std::atomic<bool> stop{false};
    std::atomic<int> pending{0};
    std::atomic<quint64> passes{0};
    std::thread poller([&] {
        while (!stop.load()) {
            if (pending.load() == 0) {
                QThread::usleep(100);
                ++passes;
            }
        }
    });
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const double before = processCpuSeconds();
        QThread::msleep(1000);
        cpu += processCpuSeconds() - before;
        wall += static_cast<double>(timer.nsecsElapsed()) / 1e9;
    }
    stop = true;
    poller.join();
    state.counters["cpu_pct_of_core"] = 100.0 * cpu / wall;
    state.counters["thread_wakeups_per_s"] = static_cast<double>(passes.load()) / wall;
}

BENCHMARK(BM_IdleConnected2450)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IdleConnected2400)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PollingThreadReference)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    // Private data and settings folders: the panel writes its settings file.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Veltrix"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvanta"));
    registerSourceMeterMetaTypes();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
