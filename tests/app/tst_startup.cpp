#include "app/AppPaths.h"
#include "app/SingleInstance.h"
#include "app/UnseenDisplay.h"
#include "platform/InstanceLock.h"
#include "processing/CalibrationFile.h"
#include "sim/BenchModel.h"
#include "sim/Radiometry.h"
#include "sim/SimSpectrometer.h"
#include "tests/sourcemeter/SmuSimFixture.h"
#include "tests/support/SignalWait.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"
#include "tests/support/VirtualBench.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <csignal>
#include <functional>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

// Start-up and shutdown of the program as a process: exit codes, the start
// and close banners in the log file, the single instance with a live and a
// killed first instance, and the EQE auto comparison's exit codes, with a whole
// comparison of the program against the simulated instruments; the way out
// when something goes wrong against the simulated 2450: a termination during
// each kind of run, an instrument that fails during the command-line
// comparison, a life-test reading that fails (boxes counted as the child
// reports them, times compared in the simulator's clock). Each child runs
// in a private data root (the instance's lock file lives there), settings,
// runtime and temp folder, so the tests run beside a real instance. The
// children run on the offscreen platform, which nobody sees: a box that
// ends the start is written to standard error there (a refused second
// instance as kRefusedLine); on an X server it is a box.

namespace {

const char kStartBanner[] = "************************系统启动************************";
const char kCloseBanner[] = "************************系统关闭************************";
constexpr int kChildTimeoutMs = 60000;
// A refused second instance on a display nobody sees.
const char kRefusedLine[] = "Orvanta 警告: 程序运行中!\n";

struct ChildRoot {
    explicit ChildRoot(const TestSandbox &box)
        : home(box.path(QStringLiteral("home"), true))
        , dataHome(box.path(QStringLiteral("data"), true))
        , configHome(box.path(QStringLiteral("config"), true))
        , tmp(box.path(QStringLiteral("tmp"), true))
        , runtime(box.path(QStringLiteral("runtime"), true))
    {
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QString logPath() const { return dataHome + QStringLiteral("/Veltrix/Orvanta/logs/Orvanta.log"); }

    QProcessEnvironment environment(int devices, int closeAfterMs) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("TMPDIR"), tmp);
        env.insert(QStringLiteral("ORVANTA_SIM_VELTRIX_DEVICES"), QString::number(devices));
        env.remove(QStringLiteral("ORVANTA_TEST_CLOSE_AFTER_SHOWN"));
        env.remove(QStringLiteral("ORVANTA_TEST_CLOSE_DURING_STARTUP"));
        env.remove(QStringLiteral("ORVANTA_SIM_VELTRIX_FAULTS"));
        env.remove(QStringLiteral("ORVANTA_SIM_OCEAN_DEVICES"));
        env.remove(QStringLiteral("ORVANTA_UNSEEN_DISPLAY"));
        if (closeAfterMs >= 0)
            env.insert(QStringLiteral("ORVANTA_TEST_CLOSE_AFTER_SHOWN"), QString::number(closeAfterMs));
        return env;
    }

    QString home, dataHome, configHome, tmp, runtime;
};

QString childPath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("startup_child"));
}

struct Finished {
    int exitCode = -1000;
    bool crashed = false;
    QString errors;
};

Finished runToEnd(const QProcessEnvironment &env, const QStringList &arguments = {},
                  const QString &program = childPath())
{
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(program, arguments);
    Finished result;
    if (!child.waitForFinished(kChildTimeoutMs)) {
        child.kill();
        child.waitForFinished();
        result.errors = QStringLiteral("child did not end in time\n");
    }
    result.crashed = child.exitStatus() != QProcess::NormalExit;
    // The exit status the shell sees: -1 and -2 arrive as 255 and 254.
    result.exitCode = static_cast<signed char>(child.exitCode() & 0xff);
    result.errors += QString::fromUtf8(child.readAllStandardError());
    return result;
}

// Starts `child` and waits until its window is shown; what it wrote to its
// error output so far is the message when it is not running then.
QString startUntilShown(QProcess &child, const QProcessEnvironment &env)
{
    child.setProcessEnvironment(env);
    child.start(childPath(), QStringList());
    if (!child.waitForStarted())
        return QStringLiteral("child did not start");
    QString errors;
    if (!SignalWait::waitUntil([&] {
            errors += QString::fromUtf8(child.readAllStandardError());
            return errors.contains(QLatin1String("SHOWN")) || child.state() == QProcess::NotRunning;
        }, kChildTimeoutMs, 20))
        return errors + QStringLiteral("\nchild did not show its window in time");
    return child.state() == QProcess::Running ? QString() : errors + QStringLiteral("\nchild is not running");
}

// The first of `lines` that the log lacks after the ones before it; empty
// when all appear in that order.
QString firstMissingInOrder(const QString &log, const QStringList &lines)
{
    qsizetype at = 0;
    for (const QString &line : lines) {
        const qsizetype found = log.indexOf(line, at);
        if (found < 0)
            return line;
        at = found + line.size();
    }
    return QString();
}

QString readLog(const ChildRoot &root)
{
    QFile f(root.logPath());
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}


QString programPath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("orvanta"));
}

// The fields of one CSV line; a field in double quotes may hold commas and
// doubled quotes.
QStringList csvFields(const QString &line)
{
    QStringList fields;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            if (c == QLatin1Char('"') && i + 1 < line.size() && line.at(i + 1) == QLatin1Char('"')) {
                field += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            fields << field;
            field.clear();
        } else {
            field += c;
        }
    }
    fields << field;
    return fields;
}

// A CSV file written with a byte-order mark: its first line as it stands and
// the fields of every other line.
struct CsvTable {
    bool bom = false;
    QString header;
    QList<QStringList> rows;
};

CsvTable readCsv(const QString &path)
{
    CsvTable table;
    QByteArray bytes = readTestFile(path);
    table.bom = bytes.startsWith("\xEF\xBB\xBF");
    if (table.bom)
        bytes.remove(0, 3);
    QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    if (lines.isEmpty())
        return table;
    table.header = lines.takeFirst();
    for (const QString &line : lines)
        table.rows << csvFields(line);
    return table;
}

