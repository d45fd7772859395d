#pragma once

#include "sim/Radiometry.h"

#include <memory>
#include <string>
#include <vector>

namespace simspectro {

class SpectralSource;
using SourcePtr = std::shared_ptr<const SpectralSource>;

// Light arriving at a simulated spectrometer's entrance: its spectral power
// in uW/nm at the given wavelength (see Radiometry.h). Implementations must
// be safe to call from several threads at once; a source whose level
// changes at run time (a device under test driven by a simulated source
// meter) keeps its own lock or atomics.
//
// The sources of the text form below, except the standard lamp, are given
// by what a simulated spectrometer makes of them: their level is the peak
// counts per millisecond a pixel collects, and their spectral power is that
// divided by the spectrometers' responsivity.
class SpectralSource
{
public:
    virtual ~SpectralSource();
    virtual double spectralPower(double wavelengthNm) const = 0;

    // The counts one pixel of a simulated spectrometer collects per
    // millisecond of integration at this wavelength: the spectral power
    // times spectrometerResponsivity.
    double countsPerMs(double wavelengthNm) const;

    // A source whose light changes while it stands in front of a
    // spectrometer (the virtual bench, sim/BenchState.h) returns what it
    // sends at this moment, as a fixed source; a spectrometer asks once per
    // frame. A fixed source returns null.
    virtual SourcePtr now() const { return nullptr; }
};

// No light at all: the frame holds dark offset and noise only.
class DarkSource : public SpectralSource
{
public:
    double spectralPower(double) const override { return 0.0; }
};

// A halogen lamp: Planck's law at `temperatureK`, seen by a silicon detector;
// `peakCountsPerMs` at the maximum of that product.
class LampSource : public SpectralSource
{
public:
    explicit LampSource(double temperatureK = 3000.0, double peakCountsPerMs = 3000.0);
    double spectralPower(double wavelengthNm) const override;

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
    double spectralPower(double wavelengthNm) const override;
    const std::vector<Line> &lines() const { return m_lines; }

    // A mercury-argon calibration lamp, its strongest line at `peakCountsPerMs`.
    static std::shared_ptr<LineSource> mercuryArgon(double peakCountsPerMs = 3000.0);
    // One LED: a broad Gaussian band.
    static std::shared_ptr<LineSource> led(double centreNm, double fwhmNm, double peakCountsPerMs = 3000.0);

private:
    std::vector<Line> m_lines;
};

// The simulated standard lamp of Radiometry.h, in its physical units: what
// a calibration against sim/standard_lamp_3000K.txt must reproduce.
class StandardLampSource : public SpectralSource
{
public:
    double spectralPower(double wavelengthNm) const override { return standardLampPower(wavelengthNm); }
};

// The sum of several sources.
class SumSource : public SpectralSource
{
public:
    explicit SumSource(std::vector<SourcePtr> parts);
    double spectralPower(double wavelengthNm) const override;

private:
    std::vector<SourcePtr> m_parts;
};

// Builds a source from its text form: terms joined by '+', each
// "name[:arg[:arg]][*level]" with level the peak counts per millisecond:
//   dark | lamp[:kelvin] | lines | led[:centre_nm[:fwhm_nm]] | stdlamp | bench
// e.g. "lamp", "lamp:2800*1500+lines*4000", "led:625:20". "stdlamp", the
// standard lamp, takes neither arguments nor a level; nor does "bench", the
// virtual bench named by ORVANTA_SIM_BENCH (its lamp and its driven device,
// sim/BenchState.h). On a malformed text, or "bench" without a readable
// bench file, returns null and says why in *error.
SourcePtr makeSource(const std::string &text, std::string *error);

} // namespace simspectro
