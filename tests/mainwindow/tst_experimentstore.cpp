#include "mainwindow/ExperimentStore.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>


#include <sys/stat.h>

// The experiments of sys.conf without any widget: the start-up load and the
// first experiment, one or several stored settings, creating (with its
// refusals), opening, and the listing of the open dialog; a sys.conf that
// cannot be parsed is never written.
namespace {

// A folder with config/sys.conf and room for experiment folders.
struct Fixture {
    QTemporaryDir dir;

    QString conf() const { return dir.filePath(QStringLiteral("config/sys.conf")); }
    QString folder(const QString &relative) const
    {
        const QString path = dir.filePath(relative);
        QDir().mkpath(path);
        return path;
    }
    void write(const QByteArray &text) const { writeTestFile(conf(), text); }
    QByteArray text() const { return readTestFile(conf()); }
};

// One complete experiment section.
QByteArray section(const QByteArray &section, const QByteArray &name, const QByteArray &path)
{
    return "[" + section + "]\nName=" + name + "\nPath=" + path
        + "\nIntegrationTime=20\nAveraging=2\nSmoothing=1\nMinWavelengthRange=0\nMaxWavelengthRange=0\n";
}

// The nineteen keys of a section as written, in order.
QByteArray keysOf(const QByteArray &text, const QByteArray &sectionName)
{
    const qsizetype start = text.indexOf("[" + sectionName + "]\n");
    if (start < 0)
        return {};
    const qsizetype bodyStart = start + sectionName.size() + 3;
    qsizetype end = text.indexOf("\n[", bodyStart);
    end = end < 0 ? text.size() : end + 1;
    return text.mid(bodyStart, end - bodyStart);
}

ino_t inodeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// A record no load has touched: tells a partial fill apart.
ExperimentSettings sentinel()
{
    ExperimentSettings s;
    s.name = QStringLiteral("before");
    s.path = QStringLiteral("/before");
    s.integrationTime = 77;
    s.averaging = 9;
    s.smoothing = 8;
    s.minScopeRange = -1;
    return s;
}

const QByteArray kFirstKeys = "Name=New Experiment\nPath=%1\nIntegrationTime=10.000\nAveraging=5\nSmoothing=3\n"
                              "MinWavelengthRange=0\nMaxWavelengthRange=0\nMinScopeRange=-3000\nMaxScopeRange=200000\n"
                              "MinScopeDarkRange=-3000\nMaxScopeDarkRange=200000\nMinAbsorbanceRange=-0.1\n"
                              "MaxAbsorbanceRange=3\nMinTransmissionRange=-10\nMaxTransmissionRange=120\n"
                              "MinReflectionRange=-10\nMaxReflectionRange=120\nMinPowerRange=-10\nMaxPowerRange=120\n";

} // namespace

