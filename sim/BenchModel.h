#pragma once

#include <string>
#include <utility>
#include <vector>

// The virtual bench's device: one light-emitting diode whose every property
// is known exactly, so that a measurement of it through the simulated
// instruments can be checked against the truth.
//
// - Electrical: a junction diode in series with a resistance
//   (diodeVoltage, diodeCurrent: what a source meter driving it reads).
// - Optical: the photons leave in a Gaussian band around `peakNm` (a green
//   LED by default); their number per electron is the external quantum
//   efficiency, which rises, peaks at `eqePeakJ` and droops:
//       EQE(J) = eqeMax * 2 sqrt(J / Jp) / (1 + J / Jp)
// - Geometry: a fraction `collection` of the emitted light reaches the
//   spectrometer's entrance, where the simulated standard lamp's table is
//   given; 1 stands for an integrating sphere calibrated as a whole.
// - Ageing: while current flows the device ages; its light at a given
//   current falls as L(t) = L0 * f(t) with f(age) = exp(-(age / tau)^beta).
//   The age advances by acceleration * (I / Iref)^m seconds per second of
//   drive, so a test can let a lifetime of hours pass in seconds.
//
// Units as the program's LED figures use them: current density in mA/cm2
// (mA over the emitting area in mm2, times 100), spectral power in uW/nm,
// radiant flux in uW, luminous flux in microlumens, luminance in cd/m2 (a
// Lambertian emitter: luminous flux over area times pi).
namespace simbench {

struct BenchParameters {
    // The emitter.
    double areaMm2 = 4.0;
    double peakNm = 530.0;
    double fwhmNm = 35.0;
    double eqeMaxPercent = 8.0;
    double eqePeakJ = 10.0;            // mA/cm2
    double collection = 1.0;
    // The diode (Shockley, with a series resistance).
    double saturationCurrentA = 3e-26;
    double ideality = 2.0;
    double seriesOhms = 20.0;
    double kelvin = 300.0;
    // Ageing.
    double lifetimeHours = 1000.0;     // tau at the reference current
    double lifetimeBeta = 1.0;
    double referenceCurrentmA = 10.0;
    double currentExponent = 1.5;
    double acceleration = 1.0;         // age seconds per second at the reference current

    bool operator==(const BenchParameters &) const = default;
};

// The parameters by name, as the command line and the state file know them.
struct BenchParameterInfo {
    const char *key;
    const char *meaning;
    double BenchParameters::*field;
};
const std::vector<BenchParameterInfo> &benchParameterTable();

// Sets one parameter from "key=value" text; false with `error` set for an
// unknown key or a value the model cannot take.
bool setBenchParameter(BenchParameters *parameters, const std::string &key, const std::string &value,
                       std::string *error);
// Whether every value lies in its range (positive areas, widths, lifetimes...).
bool checkBenchParameters(const BenchParameters &parameters, std::string *error);
// "key=value" words separated by blanks.
std::string describeBenchParameters(const BenchParameters &parameters);

// The photopic luminous efficiency V(lambda): (nm, value) pairs in rising
// order, linear between them, 0 outside.
class LuminousTable
{
public:
    LuminousTable() = default;
    explicit LuminousTable(std::vector<std::pair<double, double>> points);
    bool empty() const { return m_points.empty(); }
    double value(double nm) const;

private:
    std::vector<std::pair<double, double>> m_points;
};
// Reads "nm,value" lines (the program's "luminous efficiency.csv").
bool readLuminousTable(const std::string &path, LuminousTable *table, std::string *error);

// The diode's forward voltage (V) at a current (A):
//     V = n * k * T / q * ln(I / Is + 1) + I * Rs      (0 for I <= 0)
double diodeVoltage(const BenchParameters &p, double amps);
// The current (A) at a forward voltage: the inverse of diodeVoltage (0 for
// V <= 0; the device carries no reverse current worth measuring).
double diodeCurrent(const BenchParameters &p, double volts);

// J in mA/cm2 for a current in amperes.
double currentDensity(const BenchParameters &p, double amps);
// The fresh device's EQE in percent at a current density (0 for J <= 0).
double freshEqePercent(const BenchParameters &p, double currentDensitymAcm2);
// f(age): the light of the aged device over that of the fresh one.
double relativeOutput(const BenchParameters &p, double ageSeconds);
// Age seconds gained per second of drive at this current (0 for none).
double ageingRate(const BenchParameters &p, double amps);
// Photons per second the device emits.
double photonFlux(const BenchParameters &p, double amps, double ageSeconds);
// Spectral power the device emits, uW/nm, at one wavelength.
double emittedSpectralPower(const BenchParameters &p, double amps, double ageSeconds, double nm);

// What a correct measurement must report for the device at a current.
struct BenchTruth {
    double amps = 0;
    double volts = 0;               // across the device (diodeVoltage)
    double currentDensity = 0;      // mA/cm2
    double eqePercent = 0;          // of the device as aged
    double photonFlux = 0;          // photons/s emitted
    double radiantFlux = 0;         // uW emitted
    double luminousFlux = 0;        // microlumens; NaN without a luminous table
    double luminance = 0;           // cd/m2; NaN without a luminous table
    double relativeOutput = 1;      // f(age)
};
BenchTruth benchTruth(const BenchParameters &p, double amps, double ageSeconds = 0,
                      const LuminousTable *luminous = nullptr);

// Seconds of drive at a constant current, starting from the fresh device,
// until its light has fallen to `fraction` (0.5 for LT50); infinity when
// the device does not age at that current.
double lifetimeSeconds(const BenchParameters &p, double fraction, double amps);
// The same from a device already aged by `fromAgeSeconds`, down to
// `fraction` of its light at that age: what a life test that takes its
// first sample at that age sees.
double lifetimeSecondsFrom(const BenchParameters &p, double fraction, double amps, double fromAgeSeconds);

} // namespace simbench
