/*
 * Tests the calibration file helpers: the binary .cal format, the wavelength-to-coefficient map
 * built from it, CSV import and export, loading chosen by file suffix, and backups taken before a
 * file is replaced. A .cal file holds two count-prefixed lists of doubles in big-endian order.
 * Local helpers build such bytes by hand, so tests can compare exact layouts and craft damaged
 * files. Each test works in its own TestSandbox directory. The damaged-file cases are data-driven:
 * they run the path reader, the device reader and the map loader on the same bytes, and check that
 * a failed load leaves the caller's map as it was.
 */
#include "processing/CalibrationFile.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <bit>
#include <cmath>
#include <limits>

namespace {

// Writes a 32-bit count most significant byte first, the byte order QDataStream uses by default
// for container sizes.
QByteArray u32(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian<quint32>(v, b.data());
    return b;
}

// bit_cast reinterprets the double's bits as an integer, so the 8 bytes can be put in big-endian
// order without changing the value. A NaN passes through bit for bit.
QByteArray f64(double v)
{
    QByteArray b(8, '\0');
    qToBigEndian<quint64>(std::bit_cast<quint64>(v), b.data());
    return b;
}

// Matches a serialized QList<double>: a count, then that many doubles. So list({400, 401}) is 4 +
// 2 * 8 = 20 bytes.
QByteArray list(const QList<double> &values)
{
    QByteArray b = u32(quint32(values.size()));
    for (double v : values)
        b += f64(v);
    return b;
}

// Gives n evenly spaced values; for example ramp(3, 400, 0.5) is 400, 400.5, 401.
QList<double> ramp(int n, double start, double step)
{
    QList<double> v;
    for (int i = 0; i < n; ++i)
        v.append(start + i * step);
    return v;
}

} // namespace

class TestCalibrationFile : public QObject
{
    Q_OBJECT
private slots:
    // The exact bytes on disk: counts and doubles big-endian, 8 + 16 N bytes.
    void calWriterProducesTheStoredLayout()
    {
        TestSandbox box;
        const QString path = box.path(QStringLiteral("calibration.cal"));
        const QList<double> wl = {400.0, 500.5, 600.25};
        // The NaN coefficient is written as-is. Because NaN never equals itself, the whole
        // coefficient list can't be compared later, so only its size and one element are checked.
        const QList<double> co = {1.5e-3, -2.0, std::numeric_limits<double>::quiet_NaN()};
        QString error;
        QVERIFY(writeCalibrationFile(path, wl, co, &error));
        const QByteArray bytes = readTestFile(path);
        // Two 4-byte counts plus 16 bytes per wavelength/coefficient pair: 8 + 16 * 3 = 56.
        QCOMPARE(bytes.size(), 8 + 16 * 3);
        QCOMPARE(bytes.left(4), QByteArray::fromHex("00000003"));
        // Bytes 4 to 11 hold the first wavelength, directly after the first count.
        QCOMPARE(bytes.mid(4, 8), QByteArray::fromHex("4079000000000000"));
        // The second count follows the first list, at 4 + 3 * 8 = 28.
        QCOMPARE(bytes.mid(28, 4), QByteArray::fromHex("00000003"));

        // Qt's own stream reader sees the same two lists.
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // A default QDataStream reads the file back as two QList<double>, which shows the writer
        // matches Qt's container format.
        QDataStream in(&f);
        QList<double> qtWl, qtCo;
        in >> qtWl >> qtCo;
        QCOMPARE(qtWl, wl);
        QCOMPARE(qtCo.size(), 3);
        QCOMPARE(qtCo[1], -2.0);
    }

