#pragma once

#include "spectrum/SheetWorkbook.h"
#include "spectrum/SpectrumCurveData.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

// The spectrum page's files as bytes, free of widgets: the single-type
// spectrum file, the all-types export, the converted file, the auto-save
// file, and the rows of the workbooks (SheetWorkbook.h); their readers;
// the names; and
// the two ways a file reaches the disk (replacing a file atomically, or
// adding a new one that never replaces another).
//
// Every text file begins with the UTF-8 byte-order mark and separates fields
// with commas. "Stream" numbers are those of a default text stream (up to 6
// significant digits, trailing zeros dropped, C locale).
namespace SpectrumFiles {

// "yyyyMMddhhmmss": the stamp of proposed file names.
QString nameStamp(const QDateTime &time);
// "yyyy-MM-dd hh:mm:ss": the TimeStamp line and sheet row.
QString timeStampText(const QDateTime &time);
// serial + "-" + stamp.
QString proposedFileName(const QString &serial, const QDateTime &time);

// Single-type file (Save, the CSV and TXT choices of Save As): the BOM,
// "SerialNumber,<serial>", "TimeStamp,<time>", "Wavelengths,Values", then
// one line per wavelength with its value (0 where `values` is shorter).
// Line feeds; stream numbers.
QByteArray singleTypeFile(const QString &serial, const QString &timeStamp, const QList<double> &wavelengths,
                          const QList<double> &values);

// All-types file (the ASCII and CSV exports): as above with the header
// "Wavelengths,Scope,ScopeDark,Transmittance,Reflectance,Absorbance,
// OpticalPower" and the curve's six lists in that column order (0 where a
// list is shorter). Line feeds; stream numbers.
QByteArray allTypesFile(const QString &serial, const QString &timeStamp, const SpectrumCurveData &curve);

struct NamedValues
{
    QString key;
    QList<double> values;
};

// Converted file (the history curves side by side): the BOM, "Wavelengths"
// and ",<key>" per curve, then per row the wavelength and ",<value>" per
// curve ("," alone where a curve's list is shorter). Rows: the first
// curve's length, never past the wavelengths. Carriage return and line
// feed; stream numbers.
QByteArray convertedFile(const QList<double> &wavelengths, const QList<NamedValues> &curves);

// Auto-save file: the BOM, "SerialNumber,<serial>", "TimeStamp,<time>",
// "Wavelengths,Scope,scope_dark,Absorbance,Transmission,Reflection", then
// per wavelength the wavelength and ",<value>" of those five lists (an
// empty cell where a list is shorter). Fixed notation: wavelengths with
// `wavelengthPrecision` decimals, values with `spectrumPrecision` (a
// negative precision means 6). Line feeds. The power list is never saved.
QByteArray autoSaveFile(const QString &serial, const QString &timeStamp, const SpectrumCurveData &curve,
                        int wavelengthPrecision, int spectrumPrecision);

// The fixed-notation text a text stream writes for `value` with
// `precision` decimals, appended to `out` (the auto-save file's numbers; a
// precision above 17 is taken as 17).
void appendFixed(QByteArray &out, double value, int precision);

// The word of a display type in auto-save names: "Scope", "scope_dark",
// "Absorbance", "Transmission", "Reflection"; empty for Power and others.
QString autoSaveTypeWord(int type);

// "auto-<serial>-<word>-yyyyMMdd_hhmmss": the auto-save name of a tick
// without its extension.
QString autoSaveNamePattern(const QString &serial, int type, const QDateTime &time);

// The auto-save file name of a tick: the pattern with ".csv" for counter 0;
// for a later counter (the name is taken, two ticks in one second) "_" and
// the counter before ".csv" (counterName).
QString autoSaveFileName(const QString &serial, int type, const QDateTime &time, int counter);

// Rows of the XLSX choice of Save As: ["SerialNumber", serial],
// ["TimeStamp", time], ["Wavelengths", "Values"], then per wavelength
// [wavelength, value or 0 past the list's end] as numbers.
QList<SheetRow> singleTypeSheetRows(const QString &serial, const QString &timeStamp, const QList<double> &wavelengths,
                                    const QList<double> &values);
// Rows of the Excel export: the all-types columns as numbers, 0 past a
// list's end. Both are written with writeSheetWorkbook.
QList<SheetRow> allTypesSheetRows(const QString &serial, const QString &timeStamp, const SpectrumCurveData &curve);

// What the open-file dialog shows of a single-type file.
struct Preview
{
    bool hasSerial = false;   // the first line had exactly two fields
    QString serial;
    bool hasTimeStamp = false;
    QString timeStamp;
    QList<double> x;          // the two-field lines after the third, in file order
    QList<double> y;
};

// Lines are split at every ","; only lines of exactly two fields count
// (others are passed over), and a field that is no number reads as 0. A
// byte-order mark and carriage returns before line feeds are taken care of.
Preview readPreview(const QByteArray &bytes);
// The points of a single-type file: the first three lines dropped, then
// every two-field line, wavelength to value (a later equal wavelength
// replaces an earlier one). Empty when there are none.
QMap<double, double> readPoints(const QByteArray &bytes);

// Bounds of a single-type file read back from disk: a spectrometer has at
// most 65535 pixels, and its file takes a few MB at most.
inline constexpr qint64 kMaximumSpectrumFileBytes = 16 * 1024 * 1024;
inline constexpr int kMaximumSpectrumFilePoints = 65536;

// A single-type file read from disk by the open-file dialog.
struct FileRead
{
    enum class Refusal {
        None,
        TooLarge,        // more than kMaximumSpectrumFileBytes: not read at all
        TooManyPoints,   // more points than the reader was allowed: nothing kept
    };
    bool opened = false;             // false: missing, unreadable or no regular file
    Refusal refusal = Refusal::None;
    qint64 fileBytes = 0;
    Preview preview;                 // readPreviewFile
    QMap<double, double> points;     // readPointsFile
};

// As readPreview and readPoints, from a file: refused unread when it is
// larger than kMaximumSpectrumFileBytes, and as soon as it holds more than
// `maximumPoints` data lines (preview) or distinct wavelengths (points).
// The read stops early, with what it has, once `cancel` is set. Safe on
// any thread.
FileRead readPreviewFile(const QString &path, int maximumPoints = kMaximumSpectrumFilePoints,
                         const std::atomic_bool *cancel = nullptr);
FileRead readPointsFile(const QString &path, int maximumPoints = kMaximumSpectrumFilePoints,
                        const std::atomic_bool *cancel = nullptr);

// A history curve from one opened file.
struct HistoryCurve
{
    bool accepted = false;        // false: the point count differs from the page's
    SpectrumCurveData curve;      // without graph, colour and width
    QStringList debugLines;       // what the page writes to its debug log
};

// The file name up to its first dot.
QString historyDisplayName(const QString &fileName);
// The display name without "+" and "-".
QString historyCurveKey(const QString &displayName);
// The display type whose list a file suffix (after the last dot, letter
// case counts) fills: "sc" 0, "scd" 1, "abs" 2, "trm" 3, "rfl" 4, "pow" 5;
// -1 for any other.
int typeOfSuffix(const QString &suffix);

// Builds the curve of one opened file for a page with `pageWavelengths`
// showing `pageType`: refused when the point counts differ; every point
// more than 1 % (single precision) from the page's wavelength gives a pair
// of debug lines but the file is still taken. The six lists hold zeros
// except the one the suffix names, which holds the file's values.
HistoryCurve buildHistoryCurve(const QString &fileName, const QMap<double, double> &points,
                               const QList<double> &pageWavelengths, int pageType);

// The path of the operator's `name` in "<experimentPath>/data", the data
// folder made when it is missing. Empty, with `refusal` set to the text the
// operator is shown, when the name would not stay one file inside that
// folder ("文件名称无效"), there is no experiment folder ("未发现工程文件夹";
// an empty path is none) or the data folder cannot be made
// ("创建数据文件夹失败").
QString dataFolderFilePath(const QString &experimentPath, const QString &name, QString *refusal);

// Writes `bytes` to `path` through a temporary file in the same folder that
// then replaces the path in one step (an existing file is replaced; a failed
// write leaves the old file as it was). False, with `error` set, when
// nothing was written.
bool writeFileReplacing(const QString &path, const QByteArray &bytes, QString *error = nullptr);

} // namespace SpectrumFiles
