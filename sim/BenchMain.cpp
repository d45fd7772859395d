// orv_bench: the virtual bench from the command line (sim/README.md).
//
//     orv_bench [--file PATH] init [key=value ...]      (parameters, lamp=on|off, age=<s>)
//     orv_bench [--file PATH] set key=value ...        (also lamp=on|off, age=<s>)
//     orv_bench [--file PATH] drive <mA> [seconds]
//     orv_bench [--file PATH] state
//     orv_bench [--file PATH] truth [--luminous FILE] [mA ...]
//     orv_bench parameters
//
// PATH defaults to $ORVANTA_SIM_BENCH.

#include "sim/BenchModel.h"
#include "sim/BenchState.h"
#include "sim/SimSpectrometer.h"
#include "sim/SimText.h"

#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace simbench;

// Prints the synopsis to stderr and returns 2, the exit status for bad arguments throughout, so
// callers can return its result directly.
int usage()
{
    std::fprintf(stderr,
                 "usage: orv_bench [--file PATH] init [key=value ...]  (parameters, lamp=on|off, age=<seconds>)\n"
                 "       orv_bench [--file PATH] set key=value ...   (lamp=on|off, age=<seconds>, parameters)\n"
                 "       orv_bench [--file PATH] drive <mA> [seconds]\n"
                 "       orv_bench [--file PATH] state\n"
                 "       orv_bench [--file PATH] truth [--luminous FILE] [mA ...]\n"
                 "       orv_bench parameters\n"
                 "PATH defaults to $%s.\n",
                 kBenchEnvironmentVariable);
    return 2;
}

// Splits at the first '=', so "a=b=c" gives key "a" and value "b=c"; a word with no '=' or
// starting with one fails. The key is trimmed and lowered, the value only trimmed: "Lamp = ON"
// gives "lamp" and "ON".
bool splitPair(const std::string &word, std::string *key, std::string *value)
{
    const size_t eq = word.find('=');
    if (eq == std::string::npos || eq == 0)
        return false;
    *key = simspectro::lower(simspectro::trim(word.substr(0, eq)));
    *value = simspectro::trim(word.substr(eq + 1));
    return true;
}

// Looks for the table in a config folder beside the running executable, found through the Linux
// /proc/self/exe link. If the link cannot be read the path is empty; commandTruth then reports the
// read failure and leaves luminance out.
std::string defaultLuminousTable()
{
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : (exe.parent_path() / "config" / "luminous efficiency.csv").string();
}

// Written only by the SIGINT and SIGTERM handler and polled by commandDrive's wait loop.
// sig_atomic_t keeps the handler's write well defined.
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

// Declared ahead so that commandInit can pass lamp and age words to it once the file exists.
int commandSet(BenchState &bench, const std::vector<std::string> &args);

// A fresh device; the words set its parameters, and the lamp and age as for "set".
int commandInit(const std::string &path, const std::vector<std::string> &args)
{
    BenchParameters p;
    std::vector<std::string> states;
    for (const std::string &word : args) {
        std::string key, value, error;
        // Lamp and age words act on the stored state rather than on BenchParameters, so they are
        // held back until the bench is created. Any other word must be a known parameter, and the
        // first bad one stops before a file is created.
        if (splitPair(word, &key, &value) && (key == "lamp" || key == "age")) {
            states.push_back(word);
            continue;
        }
        if (!splitPair(word, &key, &value) || !setBenchParameter(&p, key, value, &error)) {
            // An empty error means splitPair failed; setBenchParameter fills it on each of its
            // failures.
            std::fprintf(stderr, "orv_bench: %s\n", error.empty() ? ("not key=value: " + word).c_str() : error.c_str());
            return 2;
        }
    }
    std::string error;
    const auto bench = BenchState::create(path, p, &error);
    if (!bench) {
        std::fprintf(stderr, "orv_bench: %s\n", error.c_str());
        return 1;
    }
    // The lamp and age words pass the same checks as in "set", and commandSet prints its own
    // message on failure.
    if (!states.empty() && commandSet(*bench, states) != 0)
        return 2;
    std::printf("bench %s: %s\n", path.c_str(), describeBenchParameters(p).c_str());
    return 0;
}

int commandSet(BenchState &bench, const std::vector<std::string> &args)
{
    if (args.empty())
        return usage();
    // Starts from the stored parameters so that only the named keys change. All parameter words go
    // into this copy and are written by one setParameters call after the loop.
    BenchParameters p = bench.snapshot().parameters;
    bool parametersChanged = false;
    for (const std::string &word : args) {
        std::string key, value, error;
        if (!splitPair(word, &key, &value)) {
            std::fprintf(stderr, "orv_bench: not key=value: %s\n", word.c_str());
            return 2;
        }
        // Lamp and age take effect as each word is read. A later bad word therefore stops after
        // earlier lamp or age changes are applied, while parameter changes from the same line are
        // not written.
        if (key == "lamp") {
            const std::string v = simspectro::lower(value);
            if (v != "on" && v != "off" && v != "1" && v != "0") {
                std::fprintf(stderr, "orv_bench: lamp=on or lamp=off\n");
                return 2;
            }
            bench.setLampOn(v == "on" || v == "1");
        } else if (key == "age") {
            double seconds = 0;
            if (!simspectro::toDouble(value, &seconds) || seconds < 0) {
                std::fprintf(stderr, "orv_bench: age=<seconds>\n");
                return 2;
            }
            // resetAge comes before addAge, so the given seconds are added to a reset age rather
            // than to the current one.
            bench.resetAge();
            bench.addAge(seconds);
        } else if (setBenchParameter(&p, key, value, &error)) {
            parametersChanged = true;
        } else {
            std::fprintf(stderr, "orv_bench: %s\n", error.c_str());
            return 2;
        }
    }
    std::string error;
    if (parametersChanged && !bench.setParameters(p, &error)) {
        std::fprintf(stderr, "orv_bench: %s\n", error.c_str());
        return 2;
    }
    return 0;
}

