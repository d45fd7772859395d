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

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

using Writer = std::function<bool(const QString &path, const QByteArray &bytes)>;

} // namespace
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
        const QByteArray before("previous contents\n");
        QVERIFY(writer(path, before));
        QCOMPARE(fileBytes(path), before);

        // Small enough to stay in QSaveFile's buffer until its last flush.
        const QByteArray after = QByteArray(1000, 'x');
        {
            FileSizeLimit limit(64);
            QVERIFY(limit.ok());
            QVERIFY(!writer(path, after));
        }
        QCOMPARE(fileBytes(path), before);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("target.txt")});

        QVERIFY(writer(path, after));
        QCOMPARE(fileBytes(path), after);
    }

    void failedStepIsNamed()
    {
        QTemporaryDir dir;
        SaveFileStep step = SaveFileStep::None;
        QString reason;
        QVERIFY(!saveFileAtomically(dir.filePath(QStringLiteral("missing/x.txt")), "x", &reason, {}, &step));
        QCOMPARE(step, SaveFileStep::Open);
        QVERIFY(!reason.isEmpty());
        {
            FileSizeLimit limit(4);
            QVERIFY(!saveFileAtomically(dir.filePath(QStringLiteral("x.txt")), QByteArray(100, 'y'), &reason, {},
                                        &step));
        }
        QCOMPARE(step, SaveFileStep::Commit);
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("x.txt"))));
    }
};

ORV_TEST_GUILESS_MAIN(TestSaveFile)
#include "tst_savefile.moc"
