#pragma once

#include <QList>
#include <QMap>
#include <QString>

class QIODevice;

// A spectrometer's radiometric calibration: one coefficient per pixel
// wavelength (nm), in ascending wavelength order. Its unit is the lamp file's
// unit per count per second.
using CalibrationCoefficients = QMap<double, double>;

// ---------------------------------------------------------------------------
// calibration.cal
//
// Two lists of doubles in Qt's data-stream encoding (big-endian): a 32-bit
// count N and N wavelengths, then a 32-bit count M and M coefficients. Files
// we write have M == N and 8 + 16 * N bytes. Anything after the second list
// is ignored.
// ---------------------------------------------------------------------------

// Reads the two lists from the device's current position. A list whose count
// or values cannot be read in full comes back empty, and so does every list
// after it. Each count is checked against the bytes that remain before any
// memory is taken, so a damaged or mis-named file never asks for more than
// its own size. True when both lists were read in full.
bool readCalibrationLists(QIODevice *device, QList<double> *wavelengths, QList<double> *coefficients);

// Opens `path` read-only and reads the two lists. False with "无法打开文件：%1"
// when the file cannot be opened, false with "辐射定标文件格式无效" when a list
// cannot be read in full (the lists then hold what readCalibrationLists gave).
// True means both lists were read; their lengths are the caller's to check.
bool readCalibrationFile(const QString &path, QList<double> *wavelengths, QList<double> *coefficients,
                         QString *error = nullptr);

// Reads a .cal into a map, each wavelength to the coefficient at the same
// position (a later duplicate wins). Refused with "辐射定标文件格式无效" when
// a list cannot be read, the wavelength list is empty, the lists differ in
// length or a wavelength is not finite; "无法打开文件：%1" when the file cannot
// be opened. `out` changes only on success.
bool loadCalibrationCalFile(const QString &path, CalibrationCoefficients *out, QString *error = nullptr);

// Writes the two lists as given, replacing `path` only once the whole file is
// written (a failure leaves an existing file as it was).
bool writeCalibrationFile(const QString &path, const QList<double> &wavelengths,
                          const QList<double> &coefficients, QString *error = nullptr);
bool writeCalibrationFile(const QString &path, const CalibrationCoefficients &coefficients,
                          QString *error = nullptr);

// How a coefficient table fits a spectrometer's pixel wavelengths: one
// coefficient per pixel, and, taken in ascending order, each coefficient's
// wavelength within 1 % of its pixel's (single precision). Coefficients
// that do not fit would be applied to other wavelengths than they were
// measured at.
struct CalibrationFit {
    enum Kind {
        Fits,
        Empty,          // no coefficients
        CountDiffers,   // another number of points (or a device without wavelengths)
        Mismatch,       // a wavelength more than 1 % away from its pixel's
    };
    Kind kind = Empty;
    qsizetype points = 0;        // coefficients in the table
    qsizetype pixels = 0;        // wavelengths of the device
    qsizetype index = -1;        // Mismatch: the first pixel that is off
    double tableNm = 0;          // Mismatch: the table's wavelength there
    double deviceNm = 0;         // Mismatch: the pixel's wavelength
};
CalibrationFit calibrationFit(const CalibrationCoefficients &coefficients, const QList<double> &wavelengths);

// Copies an existing coefficient file into backup/<yyyyMMdd-hhmmss UTC>/
// beside it (the layout of a device profile's backups; a second backup in
// the same second gets "-2", "-3", ... after the time), before the file is
// replaced. True with nothing to do when the file does not exist.
bool backupCalibrationFile(const QString &path, QString *backupPath = nullptr, QString *error = nullptr);

// ---------------------------------------------------------------------------
// Coefficient CSV
// ---------------------------------------------------------------------------

// One table row of the coefficient CSV: the texts of the wavelength and the
// coefficient column.
struct CalibrationCsvRow {
    QString wavelength;
    QString coefficient;
    bool operator==(const CalibrationCsvRow &other) const = default;
};

// The texts the coefficient table shows: a wavelength with two decimals, a
// coefficient as a mantissa with four decimals and a two-digit exponent.
QString calibrationWavelengthText(double wavelengthNm);
QString calibrationCoefficientText(double coefficient);
QList<CalibrationCsvRow> calibrationCsvRows(const CalibrationCoefficients &coefficients);

// Reads "wavelength,coefficient" pairs: every line is trimmed, empty lines
// are skipped, a line of at least two comma-separated parts that both read as
// numbers gives a pair (a later pair of the same wavelength wins); other
// lines, such as a heading, are skipped, and so is a pair of which either
// value is not finite ("nan", "inf"). "无法打开文件：%1" when the file cannot be opened, "CSV 文件中未
// 找到有效的 波长,系数 数据" when no pair was found. `out` changes only on success.
bool loadCalibrationCsvFile(const QString &path, CalibrationCoefficients *out, QString *error = nullptr);

// Reads every line into a table row as it stands: the first and second
// field of the line split at ",", untrimmed; a line without a comma gives an
// empty coefficient text. False only when the file cannot be opened.
bool readCalibrationCsvRows(const QString &path, QList<CalibrationCsvRow> *rows);

// Writes the rows as UTF-8 text with a byte-order mark, one line per row:
// wavelength text, ",", coefficient text, ",". Replaces `path` only once the
// whole file is written.
bool writeCalibrationCsv(const QString &path, const QList<CalibrationCsvRow> &rows, QString *error = nullptr);

// Reads a coefficient file by its suffix, compared without regard to case:
// ".cal" as loadCalibrationCalFile, ".csv" as loadCalibrationCsvFile, anything
// else refused with "不支持的文件类型：%1" (the lower-cased suffix).
bool loadCalibrationCoefficientsFile(const QString &path, CalibrationCoefficients *out,
                                     QString *error = nullptr);
