/*
 * Reads and writes radiometric coefficient tables in two formats: the binary .cal and a text CSV.
 * It also checks a table against a device's wavelengths and backs a file up. On the binary path,
 * readDoubleList and appendDoubleList encode one list, readCalibrationLists and
 * readCalibrationFile read two, and loadCalibrationCalFile validates them into a map. All writes
 * go through writeWholeFile, and every error text passes through setError, which accepts a null
 * pointer. loadCalibrationCoefficientsFile chooses between the two load paths by suffix.
 */
#include "processing/CalibrationFile.h"
#include "common/SaveFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <QtEndian>

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

const char *const kInvalidCal = "辐射定标文件格式无效";

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

QString cannotOpen(const QString &path) { return QStringLiteral("无法打开文件：%1").arg(path); }
QString cannotWrite(const QString &path) { return QStringLiteral("无法写入文件：%1").arg(path); }

// One list: a big-endian 32-bit count, then that many big-endian doubles.
bool readDoubleList(QIODevice *device, QList<double> *out)
{
    // Cleared first, so every failure leaves the list empty.
    out->clear();
    uchar header[4];
    if (device->read(reinterpret_cast<char *>(header), 4) != 4)
        return false;
    const quint32 count = qFromBigEndian<quint32>(header);
    // A sequential device has no known size, so it gets neither the check nor the reserve, and the
    // list grows only as values arrive.
    if (!device->isSequential()) {
        // Qt's own container reader reserves the stored count before it
        // reads a value; a text file named .cal asks for gigabytes that way.
        const qint64 remaining = device->size() - device->pos();
        // Cannot overflow: count is at most 2^32 − 1, and times 8 fits in 64 bits. A count of
        // 0x10000000 asks for 2 GiB and is refused unless that many bytes remain.
        if (qint64(count) * 8 > remaining)
            return false;
        out->reserve(count);
    }
    constexpr qint64 chunkValues = 1024;
    // Reading in chunks of 1024 values keeps the buffer at 8 KiB on the stack.
    uchar buffer[chunkValues * 8];
    quint64 left = count;
    while (left > 0) {
        const qint64 n = qMin<quint64>(left, chunkValues);
        if (device->read(reinterpret_cast<char *>(buffer), n * 8) != n * 8) {
            out->clear();
            return false;
        }
        for (qint64 i = 0; i < n; ++i)
            out->append(std::bit_cast<double>(qFromBigEndian<quint64>(buffer + i * 8)));
        left -= quint64(n);
    }
    return true;
}

void appendDoubleList(QByteArray *bytes, const QList<double> &values)
{
    uchar word[8];
    qToBigEndian<quint32>(quint32(values.size()), word);
    bytes->append(reinterpret_cast<const char *>(word), 4);
    for (double v : values) {
        qToBigEndian<quint64>(std::bit_cast<quint64>(v), word);
        bytes->append(reinterpret_cast<const char *>(word), 8);
    }
}

bool writeWholeFile(const QString &path, const QByteArray &bytes, QIODevice::OpenMode extra, QString *error)
{
    // The save's own error detail is not collected; the caller gets the cannotWrite text instead.
    if (saveFileAtomically(path, bytes, nullptr, extra))
        return true;
    setError(error, cannotWrite(path));
    return false;
}

} // namespace

bool readCalibrationLists(QIODevice *device, QList<double> *wavelengths, QList<double> *coefficients)
{
    QList<double> first;
    QList<double> second;
    // The second list is read only after the first succeeded, so a failed first list also leaves
    // the second empty.
    const bool ok = device && readDoubleList(device, &first) && readDoubleList(device, &second);
    // Both outputs are assigned even on failure, with whatever was read.
    if (wavelengths)
        *wavelengths = first;
    if (coefficients)
        *coefficients = second;
    return ok;
}

bool readCalibrationFile(const QString &path, QList<double> *wavelengths, QList<double> *coefficients,
                         QString *error)
{
    // Cleared before the open, so an open failure also leaves empty lists.
    if (wavelengths)
        wavelengths->clear();
    if (coefficients)
        coefficients->clear();
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        setError(error, cannotOpen(path));
        return false;
    }
    if (!readCalibrationLists(&file, wavelengths, coefficients)) {
        setError(error, QString::fromUtf8(kInvalidCal));
        return false;
    }
    return true;
}

