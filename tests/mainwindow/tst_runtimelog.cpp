#include "mainwindow/RuntimeLog.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFile>

// The runtime log's words, line formats, routing decisions and the
// per-source log files of the source meter.
class TestRuntimeLog : public QObject
{
    Q_OBJECT
private slots:
    void levelWords_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("word");
        QTest::newRow("info") << 0 << "INFO";
        QTest::newRow("warn") << 1 << "WARN";
        QTest::newRow("error prints INFO") << 2 << "INFO";
        QTest::newRow("fatal") << 3 << "FATAL";
        QTest::newRow("unknown") << 7 << "INFO";
        QTest::newRow("negative") << -1 << "INFO";
    }
    void levelWords()
    {
        QFETCH(int, level);
        QFETCH(QString, word);
        QCOMPARE(RuntimeLog::levelWord(level), word);
    }

    void lineFormats()
    {
        QCOMPARE(RuntimeLog::formatWindowLine(1, QStringLiteral("探针台"), QStringLiteral("继电器 3 已断开"),
                                              QTime(14, 3, 27, 481)),
                 QStringLiteral("[14:03:27.481] [WARN] [探针台] 继电器 3 已断开"));
        QCOMPARE(RuntimeLog::formatFileLine(0, QStringLiteral("smu-2450-04411"), QStringLiteral("OUTP OFF"),
                                            QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6))),
                 QStringLiteral("[2026-01-02 03:04:05.006] [INFO] [smu-2450-04411] OUTP OFF"));
    }

    // Which messages raise a box: not information, and neither a source
    // meter nor the probe station by plain substring tests on the trimmed,
    // upper-cased source.
    void routing_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("box");
        QTest::addColumn<bool>("sourceMeter");
        QTest::addColumn<bool>("probe");
        QTest::newRow("page error") << 2 << "光谱" << true << false << false;
        QTest::newRow("page warning") << 1 << "EQE" << true << false << false;
        QTest::newRow("page info") << 0 << "光谱" << false << false << false;
        QTest::newRow("smu tag") << 1 << "smu-2450-ABC" << false << true << false;
        QTest::newRow("upper SMU") << 1 << "SMU-2450" << false << true << false;
        QTest::newRow("bare 2450") << 2 << "2450" << false << true << false;
        QTest::newRow("2614") << 1 << " k2614b " << false << true << false;
        QTest::newRow("probe word") << 1 << "my probe" << false << false << true;
        QTest::newRow("probe station") << 2 << "探针台" << false << false << true;
        QTest::newRow("serial") << 1 << "VX000001" << true << false << false;
    }
    void routing()
    {
        QFETCH(int, level);
        QFETCH(QString, source);
        QFETCH(bool, box);
        QFETCH(bool, sourceMeter);
        QFETCH(bool, probe);
        QCOMPARE(RuntimeLog::raisesWarningBox(level, source), box);
        QCOMPARE(RuntimeLog::isSourceMeterSource(source), sourceMeter);
        QCOMPARE(RuntimeLog::isProbeStationSource(source), probe);
    }

    // What becomes of a warning box: nobody at the screen wins over
    // everything, the start-up's hidden window next; while a run holds the
    // source meter its own page's warnings, and any warning inside a wait
    // (a box there would sit on the waiting run's stack), are held, while
    // another page's warning at the top of the loop (an operator's refused
    // click during a life test) is shown at once.
    void warningBoxRoutes_data()
    {
        QTest::addColumn<bool>("unattended");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QString>("run");
        QTest::addColumn<bool>("fromThatRun");
        QTest::addColumn<bool>("insideAWait");
        QTest::addColumn<int>("route");
        const int show = int(RuntimeLog::WarningBoxRoute::Show);
        const int hold = int(RuntimeLog::WarningBoxRoute::Hold);
        const int unattended = int(RuntimeLog::WarningBoxRoute::Unattended);
        const int startup = int(RuntimeLog::WarningBoxRoute::Startup);
        QTest::newRow("no run") << false << true << "" << false << true << show;
        QTest::newRow("the run's own page") << false << true << "LifeTest" << true << false << hold;
        QTest::newRow("inside a run's wait") << false << true << "SpectrumEQEForm" << false << true << hold;
        QTest::newRow("another page's click") << false << true << "LifeTest" << false << false << show;
        QTest::newRow("unattended during a run") << true << true << "LifeTest" << true << true << unattended;
        QTest::newRow("unattended, hidden") << true << false << "" << false << false << unattended;
        QTest::newRow("hidden during a run") << false << false << "LifeTest" << true << false << startup;
    }
    void warningBoxRoutes()
    {
        QFETCH(bool, unattended);
        QFETCH(bool, visible);
        QFETCH(QString, run);
        QFETCH(bool, fromThatRun);
        QFETCH(bool, insideAWait);
        QFETCH(int, route);
        QCOMPARE(int(RuntimeLog::warningBoxRoute(unattended, visible, run, fromThatRun, insideAWait)), route);
    }

    void windowSizeFollowsScreen_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QSize>("size");
        QTest::newRow("large") << QRect(0, 0, 1920, 1040) << QSize(980, 620);
        QTest::newRow("800x600") << QRect(0, 0, 800, 600) << QSize(760, 560);
        QTest::newRow("tiny") << QRect(0, 0, 300, 200) << QSize(480, 320);
    }
    void windowSizeFollowsScreen()
    {
        QFETCH(QRect, available);
        QFETCH(QSize, size);
        QCOMPARE(RuntimeLog::windowSize(available), size);
    }

    void namePartIsTheFileNamePart()
    {
        QCOMPARE(RuntimeLog::sourceNamePart(QStringLiteral("smu-2450-A")), QStringLiteral("smu-2450-A"));
        QCOMPARE(RuntimeLog::sourceNamePart(QStringLiteral("smu-x/../evil")), QStringLiteral("evil"));
        QCOMPARE(RuntimeLog::sourceNamePart(QStringLiteral("smu-a\\b")), QStringLiteral("b"));
    }

    // One file per tag and run, named by the time of the tag's first
    // message; a byte-order mark only at the start of the new file; CR LF.
    void sourceFileKeepsOneFilePerTag()
    {
        TestSandbox box;
        const QString logs = box.path(QStringLiteral("logs"));
        const QDateTime first(QDate(2026, 3, 4), QTime(5, 6, 7, 8));
        const QString tag = QStringLiteral("smu-2450-first");
        QVERIFY(RuntimeLog::writeSourceLogFileIn(logs, tag, 1, QStringLiteral("电压超限"), first));
        QVERIFY(RuntimeLog::writeSourceLogFileIn(logs, tag, 0, QStringLiteral("OUTP OFF"), first.addSecs(5)));

        const QString name = QStringLiteral("260304-050607-smu-2450-first.log");
        QCOMPARE(RuntimeLog::chosenSourceLogFileName(tag), name);
        QCOMPARE(QDir(logs).entryList(QDir::Files), QStringList {name});
        QFile file(QDir(logs).filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const QByteArray expected = QByteArray("\xEF\xBB\xBF")
            + QStringLiteral("[2026-03-04 05:06:07.008] [WARN] [smu-2450-first] 电压超限\r\n").toUtf8()
            + QByteArray("[2026-03-04 05:06:12.008] [INFO] [smu-2450-first] OUTP OFF\r\n");
        QCOMPARE(bytes, expected);
        QCOMPARE(bytes.count("\xEF\xBB\xBF"), 1);
    }

    void otherSourcesWriteNoFile_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("upper case") << "SMU-2450";
        QTest::newRow("bare model") << "2450";
        QTest::newRow("probe") << "探针台";
        QTest::newRow("leading blank") << " smu-2450";
    }
    void otherSourcesWriteNoFile()
    {
        QFETCH(QString, source);
        TestSandbox box;
        const QString logs = box.path(QStringLiteral("logs"));
        QVERIFY(!RuntimeLog::writeSourceLogFileIn(logs, source, 1, QStringLiteral("x"), QDateTime::currentDateTime()));
        QVERIFY(QDir(logs).entryList(QDir::Files).isEmpty());
    }

    // A logs folder that cannot exist (its parent is a regular file) loses
    // the line without a report.
    void unwritableFolderDropsTheLine()
    {
        TestSandbox box;
        const QString blocker = box.path(QStringLiteral("blocker"));
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QVERIFY(!RuntimeLog::writeSourceLogFileIn(blocker + QStringLiteral("/logs"), QStringLiteral("smu-k-1"), 1,
                                                  QStringLiteral("x"), QDateTime::currentDateTime()));
    }

    // The mended fault: a file that already has lines (an earlier process of
    // the same second) gets no second mark in the middle.
    void existingFileGetsNoMark()
    {
        TestSandbox box;
        const QString logs = box.path(QStringLiteral("logs"), true);
        const QDateTime t(QDate(2026, 5, 6), QTime(7, 8, 9));
        const QString name = RuntimeLog::sourceLogFileName(QStringLiteral("smu-2636-Z"), t);
        QFile old(QDir(logs).filePath(name));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("earlier\r\n");
        old.close();
        QVERIFY(RuntimeLog::writeSourceLogFileIn(logs, QStringLiteral("smu-2636-Z"), 0, QStringLiteral("y"), t));
        QFile file(QDir(logs).filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(bytes.startsWith("earlier\r\n["));
        QVERIFY(!bytes.contains("\xEF\xBB\xBF"));
    }
};

ORV_TEST_GUILESS_MAIN(TestRuntimeLog)
#include "tst_runtimelog.moc"
