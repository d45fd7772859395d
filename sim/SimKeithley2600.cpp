#include "sim/SimKeithley2600.h"

#include <cctype>
#include <cmath>
#include <cstdio>

namespace simsmu {

namespace {

const char *const Default2600Serial = "4120001";
constexpr size_t ErrorQueueCapacity = 100;

std::string upperText(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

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
    return TspError{TspRuntimeErrorCode, "bad argument to '" + field + "' (" + value.typeName()
                                             + (value.isNumber() ? " not an accepted value" : " value") + ")"};
}

} // namespace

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

SimKeithley2600::SimKeithley2600(const std::string &model, const std::string &serial)
    : SmuPersonality(keithley2600ChannelCount(model) > 0 ? keithley2600ChannelCount(model) : 1),
      m_model(upperText(model)), m_serial(serial.empty() ? Default2600Serial : serial)
{
    m_lua.setNumberFormat([this](double value) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*e", m_asciiPrecision - 1, value);
        return std::string(buf);
    });
    buildGlobals();
}

void SimKeithley2600::queueError(int code, const std::string &message, int severity)
{
    if (m_errors.size() >= ErrorQueueCapacity)
        m_errors.pop_front();
    m_errors.push_back(ErrorEntry{code, message, severity});
}

void SimKeithley2600::resetChannel(int number)
{
    SmuChannelState *c = channel(number);
    const bool stuck = c->outputStuckOn;
    const bool keepOn = stuck && c->outputOn;
    *c = SmuChannelState();
    c->outputStuckOn = stuck;
    c->outputOn = keepOn;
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
    for (const auto &[constantName, value] : constants)
        smu->addConstant(constantName, TspValue::fromNumber(value));

    auto source = std::make_shared<TspObject>(name + ".source");
    source->addAttribute(
        "output",
        [this, number] { return TspValue::fromNumber(channel(number)->outputOn ? 1 : 0); },
        [this, number](const TspValue &value) {
            if (!value.isNumber() || (value.number != 0 && value.number != 1 && value.number != 2))
                return badArgument("output", value);
            SmuChannelState *c = channel(number);
            const bool on = value.number == 1;   // high-Z is an off state
            if (!on && c->outputStuckOn)
                return TspError{};
            c->outputOn = on;
            return TspError{};
        });
    smu->addChild("source", source);
    smu->addChild("measure", std::make_shared<TspObject>(name + ".measure"));
    smu->addFunction("reset", [this, number](const TspValues &, TspError *) {
        resetChannel(number);
        return TspValues{};
    });
    return smu;
}

void SimKeithley2600::buildGlobals()
{
    for (int number = 1; number <= channelCount(); ++number) {
        const std::string name = number == 1 ? "smua" : "smub";
        m_lua.setGlobal(name, TspValue::fromObject(makeSmu(number, name)));
    }

    auto localnode = std::make_shared<TspObject>("localnode");
    localnode->addAttribute("model", [this] { return TspValue::fromString(m_model); });
    localnode->addAttribute("serialno", [this] { return TspValue::fromString(m_serial); });
    localnode->addAttribute("linefreq", [] { return TspValue::fromNumber(50); });
    localnode->addAttribute(
        "prompts", [this] { return TspValue::fromNumber(m_prompts ? 1 : 0); },
        [this](const TspValue &value) {
            if (!value.isNumber() || (value.number != 0 && value.number != 1))
                return badArgument("prompts", value);
            m_prompts = value.number == 1;
            return TspError{};
        });
    m_lua.setGlobal("localnode", TspValue::fromObject(localnode));

    auto errorqueue = std::make_shared<TspObject>("errorqueue");
    errorqueue->addAttribute("count", [this] { return TspValue::fromNumber(static_cast<double>(m_errors.size())); });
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
            if (!value.isNumber() || value.number < 1 || value.number > 16)
                return badArgument("asciiprecision", value);
            m_asciiPrecision = static_cast<int>(value.number);
            return TspError{};
        });
    m_lua.setGlobal("format", TspValue::fromObject(format));

    m_lua.setGlobal("reset", TspValue::fromFunction([this](const TspValues &, TspError *) {
        for (int number = 1; number <= channelCount(); ++number)
            resetChannel(number);
        return TspValues{};
    }));
}

std::string SimKeithley2600::identification() const
{
    return "Keithley Instruments Inc., Model " + m_model + ", " + m_serial + ", 3.2.2";
}

std::vector<std::string> SimKeithley2600::handleLine(const std::string &rawLine)
{
    const std::string line = trimLine(rawLine);
    std::vector<std::string> output;
    if (line.empty())
        return output;
    if (line.front() == '*') {
        // The IEEE 488.2 common commands the command interface also takes.
        const std::string command = upperText(line);
        if (command == "*IDN?") {
            output.push_back(identification());
        } else if (command == "*RST") {
            for (int number = 1; number <= channelCount(); ++number)
                resetChannel(number);
        } else if (command == "*CLS") {
            m_errors.clear();
        } else {
            queueError(TspSyntaxErrorCode, "TSP Syntax error at line 1: unexpected symbol near '" + line + "'");
        }
    } else {
        const TspError error = m_lua.run(line, &output);
        if (error)
            queueError(error.code, error.message);
    }
    if (m_prompts)
        output.push_back(m_errors.empty() ? "TSP>" : "TSP?");
    return output;
}

} // namespace simsmu
