/*
 * Computes the simulated diode's exact figures from BenchParameters. The static parameter table
 * names each field by member pointer; the range checks, the key=value setter and the text
 * description all walk it, so adding a row to it is enough to expose a new field. The physical
 * chain runs from current to current density, to EQE, then through ageing to photon flux, and
 * through the Gaussian band to spectral power. benchTruth integrates that power into radiant and
 * luminous flux. For a non-positive current, voltage or age the physical functions return 0, or 1
 * for relative output, instead of evaluating logs or powers.
 */
#include "sim/BenchModel.h"

#include "sim/SimText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <sstream>

namespace simbench {

namespace {

constexpr double kPlanckH = 6.62607015e-34;     // J s
constexpr double kLightC = 2.99792458e8;        // m/s
constexpr double kElementaryCharge = 1.602176634e-19;
constexpr double kBoltzmann = 1.380649e-23;      // J/K
constexpr double kLuminousEfficacy = 683.0;     // lm/W at 555 nm

// A Gaussian's full width at half maximum over its standard deviation.
constexpr double kFwhmPerSigma = 2.3548200450309493;

// The photon band reaches this many standard deviations either side; beyond
// it the photons are below 1e-14 of the whole.
constexpr double kBandSigmas = 8.0;

// With the default 35 nm width this gives sigma = 35 / 2.35482 ≈ 14.86 nm.
double sigmaOf(const BenchParameters &p)
{
    return p.fwhmNm / kFwhmPerSigma;
}

// The normalised photon distribution per nm.
double photonShape(const BenchParameters &p, double nm)
{
    const double sigma = sigmaOf(p);
    const double d = (nm - p.peakNm) / sigma;
    // Cutting the tails at the same 8 sigma that bounds benchTruth's integration window keeps the
    // two consistent. At the default width the peak value is 1 / (14.86 * 2.5066) ≈ 0.0268 per nm.
    if (std::abs(d) > kBandSigmas)
        return 0.0;
    return std::exp(-0.5 * d * d) / (sigma * std::sqrt(2.0 * std::numbers::pi));
}

// A closed interval: checkBenchParameters accepts values equal to either end.
struct Range {
    double low;
    double high;
};

// What each parameter may be.
Range rangeOf(double BenchParameters::*field)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Ranges are matched by member pointer. Only these four fields may reach zero; a zero
    // acceleration means the device never ages.
    if (field == &BenchParameters::collection)
        return {0.0, 1.0};
    if (field == &BenchParameters::eqeMaxPercent)
        return {0.0, 100.0};
    if (field == &BenchParameters::acceleration)
        return {0.0, inf};
    if (field == &BenchParameters::seriesOhms)
        return {0.0, inf};
    // numeric_limits<double>::min() is the smallest positive normal double, so zero and negative
    // values fail for every other field.
    return {std::numeric_limits<double>::min(), inf}; // positive
}

} // namespace

// Row order sets the order of describeBenchParameters' output and of the range check, which
// reports the first failing key. Keys are compared against lowered text, so they must stay lower
// case.
const std::vector<BenchParameterInfo> &benchParameterTable()
{
    static const std::vector<BenchParameterInfo> table = {
        {"area", "emitting area, mm2", &BenchParameters::areaMm2},
        {"peak-nm", "centre of the emission band, nm", &BenchParameters::peakNm},
        {"fwhm-nm", "full width at half maximum of the band, nm", &BenchParameters::fwhmNm},
        {"eqe-max", "largest EQE of the fresh device, %", &BenchParameters::eqeMaxPercent},
        {"eqe-peak-j", "current density of the largest EQE, mA/cm2", &BenchParameters::eqePeakJ},
        {"collection", "fraction of the emitted light at the spectrometer, 0..1", &BenchParameters::collection},
        {"is", "diode saturation current, A", &BenchParameters::saturationCurrentA},
        {"n", "diode ideality factor", &BenchParameters::ideality},
        {"rs", "series resistance, ohm", &BenchParameters::seriesOhms},
        {"t", "junction temperature, K", &BenchParameters::kelvin},
        {"tau-hours", "ageing time constant at the reference current, h", &BenchParameters::lifetimeHours},
        {"beta", "ageing stretch exponent (1: exponential decay)", &BenchParameters::lifetimeBeta},
        {"iref-ma", "reference current of the ageing law, mA", &BenchParameters::referenceCurrentmA},
        {"current-exponent", "ageing acceleration exponent of the current", &BenchParameters::currentExponent},
        {"ageing", "age seconds per second of drive at the reference current", &BenchParameters::acceleration},
    };
    return table;
}

