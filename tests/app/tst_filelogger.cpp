/*
 * Checks FileLogger and the process-wide startFileLogging and stopFileLogging pair: level words,
 * error-word detection, the line format, failures at start-up, size-based rotation at 5242880
 * bytes with numbered backups, whole lines from many threads, and the debug environment switch.
 * cleanup stops logging after every slot, so each slot begins with logging off. The rotation slots
 * drive a FileLogger directly on a sandbox path, while the others go through the process-wide
 * hook.
 */
#include "app/AppPaths.h"
#include "app/FileLogger.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

// The category name "orv.test" shows up in brackets on the lines it logs.
Q_LOGGING_CATEGORY(lcTest, "orv.test")

namespace {
// Blank lines are skipped, so a trailing newline adds no empty line. A file that cannot be opened
// yields an empty list.
QStringList readLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Writes exactly size bytes of fill in 64 KiB chunks. A failed QVERIFY here returns only from this
// helper.
void writeBytes(const QString &path, qint64 size, char fill = 'x')
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QByteArray chunk(1 << 16, fill);
    while (size > 0) {
        const qint64 n = qMin<qint64>(size, chunk.size());
        f.write(chunk.constData(), n);
        size -= n;
    }
}
} // namespace

class TestFileLogger : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { stopFileLogging(); }

    void levelWords()
    {
        QCOMPARE(logLevelName(QtDebugMsg), QStringLiteral("DEBUG"));
        QCOMPARE(logLevelName(QtInfoMsg), QStringLiteral("INFO"));
        QCOMPARE(logLevelName(QtWarningMsg), QStringLiteral("WARN"));
        QCOMPARE(logLevelName(QtCriticalMsg), QStringLiteral("ERROR"));
        QCOMPARE(logLevelName(QtFatalMsg), QStringLiteral("FATAL"));
    }

    void errorWords_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("error");
        QTest::newRow("failed") << "open failed" << true;
        QTest::newRow("upper ERROR") << "ERROR x" << true;
        QTest::newRow("Failure") << "Failure to start" << true;
        QTest::newRow("异常") << "出现异常" << true;
        QTest::newRow("失败") << "连接失败" << true;
        QTest::newRow("错误") << "参数错误" << true;
        QTest::newRow("plain") << "hello" << false;
        // "errno" shows that a bare "err" prefix does not count as an error word.
        QTest::newRow("err only") << "errno 5" << false;
    }
    void errorWords()
    {
        QFETCH(QString, text);
        QFETCH(bool, error);
        QCOMPARE(looksLikeErrorMessage(text), error);
    }

    void lineFormatAndCategories()
    {
        TestSandbox box;
        const AppPaths p = resolveAppPaths(box.path(QStringLiteral("data")), QString());
        QString error;
        QVERIFY(startFileLogging(p, &error));
        // A second start while logging is already running still reports success.
        QVERIFY(startFileLogging(p, &error)); // second start: nothing new
        qInfo("x");
        qCWarning(lcTest) << "warned";
        // The text reaches the logger as a %s argument, so the literal "%1" must come out
        // unchanged.
        qCritical("%s", "value %1 stays");
        qDebug("plain debug is dropped");
        // Plain debug lines are dropped, but this one contains "failed" and is kept as an
        // error-looking message.
        qDebug("but a failed debug line is kept");
        stopFileLogging();
        qInfo("after stop");

        const QStringList lines = readLines(p.logFilePath(QStringLiteral("Orvanta.log")));
        // Four lines are expected: the info line, the warning, the critical line and the kept
        // debug line. Nothing logged after the stop is written.
        QCOMPARE(lines.size(), 4);
        const QRegularExpression re(QStringLiteral(
            R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} \[(DEBUG|INFO|WARN|ERROR|FATAL)\]( \[[^\]]+\])? .*$)"));
        for (const QString &l : lines)
            QVERIFY2(re.match(l).hasMatch(), qPrintable(l));
        QVERIFY(lines[0].endsWith(QStringLiteral(" [INFO] [default] x")));
        QVERIFY(lines[1].endsWith(QStringLiteral(" [WARN] [orv.test] warned")));
        QVERIFY(lines[2].endsWith(QStringLiteral(" [ERROR] [default] value %1 stays")));
        QVERIFY(lines[3].contains(QStringLiteral("[DEBUG] [default] but a failed debug line is kept")));
    }

    void startFailsWhenFolderCannotBeMade()
    {
        const AppPaths p = resolveAppPaths(QStringLiteral("/proc/self/nope"), QString());
        QString error;
        QVERIFY(!startFileLogging(p, &error));
        QCOMPARE(error, QStringLiteral("无法创建日志目录：/proc/self/nope/logs"));
        qInfo("not logged anywhere");
    }

    void openFailsWhenPathIsAFolder()
    {
        TestSandbox box;
        const AppPaths p = resolveAppPaths(box.path(QStringLiteral("data")), QString());
        // A folder created at the log file's own path makes the open fail.
        QDir().mkpath(p.logFilePath(QStringLiteral("Orvanta.log")));
        QString error;
        QVERIFY(!startFileLogging(p, &error));
        QCOMPARE(error, QStringLiteral("无法打开日志文件：%1").arg(p.logFilePath(QStringLiteral("Orvanta.log"))));
    }

    // size + line == limit is appended; one byte more rotates first.
    void rotationBoundary_data()
    {
        QTest::addColumn<int>("lineBytes");
        QTest::addColumn<bool>("rotated");
        QTest::newRow("sum equals limit") << 80 << false;
        QTest::newRow("one byte over") << 81 << true;
    }
    void rotationBoundary()
    {
        QFETCH(int, lineBytes);
        QFETCH(bool, rotated);
        TestSandbox box;
        const QString path = box.path(QStringLiteral("logs/Orvanta.log"));
        QDir().mkpath(box.path(QStringLiteral("logs")));
        // The file starts 80 bytes short of the limit. An 80-byte line reaches exactly 5242880 and
        // is appended; 81 bytes rotates first.
        writeBytes(path, 5242880 - 80);
        FileLogger logger(path);
        QVERIFY(logger.openLogFile(nullptr));
        QCOMPARE(logger.rotateLogIfNeeded(lineBytes), rotated);
        QCOMPARE(QFileInfo::exists(path + QStringLiteral(".1")), rotated);
    }

    // The real write path: a line that would pass the limit goes to a fresh
    // file, the old content to .1.
    void writeRotatesAndReopens()
    {
        TestSandbox box;
        const QString path = box.path(QStringLiteral("logs/Orvanta.log"));
        QDir().mkpath(box.path(QStringLiteral("logs")));
        // Any formatted line, timestamp and level included, is longer than the 10 bytes left, so
        // the write rotates.
        writeBytes(path, 5242880 - 10);
        FileLogger logger(path);
        QVERIFY(logger.openLogFile(nullptr));
        logger.writeLogLine(QtInfoMsg, QStringLiteral("fresh"), "default");
        logger.flushAndClose();
        // The old content moves unchanged to .1.
        QCOMPARE(QFileInfo(path + QStringLiteral(".1")).size(), qint64(5242880 - 10));
        const QStringList lines = readLines(path);
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines[0].endsWith(QStringLiteral("fresh")));
    }

    void emptyFileNeverRotates()
    {
        TestSandbox box;
        const QString path = box.path(QStringLiteral("Orvanta.log"));
        FileLogger logger(path);
        QVERIFY(logger.openLogFile(nullptr));
        // Writing 6 MiB into an empty file does not rotate, even though the single line alone
        // exceeds the limit.
        logger.writeLogLine(QtInfoMsg, QString(6 * 1024 * 1024, QLatin1Char('y')), nullptr);
        QVERIFY(!QFileInfo::exists(path + QStringLiteral(".1")));
        QVERIFY(QFileInfo(path).size() > 6 * 1024 * 1024);
    }

    void oversizedFileRotatedOnOpen()
    {
        TestSandbox box;
        const QString path = box.path(QStringLiteral("Orvanta.log"));
        // A file already one byte over the limit is moved to .1 when it is opened.
        writeBytes(path, 5242881);
        FileLogger logger(path);
        QVERIFY(logger.openLogFile(nullptr));
        QCOMPARE(QFileInfo(path + QStringLiteral(".1")).size(), qint64(5242881));
    }

    void backupsShiftAndOldestIsDropped()
    {
        TestSandbox box;
        const QString path = box.path(QStringLiteral("Orvanta.log"));
        // The main file has 10 bytes, and backup .n has n bytes. After rotation, the main file
        // becomes .1 with 10 bytes and each .n becomes .n+1 with n bytes. Backups .2 to .5
        // therefore hold n−1 bytes, the old 5-byte .5 is dropped, and no .6 appears.
        writeBytes(path, 10, 'c');
        for (int n = 1; n <= 5; ++n)
            writeBytes(QStringLiteral("%1.%2").arg(path).arg(n), n, char('0' + n));
        FileLogger logger(path);
        logger.rotateLogFiles();
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(QFileInfo(path + QStringLiteral(".1")).size(), qint64(10));
        for (int n = 2; n <= 5; ++n)
            QCOMPARE(QFileInfo(QStringLiteral("%1.%2").arg(path).arg(n)).size(), qint64(n - 1));
        QVERIFY(!QFileInfo::exists(path + QStringLiteral(".6")));
    }

    // Lines of many threads never interleave and none is lost.
    void threadsWriteWholeLines()
    {
        TestSandbox box;
        const AppPaths p = resolveAppPaths(box.path(QStringLiteral("data")), QString());
        QVERIFY(startFileLogging(p, nullptr));
        QList<QThread *> threads;
        for (int t = 0; t < 8; ++t) {
            // Eight threads write 1000 lines each, 8000 in all. Each line must match the full
            // pattern, so no line is split or merged.
            threads << QThread::create([t] {
                for (int i = 0; i < 1000; ++i)
                    qInfo("thread-%d line-%d %s", t, i, "payload-payload-payload-payload");
            });
            threads.last()->start();
        }
        for (QThread *t : threads) {
            t->wait();
            // Threads from QThread::create are deleted only after wait returns.
            delete t;
        }
        stopFileLogging();
        const QStringList lines = readLines(p.logFilePath(QStringLiteral("Orvanta.log")));
        QCOMPARE(lines.size(), 8000);
        const QRegularExpression re(
            QStringLiteral(R"( \[INFO\] \[default\] thread-\d line-\d+ payload-payload-payload-payload$)"));
        for (const QString &l : lines)
            QVERIFY2(re.match(l).hasMatch(), qPrintable(l));
    }

    // The debug switch is read once per process: each variant is a child.
    void debugSwitch_data()
    {
        QTest::addColumn<QByteArray>("env");
        QTest::addColumn<bool>("unset");
        QTest::addColumn<int>("expectedLines");
        // When the switch is unset, only the two error-looking arguments are logged. " 1 " is
        // accepted after trimming and adds the plain one. "true" is not accepted.
        QTest::newRow("unset") << QByteArray() << true << 2;
        QTest::newRow("one with blanks") << QByteArray(" 1 ") << false << 3;
        QTest::newRow("other value") << QByteArray("true") << false << 2;
    }
    void debugSwitch()
    {
        QFETCH(QByteArray, env);
        QFETCH(bool, unset);
        QFETCH(int, expectedLines);
        TestSandbox box;
        const QString root = box.path(QStringLiteral("child"));
        QProcess child;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        if (unset)
            e.remove(QStringLiteral("ORVANTA_LOG_DEBUG"));
        else
            e.insert(QStringLiteral("ORVANTA_LOG_DEBUG"), QString::fromLatin1(env));
        child.setProcessEnvironment(e);
        // The child logs each argument after the root folder into its own log. The first and last
        // lines must be the two error-looking texts.
        child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/filelogger_child"),
                    {root, QStringLiteral("open failed"), QStringLiteral("hello"), QStringLiteral("出现异常")});
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(child.exitCode(), 0);
        const QStringList lines = readLines(root + QStringLiteral("/logs/Orvanta.log"));
        QCOMPARE(lines.size(), expectedLines);
        QVERIFY(lines.first().endsWith(QStringLiteral("open failed")));
        QVERIFY(lines.last().endsWith(QStringLiteral("出现异常")));
    }
};

ORV_TEST_GUILESS_MAIN(TestFileLogger)
#include "tst_filelogger.moc"
