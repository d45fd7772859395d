/*
 * Holds the part of a simulated source meter that no command dialect owns: channel state, range
 * choice, output switching and the operating point of source and device. A model's dialect parses
 * commands and drives these helpers. Both measure and operatingPoint go through settle, which
 * solves the device against the sourced level and the effective limit; only measure uses up the
 * injected overflow count. configure applies command-line faults and devices, stateText reports
 * what tests check, and createSmuPersonality picks the model class from a normalised name.
 */
#include "sim/SmuPersonality.h"

#include "sim/SimKeithley2600.h"
#include "sim/SimM518QTRPlus.h"
#include "sim/SimScpiSourceMeters.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>

namespace simsmu {

namespace {

// Keeps only letters and digits, in upper case, and strips maker prefixes: "Keithley Model 2400"
// becomes "KEITHLEYMODEL2400", then "MODEL2400", then "2400".
std::string normalisedModel(const std::string &model)
{
    std::string out;
    for (char c : model) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // Each prefix is tried once in this order, so a maker prefix followed by MODEL loses both,
    // while MODEL followed by a maker name keeps the maker.
    for (const char *prefix : {"KEITHLEY", "KEYSIGHT", "AGILENT", "MODEL"}) {
        const std::string p(prefix);
        if (out.rfind(p, 0) == 0)
            out = out.substr(p.size());
    }
    return out;
}

} // namespace

SmuPersonality::SmuPersonality(int channels)
    : m_channels(static_cast<size_t>(channels)), m_device(std::make_shared<ResistorDevice>(1000.0))
{
}

void SmuPersonality::setDevice(std::shared_ptr<DeviceUnderTest> device)
{
    if (device)
        m_device = std::move(device);
}

SmuChannelState SmuPersonality::channelWith(double voltsRange, double ampsRange, double currentLimit,
                                            double voltageLimit)
{
    SmuChannelState c;
    c.sourceRange[SmuVolts] = c.measureRange[SmuVolts] = voltsRange;
    c.sourceRange[SmuAmps] = c.measureRange[SmuAmps] = ampsRange;
    // The ohms measure range is 200 kohm whatever ranges are passed in.
    c.measureRange[SmuOhms] = 2e5;
    c.limit[SmuAmps] = currentLimit;
    c.limit[SmuVolts] = voltageLimit;
    return c;
}

void SmuPersonality::resetChannel(int number)
{
    SmuChannelState *c = channel(number);
    if (!c)
        return;
    SmuChannelState fresh = channelDefaults();
    // The welded flag survives, and the output stays on only when it is welded and was on; an
    // unwelded output always comes back off.
    fresh.outputStuckOn = c->outputStuckOn;
    fresh.outputOn = c->outputStuckOn && c->outputOn;
    fresh.levelAtSwitchOn = c->levelAtSwitchOn;
    fresh.switchOnCount = c->switchOnCount;
    *c = fresh;
}

// Example with ranges {0.2, 2, 20, 200}: 5 gives 20, -0.1 gives 0.2, and 500 gives 200; an empty
// list gives 0.
double SmuPersonality::rangeFor(SmuQuantity q, bool source, double value) const
{
    const std::vector<double> list = ranges(q, source);
    if (list.empty())
        return 0;
    const double v = std::fabs(value);
    for (double r : list) {
        // The 1e-9 relative slack lets a value that equals a range up to rounding still choose
        // that range instead of the next one.
        if (v <= r * (1 + 1e-9))
            return r;
    }
    return list.back();
}

double SmuPersonality::sourceRangeInUse(int number, SmuQuantity q) const
{
    const SmuChannelState *c = channel(number);
    if (!c)
        return 0;
    // With auto range the range follows the level stored for q, whichever quantity is sourced.
    return c->sourceAutoRange[q] ? rangeFor(q, true, c->level[q]) : c->sourceRange[q];
}

double SmuPersonality::measureRangeInUse(int number, SmuQuantity q) const
{
    const SmuChannelState *c = channel(number);
    if (!c)
        return 0;
    if (!c->measureAutoRange[q])
        return c->measureRange[q];
    // Auto measure range needs the present reading; ohms with no current count as 0 and so take
    // the lowest range, which autoRangeLowLimit can raise.
    const SmuMeasurement m = settle(*c);
    double value = m.amps;
    if (q == SmuVolts)
        value = m.volts;
    else if (q == SmuOhms)
        value = m.amps == 0 ? 0 : m.volts / m.amps;
    return std::max(rangeFor(q, false, value), c->autoRangeLowLimit[q]);
}

double SmuPersonality::valueOf(const SmuMeasurement &m, const SmuChannelState &c, SmuQuantity function,
                               double overflowValue)
{
    // Only the measured quantity reads as overflow; the sourced quantity still gives its value.
    if (m.overflow && function == c.measured())
        return overflowValue;
    if (function == SmuVolts)
        return m.volts;
    if (function == SmuAmps)
        return m.amps;
    // Ohms read overflowValue with no current (below 1e-15 A) or when the measurement overflowed.
    if (std::fabs(m.amps) < 1e-15 || m.overflow)
        return overflowValue;
    return m.volts / m.amps;
}

void SmuPersonality::switchOutput(SmuChannelState &c, bool on)
{
    // A switch-off on a welded output is ignored, so outputOn stays true.
    if (!on && c.outputStuckOn)
        return;
    // Only an off-to-on change counts: a repeated switch-on neither increments switchOnCount nor
    // overwrites levelAtSwitchOn.
    if (on && !c.outputOn) {
        c.levelAtSwitchOn = c.level[c.sourced];
        ++c.switchOnCount;
    }
    c.outputOn = on;
}

SmuMeasurement SmuPersonality::operatingPoint(int number) const
{
    const SmuChannelState *c = channel(number);
    // Unlike measure, this uses up no injected overflow.
    if (!c || !c->outputOn)
        return {};
    return settle(*c);
}

SmuMeasurement SmuPersonality::measure(int number)
{
    const SmuChannelState *c = channel(number);
    if (!c)
        return {};
    SmuMeasurement m = settle(*c);
    // The overflow count only runs down on measurements taken with the output on.
    if (c->outputOn && m_overflowNext > 0) {
        --m_overflowNext;
        m.overflow = true;
    }
    return m;
}

SmuMeasurement SmuPersonality::settle(const SmuChannelState &channelState) const
{
    SmuMeasurement m;
    const SmuChannelState *c = &channelState;
    if (!c->outputOn)
        return m;
    const bool sourceVolts = c->sourced == SmuVolts;
    // The limit comes from effectiveLimit, so a model's own protection can hold the operating
    // point below the channel's limit.
    const OperatingPoint op = solveOperatingPoint(*m_device, sourceVolts, c->level[c->sourced], effectiveLimit(*c));
    m.volts = op.volts;
    m.amps = op.amps;
    m.limited = op.limited;
    const SmuQuantity q = c->measured();
    const double value = q == SmuVolts ? m.volts : m.amps;
    // Overflow needs a fixed range and 5% headroom: on a fixed 1 mA range 1.04 mA reads normally
    // and 1.06 mA overflows.
    m.overflow = !c->measureAutoRange[q] && std::fabs(value) > 1.05 * c->measureRange[q];
    return m;
}

const SmuChannelState *SmuPersonality::channel(int number) const
{
    if (number < 1 || number > channelCount())
        return nullptr;
    return &m_channels[static_cast<size_t>(number - 1)];
}

SmuChannelState *SmuPersonality::channel(int number)
{
    if (number < 1 || number > channelCount())
        return nullptr;
    return &m_channels[static_cast<size_t>(number - 1)];
}

bool SmuPersonality::configure(const std::string &key, const std::string &value)
{
    if (key == "stuck-output" || key == "release-output") {
        char *end = nullptr;
        const long number = std::strtol(value.c_str(), &end, 10);
        // The whole value must be a number: empty text or trailing characters such as "1x" give no
        // channel and so false.
        SmuChannelState *c = value.empty() || *end ? nullptr : channel(static_cast<int>(number));
        if (!c)
            return false;
        // Welding only changes the flag; it does not switch the output on.
        c->outputStuckOn = key == "stuck-output";
        return true;
    }
    if (key == "output-on") {
        // A unit an earlier user left with this channel's output on.
        char *end = nullptr;
        const long number = std::strtol(value.c_str(), &end, 10);
        SmuChannelState *c = value.empty() || *end ? nullptr : channel(static_cast<int>(number));
        if (!c)
            return false;
        // Goes through switchOutput, so it counts as a switch-on and records the level, both of
        // which show in stateText.
        switchOutput(*c, true);
        return true;
    }
    if (key == "dut") {
        auto device = makeDeviceUnderTest(value);
        if (!device)
            return false;
        m_device = std::move(device);
        return true;
    }
    if (key == "overflow-next") {
        char *end = nullptr;
        const long n = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end || n < 0)
            return false;
        m_overflowNext = static_cast<int>(n);
        return true;
    }
    return false;
}

