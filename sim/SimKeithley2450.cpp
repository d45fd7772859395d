/*
 * Simulates a single-channel Keithley 2450 source-meter on top of ScpiInstrument. The constructor
 * registers the command groups. Unlike the 2400, most sense settings are kept per quantity in the
 * channel state, and one sense function at a time is chosen through senseFunction. :READ? and
 * :MEASure? go through replyReading, which checks an optional buffer name and element list, takes
 * one measurement and formats each requested element. Errors are formatted as event-log entries
 * with a timestamp, and reals use a fixed six-decimal exponent form.
 */
#include "sim/SimScpiSourceMeters.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace simsmu {

namespace {

const char *const Default2450Serial = "04400001";
// Replaces a reading that overflowed its range when passed to valueOf.
constexpr double Overflow = 9.9e37;

// The measure functions in the manual's notation, as nodes and as the
// quoted names of :SENSe:FUNCtion.
struct SenseFunction {
    SmuQuantity quantity;
    const char *node;       // the header node, e.g. ":CURRent[:DC]"
    const char *name;       // the long name, e.g. "CURRent"
    const char *reply;      // the query's answer, e.g. "CURR:DC"
};
// This order sets the order of the per-function command registrations and of the lookup in
// senseFunctionFromString; the :FUNCtion query wraps the reply field in quotes.
const SenseFunction SenseFunctions[] = {
    {SmuAmps, ":CURRent[:DC]", "CURRent", "CURR:DC"},
    {SmuVolts, ":VOLTage[:DC]", "VOLTage", "VOLT:DC"},
    {SmuOhms, ":RESistance", "RESistance", "RES"},
};

// "CURR", "current:dc", "VOLTage:DC", "RES" -> the function; false for
// anything else.
bool senseFunctionFromString(const std::string &text, SmuQuantity *quantity)
{
    // The part before the first colon names the function. A tail is allowed only as DC and never
    // for resistance, so "RES:DC" and "CURR:AC" fail.
    const size_t colon = text.find(':');
    const std::string head = text.substr(0, colon);
    const std::string tail = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    for (const SenseFunction &f : SenseFunctions) {
        if (!scpiKeywordMatches(f.name, head))
            continue;
        if (!tail.empty() && (f.quantity == SmuOhms || !scpiKeywordMatches("DC", tail)))
            return false;
        *quantity = f.quantity;
        return true;
    }
    return false;
}

// Unit names for the UNIT, SOURUNIT, FORMatted and SOURFORMatted elements; any quantity other than
// volts or amps is given as ohms.
const char *unitOf(SmuQuantity q)
{
    switch (q) {
    case SmuVolts:
        return "Volt DC";
    case SmuAmps:
        return "Amp DC";
    default:
        return "Ohm";
    }
}

// Wall-clock seconds with a fraction, because the timestamp elements report the calendar date and
// time of day.
double secondsNow()
{
    using namespace std::chrono;
    return duration_cast<duration<double>>(system_clock::now().time_since_epoch()).count();
}

} // namespace

SimKeithley2450::SimKeithley2450(const std::string &serial)
    : ScpiInstrument(1, 1000), m_serial(serial.empty() ? Default2450Serial : serial)
{
    m_channels[0] = channelDefaults();
    addErrorQueueCommands();
    addOutputStateCommand();
    addCommand(":SYSTem:CLEar", Set, [this](Call &call) {
        if (call.expectParams(0, 0))
            clearStatus();
    });
    // *LANG? takes no parameters and always answers SCPI.
    addCommonCommand("LANG", Query, [](Call &call) {
        if (call.expectParams(0, 0))
            call.reply("SCPI");
    });
    addSourceAndLimitCommands();
    addSenseCommands();
    addReadingCommands();
    addDisplayCommands();
    addKeywordSetting(
        ":ROUTe:TERMinals", {"FRONt", "REAR"}, [](const SmuChannelState &c) { return c.rearTerminals ? 1 : 0; },
        [](SmuChannelState &c, int choice) { c.rearTerminals = choice == 1; });
}

std::vector<double> SimKeithley2450::ranges(SmuQuantity q, bool) const
{
    switch (q) {
    case SmuVolts:
        return {0.02, 0.2, 2, 20, 200};
    case SmuAmps:
        return {1e-8, 1e-7, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 0.1, 1};
    default:
        return {2, 20, 200, 2e3, 2e4, 2e5, 2e6, 2e7, 2e8};
    }
}

