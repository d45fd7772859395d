// The files of an EQE run: run names, the relay channel sequence, CSV
// quoting, the spectrum and results tables, one run's four files and the
// settings file.
#include "eqe/EqeEvaluation.h"
#include "eqe/EqeRunFiles.h"
#include "eqe/EqeSettingsFile.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

// Every written CSV is expected to start with these bytes, before its title line.
const QByteArray kBom = QByteArrayLiteral("\xEF\xBB\xBF");

// Expected titles and rows hold non-ASCII text, so they are compared as UTF-8 bytes.
QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

// A results table of `rows` rows as the page would fill it.
EqeTableSnapshot tableOf(int rows)
{
    // Built through the page's model and snapshot so the table matches a live run. Row i has
    // current density 25·(i+1) and setpoint 2.5 + i V. Every row has 2.5123 V and 0.5 mA measured,
    // and each row's time is one second after the row before.
    EQETableView model;
    for (int i = 0; i < rows; ++i) {
        EqePointFigures f;
        f.currentDensity = 25 * (i + 1);
        f.radiantFlux = 80.25;
        f.peakCounts = 1532.6;
        f.peakWavelengthNm = 532.4;
        f.luminance = 8696.2261;
        f.radiance = 12.7324;
        f.eqePercent = 6.7106;
        f.currentEfficiency = 34.7849;
        f.chromaticityX = 0.312;
        f.chromaticityY = 0.329;
        const QDateTime t(QDate(2026, 12, 13), QTime(5, 4, 9 + i, 7));
        model.append(new EqeResultRow(
            makeEqeResultRow(i, t, makeEqeSetpoint(EqeSourceMode::Voltage, 2.5 + i), 2.5123, 0.5, f)));
    }
    return snapshotEqeTable(&model);
}

EqeRunFilesInput finishedRun(const QString &experiment)
{
    // A finished two-step run. Of its five wavelengths the 400–700 nm window keeps 400, 500 and
    // 700. Each step has one column named by its setpoint. The name is built from prefix LED with
    // no relay channel.
    EqeRunFilesInput in;
    in.experimentPath = experiment;
    in.runName = makeEqeRunName("LED", 0, QDateTime(QDate(2026, 12, 13), QTime(5, 4, 9)));
    in.plotImage = QImage(40, 20, QImage::Format_RGB32);
    in.plotImage.fill(Qt::white);
    in.table = tableOf(2);
    in.stepWavelengths = {350, 400, 500, 700, 750};
    in.stepNames = {"2.50", "3.50"};
    in.stepPowerSpectra = {{1, 2, 3.14159, 4, 5}, {0, 0, 0, 0, 0}};
    in.stepDarkCorrectedSpectra = {{10.4, 20.4, 30.6, 40, 50}, {1, 2, 3, 4, 5}};
    in.windowStartNm = 400;
    in.windowEndNm = 700;
    return in;
}

int maxLevel(const QList<EqeLogLine> &log)
{
    // Gives the highest level in the log, or −1 when it is empty. The tests read level 1 as a
    // warning and level 2 as a failure.
    int level = -1;
    for (const EqeLogLine &l : log)
        level = std::max(level, l.level);
    return level;
}

QString logText(const QList<EqeLogLine> &log)
{
    // One line per entry (level, then source, then text), shown when a check fails.
    QStringList lines;
    for (const EqeLogLine &l : log)
        lines << QStringLiteral("%1 %2 %3").arg(l.level).arg(l.source, l.text);
    return lines.join('\n');
}

} // namespace

class TestEqeFiles : public QObject
{
    Q_OBJECT
private slots:
    void runNames_data()
    {
        // Channels 1 to 16 name the run R<n>, while 0 and 17 fall back to EQE. The time part is a
        // two-digit year, month and day, then hour, minute and second. A trimmed prefix goes first
        // with a dash, and a % in it stays as typed.
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<int>("channel");
        QTest::addColumn<QString>("name");
        QTest::newRow("relay channel") << "" << 3 << "R3-261213-050409";
        QTest::newRow("no channel") << "" << 0 << "EQE-261213-050409";
        QTest::newRow("channel 17") << "" << 17 << "EQE-261213-050409";
        QTest::newRow("channel 16") << "" << 16 << "R16-261213-050409";
        QTest::newRow("prefix trimmed, first") << "  LED A " << 3 << "LED A-R3-261213-050409";
        QTest::newRow("percent kept") << "%1x" << 0 << "%1x-EQE-261213-050409";
    }
    void runNames()
    {
        QFETCH(QString, prefix);
        QFETCH(int, channel);
        QFETCH(QString, name);
        QCOMPARE(makeEqeRunName(prefix, channel, QDateTime(QDate(2026, 12, 13), QTime(5, 4, 9))), name);
    }

