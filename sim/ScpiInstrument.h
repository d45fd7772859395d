#pragma once

#include "sim/ScpiParser.h"
#include "sim/SmuPersonality.h"

#include <deque>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace simsmu {

// A SCPI instrument: program messages split into units, headers resolved
// against the instrument's own command table (short and long forms, optional
// nodes, the compound-path rule), IEEE 488.2 common commands, the error queue
// with its overflow rule and the standard event status register. A header
// the table does not hold is refused with -113 "Undefined header"; after a
// command error (-1xx) the rest of the message is not executed. Each model
// adds the commands its manual defines.
class ScpiInstrument : public SmuPersonality
{
public:
    std::vector<std::string> handleLine(const std::string &line) override;

    struct ErrorEntry {
        int code = 0;
        std::string message;
    };
    const std::deque<ErrorEntry> &errorQueue() const { return m_errors; }
    int eventStatus() const { return m_esr; }
    bool refuseLine(int code) override
    {
        queueError(code);
        return true;
    }

protected:
    ScpiInstrument(int channels, size_t errorQueueCapacity);

    // One execution of a table command.
    class Call
    {
    public:
        Call(ScpiInstrument *instrument, bool query, int channel, const std::vector<ScpiParam> &params);

        bool isQuery() const { return m_query; }
        int channelNumber() const { return m_channel; }
        SmuChannelState &state();
        const std::vector<ScpiParam> &params() const { return m_params; }

        void reply(const std::string &text);
        void fail(int code, const std::string &message = {});
        bool failed() const { return m_failed; }

        // Parameter checks. Each queues the instrument's error and returns
        // false when the parameter is missing, of the wrong type or refused.
        bool expectParams(size_t minimum, size_t maximum);
        bool boolParam(size_t index, bool *value);
        // A number within [minimum, maximum]; MINimum, MAXimum and DEFault
        // give `minimum`, `maximum` and `defaultValue`.
        bool numberParam(size_t index, double minimum, double maximum, double defaultValue, double *value);
        // One of the keywords in the manual's notation ("VOLTage"); its
        // position in the list.
        bool keywordParam(size_t index, std::initializer_list<const char *> keywords, int *choice);
        bool keywordParam(size_t index, const std::vector<std::string> &keywords, int *choice);

    private:
        ScpiInstrument *m_instrument;
        bool m_query;
        int m_channel;
        const std::vector<ScpiParam> &m_params;
        bool m_failed = false;
        int m_failCode = 0;
        std::vector<std::string> m_replies;
        friend class ScpiInstrument;
    };

    enum Access { Set = 1, Query = 2, SetAndQuery = 3 };
    using Handler = std::function<void(Call &)>;
    void addCommand(const std::string &pattern, int access, Handler handler);
    // A common command beyond those of IEEE 488.2 this class answers
    // (*IDN?, *CLS, *RST, *OPC, *OPC?, *WAI, *ESR?, *TST?), e.g. "LANG".
    void addCommonCommand(const std::string &name, int access, Handler handler);

    // The *IDN? reply.
    virtual std::string identification() const = 0;
    // One entry of :SYST:ERR? and the reply of an empty queue.
    virtual std::string formatError(const ErrorEntry &entry) const;
    virtual std::string formatNoError() const;
    // The text queued with a code when the caller gives none.
    virtual std::string errorText(int code) const;
    // A real number in a reply.
    virtual std::string formatReal(double value) const;
    // What *RST does beyond the shared channel state.
    virtual void resetSettings() {}

    void queueError(int code, const std::string &message = {});
    // The reply of :SYSTem:ERRor? : the oldest entry, which leaves the queue,
    // or the empty-queue answer.
    std::string takeNextError();
    void clearStatus();
    void reset();

    // :SYSTem:ERRor[:NEXT]?, :SYSTem:ERRor:COUNt?, :SYSTem:ERRor:ALL?
    void addErrorQueueCommands();
    // :OUTPut[:STATe] and its query, with the channel as the node's suffix.
    void addOutputStateCommand();

    // Settings of the channel that the query reads back. Each takes the
    // value's reader and writer on the channel state.
    using NumberGet = std::function<double(const SmuChannelState &)>;
    using NumberSet = std::function<void(SmuChannelState &, double)>;
    // One number within [minimum, maximum] (MINimum, MAXimum, DEFault too);
    // the query replies it as a real, or as an integer with `integer`.
    void addNumberSetting(const std::string &pattern, double minimum, double maximum, double defaultValue,
                          NumberGet get, NumberSet set, bool integer = false);
    // ON|OFF|1|0; the query replies 1 or 0.
    void addBoolSetting(const std::string &pattern, std::function<bool(const SmuChannelState &)> get,
                        std::function<void(SmuChannelState &, bool)> set);
    // One keyword of a list in the manual's notation ("REPeat"); the query
    // replies the short form of the present one.
    void addKeywordSetting(const std::string &pattern, std::vector<std::string> keywords,
                           std::function<int(const SmuChannelState &)> get,
                           std::function<void(SmuChannelState &, int)> set);
    // The level of a sourced quantity: refused with -222 beyond the model's
    // largest range, and beyond a fixed source range.
    void addSourceLevelCommand(const std::string &pattern, SmuQuantity q);
    // A fixed source or measure range: the value selects the lowest of the
    // model's ranges that holds it and turns auto range off (-222 beyond the
    // largest); the query replies the range in use.
    void addRangeCommand(const std::string &pattern, SmuQuantity q, bool source);
    // Auto range of a source or measure quantity.
    void addAutoRangeCommand(const std::string &pattern, SmuQuantity q, bool source);
    // The source function (VOLTage|CURRent) at `pattern`, and under `root`
    // (":SOURce#" or "[:SOURce#]") each quantity's level, range and auto
    // range: <root>:VOLTage[:LEVel][:IMMediate][:AMPLitude], ...:RANGe,
    // ...:RANGe:AUTO, and the same for :CURRent.
    void addSourceCommands(const std::string &functionPattern, const std::string &root);

private:
    struct Command {
        ScpiPattern pattern;
        int access;
        Handler handler;
    };
    bool runCommon(const ScpiUnit &unit, std::vector<std::string> *replies);

    std::vector<Command> m_commands;
    std::vector<std::pair<std::string, Command>> m_commonCommands;
    std::deque<ErrorEntry> m_errors;
    size_t m_errorCapacity;
    int m_esr = 0;
};

} // namespace simsmu
