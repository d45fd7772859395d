/*
 * Checks BreakpadHandler and CrashDumpWriter: instance sharing, dump-folder set-up and listing
 * within this process, and real crashes run in the crashdump_child program. runChild starts the
 * child with a crash mode and a dump folder and gathers its exit status and output. crashAndCheck
 * holds the checks every crash kind shares and hands the dump text back for mode-specific checks.
 * init and cleanup give each slot a fresh TestSandbox, and initTestCase runs before any
 * setDumpPath call to observe the unarmed handler.
 */
#include "app/AppPaths.h"
#include "app/BreakpadHandler.h"
#include "app/CrashDumpWriter.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrent>

#include <csignal>

namespace {

// Receives the messages gathered by captureHandler while it is installed.
QStringList g_messages;
void captureHandler(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_messages << message;
}

struct ChildRun {
    QProcess::ExitStatus status = QProcess::NormalExit;
    int code = -1;
    QByteArray out;
    QByteArray err;
    // Stays false when the child outlives the wait.
    bool finished = false;
};

ChildRun runChild(const QString &mode, const QString &dumpDir)
{
    QProcess child;
    child.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/crashdump_child"));
    child.setArguments({mode, dumpDir});
    child.start();
    ChildRun run;
    // The child gets 20 seconds. On timeout it is killed and given 5 more seconds, so its status
    // and output can still be read.
    run.finished = child.waitForFinished(20000);
    if (!run.finished) {
        child.kill();
        child.waitForFinished(5000);
    }
    run.status = child.exitStatus();
    run.code = child.exitCode();
    run.out = child.readAllStandardOutput();
    run.err = child.readAllStandardError();
    return run;
}

} // namespace

class TestCrashDump : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestSandbox> m_box;

    // Runs a child that crashes as `mode` and checks what every crash leaves:
    // the guard still isolated its fault, the process ended with the signal,
    // one dump, the report line on stderr and in the pending-report file.
    void crashAndCheck(const QString &mode, int signal, const QString &dir, QByteArray *dump)
    {
        const ChildRun run = runChild(mode, dir);
        QVERIFY2(run.finished, "the crashing child hung");
        QCOMPARE(run.status, QProcess::CrashExit);
        QCOMPARE(run.code, signal); // ended by the signal itself
        QVERIFY2(run.out.contains("guarded ran=0 signal=11"), run.out.constData());
        // Captures the full dump path and a 36-character id of lowercase hex digits and dashes.
        const QRegularExpression dumpLine(QStringLiteral("dump (.*/([0-9a-f-]{36})\\.dmp)"));
        const auto m = dumpLine.match(QString::fromLocal8Bit(run.out));
        QVERIFY2(m.hasMatch(), run.out.constData());
        const QString dumpFile = m.captured(1);
        const QString id = m.captured(2);
        const QByteArray report =
            "Succeed to write minidump, dump path: " + QFile::encodeName(dir) + "/" + id.toLatin1();
        QCOMPARE(QFileInfo(dumpFile).absolutePath(), dir);
        QVERIFY2(run.err.contains(report + "\n"), run.err.constData());
        QVERIFY(run.out.contains("onCrash emitted"));
        // The pending-report file must hold exactly the report line plus a newline.
        QCOMPARE(readTestFile(QDir(dir).filePath(BreakpadHandler::pendingReportFileName())), report + "\n");
        // Exactly one .dmp file is allowed in the folder.
        QCOMPARE(QDir(dir).entryList({QStringLiteral("*.dmp")}), QStringList{id + QStringLiteral(".dmp")});

        *dump = readTestFile(dumpFile);
        QVERIFY(dump->startsWith("Orvanta crash dump\nid: " + id.toLatin1() + "\n"));
        QVERIFY(dump->contains(QByteArray("signal: ") + QByteArray::number(signal) + " ("));
        QVERIFY(QRegularExpression(QStringLiteral("\nthread: \\d+ \"")).match(QString::fromLatin1(*dump)).hasMatch());
        QVERIFY(dump->endsWith("end of dump\n"));
        const qsizetype traceAt = dump->indexOf("\nstack trace:\n");
        QVERIFY(traceAt > 0);
        // "\nstack trace:\n" is 1 + 12 + 1 = 14 bytes, so the trace starts right after the header.
        const QByteArray trace = dump->mid(traceAt + 14);
        QVERIFY2(trace.count('\n') >= 4, trace.constData());
        // The child's own name in the trace shows that frames were symbolised.
        QVERIFY2(trace.contains("crashdump_child"), trace.constData());
    }

