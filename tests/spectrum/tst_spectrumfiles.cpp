/*
 * Checks the spectrum page's file code against exact expected results. The CSV writers (single
 * type, all types, converted and auto-save) are compared byte for byte with literals that begin
 * with kBom. Workbook rows and files are read back through WorkbookReadBack, and the preview and
 * point readers are given both bytes and files on disk. Most slots are data-driven: a _data slot
 * names the QTest columns, and each row supplies the inputs and the expected result. The helpers
 * in the anonymous namespace build lists and curve records and set the library's fixed-notation
 * writer beside QTextStream's. No state is shared between slots, and each disk test works in its
 * own QTemporaryDir.
 */
#include "spectrum/SpectrumFiles.h"
#include "tests/support/HostileFiles.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"
#include "tests/spectrum/WorkbookReadBack.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <cmath>
#include <limits>

// Lets NamedValues be held in a QVariant, which QTest needs in order to store the
// QList<NamedValues> column of convertedFile_data.
Q_DECLARE_METATYPE(SpectrumFiles::NamedValues)

using namespace SpectrumFiles;

namespace {

// Every CSV writer's expected bytes begin with this prefix, so each comparison prepends it.
const QByteArray kBom("\xEF\xBB\xBF");

// QTest checks that each value streamed into a row has its column's exact type, so rows build a
// real QList<double> here rather than passing a brace list.
QList<double> L(std::initializer_list<double> v)
{
    return QList<double>(v);
}

// What a text stream set to fixed notation writes.
QByteArray streamFixed(double value, int precision)
{
    QByteArray out;
    QTextStream s(&out, QIODevice::WriteOnly);
    s.setRealNumberNotation(QTextStream::FixedNotation);
    // A negative precision keeps the stream's default of six digits, which is the case the
    // "negative is 6" auto-save row relies on.
    if (precision >= 0)
        s.setRealNumberPrecision(precision);
    s << value;
    // The stream buffers its text, and flushing puts that text into out before the array is
    // returned.
    s.flush();
    return out;
}

// Runs the library's appendFixed on an empty array so that its output can be set beside
// streamFixed's for the same value and precision.
QByteArray fixed(double value, int precision)
{
    QByteArray out;
    appendFixed(out, value, precision);
    return out;
}

// Builds a curve record holding only wavelengths; each test then fills just the value lists it
// needs and leaves the rest empty.
SpectrumCurveData lists(const QList<double> &wavelengths)
{
    SpectrumCurveData c;
    c.wavelengths = wavelengths;
    return c;
}

} // namespace

// The spectrum page's file formats byte for byte, their names, the readers
// of the open-file dialog, the history curve built from a file, and the two
// ways files reach the disk.
class TestSpectrumFiles : public QObject
{
    Q_OBJECT
private slots:
    // nameStamp runs the date and time together as fourteen digits, timeStampText keeps the
    // separators, and proposedFileName joins the serial and the name stamp with one hyphen.
    void stamps()
    {
        // The milliseconds are not part of the name.
        const QDateTime t(QDate(2026, 3, 13), QTime(9, 45, 7, 942));
        QCOMPARE(nameStamp(t), QStringLiteral("20260313094507"));
        QCOMPARE(timeStampText(t), QStringLiteral("2026-03-13 09:45:07"));
        QCOMPARE(proposedFileName(QStringLiteral("ABC123"), t), QStringLiteral("ABC123-20260313094507"));
    }

    // Values are written in the stream's default notation with six significant digits: 1234567
    // becomes 1.23457e+06 and 532.123456789 becomes 532.123. The row count follows the
    // wavelengths, so missing values are written as 0, extra values are dropped, and no
    // wavelengths leaves only the three heading lines.
    void singleTypeFile_data()
    {
        QTest::addColumn<QList<double>>("wavelengths");
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<QByteArray>("rows");
        QTest::newRow("stream numbers") << L({400, 500.25}) << L({1.5, 1234567}) << QByteArray("400,1.5\n500.25,1.23457e+06\n");
        QTest::newRow("short list gives 0") << L({400, 500.25, 600}) << L({1}) << QByteArray("400,1\n500.25,0\n600,0\n");
        QTest::newRow("no values") << L({400}) << L({}) << QByteArray("400,0\n");
        QTest::newRow("longer list is cut") << L({400}) << L({3, 4}) << QByteArray("400,3\n");
        QTest::newRow("six digits") << L({532.123456789, -0.5}) << L({0.000012345, 1e-7})
                                    << QByteArray("532.123,1.2345e-05\n-0.5,1e-07\n");
        QTest::newRow("no wavelengths") << L({}) << L({1}) << QByteArray();
    }
    void singleTypeFile()
    {
        QFETCH(QList<double>, wavelengths);
        QFETCH(QList<double>, values);
        QFETCH(QByteArray, rows);
        // Every expected file is the mark, the serial and time stamp lines, the Wavelengths,Values
        // heading and then the rows, each line ended by a single line feed.
        QCOMPARE(SpectrumFiles::singleTypeFile(QStringLiteral("ABC123"), QStringLiteral("2026-03-13 09:45:07"),
                                               wavelengths, values),
                 kBom + "SerialNumber,ABC123\nTimeStamp,2026-03-13 09:45:07\nWavelengths,Values\n" + rows);
    }