bool checkBenchParameters(const BenchParameters &parameters, std::string *error)
{
    for (const BenchParameterInfo &info : benchParameterTable()) {
        const double value = parameters.*info.field;
        const Range range = rangeOf(info.field);
        // isfinite rejects NaN and infinity even for fields whose upper bound is infinity.
        if (!std::isfinite(value) || value < range.low || value > range.high) {
            if (error)
                *error = std::string("bench parameter ") + info.key + " out of range";
            return false;
        }
    }
    return true;
}

// The new value is tried on a copy and checked as a whole set, so on any failure `parameters` is
// left exactly as it was.
bool setBenchParameter(BenchParameters *parameters, const std::string &key, const std::string &value,
                       std::string *error)
{
    const std::string name = simspectro::lower(simspectro::trim(key));
    for (const BenchParameterInfo &info : benchParameterTable()) {
        if (name != info.key)
            continue;
        double number = 0;
        if (!simspectro::toDouble(value, &number)) {
            if (error)
                *error = "bench parameter " + name + ": not a number: " + value;
            return false;
        }
        BenchParameters changed = *parameters;
        changed.*info.field = number;
        if (!checkBenchParameters(changed, error))
            return false;
        *parameters = changed;
        return true;
    }
    if (error)
        *error = "unknown bench parameter " + name;
    return false;
}

// The longest key plus a %.9g number fits the 64-byte buffer.
std::string describeBenchParameters(const BenchParameters &parameters)
{
    std::string text;
    char buffer[64];
    for (const BenchParameterInfo &info : benchParameterTable()) {
        std::snprintf(buffer, sizeof buffer, "%s=%.9g", info.key, parameters.*info.field);
        if (!text.empty())
            text += ' ';
        text += buffer;
    }
    return text;
}

// The pairs are sorted by wavelength here, so a file's lines may come in any order. Ties on
// wavelength are ordered by value.
LuminousTable::LuminousTable(std::vector<std::pair<double, double>> points)
    : m_points(std::move(points))
{
    std::sort(m_points.begin(), m_points.end());
}

double LuminousTable::value(double nm) const
{
    if (m_points.empty() || nm < m_points.front().first || nm > m_points.back().first)
        return 0.0;
    // Pairing the query with -1e300 makes lower_bound return the first point whose wavelength is
    // at least nm. For points (500, 0.3) and (510, 0.5), nm 505 gives t = 0.5 and so 0.4.
    const auto upper = std::lower_bound(m_points.begin(), m_points.end(), std::make_pair(nm, -1e300));
    // Reached when nm equals the first wavelength exactly, since smaller values were already
    // turned away.
    if (upper == m_points.begin())
        return upper->second;
    const auto lower = upper - 1;
    if (upper == m_points.end())
        return lower->second;
    const double t = (nm - lower->first) / (upper->first - lower->first);
    return lower->second + t * (upper->second - lower->second);
}

// Lines without a comma or with non-numeric fields, such as a header, are skipped. With fewer than
// two usable points the call fails and leaves `table` untouched.
bool readLuminousTable(const std::string &path, LuminousTable *table, std::string *error)
{
    std::string text;
    if (!simspectro::readFile(path, &text)) {
        if (error)
            *error = "cannot read " + path;
        return false;
    }
    std::vector<std::pair<double, double>> points;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t comma = line.find(',');
        double nm = 0;
        double v = 0;
        if (comma == std::string::npos || !simspectro::toDouble(line.substr(0, comma), &nm)
            || !simspectro::toDouble(line.substr(comma + 1), &v))
            continue;
        points.emplace_back(nm, v);
    }
    if (points.size() < 2) {
        if (error)
            *error = "no luminous efficiency table in " + path;
        return false;
    }
    *table = LuminousTable(std::move(points));
    return true;
}

