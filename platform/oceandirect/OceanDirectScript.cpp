/*
 * Implements the Script behind the SDK layer: a store of devices, call rules, error texts and
 * recorded calls, all guarded by one mutex, plus the process-wide choice between an installed test
 * script and the normal-mode set. The layer's API code calls begin() to apply the rules and record
 * the call. It then carries out or skips the operation on the device it found with findLocked()
 * while holding mutex(), and finally calls finish() to store the status the call reported. Public
 * members take m_mutex themselves; the *Locked members expect the caller to hold it already.
 * endSession() closes every device, and for the normal-mode set it also drops the set so that the
 * next currentScript() builds a new one.
 */
#include "platform/oceandirect/OceanDirectScript.h"

#include "platform/oceandirect/OceanDirectSimulation.h"

#include <algorithm>
#include <utility>

namespace oceandirect {
namespace layer {

Script::Script()
{
    // These are the texts for the layer's own statuses; setErrorText() replaces an entry with the
    // same status or appends a new one.
    m_errorTexts = {
        {StatusNoSuchDevice, "No device with this ID"},
        {StatusNotOpen, "Device is not open"},
        {StatusNotSupported, "Operation not supported by this device"},
        {StatusOutOfRange, "Value out of range"},
        {StatusNoResponse, "Device does not respond"},
    };
}

void Script::addDevice(const Device &device)
{
    std::lock_guard lock(m_mutex);
    Device copy = device;
    // Entries always start closed, whatever the caller's copy held.
    copy.open = false;
    m_devices.push_back(std::move(copy));
}

void Script::removeAllDevices()
{
    std::lock_guard lock(m_mutex);
    m_devices.clear();
}

void Script::vanish(int32_t id)
{
    std::lock_guard lock(m_mutex);
    if (Device *d = findLocked(id)) {
        d->present = false;
        // The device is also closed here, so after reconnect() it has to be opened again.
        d->open = false;
    }
}

void Script::reconnect(int32_t id)
{
    std::lock_guard lock(m_mutex);
    if (Device *d = findLocked(id)) {
        d->present = true;
        d->open = false;
    }
}

// This returns a copy: later changes to the stored device are not seen through it.
std::optional<Device> Script::device(int32_t id) const
{
    std::lock_guard lock(m_mutex);
    for (const Device &d : m_devices) {
        if (d.id == id)
            return d;
    }
    return std::nullopt;
}

bool Script::updateDevice(int32_t id, const std::function<void(Device &)> &change)
{
    std::lock_guard lock(m_mutex);
    Device *d = findLocked(id);
    if (!d)
        return false;
    // change runs while the script's non-recursive mutex is held, so calling a locking Script
    // member from inside it would deadlock.
    change(*d);
    return true;
}

void Script::setApiPresent(bool present)
{
    std::lock_guard lock(m_mutex);
    m_apiPresent = present;
}

bool Script::apiPresent() const
{
    std::lock_guard lock(m_mutex);
    return m_apiPresent;
}

void Script::setTecSingletonPresent(bool present)
{
    std::lock_guard lock(m_mutex);
    m_tecSingletonPresent = present;
}

bool Script::tecSingletonPresent() const
{
    std::lock_guard lock(m_mutex);
    return m_tecSingletonPresent;
}

void Script::setErrorText(int status, const std::string &text)
{
    std::lock_guard lock(m_mutex);
    for (auto &entry : m_errorTexts) {
        if (entry.first == status) {
            entry.second = text;
            return;
        }
    }
    // Lookup is linear and takes the first entry with a matching status.
    m_errorTexts.emplace_back(status, text);
}

void Script::failCall(const std::string &name, int status, int32_t deviceId, int times)
{
    std::lock_guard lock(m_mutex);
    Rule rule;
    rule.name = name;
    rule.deviceId = deviceId;
    rule.status = status;
    rule.remaining = times;
    m_rules.push_back(rule);
}

void Script::throwOnCall(const std::string &name, int32_t deviceId, int times, bool nonStandard)
{
    std::lock_guard lock(m_mutex);
    Rule rule;
    rule.name = name;
    rule.deviceId = deviceId;
    rule.throws = true;
    rule.nonStandard = nonStandard;
    rule.remaining = times;
    m_rules.push_back(rule);
}

void Script::overrideResult(const std::string &name, int64_t value, int32_t deviceId)
{
    std::lock_guard lock(m_mutex);
    Rule rule;
    rule.name = name;
    rule.deviceId = deviceId;
    // remaining stays at -1, so the override applies to every matching call until clearRules().
    rule.result = value;
    m_rules.push_back(rule);
}

void Script::clearRules()
{
    std::lock_guard lock(m_mutex);
    m_rules.clear();
}

void Script::setCallHook(CallHook hook)
{
    std::lock_guard lock(m_mutex);
    m_hook = std::move(hook);
}

Script::CallHook Script::callHook() const
{
    std::lock_guard lock(m_mutex);
    // A copy is returned so the caller can run the hook without holding the lock.
    return m_hook;
}

void Script::setRecording(bool on)
{
    std::lock_guard lock(m_mutex);
    m_recording = on;
}

std::vector<Call> Script::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

std::vector<Call> Script::calls(const std::string &name) const
{
    std::lock_guard lock(m_mutex);
    std::vector<Call> out;
    for (const Call &c : m_calls) {
        if (c.name == name)
            out.push_back(c);
    }
    return out;
}

void Script::clearCalls()
{
    std::lock_guard lock(m_mutex);
    m_calls.clear();
}

int Script::shutdownCount() const
{
    std::lock_guard lock(m_mutex);
    return m_shutdowns;
}

Script::Outcome Script::begin(const std::string &name, int32_t deviceId, double value, double extra)
{
    std::lock_guard lock(m_mutex);
    Outcome outcome;
    // Every matching rule is visited in the order it was added. The last matching result override
    // wins, and any matching throwing rule makes the call throw. Among status rules, the first
    // non-zero status wins.
    for (auto it = m_rules.begin(); it != m_rules.end();) {
        Rule &rule = *it;
        const bool matches = rule.name == name
                             && (rule.deviceId == AnyDevice || rule.deviceId == deviceId);
        if (!matches) {
            ++it;
            continue;
        }
        if (rule.result)
            outcome.result = rule.result;
        if (rule.throws) {
            outcome.throws = true;
            outcome.nonStandard = rule.nonStandard;
        } else if (rule.status != 0 && outcome.status == 0) {
            outcome.status = rule.status;
            // A status of 10000 or more keeps carryOut true, so the operation still runs: status
            // 10001 is reported and carried out, while status 4 skips it.
            outcome.carryOut = rule.status >= 10000;
        }
        // Each matching counted rule loses one use, even when an earlier rule's status took
        // precedence, and is erased when it reaches zero; -1 never reaches zero. For example,
        // times 2 hits the next two matching calls.
        if (rule.remaining > 0 && --rule.remaining == 0) {
            it = m_rules.erase(it);
            continue;
        }
        ++it;
    }
    if (m_recording) {
        // The status recorded here is the one the rules decided; finish() replaces it with the
        // status finally reported.
        m_calls.push_back(Call{name, deviceId, value, extra, outcome.status});
        // When recording is off, callIndex keeps its maximum size_t value, which finish() ignores.
        outcome.callIndex = m_calls.size() - 1;
    }
    return outcome;
}

void Script::finish(const Outcome &outcome, int status)
{
    std::lock_guard lock(m_mutex);
    // An index beyond the record, for example when recording was off, is ignored.
    if (outcome.callIndex < m_calls.size())
        m_calls[outcome.callIndex].status = status;
}

Device *Script::findLocked(int32_t id)
{
    for (Device &d : m_devices) {
        if (d.id == id)
            return &d;
    }
    return nullptr;
}

std::optional<std::string> Script::errorTextLocked(int status) const
{
    for (const auto &entry : m_errorTexts) {
        if (entry.first == status)
            return entry.second;
    }
    return std::nullopt;
}

void Script::shutdownLocked()
{
    for (Device &d : m_devices)
        d.open = false;
    // Devices stay listed; only their open flags and the counter change.
    ++m_shutdowns;
}

// ---------------------------------------------------------------------------

namespace {

// This one mutex guards both g_installed and g_normalMode.
std::mutex g_installMutex;
std::shared_ptr<Script> g_installed;
std::shared_ptr<Script> g_normalMode;

} // namespace

void installScript(std::shared_ptr<Script> script)
{
    std::lock_guard lock(g_installMutex);
    g_installed = std::move(script);
}

std::shared_ptr<Script> currentScript()
{
    std::lock_guard lock(g_installMutex);
    if (g_installed)
        return g_installed;
    // The set is built lazily while the install lock is held, so concurrent first calls build it
    // only once.
    if (!g_normalMode)
        g_normalMode = makeNormalModeScript();
    return g_normalMode;
}

void endSession(const std::shared_ptr<Script> &script)
{
    {
        // The script's lock is released before the install lock is taken, so the two locks are
        // never held together.
        std::lock_guard lock(script->mutex());
        script->shutdownLocked();
    }
    std::lock_guard lock(g_installMutex);
    // The normal-mode set is made afresh (and its setting read again) by
    // the next getInstance(); an installed script stays for the test to read.
    if (g_normalMode == script)
        g_normalMode.reset();
}

ScopedScript::ScopedScript(std::shared_ptr<Script> script)
    : m_script(std::move(script))
{
    installScript(m_script);
}

ScopedScript::~ScopedScript()
{
    installScript(nullptr);
}

} // namespace layer
} // namespace oceandirect
