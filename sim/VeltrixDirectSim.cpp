// The simulated VeltrixDirect driver library: the maker's C interface
// (VeltrixDirectApi.h) in front of simulated spectrometers. Built as
// libVeltrixDirect.so beside the program and the tests, and in variants that
// leave out chosen exports (VELTRIX_SIM_WITHOUT_<name>).
//
// Devices and injected faults come from the environment and an optional
// settings file (see SimSetup.h, prefix ORVANTA_SIM_VELTRIX_; default file
// "VeltrixDirectSim.ini" beside the library). They are read again at every
// veltrix_direct_scan_devices, as if the instruments had been plugged anew;
// devices whose settings did not change keep their state.
//
// Besides the maker's exports the library offers four of its own for tests
// and diagnosis: veltrix_sim_get_trace (the calls made so far, one per
// line), veltrix_sim_clear_trace, veltrix_sim_get_problems (what the last
// reading of the settings ignored) and veltrix_sim_set_source (another light
// in front of one device, e.g. darkness for a dark spectrum).

#include "sim/SimFaults.h"
#include "sim/SimSetup.h"
#include "sim/SimSpectrometer.h"
#include "platform/VeltrixDirectApi.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

// The exports are declared through the pointer types of the interface, so a
// definition whose signature strays from them does not compile.
extern "C" {
// An export switched off by VELTRIX_SIM_WITHOUT_<name> stays declared here but is never defined,
// so the built library does not contain that symbol.
__attribute__((visibility("default"))) std::remove_pointer_t<VeltrixScanDevicesFn> veltrix_direct_scan_devices;
__attribute__((visibility("default"))) std::remove_pointer_t<VeltrixGetChipSerialByIndexFn> veltrix_direct_get_chip_serial_by_index;
__attribute__((visibility("default"))) std::remove_pointer_t<VeltrixOpenDeviceByChipSerialFn> veltrix_direct_open_device_by_chip_serial;
__attribute__((visibility("default"))) std::remove_pointer_t<VeltrixCloseAllDevicesFn> veltrix_direct_close_all_devices;
__attribute__((visibility("default"))) std::remove_pointer_t<VeltrixGetDeviceInfoFn> veltrix_direct_get_device_info;
__attribute__((visibility("default"))) std::remove_pointer_t<VeltrixGetCapabilitiesFn> veltrix_direct_get_capabilities;
__attribute__((visibility("default"))) std::remove_pointer_t<VeltrixGetWavelengthCountFn> veltrix_direct_get_wavelength_count;
__attribute__((visibility("default"))) std::remove_pointer_t<VeltrixGetFullWavelengthDataFn> veltrix_direct_get_full_wavelength_data;
__attribute__((visibility("default"))) std::remove_pointer_t<VeltrixGetFullSpectrumDataFn> veltrix_direct_get_full_spectrum_data;
__attribute__((visibility("default"))) std::remove_pointer_t<VeltrixGetIntegrationTimeFn> veltrix_direct_get_integration_time;
__attribute__((visibility("default"))) std::remove_pointer_t<VeltrixSetIntegrationTimeFn> veltrix_direct_set_integration_time;
__attribute__((visibility("default"))) std::remove_pointer_t<VeltrixGetAverageNumberFn> veltrix_direct_get_average_number;
__attribute__((visibility("default"))) std::remove_pointer_t<VeltrixSetAverageNumberFn> veltrix_direct_set_average_number;
__attribute__((visibility("default"))) std::remove_pointer_t<VeltrixGetTemperatureFn> veltrix_direct_get_temperature;
__attribute__((visibility("default"))) std::remove_pointer_t<VeltrixGetTextFn> veltrix_direct_get_serial_number;
__attribute__((visibility("default"))) std::remove_pointer_t<VeltrixGetTextFn> veltrix_direct_get_device_model;
__attribute__((visibility("default"))) std::remove_pointer_t<VeltrixGetTextFn> veltrix_direct_get_hardware_version;
__attribute__((visibility("default"))) std::remove_pointer_t<VeltrixSetProtocolPreferenceFn> veltrix_direct_set_protocol_preference;
}

// Gives the definitions C linkage and default visibility, so their unmangled names are exported
// from the shared library.
#define VELTRIX_SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace simspectro;

