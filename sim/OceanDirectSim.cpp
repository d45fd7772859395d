// The simulated Ocean device library libOceanDirectSim.so: simulated Ocean
// spectrometers of the simulated core, behind the C interface our
// OceanDirect SDK layer loads at run time (platform/oceandirect/
// OceanDirectSimApi.h). Built beside the program and the tests.
//
// Settings, read at every ocean_direct_sim_open (the layer opens a session
// each time the SDK starts), in the form of the simulated driver library's
// (sim/SimSetup.h):
//   ORVANTA_SIM_OCEAN_DEVICES  a count ("2"), or "SERIAL[:MODEL[:PIXELS[:START-END]]]"
//                              entries separated by ';'
//   ORVANTA_SIM_OCEAN_SOURCE   light on every device ("lamp", "lines", "led:625", ...)
//   ORVANTA_SIM_OCEAN_FAULTS   "call=action[@calls]" with the SDK's call names
//                              (status:<n>, throw, hang[:ms], crash, fpe, ill)
//   ORVANTA_SIM_OCEAN_TIME_SCALE  real time the devices take (0.1: a tenth)
//   ORVANTA_SIM_OCEAN_CONFIG   a settings file; default "OceanDirectSim.ini"
//                              beside the executable ([Simulator], [DeviceN],
//                              [Faults] as for the driver library)
// Without DEVICES and without a settings file there are no devices.
//
// A device takes the values of its model: QE-PRO (1044 pixels, cooler,
// electric dark), USB2000+ (2048 pixels, electric dark), QE65000 (cooler whose
// feature flag the SDK does not set), FLAME-S, HR4000 and NIRQUEST512
// (cooler, no electric dark); settings the device's section gives win. A model
// not in this list keeps the simulated core's values for its place. Devices
// a setting only counts are a QE-PRO (serial QEP00001, ...) and a USB2000+
// (USB2+H00002, ...) by turns.

#include "platform/oceandirect/OceanDirectSimApi.h"

#include "sim/SimFaults.h"
#include "sim/SimSetup.h"
#include "sim/SimSpectrometer.h"
#include "sim/SimText.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

// The exports are declared through the pointer types of the interface, so a
// definition whose signature strays from them does not compile.
#define OCEAN_SIM_EXPORT(name, type) \
    extern "C" __attribute__((visibility("default"))) std::remove_pointer_t<type> name;
OCEAN_SIM_EXPORT(ocean_direct_sim_open, OceanDirectSimOpenFn)
OCEAN_SIM_EXPORT(ocean_direct_sim_close, OceanDirectSimCloseFn)
OCEAN_SIM_EXPORT(ocean_direct_sim_device_count, OceanDirectSimDeviceCountFn)
OCEAN_SIM_EXPORT(ocean_direct_sim_describe, OceanDirectSimDescribeFn)
OCEAN_SIM_EXPORT(ocean_direct_sim_wavelengths, OceanDirectSimWavelengthsFn)
OCEAN_SIM_EXPORT(ocean_direct_sim_set_integration_us, OceanDirectSimSetUnsignedFn)
OCEAN_SIM_EXPORT(ocean_direct_sim_set_scans, OceanDirectSimSetIntFn)
OCEAN_SIM_EXPORT(ocean_direct_sim_set_electric_dark, OceanDirectSimSetIntFn)
OCEAN_SIM_EXPORT(ocean_direct_sim_set_tec_enabled, OceanDirectSimSetIntFn)
OCEAN_SIM_EXPORT(ocean_direct_sim_set_tec_setpoint_c, OceanDirectSimSetFloatFn)
OCEAN_SIM_EXPORT(ocean_direct_sim_temperature_c, OceanDirectSimTemperatureFn)
OCEAN_SIM_EXPORT(ocean_direct_sim_acquire, OceanDirectSimAcquireFn)
OCEAN_SIM_EXPORT(ocean_direct_sim_fault, OceanDirectSimFaultFn)
#undef OCEAN_SIM_EXPORT

