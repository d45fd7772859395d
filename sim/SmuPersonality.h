#pragma once

#include "sim/DeviceUnderTest.h"

#include <memory>
#include <string>
#include <vector>

namespace simsmu {

// The quantities of a source-measure channel, the index of the per-quantity
// settings below: volts and amps can be sourced and measured, ohms only
// measured.
enum SmuQuantity { SmuVolts = 0, SmuAmps = 1, SmuOhms = 2 };

// The state of one source-measure channel that every command dialect shares.
// Each model's reset puts its own defaults in (ranges, limits, filter); a
// dialect that has one setting for all measure functions (the 2400's speed,
// the 2600's integration time) writes it to all three. The dialects keep
// their own extra settings (data formats, auto-output flags, ...) beside it.
struct SmuChannelState {
    bool outputOn = false;
    // A fault for tests: the output ignores every switch-off (a welded
    // output relay), so a read-back after "off" still says on.
    bool outputStuckOn = false;
    // The sourced level at the last switch-on (what the device got first)
    // and how often the output has been switched on.
    double levelAtSwitchOn = 0;
    int switchOnCount = 0;

    // Source: what is sourced (volts or amps), the level and the source
    // range of each, and the limit (compliance) of the other quantity:
    // limit[SmuVolts] holds while current is sourced, limit[SmuAmps] while
    // voltage is.
    SmuQuantity sourced = SmuVolts;
    double level[2] = {0, 0};
    bool sourceAutoRange[2] = {true, true};
    double sourceRange[2] = {20, 1e-3};
    double limit[2] = {21, 105e-6};
    bool sourceReadback[2] = {true, true};
    // Measurement, per measure function (volts, amps, ohms).
    SmuQuantity senseFunction = SmuAmps;
    bool measureAutoRange[3] = {true, true, true};
    double measureRange[3] = {20, 1e-3, 2e5};
    double autoRangeLowLimit[3] = {0, 0, 0};
    double nplc[3] = {1, 1, 1};
    bool filterOn[3] = {false, false, false};
    bool filterMoving[3] = {false, false, false};   // moving average, else repeating
    int filterCount[3] = {10, 10, 10};
    int autoZero[3] = {2, 2, 2};                    // 0 off, 1 once, 2 on (automatic)
    bool remoteSense[3] = {false, false, false};
    bool rearTerminals = false;

    // The quantity the source does not hold.
    SmuQuantity measured() const { return sourced == SmuVolts ? SmuAmps : SmuVolts; }
};

// One measurement at a channel's terminals.
struct SmuMeasurement {
    double volts = 0;
    double amps = 0;
    bool limited = false;      // the measured quantity is held at its limit (compliance)
    bool overflow = false;     // the measured quantity lies beyond its fixed measure range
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
    // SmuChannelState), "release-output=<channel>" mends it; "dut=<device>"
    // puts another device at the terminals (makeDeviceUnderTest);
    // "overflow-next=<n>" makes the next n measurements read beyond their
    // range; "output-on=<channel>" switches that output on (a unit an
    // earlier user left on). False for a key or value this instrument does not know.
    virtual bool configure(const std::string &key, const std::string &value);

    // The device at every channel's terminals (a resistor of 1 kohm unless
    // configured otherwise). Another model of a device can be put there.
    const DeviceUnderTest &device() const { return *m_device; }
    void setDevice(std::shared_ptr<DeviceUnderTest> device);

    // Measures at a channel's terminals: with the output off they carry no
    // current and no voltage; with it on, the source and the device settle
    // at their operating point (solveOperatingPoint).
    SmuMeasurement measure(int channel);
    // Where a channel's source and device settle now (no injected faults,
    // nothing consumed); zero with the output off.
    SmuMeasurement operatingPoint(int channel) const;
    // The value a measurement gives for one function: volts, amps, or ohms
    // (volts over amps); `overflowValue` for the measured quantity beyond
    // its range and for ohms without current.
    static double valueOf(const SmuMeasurement &m, const SmuChannelState &c, SmuQuantity function,
                          double overflowValue);
    // Switches a channel's output as a command asks; a welded output stays
    // on. Notes the level the device gets at a switch-on.
    static void switchOutput(SmuChannelState &c, bool on);

    // The ranges of a quantity in ascending order (the full-scale values
    // the manual names); `source` for the source ranges (volts, amps), else
    // the measure ranges (volts, amps, ohms).
    virtual std::vector<double> ranges(SmuQuantity q, bool source) const = 0;
    // The maximum magnitude a source level of `q` may have.
    double maximumLevel(SmuQuantity q) const { return ranges(q, true).empty() ? 0 : 1.05 * ranges(q, true).back(); }
    // The lowest range that holds |value|; the highest when none does.
    double rangeFor(SmuQuantity q, bool source, double value) const;
    // The range in effect: the fixed one, or with auto range the one the
    // present value needs.
    double sourceRangeInUse(int channel, SmuQuantity q) const;
    double measureRangeInUse(int channel, SmuQuantity q) const;

    // What a test may check from outside, as "key=value" words separated by
    // blanks: "model=2450 serial=04400001 output1=0 source1=V level1=0
    // limit1=0.000105 switch-ons1=0" (per channel: output 1 for on, the
    // sourced quantity V or I, its level, the limit of the other quantity, how
    // often the output was switched on, and after the first switch-on
    // "on-level1=" the level it was switched on at), then the measurement
    // settings a reset puts back: "terminals1=FRONT|REAR", and per measure
    // function (volts, amps, ohms) "rsense1=0,0,0", "nplc1=1,1,1",
    // "azero1=2,2,2" (0 off, 1 once, 2 on), "filter1=0,0,0".
    virtual std::string stateText() const;

    // A fault for tests: the instrument refuses the line it just received
    // with this error code (queued as a command would queue it) and does
    // not act on it. False for an instrument without an error queue.
    virtual bool refuseLine(int code) { return false; }

protected:
    explicit SmuPersonality(int channels);
    // A channel as this model's reset leaves it.
    virtual SmuChannelState channelDefaults() const { return SmuChannelState(); }
    // A channel with its lowest ranges (source and measure alike; 200 kohm
    // for ohms) and its limits: the current limit while voltage is sourced
    // and the voltage limit while current is.
    static SmuChannelState channelWith(double voltsRange, double ampsRange, double currentLimit, double voltageLimit);
    // Puts a channel back to its defaults; a welded output stays on, and its
    // switch-on history is kept.
    void resetChannel(int number);
    // The limit that holds the measured quantity; a model with its own
    // protection (an over-voltage limit) may lower it.
    virtual double effectiveLimit(const SmuChannelState &c) const { return c.limit[c.measured()]; }
    // The operating point of a channel without the injected faults.
    SmuMeasurement settle(const SmuChannelState &c) const;

    std::vector<SmuChannelState> m_channels;
    std::shared_ptr<DeviceUnderTest> m_device;
    int m_overflowNext = 0;
};

// The simulated instruments by model name: "2450", "2400", "B2901A",
// "B2902A", "B2911A", "B2912A", "2611B", "2614B", "2636B", "M518QTRPlus" (also without the
// letter, and with the maker's prefixes "Keithley"/"Keysight"). Null for an
// unknown model. `serial` empty: a fixed default of each model.
std::unique_ptr<SmuPersonality> createSmuPersonality(const std::string &model,
                                                     const std::string &serial = {});

} // namespace simsmu