// The operation names the exports pass to enter() for tracing and fault lookup. loadSimSetup
// receives the same list as knownOperations.
const std::vector<std::string> kOperations = {
    "scan_devices", "get_chip_serial_by_index", "open_device_by_chip_serial", "close_all_devices",
    "get_device_info", "get_capabilities", "get_wavelength_count", "get_full_wavelength_data",
    "get_full_spectrum_data", "get_integration_time", "set_integration_time", "get_average_number",
    "set_average_number", "get_temperature", "get_serial_number", "get_device_model", "get_hardware_version",
    "set_protocol_preference",
};

// record() drops the oldest lines once the trace exceeds this many.
constexpr size_t kTraceLimit = 4000;

struct Library {
    std::mutex mutex; // devices, current, preference, stale frames, problems
    std::vector<std::shared_ptr<SimSpectrometer>> devices;
    std::shared_ptr<SimSpectrometer> current;
    int protocolPreference = VELTRIX_DIRECT_PROTOCOL_AUTO;
    bool configured = false;
    std::vector<std::string> problems;
    // A frozen frame per device for the Stale fault, keyed by the device's address; reload clears
    // them whenever the fault rules change.
    std::vector<std::pair<const SimSpectrometer *, std::vector<uint32_t>>> staleFrames;
    FaultTable faults;

    // The trace has its own lock, so record() and veltrix_sim_get_trace never take mutex.
    std::mutex traceMutex;
    std::deque<std::string> trace;
};

// Never destroyed: a thread may still sleep inside a call when the library
// is unloaded or the process ends.
Library &lib()
{
    static Library *library = new Library();
    return *library;
}

std::string settingsFileBesideLibrary()
{
    Dl_info info{};
    // Asks the loader which file holds this very function; that gives the library's own path. An
    // empty result means no default settings file.
    if (dladdr(reinterpret_cast<void *>(&settingsFileBesideLibrary), &info) == 0 || !info.dli_fname)
        return {};
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    // A bare file name without a slash falls back to the current directory.
    path = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    return path + "/VeltrixDirectSim.ini";
}

// Reads the settings again. Call without holding the library's mutex.
void reload(Library &L)
{
    SimSetupOptions options;
    options.envPrefix = "ORVANTA_SIM_VELTRIX_";
    options.defaultSettingsFile = settingsFileBesideLibrary();
    options.knownOperations = kOperations;
    // The settings are read and the time scale set before taking the lock. reload locks mutex
    // itself, and std::mutex is not recursive, so a caller already holding it would deadlock.
    SimSetup setup = loadSimSetup(options);
    setTimeScale(setup.timeScale);

    std::lock_guard<std::mutex> lock(L.mutex);
    std::vector<std::shared_ptr<SimSpectrometer>> devices;
    for (const SimDeviceConfig &config : setup.devices) {
        std::shared_ptr<SimSpectrometer> device;
        // Each new config reuses the first old device with an equal config that no earlier entry
        // has taken. Example: old [A(c1), B(c1)] and new [c1, c1, c2] give [A, B, new]. Unchanged
        // devices keep their light and settings this way.
        for (const auto &old : L.devices) {
            const bool taken = std::find(devices.begin(), devices.end(), old) != devices.end();
            if (!taken && old->config() == config) {
                device = old;
                break;
            }
        }
        devices.push_back(device ? device : std::make_shared<SimSpectrometer>(config));
    }
    L.devices = std::move(devices);
    // The open device is closed when the new list no longer holds it.
    if (L.current && std::find(L.devices.begin(), L.devices.end(), L.current) == L.devices.end())
        L.current.reset();
    // Changed fault rules drop the frozen frames, so a new Stale rule freezes a fresh frame.
    if (setup.faults != L.faults.rules())
        L.staleFrames.clear();
    L.faults.setRules(setup.faults);
    // Problems are printed to stderr only when they differ from the last reading, so repeated
    // scans with the same settings stay quiet.
    if (setup.problems != L.problems) {
        for (const std::string &problem : setup.problems)
            std::fprintf(stderr, "VeltrixDirectSim: %s\n", problem.c_str());
    }
    L.problems = setup.problems;
    L.configured = true;
}

void record(Library &L, std::string line)
{
    std::lock_guard<std::mutex> lock(L.traceMutex);
    L.trace.push_back(std::move(line));
    while (L.trace.size() > kTraceLimit)
        L.trace.pop_front();
}

