#pragma once

#include "sim/SmuPersonality.h"
#include "sim/TspInterpreter.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace simsmu {

// Keithley 2600-series SourceMeter (2611, 2614, 2636 and their A/B variants)
// driven with TSP lines over RS-232: every line ends with LF both ways, each
// print() call answers one line (values separated by a tab, numbers with
// format.asciiprecision significant digits in exponent form), assignments and
// other statements answer nothing (prompts are off unless localnode.prompts
// is set to 1). The channels are smua and, on two-channel models, smub; on a
// one-channel model smub does not exist and touching it is a run-time error.
// Errors go to errorqueue (count, next(), clear()): -285 for a line that
// does not parse, -286 for a run-time error such as an unknown object or a
// constant the instrument does not define.
class SimKeithley2600 : public SmuPersonality
{
public:
    SimKeithley2600(const std::string &model, const std::string &serial = {});

    std::vector<std::string> handleLine(const std::string &line) override;
    std::string model() const override { return m_model; }
    std::string serialNumber() const override { return m_serial; }

    struct ErrorEntry {
        int code = 0;
        std::string message;
        int severity = 20;
    };
    const std::deque<ErrorEntry> &errorQueue() const { return m_errors; }
    void queueError(int code, const std::string &message, int severity = 20);

protected:
    // The object of one channel ("smua", "smub"); the dialect's settings are
    // attributes of its source and measure children.
    virtual std::shared_ptr<TspObject> makeSmu(int number, const std::string &name);
    void resetChannel(int number);
    TspInterpreter m_lua;

private:
    void buildGlobals();
    std::string identification() const;

    std::string m_model;
    std::string m_serial;
    std::deque<ErrorEntry> m_errors;
    int m_asciiPrecision = 6;
    bool m_prompts = false;
};

// How many SMU channels a 2600-series model text names: 1 for the 2611, 2
// for the 2614 and 2636 (with or without the A/B letter), 0 for any other.
int keithley2600ChannelCount(const std::string &model);

} // namespace simsmu