// The one file below `folder` whose name fits `pattern`; empty when there is
// none or more than one.
QString onlyFile(const QString &folder, const QString &pattern)
{
    QStringList found;
    QDirIterator it(folder, {pattern}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found.size() == 1 ? found.first() : QString();
}

// The samples a life test has recorded so far: the lines of the one run
// journal below `folder` after its header; 0 while there is no journal.
int lifeJournalSamples(const QString &folder)
{
    const QString path = onlyFile(folder, QStringLiteral("lifetime_journal.csv"));
    return path.isEmpty() ? 0 : int(readCsv(path).rows.size());
}

// What the program finds of the spectrometer BENCH01 when it first sees it:
// a radiometric calibration that turns its counts into the bench's spectral
// power exactly (the inverse of the simulated responsivity) and a dark taken
// at 10 ms, the integration time a new profile starts with.
void writeSpectrometerProfileData(const QString &dataRoot)
{
    simspectro::SimDeviceConfig config;
    config.serial = "BENCH01";
    const simspectro::SimSpectrometer spectrometer(config);
    const QString folder = dataRoot + QStringLiteral("/devices/veltrix/BENCH01");
    QVERIFY(QDir().mkpath(folder));

    QList<double> wavelengths;
    QList<double> coefficients;
    QByteArray dark = "integration_time,10\n";
    const double darkCounts = config.darkCounts + config.darkCurrentPerMs * 10.0;
    for (double nm : spectrometer.wavelengths()) {
        wavelengths << nm;
        // counts per second = 1000 * responsivity * uW/nm
        const double responsivity = simspectro::spectrometerResponsivity(nm);
        coefficients << (responsivity > 1e-9 ? 1.0 / (1000.0 * responsivity) : 0.0);
        dark += QByteArray::number(nm, 'g', 17) + ',' + QByteArray::number(darkCounts) + '\n';
    }
    QString error;
    QVERIFY2(writeCalibrationFile(folder + QStringLiteral("/calibration.cal"), wavelengths, coefficients, &error),
             qPrintable(error));
    writeTestFile(folder + QStringLiteral("/dark.csv"), dark);
}

// What the program finds on a bench PC: the spectrometer BENCH01 (its
// calibration and dark, see above) looking at the virtual bench's LED, the
// simulated Keithley 2450 by its USB name with the panel in current mode and
// a 5 V limit, and the EQE page sweeping 0.2, 0.6 and 1 mA over 380 to
// 760 nm.
QProcessEnvironment benchEnvironment(const ChildRoot &root, const SmuSim &smu)
{
    const QString dataRoot = root.dataHome + QStringLiteral("/Veltrix/Orvanta");
    writeSpectrometerProfileData(dataRoot);
    writeTestFile(dataRoot + QStringLiteral("/config/sourcemeter_last_cfg.ini"),
                  "[Connection]\nModel=Keithley2450\nResource=" + smu.visaName().toUtf8()
                      + "\nFormatVersion=2\n"
                        "[Source]\nMode=" + QStringLiteral("源电流").toUtf8() + "\nValueUnit=mA\nValue=0\n"
                        "LimitUnit=V\nLimit=5\nLimitBase=5\n");
    writeTestFile(dataRoot + QStringLiteral("/config/setting_eqe.ini"),
                  "[EQE]\nSchemaVersion=2\nSourceMode=current\n"
                  "CurrentSource\\StartmA=0.2\nCurrentSource\\EndmA=1\nCurrentSource\\StepmA=0.4\n"
                  "Area=4\nStartWavelength=380\nEndWavelength=760\nIrraThreshold=10\n");
    QProcessEnvironment env = root.environment(1, -1);
    env.insert(QStringLiteral("ORVANTA_SIM_VELTRIX_DEVICES"), QStringLiteral("BENCH01:VX-2048"));
    return env;
}

// A child program's sandbox on that bench: the virtual bench, the simulated
// 2450 started and the program's files written.
struct BenchChild {
    TestSandbox box;
    ChildRoot root{box};
    VirtualBench bench;
    SmuSim smu{QStringLiteral("2450")};
    QProcessEnvironment env;

    // A bench or simulator that does not start fails the test.
    void start()
    {
        QVERIFY2(bench.isValid(), qPrintable(bench.errorString()));
        QVERIFY2(smu.start(), qPrintable(smu.process->errorString()));
        env = benchEnvironment(root, smu);
    }
};

// The longest a termination or a failed comparison may take to end the
// process: 10 s, plus one exchange with an instrument that does not answer
// (a 2000 ms read and the 1500 ms resynchronisation after it) for the
// output's switch-off and its read-back.
constexpr int kExitBoundMs = 10000 + 2 * (2000 + 1500);

// The program running beside the test, its standard error collected.
class ChildRun
{
public:
    ChildRun(const QProcessEnvironment &env, const QStringList &arguments)
    {
        m_process.setProcessEnvironment(env);
        m_process.start(childPath(), arguments);
    }
    ~ChildRun()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    bool started() { return m_process.waitForStarted(); }
    QString errors()
    {
        m_errors += m_process.readAllStandardError();
        return QString::fromUtf8(m_errors);
    }
    bool running() const { return m_process.state() == QProcess::Running; }
    // Polls until `condition` holds or the program ends.
    bool waitFor(const std::function<bool()> &condition, int timeoutMs)
    {
        return SignalWait::waitUntil([&] {
            errors();
            return condition() || !running();
        }, timeoutMs, 20) && running() && condition();
    }
    bool waitForLine(const QString &line, int timeoutMs)
    {
        return waitFor([&] { return errors().contains(line); }, timeoutMs);
    }
    // How long the program took to end after `signalNumber`; -1 when it did
    // not end within the test's patience.
    qint64 signalAndWait(int signalNumber)
    {
        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(m_process.processId()), signalNumber);
        return waitForEnd() ? clock.elapsed() : -1;
    }
    bool waitForEnd()
    {
        const bool ended = m_process.waitForFinished(kChildTimeoutMs);
        errors();
        return ended;
    }
    int exitCode() const { return m_process.exitCode(); }
    bool crashed() const { return m_process.exitStatus() != QProcess::NormalExit; }
    // The boxes the program asked for (each reported by the child).
    int boxes() { return int(errors().count(QLatin1String("MODAL "))); }
    // CLOCK_MONOTONIC times of the boxes.
    QList<double> boxTimes()
    {
        QList<double> out;
        static const QRegularExpression time(QStringLiteral("^MODAL_TIME ([0-9.]+)$"),
                                             QRegularExpression::MultilineOption);
        for (auto it = time.globalMatch(errors()); it.hasNext();)
            out << it.next().captured(1).toDouble();
        return out;
    }

private:
    QProcess m_process;
    QByteArray m_errors;
};

// The time of the last switch-off command the simulated source meter
// received; -1 when none came.
double lastOutputOffTime(const SimProcess &sim)
{
    static const QRegularExpression off(QStringLiteral("^:OUTP(?:UT)?1?(?::STAT(?:E)?)? +(OFF|0)$"),
                                        QRegularExpression::CaseInsensitiveOption);
    double at = -1;
    for (const SimProcess::LogEntry &e : sim.log()) {
        if (e.direction == '<' && off.match(QString::fromUtf8(e.text).trimmed()).hasMatch())
            at = e.time;
    }
    return at;
}


} // namespace