    // Columns come in the order Scope, ScopeDark, Transmittance, Reflectance, Absorbance,
    // OpticalPower, not in the order the record's lists are set here. A short or empty list is
    // padded with 0, and the non-ASCII serial is written as UTF-8.
    void allTypesFile()
    {
        SpectrumCurveData c = lists(L({400, 401.5}));
        c.scopeData = L({10, 11});
        c.scopeDarkData = L({9, 10.5});
        c.reflectionData = L({0.5});       // short: 0 in the missing row
        c.absorbanceData = L({0.25, 0.125});
        c.powerData = L({1e-7, 2000000});
        // transmission empty: a column of zeros
        QCOMPARE(SpectrumFiles::allTypesFile(QStringLiteral("序列-1"), QStringLiteral("2026-03-13 09:45:07"), c),
                 kBom + QByteArray("SerialNumber,") + QStringLiteral("序列-1").toUtf8()
                     + "\nTimeStamp,2026-03-13 09:45:07\n"
                       "Wavelengths,Scope,ScopeDark,Transmittance,Reflectance,Absorbance,OpticalPower\n"
                       "400,10,9,0,0.5,0.25,1e-07\n"
                       "401.5,11,10.5,0,0,0.125,2e+06\n");
    }

    // Converted files differ from the saved ones: they have no serial or time lines, they end
    // lines with CRLF, and they leave empty cells instead of 0. The number of rows is the first
    // curve's length, capped at the wavelength count. For example, wavelengths 400 to 402 with
    // a={1} and b={2,3} give only the row 400,1,2, and b's 3 is dropped.
    void convertedFile_data()
    {
        QTest::addColumn<QList<double>>("wavelengths");
        QTest::addColumn<QList<NamedValues>>("curves");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("one curve") << L({400, 401}) << QList<NamedValues>{{"run1", L({1.5, 2.5})}}
                                   << QByteArray("Wavelengths,run1\r\n400,1.5\r\n401,2.5\r\n");
        QTest::newRow("shorter second curve") << L({400, 401, 402})
                                              << QList<NamedValues>{{"run1", L({1.5, 2.5, 3.5})}, {"run2", L({7})}}
                                              << QByteArray("Wavelengths,run1,run2\r\n400,1.5,7\r\n401,2.5,\r\n402,3.5,\r\n");
        QTest::newRow("rows of the first curve") << L({400, 401, 402}) << QList<NamedValues>{{"a", L({1})}, {"b", L({2, 3})}}
                                                 << QByteArray("Wavelengths,a,b\r\n400,1,2\r\n");
        QTest::newRow("never past the wavelengths") << L({400}) << QList<NamedValues>{{"a", L({1, 2, 3})}}
                                                    << QByteArray("Wavelengths,a\r\n400,1\r\n");
        // With no curve the heading is the Wavelengths cell alone, and no data row is written.
        QTest::newRow("no curve") << L({400}) << QList<NamedValues>{} << QByteArray("Wavelengths\r\n");
    }
    void convertedFile()
    {
        QFETCH(QList<double>, wavelengths);
        QFETCH(QList<NamedValues>, curves);
        QFETCH(QByteArray, expected);
        QCOMPARE(SpectrumFiles::convertedFile(wavelengths, curves), kBom + expected);
    }

