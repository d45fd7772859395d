/*
 * Builds the spectrum page's comma-separated files as bytes and parses them back. The only disk
 * work is the bounded read, the data-folder check and the atomic save. Most writers go through
 * streamed, which runs a lambda on a default QTextStream and puts the byte-order mark in front.
 * autoSaveFile instead assembles its bytes directly with writeFixed, so its numbers come out in
 * fixed notation. Readers walk the text one line at a time through forEachLine; previewOf and
 * pointsOf look at the cancel flag every kCancelCheckLines lines and stop once their point limit
 * is passed. buildHistoryCurve turns the parsed points into a curve record whose lists are zero
 * except the one its suffix names.
 */
#include "spectrum/SpectrumFiles.h"

#include "dialogs/FileNameRules.h"
#include "spectrum/MeasureType.h"
#include "common/BoundedFileRead.h"
#include "common/SaveFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <algorithm>
#include <limits>
#include <charconv>
#include <cmath>
#include <cstring>

namespace SpectrumFiles {

namespace {

// Put in front of every written file; readers depend on the stream's encoding detection to drop it
// again.
const QByteArray kBom("\xEF\xBB\xBF");

// Bytes written by a default text stream (UTF-8, smart real-number notation,
// precision 6, C locale), behind the byte-order mark.
template <typename Body>
QByteArray streamed(Body body)
{
    QByteArray text;
    {
        // The inner scope destroys the stream, which flushes its buffered text into `text` before
        // the mark is prefixed.
        QTextStream s(&text, QIODevice::WriteOnly);
        body(s);
    }
    return kBom + text;
}

void writeHead(QTextStream &s, const QString &serial, const QString &timeStamp)
{
    s << "SerialNumber," << serial << '\n';
    s << "TimeStamp," << timeStamp << '\n';
}

double valueOrZero(const QList<double> &list, qsizetype i)
{
    // A list shorter than the wavelengths pads with 0, so every row keeps all its columns: values
    // of size 3 against 5 wavelengths give 0 on rows 3 and 4.
    return i < list.size() ? list[i] : 0.0;
}

// Calls `take(index, line)` for each line of `bytes` in turn, without its
// line end, until it returns false; the byte-order mark is dropped by the
// stream's detection. One line at a time: no list of every line is built.
template <typename Take>
void forEachLine(const QByteArray &bytes, Take take)
{
    QTextStream s(bytes);
    QString line;
    // The index counts every line, blank ones included, so the head-line positions used by
    // previewOf and pointsOf are physical line numbers.
    for (qsizetype index = 0; s.readLineInto(&line); ++index) {
        if (!take(index, line))
            return;
    }
}

// A line of exactly two comma-separated fields, counted before anything is
// split: a line of a million commas costs its length and nothing more.
bool twoFields(const QString &line, double *x, double *y)
{
    const qsizetype comma = line.indexOf(QLatin1Char(','));
    // A second comma anywhere rejects the line, so "1,2,3" is passed over rather than read as 1
    // and 2.
    if (comma < 0 || line.indexOf(QLatin1Char(','), comma + 1) >= 0)
        return false;
    *x = QStringView(line).left(comma).toDouble();   // text that is no number reads as 0
    *y = QStringView(line).mid(comma + 1).toDouble();
    return true;
}

// The same two-field rule as twoFields, but it keeps the second field as text: "SerialNumber,X"
// yields "X". The first field's text is not checked.
bool pairSecond(const QString &line, QString *second)
{
    const qsizetype comma = line.indexOf(QLatin1Char(','));
    if (comma < 0 || line.indexOf(QLatin1Char(','), comma + 1) >= 0)
        return false;
    *second = line.mid(comma + 1);
    return true;
}

// The number of lines between looks at the cancel flag. The look at index 0 means a flag that is
// already set stops the read before any line is taken.
constexpr qsizetype kCancelCheckLines = 4096;

bool cancelled(const std::atomic_bool *cancel)
{
    // A null pointer means the read cannot be cancelled. The relaxed load orders nothing else,
    // because only the flag itself is read.
    return cancel && cancel->load(std::memory_order_relaxed);
}

Preview previewOf(const QByteArray &bytes, int maximumPoints, bool *tooMany, const std::atomic_bool *cancel)
{
    Preview preview;
    forEachLine(bytes, [&](qsizetype index, const QString &line) {
        if (index % kCancelCheckLines == 0 && cancelled(cancel))
            return false;
        // Index 2, the column header, falls through both branches and is ignored; from index 3 on,
        // two-field lines are data.
        if (index == 0) {
            preview.hasSerial = pairSecond(line, &preview.serial);
        } else if (index == 1) {
            preview.hasTimeStamp = pairSecond(line, &preview.timeStamp);
        } else if (index >= 3) {
            double x = 0.0, y = 0.0;
            if (twoFields(line, &x, &y)) {
                // The check comes before the append, so exactly maximumPoints points are kept and
                // the next one sets tooMany. With a limit of 2 and three data lines, the read
                // stops on the third.
                if (preview.x.size() >= maximumPoints) {
                    *tooMany = true;
                    return false;
                }
                preview.x.append(x);
                preview.y.append(y);
            }
        }
        return true;
    });
    return preview;
}

QMap<double, double> pointsOf(const QByteArray &bytes, int maximumPoints, bool *tooMany,
                              const std::atomic_bool *cancel)
{
    QMap<double, double> points;
    forEachLine(bytes, [&](qsizetype index, const QString &line) {
        if (index % kCancelCheckLines == 0 && cancelled(cancel))
            return false;
        double x = 0.0, y = 0.0;
        // Unlike previewOf, this does not parse the head lines; indices 0 to 2 are simply dropped.
        if (index >= 3 && twoFields(line, &x, &y)) {
            points.insert(x, y);
            // A repeated wavelength overwrites its entry without growing the map, so the limit
            // counts distinct wavelengths. Because the insert comes first, the map holds
            // maximumPoints + 1 entries when it stops.
            if (points.size() > maximumPoints) {
                *tooMany = true;
                return false;
            }
        }
        return true;
    });
    return points;
}

// A file read back: refused unread beyond the size bound (see
// readFileBounded).
bool readBounded(const QString &path, FileRead *read, QByteArray *bytes)
{
    BoundedFileRead file = readFileBounded(path, kMaximumSpectrumFileBytes);
    read->opened = file.opened;
    read->fileBytes = file.fileBytes;
    if (file.tooLarge)
        read->refusal = FileRead::Refusal::TooLarge;
    *bytes = std::move(file.bytes);
    // A file that failed to open returns false with refusal still None, so callers tell that case
    // apart by `opened`.
    return file.opened && !file.tooLarge;
}

} // namespace

QString nameStamp(const QDateTime &time)
{
    // The format has no AP marker, so hh is the 24-hour clock and stamps sort in time order.
    return time.toString(QStringLiteral("yyyyMMddhhmmss"));
}

QString timeStampText(const QDateTime &time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

QString proposedFileName(const QString &serial, const QDateTime &time)
{
    // The result is the serial, a dash and the 14-digit stamp, with no extension.
    return serial + QLatin1Char('-') + nameStamp(time);
}

QByteArray singleTypeFile(const QString &serial, const QString &timeStamp, const QList<double> &wavelengths,
                          const QList<double> &values)
{
    return streamed([&](QTextStream &s) {
        writeHead(s, serial, timeStamp);
        s << "Wavelengths,Values\n";
        // Rows follow the wavelengths: values past their count are dropped, and missing values are
        // written as 0.
        for (qsizetype i = 0; i < wavelengths.size(); ++i)
            s << wavelengths[i] << ',' << valueOrZero(values, i) << '\n';
    });
}

QByteArray allTypesFile(const QString &serial, const QString &timeStamp, const SpectrumCurveData &curve)
{
    return streamed([&](QTextStream &s) {
        writeHead(s, serial, timeStamp);
        s << "Wavelengths,Scope,ScopeDark,Transmittance,Reflectance,Absorbance,OpticalPower\n";
        // This column order differs from the struct's field order (transmission and reflection
        // come before absorbance), to match the header line above.
        const QList<double> *columns[] = {&curve.scopeData,        &curve.scopeDarkData,  &curve.transmissionData,
                                          &curve.reflectionData,   &curve.absorbanceData, &curve.powerData};
        for (qsizetype i = 0; i < curve.wavelengths.size(); ++i) {
            s << curve.wavelengths[i];
            for (const QList<double> *column : columns)
                s << ',' << valueOrZero(*column, i);
            s << '\n';
        }
    });
}

QByteArray convertedFile(const QList<double> &wavelengths, const QList<NamedValues> &curves)
{
    return streamed([&](QTextStream &s) {
        s << "Wavelengths";
        for (const NamedValues &c : curves)
            s << ',' << c.key;
        // Carriage return and line feed here, unlike the plain line feeds of the other writers.
        s << "\r\n";
        // The row count comes from the first curve only, capped by the wavelengths. A first curve
        // of 100 values with 120 wavelengths gives 100 rows, and a later curve of 80 values leaves
        // its last 20 cells empty. With no curves, only the header is written.
        const qsizetype rows = curves.isEmpty() ? 0 : std::min(curves.first().values.size(), wavelengths.size());
        for (qsizetype i = 0; i < rows; ++i) {
            s << wavelengths[i];
            for (const NamedValues &c : curves) {
                // The comma is written even when the curve has no value here, which keeps the
                // later columns aligned.
                s << ',';
                if (i < c.values.size())
                    s << c.values[i];
            }
            s << "\r\n";
        }
    });
}

namespace {

// Longest text writeFixed produces: sign, 309 integer digits, point, 17 decimals.
constexpr int kFixedMax = 340;

// The common case of writeFixed without the general conversion: the value
// scaled by 10^precision is rounded to an integer, half-way away from zero,
// and written with the decimal point put back. Null when the scaled value is
// too large or lies so close to a half-way point that its rounding error
// could decide the result; the general conversion then runs.
char *writeFixedFast(char *p, double value, int precision)
{
    // Only precisions 0 to 9 are handled. The table is indexed by precision, so a negative
    // precision must not arrive here; writeFixed turns it into 6 first.
    static constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    if (precision > 9 || !std::isfinite(value))
        return nullptr;
    const double scaled = std::fabs(value) * kPowers[precision];
    if (scaled >= 1125899906842624.0)   // 2^50: a unit in the last place stays below 1/4
        return nullptr;
    const double whole = std::floor(scaled);
    const double fraction = scaled - whole;   // exact
    const double ulp = std::nextafter(scaled, HUGE_VAL) - scaled;
    // A fraction within two ulps of 0.5 goes to the exact path, since the multiplication by a
    // power of ten may have rounded across the half-way point. For example, 0.125 at precision 2
    // scales to exactly 12.5 and is declined.
    if (std::fabs(fraction - 0.5) <= 2 * ulp)
        return nullptr;
    // Rounds the magnitude half-way away from zero; the sign is written separately. For 3.14159 at
    // precision 2: scaled is 314.159, whole 314, fraction 0.159, rounded 314, written "3.14".
    const quint64 rounded = quint64(whole) + (fraction > 0.5 ? 1 : 0);

    // -0.0 does not compare below zero, so it gets no sign here.
    if (value < 0)
        *p++ = '-';
    char digits[24];
    // rounded is at most 2^50, so it has at most 16 digits, and the 24-byte buffer has room.
    const int count = int(std::to_chars(digits, digits + sizeof digits, rounded).ptr - digits);
    if (precision == 0) {
        std::memcpy(p, digits, size_t(count));
        return p + count;
    }
    // For 0.042 at precision 3, rounded is 42 and count is 2, so one padding zero is written and
    // the result is "0.042".
    if (count <= precision) {   // 0.00ddd
        *p++ = '0';
        *p++ = '.';
        std::memset(p, '0', size_t(precision - count));
        p += precision - count;
        std::memcpy(p, digits, size_t(count));
        return p + count;
    }
    std::memcpy(p, digits, size_t(count - precision));
    p += count - precision;
    *p++ = '.';
    std::memcpy(p, digits + count - precision, size_t(precision));
    return p + precision;
}

// Writes the fixed-notation text of `value` at p (room for kFixedMax
// characters) and returns the end.
char *writeFixed(char *p, double value, int precision)
{
    if (precision < 0)
        precision = 6;   // a new stream's own precision
    if (precision > 17)
        precision = 17;   // further decimals of a double carry nothing
    // The fast path declines (returns null) for precisions above 9, non-finite values, large
    // magnitudes and values near a half-way point.
    if (char *end = writeFixedFast(p, value, precision))
        return end;
    if (std::isfinite(value)) {
        // The stream writes no sign for zero and rounds a value lying exactly
        // half-way away from zero (2.5 with no decimals is "3"); the general
        // conversion rounds such a value to even. A half-way value is a
        // multiple of 2^-(precision+1) with an odd multiplier: the next
        // double away from zero rounds as the stream does.
        if (value == 0.0)
            value = 0.0;
        // Multiplying by a power of two is exact unless the result leaves the double range. For
        // 2.5 at precision 0, scaled is 5, which is odd, so the value is nudged to the next double
        // up and prints "3".
        const double scaled = std::ldexp(std::fabs(value), precision + 1);
        // A whole, odd scaled value marks an exact half-way value; a whole, even one is already
        // exact at this precision. For 2.25 at precision 1, scaled is 9, so the value is nudged;
        // for 2.5 at precision 1, scaled is 10, so it is left alone.
        if (scaled < 9007199254740992.0 && scaled == std::floor(scaled) && std::fmod(scaled, 2.0) == 1.0)
            value = std::nextafter(value, value > 0 ? HUGE_VAL : -HUGE_VAL);
        // Writes exactly `precision` decimals, correctly rounded; it fails only if the text would
        // not fit in kFixedMax characters.
        const auto r = std::to_chars(p, p + kFixedMax, value, std::chars_format::fixed, precision);
        if (r.ec == std::errc())
            return r.ptr;
    }
    const QByteArray text = QString::number(value, 'f', precision).toLatin1();   // nan, inf
    // The copy is clamped so the buffer bound holds whatever length Qt's text has.
    std::memcpy(p, text.constData(), size_t(std::min<qsizetype>(text.size(), kFixedMax)));
    return p + std::min<qsizetype>(text.size(), kFixedMax);
}

} // namespace

void appendFixed(QByteArray &out, double value, int precision)
{
    // A stack buffer of kFixedMax bytes holds the longest text writeFixed produces, so nothing is
    // allocated per number.
    char buffer[kFixedMax];
    out.append(buffer, writeFixed(buffer, value, precision) - buffer);
}

QByteArray autoSaveFile(const QString &serial, const QString &timeStamp, const SpectrumCurveData &curve,
                        int wavelengthPrecision, int spectrumPrecision)
{
    // Assembled directly, without a text stream; the serial and time stamp are written as UTF-8.
    QByteArray out = kBom;
    out += "SerialNumber," + serial.toUtf8() + '\n';
    out += "TimeStamp," + timeStamp.toUtf8() + '\n';
    // These header words and this column order differ from the all-types file: absorbance comes
    // before transmission, and there is no power column.
    out += "Wavelengths,Scope,scope_dark,Absorbance,Transmission,Reflection\n";
    const QList<double> *columns[] = {&curve.scopeData, &curve.scopeDarkData, &curve.absorbanceData,
                                      &curve.transmissionData, &curve.reflectionData};
    // One line at a time into a buffer with room for the longest line.
    char line[6 * (kFixedMax + 1) + 1];
    // About 48 bytes per row is only a capacity hint; longer rows simply grow the array.
    out.reserve(out.size() + curve.wavelengths.size() * 48);
    for (qsizetype i = 0; i < curve.wavelengths.size(); ++i) {
        // Each writeFixed call returns the end of its text, so p walks through the line buffer.
        // Six numbers plus their separators and the line feed always fit.
        char *p = writeFixed(line, curve.wavelengths[i], wavelengthPrecision);
        for (const QList<double> *column : columns) {
            *p++ = ',';
            // A shorter list leaves an empty cell after the comma, not the 0 the other writers put
            // there.
            if (i < column->size())
                p = writeFixed(p, (*column)[i], spectrumPrecision);
        }
        *p++ = '\n';
        out.append(line, p - line);
    }
    return out;
}

QString autoSaveTypeWord(int type)
{
    switch (type) {
    case MeasureType::Scope:
        return QStringLiteral("Scope");
    case MeasureType::ScopeDark:
        // Lower case with an underscore, unlike the other words, to match the auto-save header's
        // column name.
        return QStringLiteral("scope_dark");
    case MeasureType::Absorbance:
        return QStringLiteral("Absorbance");
    case MeasureType::Transmission:
        return QStringLiteral("Transmission");
    case MeasureType::Reflection:
        return QStringLiteral("Reflection");
    // Power lands here, so its name pattern has an empty word between two dashes:
    // "auto-<serial>--<stamp>".
    default:
        return {};
    }
}

QString autoSaveNamePattern(const QString &serial, int type, const QDateTime &time)
{
    const QDate d = time.date();
    const QTime t = time.time();
    // Pads to two digits with zeros: 7 becomes "07".
    const auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    // The multi-argument arg fills %2 to %6 in one pass, so the text of one value is never read as
    // a later marker. The year is padded to four digits.
    const QString stamp = QStringLiteral("%1%2%3_%4%5%6")
                              .arg(d.year(), 4, 10, QLatin1Char('0'))
                              .arg(two(d.month()), two(d.day()), two(t.hour()), two(t.minute()), two(t.second()));
    return QStringLiteral("auto-") + serial + QLatin1Char('-') + autoSaveTypeWord(type) + QLatin1Char('-') + stamp;
}

QString autoSaveFileName(const QString &serial, int type, const QDateTime &time, int counter)
{
    return counterName(autoSaveNamePattern(serial, type, time), counter, QStringLiteral(".csv"));
}

QList<SheetRow> singleTypeSheetRows(const QString &serial, const QString &timeStamp, const QList<double> &wavelengths,
                                    const QList<double> &values)
{
    QList<SheetRow> rows;
    // Three head rows plus one row per wavelength.
    rows.reserve(wavelengths.size() + 3);
    rows.append({QStringLiteral("SerialNumber"), serial});
    rows.append({QStringLiteral("TimeStamp"), timeStamp});
    rows.append({QStringLiteral("Wavelengths"), QStringLiteral("Values")});
    for (qsizetype i = 0; i < wavelengths.size(); ++i)
        rows.append({wavelengths[i], valueOrZero(values, i)});
    return rows;
}

QList<SheetRow> allTypesSheetRows(const QString &serial, const QString &timeStamp, const SpectrumCurveData &curve)
{
    QList<SheetRow> rows;
    rows.reserve(curve.wavelengths.size() + 3);
    rows.append({QStringLiteral("SerialNumber"), serial});
    rows.append({QStringLiteral("TimeStamp"), timeStamp});
    rows.append({QStringLiteral("Wavelengths"), QStringLiteral("Scope"), QStringLiteral("ScopeDark"),
                 QStringLiteral("Transmittance"), QStringLiteral("Reflectance"), QStringLiteral("Absorbance"),
                 QStringLiteral("OpticalPower")});
    // The same column order as allTypesFile, so the text export and the workbook export line up.
    const QList<double> *columns[] = {&curve.scopeData,      &curve.scopeDarkData,  &curve.transmissionData,
                                      &curve.reflectionData, &curve.absorbanceData, &curve.powerData};
    for (qsizetype i = 0; i < curve.wavelengths.size(); ++i) {
        // Each row starts with the wavelength and then gets the six values appended.
        SheetRow row{curve.wavelengths[i]};
        for (const QList<double> *column : columns)
            row.append(valueOrZero(*column, i));
        rows.append(row);
    }
    return rows;
}

Preview readPreview(const QByteArray &bytes)
{
    bool tooMany = false;
    // For bytes already in memory: the largest int is the limit, there is no cancel flag, and the
    // tooMany result is dropped.
    return previewOf(bytes, std::numeric_limits<int>::max(), &tooMany, nullptr);
}

QMap<double, double> readPoints(const QByteArray &bytes)
{
    bool tooMany = false;
    return pointsOf(bytes, std::numeric_limits<int>::max(), &tooMany, nullptr);
}

FileRead readPreviewFile(const QString &path, int maximumPoints, const std::atomic_bool *cancel)
{
    FileRead read;
    QByteArray bytes;
    // For an unopened or too-large file the result carries no preview; opened, fileBytes and
    // refusal tell the caller why.
    if (!readBounded(path, &read, &bytes))
        return read;
    bool tooMany = false;
    // A cancelled read keeps its partial preview with refusal None; only the point limit sets a
    // refusal.
    read.preview = previewOf(bytes, maximumPoints, &tooMany, cancel);
    if (tooMany) {
        read.refusal = FileRead::Refusal::TooManyPoints;
        // Past the limit, the partial preview is discarded entirely rather than truncated.
        read.preview = Preview();
    }
    return read;
}

FileRead readPointsFile(const QString &path, int maximumPoints, const std::atomic_bool *cancel)
{
    FileRead read;
    QByteArray bytes;
    if (!readBounded(path, &read, &bytes))
        return read;
    bool tooMany = false;
    read.points = pointsOf(bytes, maximumPoints, &tooMany, cancel);
    if (tooMany) {
        read.refusal = FileRead::Refusal::TooManyPoints;
        // Past the limit, the points read so far are discarded as well.
        read.points.clear();
    }
    return read;
}

QString historyDisplayName(const QString &fileName)
{
    // Cuts at the first dot, so "a.b.sc" gives "a", while buildHistoryCurve takes the suffix after
    // the last dot, "sc".
    const qsizetype dot = fileName.indexOf(QLatin1Char('.'));
    return dot < 0 ? fileName : fileName.left(dot);
}

QString historyCurveKey(const QString &displayName)
{
    QString key = displayName;
    // "S-1+2" becomes "S12"; two names that differ only in these signs get the same key.
    key.remove(QLatin1Char('+'));
    key.remove(QLatin1Char('-'));
    return key;
}

int typeOfSuffix(const QString &suffix)
{
    static const QStringList suffixes = {QStringLiteral("sc"),  QStringLiteral("scd"), QStringLiteral("abs"),
                                         QStringLiteral("trm"), QStringLiteral("rfl"), QStringLiteral("pow")};
    // The list position is the type number, and a suffix that is not in the list gives -1.
    return int(suffixes.indexOf(suffix));   // case-sensitive
}

HistoryCurve buildHistoryCurve(const QString &fileName, const QMap<double, double> &points,
                               const QList<double> &pageWavelengths, int pageType)
{
    HistoryCurve out;
    const QString base = historyDisplayName(fileName);
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString suffix = dot < 0 ? QString() : fileName.mid(dot + 1);
    // The log lines are added before the count check, so a refused file still gets its log lines.
    out.debugLines << QStringLiteral("新增历史数据文件:%1, 名称:%2").arg(fileName, base)
                   << QStringLiteral("新增历史数据文件类型:%1").arg(suffix)
                   << QStringLiteral("当前设备波长范围:%1, 新增历史数据文件数据长度:%2")
                          .arg(pageWavelengths.size())
                          .arg(points.size());
    // When the counts differ, accepted stays false and the curve is left empty. Otherwise the i-th
    // file point is paired with the i-th page wavelength.
    if (points.size() != pageWavelengths.size())
        return out;

    // QMap keys come out in ascending order, so the order of lines in the file does not matter,
    // and the values line up with their keys.
    const QList<double> fileWavelengths = points.keys();
    const QList<double> fileValues = points.values();
    for (qsizetype i = 0; i < fileWavelengths.size(); ++i) {
        const float page = float(pageWavelengths[i]);
        const float file = float(fileWavelengths[i]);
        // Compared in single precision; a pair is logged when |page - file| × 100 exceeds the
        // smaller magnitude. 500 against 506 gives 600 > 500, so it is logged; 500 against 504
        // gives 400, so it is not.
        if (std::fabs(page - file) * 100.0f > std::min(std::fabs(page), std::fabs(file))) {
            out.debugLines << QString::asprintf("当前设备波长:%0.6f, 新增历史数据文件数据波长:%0.6f", double(page),
                                                double(file))
                           << QStringLiteral("新增历史数据文件错误,此文件不属于该设备");
        }
    }

    SpectrumCurveData &c = out.curve;
    c.displayName = base;
    c.curveKey = historyCurveKey(base);
    c.visible = true;
    // The page's type, not the suffix's; the suffix only decides which list holds the values.
    c.measureType = pageType;
    c.wavelengths = fileWavelengths;
    // All six lists start as zeros of the file's length, so every type shows a flat curve except
    // the one filled below.
    const QList<double> zeros(fileWavelengths.size(), 0.0);
    c.scopeData = c.scopeDarkData = c.absorbanceData = zeros;
    c.transmissionData = c.reflectionData = c.powerData = zeros;
    out.debugLines << QStringLiteral("新增历史数据文件值长度:%1").arg(fileValues.size());

    static const char *const typeLines[] = {"新增原始光谱历史数据文件", "新增扣暗后光谱历史数据文件",
                                            "新增吸光度历史数据文件",   "新增透射率历史数据文件",
                                            "新增反射率历史数据文件",   "新增光功率历史数据文件"};
    const int type = typeOfSuffix(suffix);
    // The same order as typeOfSuffix: sc, scd, abs, trm, rfl, pow.
    QList<double> *lists[] = {&c.scopeData,        &c.scopeDarkData,  &c.absorbanceData,
                              &c.transmissionData, &c.reflectionData, &c.powerData};
    // With an unknown suffix every list stays zero, and the curve is still accepted.
    if (type >= 0) {
        *lists[type] = fileValues;
        out.debugLines << QString::fromUtf8(typeLines[type]);
    }
    out.accepted = true;
    return out;
}

QString dataFolderFilePath(const QString &experimentPath, const QString &name, QString *refusal)
{
    // Stores the text when a refusal pointer is given and yields the empty path that marks a
    // refusal.
    const auto refuse = [refusal](const QString &text) {
        if (refusal)
            *refusal = text;
        return QString();
    };
    // The name is checked first, so a bad name is reported even when there is no experiment
    // folder.
    if (!FileNameRules::isSafeFileName(name))
        return refuse(QStringLiteral("文件名称无效"));
    if (experimentPath.isEmpty() || !QFileInfo(experimentPath).isDir())
        return refuse(QStringLiteral("未发现工程文件夹"));
    const QString folder = experimentPath + QStringLiteral("/data");
    // An existing folder is reused; only a missing one is created, and mkdir makes just that one
    // level.
    if (!QFileInfo(folder).isDir() && !QDir(experimentPath).mkdir(QStringLiteral("data")))
        return refuse(QStringLiteral("创建数据文件夹失败"));
    // On success, any earlier refusal text is cleared.
    if (refusal)
        refusal->clear();
    return FileNameRules::pathInside(folder, name);
}

bool writeFileReplacing(const QString &path, const QByteArray &bytes, QString *error)
{
    return saveFileAtomically(path, bytes, error);
}

} // namespace SpectrumFiles