private slots:
    void initTestCase()
    {
        // Before arming the folder list is empty, whatever lies on disk.
        QDir().mkpath(appPaths().crashesDir());
        // A stale old.dmp is placed in the default crash folder. The checks below expect the
        // handler to list nothing until setDumpPath has run.
        QFile f(QDir(appPaths().crashesDir()).filePath(QStringLiteral("old.dmp")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        BreakpadHandler *handler = BreakpadHandler::instance();
        QVERIFY(handler->dumpPath().isEmpty());
        QVERIFY(handler->dumpFileList().isEmpty());
        QVERIFY(!handler->hasDumps());
        QVERIFY(handler->nextDumpFilePath().isEmpty());
    }
    void init() { m_box = std::make_unique<TestSandbox>(); }
    void cleanup() { m_box.reset(); }

    void sameInstanceFromThreads()
    {
        QList<QFuture<BreakpadHandler *>> futures;
        for (int i = 0; i < 8; ++i)
            futures << QtConcurrent::run([] { return BreakpadHandler::instance(); });
        for (auto &f : futures)
            QCOMPARE(f.result(), BreakpadHandler::instance());
    }

    void folderThatCannotBeMade()
    {
        const QString blocker = m_box->path(QStringLiteral("blocker"));
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        g_messages.clear();
        // The capture handler is installed only around setDumpPath, so only its messages are
        // recorded. The previous handler is then restored.
        const QtMessageHandler previous = qInstallMessageHandler(captureHandler);
        BreakpadHandler::instance()->setDumpPath(blocker + QStringLiteral("/dumps"));
        qInstallMessageHandler(previous);
        QCOMPARE(g_messages, QStringList{QStringLiteral("Failed to set dump path which not exists: %1/dumps").arg(blocker)});
        // A failed set-up leaves no dump path, and the writer stays unarmed.
        QVERIFY(BreakpadHandler::instance()->dumpPath().isEmpty());
        QVERIFY(!CrashDumpWriter::armed());
    }

    // A relative name lies under the crash folder; the listing takes every
    // "*.dmp" entry, folders too, in case-insensitive order.
    void relativePathAndListing()
    {
        BreakpadHandler *handler = BreakpadHandler::instance();
        handler->setDumpPath(QStringLiteral("sub"));
        // The relative name "sub" resolves under appPaths().crashesDir(), and the folder is
        // created.
        const QString dir = QDir(appPaths().crashesDir()).filePath(QStringLiteral("sub"));
        QCOMPARE(handler->dumpPath(), dir);
        QVERIFY(QFileInfo(dir).isDir());
        QVERIFY(CrashDumpWriter::armed());
        QVERIFY(handler->nextDumpFilePath().startsWith(dir + QLatin1Char('/')));
        QVERIFY(handler->nextDumpFilePath().endsWith(QLatin1String(".dmp")));
        QVERIFY(!handler->hasDumps());
        for (const char *name : {"b.dmp", "A.dmp", "notes.txt", "c.DMP.txt"}) {
            QFile f(QDir(dir).filePath(QLatin1String(name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QDir(dir).mkdir(QStringLiteral("x.dmp"));
        QCOMPARE(handler->dumpFileList(),
                 (QStringList{QStringLiteral("A.dmp"), QStringLiteral("b.dmp"), QStringLiteral("x.dmp")}));
        QVERIFY(handler->hasDumps());
    }

    void crashOnSignal_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("main thread") << QStringLiteral("segv");
        QTest::newRow("worker thread") << QStringLiteral("segv-thread");
        // These modes crash while logging is in progress, so the dump must be written without
        // going through Qt's logging.
        QTest::newRow("inside the message handler") << QStringLiteral("in-logger");
        QTest::newRow("holding the log lock") << QStringLiteral("log-locked");
    }
    // A null write outside any guard writes the dump with the signal, the
    // faulting address and the thread, reports it without Qt's logging, and
    // the process ends with SIGSEGV.
    void crashOnSignal()
    {
        QFETCH(QString, mode);
        const QString dir = m_box->path(QStringLiteral("crashes"), true);
        QByteArray dump;
        crashAndCheck(mode, SIGSEGV, dir, &dump);
        // A failing check inside crashAndCheck returns only from that helper, so the slot has to
        // stop here itself.
        if (QTest::currentTestFailed())
            return;
        QVERIFY(dump.contains("\nreason: fatal signal\n"));
        QVERIFY(dump.contains("\nsignal: 11 (SIGSEGV)\n"));
        QVERIFY(dump.contains("\naddress: 0x0000000000000000\n"));
        const bool mainThread = dump.contains("(main thread)");
        // The main-thread marker is absent only in the worker-thread mode.
        QCOMPARE(mainThread, mode != QLatin1String("segv-thread"));
    }

    void crashOnUnhandledException()
    {
        const QString dir = m_box->path(QStringLiteral("crashes"), true);
        QByteArray dump;
        // An uncaught exception ends the child with SIGABRT, signal 6.
        crashAndCheck(QStringLiteral("exception"), SIGABRT, dir, &dump);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(dump.contains("\nreason: unhandled C++ exception\n"));
        QVERIFY(dump.contains("\nsignal: 6 (SIGABRT)\n"));
        QVERIFY2(dump.contains("\nexception: std::runtime_error: boom from test\n"), dump.constData());
    }

    // The next start logs the report a crash left behind, once.
    void nextStartLogsPendingReport()
    {
        const QString dir = m_box->path(QStringLiteral("crashes"), true);
        const ChildRun run = runChild(QStringLiteral("segv"), dir);
        QCOMPARE(run.status, QProcess::CrashExit);
        const QByteArray pending = readTestFile(QDir(dir).filePath(BreakpadHandler::pendingReportFileName()));
        QVERIFY(pending.startsWith("Succeed to write minidump, dump path: "));

        g_messages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(captureHandler);
        BreakpadHandler::instance()->setDumpPath(dir);
        // The second call must log nothing, because the first call already logged the report and
        // removed the pending file.
        BreakpadHandler::instance()->setDumpPath(dir);
        qInstallMessageHandler(previous);
        QCOMPARE(g_messages, QStringList{QString::fromUtf8(pending.trimmed())});
        QVERIFY(!QFile::exists(QDir(dir).filePath(BreakpadHandler::pendingReportFileName())));
        // The dump the crash left stays listed after the report has been logged.
        QCOMPARE(BreakpadHandler::instance()->dumpFileList().size(), 1);
    }

    void safeTextFormatting()
    {
        char buffer[64];
        // SafeText formats into the caller's fixed buffer and keeps it NUL-terminated.
        CrashDumpWriter::SafeText t(buffer, sizeof buffer);
        // addHex pads to the given width with lowercase digits: 0xBEEF with width 8 gives
        // 0000beef.
        t.add("n=").addDec(-1234567890123LL).add(" z=").addDec(0).add(" h=").addHex(0xBEEF, 8);
        QCOMPARE(QByteArray(t.text()), QByteArray("n=-1234567890123 z=0 h=0000beef"));
        char tiny[6];
        CrashDumpWriter::SafeText cut(tiny, sizeof tiny);
        cut.add("abcdefgh");
        // A 6-byte buffer holds 5 characters plus the terminator, so "abcdefgh" is cut to "abcde".
        QCOMPARE(QByteArray(cut.text()), QByteArray("abcde"));
        QCOMPARE(QByteArray(CrashDumpWriter::signalName(SIGBUS)), QByteArray("SIGBUS"));
    }
};

ORV_TEST_MAIN(TestCrashDump)
#include "tst_crashdump.moc"
