/*
 * Reads the comma-separated colour tables into wavelength-keyed maps, splits the two
 * dominant-wavelength slope tables into wavelength bands, lays a table onto a device's wavelengths
 * and copies the results into a device record. readCsvRows supplies the raw fields, and
 * readNumericRows turns them into finite numbers for the three readers. readStandard passes its
 * two full maps to splitStandard. Each table goes through resampleToDeviceGrid before
 * assignToDeviceInfo, which stores map values in key order, so its lists line up with the device
 * wavelengths when the maps came from that function.
 */
#include "processing/ColourTables.h"

#include "processing/SpectrumMath.h"

#include <QDebug>
#include <QFile>
#include <QTextStream>

#include <cmath>
#include <vector>

namespace ColourTables {

namespace {

// Rows with at least `fields` fields whose numbers are all finite, converted.
// Nothing when the first row does not have exactly `fields` fields.
std::optional<QList<QList<double>>> readNumericRows(const QString &path, int fields)
{
    // The first row alone sets the format. A file of four-field rows read for two fields is
    // refused outright, while later rows may carry extra fields, which are ignored.
    const QList<QStringList> rows = readCsvRows(path);
    if (rows.isEmpty() || rows.first().size() != fields)
        return std::nullopt;
    QList<QList<double>> numbers;
    numbers.reserve(rows.size());
    for (const QStringList &row : rows) {
        // Short rows are skipped rather than refusing the file; an empty trailing line splits into
        // a single empty field and lands here.
        if (row.size() < fields)
            continue;
        QList<double> values;
        values.reserve(fields);
        bool allFinite = true;
        for (int i = 0; i < fields; ++i) {
            const double v = row.at(i).toDouble(); // no number gives 0
            // One non-finite field drops the whole row, so the maps never hold nan or inf.
            if (!std::isfinite(v)) {
                allFinite = false;
                break;
            }
            values.append(v);
        }
        if (allFinite)
            numbers.append(values);
    }
    return numbers;
}

} // namespace

QList<QStringList> readCsvRows(const QString &path)
{
    QList<QStringList> rows;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return rows;
    QTextStream stream(&file);
    // Decoding is fixed to UTF-8 with auto-detection off, so a byte-order mark stays in the text
    // as a character and is stripped by hand from the first line below.
    stream.setEncoding(QStringConverter::Utf8);
    stream.setAutoDetectUnicode(false);
    bool first = true;
    while (!stream.atEnd()) {
        QString line = stream.readLine();
        if (first) {
            if (line.startsWith(QChar(0xFEFF)))
                line.remove(0, 1);
            first = false;
        }
        // KeepEmptyParts keeps field positions: "400,,1" gives three fields, the middle one empty,
        // which readNumericRows converts to 0.
        rows.append(line.split(QLatin1Char(','), Qt::KeepEmptyParts));
    }
    return rows;
}

std::optional<QMap<double, double>> readLuminousEfficiency(const QString &path)
{
    const auto rows = readNumericRows(path, 2);
    if (!rows)
        return std::nullopt;
    QMap<double, double> table;
    for (const QList<double> &r : *rows)
        table.insert(r[0], r[1]);
    return table;
}

std::optional<ObserverTables> readObserver(const QString &path)
{
    const auto rows = readNumericRows(path, 4);
    if (!rows)
        return std::nullopt;
    ObserverTables tables;
    for (const QList<double> &r : *rows) {
        tables.x.insert(r[0], r[1]);
        tables.y.insert(r[0], r[2]);
        tables.z.insert(r[0], r[3]);
    }
    return tables;
}

std::optional<StandardTables> readStandard(const QString &path)
{
    const auto rows = readNumericRows(path, 3);
    if (!rows)
        return std::nullopt;
    QMap<double, double> xyAll;
    QMap<double, double> yxAll;
    for (const QList<double> &r : *rows) {
        xyAll.insert(r[0], r[1]);
        yxAll.insert(r[0], r[2]);
    }
    return splitStandard(xyAll, yxAll);
}

StandardTables splitStandard(const QMap<double, double> &xyAll, const QMap<double, double> &yxAll)
{
    StandardTables t;
    t.xyAll = xyAll;
    t.yxAll = yxAll;
    // Bands are tested in order and each wavelength lands in exactly one of the three maps; 477.5
    // nm falls in neither band and goes to xyOther.
    for (auto it = xyAll.cbegin(); it != xyAll.cend(); ++it) {
        const double w = it.key();
        if (w >= 380.0 && w <= 477.0)
            t.xy380to477.insert(w, it.value());
        else if (w >= 569.0 && w <= 579.0)
            t.xy569to579.insert(w, it.value());
        else
            t.xyOther.insert(w, it.value());
    }
    for (auto it = yxAll.cbegin(); it != yxAll.cend(); ++it) {
        const double w = it.key();
        if (w >= 476.0 && w <= 494.0)
            t.yx476to494.insert(w, it.value());
        else if (w >= 578.0 && w <= 699.0)
            t.yx578to699.insert(w, it.value());
        else
            t.yxOther.insert(w, it.value());
    }
    return t;
}

QMap<double, double> resampleToDeviceGrid(const QList<double> &deviceWavelengths,
                                          const QMap<double, double> &table, double step)
{
    if (deviceWavelengths.isEmpty() || table.isEmpty()) {
        qDebug() << "数据长度异常";
        return {};
    }
    const double b = deviceWavelengths.first();
    const double e = deviceWavelengths.last();
    const double c = table.firstKey();
    const double d = table.lastKey();
    // A device range ending at or before the table's first wavelength gives an empty map; for
    // example, device 200..300 nm against a table from 380 nm. A range beginning after the table
    // ends gives zeros further down instead.
    if (e <= c)
        return {};

    const QMap<double, double> grid = resampleCubicSpline(table, step);
    if (grid.isEmpty())
        return {};
    // The grid is copied into plain vectors so nearestWavelengthIndex can search a raw array.
    std::vector<double> gridKeys;
    std::vector<double> gridValues;
    gridKeys.reserve(static_cast<size_t>(grid.size()));
    gridValues.reserve(static_cast<size_t>(grid.size()));
    for (auto it = grid.cbegin(); it != grid.cend(); ++it) {
        gridKeys.push_back(it.key());
        gridValues.push_back(it.value());
    }

    QMap<double, double> result;
    for (double w : deviceWavelengths)
        result.insert(w, 0.0);
    // A device range that begins after the table ends shares no wavelength
    // with it: every pixel lies outside the table and keeps 0.
    if (b > d)
        return result;

    const double *device = deviceWavelengths.constData();
    const int count = static_cast<int>(deviceWavelengths.size());
    // The overlap's ends map to their nearest device pixels. With a device of 350..1000 nm and a
    // table of 380..780 nm, the pixels nearest 380 and 780 and all between are filled, so a pixel
    // just outside the table may take the edge value.
    const int first = nearestWavelengthIndex(device, count, std::max(c, b));
    const int last = nearestWavelengthIndex(device, count, std::min(e, d));
    const int gridCount = static_cast<int>(gridKeys.size());
    for (int i = first; i <= last; ++i) {
        const int g = nearestWavelengthIndex(gridKeys.data(), gridCount, device[i]);
        result.insert(device[i], gridValues[static_cast<size_t>(g)]);
    }
    return result;
}

void assignToDeviceInfo(SpectrumCommon::device_info &info,
                        const QMap<double, double> &luminousOnGrid,
                        const ObserverTables &observerOnGrid, const StandardTables &standard)
{
    // values() follows key order, one entry per distinct device wavelength when the maps came from
    // resampleToDeviceGrid.
    info.luminous_efficiency = luminousOnGrid.values();
    info.observer_x = observerOnGrid.x.values();
    info.observer_y = observerOnGrid.y.values();
    info.observer_z = observerOnGrid.z.values();
    // The slope tables are stored as maps, keyed as given, not as value lists.
    info.slope_xy_table = standard.xyAll;
    info.slope_xy_table_380_477 = standard.xy380to477;
    info.slope_xy_table_569_579 = standard.xy569to579;
    info.slope_xy_table_other = standard.xyOther;
    info.slope_yx_table = standard.yxAll;
    info.slope_yx_table_476_494 = standard.yx476to494;
    info.slope_yx_table_578_699 = standard.yx578to699;
    info.slope_yx_table_other = standard.yxOther;
}

} // namespace ColourTables
