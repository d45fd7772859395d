/*
 * Builds the normal-mode Script from the simulated Ocean device library. The library is loaded
 * once per process from the executable's folder, and one library session is opened per script.
 * Each device the session describes becomes a Script entry whose settings, temperature and frames
 * are served by a LibraryDevice bound to that session. The device models and the script's call
 * hook share the session through shared_ptr, so the library session is closed only when all of
 * them are gone. Problems reported by the library's settings, or a failed load when a setting asks
 * for devices, are printed to stderr and can also be handed back to the caller.
 */
#include "platform/oceandirect/OceanDirectSimulation.h"

#include "platform/oceandirect/OceanDirectScript.h"
#include "platform/oceandirect/OceanDirectSimApi.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace oceandirect {
namespace layer {

namespace {

// This file name is looked for next to the running executable.
constexpr const char *kLibraryName = "libOceanDirectSim.so";

// The simulated device library's exports, resolved once per process. The
// library stays loaded for the rest of the process: sessions and frames in
// flight may still use it after the SDK was shut down.
struct SimLibrary {
    bool loaded = false;
    std::string error;
    OceanDirectSimOpenFn open = nullptr;
    OceanDirectSimCloseFn close = nullptr;
    OceanDirectSimDeviceCountFn deviceCount = nullptr;
    OceanDirectSimDescribeFn describe = nullptr;
    OceanDirectSimWavelengthsFn wavelengths = nullptr;
    OceanDirectSimSetUnsignedFn setIntegrationUs = nullptr;
    OceanDirectSimSetIntFn setScans = nullptr;
    OceanDirectSimSetIntFn setElectricDark = nullptr;
    OceanDirectSimSetIntFn setTecEnabled = nullptr;
    OceanDirectSimSetFloatFn setTecSetpointC = nullptr;
    OceanDirectSimTemperatureFn temperatureC = nullptr;
    OceanDirectSimAcquireFn acquire = nullptr;
    OceanDirectSimFaultFn fault = nullptr;
};

// The path comes from reading the /proc/self/exe symlink. If that fails, the folder is empty and
// the path built from it becomes "/libOceanDirectSim.so".
std::string executableFolder()
{
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

const SimLibrary &simLibrary()
{
    // A function-local static is initialised once, and C++ makes that initialisation thread-safe;
    // a failed load is remembered too, so it is not retried in this process.
    static const SimLibrary library = [] {
        SimLibrary lib;
        const std::string path = executableFolder() + "/" + kLibraryName;
        // RTLD_NOW resolves all of the library's symbols at load time, so unresolved dependencies
        // fail here rather than at a later call.
        void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char *why = dlerror();
            lib.error = std::string("cannot load ") + path + ": " + (why ? why : "unknown error");
            return lib;
        }
        std::string missing;
        // Every export is looked up even after one is missing, so the error names all missing
        // exports, joined by ", ".
        const auto symbol = [handle, &missing](const char *name) {
            void *address = dlsym(handle, name);
            if (!address)
                missing += std::string(missing.empty() ? "" : ", ") + name;
            return address;
        };
        lib.open = reinterpret_cast<OceanDirectSimOpenFn>(symbol("ocean_direct_sim_open"));
        lib.close = reinterpret_cast<OceanDirectSimCloseFn>(symbol("ocean_direct_sim_close"));
        lib.deviceCount = reinterpret_cast<OceanDirectSimDeviceCountFn>(symbol("ocean_direct_sim_device_count"));
        lib.describe = reinterpret_cast<OceanDirectSimDescribeFn>(symbol("ocean_direct_sim_describe"));
        lib.wavelengths = reinterpret_cast<OceanDirectSimWavelengthsFn>(symbol("ocean_direct_sim_wavelengths"));
        lib.setIntegrationUs =
            reinterpret_cast<OceanDirectSimSetUnsignedFn>(symbol("ocean_direct_sim_set_integration_us"));
        lib.setScans = reinterpret_cast<OceanDirectSimSetIntFn>(symbol("ocean_direct_sim_set_scans"));
        lib.setElectricDark = reinterpret_cast<OceanDirectSimSetIntFn>(symbol("ocean_direct_sim_set_electric_dark"));
        lib.setTecEnabled = reinterpret_cast<OceanDirectSimSetIntFn>(symbol("ocean_direct_sim_set_tec_enabled"));
        lib.setTecSetpointC =
            reinterpret_cast<OceanDirectSimSetFloatFn>(symbol("ocean_direct_sim_set_tec_setpoint_c"));
        lib.temperatureC = reinterpret_cast<OceanDirectSimTemperatureFn>(symbol("ocean_direct_sim_temperature_c"));
        lib.acquire = reinterpret_cast<OceanDirectSimAcquireFn>(symbol("ocean_direct_sim_acquire"));
        lib.fault = reinterpret_cast<OceanDirectSimFaultFn>(symbol("ocean_direct_sim_fault"));
        const bool ok = missing.empty();
        if (!ok) {
            lib.error = path + " lacks " + missing;
            // The handle is closed only on this failure path; a successful load keeps it open.
            dlclose(handle);
            return lib;
        }
        lib.loaded = true;
        return lib;
    }();
    return library;
}

// One session of the library: closed when the last device model and the
// script's call hook that use it are gone.
class Session
{
public:
    // lib refers to the function-local static in simLibrary(), which outlives every session.
    Session(const SimLibrary &lib, OceanDirectSimSession *session)
        : lib(lib)
        , handle(session)
    {
    }
    // Because Session is held through shared_ptr, this destructor runs when the last device model
    // or call hook drops it.
    ~Session() { lib.close(handle); }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    const SimLibrary &lib;
    OceanDirectSimSession *const handle;
};

// A device of the loaded library behind a script entry.
class LibraryDevice : public DeviceModel
{
public:
    LibraryDevice(std::shared_ptr<Session> session, int32_t index, int pixels)
        : m_session(std::move(session))
        , m_index(index)
        , m_pixels(pixels)
    {
    }
    bool setIntegrationMicros(uint32_t micros) override
    {
        // The library answers 1 when it takes a setting and 0 when it refuses; any non-zero answer
        // counts as taken.
        return lib().setIntegrationUs(m_session->handle, m_index, micros) != 0;
    }
    bool setScansToAverage(int scans) override { return lib().setScans(m_session->handle, m_index, scans) != 0; }
    bool setElectricDark(bool enabled) override
    {
        return lib().setElectricDark(m_session->handle, m_index, enabled ? 1 : 0) != 0;
    }
    bool setTecEnabled(bool enabled) override
    {
        return lib().setTecEnabled(m_session->handle, m_index, enabled ? 1 : 0) != 0;
    }
    bool setTecSetpointC(float celsius) override
    {
        return lib().setTecSetpointC(m_session->handle, m_index, celsius) != 0;
    }
    float temperatureC() override { return lib().temperatureC(m_session->handle, m_index); }
    std::vector<double> acquire() override
    {
        // The buffer holds the pixel count from describe, with a negative count becoming empty. It
        // is then trimmed to what the library wrote: with 2048 pixels and 1024 values written, the
        // frame has 1024 values, and a negative return gives an empty frame.
        std::vector<double> frame(static_cast<size_t>(std::max(m_pixels, 0)));
        const int32_t n = lib().acquire(m_session->handle, m_index, frame.data(), static_cast<int32_t>(frame.size()));
        frame.resize(static_cast<size_t>(std::max(n, 0)));
        return frame;
    }

private:
    const SimLibrary &lib() const { return m_session->lib; }