int commandDrive(BenchState &bench, const std::vector<std::string> &args)
{
    double mA = 0;
    // -1 marks "no duration given"; a given duration must be at least 0.
    double seconds = -1;
    if (args.empty() || args.size() > 2 || !simspectro::toDouble(args[0], &mA)
        || (args.size() == 2 && (!simspectro::toDouble(args[1], &seconds) || seconds < 0)))
        return usage();
    // The handlers are installed before the drive starts, so an interrupt ends the wait loop and
    // still reaches setDrive(0, 0) below.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // The bench stores amperes; the voltage written is the model's diodeVoltage at that current.
    bench.setDrive(mA * 1e-3, diodeVoltage(bench.snapshot().parameters, mA * 1e-3));
    std::printf("driving %g mA%s\n", mA, seconds < 0 ? " until interrupted" : "");
    // Flushed so that a script reading stdout sees the line before the loop blocks.
    std::fflush(stdout);
    double waited = 0;
    // Polls every 50 ms, and `waited` counts sleep time only, so a duration is rounded up to whole
    // steps: 0.12 s ends after three sleeps, at 0.15 s.
    while (!g_stop && (seconds < 0 || waited < seconds)) {
        simspectro::sleepMicros(50000);
        waited += 0.05;
    }
    bench.setDrive(0, 0);
    return 0;
}

int commandState(const BenchState &bench)
{
    const BenchSnapshot s = bench.snapshot();
    // The current is stored in amperes and printed in mA; relative output is derived from the
    // stored age, not stored itself.
    std::printf("lamp=%s drive_mA=%.9g drive_V=%.9g driver_pid=%ld age_s=%.9g relative_output=%.9g\n",
                s.lampOn ? "on" : "off", s.driveAmps * 1e3, s.driveVolts, s.driverPid, s.ageSeconds,
                relativeOutput(s.parameters, s.ageSeconds));
    std::printf("%s\n", describeBenchParameters(s.parameters).c_str());
    return 0;
}

int commandTruth(const BenchState &bench, std::vector<std::string> args)
{
    std::string tablePath = defaultLuminousTable();
    std::vector<double> currents;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--luminous" && i + 1 < args.size()) {
            tablePath = args[++i];
            continue;
        }
        double mA = 0;
        if (!simspectro::toDouble(args[i], &mA) || mA < 0)
            return usage();
        currents.push_back(mA);
    }
    if (currents.empty())
        currents = {0.1, 0.2, 0.5, 1, 2, 5, 10, 20};
    LuminousTable luminous;
    std::string error;
    // A missing table is not fatal: benchTruth then gets nullptr and the luminance column prints
    // NaN.
    if (!readLuminousTable(tablePath, &luminous, &error))
        std::fprintf(stderr, "orv_bench: %s; luminance left out\n", error.c_str());

    const BenchSnapshot s = bench.snapshot();
    std::printf("# %s\n", describeBenchParameters(s.parameters).c_str());
    std::printf("# age_s=%.9g relative_output=%.9g\n", s.ageSeconds, relativeOutput(s.parameters, s.ageSeconds));
    std::printf("# current_mA volts J_mA_cm2 EQE_percent photon_flux_per_s radiant_flux_uW luminance_cd_m2 LT70_s LT50_s\n");
    for (double mA : currents) {
        // EQE, fluxes and luminance use the stored age, while the LT70 and LT50 columns count from
        // a fresh device.
        const BenchTruth t = benchTruth(s.parameters, mA * 1e-3, s.ageSeconds, luminous.empty() ? nullptr : &luminous);
        std::printf("%.6g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g\n", mA, t.volts, t.currentDensity, t.eqePercent, t.photonFlux,
                    t.radiantFlux, t.luminance, lifetimeSeconds(s.parameters, 0.7, mA * 1e-3),
                    lifetimeSeconds(s.parameters, 0.5, mA * 1e-3));
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string path;
    if (const char *env = std::getenv(kBenchEnvironmentVariable))
        path = env;
    // --file is recognised only as the very first argument, and it overrides the environment
    // variable.
    if (args.size() >= 2 && args[0] == "--file") {
        path = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty())
        return usage();
    const std::string command = args[0];
    args.erase(args.begin());

    // The only command that needs no bench file: each row's default value is read through its
    // member pointer.
    if (command == "parameters") {
        const BenchParameters defaults;
        for (const BenchParameterInfo &info : benchParameterTable())
            std::printf("%-17s %-12.6g %s\n", info.key, defaults.*info.field, info.meaning);
        return 0;
    }
    if (path.empty()) {
        std::fprintf(stderr, "orv_bench: no bench file (--file PATH or %s)\n", kBenchEnvironmentVariable);
        return 2;
    }
    // init is dispatched before open because it creates the file; every other command needs an
    // existing one.
    if (command == "init")
        return commandInit(path, args);

    std::string error;
    const auto bench = BenchState::open(path, &error);
    if (!bench) {
        std::fprintf(stderr, "orv_bench: %s\n", error.c_str());
        return 1;
    }
    if (command == "set")
        return commandSet(*bench, args);
    if (command == "drive")
        return commandDrive(*bench, args);
    if (command == "state")
        return args.empty() ? commandState(*bench) : usage();
    if (command == "truth")
        return commandTruth(*bench, args);
    return usage();
}
