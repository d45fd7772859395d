/*
 * Runs one SCPI program message per input line against a command table that models fill in.
 * handleLine strips line ends, splits the message into units and parses each one. It resolves
 * relative headers through the compound path, finds the first table pattern that matches and
 * checks the set/query access and the channel suffix. It then runs the handler through a Call,
 * which gathers replies and failures. Errors go to a bounded queue and set standard event status
 * bits. A command error (-1xx) stops the rest of the message, and all replies come back joined
 * into one line.
 */
#include "sim/ScpiInstrument.h"

#include <cmath>
#include <cstdio>

namespace simsmu {

namespace {

// Standard event status register bits (IEEE 488.2).
constexpr int EsrOperationComplete = 1;
constexpr int EsrQueryError = 4;
constexpr int EsrDeviceError = 8;
constexpr int EsrExecutionError = 16;
constexpr int EsrCommandError = 32;

// Command errors are the -100 to -199 block. These are the only failures that abort the rest of a
// message and discard the failing call's replies.
bool isCommandError(int code)
{
    return code <= -100 && code >= -199;
}

// Maps an error code to the status register bit it sets. For example, -113 gives 32, -222 gives 16
// and -410 gives 4. Every code outside these blocks, including -350 "Queue overflow", sets the
// device error bit 8.
int esrBitFor(int code)
{
    if (code <= -100 && code >= -199)
        return EsrCommandError;
    if (code <= -200 && code >= -299)
        return EsrExecutionError;
    if (code <= -400 && code >= -499)
        return EsrQueryError;
    return EsrDeviceError;
}

// Only CR and LF are removed, and only at either end. Other white space and any interior line ends
// stay in the text for the parser to judge.
std::string stripLineEnds(const std::string &line)
{
    size_t b = 0;
    size_t e = line.size();
    while (b < e && (line[b] == '\r' || line[b] == '\n'))
        ++b;
    while (e > b && (line[e - 1] == '\r' || line[e - 1] == '\n'))
        --e;
    return line.substr(b, e - b);
}

// An empty text is blank, as is one made only of bytes 0x00 to 0x20. The unsigned cast makes bytes
// above 0x7F count as printable.
bool isBlank(const std::string &text)
{
    for (char c : text) {
        if (static_cast<unsigned char>(c) > 0x20)
            return false;
    }
    return true;
}

} // namespace

// m_params is kept as a reference, so the parameter vector must outlive the Call. handleLine and
// runCommon pass the unit's own vector, which lives for the whole call.
ScpiInstrument::Call::Call(ScpiInstrument *instrument, bool query, int channel,
                           const std::vector<ScpiParam> &params)
    : m_instrument(instrument), m_query(query), m_channel(channel), m_params(params)
{
}

// handleLine has already checked the channel number against channelCount(). runCommon always uses
// channel 1.
SmuChannelState &ScpiInstrument::Call::state()
{
    return *m_instrument->channel(m_channel);
}

void ScpiInstrument::Call::reply(const std::string &text)
{
    m_replies.push_back(text);
}

// The error is queued and its status bit set at once. Clearing the replies only for command errors
// means a refused command answers nothing, while an execution error keeps any reply given before
// it. m_failCode holds the last code failed.
void ScpiInstrument::Call::fail(int code, const std::string &message)
{
    m_failed = true;
    m_failCode = code;
    m_instrument->queueError(code, message);
    if (isCommandError(code))
        m_replies.clear();
}

// For example, a query with one parameter checked with (0, 0) queues -108, and a setting with none
// checked with (1, 1) queues -109.
bool ScpiInstrument::Call::expectParams(size_t minimum, size_t maximum)
{
    if (m_params.size() < minimum) {
        fail(ScpiMissingParameter);
        return false;
    }
    if (m_params.size() > maximum) {
        fail(ScpiParameterNotAllowed);
        return false;
    }
    return true;
}

// The parser has already upper-cased character data, so "on" arrives here as "ON". String and
// channel list parameters give -104.
bool ScpiInstrument::Call::boolParam(size_t index, bool *value)
{
    if (index >= m_params.size()) {
        fail(ScpiMissingParameter);
        return false;
    }
    const ScpiParam &p = m_params[index];
    switch (p.kind) {
    case ScpiParamKind::Numeric:
        // A number is rounded; anything but 0 means on.
        *value = std::lround(p.number) != 0;
        return true;
    case ScpiParamKind::Character:
        if (p.text == "ON" || p.text == "OFF") {
            *value = p.text == "ON";
            return true;
        }
        fail(ScpiIllegalParameterValue);
        return false;
    default:
        fail(ScpiDataTypeError);
        return false;
    }
}

// The keywords are checked before the range, so MIN, MAX and DEF always succeed. Both bounds are
// inclusive. For example, with bounds -1 and 1, "2" queues -222, "FOO" queues -224 and a quoted
// string queues -104.
bool ScpiInstrument::Call::numberParam(size_t index, double minimum, double maximum, double defaultValue,
                                       double *value)
{
    if (index >= m_params.size()) {
        fail(ScpiMissingParameter);
        return false;
    }
    const ScpiParam &p = m_params[index];
    if (p.kind == ScpiParamKind::Character) {
        if (scpiKeywordMatches("MINimum", p.text)) {
            *value = minimum;
            return true;
        }
        if (scpiKeywordMatches("MAXimum", p.text)) {
            *value = maximum;
            return true;
        }
        if (scpiKeywordMatches("DEFault", p.text)) {
            *value = defaultValue;
            return true;
        }
        fail(ScpiIllegalParameterValue);
        return false;
    }
    if (p.kind != ScpiParamKind::Numeric) {
        fail(ScpiDataTypeError);
        return false;
    }
    if (p.number < minimum || p.number > maximum) {
        fail(ScpiDataOutOfRange);
        return false;
    }
    *value = p.number;
    return true;
}

// Copies the literal list into strings and uses the vector form.
bool ScpiInstrument::Call::keywordParam(size_t index, std::initializer_list<const char *> keywords, int *choice)
{
    return keywordParam(index, std::vector<std::string>(keywords.begin(), keywords.end()), choice);
}

// The first keyword whose short or long form matches wins, and choice is its index. The order of
// the list therefore decides between overlapping forms.
bool ScpiInstrument::Call::keywordParam(size_t index, const std::vector<std::string> &keywords, int *choice)
{
    if (index >= m_params.size()) {
        fail(ScpiMissingParameter);
        return false;
    }
    const ScpiParam &p = m_params[index];
    if (p.kind != ScpiParamKind::Character) {
        fail(ScpiDataTypeError);
        return false;
    }
    for (size_t i = 0; i < keywords.size(); ++i) {
        if (scpiKeywordMatches(keywords[i], p.text)) {
            *choice = static_cast<int>(i);
            return true;
        }
    }
    fail(ScpiIllegalParameterValue);
    return false;
}

ScpiInstrument::ScpiInstrument(int channels, size_t errorQueueCapacity)
    : SmuPersonality(channels), m_errorCapacity(errorQueueCapacity)
{
}

// handleLine searches m_commands in this order and takes the first pattern that matches. When two
// patterns accept the same header, the one added first shadows the other.
void ScpiInstrument::addCommand(const std::string &pattern, int access, Handler handler)
{
    m_commands.push_back(Command{ScpiPattern(pattern), access, std::move(handler)});
}

// runCommon compares the stored name exactly with the parser's upper-cased common name, so the
// name must be given in upper case. The pattern built from it is not used for lookup.
void ScpiInstrument::addCommonCommand(const std::string &name, int access, Handler handler)
{
    m_commonCommands.push_back({name, Command{ScpiPattern(name), access, std::move(handler)}});
}

// The queue is first in, first out, and the entry is removed only after it has been formatted.
std::string ScpiInstrument::takeNextError()
{
    if (m_errors.empty())
        return formatNoError();
    const std::string text = formatError(m_errors.front());
    m_errors.pop_front();
    return text;
}

std::string ScpiInstrument::formatError(const ErrorEntry &entry) const
{
    // For example, code -113 with message Undefined header gives -113,"Undefined header".
    return std::to_string(entry.code) + ",\"" + entry.message + "\"";
}

std::string ScpiInstrument::formatNoError() const
{
    return "0,\"No error\"";
}

std::string ScpiInstrument::errorText(int code) const
{
    const std::string text = scpiStandardMessage(code);
    // Codes that scpiStandardMessage does not know get the text "Error".
    return text.empty() ? std::string("Error") : text;
}

std::string ScpiInstrument::formatReal(double value) const
{
    char buf[64];
    // A sign, one digit, six decimals and a signed exponent. For example, 1.5 gives +1.500000E+00
    // and -0.002 gives -2.000000E-03.
    std::snprintf(buf, sizeof buf, "%+.6E", value);
    return buf;
}

void ScpiInstrument::queueError(int code, const std::string &message)
{
    // The status bit is set even when the queue is full and the entry itself is lost.
    m_esr |= esrBitFor(code);
    ErrorEntry entry{code, message.empty() ? errorText(code) : message};
    // With capacity 3 and queue A,B,C, a new error D leaves A,B,-350. Each further error
    // overwrites that last entry with -350 again, so the overflow note appears only once.
    if (m_errors.size() >= m_errorCapacity) {
        // A full queue keeps its oldest entries; the newest becomes the
        // overflow note.
        m_errors.back() = ErrorEntry{ScpiQueueOverflow, errorText(ScpiQueueOverflow)};
        return;
    }
    m_errors.push_back(entry);
}

void ScpiInstrument::clearStatus()
{
    // Used by *CLS. Both the queue and the event status register are emptied.
    m_errors.clear();
    m_esr = 0;
}

void ScpiInstrument::reset()
{
    // Resets channels 1 to channelCount() first and then model-specific settings. The error queue
    // and status register are left as they were.
    for (int number = 1; number <= channelCount(); ++number)
        resetChannel(number);
    resetSettings();
}

void ScpiInstrument::addErrorQueueCommands()
{
    addCommand(":SYSTem:ERRor[:NEXT]", Query, [this](Call &call) {
        if (call.expectParams(0, 0))
            call.reply(takeNextError());
    });
    // Reports the length without removing anything.
    addCommand(":SYSTem:ERRor:COUNt", Query, [this](Call &call) {
        if (call.expectParams(0, 0))
            call.reply(std::to_string(m_errors.size()));
    });
    addCommand(":SYSTem:ERRor:ALL", Query, [this](Call &call) {
        if (!call.expectParams(0, 0))
            return;
        if (m_errors.empty()) {
            call.reply(formatNoError());
            return;
        }
        // Drains the whole queue into one comma-separated reply, for example -113,"Undefined
        // header",-222,"Data out of range".
        std::string all;
        for (const ErrorEntry &e : m_errors)
            all += (all.empty() ? "" : ",") + formatError(e);
        m_errors.clear();
        call.reply(all);
    });
}

void ScpiInstrument::addOutputStateCommand()
{
    addCommand(":OUTPut#[:STATe]", SetAndQuery, [](Call &call) {
        if (call.isQuery()) {
            if (call.expectParams(0, 0))
                call.reply(call.state().outputOn ? "1" : "0");
            return;
        }
        bool on = false;
        if (!call.expectParams(1, 1) || !call.boolParam(0, &on))
            return;
        // Only a set command with a valid ON|OFF|1|0 reaches switchOutput. Any check that fails
        // has already queued its error.
        switchOutput(call.state(), on);
    });
}

void ScpiInstrument::addNumberSetting(const std::string &pattern, double minimum, double maximum, double defaultValue,
                                      NumberGet get, NumberSet set, bool integer)
{
    // get and set are copied into the handler. this is captured only for formatReal.
    addCommand(pattern, SetAndQuery, [=, this](Call &call) {
        if (call.isQuery()) {
            if (!call.expectParams(0, 0))
                return;
            const double value = get(call.state());
            call.reply(integer ? std::to_string(std::lround(value)) : formatReal(value));
            return;
        }
        double value = 0;
        if (call.expectParams(1, 1) && call.numberParam(0, minimum, maximum, defaultValue, &value))
            set(call.state(), integer ? std::round(value) : value);
    });
}

void ScpiInstrument::addBoolSetting(const std::string &pattern, std::function<bool(const SmuChannelState &)> get,
                                    std::function<void(SmuChannelState &, bool)> set)
{
    addCommand(pattern, SetAndQuery, [=](Call &call) {
        if (call.isQuery()) {
            if (call.expectParams(0, 0))
                call.reply(get(call.state()) ? "1" : "0");
            return;
        }
        bool on = false;
        if (call.expectParams(1, 1) && call.boolParam(0, &on))
            set(call.state(), on);
    });
}

void ScpiInstrument::addKeywordSetting(const std::string &pattern, std::vector<std::string> keywords,
                                       std::function<int(const SmuChannelState &)> get,
                                       std::function<void(SmuChannelState &, int)> set)
{
    addCommand(pattern, SetAndQuery, [=](Call &call) {
        if (call.isQuery()) {
            if (!call.expectParams(0, 0))
                return;
            // get must return a valid index into keywords, because the index is not checked here.
            const std::string &keyword = keywords[static_cast<size_t>(get(call.state()))];
            std::string shortForm;
            // The upper-case letters form the short form, so "VOLTage" is replied as VOLT.
            for (char c : keyword) {
                if (c >= 'A' && c <= 'Z')
                    shortForm += c;
            }
            call.reply(shortForm);
            return;
        }
        int choice = 0;
        if (call.expectParams(1, 1) && call.keywordParam(0, keywords, &choice))
            set(call.state(), choice);
    });
}

void ScpiInstrument::addSourceLevelCommand(const std::string &pattern, SmuQuantity q)
{
    addCommand(pattern, SetAndQuery, [this, q](Call &call) {
        if (call.isQuery()) {
            if (call.expectParams(0, 0))
                call.reply(formatReal(call.state().level[q]));
            return;
        }
        const double maximum = maximumLevel(q);
        double value = 0;
        // maximumLevel(q) bounds the level symmetrically, and DEFault sets 0.
        if (!call.expectParams(1, 1) || !call.numberParam(0, -maximum, maximum, 0, &value))
            return;
        SmuChannelState &c = call.state();
        // A fixed range allows 5 % over range, with a 1e-12 relative tolerance so a value exactly
        // at the limit is not lost to rounding. For example, a fixed 2 V range accepts 2.1 and
        // refuses 2.2 with -222. Auto range skips this check.
        if (!c.sourceAutoRange[q] && std::fabs(value) > 1.05 * c.sourceRange[q] * (1 + 1e-12)) {
            // A fixed source range bounds the level.
            call.fail(ScpiDataOutOfRange);
            return;
        }
        c.level[q] = value;
    });
}

void ScpiInstrument::addRangeCommand(const std::string &pattern, SmuQuantity q, bool source)
{
    addCommand(pattern, SetAndQuery, [this, q, source](Call &call) {
        const int channelNumber = call.channelNumber();
        if (call.isQuery()) {
            // The query goes through the channel number rather than the state, because the range
            // in use may differ from the stored fixed range under auto range.
            if (call.expectParams(0, 0))
                call.reply(formatReal(source ? sourceRangeInUse(channelNumber, q) : measureRangeInUse(channelNumber, q)));
            return;
        }
        const std::vector<double> list = ranges(q, source);
        // The largest range bounds the value with the same 5 % headroom, and DEFault selects it.
        // An empty range list allows only 0.
        const double largest = list.empty() ? 0 : list.back();
        double value = 0;
        if (!call.expectParams(1, 1) || !call.numberParam(0, -1.05 * largest, 1.05 * largest, largest, &value))
            return;
        SmuChannelState &c = call.state();
        if (source) {
            // The signed value is handed to rangeFor, and a fixed range turns auto range off for
            // that quantity.
            c.sourceRange[q] = rangeFor(q, true, value);
            c.sourceAutoRange[q] = false;
        } else {
            c.measureRange[q] = rangeFor(q, false, value);
            c.measureAutoRange[q] = false;
        }
    });
}

void ScpiInstrument::addAutoRangeCommand(const std::string &pattern, SmuQuantity q, bool source)
{
    addBoolSetting(
        pattern, [q, source](const SmuChannelState &c) { return source ? c.sourceAutoRange[q] : c.measureAutoRange[q]; },
        [this, q, source](SmuChannelState &c, bool on) {
            // Leaving auto range keeps the range it was on.
            bool &autoRange = source ? c.sourceAutoRange[q] : c.measureAutoRange[q];
            // Leaving auto range copies the range currently in use into the fixed field. The query
            // and later level checks then see the same range the channel was using.
            if (autoRange && !on) {
                // This relies on c being an element of m_channels. The channel number is its index
                // plus one.
                const int number = static_cast<int>(&c - m_channels.data()) + 1;
                if (source)
                    c.sourceRange[q] = sourceRangeInUse(number, q);
                else
                    c.measureRange[q] = measureRangeInUse(number, q);
            }
            autoRange = on;
        });
}

void ScpiInstrument::addSourceCommands(const std::string &functionPattern, const std::string &root)
{
    addKeywordSetting(
        functionPattern, {"VOLTage", "CURRent"}, [](const SmuChannelState &c) { return c.sourced == SmuVolts ? 0 : 1; },
        [](SmuChannelState &c, int choice) { c.sourced = choice == 0 ? SmuVolts : SmuAmps; });
    for (SmuQuantity q : {SmuVolts, SmuAmps}) {
        const std::string node = root + (q == SmuVolts ? ":VOLTage" : ":CURRent");
        addSourceLevelCommand(node + "[:LEVel][:IMMediate][:AMPLitude]", q);
        addRangeCommand(node + ":RANGe", q, true);
        addAutoRangeCommand(node + ":RANGe:AUTO", q, true);
    }
}

// Registered common commands are searched first, so a model can replace a built-in of the same
// name and form. A name that matches but lacks the access falls through to the built-ins. The
// return value is false only for command errors, which stop the message; a handler's execution
// error lets the message go on.
bool ScpiInstrument::runCommon(const ScpiUnit &unit, std::vector<std::string> *replies)
{
    const std::string &name = unit.commonName;
    const bool noParams = unit.params.empty();
    for (const auto &[commonName, command] : m_commonCommands) {
        if (commonName != name || !(command.access & (unit.query ? Query : Set)))
            continue;
        Call call(this, unit.query, 1, unit.params);
        command.handler(call);
        replies->insert(replies->end(), call.m_replies.begin(), call.m_replies.end());
        // A handler's command error stops the message, just as a failed built-in does.
        return !(call.failed() && isCommandError(call.m_failCode));
    }
    // Every built-in that takes a parameter queues -108. An unknown name, or a known one in the
    // wrong form such as *IDN without ?, queues -113. Both cases stop the message.
    auto refuse = [this](int code) {
        queueError(code);
        return false;
    };
    if (name == "IDN" && unit.query) {
        if (!noParams)
            return refuse(ScpiParameterNotAllowed);
        replies->push_back(identification());
        return true;
    }
    if (name == "CLS" && !unit.query) {
        if (!noParams)
            return refuse(ScpiParameterNotAllowed);
        clearStatus();
        return true;
    }
    if (name == "RST" && !unit.query) {
        if (!noParams)
            return refuse(ScpiParameterNotAllowed);
        reset();
        return true;
    }
    if (name == "OPC") {
        if (!noParams)
            return refuse(ScpiParameterNotAllowed);
        // *OPC? answers 1 at once, while *OPC sets operation-complete bit 1 in the status
        // register.
        if (unit.query)
            replies->push_back("1");
        else
            m_esr |= EsrOperationComplete;
        return true;
    }
    if (name == "WAI" && !unit.query) {
        if (!noParams)
            return refuse(ScpiParameterNotAllowed);
        return true;
    }
    if (name == "ESR" && unit.query) {
        if (!noParams)
            return refuse(ScpiParameterNotAllowed);
        replies->push_back(std::to_string(m_esr));
        // *ESR? reads the register and clears it in one step.
        m_esr = 0;
        return true;
    }
    if (name == "TST" && unit.query) {
        if (!noParams)
            return refuse(ScpiParameterNotAllowed);
        replies->push_back("0");
        return true;
    }
    return refuse(ScpiUndefinedHeader);
}

std::vector<std::string> ScpiInstrument::handleLine(const std::string &rawLine)
{
    const std::string line = stripLineEnds(rawLine);
    if (isBlank(line))
        return {};
    std::vector<std::string> texts;
    int error = 0;
    // Only an open quote or bracket fails here. No unit of the message then runs.
    if (!splitScpiUnits(line, &texts, &error)) {
        queueError(error);
        return {};
    }
    std::vector<std::string> replies;
    std::vector<ScpiMnemonic> path;   // the current path of the compound rule
    for (const std::string &text : texts) {
        // A blank unit is refused before parsing, and the units before it have already run.
        if (isBlank(text)) {
            // An empty unit (";;" or a trailing ";") is a syntax fault.
            queueError(ScpiSyntaxError);
            break;
        }
        ScpiUnit unit;
        if (!parseScpiUnit(text, &unit, &error)) {
            queueError(error);
            break;
        }
        // Common commands neither use nor change the compound path.
        if (unit.common) {
            if (!runCommon(unit, &replies))
                break;
            continue;
        }
        std::vector<ScpiMnemonic> header = unit.header;
        // A relative header continues the previous unit's path. For example, in ":SOUR:VOLT 1;CURR
        // 0.1" the second unit becomes SOUR:CURR. An absolute header starts again from the root.
        if (!unit.absolute && !path.empty())
            header.insert(header.begin(), path.begin(), path.end());
        // The path is every mnemonic but the last, and it is set even if the command then fails.
        // parseScpiUnit always yields at least one mnemonic for a non-common unit.
        path.assign(header.begin(), header.end() - 1);

        const Command *found = nullptr;
        ScpiPattern::Match match;
        for (const Command &c : m_commands) {
            match = c.pattern.match(header);
            if (match.matched) {
                found = &c;
                break;
            }
        }
        const int wanted = unit.query ? Query : Set;
        // A header that matches only a pattern lacking the wanted access, such as a query of a
        // set-only command, is treated as undefined.
        if (!found || !(found->access & wanted)) {
            queueError(ScpiUndefinedHeader);
            break;
        }
        // A negative suffix means none was captured, so the command goes to channel 1. For
        // example, OUTP2 goes to channel 2, OUTP to channel 1, and OUTP9 on a two-channel model is
        // refused with -114.
        const int channelNumber = match.suffix < 0 ? 1 : match.suffix;
        if (channelNumber < 1 || channelNumber > channelCount()) {
            queueError(ScpiHeaderSuffixOutOfRange);
            break;
        }
        Call call(this, unit.query, channelNumber, unit.params);
        found->handler(call);
        replies.insert(replies.end(), call.m_replies.begin(), call.m_replies.end());
        // Only command errors stop the message. After an execution error such as -222, later units
        // still run.
        if (call.failed() && isCommandError(call.m_failCode))
            break;
    }
    if (replies.empty())
        return {};
    std::string joined;
    // All units' replies form one response. For example, "*IDN?;:SYST:ERR:COUN?" returns the
    // identification and the count joined by a semicolon. An empty vector means no reply.
    for (const std::string &r : replies)
        joined += (joined.empty() ? "" : ";") + r;
    return {joined};
}

} // namespace simsmu