// The settings are read once, at the first call of any export.
void ensureConfigured(Library &L)
{
    // The flag is read under the lock, and reload is called after the lock is released because
    // reload takes it itself.
    bool configured = false;
    {
        std::lock_guard<std::mutex> lock(L.mutex);
        configured = L.configured;
    }
    if (!configured)
        reload(L);
}

// Every export starts here: settings read once, the call recorded and
// counted, and an injected fault carried out (a crash or exception does not
// come back; a hang comes back when it ends and the call then goes on).
// Returns the rule the export itself has to honour.
std::optional<FaultRule> enter(const char *operation, std::string traceLine)
{
    // Order per call: settings, trace line, fault. The call is therefore traced even when the
    // fault then crashes, hangs or returns a status.
    Library &L = lib();
    ensureConfigured(L);
    record(L, std::move(traceLine));
    std::optional<FaultRule> rule = L.faults.hit(operation);
    if (!rule)
        return std::nullopt;
    performFault(*rule);
    // After a hang the call goes on as if no rule had matched.
    if (rule->action == FaultAction::Hang)
        return std::nullopt;
    return rule;
}

bool is(const std::optional<FaultRule> &rule, FaultAction action)
{
    return rule && rule->action == action;
}

std::shared_ptr<SimSpectrometer> currentDevice()
{
    Library &L = lib();
    std::lock_guard<std::mutex> lock(L.mutex);
    // Returns a shared copy, so the device stays alive for the rest of the call even if a scan or
    // close drops it meanwhile.
    return L.current;
}

// A C string into a buffer of `size` bytes, cut to fit, always terminated.
void copyText(char *buffer, int32_t size, const std::string &text)
{
    // size must be positive, and callers check that. Example: size 8 and text "ABCDEFGHIJ" store
    // "ABCDEFG" and a terminator.
    const size_t n = std::min(text.size(), static_cast<size_t>(size) - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// A fixed-size record field: terminated only when the text is shorter.
void copyField(char *field, size_t size, const std::string &text)
{
    // The whole field is zeroed first, so a shorter text is padded with zeros.
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size));
}

// A frame in the library's 16-bit format.
void copyFrame(const std::vector<uint32_t> &frame, uint16_t *buffer)
{
    // Counts above the 16-bit range saturate, e.g. 70000 is stored as 65535.
    for (size_t i = 0; i < frame.size(); ++i)
        buffer[i] = static_cast<uint16_t>(std::min<uint32_t>(frame[i], 65535u));
}

// Whether the device's settings list this info field among those reported empty.
bool blank(const SimSpectrometer &device, const char *field)
{
    const auto &fields = device.config().infoBlank;
    return std::find(fields.begin(), fields.end(), field) != fields.end();
}

int32_t textExport(const char *operation, char *buffer, int32_t size,
                   std::string (*pick)(const SimSpectrometer &))
{
    // A Status fault is returned before the arguments are checked, so it wins even over a null
    // buffer.
    const auto rule = enter(operation, operation);
    if (is(rule, FaultAction::Status))
        return rule->status;
    if (!buffer || size <= 0)
        return VELTRIX_DIRECT_ERR_INVALID_PARAMETER;
    const auto device = currentDevice();
    if (!device)
        return VELTRIX_DIRECT_ERR_NOT_OPEN;
    if (!is(rule, FaultAction::NoWrite))
        copyText(buffer, size, pick(*device));
    return VELTRIX_DIRECT_OK;
}

} // namespace

#ifndef VELTRIX_SIM_WITHOUT_scan_devices
VELTRIX_SIM_EXPORT int32_t veltrix_direct_scan_devices(void)
{
    Library &L = lib();
    // Every scan reads the settings anew before entering, so the trace line and any fault already
    // follow the new settings.
    reload(L);
    const auto rule = enter("scan_devices", "scan_devices");
    if (is(rule, FaultAction::Status))
        return rule->status;
    std::lock_guard<std::mutex> lock(L.mutex);
    // The result is the device count, which is 0 when none is configured.
    return static_cast<int32_t>(L.devices.size());
}
#endif

