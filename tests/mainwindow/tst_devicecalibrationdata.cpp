/*
 * Checks how DeviceCalibrationData reads the binary coefficient file, matches coefficients to a
 * device's wavelengths, applies coefficients from the calibration page, resamples the colour and
 * luminous tables onto a device axis, and answers its static device queries. Most tests build a
 * DeviceDataFixture, register a device on it and construct DeviceCalibrationData over the
 * fixture's host and paths. They then judge the outcome by the returned value, the lines the host
 * logged, the files on disk and the boxes ScriptedModal recorded. The helpers below build
 * coefficient maps, scaled axes, file bytes and a wide device axis.
 */
#include "processing/CalibrationFile.h"
#include "processing/ColourTables.h"
#include "mainwindow/DeviceCalibrationData.h"
#include "tests/mainwindow/DeviceDataTestSupport.h"
#include "tests/support/ScriptedModal.h"
#include "processing/SpectrumMath.h"
#include "tests/support/TestMain.h"

#include <QCoreApplication>
#include <QtEndian>
#include <QTest>

#include <bit>
#include <cmath>

using Fit = DeviceCalibrationData::Fit;
// Registers Fit as a metatype so it can serve as a QTest data column (addColumn<Fit>) and be read
// back by QFETCH.
Q_DECLARE_METATYPE(DeviceCalibrationData::Fit)

namespace {

// Shared six-pixel device axis; the data rows build coefficient maps on it, on scaled copies of
// it, or on a slice of it.
const QList<double> kAxis = wavelengthAxis(6, 400.0, 2.0);

// Maps the i-th wavelength to start * (i + 1). With start 1e-3 the values run 0.001, 0.002, …,
// 0.006, so maps built with different starts (5, 6, 7, 8) never compare equal. QMap keeps its keys
// sorted, and a repeated wavelength keeps only its last value.
CalibrationCoefficients coefficientsOn(const QList<double> &wavelengths, double start = 1e-3)
{
    CalibrationCoefficients map;
    for (qsizetype i = 0; i < wavelengths.size(); ++i)
        map.insert(wavelengths[i], start * double(i + 1));
    return map;
}

// Multiplies every wavelength by factor. At 1.005, 400 nm becomes 402 nm (the "0.5 % off" rows);
// at 1.02 it becomes 408 nm (the "2 % off" rows).
QList<double> scaled(const QList<double> &values, double factor)
{
    QList<double> out;
    for (double v : values)
        out.append(v * factor);
    return out;
}

// Two data-stream lists of doubles, as the coefficient file holds them.
QByteArray calBytes(const QList<double> &first, const QList<double> &second)
{
    QByteArray bytes;
    // The two lists are written back to back in the same layout: a 4-byte big-endian count, then
    // one 8-byte value for each element.
    for (const QList<double> *list : {&first, &second}) {
        // Eight bytes so one buffer holds either a double's bits or the 4-byte count, which uses
        // only its first half.
        uchar word[8];
        qToBigEndian<quint32>(quint32(list->size()), word);
        bytes.append(reinterpret_cast<const char *>(word), 4);
        for (double v : *list) {
            // std::bit_cast keeps the IEEE bit pattern, so NaN and exact values survive. For
            // example, calBytes({400}, {2}) is 2 × (4 + 8) = 24 bytes.
            qToBigEndian<quint64>(std::bit_cast<quint64>(v), word);
            bytes.append(reinterpret_cast<const char *>(word), 8);
        }
    }
    return bytes;
}

// A device of 200..1100 nm: partly below and above the shipped tables
// (360..830 nm).
QList<double> wideDevice()
{
    // Starts at 200.25 nm and steps by 0.75 nm, both exact in binary, so the sums never drift.
    // That gives 1200 pixels, the last at 1099.5 nm, reaching past both ends of the shipped
    // tables.
    QList<double> wl;
    for (double w = 200.25; w <= 1100.0; w += 0.75)
        wl.append(w);
    return wl;
}

} // namespace

// Test slots grouped by area: coefficient file, page coefficients, colour tables, then the static
// queries.
class TestDeviceCalibrationData : public QObject
{
    Q_OBJECT

private slots:
    // --- Coefficient file ---