    std::shared_ptr<Session> m_session;
    int32_t m_index;
    int m_pixels;
};

// Splits on '\n' and drops empty lines, so a trailing newline adds no entry.
std::vector<std::string> splitLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

// Returns true when either variable is set to a non-empty value; a variable set to an empty value
// counts as unset.
bool settingAsksForDevices()
{
    for (const char *name : {"ORVANTA_SIM_OCEAN_DEVICES", "ORVANTA_SIM_OCEAN_CONFIG"}) {
        const char *value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

} // namespace

std::shared_ptr<Script> makeNormalModeScript(std::vector<std::string> *problemsOut)
{
    auto script = std::make_shared<Script>();
    // Calls are not recorded in normal mode, so the call record does not grow during a long run.
    script->setRecording(false);
    std::vector<std::string> problems;
    // Each problem is printed with a prefix and also copied out when the caller asked for it; both
    // return paths call this.
    const auto report = [&] {
        for (const std::string &problem : problems)
            std::fprintf(stderr, "OceanDirectSim: %s\n", problem.c_str());
        if (problemsOut)
            *problemsOut = problems;
    };

    const SimLibrary &lib = simLibrary();
    if (!lib.loaded) {
        // Without the simulated library there are no Ocean devices; only a
        // setting that asks for some makes that worth a word.
        if (settingAsksForDevices())
            problems.push_back(lib.error);
        report();
        return script;
    }

    // The library writes a NUL-terminated text into this zeroed buffer, cut at its size. c_str()
    // stops at the first NUL, so the unused tail is not split into lines.
    std::string problemText(4096, '\0');
    auto session = std::make_shared<Session>(lib, lib.open(problemText.data(), int32_t(problemText.size())));
    problems = splitLines(problemText.c_str());

    const int32_t count = lib.deviceCount(session->handle);
    for (int32_t i = 0; i < count; ++i) {
        OceanDirectSimDevice described{};
        // A refused index is skipped, but ids still follow the index, so they can have gaps: if
        // index 1 is skipped, the ids are 1 and 3.
        if (!lib.describe(session->handle, i, &described))
            continue;
        Device d;
        // Script ids start at 1, while the library index i is kept separately in the
        // LibraryDevice.
        d.id = i + 1;
        d.serial = described.serial;
        d.model = described.model;
        // The wavelength buffer is sized to the pixel count and then shrunk to the number written.
        // spectrumLength stays -1, so pixelCount() follows the wavelengths actually read.
        d.wavelengths.resize(static_cast<size_t>(std::max(described.pixels, 0)));
        d.wavelengths.resize(static_cast<size_t>(std::max(
            lib.wavelengths(session->handle, i, d.wavelengths.data(), int32_t(d.wavelengths.size())), 0)));
        d.integrationMicros = described.integration_us;
        d.minimumMicros = described.min_integration_us;
        // The library reports only one minimum, so it also serves as the minimum when averaging.
        d.minimumAveragingMicros = described.min_integration_us;
        d.maximumMicros = described.max_integration_us;
        d.incrementMicros = 1;
        // A scan count below 1 from the settings is raised to 1.
        d.scansToAverage = std::max(1, int(described.scans_to_average));
        d.maximumScansToAverage = 255;
        d.hasTec = described.has_tec != 0;
        // isFeatureEnabled answers from the library's feature flag, while hasTec decides whether
        // the cooler works; the two can differ for one device.
        d.thermoElectricFeature = described.tec_feature_flag != 0;
        d.temperatureFeature = d.thermoElectricFeature;
        d.tecSetpointC = described.tec_setpoint_c;
        d.temperatureC = described.temperature_c;
        d.hasElectricDark = described.has_electric_dark != 0;
        // Every model holds the same session, which keeps it open while any of these devices
        // lives.
        d.live = std::make_shared<LibraryDevice>(session, i, described.pixels);
        script->addDevice(d);
    }

    // Injected faults: a status is reported as the SDK would; a crash or a
    // hang happens inside the library, an exception is thrown here.
    script->setCallHook([session](const std::string &name) {
        // The session is captured by value, so the hook keeps the library session alive as long as
        // the script holds the hook.
        int32_t status = 0;
        // Crashes and hangs happen inside this fault call itself, before the switch is reached.
        switch (session->lib.fault(session->handle, name.c_str(), &status)) {
        case OCEAN_DIRECT_SIM_FAULT_STATUS:
            // The layer reports a non-zero status from the hook as it would a failCall status.
            return int(status);
        case OCEAN_DIRECT_SIM_FAULT_THROW:
            throw std::runtime_error("simulated driver failure in " + name);
        // Any other answer, including unknown codes, means no fault.
        default:
            return 0;
        }
    });
    report();
    return script;
}

} // namespace layer
} // namespace oceandirect