bool loadCalibrationCalFile(const QString &path, CalibrationCoefficients *out, QString *error)
{
    QList<double> wavelengths;
    QList<double> coefficients;
    QString readError;
    if (!readCalibrationFile(path, &wavelengths, &coefficients, &readError)) {
        setError(error, readError);
        return false;
    }
    // Only the wavelengths are tested for being finite; the coefficient values are taken as read.
    bool valid = !wavelengths.isEmpty() && wavelengths.size() == coefficients.size();
    for (qsizetype i = 0; valid && i < wavelengths.size(); ++i)
        valid = std::isfinite(wavelengths[i]); // a NaN key would break the map's order
    if (!valid) {
        setError(error, QString::fromUtf8(kInvalidCal));
        return false;
    }
    CalibrationCoefficients map;
    for (qsizetype i = 0; i < wavelengths.size(); ++i)
        map.insert(wavelengths[i], coefficients[i]);
    if (out)
        *out = map;
    return true;
}

bool writeCalibrationFile(const QString &path, const QList<double> &wavelengths,
                          const QList<double> &coefficients, QString *error)
{
    QByteArray bytes;
    // 8 bytes cover the two 32-bit counts, plus 8 bytes per value.
    bytes.reserve(8 + 8 * (wavelengths.size() + coefficients.size()));
    appendDoubleList(&bytes, wavelengths);
    appendDoubleList(&bytes, coefficients);
    return writeWholeFile(path, bytes, {}, error);
}

bool writeCalibrationFile(const QString &path, const CalibrationCoefficients &coefficients, QString *error)
{
    // keys() and values() both come in ascending key order, so each wavelength stays paired with
    // its coefficient.
    return writeCalibrationFile(path, coefficients.keys(), coefficients.values(), error);
}

CalibrationFit calibrationFit(const CalibrationCoefficients &coefficients, const QList<double> &wavelengths)
{
    CalibrationFit fit;
    // The counts are filled in before any early return, so every kind reports them.
    fit.points = coefficients.size();
    fit.pixels = wavelengths.size();
    if (coefficients.isEmpty()) {
        fit.kind = CalibrationFit::Empty;
        return fit;
    }
    if (wavelengths.isEmpty() || coefficients.size() != wavelengths.size()) {
        fit.kind = CalibrationFit::CountDiffers;
        return fit;
    }
    qsizetype i = 0;
    for (auto it = coefficients.cbegin(); it != coefficients.cend(); ++it, ++i) {
        // Both values are converted to float first, so the comparison runs at single precision.
        const float table = float(it.key());
        const float device = float(wavelengths[i]);
        const float smaller = std::min(std::fabs(table), std::fabs(device));
        // Fits when the difference is at most 1 % of the smaller magnitude. Table 500 against
        // device 504 gives 400 ≤ 500, which fits; against 506 it gives 600 > 500, a mismatch. The
        // condition is written negated so that a NaN, which makes every comparison false, counts
        // as a mismatch.
        if (!(double(smaller) >= 100.0 * double(std::fabs(table - device)))) {
            fit.kind = CalibrationFit::Mismatch;
            fit.index = i;
            fit.tableNm = it.key();
            fit.deviceNm = wavelengths[i];
            return fit;
        }
    }
    fit.kind = CalibrationFit::Fits;
    return fit;
}

bool backupCalibrationFile(const QString &path, QString *backupPath, QString *error)
{
    if (backupPath)
        backupPath->clear();
    const QFileInfo source(path);
    if (path.isEmpty() || !source.exists())
        return true;
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    const QDir folder = source.absoluteDir();
    QString target;
    // Tries stamp, stamp-2 and so on up to stamp-999; if all of them exist, target stays empty and
    // the backup fails.
    for (int n = 1; n < 1000; ++n) {
        const QString name = n == 1 ? stamp : QStringLiteral("%1-%2").arg(stamp).arg(n);
        const QString candidate = folder.filePath(QStringLiteral("backup/%1/%2").arg(name, source.fileName()));
        if (!QFileInfo::exists(candidate)) {
            target = candidate;
            break;
        }
    }
    // mkpath creates backup/<name>/. QFile::copy refuses to overwrite, but the candidate was
    // already checked to be absent.
    if (target.isEmpty() || !QDir().mkpath(QFileInfo(target).absolutePath()) || !QFile::copy(path, target)) {
        setError(error, QStringLiteral("无法备份文件：%1").arg(path));
        return false;
    }
    if (backupPath)
        *backupPath = target;
    return true;
}