SmuChannelState SimKeithley2450::channelDefaults() const
{
    return channelWith(0.02, 1e-8, 105e-6, 21);
}

void SimKeithley2450::addSourceAndLimitCommands()
{
    addSourceCommands(":SOURce#:FUNCtion[:MODE]", ":SOURce#");
    // The limit node names the other quantity, so :SOURce:VOLTage:ILIMit sets the current limit
    // that applies while voltage is sourced.
    for (SmuQuantity q : {SmuVolts, SmuAmps}) {
        const std::string node = q == SmuVolts ? ":SOURce#:VOLTage" : ":SOURce#:CURRent";
        addBoolSetting(
            node + ":READ:BACK", [q](const SmuChannelState &c) { return c.sourceReadback[q]; },
            [q](SmuChannelState &c, bool on) { c.sourceReadback[q] = on; });
        // The limit of the other quantity: :VOLTage:ILIMit, :CURRent:VLIMit.
        const SmuQuantity other = q == SmuVolts ? SmuAmps : SmuVolts;
        const std::string limitNode = node + (q == SmuVolts ? ":ILIMit[:LEVel]" : ":VLIMit[:LEVel]");
        // The current limit runs from 1e-9 to 1.05 and the voltage limit from 0.02 to 210.
        const double lowest = q == SmuVolts ? 1e-9 : 0.02;
        const double highest = q == SmuVolts ? 1.05 : 210;
        addNumberSetting(
            limitNode, lowest, highest, q == SmuVolts ? 105e-6 : 21,
            [other](const SmuChannelState &c) { return c.limit[other]; },
            [other](SmuChannelState &c, double value) { c.limit[other] = value; });
        // Reports 1 only while the output is on, the source is q and settle() reports the limit
        // reached; the 2400 tests the measured quantity instead.
        addCommand(limitNode + ":TRIPped", Query, [this, q](Call &call) {
            if (!call.expectParams(0, 0))
                return;
            const SmuChannelState &c = call.state();
            call.reply(c.outputOn && c.sourced == q && settle(c).limited ? "1" : "0");
        });
    }
    // Overvoltage protection: PROT<n> with n one of the listed volts, or NONE.
    addCommand(":SOURce#:VOLTage:PROTection[:LEVel]", SetAndQuery, [this](Call &call) {
        if (call.isQuery()) {
            if (call.expectParams(0, 0))
                call.reply(m_overVoltage == 0 ? "NONE" : "PROT" + std::to_string(m_overVoltage));
            return;
        }
        if (!call.expectParams(1, 1))
            return;
        const ScpiParam &p = call.params()[0];
        // The level is a keyword, so a plain number such as 20 fails with -104; a PROT keyword not
        // in the list below fails with -224.
        if (p.kind != ScpiParamKind::Character) {
            call.fail(ScpiDataTypeError);
            return;
        }
        if (scpiKeywordMatches("NONE", p.text)) {
            m_overVoltage = 0;
            return;
        }
        for (int volts : {2, 5, 10, 20, 40, 60, 80, 100, 120, 140, 160, 180}) {
            if (scpiKeywordMatches("PROT" + std::to_string(volts), p.text)) {
                m_overVoltage = volts;
                return;
            }
        }
        call.fail(ScpiIllegalParameterValue);
    });
}

// Sets protection back to NONE and five display digits for every function.
void SimKeithley2450::resetSettings()
{
    m_overVoltage = 0;
    for (int &d : m_displayDigits)
        d = 5;
}

void SimKeithley2450::addDisplayCommands()
{
    for (const SenseFunction &f : SenseFunctions) {
        const SmuQuantity q = f.quantity;
        // One :DISPlay:<function>:DIGits command per sense function, each reading and writing its
        // own entry of m_displayDigits.
        addCommand(std::string(":DISPlay") + f.node + ":DIGits", SetAndQuery, [this, q](Call &call) {
            if (call.isQuery()) {
                if (call.expectParams(0, 0))
                    call.reply(std::to_string(m_displayDigits[q]));
                return;
            }
            double value = 0;
            if (call.expectParams(1, 1) && call.numberParam(0, 3, 6, 5, &value))
                m_displayDigits[q] = static_cast<int>(value);
        });
    }
}

