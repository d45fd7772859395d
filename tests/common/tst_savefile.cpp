/*
 * Tests the file-writing helpers. Each whole-file writer is run through one std::function
 * signature, and each must keep the previous file when a process size limit cuts a write short.
 * The tests also check that a failed save reports its step and reason, and that counter names
 * carry an optional suffix. saveNewFile is checked to pick the first free name without replacing
 * files, links or folders, including a name that is taken through the test hook between choosing
 * it and creating it.
 */
#include "common/SaveFile.h"
#include "eqe/EqeFileIo.h"
#include "lifetest/LifeTestFiles.h"
#include "sourcemeter/SourceMeterPanelLogic.h"
#include "spectrometer/ProfileFileIo.h"
#include "spectrum/SpectrumFiles.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace {

// Returns a marker instead of empty bytes when the file cannot be read, so a missing file never
// matches expected contents.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

using Writer = std::function<bool(const QString &path, const QByteArray &bytes)>;

} // namespace
// Needed so a std::function can be stored in a QTest data column.
Q_DECLARE_METATYPE(Writer)

// A whole-file write that is cut short (the disk fills, a size limit) never
// replaces the previous file, and the failure is reported; QSaveFile alone
// renames the cut-off file over it when the cut falls in its last flush.
class TestSaveFile : public QObject
{
    Q_OBJECT

private slots:
    void cutShortWriteKeepsThePreviousFile_data()
    {
        QTest::addColumn<Writer>("writer");
        QTest::newRow("saveFileAtomically") << Writer([](const QString &p, const QByteArray &b) {
            return saveFileAtomically(p, b);
        });
        QTest::newRow("commitSaveFile") << Writer([](const QString &p, const QByteArray &b) {
            QSaveFile f(p);
            // The bare QSaveFile route: open, then a write that must take every byte, then the
            // shared commit helper that decides whether to rename.
            return f.open(QIODevice::WriteOnly) && f.write(b) == b.size() && commitSaveFile(f);
        });
        QTest::newRow("spectrum files") << Writer([](const QString &p, const QByteArray &b) {
            return SpectrumFiles::writeFileReplacing(p, b, nullptr);
        });
        QTest::newRow("device profiles") << Writer([](const QString &p, const QByteArray &b) {
            return ProfileFileIo::writeFileReplacing(p, b);
        });
        QTest::newRow("source-meter panel") << Writer([](const QString &p, const QByteArray &b) {
            return SourceMeterPanel::writeFileAtomically(p, b, nullptr);
        });
        QTest::newRow("life test") << Writer([](const QString &p, const QByteArray &b) {
            return writeLifeFileAtomically(p, b, nullptr);
        });
        QTest::newRow("EQE") << Writer([](const QString &p, const QByteArray &b) {
            QString error;
            const bool ok = writeFileAtomically(p, b, false, EqeAtomicWriteTexts{}, &error);
            return ok;
        });
    }
    void cutShortWriteKeepsThePreviousFile()
    {
        QFETCH(Writer, writer);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("target.txt"));
        // A successful first write gives the cut-short write a file it must leave in place.
        const QByteArray before("previous contents\n");
        QVERIFY(writer(path, before));
        QCOMPARE(fileBytes(path), before);

        // Small enough to stay in QSaveFile's buffer until its last flush.
        const QByteArray after = QByteArray(1000, 'x');
        {
            // The limit lasts only for this block; 1000 bytes exceed the 64-byte cap, so the write
            // must fail.
            FileSizeLimit limit(64);
            QVERIFY(limit.ok());
            QVERIFY(!writer(path, after));
        }
        QCOMPARE(fileBytes(path), before);
        // The failed write must not leave a temporary file next to the target.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("target.txt")});

