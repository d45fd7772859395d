#pragma once

#include <memory>
#include <string>
#include <vector>

namespace simsmu {

// The state of one source-measure channel that every command dialect shares,
// as the instrument's reset leaves it. The dialects keep their own extra
// settings (data formats, auto-output flags, ...) beside it.
struct SmuChannelState {
    bool outputOn = false;
    // A fault for tests: the output ignores every switch-off (a welded
    // output relay), so a read-back after "off" still says on.
    bool outputStuckOn = false;
};

// A simulated source meter as its command interpreter: one received line in
// (without its terminator), the reply lines out (without theirs). It knows
// nothing of ports; the simulator process puts it behind a pseudo-terminal
// or a TCP socket and keeps the log of what it received.
class SmuPersonality
{
public:
    virtual ~SmuPersonality() = default;

    virtual std::vector<std::string> handleLine(const std::string &line) = 0;

    // What ends a received command, and what the instrument appends to each
    // reply line.
    virtual char inputTerminator() const { return '\n'; }
    virtual std::string outputTerminator() const { return "\n"; }

    // The model as the instrument names itself ("2450", "B2912A", "2636B").
    virtual std::string model() const = 0;
    virtual std::string serialNumber() const = 0;

    int channelCount() const { return static_cast<int>(m_channels.size()); }
    // Channels are numbered from 1 (smua = 1, smub = 2). Out of range: null.
    const SmuChannelState *channel(int number) const;
    SmuChannelState *channel(int number);

    // Settings a simulator process takes from its command line, as
    // "key=value": "stuck-output=<channel>" welds that output (see
    // SmuChannelState), "release-output=<channel>" mends it. False for a key
    // or value this instrument does not know.
    virtual bool configure(const std::string &key, const std::string &value);

    // What a test may check from outside, as "key=value" words separated by
    // blanks: "model=2450 serial=04400001 output1=0" (one outputN per
    // channel, 1 for on).
    virtual std::string stateText() const;

protected:
    explicit SmuPersonality(int channels);
    std::vector<SmuChannelState> m_channels;
};

// The simulated instruments by model name: "2450", "2400", "B2901A",
// "B2902A", "B2911A", "B2912A", "2611B", "2614B", "2636B", "M518QTRPlus" (also without the
// letter, and with the maker's prefixes "Keithley"/"Keysight"). Null for an
// unknown model. `serial` empty: a fixed default of each model.
std::unique_ptr<SmuPersonality> createSmuPersonality(const std::string &model,
                                                     const std::string &serial = {});

} // namespace simsmu
