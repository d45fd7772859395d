#pragma once

#include <memory>
#include <string>

namespace simsmu {

// The device a simulated source meter drives: a two-terminal component
// described by its current-voltage curve. The instruments ask it nothing
// else, so any model of a device (a resistor, a diode, a light-emitting
// device that also shines on a simulated spectrometer) can stand behind a
// source meter by implementing these two functions.
class DeviceUnderTest
{
public:
    virtual ~DeviceUnderTest() = default;

    // What the device is, e.g. "resistor 1000 ohm".
    virtual std::string description() const = 0;
    // The current (A) through the device with `volts` across it. Rises
    // monotonically with the voltage.
    virtual double currentAt(double volts) const = 0;
    // The voltage (V) across the device that drives `amps` through it: the
    // inverse of currentAt; +/-infinity for a current the device cannot carry
    // at any voltage.
    virtual double voltageAt(double amps) const = 0;
};

// An ideal resistor.
class ResistorDevice final : public DeviceUnderTest
{
public:
    explicit ResistorDevice(double ohms) : m_ohms(ohms) {}
    std::string description() const override;
    double currentAt(double volts) const override { return volts / m_ohms; }
    double voltageAt(double amps) const override { return amps * m_ohms; }
    double ohms() const { return m_ohms; }

private:
    double m_ohms;
};

// A junction diode (Shockley equation) in series with a resistance:
// V = n * Vt * ln(I / Is + 1) + I * Rs, Vt = k * T / q. In reverse it carries
// at most its saturation current.
class DiodeDevice final : public DeviceUnderTest
{
public:
    struct Parameters {
        double saturationCurrent = 1e-12;   // Is, A
        double ideality = 2.0;              // n
        double seriesOhms = 5.0;            // Rs
        double kelvin = 300.0;              // T
    };
    explicit DiodeDevice(const Parameters &p) : m_p(p) {}
    std::string description() const override;
    double currentAt(double volts) const override;
    double voltageAt(double amps) const override;
    const Parameters &parameters() const { return m_p; }
    // n * k * T / q in volts.
    double thermalVoltage() const;

private:
    Parameters m_p;
};

// Nothing connected: no current at any voltage.
class OpenCircuitDevice final : public DeviceUnderTest
{
public:
    std::string description() const override { return "open circuit"; }
    double currentAt(double) const override { return 0.0; }
    double voltageAt(double amps) const override;
};

// A device from its description:
//   "resistor:<ohms>"                       e.g. "resistor:1000"
//   "diode[:is=<A>,n=<n>,rs=<ohm>,t=<K>]"   e.g. "diode:is=1e-12,n=2,rs=5"
//   "open"
// Null with `error` set for a text it cannot read.
std::unique_ptr<DeviceUnderTest> makeDeviceUnderTest(const std::string &spec, std::string *error = nullptr);

// Where a source meter and its device settle: the source holds its level
// unless the other quantity would pass the limit; then that quantity is held
// at the limit (with the level's sign) and the source gives what the device
// takes there.
struct OperatingPoint {
    double volts = 0;
    double amps = 0;
    bool limited = false;   // held at the limit (the instrument is in compliance)
};
OperatingPoint solveOperatingPoint(const DeviceUnderTest &device, bool sourceVoltage, double level, double limit);

} // namespace simsmu
