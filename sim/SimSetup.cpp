/*
 * Builds the simulator's device list from an INI text and a map of environment values. parseIni
 * turns the text into lower-case sections of keys with their line numbers. parseSimSetup reads
 * [Simulator], [DeviceN] and [Faults] from that and then layers DEVICES, TIME_SCALE, SOURCE and
 * FAULTS from the environment on top. loadSimSetup gathers those values and the file text before
 * calling it. Each problem is appended as a message to setup.problems and the rest of the input is
 * still used, so a bad entry costs only its own setting.
 */
#include "sim/SimSetup.h"

#include "sim/SimText.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace simspectro {

namespace {

constexpr int kMaxDevices = 64;

// Each part is trimmed, and a trailing separator adds an empty last part: "a, b," gives "a", "b",
// "" while "" gives no parts.
std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(trim(part));
    if (!text.empty() && text.back() == separator)
        parts.emplace_back();
    return parts;
}

bool toBool(const std::string &text, bool *value)
{
    // Case and surrounding space are ignored; any other text leaves *value untouched and returns
    // false.
    const std::string t = lower(trim(text));
    if (t == "1" || t == "true" || t == "yes" || t == "on") {
        *value = true;
        return true;
    }
    if (t == "0" || t == "false" || t == "no" || t == "off") {
        *value = false;
        return true;
    }
    return false;
}

std::string format(const char *pattern, int number)
{
    char buffer[32];
    // pattern must take one int; the result is cut to 31 characters.
    std::snprintf(buffer, sizeof buffer, pattern, number);
    return buffer;
}

constexpr const char *kTimeScaleRange = "TimeScale must be a number above 0 and at most 1000";

// A time scale: a finite number above 0 and at most 1000.
bool parseTimeScale(const std::string &text, double *scale)
{
    double value = 0;
    // The negated comparisons also reject NaN; "0" fails, while "0.5" and "1000" pass.
    if (!toDouble(trim(text), &value) || !(value > 0) || !(value <= 1000))
        return false;
    *scale = value;
    return true;
}

// line keeps the source line number for problem messages.
struct IniEntry {
    std::string value;
    int line = 0;
};
using IniSection = std::vector<std::pair<std::string, IniEntry>>; // key (lower case), in file order
using IniDocument = std::map<std::string, IniSection>;            // section (lower case)

// Section names and keys are lower-cased and trimmed; keys before any header land in section "",
// and a repeated key is kept twice in file order.
IniDocument parseIni(const std::string &text, std::vector<std::string> *problems)
{
    IniDocument doc;
    std::string section;
    std::istringstream in(text);
    std::string raw;
    int lineNumber = 0;
    while (std::getline(in, raw)) {
        ++lineNumber;
        std::string line = trim(raw);
        // On the first line only, three leading marker bytes are dropped before the line is
        // trimmed again.
        if (lineNumber == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0)
            line = trim(line.substr(3));
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[') {
            if (line.back() != ']') {
                problems->push_back("line " + std::to_string(lineNumber) + ": unclosed section header");
                // A marker section name that makes the keys up to the next valid header be
                // skipped; lines without '=' are still reported, since that check comes first.
                section = "\x01"; // swallow the keys that follow
                continue;
            }
            section = lower(trim(line.substr(1, line.size() - 2)));
            // Creating the entry lets an empty section still appear in the document, where
            // parseSimSetup can report it as unknown.
            doc[section];
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            problems->push_back("line " + std::to_string(lineNumber) + ": expected key=value");
            continue;
        }
        if (section == "\x01")
            continue;
        std::string value = trim(line.substr(eq + 1));
        // A comment after the value, as in "Devices=2 ; two units".
        for (const char mark : {';', '#'}) {
            // Only a mark preceded by a space starts a comment: "2 ; two units" gives "2", while
            // "a#b" stays whole.
            const size_t at = value.find(std::string(" ") + mark);
            if (at != std::string::npos)
                value = trim(value.substr(0, at));
        }
        doc[section].push_back({lower(trim(line.substr(0, eq))), {value, lineNumber}});
    }
    return doc;
}

