// Start-up time of the program itself: from launching build/bin/orvanta to
// its main window being shown, with one simulated spectrometer (the
// simulated driver library beside the program). Each run uses a private data
// root, settings folder and temp folder; the time the window was shown is
// read from the log file's "[STARTUP] main window shown" line. Runs after
// the first find the device profile already in place, as on a lab machine.
//
//   build/bin/bench_startup                      (offscreen platform)
//   xvfb-run -a -s "-screen 0 1600x1000x24" env QT_QPA_PLATFORM=xcb build/bin/bench_startup
//
// The figure to hold: window shown within 1000 ms of the launch, also when
// the profile folder and the config folder hold hostile files (a dark.csv of
// 10 million rows, a white reference with NaN, impossible settings in
// profile.ini, integration-time rules nested 100,000 levels deep); with a
// sys.conf of 100,000 experiments within 2 s of the start without. Each case
// also reports the program's peak resident memory up to that moment.

#include "tests/support/HostileFiles.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSharedMemory>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

QString executableDir()
{
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0)
        return QDir::currentPath();
    buffer[n] = '\0';
    return QFileInfo(QString::fromLocal8Bit(buffer)).absolutePath();
}

struct Root {
    QTemporaryDir dir;
    QString path(const char *name) const
    {
        const QString p = dir.filePath(QString::fromLatin1(name));
        QDir().mkpath(p);
        return p;
    }
    QString logPath() const { return dir.filePath(QStringLiteral("data/Veltrix/Orvanta/logs/Orvanta.log")); }
    QString dataRoot(const QString &relative) const
    {
        return dir.filePath(QStringLiteral("data/Veltrix/Orvanta/") + relative);
    }
};

// Milliseconds since the epoch of the log line that starts with a local
// ISO time and contains `marker`, counting occurrences; -1 when not there.
qint64 loggedTime(const QString &log, const QString &marker, int occurrence)
{
    int seen = 0;
    for (const QString &line : log.split(QLatin1Char('\n'))) {
        if (!line.contains(marker))
            continue;
        if (++seen < occurrence)
            continue;
        const QDateTime t = QDateTime::fromString(line.left(23), Qt::ISODateWithMs);
        return t.isValid() ? t.toMSecsSinceEpoch() : -1;
    }
    return -1;
}

QString readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

void removeStaleSegment(const QString &tmp)
{
    const QByteArray previous = qgetenv("TMPDIR");
    qputenv("TMPDIR", tmp.toLocal8Bit());
    QSharedMemory segment(QStringLiteral("Orvanta"));
    if (segment.attach())
        segment.detach();
    if (previous.isEmpty())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", previous);
}

// Launches the program once per iteration until its window is shown.
// `beforeEachRun` prepares the data root before every launch.
void runStartups(benchmark::State &state, const std::function<void(const Root &)> &prepare,
                 const std::function<void(const Root &)> &beforeEachRun)
{
    const QString program = QDir(executableDir()).filePath(QStringLiteral("orvanta"));
    if (!QFile::exists(program)) {
        state.SkipWithError("orvanta not built beside the benchmark");
        return;
    }
    Root root;
    if (prepare)
        prepare(root);
    const QString tmp = root.path("tmp");
    const QString runtime = root.path("runtime");
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry(*e);
        for (const char *drop : {"HOME=", "XDG_DATA_HOME=", "XDG_CONFIG_HOME=", "TMPDIR=", "XDG_RUNTIME_DIR=",
                                 "ORVANTA_SIM_VELTRIX_DEVICES=", "ORVANTA_SIM_VELTRIX_FAULTS=",
                                 "ORVANTA_SIM_OCEAN_DEVICES=", "ORVANTA_SIM_OCEAN_FAULTS="}) {
            if (entry.rfind(drop, 0) == 0)
                goto skip;
        }
        env.push_back(entry);
    skip:;
    }
    env.push_back("HOME=" + root.path("home").toStdString());
    env.push_back("XDG_DATA_HOME=" + root.path("data").toStdString());
    env.push_back("XDG_CONFIG_HOME=" + root.path("config").toStdString());
    env.push_back("TMPDIR=" + tmp.toStdString());
    env.push_back("XDG_RUNTIME_DIR=" + runtime.toStdString());
    env.push_back("ORVANTA_SIM_VELTRIX_DEVICES=1");
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        env.push_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string path = program.toStdString();
    char *argv[] = {const_cast<char *>(path.c_str()), nullptr};

    int run = 0;
    double bannerSum = 0, discoverySum = 0, bringUpSum = 0, peakRssMb = 0;
    for (auto _ : state) {
        ++run;
        if (beforeEachRun)
            beforeEachRun(root); // not timed: the time is the program's own, from its launch
        const qint64 launched = QDateTime::currentMSecsSinceEpoch();
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, envp.data()) != 0) {
            state.SkipWithError("cannot start orvanta");
            return;
        }
        qint64 shown = -1;
        QString log;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            log = readAll(root.logPath());
            shown = loggedTime(log, QStringLiteral("[STARTUP] main window shown"), run);
            if (shown > 0)
                break;
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = 0;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (pid > 0) {
            // The program is left at its event loop; a killed instance leaves
            // its single-instance segment behind, which the next start
            // recovers (and the end of this benchmark removes).
            kill(pid, SIGKILL);
            struct rusage usage {};
            if (wait4(pid, nullptr, 0, &usage) == pid)
                peakRssMb = std::max(peakRssMb, double(usage.ru_maxrss) / 1024.0);
        }
        if (shown < 0) {
            state.SkipWithError("the main window was not shown within 30 s");
            break;
        }
        state.SetIterationTime(double(shown - launched) / 1000.0);
        const qint64 banner = loggedTime(log, QStringLiteral("系统启动"), run);
        const qint64 discoveryBegin = loggedTime(log, QStringLiteral("device discovery begin"), run);
        const qint64 found = loggedTime(log, QStringLiteral("[STARTUP] onDevicesFound"), run);
        bannerSum += double(banner - launched);
        discoverySum += double(found - discoveryBegin);
        bringUpSum += double(shown - found);
    }
    removeStaleSegment(tmp);
    if (run > 0) {
        state.counters["to_banner_ms"] = bannerSum / run;
        state.counters["discovery_ms"] = discoverySum / run;
        state.counters["bring_up_ms"] = bringUpSum / run;
        state.counters["peak_rss_mb"] = peakRssMb;
    }
}

