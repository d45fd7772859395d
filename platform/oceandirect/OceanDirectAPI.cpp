/*
 * Serves the OceanDirect spectrometer and thermo-electric cooler calls from the current layer
 * script instead of hardware. Every call first goes through enter(), where the script may throw,
 * force a status or result, or skip the work. Device calls then go through deviceCall(), which
 * finds the device under the script's mutex, checks that it is present or open, runs the body, and
 * reports any failing status back with script->finish(). In deviceCall and the counting and
 * copying calls, a result forced by the script replaces the computed one. Devices with a live
 * backend pass each setting to it and store the value only when it accepts.
 */
#include "platform/oceandirect/OceanDirectAPI.h"

#include "platform/oceandirect/OceanDirectScript.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace oceandirect {
namespace api {

// Makes the two singletons; they live for the whole process, so a pointer
// taken before a shutdown() never dangles.
struct InstanceHolder {
    // Function-local statics are built on first call, and C++ makes that initialization happen
    // once even when two threads call at the same time.
    static OceanDirectAPI &api()
    {
        static OceanDirectAPI instance;
        return instance;
    }
    static ThermoElectricAPI &tec()
    {
        static ThermoElectricAPI instance;
        return instance;
    }
};

namespace {

using layer::Device;
using layer::Script;

// A null errorCode is allowed; the status is then dropped.
void setStatus(int *errorCode, int status)
{
    if (errorCode)
        *errorCode = status;
}

// Applies the script's rules to a call: throws when told to, else the outcome.
Script::Outcome enter(Script &script, const char *name, int32_t deviceId, double value, double extra = 0)
{
    // With nonStandard set, the scripted failure throws an int, which is not derived from
    // std::exception, so a caller catching only std::exception does not catch it.
    Script::Outcome outcome = script.begin(name, deviceId, value, extra);
    if (outcome.throws) {
        if (outcome.nonStandard)
            throw 42;
        throw std::runtime_error(std::string("OceanDirect layer: scripted failure in ") + name);
    }
    // The hook only adds a status when the rules set none. A hook status of 10000 or more still
    // lets the call carry out, while a lower one skips it; either is reported to the script
    // through finish().
    if (const Script::CallHook hook = script.callHook()) {
        const int status = hook(name);
        if (status != 0 && outcome.status == 0) {
            outcome.status = status;
            outcome.carryOut = status >= 10000;
            script.finish(outcome, status);
        }
    }
    return outcome;
}

enum class Needs { Present, Open };

// The checks run in this order. A missing device reports StatusNoSuchDevice even when Open is
// needed, and an absent device reports StatusNoResponse before its open state is looked at.
int checkDevice(const Device *device, Needs needs)
{
    if (!device)
        return layer::StatusNoSuchDevice;
    if (!device->present)
        return layer::StatusNoResponse;
    if (needs == Needs::Open && !device->open)
        return layer::StatusNotOpen;
    return layer::StatusOk;
}

// One device call: rules first, then `body` on the device under the
// script's lock. `body` returns the result and may set a status of its own.
template <typename R, typename Body>
R deviceCall(const char *name, int32_t deviceId, int *errorCode, double value, Needs needs, R fallback,
             Body body, double extra = 0)
{
    // errorCode first gets the script's status and is overwritten only by a failing device check
    // or body. Example: a body that sets StatusNotSupported has its result reset to fallback, and
    // that status is stored and reported to the script. The lock is released before finish() runs.
    const auto script = layer::currentScript();
    const Script::Outcome outcome = enter(*script, name, deviceId, value, extra);
    setStatus(errorCode, outcome.status);
    R result = fallback;
    if (outcome.carryOut) {
        int status = layer::StatusOk;
        {
            std::lock_guard lock(script->mutex());
            Device *device = script->findLocked(deviceId);
            status = checkDevice(device, needs);
            if (status == layer::StatusOk)
                result = body(*device, status);
        }
        if (status != layer::StatusOk) {
            result = fallback;
            setStatus(errorCode, status);
            script->finish(outcome, status);
        }
    }
    // A forced result wins even when the call failed or was not carried out.
    if (outcome.result)
        result = static_cast<R>(*outcome.result);
    return result;
}

int copyText(const std::string &text, char *buffer, int bufferLength)
{
    // Copies at most bufferLength characters and adds '\0' only when room is left. Six characters
    // fill a 6-byte buffer with no terminator, while a 10-byte buffer takes the six plus a
    // terminator. The return value counts the characters copied, terminator excluded.
    if (!buffer || bufferLength <= 0)
        return 0;
    const int n = std::min<int>(static_cast<int>(text.size()), bufferLength);
    std::memcpy(buffer, text.data(), static_cast<size_t>(n));
    if (n < bufferLength)
        buffer[n] = '\0';
    return n;
}

int copyValues(const std::vector<double> &values, double *buffer, int bufferLength)
{
    if (!buffer || bufferLength <= 0)
        return 0;
    // Values beyond bufferLength are dropped, and the rest of a larger buffer is left untouched.
    const int n = std::min<int>(static_cast<int>(values.size()), bufferLength);
    std::copy_n(values.begin(), n, buffer);
    return n;
}

} // namespace

// ---- OceanDirectAPI ---------------------------------------------------------

OceanDirectAPI *OceanDirectAPI::getInstance()
{
    const auto script = layer::currentScript();
    // The rules run but their status is not passed on. Only the script's apiPresent flag decides
    // between null and the singleton.
    enter(*script, "getInstance", layer::AnyDevice, 0);
    if (!script->apiPresent())
        return nullptr;
    return &InstanceHolder::api();
}

void OceanDirectAPI::shutdown()
{
    const auto script = layer::currentScript();
    enter(*script, "shutdown", layer::AnyDevice, 0);
    // Only the script's session ends; the singleton object is not destroyed here.
    layer::endSession(script);
}

int OceanDirectAPI::findDevices()
{
    const auto script = layer::currentScript();
    const Script::Outcome outcome = enter(*script, "findDevices", layer::AnyDevice, 0);
    // The rules run first, outside the lock. Present devices are then counted under the lock so
    // the list cannot change mid-count.
    std::lock_guard lock(script->mutex());
    int found = 0;
    for (const Device &d : script->devicesLocked())
        found += d.present ? 1 : 0;
    return outcome.result ? static_cast<int>(*outcome.result) : found;
}

int OceanDirectAPI::getNumberOfDeviceIDs()
{
    const auto script = layer::currentScript();
    const Script::Outcome outcome = enter(*script, "getNumberOfDeviceIDs", layer::AnyDevice, 0);
    std::lock_guard lock(script->mutex());
    int count = 0;
    for (const Device &d : script->devicesLocked())
        count += d.present ? 1 : 0;
    return outcome.result ? static_cast<int>(*outcome.result) : count;
}

// Writes the ids of present devices in list order until maxIds are written; a null ids pointer
// writes none and returns 0. Example: three present devices with maxIds 2 write the first two ids
// and return 2.
int OceanDirectAPI::getDeviceIDs(int32_t *ids, unsigned int maxIds)
{
    const auto script = layer::currentScript();
    const Script::Outcome outcome = enter(*script, "getDeviceIDs", layer::AnyDevice, maxIds);
    std::lock_guard lock(script->mutex());
    int written = 0;
    for (const Device &d : script->devicesLocked()) {
        if (!d.present)
            continue;
        if (!ids || static_cast<unsigned int>(written) >= maxIds)
            break;
        ids[written++] = d.id;
    }
    return outcome.result ? static_cast<int>(*outcome.result) : written;
}

void OceanDirectAPI::openDevice(int32_t deviceId, int *errorCode, int openMode, int timeoutMs)
{
    // Only Present is required, so a closed device can be opened and opening an open one succeeds
    // again. openMode reaches the script as the value and timeoutMs as the extra; neither changes
    // the device.
    deviceCall<int>(
        "openDevice", deviceId, errorCode, openMode, Needs::Present, 0,
        [&](Device &d, int &) {
            d.open = true;
            return 0;
        },
        timeoutMs);
}

void OceanDirectAPI::closeDevice(int32_t deviceId, int *errorCode)
{
    // Open is required, so closing a device that is not open reports StatusNotOpen.
    deviceCall<int>("closeDevice", deviceId, errorCode, 0, Needs::Open, 0, [](Device &d, int &) {
        d.open = false;
        return 0;
    });
}

int OceanDirectAPI::getDeviceModelText(int32_t deviceId, int *errorCode, char *buffer, int bufferLength)
{
    return deviceCall<int>("getDeviceModelText", deviceId, errorCode, 0, Needs::Open, 0,
                           [&](Device &d, int &) { return copyText(d.model, buffer, bufferLength); });
}

int OceanDirectAPI::getSerialNumber(int32_t deviceId, int *errorCode, char *buffer, int bufferLength)
{
    return deviceCall<int>("getSerialNumber", deviceId, errorCode, 0, Needs::Open, 0,
                           [&](Device &d, int &) { return copyText(d.serial, buffer, bufferLength); });
}

bool OceanDirectAPI::isFeatureEnabled(int32_t deviceId, int *errorCode, int featureId)
{
    // Only the thermo-electric and temperature feature ids are known. Any other id returns false
    // with no error status.
    return deviceCall<bool>("isFeatureEnabled", deviceId, errorCode, featureId, Needs::Open, false,
                            [&](Device &d, int &) {
                                if (featureId == FEATURE_ID_THERMOELECTRIC)
                                    return d.thermoElectricFeature;
                                if (featureId == FEATURE_ID_TEMPERATURE)
                                    return d.temperatureFeature;
                                return false;
                            });
}

bool OceanDirectAPI::getElectricDarkCorrectionUsage(int32_t deviceId, int *errorCode)
{
    return deviceCall<bool>("getElectricDarkCorrectionUsage", deviceId, errorCode, 0, Needs::Open, false,
                            [](Device &d, int &status) {
                                if (!d.hasElectricDark) {
                                    status = layer::StatusNotSupported;
                                    return false;
                                }
                                return d.electricDark;
                            });
}

void OceanDirectAPI::setElectricDarkCorrectionUsage(int32_t deviceId, int *errorCode, bool enabled)
{
    deviceCall<int>("setElectricDarkCorrectionUsage", deviceId, errorCode, enabled ? 1 : 0, Needs::Open, 0,
                    [&](Device &d, int &status) {
                        // A live backend is asked first, and the stored flag changes only when it
                        // accepts. A refusal reports StatusOutOfRange and leaves the flag as it
                        // was.
                        if (!d.hasElectricDark)
                            status = layer::StatusNotSupported;
                        else if (d.live && !d.live->setElectricDark(enabled))
                            status = layer::StatusOutOfRange;
                        else
                            d.electricDark = enabled;
                        return 0;
                    });
}

int OceanDirectAPI::getSpectrumLength(int32_t deviceId, int *errorCode)
{
    return deviceCall<int>("getSpectrumLength", deviceId, errorCode, 0, Needs::Open, 0,
                           [](Device &d, int &) { return d.pixelCount(); });
}

int OceanDirectAPI::getWavelengths(int32_t deviceId, int *errorCode, double *buffer, int bufferLength)
{
    return deviceCall<int>("getWavelengths", deviceId, errorCode, bufferLength, Needs::Open, 0,
                           [&](Device &d, int &) { return copyValues(d.wavelengths, buffer, bufferLength); });
}

// Follows deviceCall's steps, except that the device is copied under the lock and the frame is
// built from that copy after the lock is released.
int OceanDirectAPI::getSpectrum(int32_t deviceId, int *errorCode, double *buffer, int bufferLength)
{
    const auto script = layer::currentScript();
    const Script::Outcome outcome = enter(*script, "getSpectrum", deviceId, bufferLength);
    setStatus(errorCode, outcome.status);
    int count = 0;
    if (outcome.carryOut) {
        Device snapshot;
        int status = layer::StatusOk;
        {
            std::lock_guard lock(script->mutex());
            status = checkDevice(script->findLocked(deviceId), Needs::Open);
            if (status == layer::StatusOk)
                snapshot = *script->findLocked(deviceId);
        }
        if (status != layer::StatusOk) {
            setStatus(errorCode, status);
            script->finish(outcome, status);
        } else {
            // The frame is made outside the script's lock: a simulated
            // exposure takes as long as the integration time and must not
            // hold up the cooler or another device.
            std::vector<double> frame;
            // Frame sources in order of preference: the device's source function, the live
            // backend, a stored frame, and otherwise zeros sized by pixelCount, with a negative
            // count treated as 0.
            if (snapshot.source)
                frame = snapshot.source(snapshot);
            else if (snapshot.live)
                frame = snapshot.live->acquire();
            else if (!snapshot.frame.empty())
                frame = snapshot.frame;
            else
                frame.assign(static_cast<size_t>(std::max(0, snapshot.pixelCount())), 0.0);
            // A frame longer than the buffer is cut to bufferLength.
            count = copyValues(frame, buffer, bufferLength);
        }
    }
    if (outcome.result)
        count = static_cast<int>(*outcome.result);
    return count;
}

// Each expansion defines a getter that returns one stored field; #method passes the method's own
// name to the script as the call name.
#define ORV_OD_MICROS_GETTER(method, field)                                                              \
    uint32_t OceanDirectAPI::method(int32_t deviceId, int *errorCode)                                    \
    {                                                                                                    \
        return deviceCall<uint32_t>(#method, deviceId, errorCode, 0, Needs::Open, 0u,                    \
                                    [](Device &d, int &) { return d.field; });                           \
    }

ORV_OD_MICROS_GETTER(getIntegrationTimeMicros, integrationMicros)
ORV_OD_MICROS_GETTER(getMinimumIntegrationTimeMicros, minimumMicros)
ORV_OD_MICROS_GETTER(getMinimumAveragingIntegrationTimeMicros, minimumAveragingMicros)
ORV_OD_MICROS_GETTER(getMaximumIntegrationTimeMicros, maximumMicros)
ORV_OD_MICROS_GETTER(getIntegrationTimeIncrementMicros, incrementMicros)

#undef ORV_OD_MICROS_GETTER

void OceanDirectAPI::setIntegrationTimeMicros(int32_t deviceId, int *errorCode, uint32_t micros)
{
    deviceCall<int>("setIntegrationTimeMicros", deviceId, errorCode, micros, Needs::Open, 0,
                    [&](Device &d, int &status) {
                        // The range is inclusive and is checked before the live backend is asked.
                        // With a minimum of 10 and a maximum of 1000000, 5 is refused with
                        // StatusOutOfRange and integrationMicros is unchanged, while 10 is
                        // accepted.
                        if (micros < d.minimumMicros || micros > d.maximumMicros
                            || (d.live && !d.live->setIntegrationMicros(micros)))
                            status = layer::StatusOutOfRange;
                        else
                            d.integrationMicros = micros;
                        return 0;
                    });
}

int OceanDirectAPI::getScansToAverage(int32_t deviceId, int *errorCode)
{
    return deviceCall<int>("getScansToAverage", deviceId, errorCode, 0, Needs::Open, 0,
                           [](Device &d, int &) { return d.scansToAverage; });
}

void OceanDirectAPI::setScansToAverage(int32_t deviceId, int *errorCode, int scans)
{
    deviceCall<int>("setScansToAverage", deviceId, errorCode, scans, Needs::Open, 0,
                    [&](Device &d, int &status) {
                        // Accepts 1 to maximumScansToAverage inclusive; 0 or a negative count is
                        // refused the same way.
                        if (scans < 1 || scans > d.maximumScansToAverage
                            || (d.live && !d.live->setScansToAverage(scans)))
                            status = layer::StatusOutOfRange;
                        else
                            d.scansToAverage = scans;
                        return 0;
                    });
}

int OceanDirectAPI::getErrorStringLength(int errorCode)
{
    const auto script = layer::currentScript();
    const Script::Outcome outcome = enter(*script, "getErrorStringLength", layer::AnyDevice, errorCode);
    // The length of the script's text for the code, terminator not counted, or 0 when the script
    // has none.
    std::lock_guard lock(script->mutex());
    const auto text = script->errorTextLocked(errorCode);
    const int length = text ? static_cast<int>(text->size()) : 0;
    return outcome.result ? static_cast<int>(*outcome.result) : length;
}

void OceanDirectAPI::getErrorString(int errorCode, char *buffer, int bufferLength)
{
    const auto script = layer::currentScript();
    enter(*script, "getErrorString", layer::AnyDevice, errorCode);
    std::lock_guard lock(script->mutex());
    // When the script has no text for the code, the buffer is left untouched.
    if (const auto text = script->errorTextLocked(errorCode))
        copyText(*text, buffer, bufferLength);
}

// ---- ThermoElectricAPI ------------------------------------------------------

ThermoElectricAPI *ThermoElectricAPI::getInstance()
{
    const auto script = layer::currentScript();
    enter(*script, "ThermoElectricAPI::getInstance", layer::AnyDevice, 0);
    // As with OceanDirectAPI, the script's flag alone decides whether the cooler singleton is
    // returned.
    if (!script->tecSingletonPresent())
        return nullptr;
    return &InstanceHolder::tec();
}

namespace {

// Guard shared by the cooler calls: a device without a TEC gets StatusNotSupported, and the body
// returns early.
bool requireTec(Device &d, int &status)
{
    if (!d.hasTec) {
        status = layer::StatusNotSupported;
        return false;
    }
    return true;
}

} // namespace

bool ThermoElectricAPI::getEnable(int32_t deviceId, int *errorCode)
{
    // Returns false both for a disabled cooler and for a device without one; only errorCode tells
    // them apart.
    return deviceCall<bool>("getEnable", deviceId, errorCode, 0, Needs::Open, false,
                            [](Device &d, int &status) { return requireTec(d, status) && d.tecEnabled; });
}

void ThermoElectricAPI::setEnable(int32_t deviceId, int *errorCode, bool enable)
{
    deviceCall<int>("setEnable", deviceId, errorCode, enable ? 1 : 0, Needs::Open, 0,
                    [&](Device &d, int &status) {
                        if (!requireTec(d, status))
                            return 0;
                        if (d.live && !d.live->setTecEnabled(enable))
                            status = layer::StatusOutOfRange;
                        else
                            d.tecEnabled = enable;
                        return 0;
                    });
}

float ThermoElectricAPI::getTemperatureDegreesC(int32_t deviceId, int *errorCode)
{
    return deviceCall<float>("getTemperatureDegreesC", deviceId, errorCode, 0, Needs::Open, 0.0f,
                             [](Device &d, int &status) {
                                 if (!requireTec(d, status))
                                     return 0.0f;
                                 // A live reading is also cached in temperatureC.
                                 if (d.live) {
                                     d.temperatureC = d.live->temperatureC();
                                     return d.temperatureC;
                                 }
                                 // A running cooler pulls the detector towards
                                 // its set point, at most 2 degrees per reading.
                                 if (d.tecEnabled && std::isfinite(d.tecSetpointC)) {
                                     // Example: at 20 with a set point of -10, readings go 18, 16
                                     // and so on, reaching -10 on the fifteenth. The temperature
                                     // moves per reading, not with elapsed time, and a non-finite
                                     // set point leaves it as it is.
                                     const float step =
                                         std::clamp(d.tecSetpointC - d.temperatureC, -2.0f, 2.0f);
                                     d.temperatureC += step;
                                 }
                                 return d.temperatureC;
                             });
}

float ThermoElectricAPI::getTemperatureSetpointDegreesC(int32_t deviceId, int *errorCode)
{
    return deviceCall<float>("getTemperatureSetpointDegreesC", deviceId, errorCode, 0, Needs::Open, 0.0f,
                             [](Device &d, int &status) {
                                 // Returns the stored set point; the live backend is not asked.
                                 return requireTec(d, status) ? d.tecSetpointC : 0.0f;
                             });
}

void ThermoElectricAPI::setTemperatureSetpointDegreesC(int32_t deviceId, int *errorCode, float celsius)
{
    // Without a live backend any set point is stored, with no range check.
    deviceCall<int>("setTemperatureSetpointDegreesC", deviceId, errorCode, celsius, Needs::Open, 0,
                    [&](Device &d, int &status) {
                        if (!requireTec(d, status))
                            return 0;
                        if (d.live && !d.live->setTecSetpointC(celsius))
                            status = layer::StatusOutOfRange;
                        else
                            d.tecSetpointC = celsius;
                        return 0;
                    });
}

} // namespace api
} // namespace oceandirect