#ifndef VELTRIX_SIM_WITHOUT_get_chip_serial_by_index
VELTRIX_SIM_EXPORT int32_t veltrix_direct_get_chip_serial_by_index(int32_t index, char *buffer, int32_t bufferSize)
{
    const auto rule = enter("get_chip_serial_by_index", "get_chip_serial_by_index(" + std::to_string(index) + ")");
    if (is(rule, FaultAction::Status))
        return rule->status;
    if (!buffer || bufferSize <= 0)
        return VELTRIX_DIRECT_ERR_INVALID_PARAMETER;
    Library &L = lib();
    std::lock_guard<std::mutex> lock(L.mutex);
    // The lock stays held while the serial is copied, so a concurrent scan cannot swap the list
    // under the index.
    if (index < 0 || index >= static_cast<int32_t>(L.devices.size()))
        return VELTRIX_DIRECT_ERR_NO_DEVICE;
    if (!is(rule, FaultAction::NoWrite))
        copyText(buffer, bufferSize, L.devices[static_cast<size_t>(index)]->config().chipSerial);
    return VELTRIX_DIRECT_OK;
}
#endif

#ifndef VELTRIX_SIM_WITHOUT_open_device_by_chip_serial
VELTRIX_SIM_EXPORT int32_t veltrix_direct_open_device_by_chip_serial(const char *chipSerial)
{
    const auto rule = enter("open_device_by_chip_serial",
                            std::string("open_device_by_chip_serial(") + (chipSerial ? chipSerial : "null") + ")");
    if (is(rule, FaultAction::Status))
        return rule->status;
    if (!chipSerial)
        return VELTRIX_DIRECT_ERR_INVALID_PARAMETER;
    Library &L = lib();
    std::lock_guard<std::mutex> lock(L.mutex);
    // The first device with this chip serial becomes current, and opening another device replaces
    // it.
    for (const auto &device : L.devices) {
        if (device->config().chipSerial == chipSerial) {
            L.current = device;
            return VELTRIX_DIRECT_OK;
        }
    }
    return VELTRIX_DIRECT_ERR_NO_DEVICE;
}
#endif

#ifndef VELTRIX_SIM_WITHOUT_close_all_devices
VELTRIX_SIM_EXPORT void veltrix_direct_close_all_devices(void)
{
    const auto rule = enter("close_all_devices", "close_all_devices");
    // The export returns void, so a Status fault can only skip the close.
    if (is(rule, FaultAction::Status))
        return;
    Library &L = lib();
    std::lock_guard<std::mutex> lock(L.mutex);
    // Only the current device is dropped; the scanned devices and their state remain.
    L.current.reset();
}
#endif

#ifndef VELTRIX_SIM_WITHOUT_get_device_info
VELTRIX_SIM_EXPORT int32_t veltrix_direct_get_device_info(VeltrixDirectDeviceInfo *info)
{
    const auto rule = enter("get_device_info", "get_device_info");
    if (is(rule, FaultAction::Status))
        return rule->status;
    if (!info)
        return VELTRIX_DIRECT_ERR_INVALID_PARAMETER;
    const auto device = currentDevice();
    if (!device)
        return VELTRIX_DIRECT_ERR_NOT_OPEN;
    if (is(rule, FaultAction::NoWrite))
        return VELTRIX_DIRECT_OK;
    const SimDeviceConfig &c = device->config();
    // The reserved field receives the size of the record.
    info->reserved = static_cast<int32_t>(sizeof(VeltrixDirectDeviceInfo));
    // A field listed as blank reports 0 or an empty text, while the protocol is never blanked.
    info->capabilities = blank(*device, "capabilities") ? 0u : c.capabilities;
    copyField(info->protocol, sizeof info->protocol, c.protocol);
    copyField(info->model, sizeof info->model, blank(*device, "model") ? std::string() : c.model);
    copyField(info->serialNumber, sizeof info->serialNumber, blank(*device, "serial") ? std::string() : c.serial);
    copyField(info->hardwareVersion, sizeof info->hardwareVersion,
              blank(*device, "hardware") ? std::string() : c.hardwareVersion);
    return VELTRIX_DIRECT_OK;
}
#endif

#ifndef VELTRIX_SIM_WITHOUT_get_capabilities
VELTRIX_SIM_EXPORT int32_t veltrix_direct_get_capabilities(uint32_t *bits)
{
    const auto rule = enter("get_capabilities", "get_capabilities");
    if (is(rule, FaultAction::Status))
        return rule->status;
    if (!bits)
        return VELTRIX_DIRECT_ERR_INVALID_PARAMETER;
    const auto device = currentDevice();
    if (!device)
        return VELTRIX_DIRECT_ERR_NOT_OPEN;
    if (!is(rule, FaultAction::NoWrite))
        *bits = device->config().capabilities;
    return VELTRIX_DIRECT_OK;
}
#endif