// With the defaults, nVt = 2 * k * 300 / q ≈ 0.0517 V. At 10 mA: 0.0517 * ln(0.01 / 3e-26 + 1) ≈
// 2.80 V, plus 0.01 * 20 = 0.20 V, giving about 3.0 V. log1p keeps precision for currents far
// below Is.
double diodeVoltage(const BenchParameters &p, double amps)
{
    if (!(amps > 0.0))
        return 0.0;
    const double nVt = p.ideality * kBoltzmann * p.kelvin / kElementaryCharge;
    return nVt * std::log1p(amps / p.saturationCurrentA) + amps * p.seriesOhms;
}

// Found by bisection on diodeVoltage. The upper bracket is the current the junction alone would
// carry at the full voltage, capped by V / Rs, because the device current can exceed neither. The
// exponent is capped at 700 so expm1 stays finite. The loop ends once the midpoint is no longer
// distinct from an end, that is at double resolution, or after 2000 halvings.
double diodeCurrent(const BenchParameters &p, double volts)
{
    if (!(volts > 0.0))
        return 0.0;
    const double nVt = p.ideality * kBoltzmann * p.kelvin / kElementaryCharge;
    // The junction alone carries at least as much as the device.
    double high = p.saturationCurrentA * std::expm1(std::min(volts / nVt, 700.0));
    if (p.seriesOhms > 0.0)
        high = std::min(high, volts / p.seriesOhms);
    if (!std::isfinite(high))
        return high;
    double low = 0.0;
    // diodeVoltage rises with the current: halve the bracket until it closes.
    for (int i = 0; i < 2000; ++i) {
        const double mid = 0.5 * (low + high);
        if (mid <= low || mid >= high)
            break;
        (diodeVoltage(p, mid) < volts ? low : high) = mid;
    }
    return 0.5 * (low + high);
}

// Amperes times 1000 give mA; dividing by mm2 / 100 gives cm2. So 10 mA on 4 mm2 gives 0.01 * 1e5
// / 4 = 250 mA/cm2.
double currentDensity(const BenchParameters &p, double amps)
{
    return amps * 1000.0 * 100.0 / p.areaMm2;
}

// x = 1 gives eqeMax, and x and 1/x give the same value. With the defaults at 250 mA/cm2, x = 25
// and the result is 8 * 2 * 5 / 26 ≈ 3.08 %.
double freshEqePercent(const BenchParameters &p, double j)
{
    if (!(j > 0.0))
        return 0.0;
    const double x = j / p.eqePeakJ;
    return p.eqeMaxPercent * 2.0 * std::sqrt(x) / (1.0 + x);
}

// At age = tau the result is exp(-1) ≈ 0.368 whatever beta is.
double relativeOutput(const BenchParameters &p, double ageSeconds)
{
    if (!(ageSeconds > 0.0))
        return 1.0;
    return std::exp(-std::pow(ageSeconds / (p.lifetimeHours * 3600.0), p.lifetimeBeta));
}

// Equal to acceleration at the reference current. With the defaults, 20 mA ages 2^1.5 ≈ 2.83 times
// as fast as 10 mA.
double ageingRate(const BenchParameters &p, double amps)
{
    if (!(amps > 0.0))
        return 0.0;
    return p.acceleration * std::pow(amps * 1000.0 / p.referenceCurrentmA, p.currentExponent);
}

// Electrons per second times the aged EQE as a fraction. For a fresh default device at 10 mA:
// 0.0308 * 0.01 / 1.602e-19 ≈ 1.92e15 photons per second.
double photonFlux(const BenchParameters &p, double amps, double ageSeconds)
{
    if (!(amps > 0.0))
        return 0.0;
    const double eqe = freshEqePercent(p, currentDensity(p, amps)) / 100.0 * relativeOutput(p, ageSeconds);
    return eqe * amps / kElementaryCharge;
}