namespace {
constexpr const char *kEnvPrefix = "ORVANTA_SIM_OCEAN_";
constexpr const char *kSettingsFileName = "OceanDirectSim.ini";

// What the simulated Ocean models are like. A device whose settings leave a
// value out gets its model's.
struct OceanModel {
    const char *name;
    const char *serialPrefix;
    int pixels;
    double startNm;
    double endNm;
    uint32_t integrationUs;
    uint32_t minIntegrationUs;
    uint32_t maxIntegrationUs;
    bool tec;
    bool tecFeatureFlag; // false: the SDK's flag says no, yet the cooler answers
    bool electricDark;
    uint32_t fullScale; // the A/D converter's largest count
};

constexpr OceanModel kModels[] = {
    {"QE-PRO", "QEP", 1044, 200.0, 1000.0, 100000, 8000, 3600000000u, true, true, true, 262143}, // 18 bits
    {"USB2000+", "USB2+H", 2048, 340.0, 1030.0, 10000, 1000, 65000000, false, false, true, 65535},
    {"QE65000", "QEB", 1044, 200.0, 1000.0, 100000, 8000, 15000000, true, false, true, 65535},
    {"FLAME-S", "FLMS", 2048, 350.0, 1000.0, 10000, 1000, 65000000, false, false, true, 65535},
    {"HR4000", "HR4C", 3648, 200.0, 1100.0, 10000, 10, 65000000, false, false, true, 16383}, // 14 bits
    {"NIRQUEST512", "NQ51", 512, 900.0, 1700.0, 10000, 1000, 120000000, true, true, false, 65535},
};

const OceanModel *findModel(const std::string &name)
{
    std::string upper = name;
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const OceanModel &m : kModels) {
        if (upper == m.name)
            return &m;
    }
    return nullptr;
}

// The n-th device (0-based) of a setting that names none: QE Pro and
// USB2000+ by turns.
const OceanModel &defaultModel(int index)
{
    return kModels[index % 2];
}

std::string defaultSerial(int index)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s%05d", defaultModel(index).serialPrefix, index + 1);
    return buffer;
}

std::string identityDefaults(int count)
{
    std::ostringstream out;
    for (int i = 0; i < count; ++i) {
        out << "[Device" << i + 1 << "]\n"
            << "Serial=" << defaultSerial(i) << "\n"
            << "Model=" << defaultModel(i).name << "\n";
    }
    return out.str();
}

std::string modelDefaults(const std::vector<simspectro::SimDeviceConfig> &devices)
{
    std::ostringstream out;
    for (size_t i = 0; i < devices.size(); ++i) {
        const OceanModel *m = findModel(devices[i].model);
        if (!m)
            continue;
        out << "[Device" << i + 1 << "]\n"
            << "Pixels=" << m->pixels << "\n"
            << "StartNm=" << m->startNm << "\n"
            << "EndNm=" << m->endNm << "\n"
            << "IntegrationUs=" << m->integrationUs << "\n"
            << "MinIntegrationUs=" << m->minIntegrationUs << "\n"
            << "MaxIntegrationUs=" << m->maxIntegrationUs << "\n"
            << "Tec=" << (m->tec ? 1 : 0) << "\n"
            << "ElectricDark=" << (m->electricDark ? 1 : 0) << "\n"
            << "FullScale=" << m->fullScale << "\n";
    }
    return out.str();
}

std::string executableFolder()
{
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

std::string envValue(const char *name)
{
    const std::string full = std::string(kEnvPrefix) + name;
    const char *value = std::getenv(full.c_str());
    return value ? std::string(value) : std::string();
}

// The names of the calls faults may name.
std::vector<std::string> knownCalls()
{
    return {"findDevices", "getNumberOfDeviceIDs", "getDeviceIDs", "openDevice", "closeDevice",
            "getDeviceModelText", "getSerialNumber", "isFeatureEnabled", "getElectricDarkCorrectionUsage",
            "setElectricDarkCorrectionUsage", "getSpectrumLength", "getWavelengths", "getSpectrum",
            "getIntegrationTimeMicros", "getMinimumIntegrationTimeMicros",
            "getMinimumAveragingIntegrationTimeMicros", "getMaximumIntegrationTimeMicros",
            "getIntegrationTimeIncrementMicros", "setIntegrationTimeMicros", "getScansToAverage",
            "setScansToAverage", "getEnable", "setEnable", "getTemperatureDegreesC",
            "getTemperatureSetpointDegreesC", "setTemperatureSetpointDegreesC"};
}

} // namespace

struct OceanDirectSimSession {
    std::vector<simspectro::SimDeviceConfig> configs;
    std::vector<std::shared_ptr<simspectro::SimSpectrometer>> devices;
    simspectro::FaultTable faults;
    bool hasFaults = false;
};