    // Auto-save numbers use fixed notation, with one precision for wavelengths and another for
    // values. The record here has only scope and scope-dark lists, so each row ends in three empty
    // cells for absorbance, transmission and reflection. With no decimals, 401.25 gives 401, 2.5
    // gives 3 and 0.5 gives 1.
    void autoSaveFile_data()
    {
        QTest::addColumn<int>("wavelengthPrecision");
        QTest::addColumn<int>("spectrumPrecision");
        QTest::addColumn<QByteArray>("rows");
        // Raw and dark-corrected only (no reference yet): three empty cells.
        QTest::newRow("3 and 3") << 3 << 3 << QByteArray("400.000,1.000,0.500,,,\n401.250,2.500,1.500,,,\n");
        // A value half-way is rounded away from zero, as the stream does.
        QTest::newRow("no decimals") << 0 << 0 << QByteArray("400,1,1,,,\n401,3,2,,,\n");
        // A negative wavelength precision gives six decimals, while the value precision of 1 still
        // applies to the value columns.
        QTest::newRow("negative is 6") << -1 << 1 << QByteArray("400.000000,1.0,0.5,,,\n401.250000,2.5,1.5,,,\n");
    }
    void autoSaveFile()
    {
        QFETCH(int, wavelengthPrecision);
        QFETCH(int, spectrumPrecision);
        QFETCH(QByteArray, rows);
        SpectrumCurveData c = lists(L({400, 401.25}));
        c.scopeData = L({1, 2.5});
        c.scopeDarkData = L({0.5, 1.5});
        c.powerData = L({9, 9});   // never saved
        // The heading names differ from allTypesFile's (scope_dark, Transmission, Reflection) and
        // include no power column, which is why powerData never appears in the rows.
        QCOMPARE(SpectrumFiles::autoSaveFile(QStringLiteral("SN"), QStringLiteral("2026-03-13 09:45:07"), c,
                                             wavelengthPrecision, spectrumPrecision),
                 kBom + "SerialNumber,SN\nTimeStamp,2026-03-13 09:45:07\n"
                        "Wavelengths,Scope,scope_dark,Absorbance,Transmission,Reflection\n" + rows);
    }

    // A short list leaves an empty cell in its column here, not the 0 the other writers put there;
    // 401's scope-dark cell is blank because scopeDarkData has only one value.
    void autoSaveFileEveryColumn()
    {
        SpectrumCurveData c = lists(L({400, 401}));
        c.scopeData = L({1, 2});
        c.scopeDarkData = L({3});
        c.absorbanceData = L({4, 5});
        c.transmissionData = L({6, 7});
        c.reflectionData = L({8, 9});
        const QByteArray bytes = SpectrumFiles::autoSaveFile(QStringLiteral("SN"), QStringLiteral("t"), c, 1, 1);
        QVERIFY(bytes.endsWith("\n400.0,1.0,3.0,4.0,6.0,8.0\n401.0,2.0,,5.0,7.0,9.0\n"));
        // mid(3, 2) skips the three heading lines. Both data lines keep five commas, that is six
        // cells, even when one cell is blank.
        for (const QByteArray &line : bytes.split('\n').mid(3, 2))
            QCOMPARE(line.count(','), 5);
    }

    // The auto-save file's own number writer gives what a text stream
    // writes, ties, signs of zero and large values included.
    void fixedNumbersAsTheStream()
    {
        // The hand-picked cases cover both signed zeros, ties such as 2.5, 0.125 and 1023.5 of
        // either sign, values with a 5 after the third decimal in their written form such as
        // 9.9995 and 199999.9995, and magnitudes from 1e-300 to 1e300.
        QList<double> values = {0.0,     -0.0,     2.5,      -2.5,   0.5,     1.5,        0.125,  0.0625, 400.25,
                                -0.0001, 0.0005,   1e20,     -1e20,  1e-7,    2.675,      1234567, 199999.9995,
                                1e300,   -1e-300,  0.999999, 9.9995, 99.9995, 1023.5,     -1023.5};
        // A fixed seed gives the same 8000 extra values on every run, so a failing value can be
        // reproduced.
        QRandomGenerator rng(20260313);
        for (int i = 0; i < 4000; ++i) {
            // Takes values in [-0.3, 0.7) and scales them by a power of ten from 1e-6 to 1e8
            // (bounded excludes its upper end), which covers both signs and many digit counts.
            values.append((rng.generateDouble() - 0.3) * std::pow(10.0, rng.bounded(-6, 9)));
            // An integer divided by 2 to a power from 0 to 11 has a finite decimal form. At some
            // precision its first dropped digit is therefore exactly 5 with nothing after it: for
            // example, 5 / 2 = 2.5 at precision 0.
            values.append(std::ldexp(double(rng.bounded(-100000, 100000)), -rng.bounded(0, 12)));   // exact ties
        }
        // Precision -1 stands for the stream's default, and each value is checked at all eight
        // precisions.
        for (int precision : {-1, 0, 1, 2, 3, 6, 9, 12})
            for (double v : std::as_const(values))
                QVERIFY2(fixed(v, precision) == streamFixed(v, precision),
                         qPrintable(QStringLiteral("%1 at %2: %3 against %4")
                                        .arg(v, 0, 'g', 17)
                                        .arg(precision)
                                        .arg(QString::fromLatin1(fixed(v, precision)),
                                             QString::fromLatin1(streamFixed(v, precision)))));
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        // Not-a-number and both infinities are checked once, at precision 3, against the stream's
        // special texts.
        for (double v : {nan, inf, -inf})
            QCOMPARE(fixed(v, 3), streamFixed(v, 3));
    }

