/*
 * Builds simulated light sources from text such as "lamp:2800*1500+lines": makeSource splits the
 * text on '+', makeTerm parses each "name[:number...][*level]" term, and several terms become a
 * SumSource that adds their spectral power. Each source gives spectral power, and countsPerMs
 * multiplies it by the spectrometer responsivity to give detector counts. Lamp and line sources
 * are scaled so that the counts, not the power, reach the requested level: the lamp at its peak,
 * each line at its centre.
 */
#include "sim/SpectralSource.h"

#include "sim/BenchState.h"
#include "sim/SimText.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace simspectro {

namespace {

double gaussian(double x, double centre, double fwhm)
{
    // 2.35482 is 2·sqrt(2·ln 2), the ratio of a Gaussian's full width at half maximum to its
    // standard deviation; the result is 1 at the centre and 0.5 at centre ± fwhm/2.
    const double sigma = fwhm / 2.3548200450309493;
    const double d = (x - centre) / sigma;
    return std::exp(-0.5 * d * d);
}

// Keeps empty parts: "a++b" gives a, an empty part and b, and the empty term later fails as an
// unknown source.
std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            break;
        start = at + 1;
    }
    return parts;
}

SourcePtr makeTerm(const std::string &term, std::string *error)
{
    std::string body = trim(term);
    // The level defaults to 3000 counts per ms; only the text after '*' sets it, and a negative
    // level is refused.
    double level = 3000.0;
    const size_t star = body.find('*');
    if (star != std::string::npos) {
        if (!toDouble(body.substr(star + 1), &level) || level < 0) {
            *error = "bad level in source term \"" + term + "\"";
            return nullptr;
        }
        body = trim(body.substr(0, star));
    }
    // Example: "led:620:20*1500" leaves body "led:620:20", name "led" and args {620, 20}, giving a
    // 620 nm LED of 20 nm width that peaks at 1500.
    const std::vector<std::string> fields = split(body, ':');
    const std::string name = lower(trim(fields[0]));
    std::vector<double> args;
    for (size_t i = 1; i < fields.size(); ++i) {
        double v = 0;
        if (!toDouble(fields[i], &v)) {
            *error = "bad number in source term \"" + term + "\"";
            return nullptr;
        }
        args.push_back(v);
    }
    if (name == "dark" && args.empty())
        return std::make_shared<DarkSource>();
    if (name == "lamp" && args.size() <= 1) {
        const double kelvin = args.empty() ? 3000.0 : args[0];
        if (kelvin < 500.0 || kelvin > 20000.0) {
            *error = "lamp temperature out of range in \"" + term + "\"";
            return nullptr;
        }
        return std::make_shared<LampSource>(kelvin, level);
    }
    // The standard lamp and the bench carry their own scale, so both arguments and '*level' are
    // errors for them.
    if (name == "stdlamp") {
        if (!args.empty() || star != std::string::npos) {
            *error = "the standard lamp takes no arguments or level in \"" + term + "\"";
            return nullptr;
        }
        return std::make_shared<StandardLampSource>();
    }
    if (name == "bench") {
        if (!args.empty() || star != std::string::npos) {
            *error = "the bench takes no arguments or level in \"" + term + "\"";
            return nullptr;
        }
        // The bench term fails with the error from BenchState::fromEnvironment when no bench can
        // be opened.
        auto state = simbench::BenchState::fromEnvironment(error);
        if (!state)
            return nullptr;
        return std::make_shared<simbench::BenchSource>(std::move(state));
    }
    if (name == "lines" && args.empty())
        return LineSource::mercuryArgon(level);
    if (name == "led" && args.size() <= 2) {
        const double centre = args.size() > 0 ? args[0] : 550.0;
        const double fwhm = args.size() > 1 ? args[1] : 30.0;
        if (fwhm <= 0) {
            *error = "LED width must be positive in \"" + term + "\"";
            return nullptr;
        }
        return LineSource::led(centre, fwhm, level);
    }
    *error = "unknown source \"" + term + "\"";
    return nullptr;
}

} // namespace

SpectralSource::~SpectralSource() = default;

double SpectralSource::countsPerMs(double wavelengthNm) const
{
    return spectralPower(wavelengthNm) * spectrometerResponsivity(wavelengthNm);
}