std::string SmuPersonality::stateText() const
{
    std::string text = "model=" + model() + " serial=" + serialNumber();
    for (int n = 1; n <= channelCount(); ++n) {
        const SmuChannelState *c = channel(n);
        const std::string i = std::to_string(n);
        char numbers[96];
        std::snprintf(numbers, sizeof numbers, " level%s=%.12g limit%s=%.12g switch-ons%s=%d", i.c_str(),
                      c->level[c->sourced], i.c_str(), c->limit[c->measured()], i.c_str(), c->switchOnCount);
        text += " output" + i + "=" + (c->outputOn ? "1" : "0") + " source" + i + "="
                + (c->sourced == SmuVolts ? "V" : "I") + numbers;
        if (c->switchOnCount > 0) {
            std::snprintf(numbers, sizeof numbers, " on-level%s=%.12g", i.c_str(), c->levelAtSwitchOn);
            text += numbers;
        }
        text += " terminals" + i + "=" + (c->rearTerminals ? "REAR" : "FRONT");
        // Writes one key with three comma-separated values, one per measure function (volts, amps,
        // ohms), each cast to double and printed with %.6g, as in "nplc1=1,1,1".
        auto perFunction = [&](const char *name, auto value) {
            text += std::string(" ") + name + i + "=";
            for (int f = 0; f < 3; ++f) {
                char one[32];
                std::snprintf(one, sizeof one, "%s%.6g", f ? "," : "", static_cast<double>(value(f)));
                text += one;
            }
        };
        perFunction("rsense", [c](int f) { return c->remoteSense[f] ? 1 : 0; });
        perFunction("nplc", [c](int f) { return c->nplc[f]; });
        perFunction("azero", [c](int f) { return c->autoZero[f]; });
        perFunction("filter", [c](int f) { return c->filterOn[f] ? 1 : 0; });
    }
    return text;
}

std::unique_ptr<SmuPersonality> createSmuPersonality(const std::string &model, const std::string &serial)
{
    const std::string m = normalisedModel(model);
    if (m == "2450")
        return std::make_unique<SimKeithley2450>(serial);
    if (m == "2400")
        return std::make_unique<SimKeithley2400>(serial);
    if (m == "M518QTRPLUS")
        return std::make_unique<SimM518QTRPlus>(serial);
    // A B2900 name of five characters gets the trailing A, so "B2912" and "B2912A" build the same
    // model.
    if (b2900ChannelCount(m) > 0 && m.size() >= 5 && m[0] == 'B')
        return std::make_unique<SimKeysightB2900>(m.size() == 5 ? m + "A" : m, serial);
    if (keithley2600ChannelCount(m) > 0)
        return std::make_unique<SimKeithley2600>(m, serial);
    return nullptr;
}

} // namespace simsmu
