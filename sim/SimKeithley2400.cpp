/*
 * Simulates a single-channel Keithley 2400 source-meter on top of ScpiInstrument. The constructor
 * registers every command as a handler lambda, and each handler reads and writes either the
 * channel state reached through Call or the members kept here. Several settings the 2400 holds
 * once for all functions (auto-zero, remote sense, NPLC, filter) are written to every per-quantity
 * slot of the channel state and reported from its amps slot. :READ? takes one measurement, turns
 * it into the elements chosen with :FORMat:ELEMents and adds a status word. resetSettings restores
 * the members the commands change, and configure lets a test inject status bits for the next
 * reading.
 */
#include "sim/SimScpiSourceMeters.h"

#include <chrono>
#include <cmath>
#include <cstdlib>

namespace simsmu {

namespace {

const char *const Default2400Serial = "1248014";
// Sent in place of a value that overflowed its range; reading() passes it to valueOf.
constexpr double Overflow = 9.9e37;
// Sent for a voltage or current element that is neither measured nor sourced, and for resistance
// when it is not measured.
constexpr double NotANumber = 9.91e37;

// :FORMat:ELEMents keywords in the order the instrument sends them.
const char *const FormatKeywords[] = {"VOLTage", "CURRent", "RESistance", "TIME", "STATus"};
// Stored forms of FormatKeywords, index for index; reading() compares these exact strings, and
// resetSettings restores all five.
const char *const FormatShort[] = {"VOLT", "CURR", "RES", "TIME", "STAT"};

// The measure functions (index = SmuQuantity) as nodes and quoted names.
const char *const SenseNodes[] = {":VOLTage[:DC]", ":CURRent[:DC]", ":RESistance"};
const char *const SenseNames[] = {"VOLTage", "CURRent", "RESistance"};
// Quoted replies to :FUNCtion? in SmuQuantity order, joined with commas for each function switched
// on.
const char *const SenseReplies[] = {"\"VOLT:DC\"", "\"CURR:DC\"", "\"RES\""};

// The over-voltage protection steps; a value between two selects the lower.
const double OverVoltageSteps[] = {20, 40, 60, 80, 100, 120, 160};

// Status word bits.
constexpr int StatusOverRange = 1 << 0;
constexpr int StatusFilter = 1 << 1;
constexpr int StatusFront = 1 << 2;
constexpr int StatusCompliance = 1 << 3;
constexpr int StatusOverVoltage = 1 << 4;
// Bits 11 to 13 report which functions are on; statusWord always sets exactly one of the two
// sourced bits 14 and 15.
constexpr int StatusVoltsMeasured = 1 << 11;
constexpr int StatusAmpsMeasured = 1 << 12;
constexpr int StatusOhmsMeasured = 1 << 13;
constexpr int StatusVoltsSourced = 1 << 14;
constexpr int StatusAmpsSourced = 1 << 15;
constexpr int StatusRemoteSense = 1 << 22;

// Takes a function name as the head and an optional DC tail, in any case and in short or long
// form: "volt:dc" gives 0, "CURR" gives 1, while "RES:DC" and "VOLT:AC" are rejected. The index
// into SenseNames is returned, so it is the SmuQuantity.
bool functionFromString(const std::string &text, int *function)
{
    const size_t colon = text.find(':');
    const std::string head = text.substr(0, colon);
    const std::string tail = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    for (int f = 0; f < 3; ++f) {
        if (!scpiKeywordMatches(SenseNames[f], head))
            continue;
        if (!tail.empty() && (f == SmuOhms || !scpiKeywordMatches("DC", tail)))
            return false;
        *function = f;
        return true;
    }
    return false;
}

// Steady-clock seconds, unaffected by changes to the wall clock; the TIME element is this value
// minus the one taken at construction.
double monotonicSeconds()
{
    using namespace std::chrono;
    return duration_cast<duration<double>>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

// Each handler checks its parameter count first and returns on a mismatch, so a wrong count
// changes no state. The error-queue commands come from the base class, and :STATus:QUEue? below
// reads the same queue through takeNextError.
SimKeithley2400::SimKeithley2400(const std::string &serial)
    : ScpiInstrument(1, 10), m_serial(serial.empty() ? Default2400Serial : serial), m_startSeconds(monotonicSeconds())
{
    m_channels[0] = channelDefaults();
    resetSettings();
    addErrorQueueCommands();
    addCommand(":STATus:QUEue[:NEXT]", Query, [this](Call &call) {
        // The status queue and the error queue are one queue.
        if (call.expectParams(0, 0))
            call.reply(takeNextError());
    });
    addCommand(":SYSTem:CLEar", Set, [this](Call &call) {
        if (call.expectParams(0, 0))
            clearStatus();
    });
    addOutputStateCommand();
    addCommand(":FORMat:ELEMents[:SENSe#]", SetAndQuery, [this](Call &call) {
        if (call.isQuery()) {
            if (!call.expectParams(0, 0))
                return;
            std::string text;
            // The query replies with the stored short forms in instrument order, for example
            // VOLT,CURR,STAT.
            for (const std::string &e : m_formatElements)
                text += (text.empty() ? "" : ",") + e;
            call.reply(text);
            return;
        }
        if (!call.expectParams(1, 5))
            return;
        // Every keyword is checked before m_formatElements is cleared, so one bad keyword keeps
        // the old list. A repeated keyword counts once and the written order is dropped, so
        // "STAT,VOLT" is stored as VOLT,STAT.
        bool chosen[5] = {false, false, false, false, false};
        for (size_t i = 0; i < call.params().size(); ++i) {
            int which = -1;
            if (!call.keywordParam(i, {FormatKeywords[0], FormatKeywords[1], FormatKeywords[2],
                                       FormatKeywords[3], FormatKeywords[4]},
                                   &which))
                return;
            chosen[which] = true;
        }
        m_formatElements.clear();
        for (int i = 0; i < 5; ++i) {
            if (chosen[i])
                m_formatElements.push_back(FormatShort[i]);
        }
    });
    // Range sync exists only for volts (index 0) and amps (index 1), and the flag lives in
    // m_rangeSync rather than in the channel state.
    for (int function = 0; function < 2; ++function) {
        const std::string node = function == 0 ? ":VOLTage[:DC]" : ":CURRent[:DC]";
        addCommand("[:SENSe#]" + node + ":PROTection:RSYNchronize", SetAndQuery, [this, function](Call &call) {
            if (call.isQuery()) {
                if (call.expectParams(0, 0))
                    call.reply(m_rangeSync[function] ? "1" : "0");
                return;
            }
            bool on = false;
            if (call.expectParams(1, 1) && call.boolParam(0, &on))
                m_rangeSync[function] = on;
        });
    }
    addSourceModeCommands();
    addSenseCommands();
    // Auto-zero is held in every slot of autoZero, with 2 for on and 0 for off; the query reports
    // the amps slot.
    addCommand(":SYSTem:AZERo[:STATe]", SetAndQuery, [](Call &call) {
        SmuChannelState &c = call.state();
        if (call.isQuery()) {
            if (call.expectParams(0, 0))
                call.reply(c.autoZero[SmuAmps] == 2 ? "1" : "0");
            return;
        }
        if (!call.expectParams(1, 1))
            return;
        // ON|OFF|1|0, or ONCE: one zero reference, auto-zero left off.
        const ScpiParam &p = call.params()[0];
        bool on = false;
        if (p.kind == ScpiParamKind::Character && scpiKeywordMatches("ONCE", p.text))
            on = false;
        else if (!call.boolParam(0, &on))
            return;
        for (int &z : c.autoZero)
            z = on ? 2 : 0;
    });
    // Remote sense is one switch for all quantities: it is set in every slot and reported from the
    // amps slot.
    addBoolSetting(
        ":SYSTem:RSENse", [](const SmuChannelState &c) { return c.remoteSense[SmuAmps]; },
        [](SmuChannelState &c, bool on) {
            for (bool &r : c.remoteSense)
                r = on;
        });
    addKeywordSetting(
        ":ROUTe:TERMinals", {"FRONt", "REAR"}, [](const SmuChannelState &c) { return c.rearTerminals ? 1 : 0; },
        [](SmuChannelState &c, int choice) { c.rearTerminals = choice == 1; });
    addNumberSetting(
        ":DISPlay:DIGits", 4, 7, 6, [this](const SmuChannelState &) { return m_displayDigits; },
        [this](SmuChannelState &, double value) { m_displayDigits = static_cast<int>(value); }, true);
    addBoolSetting(
        ":CALCulate2:NULL:STATe", [this](const SmuChannelState &) { return m_nullOn; },
        [this](SmuChannelState &, bool on) { m_nullOn = on; });
    addCommand(":READ", Query, [this](Call &call) {
        if (!call.expectParams(0, 0))
            return;
        if (!call.state().outputOn) {
            // No reading without the source: the query is not answered.
            call.fail(803);
            return;
        }
        // reading() also consumes any status bits set through configure.
        call.reply(reading());
    });
}

// The bool argument is ignored, so the same range list serves both uses; resistance takes the
// default branch.
std::vector<double> SimKeithley2400::ranges(SmuQuantity q, bool) const
{
    switch (q) {
    case SmuVolts:
        return {0.2, 2, 20, 200};
    case SmuAmps:
        return {1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 0.1, 1};
    default:
        return {20, 200, 2e3, 2e4, 2e5, 2e6, 2e7, 2e8};
    }
}

SmuChannelState SimKeithley2400::channelDefaults() const
{
    return channelWith(20, 1e-4, 105e-6, 21);
}

// Restores the values kept in members rather than in the channel state: all five format elements,
// only current measured, concurrent measurement on, FIXed source mode (index 0), no memory sweep,
// and over-voltage protection at 210, the same value NONE stores.
void SimKeithley2400::resetSettings()
{
    m_formatElements = {"VOLT", "CURR", "RES", "TIME", "STAT"};
    m_rangeSync[0] = m_rangeSync[1] = false;
    m_functionOn[SmuVolts] = false;
    m_functionOn[SmuAmps] = true;
    m_functionOn[SmuOhms] = false;
    m_concurrent = true;
    m_sourceMode[0] = m_sourceMode[1] = 0;
    m_sourceMemory = false;
    m_overVoltage = 210;
    m_displayDigits = 6;
    m_nullOn = false;
}

// status-next takes a whole non-negative decimal number. An empty value, trailing characters or a
// negative number return false and leave m_statusNext unchanged. Any other key goes to the base
// class.
bool SimKeithley2400::configure(const std::string &key, const std::string &value)
{
    if (key == "status-next") {
        char *end = nullptr;
        const long bits = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end || bits < 0)
            return false;
        m_statusNext = static_cast<int>(bits);
        return true;
    }
    return ScpiInstrument::configure(key, value);
}

// Example: sourcing current with a voltage compliance of 21 and protection at 20 gives 20. When
// voltage is sourced, the current compliance is returned unchanged.
double SimKeithley2400::effectiveLimit(const SmuChannelState &c) const
{
    // While current is sourced the over-voltage protection also holds the
    // voltage.
    if (c.sourced == SmuAmps)
        return std::min(c.limit[SmuVolts], m_overVoltage);
    return c.limit[SmuAmps];
}

void SimKeithley2400::addSourceModeCommands()
{
    // VOLTage, CURRent, or MEMory (a sweep through the saved setups, which
    // leaves the source function as it was). Registered before the shared
    // source commands, so it is the one found.
    addKeywordSetting(
        ":SOURce#:FUNCtion[:MODE]", {"VOLTage", "CURRent", "MEMory"},
        [this](const SmuChannelState &c) { return m_sourceMemory ? 2 : c.sourced == SmuVolts ? 0 : 1; },
        [this](SmuChannelState &c, int choice) {
            // MEMory only sets the flag, so the query reports 2 until VOLT or CURR is chosen
            // again. That choice clears the flag and also switches the sourced quantity.
            m_sourceMemory = choice == 2;
            if (choice < 2)
                c.sourced = choice == 0 ? SmuVolts : SmuAmps;
        });
    addSourceCommands(":SOURce#:FUNCtion[:MODE]", ":SOURce#");
    // Source modes are kept per quantity in m_sourceMode, with FIXed 0, LIST 1 and SWEep 2, not
    // per channel.
    for (SmuQuantity q : {SmuVolts, SmuAmps}) {
        const std::string node = q == SmuVolts ? ":SOURce#:VOLTage" : ":SOURce#:CURRent";
        addKeywordSetting(
            node + ":MODE", {"FIXed", "LIST", "SWEep"}, [this, q](const SmuChannelState &) { return m_sourceMode[q]; },
            [this, q](SmuChannelState &, int choice) { m_sourceMode[q] = choice; });
    }
    addCommand(":SOURce#:VOLTage:PROTection[:LEVel]", SetAndQuery, [this](Call &call) {
        if (call.isQuery()) {
            if (call.expectParams(0, 0))
                call.reply(formatReal(m_overVoltage));
            return;
        }
        if (!call.expectParams(1, 1))
            return;
        const ScpiParam &p = call.params()[0];
        // NONE stores 210, the same value a level above 160 stores below.
        if (p.kind == ScpiParamKind::Character && scpiKeywordMatches("NONE", p.text)) {
            m_overVoltage = 210;
            return;
        }
        double value = 0;
        if (!call.numberParam(0, 0, 210, 210, &value))
            return;
        // Starts at the lowest step and raises it to each step not above the value. So 75 gives
        // 60, 160 gives 160, 10 stays at 20 because no step lies below the first one, and 170
        // gives 210.
        m_overVoltage = value > 160 ? 210 : OverVoltageSteps[0];
        for (double step : OverVoltageSteps) {
            if (step <= value)
                m_overVoltage = value > 160 ? 210 : step;
        }
    });
}

void SimKeithley2400::addSenseCommands()
{
    // Shared by :FUNCtion[:ON] and :FUNCtion:OFF. Every parameter must be a quoted function name,
    // and all are checked before any flag changes: a non-string fails with -104 and an unknown
    // name with -224.
    auto functionList = [this](Call &call, bool on) {
        if (!call.expectParams(1, 3))
            return;
        bool chosen[3] = {false, false, false};
        for (const ScpiParam &p : call.params()) {
            int f = 0;
            if (p.kind != ScpiParamKind::String) {
                call.fail(ScpiDataTypeError);
                return;
            }
            if (!functionFromString(p.text, &f)) {
                call.fail(ScpiIllegalParameterValue);
                return;
            }
            chosen[f] = true;
        }
        for (int f = 0; f < 3; ++f) {
            if (!chosen[f])
                continue;
            // With concurrent measurement off, each function switched on first clears all others.
            // After FUNC 'VOLT','CURR' only current stays on, because the higher index is applied
            // last, whatever the written order.
            if (on && !m_concurrent) {
                for (bool &other : m_functionOn)
                    other = false;
            }
            m_functionOn[f] = on;
        }
    };
    addCommand("[:SENSe#]:FUNCtion[:ON]", SetAndQuery, [this, functionList](Call &call) {
        if (!call.isQuery()) {
            functionList(call, true);
            return;
        }
        if (!call.expectParams(0, 0))
            return;
        std::string text;
        for (int f = 0; f < 3; ++f) {
            if (m_functionOn[f])
                text += (text.empty() ? "" : ",") + std::string(SenseReplies[f]);
        }
        call.reply(text);
    });
    addCommand("[:SENSe#]:FUNCtion:OFF", Set, [functionList](Call &call) { functionList(call, false); });
    addBoolSetting(
        "[:SENSe#]:FUNCtion:CONCurrent", [this](const SmuChannelState &) { return m_concurrent; },
        [this](SmuChannelState &, bool on) { m_concurrent = on; });
    // Range, auto-range and NPLC commands exist for all three functions; the protection commands
    // exist only for volts and amps.
    for (int f = 0; f < 3; ++f) {
        const SmuQuantity q = static_cast<SmuQuantity>(f);
        const std::string node = std::string("[:SENSe#]") + SenseNodes[f];
        addRangeCommand(node + ":RANGe[:UPPer]", q, false);
        addAutoRangeCommand(node + ":RANGe:AUTO", q, false);
        // One speed for every function.
        addNumberSetting(
            node + ":NPLCycles", 0.01, 10, 1, [](const SmuChannelState &c) { return c.nplc[SmuAmps]; },
            [](SmuChannelState &c, double value) {
                for (double &n : c.nplc)
                    n = value;
            });
        // Resistance has no compliance. For volts and amps the setting accepts negative levels but
        // stores their magnitude, so -5 is reported as 5.
        if (q == SmuOhms)
            continue;
        // The compliance: the limit of this quantity while the other is sourced.
        addNumberSetting(
            node + ":PROTection[:LEVel]", q == SmuVolts ? -210 : -1.05, q == SmuVolts ? 210 : 1.05,
            q == SmuVolts ? 21 : 105e-6, [q](const SmuChannelState &c) { return c.limit[q]; },
            [q](SmuChannelState &c, double value) { c.limit[q] = std::fabs(value); });
        // Reports 1 only while the output is on, this quantity is the measured one and settle()
        // reports the limit reached.
        addCommand(node + ":PROTection:TRIPped", Query, [this, q](Call &call) {
            if (!call.expectParams(0, 0))
                return;
            const SmuChannelState &c = call.state();
            call.reply(c.outputOn && c.measured() == q && settle(c).limited ? "1" : "0");
        });
    }
    // One filter for every function.
    addBoolSetting(
        "[:SENSe#]:AVERage[:STATe]", [](const SmuChannelState &c) { return c.filterOn[SmuAmps]; },
        [](SmuChannelState &c, bool on) {
            for (bool &f : c.filterOn)
                f = on;
        });
    addKeywordSetting(
        "[:SENSe#]:AVERage:TCONtrol", {"REPeat", "MOVing"},
        [](const SmuChannelState &c) { return c.filterMoving[SmuAmps] ? 1 : 0; },
        [](SmuChannelState &c, int choice) {
            for (bool &f : c.filterMoving)
                f = choice == 1;
        });
    // The filter count is one value for all quantities: it is written to every slot and reported
    // from the amps slot.
    addNumberSetting(
        "[:SENSe#]:AVERage:COUNt", 1, 100, 10, [](const SmuChannelState &c) { return c.filterCount[SmuAmps]; },
        [](SmuChannelState &c, double value) {
            for (int &f : c.filterCount)
                f = static_cast<int>(value);
        },
        true);
}

// Built from channel 0 and the measurement just taken. A limited reading sets the over-voltage bit
// when current is sourced and the protection lies below the voltage compliance, which makes the
// protection the tighter bound; otherwise it sets the compliance bit.
int SimKeithley2400::statusWord(const SmuMeasurement &m) const
{
    const SmuChannelState &c = m_channels[0];
    int status = 0;
    if (m.overflow)
        status |= StatusOverRange;
    if (c.filterOn[SmuAmps])
        status |= StatusFilter;
    if (!c.rearTerminals)
        status |= StatusFront;
    if (m.limited) {
        const bool overVoltage = c.sourced == SmuAmps && m_overVoltage < c.limit[SmuVolts];
        status |= overVoltage ? StatusOverVoltage : StatusCompliance;
    }
    if (m_functionOn[SmuVolts])
        status |= StatusVoltsMeasured;
    if (m_functionOn[SmuAmps])
        status |= StatusAmpsMeasured;
    if (m_functionOn[SmuOhms])
        status |= StatusOhmsMeasured;
    status |= c.sourced == SmuVolts ? StatusVoltsSourced : StatusAmpsSourced;
    if (c.remoteSense[SmuAmps])
        status |= StatusRemoteSense;
    return status;
}

std::string SimKeithley2400::reading()
{
    // One measurement feeds every element, so the values in a reply agree with each other and with
    // its status word.
    const SmuChannelState &c = m_channels[0];
    const SmuMeasurement m = measure(1);
    auto element = [&](SmuQuantity q) {
        if (q != SmuOhms && !m_functionOn[q])
            // Not measured: the programmed level when it is sourced.
            return c.sourced == q ? c.level[q] : NotANumber;
        // Resistance is never sourced, so when it is off the reply is NotANumber. Otherwise
        // valueOf turns the measurement into the element, using Overflow for an overflowed value.
        if (q == SmuOhms && !m_functionOn[SmuOhms])
            return NotANumber;
        return valueOf(m, c, q, Overflow);
    };
    // Bits set through configure appear in this one reading only; clearing them here makes the
    // next reading report the plain status.
    int status = statusWord(m) | m_statusNext;
    m_statusNext = 0;
    std::string text;
    // Elements follow m_formatElements. Any entry other than the four value names falls to the
    // last branch and sends the status word through formatReal.
    for (const std::string &e : m_formatElements) {
        std::string value;
        if (e == "VOLT")
            value = formatReal(element(SmuVolts));
        else if (e == "CURR")
            value = formatReal(element(SmuAmps));
        else if (e == "RES")
            value = formatReal(element(SmuOhms));
        else if (e == "TIME")
            value = formatReal(monotonicSeconds() - m_startSeconds);
        else
            value = formatReal(status);
        text += (text.empty() ? "" : ",") + value;
    }
    return text;
}

std::string SimKeithley2400::identification() const
{
    return "KEITHLEY INSTRUMENTS INC.,MODEL 2400," + m_serial + ",C30   Mar 17 2006 09:29:29/A02  /K/J";
}

// Codes 802 and 803 have texts specific to this instrument; every other code falls back to the
// base class.
std::string SimKeithley2400::errorText(int code) const
{
    switch (code) {
    case ScpiDataOutOfRange:
        return "Parameter data out of range";
    case 802:
        return "OUTPUT blocked by output enable";
    case 803:
        return "Not permitted with OUTPUT off";
    default:
        return ScpiInstrument::errorText(code);
    }
}

} // namespace simsmu