class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(childPath()), qPrintable(childPath()));
    }

    // A normal run: the busy box, the window shown after discovery, the
    // event loop, the close; both banners and the start-up lines in order.
    void normalEndWritesBothBanners()
    {
        TestSandbox box;
        ChildRoot root(box);
        const Finished run = runToEnd(root.environment(1, 100));
        QVERIFY2(!run.crashed, qPrintable(run.errors));
        QCOMPARE(run.exitCode, 0);
        // The one box is the exit question the close asks.
        QCOMPARE(run.errors.count(QLatin1String("MODAL ")), 1);
        QVERIFY2(run.errors.contains(QStringLiteral("|确认退出吗？")), qPrintable(run.errors));

        const QString log = readLog(root);
        const QStringList inOrder = {
            QString::fromUtf8(kStartBanner),
            QStringLiteral("[STARTUP] constructing main window"),
            QStringLiteral("[STARTUP] main window constructed, device discovery begin"),
            QStringLiteral("[STARTUP] onDevicesFound: 1 device(s)"),
            QStringLiteral("[STARTUP] main window shown"),
            QStringLiteral("[STARTUP] initDevice returned (visible=1)"),
            QString::fromUtf8(kCloseBanner),
        };
        const QString missing = firstMissingInOrder(log, inOrder);
        QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("missing or out of order: %1\n%2").arg(missing, log)));
        // The window's destructor runs after the log file has stopped.
        QVERIFY(!log.contains(QLatin1String("~MainWindow")));
        // Qt's own buttons and dialogs were given their Chinese texts.
        QVERIFY2(log.contains(QRegularExpression(QStringLiteral("\\[STARTUP\\] Qt translation \\S*qtbase_zh_CN\\.qm"))),
                 qPrintable(log));
    }

    // The window closed while the start-up still waits for discovery: the
    // process ends with the close banner instead of running on without a
    // window (the quit that closing asks for used to be lost before the
    // event loop ran, and the forced-show guard showed the closed window
    // again).
    void closedDuringStartupEnds()
    {
        TestSandbox box;
        ChildRoot root(box);
        QProcessEnvironment env = root.environment(1, -1);
        env.insert(QStringLiteral("ORVANTA_SIM_VELTRIX_FAULTS"), QStringLiteral("scan_devices=hang:1500"));
        env.insert(QStringLiteral("ORVANTA_TEST_CLOSE_DURING_STARTUP"), QStringLiteral("300"));
        const Finished run = runToEnd(env);
        QVERIFY2(!run.crashed, qPrintable(run.errors));
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.errors.contains(QLatin1String("CLOSING visible=0 level=1")), qPrintable(run.errors));
        QVERIFY2(!run.errors.contains(QLatin1String("SHOWN")), qPrintable(run.errors));
        const QString log = readLog(root);
        QVERIFY(log.contains(QString::fromUtf8(kCloseBanner)));
        QVERIFY(log.contains(QLatin1String("[STARTUP] initDevice returned (visible=0)")));
        QVERIFY(!log.contains(QLatin1String("主界面在12秒内未显示")));
    }

    // SIGTERM, SIGINT or SIGHUP (logout, `kill`, Ctrl+C, a closed terminal)
    // while the program runs: it leaves through its exit sequence without
    // a question, ends with 0 and writes both banners.
    void terminationSignalEndsThroughTheExit_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void terminationSignalEndsThroughTheExit()
    {
        QFETCH(int, signalNumber);
        TestSandbox box;
        ChildRoot root(box);
        QProcess child;
        child.setProcessEnvironment(root.environment(1, -1));
        child.start(childPath());
        QVERIFY(child.waitForStarted());
        QByteArray errors;
        QElapsedTimer clock;
        clock.start();
        while (!errors.contains("SHOWN") && clock.elapsed() < kChildTimeoutMs) {
            child.waitForReadyRead(200);
            errors += child.readAllStandardError();
        }
        QVERIFY2(errors.contains("SHOWN"), errors.constData());
        ::kill(pid_t(child.processId()), signalNumber);
        QVERIFY(child.waitForFinished(kChildTimeoutMs));
        errors += child.readAllStandardError();
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QVERIFY2(!errors.contains("MODAL"), errors.constData());
        const QString log = readLog(root);
        const QStringList inOrder = {
            QStringLiteral("[SHUTDOWN] termination requested (signal %1)").arg(signalNumber),
            QStringLiteral("************************系统退出************************"),
            QString::fromUtf8(kCloseBanner),
        };
        const QString missing = firstMissingInOrder(log, inOrder);
        QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("missing or out of order: %1\n%2").arg(missing, log)));
    }

    // Folders that cannot be created: the refusal names the folder's error
    // (on standard error, as nobody sees the offscreen platform), the
    // process ends with -2 and writes no log line anywhere.
    void unwritableDataFolderEndsWithMinusTwo()
    {
        TestSandbox box;
        ChildRoot root(box);
        const QString blocker = box.path(QStringLiteral("blocker"));
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QProcessEnvironment env = root.environment(1, 100);
        env.insert(QStringLiteral("XDG_DATA_HOME"), blocker + QStringLiteral("/data"));
        const Finished run = runToEnd(env);
        QVERIFY2(!run.crashed, qPrintable(run.errors));
        QCOMPARE(run.exitCode, -2);
        QVERIFY2(!run.errors.contains(QLatin1String("MODAL ")), qPrintable(run.errors));
        QVERIFY2(run.errors.contains(QStringLiteral("Orvanta 用户数据目录错误: ")), qPrintable(run.errors));
        const QString boxText = run.errors.section(QStringLiteral("Orvanta 用户数据目录错误: "), 1).section(QLatin1Char('\n'), 0, 0);
        QVERIFY2(!boxText.trimmed().isEmpty(), qPrintable(run.errors));
        QDirIterator it(box.root(), {QStringLiteral("Orvanta.log*")}, QDir::Files, QDirIterator::Subdirectories);
        QVERIFY2(!it.hasNext(), qPrintable(it.hasNext() ? it.next() : QString()));
    }

    // A live first instance refuses the second (-1, "程序运行中!" titled
    // "警告", after its start banner) at once, with no box waiting on the
    // offscreen platform; once the first is killed, nothing it held outlives
    // it, and the next start runs normally.
    void secondInstanceRefusedAndKilledInstanceReleased()
    {
        TestSandbox box;
        ChildRoot root(box);

        QProcess first;
        const QString notShown = startUntilShown(first, root.environment(0, -1));
        QVERIFY2(notShown.isEmpty(), qPrintable(notShown));

        const Finished second = runToEnd(root.environment(0, 100));
        QCOMPARE(second.exitCode, -1);
        // Just that: no word of a lock that could not be made.
        QVERIFY2(second.errors.contains(QString::fromUtf8(kRefusedLine)), qPrintable(second.errors));
        QVERIFY2(!second.errors.contains(QLatin1String("MODAL ")), qPrintable(second.errors));
        QVERIFY2(readLog(root).contains(QLatin1String("is held by a running instance; start refused")),
                 qPrintable(readLog(root)));
        QCOMPARE(readLog(root).count(QString::fromUtf8(kStartBanner)), 2);
        QVERIFY(first.state() == QProcess::Running);

        first.kill();   // SIGKILL: no exit code of its own runs
        QVERIFY(first.waitForFinished(kChildTimeoutMs));

        const Finished third = runToEnd(root.environment(0, 100));
        QVERIFY2(!third.crashed, qPrintable(third.errors));
        QCOMPARE(third.exitCode, 0);
        QVERIFY2(!third.errors.contains(QStringLiteral("程序运行中")), qPrintable(third.errors));
        QCOMPARE(readLog(root).count(QString::fromUtf8(kCloseBanner)), 1);
    }

    // Which display nobody sees: a platform without a screen, or one its
    // starter marked so (run.sh's virtual X server); any other is seen.
    void unseenDisplayRule_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QByteArray>("mark");
        QTest::addColumn<bool>("unseen");
        QTest::newRow("offscreen") << "offscreen" << QByteArray() << true;
        QTest::newRow("minimal") << "minimal" << QByteArray() << true;
        QTest::newRow("X server") << "xcb" << QByteArray() << false;
        QTest::newRow("Wayland") << "wayland" << QByteArray() << false;
        QTest::newRow("run.sh's virtual X server") << "xcb" << QByteArray("1") << true;
        QTest::newRow("mark 0") << "xcb" << QByteArray("0") << false;
        QTest::newRow("mark other than 1") << "xcb" << QByteArray("yes") << false;
        QTest::newRow("mark empty") << "xcb" << QByteArray("") << false;
    }
    void unseenDisplayRule()
    {
        QFETCH(QString, platform);
        QFETCH(QByteArray, mark);
        QFETCH(bool, unseen);
        QCOMPARE(displayIsUnseen(platform, mark), unseen);
    }

    // On an X server the boxes that end the start are shown as the program
    // always showed them (the child answers them); on one marked as unseen,
    // as run.sh marks its virtual X server, each goes to standard error and
    // the start ends at once with the same code. Seen: a second ./run.sh
    // without a display waited on "程序运行中!", which nobody could click,
    // until it was killed.
    void startEndingBoxesOnAnXServer_data()
    {
        QTest::addColumn<QString>("why");        // "instance": another instance; "folders": data folders
        QTest::addColumn<bool>("marked");        // ORVANTA_UNSEEN_DISPLAY=1
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("box");        // the child's report of the box, or empty
        QTest::addColumn<QString>("errorLine");  // the start of the line on standard error, or empty
        QTest::newRow("another instance, seen")
            << "instance" << false << -1 << QStringLiteral("MODAL 2 警告|程序运行中!\n") << QString();
        QTest::newRow("another instance, unseen")
            << "instance" << true << -1 << QString() << QString::fromUtf8(kRefusedLine);
        QTest::newRow("data folders, seen")
            << "folders" << false << -2 << QStringLiteral("MODAL 0 用户数据目录错误|") << QString();
        QTest::newRow("data folders, unseen")
            << "folders" << true << -2 << QString() << QStringLiteral("Orvanta 用户数据目录错误: ");
    }
    void startEndingBoxesOnAnXServer()
    {
        QFETCH(QString, why);
        QFETCH(bool, marked);
        QFETCH(int, exitCode);
        QFETCH(QString, box);
        QFETCH(QString, errorLine);
        const QString xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
        if (xvfbRun.isEmpty())
            QSKIP("xvfb-run is not installed (scripts/install-deps.sh installs it)");
        TestSandbox sandbox;
        ChildRoot root(sandbox);
        QProcessEnvironment env = root.environment(0, 100);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        if (marked)
            env.insert(QStringLiteral("ORVANTA_UNSEEN_DISPLAY"), QStringLiteral("1"));
        // The running instance: this test holds its lock.
        InstanceLock held;
        if (why == QLatin1String("instance")) {
            const QString dataRoot = root.dataHome + QStringLiteral("/Veltrix/Orvanta");
            QVERIFY(QDir().mkpath(dataRoot));
            const QString lockPath = QDir(dataRoot).filePath(singleInstanceKey() + QStringLiteral(".lock"));
            QCOMPARE(held.acquire(QFile::encodeName(lockPath).toStdString()), InstanceLock::Result::Acquired);
        } else {
            const QString blocker = sandbox.path(QStringLiteral("blocker"));
            writeTestFile(blocker, QByteArray());
            env.insert(QStringLiteral("XDG_DATA_HOME"), blocker + QStringLiteral("/data"));
        }

        const Finished run = runToEnd(
            env, {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1024x768x24"), childPath()},
            xvfbRun);
        QVERIFY2(!run.crashed, qPrintable(run.errors));
        QCOMPARE(run.exitCode, exitCode);
        if (box.isEmpty()) {
            QVERIFY2(!run.errors.contains(QLatin1String("MODAL ")), qPrintable(run.errors));
            QVERIFY2(run.errors.contains(errorLine), qPrintable(run.errors));
        } else {
            QCOMPARE(run.errors.count(QLatin1String("MODAL ")), 1);
            QVERIFY2(run.errors.contains(box), qPrintable(run.errors));
            QVERIFY2(!run.errors.contains(QLatin1String("Orvanta 警告: ")), qPrintable(run.errors));
            QVERIFY2(!run.errors.contains(QLatin1String("Orvanta 用户数据目录错误: ")), qPrintable(run.errors));
        }
    }

    // Every start of the user on one machine meets the same lock file,
    // wherever the runtime and temp folders point: it lives in the user's
    // data folder, under a name that carries the machine's, so the same
    // user on another PC sharing that folder is not refused.
    // Seen with the lock in XDG_RUNTIME_DIR (else the temp folder): a start
    // without that variable, or with another runtime folder, ran beside the
    // first, and both drove the same instruments; with it unset, another
    // user's "Orvanta-<uid>.lock" in the shared temp folder refused every
    // start; a runtime folder this user cannot write (after `su` without
    // "-") refused the start. Seen with the lock "Orvanta-<uid>.lock" in the
    // data folder: with the home folder shared over the network, the user's
    // start on a second lab PC was refused "程序运行中!".
    void oneInstancePerUserWhereverTheEnvironmentPoints_data()
    {
        QTest::addColumn<bool>("firstRuns");       // a live first instance with the usual runtime folder
        QTest::addColumn<QString>("runtime");      // the second start's: "other", "unset", "unwritable"
        QTest::addColumn<bool>("foreignInTemp");   // another user's lock file at the old temp-folder path
        QTest::addColumn<QString>("heldMachine");  // a lock of this user, held by another process, for this machine name
        QTest::addColumn<int>("exitCode");
        QTest::newRow("another runtime folder meets the first") << true << "other" << false << QString() << -1;
        QTest::newRow("no runtime folder meets the first") << true << "unset" << false << QString() << -1;
        QTest::newRow("another user's file in the temp folder") << false << "unset" << true << QString() << 0;
        QTest::newRow("runtime folder that cannot be written") << false << "unwritable" << false << QString() << 0;
        // A home folder shared over the network: the same user's instance
        // on another PC holds its own lock in the same data folder.
        QTest::newRow("the user's instance on another PC")
            << false << "other" << false << QStringLiteral("0123456789abcdef0123456789abcdef") << 0;
        QTest::newRow("the user's instance on another PC without machine id")
            << false << "other" << false << QStringLiteral("host-6f746865722d6c61622d7063") << 0;
        QTest::newRow("the user's instance on this PC")
            << false << "other" << false << instanceMachineName() << -1;
    }
    void oneInstancePerUserWhereverTheEnvironmentPoints()
    {
        QFETCH(bool, firstRuns);
        QFETCH(QString, runtime);
        QFETCH(bool, foreignInTemp);
        QFETCH(QString, heldMachine);
        QFETCH(int, exitCode);
        TestSandbox box;
        ChildRoot root(box);

        QProcess first;
        if (firstRuns) {
            const QString notShown = startUntilShown(first, root.environment(0, -1));
            QVERIFY2(notShown.isEmpty(), qPrintable(notShown));
        }
        // Another process (this test) holds the lock a running instance
        // would hold on the machine named heldMachine.
        InstanceLock held;
        if (!heldMachine.isEmpty()) {
            const QString dataRoot = root.dataHome + QStringLiteral("/Veltrix/Orvanta");
            QVERIFY(QDir().mkpath(dataRoot));
            const QString lockName = singleInstanceKey(::getuid(), heldMachine) + QStringLiteral(".lock");
            QCOMPARE(held.acquire(QDir(dataRoot).filePath(lockName).toStdString()), InstanceLock::Result::Acquired);
        }

        QProcessEnvironment env = root.environment(0, 100);
        if (runtime == QLatin1String("other")) {
            const QString other = box.path(QStringLiteral("runtime-2"), true);
            QFile::setPermissions(other, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), other);
        } else if (runtime == QLatin1String("unset")) {
            env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        } else {
            // Nobody can make a file in /proc, root included.
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("/proc"));
        }
        if (foreignInTemp) {
            if (::geteuid() != 0)
                QSKIP("a file of another user needs root to be made");
            const QString foreign = QDir(root.tmp).filePath(singleInstanceKey() + QStringLiteral(".lock"));
            writeTestFile(foreign, QByteArray());
            QVERIFY(::chown(QFile::encodeName(foreign).constData(), 65534, 65534) == 0);
        }

        const Finished second = runToEnd(env);
        QVERIFY2(!second.crashed, qPrintable(second.errors));
        QCOMPARE(second.exitCode, exitCode);
        if (exitCode == -1) {
            // Refused as a second instance, not for a lock that could not be made.
            QVERIFY2(second.errors.contains(QString::fromUtf8(kRefusedLine)), qPrintable(second.errors));
            if (firstRuns) {
                QVERIFY(first.state() == QProcess::Running);
                first.kill();
                QVERIFY(first.waitForFinished(kChildTimeoutMs));
            }
        } else {
            QVERIFY2(!second.errors.contains(QStringLiteral("程序运行中")), qPrintable(second.errors));
            QVERIFY(readLog(root).contains(QString::fromUtf8(kCloseBanner)));
        }
    }

    // The lock names the machine by its id, which stays while the machine
    // runs: a host name changed under a running instance (by DHCP or by
    // hand) lets no second start run beside it. A machine-id file that
    // holds no id is none: the host name names the machine, one to one,
    // and nothing of the file reaches the lock's path. Seen: the first
    // instance held "Orvanta-0-vm.lock", a second start under the host name
    // "lab-pc-renamed" reached its window; "实验室1" and "测试室1" were one
    // lock, so two such PCs sharing a home folder refused each other.
    void lockOutlivesARenamedHost_data()
    {
        QTest::addColumn<QByteArray>("machineId");  // text of the child's /etc/machine-id; null: no such file
        QTest::addColumn<QString>("firstHost");
        QTest::addColumn<QString>("secondHost");
        QTest::addColumn<QString>("lockMachine");   // the machine's part of the first's lock file name
        QTest::addColumn<int>("exitCode");          // the second start's
        QTest::newRow("host renamed") << QByteArray("5f0c4e2b9a7d41c3b8e6d2a1f4c7b9e0\n") << QStringLiteral("vm")
                                      << QStringLiteral("lab-pc-renamed")
                                      << QStringLiteral("5f0c4e2b9a7d41c3b8e6d2a1f4c7b9e0") << -1;
        QTest::newRow("broken id, same host") << QByteArray("../../../../../../../../../tmp/x") << QStringLiteral("vm")
                                              << QStringLiteral("vm") << QStringLiteral("host-766d") << -1;
        QTest::newRow("no id, another PC") << QByteArray() << QStringLiteral("实验室1") << QStringLiteral("测试室1")
                                           << QStringLiteral("host-e5ae9ee9aa8ce5aea431") << 0;
    }
    void lockOutlivesARenamedHost()
    {
        QFETCH(QByteArray, machineId);
        QFETCH(QString, firstHost);
        QFETCH(QString, secondHost);
        QFETCH(QString, lockMachine);
        QFETCH(int, exitCode);
        TestSandbox box;
        ChildRoot root(box);
        // The children's machine-id files (tests/support/FakeMachine.cpp).
        const QString systemRoot = box.path(QStringLiteral("system"), true);
        QVERIFY(QDir().mkpath(systemRoot + QStringLiteral("/etc")));
        if (!machineId.isNull())
            writeTestFile(systemRoot + QStringLiteral("/etc/machine-id"), machineId);

        QProcessEnvironment env = root.environment(0, -1);
        env.insert(QStringLiteral("ORVANTA_TEST_MACHINE_ID_ROOT"), systemRoot);
        env.insert(QStringLiteral("ORVANTA_TEST_HOST_NAME"), firstHost);
        QProcess first;
        const QString notShown = startUntilShown(first, env);
        QVERIFY2(notShown.isEmpty(), qPrintable(notShown));
        const QDir dataRoot(root.dataHome + QStringLiteral("/Veltrix/Orvanta"));
        QCOMPARE(dataRoot.entryList({QStringLiteral("*.lock")}, QDir::Files | QDir::Hidden),
                 QStringList {QStringLiteral("Orvanta-%1-%2.lock").arg(::getuid()).arg(lockMachine)});

        env = root.environment(0, 100);
        env.insert(QStringLiteral("ORVANTA_TEST_MACHINE_ID_ROOT"), systemRoot);
        env.insert(QStringLiteral("ORVANTA_TEST_HOST_NAME"), secondHost);
        const Finished second = runToEnd(env);
        QVERIFY2(!second.crashed, qPrintable(second.errors));
        QCOMPARE(second.exitCode, exitCode);
        if (exitCode == -1)
            QVERIFY2(second.errors.contains(QString::fromUtf8(kRefusedLine)), qPrintable(second.errors));
        else
            QVERIFY2(!second.errors.contains(QStringLiteral("程序运行中")), qPrintable(second.errors));
        QVERIFY(first.state() == QProcess::Running);
        first.kill();
        QVERIFY(first.waitForFinished(kChildTimeoutMs));
    }

    // A lock file that cannot be made or locked refuses the start as a
    // running instance does (-1, the box titled "警告"), before the main
    // window or any instrument: a start that went on would not refuse the
    // next one. The box and the log name the lock file and why, the box in
    // Chinese words only. Seen: a symbolic link at the lock path let two
    // instances run side by side; a folder there was "该路径不是普通文件（folder）".
    void unusableLockRefusesTheStart_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("reason");
        QTest::newRow("symbolic link") << "link" << QStringLiteral("该路径是一个符号链接");
        QTest::newRow("folder") << "folder" << QStringLiteral("该路径是一个文件夹，不是普通文件");
        QTest::newRow("another user's file") << "foreign" << QStringLiteral("该文件属于另一个用户（用户号 65534）");
        QTest::newRow("file system without locks") << "nolocks" << QStringLiteral("无法加锁：所在文件系统不支持文件锁");
    }
    void unusableLockRefusesTheStart()
    {
        QFETCH(QString, what);
        QFETCH(QString, reason);
        TestSandbox box;
        ChildRoot root(box);
        const QString dataRoot = root.dataHome + QStringLiteral("/Veltrix/Orvanta");
        QVERIFY(QDir().mkpath(dataRoot));
        const QString lockPath = QDir(dataRoot).filePath(singleInstanceKey() + QStringLiteral(".lock"));
        const QString target = box.path(QStringLiteral("elsewhere"));
        if (what == QLatin1String("link")) {
            QVERIFY(QFile::link(target, lockPath));
        } else if (what == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(lockPath));
        } else if (what == QLatin1String("foreign")) {
            if (::geteuid() != 0)
                QSKIP("a file of another user needs root to be made");
            writeTestFile(lockPath, QByteArray());
            QVERIFY(::chown(QFile::encodeName(lockPath).constData(), 65534, 65534) == 0);
        }
        QProcessEnvironment env = root.environment(1, 100);
        // The child's flock() fails with ENOLCK (tests/support/NoFileLocks.cpp).
        if (what == QLatin1String("nolocks"))
            env.insert(QStringLiteral("ORVANTA_TEST_NO_FILE_LOCKS"), QStringLiteral("1"));

        const Finished run = runToEnd(env);
        QVERIFY2(!run.crashed, qPrintable(run.errors));
        QCOMPARE(run.exitCode, -1);
        QCOMPARE(run.errors.count(QLatin1String("MODAL ")), 0);
        const QString boxText = run.errors.section(QStringLiteral("Orvanta 警告: "), 1);
        QVERIFY2(boxText.startsWith(QStringLiteral("程序运行中!\n")), qPrintable(run.errors));
        QVERIFY2(boxText.contains(QStringLiteral("\n锁文件：") + lockPath + QLatin1Char('\n')), qPrintable(boxText));
        QVERIFY2(boxText.contains(QStringLiteral("\n原因：") + reason + QLatin1Char('\n')), qPrintable(boxText));
        QVERIFY(!run.errors.contains(QLatin1String("SHOWN")));

        const QString log = readLog(root);
        QVERIFY2(log.contains(QStringLiteral("[STARTUP] instance lock %1 could not be taken").arg(lockPath)),
                 qPrintable(log));
        // The log keeps the system's own text.
        if (what == QLatin1String("nolocks"))
            QVERIFY2(log.contains(QStringLiteral("(%1)").arg(QString::fromLocal8Bit(std::strerror(ENOLCK)))),
                     qPrintable(log));
        // Refused before the main window: no instrument was looked for.
        QVERIFY2(!log.contains(QLatin1String("[STARTUP] constructing main window")), qPrintable(log));
        QVERIFY(!log.contains(QString::fromUtf8(kCloseBanner)));
        // Nothing was made through the link.
        QVERIFY(!QFileInfo::exists(target));
    }

    // The reasons of a lock that could not be taken are the operator's
    // words: Chinese only, the system's reason too (its own text goes to
    // the log).
    void lockFailureReasonsAreChinese()
    {
        QTemporaryDir dir;
        InstanceLock lock;
        const QString missing = dir.filePath(QStringLiteral("missing/Orvanta-1.lock"));
        QCOMPARE(lock.acquire(missing.toStdString()), InstanceLock::Result::Failed);
        QCOMPARE(instanceLockFailureReason(lock, missing), QStringLiteral("无法创建或打开：所在文件夹不存在"));
        const QString pipe = dir.filePath(QStringLiteral("Orvanta-2.lock"));
        QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
        QCOMPARE(lock.acquire(pipe.toStdString()), InstanceLock::Result::Failed);
        QCOMPARE(instanceLockFailureReason(lock, pipe), QStringLiteral("该路径不是普通文件（是管道、设备或套接字）"));
        // Where the lock file lies: the data folder, whatever the environment.
        AppPaths paths;
        paths.dataRoot = dir.path();
        QCOMPARE(singleInstanceLockPath(paths, 42, QStringLiteral("host-6c61622d70632d32")),
                 dir.filePath(QStringLiteral("Orvanta-42-host-6c61622d70632d32.lock")));
        QCOMPARE(QFileInfo(singleInstanceLockPath(paths)).fileName(), singleInstanceKey() + QStringLiteral(".lock"));
    }

    // The machine id is taken from the first machine-id file that holds
    // one (32 hexadecimal digits); a file that holds anything else counts
    // as none, so nothing else read there reaches the lock's file name,
    // and without an id the host name names the machine.
    void machineIdIsTakenOnlyWhenValid_data()
    {
        QTest::addColumn<QByteArray>("etc");   // text of /etc/machine-id; null: no such file
        QTest::addColumn<QByteArray>("dbus");  // text of /var/lib/dbus/machine-id; null: no such file
        QTest::addColumn<QString>("machine");  // the machine's name in the lock's, host name "lab-pc"
        const QByteArray id = "3d1219c7c4c5404aaa1f6d2a48adfda4\n";
        const QByteArray other = "0123456789abcdef0123456789abcdef\n";
        const QString host = QStringLiteral("host-6c61622d7063");
        QTest::newRow("system's") << id << other << QStringLiteral("3d1219c7c4c5404aaa1f6d2a48adfda4");
        QTest::newRow("without line feed") << QByteArray("3d1219c7c4c5404aaa1f6d2a48adfda4") << QByteArray()
                                           << QStringLiteral("3d1219c7c4c5404aaa1f6d2a48adfda4");
        QTest::newRow("upper case") << QByteArray("3D1219C7C4C5404AAA1F6D2A48ADFDA4\n") << QByteArray()
                                    << QStringLiteral("3d1219c7c4c5404aaa1f6d2a48adfda4");
        QTest::newRow("only the dbus file") << QByteArray() << other << QStringLiteral("0123456789abcdef0123456789abcdef");
        QTest::newRow("empty, then dbus") << QByteArray("") << other << QStringLiteral("0123456789abcdef0123456789abcdef");
        QTest::newRow("uninitialized, then dbus")
            << QByteArray("uninitialized\n") << other << QStringLiteral("0123456789abcdef0123456789abcdef");
        QTest::newRow("none") << QByteArray() << QByteArray() << host;
        QTest::newRow("empty") << QByteArray("") << QByteArray("") << host;
        QTest::newRow("31 digits") << QByteArray("3d1219c7c4c5404aaa1f6d2a48adfda\n") << QByteArray() << host;
        QTest::newRow("33 digits") << QByteArray("3d1219c7c4c5404aaa1f6d2a48adfda40\n") << QByteArray() << host;
        QTest::newRow("a second line") << QByteArray(id + "x\n") << QByteArray() << host;
        QTest::newRow("not hexadecimal") << QByteArray("3d1219c7c4c5404aaa1f6d2a48adfdag\n") << QByteArray() << host;
        QTest::newRow("all zeros") << QByteArray("00000000000000000000000000000000\n") << QByteArray() << host;
        QTest::newRow("a path") << QByteArray("../../../../../../../tmp/evil/x\n") << QByteArray("/tmp/x/../y\n") << host;
        QTest::newRow("a path of 32 characters")
            << QByteArray("../../../../../../../../../tmp/x") << QByteArray() << host;
        QTest::newRow("a long file") << QByteArray(4096, 'a') << QByteArray() << host;
    }
    void machineIdIsTakenOnlyWhenValid()
    {
        QFETCH(QByteArray, etc);
        QFETCH(QByteArray, dbus);
        QFETCH(QString, machine);
        QTemporaryDir dir;
        const QStringList files = {dir.filePath(QStringLiteral("etc-machine-id")),
                                   dir.filePath(QStringLiteral("dbus-machine-id"))};
        if (!etc.isNull())
            writeTestFile(files[0], etc);
        if (!dbus.isNull())
            writeTestFile(files[1], dbus);
        QCOMPARE(instanceMachineName(readMachineId(files), QByteArrayLiteral("lab-pc")), machine);
        AppPaths paths;
        paths.dataRoot = dir.path();
        const QFileInfo lockFile(singleInstanceLockPath(paths, 7, machine));
        QCOMPARE(lockFile.fileName(), QStringLiteral("Orvanta-7-%1.lock").arg(machine));
        QCOMPARE(lockFile.absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
    }

    // The lock names the machine by its id, whatever the host name is now;
    // without an id by the host name's bytes, one to one, as one plain file
    // name in the data folder. Seen: "实验室1" and "测试室1" were both "___1",
    // so two such PCs sharing a home folder refused each other.
    void lockNameNamesTheMachine_data()
    {
        QTest::addColumn<QString>("machineId");
        QTest::addColumn<QString>("hostName");
        QTest::addColumn<QString>("key");
        const QString id = QStringLiteral("3d1219c7c4c5404aaa1f6d2a48adfda4");
        const QString byId = QStringLiteral("Orvanta-7-") + id;
        QTest::newRow("id") << id << QStringLiteral("lab-pc-2") << byId;
        QTest::newRow("id, host renamed") << id << QStringLiteral("lab-pc-renamed") << byId;
        QTest::newRow("id, no host name") << id << QString() << byId;
        QTest::newRow("plain") << QString() << QStringLiteral("lab-pc-2")
                               << QStringLiteral("Orvanta-7-host-6c61622d70632d32");
        QTest::newRow("not ASCII") << QString() << QStringLiteral("实验室1")
                                   << QStringLiteral("Orvanta-7-host-e5ae9ee9aa8ce5aea431");
        QTest::newRow("not ASCII, other") << QString() << QStringLiteral("测试室1")
                                          << QStringLiteral("Orvanta-7-host-e6b58be8af95e5aea431");
        QTest::newRow("accent") << QString() << QStringLiteral("café") << QStringLiteral("Orvanta-7-host-636166c3a9");
        QTest::newRow("separators") << QString() << QStringLiteral("a/b\\c d:e")
                                    << QStringLiteral("Orvanta-7-host-612f625c6320643a65");
        QTest::newRow("space") << QString() << QStringLiteral("lab pc") << QStringLiteral("Orvanta-7-host-6c6162207063");
        QTest::newRow("underscore") << QString() << QStringLiteral("lab_pc")
                                    << QStringLiteral("Orvanta-7-host-6c61625f7063");
        QTest::newRow("dots only") << QString() << QStringLiteral("..") << QStringLiteral("Orvanta-7-host-2e2e");
        QTest::newRow("empty") << QString() << QString() << QStringLiteral("Orvanta-7-unknown-host");
        // Longer than the system allows: the file name stays short.
        QTest::newRow("long") << QString() << QString(300, QLatin1Char('x'))
                              << QStringLiteral("Orvanta-7-host-sha256-")
                + QString::fromLatin1(QCryptographicHash::hash(QByteArray(300, 'x'), QCryptographicHash::Sha256).toHex());
        // What is no id is no id here either.
        QTest::newRow("path as id") << QStringLiteral("../../../../../../../../../tmp/x") << QStringLiteral("lab-pc")
                                    << QStringLiteral("Orvanta-7-host-6c61622d7063");
    }
    void lockNameNamesTheMachine()
    {
        QFETCH(QString, machineId);
        QFETCH(QString, hostName);
        QFETCH(QString, key);
        QCOMPARE(singleInstanceKey(7, instanceMachineName(machineId, hostName.toUtf8())), key);
        QCOMPARE(singleInstanceKey(), singleInstanceKey(::getuid(), instanceMachineName(readMachineId(), systemHostName())));
    }

    // The mark is the user's: a live instance of another user on the same
    // machine (here that user's lock held in the data, runtime and temp
    // folders) does not keep this user's program from starting.
    void instanceOfAnotherUserDoesNotBlock()
    {
        const QString machine = instanceMachineName();
        QVERIFY(singleInstanceKey() != singleInstanceKey(::getuid() + 1, machine));
        QVERIFY(singleInstanceKey().startsWith(QLatin1String("Orvanta")));

        TestSandbox box;
        ChildRoot root(box);
        const QString dataRoot = root.dataHome + QStringLiteral("/Veltrix/Orvanta");
        QVERIFY(QDir().mkpath(dataRoot));
        InstanceLock inData;
        InstanceLock inRuntime;
        InstanceLock inTemp;
        const QString otherName = singleInstanceKey(::getuid() + 1, machine) + QStringLiteral(".lock");
        QCOMPARE(inData.acquire(QDir(dataRoot).filePath(otherName).toStdString()), InstanceLock::Result::Acquired);
        QCOMPARE(inRuntime.acquire(QDir(root.runtime).filePath(otherName).toStdString()),
                 InstanceLock::Result::Acquired);
        QCOMPARE(inTemp.acquire(QDir(root.tmp).filePath(otherName).toStdString()), InstanceLock::Result::Acquired);

        const Finished run = runToEnd(root.environment(0, 100));
        QVERIFY2(!run.crashed, qPrintable(run.errors));
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(!run.errors.contains(QStringLiteral("程序运行中")), qPrintable(run.errors));
    }

    // No spectrometer, so no EQE page: the comparison cannot start, 1000 ms
    // later the process ends with 2; a bad settle time falls back with a
    // warning.
    void autoCompareWithoutEqePageEndsWithTwo()
    {
        TestSandbox box;
        ChildRoot root(box);
        const Finished run = runToEnd(root.environment(0, -1),
                                      {QStringLiteral("--eqe-auto-compare"), QStringLiteral("--eqe-auto-compare-exit"),
                                       QStringLiteral("--eqe-fixed-settle-ms"), QStringLiteral("abc")});
        QVERIFY2(!run.crashed, qPrintable(run.errors));
        QCOMPARE(run.exitCode, 2);
        const QString log = readLog(root);
        QVERIFY(log.contains(QLatin1String("Invalid --eqe-fixed-settle-ms value, using default fixed settle time")));
        QVERIFY(log.contains(QLatin1String("[EQE_AUTO_TEST] start_failed message=EQE app is not available")));
        QVERIFY(log.contains(QString::fromUtf8(kCloseBanner)));
    }

    // With a spectrometer the EQE page exists; it reports that it cannot
    // run the comparison, which ends the process with 2. Without the exit
    // option the same report leaves the program running.
    void autoCompareFailureOfThePageEndsWithTwo()
    {
        TestSandbox box;
        ChildRoot root(box);
        const Finished run = runToEnd(root.environment(1, -1),
                                      {QStringLiteral("--eqe-auto-compare"), QStringLiteral("--eqe-auto-compare-exit"),
                                       QStringLiteral("--eqe-fixed-settle-ms=-5")});
        QVERIFY2(!run.crashed, qPrintable(run.errors));
        QCOMPARE(run.exitCode, 2);
        const QString log = readLog(root);
        QVERIFY(log.contains(QLatin1String("[EQE_AUTO_TEST] start_failed message=")));
        QVERIFY(!log.contains(QLatin1String("Invalid --eqe-fixed-settle-ms")));
    }

    // A whole comparison against the simulated instruments: the simulated
    // spectrometer sees the virtual bench's LED, which the simulated Keithley
    // 2450 drives (its USB resource mapped to the simulator's TCP port). The
    // program connects the source meter itself, runs the scan and the fixed
    // phase over three currents, writes the trace, the comparison report and
    // the run's results, ends with 0 and leaves the output off.
    void autoCompareRunsBothPhasesAndEndsWithZero()
    {
        BenchChild rig;
        rig.start();
        if (QTest::currentTestFailed())
            return;
        const QString dataRoot = rig.root.dataHome + QStringLiteral("/Veltrix/Orvanta");
        QElapsedTimer clock;
        clock.start();
        const Finished run = runToEnd(rig.env,
                                      {QStringLiteral("--eqe-auto-compare"), QStringLiteral("--eqe-auto-compare-exit"),
                                       QStringLiteral("--eqe-fixed-settle-ms"), QStringLiteral("100")},
                                      programPath());
        qInfo("comparison run took %lld ms", static_cast<long long>(clock.elapsed()));
        const QString log = readLog(rig.root);
        QVERIFY2(!run.crashed, qPrintable(run.errors));
        QVERIFY2(run.exitCode == 0, qPrintable(QStringLiteral("exit %1\n%2\n%3").arg(run.exitCode).arg(run.errors, log)));
        QVERIFY(rig.smu.endsWithOutputOff());
        QVERIFY(log.contains(QString::fromUtf8(kCloseBanner)));

        const QList<double> setpoints = {0.2, 0.6, 1.0};

        // The trace: every point of both phases, scan first.
        const QString tracePath = onlyFile(dataRoot + QStringLiteral("/diagnostics"), QStringLiteral("eqe_peak_trace_*.csv"));
        QVERIFY2(!tracePath.isEmpty(), qPrintable(log));
        const CsvTable trace = readCsv(tracePath);
        QVERIFY(trace.bom);
        QCOMPARE(trace.header,
                 QStringLiteral("schema_version,session_id,kind,mode,source_mode,setpoint,setpoint_unit,step_index,"
                                "timestamp,dut_voltage_V,dut_current_mA,peak_intensity,peak_wavelength_nm,"
                                "optical_power_uW,spectrum_sequence,spectrum_acquire_ms,spectrum_total_ms"));
        QCOMPARE(trace.rows.size(), 2 * setpoints.size());
        const QString session = QFileInfo(tracePath).completeBaseName().mid(QStringLiteral("eqe_peak_trace_").size());
        for (int i = 0; i < trace.rows.size(); ++i) {
            const QStringList &r = trace.rows[i];
            QCOMPARE(r.size(), 17);
            const bool scan = i < setpoints.size();
            const double setpoint = setpoints[i % setpoints.size()];
            QCOMPARE(r[0], QStringLiteral("2"));
            QCOMPARE(r[1], session);
            QCOMPARE(r[2], scan ? QStringLiteral("scan") : QStringLiteral("fixed"));
            QCOMPARE(r[3], scan ? QStringLiteral("scan_auto_forward") : QStringLiteral("fixed_auto"));
            QCOMPARE(r[4], QStringLiteral("current"));
            QCOMPARE(r[5].toDouble(), setpoint);
            QCOMPARE(r[6], QStringLiteral("mA"));
            QVERIFY2(std::abs(r[10].toDouble() - setpoint) < 1e-6, qPrintable(r.join(QLatin1Char(','))));
            const double volts = r[9].toDouble();
            QVERIFY2(volts > 2.0 && volts < 3.5, qPrintable(r.join(QLatin1Char(','))));
            QVERIFY2(r[11].toDouble() > 500 && r[11].toDouble() < 60000, qPrintable(r.join(QLatin1Char(','))));
            // The peak wavelength keeps 3 decimals.
            QVERIFY2(std::abs(r[12].toDouble() - rig.bench.parameters().peakNm) < 5.0, qPrintable(r[12]));
            QVERIFY(r[13].toDouble() > 0);
        }

        // The report: each scan point against the fixed point of its current.
        const QString comparePath =
            onlyFile(dataRoot + QStringLiteral("/diagnostics"), QStringLiteral("eqe_peak_compare_*.csv"));
        QCOMPARE(QFileInfo(comparePath).fileName(), QStringLiteral("eqe_peak_compare_%1.csv").arg(session));
        const CsvTable compare = readCsv(comparePath);
        QVERIFY(compare.bom);
        QCOMPARE(compare.header,
                 QStringLiteral("schema_version,session_id,scan_step_index,scan_timestamp,scan_mode,source_mode,setpoint,"
                                "setpoint_unit,scan_dut_voltage_V,scan_current_mA,scan_peak_intensity,"
                                "scan_peak_wavelength_nm,fixed_match_method,fixed_step_index,fixed_timestamp,"
                                "fixed_dut_voltage_V_at_same_current,fixed_current_mA_at_same_current,"
                                "fixed_current_delta_mA,fixed_peak_intensity_at_same_current,"
                                "fixed_peak_wavelength_nm_at_same_current,intensity_delta,intensity_error_percent,"
                                "scan_to_fixed_ratio,scan_spectrum_sequence,scan_spectrum_acquire_ms,"
                                "scan_spectrum_total_ms"));
        QCOMPARE(compare.rows.size(), setpoints.size());
        for (int i = 0; i < compare.rows.size(); ++i) {
            const QStringList &r = compare.rows[i];
            QCOMPARE(r.size(), 26);
            QCOMPARE(r[1], session);
            QCOMPARE(r[4], QStringLiteral("scan_auto_forward"));
            QCOMPARE(r[6].toDouble(), setpoints[i]);
            // A fixed point of the second phase, at the scan point's current.
            QVERIFY2(r[13].toInt() > setpoints.size(), qPrintable(r.join(QLatin1Char(','))));
            QVERIFY(!r[14].isEmpty());
            QVERIFY2(std::abs(r[16].toDouble() - setpoints[i]) < 1e-6, qPrintable(r.join(QLatin1Char(','))));
            QVERIFY2(std::abs(r[17].toDouble()) < 1e-6, qPrintable(r.join(QLatin1Char(','))));
            // The same current through the same LED: the same light, within
            // the noise of one pixel (a point of another current is 40 % off).
            const double ratio = r[22].toDouble();
            QVERIFY2(ratio > 0.9 && ratio < 1.1, qPrintable(r.join(QLatin1Char(','))));
        }

        // The run's results in the experiment: a row per point of both
        // phases, each EQE that of the bench's LED at its current.
        const QString resultsPath = onlyFile(rig.root.home, QStringLiteral("EQE-*[0-9].csv"));
        QVERIFY2(!resultsPath.isEmpty(), qPrintable(log));
        const QString base = resultsPath.chopped(4);
        for (const QString &suffix : {QStringLiteral(".png"), QStringLiteral("-power.csv"), QStringLiteral("-sd.csv")})
            QVERIFY2(QFileInfo::exists(base + suffix), qPrintable(base + suffix));
        const CsvTable results = readCsv(resultsPath);
        QVERIFY(results.header.startsWith(QStringLiteral("schema_version,序号,时间,源,设定值,单位,")));
        QVERIFY(results.header.contains(QStringLiteral(",EQE(%),")));
        QCOMPARE(results.rows.size(), 2 * setpoints.size());
        for (int i = 0; i < results.rows.size(); ++i) {
            const QStringList &r = results.rows[i];
            QCOMPARE(r.size(), 17);
            const double setpoint = setpoints[i % setpoints.size()];
            QCOMPARE(r[3], QStringLiteral("电流"));
            QCOMPARE(r[5], QStringLiteral("mA"));
            const double eqePercent = r[14].toDouble();
            const double truth = rig.bench.truthAt(setpoint * 1e-3).eqePercent;
            QVERIFY2(eqePercent > 0 && eqePercent < 100, qPrintable(r.join(QLatin1Char(','))));
            QVERIFY2(std::abs(eqePercent / truth - 1.0) < 0.03,
                     qPrintable(QStringLiteral("EQE %1 %, truth %2 %").arg(eqePercent).arg(truth)));
        }
        QVERIFY(rig.smu.process->stop());
    }

    // SIGTERM while a run drives the simulated 2450 (the EQE comparison in
    // its settle waits, a life test, a sweep of the source-meter panel): no
    // box, every run unwinds, the output is switched off and read back, and
    // the process ends with 0 within the bound.
    void terminationDuringARunEndsWithTheOutputOff_data()
    {
        QTest::addColumn<QString>("run");
        QTest::addColumn<bool>("silent");
        QTest::newRow("EQE run") << "eqe" << false;
        QTest::newRow("life test") << "lifetest" << false;
        QTest::newRow("sweep") << "sweep" << false;
        // The instrument stops answering just before: the exit cannot
        // confirm the output off, says so, and still ends in time, with 3.
        QTest::newRow("life test, instrument silent") << "lifetest" << true;
    }
    void terminationDuringARunEndsWithTheOutputOff()
    {
        QFETCH(QString, run);
        QFETCH(bool, silent);
        BenchChild rig;
        rig.start();
        if (QTest::currentTestFailed())
            return;
        QStringList arguments;
        if (run == QLatin1String("eqe"))
            arguments = {QStringLiteral("--eqe-auto-compare"), QStringLiteral("--eqe-fixed-settle-ms"),
                         QStringLiteral("4000")};
        else
            rig.env.insert(QStringLiteral("ORVANTA_TEST_START_RUN"), run);
        ChildRun child(rig.env, arguments);
        QVERIFY(child.started());
        if (run != QLatin1String("eqe"))
            QVERIFY2(child.waitForLine(QStringLiteral("STARTED ") + run, kChildTimeoutMs), qPrintable(child.errors()));
        QVERIFY2(child.waitFor([&] { return rig.smu.outputOn(); }, kChildTimeoutMs),
                 qPrintable(child.errors() + readLog(rig.root)));
        SignalWait::waitMs(700);   // well inside the run's waits
        QVERIFY2(rig.smu.outputOn(), qPrintable(readLog(rig.root)));
        if (silent)
            QVERIFY(rig.smu.process->addFault(QStringLiteral("silence *")));

        const qint64 took = child.signalAndWait(SIGTERM);
        const QString log = readLog(rig.root);
        qInfo("%s: ended %lld ms after SIGTERM", QTest::currentDataTag(), static_cast<long long>(took));
        QVERIFY2(took >= 0 && took <= kExitBoundMs, qPrintable(QStringLiteral("%1 ms\n%2").arg(took).arg(log)));
        QVERIFY2(!child.crashed(), qPrintable(child.errors()));
        QCOMPARE(child.exitCode(), silent ? 3 : 0);
        QCOMPARE(child.boxes(), 0);
        if (silent) {
            QVERIFY2(log.contains(QStringLiteral("[SHUTDOWN] exiting on a termination request: "
                                                 "无法确认源表输出已关闭，输出可能仍处于开启状态，请人工检查源表！")),
                     qPrintable(log));
            // The test's own clean-up, the instrument answering again.
            QVERIFY(rig.smu.process->clearFaults());
            SourceMeterOperation driver(QStringLiteral("SourceMeterForm"));
            QString error;
            QVERIFY2(rig.smu.connectDriver(driver, &error), qPrintable(error));
            QVERIFY2(driver.setOutputEnabled(false, &error), qPrintable(error));
            driver.disconnectDevice();
        }
        const QString missing = firstMissingInOrder(
            log, {QStringLiteral("[SHUTDOWN] termination requested (signal %1)").arg(SIGTERM),
                  QStringLiteral("************************系统退出************************"),
                  QString::fromUtf8(kCloseBanner)});
        QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("missing or out of order: %1\n%2").arg(missing, log)));
        QVERIFY2(rig.smu.endsWithOutputOff(), qPrintable(rig.smu.received().join(QLatin1Char('\n'))));
    }

    // The command-line comparison with its exit option, and the instrument
    // fails in the middle of the scan: its readings stop, it stops answering
    // altogether, or its link closes. The comparison ends, writes what it
    // has, switches off as far as the instrument lets it, says why in the
    // runtime log and the log file, and the process ends with 2 within the
    // bound; no box is asked for.
    void autoCompareExitEndsWhenTheInstrumentFails_data()
    {
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<QString>("cause");
        QTest::addColumn<bool>("reachable");
        // Both ways the driver reads (the buffer, then a plain measurement).
        QTest::newRow("readings silent") << QStringList{"silence :READ?*", "silence :MEAS*"}
                                         << "源表读取失败" << true;
        QTest::newRow("instrument silent") << QStringList{"silence *"} << "[EQE_AUTO_TEST] finished success=0"
                                           << false;
        QTest::newRow("link closed") << QStringList() << "源表通信中断，设备可能已被拔出" << false;
    }
    void autoCompareExitEndsWhenTheInstrumentFails()
    {
        QFETCH(QStringList, faults);
        QFETCH(QString, cause);
        QFETCH(bool, reachable);
        BenchChild rig;
        rig.start();
        if (QTest::currentTestFailed())
            return;
        const QString runtimeLogFile = rig.box.path(QStringLiteral("runtime.log"));
        rig.env.insert(QStringLiteral("ORVANTA_TEST_RUNTIME_LOG"), runtimeLogFile);
        ChildRun child(rig.env, {QStringLiteral("--eqe-auto-compare"), QStringLiteral("--eqe-auto-compare-exit"),
                                 QStringLiteral("--eqe-fixed-settle-ms"), QStringLiteral("100")});
        QVERIFY(child.started());
        // In the scan, after its first reading.
        QVERIFY2(child.waitFor([&] { return !rig.smu.received().filter(QStringLiteral(":READ?")).isEmpty(); },
                               kChildTimeoutMs),
                 qPrintable(child.errors() + readLog(rig.root)));
        QElapsedTimer clock;
        clock.start();
        if (faults.isEmpty())
            QVERIFY(rig.smu.process->closeLinks());
        for (const QString &fault : faults)
            QVERIFY(rig.smu.process->addFault(fault));
        QVERIFY(child.waitForEnd());
        const qint64 took = clock.elapsed();
        const QString log = readLog(rig.root);
        const QString runtimeLog = QString::fromUtf8(readTestFile(runtimeLogFile));
        qInfo("%s: ended %lld ms after the fault", QTest::currentDataTag(), static_cast<long long>(took));
        QVERIFY2(!child.crashed(), qPrintable(child.errors()));
        QVERIFY2(child.exitCode() == 2, qPrintable(QStringLiteral("exit %1\n%2").arg(child.exitCode()).arg(log)));
        QVERIFY2(took <= kExitBoundMs, qPrintable(QStringLiteral("%1 ms\n%2").arg(took).arg(log)));
        QVERIFY2(child.boxes() == 0, qPrintable(child.errors()));
        QVERIFY2(runtimeLog.contains(cause), qPrintable(runtimeLog));
        QVERIFY2(log.contains(QLatin1String("[EQE_AUTO_TEST] finished success=0")), qPrintable(log));
        QVERIFY(log.contains(QString::fromUtf8(kCloseBanner)));
        // What the scan measured before the failure is kept.
        QVERIFY2(!onlyFile(rig.root.dataHome + QStringLiteral("/Veltrix/Orvanta/diagnostics"),
                           QStringLiteral("eqe_peak_trace_*.csv")).isEmpty(),
                 qPrintable(log));
        if (reachable) {
            QVERIFY2(rig.smu.endsWithOutputOff(), qPrintable(rig.smu.received().join(QLatin1Char('\n'))));
        } else {
            // An instrument that cannot be reached keeps its output: the
            // program says so rather than claim it off.
            QVERIFY2(log.contains(QStringLiteral("无法确认源表输出已关闭，输出可能仍处于开启状态，请人工检查源表！")),
                     qPrintable(log));
        }
    }

    // A life test whose reading fails: the output is switched off (in the
    // simulated instrument's own log) before the warning box is asked for.
    void lifeTestFailedReadingSwitchesOffBeforeWarning()
    {
        BenchChild rig;
        rig.start();
        if (QTest::currentTestFailed())
            return;
        rig.env.insert(QStringLiteral("ORVANTA_TEST_START_RUN"), QStringLiteral("lifetest"));
        ChildRun child(rig.env, {});
        QVERIFY(child.started());
        QVERIFY2(child.waitForLine(QStringLiteral("STARTED lifetest"), kChildTimeoutMs), qPrintable(child.errors()));
        QVERIFY2(child.waitFor([&] { return rig.smu.outputOn(); }, kChildTimeoutMs), qPrintable(readLog(rig.root)));
        // The run has its first sample before the readings fail, so the
        // stop asks for a file name (no box) and the failure's warning is
        // the first box.
        QVERIFY2(child.waitFor([&] { return lifeJournalSamples(rig.box.root()) > 0; }, kChildTimeoutMs),
                 qPrintable(child.errors() + readLog(rig.root)));
        QCOMPARE(child.boxes(), 0);
        QVERIFY(rig.smu.process->addFault(QStringLiteral("silence :READ?*")));
        QVERIFY(rig.smu.process->addFault(QStringLiteral("silence :MEAS*")));
        QVERIFY2(child.waitFor([&] { return child.boxes() > 0; }, kChildTimeoutMs),
                 qPrintable(child.errors() + readLog(rig.root)));
        static const QRegularExpression firstBox(QStringLiteral("^MODAL .*$"), QRegularExpression::MultilineOption);
        QVERIFY2(firstBox.match(child.errors()).captured().contains(QStringLiteral("源表电压/电流读取失败")),
                 qPrintable(child.errors()));
        const double offAt = lastOutputOffTime(*rig.smu.process);
        const QList<double> boxes = child.boxTimes();
        QVERIFY2(offAt > 0 && !boxes.isEmpty() && offAt < boxes.first(),
                 qPrintable(QStringLiteral("output off at %1, first rig.box at %2")
                                .arg(offAt, 0, 'f', 6)
                                .arg(boxes.value(0), 0, 'f', 6)));
        QVERIFY2(rig.smu.endsWithOutputOff(), qPrintable(rig.smu.received().join(QLatin1Char('\n'))));
        QVERIFY(child.signalAndWait(SIGTERM) >= 0);
        QCOMPARE(child.exitCode(), 0);
    }

    void exitOptionAloneHasNoEffect()
    {
        TestSandbox box;
        ChildRoot root(box);
        const Finished run = runToEnd(root.environment(0, 1500), {QStringLiteral("--eqe-auto-compare-exit")});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(!readLog(root).contains(QLatin1String("EQE_AUTO_TEST")));
    }
};

ORV_TEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
