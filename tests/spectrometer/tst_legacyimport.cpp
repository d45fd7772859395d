/*
 * Tests how a previous version's QE spectrometer data is carried into per-device profiles. Each
 * test builds a fresh ProfileFixture and places old files in the live config and calibration
 * folders. It then drives the store through snapshotLegacyData, loadOrCreateDeviceProfile,
 * applyLegacyExperimentSettings or importLegacyQeData. It checks profile fields, files on disk,
 * captured log lines and the JSON import report written to the diagnostics folder. The order of
 * calls matters: the first snapshot fixes what the legacy folder holds. A load with no snapshot
 * yet takes one itself, and the import reads snapshot copies where they exist and live files
 * otherwise.
 */
#include "tests/spectrometer/ProfileTestSupport.h"
#include "tests/support/TestMain.h"

#include <QDataStream>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimeZone>

#include <limits>
#include <memory>

namespace {

// Two experiment sections, with [Default] selecting Experiment_1. An import that picks the right
// section yields 100 ms, averaging 4, smoothing 2 and 401..403 nm. Experiment_0's 55 ms shows up
// only if the selection falls back wrongly.
const QByteArray kSysConf = "[Experiment]\n"
                            "Count=2\n"
                            "[Default]\n"
                            "Name=Experiment_1\n"
                            "[Experiment_0]\n"
                            "IntegrationTime=55\n"
                            "[Experiment_1]\n"
                            "Name=demo\n"
                            "Path=/home/u/Documents/Orvanta/demo\n"
                            "IntegrationTime=100\n"
                            "Averaging=4\n"
                            "Smoothing=2\n"
                            "MinWavelengthRange=401\n"
                            "MaxWavelengthRange=403\n";

// sys.conf lives in the config folder and every other old file in the calibration folder. These
// are the live paths that a snapshot copies from and that an import without a snapshot reads.
QString live(const ProfileFixture &f, const QString &name)
{
    return name == QLatin1String("sys.conf") ? f.paths.configFilePath(name) : f.paths.calibrationFilePath(name);
}

// The previous version's files, as start-up migration leaves them.
void placeOldData(const ProfileFixture &f, const QList<double> &wl = axis(), bool withSysConf = true)
{
    // QVERIFY in a void helper only records the failure and returns from the helper, so the
    // calling test goes on and fails at its own later checks.
    if (withSysConf)
        QVERIFY(writeBytes(live(f, QStringLiteral("sys.conf")), kSysConf));
    // All three data files share the axis wl, so they match a device built on the same axis.
    // Different trailing arguments give dark and reference distinct contents, so byte comparisons
    // can tell them apart.
    QVERIFY(writeCal(live(f, QStringLiteral("calibration.cal")), wl, 2e-3));
    QVERIFY(writeBytes(live(f, QStringLiteral("dark.csv")), correctionCsv(wl, 100, 11)));
    QVERIFY(writeBytes(live(f, QStringLiteral("reference.csv")), correctionCsv(wl, 100, 999)));
}

// The snapshot's record of what was copied, kept beside the copies in the legacy folder.
QString snapshotIni(const ProfileFixture &f) { return QDir(f.store.legacyDir).filePath(QStringLiteral("snapshot.ini")); }

// Report names carry the serial followed by an eight-digit and a six-digit group. For a single
// serial, sorting by name therefore puts the newest report last. With no report an empty object is
// returned, so value() lookups give empty strings instead of crashing the test.
QJsonObject latestReport(const ProfileFixture &f)
{
    const QDir dir(f.paths.diagnosticsDir());
    const QStringList files =
        dir.entryList({QStringLiteral("device-profile-import-*.json")}, QDir::Files, QDir::Name);
    if (files.isEmpty())
        return {};
    return QJsonDocument::fromJson(readTestFile(dir.filePath(files.last()))).object();
}

// Counts every import report, whatever its serial, so a test can prove that no report was written.
int reportCount(const ProfileFixture &f)
{
    return QDir(f.paths.diagnosticsDir()).entryList({QStringLiteral("device-profile-import-*.json")}).size();
}

// Each import that replaces device files makes one folder under backup; sorting by name keeps the
// list order stable.
QStringList backupFolders(const DeviceProfile &p)
{
    return QDir(p.profileDir + QStringLiteral("/backup")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

// A profile of a QE device made while no old data existed.
DeviceProfile emptyQeProfile(ProfileFixture &f, const SpectrometerDeviceInfo &d = qeDevice())
{
    DeviceProfile p;
    // qFatal is used instead of QVERIFY because QVERIFY expands to a bare return, which cannot
    // compile in a function that returns a DeviceProfile.
    if (!f.store.loadOrCreateDeviceProfile(d, &p, nullptr))
        qFatal("profile could not be created");
    return p;
}

} // namespace

// Every slot builds its own ProfileFixture, so no files or settings carry over between tests.
class TestLegacyImport : public QObject
{
    Q_OBJECT
private slots:
    // No old files at the first run: the snapshot records "none" once, and
    // old files that appear later are read from the live folders.
    void snapshotWithoutOldData()
    {
        ProfileFixture f;
        // Preset to a non-empty text so the later comparison proves that success clears the error
        // rather than leaving it untouched.
        QString error = QStringLiteral("stale");
        QVERIFY(f.store.snapshotLegacyData(&error));
        QCOMPARE(error, QString());
        QMap<QString, QString> ini = iniLines(snapshotIni(f));
        QCOMPARE(ini.value("Snapshot/status"), QStringLiteral("none"));
        QVERIFY(parseProfileUtcText(ini.value("Snapshot/checkedAtUtc")).isValid());
        // A "none" snapshot records only when it checked; the snapshot time exists only when
        // something was copied.
        QVERIFY(!ini.contains("Snapshot/snapshotAtUtc"));
        const QByteArray first = readTestFile(snapshotIni(f));

        // Old data appearing after a "none" snapshot must not trigger a second snapshot. The ini
        // stays byte-identical and no copies appear beside it.
        placeOldData(f);
        QVERIFY(f.store.snapshotLegacyData(&error));
        QCOMPARE(readTestFile(snapshotIni(f)), first);
        QCOMPARE(QDir(f.store.legacyDir).entryList(QDir::Files), QStringList{QStringLiteral("snapshot.ini")});

        DeviceProfile p;
        QVERIFY(f.store.loadOrCreateDeviceProfile(qeDevice(), &p, nullptr));
        QCOMPARE(p.legacyImportStatus, QStringLiteral("imported"));
        // With nothing snapshotted, the import reads the live sys.conf, and the report names the
        // config folder as its source.
        QCOMPARE(p.legacySourceConfigPath, live(f, QStringLiteral("sys.conf")));
        QCOMPARE(latestReport(f).value("sourceDir").toString(), f.paths.configDir());
        QCOMPARE(readTestFile(p.darkPath), readTestFile(live(f, QStringLiteral("dark.csv"))));
    }

    // Only dark.csv at the first run: "pending" with its three keys; the
    // import, finding no sys.conf in the snapshot, reads every live file.
    void snapshotOfSomeOldData()
    {
        ProfileFixture f;
        const QString dark = live(f, QStringLiteral("dark.csv"));
        QVERIFY(writeBytes(dark, correctionCsv(axis(), 100)));
        // The stamp carries milliseconds, so the recorded text is expected in UTC with three
        // fraction digits and a Z suffix.
        const QDateTime stamp(QDate(2020, 3, 4), QTime(5, 6, 7, 890), Qt::UTC);
        QVERIFY(setModified(dark, stamp));
        {
            // Scoped so the capture holds only the snapshot's messages, including the completion
            // line that names the legacy folder.
            LogCapture log;
            QVERIFY(f.store.snapshotLegacyData(nullptr));
            QVERIFY(log.contains(QStringLiteral("[PROFILE] 旧数据快照完成: %1").arg(f.store.legacyDir)));
        }
        const QMap<QString, QString> ini = iniLines(snapshotIni(f));
        QCOMPARE(ini.value("Snapshot/status"), QStringLiteral("pending"));
        QVERIFY(parseProfileUtcText(ini.value("Snapshot/snapshotAtUtc")).isValid());
        QCOMPARE(ini.value("Snapshot/dark.csvSource"), dark);
        QCOMPARE(ini.value("Snapshot/dark.csvModifiedAtUtc"), QStringLiteral("2020-03-04T05:06:07.890Z"));
        const QString copy = QDir(f.store.legacyDir).filePath(QStringLiteral("dark.csv"));
        QCOMPARE(readTestFile(copy), readTestFile(dark));
        QCOMPARE(ini.value("Snapshot/dark.csvSha256"), fileSha256Hex(copy));
        // A SHA-256 digest in hex is always 64 characters, so this also catches a truncated or
        // binary-encoded hash.
        QCOMPARE(ini.value("Snapshot/dark.csvSha256").size(), 64);
        QStringList keys = ini.keys();
        keys.sort();
        // Exactly five keys: absent old files leave no entries at all, not empty ones.
        QCOMPARE(keys, (QStringList{"Snapshot/dark.csvModifiedAtUtc", "Snapshot/dark.csvSha256",
                                    "Snapshot/dark.csvSource", "Snapshot/snapshotAtUtc", "Snapshot/status"}));

        // sys.conf appears only after the snapshot, so the following load must take it from the
        // live folder while dark.csv has a snapshot copy.
        QVERIFY(writeBytes(live(f, QStringLiteral("sys.conf")), kSysConf));
        DeviceProfile p = emptyQeProfile(f);
        QCOMPARE(p.legacySourceConfigPath, live(f, QStringLiteral("sys.conf")));
        QCOMPARE(p.integrationTimeMs, 100.0);
        QCOMPARE(latestReport(f).value("sourceDir").toString(), f.paths.configDir());
    }

    void snapshotFailures()
    {
        {
            ProfileFixture f;
            // A plain file occupies the place of the devices root, so creating that folder fails
            // and the snapshot reports it.
            QVERIFY(writeBytes(f.data(QStringLiteral("devices")), "x"));
            QString error;
            QVERIFY(!f.store.snapshotLegacyData(&error));
            QCOMPARE(error, QStringLiteral("无法创建设备数据目录: %1").arg(f.store.devicesRootPath()));
        }
        {
            ProfileFixture f;
            // A file sits where the legacy folder must go.
            QVERIFY(writeBytes(f.store.legacyDir, "x"));
            QString error;
            QVERIFY(f.store.snapshotLegacyData(&error)); // nothing to copy: not examined
            placeOldData(f);
            // Now that old files exist, the snapshot must create the folder and fails on the file
            // in the way.
            QVERIFY(!f.store.snapshotLegacyData(&error));
            QCOMPARE(error, QStringLiteral("无法创建旧数据快照目录: %1").arg(f.store.legacyDir));
            // The load goes on without a snapshot and reads the live files.
            DeviceProfile p;
            QVERIFY(f.store.loadOrCreateDeviceProfile(qeDevice(), &p, &error));
            QCOMPARE(p.legacyImportStatus, QStringLiteral("imported"));
        }
    }

    // The first load of a QE device takes everything from the snapshot.
    void firstLoadImportsFromTheSnapshot()
    {
        ProfileFixture f;
        placeOldData(f);
        const SpectrometerDeviceInfo d = qeDevice();
        DeviceProfile p;
        LogCapture log;
        QString error;
        QVERIFY(f.store.loadOrCreateDeviceProfile(d, &p, &error));
        QCOMPARE(error, QString());

        const QDir legacy(f.store.legacyDir);
        QCOMPARE(p.legacyImportStatus, QStringLiteral("imported"));
        QCOMPARE(p.legacyImportResult, QStringLiteral("success"));
        // The source version is a fixed text recorded for every import.
        QCOMPARE(p.legacySourceVersion, QStringLiteral("2.3.x"));
        QCOMPARE(p.legacySourceExperiment, QStringLiteral("Experiment_1"));
        QCOMPARE(p.legacySourceConfigPath, legacy.filePath(QStringLiteral("sys.conf")));
        // Timestamps come from the snapshot copy rather than the live file, because the copy is
        // what was read.
        QCOMPARE(p.legacySourceModifiedAtUtc, QFileInfo(legacy.filePath(QStringLiteral("sys.conf"))).lastModified().toUTC());
        QVERIFY(p.legacyImportedAtUtc.isValid());
        // Just imported, so the old config cannot be newer than the profile.
        QVERIFY(!p.legacySourceNewer);
        QCOMPARE(p.integrationTimeMs, 100.0);
        QCOMPARE(p.averaging, 4);
        QCOMPARE(p.smoothing, 2);
        QCOMPARE(p.displayStartNm, 401.0);
        QCOMPARE(p.displayEndNm, 403.0);
        QVERIFY(p.hasDark && p.hasReference && p.hasCalibration);
        QCOMPARE(p.darkIntegrationTimeMs, 100.0);
        QCOMPARE(p.referenceIntegrationTimeMs, 100.0);
        // The dark capture time is taken from the modification time of the copy it came from.
        QCOMPARE(p.darkCapturedAtUtc, QFileInfo(legacy.filePath(QStringLiteral("dark.csv"))).lastModified().toUTC());
        // Profile files must be byte-identical to the live originals, which the snapshot copied
        // unchanged.
        for (const char *name : {"calibration.cal", "dark.csv", "reference.csv"})
            QCOMPARE(readTestFile(QDir(p.profileDir).filePath(QLatin1String(name))),
                     readTestFile(live(f, QLatin1String(name))));
        QVERIFY(log.contains(QStringLiteral(
            "[PROFILE] QE旧数据导入: serial=QEP01234 status=imported dark=1 reference=1 calibration=1")));
        QCOMPARE(iniLines(p.profileIniPath).value("LegacyImport/status"), QStringLiteral("imported"));
        // A fresh profile had no files of its own, so no backup folder is made.
        QVERIFY(backupFolders(p).isEmpty()); // nothing of the device's own was replaced

        // The report.
        QCOMPARE(reportCount(f), 1);
        const QString reportName = QDir(f.paths.diagnosticsDir())
                                       .entryList({QStringLiteral("device-profile-import-*.json")})
                                       .first();
        // Serial, then an eight-digit and a six-digit group, and nothing else in the name.
        QVERIFY(QRegularExpression(QStringLiteral("^device-profile-import-QEP01234-\\d{8}-\\d{6}\\.json$"))
                    .match(reportName)
                    .hasMatch());
        QVERIFY(log.contains(QStringLiteral("[PROFILE] 导入清单: %1")
                                 .arg(QDir(f.paths.diagnosticsDir()).filePath(reportName))));
        const QByteArray raw = readTestFile(QDir(f.paths.diagnosticsDir()).filePath(reportName));
        QVERIFY(raw.startsWith("{\n    \"files\": [\n")); // indented, keys in alphabetical order
        const QJsonObject report = latestReport(f);
        QCOMPARE(report.value("vendor").toString(), QStringLiteral("oceandirect"));
        QCOMPARE(report.value("serial").toString(), QStringLiteral("QEP01234"));
        QCOMPARE(report.value("profileDir").toString(), p.profileDir);
        QCOMPARE(report.value("sourceDir").toString(), f.store.legacyDir);
        QCOMPARE(report.value("sourceConfig").toString(), p.legacySourceConfigPath);
        QCOMPARE(report.value("sourceModifiedAtUtc").toString(), profileUtcText(p.legacySourceModifiedAtUtc));
        QCOMPARE(report.value("importedAtUtc").toString(), profileUtcText(p.legacyImportedAtUtc));
        QCOMPARE(report.value("sourceVersion").toString(), QStringLiteral("2.3.x"));
        QCOMPARE(report.value("result").toString(), QStringLiteral("success"));
        const QJsonArray files = report.value("files").toArray();
        // One entry per old file, with sys.conf first and then the three data files in a fixed
        // order.
        QCOMPARE(files.size(), 4);
        const QStringList names = {"sys.conf", "calibration.cal", "dark.csv", "reference.csv"};
        for (int i = 0; i < 4; ++i) {
            const QJsonObject file = files.at(i).toObject();
            // QJsonObject::keys() returns keys sorted, so this checks the exact key set with
            // nothing added.
            QCOMPARE(file.keys(), (QStringList{"name", "sha256", "source", "sourceModifiedAtUtc", "target"}));
            QCOMPARE(file.value("name").toString(), names[i]);
            QCOMPARE(file.value("source").toString(), legacy.filePath(names[i]));
            QCOMPARE(file.value("target").toString(), QDir(p.profileDir).filePath(names[i]));
            QCOMPARE(file.value("sha256").toString(), fileSha256Hex(legacy.filePath(names[i])));
            QVERIFY(parseProfileUtcText(file.value("sourceModifiedAtUtc").toString()).isValid());
        }
    }

    void experimentSettings_data()
    {
        // Each row gives a sys.conf, the section expected to be chosen and the five values
        // expected after applying it.
        QTest::addColumn<QByteArray>("sysConf");
        QTest::addColumn<QString>("section");
        QTest::addColumn<double>("integrationTime");
        QTest::addColumn<int>("averaging");
        QTest::addColumn<int>("smoothing");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        // The profile starts at 25 ms, averaging 3, smoothing 1, 400..404 nm.
        QTest::newRow("current experiment") << kSysConf << QStringLiteral("Experiment_1") << 100.0 << 4 << 2 << 401.0 << 403.0;
        // An empty Default name falls back to Experiment_0, whose 55 ms is taken.
        QTest::newRow("empty name") << QByteArray("[Default]\nName=\n[Experiment_0]\nIntegrationTime=55\n")
                                    << QStringLiteral("Experiment_0") << 55.0 << 3 << 1 << 400.0 << 404.0;
        // A name not of the Experiment_ form is ignored. Foo's 77 ms is not taken, while
        // Experiment_0's averaging of 6 is.
        QTest::newRow("name of another kind") << QByteArray("[Default]\nName=Foo\n[Foo]\nIntegrationTime=77\n"
                                                            "[Experiment_0]\nAveraging=6\n")
                                              << QStringLiteral("Experiment_0") << 25.0 << 6 << 1 << 400.0 << 404.0;
        // The name is trimmed and accepted in lower case, and the section name is recorded as
        // written in the file.
        QTest::newRow("lower-case name") << QByteArray("[Default]\nName= experiment_2 \n[experiment_2]\nSmoothing=5\n")
                                         << QStringLiteral("experiment_2") << 25.0 << 3 << 5 << 400.0 << 404.0;
        // Zero integration time and zero averaging are refused, but zero smoothing is accepted.
        // Max 403 alone is not taken because its partner Min is not a number: the range is applied
        // only as a pair.
        QTest::newRow("zero and text") << QByteArray("[Default]\nName=Experiment_1\n[Experiment_1]\nIntegrationTime=0\n"
                                                     "Averaging=0\nSmoothing=0\nMinWavelengthRange=abc\n"
                                                     "MaxWavelengthRange=403\n")
                                       << QStringLiteral("Experiment_1") << 25.0 << 3 << 0 << 400.0 << 404.0;
        // abc, 4x and -1 are each refused. The range 403..401 runs backwards, so the pair is
        // refused and 400..404 stays.
        QTest::newRow("not numbers") << QByteArray("[Default]\nName=Experiment_1\n[Experiment_1]\nIntegrationTime=abc\n"
                                                   "Averaging=4x\nSmoothing=-1\nMinWavelengthRange=403\n"
                                                   "MaxWavelengthRange=401\n")
                                     << QStringLiteral("Experiment_1") << 25.0 << 3 << 1 << 400.0 << 404.0;
        // A named but absent section is still recorded as the source experiment, and nothing
        // changes.
        QTest::newRow("no such section") << QByteArray("[Default]\nName=Experiment_9\n") << QStringLiteral("Experiment_9") << 25.0
                                         << 3 << 1 << 400.0 << 404.0;
        // Unparseable bytes fall back to Experiment_0 and change nothing, yet the call still
        // succeeds.
        QTest::newRow("binary") << QByteArray("\x00\xff[[=\n\x80", 7) << QStringLiteral("Experiment_0") << 25.0 << 3 << 1 << 400.0
                                << 404.0;
    }
    void experimentSettings()
    {
        QFETCH(QByteArray, sysConf);
        QFETCH(QString, section);
        QFETCH(double, integrationTime);
        QFETCH(int, averaging);
        QFETCH(int, smoothing);
        QFETCH(double, start);
        QFETCH(double, end);
        ProfileFixture f;
        const QString path = f.data(QStringLiteral("old/sys.conf"));
        QVERIFY(writeBytes(path, sysConf));
        DeviceProfile p;
        // The starting values every row expects wherever the file offers nothing acceptable.
        p.integrationTimeMs = 25;
        p.averaging = 3;
        p.smoothing = 1;
        p.displayStartNm = 400;
        p.displayEndNm = 404;
        QVERIFY(f.store.applyLegacyExperimentSettings(path, qeDevice(), &p));
        QCOMPARE(p.legacySourceExperiment, section);
        QCOMPARE(p.integrationTimeMs, integrationTime);
        QCOMPARE(p.averaging, averaging);
        QCOMPARE(p.smoothing, smoothing);
        QCOMPARE(p.displayStartNm, start);
        QCOMPARE(p.displayEndNm, end);

        // A null profile is refused.
        QVERIFY(!f.store.applyLegacyExperimentSettings(path, qeDevice(), nullptr));
        // So is a config file that does not exist.
        QVERIFY(!f.store.applyLegacyExperimentSettings(f.data(QStringLiteral("none.conf")), qeDevice(), &p));
    }

    // An old value is imported only where the profile load takes it back,
    // so the first load (which imports) and the next start's load (which
    // reads the profile) run with the same settings; the import names in
    // one line what it left out, the reload finds nothing to repair.
    void firstLoadAndReloadAgree_data()
    {
        // Each row's lines are appended under an Experiment_1 section selected by Default.
        QTest::addColumn<QByteArray>("values"); // lines of the current experiment's section
        QTest::addColumn<QString>("refused");   // what the import's line names; empty: no line
        QTest::addColumn<double>("integrationTime");
        QTest::addColumn<int>("averaging");
        QTest::addColumn<int>("smoothing");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        // The device's own: 25 ms, averaging 3, smoothing 0, 400..404 nm.
        QTest::newRow("in range") << QByteArray("IntegrationTime=100\nAveraging=4\nSmoothing=2\n"
                                                "MinWavelengthRange=401\nMaxWavelengthRange=403\n")
                                  << QString() << 100.0 << 4 << 2 << 401.0 << 403.0;
        // Each value sits exactly on its upper bound and is accepted, so the bounds are inclusive.
        QTest::newRow("at the bounds") << QByteArray("IntegrationTime=4294967.295\nAveraging=255\nSmoothing=200\n"
                                                     "MinWavelengthRange=401\nMaxWavelengthRange=100000\n")
                                       << QString() << 4294967.295 << 255 << 200 << 401.0 << 100000.0;
        // Only the oversized time is named; Averaging=4 is still taken, and smoothing keeps the
        // device's 0.
        QTest::newRow("integration time 6.6666666666666666e+24 ms")
            << QByteArray("IntegrationTime=6.6666666666666666e+24\nAveraging=4\n")
            << "Experiment_1/IntegrationTime=6.6666666666666666e+24" << 25.0 << 4 << 0 << 400.0 << 404.0;
        // One step past each bound. MinWavelengthRange=401 is named too, though within range,
        // because the range pair is refused together.
        QTest::newRow("past the bounds")
            << QByteArray("IntegrationTime=4294967.5\nAveraging=256\nSmoothing=201\n"
                          "MinWavelengthRange=401\nMaxWavelengthRange=100001\n")
            << "Experiment_1/IntegrationTime=4294967.5, Experiment_1/Averaging=256, Experiment_1/Smoothing=201, "
               "Experiment_1/MinWavelengthRange=401, Experiment_1/MaxWavelengthRange=100001"
            << 25.0 << 3 << 0 << 400.0 << 404.0;
        // Parsed but below range, these are named with their values.
        QTest::newRow("zero and below") << QByteArray("IntegrationTime=-5\nAveraging=0\nSmoothing=-1\n")
                                        << "Experiment_1/IntegrationTime=-5, Experiment_1/Averaging=0, "
                                           "Experiment_1/Smoothing=-1"
                                        << 25.0 << 3 << 0 << 400.0 << 404.0;
        // Non-finite values are named by key alone. Max 403 is not named, yet the range stays at
        // 400..404 because its partner was refused. Smoothing=1 is taken.
        QTest::newRow("not finite") << QByteArray("IntegrationTime=inf\nSmoothing=1\nMinWavelengthRange=nan\n"
                                                  "MaxWavelengthRange=403\n")
                                    << "Experiment_1/IntegrationTime, Experiment_1/MinWavelengthRange" << 25.0 << 3
                                    << 1 << 400.0 << 404.0;
        // Unparseable entries are named by key alone. 2147483648 is one past the largest 32-bit
        // int, and 2.5 is not an integer. Min 401 is not named here, though the range still stays
        // at 400..404.
        QTest::newRow("not numbers") << QByteArray("IntegrationTime=100ms\nAveraging=2147483648\nSmoothing=2.5\n"
                                                   "MinWavelengthRange=401\nMaxWavelengthRange=far\n")
                                     << "Experiment_1/IntegrationTime, Experiment_1/Averaging, Experiment_1/Smoothing, "
                                        "Experiment_1/MaxWavelengthRange"
                                     << 25.0 << 3 << 0 << 400.0 << 404.0;
    }
    void firstLoadAndReloadAgree()
    {
        QFETCH(QByteArray, values);
        QFETCH(QString, refused);
        QFETCH(double, integrationTime);
        QFETCH(int, averaging);
        QFETCH(int, smoothing);
        QFETCH(double, start);
        QFETCH(double, end);
        ProfileFixture f;
        QVERIFY(writeBytes(live(f, QStringLiteral("sys.conf")),
                           "[Default]\nName=Experiment_1\n[Experiment_1]\n" + values));

        DeviceProfile first;
        DeviceProfile reload;
        // Held through a pointer so it can be replaced, which splits the first load's messages
        // from the reload's.
        auto log = std::make_unique<LogCapture>();
        QVERIFY(f.store.loadOrCreateDeviceProfile(qeDevice(), &first, nullptr));
        const QStringList importLog = log->messages();
        log = std::make_unique<LogCapture>();
        QVERIFY(f.store.loadOrCreateDeviceProfile(qeDevice(), &reload, nullptr));
        QCOMPARE(first.legacyImportStatus, QStringLiteral("imported"));
        QCOMPARE(reload.legacyImportedAtUtc, first.legacyImportedAtUtc); // read back, not imported again
        // Both profiles must hold the same values, so whatever the import accepted is also what
        // the reload's own checks accept.
        for (const DeviceProfile *p : {&reload, &first}) {
            QCOMPARE(p->integrationTimeMs, integrationTime);
            QCOMPARE(p->averaging, averaging);
            QCOMPARE(p->smoothing, smoothing);
            QCOMPARE(p->displayStartNm, start);
            QCOMPARE(p->displayEndNm, end);
        }
        // The reload's capture must hold no line about damaged or out-of-range profile items,
        // since the import already left those out.
        QCOMPARE(log->count(QStringLiteral("[PROFILE] 设备档案有损坏或超出范围的项")), 0);

        const QString line = QStringLiteral("[PROFILE] 旧配置文件有损坏或超出范围的项，未导入: %1")
                                 .arg(QDir(f.store.legacyDir).filePath(QStringLiteral("sys.conf")));
        // filter() matches substrings, so the whole line including the bracketed key list is
        // found. The comparison then requires exactly one such line, or none when nothing was
        // refused.
        const QStringList named = importLog.filter(line);
        QCOMPARE(named, refused.isEmpty() ? QStringList() : QStringList{line + QStringLiteral(" (%1)").arg(refused)});
    }

    // Without a usable range of its own, the display range comes from the
    // spectrum page's stored range when that lies on the device's axis.
    void displayRangeFallback()
    {
        ProfileFixture f;
        const QString path = f.data(QStringLiteral("old/sys.conf"));
        // The section has no wavelength keys, so the display range must come from elsewhere.
        QVERIFY(writeBytes(path, "[Default]\nName=Experiment_1\n[Experiment_1]\nIntegrationTime=5\n"));
        QSettings settings;
        // Written to the application's default settings, which apply reads as the spectrum page's
        // stored range.
        settings.setValue(QStringLiteral("Spectrum/StartNm"), 401.5);
        settings.setValue(QStringLiteral("Spectrum/EndNm"), 500.0);
        DeviceProfile p;
        // A start inside the device's axis lets the stored pair be taken as it stands.
        QVERIFY(f.store.applyLegacyExperimentSettings(path, qeDevice(), &p));
        QCOMPARE(p.displayStartNm, 401.5);
        QCOMPARE(p.displayEndNm, 500.0);

        settings.setValue(QStringLiteral("Spectrum/StartNm"), 405.0); // beyond the last wavelength
        DeviceProfile q;
        QVERIFY(f.store.applyLegacyExperimentSettings(path, qeDevice(), &q));
        // 0.0 for both ends means no display range was set.
        QCOMPARE(q.displayStartNm, 0.0);
        QCOMPARE(q.displayEndNm, 0.0);

        // An end no profile may hold is not taken, and named.
        settings.setValue(QStringLiteral("Spectrum/StartNm"), 401.5);
        // 1e308 is finite but beyond what a profile may hold, so neither end is taken.
        settings.setValue(QStringLiteral("Spectrum/EndNm"), 1e308);
        // Flushes the values to the settings file whose name the log line is expected to carry.
        settings.sync();
        LogCapture log;
        DeviceProfile r;
        QVERIFY(f.store.applyLegacyExperimentSettings(path, qeDevice(), &r));
        QCOMPARE(r.displayStartNm, 0.0);
        QCOMPARE(r.displayEndNm, 0.0);
        // Both keys are named with their values in one line, and the settings file is given as the
        // source.
        QVERIFY2(log.contains(QStringLiteral("[PROFILE] 旧配置文件有损坏或超出范围的项，未导入: %1 "
                                             "(Spectrum/StartNm=401.5, Spectrum/EndNm=1e+308)")
                                  .arg(settings.fileName())),
                 qPrintable(log.messages().join('\n')));
    }

    void nonQeDevicesAreLeftAlone()
    {
        ProfileFixture f;
        placeOldData(f);
        DeviceProfile p;
        const QDateTime updated(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
        p.updatedAtUtc = updated;
        QString error;
        // A vendor other than the QE one is refused, with no error text.
        QVERIFY(!f.store.importLegacyQeData(&p, device(QStringLiteral("veltrix"), QStringLiteral("QE1")), &error));
        QCOMPARE(error, QString());
        QCOMPARE(p.legacyImportStatus, QStringLiteral("not_applicable"));
        QCOMPARE(p.legacyImportResult, QStringLiteral("仅QE设备参与旧数据迁移"));
        // A refused device leaves updatedAtUtc alone, so the profile does not look edited.
        QCOMPARE(p.updatedAtUtc, updated);
        // The right vendor with a key not starting with qe is refused the same way, and no report
        // is written.
        QVERIFY(!f.store.importLegacyQeData(&p, device(QStringLiteral("oceandirect"), QStringLiteral("USB1")), &error));
        QCOMPARE(reportCount(f), 0);
        // A null profile is refused.
        QVERIFY(!f.store.importLegacyQeData(nullptr, qeDevice(), &error));

        // A key beginning with "qe" in lower case is a QE device.
        const SpectrometerDeviceInfo lower = device(QStringLiteral("OceanDirect"), QStringLiteral(" qe-pro 7"));
        // The vendor differs in case and the key has a leading space, yet the device counts as QE.
        DeviceProfile q = emptyQeProfile(f, lower);
        QCOMPARE(q.legacyImportStatus, QStringLiteral("imported"));
        // A later explicit import on an already imported profile still succeeds.
        QVERIFY(f.store.importLegacyQeData(&q, lower, &error));
    }

    // Files whose axis does not match the device are skipped with a warning;
    // with nothing taken the import is "not_applicable", and its report
    // still lists the old files, hashed from their sources.
    void mismatchedFilesAreSkipped_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("warning");
        const QList<double> wl = axis(1024, 400.0, 0.5);
        QList<double> shifted = wl;
        // Only the last wavelength moves, by 0.02 nm, so the check must compare every point.
        shifted.last() += 0.02;
        QList<double> withNan = wl;
        withNan[10] = std::numeric_limits<double>::quiet_NaN();
        // Builds a calibration in QDataStream form, a wavelength list followed by a coefficient
        // list. A count of 1023 against 1024 wavelengths makes the two lists differ in length.
        auto cal = [](const QList<double> &w, int coefficients) {
            QByteArray bytes;
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out << w << QList<double>(coefficients, 1.0);
            return bytes;
        };
        const QString calWarning = QStringLiteral("[PROFILE] 旧辐射定标文件与设备波长不匹配，跳过: %1");
        QTest::newRow("calibration 0.02 nm off at the end") << QStringLiteral("calibration.cal") << cal(shifted, 1024) << calWarning;
        QTest::newRow("calibration lists differ") << QStringLiteral("calibration.cal") << cal(wl, 1023) << calWarning;
        // Text that is not in the stream form at all.
        QTest::newRow("40-byte text named .cal")
            << QStringLiteral("calibration.cal") << QByteArray("400.0,1.2e-3\n401.0,1.3e-3\n402.0,1.4e-3\n\n") << calWarning;
        QTest::newRow("dark with NaN wavelength")
            << QStringLiteral("dark.csv") << correctionCsv(withNan, 100) << QStringLiteral("[PROFILE] 旧dark文件与设备波长不匹配，跳过: %1");
        // A single point cannot match a 1024-point axis.
        QTest::newRow("dark of one point")
            << QStringLiteral("dark.csv") << correctionCsv({400.0}, 100) << QStringLiteral("[PROFILE] 旧dark文件与设备波长不匹配，跳过: %1");
        QTest::newRow("reference one pixel short")
            << QStringLiteral("reference.csv") << correctionCsv(wl.mid(0, 1023), 100)
            << QStringLiteral("[PROFILE] 旧reference文件与设备波长不匹配，跳过: %1");
        QTest::newRow("reference of text")
            << QStringLiteral("reference.csv") << QByteArray("not,a\nspectrum,at all\n")
            << QStringLiteral("[PROFILE] 旧reference文件与设备波长不匹配，跳过: %1");
    }
    void mismatchedFilesAreSkipped()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, warning);
        ProfileFixture f;
        // The device axis every row's file is checked against.
        const SpectrometerDeviceInfo d = qeDevice(axis(1024, 400.0, 0.5));
        // The profile exists before the file is written, so only the explicit import below sees
        // it.
        DeviceProfile p = emptyQeProfile(f, d);
        const QString source = live(f, name);
        QVERIFY(writeBytes(source, content));

        LogCapture log;
        QString error;
        // Returns false with no error when nothing could be taken.
        QVERIFY(!f.store.importLegacyQeData(&p, d, &error));
        QCOMPARE(error, QString());
        QVERIFY2(log.contains(warning.arg(source)), qPrintable(log.messages().join(QLatin1Char('\n'))));
        QCOMPARE(p.legacyImportStatus, QStringLiteral("not_applicable"));
        QCOMPARE(p.legacyImportResult, QStringLiteral("no compatible legacy data"));
        QVERIFY(!p.hasDark && !p.hasReference && !p.hasCalibration);
        // A skipped file is never copied into the profile.
        QVERIFY(!QFileInfo::exists(QDir(p.profileDir).filePath(name)));

        const QJsonArray files = latestReport(f).value("files").toArray();
        // Only the one old file present is listed, and it is hashed from its source because no
        // target was written.
        QCOMPARE(files.size(), 1);
        QCOMPARE(files.at(0).toObject().value("name").toString(), name);
        QCOMPARE(files.at(0).toObject().value("source").toString(), source);
        QCOMPARE(files.at(0).toObject().value("sha256").toString(), fileSha256Hex(source));
        // sourceConfig names the live sys.conf path even though no such file exists, and its
        // modification time is left empty.
        QCOMPARE(latestReport(f).value("sourceConfig").toString(), live(f, QStringLiteral("sys.conf")));
        QCOMPARE(latestReport(f).value("sourceModifiedAtUtc").toString(), QString());
    }

