#pragma once

#include "processing/CalibrationFile.h"

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>

#include <functional>

class QTextStream;

// Radiometric calibration of a spectrometer against a lamp of known output:
// reading the lamp's table and turning it, a dark and a lamp spectrum (S0)
// into one coefficient per pixel. Plain functions, safe on any thread.

// The detail of one wavelength of a calibration run; all four are 0 for a
// pixel without a computed coefficient.
struct RadiationCalibratingParams {
    double dark = 0;          // dark counts at the pixel
    double lamp = 0;          // lamp value at the pixel's wavelength
    double scope = 0;         // lamp counts (S0) at the pixel
    double coefficient = 0;   // the radiometric coefficient
    bool operator==(const RadiationCalibratingParams &) const = default;
};
Q_DECLARE_METATYPE(RadiationCalibratingParams)

// Wavelength (nm) to the detail of that pixel.
using CalibratingParamsMap = QMap<double, RadiationCalibratingParams>;

// ---------------------------------------------------------------------------
// Lamp file
//
// Text (UTF-8, a byte-order mark allowed), one point per line: a wavelength
// in nm and the lamp's value there, separated by commas, semicolons or blanks;
// further fields are ignored. NUL characters are dropped and lines trimmed;
// empty lines and lines starting with "#" or "//" are comments and not
// counted. A line whose first two fields are not both finite numbers is
// skipped ("nan" and "inf" included). A later line of the same wavelength
// replaces the earlier value. The value's unit is the file's own; calibrated
// optical power later comes out in it.
//
// A lamp table is small (a calibration lamp comes with a few thousand
// points at most): a file larger than kMaximumLampFileBytes is refused
// unread, and one with more than kMaximumLampPoints wavelengths is refused
// as soon as the reader gets there, so that no table of millions of points
// is ever built.
// ---------------------------------------------------------------------------

inline constexpr int kMaximumLampPoints = 100000;
inline constexpr qint64 kMaximumLampFileBytes = 16 * 1024 * 1024;

struct LampFileContent {
    enum class Refusal {
        None,
        TooLarge,        // more than kMaximumLampFileBytes
        TooManyPoints,   // more than kMaximumLampPoints wavelengths
    };
    bool opened = false;
    Refusal refusal = Refusal::None;   // the table is empty when refused
    qint64 fileBytes = 0;              // the file's size, for the refusal text
    QMap<double, double> table;
    int validLines = 0;
    int skippedLines = 0;
};

// A lamp table needs this many points: the coefficients come from a cubic
// spline through it.
inline constexpr int kMinimumLampPoints = 3;

LampFileContent parseLampText(QTextStream &in, int maximumPoints = kMaximumLampPoints);
// `opened` false when the file cannot be opened or is no regular file.
// Safe on any thread.
LampFileContent readLampFile(const QString &path);
// The operator's text for a refused file (empty for Refusal::None).
QString lampRefusalText(const LampFileContent &content);

// ---------------------------------------------------------------------------
// Coefficient computation
// ---------------------------------------------------------------------------

struct RadiometricInputs {
    QMap<double, double> lampTable;     // lamp wavelength nm -> lamp value
    QList<double> wavelengths;          // the pixels' wavelengths, ascending
    QList<double> darkSpectrum;         // dark counts per pixel
    QList<double> s0Spectrum;           // lamp counts per pixel
    double darkIntegrationTimeMs = 0;   // in force when the dark was captured
    double s0IntegrationTimeMs = 0;     // in force when S0 was captured
};

struct RadiometricResult {
    bool ok = false;
    // One entry per distinct pixel wavelength, 0 (and a zero detail) where no
    // coefficient could be computed.
    CalibrationCoefficients coefficients;
    CalibratingParamsMap params;
};

// Receives the computation's messages for the operator: level 0 progress,
// level 1 the reason of a refusal. Called on the computing thread.
using RadiometricLog = std::function<void(int level, const QString &text)>;

// The coefficient of a pixel is the lamp value at its wavelength per
// dark-corrected count per second: (integration time in s) x lamp / (S0 -
// dark), so that (counts - dark) / seconds x coefficient gives the lamp's
// value back. The lamp value comes from a natural cubic spline through the
// lamp table on a 0.01 nm grid, at the grid point nearest the pixel; pixels
// outside the overlap of lamp and spectrometer, and pixels where S0 and the
// dark differ by 1e-12 or less, keep 0.
//
// Refused, with a level-1 message and an empty result, when (in this order)
// the lamp table is empty or has fewer than kMinimumLampPoints points
// ("灯文件数据错误"), the wavelengths are empty ("波长数据错误"), S0 is empty
// ("定标光源数据错误"), the dark is empty ("暗背景数据错误"), the three lists
// differ in length ("定标光源数据或暗背景数据长度错误"), S0 was taken at
// another integration time than the dark, or the spline cannot be built
// through the lamp table ("灯文件数据错误").
RadiometricResult computeRadiometricCoefficients(const RadiometricInputs &inputs, const RadiometricLog &log = {});

// The refusal text for an S0 taken at another integration time than the dark.
QString integrationTimeMismatchText(double darkMs, double s0Ms);