LampSource::LampSource(double temperatureK, double peakCountsPerMs)
    : m_temperatureK(temperatureK)
    , m_scale(0.0)
{
    // Normalise so that the product of lamp and detector peaks at the level.
    double peak = 0.0;
    // The peak is searched on a 1 nm grid from 150 to 2500 nm; a peak of zero leaves the scale at
    // 0, so the lamp gives no light.
    for (double nm = 150.0; nm <= 2500.0; nm += 1.0)
        peak = std::max(peak, planckShape(nm, m_temperatureK) * siliconResponse(nm));
    m_scale = peak > 0.0 ? peakCountsPerMs / peak : 0.0;
}

double LampSource::spectralPower(double wavelengthNm) const
{
    if (wavelengthNm <= 0)
        return 0.0;
    return m_scale * planckShape(wavelengthNm, m_temperatureK) / kPeakResponsivity;
}

LineSource::LineSource(std::vector<Line> lines)
    : m_lines(std::move(lines))
{
}

double LineSource::spectralPower(double wavelengthNm) const
{
    double sum = 0.0;
    for (const Line &line : m_lines) {
        // Lines are cut off beyond 6 FWHM, about 14 standard deviations, where the Gaussian is
        // negligible; this keeps the sum cheap when there are many lines.
        if (std::abs(wavelengthNm - line.centreNm) < 6.0 * line.fwhmNm)
            sum += line.peakCountsPerMs * gaussian(wavelengthNm, line.centreNm, line.fwhmNm);
    }
    // The lines are given as the detector sees them.
    const double responsivity = spectrometerResponsivity(wavelengthNm);
    // Dividing by the responsivity makes countsPerMs return the line sum itself; where the
    // responsivity is zero the power is 0 instead of a division by zero.
    return sum > 0.0 && responsivity > 0.0 ? sum / responsivity : 0.0;
}

std::shared_ptr<LineSource> LineSource::mercuryArgon(double peakCountsPerMs)
{
    // Wavelength and relative strength of the lines seen on a silicon detector.
    static const double table[][2] = {
        {253.65, 0.30}, {296.73, 0.08}, {302.15, 0.05}, {313.16, 0.12}, {334.15, 0.04},
        {365.02, 0.35}, {404.66, 0.55}, {435.83, 1.00}, {546.07, 0.90}, {576.96, 0.28},
        {579.07, 0.30}, {696.54, 0.15}, {706.72, 0.10}, {738.40, 0.08}, {750.39, 0.20},
        {763.51, 0.45}, {772.38, 0.12}, {794.82, 0.10}, {800.62, 0.12}, {811.53, 0.40},
        {826.45, 0.15}, {842.46, 0.20}, {852.14, 0.08}, {912.30, 0.20}, {922.45, 0.10},
    };
    std::vector<Line> lines;
    // Every line gets a 1.5 nm width and the table's strength times the requested peak.
    for (const auto &row : table)
        lines.push_back({row[0], 1.5, row[1] * peakCountsPerMs});
    return std::make_shared<LineSource>(std::move(lines));
}

std::shared_ptr<LineSource> LineSource::led(double centreNm, double fwhmNm, double peakCountsPerMs)
{
    return std::make_shared<LineSource>(std::vector<Line>{{centreNm, fwhmNm, peakCountsPerMs}});
}

SumSource::SumSource(std::vector<SourcePtr> parts)
    : m_parts(std::move(parts))
{
}

double SumSource::spectralPower(double wavelengthNm) const
{
    double sum = 0.0;
    for (const SourcePtr &part : m_parts)
        sum += part->spectralPower(wavelengthNm);
    return sum;
}

SourcePtr makeSource(const std::string &text, std::string *error)
{
    std::string ignored;
    // error may be null; failures are then written to a local string and dropped.
    std::string &why = error ? *error : ignored;
    why.clear();
    if (trim(text).empty()) {
        why = "empty source";
        return nullptr;
    }
    std::vector<SourcePtr> parts;
    // The first bad term aborts the whole source.
    for (const std::string &term : split(text, '+')) {
        SourcePtr part = makeTerm(term, &why);
        if (!part)
            return nullptr;
        parts.push_back(std::move(part));
    }
    // A single term is returned as it is, without a SumSource around it.
    if (parts.size() == 1)
        return parts.front();
    return std::make_shared<SumSource>(std::move(parts));
}

} // namespace simspectro
