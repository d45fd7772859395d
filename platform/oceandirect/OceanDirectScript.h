#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// What stands behind our OceanDirect SDK layer (OceanDirectAPI.h): a set of
// devices and the rules of how their calls behave. The program runs on the
// normal-mode set (simulated Ocean devices from a setting, see
// OceanDirectSimulation.h); a test installs a script of its own with
// installScript() and can then make any call report a status, throw, return
// a chosen result, let a device vanish, or take the SDK or its cooler
// singleton away.
namespace oceandirect {
namespace layer {

// The statuses the layer reports by itself. Their texts come back through
// OceanDirectAPI::getErrorString.
enum Status : int {
    StatusOk = 0,
    StatusNoSuchDevice = 1,   // "No device with this ID"
    StatusNotOpen = 2,        // "Device is not open"
    StatusNotSupported = 3,   // "Operation not supported by this device"
    StatusOutOfRange = 4,     // "Value out of range"
    StatusNoResponse = 5,     // "Device does not respond"
};

// Rules that name no device apply to every device (and to the calls that
// take none).
inline constexpr int32_t AnyDevice = std::numeric_limits<int32_t>::min();

// A live device behind a script entry (the program's simulated devices). The
// layer checks a setting against the entry's limits first, then hands it to
// the model; a false answer is reported as StatusOutOfRange. The cooler's
// temperature is read from it and it takes the frames. Every member but
// acquire() is called under the script's lock and must be quick.
class DeviceModel
{
public:
    virtual ~DeviceModel() = default;
    virtual bool setIntegrationMicros(uint32_t micros) = 0;
    virtual bool setScansToAverage(int scans) = 0;
    virtual bool setElectricDark(bool enabled) = 0;
    virtual bool setTecEnabled(bool enabled) = 0;
    virtual bool setTecSetpointC(float celsius) = 0;
    virtual float temperatureC() = 0;
    // One frame with the settings in force; takes as long as the exposure.
    virtual std::vector<double> acquire() = 0;
};

struct Device;
// Makes one frame for a device in its current state (integration time,
// averaging, electric dark, cooler). Called without the layer's lock held,
// so it may take as long as a real exposure.
using SpectrumSource = std::function<std::vector<double>(const Device &device)>;

struct Device {
    int32_t id = 0;
    std::string model;
    std::string serial;
    std::vector<double> wavelengths;
    // Pixels the device reports; -1: as many as wavelengths.
    int spectrumLength = -1;
    // The frame read when no source is set; empty: zeros, one per pixel.
    // Written as it is (up to the caller's capacity), so a frame of another
    // length than the pixel count comes back with that length.
    std::vector<double> frame;
    SpectrumSource source;
    // When set, it keeps the settings and takes the frames (see DeviceModel).
    std::shared_ptr<DeviceModel> live;

    uint32_t integrationMicros = 100000;
    uint32_t minimumMicros = 1000;
    uint32_t minimumAveragingMicros = 1000;
    uint32_t maximumMicros = 65000000;
    uint32_t incrementMicros = 1;
    int scansToAverage = 1;
    int maximumScansToAverage = 5000;

    // What isFeatureEnabled answers; the cooler itself works when hasTec.
    bool thermoElectricFeature = false;
    bool temperatureFeature = false;
    bool hasTec = false;
    bool tecEnabled = false;
    float tecSetpointC = 10.0f;
    float temperatureC = 22.0f;

    bool hasElectricDark = true;
    bool electricDark = false;

    // Kept by the layer.
    bool open = false;
    bool present = true;

    int pixelCount() const
    {
        return spectrumLength >= 0 ? spectrumLength : static_cast<int>(wavelengths.size());
    }
};

// One call as the layer saw it: the operation, the device (AnyDevice for
// calls without one), its arguments (a set value, a feature id, a buffer's
// capacity, the two numbers of openDevice; else 0) and the status it reported.
struct Call {
    std::string name;
    int32_t deviceId = AnyDevice;
    double value = 0;
    double extra = 0;
    int status = 0;
};

class Script
{
public:
    Script();

    // Devices, listed in the order they were added.
    void addDevice(const Device &device);
    void removeAllDevices();
    // The device disappears (unplugged): it is no longer listed and every call
    // naming it reports StatusNoResponse. reconnect() brings it back, closed.
    void vanish(int32_t id);
    void reconnect(int32_t id);
    // A copy of the device as it is now; nullopt for an unknown id.
    std::optional<Device> device(int32_t id) const;
    // Changes a device in place (false for an unknown id).
    bool updateDevice(int32_t id, const std::function<void(Device &)> &change);

