#pragma once

#include <memory>
#include <string>
#include <vector>

namespace simspectro {

// Light arriving at a simulated spectrometer's entrance slit, seen through
// the detector's response: the counts one pixel collects per millisecond of
// integration at the given wavelength. Implementations must be safe to call
// from several threads at once; a source whose level changes at run time
// (a device under test driven by a simulated source meter) keeps its own
// lock or atomics.
class SpectralSource
{
public:
    virtual ~SpectralSource();
    virtual double countsPerMs(double wavelengthNm) const = 0;
};

using SourcePtr = std::shared_ptr<const SpectralSource>;

// Relative sensitivity of a silicon detector (1 at its best, about 600 nm).
double siliconResponse(double wavelengthNm);

// No light at all: the frame holds dark offset and noise only.
class DarkSource : public SpectralSource
{
public:
    double countsPerMs(double) const override { return 0.0; }
};

// A halogen lamp: Planck's law at `temperatureK`, seen by a silicon detector;
// `peakCountsPerMs` at the maximum of that product.
class LampSource : public SpectralSource
{
public:
    explicit LampSource(double temperatureK = 3000.0, double peakCountsPerMs = 3000.0);
    double countsPerMs(double wavelengthNm) const override;

private:
    double m_temperatureK;
    double m_scale;
};

// Narrow Gaussian lines; the widths stand for the instrument's resolution.
class LineSource : public SpectralSource
{
public:
    struct Line {
        double centreNm;
        double fwhmNm;
        double peakCountsPerMs;
    };
    explicit LineSource(std::vector<Line> lines);
    double countsPerMs(double wavelengthNm) const override;
    const std::vector<Line> &lines() const { return m_lines; }

    // A mercury-argon calibration lamp, its strongest line at `peakCountsPerMs`.
    static std::shared_ptr<LineSource> mercuryArgon(double peakCountsPerMs = 3000.0);
    // One LED: a broad Gaussian band.
    static std::shared_ptr<LineSource> led(double centreNm, double fwhmNm, double peakCountsPerMs = 3000.0);

private:
    std::vector<Line> m_lines;
};

// The sum of several sources.
class SumSource : public SpectralSource
{
public:
    explicit SumSource(std::vector<SourcePtr> parts);
    double countsPerMs(double wavelengthNm) const override;

private:
    std::vector<SourcePtr> m_parts;
};

// Builds a source from its text form: terms joined by '+', each
// "name[:arg[:arg]][*level]" with level the peak counts per millisecond:
//   dark | lamp[:kelvin] | lines | led[:centre_nm[:fwhm_nm]]
// e.g. "lamp", "lamp:2800*1500+lines*4000", "led:625:20". On a malformed text
// returns null and says why in *error.
SourcePtr makeSource(const std::string &text, std::string *error);

} // namespace simspectro