    // Files written by Qt's stream writer (the calibration pages' format)
    // read back exactly, NaN coefficients included; the map form keeps order.
    void calReaderReadsQtStreamFiles()
    {
        TestSandbox box;
        const QString path = box.path(QStringLiteral("c.cal"));
        // 2048 values per list, so the reader must handle lists well beyond a handful of entries.
        const QList<double> wl = ramp(2048, 350.0, 0.37);
        QList<double> co = ramp(2048, 1e-6, 1e-7);
        // A NaN at index 7 checks that coefficients are not filtered on read. Comparing index 8
        // afterwards confirms the values after it stay aligned.
        co[7] = std::numeric_limits<double>::quiet_NaN();
        {
            // The inner scope closes the QFile, so all data is on disk before the reader opens the
            // same path.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QDataStream out(&f);
            out << wl << co;
        }
        QList<double> rw, rc;
        QVERIFY(readCalibrationFile(path, &rw, &rc));
        QCOMPARE(rw, wl);
        QCOMPARE(rc.size(), co.size());
        QVERIFY(std::isnan(rc[7]));
        QCOMPARE(rc[8], co[8]);

        CalibrationCoefficients map;
        // The map has 2048 keys because every ramp wavelength is distinct, so no pair is lost on
        // conversion.
        QVERIFY(loadCalibrationCalFile(path, &map));
        QCOMPARE(map.size(), 2048);
        QCOMPARE(map.firstKey(), 350.0);
        // Looking up wl[100] uses the exact double that was written, so an exact key match is
        // expected.
        QCOMPARE(map.value(wl[100]), co[100]);

        // Map writer: keys and values in ascending wavelength order.
        const QString again = box.path(QStringLiteral("again.cal"));
        // The initialiser lists 500 before 400. The map sorts by key, so the file must come out as
        // 400, 500 and 1, 2.
        QVERIFY(writeCalibrationFile(again, CalibrationCoefficients{{500.0, 2.0}, {400.0, 1.0}}));
        QCOMPARE(readTestFile(again), list({400.0, 500.0}) + list({1.0, 2.0}));
    }