// Applies one [DeviceN] key to `device`; false with *why when it cannot.
bool applyDeviceKey(SimDeviceConfig *device, const std::string &key, const std::string &value, std::string *why)
{
    long long n = 0;
    double d = 0;
    bool b = false;
    auto badNumber = [&] {
        *why = "bad value \"" + value + "\" for " + key;
        return false;
    };
    if (key == "serial") {
        device->serial = value;
    } else if (key == "chipserial") {
        // serial may be empty, but chipserial may not.
        if (value.empty()) {
            *why = "empty chip serial";
            return false;
        }
        device->chipSerial = value;
    } else if (key == "model") {
        device->model = value;
    } else if (key == "hardwareversion") {
        device->hardwareVersion = value;
    } else if (key == "protocol") {
        device->protocol = value;
    } else if (key == "pixels") {
        if (!toInteger(value, 0, 65535, &n))
            return badNumber();
        device->pixels = static_cast<int>(n);
    } else if (key == "startnm") {
        if (!toDouble(value, &d))
            return badNumber();
        device->startNm = d;
    } else if (key == "endnm") {
        if (!toDouble(value, &d))
            return badNumber();
        device->endNm = d;
    } else if (key == "integrationus") {
        if (!toInteger(value, 0, UINT32_MAX, &n))
            return badNumber();
        device->integrationUs = static_cast<uint32_t>(n);
    } else if (key == "averaging") {
        if (!toInteger(value, 0, 255, &n))
            return badNumber();
        device->averaging = static_cast<int>(n);
    } else if (key == "minintegrationus") {
        if (!toInteger(value, 1, UINT32_MAX, &n))
            return badNumber();
        device->minIntegrationUs = static_cast<uint32_t>(n);
    } else if (key == "maxintegrationus") {
        if (!toInteger(value, 1, UINT32_MAX, &n))
            return badNumber();
        device->maxIntegrationUs = static_cast<uint32_t>(n);
    } else if (key == "temperaturec") {
        if (!toDouble(value, &d))
            return badNumber();
        device->ambientC = d;
    } else if (key == "capabilities") {
        if (!toInteger(value, 0, UINT32_MAX, &n))
            return badNumber();
        device->capabilities = static_cast<uint32_t>(n);
    } else if (key == "darkcounts") {
        if (!toDouble(value, &d) || d < 0 || d > 65535)
            return badNumber();
        device->darkCounts = d;
    } else if (key == "darkcurrentperms") {
        if (!toDouble(value, &d) || d < 0)
            return badNumber();
        device->darkCurrentPerMs = d;
    } else if (key == "readnoise") {
        if (!toDouble(value, &d) || d < 0)
            return badNumber();
        device->readNoiseCounts = d;
    } else if (key == "fullscale") {
        if (!toInteger(value, 1, UINT32_MAX, &n))
            return badNumber();
        device->fullScaleCounts = static_cast<uint32_t>(n);
    } else if (key == "source") {
        // The text is kept only if makeSource accepts it, and makeSource's error message becomes
        // *why.
        std::string error;
        if (!makeSource(value, &error)) {
            *why = error;
            return false;
        }
        device->source = value;
    } else if (key == "tec") {
        // A bad boolean is reported with the same "bad value" message.
        if (!toBool(value, &b))
            return badNumber();
        device->tecSupported = b;
    } else if (key == "tecsetpointc") {
        if (!toDouble(value, &d))
            return badNumber();
        device->tecSetpointC = d;
    } else if (key == "tectimeconstants") {
        if (!toDouble(value, &d) || d < 0)
            return badNumber();
        device->tecTimeConstantS = d;
    } else if (key == "electricdark") {
        if (!toBool(value, &b))
            return badNumber();
        device->electricDarkSupported = b;
    } else if (key == "infoblank") {
        std::vector<std::string> fields;
        // Names are case-insensitive and empty ones are skipped: "Serial,,model" gives serial,
        // model; any other name rejects the whole key and keeps the old list.
        for (const std::string &f : split(value, ',')) {
            const std::string name = lower(f);
            if (name.empty())
                continue;
            if (name != "serial" && name != "model" && name != "hardware" && name != "capabilities") {
                *why = "unknown InfoBlank field \"" + f + "\"";
                return false;
            }
            fields.push_back(name);
        }
        device->infoBlank = fields;
    } else if (key == "seed") {
        // Seeds above INT64_MAX are refused, since n is signed.
        if (!toInteger(value, 0, INT64_MAX, &n))
            return badNumber();
        device->seed = static_cast<uint64_t>(n);
    } else {
        *why = "unknown key " + key;
        return false;
    }
    return true;
}

} // namespace

