/*
 * Keeps one run's samples as a sorted vector of row times, plus per named column a value vector
 * and a presence vector that always have one entry per row. rowAt is the only way rows appear: it
 * appends, finds or inserts a time and pads every column with an empty cell. setValue then fills a
 * cell and counts it the first time it is set. valueAt, sampleCount and finiteRange read only
 * present cells. TimeSeriesFiles::csv walks the rows in time order and writes a header of stop
 * time, serial and mode word, then one line for each row that has any value.
 */
#include "spectrum/TimeSeriesRecord.h"

#include "spectrum/MeasureType.h"

#include <QIODevice>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <limits>

// ---------------------------------------------------------------------------
// TimeSeriesRecord

void TimeSeriesRecord::addColumn(const QString &name)
{
    // A duplicate name keeps the existing column and its cells untouched.
    if (columns.count(name))
        return;
    Column &c = columns[name];
    // Padding the new column to the current row count keeps every column's vectors the same length
    // as times, which rowAt, setValue and valueAt index by row.
    c.values.assign(times.size(), std::numeric_limits<double>::quiet_NaN());
    c.present.assign(times.size(), false);
}

void TimeSeriesRecord::removeColumn(const QString &name)
{
    // Rows stay when their last column goes; csv later skips such rows because no cell is present.
    columns.erase(name);
}

bool TimeSeriesRecord::hasColumn(const QString &name) const
{
    return columns.count(name) != 0;
}

QStringList TimeSeriesRecord::columnNames() const
{
    QStringList names;
    // The map orders keys by QString comparison, so "1000.000" comes before "532.000"; csv uses
    // this order for its header and cells.
    for (const auto &entry : columns)
        names.append(entry.first);
    return names;
}

void TimeSeriesRecord::clearRows()
{
    times.clear();
    times.shrink_to_fit();
    // Each column is reset to a default Column (empty vectors, count 0), matching the now empty
    // times.
    for (auto &entry : columns)
        entry.second = Column();
}

qsizetype TimeSeriesRecord::rowAt(qint64 timeMs)
{
    // Times that only grow take this path: one push per column and no shifting.
    if (times.empty() || timeMs > times.back()) {
        times.push_back(timeMs);
        for (auto &entry : columns) {
            entry.second.values.push_back(std::numeric_limits<double>::quiet_NaN());
            entry.second.present.push_back(false);
        }
        return qsizetype(times.size()) - 1;
    }
    // A time at or before the last one (a clock set back): its own place.
    const auto it = std::lower_bound(times.begin(), times.end(), timeMs);
    const size_t row = size_t(it - times.begin());
    if (it != times.end() && *it == timeMs)
        return qsizetype(row);
    times.insert(it, timeMs);
    for (auto &entry : columns) {
        Column &c = entry.second;
        c.values.insert(c.values.begin() + qptrdiff(row), std::numeric_limits<double>::quiet_NaN());
        c.present.insert(c.present.begin() + qptrdiff(row), false);
    }
    return qsizetype(row);
}

void TimeSeriesRecord::setValue(const QString &name, qsizetype row, double value)
{
    const auto it = columns.find(name);
    if (it == columns.end() || row < 0 || row >= rowCount())
        return;
    Column &c = it->second;
    // Only the first value set in a cell counts; a replaced value leaves count unchanged.
    if (!c.present[size_t(row)]) {
        c.present[size_t(row)] = true;
        ++c.count;
    }
    c.values[size_t(row)] = value;
}

bool TimeSeriesRecord::valueAt(const QString &name, qsizetype row, double *value) const
{
    const auto it = columns.find(name);
    // For a missing column, an out-of-range row or an empty cell, *value is left as it was.
    if (it == columns.end() || row < 0 || row >= rowCount() || !it->second.present[size_t(row)])
        return false;
    if (value)
        *value = it->second.values[size_t(row)];
    return true;
}

qsizetype TimeSeriesRecord::sampleCount(const QString &name) const
{
    const auto it = columns.find(name);
    return it == columns.end() ? 0 : it->second.count;
}

bool TimeSeriesRecord::finiteRange(const QString &name, double *lo, double *hi) const
{
    const auto it = columns.find(name);
    if (it == columns.end())
        return false;
    const Column &c = it->second;
    bool any = false;
    double a = 0.0;
    double b = 0.0;
    for (size_t i = 0; i < c.values.size(); ++i) {
        const double v = c.values[i];
        // Absent cells and NaN or infinite values are both skipped.
        if (!c.present[i] || !std::isfinite(v))
            continue;
        if (!any) {
            a = b = v;
            any = true;
        } else {
            a = std::min(a, v);
            b = std::max(b, v);
        }
    }
    // *lo and *hi are written only when a value was found.
    if (any) {
        *lo = a;
        *hi = b;
    }
    return any;
}

// ---------------------------------------------------------------------------
// The file

namespace TimeSeriesFiles {

QString formatTimeSeriesTimestamp(qint64 msSinceEpoch)
{
    // fromMSecsSinceEpoch gives local time, so the text follows the machine's time zone.
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}

QString modeWord(int measureType)
{
    return QString::fromLatin1(MeasureType::info(measureType).name);
}

QString fileNamePrefix(const QString &serial, int measureType)
{
    return serial + QLatin1Char('-') + modeWord(measureType) + QStringLiteral("-TimeSeries-");
}

QByteArray csv(const QDateTime &stopTime, const QString &serial, const QString &modeWord,
               const TimeSeriesRecord &record)
{
    QByteArray text;
    const QStringList names = record.columnNames();
    {
        // The stream lives in this block so that its destructor flushes everything into text
        // before the byte-order mark is put in front.
        QTextStream s(&text, QIODevice::WriteOnly);
        const QDate d = stopTime.date();
        const QTime t = stopTime.time();
        // The fields are formatted with %d and no width, so single-digit fields have no leading
        // zero.
        s << QString::asprintf("Timestamp:,%d-%d-%d %d:%d:%d", d.day(), d.month(), d.year(), t.hour(), t.minute(),
                               t.second())
          << "\r\n";
        s << "Serial Number:," << serial << "\r\n";
        s << "Measure Mode:," << modeWord << "\r\n";
        s << "time,";
        for (const QString &name : names)
            s << name << ',';
        s << "\r\n";
        // Every time any column has a sample of is a row: no sample is left
        // out because the first column lacks one at that time.
        QList<double> cells(names.size());
        QList<bool> present(names.size());
        // A row that has no present cell in any column, for example one left after removeColumn,
        // gives no line.
        for (qsizetype row = 0; row < record.rowCount(); ++row) {
            bool any = false;
            for (qsizetype c = 0; c < names.size(); ++c) {
                // valueAt writes cells[c] only for a present cell, so a value left over from an
                // earlier row is never printed; present[c] gates it.
                present[c] = record.valueAt(names[c], row, &cells[c]);
                any = any || present[c];
            }
            if (!any)
                continue;
            s << formatTimeSeriesTimestamp(record.timeAt(row)) << ',';
            for (qsizetype c = 0; c < names.size(); ++c) {
                if (present[c])
                    s << cells[c];
                // Each column, empty or not, ends with a comma, so every line ends in a trailing
                // comma just as the header line does.
                s << ',';
            }
            s << "\r\n";
        }
    }
    // The byte-order mark goes before the text the stream produced.
    return QByteArray("\xEF\xBB\xBF") + text;
}

} // namespace TimeSeriesFiles