#ifndef VELTRIX_SIM_WITHOUT_get_wavelength_count
VELTRIX_SIM_EXPORT int32_t veltrix_direct_get_wavelength_count(uint16_t *pixels)
{
    const auto rule = enter("get_wavelength_count", "get_wavelength_count");
    if (is(rule, FaultAction::Status))
        return rule->status;
    if (!pixels)
        return VELTRIX_DIRECT_ERR_INVALID_PARAMETER;
    const auto device = currentDevice();
    if (!device)
        return VELTRIX_DIRECT_ERR_NOT_OPEN;
    if (!is(rule, FaultAction::NoWrite))
        *pixels = static_cast<uint16_t>(device->pixels());
    return VELTRIX_DIRECT_OK;
}
#endif

#ifndef VELTRIX_SIM_WITHOUT_get_full_wavelength_data
VELTRIX_SIM_EXPORT int32_t veltrix_direct_get_full_wavelength_data(double *buffer, uint32_t capacity)
{
    const auto rule = enter("get_full_wavelength_data", "get_full_wavelength_data(" + std::to_string(capacity) + ")");
    if (is(rule, FaultAction::Status))
        return rule->status;
    if (!buffer)
        return VELTRIX_DIRECT_ERR_INVALID_PARAMETER;
    const auto device = currentDevice();
    if (!device)
        return VELTRIX_DIRECT_ERR_NOT_OPEN;
    const std::vector<double> &axis = device->wavelengths();
    // The buffer must hold the whole axis, and exactly axis.size() values are written.
    if (capacity < axis.size())
        return VELTRIX_DIRECT_ERR_INVALID_PARAMETER;
    if (!is(rule, FaultAction::NoWrite))
        std::copy(axis.begin(), axis.end(), buffer);
    return VELTRIX_DIRECT_OK;
}
#endif

#ifndef VELTRIX_SIM_WITHOUT_get_full_spectrum_data
VELTRIX_SIM_EXPORT int32_t veltrix_direct_get_full_spectrum_data(uint16_t *buffer, uint32_t capacity)
{
    const auto rule = enter("get_full_spectrum_data", "get_full_spectrum_data(" + std::to_string(capacity) + ")");
    if (is(rule, FaultAction::Status))
        return rule->status;
    if (!buffer)
        return VELTRIX_DIRECT_ERR_INVALID_PARAMETER;
    const auto device = currentDevice();
    if (!device)
        return VELTRIX_DIRECT_ERR_NOT_OPEN;
    if (capacity < static_cast<uint32_t>(device->pixels()))
        return VELTRIX_DIRECT_ERR_INVALID_PARAMETER;

    Library &L = lib();
    // The first Stale call for a device takes a real frame and stores it. Every later Stale call
    // returns that same frame until the fault rules change.
    if (is(rule, FaultAction::Stale)) {
        std::vector<uint32_t> frame;
        {
            std::lock_guard<std::mutex> lock(L.mutex);
            // When several stored entries belong to the device, the last one wins.
            for (const auto &[owner, stored] : L.staleFrames) {
                if (owner == device.get())
                    frame = stored;
            }
        }
        if (frame.empty()) {
            // The frame is acquired without the lock, which is taken only to store it.
            frame = device->acquire();
            std::lock_guard<std::mutex> lock(L.mutex);
            L.staleFrames.emplace_back(device.get(), frame);
        } else {
            // The frozen frame still takes the exposure's time.
            sleepMicros(static_cast<uint64_t>(device->integrationUs()) * std::max(1, device->averaging()));
        }
        // A Stale rule always writes the buffer, so NoWrite does not apply on this path.
        copyFrame(frame, buffer);
        return VELTRIX_DIRECT_OK;
    }
    const std::vector<uint32_t> frame = device->acquire();
    if (!is(rule, FaultAction::NoWrite))
        copyFrame(frame, buffer);
    return VELTRIX_DIRECT_OK;
}
#endif

