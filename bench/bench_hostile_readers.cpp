// The readers of the files the program finds in the user's folders, fed
// hostile files of the sizes seen on lab machines:
//   - sys.conf with 60,000 sections (the INI document's load);
//   - an integration-time rule file nested 100,000 elements deep (refused);
//   - a device profile whose dark.csv holds 10 million rows (129 MB): the
//     whole profile load, refused unread on its size, and the same flood
//     kept under the size bound so that the row count stops the read.
// Each case is timed per call; all must stay far below the start-up's own
// 1000 ms.
//
//   build/bin/bench_hostile_readers

#include "app/AppPaths.h"
#include "common/IniFile.h"
#include "spectrometer/DeviceProfileStore.h"
#include "spectrometer/IntegrationTimeLimits.h"
#include "tests/support/HostileFiles.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

// The readers name every refused file in the log; not on the console here.
const QtMessageHandler previousHandler = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &,
                                                                   const QString &) {});

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

void BM_IniLoadManySections(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sys.conf"));
    QByteArray text;
    for (int i = 0; i < state.range(0); ++i)
        text += "[Experiment_" + QByteArray::number(i) + "]\nName=e" + QByteArray::number(i) + "\nPath=/x\n";
    writeBytes(path, text);
    EasyConfig::IniFile ini;
    for (auto _ : state) {
        if (ini.load(path.toUtf8()) != 0)
            state.SkipWithError("load failed");
    }
    state.counters["sections"] = double(state.range(0));
}

void BM_RuleFileDeeplyNested(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("spectrometer_integration_rules.xml"));
    writeBytes(path, HostileFiles::deeplyNestedRules(int(state.range(0))));
    for (auto _ : state) {
        IntegrationTimeLimitRules rules;
        QString problems;
        benchmark::DoNotOptimize(parseIntegrationTimeRuleFile(path, QStringLiteral("user"), &rules, &problems));
    }
    state.counters["depth"] = double(state.range(0));
}

// A 2048-pixel device whose profile folder holds a dark.csv of 10 million rows.
void BM_ProfileLoadWithHugeDark(benchmark::State &state)
{
    QTemporaryDir dir;
    const AppPaths paths = resolveAppPaths(dir.filePath(QStringLiteral("data")), dir.filePath(QStringLiteral("docs")));
    DeviceProfileStore store(paths);
    SpectrometerDeviceInfo device;
    device.vendor = QStringLiteral("veltrix");
    device.key = QStringLiteral("VX000001");
    for (int i = 0; i < 2048; ++i)
        device.wavelengthsNm.append(200.0 + 900.0 * i / 2047.0);
    DeviceProfile profile;
    if (!store.loadOrCreateDeviceProfile(device, &profile, nullptr)
        || !HostileFiles::writeHugeCorrectionCsv(profile.darkPath, 10'000'000)) {
        state.SkipWithError("cannot prepare the profile folder");
        return;
    }
    for (auto _ : state) {
        DeviceProfile loaded;
        benchmark::DoNotOptimize(store.loadOrCreateDeviceProfile(device, &loaded, nullptr));
    }
    state.counters["dark_mb"] = double(QFileInfo(profile.darkPath).size()) / 1e6;
}

// A flood of short rows small enough to pass the size bound: the read stops
// at the first row more than the device's 2048 pixels.
void BM_CorrectionReadStopsAtPixelCount(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dark.csv"));
    QByteArray flood = "integration_time,100.000\n";
    while (flood.size() < correctionCsvSizeLimit(2048) - 8)
        flood += "1,1\n";
    writeBytes(path, flood);
    for (auto _ : state) {
        double t = 0;
        QList<double> wavelengths;
        QList<double> values;
        benchmark::DoNotOptimize(readCorrectionCsv(path, &t, &wavelengths, &values, 2048));
    }
    state.counters["file_kb"] = double(flood.size()) / 1024.0;
}

} // namespace

BENCHMARK(BM_IniLoadManySections)->Arg(60000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RuleFileDeeplyNested)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProfileLoadWithHugeDark)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CorrectionReadStopsAtPixelCount)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
