/*
 * Tests the migration of legacy data into the application's folders. It covers which file names
 * count as legacy configuration, a first migration that copies files and a second that skips them,
 * a missing legacy root, a data root that cannot be created, the copy helper's error texts and
 * digest, the summary text, and the start-up call that logs it. Each test gets a fresh sandbox
 * from init with data and docs paths resolved inside it and an "install" folder as the legacy
 * root. cleanup drops the sandbox, so no test sees another's files.
 */
#include "app/AppPaths.h"
#include "app/FileLogger.h"
#include "app/LegacyMigration.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

// Parses the file as JSON and returns its top-level object. A file that is not a JSON object
// yields an empty object, so later lookups return defaults and the comparisons fail instead of
// crashing.
QJsonObject readManifest(const QString &path)
{
    return QJsonDocument::fromJson(readTestFile(path)).object();
}

// Returns the lowercase hex SHA-256 of the bytes, the same form the manifest's "sha256" field and
// the hexed digest of copyFileWithSha256 are compared against.
QString sha(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

class TestMigration : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestSandbox> m_box;
    // Resolved in init against the current sandbox's data and docs folders, so it is only valid
    // between init and cleanup.
    AppPaths m_paths;
    // Legacy root handed to migrateLegacyData. It is also the value the manifest must echo as
    // "legacy_root".
    QString m_legacy;

private slots:
    void init()
    {
        // A new sandbox per test keeps a manifest or copied file of one test from making another's
        // copy count as skipped.
        m_box = std::make_unique<TestSandbox>();
        m_paths = resolveAppPaths(m_box->path(QStringLiteral("data")), m_box->path(QStringLiteral("docs")));
        m_legacy = m_box->path(QStringLiteral("install"), true);
    }
    void cleanup() { m_box.reset(); }

    // The rows pin the name rule. Case is ignored, "setting_" only counts at the start of the
    // name, and the extension must be exactly ".ini" or the whole name "sys.conf", so
    // "sys.conf.bak" is rejected.
    void configNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("legacy");
        QTest::newRow("sys.conf") << "sys.conf" << true;
        QTest::newRow("SYS.CONF") << "SYS.CONF" << true;
        QTest::newRow("Setting_Probe.INI") << "Setting_Probe.INI" << true;
        QTest::newRow("sourcemeter_last_cfg.ini") << "sourcemeter_last_cfg.ini" << true;
        QTest::newRow("prefix later in name") << "my_setting_x.ini" << false;
        QTest::newRow("not ini") << "setting_x.txt" << false;
        QTest::newRow("sys.conf.bak") << "sys.conf.bak" << false;
    }
    void configNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, legacy);
        QCOMPARE(isLegacyConfigFileName(name), legacy);
    }

    // First start copies into config, calibration and crash folders with a
    // digest each; the second start copies nothing, overwrites nothing, and
    // writes a manifest of its own.
    void copyThenSkip()
    {
        const QDir legacy(m_legacy);
        writeTestFile(legacy.filePath(QStringLiteral("config/sys.conf")), "[Experiment]\nCount=1\n");
        writeTestFile(legacy.filePath(QStringLiteral("config/setting_eqe.ini")), "[EQE]\na=1\n");
        writeTestFile(legacy.filePath(QStringLiteral("config/Dark.CSV")), "400,1\n");
        writeTestFile(legacy.filePath(QStringLiteral("config/readme.txt")), "ignored");
        writeTestFile(legacy.filePath(QStringLiteral("config/other.ini")), "ignored");
        writeTestFile(legacy.filePath(QStringLiteral("config/empty_setting.ini")), "");
        writeTestFile(legacy.filePath(QStringLiteral("config/setting_empty.ini")), "");
        writeTestFile(legacy.filePath(QStringLiteral("log/ReportBug/a.dmp")), "dump");
        writeTestFile(legacy.filePath(QStringLiteral("log/ReportBug/notes.txt")), "ignored");
        // Only files are migrated. Of everything written above, five are copied: sys.conf,
        // setting_eqe.ini, Dark.CSV, setting_empty.ini and a.dmp. readme.txt, other.ini,
        // empty_setting.ini (prefix not at the start), notes.txt and this folder are all left out.
        QDir().mkpath(legacy.filePath(QStringLiteral("config/setting_folder.ini"))); // a folder, not a file

        const LegacyMigrationResult first = migrateLegacyData(m_paths, m_legacy);
        QCOMPARE(first.failed, 0);
        QCOMPARE(first.copied, 5);
        QCOMPARE(first.skipped, 0);
        QVERIFY(first.errors.isEmpty());
        QCOMPARE(readTestFile(m_paths.configFilePath(QStringLiteral("sys.conf"))), QByteArray("[Experiment]\nCount=1\n"));
        QVERIFY(QFileInfo::exists(m_paths.configFilePath(QStringLiteral("setting_eqe.ini"))));
        QCOMPARE(readTestFile(m_paths.calibrationFilePath(QStringLiteral("Dark.CSV"))), QByteArray("400,1\n"));
        QCOMPARE(readTestFile(QDir(m_paths.crashesDir()).filePath(QStringLiteral("a.dmp"))), QByteArray("dump"));
        QVERIFY(!QFileInfo::exists(m_paths.configFilePath(QStringLiteral("other.ini"))));
        QVERIFY(!QFileInfo::exists(m_paths.configFilePath(QStringLiteral("readme.txt"))));
        // An empty file is copied as an empty file.
        QVERIFY(QFileInfo::exists(m_paths.configFilePath(QStringLiteral("setting_empty.ini"))));

        // The manifest goes to the diagnostics folder, not to the config folder the files land in.
        QVERIFY(QFileInfo(first.manifestPath).absolutePath() == m_paths.diagnosticsDir());
        QVERIFY(QRegularExpression(QStringLiteral(
                    R"(^legacy-migration-\d{8}-\d{6}-\d{3}-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\.json$)"))
                    .match(QFileInfo(first.manifestPath).fileName())
                    .hasMatch());
        const QJsonObject manifest = readManifest(first.manifestPath);
        QCOMPARE(manifest.value(QStringLiteral("schema_version")).toInt(), 1);
        QCOMPARE(manifest.value(QStringLiteral("hash_algorithm")).toString(), QStringLiteral("SHA-256"));
        QVERIFY(manifest.value(QStringLiteral("generated_at")).toString().endsWith(QLatin1Char('Z')));
        QCOMPARE(manifest.value(QStringLiteral("legacy_root")).toString(), m_legacy);
        const QJsonArray entries = manifest.value(QStringLiteral("entries")).toArray();
        QCOMPARE(entries.size(), 5);
        // Job order: config files by name without regard to case, then dumps.
        QStringList sources;
        for (const QJsonValue &e : entries) {
            const QJsonObject o = e.toObject();
            sources << QFileInfo(o.value(QStringLiteral("source")).toString()).fileName();
            QCOMPARE(o.value(QStringLiteral("status")).toString(), QStringLiteral("copied"));
            QCOMPARE(o.value(QStringLiteral("sha256")).toString(),
                     sha(readTestFile(o.value(QStringLiteral("target")).toString())));
            QVERIFY(!o.contains(QStringLiteral("error")));
        }
        // Dark.CSV sorts first, and setting_empty.ini comes before setting_eqe.ini because "em"
        // precedes "eq". The dump comes after all config files regardless of its name.
        QCOMPARE(sources, (QStringList{QStringLiteral("Dark.CSV"), QStringLiteral("setting_empty.ini"),
                                       QStringLiteral("setting_eqe.ini"), QStringLiteral("sys.conf"),
                                       QStringLiteral("a.dmp")}));
        // Entry 1 is setting_empty.ini, so this fixes the digest recorded for an empty copy
        // independently of the loop's recomputation from the target.
        QCOMPARE(entries.at(1).toObject().value(QStringLiteral("sha256")).toString(),
                 QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
        // Indented JSON with sorted keys, as Qt writes it.
        QVERIFY(readTestFile(first.manifestPath).startsWith("{\n    \"entries\": ["));

        // The user changes a copied file; the second start must not touch it.
        writeTestFile(m_paths.configFilePath(QStringLiteral("sys.conf")), "[Experiment]\nCount=7\n");
        // Same legacy root as the first run. Every target already exists, so all five entries must
        // be skipped and the user's edit of sys.conf kept.
        const LegacyMigrationResult second = migrateLegacyData(m_paths, m_legacy);
        QCOMPARE(second.copied, 0);
        QCOMPARE(second.skipped, 5);
        QCOMPARE(second.failed, 0);
        QVERIFY(second.manifestPath != first.manifestPath);
        for (const QJsonValue &e : readManifest(second.manifestPath).value(QStringLiteral("entries")).toArray())
            QCOMPARE(e.toObject().value(QStringLiteral("status")).toString(), QStringLiteral("skipped-existing"));
        QCOMPARE(readTestFile(m_paths.configFilePath(QStringLiteral("sys.conf"))), QByteArray("[Experiment]\nCount=7\n"));
        // Both runs' manifests survive side by side.
        QCOMPARE(QDir(m_paths.diagnosticsDir()).entryList({QStringLiteral("legacy-migration-*.json")}).size(), 2);
        // The legacy files are still there.
        QVERIFY(QFileInfo::exists(legacy.filePath(QStringLiteral("config/sys.conf"))));
        bool warning = true;
        // warning starts true to prove the call clears it. With nothing copied and nothing failed,
        // the summary is empty.
        QVERIFY(legacyMigrationSummary(second, &warning).isEmpty());
        QVERIFY(!warning);
    }

    void noLegacyFolders()
    {
        // A legacy root that does not exist is not an error: nothing is counted, but a manifest
        // with an empty entries array is still written.
        const LegacyMigrationResult r = migrateLegacyData(m_paths, m_box->path(QStringLiteral("nothing")));
        QCOMPARE(r.copied + r.skipped + r.failed, 0);
        QVERIFY(QFileInfo::exists(r.manifestPath));
        QVERIFY(readManifest(r.manifestPath).value(QStringLiteral("entries")).toArray().isEmpty());
    }

    // A data root that fails the folder check: one failure, no manifest, the
    // path of the manifest that would have been written.
    void folderCheckFails()
    {
        const QString blocker = m_box->path(QStringLiteral("blocker"));
        writeTestFile(blocker, "x");
        // blocker is a plain file, so a data root below it cannot be created as a folder.
        const AppPaths bad = resolveAppPaths(blocker + QStringLiteral("/data"), QString());
        const LegacyMigrationResult r = migrateLegacyData(bad, m_legacy);
        QCOMPARE(r.failed, 1);
        QCOMPARE(r.errors, QStringList{QStringLiteral("无法创建用户数据目录：%1/data").arg(blocker)});
        QVERIFY(r.manifestPath.startsWith(blocker + QStringLiteral("/data/diagnostics/legacy-migration-")));
        // manifestPath still names where the manifest would have gone, under the unusable root,
        // but nothing was written there.
        QVERIFY(!QFileInfo::exists(r.manifestPath));
    }

    // Copy failures carry their texts and leave no partial target behind.
    void copyFailures()
    {
        const QString source = QDir(m_legacy).filePath(QStringLiteral("config/sys.conf"));
        writeTestFile(source, "x");
        QString error;
        // Opens, but every read fails (a /proc file reports size 0 as well).
        const QString target = m_box->path(QStringLiteral("mem.ini"));
        // /proc/self/mem opens but cannot be read at offset 0. An empty digest signals failure,
        // and the partly made target must be removed.
        QVERIFY(copyFileWithSha256(QStringLiteral("/proc/self/mem"), target, &error).isEmpty());
        QCOMPARE(error, QStringLiteral("读取旧文件失败：/proc/self/mem"));
        QVERIFY(!QFileInfo::exists(target));

        const QString missing = m_box->path(QStringLiteral("missing"));
        // A missing source fails at the open, with a different text from the read failure above.
        QVERIFY(copyFileWithSha256(missing, target, &error).isEmpty());
        QCOMPARE(error, QStringLiteral("无法读取旧文件：%1").arg(missing));

        const QString blocked = m_box->path(QStringLiteral("blocker"));
        writeTestFile(blocked, "x");
        // The target's parent is a file, so the target cannot be created.
        QVERIFY(copyFileWithSha256(source, blocked + QStringLiteral("/t.ini"), &error).isEmpty());
        QCOMPARE(error, QStringLiteral("无法创建迁移文件：%1/t.ini").arg(blocked));

        // A file that only looks empty by its size is still copied whole.
        const QByteArray status = copyFileWithSha256(QStringLiteral("/proc/self/status"), target, &error);
        // 32 bytes is the raw SHA-256 length. Reading until end of data rather than trusting the
        // reported size of 0 is what brings in the "Pid:" line.
        QCOMPARE(status.size(), 32);
        QVERIFY(readTestFile(target).contains("Pid:"));

        // Cleared first so that the empty check below proves a successful copy writes no error.
        error.clear();
        const QByteArray digest = copyFileWithSha256(source, m_box->path(QStringLiteral("copy")), &error);
        QCOMPARE(digest.size(), 32);
        QCOMPARE(QString::fromLatin1(digest.toHex()), sha("x"));
        QVERIFY(error.isEmpty());
    }

    void summaryTexts()
    {
        LegacyMigrationResult r;
        r.copied = 2;
        r.manifestPath = QStringLiteral("/x/m.json");
        bool warning = true;
        // With copies and no failures, the summary gives the count and the manifest path and is
        // not a warning.
        QCOMPARE(legacyMigrationSummary(r, &warning), QStringLiteral("已迁移 2 个旧数据文件，清单：/x/m.json"));
        QVERIFY(!warning);
        // Failures take over the text, with errors joined by "；". The literal "%1" in the second
        // error survives into the output, so error texts are not run through argument
        // substitution.
        r.failed = 2;
        r.errors = QStringList{QStringLiteral("a"), QStringLiteral("b %1")};
        QCOMPARE(legacyMigrationSummary(r, &warning), QStringLiteral("旧数据迁移存在 2 个失败项：a；b %1"));
        QVERIFY(warning);
    }

    // Start-up's call migrates from the executable's folder and logs the summary.
    void startupCallLogs()
    {
        const QString appDir = QCoreApplication::applicationDirPath();
        const LegacyMigrationResult r = [&] {
            QString error;
            AppPaths paths = m_paths;
            if (!startFileLogging(paths, &error))
                return LegacyMigrationResult{};
            const LegacyMigrationResult result = migrateLegacyDataAtStartup(paths);
            stopFileLogging();
            return result;
        }();
        QVERIFY(QFileInfo::exists(r.manifestPath));
        // The start-up variant takes the executable's folder as the legacy root.
        QCOMPARE(readManifest(r.manifestPath).value(QStringLiteral("legacy_root")).toString(), appDir);
        const QByteArray log = readTestFile(m_paths.logFilePath(QStringLiteral("Orvanta.log")));
        // What the test binary's folder holds is not controlled here, so the expected log line
        // follows the counts actually reported.
        if (r.failed >= 1)
            QVERIFY(log.contains("旧数据迁移存在"));
        else if (r.copied >= 1)
            QVERIFY(log.contains("已迁移"));
        else
            QVERIFY(log.isEmpty());
    }
};

// Entry point without a GUI, using the macro from tests/support/TestMain.h.
ORV_TEST_GUILESS_MAIN(TestMigration)
#include "tst_migration.moc"