// Two fixed decimals: 500.126 becomes "500.13".
QString calibrationWavelengthText(double wavelengthNm) { return QString::number(wavelengthNm, 'f', 2); }

// Scientific notation with four decimals: 0.000123456 becomes "1.2346e-04".
QString calibrationCoefficientText(double coefficient) { return QString::number(coefficient, 'e', 4); }

QList<CalibrationCsvRow> calibrationCsvRows(const CalibrationCoefficients &coefficients)
{
    QList<CalibrationCsvRow> rows;
    rows.reserve(coefficients.size());
    for (auto it = coefficients.cbegin(); it != coefficients.cend(); ++it)
        rows.append({calibrationWavelengthText(it.key()), calibrationCoefficientText(it.value())});
    return rows;
}

bool loadCalibrationCsvFile(const QString &path, CalibrationCoefficients *out, QString *error)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        setError(error, cannotOpen(path));
        return false;
    }
    QTextStream in(&file); // consumes a leading byte-order mark
    CalibrationCoefficients map;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty())
            continue;
        // KeepEmptyParts keeps an empty field in its place, so "500,,1" gives an empty second part
        // that fails to read as a number.
        const QStringList parts = line.split(QLatin1Char(','), Qt::KeepEmptyParts);
        if (parts.size() < 2)
            continue;
        bool okWavelength = false;
        bool okCoefficient = false;
        // Fields after the second are ignored, including the empty third field that
        // writeCalibrationCsv leaves after its trailing comma.
        const double wavelength = parts[0].trimmed().toDouble(&okWavelength);
        const double coefficient = parts[1].trimmed().toDouble(&okCoefficient);
        // "nan" and "inf" read as numbers; such a pair is no coefficient.
        if (!okWavelength || !okCoefficient || !std::isfinite(wavelength) || !std::isfinite(coefficient))
            continue;
        map.insert(wavelength, coefficient);
    }
    // With no pair found, `out` is left untouched.
    if (map.isEmpty()) {
        setError(error, QStringLiteral("CSV 文件中未找到有效的 波长,系数 数据"));
        return false;
    }
    if (out)
        *out = map;
    return true;
}

bool readCalibrationCsvRows(const QString &path, QList<CalibrationCsvRow> *rows)
{
    if (rows)
        rows->clear();
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream in(&file);
    QList<CalibrationCsvRow> read;
    while (!in.atEnd()) {
        // Lines are not trimmed and empty lines are kept: an empty line gives a row of two empty
        // texts, because parts.value returns an empty string for a missing field.
        const QStringList parts = in.readLine().split(QLatin1Char(','), Qt::KeepEmptyParts);
        read.append({parts.value(0), parts.value(1)});
    }
    if (rows)
        *rows = read;
    return true;
}

bool writeCalibrationCsv(const QString &path, const QList<CalibrationCsvRow> &rows, QString *error)
{
    QByteArray bytes("\xEF\xBB\xBF");
    for (const CalibrationCsvRow &row : rows) {
        bytes += row.wavelength.toUtf8();
        bytes += ',';
        bytes += row.coefficient.toUtf8();
        // Each row ends with a comma, so a read-back sees an empty third field, which both readers
        // ignore.
        bytes += ",\n";
    }
    // QIODevice::Text is passed on to the save as an extra open mode, for text line ends.
    return writeWholeFile(path, bytes, QIODevice::Text, error);
}

bool loadCalibrationCoefficientsFile(const QString &path, CalibrationCoefficients *out, QString *error)
{
    // suffix() is the text after the last dot, so "a.tar.CSV" gives "csv".
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("cal"))
        return loadCalibrationCalFile(path, out, error);
    if (suffix == QLatin1String("csv"))
        return loadCalibrationCsvFile(path, out, error);
    setError(error, QStringLiteral("不支持的文件类型：%1").arg(suffix));
    return false;
}