void BM_StartupToWindowShown(benchmark::State &state)
{
    runStartups(state, nullptr, nullptr);
}

// The simulated spectrometer's profile folder (serial VX000001) and the
// user's config folder full of hostile files. profile.ini is made hostile
// again before every launch (each start writes it back corrected).
void BM_StartupWithHostileFiles(benchmark::State &state)
{
    const bool everything = state.range(0) != 0;
    const auto profileIni = [](const Root &root) {
        return root.dataRoot(QStringLiteral("devices/veltrix/VX000001/profile.ini"));
    };
    runStartups(
        state,
        [&](const Root &root) {
            HostileFiles::writeHugeCorrectionCsv(root.dataRoot(QStringLiteral("devices/veltrix/VX000001/dark.csv")),
                                                 10'000'000);
            if (!everything)
                return;
            QByteArray reference = "integration_time,10.000\n";
            for (int i = 0; i < 2048; ++i)
                reference += QByteArray::number(200.0 + 900.0 * i / 2047.0, 'g', 6) + (i == 1000 ? ",nan\n" : ",3000\n");
            QFile file(root.dataRoot(QStringLiteral("devices/veltrix/VX000001/reference.csv")));
            if (file.open(QIODevice::WriteOnly))
                file.write(reference);
            QDir().mkpath(root.dataRoot(QStringLiteral("config")));
            QFile rules(root.dataRoot(QStringLiteral("config/spectrometer_integration_rules.xml")));
            if (rules.open(QIODevice::WriteOnly))
                rules.write(HostileFiles::deeplyNestedRules(100000));
        },
        [&](const Root &root) {
            if (everything)
                HostileFiles::writeHostileProfileValues(profileIni(root));
        });
}

// sys.conf with `experiments` experiments of nineteen keys each (100,000
// make about 50 MB), the last one the default. The window must come up
// within 2 s of the start with the empty sys.conf (BM_StartupToWindowShown).
void BM_StartupWithManyExperiments(benchmark::State &state)
{
    const int experiments = int(state.range(0));
    runStartups(
        state,
        [&](const Root &root) {
            HostileFiles::writeManyExperimentsSysConf(root.dataRoot(QStringLiteral("config/sys.conf")), experiments,
                                                      root.path("home/Documents/Orvanta"));
        },
        nullptr);
    state.counters["experiments"] = double(experiments);
}

} // namespace

BENCHMARK(BM_StartupWithManyExperiments)
    ->ArgName("experiments")
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_StartupToWindowShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
// 0: the dark of 10 million rows alone; 1: every hostile file at once.
BENCHMARK(BM_StartupWithHostileFiles)
    ->ArgName("all_hostile_files")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

BENCHMARK_MAIN();