    // getInstance() gives null while the API is absent.
    void setApiPresent(bool present);
    bool apiPresent() const;
    // ThermoElectricAPI::getInstance() gives null while the singleton is absent.
    void setTecSingletonPresent(bool present);
    bool tecSingletonPresent() const;

    // Error texts for getErrorString; an empty text reports length 0.
    void setErrorText(int status, const std::string &text);

    // The call `name` (the method's name, e.g. "getSpectrum") reports `status`
    // for `times` calls (-1: until cleared). A status of 10000 or more is a
    // warning: the call is still carried out. Any other non-zero status
    // leaves the device untouched and returns 0 / false.
    void failCall(const std::string &name, int status, int32_t deviceId = AnyDevice, int times = -1);
    // The call throws std::runtime_error (or, with nonStandard, an int).
    void throwOnCall(const std::string &name, int32_t deviceId = AnyDevice, int times = -1,
                     bool nonStandard = false);
    // The call, carried out as usual, returns `value` instead of its result.
    void overrideResult(const std::string &name, int64_t value, int32_t deviceId = AnyDevice);
    void clearRules();
    // Asked at every call after the rules (without the script's lock held,
    // so it may sleep or throw): a non-zero status it returns is reported as
    // a failCall status would be. The normal mode's injected faults use it.
    using CallHook = std::function<int(const std::string &name)>;
    void setCallHook(CallHook hook);
    CallHook callHook() const;

    // Calls are recorded while recording is on (the default; the program's
    // normal-mode set keeps it off).
    void setRecording(bool on);
    std::vector<Call> calls() const;
    std::vector<Call> calls(const std::string &name) const;
    void clearCalls();
    int shutdownCount() const;

    // ---- used by the layer's API implementation ----------------------------
    struct Outcome {
        int status = 0;                // what the call reports
        bool carryOut = true;          // false: do nothing, return the default
        bool throws = false;
        bool nonStandard = false;
        std::optional<int64_t> result; // replaces the call's result
        size_t callIndex = static_cast<size_t>(-1);
    };
    // Applies the rules to one call and records it. Takes the lock itself.
    Outcome begin(const std::string &name, int32_t deviceId, double value, double extra = 0);
    // Updates the status recorded for the call (the device's own status).
    void finish(const Outcome &outcome, int status);
    std::mutex &mutex() const { return m_mutex; }
    // Under mutex(): the device, or null.
    Device *findLocked(int32_t id);
    std::vector<Device> &devicesLocked() { return m_devices; }
    std::optional<std::string> errorTextLocked(int status) const;
    void shutdownLocked();

private:
    struct Rule {
        std::string name;
        int32_t deviceId = AnyDevice;
        int status = 0;
        bool throws = false;
        bool nonStandard = false;
        std::optional<int64_t> result;
        int remaining = -1;
    };

    mutable std::mutex m_mutex;
    std::vector<Device> m_devices;
    std::vector<Rule> m_rules;
    std::vector<Call> m_calls;
    std::vector<std::pair<int, std::string>> m_errorTexts;
    bool m_apiPresent = true;
    bool m_tecSingletonPresent = true;
    int m_shutdowns = 0;
    bool m_recording = true;
    CallHook m_hook;
};

// Puts `script` behind the SDK layer; null goes back to the normal mode.
void installScript(std::shared_ptr<Script> script);
// The script behind the layer now (the normal-mode set when none is
// installed; it is made on first use and dropped by shutdown()).
std::shared_ptr<Script> currentScript();
// What OceanDirectAPI::shutdown() does to the script: closes every device
// and counts the shutdown; the normal-mode set is dropped.
void endSession(const std::shared_ptr<Script> &script);

// Installs a script for the lifetime of this object and restores the normal
// mode afterwards (tests).
class ScopedScript
{
public:
    explicit ScopedScript(std::shared_ptr<Script> script = std::make_shared<Script>());
    ~ScopedScript();
    Script *operator->() const { return m_script.get(); }
    Script &operator*() const { return *m_script; }
    const std::shared_ptr<Script> &get() const { return m_script; }

private:
    std::shared_ptr<Script> m_script;
};

} // namespace layer
} // namespace oceandirect
