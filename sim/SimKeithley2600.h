#pragma once

#include "sim/SmuPersonality.h"
#include "sim/TspInterpreter.h"

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace simsmu {

// Keithley 2600-series SourceMeter (2611, 2614, 2636 and their A/B variants)
// driven with TSP lines over RS-232: every line ends with LF both ways, each
// print() call answers one line (values separated by a tab, numbers with
// format.asciiprecision significant digits in exponent form), assignments and
// other statements answer nothing (prompts are off unless localnode.prompts
// is set to 1; with localnode.showerrors set to 1 every error is sent as a
// line "<code>\t<message>" as it happens and leaves the queue). The channels are smua and, on two-channel models, smub; on a
// one-channel model smub does not exist and touching it is a run-time error.
// Errors go to errorqueue (count, next(), clear()): -285 for a line that
// does not parse, -286 for a run-time error such as an unknown object, a
// constant the instrument does not define (smua.AUTOZERO_ON reads nil, and
// nil is no autozero mode) or a number out of its range.
// The source and measure attributes of the reference manual (source.func,
// levelv/i, rangev/i, autorangev/i, limitv/i, compliance; measure.nplc,
// rangev/i, autorangev/i, autozero, filter.*, v(), i(), r(), p(), iv();
// sense) work on the shared channel state and the device at the terminals.
// A measurement beyond a fixed range reads 9.91e37; with the output off the
// terminals carry nothing. An output switched off with OUTPUT_HIGH_Z reads
// back 2.
class SimKeithley2600 : public SmuPersonality
{
public:
    SimKeithley2600(const std::string &model, const std::string &serial = {});

    std::vector<std::string> handleLine(const std::string &line) override;
    std::string model() const override { return m_model; }
    std::string serialNumber() const override { return m_serial; }
    std::vector<double> ranges(SmuQuantity q, bool source) const override;
    // Also "prompts=0|1" and "showerrors=0|1": localnode.prompts and
    // localnode.showerrors as an earlier user left them.
    bool configure(const std::string &key, const std::string &value) override;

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
    SmuChannelState channelDefaults() const override;
    TspInterpreter m_lua;

private:
    void buildGlobals();
    // smuX.source: func, levelv/i, rangev/i, autorangev/i, limitv/i,
    // compliance (read-only); output is added by makeSmu.
    void addSourceAttributes(TspObject &source, int number);
    // smuX.measure: nplc, rangev/i, autorangev/i, autozero, filter.enable,
    // filter.type, filter.count, and v(), i(), r(), p(), iv().
    void addMeasureAttributes(TspObject &measure, int number, const std::string &name);
    // A setter for a number within [minimum, maximum].
    static TspObject::Setter numberSetter(const std::string &field, double minimum, double maximum,
                                          std::function<void(double)> store);
    std::string identification() const;

    std::string m_model;
    std::string m_serial;
    std::deque<ErrorEntry> m_errors;
    int m_asciiPrecision = 6;
    bool m_prompts = false;
    bool m_showErrors = false;
    std::vector<bool> m_highImpedance;   // per channel: switched off with OUTPUT_HIGH_Z
};

// How many SMU channels a 2600-series model text names: 1 for the 2611, 2
// for the 2614 and 2636 (with or without the A/B letter), 0 for any other.
int keithley2600ChannelCount(const std::string &model);

} // namespace simsmu
