#include "sim/SimScpiSourceMeters.h"

#include <chrono>
#include <cstdio>

namespace simsmu {

namespace {
const char *const Default2450Serial = "04400001";
}

SimKeithley2450::SimKeithley2450(const std::string &serial)
    : ScpiInstrument(1, 1000), m_serial(serial.empty() ? Default2450Serial : serial)
{
    addErrorQueueCommands();
    addOutputStateCommand();
    addCommand(":SYSTem:CLEar", Set, [this](Call &call) {
        if (call.expectParams(0, 0))
            clearStatus();
    });
    addCommonCommand("LANG", Query, [](Call &call) {
        if (call.expectParams(0, 0))
            call.reply("SCPI");
    });
}

std::string SimKeithley2450::identification() const
{
    return "KEITHLEY INSTRUMENTS INC.,MODEL 2450," + m_serial + ",1.7.12b";
}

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
    return "0,\"No error;0;0 0\"";
}

std::string SimKeithley2450::errorText(int code) const
{
    if (code == ScpiDataOutOfRange)
        return "Parameter data out of range";
    return ScpiInstrument::errorText(code);
}

std::string SimKeithley2450::formatReal(double value) const
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6E", value);
    return buf;
}

} // namespace simsmu