double emittedSpectralPower(const BenchParameters &p, double amps, double ageSeconds, double nm)
{
    const double photons = photonFlux(p, amps, ageSeconds);
    if (!(photons > 0.0) || !(nm > 0.0))
        return 0.0;
    // Photons per second per nm, times the energy of one, in uW.
    return photons * photonShape(p, nm) * kPlanckH * kLightC / (nm * 1e-9) * 1e6;
}

BenchTruth benchTruth(const BenchParameters &p, double amps, double ageSeconds, const LuminousTable *luminous)
{
    BenchTruth t;
    t.amps = amps;
    t.volts = diodeVoltage(p, amps);
    t.currentDensity = currentDensity(p, amps);
    t.relativeOutput = relativeOutput(p, ageSeconds);
    t.eqePercent = freshEqePercent(p, t.currentDensity) * t.relativeOutput;
    t.photonFlux = photonFlux(p, amps, ageSeconds);
    // The band integrated finely enough that the sums are exact to far
    // better than any measurement (Simpson's rule, 0.01 sigma steps).
    const double sigma = sigmaOf(p);
    const double low = p.peakNm - kBandSigmas * sigma;
    // 1600 steps, an even count as Simpson's rule needs, so h = 16 sigma / 1600 = 0.01 sigma. The
    // weights run 1, 4, 2, 4, ..., 4, 1.
    const int steps = static_cast<int>(2 * kBandSigmas * 100);
    const double h = 2 * kBandSigmas * sigma / steps;
    double radiant = 0;
    double visible = 0;
    for (int i = 0; i <= steps; ++i) {
        const double nm = low + i * h;
        const double weight = (i == 0 || i == steps) ? 1.0 : (i % 2 ? 4.0 : 2.0);
        const double power = emittedSpectralPower(p, amps, ageSeconds, nm);
        radiant += weight * power;
        if (luminous)
            visible += weight * power * luminous->value(nm);
    }
    t.radiantFlux = radiant * h / 3.0;
    // uW times lm/W gives microlumens. Microlumens over mm2 equal lumens over m2, so dividing by
    // area times pi gives cd/m2 for a Lambertian surface. A present but empty table also yields
    // NaN.
    if (luminous && !luminous->empty()) {
        t.luminousFlux = kLuminousEfficacy * visible * h / 3.0;
        t.luminance = t.luminousFlux / (p.areaMm2 * std::numbers::pi);
    } else {
        t.luminousFlux = std::numeric_limits<double>::quiet_NaN();
        t.luminance = std::numeric_limits<double>::quiet_NaN();
    }
    return t;
}

// Inverts f: f(end) / f(start) = fraction gives (end/tau)^beta = (start/tau)^beta +
// ln(1/fraction). Dividing the age gained by the ageing rate turns it into seconds of drive. With
// the defaults at 10 mA, LT50 is 3.6e6 * ln 2 ≈ 2.50e6 s. A fraction outside (0, 1) or no ageing
// gives infinity.
double lifetimeSecondsFrom(const BenchParameters &p, double fraction, double amps, double fromAgeSeconds)
{
    const double rate = ageingRate(p, amps);
    if (!(rate > 0.0) || !(fraction > 0.0) || !(fraction < 1.0))
        return std::numeric_limits<double>::infinity();
    const double tau = p.lifetimeHours * 3600.0;
    const double start = std::pow(std::max(0.0, fromAgeSeconds) / tau, p.lifetimeBeta);
    const double endAge = tau * std::pow(start + std::log(1.0 / fraction), 1.0 / p.lifetimeBeta);
    return (endAge - std::max(0.0, fromAgeSeconds)) / rate;
}

double lifetimeSeconds(const BenchParameters &p, double fraction, double amps)
{
    return lifetimeSecondsFrom(p, fraction, amps, 0.0);
}

} // namespace simbench
