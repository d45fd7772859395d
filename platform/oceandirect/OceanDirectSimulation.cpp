#include "platform/oceandirect/OceanDirectSimulation.h"

#include "platform/oceandirect/OceanDirectScript.h"

#include "sim/SimFaults.h"
#include "sim/SimSetup.h"
#include "sim/SimSpectrometer.h"
#include "sim/SimText.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace oceandirect {
namespace layer {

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

// A simulated spectrometer of the core behind a script entry.
class SimulatedOceanDevice : public DeviceModel
{
public:
    explicit SimulatedOceanDevice(std::shared_ptr<simspectro::SimSpectrometer> sim)
        : m_sim(std::move(sim))
    {
    }
    bool setIntegrationMicros(uint32_t micros) override { return m_sim->setIntegrationUs(micros); }
    bool setScansToAverage(int scans) override { return m_sim->setAveraging(scans); }
    bool setElectricDark(bool enabled) override { return m_sim->setElectricDarkEnabled(enabled); }
    bool setTecEnabled(bool enabled) override { return m_sim->setTecEnabled(enabled); }
    bool setTecSetpointC(float celsius) override { return m_sim->setTecSetpointC(celsius); }
    float temperatureC() override { return static_cast<float>(m_sim->temperatureC()); }
    std::vector<double> acquire() override
    {
        const std::vector<uint32_t> counts = m_sim->acquire();
        return std::vector<double>(counts.begin(), counts.end());
    }

private:
    std::shared_ptr<simspectro::SimSpectrometer> m_sim;
};

Device toDevice(const simspectro::SimDeviceConfig &config, int index)
{
    auto sim = std::make_shared<simspectro::SimSpectrometer>(config);
    const OceanModel *model = findModel(config.model);
    const auto blank = [&](const char *field) {
        return std::find(config.infoBlank.begin(), config.infoBlank.end(), field) != config.infoBlank.end();
    };

    Device d;
    d.id = index + 1;
    d.serial = blank("serial") ? std::string() : config.serial;
    d.model = blank("model") ? std::string() : config.model;
    d.wavelengths = sim->wavelengths();
    d.integrationMicros = sim->integrationUs();
    d.minimumMicros = config.minIntegrationUs;
    d.minimumAveragingMicros = config.minIntegrationUs;
    d.maximumMicros = config.maxIntegrationUs;
    d.incrementMicros = 1;
    d.scansToAverage = std::max(1, sim->averaging());
    d.maximumScansToAverage = 255;
    d.hasTec = config.tecSupported;
    d.thermoElectricFeature = config.tecSupported && (!model || model->tecFeatureFlag);
    d.temperatureFeature = d.thermoElectricFeature;
    d.tecSetpointC = static_cast<float>(sim->tecSetpointC());
    d.temperatureC = static_cast<float>(sim->temperatureC());
    d.hasElectricDark = config.electricDarkSupported;
    d.live = std::make_shared<SimulatedOceanDevice>(std::move(sim));
    return d;
}

} // namespace

std::shared_ptr<Script> makeNormalModeScript(std::vector<std::string> *problemsOut)
{
    auto script = std::make_shared<Script>();
    script->setRecording(false);
    std::vector<std::string> problems;
    const auto report = [&] {
        for (const std::string &problem : problems)
            std::fprintf(stderr, "OceanDirectSim: %s\n", problem.c_str());
        if (problemsOut)
            *problemsOut = problems;
    };

    // Nothing from Ocean unless a setting asks for it.
    std::map<std::string, std::string> env;
    for (const char *name : {"CONFIG", "DEVICES", "SOURCE", "FAULTS"}) {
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
        report();
        return script;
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

    for (size_t i = 0; i < setup.devices.size(); ++i)
        script->addDevice(toDevice(setup.devices[i], static_cast<int>(i)));

    // Injected faults: a status is reported as the SDK would; a crash, an
    // exception or a hang happens inside the call.
    std::vector<simspectro::FaultRule> faults;
    for (const simspectro::FaultRule &rule : setup.faults) {
        if (rule.action == simspectro::FaultAction::Stale || rule.action == simspectro::FaultAction::NoWrite)
            problems.push_back("fault for " + rule.operation + ": stale and nowrite are not simulated here");
        else
            faults.push_back(rule);
    }
    if (!faults.empty()) {
        auto table = std::make_shared<simspectro::FaultTable>();
        table->setRules(faults);
        script->setCallHook([table](const std::string &name) {
            const auto rule = table->hit(name);
            if (!rule)
                return 0;
            if (rule->action == simspectro::FaultAction::Status)
                return rule->status;
            simspectro::performFault(*rule);
            return 0;
        });
    }
    report();
    return script;
}

} // namespace layer
} // namespace oceandirect