namespace {

simspectro::SimSpectrometer *deviceAt(OceanDirectSimSession *session, int32_t index)
{
    if (!session || index < 0 || index >= static_cast<int32_t>(session->devices.size()))
        return nullptr;
    return session->devices[static_cast<size_t>(index)].get();
}

void copyText(const std::string &text, char *buffer, size_t size)
{
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

void writeProblems(const std::vector<std::string> &problems, char *buffer, int32_t length)
{
    if (!buffer || length <= 0)
        return;
    std::string text;
    for (const std::string &problem : problems) {
        if (!text.empty())
            text += '\n';
        text += problem;
    }
    copyText(text, buffer, static_cast<size_t>(length));
}

} // namespace

OceanDirectSimSession *ocean_direct_sim_open(char *problemsOut, int32_t problemsLength)
{
    auto *session = new OceanDirectSimSession;
    std::vector<std::string> problems;

    // Nothing from Ocean unless a setting asks for it.
    std::map<std::string, std::string> env;
    for (const char *name : {"CONFIG", "DEVICES", "SOURCE", "FAULTS", "TIME_SCALE"}) {
        const std::string value = envValue(name);
        if (!value.empty())
            env[name] = value;
    }
    std::string path = env.count("CONFIG") ? env["CONFIG"] : std::string();
    const bool required = !path.empty();
    if (!required) {
        const std::string folder = executableFolder();
        if (!folder.empty())
            path = folder + "/" + kSettingsFileName;
    }
    std::string fileText;
    const bool haveFile = !path.empty() && simspectro::readFile(path, &fileText);
    if (!haveFile && required)
        problems.push_back("cannot read the settings file " + path);
    if (!haveFile && !env.count("DEVICES")) {
        writeProblems(problems, problemsOut, problemsLength);
        return session;
    }

    simspectro::SimSetupOptions options;
    options.envPrefix = kEnvPrefix;
    options.knownOperations = knownCalls();
    // First how many devices, then which models, then the models' own
    // values under whatever the settings say.
    const int count = static_cast<int>(simspectro::parseSimSetup(fileText, env, options).devices.size());
    const std::string identities = identityDefaults(count);
    const auto named = simspectro::parseSimSetup(identities + "\n" + fileText, env, options);
    const auto setup =
        simspectro::parseSimSetup(modelDefaults(named.devices) + "\n" + identities + "\n" + fileText, env, options);
    problems.insert(problems.end(), setup.problems.begin(), setup.problems.end());
    simspectro::setTimeScale(setup.timeScale);

    session->configs = setup.devices;
    for (const simspectro::SimDeviceConfig &config : setup.devices)
        session->devices.push_back(std::make_shared<simspectro::SimSpectrometer>(config));

    // Injected faults: a status is reported as the SDK would; a crash, an
    // exception or a hang happens inside the call.
    std::vector<simspectro::FaultRule> faults;
    for (const simspectro::FaultRule &rule : setup.faults) {
        if (rule.action == simspectro::FaultAction::Stale || rule.action == simspectro::FaultAction::NoWrite)
            problems.push_back("fault for " + rule.operation + ": stale and nowrite are not simulated here");
        else
            faults.push_back(rule);
    }
    session->hasFaults = !faults.empty();
    session->faults.setRules(faults);
    writeProblems(problems, problemsOut, problemsLength);
    return session;
}

void ocean_direct_sim_close(OceanDirectSimSession *session)
{
    delete session;
}

int32_t ocean_direct_sim_device_count(OceanDirectSimSession *session)
{
    return session ? static_cast<int32_t>(session->devices.size()) : 0;
}

int32_t ocean_direct_sim_describe(OceanDirectSimSession *session, int32_t index, OceanDirectSimDevice *out)
{
    const simspectro::SimSpectrometer *sim = deviceAt(session, index);
    if (!sim || !out)
        return 0;
    const simspectro::SimDeviceConfig &config = session->configs[static_cast<size_t>(index)];
    const OceanModel *model = findModel(config.model);
    const auto blank = [&](const char *field) {
        return std::find(config.infoBlank.begin(), config.infoBlank.end(), field) != config.infoBlank.end();
    };
    *out = OceanDirectSimDevice();
    copyText(blank("serial") ? std::string() : config.serial, out->serial, sizeof out->serial);
    copyText(blank("model") ? std::string() : config.model, out->model, sizeof out->model);
    out->pixels = sim->pixels();
    out->integration_us = sim->integrationUs();
    out->min_integration_us = config.minIntegrationUs;
    out->max_integration_us = config.maxIntegrationUs;
    out->scans_to_average = std::max(1, sim->averaging());
    out->has_tec = config.tecSupported ? 1 : 0;
    out->tec_feature_flag = config.tecSupported && (!model || model->tecFeatureFlag) ? 1 : 0;
    out->has_electric_dark = config.electricDarkSupported ? 1 : 0;
    out->tec_setpoint_c = static_cast<float>(sim->tecSetpointC());
    out->temperature_c = static_cast<float>(sim->temperatureC());
    return 1;
}

int32_t ocean_direct_sim_wavelengths(OceanDirectSimSession *session, int32_t index, double *buffer, int32_t length)
{
    const simspectro::SimSpectrometer *sim = deviceAt(session, index);
    if (!sim || !buffer || length <= 0)
        return 0;
    const std::vector<double> &w = sim->wavelengths();
    const int32_t n = std::min<int32_t>(length, static_cast<int32_t>(w.size()));
    std::copy_n(w.begin(), n, buffer);
    return n;
}

int32_t ocean_direct_sim_set_integration_us(OceanDirectSimSession *session, int32_t index, uint32_t micros)
{
    simspectro::SimSpectrometer *sim = deviceAt(session, index);
    return sim && sim->setIntegrationUs(micros) ? 1 : 0;
}

int32_t ocean_direct_sim_set_scans(OceanDirectSimSession *session, int32_t index, int32_t scans)
{
    simspectro::SimSpectrometer *sim = deviceAt(session, index);
    return sim && sim->setAveraging(scans) ? 1 : 0;
}

int32_t ocean_direct_sim_set_electric_dark(OceanDirectSimSession *session, int32_t index, int32_t on)
{
    simspectro::SimSpectrometer *sim = deviceAt(session, index);
    return sim && sim->setElectricDarkEnabled(on != 0) ? 1 : 0;
}

int32_t ocean_direct_sim_set_tec_enabled(OceanDirectSimSession *session, int32_t index, int32_t on)
{
    simspectro::SimSpectrometer *sim = deviceAt(session, index);
    return sim && sim->setTecEnabled(on != 0) ? 1 : 0;
}

int32_t ocean_direct_sim_set_tec_setpoint_c(OceanDirectSimSession *session, int32_t index, float celsius)
{
    simspectro::SimSpectrometer *sim = deviceAt(session, index);
    return sim && sim->setTecSetpointC(celsius) ? 1 : 0;
}

float ocean_direct_sim_temperature_c(OceanDirectSimSession *session, int32_t index)
{
    const simspectro::SimSpectrometer *sim = deviceAt(session, index);
    return sim ? static_cast<float>(sim->temperatureC()) : 0.0f;
}

int32_t ocean_direct_sim_acquire(OceanDirectSimSession *session, int32_t index, double *buffer, int32_t length)
{
    simspectro::SimSpectrometer *sim = deviceAt(session, index);
    if (!sim || !buffer || length <= 0)
        return 0;
    const std::vector<uint32_t> counts = sim->acquire();
    const int32_t n = std::min<int32_t>(length, static_cast<int32_t>(counts.size()));
    std::copy_n(counts.begin(), n, buffer);
    return n;
}

int32_t ocean_direct_sim_fault(OceanDirectSimSession *session, const char *call, int32_t *status)
{
    if (!session || !session->hasFaults || !call)
        return OCEAN_DIRECT_SIM_NO_FAULT;
    const auto rule = session->faults.hit(call);
    if (!rule)
        return OCEAN_DIRECT_SIM_NO_FAULT;
    switch (rule->action) {
    case simspectro::FaultAction::Status:
        if (status)
            *status = rule->status;
        return OCEAN_DIRECT_SIM_FAULT_STATUS;
    case simspectro::FaultAction::Throw:
        // Exceptions do not cross the C interface: the layer throws.
        return OCEAN_DIRECT_SIM_FAULT_THROW;
    default:
        simspectro::performFault(*rule); // crashes or hangs right here
        return OCEAN_DIRECT_SIM_NO_FAULT;
    }
}