    // Names follow auto-<serial>-<type name>-<date>_<time>.csv, using the type names of the
    // auto-save heading. Type 5 has an empty name part, hence the two hyphens. A nonzero counter
    // goes after the time as _<counter>, before .csv.
    void autoSaveNames_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("counter");
        QTest::addColumn<QString>("name");
        QTest::newRow("Scope") << 0 << 0 << "auto-SN1-Scope-20260313_094507.csv";
        QTest::newRow("ScopeDark") << 1 << 0 << "auto-SN1-scope_dark-20260313_094507.csv";
        QTest::newRow("Absorbance") << 2 << 0 << "auto-SN1-Absorbance-20260313_094507.csv";
        QTest::newRow("Transmission") << 3 << 0 << "auto-SN1-Transmission-20260313_094507.csv";
        QTest::newRow("Reflection") << 4 << 0 << "auto-SN1-Reflection-20260313_094507.csv";
        QTest::newRow("Power: two hyphens") << 5 << 0 << "auto-SN1--20260313_094507.csv";
        QTest::newRow("taken: a counter") << 0 << 2 << "auto-SN1-Scope-20260313_094507_2.csv";
    }
    void autoSaveNames()
    {
        QFETCH(int, type);
        QFETCH(int, counter);
        QFETCH(QString, name);
        // The milliseconds are not part of the name.
        const QDateTime t(QDate(2026, 3, 13), QTime(9, 45, 7, 942));
        QCOMPARE(autoSaveFileName(QStringLiteral("SN1"), type, t, counter), name);
        // Whatever the counter, the name must begin with autoSaveNamePattern's text for the same
        // serial, type and time.
        QVERIFY(name.startsWith(autoSaveNamePattern(QStringLiteral("SN1"), type, t)));
    }

    // The workbook rows: texts for the heading rows, numbers (not their
    // texts) for every value; a list shorter than the wavelengths gives 0.
    void sheetRows()
    {
        // The serial contains a comma yet stays one cell, and the values list is one entry short
        // of the three wavelengths.
        const QList<SheetRow> single = singleTypeSheetRows(QStringLiteral("A,B"), QStringLiteral("2026-03-13 09:45:07"),
                                                           L({532.123456789, 1e-20, 600}), L({1234567.5, 0.1}));
        // Three heading rows of texts come first, then one row per wavelength; 600 has no value
        // and gets 0.0.
        QCOMPARE(single, (QList<SheetRow>{{"SerialNumber", "A,B"},
                                          {"TimeStamp", "2026-03-13 09:45:07"},
                                          {"Wavelengths", "Values"},
                                          {532.123456789, 1234567.5},
                                          {1e-20, 0.1},
                                          {600.0, 0.0}}));
        // Each data cell must hold a double, so a spreadsheet receives numbers rather than texts.
        for (const SheetRow &row : single.mid(3))
            for (const QVariant &cell : row)
                QCOMPARE(cell.typeId(), int(QMetaType::Double));
        SpectrumCurveData c = lists(L({400, 401}));
        c.scopeData = L({1, 2});
        c.scopeDarkData = L({3, 4});
        c.reflectionData = L({5, 6});
        c.absorbanceData = L({7, 8});
        c.powerData = L({9});
        const QList<SheetRow> all = allTypesSheetRows(QStringLiteral("SN"), QStringLiteral("t"), c);
        // value() returns an empty row for a missing index, so a short result fails the comparison
        // instead of reading past the end.
        QCOMPARE(all.value(2), (SheetRow{"Wavelengths", "Scope", "ScopeDark", "Transmittance", "Reflectance",
                                         "Absorbance", "OpticalPower"}));
        // Transmittance is empty in the record and becomes 0.0, while the single power value fills
        // only the first row.
        QCOMPARE(all.value(3), (SheetRow{400.0, 1.0, 3.0, 0.0, 5.0, 7.0, 9.0}));
        QCOMPARE(all.value(4), (SheetRow{401.0, 2.0, 4.0, 0.0, 6.0, 8.0, 0.0}));
        // Three heading rows plus one row for each of the two wavelengths gives 5.
        QCOMPARE(all.size(), 5);
    }

    // What a spreadsheet program opens: a real workbook (a zip package that
    // openpyxl reads), every cell as written, numbers as numbers, texts with
    // commas, quotes, line feeds and Chinese as they are, a number the
    // workbook cannot hold as text.
    void workbookReadsBack()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("r.xlsx"));
        // The rows have different lengths and mix texts and numbers, including texts a CSV would
        // have to quote and a value with more digits than six-digit notation keeps.
        const QList<SheetRow> rows = {
            {QStringLiteral("SerialNumber"), QStringLiteral("A,B")},
            {QStringLiteral("say \"hi\""), QStringLiteral("a\nb"), QStringLiteral("样品")},
            {532.123456789, 1e-20, -0.1, 1234567890123.5},
            {0.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
             -std::numeric_limits<double>::infinity()},
        };
        QString error;
        // On failure, the error text becomes the failure message.
        QVERIFY2(writeSheetWorkbook(path, rows, &error), qPrintable(error));
        QVERIFY(readTestFile(path).startsWith("PK\x03\x04"));   // a zip package, not text
        // The non-finite values come back as the texts nan, inf and -inf; every other cell is
        // expected exactly as written.
        QList<QVariantList> expected = rows;
        expected[3] = {0.0, QStringLiteral("nan"), QStringLiteral("inf"), QStringLiteral("-inf")};
        WorkbookReadBack::compare(path, expected);
        QCOMPARE(WorkbookReadBack::read(path).sheetNames, QStringList{"Sheet1"});
        // Only the workbook is left in the folder, hidden files included, so the write leaves no
        // temporary file behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"r.xlsx"});

        // A spectrum of 2048 points: every cell.
        SpectrumCurveData c;
        // Builds 2048 points: wavelengths from 200 to 1099.560546875 in a step that is an exact
        // binary fraction, scope counts from 1000 to 3047, and powers from 0 to 0.002047. The
        // other lists stay empty and become columns of 0.0.
        for (int i = 0; i < 2048; ++i) {
            c.wavelengths.append(200.0 + i * 0.439453125);
            c.scopeData.append(1000.0 + i);
            c.powerData.append(1e-6 * i);
        }
        const QList<SheetRow> spectrum = allTypesSheetRows(QStringLiteral("VX000001"), QStringLiteral("t"), c);
        // Writing again to the same path replaces the earlier workbook.
        QVERIFY(writeSheetWorkbook(path, spectrum));
        WorkbookReadBack::compare(path, spectrum);
    }

    // A workbook replaces a file in one step: a failed write leaves what was
    // there, and no temporary file is left behind.
    void workbookReplaces()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("r.xlsx"));
        // Puts a plain text file at the target to show that the workbook write replaces any
        // earlier content.
        writeTestFile(path, "old");
        QVERIFY(writeSheetWorkbook(path, {{1.0}}));
        WorkbookReadBack::compare(path, {{1.0}});
        // No temporary file is left after the replacement.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"r.xlsx"});

        QString error;
        // A missing parent folder makes the write fail and fills the error text.
        QVERIFY(!writeSheetWorkbook(dir.filePath(QStringLiteral("missing/r.xlsx")), {{1.0}}, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("taken.xlsx"))));   // a folder in the way
        // With a folder at the target, the write fails.
        QVERIFY(!writeSheetWorkbook(dir.filePath(QStringLiteral("taken.xlsx")), {{1.0}}));
        // A cell the format cannot hold (texts end at 32767 characters).
        QVERIFY(!writeSheetWorkbook(path, {{QString(40000, QLatin1Char('x'))}}, &error));
        QVERIFY(!error.isEmpty());
        // The failed oversized write left the earlier one-cell workbook in place.
        WorkbookReadBack::compare(path, {{1.0}});
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"r.xlsx"});
    }

    // readPreview keeps the serial, the time stamp and the data lines in file order. readPoints
    // keeps only the points, as a map sorted by wavelength with one value per wavelength. The y
    // values are parsed from the file's text, so 1.23457e+06 reads back as 1234570.
    void preview_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("serial");       // "<none>": the field is left alone
        QTest::addColumn<QString>("time");
        QTest::addColumn<QList<double>>("x");
        QTest::addColumn<QList<double>>("y");
        QTest::addColumn<QList<double>>("pointKeys");   // what opening the file gives
        QTest::addColumn<QList<double>>("pointValues");
        const QByteArray head = kBom + "SerialNumber,ABC123\nTimeStamp,2026-03-13 09:45:07\nWavelengths,Values\n";
        QTest::newRow("saved file") << head + "400,1.5\n500.25,1.23457e+06\n" << "ABC123" << "2026-03-13 09:45:07"
                                    << L({400, 500.25}) << L({1.5, 1234570}) << L({400, 500.25}) << L({1.5, 1234570});
        QTest::newRow("other-field lines passed over")
            << head + "400,1.5,\n401\n402,x\n\n403,2\n" << "ABC123" << "2026-03-13 09:45:07" << L({402, 403})
            << L({0, 2}) << L({402, 403}) << L({0, 2});
        // Carriage returns are dropped and the third line's text is not checked. The map sorts the
        // wavelengths 2,1 into 1,2, while the preview keeps file order.
        QTest::newRow("carriage returns") << QByteArray("SerialNumber,S\r\nTimeStamp,T\r\nW,V\r\n2,3\r\n1,4\r\n")
                                          << "S" << "T" << L({2, 1}) << L({3, 4}) << L({1, 2}) << L({4, 3});
        // A serial line with three fields gives no serial, and no data lines follow the heading.
        QTest::newRow("serial with a comma") << QByteArray("SerialNumber,A,B\nTimeStamp,T\nW,V\n") << "<none>" << "T"
                                             << L({}) << L({}) << L({}) << L({});
        // The preview keeps both 400 rows, and the map keeps the later value, 2.
        QTest::newRow("equal wavelengths: the later value") << head + "400,1\n400,2\n" << "ABC123" << "2026-03-13 09:45:07"
                                                              << L({400, 400}) << L({1, 2}) << L({400}) << L({2});
        // The second line's second field is taken as the time stamp whatever its first field, so
        // 400,1 gives the time 1 and no data.
        QTest::newRow("two lines") << QByteArray("SerialNumber,S\n400,1\n") << "S" << "1" << L({}) << L({}) << L({})
                                   << L({});
        // Without a second line there is no time stamp, and the serial line needs no closing line
        // feed.
        QTest::newRow("one line") << QByteArray("SerialNumber,S") << "S" << "<none>" << L({}) << L({}) << L({}) << L({});
        QTest::newRow("empty") << QByteArray() << "<none>" << "<none>" << L({}) << L({}) << L({}) << L({});
    }
    void preview()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, serial);
        QFETCH(QString, time);
        QFETCH(QList<double>, x);
        QFETCH(QList<double>, y);
        QFETCH(QList<double>, pointKeys);
        QFETCH(QList<double>, pointValues);
        const Preview p = readPreview(bytes);
        QCOMPARE(p.hasSerial, serial != QLatin1String("<none>"));
        if (p.hasSerial)
            QCOMPARE(p.serial, serial);
        QCOMPARE(p.hasTimeStamp, time != QLatin1String("<none>"));
        if (p.hasTimeStamp)
            QCOMPARE(p.timeStamp, time);
        QCOMPARE(p.x, x);
        QCOMPARE(p.y, y);
        // QMap keys come out in ascending order, which is why pointKeys are listed sorted.
        const QMap<double, double> points = readPoints(bytes);
        QCOMPARE(points.keys(), pointKeys);
        QCOMPARE(points.values(), pointValues);
    }

    // Reading back from disk: the same content as from bytes; a file past
    // the size bound refused unread (a sparse file of zero bytes the old
    // reader read whole, and found empty); more points than allowed refused
    // with nothing kept; a device that never ends not opened; a cancelled
    // read stops.
    void fileReadsAreBounded()
    {
        QTemporaryDir dir;
        const QString saved = dir.filePath(QStringLiteral("a.sc"));
        const QByteArray head = kBom + "SerialNumber,ABC123\nTimeStamp,2026-03-13 09:45:07\nWavelengths,Values\n";
        writeTestFile(saved, head + "400,1\n400,2\n500,3\n600,4\n");
        // The limit counts distinct wavelengths: four lines with three distinct wavelengths pass a
        // limit of 3.
        FileRead read = readPointsFile(saved, 3);
        QVERIFY(read.opened);
        QCOMPARE(read.refusal, FileRead::Refusal::None);
        QCOMPARE(read.points, (QMap<double, double>{{400, 2}, {500, 3}, {600, 4}}));   // distinct wavelengths count
        // Over the limit, the read is refused and no points are kept.
        read = readPointsFile(saved, 2);
        QCOMPARE(read.refusal, FileRead::Refusal::TooManyPoints);
        QVERIFY(read.points.isEmpty());
        // The preview counts every data line, duplicates included, so the same file needs a limit
        // of 4.
        read = readPreviewFile(saved, 4);
        QCOMPARE(read.refusal, FileRead::Refusal::None);
        QCOMPARE(read.preview.serial, QStringLiteral("ABC123"));
        QCOMPARE(read.preview.x, L({400, 400, 500, 600}));
        read = readPreviewFile(saved, 3);
        QCOMPARE(read.refusal, FileRead::Refusal::TooManyPoints);
        QVERIFY(read.preview.x.isEmpty());

        const QString huge = dir.filePath(QStringLiteral("huge.sc"));
        // A sparse file one byte past kMaximumSpectrumFileBytes takes little disk space but
        // reports its full size.
        QVERIFY(HostileFiles::writeSparseFile(huge, kMaximumSpectrumFileBytes + 1));
        // Both readers open the file, refuse it for its size and report that size.
        for (const FileRead &r : {readPointsFile(huge), readPreviewFile(huge)}) {
            QVERIFY(r.opened);
            QCOMPARE(r.refusal, FileRead::Refusal::TooLarge);
            QCOMPARE(r.fileBytes, kMaximumSpectrumFileBytes + 1);
        }

        const QString many = dir.filePath(QStringLiteral("many.sc"));
        // Writes a file with one point more than kMaximumSpectrumFilePoints.
        QVERIFY(HostileFiles::writeHugeSpectrumFile(many, kMaximumSpectrumFilePoints + 1));
        QCOMPARE(readPointsFile(many).refusal, FileRead::Refusal::TooManyPoints);
        QCOMPARE(readPreviewFile(many).refusal, FileRead::Refusal::TooManyPoints);
        // The cancel flag is set before the read begins, so the read is not refused but returns no
        // points.
        std::atomic_bool cancel{true};
        read = readPointsFile(many, kMaximumSpectrumFilePoints, &cancel);
        QCOMPARE(read.refusal, FileRead::Refusal::None);
        QVERIFY(read.points.isEmpty());

        // /dev/zero exists only on some systems; where it does, neither reader opens it.
        if (QFileInfo(QStringLiteral("/dev/zero")).exists()) {
            QVERIFY(!readPointsFile(QStringLiteral("/dev/zero")).opened);
            QVERIFY(!readPreviewFile(QStringLiteral("/dev/zero")).opened);
        }
        // A missing path and a folder are both reported as not opened.
        QVERIFY(!readPointsFile(dir.filePath(QStringLiteral("missing.sc"))).opened);
        QVERIFY(!readPointsFile(dir.path()).opened);
    }

    // The display name ends at the first dot, so "a.b.trm" gives "a", and the key drops every "+"
    // and "-" from it. The type comes from the text after the last dot: only lower-case sc, scd,
    // abs, trm, rfl and pow give 0 to 5, and anything else gives -1.
    void historyNames_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("type");
        QTest::newRow("plus") << "run+1.sc" << "run+1" << "run1" << 0;
        QTest::newRow("serial and stamp") << "SN-A-20260313094507.scd" << "SN-A-20260313094507" << "SNA20260313094507" << 1;
        QTest::newRow("first dot") << "a.b.trm" << "a" << "a" << 3;
        QTest::newRow("upper case suffix") << "RUN.SC" << "RUN" << "RUN" << -1;
        QTest::newRow("abs") << "x.abs" << "x" << "x" << 2;
        QTest::newRow("rfl") << "x.rfl" << "x" << "x" << 4;
        QTest::newRow("pow") << "x.pow" << "x" << "x" << 5;
        QTest::newRow("no suffix") << "plain" << "plain" << "plain" << -1;
    }
    void historyNames()
    {
        QFETCH(QString, file);
        QFETCH(QString, display);
        QFETCH(QString, key);
        QFETCH(int, type);
        QCOMPARE(historyDisplayName(file), display);
        QCOMPARE(historyCurveKey(display), key);
        // The test takes the suffix after the last dot itself; a name without a dot gives an empty
        // suffix.
        const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
        QCOMPARE(typeOfSuffix(dot < 0 ? QString() : file.mid(dot + 1)), type);
    }

    void historyCurve()
    {
        const QList<double> page = L({400, 500, 600});
        QMap<double, double> points{{400, 1}, {503, 2}, {700, 3}};   // 600 vs 700 is more than 1 %
        // Three points against a page of three wavelengths, so the counts match.
        HistoryCurve h = buildHistoryCurve(QStringLiteral("run+1.trm"), points, page, 0);
        // The curve is accepted even though 700 and 600 differ by more than 1 %; that mismatch is
        // only logged.
        QVERIFY(h.accepted);
        QCOMPARE(h.curve.displayName, QStringLiteral("run+1"));
        QCOMPARE(h.curve.curveKey, QStringLiteral("run1"));
        QVERIFY(h.curve.visible);
        QCOMPARE(h.curve.measureType, 0);
        // The curve takes the file's wavelengths, 503 and 700 included, not the page's.
        QCOMPARE(h.curve.wavelengths, L({400, 503, 700}));
        QCOMPARE(h.curve.transmissionData, L({1, 2, 3}));
        // Every other type's list is zeros, of the same length as the points.
        for (int t : {0, 1, 2, 4, 5})
            QCOMPARE(h.curve.valuesOf(t), L({0, 0, 0}));
        QVERIFY(h.curve.darkData.isEmpty());
        // The log has one line per step: the file and its name, the suffix, both point counts, the
        // mismatching pair 600 and 700 with six decimals, the mismatch message, the value count
        // and the type added.
        QCOMPARE(h.debugLines,
                 (QStringList{"新增历史数据文件:run+1.trm, 名称:run+1", "新增历史数据文件类型:trm",
                              "当前设备波长范围:3, 新增历史数据文件数据长度:3",
                              "当前设备波长:600.000000, 新增历史数据文件数据波长:700.000000",
                              "新增历史数据文件错误,此文件不属于该设备", "新增历史数据文件值长度:3",
                              "新增透射率历史数据文件"}));

        // Another point count: refused, with the first three lines only.
        h = buildHistoryCurve(QStringLiteral("b.sc"), {{400, 1}}, page, 2);
        // One point against three page wavelengths is refused.
        QVERIFY(!h.accepted);
        // On this refusal the log stops after the point counts.
        QCOMPARE(h.debugLines.size(), 3);
        // An empty file (no data lines) against a page without wavelengths
        // gives an empty curve, not a read past an end.
        h = buildHistoryCurve(QStringLiteral("c.sc"), {}, {}, 0);
        // No points and no page wavelengths give equal counts of zero, so the curve is accepted
        // with empty lists.
        QVERIFY(h.accepted);
        QVERIFY(h.curve.scopeData.isEmpty());
        // An unknown suffix fills no list.
        h = buildHistoryCurve(QStringLiteral("RUN.SC"), points, page, 1);
        // Upper-case SC is not a known suffix, so the curve is accepted but all six lists stay
        // zeros.
        QVERIFY(h.accepted);
        for (int t = 0; t < 6; ++t)
            QCOMPARE(h.curve.valuesOf(t), L({0, 0, 0}));
    }

    // A save replaces the file in one step; a failed one leaves what was
    // there and says so.
    void writeReplacing()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.sc"));
        // The second write replaces the first one's content.
        QVERIFY(writeFileReplacing(path, "first"));
        QVERIFY(writeFileReplacing(path, "second"));
        QCOMPARE(readTestFile(path), QByteArray("second"));
        // No temporary file remains beside the target.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"a.sc"});

        QString error;
        writeTestFile(dir.filePath(QStringLiteral("file")), "x");
        // A path that runs through a regular file fails and fills the error text.
        QVERIFY(!writeFileReplacing(dir.filePath(QStringLiteral("file/b.sc")), "y", &error));   // a file as folder
        QVERIFY(!error.isEmpty());
        // A missing folder makes the write fail.
        QVERIFY(!writeFileReplacing(dir.filePath(QStringLiteral("missing/b.sc")), "y"));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("taken.sc"))));   // a folder in the way
        // A folder at the target makes the write fail.
        QVERIFY(!writeFileReplacing(dir.filePath(QStringLiteral("taken.sc")), "y"));
    }
};

ORV_TEST_GUILESS_MAIN(TestSpectrumFiles)
#include "tst_spectrumfiles.moc"
