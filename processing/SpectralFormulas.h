#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <limits>

// Photometric and colour formulas over sampled spectra. Pure functions: none
// keeps state, throws or logs. Each returns a record whose numbers start as
// NaN (or 0.0 where noted), whose `flags` collect bit flags and whose error
// text lists English sentences joined by one blank, each at most once.
//
// All spectra are sampled on one wavelength list (nm). An index range
// [start, end] is inclusive and must hold at least one interval:
// 0 <= start < end <= count - 1.

struct SpectralIntegralResult {
    double value = std::numeric_limits<double>::quiet_NaN();
    int flags = 0;
    QString error;
};

struct TristimulusResult {
    double X = std::numeric_limits<double>::quiet_NaN();
    double Y = std::numeric_limits<double>::quiet_NaN();
    double Z = std::numeric_limits<double>::quiet_NaN();
    double x = std::numeric_limits<double>::quiet_NaN();
    double y = std::numeric_limits<double>::quiet_NaN();
    double z = std::numeric_limits<double>::quiet_NaN();
    int flags = 0;
    QString error;

    // No flag and a finite chromaticity.
    bool isValid() const;
};

struct ChromaticityResult {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double slopeXY = 0.0;
    double slopeYX = 0.0;
    double dominantWavelengthNm = std::numeric_limits<double>::quiet_NaN(); // never set here
    int flags = 0;
    QString error;
};

struct DominantWavelengthResult {
    double wavelengthNm = std::numeric_limits<double>::quiet_NaN();
    int flags = 0;
    QString error;
};

struct RatioSpectraResult {
    QList<double> transmissionPercent;
    QList<double> reflectionPercent;
    QList<double> absorbance;
    int flags = 0;
    QString error;
};

struct LedMetricsInput {
    QList<double> wavelengthsNm;
    QList<double> spectralPower;      // microwatts per nm
    QList<double> luminousEfficiency; // V(lambda) on the same wavelengths
    int startIndex = 0;
    int endIndex = -1;
    double emittingArea = 0; // mm2
    double dutCurrent = 0;   // mA
};

// Units when the spectral power is in microwatts per nm: radiant flux uW,
// photon flux photons/s, EQE %, luminous flux microlumen, luminance cd/m2,
// current density mA/cm2, current efficiency cd/A, radiant exitance W/m2,
// radiance W/(sr m2).
struct LedMetricsResult {
    double radiantFlux = std::numeric_limits<double>::quiet_NaN();
    double photonFlux = std::numeric_limits<double>::quiet_NaN();
    double eqePercent = std::numeric_limits<double>::quiet_NaN();
    double luminousFlux = std::numeric_limits<double>::quiet_NaN();
    double luminance = std::numeric_limits<double>::quiet_NaN();
    double currentDensity = std::numeric_limits<double>::quiet_NaN();
    double currentEfficiency = std::numeric_limits<double>::quiet_NaN();
    double radiantExitance = std::numeric_limits<double>::quiet_NaN();
    double radiance = std::numeric_limits<double>::quiet_NaN();
    int flags = 0;
    QString errors;
};

// Appends `text` unless it is empty or `messages` already holds it (exact).
void appendUniqueMessage(QStringList &messages, const QString &text);
// The same through a pointer; a null list is ignored.
void appendUniqueMessageToList(QStringList *messages, const QString &text);

// A value that is not finite becomes 0; the record gets flag 0x004 and the
// sentence "Calculated <name> is not finite and was set to zero.".
void zeroIfNotFinite(double &value, const QString &quantityName, LedMetricsResult &result,
                     QStringList &messages);

// Checks the wavelengths, the arrays (a null entry counts as missing) and the
// range. Flags: 0x001 too few wavelengths or a length mismatch, 0x002 range,
// 0x004 a non-finite value in range, 0x008 wavelengths not strictly rising.
int validateSpectralArrays(const QList<double> &wavelengths,
                           const QList<const QList<double> *> &arrays, int start, int end,
                           QString *error = nullptr);

SpectralIntegralResult trapezoidIntegral(const QList<double> &wavelengths,
                                         const QList<double> &spectrum, int start, int end);
SpectralIntegralResult productIntegral(const QList<double> &wavelengths,
                                       const QList<double> &spectrum,
                                       const QList<double> &weight, int start, int end);
// The product integral clipped to [lowerNm, upperNm]; the product is
// interpolated linearly inside a clipped interval.
SpectralIntegralResult photopicBandIntegral(const QList<double> &wavelengths,
                                            const QList<double> &spectrum,
                                            const QList<double> &weight, int start, int end,
                                            double lowerNm, double upperNm);

LedMetricsResult computeLedMetrics(const LedMetricsInput &input);

TristimulusResult computeTristimulus(const QList<double> &wavelengths,
                                     const QList<double> &spectrum, const QList<double> &xBar,
                                     const QList<double> &yBar, const QList<double> &zBar,
                                     int start, int end);

// Chromaticity and the two slopes against the white point. The integration
// runs over [start, lastIndex + 1].
ChromaticityResult computeChromaticity(const QList<double> &wavelengths,
                                       const QList<double> &spectrum,
                                       const QList<double> &xBar, const QList<double> &yBar,
                                       const QList<double> &zBar, int start, int lastIndex,
                                       double whiteX, double whiteY);

// Tables map wavelength (nm) to slope. t1..t3 hold (x - xw)/(y - yw) slopes
// (all rows, 380..477 nm, 569..579 nm), t4..t6 (y - yw)/(x - xw) slopes (all
// rows, 476..494 nm, 578..699 nm).
DominantWavelengthResult computeDominantWavelength(const ChromaticityResult &chromaticity,
                                                   const QMap<double, double> &t1,
                                                   const QMap<double, double> &t2,
                                                   const QMap<double, double> &t3,
                                                   const QMap<double, double> &t4,
                                                   const QMap<double, double> &t5,
                                                   const QMap<double, double> &t6,
                                                   double whiteX, double whiteY);

// Transmission and reflection (%) and absorbance of a dark-subtracted sample
// against a white reference and its dark.
RatioSpectraResult computeRatioSpectra(const QList<double> &sample, const QList<double> &dark,
                                       const QList<double> &reference);
