/*
 * Runs the LayerRules checker on the real source tree and on small trees written into temporary
 * folders, where each fault is known in advance. check() collects every problem list into one:
 * table parse errors, unknown rules, folders without a line, forbidden includes, then build-order
 * faults. The include test is data-driven, and each row gets a fresh tree holding a single source
 * file. A last test uses nm on the built program to see which symbols it defines.
 */
#include "tests/layers/LayerRules.h"
#include "tests/support/TestMain.h"

#include <QProcess>
#include <QTemporaryDir>

// The layer rules as checked facts: every include of the tree against the
// table in LAYERS, every folder that builds code has a line, ORV_FOLDERS
// follows the table, and the program links no simulator code. The checker
// itself is tried on small trees with known faults.
namespace {

// The source root is given to the test as the ORV_SOURCE_DIR compile definition.
const QString kRoot = QStringLiteral(ORV_SOURCE_DIR);

QString readText(const QString &path)
{
    QFile f(path);
    // A missing file reads as empty text. An empty LAYERS then parses to an empty table, so every
    // code folder is reported as having no line, and the test does not stop early.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Writes the files of a small tree under dir.
void writeTree(const QTemporaryDir &dir, const QMap<QString, QString> &files)
{
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString path = dir.filePath(it.key());
        // Parent folders such as low/sub must exist before the file can be opened for writing.
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(it.value().toUtf8());
    }
}

QStringList check(const QString &root)
{
    // Problems from the table parse come first, then those of each pass in the order called.
    const LayerRules::Table table = LayerRules::parseTable(readText(root + QStringLiteral("/LAYERS")));
    const QStringList folders = LayerRules::codeFolders(root);
    QStringList problems = table.problems;
    problems << LayerRules::unknownRules(table, root);
    problems << LayerRules::foldersWithoutLine(table, folders);
    // Only folders holding a CMakeLists.txt are scanned. The same list is the set of known top
    // folders, so an include into any other folder reports "no such folder".
    problems << LayerRules::forbiddenIncludes(table, LayerRules::quotedIncludes(root, folders), folders);
    problems << LayerRules::orderProblems(table, LayerRules::parseOrvFolders(readText(root + QStringLiteral("/CMakeLists.txt"))),
                                          folders);
    return problems;
}

} // namespace

class TestLayers : public QObject
{
    Q_OBJECT

private slots:
    void treeFollowsTheTable()
    {
        QVERIFY(QFile::exists(kRoot + QStringLiteral("/LAYERS")));
        const QStringList problems = check(kRoot);
        // The leading newline puts each problem on a line of its own in the failure message.
        QVERIFY2(problems.isEmpty(), qPrintable(QLatin1Char('\n') + problems.join(QLatin1Char('\n'))));
    }