    // A run name any of whose four files is already in the folder is not
    // used again: the next free number goes behind it.
    void freeRunNames_data()
    {
        // A name one character short and a journal file don't count. A picture, a table, either
        // spectra file, or even a folder with a run file's name does. Numbers are tried from 2
        // upward and the first free one wins: -2 is taken by its -sd file, so -3 is chosen before
        // the existing -4.
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("name");
        QTest::newRow("nothing there") << QStringList{"EQE-261213-050409-journal.csv", "EQE-261213-05040.csv"}
                                       << "EQE-261213-050409";
        QTest::newRow("picture") << QStringList{"EQE-261213-050409.png"} << "EQE-261213-050409-2";
        QTest::newRow("table") << QStringList{"EQE-261213-050409.csv"} << "EQE-261213-050409-2";
        QTest::newRow("power spectra") << QStringList{"EQE-261213-050409-power.csv"} << "EQE-261213-050409-2";
        QTest::newRow("dark-corrected spectra") << QStringList{"EQE-261213-050409-sd.csv"} << "EQE-261213-050409-2";
        QTest::newRow("folder of the name") << QStringList{"EQE-261213-050409.csv/"} << "EQE-261213-050409-2";
        QTest::newRow("first two taken")
            << QStringList{"EQE-261213-050409.csv", "EQE-261213-050409-2-sd.csv", "EQE-261213-050409-4.csv"}
            << "EQE-261213-050409-3";
    }
    void freeRunNames()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, name);
        QTemporaryDir dir;
        for (const QString &file : present) {
            // Entries ending in a slash are made as folders, the others as files.
            if (file.endsWith('/'))
                QVERIFY(QDir(dir.path()).mkpath(file));
            else
                writeTestFile(dir.filePath(file), "earlier run");
        }
        QCOMPARE(freeEqeRunName(dir.path(), "EQE-261213-050409", eqeRunFileSuffixes()), name);
        // The journal is named on its own: only an earlier journal counts.
        const bool journalThere = present.contains("EQE-261213-050409-journal.csv");
        // With only the journal suffix, run files never block the name.
        QCOMPARE(freeEqeRunName(dir.path(), "EQE-261213-050409", {"-journal.csv"}),
                 journalThere ? QString("EQE-261213-050409-2") : QString("EQE-261213-050409"));
    }

    void filePrefix()
    {
        // Leading and trailing spaces go. Separators, reserved and control characters become
        // underscores, and trailing dots and spaces are dropped, so a/b:c. . gives a_b_c. The
        // result is capped at 64 characters, and a name of only dots and spaces becomes empty.
        QCOMPARE(sanitizeEqeFilePrefix("  a/b:c. ."), QString("a_b_c"));
        QCOMPARE(sanitizeEqeFilePrefix(QString("x<>\"\\|?*\x01y")), QString("x________y"));
        QCOMPARE(sanitizeEqeFilePrefix(QString(70, 'q')), QString(64, 'q'));
        QCOMPARE(sanitizeEqeFilePrefix(" . "), QString());
    }

    void channelSequence()
    {
        ProbeChannelSequence s;
        QVERIFY(!s.isActive());
        QCOMPARE(s.current(), 0);
        // setChannels keeps only 1 to 16, drops duplicates and sorts, then starts at the lowest; 0
        // and 17 are dropped.
        QVERIFY(s.setChannels({5, 3, 5, 0, 17, 16}));
        QCOMPARE(s.channels(), (QList<int>{3, 5, 16}));
        QCOMPARE(s.current(), 3);
        QVERIFY(s.next());
        QCOMPARE(s.current(), 5);
        QVERIFY(s.next());
        QCOMPARE(s.current(), 16);
        // Past the last channel next() returns false and the sequence ends, with current 0 and
        // position −1.
        QVERIFY(!s.next());
        QCOMPARE(s.current(), 0);
        QVERIFY(!s.isActive());
        QCOMPARE(s.position(), -1);

        QVERIFY(s.setChannels({1, 2}));
        // reset() stops the sequence but keeps its channels, and next() does not restart it.
        s.reset();
        QVERIFY(!s.isActive());
        QCOMPARE(s.channels(), (QList<int>{1, 2}));
        QVERIFY(!s.next());

        // A list with no usable channel is refused and leaves the sequence stopped.
        QVERIFY(!s.setChannels({0, 20}));
        QVERIFY(!s.next());
        QCOMPARE(s.current(), 0);
    }

    void csvQuoting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("quoted");
        // A field is quoted when it holds a quote, comma, line feed or carriage return, and inner
        // quotes are doubled; empty and plain fields stay as they are.
        QTest::newRow("quote") << "a\"b" << "\"a\"\"b\"";
        QTest::newRow("comma") << "1,5" << "\"1,5\"";
        QTest::newRow("plain") << "1.5" << "1.5";
        QTest::newRow("line feed") << "a\nb" << "\"a\nb\"";
        QTest::newRow("carriage return") << "a\rb" << "\"a\rb\"";
        QTest::newRow("empty") << "" << "";
    }
    void csvQuoting()
    {
        QFETCH(QString, text);
        QFETCH(QString, quoted);
        QCOMPARE(csvEscape(text), quoted);
    }

    void spectrumTableBytes()
    {
        // Each row ends in a comma, the title line starts with an empty cell, and a name holding a
        // comma is quoted. With 3 decimals, 1.23456 gives 1.235 and 1e6 stays 1000000.000, with no
        // exponent.
        SpectrumCsvTable t;
        t.wavelengths = {400, 450.5, 500, 900, 600, 650};
        t.columnNames = {"1.50", "a,b"};
        t.columns = {{1, 1.23456, 2, 9, 3.0004, 8}, {7, 0.0004, 12.5, 9, 1e6, 8}};
        QString error = "stale";
        // The first to the last wavelength inside the range; 900 in between is skipped.
        QCOMPARE(spectrumCsvBytes(t, 450, 600, 3, &error),
                 kBom + ",1.50,\"a,b\",\n"
                        "450.5,1.235,0.000,\n"
                        "500,2.000,12.500,\n"
                        "600,3.000,1000000.000,\n");
        QVERIFY(error.isEmpty());
        // Both range ends are inclusive, and precision 0 drops the decimal point.
        QCOMPARE(spectrumCsvBytes(t, 600, 600, 0), kBom + ",1.50,\"a,b\",\n600,3,1000000,\n");
        // 400 and 600 fall outside 450–550, so only the 500 row is written.
        QCOMPARE(spectrumCsvBytes({{400, 500, 600}, {"s"}, {{1, 2, 3}}}, 450, 550, 1), kBom + ",s,\n500,2.0,\n");
        // Wavelengths in their shortest form up to 15 significant digits.
        QCOMPARE(spectrumCsvBytes({{380.123456789012345, 1e-7}, {"s"}, {{1, 2}}}, 0, 1000, 0),
                 kBom + ",s,\n380.123456789012,1,\n1e-07,2,\n");
    }

    void spectrumTableChecks_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<int>("precision");
        QTest::addColumn<QList<double>>("wavelengths");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("columns");
        QTest::addColumn<QString>("error");
        const QList<double> w = {400, 500, 600};
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // Each row breaks one rule. The precision-16 row also has no samples yet still reports the
        // precision, so precision is checked before emptiness. Both −1 and 16 are refused.
        QTest::newRow("path") << "" << 0.0 << 1.0 << 3 << w << QStringList{"a"} << 1 << "Output path is empty.";
        QTest::newRow("range reversed") << "f" << 2.0 << 1.0 << 3 << w << QStringList{"a"} << 1
                                        << "Wavelength range is invalid.";
        QTest::newRow("range nan") << "f" << nan << 1.0 << 3 << w << QStringList{"a"} << 1
                                   << "Wavelength range is invalid.";
        QTest::newRow("precision 16") << "f" << 0.0 << 1.0 << 16 << QList<double>{} << QStringList{} << 0
                                      << "Spectrum value precision is invalid.";
        QTest::newRow("precision -1") << "f" << 0.0 << 1.0 << -1 << w << QStringList{"a"} << 1
                                      << "Spectrum value precision is invalid.";
        QTest::newRow("empty") << "f" << 0.0 << 1.0 << 3 << QList<double>{} << QStringList{"a"} << 1
                               << "Spectrum table is empty.";
        QTest::newRow("names") << "f" << 0.0 << 1.0 << 3 << w << QStringList{"a", "b"} << 3
                               << "Column name count does not match spectrum column count.";
        QTest::newRow("column length") << "f" << 0.0 << 1.0 << 3 << QList<double>{400, 500} << QStringList{"a"}
                                       << 1 << "Spectrum column length does not match wavelength length.";
        QTest::newRow("wavelength nan") << "f" << 0.0 << 1000.0 << 3 << QList<double>{400, nan, 600}
                                        << QStringList{"a"} << 1 << "Wavelength data contains a non-finite value.";
        QTest::newRow("outside") << "f" << 700.0 << 800.0 << 3 << w << QStringList{"a"} << 1
                                 << "No wavelength samples fall inside the configured range.";
    }
    void spectrumTableChecks()
    {
        QFETCH(QString, path);
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(int, precision);
        QFETCH(QList<double>, wavelengths);
        QFETCH(QStringList, names);
        QFETCH(int, columns);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString target = path.isEmpty() ? QString() : dir.filePath(path);
        // An existing target is filled first so each refusal can be shown to leave it untouched.
        if (!target.isEmpty())
            writeTestFile(target, "earlier");
        SpectrumCsvTable t;
        t.wavelengths = wavelengths;
        t.columnNames = names;
        for (int i = 0; i < columns; ++i)
            t.columns << QList<double>(3, 1.0);
        QString text = "stale";
        QVERIFY(!writeSpectrumCsv(target, t, min, max, precision, &text));
        QCOMPARE(text, error);
        if (!target.isEmpty())
            QCOMPARE(readTestFile(target), QByteArray("earlier"));
    }

    // A target that cannot be replaced reports the failure and keeps the
    // earlier content; a good write replaces it whole.
    void spectrumTableWrites()
    {
        QTemporaryDir dir;
        const SpectrumCsvTable t {{400, 500}, {"a"}, {{1, 2}}};
        QString error;
        // A missing folder is not created, so the write fails with this message.
        QVERIFY(!writeSpectrumCsv(dir.filePath("missing/x.csv"), t, 0, 1000, 1, &error));
        QCOMPARE(error, QString("Unable to open spectrum CSV for writing."));
        // A folder holding the target's name cannot be replaced, and it must survive the failed
        // write.
        QDir(dir.path()).mkdir("taken.csv");
        QVERIFY(!writeSpectrumCsv(dir.filePath("taken.csv"), t, 0, 1000, 1, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(QFileInfo(dir.filePath("taken.csv")).isDir());

        const QString path = dir.filePath("s.csv");
        writeTestFile(path, "earlier content that is longer than the new one......");
        // The longer earlier content must leave no tail behind after the shorter write.
        QVERIFY(writeSpectrumCsv(path, t, 0, 1000, 1, &error));
        QVERIFY(error.isEmpty());
        QCOMPARE(readTestFile(path), kBom + ",a,\n400,1.0,\n500,2.0,\n");
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"s.csv"}); // no temporary left
    }

    void resultTableBytes()
    {
        const QString titles = "schema_version,序号,时间,源,设定值,单位,测量电压(V),测量电流(mA),电流密度(mA/cm²),"
                               "辐射通量(uW),峰强(counts),峰值波长(nm),亮度(cd/m2),辐亮度(W/(sr*m²)),EQE(%),"
                               "CE(cd/A),\"色品坐标(x,y)\"\n";
        // An empty table gives only the title line; the first column is schema version 4, and the
        // title holding a comma is quoted.
        QCOMPARE(eqeTableCsvBytes(tableOf(0)), kBom + utf8(titles));
        // Row numbers count from 1, and the time uses a space and milliseconds. The setpoint has 3
        // decimals, voltage 6, and current and current density 9. Peak counts have none (1532.6
        // gives 1533), the remaining figures have 3, and the chromaticity pair is one quoted
        // field.
        QCOMPARE(eqeTableCsvBytes(tableOf(2)),
                 kBom + utf8(titles)
                     + utf8("4,1,2026-12-13 05:04:09.007,电压,2.500,V,2.512300,0.500000000,25.000000000,80.250,1533,"
                            "532.400,8696.226,12.732,6.711,34.785,\"0.312, 0.329\"\n"
                            "4,2,2026-12-13 05:04:10.007,电压,3.500,V,2.512300,0.500000000,50.000000000,80.250,1533,"
                            "532.400,8696.226,12.732,6.711,34.785,\"0.312, 0.329\"\n"));
    }

    // A finished run leaves its four files; the spectra files hold the
    // window's wavelengths only.
    void finishedRunFiles()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("data"));
        const EqeRunFilesInput in = finishedRun(dir.path());
        // saveEqeRunFiles puts every file under the experiment's data folder, named from the run
        // name; a clean run logs nothing.
        const EqeRunFilesResult r = saveEqeRunFiles(in);
        QVERIFY2(r.success, qPrintable(logText(r.log)));
        QVERIFY(r.pictureSaved && r.tableSaved && r.powerSaved && r.darkCorrectedSaved);
        QVERIFY2(r.log.isEmpty(), qPrintable(logText(r.log)));
        const QString base = dir.path() + "/data/LED-EQE-261213-050409";
        QCOMPARE(r.basePath, base);
        QCOMPARE(QImage(base + ".png").size(), QSize(40, 20));
        QCOMPARE(readTestFile(base + ".csv"), eqeTableCsvBytes(in.table));
        // The power file keeps 3 decimals (3.14159 gives 3.142), while the dark-corrected file
        // rounds to whole numbers (20.4 gives 20, 30.6 gives 31). Both drop 350 and 750, which lie
        // outside the window.
        QCOMPARE(readTestFile(base + "-power.csv"),
                 kBom + ",2.50,3.50,\n400,2.000,0.000,\n500,3.142,0.000,\n700,4.000,0.000,\n");
        QCOMPARE(readTestFile(base + "-sd.csv"), kBom + ",2.50,3.50,\n400,20,2,\n500,31,3,\n700,40,4,\n");
        // Exactly four files: the picture, the table and the two spectra files.
        QCOMPARE(QDir(dir.filePath("data")).entryList(QDir::Files).size(), 4);
    }

    // A picture that could not be grabbed costs the picture only: the data
    // files are written and kept, the run counts as saved, the operator is
    // warned.
    void missingPictureKeepsData()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("data"));
        EqeRunFilesInput in = finishedRun(dir.path());
        // A null image stands for a plot that could not be grabbed.
        in.plotImage = QImage();
        const EqeRunFilesResult r = saveEqeRunFiles(in);
        QVERIFY(r.success);
        QVERIFY(!r.pictureSaved);
        QCOMPARE(maxLevel(r.log), 1);
        QCOMPARE(r.log.size(), 1);
        // The single warning names the picture path that was not written.
        QVERIFY(r.log.first().text.contains(r.basePath + ".png"));
        QVERIFY(!QFileInfo::exists(r.basePath + ".png"));
        for (const char *suffix : {".csv", "-power.csv", "-sd.csv"})
            QVERIFY(QFileInfo::exists(r.basePath + suffix));
    }

    // A run that failed part way: what was written stays, the failure is
    // reported at level 2 naming the run, and nothing claims success.
    void partlyFailedRunFiles()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("data"));
        EqeRunFilesInput in = finishedRun(dir.path());
        // The dark-corrected spectra never came: the lists disagree.
        in.stepDarkCorrectedSpectra.removeLast();
        // And the power file's name is taken by a folder: its write fails.
        const QString base = dir.path() + "/data/LED-EQE-261213-050409";
        QVERIFY(QDir().mkpath(base + "-power.csv"));
        const EqeRunFilesResult r = saveEqeRunFiles(in);
        QVERIFY(!r.success);
        QVERIFY(r.pictureSaved && r.tableSaved);
        QVERIFY(!r.powerSaved && !r.darkCorrectedSaved);
        QCOMPARE(maxLevel(r.log), 2);
        // The last log line is the level-2 summary naming the run's base path; the spectrum
        // failure appears earlier in the log.
        QCOMPARE(r.log.last().text, QString("测量文件保存失败: %1").arg(base));
        QVERIFY(logText(r.log).contains("光谱CSV保存失败: "));
        QVERIFY(QFileInfo::exists(base + ".png"));
        QCOMPARE(readTestFile(base + ".csv"), eqeTableCsvBytes(in.table));
        // The mismatched dark-corrected lists leave no -sd file at all.
        QVERIFY(!QFileInfo::exists(base + "-sd.csv"));

        // A run with no steps at all: the table is kept, the run is not saved.
        EqeRunFilesInput empty = finishedRun(dir.path());
        // A different run name keeps this run's files apart from the files written above.
        empty.runName = "EMPTY";
        empty.table = tableOf(0);
        empty.stepWavelengths.clear();
        const EqeRunFilesResult e = saveEqeRunFiles(empty);
        QVERIFY(!e.success);
        QVERIFY(e.tableSaved);
        // Without samples the run fails, even though its title-only table is written.
        QCOMPARE(e.log.last().level, 2);
    }

    // Without an experiment nothing is written anywhere (least of all at the
    // file-system root) and a run is refused before it starts.
    void noExperiment()
    {
        EqeRunFilesInput in = finishedRun(QString());
        // An empty experiment path yields no base path, so no file is attempted and nothing lands
        // under /data at the root.
        const EqeRunFilesResult r = saveEqeRunFiles(in);
        QVERIFY(!r.success);
        QVERIFY(r.basePath.isEmpty());
        QVERIFY(!r.pictureSaved && !r.tableSaved);
        QCOMPARE(maxLevel(r.log), 2);
        QVERIFY(!QFileInfo::exists("/data/" + in.runName + ".csv"));

        QString folder = "stale";
        QString message;
        // A blank path is refused, and the folder output is cleared rather than left stale.
        QVERIFY(!prepareEqeDataFolder("  ", &folder, &message));
        QVERIFY(folder.isEmpty());
        QVERIFY(message.contains("请先新建或打开实验"));
        QTemporaryDir dir;
        // A missing experiment folder is refused, not created.
        QVERIFY(!prepareEqeDataFolder(dir.filePath("gone"), &folder, &message));
        QVERIFY(message.contains("实验目录不存在"));
        // An existing experiment gets its data subfolder created, and the message is cleared.
        QVERIFY(prepareEqeDataFolder(dir.path(), &folder, &message));
        QVERIFY(message.isEmpty());
        QCOMPARE(folder, dir.filePath("data"));
        QVERIFY(QFileInfo(folder).isDir());
    }

    // ---------------------------------------------------------- settings file

    void settingsWithoutFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("config/setting_eqe.ini");
        EqeSettings current;
        current.sweep.sourceMode = EqeSourceMode::Current;
        // With no file the defaults are used, while the source mode comes from the settings passed
        // in.
        const EqeSettingsLoadResult r = loadEqeSettingsFile(path, current);
        QVERIFY(!r.legacyConverted);
        QCOMPARE(r.settings.fields.area, QString("4"));
        QCOMPARE(r.settings.fields.startWavelength, QString("380"));
        QCOMPARE(r.settings.fields.endWavelength, QString("760"));
        QCOMPARE(r.settings.fields.irraThreshold, QString("10"));
        QCOMPARE(r.settings.sweep.endV, 5.0);
        QCOMPARE(r.settings.sweep.endmA, 20.0);
        QCOMPARE(r.settings.sweep.sourceMode, EqeSourceMode::Current);
        QVERIFY(!QFileInfo::exists(path)); // loading writes nothing
        // Loading creates the config folder even though it writes no file.
        QVERIFY(QFileInfo(dir.filePath("config")).isDir());
    }

    void settingsSaveBytes()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("config/setting_eqe.ini");
        // The file starts in the older form, with keys and a section the EQE settings do not own.
        writeTestFile(path, "[EQE]\nStartVoltage=1\nOther=kept\n\n[Elsewhere]\nx=1\n");
        EqeSettings s;
        s.sweep.startV = 0.5;
        s.sweep.stepmA = 0.25;
        s.fields.area = "4.5";
        s.fields.irraThreshold = "12";
        s.fields.filePre1 = "LED A";
        s.fields.startWavelength = "400";
        QString error = "stale";
        // Known keys are written in sorted order, and defaults fill the rest (StepV 0.1, EndV 5,
        // EndmA 20). The older StartVoltage is dropped, while Other and the Elsewhere section are
        // kept and SchemaVersion 2 is added. Without the wavelength flag StartWavelength is left
        // out although it is set.
        QVERIFY(saveEqeSettingsFile(path, s, false, &error));
        QVERIFY(error.isEmpty());
        QCOMPARE(QString::fromUtf8(readTestFile(path)),
                 QString("[EQE]\n"
                         "Area=4.5\n"
                         "CurrentSource\\EndmA=20\n"
                         "CurrentSource\\PresentmA=0\n"
                         "CurrentSource\\StartmA=0\n"
                         "CurrentSource\\StepmA=0.25\n"
                         "FilePre1=LED A\n"
                         "FilePre2=\n"
                         "FilePre3=\n"
                         "IrraThreshold=12\n"
                         "Other=kept\n"
                         "SchemaVersion=2\n"
                         "SourceMode=voltage\n"
                         "VoltageSource\\EndV=5\n"
                         "VoltageSource\\PresentV=0\n"
                         "VoltageSource\\StartV=0.5\n"
                         "VoltageSource\\StepV=0.1\n"
                         "\n"
                         "[Elsewhere]\n"
                         "x=1\n"));

        // The save button's save writes the wavelength window as well.
        QVERIFY(saveEqeSettingsFile(path, s, true, &error));
        const QString text = QString::fromUtf8(readTestFile(path));
        // The window end, never set here, is written with its default of 760.
        QVERIFY(text.contains("StartWavelength=400\n"));
        QVERIFY(text.contains("EndWavelength=760\n"));

        // A file that cannot be written is reported, never "saved".
        writeTestFile(dir.filePath("plain"), "x");
        // The parent is a plain file, so the folder cannot exist; the error names the file.
        QVERIFY(!saveEqeSettingsFile(dir.filePath("plain/setting_eqe.ini"), s, true, &error));
        QVERIFY(error.contains("setting_eqe.ini"));
    }

    // The older voltage-only form is converted while loading and written
    // back at once in the current form.
    void settingsLegacyConversion()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("config/setting_eqe.ini");
        writeTestFile(path, "[EQE]\nStartVoltage=1\nEndVoltage=3\nStepVoltage=0.5\nArea=9\nFilePre1=p1\n"
                            "IrraThreshold=25\n");
        // Older keys map onto the voltage source, PresentV takes the start value 1, and the
        // current source keeps its defaults. The file is rewritten at once in the current form.
        const EqeSettingsLoadResult r = loadEqeSettingsFile(path, EqeSettings());
        QVERIFY(r.legacyConverted);
        QVERIFY(r.error.isEmpty());
        QCOMPARE(r.settings.sweep.startV, 1.0);
        QCOMPARE(r.settings.sweep.endV, 3.0);
        QCOMPARE(r.settings.sweep.stepV, 0.5);
        QCOMPARE(r.settings.sweep.presentV, 1.0);
        QCOMPARE(r.settings.sweep.endmA, 20.0);
        QCOMPARE(r.settings.fields.area, QString("9"));
        QCOMPARE(r.settings.fields.irraThreshold, QString("25"));
        QCOMPARE(r.settings.fields.filePre1, QString("p1"));
        QCOMPARE(QString::fromUtf8(readTestFile(path)),
                 QString("[EQE]\n"
                         "Area=9\n"
                         "CurrentSource\\EndmA=20\n"
                         "CurrentSource\\PresentmA=0\n"
                         "CurrentSource\\StartmA=0\n"
                         "CurrentSource\\StepmA=0.1\n"
                         "FilePre1=p1\n"
                         "IrraThreshold=25\n"
                         "SchemaVersion=2\n"
                         "SourceMode=voltage\n"
                         "VoltageSource\\EndV=3\n"
                         "VoltageSource\\PresentV=1\n"
                         "VoltageSource\\StartV=1\n"
                         "VoltageSource\\StepV=0.5\n"));

        // Loaded again it is the current form: nothing converted, nothing written.
        const QByteArray before = readTestFile(path);
        const EqeSettingsLoadResult again = loadEqeSettingsFile(path, EqeSettings());
        QVERIFY(!again.legacyConverted);
        QCOMPARE(again.settings.sweep.stepV, 0.5);
        QCOMPARE(readTestFile(path), before);
    }

    void settingsReadRules()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("setting_eqe.ini");
        writeTestFile(path, "[EQE]\nSchemaVersion=2\nSourceMode=current\nStartVoltage=7\n"
                            "VoltageSource\\StepV=abc\nVoltageSource\\EndV=inf\nCurrentSource\\StartmA=2.5\n"
                            "FilePre2=keep me\n");
        EqeSettings current;
        current.sweep.sourceMode = EqeSourceMode::Voltage;
        current.fields.filePre1 = "typed";
        // SchemaVersion 2 marks the current form, so StartVoltage is ignored. Unreadable abc and
        // inf fall back to the defaults 0.1 and 5. Keys absent from the file, FilePre1 here, keep
        // what the page passed in.
        const EqeSettingsLoadResult r = loadEqeSettingsFile(path, current);
        QVERIFY(!r.legacyConverted);
        QCOMPARE(r.settings.sweep.sourceMode, EqeSourceMode::Voltage); // the file's mode is not applied
        QCOMPARE(r.settings.sweep.startV, 0.0);                        // the older key is ignored
        QCOMPARE(r.settings.sweep.stepV, 0.1);
        QCOMPARE(r.settings.sweep.endV, 5.0);
        QCOMPARE(r.settings.sweep.startmA, 2.5);
        QCOMPARE(r.settings.fields.filePre1, QString("typed"));
        QCOMPARE(r.settings.fields.filePre2, QString("keep me"));

        // The next save removes the older key and writes the page's mode.
        QVERIFY(saveEqeSettingsFile(path, r.settings, false));
        const QString text = QString::fromUtf8(readTestFile(path));
        QVERIFY(!text.contains("StartVoltage"));
        QVERIFY(text.contains("SourceMode=voltage\n"));
        QVERIFY(text.contains("FilePre2=keep me\n"));
    }

    // Values no sweep and no measurement can use, as old lab PCs, other
    // programs and disk errors leave them: each refused by its key, the
    // default used, and the file left as it is until the operator saves.
    void settingsHostileValues_data()
    {
        // Refused keys are expected in the order listed: older keys by their old names, current
        // ones with a slash. Kept as usable: StartV 2, PresentmA 12, StartV −1100, StepV 1e-6,
        // EndmA 10000 and threshold 0. Refused: 1e308, 1e-308 and 1e400, NaN and infinities, zero
        // or negative steps, PresentV −2000, area 0, text, and threshold −5.
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("refused");
        QTest::newRow("older form, absurd end and step")
            << QByteArray("[EQE]\nStartVoltage=1.5\nEndVoltage=1e308\nStepVoltage=1e-308\nArea=9\n")
            << QStringList {"EndVoltage", "StepVoltage"};
        QTest::newRow("current form, every kind of refusal")
            << QByteArray("[EQE]\nSchemaVersion=2\nVoltageSource\\StartV=2\nVoltageSource\\EndV=1e+308\n"
                          "VoltageSource\\StepV=1e-308\nVoltageSource\\PresentV=-2000\n"
                          "CurrentSource\\StartmA=nan\nCurrentSource\\EndmA=-inf\nCurrentSource\\StepmA=0\n"
                          "CurrentSource\\PresentmA=12\nArea=0\nStartWavelength=abc\nEndWavelength=1e400\n"
                          "IrraThreshold=-5\nFilePre1=kept\n")
            << QStringList {"VoltageSource/EndV", "VoltageSource/StepV",    "VoltageSource/PresentV",
                            "CurrentSource/StartmA", "CurrentSource/EndmA", "CurrentSource/StepmA",
                            "Area",               "StartWavelength",     "EndWavelength",
                            "IrraThreshold"};
        QTest::newRow("negative step") << QByteArray("[EQE]\nSchemaVersion=2\nVoltageSource\\StepV=-0.1\n")
                                       << QStringList {"VoltageSource/StepV"};
        QTest::newRow("usable extremes") << QByteArray("[EQE]\nSchemaVersion=2\nVoltageSource\\StartV=-1100\n"
                                                       "VoltageSource\\StepV=1e-6\nCurrentSource\\EndmA=10000\n"
                                                       "IrraThreshold=0\n")
                                         << QStringList {};
    }
    void settingsHostileValues()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, refused);
        QTemporaryDir dir;
        const QString path = dir.filePath("config/setting_eqe.ini");
        writeTestFile(path, file);
        const EqeSettingsLoadResult r = loadEqeSettingsFile(path, EqeSettings());
        QCOMPARE(r.refusedKeys, refused);
        const EqeSettings defaults;
        // Nothing refused reaches the settings; what was usable does.
        for (const QString &key : refused) {
            if (key.endsWith("EndV") || key == "EndVoltage")
                QCOMPARE(r.settings.sweep.endV, defaults.sweep.endV);
            if (key.endsWith("StepV") || key == "StepVoltage")
                QCOMPARE(r.settings.sweep.stepV, defaults.sweep.stepV);
            if (key.endsWith("StartmA"))
                QCOMPARE(r.settings.sweep.startmA, defaults.sweep.startmA);
            if (key.endsWith("EndmA"))
                QCOMPARE(r.settings.sweep.endmA, defaults.sweep.endmA);
            if (key == "Area")
                QCOMPARE(r.settings.fields.area, defaults.fields.area);
            if (key == "EndWavelength")
                QCOMPARE(r.settings.fields.endWavelength, defaults.fields.endWavelength);
            if (key == "IrraThreshold")
                QCOMPARE(r.settings.fields.irraThreshold, defaults.fields.irraThreshold);
        }
        // Whatever was refused, every sweep value ends finite and within ±10000.
        for (double v : {r.settings.sweep.startV, r.settings.sweep.endV, r.settings.sweep.stepV,
                         r.settings.sweep.presentV, r.settings.sweep.startmA, r.settings.sweep.endmA,
                         r.settings.sweep.stepmA, r.settings.sweep.presentmA})
            QVERIFY(std::isfinite(v) && std::abs(v) <= 10000);
        // In the older form the usable start 1.5 is kept, the present value follows it, and area 9
        // survives beside the refused end and step.
        if (QTest::currentDataTag() == QLatin1String("older form, absurd end and step")) {
            QCOMPARE(r.settings.sweep.startV, 1.5);
            QCOMPARE(r.settings.sweep.presentV, 1.5);
            QCOMPARE(r.settings.fields.area, QString("9"));
        }
        // With nothing refused, the extremes are kept as written, and the notice and rewrite
        // checks below don't apply.
        if (refused.isEmpty()) {
            QCOMPARE(r.settings.sweep.startV, -1100.0);
            QCOMPARE(r.settings.sweep.stepV, 1e-6);
            return;
        }
        // The file is not rewritten: what the operator finds is what was there.
        QVERIFY(!r.legacyConverted);
        // A refusal blocks the older form's conversion and rewrite, so the file stays the same
        // byte for byte.
        QCOMPARE(readTestFile(path), file);
        // The operator's line names the file and every refused key.
        const QString notice = eqeSettingsRefusedText(path, r.refusedKeys);
        // The notice shows the path with native separators.
        QVERIFY2(notice.contains(QDir::toNativeSeparators(path)), qPrintable(notice));
        for (const QString &key : refused)
            QVERIFY2(notice.contains(key), qPrintable(notice));

        // The operator's save writes the current form with usable values.
        QVERIFY(saveEqeSettingsFile(path, r.settings, true));
        const EqeSettingsLoadResult again = loadEqeSettingsFile(path, EqeSettings());
        QVERIFY(again.refusedKeys.isEmpty());
        QVERIFY(!readTestFile(path).contains("1e+308"));
        QVERIFY(!readTestFile(path).contains("StepVoltage"));
    }

    // ---------------------------------------------------------- run journal

    void journalLines()
    {
        const EqeTableSnapshot table = tableOf(2);
        EqeJournalPoint p;
        p.titles = table.headers;
        p.cells = table.rows.at(1);
        p.wavelengths = {350, 400, 500.25, 700, 750};
        p.power = {1, 2, 3.14159, 4, 5};
        p.darkCorrected = {10.4, 20.4, 30.6, 40, std::nan("")};
        p.windowStartNm = 400;
        p.windowEndNm = 700;
        // Title columns follow the table's titles, then one P_ and one SD_ column per wavelength
        // inside the 400–700 window, each named in shortest form (500.25).
        const QString header = QString::fromUtf8(eqeJournalHeader(p));
        QVERIFY(header.startsWith("schema_version,序号,时间,"));
        QVERIFY(header.contains("\"色品坐标(x,y)\",P_400,P_500.25,P_700,SD_400,SD_500.25,SD_700\n"));
        // Power values have 3 decimals and dark-corrected ones none (20.4 gives 20, 30.6 gives
        // 31). The NaN at 750 lies outside the window and is never written.
        const QString line = QString::fromUtf8(eqeJournalLine(p));
        QVERIFY2(line.startsWith("4,2,2026-12-13 05:04:10.007,"), qPrintable(line));
        QVERIFY2(line.endsWith(",\"0.312, 0.329\",2.000,3.142,4.000,20,31,40\n"), qPrintable(line));

        // Outside the window nothing but the row.
        p.windowStartNm = 800;
        p.windowEndNm = 900;
        QVERIFY(QString::fromUtf8(eqeJournalLine(p)).endsWith(",\"0.312, 0.329\"\n"));
    }

    void journalOnDisk()
    {
        QTemporaryDir dir;
        // The journal path is the run name plus -journal.csv, inside the given folder.
        const QString path = EqeRunJournal::pathFor(dir.path(), "EQE-261213-050409");
        QCOMPARE(path, dir.filePath("EQE-261213-050409-journal.csv"));
        writeTestFile(path, "an older journal of that name");
        const EqeTableSnapshot table = tableOf(2);
        EqeJournalPoint p;
        p.titles = table.headers;
        p.wavelengths = {400, 500};
        p.power = {1, 2};
        p.darkCorrected = {3, 4};
        p.windowStartNm = 300;
        p.windowEndNm = 600;
        EqeRunJournal journal;
        journal.setSyncEachLine(false);
        QString error;
        // Opening replaces the older journal of that name, so the file then holds the title line
        // only.
        QVERIFY2(journal.open(path, &error), qPrintable(error));
        QByteArray expected = kBom + eqeJournalHeader(p);
        for (int row = 0; row < 2; ++row) {
            p.cells = table.rows.at(row);
            QVERIFY(journal.append(p, &error));
            expected += eqeJournalLine(p);
            // Every point is in the file as soon as it is appended.
            QCOMPARE(readTestFile(path), expected);
        }
        // Closing keeps the file and its path; discard() then deletes the file and clears the
        // path.
        journal.close();
        QCOMPARE(readTestFile(path), expected);
        QCOMPARE(journal.path(), path);
        QVERIFY(journal.discard());
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(journal.path().isEmpty());

        // A journal that cannot be opened says why; appending then fails.
        QVERIFY(!journal.open(dir.filePath("missing/folder/x-journal.csv"), &error));
        QVERIFY(error.contains("missing"));
        QVERIFY(!journal.append(p, &error));
    }
};

ORV_TEST_MAIN(TestEqeFiles)
#include "tst_eqefiles.moc"
