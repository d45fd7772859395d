#pragma once

#include "common/SpectrumCommon.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// The colour and photometric tables that ship in the config folder beside the
// executable, and their mapping onto a spectrometer's wavelengths. Plain
// functions: the main window reads the files once at bring-up and copies the
// results into the active spectrometer's record.
//
// Files (comma separated, no header row, every row is data):
//   "1931 col observer.csv"      wavelength nm, x-bar, y-bar, z-bar
//   "luminous efficiency.csv"    wavelength nm, V(lambda)
//   "color standard result.csv"  wavelength nm, slope (x-xw)/(y-yw), slope (y-yw)/(x-xw)
//
// A file is used only when its first row has exactly that many fields. Fields
// convert text to double (text that is no number gives 0). Rows with fewer
// fields, or with a wavelength or value that is not finite ("nan", "inf"),
// are skipped. A wavelength that occurs twice keeps the later row's value.
namespace ColourTables {

inline const QString kObserverFileName = QStringLiteral("1931 col observer.csv");
inline const QString kLuminousEfficiencyFileName = QStringLiteral("luminous efficiency.csv");
inline const QString kColourStandardFileName = QStringLiteral("color standard result.csv");

// Step (nm) of the spline grid between the table and the device wavelengths.
inline constexpr double kResampleStepNm = 0.01;

struct ObserverTables {
    QMap<double, double> x;
    QMap<double, double> y;
    QMap<double, double> z;
};

// The eight dominant-wavelength tables, in the order of the frame record.
struct StandardTables {
    QMap<double, double> xyAll;
    QMap<double, double> xy380to477;
    QMap<double, double> xy569to579;
    QMap<double, double> xyOther;
    QMap<double, double> yxAll;
    QMap<double, double> yx476to494;
    QMap<double, double> yx578to699;
    QMap<double, double> yxOther;
};

// Rows of a text file: UTF-8, a leading byte-order mark skipped, each line
// split at every comma with empty fields kept; no trimming, no quotes. No
// rows when the file cannot be opened.
QList<QStringList> readCsvRows(const QString &path);

// Each reader returns nothing when the file is missing, empty or its first
// row has another field count; the caller then keeps what it had.
std::optional<QMap<double, double>> readLuminousEfficiency(const QString &path);
std::optional<ObserverTables> readObserver(const QString &path);
std::optional<StandardTables> readStandard(const QString &path);

// Splits the two full tables by wavelength (bounds inclusive): (x-xw)/(y-yw)
// rows 380..477, 569..579 and the rest; (y-yw)/(x-xw) rows 476..494,
// 578..699 and the rest.
StandardTables splitStandard(const QMap<double, double> &xyAll, const QMap<double, double> &yxAll);

// The table laid onto the device wavelengths: a cubic spline through the
// table at `step` nm, and for every device wavelength from the one nearest
// the table's start to the one nearest its end the value at the nearest
// spline grid point. Every device wavelength is a key; those outside the
// table keep 0, and so does every pixel of a device range that begins after
// the table ends. Empty when either input is empty, when the device range ends
// at or before the table's first wavelength, or when the table cannot carry
// a spline (fewer than three points).
QMap<double, double> resampleToDeviceGrid(const QList<double> &deviceWavelengths,
                                          const QMap<double, double> &table, double step);

// Copies tables already laid onto the device's wavelengths into the record,
// values in wavelength order; the maps are shared, not copied.
void assignToDeviceInfo(SpectrumCommon::device_info &info,
                        const QMap<double, double> &luminousOnGrid,
                        const ObserverTables &observerOnGrid, const StandardTables &standard);

} // namespace ColourTables