    void damagedCalFilesAreRefused_data()
    {
        // readOk is the expected result of readCalibrationFile; wavelengths and coefficients are
        // the list sizes after that call; loadOk is the expected result of the map loader.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("readOk");
        QTest::addColumn<int>("wavelengths");
        QTest::addColumn<int>("coefficients");
        QTest::addColumn<bool>("loadOk");

        // A 40-byte text file named .cal: its first bytes claim ~875 million
        // doubles. Qt's container reader would reserve ~7 GB before failing.
        const QByteArray text = "400.0,1.2e-3\n401.0,1.3e-3\n402.0,1.4e-3\n\n";
        QCOMPARE(text.size(), 40);
        QTest::newRow("40-byte text file") << text << false << 0 << 0 << false;
        // The count claims about four billion doubles, but only one double follows.
        QTest::newRow("count of 4 billion") << (u32(0xFFFFFFF0u) + f64(1.0)) << false << 0 << 0 << false;
        QTest::newRow("empty file") << QByteArray() << false << 0 << 0 << false;
        // Too short to hold even the first count.
        QTest::newRow("two bytes") << QByteArray("\0\0", 2) << false << 0 << 0 << false;
        QTest::newRow("first list short") << (u32(3) + f64(1) + f64(2)) << false << 0 << 0 << false;
        // The first list reads completely, so the wavelength list keeps its 2 entries even though
        // the read as a whole fails.
        QTest::newRow("no second list") << list({400, 401}) << false << 2 << 0 << false;
        QTest::newRow("second list short")
            << (list({400, 401, 402}) + u32(3) + f64(1) + f64(2)) << false << 3 << 0 << false;
        QTest::newRow("second count huge")
            << (list({400, 401}) + u32(0x7FFFFFFF) + f64(1)) << false << 2 << 0 << false;
        // Lists of unequal length read successfully, but the map loader refuses them because
        // wavelengths and coefficients can't be paired.
        QTest::newRow("2048 wavelengths, 2047 coefficients")
            << (list(ramp(2048, 400, 0.5)) + list(ramp(2047, 1, 1))) << true << 2048 << 2047 << false;
        // Two zero counts form a valid file for the list reader, but give an empty map, which the
        // loader refuses.
        QTest::newRow("both lists empty") << (u32(0) + u32(0)) << true << 0 << 0 << false;
        // A NaN wavelength reads as a list value, but the map loader refuses the file.
        QTest::newRow("NaN wavelength")
            << (list({400, std::numeric_limits<double>::quiet_NaN()}) + list({1, 2})) << true << 2 << 2 << false;
        // Bytes after the second list are never examined, so the file still reads and loads.
        QTest::newRow("trailing bytes ignored")
            << (list({400, 401}) + list({1, 2}) + QByteArray("old tail")) << true << 2 << 2 << true;
        QTest::newRow("single pair") << (list({400}) + list({1})) << true << 1 << 1 << true;
    }
    void damagedCalFilesAreRefused()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, readOk);
        QFETCH(int, wavelengths);
        QFETCH(int, coefficients);
        QFETCH(bool, loadOk);
        TestSandbox box;
        const QString path = box.path(QStringLiteral("calibration.cal"));
        writeTestFile(path, bytes);

        // Both lists start with one element. The expected sizes (0 where the first list fails)
        // show the reader replaces the caller's lists rather than appending to them.
        QList<double> wl = {1}, co = {1};
        QString error;
        QCOMPARE(readCalibrationFile(path, &wl, &co, &error), readOk);
        QCOMPARE(wl.size(), wavelengths);
        QCOMPARE(co.size(), coefficients);
        // Every format failure, whatever its cause, reports the same single format-error text.
        if (!readOk)
            QCOMPARE(error, QStringLiteral("辐射定标文件格式无效"));

        // The same bytes from a sequential device never allocate ahead either.
        QBuffer buffer(&bytes);
        // readCalibrationLists takes any QIODevice. Running it on a QBuffer holding the same bytes
        // checks the same outcome without a file, including the huge-count rows.
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        QList<double> bw, bc;
        QCOMPARE(readCalibrationLists(&buffer, &bw, &bc), readOk);

        // The map is preloaded with one entry, so a failed load can be seen to leave it untouched.
        CalibrationCoefficients map{{1.0, 1.0}};
        error.clear();
        QCOMPARE(loadCalibrationCalFile(path, &map, &error), loadOk);
        if (!loadOk) {
            QCOMPARE(error, QStringLiteral("辐射定标文件格式无效"));
            QCOMPARE(map, (CalibrationCoefficients{{1.0, 1.0}})); // untouched
        }
    }

    void duplicateWavelengthsKeepTheLaterCoefficient()
    {
        TestSandbox box;
        const QString path = box.path(QStringLiteral("dup.cal"));
        // Wavelength 400 appears twice, with coefficients 1 and then 3. Pairs are inserted in file
        // order, so 3 replaces 1.
        writeTestFile(path, list({400, 401, 400}) + list({1, 2, 3}));
        CalibrationCoefficients map;
        QVERIFY(loadCalibrationCalFile(path, &map));
        QCOMPARE(map, (CalibrationCoefficients{{400, 3}, {401, 2}}));
    }

    void unopenableAndUnwritableFiles()
    {
        TestSandbox box;
        const QString missing = box.path(QStringLiteral("none.cal"));
        QString error;
        QList<double> wl, co;
        // For a missing file, both the .cal and .csv paths give the same open-failure text, which
        // names the full path.
        QVERIFY(!readCalibrationFile(missing, &wl, &co, &error));
        QCOMPARE(error, QStringLiteral("无法打开文件：%1").arg(missing));
        CalibrationCoefficients map;
        QVERIFY(!loadCalibrationCoefficientsFile(missing, &map, &error));
        QCOMPARE(error, QStringLiteral("无法打开文件：%1").arg(missing));
        const QString missingCsv = box.path(QStringLiteral("none.csv"));
        QVERIFY(!loadCalibrationCoefficientsFile(missingCsv, &map, &error));
        QCOMPARE(error, QStringLiteral("无法打开文件：%1").arg(missingCsv));
        QList<CalibrationCsvRow> rows;
        // The row reader is called without an error pointer, and a missing file still makes it
        // return false.
        QVERIFY(!readCalibrationCsvRows(missingCsv, &rows));

        // A parent that is a plain file fails for root too.
        const QString blocker = box.path(QStringLiteral("blocker"));
        // The target's parent is a regular file, so the directory can never exist and both writers
        // must fail.
        writeTestFile(blocker, "x");
        const QString target = blocker + QStringLiteral("/calibration.cal");
        QVERIFY(!writeCalibrationFile(target, {400.0}, {1.0}, &error));
        QCOMPARE(error, QStringLiteral("无法写入文件：%1").arg(target));
        QVERIFY(!writeCalibrationCsv(blocker + QStringLiteral("/c.csv"), {{"1", "2"}}, &error));
        // The failed writes leave the blocking file's single byte exactly as it was.
        QCOMPARE(readTestFile(blocker), QByteArray("x"));
    }

    // Replacing a file leaves no temporary files behind and never appends.
    void writersReplaceTheWholeFile()
    {
        TestSandbox box;
        const QString dir = box.path(QStringLiteral("w"), true);
        const QString path = dir + QStringLiteral("/calibration.cal");
        // The first write stores 100 pairs; the second stores 2.
        QVERIFY(writeCalibrationFile(path, ramp(100, 400, 1), ramp(100, 1, 1)));
        QVERIFY(writeCalibrationFile(path, {400.0, 401.0}, {5.0, 6.0}));
        // 8 + 16 * 2 = 40 bytes shows the second write replaced the 100-pair file completely
        // instead of appending or leaving a tail.
        QCOMPARE(readTestFile(path).size(), 8 + 16 * 2);
        // Listing hidden files as well catches any temporary file left beside the target.
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("calibration.cal")});
    }

    void loadPicksTheReaderBySuffix_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");
        const QByteArray cal = list({400, 401}) + list({1, 2});
        const QByteArray csv = "400,1\n401,2\n";
        QTest::newRow("cal") << QStringLiteral("a.cal") << cal << true << QString();
        // Suffix matching ignores case, so .CAL and .CSV take the same readers as their lowercase
        // forms.
        QTest::newRow("CAL in capitals") << QStringLiteral("a.CAL") << cal << true << QString();
        QTest::newRow("CSV in capitals") << QStringLiteral("a.CSV") << csv << true << QString();
        // The error repeats the suffix as found. A name without a suffix gives the same message
        // with an empty suffix.
        QTest::newRow("txt") << QStringLiteral("a.txt") << csv << false << QStringLiteral("不支持的文件类型：txt");
        QTest::newRow("no suffix") << QStringLiteral("calibration") << cal << false << QStringLiteral("不支持的文件类型：");
        // A .csv name always goes to the CSV reader, even with binary .cal bytes. That reader
        // finds no numeric pair and reports the missing-data error.
        QTest::newRow("csv with cal bytes") << QStringLiteral("a.csv") << cal << false
                                            << QStringLiteral("CSV 文件中未找到有效的 波长,系数 数据");
    }
    void loadPicksTheReaderBySuffix()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        TestSandbox box;
        const QString path = box.path(name);
        writeTestFile(path, bytes);
        CalibrationCoefficients map;
        QString text;
        QCOMPARE(loadCalibrationCoefficientsFile(path, &map, &text), ok);
        if (ok)
            QCOMPARE(map, (CalibrationCoefficients{{400, 1}, {401, 2}}));
        else
            QCOMPARE(text, error);
    }

    void csvLoadTakesNumericPairsOnly()
    {
        TestSandbox box;
        const QString path = box.path(QStringLiteral("c.csv"));
        // After the BOM and the header line, the rows skipped are those with a non-numeric
        // coefficient, fewer than two fields, or a NaN or infinite value. A third field is ignored
        // and a trailing comma is tolerated. The last 400 row replaces any earlier value for 400.
        writeTestFile(path, QByteArray("\xEF\xBB\xBF") + "波长,系数\n"
                                " 400 , 1e-3 \n"
                                "401,abc\n"
                                "\n"
                                "   \n"
                                "402\n"
                                "nan,5\n"
                                "inf,6\n"
                                "405,nan\n"
                                "406,-inf\n"
                                "403,2e-3,extra\n"
                                "404.5,-7,\n"
                                "400,3e-3\n");
        CalibrationCoefficients map;
        QVERIFY(loadCalibrationCsvFile(path, &map));
        QCOMPARE(map, (CalibrationCoefficients{{400, 3e-3}, {403, 2e-3}, {404.5, -7}}));

        // Only header-like text lines and a blank line, so no pair is found and the load fails.
        writeTestFile(path, "波长,系数\nwavelength,coefficient\n\n");
        QString error;
        QVERIFY(!loadCalibrationCsvFile(path, &map, &error));
        QCOMPARE(error, QStringLiteral("CSV 文件中未找到有效的 波长,系数 数据"));
        // The map still holds the 3 entries from the earlier successful load.
        QCOMPARE(map.size(), 3); // untouched
    }

    // Import puts every line into the table as it stands, header included.
    void csvImportKeepsLinesAsTheyStand()
    {
        TestSandbox box;
        const QString path = box.path(QStringLiteral("c.csv"));
        // Each line becomes one row of its first two fields, kept with their spaces. A missing
        // field becomes an empty string, so the blank line gives two empty strings and "lonely"
        // gets an empty second field. Fields beyond the second, like the 3 in "401,2,3", are
        // dropped.
        writeTestFile(path, "波长,系数\n 400.00 ,1.0000e-03,\n\nlonely\n401,2,3\n");
        QList<CalibrationCsvRow> rows;
        QVERIFY(readCalibrationCsvRows(path, &rows));
        const QList<CalibrationCsvRow> expected = {
            {QStringLiteral("波长"), QStringLiteral("系数")},
            {QStringLiteral(" 400.00 "), QStringLiteral("1.0000e-03")},
            {QString(), QString()},
            {QStringLiteral("lonely"), QString()},
            {QStringLiteral("401"), QStringLiteral("2")},
        };
        QCOMPARE(rows, expected);
    }

    // Export: BOM, the table texts, a comma after each; loading it again
    // gives the values at their displayed precision.
    void csvExportRoundTrip()
    {
        TestSandbox box;
        const QString path = box.path(QStringLiteral("export.csv"));
        // Rows format wavelengths with two decimals and coefficients in scientific notation with
        // four decimals. For example, 400.004 becomes "400.00" and 1.23456e-3 becomes
        // "1.2346e-03".
        const CalibrationCoefficients map{{400.004, 1.23456e-3}, {401.5, -2.5e-12}, {402.0, 0.0}};
        const QList<CalibrationCsvRow> rows = calibrationCsvRows(map);
        // rows.first() is the lowest wavelength, because the map is ordered by key.
        QCOMPARE(rows.first(), (CalibrationCsvRow{QStringLiteral("400.00"), QStringLiteral("1.2346e-03")}));
        QVERIFY(writeCalibrationCsv(path, rows));
        QCOMPARE(readTestFile(path), QByteArray("\xEF\xBB\xBF"
                                                "400.00,1.2346e-03,\n"
                                                "401.50,-2.5000e-12,\n"
                                                "402.00,0.0000e+00,\n"));
        CalibrationCoefficients back;
        QVERIFY(loadCalibrationCsvFile(path, &back));
        // The reload parses the rounded texts, so 400.004 comes back as 400.0 and 1.23456e-3 as
        // 1.2346e-3.
        QCOMPARE(back, (CalibrationCoefficients{{400.0, 1.2346e-3}, {401.5, -2.5e-12}, {402.0, 0.0}}));
    }

    // A file about to be replaced is first copied into backup/<UTC time>/
    // beside it; a second backup within the same second gets its own folder.
    void backupBeforeReplacing()
    {
        TestSandbox box;
        const QString path = box.path(QStringLiteral("dev/calibration.cal"));
        QString backup;
        // With no file at the path, backup succeeds, leaves the backup path empty and creates no
        // backup folder.
        QVERIFY(backupCalibrationFile(path, &backup)); // nothing there: nothing to do
        QVERIFY(backup.isEmpty());
        QVERIFY(!QFileInfo::exists(box.path(QStringLiteral("dev/backup"))));

        writeTestFile(path, "first");
        QVERIFY(backupCalibrationFile(path, &backup));
        // The copy lies somewhere under dev/backup/, beside the original, and keeps the original
        // file name.
        QVERIFY2(QFileInfo(backup).absolutePath().startsWith(QFileInfo(box.path(QStringLiteral("dev/backup/"))).absoluteFilePath()),
                 qPrintable(backup));
        QCOMPARE(QFileInfo(backup).fileName(), QStringLiteral("calibration.cal"));
        QCOMPARE(readTestFile(backup), QByteArray("first"));
        writeTestFile(path, "second");
        QString again;
        QVERIFY(backupCalibrationFile(path, &again));
        // A second backup taken right away goes to a different path. Each copy keeps the content
        // the file had when it was taken.
        QVERIFY(again != backup);
        QCOMPARE(readTestFile(again), QByteArray("second"));
        QCOMPARE(readTestFile(backup), QByteArray("first"));

        // A folder that cannot be made: refused with the file named.
        writeTestFile(box.path(QStringLiteral("blocked/backup")), "a file where the folder goes");
        writeTestFile(box.path(QStringLiteral("blocked/calibration.cal")), "x");
        QString error;
        QVERIFY(!backupCalibrationFile(box.path(QStringLiteral("blocked/calibration.cal")), &backup, &error));
        QVERIFY(error.contains(QStringLiteral("calibration.cal")));
    }
};

ORV_TEST_GUILESS_MAIN(TestCalibrationFile)
#include "tst_calibrationfile.moc"
