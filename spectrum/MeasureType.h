#pragma once

#include <QString>

// What a spectrum page shows. Not the acquisition mode of a frame
// (SpectrumCommon::MEASURE_MODE): a page keeps its display type across
// frames, and each type has its button, y-axis title, file suffix,
// prerequisites and default y range.
namespace MeasureType {

enum Type : int {
    Scope = 0,
    ScopeDark = 1,
    Absorbance = 2,
    Transmission = 3,
    Reflection = 4,
    Power = 5,
};

inline constexpr int Count = 6;

struct Info
{
    int id = -1;
    const char *name = "";
    const char *buttonObjectName = "";
    QString buttonText;
    QString yAxisTitle;
    QString fileSuffix;     // with the dot
    bool needsDark = false;
    bool needsReference = false;
    bool needsCalibration = false;   // the main window's check and the coefficients
    double defaultMin = 0.0;
    double defaultMax = 0.0;
    QString switchLogText;  // debug line of a successful switch
};

inline bool isValid(int type) { return type >= 0 && type < Count; }

// The row of a type; a row with id -1 and empty texts for any other value.
const Info &info(int type);

// ".sc", ".scd", ".abs", ".trm", ".rfl", ".pow"; empty for any other value.
QString fileSuffix(int type);

// The text a switch to `type` is refused with when its data is missing, or
// an empty text when the data is there: the dark first, then the
// calibration coefficients (Power), then the white reference (Absorbance,
// Transmission, Reflection). Scope needs nothing.
QString missingDataText(int type, bool hasDark, bool hasReference, bool hasCalibration);

} // namespace MeasureType
