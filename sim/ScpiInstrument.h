#pragma once

#include "sim/ScpiParser.h"
#include "sim/SmuPersonality.h"

#include <deque>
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