    void readCoefficientFile_data()
    {
        // The sentinel "MISSING" means no file is written at all; an empty QByteArray instead
        // writes a file of zero bytes.
        QTest::addColumn<QByteArray>("content"); // "MISSING": no file
        QTest::addColumn<bool>("selected");
        QTest::addColumn<QList<double>>("keys");
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<QString>("line");
        const QList<double> w{400, 402, 404};
        const QList<double> c{0.5, 0.25, 0.125};
        // The selected and profile rows differ only in which loader runs and which log text it
        // writes; the parsed keys and values are the same.
        QTest::newRow("selected") << calBytes(w, c) << true << w << c << QStringLiteral("已加载选择的辐射定标系数");
        QTest::newRow("profile's") << calBytes(w, c) << false << w << c << QStringLiteral("已加载辐射定标系数");
        QTest::newRow("missing") << QByteArray("MISSING") << true << QList<double>{} << QList<double>{}
                                 << QStringLiteral("未发现选择的辐射定标系数文件");
        QTest::newRow("profile's missing") << QByteArray("MISSING") << false << QList<double>{} << QList<double>{}
                                           << QStringLiteral("未发现辐射定标系数文件");
        QTest::newRow("empty") << QByteArray() << true << QList<double>{} << QList<double>{}
                               << QStringLiteral("选择的辐射定标系数错误");
        QTest::newRow("no wavelengths") << calBytes({}, {}) << false << QList<double>{} << QList<double>{}
                                        << QStringLiteral("辐射定标系数错误");
        // Three-element lists give 2 × (4 + 24) = 56 bytes. Chopping 5 cuts into the last double
        // of the second list, and the whole file is then rejected with no pairs kept.
        QTest::newRow("second list cut short") << calBytes(w, c).chopped(5) << true << QList<double>{}
                                               << QList<double>{} << QStringLiteral("选择的辐射定标系数错误");
        QTest::newRow("text file") << QByteArray("wavelength,coefficient\n400,1\n") << true << QList<double>{}
                                   << QList<double>{} << QStringLiteral("选择的辐射定标系数错误");
        // Three wavelengths and two coefficients: only the common length of two pairs is kept,
        // with no error line.
        QTest::newRow("fewer coefficients: common length")
            << calBytes(w, {0.5, 0.25}) << true << QList<double>{400, 402} << QList<double>{0.5, 0.25}
            << QStringLiteral("已加载选择的辐射定标系数");
        // The NaN wavelength is dropped together with its coefficient (0.25), so the pairs that
        // remain are 400→0.5 and 404→0.125.
        QTest::newRow("wavelength that is no number skipped")
            << calBytes({400, std::nan(""), 404}, c) << true << QList<double>{400, 404}
            << QList<double>{0.5, 0.125} << QStringLiteral("已加载选择的辐射定标系数");
    }
    void readCoefficientFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, selected);
        QFETCH(QList<double>, keys);
        QFETCH(QList<double>, values);
        QFETCH(QString, line);
        DeviceDataFixture f;
        f.registerDevice(kAxis, 100);
        DeviceCalibrationData data(f.host, f.paths);
        // A selected file goes under the fixture's box; otherwise the profile's own calibration
        // path is used.
        const QString path = selected ? f.box.path(QStringLiteral("picked/calibration.cal"))
                                      : f.host.profile.calibrationPath;
        if (content != "MISSING")
            QVERIFY(writeFileBytes(path, content));
        // The selected loader takes a path, while the profile loader reads from the host's
        // profile, so both paths through the code are covered.
        const CalibrationCoefficients map =
            selected ? data.loadSelectedCalibrationFile(path) : data.loadCalibrationFile();
        QCOMPARE(map.keys(), keys);
        QCOMPARE(map.values(), values);
        // Exactly one log line per load, whatever the outcome; the next line also checks the
        // source that line is attributed to.
        QCOMPARE(f.host.texts(), QStringList{line});
        QCOMPARE(f.host.lines.first().source, QStringLiteral("系统"));
    }

    void profileFileDefaultsToCalibrationFolder()
    {
        DeviceDataFixture f;
        // With the third argument false, the default path is calibration.cal in the paths'
        // calibration folder, and loading reads that file.
        f.registerDevice(kAxis, 100, false);
        DeviceCalibrationData data(f.host, f.paths);
        QCOMPARE(data.defaultCalibrationPath(), QDir(f.paths.calibrationDir()).filePath(QStringLiteral("calibration.cal")));
        QVERIFY(writeFileBytes(data.defaultCalibrationPath(), calBytes({400}, {2})));
        QCOMPARE(data.loadCalibrationFile(), (CalibrationCoefficients{{400.0, 2.0}}));
    }

    void fitsWavelengths_data()
    {
        QTest::addColumn<CalibrationCoefficients>("map");
        QTest::addColumn<QList<double>>("device");
        QTest::addColumn<Fit>("fit");
        // Order of verdicts: an empty map gives Empty before any count check; a different point
        // count gives CountDiffers; equal counts with a far-off wavelength give Mismatch.
        QTest::newRow("same") << coefficientsOn(kAxis) << kAxis << Fit::Fits;
        // The accepted wavelength deviation lies somewhere between the 0.5 % row (Fits) and the 2
        // % row (Mismatch).
        QTest::newRow("0.5 % off") << coefficientsOn(scaled(kAxis, 1.005)) << kAxis << Fit::Fits;
        QTest::newRow("2 % off") << coefficientsOn(scaled(kAxis, 1.02)) << kAxis << Fit::Mismatch;
        QTest::newRow("one pixel of another device")
            << coefficientsOn(QList<double>{400, 402, 404, 406, 408, 420}) << kAxis << Fit::Mismatch;
        QTest::newRow("fewer points") << coefficientsOn(kAxis.mid(1)) << kAxis << Fit::CountDiffers;
        // A non-empty map against a device with no wavelengths counts as a count difference, not
        // as Empty.
        QTest::newRow("device without wavelengths") << coefficientsOn(kAxis) << QList<double>{} << Fit::CountDiffers;
        QTest::newRow("empty") << CalibrationCoefficients{} << kAxis << Fit::Empty;
    }
    void fitsWavelengths()
    {
        QFETCH(CalibrationCoefficients, map);
        QFETCH(QList<double>, device);
        QFETCH(Fit, fit);
        QCOMPARE(DeviceCalibrationData::fitsWavelengths(map, device), fit);
    }

    // --- Coefficients from the calibration info page ---

    void pageCoefficientsRefused_data()
    {
        // Setups: 0 registers the device and then deactivates it, 1 disconnects it, and 2 leaves
        // it usable.
        QTest::addColumn<int>("setup"); // 0 no device, 1 disconnected, 2 present
        QTest::addColumn<CalibrationCoefficients>("map");
        QTest::addColumn<QString>("text");
        const QString none = QStringLiteral("当前没有可用的光谱仪，无法加载辐射定标系数。");
        QTest::newRow("no device") << 0 << coefficientsOn(kAxis) << none;
        QTest::newRow("disconnected") << 1 << coefficientsOn(kAxis) << none;
        // An empty map with a usable device gets the same warning text as having no device.
        QTest::newRow("empty map") << 2 << CalibrationCoefficients{} << none;
        QTest::newRow("other point count") << 2 << coefficientsOn(kAxis.mid(0, 5))
                                           << QStringLiteral("辐射定标系数与当前光谱仪的波长点数不一致，未加载。");
        QTest::newRow("2 % off") << 2 << coefficientsOn(scaled(kAxis, 1.02))
                                 << QStringLiteral("辐射定标系数与当前光谱仪的波长不匹配，未加载。");
    }
    void pageCoefficientsRefused()
    {
        QFETCH(int, setup);
        QFETCH(CalibrationCoefficients, map);
        QFETCH(QString, text);
        DeviceDataFixture f;
        f.registerDevice(kAxis, 100);
        if (setup == 0)
            f.entry().info.activated = false;
        if (setup == 1)
            f.entry().connected = false;
        ScriptedModal modal;
        DeviceCalibrationData data(f.host, f.paths);
        // Coefficients applied before the attempt must survive a refused one unchanged.
        data.setCoefficients(coefficientsOn(kAxis, 7)); // applied earlier
        // A refusal returns false and shows exactly one Warning with only an Ok button. It writes
        // no profile file and logs nothing.
        QVERIFY(!data.applyCoefficients(map));
        QCOMPARE(modal.count(), 1);
        QCOMPARE(modal.last().kind, ModalUi::Kind::Warning);
        QCOMPARE(modal.last().title, QStringLiteral("加载辐射定标系数"));
        QCOMPARE(modal.last().text, text);
        QVERIFY(modal.last().buttons == QMessageBox::Ok);
        QCOMPARE(data.coefficients(), coefficientsOn(kAxis, 7));
        QVERIFY(!QFileInfo::exists(f.host.profile.calibrationPath));
        QVERIFY(f.host.lines.isEmpty());
    }

    void pageCoefficientsApplied()
    {
        DeviceDataFixture f;
        f.registerDevice(kAxis, 100);
        ScriptedModal modal;
        DeviceCalibrationData data(f.host, f.paths);
        // Each wavelength is 0.5 % off kAxis, which fitsWavelengths accepts, and the map with
        // these shifted keys is the one kept.
        const CalibrationCoefficients map = coefficientsOn(scaled(kAxis, 1.005)); // 0.5 % off: accepted
        QVERIFY(data.applyCoefficients(map));

        QCOMPARE(data.coefficients(), map);
        QCOMPARE(f.entry().info.calibration_coefficients, map.values());
        const QString path = f.host.profile.calibrationPath;
        // The file written holds the applied map's own keys and values in the calBytes layout, not
        // the device's wavelengths.
        QCOMPARE(fileBytes(path), calBytes(map.keys(), map.values()));
        // A successful write marks the calibration in the host's profile, the device entry's
        // profile and the stored profile, and stamps a valid UTC update time.
        QVERIFY(f.host.profile.hasCalibration);
        QVERIFY(f.host.profile.calibrationUpdatedAtUtc.isValid());
        QVERIFY(f.entry().profile.hasCalibration);
        QVERIFY(f.storedProfile().hasCalibration);
        QCOMPARE(f.host.texts(), QStringList{QStringLiteral("已加载辐射定标系数并更新设备档案")});
        QCOMPARE(modal.count(), 1);
        // Success uses a Custom box with an Information icon and a single button; its text ends
        // with the written path in native separators.
        QCOMPARE(modal.last().kind, ModalUi::Kind::Custom);
        QCOMPARE(modal.last().icon, QMessageBox::Information);
        QCOMPARE(modal.last().title, QStringLiteral("加载辐射定标系数"));
        QCOMPARE(modal.last().buttonTexts, QStringList{QStringLiteral("确 定")});
        QCOMPARE(modal.last().text, QStringLiteral("辐射定标系数已加载并应用到当前光谱仪。\n已更新：%1")
                                        .arg(QDir::toNativeSeparators(path)));
    }

    void pageCoefficientsWithoutStore()
    {
        DeviceDataFixture f;
        f.registerDevice(kAxis, 100, false);
        ScriptedModal modal;
        DeviceCalibrationData data(f.host, f.paths);
        QVERIFY(data.applyCoefficients(coefficientsOn(kAxis)));
        // Written to the default place; the profile changes in memory only.
        QCOMPARE(fileBytes(data.defaultCalibrationPath()), calBytes(kAxis, coefficientsOn(kAxis).values()));
        // Even without a stored profile, the in-memory profile is marked, and the box names the
        // default path.
        QVERIFY(f.host.profile.hasCalibration);
        QVERIFY(modal.last().text.endsWith(QDir::toNativeSeparators(data.defaultCalibrationPath())));
    }

    void pageCoefficientsFileNotWritten()
    {
        DeviceDataFixture f;
        f.registerDevice(kAxis, 100);
        // A plain file named "blocker" makes blocker/calibration.cal unwritable, because its
        // parent is not a folder.
        QVERIFY(writeFileBytes(f.box.path(QStringLiteral("blocker")), "x"));
        f.host.profile.calibrationPath = f.box.path(QStringLiteral("blocker/calibration.cal"));
        ScriptedModal modal;
        DeviceCalibrationData data(f.host, f.paths);
        // Failing to write the file does not refuse the coefficients: apply still returns true and
        // the device uses them.
        QVERIFY(data.applyCoefficients(coefficientsOn(kAxis)));
        // Applied in memory, the operator told that it will not survive.
        QCOMPARE(f.entry().info.calibration_coefficients, coefficientsOn(kAxis).values());
        // The profile flags stay false when the write fails, so nothing claims a calibration that
        // would not survive a restart.
        QVERIFY(!f.host.profile.hasCalibration);
        QVERIFY(!f.storedProfile().hasCalibration);
        QCOMPARE(f.host.texts(), QStringList{QStringLiteral("已加载辐射定标系数（写入设备档案失败）")});
        QCOMPARE(modal.last().text,
                 QStringLiteral("辐射定标系数已加载并应用到当前光谱仪。\n但写入 calibration.cal 失败，重启后需重新加载。"));
    }

    void pageCoefficientsReplaceFileWhole()
    {
        DeviceDataFixture f;
        f.registerDevice(kAxis, 100);
        ScriptedModal modal;
        DeviceCalibrationData data(f.host, f.paths);
        // 4096 junk bytes are longer than the new content, so any leftover tail would show in the
        // comparison.
        QVERIFY(writeFileBytes(f.host.profile.calibrationPath, QByteArray(4096, 'x')));
        QVERIFY(data.applyCoefficients(coefficientsOn(kAxis)));
        QCOMPARE(fileBytes(f.host.profile.calibrationPath), calBytes(kAxis, coefficientsOn(kAxis).values()));
        // Hidden files are listed too, so that any file left beside the calibration file with a
        // "calibration.cal." prefix is caught.
        const QStringList files = QDir(f.host.profile.profileDir).entryList(QDir::Files | QDir::Hidden);
        for (const QString &name : files)
            QVERIFY2(!name.startsWith(QLatin1String("calibration.cal.")), qPrintable(name));
    }

    // The file in use goes to backup/<UTC time>/ beside it before Load
    // replaces it, as Save on the calibration page does; a file that cannot
    // be backed up is not replaced.
    void pageCoefficientsBackUpTheFileInUse()
    {
        DeviceDataFixture f;
        f.registerDevice(kAxis, 100);
        ScriptedModal modal;
        DeviceCalibrationData data(f.host, f.paths);
        const QString path = f.host.profile.calibrationPath;
        const QByteArray first = calBytes(kAxis, coefficientsOn(kAxis, 5).values());
        QVERIFY(writeFileBytes(path, first));
        // The apply with start 6 backs up the start-5 file, and the apply with start 7 backs up
        // the start-6 file.
        QVERIFY(data.applyCoefficients(coefficientsOn(kAxis, 6)));
        QVERIFY(data.applyCoefficients(coefficientsOn(kAxis, 7)));   // within the same second, as a rule
        QCOMPARE(fileBytes(path), calBytes(kAxis, coefficientsOn(kAxis, 7).values()));
        const QDir backups(QFileInfo(path).absolutePath() + QStringLiteral("/backup"));
        const QStringList stamps = backups.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        // Two stamp folders are expected even when both applies fall in the same second, so each
        // backup needs a folder name of its own.
        QCOMPARE(stamps.size(), 2);
        QByteArrayList kept;
        for (const QString &stamp : stamps)
            kept << fileBytes(backups.filePath(stamp + QStringLiteral("/calibration.cal")));
        QVERIFY(kept.contains(first));
        QVERIFY(kept.contains(calBytes(kAxis, coefficientsOn(kAxis, 6).values())));

        // A "backup" file in the folder's way: the backup fails, the file in
        // use stays, the operator is told that the file was not written.
        QVERIFY(QDir(backups.path()).removeRecursively());
        // A plain file named "backup" blocks creation of the backup folder.
        QVERIFY(writeFileBytes(backups.path(), "not a folder"));
        // The apply still succeeds in memory, but the file in use keeps the start-7 content and
        // the box reports that the write failed.
        QVERIFY(data.applyCoefficients(coefficientsOn(kAxis, 8)));
        QCOMPARE(fileBytes(path), calBytes(kAxis, coefficientsOn(kAxis, 7).values()));
        QCOMPARE(modal.last().text,
                 QStringLiteral("辐射定标系数已加载并应用到当前光谱仪。\n但写入 calibration.cal 失败，重启后需重新加载。"));
    }

    // --- Colour and luminous tables ---

    void shippedTablesOnWideDevice()
    {
        DeviceDataFixture f;
        // Without a config argument, the tables come from the config folder beside the running
        // executable.
        DeviceCalibrationData data(f.host, f.paths); // the config folder beside the executable
        QCOMPARE(data.configDir(), QCoreApplication::applicationDirPath() + QStringLiteral("/config"));
        const QList<double> device = wideDevice();
        data.loadLuminousEfficiency(device);
        data.loadColorObserver(device);
        data.loadColorStandard();
        // The three loaders each log one line, in the order they were called.
        QCOMPARE(f.host.texts(), (QStringList{QStringLiteral("已加载光谱光视效能文件"),
                                             QStringLiteral("已加载颜色测量文件"),
                                             QStringLiteral("已加载颜色测量标准文件")}));

        // Reads the raw luminous table to find the first and last wavelengths it covers.
        const auto raw = ColourTables::readLuminousEfficiency(data.configDir() + QStringLiteral("/luminous efficiency.csv"));
        QVERIFY(raw.has_value());
        const double c = raw->firstKey();
        const double d = raw->lastKey();
        const int first = nearestWavelengthIndex(device.constData(), int(device.size()), c);
        const int last = nearestWavelengthIndex(device.constData(), int(device.size()), d);
        // Confirms the wide device extends beyond the table at both ends, so both the zero-filled
        // ends and the inside get tested.
        QVERIFY(first > 0 && last < device.size() - 1);

        const QMap<double, double> &luminous = data.luminousEfficiencyTable();
        const QMap<double, double> fine = resampleCubicSpline(*raw, ColourTables::kResampleStepNm);
        QCOMPARE(luminous.keys(), device);
        for (const QMap<double, double> *table : {&luminous, &data.observerTables().x, &data.observerTables().y,
                                                  &data.observerTables().z}) {
            QCOMPARE(table->size(), device.size());
            for (int i = 0; i < device.size(); ++i) {
                // Every pixel nearer to a wavelength outside the table's range gets 0, in the
                // luminous table and in all three observer tables alike.
                if (i < first || i > last)
                    QCOMPARE(table->value(device[i]), 0.0); // outside the table
            }
        }
        // Inside: the spline's value at the nearest grid point.
        for (int i = first; i <= last; i += 37) {
            const double w = device[i];
            // lowerBound gives the first grid key ≥ w; past the end it steps back to the last key.
            auto it = fine.lowerBound(w);
            if (it == fine.cend())
                --it;
            // Steps back when the lower neighbour is at least as close, so a tie halfway between
            // two grid keys picks the lower key.
            if (it != fine.cbegin() && std::abs(std::prev(it).key() - w) <= std::abs(it.key() - w))
                --it;
            QVERIFY2(qAbs(luminous.value(w) - it.value()) < 1e-12, qPrintable(QString::number(w)));
        }
        // V(lambda) peaks near 555 nm.
        const int peak = nearestWavelengthIndex(device.constData(), int(device.size()), 555.0);
        // Near 555 nm the resampled V(λ) is above 0.99.
        QVERIFY(luminous.value(device[peak]) > 0.99);
        // At that pixel the y observer table equals the luminous table exactly.
        QCOMPARE(data.observerTables().y.value(device[peak]), luminous.value(device[peak]));

        // The dominant-wavelength tables are taken as read and split.
        const auto standard = ColourTables::readStandard(data.configDir() + QStringLiteral("/color standard result.csv"));
        QVERIFY(standard.has_value());
        // The split tables share boundary keys: 477 ends xy380to477, 494 is in yx476to494, and 578
        // starts yx578to699.
        QCOMPARE(data.colorStandardTables().xyAll, standard->xyAll);
        QCOMPARE(data.colorStandardTables().xy380to477.firstKey(), 380.0);
        QCOMPARE(data.colorStandardTables().xy380to477.lastKey(), 477.0);
        QVERIFY(data.colorStandardTables().yx476to494.contains(494.0));
        QVERIFY(data.colorStandardTables().yx578to699.contains(578.0));

        SpectrumCommon::device_info info;
        // copyTablesInto copies each table's values in key order, which is the device axis order.
        data.copyTablesInto(info);
        QCOMPARE(info.luminous_efficiency, luminous.values());
        QCOMPARE(info.observer_z, data.observerTables().z.values());
        QCOMPARE(info.slope_xy_table_569_579, data.colorStandardTables().xy569to579);
        QCOMPARE(info.slope_yx_table_other, data.colorStandardTables().yxOther);
    }

    void tablesOnDevicesOutsideTheirRange()
    {
        DeviceDataFixture f;
        DeviceCalibrationData data(f.host, f.paths);
        // Beginning after the tables end (830 nm): every pixel 0.
        const QList<double> infrared = wavelengthAxis(50, 900.0, 4.0);
        data.loadLuminousEfficiency(infrared);
        data.loadColorObserver(infrared);
        // Every device pixel still gets a key, with value 0, when the whole axis lies past the
        // table.
        QCOMPARE(data.luminousEfficiencyTable().keys(), infrared);
        QCOMPARE(data.luminousEfficiencyTable().values(), QList<double>(50, 0.0));
        QCOMPARE(data.observerTables().x.values(), QList<double>(50, 0.0));
        // Ending before they begin (360 nm): no table at all.
        data.loadLuminousEfficiency(wavelengthAxis(50, 200.0, 2.0));
        // An axis that ends before the table begins gives an empty table, not a zero-filled one.
        QVERIFY(data.luminousEfficiencyTable().isEmpty());
        // A single pixel inside the tables.
        data.loadLuminousEfficiency({555.0});
        // A single-pixel axis inside the table yields one entry, with the spline's value at 555
        // nm.
        QCOMPARE(data.luminousEfficiencyTable().size(), 1);
        QVERIFY(data.luminousEfficiencyTable().value(555.0) > 0.99);
    }

    void unusableTableFilesKeepWhatWasThere()
    {
        DeviceDataFixture f;
        const QString config = f.box.path(QStringLiteral("config"), true);
        // The third constructor argument points the tables at a config folder made in the
        // fixture's box.
        DeviceCalibrationData data(f.host, f.paths, config);
        const QList<double> device = wavelengthAxis(20, 500.0, 1.0);
        // A good luminous table first, so there is something to keep.
        QVERIFY(writeFileBytes(config + QStringLiteral("/luminous efficiency.csv"),
                               "490,0.2\n500,0.3\n510,0.5\n520,0.7\n"));
        // A four-point table from 490 to 520 nm on a 20-pixel axis gives 20 entries; at 510 nm the
        // value is close to the given 0.5.
        data.loadLuminousEfficiency(device);
        const QMap<double, double> good = data.luminousEfficiencyTable();
        QCOMPARE(good.size(), 20);
        QVERIFY(good.value(510.0) > 0.49 && good.value(510.0) < 0.51);
        // Clears the log so the later isEmpty check sees only lines from the failed loads.
        f.host.lines.clear();

        // First row with another field count: silently skipped.
        QVERIFY(writeFileBytes(config + QStringLiteral("/luminous efficiency.csv"), "490,0.2,9\n500,0.3\n"));
        // A first row with three fields rejects the whole file, keeps the previous table and logs
        // nothing.
        data.loadLuminousEfficiency(device);
        QCOMPARE(data.luminousEfficiencyTable(), good);
        // Missing files: the same.
        data.loadColorObserver(device);
        // Missing files also leave the tables as they were (empty here) and log nothing.
        data.loadColorStandard();
        QVERIFY(data.observerTables().x.isEmpty());
        QVERIFY(data.colorStandardTables().xyAll.isEmpty());
        QVERIFY(f.host.lines.isEmpty());

        // Short rows are skipped, never read past their end.
        QVERIFY(writeFileBytes(config + QStringLiteral("/1931 col observer.csv"),
                               "490,1,2,3\n495,1\n500,2,3,4\n\n510,3,4,5\n520,4,5\n530,5,6,7\n"));
        // The rows "495,1", the blank line and "520,4,5" are skipped. The remaining rows still
        // fill all 20 pixels, and z at 500 nm is near the given 4.
        data.loadColorObserver(device);
        QCOMPARE(data.observerTables().z.size(), 20);
        QVERIFY(data.observerTables().z.value(500.0) > 3.99 && data.observerTables().z.value(500.0) < 4.01);
        QVERIFY(writeFileBytes(config + QStringLiteral("/color standard result.csv"),
                               "477,1,2\n477.5,3\n477.5,3,4\n494,5,6\n"));
        // The row "477.5,3" is skipped and "477.5,3,4" is kept.
        data.loadColorStandard();
        // Only 477 lands in xy380to477, and 477.5 and 494 go to xyOther. All three rows fall
        // within yx476to494.
        QCOMPARE(data.colorStandardTables().xy380to477.keys(), QList<double>{477.0});
        QCOMPARE(data.colorStandardTables().xyOther.keys(), (QList<double>{477.5, 494.0}));
        QCOMPARE(data.colorStandardTables().yx476to494.keys(), (QList<double>{477.0, 477.5, 494.0}));
    }

    // --- Queries ---

    void hasRadiometricCalibration()
    {
        QMap<QString, DeviceEntry> map;
        // An empty map has no calibration.
        QVERIFY(!DeviceCalibrationData::hasRadiometricCalibration(map));
        DeviceEntry a;
        a.info.wavelengths = kAxis;
        a.info.calibration_coefficients = QList<double>(6, 1.0);
        map.insert(QStringLiteral("A"), a);
        // An entry counts only once it is activated.
        QVERIFY(!DeviceCalibrationData::hasRadiometricCalibration(map)); // not active
        map[QStringLiteral("A")].info.activated = true;
        QVERIFY(DeviceCalibrationData::hasRadiometricCalibration(map));
        map[QStringLiteral("A")].info.calibration_coefficients.removeLast();
        // Five coefficients against six wavelengths do not count.
        QVERIFY(!DeviceCalibrationData::hasRadiometricCalibration(map));
        map[QStringLiteral("A")].info.wavelengths.clear();
        // With no wavelengths, any non-empty coefficient list counts.
        QVERIFY(DeviceCalibrationData::hasRadiometricCalibration(map));
        map[QStringLiteral("A")].info.calibration_coefficients.clear();
        // An empty coefficient list never counts.
        QVERIFY(!DeviceCalibrationData::hasRadiometricCalibration(map));
    }

    void limitsEntry()
    {
        QMap<QString, DeviceEntry> map;
        // An empty map gives nullptr.
        QVERIFY(DeviceCalibrationData::limitsEntry(map, QStringLiteral("X")) == nullptr);
        for (const char *serial : {"A", "B", "C"}) {
            DeviceEntry e;
            e.info.serial_number = QLatin1String(serial);
            map.insert(QLatin1String(serial), e);
        }
        // With no activated entry and an empty serial, there is still no entry to return.
        QVERIFY(DeviceCalibrationData::limitsEntry(map, QString()) == nullptr);
        // With A and B activated, an unknown serial falls back to the last activated entry in map
        // order, which is B.
        map[QStringLiteral("A")].info.activated = true;
        map[QStringLiteral("B")].info.activated = true;
        // No current serial: the last activated one.
        QCOMPARE(DeviceCalibrationData::limitsEntry(map, QStringLiteral("Z"))->info.serial_number, QStringLiteral("B"));
        // The current one wins, activated or not.
        QCOMPARE(DeviceCalibrationData::limitsEntry(map, QStringLiteral("C"))->info.serial_number, QStringLiteral("C"));
    }

    void minimumIntegrationTime()
    {
        IntegrationTimeLimitRules rules;
        IntegrationTimeRule rule;
        rule.vendor = QStringLiteral("oceandirect");
        rule.model = QStringLiteral("FLAME-S");
        rule.minMs = 2.5;
        rule.source = QStringLiteral("bundled");
        rules.append(rule);

        QMap<QString, DeviceEntry> map;
        // An empty map gives 1.0 ms.
        QCOMPARE(DeviceCalibrationData::minimumIntegrationTimeMs(map, QString(), rules), 1.0);
        DeviceEntry e;
        e.info.serial_number = QStringLiteral("A");
        e.info.vendor = QStringLiteral("oceandirect");
        e.info.model = QStringLiteral("FLAME-S");
        e.info.min_integration_time = 1.0;
        e.info.activated = true;
        map.insert(QStringLiteral("A"), e);
        // The device's own 1.0 ms is raised to the 2.5 ms of the rule matching its vendor and
        // model.
        QCOMPARE(DeviceCalibrationData::minimumIntegrationTimeMs(map, QString(), rules), 2.5);
        map[QStringLiteral("A")].info.min_integration_time = 8.0; // the device's own is higher
        // A device minimum of 8 ms, higher than the rule's 2.5, wins.
        QCOMPARE(DeviceCalibrationData::minimumIntegrationTimeMs(map, QStringLiteral("A"), rules), 8.0);
        map[QStringLiteral("A")].info.model = QStringLiteral("OTHER");
        map[QStringLiteral("A")].info.min_integration_time = 0;
        // With no matching rule and a device minimum of 0, the result falls back to 1.0 ms.
        QCOMPARE(DeviceCalibrationData::minimumIntegrationTimeMs(map, QStringLiteral("A"), rules), 1.0);
    }
};

ORV_TEST_MAIN(TestDeviceCalibrationData)
#include "tst_devicecalibrationdata.moc"