    // A 1024-pixel calibration 0.02 nm off is skipped, the rest still counts.
    void partialImportIsStillAnImport()
    {
        ProfileFixture f;
        const QList<double> wl = axis(1024, 400.0, 0.5);
        const SpectrometerDeviceInfo d = qeDevice(wl);
        DeviceProfile p = emptyQeProfile(f, d);
        // Dark and reference are placed on the device's own axis, so they match.
        placeOldData(f, wl);
        QList<double> shifted = wl;
        shifted.last() += 0.02;
        // Overwrites the matching calibration with one whose last wavelength is 0.02 nm off.
        QVERIFY(writeCal(live(f, QStringLiteral("calibration.cal")), shifted));
        // True because dark and reference were taken, even though calibration was skipped.
        QVERIFY(f.store.importLegacyQeData(&p, d, nullptr));
        QCOMPARE(p.legacyImportStatus, QStringLiteral("imported"));
        QVERIFY(p.hasDark && p.hasReference && !p.hasCalibration);
    }

    // The device's own files are backed up before the import replaces them.
    void existingFilesAreBackedUpBeforeReplacement()
    {
        ProfileFixture f;
        const SpectrometerDeviceInfo d = qeDevice();
        DeviceProfile p = emptyQeProfile(f, d);
        // The device's own dark differs from the old one, so a backup of the wrong file would
        // show.
        const QByteArray ownDark = correctionCsv(axis(), 25, 7);
        QVERIFY(writeBytes(p.darkPath, ownDark));
        QVERIFY(writeCal(p.calibrationPath, axis(), 5e-5));
        const QByteArray ownCal = readTestFile(p.calibrationPath);
        // Writes profile.ini, whose bytes are kept for comparison with the backup.
        QVERIFY(f.store.writeDeviceProfile(p, nullptr));
        const QByteArray ownIni = readTestFile(p.profileIniPath);
        placeOldData(f);

        LogCapture log;
        QVERIFY(f.store.importLegacyQeData(&p, d, nullptr)); // the profile dialog's new import
        const QStringList folders = backupFolders(p);
        // A single backup folder per import holds every file that import replaces, plus
        // profile.ini.
        QCOMPARE(folders.size(), 1);
        const QDir backup(p.profileDir + QStringLiteral("/backup/") + folders.first());
        QCOMPARE(readTestFile(backup.filePath(QStringLiteral("dark.csv"))), ownDark);
        QCOMPARE(readTestFile(backup.filePath(QStringLiteral("calibration.cal"))), ownCal);
        QCOMPARE(readTestFile(backup.filePath(QStringLiteral("profile.ini"))), ownIni);
        // One backup log line per import, not one per file.
        QCOMPARE(log.count(QStringLiteral("[PROFILE] 档案备份: ")), 1);
        QCOMPARE(readTestFile(p.darkPath), readTestFile(live(f, QStringLiteral("dark.csv"))));
        QCOMPARE(readTestFile(p.referencePath), readTestFile(live(f, QStringLiteral("reference.csv"))));
        // Hidden files are included, so any leftover temporary or dot-file in the profile folder
        // would fail the comparison.
        QCOMPARE(QDir(p.profileDir).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{"calibration.cal", "dark.csv", "profile.ini", "reference.csv"}));
    }

    // An invalid source never touches the device's file, and a file in the
    // way that cannot be backed up is not replaced.
    void deviceFilesSurviveBadSources()
    {
        ProfileFixture f;
        const SpectrometerDeviceInfo d = qeDevice();
        DeviceProfile p = emptyQeProfile(f, d);
        const QByteArray ownDark = correctionCsv(axis(), 25, 7);
        QVERIFY(writeBytes(p.darkPath, ownDark));
        // An old dark on a six-point axis does not match the device, so the device's own dark must
        // stay.
        QVERIFY(writeBytes(live(f, QStringLiteral("dark.csv")), correctionCsv(axis(6), 25)));
        // reference.csv of the profile is a folder: it cannot be backed up.
        QVERIFY(writeBytes(p.referencePath + QStringLiteral("/keep"), "keep"));
        // A valid reference that cannot be placed, because the folder in its way cannot be backed
        // up.
        QVERIFY(writeBytes(live(f, QStringLiteral("reference.csv")), correctionCsv(axis(), 100)));
        QVERIFY(writeCal(live(f, QStringLiteral("calibration.cal")), axis()));

        LogCapture log;
        // True because the calibration, with nothing in its way, was taken.
        QVERIFY(f.store.importLegacyQeData(&p, d, nullptr));
        QCOMPARE(readTestFile(p.darkPath), ownDark);
        QCOMPARE(readTestFile(p.referencePath + QStringLiteral("/keep")), QByteArray("keep"));
        QVERIFY(log.contains(QStringLiteral("[PROFILE] 无法备份已有文件，不替换: %1").arg(p.referencePath)));
        // The calibration is imported, while the reference is not.
        QVERIFY(p.hasCalibration && !p.hasReference);
        QCOMPARE(readTestFile(p.calibrationPath), readTestFile(live(f, QStringLiteral("calibration.cal"))));

        // The report hashes the device's own dark.csv, which stayed.
        for (const QJsonValue &v : latestReport(f).value("files").toArray()) {
            // The report lists the old dark even though it was skipped, hashed from the file that
            // remained in place.
            if (v.toObject().value("name").toString() == QLatin1String("dark.csv"))
                QCOMPARE(v.toObject().value("sha256").toString(), fileSha256Hex(p.darkPath));
        }
    }

    // After an import from the live sys.conf, a later change of that file
    // brings a backup and a new import at the next load, unless the profile
    // itself was changed after the import.
    void changedOldConfigIsImportedAgain()
    {
        ProfileFixture f;
        QVERIFY(f.store.snapshotLegacyData(nullptr)); // nothing old yet: "none"
        const QString sysConf = live(f, QStringLiteral("sys.conf"));
        QVERIFY(writeBytes(sysConf, kSysConf));
        const QDateTime t1(QDate(2024, 6, 1), QTime(8, 0), Qt::UTC);
        // A fixed modification time lets the recorded source time be compared exactly.
        QVERIFY(setModified(sysConf, t1));
        const SpectrometerDeviceInfo d = qeDevice();
        DeviceProfile p = emptyQeProfile(f, d);
        QCOMPARE(p.legacyImportStatus, QStringLiteral("imported"));
        QCOMPARE(p.legacySourceConfigPath, sysConf);
        QCOMPARE(p.legacySourceModifiedAtUtc, t1);
        QCOMPARE(p.integrationTimeMs, 100.0);

        // Loading again without a change imports nothing.
        DeviceProfile same;
        // With sys.conf unchanged since the import, the load keeps the imported time and makes no
        // backup.
        QVERIFY(f.store.loadOrCreateDeviceProfile(d, &same, nullptr));
        QCOMPARE(same.legacyImportedAtUtc, p.legacyImportedAtUtc);
        QVERIFY(backupFolders(p).isEmpty());

        QByteArray changed = kSysConf;
        changed.replace("IntegrationTime=100", "IntegrationTime=200");
        QVERIFY(writeBytes(sysConf, changed));
        // One hour later than the recorded source time, so the load sees a newer old config.
        QVERIFY(setModified(sysConf, t1.addSecs(3600)));
        DeviceProfile again;
        QVERIFY(f.store.loadOrCreateDeviceProfile(d, &again, nullptr));
        QCOMPARE(again.integrationTimeMs, 200.0);
        QCOMPARE(again.legacySourceModifiedAtUtc, t1.addSecs(3600));
        // A fresh import clears the newer flag.
        QVERIFY(!again.legacySourceNewer);
        // The profile's files are backed up before the new import replaces them.
        QCOMPARE(backupFolders(again).size(), 1);

        // The operator changes a setting after that import ...
        again.integrationTimeMs = 42;
        // updatedAtUtc later than legacyImportedAtUtc marks the profile as edited after the
        // import.
        again.updatedAtUtc = again.legacyImportedAtUtc.addSecs(1);
        QVERIFY(f.store.writeDeviceProfile(again, nullptr));
        changed.replace("IntegrationTime=200", "IntegrationTime=300");
        QVERIFY(writeBytes(sysConf, changed));
        QVERIFY(setModified(sysConf, t1.addSecs(7200)));
        DeviceProfile kept;
        QVERIFY(f.store.loadOrCreateDeviceProfile(d, &kept, nullptr));
        // The newer config is only flagged: the operator's 42 ms stays, and the recorded source
        // time remains that of the previous import.
        QVERIFY(kept.legacySourceNewer);
        QCOMPARE(kept.integrationTimeMs, 42.0);
        QCOMPARE(kept.legacySourceModifiedAtUtc, t1.addSecs(3600));
    }

    // A snapshot copy whose content no longer matches the hash recorded when
    // it was taken is left out of the import.
    void snapshotCopyThatChangedIsLeftOut()
    {
        ProfileFixture f;
        placeOldData(f);
        // The snapshot records each copy's hash at the time it was taken.
        QVERIFY(f.store.snapshotLegacyData(nullptr));
        const QString copy = QDir(f.store.legacyDir).filePath(QStringLiteral("dark.csv"));
        // Rewrites the dark copy so its content no longer matches the recorded hash.
        QVERIFY(writeBytes(copy, correctionCsv(axis(), 100, 12345)));

        LogCapture log;
        DeviceProfile p;
        QVERIFY(f.store.loadOrCreateDeviceProfile(qeDevice(), &p, nullptr));
        QVERIFY(log.contains(QStringLiteral("[PROFILE] 旧数据快照文件与记录不符，跳过: %1").arg(copy)));
        QCOMPARE(p.legacyImportStatus, QStringLiteral("imported"));
        // Only the changed dark copy is left out; the rest still makes an import.
        QVERIFY(!p.hasDark && p.hasReference && p.hasCalibration);
        // The dark file is not created, and no replacement is read from the live folder.
        QVERIFY(!QFileInfo::exists(p.darkPath));
    }
};

ORV_TEST_GUILESS_MAIN(TestLegacyImport)
#include "tst_legacyimport.moc"
