// A run's journal whose lines the disk will not make durable: the lines are
// written all the same, and the first refusal since the journal was opened
// is kept in the operator's words for the run to tell.

#include "common/JournalFile.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

namespace {

QString unsyncedText(const QString &path, int code)
{
    return QStringLiteral("测量记录 %1 未能同步到磁盘，测量继续、记录照常写入，断电时最近的记录可能丢失: %2")
        .arg(path, qt_error_string(code));
}

int refuseWithIoError(int)
{
    errno = EIO;
    return -1;
}

} // namespace

class TestJournalFile : public QObject
{
    Q_OBJECT

private slots:
    // fdatasync itself refuses a device file: the append still succeeds
    // and the refusal is kept, named by the file. A regular file on this
    // disk syncs; switched off, nothing is synced and nothing refused.
    void realSyncRefusalIsKept()
    {
        JournalFile journal;
        QString error;
        QVERIFY2(journal.open(QStringLiteral("/dev/null"), JournalFile::Mode::Append, &error), qPrintable(error));
        QVERIFY(journal.append("a,b\n", &error));
        QCOMPARE(journal.syncError(), unsyncedText(QStringLiteral("/dev/null"), EINVAL));
        journal.setSyncEachLine(false);
        QVERIFY2(journal.open(QStringLiteral("/dev/null"), JournalFile::Mode::Append, &error), qPrintable(error));
        QVERIFY(journal.append("a,b\n", &error));
        QVERIFY(journal.syncError().isEmpty());

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("run-journal.csv"));
        JournalFile file;
        QVERIFY(file.open(path, JournalFile::Mode::Fresh, &error));
        QVERIFY(file.append("1\n", &error));
        QVERIFY(file.syncError().isEmpty());
    }

    // Every line reaches the file whatever the sync says; the first refusal
    // is the one kept until the journal is opened again.
    void linesAreKeptAndTheFirstRefusalNamed()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("run-journal.csv"));
        JournalFile journal;
        QString error;
        QVERIFY(journal.open(path, JournalFile::Mode::Fresh, &error));
        QVERIFY(journal.append("1\n", &error));
        QVERIFY(journal.syncError().isEmpty());
        {
            const JournalFile::SyncCall previous = JournalFile::setSyncCall(&refuseWithIoError);
            const auto restore = qScopeGuard([previous] { JournalFile::setSyncCall(previous); });
            QVERIFY(journal.append("2\n", &error));
            QCOMPARE(journal.syncError(), unsyncedText(path, EIO));
            JournalFile::setSyncCall([](int) {
                errno = ENOSPC;
                return -1;
            });
            QVERIFY(journal.append("3\n", &error));
            QCOMPARE(journal.syncError(), unsyncedText(path, EIO));
            QCOMPARE(readTestFile(path), QByteArray("1\n2\n3\n"));
        }
        // Synced again, the refusal stays told for this journal...
        QVERIFY(journal.append("4\n", &error));
        QCOMPARE(journal.syncError(), unsyncedText(path, EIO));
        // ...and a journal opened anew starts clean.
        QVERIFY(journal.open(path, JournalFile::Mode::Append, &error));
        QVERIFY(journal.append("5\n", &error));
        QVERIFY(journal.syncError().isEmpty());
        QCOMPARE(readTestFile(path), QByteArray("1\n2\n3\n4\n5\n"));
    }
};

ORV_TEST_GUILESS_MAIN(TestJournalFile)
#include "tst_journalfile.moc"