class TestExperimentStore : public QObject
{
    Q_OBJECT
private slots:
    // No experiment yet: the first one, with the literal texts, the folder and
    // its "data" folder, comments kept. A missing or empty sys.conf starts as
    // the skeleton instead of failing.
    void firstExperiment_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("head");   // the file up to the new section
        QTest::newRow("template with comments")
            << true << QByteArray("# experiments\n[Experiment]\nCount=0\n# the current one\n[Default]\nName=\n")
            << QByteArray("# experiments\n[Experiment]\nCount=1\n# the current one\n[Default]\nName=Experiment_0\n");
        QTest::newRow("no sys.conf") << false << QByteArray()
                                     << QByteArray("[Experiment]\nCount=1\n[Default]\nName=Experiment_0\n");
        QTest::newRow("empty sys.conf") << true << QByteArray()
                                        << QByteArray("[Experiment]\nCount=1\n[Default]\nName=Experiment_0\n");
    }
    void firstExperiment()
    {
        QFETCH(bool, exists);
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, head);
        Fixture f;
        if (exists)
            f.write(before);
        const QString first = f.dir.filePath(QStringLiteral("docs/Orvanta/New Experiment"));
        ExperimentStore store(f.conf());
        ExperimentSettings settings = sentinel();
        LogCapture log;
        const ExperimentStore::Result r = store.loadDefault(&settings, first);
        QVERIFY2(r.ok, qPrintable(r.problem));
        QVERIFY(r.problem.isEmpty());
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("创建新的工程项目目录")));
        QCOMPARE(f.text(), head + "[Experiment_0]\n" + QString::fromUtf8(kFirstKeys).arg(first).toUtf8());
        QVERIFY(QFileInfo(first + QStringLiteral("/data")).isDir());
        QCOMPARE(store.writeCount(), 1);
        QCOMPARE(store.currentSection(), QStringLiteral("Experiment_0"));
        QCOMPARE(settings.name, QStringLiteral("New Experiment"));
        QCOMPARE(settings.path, first);
        QCOMPARE(settings.integrationTime, 10.0);
        QCOMPARE(settings.averaging, 5);
        QCOMPARE(settings.smoothing, 3);
        QCOMPARE(settings.minScopeRange, -3000.0);
        QCOMPARE(settings.minAbsorbanceRange, -0.1);
        QCOMPARE(settings.maxPowerRange, 120.0);

        // The next start loads it.
        ExperimentSettings again;
        QVERIFY(ExperimentStore(f.conf()).loadDefault(&again, QStringLiteral("/elsewhere")).ok);
        QCOMPARE(again.path, first);
        QCOMPARE(again.integrationTime, 10.0);
    }

    // The values of the default experiment: a y bound of exactly "0" and a
    // missing optional key take their defaults (with a warning for the
    // missing one); "0.000" is a real 0; text that is no number reads 0.
    void loadValues()
    {
        Fixture f;
        f.write("[Experiment]\nCount=1\n[Default]\nName=Experiment_0\n[Experiment_0]\nName=运行 1\nPath=/lab/run1\n"
                "IntegrationTime=12.5\nAveraging=abc\nSmoothing=4\nMinWavelengthRange=380.5\n"
                "MinScopeRange=0\nMaxScopeRange=65000\nMinAbsorbanceRange=0\nMaxPowerRange=0.000\n");
        ExperimentStore store(f.conf());
        ExperimentSettings s = sentinel();
        LogCapture log;
        QVERIFY(store.loadDefault(&s, QString()).ok);
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("默认实验项目:Experiment_0")));
        QVERIFY(log.has(QtWarningMsg, QStringLiteral("读[Experiment_0-MaxWavelengthRange] 错误")));
        QVERIFY(log.has(QtWarningMsg, QStringLiteral("读[Experiment_0-MinReflectionRange] 错误")));
        QVERIFY(!log.has(QtWarningMsg, QStringLiteral("读[Experiment_0-MinScopeRange] 错误")));
        QCOMPARE(s.name, QStringLiteral("运行 1"));
        QCOMPARE(s.path, QStringLiteral("/lab/run1"));
        QCOMPARE(s.integrationTime, 12.5);
        QCOMPARE(s.averaging, 0);
        QCOMPARE(s.smoothing, 4);
        QCOMPARE(s.minWavelengthRange, 380.5);
        QCOMPARE(s.maxWavelengthRange, 0.0);
        QCOMPARE(s.minScopeRange, -3000.0);
        QCOMPARE(s.maxScopeRange, 65000.0);
        QCOMPARE(s.minAbsorbanceRange, -0.1);
        QCOMPARE(s.maxAbsorbanceRange, 3.0);
        QCOMPARE(s.minReflectionRange, -10.0);
        QCOMPARE(s.maxPowerRange, 0.0);
        QCOMPARE(store.currentSection(), QStringLiteral("Experiment_0"));
        QCOMPARE(store.currentName(), QStringLiteral("运行 1"));
        QCOMPARE(store.writeCount(), 0);
    }

    // A required key missing, or no [Default] Name: nothing of the record
    // changes, no experiment becomes current, the operator is told, the file
    // stays as it was.
    void loadFailures_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("warning");
        const QByteArray head = "[Experiment]\nCount=1\n[Default]\nName=Experiment_0\n[Experiment_0]\n";
        const QList<QByteArray> keys = {"Name=A", "Path=/a", "IntegrationTime=1", "Averaging=1", "Smoothing=1"};
        for (int skip = 0; skip < keys.size(); ++skip) {
            QByteArray body;
            for (int i = 0; i < keys.size(); ++i)
                if (i != skip)
                    body += keys[i] + "\n";
            const QByteArray key = keys[skip].left(keys[skip].indexOf('='));
            QTest::newRow(key.constData()) << head + body
                                           << QStringLiteral("读[Experiment_0-%1] 错误").arg(QString::fromLatin1(key));
        }
        QTest::newRow("no Default") << QByteArray("[Experiment]\nCount=0\n") << QStringLiteral("读[Default-Name] 错误");
    }
    void loadFailures()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, warning);
        Fixture f;
        f.write(file);
        ExperimentStore store(f.conf());
        ExperimentSettings s = sentinel();
        LogCapture log;
        const ExperimentStore::Result r = store.loadDefault(&s, f.dir.filePath(QStringLiteral("first")));
        QVERIFY(!r.ok);
        QVERIFY(log.has(QtWarningMsg, warning));
        QVERIFY(!r.problem.isEmpty());
        QCOMPARE(s.name, QStringLiteral("before"));
        QCOMPARE(s.integrationTime, 77.0);
        QCOMPARE(s.minScopeRange, -1.0);
        QCOMPARE(store.currentSection(), QString());
        QCOMPARE(f.text(), file);
        QVERIFY(!QFileInfo::exists(f.dir.filePath(QStringLiteral("first"))));
    }

    // The INI document keeps only what came before a bad line: no operation
    // may save it. Each says so and leaves the file byte for byte.
    void unparsableFileIsNeverWritten_data()
    {
        QTest::addColumn<QByteArray>("bad");
        QTest::newRow("line without =") << QByteArray("this line is broken\n");
        QTest::newRow("no closing bracket") << QByteArray("[Experiment_9\n");
        QTest::newRow("empty section name") << QByteArray("[]\n");
        QTest::newRow("section twice") << QByteArray("[Experiment_0]\nName=X\n");
    }
    void unparsableFileIsNeverWritten()
    {
        QFETCH(QByteArray, bad);
        Fixture f;
        const QByteArray good = "[Experiment]\nCount=2\n[Default]\nName=Experiment_0\n" + section("Experiment_0", "A", "/a");
        const QByteArray broken = good + bad + section("Experiment_1", "B", "/b");
        f.write(good);
        ExperimentStore store(f.conf());
        QVERIFY(store.loadDefault(nullptr, QString()).ok);
        f.write(broken);

        ExperimentStore::Result r = store.saveSettings({{QStringLiteral("Averaging"), QStringLiteral("3")}});
        QVERIFY(!r.ok);
        QCOMPARE(r.runtimeLine, QStringLiteral("配置文件路径错误"));
        QVERIFY(r.problem.contains(QStringLiteral("不会改写")));
        QVERIFY(r.problem.contains(QDir::toNativeSeparators(f.conf())));

        const QString parent = f.folder(QStringLiteral("runs"));
        r = store.create(QStringLiteral("C"), parent, {}, ExperimentSettings());
        QVERIFY(!r.ok && !r.problem.isEmpty());
        QVERIFY(QDir(parent).isEmpty());

        r = store.open(QStringLiteral("B"));
        QVERIFY(!r.ok && !r.problem.isEmpty());
        QCOMPARE(store.currentSection(), QStringLiteral("Experiment_0"));

        ExperimentStore fresh(f.conf());
        r = fresh.loadDefault(nullptr, f.dir.filePath(QStringLiteral("first")));
        QVERIFY(!r.ok && !r.problem.isEmpty());
        const ExperimentStore::Listing listing = fresh.list();
        QVERIFY(listing.rows.isEmpty());
        QVERIFY(!listing.problem.isEmpty());

        QCOMPARE(f.text(), broken);
        QCOMPARE(store.writeCount() + fresh.writeCount(), 0);
    }

    // Settings go into the experiment made current, by its section, even
    // when an earlier experiment carries the same name; all keys of one call
    // in one write that replaces the file (a new file renamed over it).
    void saveSettingsIntoTheCurrentSection()
    {
        Fixture f;
        const QByteArray file = "[Experiment]\nCount=2\n[Default]\nName=Experiment_1\n"
            + section("Experiment_0", "Run", "/a") + section("Experiment_1", "Run", "/b");
        f.write(file);
        ExperimentStore store(f.conf());
        QVERIFY(store.loadDefault(nullptr, QString()).ok);
        const ino_t before = inodeOf(f.conf());
        const QList<QPair<QString, QString>> items = {
            {QStringLiteral("IntegrationTime"), QString::number(0.25, 'g', 6)},
            {QStringLiteral("MinScopeRange"), QStringLiteral("-100.000")},
            {QStringLiteral("MaxPowerRange"), QStringLiteral("250.500")},
            {QStringLiteral("Averaging"), QStringLiteral("12")},
        };
        const ExperimentStore::Result r = store.saveSettings(items);
        QVERIFY(r.ok && r.saved);
        QCOMPARE(store.writeCount(), 1);
        QVERIFY(inodeOf(f.conf()) != before);
        const QByteArray text = f.text();
        QCOMPARE(keysOf(text, "Experiment_0"), keysOf(file, "Experiment_0"));
        QCOMPARE(keysOf(text, "Experiment_1"),
                 QByteArray("Name=Run\nPath=/b\nIntegrationTime=0.25\nAveraging=12\nSmoothing=1\n"
                            "MinWavelengthRange=0\nMaxWavelengthRange=0\nMinScopeRange=-100.000\n"
                            "MaxPowerRange=250.500\n"));
        QVERIFY(text.contains("[Default]\nName=Experiment_1\n"));
    }

    // Without a current experiment nothing is written or reported; a current
    // section that now holds another experiment, or is gone, is not written
    // either, and that is reported.
    void saveSettingsRefusals()
    {
        Fixture f;
        const QByteArray file = "[Experiment]\nCount=1\n[Default]\nName=Experiment_0\n" + section("Experiment_0", "A", "/a");
        f.write(file);
        ExperimentStore idle(f.conf());
        ExperimentStore::Result r = idle.saveSettings({{QStringLiteral("Averaging"), QStringLiteral("3")}});
        QVERIFY(!r.ok);
        QVERIFY(r.problem.isEmpty() && r.runtimeLine.isEmpty());

        ExperimentStore store(f.conf());
        QVERIFY(store.loadDefault(nullptr, QString()).ok);
        const QByteArray renamed = "[Experiment]\nCount=1\n[Default]\nName=Experiment_0\n" + section("Experiment_0", "Z", "/z");
        f.write(renamed);
        r = store.saveSettings({{QStringLiteral("Averaging"), QStringLiteral("3")}});
        QVERIFY(!r.ok && !r.problem.isEmpty());
        QCOMPARE(f.text(), renamed);

        const QByteArray gone = "[Experiment]\nCount=1\n[Default]\nName=\n";
        f.write(gone);
        r = store.saveSettings({{QStringLiteral("Averaging"), QStringLiteral("3")}});
        QVERIFY(!r.ok && !r.problem.isEmpty());
        QCOMPARE(r.runtimeLine, QStringLiteral("读配置文件节点[Name]错误"));
        QCOMPARE(f.text(), gone);
        QCOMPARE(idle.writeCount() + store.writeCount(), 0);
    }

    // A new experiment: the section Count names, Count raised, the default;
    // integration time with six significant digits, bounds with three
    // decimals, so 0.5 ms and a bound of -0.1 come back as they were.
    void createWritesNumbersThatReadBack()
    {
        Fixture f;
        f.write("[Experiment]\nCount=3\n[Default]\nName=Experiment_0\n" + section("Experiment_0", "A", "/a"));
        const QString parent = f.folder(QStringLiteral("lab"));
        ExperimentSettings bounds;
        bounds.minWavelengthRange = 380.25;
        bounds.maxWavelengthRange = 780;
        bounds.maxScopeRange = 2.75;
        bounds.minAbsorbanceRange = -0.1;
        ExperimentStore store(f.conf());
        const ExperimentStore::Result r = store.create(QStringLiteral("样品 A-1"), parent, {0.5, 7, 2}, bounds);
        QVERIFY2(r.ok, qPrintable(r.problem));
        const QString folder = parent + QStringLiteral("/样品 A-1");
        QCOMPARE(r.path, folder);
        QCOMPARE(r.section, QStringLiteral("Experiment_3"));
        QVERIFY(QFileInfo(folder + QStringLiteral("/data")).isDir());
        QCOMPARE(store.writeCount(), 1);
        const QByteArray text = f.text();
        QVERIFY(text.startsWith("[Experiment]\nCount=4\n[Default]\nName=Experiment_3\n"));
        QCOMPARE(keysOf(text, "Experiment_3"),
                 "Name=样品 A-1\nPath=" + folder.toUtf8()
                     + "\nIntegrationTime=0.5\nAveraging=7\nSmoothing=2\nMinWavelengthRange=380.250\n"
                       "MaxWavelengthRange=780.000\nMinScopeRange=-3000.000\nMaxScopeRange=2.750\n"
                       "MinScopeDarkRange=-3000.000\nMaxScopeDarkRange=200000.000\nMinAbsorbanceRange=-0.100\n"
                       "MaxAbsorbanceRange=3.000\nMinTransmissionRange=-10.000\nMaxTransmissionRange=120.000\n"
                       "MinReflectionRange=-10.000\nMaxReflectionRange=120.000\nMinPowerRange=-10.000\n"
                       "MaxPowerRange=120.000\n");
        QCOMPARE(store.currentSection(), QStringLiteral("Experiment_3"));

        ExperimentSettings read;
        QVERIFY(ExperimentStore(f.conf()).loadDefault(&read, QString()).ok);
        QCOMPARE(read.name, QStringLiteral("样品 A-1"));
        QCOMPARE(read.integrationTime, 0.5);
        QCOMPARE(read.minAbsorbanceRange, -0.1);
        QCOMPARE(read.maxScopeRange, 2.75);
        QCOMPARE(read.minWavelengthRange, 380.25);
    }

    // Names and folders typed by the operator that would leave the chosen
    // folder, could not be a folder on every lab PC, or could not be kept
    // in sys.conf: refused with a reason before anything is made or written.
    void createRefusesUnusableInput_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("folder");   // relative: inside the test folder
        const QStringList names = {
            QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("../up"), QStringLiteral("a/../../x"),
            QStringLiteral("a/b"), QStringLiteral("a\\b"), QStringLiteral("C:x"), QStringLiteral("a*b"),
            QStringLiteral("a?b"), QStringLiteral("a\"b"), QStringLiteral("a<b"), QStringLiteral("a>b"),
            QStringLiteral("a|b"), QStringLiteral("a\nb"), QStringLiteral("a\tb"), QStringLiteral(" lead"),
            QStringLiteral("trail "), QStringLiteral("dot."), QStringLiteral("CON"), QStringLiteral("com1"),
            QStringLiteral("Lpt9.txt"), QStringLiteral("nul.tar.gz"), QStringLiteral("a#b"),
        };
        for (const QString &name : names)
            QTest::newRow(qPrintable(QStringLiteral("name [%1]").arg(name))) << name << QStringLiteral("lab");
        QTest::newRow("relative folder") << QStringLiteral("ok") << QStringLiteral("@relative/lab");
        QTest::newRow("folder with #") << QStringLiteral("ok") << QStringLiteral("lab#2");
        QTest::newRow("empty folder") << QStringLiteral("ok") << QStringLiteral("@");
    }
    void createRefusesUnusableInput()
    {
        QFETCH(QString, name);
        QFETCH(QString, folder);
        Fixture f;
        const QByteArray file = "[Experiment]\nCount=0\n[Default]\nName=\n";
        f.write(file);
        const QString target = folder.startsWith(QLatin1Char('@')) ? folder.mid(1) : f.folder(folder);
        ExperimentStore store(f.conf());
        const ExperimentStore::Result r = store.create(name, target, {}, ExperimentSettings());
        QVERIFY(!r.ok);
        QVERIFY(!r.problem.isEmpty());
        QCOMPARE(f.text(), file);
        QCOMPARE(store.writeCount(), 0);
        QCOMPARE(QDir(f.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(),
                 folder.startsWith(QLatin1Char('@')) ? 1 : 2);
        if (!folder.startsWith(QLatin1Char('@')))
            QVERIFY(QDir(target).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
        QCOMPARE(ExperimentStore::nameProblem(name).isEmpty() && ExperimentStore::folderProblem(target).isEmpty(),
                 false);
    }

    // A name another experiment has, or a section Count points at that
    // exists already (a hand-edited file): the first is refused, the second
    // skipped, so no experiment's section is ever replaced.
    void createNeverReplacesAnExperiment()
    {
        Fixture f;
        const QByteArray old = section("Experiment_0", "Old", "/old");
        f.write("[Experiment]\nCount=0\n[Default]\nName=Experiment_0\n" + old);
        const QString parent = f.folder(QStringLiteral("lab"));
        ExperimentStore store(f.conf());
        ExperimentStore::Result r = store.create(QStringLiteral("Old"), parent, {}, ExperimentSettings());
        QVERIFY(!r.ok);
        QCOMPARE(r.problem, ExperimentStore::nameTakenText(QStringLiteral("Old")));
        QVERIFY(QDir(parent).isEmpty());

        r = store.create(QStringLiteral("New"), parent, {}, ExperimentSettings());
        QVERIFY(r.ok);
        QCOMPARE(r.section, QStringLiteral("Experiment_1"));
        const QByteArray text = f.text();
        QVERIFY(text.contains(old));
        QVERIFY(text.contains("[Experiment]\nCount=2\n"));
        QVERIFY(store.hasExperimentNamed(QStringLiteral("New")));
        QVERIFY(!store.hasExperimentNamed(QStringLiteral("new")));
    }

    // [Experiment] Count is the number of the next section and, raised by
    // one, written back: only a plain number up to 2147483646 is used. A
    // Count near 2^31 used to wrap ("Count=-2147483648" written back and a
    // section "[Experiment_-2147483648]"); now such a Count, and any that is
    // no number, is refused with a word, before a folder is made, leaving
    // the file as it was. A section the number names already is skipped, but
    // never past the last number.
    void countAndSectionNumbers_data()
    {
        QTest::addColumn<QByteArray>("count");
        QTest::addColumn<QByteArray>("extra");     // further sections
        QTest::addColumn<QString>("section");      // empty: refused
        QTest::addColumn<QByteArray>("countAfter");
        QTest::newRow("empty") << QByteArray("") << QByteArray() << "Experiment_0" << QByteArray("1");
        QTest::newRow("spaces") << QByteArray(" 7 ") << QByteArray() << "Experiment_7" << QByteArray("8");
        QTest::newRow("last number") << QByteArray("2147483646") << QByteArray() << "Experiment_2147483646"
                                     << QByteArray("2147483647");
        QTest::newRow("int max") << QByteArray("2147483647") << QByteArray() << QString() << QByteArray();
        QTest::newRow("2^31") << QByteArray("2147483648") << QByteArray() << QString() << QByteArray();
        QTest::newRow("huge") << QByteArray("99999999999999999999") << QByteArray() << QString() << QByteArray();
        QTest::newRow("negative") << QByteArray("-1") << QByteArray() << QString() << QByteArray();
        QTest::newRow("int min") << QByteArray("-2147483648") << QByteArray() << QString() << QByteArray();
        QTest::newRow("not a number") << QByteArray("abc") << QByteArray() << QString() << QByteArray();
        QTest::newRow("exponent") << QByteArray("1e308") << QByteArray() << QString() << QByteArray();
        QTest::newRow("taken up to the last number")
            << QByteArray("2147483645") << section("Experiment_2147483645", "X", "/x") + section("Experiment_2147483646", "Y", "/y")
            << QString() << QByteArray();
        QTest::newRow("taken, the next free") << QByteArray("4") << section("Experiment_4", "X", "/x") << "Experiment_5"
                                              << QByteArray("6");
    }
    void countAndSectionNumbers()
    {
        QFETCH(QByteArray, count);
        QFETCH(QByteArray, extra);
        QFETCH(QString, section);
        QFETCH(QByteArray, countAfter);
        // Creating an experiment, and creating the first one at start-up.
        for (const bool first : {false, true}) {
            Fixture f;
            const QByteArray file = "[Experiment]\nCount=" + count + "\n[Default]\nName="
                + (first ? QByteArray() : QByteArray("Experiment_0")) + "\n" + extra;
            f.write(file);
            const QString parent = f.folder(QStringLiteral("lab"));
            ExperimentStore store(f.conf());
            LogCapture log;
            const ExperimentStore::Result r = first ? store.loadDefault(nullptr, parent + QStringLiteral("/New Experiment"))
                                                    : store.create(QStringLiteral("run"), parent, {}, ExperimentSettings());
            if (section.isEmpty()) {
                QVERIFY(!r.ok);
                QVERIFY2(r.problem.contains(QStringLiteral("[Experiment] Count")), qPrintable(r.problem));
                QVERIFY(r.problem.contains(QDir::toNativeSeparators(f.conf())));
                QCOMPARE(f.text(), file);
                QVERIFY(QDir(parent).isEmpty());
                QCOMPARE(store.currentSection(), QString());
                continue;
            }
            QVERIFY2(r.ok, qPrintable(r.problem));
            QCOMPARE(r.section, section);
            const QByteArray text = f.text();
            QVERIFY2(text.startsWith("[Experiment]\nCount=" + countAfter + "\n[Default]\nName=" + section.toUtf8() + "\n"),
                     text.constData());
            QVERIFY(text.contains("[" + section.toUtf8() + "]\n"));
        }
    }

    // sys.conf is read once: later operations use the document as it is,
    // each saving one write, until the file changes on disk (here a hand
    // edit of the same size in the same instant, as a quick rewrite makes
    // it), which is read again.
    void readOnceUntilTheFileChanges()
    {
        Fixture f;
        const QByteArray file = "[Experiment]\nCount=2\n[Default]\nName=Experiment_0\n" + section("Experiment_0", "A", "/a")
            + section("Experiment_1", "B", "/b");
        f.write(file);
        auto doc = std::make_shared<EasyConfig::IniFile>();
        ExperimentStore store(f.conf(), doc);
        QVERIFY(store.loadDefault(nullptr, QString()).ok);
        QCOMPARE(doc->readCount(), 1);
        for (int i = 0; i < 5; ++i)
            QVERIFY(store.saveSettings({{QStringLiteral("Averaging"), QString::number(i)}}).ok);
        QCOMPARE(store.list().rows.size(), 2);
        QVERIFY(store.hasExperimentNamed(QStringLiteral("B")));
        QVERIFY(ExperimentStore(f.conf(), doc).hasExperimentNamed(QStringLiteral("A")));
        QVERIFY(store.open(QStringLiteral("B")).ok);
        QVERIFY(store.saveSettings({{QStringLiteral("Smoothing"), QStringLiteral("4")}}).ok);
        QCOMPARE(doc->readCount(), 1);
        QCOMPARE(store.writeCount(), 7);
        QVERIFY(keysOf(f.text(), "Experiment_0").contains("Averaging=4\n"));
        QVERIFY(keysOf(f.text(), "Experiment_1").contains("Smoothing=4\n"));

        // Edited by hand: B renamed to C, same size.
        QByteArray edited = f.text();
        edited.replace("Name=B\n", "Name=C\n");
        f.write(edited);
        QVERIFY(!store.saveSettings({{QStringLiteral("Smoothing"), QStringLiteral("5")}}).ok);
        QCOMPARE(doc->readCount(), 2);
        QCOMPARE(f.text(), edited);
        QVERIFY(store.open(QStringLiteral("C")).ok);
        QCOMPARE(doc->readCount(), 2);

    }

    // Settings stored behind: the document takes them at once, the file is
    // written on a pool thread, one write at a time; saves made while one is
    // on its way wait as one (the newest), and the outcome of each write
    // reaches the handler, through the event loop or finishWrites.
    void writesMadeBehind()
    {
        Fixture f;
        f.write("[Experiment]\nCount=1\n[Default]\nName=Experiment_0\n" + section("Experiment_0", "A", "/a"));
        auto doc = std::make_shared<EasyConfig::IniFile>();
        ExperimentStore store(f.conf(), doc);
        QList<ExperimentStore::Result> written;
        store.setWriteFinished([&](const ExperimentStore::Result &r) { written << r; });
        QVERIFY(store.loadDefault(nullptr, QString()).ok);

        ExperimentStore::Result r = store.saveSettings({{QStringLiteral("Averaging"), QStringLiteral("1")}},
                                                       ExperimentStore::Write::Behind);
        QVERIFY(r.ok && !r.saved);
        QCOMPARE(r.section, QStringLiteral("Experiment_0"));
        QVERIFY(store.isWriting());
        QTRY_COMPARE(written.size(), 1);
        QVERIFY(written[0].ok && written[0].saved);
        QCOMPARE(written[0].name, QStringLiteral("A"));
        QCOMPARE(written[0].path, QStringLiteral("/a"));
        QVERIFY(keysOf(f.text(), "Experiment_0").contains("Averaging=1\n"));

        QVERIFY(store.saveSettings({{QStringLiteral("Averaging"), QStringLiteral("2")}}, ExperimentStore::Write::Behind).ok);
        QVERIFY(store.saveSettings({{QStringLiteral("Averaging"), QStringLiteral("3")}}, ExperimentStore::Write::Behind).ok);
        QVERIFY(store.saveSettings({{QStringLiteral("Smoothing"), QStringLiteral("7")}}, ExperimentStore::Write::Behind).ok);
        store.finishWrites();
        QVERIFY(!store.isWriting());
        QCOMPARE(written.size(), 3);
        QCOMPARE(store.writeCount(), 3);
        const QByteArray keys = keysOf(f.text(), "Experiment_0");
        QVERIFY(keys.contains("Averaging=3\n") && keys.contains("Smoothing=7\n"));
        QCOMPARE(doc->readCount(), 1);

        // Any other operation waits for a write on its way first.
        QVERIFY(store.saveSettings({{QStringLiteral("Smoothing"), QStringLiteral("8")}}, ExperimentStore::Write::Behind).ok);
        QVERIFY(store.hasExperimentNamed(QStringLiteral("A")));
        QVERIFY(!store.isWriting());
        QCOMPARE(written.size(), 4);
        QVERIFY(keysOf(f.text(), "Experiment_0").contains("Smoothing=8\n"));
        QCOMPARE(doc->readCount(), 1);
    }

    // A write that fails part way (here the process's file size limit, as a
    // full disk would) leaves the file as it was: it used to be cut off at
    // the limit and renamed over sys.conf all the same. Made at once, the
    // failure is the call's; made behind, it reaches the handler with the
    // operator's text and the runtime line. The next operation reads the
    // file again, without the keys that were not stored.
    void failedWriteLeavesTheFile_data()
    {
        QTest::addColumn<bool>("behind");
        QTest::newRow("now") << false;
        QTest::newRow("behind") << true;
    }
    void failedWriteLeavesTheFile()
    {
        QFETCH(bool, behind);
        Fixture f;
        f.write("[Experiment]\nCount=1\n[Default]\nName=Experiment_0\n" + section("Experiment_0", "A", "/a"));
        auto doc = std::make_shared<EasyConfig::IniFile>();
        ExperimentStore store(f.conf(), doc);
        QList<ExperimentStore::Result> written;
        store.setWriteFinished([&](const ExperimentStore::Result &r) { written << r; });
        QVERIFY(store.loadDefault(nullptr, QString()).ok);
        const QByteArray before = f.text();

        FileSizeLimit limit(16);
        QVERIFY(limit.ok());
        ExperimentStore::Result r = store.saveSettings({{QStringLiteral("Averaging"), QStringLiteral("9")}},
                                                       behind ? ExperimentStore::Write::Behind : ExperimentStore::Write::Now);
        store.finishWrites();
        limit.lift();

        if (behind) {
            QVERIFY(r.ok);
            QCOMPARE(written.size(), 1);
            r = written[0];
        } else {
            QVERIFY(written.isEmpty());
        }
        QVERIFY(!r.ok && !r.saved);
        QCOMPARE(r.runtimeLine, QStringLiteral("保存配置文件节点错误"));
        QVERIFY2(r.problem.contains(QStringLiteral("无法保存实验配置文件")), qPrintable(r.problem));
        QCOMPARE(store.writeCount(), 0);
        QCOMPARE(f.text(), before);
        QCOMPARE(QDir(QFileInfo(f.conf()).absolutePath()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"sys.conf"});

        QVERIFY(store.saveSettings({{QStringLiteral("Smoothing"), QStringLiteral("4")}}).ok);
        QCOMPARE(doc->readCount(), 2);
        const QByteArray keys = keysOf(f.text(), "Experiment_0");
        QVERIFY(keys.contains("Smoothing=4\n"));
        QVERIFY(keys.contains("Averaging=2\n"));
    }

    // Folders that cannot be made, and a sys.conf that cannot be written:
    // the operator's texts; nothing recorded; folders made for an
    // experiment that was not recorded go again.
    void createFailures()
    {
        Fixture f;
        const QByteArray file = "[Experiment]\nCount=0\n[Default]\nName=\n";
        f.write(file);
        ExperimentStore store(f.conf());
        ExperimentStore::Result r =
            store.create(QStringLiteral("x"), f.dir.filePath(QStringLiteral("missing")), {}, ExperimentSettings());
        QCOMPARE(r.problem, QStringLiteral("创建文件夹失败"));

        const QString parent = f.folder(QStringLiteral("lab"));
        QDir().mkpath(parent + QStringLiteral("/run/data"));
        r = store.create(QStringLiteral("run"), parent, {}, ExperimentSettings());
        QCOMPARE(r.problem, QStringLiteral("创建数据文件夹失败"));
        QVERIFY(QFileInfo(parent + QStringLiteral("/run/data")).isDir());
        QCOMPARE(f.text(), file);

        r = ExperimentStore(f.conf()).create(QStringLiteral("run2"), parent, {}, ExperimentSettings());
        QVERIFY(r.ok);

        r = ExperimentStore(f.conf()).create(QStringLiteral("noCount"), parent, {}, ExperimentSettings());
        QVERIFY(r.ok);
        f.write("[Default]\nName=\n");
        r = ExperimentStore(f.conf()).create(QStringLiteral("run3"), parent, {}, ExperimentSettings());
        QVERIFY(r.problem.contains(QStringLiteral("[Experiment] Count")));
        QVERIFY(!QFileInfo::exists(parent + QStringLiteral("/run3")));

        if (QFileInfo(QStringLiteral("/proc/self")).isDir()) {
            ExperimentStore unwritable(QStringLiteral("/proc/self/orvanta/sys.conf"));
            r = unwritable.create(QStringLiteral("lost"), parent, {}, ExperimentSettings());
            QVERIFY(!r.ok);
            QVERIFY(r.problem.contains(QStringLiteral("无法保存实验配置文件")));
            QVERIFY(!QFileInfo::exists(parent + QStringLiteral("/lost")));
            QCOMPARE(unwritable.currentSection(), QString());
        }
    }

    // Opening: with several experiments of one name the last becomes the
    // default and current, in one write, and later settings go there; an
    // unknown name changes nothing; a section without Path stops the walk.
    void openExperiments()
    {
        Fixture f;
        const QByteArray file = "[Experiment]\nCount=3\n[Default]\nName=Experiment_1\n" + section("Experiment_0", "Run", "/a")
            + section("Experiment_1", "Other", "/b") + section("Experiment_2", "Run", "/c");
        f.write(file);
        ExperimentStore store(f.conf());
        ExperimentStore::Result r = store.open(QStringLiteral("Nobody"));
        QVERIFY(!r.ok && r.problem.isEmpty());
        r = store.open(QString());
        QVERIFY(!r.ok && r.problem.isEmpty());
        QCOMPARE(f.text(), file);
        QCOMPARE(store.writeCount(), 0);

        r = store.open(QStringLiteral("Run"));
        QVERIFY(r.ok);
        QCOMPARE(r.section, QStringLiteral("Experiment_2"));
        QCOMPARE(r.name, QStringLiteral("Run"));
        QCOMPARE(r.path, QStringLiteral("/c"));
        QCOMPARE(store.writeCount(), 1);
        QVERIFY(f.text().contains("[Default]\nName=Experiment_2\n"));

        QVERIFY(store.saveSettings({{QStringLiteral("Smoothing"), QStringLiteral("9")}}).ok);
        const QByteArray text = f.text();
        QVERIFY(keysOf(text, "Experiment_2").contains("Smoothing=9\n"));
        QCOMPARE(keysOf(text, "Experiment_0"), keysOf(file, "Experiment_0"));

        const QByteArray noPath = "[Experiment]\nCount=2\n[Default]\nName=Experiment_0\n"
                                  "[Experiment_0]\nName=Run\n" + section("Experiment_1", "Run", "/d");
        f.write(noPath);
        r = store.open(QStringLiteral("Run"));
        QVERIFY(!r.ok && !r.problem.isEmpty());
        QCOMPARE(r.runtimeLine, QStringLiteral("打开实验项目路径错误"));
        QCOMPARE(f.text(), noPath);
    }

    // The open dialog's list: the default experiment first, then the others
    // in file order; the list stops (and is marked incomplete) at a missing
    // Count or a section without Path.
    void listing_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("complete");
        const QByteArray three = section("Experiment_0", "A", "/a") + section("Experiment_1", "B", "/b")
            + section("Experiment_2", "C", "/c");
        QTest::newRow("default in the middle")
            << "[Experiment]\nCount=3\n[Default]\nName=Experiment_1\n" + three << QStringList{"B", "A", "C"} << true;
        QTest::newRow("no Count") << "[Default]\nName=Experiment_1\n" + three << QStringList{"B"} << false;
        QTest::newRow("a section without Path")
            << "[Experiment]\nCount=3\n[Default]\nName=Experiment_0\n" + section("Experiment_0", "A", "/a")
                   + "[Experiment_1]\nName=B\n" + section("Experiment_2", "C", "/c")
            << QStringList{"A"} << false;
        QTest::newRow("no experiment yet") << QByteArray("[Experiment]\nCount=0\n[Default]\nName=\n") << QStringList()
                                           << false;
        QTest::newRow("no sys.conf") << QByteArray() << QStringList() << false;
    }
    void listing()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, names);
        QFETCH(bool, complete);
        Fixture f;
        if (!file.isEmpty())
            f.write(file);
        const ExperimentStore::Listing listing = ExperimentStore(f.conf()).list();
        QStringList listed;
        for (const ExperimentStore::Row &row : listing.rows) {
            listed << row.name;
            QCOMPARE(row.current, listed.size() == 1);
            QCOMPARE(row.path, QLatin1Char('/') + row.name.toLower());
        }
        QCOMPARE(listed, names);
        QCOMPARE(listing.complete, complete);
        QVERIFY(listing.problem.isEmpty());
        QCOMPARE(QFileInfo::exists(f.conf()), !file.isEmpty());
    }
};

ORV_TEST_GUILESS_MAIN(TestExperimentStore)
#include "tst_experimentstore.moc"
