#include "sim/SimScpiSourceMeters.h"

namespace simsmu {

namespace {

const char *const Default2400Serial = "1248014";

// :FORMat:ELEMents keywords in the order the instrument sends them.
const char *const FormatKeywords[] = {"VOLTage", "CURRent", "RESistance", "TIME", "STATus"};
const char *const FormatShort[] = {"VOLT", "CURR", "RES", "TIME", "STAT"};

} // namespace

SimKeithley2400::SimKeithley2400(const std::string &serial)
    : ScpiInstrument(1, 10), m_serial(serial.empty() ? Default2400Serial : serial)
{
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
            for (const std::string &e : m_formatElements)
                text += (text.empty() ? "" : ",") + e;
            call.reply(text);
            return;
        }
        if (!call.expectParams(1, 5))
            return;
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
}

std::string SimKeithley2400::identification() const
{
    return "KEITHLEY INSTRUMENTS INC.,MODEL 2400," + m_serial + ",C30   Mar 17 2006 09:29:29/A02  /K/J";
}

std::string SimKeithley2400::errorText(int code) const
{
    switch (code) {
    case ScpiDataOutOfRange:
        return "Parameter data out of range";
    case 803:
        return "Not permitted with OUTPUT off";
    default:
        return ScpiInstrument::errorText(code);
    }
}

void SimKeithley2400::resetSettings()
{
    m_formatElements = {"VOLT", "CURR", "RES", "TIME", "STAT"};
    m_rangeSync[0] = m_rangeSync[1] = false;
}

} // namespace simsmu
