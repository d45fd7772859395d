#pragma once

#include <string>
#include <utility>
#include <vector>

// The physics of light in the simulator, kept in this one place: how much
// light a source sends into a simulated spectrometer, and how many counts
// the spectrometer makes of it.
//
// Light is given as spectral power at the spectrometer's entrance in
// microwatts per nanometre (uW/nm), the unit the program's optical-power
// spectra and LED figures use. Every simulated spectrometer (the driver
// library's and the OceanDirect layer's) turns it into counts with the same
// known spectral responsivity, so a radiometric calibration against the
// simulated standard lamp gives the inverse of that responsivity, and any
// other source of known spectral power measured afterwards comes out in uW/nm.
namespace simspectro {

// Relative sensitivity of a silicon detector (1 at its best, about 600 nm).
double siliconResponse(double wavelengthNm);

// Counts per millisecond of integration that one pixel of a simulated
// spectrometer collects per uW/nm of spectral power at its wavelength.
inline constexpr double kPeakResponsivity = 256.0; // counts/ms per uW/nm, at 600 nm
double spectrometerResponsivity(double wavelengthNm);

// Spectral radiance of a black body at `temperatureK`, up to a constant
// factor; 0 where it underflows.
double planckShape(double wavelengthNm, double temperatureK);

// The simulated standard lamp: a tungsten-halogen lamp at a distribution
// temperature of 3000 K whose spectral power reaches kStandardLampPeakPower
// at the black body's maximum (about 966 nm). Its table, shipped as
// sim/standard_lamp_3000K.txt in the lamp-file format the calibration page
// reads, runs from kStandardLampStartNm to kStandardLampEndNm in steps of
// kStandardLampStepNm; below about 400 nm the lamp is too faint for a
// calibration of the stated accuracy in a few seconds of averaging.
inline constexpr double kStandardLampTemperatureK = 3000.0;
inline constexpr double kStandardLampPeakPower = 12.0; // uW/nm
inline constexpr int kStandardLampStartNm = 400;
inline constexpr int kStandardLampEndNm = 1100;
inline constexpr int kStandardLampStepNm = 10;

double standardLampPower(double wavelengthNm);

// The lamp's table: (wavelength nm, spectral power uW/nm) pairs, the power
// as written in the file (six significant digits).
std::vector<std::pair<double, double>> standardLampTable();

// The lamp file's text, exactly as shipped: comment lines starting with
// "#", then one "wavelength power" line per table point.
std::string standardLampFileText();

} // namespace simspectro