void SimKeithley2450::addSenseCommands()
{
    // The query answers with the quoted reply of the channel's current senseFunction. Setting
    // takes exactly one quoted name, failing with -104 for another type and -224 for an unknown
    // name.
    addCommand("[:SENSe#]:FUNCtion[:ON]", SetAndQuery, [](Call &call) {
        if (call.isQuery()) {
            if (call.expectParams(0, 0)) {
                for (const SenseFunction &f : SenseFunctions) {
                    if (f.quantity == call.state().senseFunction)
                        call.reply(std::string("\"") + f.reply + "\"");
                }
            }
            return;
        }
        if (!call.expectParams(1, 1))
            return;
        const ScpiParam &p = call.params()[0];
        if (p.kind != ScpiParamKind::String) {
            // The function is a quoted name.
            call.fail(ScpiDataTypeError);
            return;
        }
        SmuQuantity q = SmuAmps;
        if (!senseFunctionFromString(p.text, &q)) {
            call.fail(ScpiIllegalParameterValue);
            return;
        }
        call.state().senseFunction = q;
    });
    // Each function gets its own range, auto-range, speed, auto-zero, filter and remote-sense
    // settings, stored in the slot of its quantity.
    for (const SenseFunction &f : SenseFunctions) {
        const SmuQuantity q = f.quantity;
        const std::string node = std::string("[:SENSe#]") + f.node;
        addRangeCommand(node + ":RANGe[:UPPer]", q, false);
        addAutoRangeCommand(node + ":RANGe:AUTO", q, false);
        // The auto-range low limit accepts 0 up to the largest range of the function, and it is
        // stored as the range rangeFor picks for the value.
        addNumberSetting(
            node + ":RANGe:AUTO:LLIMit", 0, ranges(q, false).back(), 0,
            [q](const SmuChannelState &c) { return c.autoRangeLowLimit[q]; },
            [this, q](SmuChannelState &c, double value) { c.autoRangeLowLimit[q] = rangeFor(q, false, value); });
        addNumberSetting(
            node + ":NPLCycles", 0.01, 10, 1, [q](const SmuChannelState &c) { return c.nplc[q]; },
            [q](SmuChannelState &c, double value) { c.nplc[q] = value; });
        addBoolSetting(
            node + ":AZERo[:STATe]", [q](const SmuChannelState &c) { return c.autoZero[q] != 0; },
            [q](SmuChannelState &c, bool on) { c.autoZero[q] = on ? 2 : 0; });
        addBoolSetting(
            node + ":AVERage[:STATe]", [q](const SmuChannelState &c) { return c.filterOn[q]; },
            [q](SmuChannelState &c, bool on) { c.filterOn[q] = on; });
        addKeywordSetting(
            node + ":AVERage:TCONtrol", {"REPeat", "MOVing"},
            [q](const SmuChannelState &c) { return c.filterMoving[q] ? 1 : 0; },
            [q](SmuChannelState &c, int choice) { c.filterMoving[q] = choice == 1; });
        addNumberSetting(
            node + ":AVERage:COUNt", 1, 100, 10, [q](const SmuChannelState &c) { return c.filterCount[q]; },
            [q](SmuChannelState &c, double value) { c.filterCount[q] = static_cast<int>(value); }, true);
        addBoolSetting(
            node + ":RSENse", [q](const SmuChannelState &c) { return c.remoteSense[q]; },
            [q](SmuChannelState &c, bool on) { c.remoteSense[q] = on; });
    }
    // A new zero reference, taken once.
    addCommand("[:SENSe#]:AZERo:ONCE", Set, [](Call &call) { call.expectParams(0, 0); });
}

void SimKeithley2450::addReadingCommands()
{
    // :READ? ["<buffer>"[, <element>...]]
    addCommand(":READ", Query, [this](Call &call) { replyReading(call, 0); });
    // :MEASure[:<function>]? ["<buffer>"[, <element>...]]: the function
    // becomes the measured one.
    addCommand(":MEASure", Query, [this](Call &call) { replyReading(call, 0); });
    // :MEASure:<function>? switches the channel's sense function before reading, so later :READ?
    // queries report that function too; bare :MEASure? and :READ? keep the current one.
    for (const SenseFunction &f : SenseFunctions) {
        const SmuQuantity q = f.quantity;
        addCommand(std::string(":MEASure") + f.node, Query, [this, q](Call &call) {
            call.state().senseFunction = q;
            replyReading(call, 0);
        });
    }
}