SimDeviceConfig defaultDevice(int index)
{
    SimDeviceConfig device;
    // Index 0 gives serial "VX000001", chip serial "VC0000000001" and seed 1.
    device.serial = format("VX%06d", index + 1);
    device.chipSerial = format("VC%010d", index + 1);
    device.seed = static_cast<uint64_t>(index) + 1;
    // Odd indices (the second, fourth and later even-numbered devices) take the 3648-pixel model
    // and the "lines" source; even indices keep the struct's defaults.
    if (index % 2 == 1) {
        device.model = "VX-3648";
        device.hardwareVersion = "VX-MB 3.0";
        device.pixels = 3648;
        device.startNm = 350.0;
        device.endNm = 1000.0;
        device.source = "lines";
    }
    return device;
}

SimSetup parseSimSetup(const std::string &iniText, const std::map<std::string, std::string> &env,
                       const SimSetupOptions &options)
{
    SimSetup setup;
    std::vector<std::string> &problems = setup.problems;
    // parseIni's problems come first in setup.problems, followed by those of the checks below in
    // their order.
    const IniDocument doc = parseIni(iniText, &problems);
    auto envValue = [&](const char *name) -> std::string {
        const auto it = env.find(name);
        return it == env.end() ? std::string() : trim(it->second);
    };

    // How many devices, and the settings of each from the file.
    int count = -1;
    std::string commonSource;
    std::map<int, const IniSection *> deviceSections;
    // Sections are visited in sorted name order, not file order; count stays -1 unless a Devices
    // key parses, and the last valid one wins.
    for (const auto &[name, section] : doc) {
        if (name == "simulator") {
            for (const auto &[key, entry] : section) {
                long long n = 0;
                std::string error;
                if (key == "devices") {
                    if (toInteger(entry.value, 0, kMaxDevices, &n))
                        count = static_cast<int>(n);
                    else
                        problems.push_back("line " + std::to_string(entry.line) + ": Devices must be 0 to "
                                           + std::to_string(kMaxDevices));
                } else if (key == "source") {
                    if (makeSource(entry.value, &error))
                        commonSource = entry.value;
                    else
                        problems.push_back("line " + std::to_string(entry.line) + ": " + error);
                } else if (key == "timescale") {
                    if (!parseTimeScale(entry.value, &setup.timeScale))
                        problems.push_back("line " + std::to_string(entry.line) + ": " + kTimeScaleRange);
                } else {
                    problems.push_back("line " + std::to_string(entry.line) + ": unknown key " + key);
                }
            }
        } else if (name.rfind("device", 0) == 0) {
            long long n = 0;
            // The text after "device" must be a number from 1 to 64, stored zero-based;
            // "[Device0]" or "[DeviceX]" is reported as unknown.
            if (toInteger(name.substr(6), 1, kMaxDevices, &n))
                deviceSections[static_cast<int>(n) - 1] = &section;
            else
                problems.push_back("unknown section [" + name + "]");
        } else if (name != "faults") {
            problems.push_back("unknown section [" + name + "]");
        }
    }
    // Without a valid Devices key the count follows the highest device section: only [Device3]
    // gives 3 devices, and no device sections give 1.
    if (count < 0)
        count = deviceSections.empty() ? 1 : deviceSections.rbegin()->first + 1;

    // The environment's device list or count.
    struct Identity {
        // One DEVICES entry "serial:model:pixels:start-end"; pixels -1 and range false mean the
        // field was not given.
        std::string serial, model;
        long long pixels = -1;
        double startNm = 0, endNm = 0;
        bool range = false;
    };
    std::vector<Identity> identities;
    const std::string devicesText = envValue("DEVICES");
    if (!devicesText.empty()) {
        long long n = 0;
        // A value made only of digits is a count that overrides the file's; any other text is a
        // list whose length becomes the count.
        if (std::all_of(devicesText.begin(), devicesText.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
            if (toInteger(devicesText, 0, kMaxDevices, &n))
                count = static_cast<int>(n);
            else
                problems.push_back("DEVICES must be 0 to " + std::to_string(kMaxDevices));
        } else {
            for (const std::string &entry : split(devicesText, ';')) {
                // Empty entries, as in "A;;B", are skipped and do not count.
                if (entry.empty())
                    continue;
                const std::vector<std::string> f = split(entry, ':');
                Identity id;
                id.serial = f[0];
                if (f.size() > 1)
                    id.model = f[1];
                if (f.size() > 2 && !f[2].empty() && !toInteger(f[2], 0, 65535, &id.pixels))
                    problems.push_back("bad pixel count in DEVICES entry \"" + entry + "\"");
                if (f.size() > 3 && !f[3].empty()) {
                    // The dash is searched from the second character so the start may be negative:
                    // "-5-10" gives -5 to 10.
                    const size_t dash = f[3].find('-', 1);
                    if (dash != std::string::npos && toDouble(f[3].substr(0, dash), &id.startNm)
                        && toDouble(f[3].substr(dash + 1), &id.endNm))
                        id.range = true;
                    else
                        problems.push_back("bad wavelength range in DEVICES entry \"" + entry + "\"");
                }
                if (f.size() > 4)
                    problems.push_back("too many fields in DEVICES entry \"" + entry + "\"");
                // An entry with reported fields is still added.
                identities.push_back(id);
            }
            if (static_cast<int>(identities.size()) > kMaxDevices) {
                problems.push_back("more than " + std::to_string(kMaxDevices) + " devices; the rest are left out");
                identities.resize(kMaxDevices);
            }
            count = static_cast<int>(identities.size());
        }
    }

    const std::string timeScaleText = envValue("TIME_SCALE");
    // An environment time scale overrides the file's; a bad one is reported and leaves the file's
    // value in place.
    if (!timeScaleText.empty() && !parseTimeScale(timeScaleText, &setup.timeScale))
        problems.push_back(std::string("TIME_SCALE: ") + kTimeScaleRange);

    std::string envSource = envValue("SOURCE");
    if (!envSource.empty()) {
        std::string error;
        if (!makeSource(envSource, &error)) {
            problems.push_back("SOURCE: " + error);
            // A rejected SOURCE is cleared so it cannot override the file's light below.
            envSource.clear();
        }
    }

    // Per device the order is defaults, [Simulator] Source, [DeviceN] keys, the DEVICES identity,
    // then SOURCE, each later one overriding. A device section whose number exceeds the count is
    // neither applied nor reported.
    for (int i = 0; i < count; ++i) {
        SimDeviceConfig device = defaultDevice(i);
        if (!commonSource.empty())
            device.source = commonSource;
        const auto it = deviceSections.find(i);
        if (it != deviceSections.end()) {
            for (const auto &[key, entry] : *it->second) {
                std::string why;
                if (!applyDeviceKey(&device, key, entry.value, &why))
                    problems.push_back("line " + std::to_string(entry.line) + ": " + why);
            }
        }
        if (i < static_cast<int>(identities.size())) {
            const Identity &id = identities[static_cast<size_t>(i)];
            // An identity always replaces the serial, even with the empty one of an entry such as
            // ":model"; the other fields change only when given.
            device.serial = id.serial;
            if (!id.model.empty())
                device.model = id.model;
            if (id.pixels >= 0)
                device.pixels = static_cast<int>(id.pixels);
            if (id.range) {
                device.startNm = id.startNm;
                device.endNm = id.endNm;
            }
        }
        // The environment's light wins over the file's, device sections included.
        if (!envSource.empty())
            device.source = envSource;
        setup.devices.push_back(device);
    }
    // Every pair is compared once, so three devices with one chip serial give three messages.
    for (size_t i = 0; i < setup.devices.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (setup.devices[i].chipSerial == setup.devices[j].chipSerial)
                problems.push_back("devices " + std::to_string(j + 1) + " and " + std::to_string(i + 1)
                                   + " share the chip serial " + setup.devices[i].chipSerial);
        }
    }

    // Faults: the environment's, else the file's.
    const std::vector<std::string> *known = options.knownOperations.empty() ? nullptr : &options.knownOperations;
    // A non-empty FAULTS replaces the [Faults] section entirely; an empty knownOperations list
    // switches the operation-name check off.
    const std::string faultsText = envValue("FAULTS");
    if (!faultsText.empty()) {
        setup.faults = parseFaultRules(faultsText, known, &problems);
    } else {
        const auto it = doc.find("faults");
        if (it != doc.end()) {
            for (const auto &[key, entry] : it->second) {
                FaultRule rule;
                std::string why;
                // Each key=value of the section is one rule; a rule that fails to parse or names
                // an operation outside known is reported and dropped.
                if (!parseFaultRule(key, entry.value, &rule, &why)) {
                    problems.push_back("line " + std::to_string(entry.line) + ": " + why);
                } else if (known && std::find(known->begin(), known->end(), rule.operation) == known->end()) {
                    problems.push_back("line " + std::to_string(entry.line) + ": fault names an unknown function \""
                                       + rule.operation + "\"");
                } else {
                    setup.faults.push_back(rule);
                }
            }
        }
    }
    return setup;
}

