/*
 * Models two-terminal devices by their current-voltage curves and finds where a source meter
 * settles on them. makeDeviceUnderTest turns a text spec into a resistor, a diode with series
 * resistance or an open circuit. solveOperatingPoint then calls only currentAt and voltageAt. The
 * diode solves its implicit curve by bisection; the other two answer directly.
 */
#include "sim/DeviceUnderTest.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace simsmu {

namespace {

constexpr double Boltzmann = 1.380649e-23;
constexpr double ElementaryCharge = 1.602176634e-19;

// %g keeps descriptions short: 1000 gives "1000", 1e-12 gives "1e-12".
std::string number(double value)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, "%g", value);
    return buf;
}

// The whole text must be a finite number: "", "12abc" and "inf" are refused.
bool readNumber(const std::string &text, double *value)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (*end || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

bool fail(std::string *error, const std::string &text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

std::string ResistorDevice::description() const
{
    return "resistor " + number(m_ohms) + " ohm";
}

// With the default n = 2 and T = 300 K this is about 0.0517 V.
double DiodeDevice::thermalVoltage() const
{
    return m_p.ideality * Boltzmann * m_p.kelvin / ElementaryCharge;
}

std::string DiodeDevice::description() const
{
    return "diode is=" + number(m_p.saturationCurrent) + " n=" + number(m_p.ideality) + " rs="
           + number(m_p.seriesOhms) + " t=" + number(m_p.kelvin);
}

double DiodeDevice::voltageAt(double amps) const
{
    const double is = m_p.saturationCurrent;
    // At or below -Is the logarithm's argument is 0 or less, so no voltage drives that current.
    if (amps <= -is)
        return -std::numeric_limits<double>::infinity();
    return thermalVoltage() * std::log1p(amps / is) + amps * m_p.seriesOhms;
}

double DiodeDevice::currentAt(double volts) const
{
    // The junction takes Vd of the applied voltage, the series resistance
    // the rest: Vd + Rs * Is * (exp(Vd / nVt) - 1) = V, rising in Vd, with
    // its root between 0 and V.
    const double nvt = thermalVoltage();
    const double is = m_p.saturationCurrent;
    auto junctionCurrent = [&](double vd) { return is * std::expm1(vd / nvt); };
    // At Vd = 0 the left side is 0; at Vd = V it is V plus Rs times a current of V's sign, so the
    // root lies in [min(V,0), max(V,0)].
    double lo = std::min(volts, 0.0);
    double hi = std::max(volts, 0.0);
    // Stops after 200 halvings or once the interval is narrower than 1e-15 times max(1, |V|).
    for (int i = 0; i < 200 && hi - lo > 1e-15 * std::max(1.0, std::fabs(volts)); ++i) {
        const double mid = 0.5 * (lo + hi);
        // The left side rises with Vd, so overshooting V means the root is below mid.
        if (mid + m_p.seriesOhms * junctionCurrent(mid) > volts)
            hi = mid;
        else
            lo = mid;
    }
    // The series resistance carries the same current as the junction.
    return junctionCurrent(0.5 * (lo + hi));
}

// Zero current at any voltage; any nonzero current needs an infinite voltage of its sign.
double OpenCircuitDevice::voltageAt(double amps) const
{
    if (amps == 0)
        return 0.0;
    return amps > 0 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
}

std::unique_ptr<DeviceUnderTest> makeDeviceUnderTest(const std::string &spec, std::string *error)
{
    // The kind is the text before the first colon; with no colon the rest is empty, and "open"
    // accepts nothing after it.
    const size_t colon = spec.find(':');
    const std::string kind = spec.substr(0, colon);
    const std::string rest = colon == std::string::npos ? std::string() : spec.substr(colon + 1);
    if (kind == "open" && rest.empty())
        return std::make_unique<OpenCircuitDevice>();
    if (kind == "resistor") {
        double ohms = 0;
        if (!readNumber(rest, &ohms) || ohms <= 0) {
            fail(error, "resistor needs a positive resistance: " + spec);
            return nullptr;
        }
        return std::make_unique<ResistorDevice>(ohms);
    }
    if (kind == "diode") {
        DiodeDevice::Parameters p;
        // Items are comma-separated key=value pairs; keys not given keep the Parameters defaults,
        // so "diode" alone is the default diode. An empty item such as in "is=1,,n=2" is refused.
        size_t at = 0;
        while (at < rest.size()) {
            size_t comma = rest.find(',', at);
            if (comma == std::string::npos)
                comma = rest.size();
            const std::string item = rest.substr(at, comma - at);
            at = comma + 1;
            const size_t eq = item.find('=');
            double value = 0;
            if (eq == std::string::npos || !readNumber(item.substr(eq + 1), &value)) {
                fail(error, "diode parameter is not key=number: " + item);
                return nullptr;
            }
            const std::string key = item.substr(0, eq);
            // A repeated key takes its last value; every value must be positive except rs, which
            // may be 0.
            if (key == "is" && value > 0)
                p.saturationCurrent = value;
            else if (key == "n" && value > 0)
                p.ideality = value;
            else if (key == "rs" && value >= 0)
                p.seriesOhms = value;
            else if (key == "t" && value > 0)
                p.kelvin = value;
            else {
                fail(error, "unknown or invalid diode parameter: " + item);
                return nullptr;
            }
        }
        return std::make_unique<DiodeDevice>(p);
    }
    fail(error, "unknown device: " + spec);
    return nullptr;
}

// The limit's sign is ignored. Example: 10 V on resistor:1000 with limit 0.005 would draw 0.01 A,
// so the current is held at 0.005 A, the voltage falls to 5 V and limited is set.
OperatingPoint solveOperatingPoint(const DeviceUnderTest &device, bool sourceVoltage, double level, double limit)
{
    OperatingPoint op;
    const double bound = std::fabs(limit);
    if (sourceVoltage) {
        const double amps = device.currentAt(level);
        if (std::fabs(amps) <= bound) {
            op.volts = level;
            op.amps = amps;
            return op;
        }
        // The current is held at the limit; the voltage falls to where the
        // device takes that current.
        op.amps = std::copysign(bound, amps);
        op.volts = device.voltageAt(op.amps);
        op.limited = true;
        return op;
    }
    // Forcing current into an open circuit gives an infinite voltage, so the voltage is clamped to
    // the limit and currentAt gives 0 A.
    const double volts = device.voltageAt(level);
    if (std::fabs(volts) <= bound) {
        op.volts = volts;
        op.amps = level;
        return op;
    }
    op.volts = std::copysign(bound, volts);
    op.amps = device.currentAt(op.volts);
    op.limited = true;
    return op;
}

} // namespace simsmu