// Parameters from index first are an optional quoted buffer name followed by element keywords;
// every caller here passes 0.
void SimKeithley2450::replyReading(Call &call, size_t first)
{
    const std::vector<ScpiParam> &params = call.params();
    if (params.size() > first) {
        const ScpiParam &buffer = params[first];
        if (buffer.kind != ScpiParamKind::String) {
            call.fail(ScpiDataTypeError);
            return;
        }
        // The buffer name is compared exactly, so only the two default buffer names in lower case
        // are accepted.
        if (buffer.text != "defbuffer1" && buffer.text != "defbuffer2") {
            call.fail(ScpiIllegalParameterValue, "Reading buffer not found");
            return;
        }
    }
    static const std::vector<std::string> elements = {
        "READing", "SOURce", "UNIT", "SOURUNIT", "STATus", "SOURSTATus", "RELative",
        "SEConds", "FRACtional", "TSTamp", "DATE", "TIME", "FORMatted", "SOURFORMatted"};
    // Element keywords are checked one by one, and the first bad one ends the query without a
    // reply. A repeated keyword is sent again, and with no elements only READing is sent.
    std::vector<int> wanted;
    for (size_t i = first + 1; i < params.size(); ++i) {
        int choice = 0;
        if (!call.keywordParam(i, elements, &choice))
            return;
        wanted.push_back(choice);
    }
    if (wanted.empty())
        wanted.push_back(0);

    const SmuChannelState &c = call.state();
    const SmuMeasurement m = measure(call.channelNumber());
    const double reading = valueOf(m, c, c.senseFunction, Overflow);
    // SOURce is the measured value of the sourced quantity when read-back and the output are both
    // on; otherwise it is the programmed level.
    const double source = c.sourceReadback[c.sourced] && c.outputOn ? (c.sourced == SmuVolts ? m.volts : m.amps)
                                                                     : c.level[c.sourced];
    const double now = secondsNow();
    const std::time_t whole = static_cast<std::time_t>(now);
    std::tm local{};
    localtime_r(&whole, &local);
    char date[32];
    char time[32];
    std::strftime(date, sizeof date, "%m/%d/%Y", &local);
    std::strftime(time, sizeof time, "%H:%M:%S", &local);
    char fraction[32];
    // The fraction prints as, for example, 0.250000000; skipping its first character drops the
    // leading 0, so TIME and TSTamp end in .250000000.
    std::snprintf(fraction, sizeof fraction, "%.9f", now - static_cast<double>(whole));

    std::string text;
    for (int e : wanted) {
        std::string value;
        switch (e) {
        case 0: value = formatReal(reading); break;
        case 1: value = formatReal(source); break;
        case 2: value = unitOf(c.senseFunction); break;
        case 3: value = unitOf(c.sourced); break;
        case 4: value = "0"; break;
        case 5: value = m.limited ? "8" : "0"; break;   // bit 3: the limit was reached
        case 6: value = formatReal(0); break;
        case 7: value = std::to_string(static_cast<long long>(whole)); break;
        case 8: value = fraction; break;
        case 9: value = std::string(date) + " " + time + (fraction + 1); break;
        case 10: value = date; break;
        case 11: value = std::string(time) + (fraction + 1); break;
        case 12: value = formatReal(reading) + " " + unitOf(c.senseFunction); break;
        default: value = formatReal(source) + " " + unitOf(c.sourced); break;
        }
        text += (text.empty() ? "" : ",") + value;
    }
    call.reply(text);
}

std::string SimKeithley2450::identification() const
{
    return "KEITHLEY INSTRUMENTS INC.,MODEL 2450," + m_serial + ",1.7.12b";
}

// Example: code -113 with message Undefined header gives -113,"Undefined header;1;<seconds>
// <nanoseconds>". The timestamp is taken when the entry is formatted.
std::string SimKeithley2450::formatError(const ErrorEntry &entry) const
{
    // The event log keeps the event type (1 error) and when it happened.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() % 1000000000LL;
    return std::to_string(entry.code) + ",\"" + entry.message + ";1;" + std::to_string(seconds) + " "
           + std::to_string(nanos) + "\"";
}

std::string SimKeithley2450::formatNoError() const
{
    // Same layout with event type 0 and a zero timestamp.
    return "0,\"No error;0;0 0\"";
}

std::string SimKeithley2450::errorText(int code) const
{
    if (code == ScpiDataOutOfRange)
        return "Parameter data out of range";
    return ScpiInstrument::errorText(code);
}

// Every real in this instrument's replies has six decimals in exponent form: 0.001 becomes
// 1.000000E-03.
std::string SimKeithley2450::formatReal(double value) const
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6E", value);
    return buf;
}

} // namespace simsmu
