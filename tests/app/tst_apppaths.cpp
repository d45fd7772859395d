/*
 * Checks how resolveAppPaths builds an AppPaths and how ensureUserDataFolders creates and
 * write-tests its folders. Empty overrides fall back to the user's standard folders, while given
 * overrides are trimmed and cleaned. Each data folder is a fixed subfolder of dataRoot, and each
 * file helper keeps only the bare file name. TestSandbox supplies disposable folders for the slots
 * that touch the disk.
 */
#include "app/AppPaths.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

class TestAppPaths : public QObject
{
    Q_OBJECT
private slots:
    void defaultRootsFollowTheUserFolders()
    {
        TestSandbox box;
        const AppPaths p = resolveAppPaths(QString(), QString());
        // With no override, dataRoot is the sandbox's app-data root rather than the real user
        // folder.
        QCOMPARE(p.dataRoot, box.appDataRoot());
        QCOMPARE(p.documentsRoot,
                 QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)));
        QCOMPARE(p.documentsProductDir(), QDir::cleanPath(p.documentsRoot + QStringLiteral("/Orvanta")));
    }

    void overridesAreTrimmedAndCleaned()
    {
        // Surrounding blanks are trimmed, and doubled or trailing slashes are removed, before the
        // subfolders are derived.
        const AppPaths p = resolveAppPaths(QStringLiteral("  /srv/x/ "), QStringLiteral(" /srv//docs/ "));
        QCOMPARE(p.dataRoot, QStringLiteral("/srv/x"));
        QCOMPARE(p.documentsRoot, QStringLiteral("/srv/docs"));
        QCOMPARE(p.configDir(), QStringLiteral("/srv/x/config"));
        QCOMPARE(p.logsDir(), QStringLiteral("/srv/x/logs"));
        QCOMPARE(p.diagnosticsDir(), QStringLiteral("/srv/x/diagnostics"));
        QCOMPARE(p.crashesDir(), QStringLiteral("/srv/x/crashes"));
        QCOMPARE(p.calibrationDir(), QStringLiteral("/srv/x/calibration"));
        QCOMPARE(p.documentsProductDir(), QStringLiteral("/srv/docs/Orvanta"));
    }

    // Each row holds a name shaped differently: climbing, absolute or nested. All must reduce to
    // the bare "sys.conf" inside the target folder, so "../../sys.conf" gives /d/config/sys.conf.
    void fileNamesLandDirectlyInTheirFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << QStringLiteral("sys.conf");
        QTest::newRow("climbing") << QStringLiteral("../../sys.conf");
        QTest::newRow("absolute") << QStringLiteral("/etc/sys.conf");
        QTest::newRow("nested") << QStringLiteral("a/b/sys.conf");
    }
    void fileNamesLandDirectlyInTheirFolder()
    {
        QFETCH(QString, name);
        const AppPaths p = resolveAppPaths(QStringLiteral("/d"), QStringLiteral("/docs"));
        QCOMPARE(p.configFilePath(name), QStringLiteral("/d/config/sys.conf"));
        QCOMPARE(p.logFilePath(name), QStringLiteral("/d/logs/sys.conf"));
        QCOMPARE(p.diagnosticsFilePath(name), QStringLiteral("/d/diagnostics/sys.conf"));
        QCOMPARE(p.calibrationFilePath(name), QStringLiteral("/d/calibration/sys.conf"));
    }

    void foldersAreCreatedAndWriteTested()
    {
        TestSandbox box;
        const AppPaths p = resolveAppPaths(box.path(QStringLiteral("data")), box.path(QStringLiteral("docs")));
        // The marker value shows that success leaves the error text untouched.
        QString error = QStringLiteral("untouched");
        QVERIFY(ensureUserDataFolders(p, &error));
        QCOMPARE(error, QStringLiteral("untouched"));
        for (const QString &d : {p.configDir(), p.logsDir(), p.diagnosticsDir(), p.crashesDir(),
                                 p.calibrationDir(), p.documentsProductDir()}) {
            QVERIFY2(QFileInfo(d).isDir(), qPrintable(d));
            // The write probes must leave no files behind, hidden ones included.
            QVERIFY(QDir(d).entryList(QDir::Files | QDir::Hidden).isEmpty()); // probes removed
        }
    }

    // A folder that exists as a plain file stops the check at that folder.
    void plainFileInTheWayFails()
    {
        TestSandbox box;
        const AppPaths p = resolveAppPaths(box.path(QStringLiteral("data"), true), QString());
        // A plain file placed where the config folder belongs blocks its creation.
        QFile blocker(p.configDir());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QString error;
        QVERIFY(!ensureUserDataFolders(p, &error));
        QCOMPARE(error, QStringLiteral("无法创建用户数据目录：%1").arg(p.configDir()));
        // The logs folder is never made, so creation stops at the first failure and config is
        // attempted before logs.
        QVERIFY(!QFileInfo::exists(p.logsDir()));
    }

    // /proc/self exists but takes no new files, even for root.
    void unwritableFolderFails()
    {
        const AppPaths p = resolveAppPaths(QStringLiteral("/proc/self"), QString());
        QString error;
        QVERIFY(!ensureUserDataFolders(p, &error));
        // The message names the data root itself, not a subfolder.
        QCOMPARE(error, QStringLiteral("用户数据目录不可写：/proc/self"));
        // A null error pointer is accepted.
        QVERIFY(!ensureUserDataFolders(p, nullptr));
    }

    void processWideInstanceIsStable()
    {
        const AppPaths &a = appPaths();
        const AppPaths &b = appPaths();
        // appPaths() returns a reference to one object shared by the whole process.
        QCOMPARE(&a, &b);
        QVERIFY(a.dataRoot.endsWith(QStringLiteral("Veltrix/Orvanta")));
    }
};

ORV_TEST_GUILESS_MAIN(TestAppPaths)
#include "tst_apppaths.moc"
