#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <map>
#include <vector>

// The samples of one time-series run, free of widgets: one row per sample
// time (milliseconds since the epoch, ascending), one column per watched
// wavelength (by name, in the text order of the names), and a cell per row
// and column that stays empty when the frame of that row gave the column no
// value. About 8 bytes per row and 9 per cell, so a day at one sample a
// second with ten wavelengths stays near 8 MB.
class TimeSeriesRecord
{
public:
    // A new column; existing rows get empty cells. Nothing when it exists.
    void addColumn(const QString &name);
    void removeColumn(const QString &name);
    bool hasColumn(const QString &name) const;
    QStringList columnNames() const;
    // Drops every row; the columns stay, empty.
    void clearRows();

    // The row of `timeMs`: a new last row for a later time, the same row for
    // an equal time (its cells are then replaced as they are set), a row
    // inserted in order for an earlier time.
    qsizetype rowAt(qint64 timeMs);
    // Nothing when the column or row does not exist.
    void setValue(const QString &name, qsizetype row, double value);

    qsizetype rowCount() const { return qsizetype(times.size()); }
    qint64 timeAt(qsizetype row) const { return times[size_t(row)]; }
    // False when the cell is empty (or the column or row does not exist).
    bool valueAt(const QString &name, qsizetype row, double *value) const;
    // The number of cells with a value in the column.
    qsizetype sampleCount(const QString &name) const;
    // The smallest and largest finite value of the column; false when it
    // has none.
    bool finiteRange(const QString &name, double *lo, double *hi) const;

private:
    struct Column
    {
        std::vector<double> values;
        std::vector<bool> present;
        qsizetype count = 0;
    };
    std::vector<qint64> times;
    std::map<QString, Column> columns;
};

// The time-series CSV file as bytes, and the texts around it.
namespace TimeSeriesFiles {

// Local time "yyyy-MM-dd hh:mm:ss.zzz" of a time in ms since the epoch.
QString formatTimeSeriesTimestamp(qint64 msSinceEpoch);

// "Scope", "ScopeDark", "Absorbance", "Transmission", "Reflection",
// "Power"; empty for any other type.
QString modeWord(int measureType);

// serial + "-" + mode word + "-TimeSeries-": the fixed part of the name.
QString fileNamePrefix(const QString &serial, int measureType);

// The file: the UTF-8 byte-order mark, then
//   Timestamp:,<day>-<month>-<year> <hour>:<minute>:<second>   (no leading zeros)
//   Serial Number:,<serial>
//   Measure Mode:,<mode word>
//   time,<name>,<name>,...,                                    (names in text order)
// and one row per time any column has a sample of, chronological: the time
// text, then per column its value and "," (only "," where the column has
// no value at that time). Values in a default text stream's number form
// (up to 6 significant digits). Lines end with carriage return and line
// feed, as on the lab PCs.
QByteArray csv(const QDateTime &stopTime, const QString &serial, const QString &modeWord,
               const TimeSeriesRecord &record);

} // namespace TimeSeriesFiles
