#include "app/SingleInstance.h"
#include "tests/support/SignalWait.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSharedMemory>

#include <csignal>
#include <signal.h>
#include <unistd.h>

// Start-up and shutdown of the program as a process: exit codes, the start
// and close banners in the log file, the single instance with a live and a
// stale segment, and the EQE auto comparison's exit codes. Each child runs
// in a private data root, settings folder and temp folder (the instance
// segment's key file lives there), so the tests run beside a real instance.

namespace {

const char kStartBanner[] = "************************系统启动************************";
const char kCloseBanner[] = "************************系统关闭************************";
constexpr int kChildTimeoutMs = 60000;

// Removes an instance segment that a killed child left under this temp
// folder, so a failing test leaves nothing behind in the system.
struct StaleSegmentSweeper {
    explicit StaleSegmentSweeper(QString tmp)
        : tmpDir(std::move(tmp))
    {
    }
    ~StaleSegmentSweeper()
    {
        const QByteArray previous = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmpDir.toLocal8Bit());
        QSharedMemory segment(singleInstanceKey());
        if (segment.attach())
            segment.detach();
        if (previous.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", previous);
    }
    QString tmpDir;
};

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
        if (closeAfterMs >= 0)
            env.insert(QStringLiteral("ORVANTA_TEST_CLOSE_AFTER_SHOWN"), QString::number(closeAfterMs));
        return env;
    }

    QString home, dataHome, configHome, tmp, runtime;
    StaleSegmentSweeper sweeper {tmp};   // declared last: runs first at the end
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

Finished runToEnd(const QProcessEnvironment &env, const QStringList &arguments = {})
{
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(childPath(), arguments);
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
        QCOMPARE(run.errors.count(QLatin1String("MODAL")), 1);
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

    // Folders that cannot be created: the box names the folder's error, the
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
        QVERIFY2(run.errors.contains(QStringLiteral("MODAL 0 用户数据目录错误|")), qPrintable(run.errors));
        const QString boxText = run.errors.section(QStringLiteral("MODAL 0 用户数据目录错误|"), 1).section(QLatin1Char('\n'), 0, 0);
        QVERIFY2(!boxText.trimmed().isEmpty(), qPrintable(run.errors));
        QDirIterator it(box.root(), {QStringLiteral("Orvanta.log*")}, QDir::Files, QDirIterator::Subdirectories);
        QVERIFY2(!it.hasNext(), qPrintable(it.hasNext() ? it.next() : QString()));
    }

    // A live first instance refuses the second (-1, "程序运行中!" titled
    // "警告", after its start banner); once the first is killed, its
    // segment is left behind with no process attached, and the next start
    // recovers it and runs normally.
    void secondInstanceRefusedAndStaleSegmentRecovered()
    {
        TestSandbox box;
        ChildRoot root(box);

        QProcess first;
        first.setProcessEnvironment(root.environment(0, -1));
        first.start(childPath(), QStringList());
        QVERIFY(first.waitForStarted());
        QString firstErrors;
        QVERIFY(SignalWait::waitUntil([&] {
            firstErrors += QString::fromUtf8(first.readAllStandardError());
            return firstErrors.contains(QLatin1String("SHOWN")) || first.state() == QProcess::NotRunning;
        }, kChildTimeoutMs, 20));
        QVERIFY2(first.state() == QProcess::Running, qPrintable(firstErrors));

        const Finished second = runToEnd(root.environment(0, 100));
        QCOMPARE(second.exitCode, -1);
        QVERIFY2(second.errors.contains(QStringLiteral("MODAL 2 警告|程序运行中!")), qPrintable(second.errors));
        QCOMPARE(readLog(root).count(QString::fromUtf8(kStartBanner)), 2);
        QVERIFY(first.state() == QProcess::Running);

        first.kill();   // SIGKILL: the segment outlives the process
        QVERIFY(first.waitForFinished(kChildTimeoutMs));

        const Finished third = runToEnd(root.environment(0, 100));
        QVERIFY2(!third.crashed, qPrintable(third.errors));
        QCOMPARE(third.exitCode, 0);
        QVERIFY2(!third.errors.contains(QStringLiteral("程序运行中")), qPrintable(third.errors));
        QCOMPARE(readLog(root).count(QString::fromUtf8(kCloseBanner)), 1);
    }

    // The segment is the user's: a live instance of another user on the
    // same machine (here a segment held under that user's key in the same
    // temp folder) does not keep this user's program from starting.
    void instanceOfAnotherUserDoesNotBlock()
    {
        QVERIFY(singleInstanceKey() != singleInstanceKey(::getuid() + 1));
        QCOMPARE(singleInstanceKey(), singleInstanceKey(::getuid()));
        QVERIFY(singleInstanceKey().startsWith(QLatin1String("Orvanta")));

        // A System V key comes from the key file's inode: a new temp folder
        // is tried when another process of the machine happens to hold a
        // segment under the same key.
        for (int attempt = 0; attempt < 5; ++attempt) {
            TestSandbox box;
            ChildRoot root(box);
            const QByteArray previous = qgetenv("TMPDIR");
            qputenv("TMPDIR", root.tmp.toLocal8Bit());
            QSharedMemory other(singleInstanceKey(::getuid() + 1));
            const bool created = other.create(1, QSharedMemory::ReadWrite);
            if (previous.isEmpty())
                qunsetenv("TMPDIR");
            else
                qputenv("TMPDIR", previous);
            if (!created && other.error() == QSharedMemory::AlreadyExists && attempt < 4)
                continue;
            QVERIFY2(created, qPrintable(other.errorString()));

            const Finished run = runToEnd(root.environment(0, 100));
            QVERIFY2(!run.crashed, qPrintable(run.errors));
            QCOMPARE(run.exitCode, 0);
            QVERIFY2(!run.errors.contains(QStringLiteral("程序运行中")), qPrintable(run.errors));
            other.detach();
            return;
        }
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