#ifndef VELTRIX_SIM_WITHOUT_get_integration_time
VELTRIX_SIM_EXPORT int32_t veltrix_direct_get_integration_time(uint32_t *micros)
{
    const auto rule = enter("get_integration_time", "get_integration_time");
    if (is(rule, FaultAction::Status))
        return rule->status;
    if (!micros)
        return VELTRIX_DIRECT_ERR_INVALID_PARAMETER;
    const auto device = currentDevice();
    if (!device)
        return VELTRIX_DIRECT_ERR_NOT_OPEN;
    if (!is(rule, FaultAction::NoWrite))
        *micros = device->integrationUs();
    return VELTRIX_DIRECT_OK;
}
#endif

#ifndef VELTRIX_SIM_WITHOUT_set_integration_time
VELTRIX_SIM_EXPORT int32_t veltrix_direct_set_integration_time(uint32_t micros)
{
    const auto rule = enter("set_integration_time", "set_integration_time(" + std::to_string(micros) + ")");
    if (is(rule, FaultAction::Status))
        return rule->status;
    const auto device = currentDevice();
    if (!device)
        return VELTRIX_DIRECT_ERR_NOT_OPEN;
    // A NoWrite rule reports success without applying the value.
    if (is(rule, FaultAction::NoWrite))
        return VELTRIX_DIRECT_OK;
    // A value the device refuses is reported as an invalid parameter.
    return device->setIntegrationUs(micros) ? VELTRIX_DIRECT_OK : VELTRIX_DIRECT_ERR_INVALID_PARAMETER;
}
#endif

#ifndef VELTRIX_SIM_WITHOUT_get_average_number
VELTRIX_SIM_EXPORT int32_t veltrix_direct_get_average_number(uint8_t *scans)
{
    const auto rule = enter("get_average_number", "get_average_number");
    if (is(rule, FaultAction::Status))
        return rule->status;
    if (!scans)
        return VELTRIX_DIRECT_ERR_INVALID_PARAMETER;
    const auto device = currentDevice();
    if (!device)
        return VELTRIX_DIRECT_ERR_NOT_OPEN;
    if (!is(rule, FaultAction::NoWrite))
        *scans = static_cast<uint8_t>(device->averaging());
    return VELTRIX_DIRECT_OK;
}
#endif

#ifndef VELTRIX_SIM_WITHOUT_set_average_number
VELTRIX_SIM_EXPORT int32_t veltrix_direct_set_average_number(uint8_t scans)
{
    const auto rule = enter("set_average_number", "set_average_number(" + std::to_string(scans) + ")");
    if (is(rule, FaultAction::Status))
        return rule->status;
    const auto device = currentDevice();
    if (!device)
        return VELTRIX_DIRECT_ERR_NOT_OPEN;
    if (is(rule, FaultAction::NoWrite))
        return VELTRIX_DIRECT_OK;
    // Like the integration time: a value the device refuses becomes an invalid parameter.
    return device->setAveraging(scans) ? VELTRIX_DIRECT_OK : VELTRIX_DIRECT_ERR_INVALID_PARAMETER;
}
#endif

#ifndef VELTRIX_SIM_WITHOUT_get_temperature
VELTRIX_SIM_EXPORT int32_t veltrix_direct_get_temperature(float *celsius)
{
    const auto rule = enter("get_temperature", "get_temperature");
    if (is(rule, FaultAction::Status))
        return rule->status;
    if (!celsius)
        return VELTRIX_DIRECT_ERR_INVALID_PARAMETER;
    const auto device = currentDevice();
    if (!device)
        return VELTRIX_DIRECT_ERR_NOT_OPEN;
    // Without the temperature capability bit the call fails before any fault's NoWrite is
    // considered.
    if (!(device->config().capabilities & VELTRIX_DIRECT_CAP_TEMPERATURE))
        return VELTRIX_DIRECT_ERR_NOT_SUPPORTED;
    if (!is(rule, FaultAction::NoWrite))
        *celsius = static_cast<float>(device->temperatureC());
    return VELTRIX_DIRECT_OK;
}
#endif

#ifndef VELTRIX_SIM_WITHOUT_get_serial_number
VELTRIX_SIM_EXPORT int32_t veltrix_direct_get_serial_number(char *buffer, int32_t bufferSize)
{
    return textExport("get_serial_number", buffer, bufferSize,
                      [](const SimSpectrometer &d) { return d.config().serial; });
}
#endif