    // The checker on a small tree: each fault is found, each allowed edge
    // passes.
    void checkerFindsForbiddenIncludes_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("problem");   // empty: allowed
        QTest::newRow("downwards") << "top/T.cpp" << "#include \"low/L.h\"" << "";
        QTest::newRow("own folder") << "top/T.cpp" << "#include \"top/T.h\"" << "";
        QTest::newRow("generated") << "top/T.cpp" << "#include \"ui_T.h\"\n#include \"T.moc\"" << "";
        QTest::newRow("upwards") << "low/L.cpp" << "#include \"top/T.h\"" << "low may not include top";
        // low's line names top/Services.h itself, and mayInclude accepts an exact match of the
        // included path even though low may not include top.
        QTest::newRow("single header upwards") << "low/L.cpp" << "#include \"top/Services.h\"" << "";
        QTest::newRow("other header of that folder") << "low/L.cpp" << "#include \"top/Other.h\""
                                                     << "low may not include top";
        QTest::newRow("no folder") << "top/T.cpp" << "#include \"L.h\"" << "an include names its folder";
        QTest::newRow("unknown folder") << "top/T.cpp" << "#include \"nowhere/N.h\"" << "no such folder";
        // other/ holds a CMakeLists.txt, so it is scanned, but entryOf finds no line for
        // other/O.cpp.
        QTest::newRow("folder without line") << "other/O.cpp" << "#include \"low/L.h\"" << "other has no line";
        QTest::newRow("subfolder into parent allowed") << "low/sub/S.cpp" << "#include \"low/L.h\"" << "";
        // entryOf picks the longest key, so low/sub/S.h belongs to low/sub. low's rules do not
        // name low/sub.
        QTest::newRow("parent into subfolder") << "low/L.cpp" << "#include \"low/sub/S.h\""
                                               << "low may not include low/sub";
        // The key top/main.cpp is longer than top, so that file uses its own "*" line and may
        // include anything.
        QTest::newRow("file with a star") << "top/main.cpp" << "#include \"other/O.h\"" << "";
        QTest::newRow("indented, spaced") << "low/L.cpp" << "  #  include \"top/T.h\"" << "low may not include top";
    }

    void checkerFindsForbiddenIncludes()
    {
        QFETCH(QString, file);
        QFETCH(QString, text);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        // The '#' comments, including the one after "top: low", must be stripped before the line
        // is split at its colon.
        writeTree(dir, {{QStringLiteral("LAYERS"), QStringLiteral("# test\nlow: top/Services.h\nlow/sub: low\n"
                                                                  "top: low   # the upper one\ntop/main.cpp: *\n")},
                        {QStringLiteral("CMakeLists.txt"), QStringLiteral("set(ORV_FOLDERS low\n  top)\n")},
                        {QStringLiteral("low/CMakeLists.txt"), QString()},
                        {QStringLiteral("top/CMakeLists.txt"), QString()},
                        {QStringLiteral("other/CMakeLists.txt"), QString()},
                        {file, text + QLatin1Char('\n')}});
        const LayerRules::Table table = LayerRules::parseTable(readText(dir.filePath(QStringLiteral("LAYERS"))));
        QVERIFY(table.problems.isEmpty());
        const QStringList folders = LayerRules::codeFolders(dir.path());
        // QDir::Name sorts the names, so the order compared is alphabetical.
        QCOMPARE(folders, (QStringList{QStringLiteral("low"), QStringLiteral("other"), QStringLiteral("top")}));
        const QStringList problems =
            LayerRules::forbiddenIncludes(table, LayerRules::quotedIncludes(dir.path(), folders), folders);
        if (problem.isEmpty()) {
            QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        } else {
            QCOMPARE(problems.size(), 1);
            QVERIFY2(problems.first().contains(problem), qPrintable(problems.first()));
            // The file path at the start shows the problem is reported relative to the temporary
            // root.
            QVERIFY2(problems.first().startsWith(file + QStringLiteral(":")), qPrintable(problems.first()));
        }
    }

    void checkerFindsOrderAndTableFaults()
    {
        QTemporaryDir dir;
        writeTree(dir, {{QStringLiteral("LAYERS"), QStringLiteral("low:\ntop: low lwo\nlate: top\nbuilt: low\nlow: top\n")},
                        {QStringLiteral("CMakeLists.txt"), QStringLiteral("set(ORV_FOLDERS late low top)\n")},
                        {QStringLiteral("low/CMakeLists.txt"), QString()},
                        {QStringLiteral("top/CMakeLists.txt"), QString()},
                        {QStringLiteral("late/CMakeLists.txt"), QString()},
                        {QStringLiteral("built/CMakeLists.txt"), QString()},
                        {QStringLiteral("nothing/CMakeLists.txt"), QString()}});
        // The tree has no source files, so forbiddenIncludes adds nothing to the six problems.
        const QStringList problems = check(dir.path());
        const QString all = problems.join(QLatin1Char('\n'));
        QVERIFY2(all.contains(QLatin1String("top names lwo, which is neither a line nor a file")), qPrintable(all));
        QVERIFY2(all.contains(QLatin1String("nothing/ builds code but has no line in LAYERS")), qPrintable(all));
        QVERIFY2(all.contains(QLatin1String("ORV_FOLDERS lists late before top, which it may include")), qPrintable(all));
        QVERIFY2(all.contains(QLatin1String("built/ is not in ORV_FOLDERS")), qPrintable(all));
        // A second line for a folder is refused; the first one counts.
        QVERIFY2(all.contains(QLatin1String("LAYERS line 5: low has a line already")), qPrintable(all));
        QCOMPARE(problems.size(), 6);   // and nothing/ is not in ORV_FOLDERS
    }

    // The simulated instruments reach the program only as libraries loaded at
    // run time: no code of the simulated core, and none of the simulated
    // libraries' exports, is defined in it.
    void programHoldsNoSimulatorCode()
    {
        // ORV_PROGRAM is empty when the build has no program target.
        const QString program = QStringLiteral(ORV_PROGRAM);
        if (program.isEmpty())
            QSKIP("the program is not built in this configuration");
        QProcess nm;
        // -C demangles the names so the simspectro:: namespace can be matched. --defined-only
        // leaves out symbols the program only refers to, such as those of libraries loaded at run
        // time.
        nm.start(QStringLiteral("nm"), {QStringLiteral("-C"), QStringLiteral("--defined-only"), program});
        QVERIFY2(nm.waitForFinished(60000), "nm did not finish");
        QCOMPARE(nm.exitCode(), 0);
        const QStringList symbols = QString::fromUtf8(nm.readAllStandardOutput()).split(QLatin1Char('\n'));
        // A very short list means nm did not read a real binary, which would make an empty result
        // meaningless.
        QVERIFY(symbols.size() > 1000);
        static const QRegularExpression simulator(
            QStringLiteral("simspectro::|\\bocean_direct_sim_|\\bveltrix_direct_|\\bveltrix_sim_"));
        QStringList found;
        for (const QString &symbol : symbols) {
            if (simulator.match(symbol).hasMatch())
                found << symbol;
        }
        // At most the first 20 matching symbols are printed in the message.
        QVERIFY2(found.isEmpty(), qPrintable(found.mid(0, 20).join(QLatin1Char('\n'))));
    }
};

ORV_TEST_GUILESS_MAIN(TestLayers)
#include "tst_layers.moc"
