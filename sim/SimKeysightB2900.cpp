/*
 * Simulates a Keysight B2900 source meter with one or two channels on top of ScpiInstrument. The
 * constructor fills each channel with the defaults and resets the per-channel automatic output
 * flags and the sense element list. It then registers the command handlers, and each one reads or
 * changes that shared state when its command arrives. :MEASure? queries run through
 * measureChannel, which may switch an output on and off around the measurement and formats values
 * in the order of the stored sense elements.
 */
#include "sim/SimScpiSourceMeters.h"

#include <cctype>
#include <cmath>
#include <cstdio>

namespace simsmu {

namespace {

const char *const DefaultB2900Serial = "MY51140001";

// The two tables are parallel: the index keywordParam reports into SenseKeywords picks the short
// form stored from SenseShort, and their order is the fixed order the elements are kept and
// measured in.
const char *const SenseKeywords[] = {"VOLTage", "CURRent", "RESistance", "TIME", "STATus", "SOURce"};
const char *const SenseShort[] = {"VOLT", "CURR", "RES", "TIME", "STAT", "SOUR"};

std::string upperText(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

int b2900ChannelCount(const std::string &model)
{
    // Matching is by substring on the upper-cased text, so "b2912a" gives 2, "B2911A" gives 1 and
    // any other text 0.
    const std::string m = upperText(model);
    if (m.find("B2902") != std::string::npos || m.find("B2912") != std::string::npos)
        return 2;
    if (m.find("B2901") != std::string::npos || m.find("B2911") != std::string::npos)
        return 1;
    return 0;
}

// A model text that yields 0 channels still builds one channel.
SimKeysightB2900::SimKeysightB2900(const std::string &model, const std::string &serial)
    : ScpiInstrument(b2900ChannelCount(model) > 0 ? b2900ChannelCount(model) : 1, 30),
      m_model(upperText(model)), m_serial(serial.empty() ? DefaultB2900Serial : serial)
{
    for (int number = 1; number <= channelCount(); ++number)
        m_channels[static_cast<size_t>(number - 1)] = channelDefaults();
    // resetSettings sizes m_onAuto and m_offAuto to the channel count; the handlers below and
    // measureChannel index them by channel number minus 1.
    resetSettings();
    addErrorQueueCommands();
    addOutputStateCommand();
    addSourceAndSenseCommands();
    addCommand(":OUTPut#:ON:AUTO", SetAndQuery, [this](Call &call) {
        const size_t c = static_cast<size_t>(call.channelNumber() - 1);
        if (call.isQuery()) {
            if (call.expectParams(0, 0))
                call.reply(m_onAuto[c] ? "1" : "0");
            return;
        }
        bool on = false;
        // The flag changes only when exactly one parameter is given and boolParam accepts it;
        // otherwise the old value stays.
        if (call.expectParams(1, 1) && call.boolParam(0, &on))
            m_onAuto[c] = on;
    });
    addCommand(":OUTPut#:OFF:AUTO", SetAndQuery, [this](Call &call) {
        const size_t c = static_cast<size_t>(call.channelNumber() - 1);
        if (call.isQuery()) {
            if (call.expectParams(0, 0))
                call.reply(m_offAuto[c] ? "1" : "0");
            return;
        }
        bool on = false;
        if (call.expectParams(1, 1) && call.boolParam(0, &on))
            m_offAuto[c] = on;
    });
    addCommand(":FORMat:ELEMents:SENSe", SetAndQuery, [this](Call &call) {
        if (call.isQuery()) {
            if (!call.expectParams(0, 0))
                return;
            std::string text;
            for (const std::string &e : m_senseElements)
                text += (text.empty() ? "" : ",") + e;
            call.reply(text);
            return;
        }
        if (!call.expectParams(1, 6))
            return;
        // Parameters only mark their slot, so the stored list comes out in the fixed order with
        // duplicates merged: "CURR,VOLT,CURR" stores VOLT then CURR.
        bool chosen[6] = {false, false, false, false, false, false};
        for (size_t i = 0; i < call.params().size(); ++i) {
            int which = -1;
            // A parameter that is no known keyword returns before the clear below, so the previous
            // list stays unchanged.
            if (!call.keywordParam(i, {SenseKeywords[0], SenseKeywords[1], SenseKeywords[2], SenseKeywords[3],
                                       SenseKeywords[4], SenseKeywords[5]},
                                   &which))
                return;
            chosen[which] = true;
        }
        m_senseElements.clear();
        for (int i = 0; i < 6; ++i) {
            if (chosen[i])
                m_senseElements.push_back(SenseShort[i]);
        }
    });
}

// The source flag is ignored: source and measure share one list per quantity, and the default
// branch gives the resistance ranges.
std::vector<double> SimKeysightB2900::ranges(SmuQuantity q, bool) const
{
    switch (q) {
    case SmuVolts:
        return {0.2, 2, 20, 200};
    case SmuAmps:
        return {1e-7, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 0.1, 1, 1.5, 3};
    default:
        return {2, 20, 200, 2e3, 2e4, 2e5, 2e6, 2e7, 2e8};
    }
}

SmuChannelState SimKeysightB2900::channelDefaults() const
{
    SmuChannelState c = channelWith(0.2, 1e-7, 100e-6, 2);
    c.nplc[SmuVolts] = c.nplc[SmuAmps] = c.nplc[SmuOhms] = 0.1;
    return c;
}

void SimKeysightB2900::addSourceAndSenseCommands()
{
    addSourceCommands("[:SOURce#]:FUNCtion:MODE", "[:SOURce#]");
    const char *const nodes[] = {":VOLTage", ":CURRent", ":RESistance"};
    // The loop index is cast to SmuQuantity, so nodes must stay in volts, amps, ohms order to
    // match it.
    for (int f = 0; f < 3; ++f) {
        const SmuQuantity q = static_cast<SmuQuantity>(f);
        const std::string sense = std::string(":SENSe#") + nodes[f] + (q == SmuOhms ? "" : "[:DC]");
        addRangeCommand(sense + ":RANGe[:UPPer]", q, false);
        addAutoRangeCommand(sense + ":RANGe:AUTO", q, false);
        addNumberSetting(
            sense + ":NPLCycles", 4e-4, 100, 0.1, [q](const SmuChannelState &c) { return c.nplc[q]; },
            [q](SmuChannelState &c, double value) { c.nplc[q] = value; });
        // Resistance gets only range, auto range and NPLC. The compliance setter keeps the
        // magnitude, so -5 V is stored as 5 V; the accepted span is ±210 V or ±3.03 A.
        if (q == SmuOhms)
            continue;
        // The compliance: the limit of this quantity while the other is sourced.
        addNumberSetting(
            sense + ":PROTection[:LEVel]", q == SmuVolts ? -210 : -3.03, q == SmuVolts ? 210 : 3.03,
            q == SmuVolts ? 2 : 100e-6, [q](const SmuChannelState &c) { return c.limit[q]; },
            [q](SmuChannelState &c, double value) { c.limit[q] = std::fabs(value); });
        addCommand(sense + ":PROTection:TRIPped", Query, [this, q](Call &call) {
            if (!call.expectParams(0, 0))
                return;
            const SmuChannelState &c = call.state();
            // Reads "1" only while the output is on, q is the measured quantity and settle reports
            // the channel as limited.
            call.reply(c.outputOn && c.measured() == q && settle(c).limited ? "1" : "0");
        });
    }
    // The query reports the amps entry, while a set writes every remote sense entry, so they all
    // stay equal after a set.
    addBoolSetting(
        ":SENSe#:REMote", [](const SmuChannelState &c) { return c.remoteSense[SmuAmps]; },
        [](SmuChannelState &c, bool on) {
            for (bool &r : c.remoteSense)
                r = on;
        });
    // :MEASure[:<function>]? [(@list)]: a spot measurement of each channel
    // listed (channel 1 without a list).
    for (int function = -1; function < 3; ++function) {
        // function -1 registers the bare :MEASure?, which reports every stored sense element; 0 to
        // 2 register one quantity each, in the nodes order.
        const std::string pattern = function < 0 ? std::string(":MEASure") : std::string(":MEASure") + nodes[function]
                                                                                  + (function == SmuOhms ? "" : "[:DC]");
        addCommand(pattern, Query, [this, function](Call &call) {
            if (!call.expectParams(0, 1))
                return;
            // With no parameter only channel 1 is measured; a parameter that is not a channel list
            // is a data type error.
            std::vector<int> list{1};
            if (!call.params().empty()) {
                const ScpiParam &p = call.params()[0];
                if (p.kind != ScpiParamKind::ChannelList) {
                    call.fail(ScpiDataTypeError);
                    return;
                }
                list = p.channels;
            }
            // Every number is checked before any is measured, so an out-of-range entry fails the
            // query without touching any output.
            for (int number : list) {
                if (number < 1 || number > channelCount()) {
                    call.fail(ScpiDataOutOfRange);
                    return;
                }
            }
            std::string text;
            // Values are joined in list order: the bare :MEASure? with (@1,2) and the reset
            // elements gives six values of channel 1, then six of channel 2.
            for (int number : list) {
                for (const std::string &value : measureChannel(number, function))
                    text += (text.empty() ? "" : ",") + value;
            }
            call.reply(text);
        });
    }
}

std::vector<std::string> SimKeysightB2900::measureChannel(int number, int function)
{
    SmuChannelState &c = *channel(number);
    const size_t index = static_cast<size_t>(number - 1);
    // With the automatic output on, a measurement starts the source (and
    // with the automatic output off, stops it again when it is done).
    const bool started = !c.outputOn && m_onAuto[index];
    if (started)
        switchOutput(c, true);
    // Read after the possible start, so only an output left off (on-auto off) means no data.
    const bool noData = !c.outputOn;
    const SmuMeasurement m = measure(number);
    // Only an output this call switched on is switched off again, and only when off-auto is set.
    if (started && m_offAuto[index])
        switchOutput(c, false);
    // No data reads 9.91e37 for each measured quantity; otherwise the value comes from valueOf,
    // with 9.9e37 passed to it.
    auto value = [&](SmuQuantity q) { return formatReal(noData ? 9.91e37 : valueOf(m, c, q, 9.9e37)); };
    if (function >= 0)
        return {value(static_cast<SmuQuantity>(function))};
    std::vector<std::string> out;
    for (const std::string &e : m_senseElements) {
        if (e == "VOLT")
            out.push_back(value(SmuVolts));
        else if (e == "CURR")
            out.push_back(value(SmuAmps));
        else if (e == "RES")
            out.push_back(value(SmuOhms));
        else if (e == "SOUR")
            out.push_back(formatReal(c.level[c.sourced]));
        else
            out.push_back(formatReal(0));   // TIME, STAT
    }
    return out;
}

std::string SimKeysightB2900::identification() const
{
    return "Keysight Technologies," + m_model + "," + m_serial + ",3.4.2011.5100";
}

std::string SimKeysightB2900::formatError(const ErrorEntry &entry) const
{
    char code[16];
    // "%+d" always signs the code: 0 gives "+0" and -113 gives "-113".
    std::snprintf(code, sizeof code, "%+d", entry.code);
    return std::string(code) + ",\"" + entry.message + "\"";
}

std::string SimKeysightB2900::formatNoError() const
{
    return "+0,\"No error\"";
}

void SimKeysightB2900::resetSettings()
{
    m_onAuto.assign(m_channels.size(), true);
    m_offAuto.assign(m_channels.size(), true);
    m_senseElements = {"VOLT", "CURR", "RES", "TIME", "STAT", "SOUR"};
}

} // namespace simsmu