#ifndef VELTRIX_SIM_WITHOUT_get_device_model
VELTRIX_SIM_EXPORT int32_t veltrix_direct_get_device_model(char *buffer, int32_t bufferSize)
{
    return textExport("get_device_model", buffer, bufferSize,
                      [](const SimSpectrometer &d) { return d.config().model; });
}
#endif

#ifndef VELTRIX_SIM_WITHOUT_get_hardware_version
VELTRIX_SIM_EXPORT int32_t veltrix_direct_get_hardware_version(char *buffer, int32_t bufferSize)
{
    return textExport("get_hardware_version", buffer, bufferSize,
                      [](const SimSpectrometer &d) { return d.config().hardwareVersion; });
}
#endif

#ifndef VELTRIX_SIM_WITHOUT_set_protocol_preference
VELTRIX_SIM_EXPORT int32_t veltrix_direct_set_protocol_preference(int32_t preference)
{
    const auto rule = enter("set_protocol_preference", "set_protocol_preference(" + std::to_string(preference) + ")");
    if (is(rule, FaultAction::Status))
        return rule->status;
    // Only values from AUTO to NIR_LEGACY are accepted; anything outside leaves the stored
    // preference unchanged.
    if (preference < VELTRIX_DIRECT_PROTOCOL_AUTO || preference > VELTRIX_DIRECT_PROTOCOL_NIR_LEGACY)
        return VELTRIX_DIRECT_ERR_INVALID_PARAMETER;
    Library &L = lib();
    std::lock_guard<std::mutex> lock(L.mutex);
    L.protocolPreference = preference;
    return VELTRIX_DIRECT_OK;
}
#endif

namespace {
// Returns the full length even when the text was cut, so a caller can pass a null buffer first and
// then retry with length + 1 bytes.
int32_t copyOut(const std::string &text, char *buffer, int32_t size)
{
    if (buffer && size > 0)
        copyText(buffer, size, text);
    return static_cast<int32_t>(text.size());
}
} // namespace

// The calls made so far, oldest first, one per line; returns the full length.
VELTRIX_SIM_EXPORT int32_t veltrix_sim_get_trace(char *buffer, int32_t bufferSize)
{
    // The test exports bypass enter(), so they are neither traced nor subject to faults.
    Library &L = lib();
    std::string text;
    {
        std::lock_guard<std::mutex> lock(L.traceMutex);
        for (const std::string &line : L.trace)
            text += line + "\n";
    }
    return copyOut(text, buffer, bufferSize);
}

VELTRIX_SIM_EXPORT void veltrix_sim_clear_trace(void)
{
    Library &L = lib();
    std::lock_guard<std::mutex> lock(L.traceMutex);
    L.trace.clear();
}

// What the last reading of the settings ignored, one problem per line.
VELTRIX_SIM_EXPORT int32_t veltrix_sim_get_problems(char *buffer, int32_t bufferSize)
{
    // Nothing is read here; before any export has read the settings the list is empty.
    Library &L = lib();
    std::string text;
    {
        std::lock_guard<std::mutex> lock(L.mutex);
        for (const std::string &line : L.problems)
            text += line + "\n";
    }
    return copyOut(text, buffer, bufferSize);
}

// Puts another light in front of the device with this serial number, as an
// operator covers the entrance for a dark or switches a lamp on: `source` in
// the text form of makeSource ("dark", "stdlamp", ...). The device keeps its
// settings; a later scan keeps the light as long as the device's settings are
// unchanged. 0 on success, -1 for an unknown serial, -2 for a malformed
// source (nothing changes then).
VELTRIX_SIM_EXPORT int32_t veltrix_sim_set_source(const char *serial, const char *source)
{
    if (!serial || !source)
        return -2;
    std::string error;
    // The source is parsed before any lookup, so a malformed text changes nothing.
    SourcePtr light = makeSource(source, &error);
    if (!light)
        return -2;
    Library &L = lib();
    // Reads the settings if no export has yet, so the configured devices exist.
    ensureConfigured(L);
    std::shared_ptr<SimSpectrometer> device;
    {
        std::lock_guard<std::mutex> lock(L.mutex);
        for (const auto &candidate : L.devices) {
            // Matches the serial number, not the chip serial; when several devices share it, the
            // last one gets the light.
            if (candidate->config().serial == serial)
                device = candidate;
        }
    }
    if (!device)
        return -1;
    // The light is set on the device object itself, which a later scan keeps as long as its config
    // is unchanged.
    device->setSource(std::move(light));
    return 0;
}
