/*
 * Qt Test cases for the device profile store and the free helpers it uses: profile folder names,
 * UTC time texts, reading and writing correction CSV files, profile.ini creation, loading and
 * repair, the data state derived from dark, reference and calibration files, backups, settings and
 * file SHA-256 digests. Most cases follow one order: a first loadOrCreateDeviceProfile creates the
 * folder and fills in the paths, the test then edits files or calls writeDeviceProfile, and a
 * second load or refreshProfileDataState shows how the store reads that state back. Each case
 * builds its own ProfileFixture or TestSandbox, so no case depends on files another case left
 * behind.
 */
#include "tests/spectrometer/ProfileTestSupport.h"
#include "tests/support/TestMain.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace {

// Matches the stored UTC form with exactly three millisecond digits and a trailing Z, for example
// 2024-01-02T03:04:05.067Z; a local offset or missing milliseconds would fail the match.
const QRegularExpression kUtcText(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));

// The 38 keys of profile.ini.
const QStringList kProfileKeys = {
    "Profile/schema", "Profile/createdAtUtc", "Profile/updatedAtUtc", "Profile/lastLoadedAtUtc",
    "Device/vendor", "Device/vendorName", "Device/serial", "Device/model", "Device/wavelengthCount",
    "Device/wavelengthMinNm", "Device/wavelengthMaxNm", "Device/fullScaleCounts",
    "Acquisition/integrationTimeMs", "Acquisition/averaging", "Acquisition/smoothing", "Display/startNm",
    "Display/endNm", "Tec/controlSupported", "Tec/temperatureReadSupported", "Tec/hasSetpoint", "Tec/setpointC",
    "ElectricDark/supported", "ElectricDark/enabled", "Data/hasDark", "Data/hasReference", "Data/hasCalibration",
    "Data/darkIntegrationTimeMs", "Data/referenceIntegrationTimeMs", "Data/darkCapturedAtUtc",
    "Data/referenceCapturedAtUtc", "Data/calibrationUpdatedAtUtc", "LegacyImport/status",
    "LegacyImport/importedAtUtc", "LegacyImport/sourceModifiedAtUtc", "LegacyImport/sourceConfigPath",
    "LegacyImport/sourceExperiment", "LegacyImport/sourceVersion", "LegacyImport/result",
};

// The device most cases use. The expectations below rely on its axis giving five points from 400
// to 404 nm, an integration time of 25 ms and averaging of 3, all as reported by the device.
SpectrometerDeviceInfo usbDevice(const QList<double> &wl = axis())
{
    // The serial is also the folder name, so the profile lands in devices/oceandirect/USB2G1234,
    // the path the writeFailures case expects in its error text.
    return device(QStringLiteral("oceandirect"), QStringLiteral("USB2G1234"), wl);
}

// Loads the device's profile, puts `content` in place of its profile.ini and
// loads it again into `out`; checks that the second load named the repaired
// items in one log line, `logged` (none when empty).
void reloadOver(ProfileFixture &f, const SpectrometerDeviceInfo &d, const QByteArray &content,
                const QString &logged, DeviceProfile *out, QString *error)
{
    // The first load creates the profile and is the only way the helper learns the path of
    // profile.ini.
    DeviceProfile p;
    // nullptr for the error shows the store accepts no error output. A failed QVERIFY returns only
    // from this helper, so each caller checks QTest::currentTestFailed before going on.
    QVERIFY(f.store.loadOrCreateDeviceProfile(d, &p, nullptr));
    QVERIFY(writeBytes(p.profileIniPath, content));
    // The capture begins after the first load, so a repair logged while creating the profile
    // cannot be counted.
    LogCapture log;
    QVERIFY(f.store.loadOrCreateDeviceProfile(d, out, error));
    // The repair message ends with the file path; the items it names follow in parentheses, which
    // is why the exact-count check below uses the bare line and the contains check appends "
    // (items)".
    const QString line = QStringLiteral("[PROFILE] 设备档案有损坏或超出范围的项，已改用默认值: %1").arg(p.profileIniPath);
    // Exactly one repair line per load: a second line would mean the store logged each bad key on
    // its own or logged the same repair twice.
    QCOMPARE(log.count(line), logged.isEmpty() ? 0 : 1);
    if (!logged.isEmpty())
        QVERIFY2(log.contains(line + QStringLiteral(" (%1)").arg(logged)), qPrintable(log.messages().join('\n')));
}

} // namespace

