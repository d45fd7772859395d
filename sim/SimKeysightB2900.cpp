#include "sim/SimScpiSourceMeters.h"

#include <cctype>
#include <cstdio>

namespace simsmu {

namespace {

const char *const DefaultB2900Serial = "MY51140001";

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
    const std::string m = upperText(model);
    if (m.find("B2902") != std::string::npos || m.find("B2912") != std::string::npos)
        return 2;
    if (m.find("B2901") != std::string::npos || m.find("B2911") != std::string::npos)
        return 1;
    return 0;
}

SimKeysightB2900::SimKeysightB2900(const std::string &model, const std::string &serial)
    : ScpiInstrument(b2900ChannelCount(model) > 0 ? b2900ChannelCount(model) : 1, 30),
      m_model(upperText(model)), m_serial(serial.empty() ? DefaultB2900Serial : serial)
{
    resetSettings();
    addErrorQueueCommands();
    addOutputStateCommand();
    addCommand(":OUTPut#:ON:AUTO", SetAndQuery, [this](Call &call) {
        const size_t c = static_cast<size_t>(call.channelNumber() - 1);
        if (call.isQuery()) {
            if (call.expectParams(0, 0))
                call.reply(m_onAuto[c] ? "1" : "0");
            return;
        }
        bool on = false;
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
        bool chosen[6] = {false, false, false, false, false, false};
        for (size_t i = 0; i < call.params().size(); ++i) {
            int which = -1;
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

std::string SimKeysightB2900::identification() const
{
    return "Keysight Technologies," + m_model + "," + m_serial + ",3.4.2011.5100";
}

std::string SimKeysightB2900::formatError(const ErrorEntry &entry) const
{
    char code[16];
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
