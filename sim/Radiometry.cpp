/*
 * Models the simulator's light: a Gaussian silicon sensitivity scaled to counts per uW/nm, an
 * unnormalised Planck curve, and the 3000 K standard lamp scaled so its value at the Wien peak
 * equals the peak power. The lamp table samples that curve on the header's wavelength grid, and
 * the file text prints the table's values.
 */
#include "sim/Radiometry.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace simspectro {

namespace {

constexpr double kPlanckH = 6.62607015e-34;
constexpr double kLightC = 2.99792458e8;
constexpr double kBoltzmannK = 1.380649e-23;

// Wien's displacement constant, m K: where the black body peaks.
constexpr double kWienB = 2.897771955e-3;

// Six significant digits, as the table is written.
double roundToSixDigits(double value)
{
    char text[32];
    // Printing and parsing back makes the value equal to what the file line shows.
    std::snprintf(text, sizeof text, "%.5e", value);
    return std::strtod(text, nullptr);
}

} // namespace

double siliconResponse(double wavelengthNm)
{
    // Gaussian around 600 nm: at 980 nm, d is 1 and the response is e^-1, about 0.368.
    const double d = (wavelengthNm - 600.0) / 380.0;
    return std::exp(-d * d);
}

double spectrometerResponsivity(double wavelengthNm)
{
    return kPeakResponsivity * siliconResponse(wavelengthNm);
}

double planckShape(double wavelengthNm, double temperatureK)
{
    if (!(wavelengthNm > 0.0) || !(temperatureK > 0.0))
        return 0.0;
    const double l = wavelengthNm * 1e-9;
    const double x = kPlanckH * kLightC / (l * kBoltzmannK * temperatureK);
    // exp near 709 overflows a double, so the curve is taken as 0 here.
    if (x > 700.0)
        return 0.0;
    return 1.0 / (std::pow(l, 5) * std::expm1(x));
}

double standardLampPower(double wavelengthNm)
{
    // Computed on the first call only; the peak wavelength is 2.897771955e-3 / 3000 m, about 966
    // nm.
    static const double peak = planckShape(kWienB / kStandardLampTemperatureK * 1e9, kStandardLampTemperatureK);
    return kStandardLampPeakPower * planckShape(wavelengthNm, kStandardLampTemperatureK) / peak;
}

std::vector<std::pair<double, double>> standardLampTable()
{
    std::vector<std::pair<double, double>> table;
    for (int nm = kStandardLampStartNm; nm <= kStandardLampEndNm; nm += kStandardLampStepNm)
        table.emplace_back(nm, roundToSixDigits(standardLampPower(nm)));
    return table;
}

std::string standardLampFileText()
{
    std::string text;
    text += "# Orvanta simulated standard lamp: tungsten-halogen, distribution temperature 3000 K\n";
    text += "# Spectral power at the spectrometer's entrance in uW/nm (the simulator's source \"stdlamp\")\n";
    text += "# wavelength_nm  spectral_power_uW_per_nm\n";
    char line[64];
    for (const auto &[nm, power] : standardLampTable()) {
        std::snprintf(line, sizeof line, "%.0f %.5e\n", nm, power);
        text += line;
    }
    return text;
}

} // namespace simspectro