// Each private slot is one test function. The ones ending in _data fill a table, and the slot of
// the same name runs once per row and reads the row's columns with QFETCH.
class TestDeviceProfileStore : public QObject
{
    Q_OBJECT
private slots:
    void sanitizeProfileName_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // Blanks are trimmed first, then each character outside the kept set becomes an
        // underscore: "  QE Pro#7  " becomes "QE Pro#7" and then QE_Pro_7.
        QTest::newRow("blanks and #") << QStringLiteral("  QE Pro#7  ") << QStringLiteral("QE_Pro_7");
        QTest::newRow("empty") << QString() << QStringLiteral("unknown");
        QTest::newRow("blank") << QStringLiteral("   ") << QStringLiteral("unknown");
        // A run of spaces and underscores becomes one underscore, so two blanks and two
        // underscores each shrink to one.
        QTest::newRow("runs collapse") << QStringLiteral("a  b__c") << QStringLiteral("a_b_c");
        QTest::newRow("kept characters") << QStringLiteral("QE-65000.v2_x") << QStringLiteral("QE-65000.v2_x");
        // The three non-ASCII characters form one run and so become a single underscore before the
        // A.
        QTest::newRow("non-ASCII") << QStringLiteral("光谱仪A") << QStringLiteral("_A");
        // Names are cut to 80 characters: 100 k characters become 80.
        QTest::newRow("100 characters") << QString(100, QLatin1Char('k')) << QString(80, QLatin1Char('k'));
        // Dots and slashes are not dropped, but each slash becomes an underscore, so the result is
        // one folder name and cannot climb out of the vendor folder.
        QTest::newRow("climbing path") << QStringLiteral("../../etc") << QStringLiteral(".._.._etc");
        // Names made only of dots would be the folder itself or its parent.
        QTest::newRow("dot") << QStringLiteral(".") << QStringLiteral("unknown");
        QTest::newRow("dot dot") << QStringLiteral("..") << QStringLiteral("unknown");
        QTest::newRow("dots in blanks") << QStringLiteral("  ...  ") << QStringLiteral("unknown");
        // The cut happens before the dots check: 80 dots plus abc is cut to 80 dots, which is all
        // dots and therefore becomes unknown.
        QTest::newRow("dots after the cut") << (QString(80, QLatin1Char('.')) + QStringLiteral("abc"))
                                            << QStringLiteral("unknown");
    }
    void sanitizeProfileName()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(::sanitizeProfileName(text), expected);
    }

    // A key of ".." stays inside the vendor's folder.
    void dotKeysStayInsideTheDevicesFolder()
    {
        ProfileFixture f;
        DeviceProfile p;
        // Both the vendor and the serial are "..", so both path parts must fall back to unknown.
        QVERIFY(f.store.loadOrCreateDeviceProfile(device(QStringLiteral(".."), QStringLiteral("..")), &p, nullptr));
        QCOMPARE(p.profileDir, f.store.devicesRootPath() + QStringLiteral("/unknown/unknown"));
        QVERIFY(QFileInfo::exists(p.profileIniPath));
        // A profile.ini at the devices root would mean the two ".." parts had climbed back up to
        // it.
        QVERIFY(!QFileInfo::exists(f.store.devicesRootPath() + QStringLiteral("/profile.ini")));
    }

    void utcTexts()
    {
        // An invalid time gives an empty text, which is how unset time keys are written.
        QCOMPARE(profileUtcText(QDateTime()), QString());
        const QDateTime t(QDate(2024, 1, 2), QTime(11, 4, 5, 67), QTimeZone(8 * 3600));
        // 11:04:05.067 at UTC+8 is 03:04:05.067 in UTC, written with the Z suffix and three
        // millisecond digits.
        QCOMPARE(profileUtcText(t), QStringLiteral("2024-01-02T03:04:05.067Z"));
        // Blanks around the text are ignored when parsing, and the parsed value equals the source
        // time converted to UTC.
        QCOMPARE(parseProfileUtcText(QStringLiteral(" 2024-01-02T03:04:05.067Z ")), t.toUTC());
        // Texts without milliseconds are still read.
        QCOMPARE(parseProfileUtcText(QStringLiteral("2024-01-02T03:04:05Z")),
                 QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC));
        // An explicit offset is honoured: 11:04:05 at +08:00 is read as 03:04:05 UTC.
        QCOMPARE(parseProfileUtcText(QStringLiteral("2024-01-02T11:04:05+08:00")),
                 QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC));
        QVERIFY(parseProfileUtcText(QStringLiteral("  ")).isNull());
        QVERIFY(parseProfileUtcText(QStringLiteral("garbage")).isNull());
        // Month 13, day 45 and hour 99 give a null time rather than a value rolled over into a
        // later date.
        QVERIFY(parseProfileUtcText(QStringLiteral("2024-13-45T99:00:00Z")).isNull());
    }

    // Correction files as read by the profile load, and files no
    // spectrometer of `maxPoints` pixels wrote: the read stops at the first
    // point too many (or does not start when the file is larger than such a
    // file can be), refuses values that are not finite and lines far too
    // long, and says why.
    void readCorrectionCsv_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("maxPoints");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<double>("integrationTime");
        QTest::addColumn<int>("points");
        QTest::addColumn<QString>("problem");
        // Columns: file bytes, pixel limit (-1 means no limit), return value, integration time
        // read, points read and the reason text, which stays empty unless the file is refused.
        QTest::newRow("plain") << QByteArray("integration_time,100\n400,1\n401,2\n") << -1 << true << 100.0 << 2
                               << QString();
        // The byte-order mark is skipped, the integration_time key is matched regardless of case
        // and blanks around fields are trimmed.
        QTest::newRow("BOM and any case") << QByteArray("\xEF\xBB\xBFIntegration_Time, 12.5 \n 400 , 1 \n401,2\n")
                                          << -1 << true << 12.5 << 2 << QString();
        // Lines with one field, empty lines, a non-numeric value, an empty wavelength and a header
        // line are skipped. A third field is ignored, so 402,2,extra still counts: only 400,1 and
        // 402,2 are kept. There is no integration_time line, so the time is 0.
        QTest::newRow("heading, short and extra fields")
            << QByteArray("wavelength,value\n400\n\n400,1\n401,abc\n,5\n402,2,extra\n") << -1 << true << 0.0 << 2
            << QString();
        // One point is too few to be valid, so the call returns false. Yet the time and the single
        // point are still handed back and no reason is given, unlike the refusals further down.
        QTest::newRow("one point") << QByteArray("integration_time,5\n400,1\n") << -1 << false << 5.0 << 1
                                   << QString();
        // When integration_time appears twice, the last one read is the one kept.
        QTest::newRow("later time wins") << QByteArray("integration_time,5\n400,1\nintegration_time,7\n401,1\n")
                                         << -1 << true << 7.0 << 2 << QString();
        // A time that does not parse is read as 0 without refusing the file.
        QTest::newRow("time not a number") << QByteArray("integration_time,abc\n400,1\n401,1\n") << -1 << true
                                           << 0.0 << 2 << QString();
        QTest::newRow("CR LF") << QByteArray("integration_time,5\r\n400,1\r\n401,2\r\n") << -1 << true << 5.0 << 2
                               << QString();
        // Binary bytes produce no usable line, so the call returns false with no points and no
        // reason.
        QTest::newRow("binary") << QByteArray("\x00\x01\xff\xfe,\x80\n\x7f", 9) << -1 << false << 0.0 << 0
                                << QString();
        QTest::newRow("empty") << QByteArray() << -1 << false << 0.0 << 0 << QString();

        QTest::newRow("as many points as pixels")
            << QByteArray("integration_time,5\n400,1\n401,2\n402,3\n") << 3 << true << 5.0 << 3 << QString();
        // With a 3-pixel limit the fourth point is refused. The whole read is then dropped: time
        // 0, no points.
        QTest::newRow("one point more") << QByteArray("integration_time,5\n400,1\n401,2\n402,3\n403,4\n") << 3
                                        << false << 0.0 << 0 << QStringLiteral("more than 3 points");
        QByteArray manyShort = "integration_time,5\n";
        for (int i = 0; i < 10000; ++i)
            manyShort += "1,1\n";
        // 10,000 rows far exceed a 5-pixel limit; the read stops at the sixth point instead of
        // taking in all of them.
        QTest::newRow("10,000 short rows for 5 pixels")
            << manyShort << 5 << false << 0.0 << 0 << QStringLiteral("more than 5 points");
        // One byte over the limit for 5 points is refused from the file size alone, before any
        // line is parsed; the reason gives the byte count.
        QByteArray large(correctionCsvSizeLimit(5) + 1, ' ');
        QTest::newRow("larger than 5 points can be")
            << large << 5 << false << 0.0 << 0
            << QStringLiteral("%1 bytes, more than 5 points can take").arg(large.size());
        QTest::newRow("NaN value") << QByteArray("integration_time,5\n400,1\n401,nan\n402,1\n") << -1 << false
                                   << 0.0 << 0 << QStringLiteral("value not finite on line 3");
        QTest::newRow("infinite value") << QByteArray("400,inf\n401,1\n") << 2 << false << 0.0 << 0
                                        << QStringLiteral("value not finite on line 1");
        QTest::newRow("infinite time") << QByteArray("integration_time,-inf\n400,1\n401,1\n") << 2 << false << 0.0
                                       << 0 << QStringLiteral("integration time not finite on line 1");
        // A line of more than 10,000 bytes is refused as too long even though it would parse as a
        // number.
        QTest::newRow("line of 10,000 bytes")
            << QByteArray("400,1\n" + QByteArray(10000, '7') + ",1\n401,2\n") << -1 << false << 0.0 << 0
            << QStringLiteral("line 2 is too long");
    }
    void readCorrectionCsv()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, maxPoints);
        QFETCH(bool, ok);
        QFETCH(double, integrationTime);
        QFETCH(int, points);
        QFETCH(QString, problem);
        TestSandbox box;
        const QString path = box.path(QStringLiteral("dark.csv"));
        QVERIFY(writeBytes(path, content));
        // Starting values that a read never produces: a stale result left in any output would fail
        // the comparisons.
        double t = -1;
        QList<double> wl = {9}, values = {9};
        QString why = QStringLiteral("stale");
        // With maxPoints at -1 the call is made with no pixel limit.
        QCOMPARE(::readCorrectionCsv(path, &t, &wl, &values, maxPoints, &why), ok);
        QCOMPARE(why, problem);
        QCOMPARE(t, integrationTime);
        QCOMPARE(wl.size(), points);
        QCOMPARE(values.size(), points);
        if (points == 2 && ok)
            QCOMPARE(wl.first(), 400.0);
        // The reader must not change the file, not even when it refuses it.
        QCOMPARE(readTestFile(path), content); // a refused file is left as it is
    }

    void readCorrectionCsvArguments()
    {
        TestSandbox box;
        const QString path = box.path(QStringLiteral("dark.csv"));
        QVERIFY(writeBytes(path, "integration_time,5\n400,1\n401,2\n"));
        QList<double> wl, values;
        double t = -1;
        // A missing output list refuses the call, but the time output is still reset to 0 first.
        QVERIFY(!::readCorrectionCsv(path, &t, nullptr, &values));
        QCOMPARE(t, 0.0);
        QVERIFY(!::readCorrectionCsv(path, &t, &wl, nullptr));
        // The time output is optional; only the two lists are required.
        QVERIFY(::readCorrectionCsv(path, nullptr, &wl, &values));
        QVERIFY(!::readCorrectionCsv(box.path(QStringLiteral("missing.csv")), &t, &wl, &values));
        // A file that cannot be opened leaves the lists empty.
        QVERIFY(wl.isEmpty());
    }

    void writeCorrectionCsvRoundTrip()
    {
        TestSandbox box;
        // The parent folder p does not exist yet, so the writer must create it.
        const QString path = box.path(QStringLiteral("p/dark.csv"));
        QVERIFY(writeCorrectionCsv(path, 100.5, {400.0, 400.5}, {1.25, 0.1 + 0.2}));
        // The output starts with a byte-order mark, the time has three decimals, and values use
        // the shortest form, so 0.1 + 0.2 is written as 0.3.
        QCOMPARE(readTestFile(path), QByteArray("\xEF\xBB\xBFintegration_time,100.500\n400,1.25\n400.5,0.3\n"));
        double t = 0;
        QList<double> wl, values;
        QVERIFY(::readCorrectionCsv(path, &t, &wl, &values));
        QCOMPARE(t, 100.5);
        QCOMPARE(wl, (QList<double>{400.0, 400.5}));
        // Because the value was written as 0.3, it reads back as exactly 0.3 rather than the
        // unrounded sum.
        QCOMPARE(values, (QList<double>{1.25, 0.3}));

        // Refusals leave the saved file as it was.
        const QByteArray saved = readTestFile(path);
        QString error;
        // Two wavelengths against one value is refused with an error, before the saved file is
        // touched.
        QVERIFY(!writeCorrectionCsv(path, 5, {400.0, 401.0}, {1.0}, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(readTestFile(path), saved);
        QVERIFY(writeBytes(box.path(QStringLiteral("file")), "x"));
        // The parent path is a plain file, so no folder can be made and the write fails with the
        // path in the message.
        QVERIFY(!writeCorrectionCsv(box.path(QStringLiteral("file/dark.csv")), 5, {400.0}, {1.0}, &error));
        QCOMPARE(error, QStringLiteral("无法写入文件：%1").arg(box.path(QStringLiteral("file/dark.csv"))));
    }

    void newOceanDirectProfile()
    {
        ProfileFixture f;
        // A leading blank in the vendor and blanks and # in the serial show the split: the stored
        // texts are only trimmed, while the folder name is sanitized.
        SpectrometerDeviceInfo d = device(QStringLiteral("  OceanDirect"), QStringLiteral("  QE Pro#7  "));
        // With no vendor name given, the store fills in a display name for the known vendor key.
        d.vendorName.clear();
        d.tecControlSupported = true;
        d.temperatureReadSupported = true;
        DeviceProfile p;
        QString error = QStringLiteral("stale");
        QVERIFY(f.store.loadOrCreateDeviceProfile(d, &p, &error));
        QCOMPARE(error, QString());

        // The profile folder is devices/<vendor key>/<sanitized serial> under the data root, and
        // the legacy folder sits beside the vendor folders.
        const QString dir = f.data(QStringLiteral("devices/oceandirect/QE_Pro_7"));
        QCOMPARE(p.profileDir, dir);
        QVERIFY(QDir::isAbsolutePath(p.profileDir));
        QCOMPARE(p.profileIniPath, dir + QStringLiteral("/profile.ini"));
        QCOMPARE(p.darkPath, dir + QStringLiteral("/dark.csv"));
        QCOMPARE(p.referencePath, dir + QStringLiteral("/reference.csv"));
        QCOMPARE(p.calibrationPath, dir + QStringLiteral("/calibration.cal"));
        QCOMPARE(f.store.legacyDir, f.data(QStringLiteral("devices/_legacy")));

        QCOMPARE(p.vendor, QStringLiteral("oceandirect"));
        // The vendor key is lowercased, while the display name has its own case.
        QCOMPARE(p.vendorName, QStringLiteral("OceanDirect"));
        QCOMPARE(p.serial, QStringLiteral("QE Pro#7"));
        QCOMPARE(p.model, QStringLiteral("QE-PRO"));
        // The count, first and last wavelength are stored so a later load can tell whether the
        // device's axis has changed.
        QCOMPARE(p.wavelengthCount, 5);
        QCOMPARE(p.wavelengthMinNm, 400.0);
        QCOMPARE(p.wavelengthMaxNm, 404.0);
        // The device's full-scale value is kept.
        QCOMPARE(p.fullScaleCounts, 200000.0);
        QVERIFY(p.wavelengthAxisMatches);
        QCOMPARE(p.integrationTimeMs, 25.0);
        QCOMPARE(p.averaging, 3);
        QCOMPARE(p.smoothing, 0);
        QCOMPARE(p.displayStartNm, 400.0);
        QCOMPARE(p.displayEndNm, 404.0);
        // The set-point flag follows the device's TEC control support, with a default set-point of
        // -10 °C.
        QVERIFY(p.tecControlSupported && p.tecHasSetpoint && p.tecTemperatureReadSupported);
        QCOMPARE(p.tecSetpointC, -10.0);
        // A new folder holds no dark, reference or calibration file, so all three flags start
        // false.
        QVERIFY(!p.hasDark && !p.hasReference && !p.hasCalibration);
        QVERIFY(p.createdAtUtc.isValid() && p.lastLoadedAtUtc.isValid());
        QCOMPARE(p.createdAtUtc.timeSpec(), Qt::UTC);
        // A QE device without old data: the import ran and took nothing.
        QCOMPARE(p.legacyImportStatus, QStringLiteral("not_applicable"));
        QCOMPARE(p.legacyImportResult, QStringLiteral("no compatible legacy data"));

        const QMap<QString, QString> ini = iniLines(p.profileIniPath);
        QStringList keys = ini.keys();
        QStringList expected = kProfileKeys;
        keys.sort();
        expected.sort();
        // Sorting both lists compares them as sets: the file must hold exactly these 38 keys, no
        // more and no fewer.
        QCOMPARE(keys, expected);
        QCOMPARE(ini.value("Profile/schema"), QStringLiteral("1"));
        QCOMPARE(ini.value("Device/vendor"), QStringLiteral("oceandirect"));
        QCOMPARE(ini.value("Device/serial"), QStringLiteral("QE Pro#7"));
        QCOMPARE(ini.value("Device/wavelengthCount"), QStringLiteral("5"));
        // Doubles are written in Qt's shortest form, so 200000 is stored as 2e+05.
        QCOMPARE(ini.value("Device/fullScaleCounts"), QStringLiteral("2e+05")); // Qt's shortest form
        QCOMPARE(ini.value("Acquisition/integrationTimeMs"), QStringLiteral("25"));
        QCOMPARE(ini.value("Tec/setpointC"), QStringLiteral("-10"));
        QCOMPARE(ini.value("Tec/controlSupported"), QStringLiteral("true"));
        QCOMPARE(ini.value("Data/hasDark"), QStringLiteral("false"));
        // An unset time is stored as an empty value, not left out, so the key set stays complete.
        QCOMPARE(ini.value("Data/darkCapturedAtUtc"), QString());
        QCOMPARE(ini.value("LegacyImport/status"), QStringLiteral("not_applicable"));
        // Every time key that a new profile sets must be written in the millisecond UTC form.
        for (const char *key : {"Profile/createdAtUtc", "Profile/updatedAtUtc", "Profile/lastLoadedAtUtc",
                                "LegacyImport/importedAtUtc"})
            QVERIFY2(kUtcText.match(ini.value(QLatin1String(key))).hasMatch(), key);
    }

    void newProfileDefaults_data()
    {
        QTest::addColumn<QString>("vendor");
        QTest::addColumn<QString>("vendorName");
        QTest::addColumn<double>("deviceTime");
        QTest::addColumn<int>("deviceAveraging");
        QTest::addColumn<double>("deviceFullScale");
        QTest::addColumn<QString>("expectedName");
        QTest::addColumn<double>("expectedTime");
        QTest::addColumn<int>("expectedAveraging");
        QTest::addColumn<double>("expectedFullScale");
        // The driver library reports whatever the device was left at.
        QTest::newRow("veltrix") << QStringLiteral("veltrix") << QString() << 25.0 << 3 << 4095.0
                                 << QStringLiteral("Veltrix") << 10.0 << 1 << 4095.0;
        // The vendor text is trimmed and the device's own vendor name is overridden by the fixed
        // display name. A full scale of 0 falls back to 65535.
        QTest::newRow("Veltrix, named") << QStringLiteral(" Veltrix ") << QStringLiteral("Maker") << 25.0 << 3
                                        << 0.0 << QStringLiteral("Veltrix") << 10.0 << 1 << 65535.0;
        // For this vendor key a time of 0 falls back to 10 ms and a full scale of -1 falls back to
        // 65535.
        QTest::newRow("ocean, averaging 1") << QStringLiteral("oceandirect") << QString() << 0.0 << 1 << -1.0
                                            << QStringLiteral("OceanDirect") << 10.0 << 1 << 65535.0;
        // Averaging 0 is raised to 1, while a positive time of 7.5 ms is kept.
        QTest::newRow("ocean, averaging 0") << QStringLiteral("oceandirect") << QString() << 7.5 << 0 << 100.0
                                            << QStringLiteral("OceanDirect") << 7.5 << 1 << 100.0;
        // An unknown vendor has no fixed name, so a blank vendor name falls back to the key. The
        // device's time, averaging and full scale pass through unchanged.
        QTest::newRow("other vendor") << QStringLiteral("acme") << QStringLiteral("  ") << 3.0 << 2 << 100.0
                                      << QStringLiteral("acme") << 3.0 << 2 << 100.0;
    }
    void newProfileDefaults()
    {
        QFETCH(QString, vendor);
        QFETCH(QString, vendorName);
        QFETCH(double, deviceTime);
        QFETCH(int, deviceAveraging);
        QFETCH(double, deviceFullScale);
        QFETCH(QString, expectedName);
        QFETCH(double, expectedTime);
        QFETCH(int, expectedAveraging);
        QFETCH(double, expectedFullScale);
        ProfileFixture f;
        SpectrometerDeviceInfo d = device(vendor, QStringLiteral("SN-1"));
        d.vendorName = vendorName;
        d.integrationTimeMs = deviceTime;
        d.scansToAverage = deviceAveraging;
        d.fullScaleCounts = deviceFullScale;
        DeviceProfile p;
        QVERIFY(f.store.loadOrCreateDeviceProfile(d, &p, nullptr));
        QCOMPARE(p.vendorName, expectedName);
        QCOMPARE(p.integrationTimeMs, expectedTime);
        QCOMPARE(p.averaging, expectedAveraging);
        QCOMPARE(p.fullScaleCounts, expectedFullScale);
        QCOMPARE(p.legacyImportStatus, QStringLiteral("not_applicable"));
        QCOMPARE(p.legacyImportResult, QStringLiteral("非QE设备，不导入旧数据"));
        // Non-QE devices write no import report.
        QVERIFY(QDir(f.paths.diagnosticsDir()).entryList({QStringLiteral("*.json")}).isEmpty());
    }

    void storedSettingsWinAndPathsFollowTheDevice()
    {
        ProfileFixture f;
        const SpectrometerDeviceInfo d = usbDevice();
        DeviceProfile p;
        QVERIFY(f.store.loadOrCreateDeviceProfile(d, &p, nullptr));
        // The paths of the first load, kept so the later checks can show that the folder did not
        // move.
        const DeviceProfile first = p;

        const QDateTime created(QDate(2023, 5, 6), QTime(7, 8, 9, 10), Qt::UTC);
        p.createdAtUtc = created;
        p.updatedAtUtc = created.addDays(1);
        // Quotes, a semicolon and a comma in the name must survive the ini format unchanged.
        p.vendorName = QStringLiteral("Ocean \"Insight\"; lab, 2");
        p.model = QStringLiteral("USB2000+");
        p.integrationTimeMs = 123.456;
        p.averaging = 7;
        p.smoothing = 2;
        p.displayStartNm = 401.5;
        p.displayEndNm = 403.25;
        p.tecControlSupported = true;
        p.tecHasSetpoint = false;
        p.tecSetpointC = -15.5;
        p.electricDarkSupported = true;
        p.electricDarkEnabled = true;
        p.hasDark = true; // the data state is derived from the folder, never read back
        p.legacyImportStatus = QStringLiteral("failed");
        p.legacySourceExperiment = QStringLiteral("Experiment_3");
        // Identity texts stored with other case or other content: the vendor comes back
        // lowercased, and neither text moves the folder.
        p.vendor = QStringLiteral("Ocean");
        p.serial = QStringLiteral("renamed");
        QVERIFY(f.store.writeDeviceProfile(p, nullptr));

        DeviceProfile q;
        // A new load with the same device reads the stored values instead of taking the device's.
        QVERIFY(f.store.loadOrCreateDeviceProfile(d, &q, nullptr));
        QCOMPARE(q.createdAtUtc, created);
        QCOMPARE(q.updatedAtUtc, created.addDays(1));
        // Each load stamps lastLoadedAtUtc with the current time, so it is later than the 2023
        // created time.
        QVERIFY(q.lastLoadedAtUtc > created);
        QCOMPARE(q.vendorName, p.vendorName);
        QCOMPARE(q.model, p.model);
        QCOMPARE(q.integrationTimeMs, 123.456);
        QCOMPARE(q.averaging, 7);
        QCOMPARE(q.smoothing, 2);
        QCOMPARE(q.displayStartNm, 401.5);
        QCOMPARE(q.displayEndNm, 403.25);
        QVERIFY(q.tecControlSupported && !q.tecHasSetpoint);
        QCOMPARE(q.tecSetpointC, -15.5);
        QVERIFY(q.electricDarkSupported && q.electricDarkEnabled);
        // hasDark was saved as true but no dark.csv exists, so the load derives false.
        QVERIFY(!q.hasDark);
        QCOMPARE(q.legacyImportStatus, QStringLiteral("failed"));
        QCOMPARE(q.legacySourceExperiment, QStringLiteral("Experiment_3"));
        // Stored identity texts are taken; the folder follows the device.
        QCOMPARE(q.vendor, QStringLiteral("ocean"));
        QCOMPARE(q.serial, QStringLiteral("renamed"));
        QCOMPARE(q.profileDir, first.profileDir);
        QCOMPARE(q.darkPath, first.darkPath);

        // Rewritten at the same size with the same time stamp (a copy that
        // kept its time, or two writes within a millisecond): the next load
        // still sees the new value, not Qt's cached settings file.
        const QDateTime stamp(QDate(2024, 2, 3), QTime(4, 5, 6, 7), Qt::UTC);
        // Each round writes, then forces the same modification time and the same file size
        // (averaging is one digit each time), so only the content changes between loads.
        for (int averaging : {4, 5, 6}) {
            q.averaging = averaging;
            QVERIFY(f.store.writeDeviceProfile(q, nullptr));
            QVERIFY(setModified(q.profileIniPath, stamp));
            DeviceProfile r;
            QVERIFY(f.store.loadOrCreateDeviceProfile(d, &r, nullptr));
            QCOMPARE(r.averaging, averaging);
        }
        // Only profile.ini: no scratch or lock files are left behind.
        QCOMPARE(QDir(q.profileDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("profile.ini")});
    }

    void damagedProfileIniIsRepaired_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("logged");
        // Bytes that cannot be parsed as ini are reported as one item, format, rather than key by
        // key.
        QTest::newRow("binary") << QByteArray("\x00\x01\xff[[[\n=\n[Acq\n\x80\x81", 16) << QStringLiteral("format");
        // Only the keys the store reads are reported, in the store's order. The [Junk] section is
        // ignored, and hasSetpoint=1 counts as unreadable just as maybe does.
        QTest::newRow("unreadable values")
            << QByteArray("[Acquisition]\nintegrationTimeMs=abc\naveraging=2.5\nsmoothing=\n"
                          "[Tec]\ncontrolSupported=maybe\nsetpointC=nan\nhasSetpoint=1\n"
                          "[Display]\nstartNm=inf\nendNm=\n[Junk]\nx=1\n")
            << QStringLiteral("Acquisition/integrationTimeMs, Acquisition/averaging, Acquisition/smoothing, "
                              "Display/startNm, Display/endNm, Tec/controlSupported, Tec/hasSetpoint, Tec/setpointC");
        // A truncated time value is unreadable, so only createdAtUtc is reported.
        QTest::newRow("cut short") << QByteArray("[Profile]\nschema=1\ncreatedAtUtc=2024-01-0")
                                   << QStringLiteral("Profile/createdAtUtc");
        // An empty file reports nothing, since every key is simply absent and gets its default.
        QTest::newRow("empty") << QByteArray() << QString();
    }
    void damagedProfileIniIsRepaired()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, logged);
        ProfileFixture f;
        const SpectrometerDeviceInfo d = usbDevice();
        DeviceProfile q;
        QString error;
        reloadOver(f, d, content, logged, &q, &error);
        // Stops here when a QVERIFY inside reloadOver failed; going on would read an unset
        // profile.
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(error, QString());
        QCOMPARE(q.integrationTimeMs, 25.0);
        QCOMPARE(q.averaging, 3);
        QCOMPARE(q.smoothing, 0);
        QCOMPARE(q.tecSetpointC, -10.0);
        // The device in use reports no TEC control, so the repaired flags fall back to false.
        QVERIFY(!q.tecControlSupported && !q.tecHasSetpoint);
        QCOMPARE(q.displayStartNm, 400.0);
        QCOMPARE(q.displayEndNm, 404.0);
        QVERIFY(q.wavelengthAxisMatches);

        // The file is whole again: every key, nothing of the damaged content.
        QStringList keys = iniLines(q.profileIniPath).keys();
        QStringList expected = kProfileKeys;
        keys.sort();
        expected.sort();
        QCOMPARE(keys, expected);
        // The repaired averaging is written back to the file, not only held in memory.
        QCOMPARE(iniLines(q.profileIniPath).value("Acquisition/averaging"), QStringLiteral("3"));
    }

    // Values no device and no setting of the program accept (the stored
    // averaging, integration time, smoothing, display range or TEC
    // set-point of a damaged or foreign profile.ini) are replaced by the
    // device's, in one log line per profile, and the corrected profile is
    // written back. Values the program accepts stay, also when this device's
    // limits will narrow them at registration.
    void outOfRangeValuesGetDefaults_data()
    {
        QTest::addColumn<QByteArray>("values");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<QString>("written");
        // Columns: the ini content, the repair items expected in the log (each shown with the
        // value read, in Qt's shortest form, so 1e308 appears as 1e+308) and one key=value pair
        // the file must hold afterwards.
        QTest::newRow("averaging 2147483647")
            << QByteArray("[Acquisition]\naveraging=2147483647\n") << "Acquisition/averaging=2147483647"
            << "Acquisition/averaging=3";
        // Averaging must be at least 1, so 0 is replaced by the device's 3.
        QTest::newRow("averaging 0") << QByteArray("[Acquisition]\naveraging=0\n") << "Acquisition/averaging=0"
                                     << "Acquisition/averaging=3";
        QTest::newRow("integration time 1e308 ms")
            << QByteArray("[Acquisition]\nintegrationTimeMs=1e308\n") << "Acquisition/integrationTimeMs=1e+308"
            << "Acquisition/integrationTimeMs=25";
        // A negative time is replaced by the device's 25 ms.
        QTest::newRow("integration time -5 ms")
            << QByteArray("[Acquisition]\nintegrationTimeMs=-5\n") << "Acquisition/integrationTimeMs=-5"
            << "Acquisition/integrationTimeMs=25";
        QTest::newRow("smoothing 2147483647")
            << QByteArray("[Acquisition]\nsmoothing=2147483647\n") << "Acquisition/smoothing=2147483647"
            << "Acquisition/smoothing=0";
        // Both display ends are out of range and both are logged; the written check picks endNm,
        // which returns to the axis end of 404.
        QTest::newRow("display 1e-300 to 1e308")
            << QByteArray("[Display]\nstartNm=1e-300\nendNm=1e308\n")
            << "Display/startNm=1e-300, Display/endNm=1e+308" << "Display/endNm=404";
        QTest::newRow("TEC set-point 1e308")
            << QByteArray("[Tec]\nsetpointC=1e308\n") << "Tec/setpointC=1e+308" << "Tec/setpointC=-10";
        QTest::newRow("all at once")
            << QByteArray("[Acquisition]\naveraging=2147483647\nintegrationTimeMs=1e308\nsmoothing=2147483647\n"
                          "[Display]\nstartNm=1e-300\nendNm=1e308\n[Tec]\nsetpointC=1e308\n")
            << "Acquisition/integrationTimeMs=1e+308, Acquisition/averaging=2147483647, "
               "Acquisition/smoothing=2147483647, Display/startNm=1e-300, Display/endNm=1e+308, "
               "Tec/setpointC=1e+308"
            << "Acquisition/integrationTimeMs=25";
        // Values at the program's limits are neither logged nor replaced, though they lie beyond
        // this five-point device.
        QTest::newRow("the program's bounds are kept")
            << QByteArray("[Acquisition]\naveraging=255\nintegrationTimeMs=4294967\nsmoothing=200\n"
                          "[Display]\nstartNm=396\nendNm=408\n[Tec]\nsetpointC=-20\n")
            << QString() << "Acquisition/integrationTimeMs=4294967";
    }
    void outOfRangeValuesGetDefaults()
    {
        QFETCH(QByteArray, values);
        QFETCH(QString, logged);
        QFETCH(QString, written);
        ProfileFixture f;
        const SpectrometerDeviceInfo d = usbDevice();
        DeviceProfile q;
        reloadOver(f, d, values, logged, &q, nullptr);
        if (QTest::currentTestFailed())
            return;
        // Splits "key=value" at the first =, so for example Acquisition/averaging and 3.
        const QString key = written.section(QLatin1Char('='), 0, 0);
        QCOMPARE(iniLines(q.profileIniPath).value(key), written.section(QLatin1Char('='), 1));
        if (logged.isEmpty()) {
            QCOMPARE(q.averaging, 255);
            QCOMPARE(q.smoothing, 200);
            QCOMPARE(q.displayStartNm, 396.0);
            QCOMPARE(q.tecSetpointC, -20.0);
            return;
        }
        // No logged bad value may remain in the file after the repair.
        for (const QString &entry : logged.split(QStringLiteral(", "))) {
            const QString k = entry.section(QLatin1Char('='), 0, 0);
            QVERIFY2(iniLines(q.profileIniPath).value(k) != entry.section(QLatin1Char('='), 1), qPrintable(k));
        }
        QVERIFY(q.integrationTimeMs == 25.0 && q.averaging == 3 && q.smoothing == 0);
        QVERIFY(q.displayStartNm == 400.0 && q.displayEndNm == 404.0 && q.tecSetpointC == -10.0);

        // The corrected profile loads without a word.
        LogCapture again;
        DeviceProfile r;
        QVERIFY(f.store.loadOrCreateDeviceProfile(d, &r, nullptr));
        // The file written back after the repair must pass a clean load with no repair line.
        QCOMPARE(again.count(QStringLiteral("[PROFILE] 设备档案有损坏或超出范围的项")), 0);
    }

    // Dark and reference files a device of five pixels cannot have written
    // (a flood of rows, NaN) do not count as its data, are named once in the
    // log, and stay in the folder.
    void hostileCorrectionFilesAreNotData()
    {
        ProfileFixture f;
        const SpectrometerDeviceInfo d = usbDevice();
        DeviceProfile p;
        QVERIFY(f.store.loadOrCreateDeviceProfile(d, &p, nullptr));
        QByteArray flood = "integration_time,25\n";
        for (int i = 0; i < 10000; ++i)
            flood += "400,1\n";
        QVERIFY(writeBytes(p.darkPath, flood));
        const QByteArray withNan = correctionCsv(axis(), 25).replace("401,100", "401,nan");
        QVERIFY(writeBytes(p.referencePath, withNan));

        DeviceProfile q;
        LogCapture log;
        QVERIFY(f.store.loadOrCreateDeviceProfile(d, &q, nullptr));
        QVERIFY(!q.hasDark && !q.hasReference);
        QVERIFY2(log.contains(QStringLiteral("[PROFILE] 档案数据文件无效，未使用: %1 (more than 5 points)").arg(p.darkPath)),
                 qPrintable(log.messages().join('\n')));
        QVERIFY(log.contains(
            QStringLiteral("[PROFILE] 档案数据文件无效，未使用: %1 (value not finite on line 3)").arg(p.referencePath)));
        // Exactly two invalid-file lines: one for each file, with no duplicates within one load.
        QCOMPARE(log.count(QStringLiteral("[PROFILE] 档案数据文件无效")), 2);
        // Refused files are left in the folder byte for byte.
        QCOMPARE(readTestFile(p.darkPath), flood);
        QCOMPARE(readTestFile(p.referencePath), withNan);
    }

    void wavelengthAxisMismatch_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("first");
        QTest::addColumn<double>("last");
        QTest::addColumn<bool>("matches");
        QTest::newRow("same") << 5 << 400.0 << 404.0 << true;
        // 400.01 and 403.99 are each 0.01 nm from the device's 400 and 404 and still match.
        QTest::newRow("within 0.011 nm") << 5 << 400.01 << 403.99 << true;
        QTest::newRow("count differs") << 6 << 400.0 << 404.0 << false;
        // An error of 0.02 nm at the first point, or 0.012 nm at the last, is out of tolerance, so
        // the limit lies between 0.01 and 0.012 nm.
        QTest::newRow("first off by 0.02") << 5 << 400.02 << 404.0 << false;
        QTest::newRow("last off by 0.012") << 5 << 400.0 << 404.012 << false;
    }
    void wavelengthAxisMismatch()
    {
        QFETCH(int, count);
        QFETCH(double, first);
        QFETCH(double, last);
        QFETCH(bool, matches);
        ProfileFixture f;
        const SpectrometerDeviceInfo d = usbDevice();
        DeviceProfile p;
        QVERIFY(f.store.loadOrCreateDeviceProfile(d, &p, nullptr));
        // All three data files are written for the device's real axis, so only the stored axis
        // values differ between rows.
        QVERIFY(writeBytes(p.darkPath, correctionCsv(d.wavelengthsNm, 25)));
        QVERIFY(writeBytes(p.referencePath, correctionCsv(d.wavelengthsNm, 25)));
        QVERIFY(writeCal(p.calibrationPath, d.wavelengthsNm));
        p.wavelengthCount = count;
        p.wavelengthMinNm = first;
        p.wavelengthMaxNm = last;
        // The stored axis is changed by hand so the next load compares it with the device.
        QVERIFY(f.store.writeDeviceProfile(p, nullptr));

        DeviceProfile q;
        QVERIFY(f.store.loadOrCreateDeviceProfile(d, &q, nullptr));
        QCOMPARE(q.wavelengthAxisMatches, matches);
        // When the axis does not match, files saved for the old axis do not count as data,
        // although they are otherwise valid.
        QCOMPARE(q.hasDark, matches);
        QCOMPARE(q.hasReference, matches);
        QCOMPARE(q.hasCalibration, matches);
        // The record always carries the device's axis.
        QCOMPARE(q.wavelengthCount, 5);
        QCOMPARE(q.wavelengthMinNm, 400.0);
    }

    void correctionFileValidity_data()
    {
        QTest::addColumn<double>("fileTime");
        QTest::addColumn<double>("profileTime");
        QTest::addColumn<bool>("valid");
        // Times within 0.01 ms count as the same: 100 and 100.005 match, 100 and 100.02 do not.
        QTest::newRow("within 0.01 ms") << 100.0 << 100.005 << true;
        QTest::newRow("0.02 ms apart") << 100.0 << 100.02 << false;
        // A file with no integration_time line reads as 0 and is accepted whatever the profile's
        // time is.
        QTest::newRow("no integration_time line") << 0.0 << 37.0 << true;
        // A profile time of 0 accepts any file time.
        QTest::newRow("profile time unset") << 100.0 << 0.0 << true;
    }
    void correctionFileValidity()
    {
        QFETCH(double, fileTime);
        QFETCH(double, profileTime);
        QFETCH(bool, valid);
        ProfileFixture f;
        DeviceProfile p;
        QVERIFY(f.store.loadOrCreateDeviceProfile(usbDevice(), &p, nullptr));
        QVERIFY(writeBytes(p.darkPath, correctionCsv(axis(), fileTime)));
        QVERIFY(writeBytes(p.referencePath, correctionCsv(axis(), fileTime)));
        const QDateTime stamp(QDate(2022, 2, 2), QTime(2, 2, 2, 200), Qt::UTC);
        // Only the dark file gets a known time, so the capture time can be compared exactly.
        QVERIFY(setModified(p.darkPath, stamp));
        p.integrationTimeMs = profileTime;
        // Starts each flag opposite to the expected value, so the refresh must set it either way.
        p.hasDark = !valid;
        f.store.refreshProfileDataState(&p);
        QCOMPARE(p.hasDark, valid);
        QCOMPARE(p.hasReference, valid);
        // The file's time is copied out even when the file is refused for a differing time.
        QCOMPARE(p.darkIntegrationTimeMs, fileTime);
        QCOMPARE(p.referenceIntegrationTimeMs, fileTime);
        // A valid dark file takes its capture time from the file's modification time; a refused
        // one leaves the capture time unset.
        QCOMPARE(p.darkCapturedAtUtc, valid ? stamp : QDateTime());

        // An earlier capture time is kept.
        p.integrationTimeMs = fileTime;
        // A capture time earlier than the file's modification time is not overwritten by the
        // refresh.
        p.darkCapturedAtUtc = stamp.addYears(-1);
        f.store.refreshProfileDataState(&p);
        QCOMPARE(p.darkCapturedAtUtc, stamp.addYears(-1));
        // A null profile is accepted and does nothing.
        f.store.refreshProfileDataState(nullptr);
    }

    // Files that are missing, damaged or too short leave the state alone;
    // present but unusable ones are logged.
    void unusableDataFilesLeaveTheStateAlone()
    {
        ProfileFixture f;
        DeviceProfile p;
        QVERIFY(f.store.loadOrCreateDeviceProfile(usbDevice(), &p, nullptr));
        // One point: too short to be a valid correction file.
        QVERIFY(writeBytes(p.darkPath, "integration_time,25\n400,1\n"));
        // Three calibration lines for a five-point axis, with a blank line at the end.
        QVERIFY(writeBytes(p.calibrationPath, "400.0,1.2e-3\n401.0,1.3e-3\n402.0,1.4e-3\n\n"));
        p.hasDark = true;
        p.hasReference = true;
        p.darkIntegrationTimeMs = 9;
        {
            LogCapture log;
            // A refresh does not clear flags for files it cannot use; it only logs them.
            f.store.refreshProfileDataState(&p);
            QVERIFY(log.contains(QStringLiteral("[PROFILE] 档案数据文件无效，未使用: %1").arg(p.calibrationPath)));
            QVERIFY(log.contains(QStringLiteral("[PROFILE] 档案数据文件无效，未使用: %1").arg(p.darkPath)));
            // The reference file is missing, and a missing file is not logged.
            QCOMPARE(log.count(QStringLiteral("[PROFILE] 档案数据文件无效")), 2); // the missing reference is not
        }
        QVERIFY(p.hasDark && p.hasReference && !p.hasCalibration);
        // The time of the refused dark file is not copied in, so the earlier 9 ms stays.
        QCOMPARE(p.darkIntegrationTimeMs, 9.0);
        {
            LogCapture log; // a load names each unusable file once
            DeviceProfile q;
            // A full load starts from a new record, so unusable files leave the flags false there,
            // as opposed to the refresh above.
            QVERIFY(f.store.loadOrCreateDeviceProfile(usbDevice(), &q, nullptr));
            QCOMPARE(log.count(QStringLiteral("[PROFILE] 档案数据文件无效")), 2);
            QVERIFY(!q.hasDark && !q.hasCalibration);
        }

        // Lists of different lengths are not a calibration; equal ones are.
        QVERIFY(writeCalibrationFile(p.calibrationPath, axis(), {1.0, 2.0}));
        f.store.refreshProfileDataState(&p);
        QVERIFY(!p.hasCalibration);
        // Equal lists of three points are accepted here even though the device has five.
        QVERIFY(writeCal(p.calibrationPath, axis(3)));
        const QDateTime stamp(QDate(2021, 1, 1), QTime(0, 0, 0, 5), Qt::UTC);
        QVERIFY(setModified(p.calibrationPath, stamp));
        f.store.refreshProfileDataState(&p);
        QVERIFY(p.hasCalibration);
        // The calibration time comes from the file's modification time.
        QCOMPARE(p.calibrationUpdatedAtUtc, stamp);
    }

    void displayRangeRepair_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<double>("expectedStart");
        QTest::addColumn<double>("expectedEnd");
        // Columns: stored start and end, then the range after a load on the 400 to 404 nm axis. An
        // empty range goes back to the full axis.
        QTest::newRow("0 to 0") << 0.0 << 0.0 << 400.0 << 404.0;
        // A start past the end is replaced by the full axis rather than swapped.
        QTest::newRow("reversed") << 403.0 << 401.0 << 400.0 << 404.0;
        QTest::newRow("wholly above") << 2000.0 << 3000.0 << 400.0 << 404.0;
        QTest::newRow("wholly below") << 100.0 << 200.0 << 400.0 << 404.0;
        // A negative start resets both ends, not only the start.
        QTest::newRow("negative start") << -5.0 << 402.0 << 400.0 << 404.0;
        QTest::newRow("inside") << 401.0 << 403.0 << 401.0 << 403.0;
        // A range that only partly overlaps the axis is kept as stored: 300 to 402 nm stays.
        QTest::newRow("overlapping") << 300.0 << 402.0 << 300.0 << 402.0;
    }
    void displayRangeRepair()
    {
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(double, expectedStart);
        QFETCH(double, expectedEnd);
        ProfileFixture f;
        DeviceProfile p;
        QVERIFY(f.store.loadOrCreateDeviceProfile(usbDevice(), &p, nullptr));
        p.displayStartNm = start;
        p.displayEndNm = end;
        QVERIFY(f.store.writeDeviceProfile(p, nullptr));
        QVERIFY(f.store.loadOrCreateDeviceProfile(usbDevice(), &p, nullptr));
        QCOMPARE(p.displayStartNm, expectedStart);
        QCOMPARE(p.displayEndNm, expectedEnd);
    }

    void oneWavelengthDeviceKeepsItsRange()
    {
        ProfileFixture f;
        const SpectrometerDeviceInfo d = usbDevice({500.0});
        DeviceProfile p;
        QVERIFY(f.store.loadOrCreateDeviceProfile(d, &p, nullptr));
        // A single wavelength gives no axis range, so the axis check fails and the display range
        // stays 0.
        QVERIFY(!p.wavelengthAxisMatches);
        QCOMPARE(p.displayStartNm, 0.0);
        p.displayStartNm = 700;
        p.displayEndNm = 600;
        QVERIFY(f.store.writeDeviceProfile(p, nullptr));
        QVERIFY(f.store.loadOrCreateDeviceProfile(d, &p, nullptr));
        QCOMPARE(p.displayStartNm, 700.0);
        // With no axis to check against, even a reversed stored range is kept as it is.
        QCOMPARE(p.displayEndNm, 600.0);
        QVERIFY(!p.wavelengthAxisMatches);
    }

    void importStatusIsNormalised_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        // Columns: serial, stored import status and status after a reload. An unknown status is
        // reset to not_started.
        QTest::newRow("unknown status") << QStringLiteral("USB1") << QStringLiteral("done")
                                        << QStringLiteral("not_started");
        // An empty status is not filled in on a device whose key does not start with QE.
        QTest::newRow("empty stays empty") << QStringLiteral("USB1") << QString() << QString();
        QTest::newRow("failed kept") << QStringLiteral("USB1") << QStringLiteral("failed") << QStringLiteral("failed");
        // On a QE device the repaired status starts an import.
        QTest::newRow("QE, unknown status") << QStringLiteral("QE1") << QStringLiteral("done")
                                            << QStringLiteral("not_applicable");
        // On a QE key the reset status lets the import run again; it finds no old data and ends as
        // not_applicable.
        QTest::newRow("QE, empty status") << QStringLiteral("QE1") << QString() << QStringLiteral("not_applicable");
    }
    void importStatusIsNormalised()
    {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        ProfileFixture f;
        const SpectrometerDeviceInfo d = device(QStringLiteral("oceandirect"), key);
        DeviceProfile p;
        QVERIFY(f.store.loadOrCreateDeviceProfile(d, &p, nullptr));
        p.legacyImportStatus = stored;
        QVERIFY(f.store.writeDeviceProfile(p, nullptr));
        QVERIFY(f.store.loadOrCreateDeviceProfile(d, &p, nullptr));
        QCOMPARE(p.legacyImportStatus, expected);
    }

    void writeFailures()
    {
        ProfileFixture f;
        // The data root's devices folder is a plain file: nothing can be created.
        QVERIFY(writeBytes(f.data(QStringLiteral("devices")), "x"));
        DeviceProfile out;
        out.model = QStringLiteral("sentinel");
        QString error;
        QVERIFY(!f.store.loadOrCreateDeviceProfile(usbDevice(), &out, &error));
        QCOMPARE(error, QStringLiteral("无法创建设备档案目录: %1")
                            .arg(f.data(QStringLiteral("devices/oceandirect/USB2G1234"))));
        // A failed load leaves the caller's record untouched.
        QCOMPARE(out.model, QStringLiteral("sentinel"));
        QVERIFY(!f.store.loadOrCreateDeviceProfile(usbDevice(), nullptr, &error));

        DeviceProfile p;
        // A path of only blanks is treated as empty.
        p.profileIniPath = QStringLiteral("  ");
        QVERIFY(!f.store.writeDeviceProfile(p, &error));
        QCOMPARE(error, QStringLiteral("设备档案路径为空"));

        TestSandbox box;
        QVERIFY(writeBytes(box.path(QStringLiteral("blocker")), "x"));
        p.profileDir = box.path(QStringLiteral("ok"), true);
        // The folder is fine, but the ini path runs through a plain file, so the write must fail.
        p.profileIniPath = box.path(QStringLiteral("blocker/profile.ini"));
        QVERIFY(!f.store.writeDeviceProfile(p, &error));
        QCOMPARE(error, QStringLiteral("写入设备档案失败: %1").arg(p.profileIniPath));
        // The failed write does not replace the plain file that blocks the path.
        QCOMPARE(readTestFile(box.path(QStringLiteral("blocker"))), QByteArray("x"));
    }

    void backups()
    {
        ProfileFixture f;
        DeviceProfile p;
        QVERIFY(f.store.loadOrCreateDeviceProfile(usbDevice(), &p, nullptr));
        QVERIFY(writeBytes(p.darkPath, "dark"));
        QVERIFY(writeBytes(p.calibrationPath, "cal"));
        {
            LogCapture log;
            QString error = QStringLiteral("stale");
            QVERIFY(f.store.backupDeviceProfile(p, &error));
            QCOMPARE(error, QString());
            // Each backup goes into backup/<stamp> inside the profile folder, with the stamp in
            // yyyyMMdd-hhmmss form.
            const QStringList folders = QDir(p.profileDir + QStringLiteral("/backup")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            QCOMPARE(folders.size(), 1);
            QVERIFY(QRegularExpression(QStringLiteral("^\\d{8}-\\d{6}$")).match(folders.first()).hasMatch());
            const QDir backup(p.profileDir + QStringLiteral("/backup/") + folders.first());
            QCOMPARE(backup.entryList(QDir::Files, QDir::Name),
                     (QStringList{"calibration.cal", "dark.csv", "profile.ini"}));
            QCOMPARE(readTestFile(backup.filePath(QStringLiteral("dark.csv"))), QByteArray("dark"));
            QVERIFY(log.contains(QStringLiteral("[PROFILE] 档案备份: %1").arg(backup.path())));
        }

        // A backup in the same second goes to the same folder and keeps the
        // copies already there.
        bool sameSecond = false;
        // The case needs the backup to run in the same second as the stamp it prepared; up to five
        // tries allow for the second turning over.
        for (int attempt = 0; attempt < 5 && !sameSecond; ++attempt) {
            const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-hhmmss"));
            const QString folder = p.profileDir + QStringLiteral("/backup/") + stamp;
            // An earlier copy placed under the expected stamp's folder before the backup runs.
            QVERIFY(writeBytes(folder + QStringLiteral("/dark.csv"), "earlier"));
            QVERIFY(f.store.backupDeviceProfile(p, nullptr));
            if (QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-hhmmss")) != stamp)
                continue; // the second turned over; try again
            sameSecond = true;
            // The existing copy in the folder is kept, not overwritten, while the missing file is
            // added.
            QCOMPARE(readTestFile(folder + QStringLiteral("/dark.csv")), QByteArray("earlier"));
            QCOMPARE(readTestFile(folder + QStringLiteral("/calibration.cal")), QByteArray("cal"));
        }
        QVERIFY(sameSecond);

        DeviceProfile broken = p;
        // A plain file used as the profile folder: no backup folder can be created under it.
        broken.profileDir = p.darkPath; // a plain file
        QString error;
        QVERIFY(!f.store.backupDeviceProfile(broken, &error));
        QCOMPARE(error, QStringLiteral("无法创建设备档案备份目录"));
    }

    void settingsStores()
    {
        ProfileFixture f;
        f.store.setLastActiveSerial(QStringLiteral("QE01234"));
        // The serial is saved under Devices/LastActiveSerial in the default settings.
        QCOMPARE(QSettings().value(QStringLiteral("Devices/LastActiveSerial")).toString(), QStringLiteral("QE01234"));

        // Setting a global electric-dark switch in this named settings store, which the next load
        // reads.
        QSettings(QStringLiteral("Orvanta"), QStringLiteral("Orvanta"))
            .setValue(QStringLiteral("Spectrometer/ElectricDarkCorrection"), true);
        SpectrometerDeviceInfo d = usbDevice();
        d.electricDarkSupported = true;
        DeviceProfile p;
        QVERIFY(f.store.loadOrCreateDeviceProfile(d, &p, nullptr));
        // The switch enables electric dark only for a device that supports it.
        QVERIFY(p.electricDarkSupported && p.electricDarkEnabled);
        d = device(QStringLiteral("veltrix"), QStringLiteral("V1"));
        QVERIFY(f.store.loadOrCreateDeviceProfile(d, &p, nullptr));
        // A device that reports no electric-dark support gets both flags off, whatever the setting
        // says.
        QVERIFY(!p.electricDarkSupported && !p.electricDarkEnabled);
    }

    void fileSha256()
    {
        TestSandbox box;
        const QString path = box.path(QStringLiteral("abc"));
        QVERIFY(writeBytes(path, "abc"));
        // The expected digest of the three bytes abc, as lowercase hex.
        QCOMPARE(fileSha256Hex(path),
                 QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
        QVERIFY(writeBytes(path, QByteArray()));
        // An empty file still has a digest; it is not the same as the empty string.
        QCOMPARE(fileSha256Hex(path),
                 QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
        // A file that cannot be read gives an empty string instead of a digest.
        QCOMPARE(fileSha256Hex(box.path(QStringLiteral("missing"))), QString());
        QCOMPARE(fileSha256Hex(box.root()), QString()); // a folder cannot be read
    }
};

ORV_TEST_GUILESS_MAIN(TestDeviceProfileStore)
#include "tst_deviceprofilestore.moc"
