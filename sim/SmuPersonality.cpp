#include "sim/SmuPersonality.h"

#include "sim/SimKeithley2600.h"
#include "sim/SimM518QTRPlus.h"
#include "sim/SimScpiSourceMeters.h"

#include <cctype>
#include <cstdlib>

namespace simsmu {

namespace {

std::string normalisedModel(const std::string &model)
{
    std::string out;
    for (char c : model) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    for (const char *prefix : {"KEITHLEY", "KEYSIGHT", "AGILENT", "MODEL"}) {
        const std::string p(prefix);
        if (out.rfind(p, 0) == 0)
            out = out.substr(p.size());
    }
    return out;
}

} // namespace

SmuPersonality::SmuPersonality(int channels) : m_channels(static_cast<size_t>(channels)) {}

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
        SmuChannelState *c = value.empty() || *end ? nullptr : channel(static_cast<int>(number));
        if (!c)
            return false;
        c->outputStuckOn = key == "stuck-output";
        return true;
    }
    return false;
}

std::string SmuPersonality::stateText() const
{
    std::string text = "model=" + model() + " serial=" + serialNumber();
    for (int n = 1; n <= channelCount(); ++n)
        text += " output" + std::to_string(n) + "=" + (channel(n)->outputOn ? "1" : "0");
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
    if (b2900ChannelCount(m) > 0 && m.size() >= 5 && m[0] == 'B')
        return std::make_unique<SimKeysightB2900>(m.size() == 5 ? m + "A" : m, serial);
    if (keithley2600ChannelCount(m) > 0)
        return std::make_unique<SimKeithley2600>(m, serial);
    return nullptr;
}

} // namespace simsmu