SimSetup loadSimSetup(const SimSetupOptions &options)
{
    std::map<std::string, std::string> env;
    // Each name is read as options.envPrefix plus the name and stored under the bare name, which
    // is what parseSimSetup looks up.
    for (const char *name : {"CONFIG", "DEVICES", "SOURCE", "FAULTS", "TIME_SCALE"}) {
        const std::string full = options.envPrefix + name;
        if (const char *value = std::getenv(full.c_str()))
            env[name] = value;
    }
    std::string path;
    bool required = false;
    const auto configured = env.find("CONFIG");
    // A non-blank CONFIG names a file that must be read; otherwise the default file is optional
    // and a missing one goes unreported.
    if (configured != env.end() && !trim(configured->second).empty()) {
        path = trim(configured->second);
        required = true;
    } else {
        path = options.defaultSettingsFile;
    }
    std::string text;
    bool haveFile = false;
    if (!path.empty()) {
        haveFile = readFile(path, &text);
        // After a failed required read the text is emptied, so parsing goes on with the
        // environment and defaults only.
        if (!haveFile && required)
            text.clear();
    }
    SimSetup setup = parseSimSetup(text, env, options);
    // settingsFile is set only when a file was read, and an unreadable required file becomes the
    // first problem.
    if (haveFile)
        setup.settingsFile = path;
    else if (required)
        setup.problems.insert(setup.problems.begin(), "cannot read the settings file " + path);
    return setup;
}

} // namespace simspectro
