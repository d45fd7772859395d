/*
 * Simulates a Keithley 2600-series SourceMeter that takes TSP text lines and returns the reply
 * lines for each. The constructor sizes the channels from the model text and fills each with
 * defaults. It then builds the interpreter's globals (smua/smub, localnode, errorqueue, format,
 * reset), whose attribute getters and setters read and write the shared channel state through
 * lambdas that capture `this` and the channel number. handleLine either answers a few '*' common
 * commands itself or runs the line in the interpreter. Failures go into a bounded error queue,
 * which is sent immediately when showerrors is on, followed by an optional prompt.
 */
#include "sim/SimKeithley2600.h"

#include <cctype>
#include <cmath>
#include <cstdio>

namespace simsmu {

namespace {

const char *const Default2600Serial = "4120001";
constexpr size_t ErrorQueueCapacity = 100;

// Takes its argument by value and returns the upper-cased copy, so callers' strings are untouched;
// bytes go through unsigned char so negative chars don't reach toupper.
std::string upperText(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Strips leading and trailing whitespace by moving two indices inward; an all-blank line ends with
// b == e and yields an empty string.
std::string trimLine(const std::string &line)
{
    size_t b = 0;
    size_t e = line.size();
    while (b < e && std::isspace(static_cast<unsigned char>(line[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(line[e - 1])))
        --e;
    return line.substr(b, e - b);
}

// A setter that takes one of the listed numbers (the instrument's constants).
TspError badArgument(const std::string &field, const TspValue &value)
{
    // Builds a run-time error naming the field and the value's type name; a number gets "not an
    // accepted value", anything else gets "value".
    return TspError{TspRuntimeErrorCode, "bad argument to '" + field + "' (" + value.typeName()
                                             + (value.isNumber() ? " not an accepted value" : " value") + ")"};
}

} // namespace

// Example: "2636b" is upper-cased to "2636B", its trailing B is dropped, and "2636" gives 2. An
// empty text, or "A" alone (which becomes empty), gives 0.
int keithley2600ChannelCount(const std::string &model)
{
    std::string m = upperText(model);
    if (!m.empty() && (m.back() == 'A' || m.back() == 'B'))
        m.pop_back();
    if (m == "2611")
        return 1;
    if (m == "2614" || m == "2636")
        return 2;
    return 0;
}

// An unknown model still gets one channel, because a count of 0 is replaced by 1.
SimKeithley2600::SimKeithley2600(const std::string &model, const std::string &serial)
    : SmuPersonality(keithley2600ChannelCount(model) > 0 ? keithley2600ChannelCount(model) : 1),
      m_model(upperText(model)), m_serial(serial.empty() ? Default2600Serial : serial)
{
    // Channel numbers are 1-based; slot number-1 of m_channels holds each one.
    for (int number = 1; number <= channelCount(); ++number)
        m_channels[static_cast<size_t>(number - 1)] = channelDefaults();
    // One high-impedance flag per channel; every one starts false.
    m_highImpedance.assign(static_cast<size_t>(channelCount()), false);
    // The formatter reads m_asciiPrecision on every call, so a later format.asciiprecision change
    // applies at once. Example: precision 6 uses "%.5e", so 1234.5 prints as "1.23450e+03".
    m_lua.setNumberFormat([this](double value) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*e", m_asciiPrecision - 1, value);
        return std::string(buf);
    });
    // Must run after the channel count and m_highImpedance are set, since buildGlobals creates one
    // smu object per channel.
    buildGlobals();
}

// The queue holds at most ErrorQueueCapacity entries; the 101st error evicts the oldest, so the
// newest 100 survive.
void SimKeithley2600::queueError(int code, const std::string &message, int severity)
{
    if (m_errors.size() >= ErrorQueueCapacity)
        m_errors.pop_front();
    m_errors.push_back(ErrorEntry{code, message, severity});
}

std::shared_ptr<TspObject> SimKeithley2600::makeSmu(int number, const std::string &name)
{
    auto smu = std::make_shared<TspObject>(name);
    const std::pair<const char *, double> constants[] = {
        {"OUTPUT_OFF", 0},        {"OUTPUT_ON", 1},          {"OUTPUT_HIGH_Z", 2},
        {"OUTPUT_DCAMPS", 0},     {"OUTPUT_DCVOLTS", 1},     {"AUTORANGE_OFF", 0},
        {"AUTORANGE_ON", 1},      {"AUTORANGE_FOLLOW_LIMIT", 2},
        {"AUTOZERO_OFF", 0},      {"AUTOZERO_ONCE", 1},      {"AUTOZERO_AUTO", 2},
        {"FILTER_OFF", 0},        {"FILTER_ON", 1},          {"FILTER_MOVING_AVG", 0},
        {"FILTER_REPEAT_AVG", 1}, {"FILTER_MEDIAN", 2},      {"SENSE_LOCAL", 0},
        {"SENSE_REMOTE", 1},      {"SENSE_CALA", 3},
    };
    // Every constant is a plain number on the smu object, so several names share one value
    // (OUTPUT_OFF, OUTPUT_DCAMPS and FILTER_MOVING_AVG are all 0).
    for (const auto &[constantName, value] : constants)
        smu->addConstant(constantName, TspValue::fromNumber(value));

    auto source = std::make_shared<TspObject>(name + ".source");
    source->addAttribute(
        "output",
        [this, number] {
            // Off in high impedance reads back as OUTPUT_HIGH_Z.
            const SmuChannelState &c = *channel(number);
            // outputOn wins over the high-Z flag; the flag only matters once the output is off.
            return TspValue::fromNumber(c.outputOn ? 1 : m_highImpedance[static_cast<size_t>(number - 1)] ? 2 : 0);
        },
        [this, number](const TspValue &value) {
            // 0 and 2 both turn the output off; only 2 also sets the flag. Setting 1 clears the
            // flag, so a later off with 0 reads back 0.
            if (!value.isNumber() || (value.number != 0 && value.number != 1 && value.number != 2))
                return badArgument("output", value);
            switchOutput(*channel(number), value.number == 1);   // high-Z is an off state
            m_highImpedance[static_cast<size_t>(number - 1)] = value.number == 2;
            return TspError{};
        });
    addSourceAttributes(*source, number);
    smu->addChild("source", source);
    auto measure = std::make_shared<TspObject>(name + ".measure");
    addMeasureAttributes(*measure, number, name);
    smu->addChild("measure", measure);
    smu->addAttribute(
        "sense", [this, number] { return TspValue::fromNumber(channel(number)->remoteSense[SmuAmps] ? 1 : 0); },
        [this, number](const TspValue &value) {
            // The getter reads only the current entry, but the setter writes every quantity's
            // entry; 3 stores false, the same as local sense.
            if (!value.isNumber() || (value.number != 0 && value.number != 1 && value.number != 3))
                return badArgument("sense", value);
            for (bool &r : channel(number)->remoteSense)
                r = value.number == 1;   // 3 is the calibration sense
            return TspError{};
        });
    smu->addFunction("reset", [this, number](const TspValues &, TspError *) {
        // A channel reset leaves the high-Z flag alone, so it is cleared here too.
        resetChannel(number);
        m_highImpedance[static_cast<size_t>(number - 1)] = false;
        return TspValues{};
    });
    return smu;
}

// The source flag is ignored, so source and measure use the same tables. The low current ranges
// 1e-9 and 1e-8 exist only for models whose text starts with "2636".
std::vector<double> SimKeithley2600::ranges(SmuQuantity q, bool) const
{
    switch (q) {
    case SmuVolts:
        return {0.2, 2, 20, 200};
    case SmuAmps:
        if (m_model.rfind("2636", 0) == 0)
            return {1e-9, 1e-8, 1e-7, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 0.1, 1, 1.5};
        return {1e-7, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 0.1, 1, 1.5};
    default:
        return {};
    }
}

SmuChannelState SimKeithley2600::channelDefaults() const
{
    // The current argument is the lowest current range: 1e-9 on a 2636, 1e-7 otherwise.
    SmuChannelState c = channelWith(0.2, ranges(SmuAmps, false).front(), 0.1, 20);
    // Filter counts start at 1 for volts, amps and ohms alike.
    c.filterCount[SmuVolts] = c.filterCount[SmuAmps] = c.filterCount[SmuOhms] = 1;
    return c;
}

// The setter closure keeps its own copies of the field name, the bounds and the store callback.
// Both bounds are inclusive, and store runs only after both checks pass. Example: nplc 30 against
// [0.001, 25] returns "parameter out of range for 'nplc'" and nothing changes.
TspObject::Setter SimKeithley2600::numberSetter(const std::string &field, double minimum, double maximum,
                                                std::function<void(double)> store)
{
    return [field, minimum, maximum, store](const TspValue &value) {
        if (!value.isNumber())
            return badArgument(field, value);
        if (value.number < minimum || value.number > maximum)
            return TspError{TspRuntimeErrorCode, "parameter out of range for '" + field + "'"};
        store(value.number);
        return TspError{};
    };
}

void SimKeithley2600::addSourceAttributes(TspObject &source, int number)
{
    // func 1 means voltage is sourced and 0 means current; the getter maps back the same way.
    source.addAttribute(
        "func", [this, number] { return TspValue::fromNumber(channel(number)->sourced == SmuVolts ? 1 : 0); },
        [this, number](const TspValue &value) {
            if (!value.isNumber() || (value.number != 0 && value.number != 1))
                return badArgument("func", value);
            channel(number)->sourced = value.number == 1 ? SmuVolts : SmuAmps;
            return TspError{};
        });
    for (SmuQuantity q : {SmuVolts, SmuAmps}) {
        const std::string suffix = q == SmuVolts ? "v" : "i";
        // Levels and ranges are bounded symmetrically by maximumLevel(q), so negative ranges pass
        // the check and rangeFor decides the stored range.
        const double maximum = maximumLevel(q);
        source.addAttribute(
            "level" + suffix, [this, number, q] { return TspValue::fromNumber(channel(number)->level[q]); },
            numberSetter("level" + suffix, -maximum, maximum, [this, number, q](double v) { channel(number)->level[q] = v; }));
        source.addAttribute(
            "range" + suffix, [this, number, q] { return TspValue::fromNumber(sourceRangeInUse(number, q)); },
            numberSetter("range" + suffix, -maximum, maximum, [this, number, q](double v) {
                SmuChannelState *c = channel(number);
                // Choosing a fixed range also turns source autorange off for that quantity.
                c->sourceRange[q] = rangeFor(q, true, v);
                c->sourceAutoRange[q] = false;
            }));
        source.addAttribute(
            "autorange" + suffix,
            [this, number, q] { return TspValue::fromNumber(channel(number)->sourceAutoRange[q] ? 1 : 0); },
            [this, number, q, suffix](const TspValue &value) {
                if (!value.isNumber() || (value.number != 0 && value.number != 1))
                    return badArgument("autorange" + suffix, value);
                SmuChannelState *c = channel(number);
                // Switching autorange from on to off freezes the range then in use, so the range
                // does not jump to an older stored value.
                if (c->sourceAutoRange[q] && value.number == 0)
                    c->sourceRange[q] = sourceRangeInUse(number, q);
                c->sourceAutoRange[q] = value.number == 1;
                return TspError{};
            });
        // Limits have a floor of 0.01 V or 1e-9 A and no negative side.
        source.addAttribute(
            "limit" + suffix, [this, number, q] { return TspValue::fromNumber(channel(number)->limit[q]); },
            numberSetter("limit" + suffix, q == SmuVolts ? 0.01 : 1e-9, maximum,
                         [this, number, q](double v) { channel(number)->limit[q] = v; }));
    }
    // Read-only: with no setter, compliance is true only while the output is on and settle()
    // reports the channel as limited.
    source.addAttribute("compliance", [this, number] {
        const SmuChannelState &c = *channel(number);
        return TspValue::fromBool(c.outputOn && settle(c).limited);
    });
}

void SimKeithley2600::addMeasureAttributes(TspObject &measure, int number, const std::string &name)
{
    // One nplc applies to all quantities; the getter reports the current entry.
    measure.addAttribute(
        "nplc", [this, number] { return TspValue::fromNumber(channel(number)->nplc[SmuAmps]); },
        numberSetter("nplc", 0.001, 25, [this, number](double v) {
            for (double &n : channel(number)->nplc)
                n = v;
        }));
    for (SmuQuantity q : {SmuVolts, SmuAmps}) {
        const std::string suffix = q == SmuVolts ? "v" : "i";
        // Measure ranges are bounded by the largest table entry, e.g. ±200 for volts.
        const double largest = ranges(q, false).back();
        measure.addAttribute(
            "range" + suffix, [this, number, q] { return TspValue::fromNumber(measureRangeInUse(number, q)); },
            numberSetter("range" + suffix, -largest, largest, [this, number, q](double v) {
                SmuChannelState *c = channel(number);
                c->measureRange[q] = rangeFor(q, false, v);
                c->measureAutoRange[q] = false;
            }));
        measure.addAttribute(
            "autorange" + suffix,
            [this, number, q] { return TspValue::fromNumber(channel(number)->measureAutoRange[q] ? 1 : 0); },
            [this, number, q, suffix](const TspValue &value) {
                // AUTORANGE_FOLLOW_LIMIT (2) counts as automatic here.
                if (!value.isNumber() || (value.number != 0 && value.number != 1 && value.number != 2))
                    return badArgument("autorange" + suffix, value);
                // As with the source side, turning autorange off keeps the range in use at that
                // moment.
                SmuChannelState *c = channel(number);
                if (c->measureAutoRange[q] && value.number == 0)
                    c->measureRange[q] = measureRangeInUse(number, q);
                // Both 1 and 2 store true, so after writing 2 the attribute reads back 1.
                c->measureAutoRange[q] = value.number != 0;
                return TspError{};
            });
    }
    measure.addAttribute(
        "autozero", [this, number] { return TspValue::fromNumber(channel(number)->autoZero[SmuAmps]); },
        [this, number](const TspValue &value) {
            // AUTOZERO_OFF, AUTOZERO_ONCE, AUTOZERO_AUTO; nothing else.
            if (!value.isNumber() || (value.number != 0 && value.number != 1 && value.number != 2))
                return badArgument("autozero", value);
            // The mode is stored as a number for every quantity; the getter reads the current
            // entry.
            for (int &z : channel(number)->autoZero)
                z = static_cast<int>(value.number);
            return TspError{};
        });
    auto filter = std::make_shared<TspObject>(name + ".measure.filter");
    filter->addAttribute(
        "enable", [this, number] { return TspValue::fromNumber(channel(number)->filterOn[SmuAmps] ? 1 : 0); },
        [this, number](const TspValue &value) {
            if (!value.isNumber() || (value.number != 0 && value.number != 1))
                return badArgument("enable", value);
            for (bool &f : channel(number)->filterOn)
                f = value.number == 1;
            return TspError{};
        });
    filter->addAttribute(
        "type", [this, number] { return TspValue::fromNumber(channel(number)->filterMoving[SmuAmps] ? 0 : 1); },
        [this, number](const TspValue &value) {
            // FILTER_MOVING_AVG, FILTER_REPEAT_AVG, FILTER_MEDIAN (kept as repeating here).
            if (!value.isNumber() || (value.number != 0 && value.number != 1 && value.number != 2))
                return badArgument("type", value);
            for (bool &f : channel(number)->filterMoving)
                f = value.number == 0;
            return TspError{};
        });
    filter->addAttribute(
        "count", [this, number] { return TspValue::fromNumber(channel(number)->filterCount[SmuAmps]); },
        numberSetter("count", 1, 100, [this, number](double v) {
            for (int &f : channel(number)->filterCount)
                f = static_cast<int>(v);
        }));
    measure.addChild("filter", filter);

    // The measurement functions: v(), i(), r(), p() and iv() (current first).
    auto reading = [this, number](SmuQuantity q) {
        const SmuChannelState &c = *channel(number);
        const SmuMeasurement m = this->measure(number);
        // valueOf receives 9.91e37 as the reading to give on overflow.
        return TspValue::fromNumber(valueOf(m, c, q, 9.91e37));
    };
    measure.addFunction("v", [reading](const TspValues &, TspError *) { return TspValues{reading(SmuVolts)}; });
    measure.addFunction("i", [reading](const TspValues &, TspError *) { return TspValues{reading(SmuAmps)}; });
    measure.addFunction("r", [reading](const TspValues &, TspError *) { return TspValues{reading(SmuOhms)}; });
    measure.addFunction("p", [this, number](const TspValues &, TspError *) {
        const SmuMeasurement m = this->measure(number);
        // Power is the product of one measurement's volts and amps, or 9.91e37 when that
        // measurement overflowed.
        return TspValues{TspValue::fromNumber(m.overflow ? 9.91e37 : m.volts * m.amps)};
    });
    measure.addFunction("iv", [this, number](const TspValues &, TspError *) {
        const SmuChannelState &c = *channel(number);
        const SmuMeasurement m = this->measure(number);
        // iv takes a single measurement and returns both values from it, current first, so the
        // pair is consistent.
        return TspValues{TspValue::fromNumber(valueOf(m, c, SmuAmps, 9.91e37)),
                         TspValue::fromNumber(valueOf(m, c, SmuVolts, 9.91e37))};
    });
}

void SimKeithley2600::buildGlobals()
{
    for (int number = 1; number <= channelCount(); ++number) {
        // Channel 1 is smua and every later number is named smub, so the names are unique only for
        // one- and two-channel models.
        const std::string name = number == 1 ? "smua" : "smub";
        m_lua.setGlobal(name, TspValue::fromObject(makeSmu(number, name)));
    }

    auto localnode = std::make_shared<TspObject>("localnode");
    localnode->addAttribute("model", [this] { return TspValue::fromString(m_model); });
    localnode->addAttribute("serialno", [this] { return TspValue::fromString(m_serial); });
    // linefreq is a fixed 50 with no setter.
    localnode->addAttribute("linefreq", [] { return TspValue::fromNumber(50); });
    localnode->addAttribute(
        "prompts", [this] { return TspValue::fromNumber(m_prompts ? 1 : 0); },
        [this](const TspValue &value) {
            if (!value.isNumber() || (value.number != 0 && value.number != 1))
                return badArgument("prompts", value);
            m_prompts = value.number == 1;
            return TspError{};
        });
    localnode->addAttribute(
        "showerrors", [this] { return TspValue::fromNumber(m_showErrors ? 1 : 0); },
        [this](const TspValue &value) {
            if (!value.isNumber() || (value.number != 0 && value.number != 1))
                return badArgument("showerrors", value);
            m_showErrors = value.number == 1;
            return TspError{};
        });
    m_lua.setGlobal("localnode", TspValue::fromObject(localnode));

    auto errorqueue = std::make_shared<TspObject>("errorqueue");
    errorqueue->addAttribute("count", [this] { return TspValue::fromNumber(static_cast<double>(m_errors.size())); });
    // Entries leave in arrival order. Each call returns four values: code, message, severity and a
    // trailing 0. An empty queue returns code 0 with "Queue is Empty".
    errorqueue->addFunction("next", [this](const TspValues &, TspError *) {
        if (m_errors.empty())
            return TspValues{TspValue::fromNumber(0), TspValue::fromString("Queue is Empty"), TspValue::fromNumber(0),
                             TspValue::fromNumber(0)};
        const ErrorEntry e = m_errors.front();
        m_errors.pop_front();
        return TspValues{TspValue::fromNumber(e.code), TspValue::fromString(e.message),
                         TspValue::fromNumber(e.severity), TspValue::fromNumber(0)};
    });
    errorqueue->addFunction("clear", [this](const TspValues &, TspError *) {
        m_errors.clear();
        return TspValues{};
    });
    m_lua.setGlobal("errorqueue", TspValue::fromObject(errorqueue));

    auto format = std::make_shared<TspObject>("format");
    format->addAttribute(
        "asciiprecision", [this] { return TspValue::fromNumber(m_asciiPrecision); },
        [this](const TspValue &value) {
            // Accepts 1 to 16; a fractional value is truncated when stored.
            if (!value.isNumber() || value.number < 1 || value.number > 16)
                return badArgument("asciiprecision", value);
            m_asciiPrecision = static_cast<int>(value.number);
            return TspError{};
        });
    m_lua.setGlobal("format", TspValue::fromObject(format));

    // The global reset clears the high-Z flag on every channel, matching what each smu's own reset
    // does.
    m_lua.setGlobal("reset", TspValue::fromFunction([this](const TspValues &, TspError *) {
        for (int number = 1; number <= channelCount(); ++number)
            resetChannel(number);
        m_highImpedance.assign(m_highImpedance.size(), false);
        return TspValues{};
    }));
}

// Accepts only the exact texts "0" and "1"; anything else returns false and leaves the flag
// unchanged.
bool SimKeithley2600::configure(const std::string &key, const std::string &value)
{
    // How an earlier user may have left the unit.
    if (key == "prompts" || key == "showerrors") {
        if (value != "0" && value != "1")
            return false;
        (key == "prompts" ? m_prompts : m_showErrors) = value == "1";
        return true;
    }
    // Every other key is handled by the base personality.
    return SmuPersonality::configure(key, value);
}

std::string SimKeithley2600::identification() const
{
    return "Keithley Instruments Inc., Model " + m_model + ", " + m_serial + ", 3.2.2";
}

std::vector<std::string> SimKeithley2600::handleLine(const std::string &rawLine)
{
    const std::string line = trimLine(rawLine);
    std::vector<std::string> output;
    // A blank line produces nothing, not even a prompt.
    if (line.empty())
        return output;
    if (line.front() == '*') {
        // The IEEE 488.2 common commands the command interface also takes.
        const std::string command = upperText(line);
        // The command is matched upper-cased, so "*idn?" works too; *RST resets only the channels,
        // not globals such as format or localnode.
        if (command == "*IDN?") {
            output.push_back(identification());
        } else if (command == "*RST") {
            for (int number = 1; number <= channelCount(); ++number)
                resetChannel(number);
        } else if (command == "*CLS") {
            m_errors.clear();
        } else {
            // Any other '*' line becomes a syntax error that quotes the trimmed line as typed, not
            // upper-cased.
            queueError(TspSyntaxErrorCode, "TSP Syntax error at line 1: unexpected symbol near '" + line + "'");
        }
    } else {
        // print output from the interpreter is appended to output directly; a failed run queues
        // its code and message.
        const TspError error = m_lua.run(line, &output);
        if (error)
            queueError(error.code, error.message);
    }
    if (m_showErrors) {
        // Errors are sent as they happen and leave the queue.
        for (const ErrorEntry &e : m_errors) {
            char code[32];
            // The code uses the same precision as other numbers: at precision 6, -285 prints as
            // "-2.85000e+02".
            std::snprintf(code, sizeof code, "%.*e", m_asciiPrecision - 1, static_cast<double>(e.code));
            output.push_back(std::string(code) + "\t" + e.message);
        }
        // The queue is emptied after sending, so with showerrors on the prompt below is always
        // "TSP>".
        m_errors.clear();
    }
    // The prompt is "TSP?" only when errors remain queued.
    if (m_prompts)
        output.push_back(m_errors.empty() ? "TSP>" : "TSP?");
    return output;
}

} // namespace simsmu