        // Once the limit is lifted, the same bytes write through, so the earlier failure came from
        // the cap.
        QVERIFY(writer(path, after));
        QCOMPARE(fileBytes(path), after);
    }

    void failedStepIsNamed()
    {
        QTemporaryDir dir;
        SaveFileStep step = SaveFileStep::None;
        QString reason;
        // The parent folder does not exist, so the failure is expected at the Open step, with a
        // reason filled in.
        QVERIFY(!saveFileAtomically(dir.filePath(QStringLiteral("missing/x.txt")), "x", &reason, {}, &step));
        QCOMPARE(step, SaveFileStep::Open);
        QVERIFY(!reason.isEmpty());
        {
            FileSizeLimit limit(4);
            // 100 bytes against a 4-byte cap. The test expects this to be reported as a Commit
            // failure, with nothing left under the target name.
            QVERIFY(!saveFileAtomically(dir.filePath(QStringLiteral("x.txt")), QByteArray(100, 'y'), &reason, {},
                                        &step));
        }
        QCOMPARE(step, SaveFileStep::Commit);
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("x.txt"))));
    }

    void counterNames()
    {
        // Counter 0 adds no suffix, a counter above 0 adds _n before the extension, and an empty
        // extension adds nothing: "a" with 12 gives "a_12".
        QCOMPARE(counterName(QStringLiteral("auto-S1-Scope-20260313_094507"), 0, QStringLiteral(".csv")),
                 QStringLiteral("auto-S1-Scope-20260313_094507.csv"));
        QCOMPARE(counterName(QStringLiteral("260313094507"), 1, QStringLiteral(".sp")),
                 QStringLiteral("260313094507_1.sp"));
        QCOMPARE(counterName(QStringLiteral("a"), 12, QString()), QStringLiteral("a_12"));
    }

    // A new file takes the first name no entry of the folder carries and
    // never replaces anything: not a file written before, not one another
    // writer made, and a dangling link is not written through.
    void newFileNeverReplacesAnother()
    {
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        const auto name = [](int counter) { return counterName(QStringLiteral("f"), counter, QStringLiteral(".csv")); };
        int counter = -1;
        // The returned path names the file that was written, and the counter out-parameter reports
        // which number was used.
        QCOMPARE(saveNewFile(dir.path(), name, "1", nullptr, &counter), dir.filePath(QStringLiteral("f.csv")));
        QCOMPARE(counter, 0);
        QCOMPARE(saveNewFile(dir.path(), name, "2", nullptr, &counter), dir.filePath(QStringLiteral("f_1.csv")));
        QCOMPARE(counter, 1);
        {
            QFile other(dir.filePath(QStringLiteral("f_2.csv")));
            QVERIFY(other.open(QIODevice::WriteOnly));
            other.write("outside");
        }
        // f_2 is an ordinary file, f_3 a link to a file that does not exist, and f_4 a folder.
        // Each must be skipped, so counters 2, 3 and 4 pass and 5 is chosen.
        const QString linkTarget = elsewhere.filePath(QStringLiteral("not-yet.csv"));
        QVERIFY(QFile::link(linkTarget, dir.filePath(QStringLiteral("f_3.csv"))));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("f_4.csv"))));   // a folder in the way
        QCOMPARE(saveNewFile(dir.path(), name, "3", nullptr, &counter), dir.filePath(QStringLiteral("f_5.csv")));
        QCOMPARE(counter, 5);
        QCOMPARE(fileBytes(dir.filePath(QStringLiteral("f.csv"))), QByteArray("1"));
        QCOMPARE(fileBytes(dir.filePath(QStringLiteral("f_1.csv"))), QByteArray("2"));
        QCOMPARE(fileBytes(dir.filePath(QStringLiteral("f_2.csv"))), QByteArray("outside"));
        QCOMPARE(fileBytes(dir.filePath(QStringLiteral("f_5.csv"))), QByteArray("3"));
        // The dangling link was not followed, since its target still does not exist.
        QVERIFY(!QFile::exists(linkTarget));
        // No temporary file is left behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 5);

        // A name taken in the very moment it is chosen, after any look at
        // the folder and before the file is made, is passed over too.
        const QString raced = dir.filePath(QStringLiteral("g.csv"));
        // Clears the hook when the test leaves by any path, including an early return from a
        // failed QCOMPARE, so later tests run without it.
        struct HookReset {
            ~HookReset() { SaveFileTesting::setBeforeCreate({}); }
        } hookReset;
        int chosen = 0;
        // Runs before each creation attempt. For g.csv it creates the file first with NewOnly, so
        // saveNewFile must move on: two attempts, ending at g_1.csv.
        SaveFileTesting::setBeforeCreate([&](const QString &path) {
            ++chosen;
            if (path != raced)
                return;
            QFile other(path);
            if (other.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                other.write("first");
        });
        const auto gName = [](int counter) { return counterName(QStringLiteral("g"), counter, QStringLiteral(".csv")); };
        QCOMPARE(saveNewFile(dir.path(), gName, "mine", nullptr, &counter), dir.filePath(QStringLiteral("g_1.csv")));
        QCOMPARE(counter, 1);
        QCOMPARE(chosen, 2);
        QCOMPARE(fileBytes(raced), QByteArray("first"));
        QCOMPARE(fileBytes(dir.filePath(QStringLiteral("g_1.csv"))), QByteArray("mine"));
    }

    // A write that fails leaves no file under the claimed name and says why;
    // a folder that cannot take files fails at once.
    void newFileFailures()
    {
        QTemporaryDir dir;
        const auto name = [](int counter) { return counterName(QStringLiteral("f"), counter, QStringLiteral(".csv")); };
        QString reason;
        int tried = 0;
        const auto counting = [&](int counter) {
            ++tried;
            return name(counter);
        };
        // When the folder is missing, only one name is tried before giving up, and the counter
        // does not climb.
        QVERIFY(saveNewFile(dir.filePath(QStringLiteral("missing")), counting, "x", &reason).isEmpty());
        QVERIFY(!reason.isEmpty());
        QCOMPARE(tried, 1);

        reason.clear();
        {
            FileSizeLimit limit(4);
            QVERIFY(saveNewFile(dir.path(), name, QByteArray(100, 'y'), &reason).isEmpty());
        }
        QVERIFY(!reason.isEmpty());
        // A write that fails under the size cap leaves no file of any kind in the folder.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
        // Nothing was left behind, so the next save takes the counter-0 name.
        QCOMPARE(saveNewFile(dir.path(), name, "z"), dir.filePath(QStringLiteral("f.csv")));
    }
};

ORV_TEST_GUILESS_MAIN(TestSaveFile)
#include "tst_savefile.moc"
