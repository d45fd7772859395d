/*
 * Exercises ReferenceData, which saves, captures and restores per-device dark and white-reference
 * correction files, along with the CorrectionFile reader and the waitForFrame helper. Each test
 * builds a DeviceDataFixture and registers a simulated device with a wavelength axis and an
 * integration time. It then constructs ReferenceData over the fixture's host and paths. The checks
 * cover files on disk, the device entry's spectra and statuses, the profile in memory and in the
 * store, and the log lines, toasts and status messages the fake host records. Capture tests script
 * the host's raw-frame wait to drop a spectrum into the entry, and restore tests write a file
 * first and compare the returned LoadResult. FrameSource emits timed frames so the request-id
 * matching of waitForFrame runs against real event-loop timing.
 */
#include "processing/CalibrationFile.h"
#include "mainwindow/DeviceCalibrationData.h"
#include "tests/mainwindow/DeviceDataTestSupport.h"
#include "mainwindow/ReferenceData.h"
#include "tests/support/ScriptedModal.h"
#include "tests/support/SignalWait.h"
#include "tests/support/TestMain.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using Kind = ReferenceData::Kind;
using LoadResult = ReferenceData::LoadResult;

// Registering Kind and LoadResult with the meta-type system lets them serve as data-driven columns
// through QTest::addColumn and QFETCH.
Q_DECLARE_METATYPE(ReferenceData::Kind)
Q_DECLARE_METATYPE(ReferenceData::LoadResult)

namespace {

// Shared eight-pixel axis for most tests; the first data row 500,1 and the 501 row searched for
// below show that it starts at 500 and steps by 1.
const QList<double> kAxis = wavelengthAxis(8, 500.0, 1.0);

// A correction file as text, each value `value` unless given per pixel.
QByteArray csv(const QByteArray &timeText, const QList<double> &wavelengths, const QList<double> &values,
               const QByteArray &eol = "\n", bool bom = true)
{
    // The three bytes are the UTF-8 byte order mark the writer emits; bom=false builds the variant
    // that shows the reader accepts files without it.
    QByteArray bytes = bom ? QByteArray("\xEF\xBB\xBF") : QByteArray();
    // The header takes the time as ready text, so callers can write nan or inf, which the writer's
    // fixed three decimals would not produce.
    bytes += "integration_time," + timeText + eol;
    for (qsizetype i = 0; i < wavelengths.size(); ++i)
        bytes += QByteArray::number(wavelengths[i], 'g', 6) + ',' + QByteArray::number(values.value(i), 'g', 6) + eol;
    return bytes;
}

// Constant spectrum, used for the all-zero and all-negative files that must be refused as holding
// no data.
QList<double> filled(qsizetype n, double value) { return QList<double>(n, value); }

// Multiplies each value; applied to kAxis it shifts every wavelength by the same proportion, e.g.
// 1.02 turns 500 into 510, to probe the wavelength tolerance.
QList<double> scaled(const QList<double> &values, double factor)
{
    QList<double> out;
    for (double v : values)
        out.append(v * factor);
    return out;
}

// Yields start, start+10, start+20 and so on; ramp(8, 120) runs from 120 to 190, which is where
// the max=190.0 in the capture log comes from.
QList<double> ramp(qsizetype n, double start)
{
    QList<double> v;
    for (qsizetype i = 0; i < n; ++i)
        v.append(start + 10.0 * double(i));
    return v;
}

// Gives the prefix the code under test puts before its log lines and toast titles, so one data row
// can build the expected text for either kind.
QString kindName(Kind kind) { return kind == Kind::Dark ? QStringLiteral("暗背景") : QStringLiteral("白参考"); }

} // namespace

// Emits frames like the device manager or the main window's updateData.
class FrameSource : public QObject
{
    Q_OBJECT
signals:
    // Carries a whole device_info so the frame wait can read its request_id.
    void frame(SpectrumCommon::device_info info);

public:
    // Schedules a single frame after ms milliseconds; nothing is emitted until an event loop runs,
    // which the waits in waitForFrameMatchesRequest provide.
    void emitLater(int ms, quint64 id)
    {
        // id is captured by value, so each scheduled frame keeps its own id; with this as the
        // timer's context, the shot is dropped if the source is destroyed first.
        QTimer::singleShot(ms, this, [this, id] {
            // Only request_id is set, because the waits below look at nothing else.
            SpectrumCommon::device_info info;
            info.request_id = id;
            emit frame(info);
        });
    }
};

// QTest runs the private slots in declaration order, and each _data slot feeds rows to the slot of
// the same name; every test builds its own fixture, so no state carries over.
class TestReferenceData : public QObject
{
    Q_OBJECT

private slots:
    // --- Files ---

    void writerBytes()
    {
        DeviceDataFixture f;
        // An integration time of 12.3456 shows that the header is written with three decimals,
        // rounded to 12.346.
        f.registerDevice({400, 400.5, 1000000, 0.00001}, 12.3456);
        ReferenceData data(f.host, f.paths);
        // Values are written to six significant digits: 1000000 becomes 1e+06, 1234567 becomes
        // 1.23457e+06 and 0.00001 becomes 1e-05.
        QVERIFY(data.save(Kind::Dark, {400, 400.5, 1000000, 0.00001}, {1, 2.5, 1234567, 0}));
        QCOMPARE(fileBytes(f.host.profile.darkPath),
                 QByteArray("\xEF\xBB\xBFintegration_time,12.346\n400,1\n400.5,2.5\n1e+06,1.23457e+06\n1e-05,0\n"));

        // The saved wavelengths need not match the registered axis; any list is written as given,
        // while the header still takes the device's integration time.
        QVERIFY(data.save(Kind::Reference, {380.123456, 0.000123456}, {-0.5, 65535.26}));
        QCOMPARE(fileBytes(f.host.profile.referencePath),
                 QByteArray("\xEF\xBB\xBFintegration_time,12.346\n380.123,-0.5\n0.000123456,65535.3\n"));
        // Both files live in the device's profile folder.
        QCOMPARE(QFileInfo(f.host.profile.darkPath).fileName(), QStringLiteral("dark.csv"));
        QCOMPARE(QFileInfo(f.host.profile.referencePath).fileName(), QStringLiteral("reference.csv"));
        // absolutePath is compared with profileDir, so profileDir is expected to be absolute
        // already.
        QCOMPARE(QFileInfo(f.host.profile.darkPath).absolutePath(), f.host.profile.profileDir);
    }

    // Rows set values of each length against three wavelengths: the writer writes the shorter of
    // the two lists, except that an empty values list writes a zero for each wavelength.
    void writerValueLists_data()
    {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("no values: zeros") << QList<double>{} << QByteArray("500,0\n501,0\n502,0\n");
        QTest::newRow("fewer values: common length") << QList<double>{7, 8} << QByteArray("500,7\n501,8\n");
        // Four values against three wavelengths: the fourth is dropped.
        QTest::newRow("more values: common length") << QList<double>{7, 8, 9, 10} << QByteArray("500,7\n501,8\n502,9\n");
    }
    void writerValueLists()
    {
        QFETCH(QList<double>, values);
        QFETCH(QByteArray, body);
        DeviceDataFixture f;
        f.registerDevice({500, 501, 502}, 20);
        ReferenceData data(f.host, f.paths);
        QVERIFY(data.save(Kind::Dark, {500, 501, 502}, values));
        // Time 20 shows that the three fixed decimals are kept even for a whole number.
        QCOMPARE(fileBytes(f.host.profile.darkPath), QByteArray("\xEF\xBB\xBFintegration_time,20.000\n") + body);
    }

    void saveWithoutProfileGoesToCalibrationFolder()
    {
        DeviceDataFixture f;
        // The false argument registers the device without a profile folder, so the save must fall
        // back to the calibration folder.
        f.registerDevice(kAxis, 100, false);
        ReferenceData data(f.host, f.paths);
        QVERIFY(data.save(Kind::Reference, kAxis, ramp(8, 1)));
        const QString expected = QDir(f.paths.calibrationDir()).filePath(QStringLiteral("reference.csv"));
        // defaultPath reports the same fallback location the save used, so later loads look where
        // the file actually went.
        QCOMPARE(data.defaultPath(Kind::Reference), expected);
        // ramp(8, 1) starts at 1, which gives the first data row 500,1.
        QVERIFY(fileBytes(expected).startsWith("\xEF\xBB\xBFintegration_time,100.000\n500,1\n"));
        // The profile is kept in memory only.
        QVERIFY(f.host.profile.hasReference);
        QCOMPARE(f.entry().referenceStatus, CaptureStatus::captured());
    }

    void saveRecordsProfile()
    {
        DeviceDataFixture f;
        f.registerDevice(kAxis, 37.5);
        ReferenceData data(f.host, f.paths);
        // Taken a second early so the >= checks hold whatever precision the saved timestamps have.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        QVERIFY(data.save(Kind::Dark, kAxis, ramp(8, 3)));

        const DeviceProfile &p = f.host.profile;
        QVERIFY(p.hasDark);
        QVERIFY(!p.hasReference);
        QCOMPARE(p.darkIntegrationTimeMs, 37.5);
        QVERIFY(p.darkCapturedAtUtc >= before);
        // The capture time must be kept as UTC, not as local time.
        QCOMPARE(p.darkCapturedAtUtc.timeSpec(), Qt::UTC);
        QVERIFY(p.updatedAtUtc >= before);
        // Both the host's profile and the device entry's copy of it are updated.
        QCOMPARE(f.entry().profile.hasDark, true);
        QCOMPARE(f.entry().darkStatus, CaptureStatus::captured());
        QCOMPARE(f.host.statusMessages, QStringList{QStringLiteral("暗背景数据已保存...")});
        // The saved message is shown for 2000 ms.
        QCOMPARE(f.host.statusTimeouts, QList<int>{2000});
        // Written through the store.
        const DeviceProfile stored = f.storedProfile();
        QVERIFY(stored.hasDark);
        QCOMPARE(stored.darkIntegrationTimeMs, 37.5);
    }

    void saveRefusals()
    {
        DeviceDataFixture f;
        // ScriptedModal records each message box request instead of showing it, so the refusal box
        // can be inspected without blocking the test.
        ScriptedModal modal;
        ReferenceData data(f.host, f.paths);

        // No wavelengths: a box, no file.
        f.registerDevice(kAxis, 100);
        // An empty wavelength list is refused before anything is written, even though values are
        // given.
        QVERIFY(!data.save(Kind::Dark, {}, {1, 2}));
        QCOMPARE(modal.count(), 1);
        const ModalUi::Request &box = modal.last();
        QCOMPARE(box.kind, ModalUi::Kind::Information);
        QCOMPARE(box.title, QStringLiteral("警告"));
        QCOMPARE(box.text, QStringLiteral("未发现波长数据"));
        QVERIFY(box.buttons == QMessageBox::Yes);
        QCOMPARE(box.defaultButton, QMessageBox::Yes);
        // The box is shown without a parent widget.
        QVERIFY(box.parent == nullptr);
        QVERIFY(!QFileInfo::exists(f.host.profile.darkPath));

        // A folder that cannot be made (its parent is a regular file, which
        // fails for root too): runtime line, profile and status unchanged.
        QVERIFY(writeFileBytes(f.box.path(QStringLiteral("blocker")), "x"));
        f.host.profile.referencePath = f.box.path(QStringLiteral("blocker/reference.csv"));
        // A copy of the profile, used to show that the failed save left hasReference and
        // updatedAtUtc as they were.
        const DeviceProfile before = f.host.profile;
        QVERIFY(!data.save(Kind::Reference, kAxis, ramp(8, 1)));
        QVERIFY(f.host.logged(QStringLiteral("保存白参考文件错误")));
        QCOMPARE(f.host.profile.hasReference, before.hasReference);
        QCOMPARE(f.host.profile.updatedAtUtc, before.updatedAtUtc);
        QCOMPARE(f.entry().referenceStatus, CaptureStatus::notCaptured());
        // A failed save posts no status message.
        QVERIFY(f.host.statusMessages.isEmpty());

        // No active device: nothing to take the integration time from.
        f.entry().info.activated = false;
        QVERIFY(!data.save(Kind::Dark, kAxis, ramp(8, 1)));
        QVERIFY(f.host.logged(QStringLiteral("保存暗背景文件错误")));
        QVERIFY(!QFileInfo::exists(f.host.profile.darkPath));
    }

    void savedFileReplacedWhole()
    {
        // A second save replaces the file; no temporary file is left beside it.
        DeviceDataFixture f;
        f.registerDevice(kAxis, 100);
        ReferenceData data(f.host, f.paths);
        QVERIFY(data.save(Kind::Dark, kAxis, ramp(8, 1)));
        // The second save writes a single row, so any leftover of the first eight rows would show
        // in the bytes.
        QVERIFY(data.save(Kind::Dark, {500}, {9}));
        QCOMPARE(fileBytes(f.host.profile.darkPath), QByteArray("\xEF\xBB\xBFintegration_time,100.000\n500,9\n"));
        // Hidden files are listed as well, so a leftover is found whatever its name form; any name
        // containing dark.csv. counts as one.
        const QStringList left = QDir(f.host.profile.profileDir).entryList(QDir::Files | QDir::Hidden);
        for (const QString &name : left)
            QVERIFY2(!name.contains(QLatin1String("dark.csv.")), qPrintable(name));
    }

    // Each row gives file bytes and what CorrectionFile::read should yield: whether it reads at
    // all, the header time, the parsed pairs and the count of skipped short rows.
    void parseRows_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("read");
        QTest::addColumn<double>("time");
        QTest::addColumn<QList<double>>("wavelengths");
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<int>("skipped");
        // Six-digit rounding in the written form reads back as 1234570, not 1234567.
        QTest::newRow("written form") << QByteArray("\xEF\xBB\xBFintegration_time,12.346\n400,1\n1e+06,1.23457e+06\n")
                                      << true << 12.346 << QList<double>{400, 1e6} << QList<double>{1, 1234570}
                                      << 0;
        // The header's first field is not checked, the BOM is optional and CR LF line endings are
        // accepted.
        QTest::newRow("any first field, no BOM, CR LF") << QByteArray("whatever,7\r\n400,1\r\n401,2\r\n") << true
                                                        << 7.0 << QList<double>{400, 401} << QList<double>{1, 2}
                                                        << 0;
        // Non-numeric text in a field parses as 0 instead of dropping the row, and this holds for
        // the header time as well.
        QTest::newRow("text reads as 0") << QByteArray("integration_time,abc\n400,x\ny,2\n") << true << 0.0
                                         << QList<double>{400, 0} << QList<double>{0, 2} << 0;
        // The one-field row and the blank line are skipped and counted, 2 in all, while the row
        // with an extra third field keeps its first two.
        QTest::newRow("short rows skipped") << QByteArray("integration_time,5\n400\n\n401,3\n402,4,extra\n") << true
                                            << 5.0 << QList<double>{401, 402} << QList<double>{3, 4} << 2;
        // A header with no data rows still reads, giving empty lists.
        QTest::newRow("header only") << QByteArray("integration_time,5\n") << true << 5.0 << QList<double>{}
                                     << QList<double>{} << 0;
        // A header with three fields, even with an empty third, makes the whole file unreadable.
        QTest::newRow("three fields first") << QByteArray("integration_time,5,\n400,1\n") << false << 0.0
                                            << QList<double>{} << QList<double>{} << 0;
        // A first row of a single field is unreadable too, although a valid pair follows it.
        QTest::newRow("one field first") << QByteArray("400\n400,1\n") << false << 0.0 << QList<double>{}
                                         << QList<double>{} << 0;
        // An empty file is not read.
        QTest::newRow("empty") << QByteArray() << false << 0.0 << QList<double>{} << QList<double>{} << 0;
    }
    void parseRows()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, read);
        QFETCH(double, time);
        QFETCH(QList<double>, wavelengths);
        QFETCH(QList<double>, values);
        QFETCH(int, skipped);
        TestSandbox box;
        const QString path = box.path(QStringLiteral("dark.csv"));
        QVERIFY(writeFileBytes(path, content));
        // read returns an optional result; when it holds no value, the file was not read at all.
        const auto parsed = CorrectionFile::read(path);
        QCOMPARE(parsed.has_value(), read);
        if (!read)
            return;
        QCOMPARE(parsed->integrationTimeMs, time);
        QCOMPARE(parsed->wavelengths, wavelengths);
        QCOMPARE(parsed->values, values);
        QCOMPARE(parsed->skippedRows, skipped);
    }

    // --- Capture ---

    void captureIdle_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::newRow("dark") << Kind::Dark;
        QTest::newRow("reference") << Kind::Reference;
    }
    void captureIdle()
    {
        QFETCH(Kind, kind);
        DeviceDataFixture f;
        f.registerDevice(kAxis, 100);
        ReferenceData data(f.host, f.paths);
        // ramp(8, 120) runs from 120 to 190, so the logged maximum is 190.0.
        const QList<double> spectrum = ramp(8, 120);
        // The raw frame reaches the entry while the capture waits for it.
        f.host.rawWait = [&] {
            f.entry().info.spectrum_data = spectrum;
            return true;
        };
        // LogCapture collects the logged messages so the capture's diagnostic line can be
        // searched.
        LogCapture messages;
        QVERIFY(data.capture(kind, f.serial));

        // When the host is idle, a capture waits once for a raw frame and once for the processed
        // frame.
        QCOMPARE(f.host.rawWaits, 1);
        QCOMPARE(f.host.processedWaits, 1);
        const DeviceEntry &e = f.entry();
        // The spectrum lands in the slot for the kind, with the device's integration time of 100
        // ms.
        QCOMPARE(kind == Kind::Dark ? e.info.dark_data : e.info.reference_data, spectrum);
        QCOMPARE(kind == Kind::Dark ? e.info.dark_integration_time : e.info.reference_integration_time, 100.0);
        QCOMPARE(kind == Kind::Dark ? e.darkStatus : e.referenceStatus, CaptureStatus::captured());
        QCOMPARE(f.host.lines.first().source, f.serial);
        QCOMPARE(f.host.lines.first().text, kindName(kind) + QStringLiteral("已采集"));
        QVERIFY(f.host.barRefreshes > 0);
        const QString path = kind == Kind::Dark ? f.host.profile.darkPath : f.host.profile.referencePath;
        // The capture also writes the kind's file, byte for byte in the form csv builds.
        QCOMPARE(fileBytes(path), csv("100.000", kAxis, spectrum));
        QVERIFY(kind == Kind::Dark ? f.storedProfile().hasDark : f.storedProfile().hasReference);
        // The [DARK_CAPTURE] line with serial, pixel count, maximum and time is expected only for
        // a dark; for a reference the fragment must be absent.
        QCOMPARE(messages.containsFragment(QStringLiteral("[DARK_CAPTURE] serial=SIM0042 size=8 max=190.0 "
                                                  "integration_time_ms=100.000")),
                 kind == Kind::Dark);
        // A successful capture shows no toast.
        QVERIFY(f.host.toasts.isEmpty());
    }

    // Reuses the dark and reference rows.
    void captureIdleTimeout_data() { captureIdle_data(); }
    void captureIdleTimeout()
    {
        QFETCH(Kind, kind);
        DeviceDataFixture f;
        f.registerDevice(kAxis, 100);
        f.entry().info.spectrum_data = ramp(8, 1); // an older frame is not used
        ReferenceData data(f.host, f.paths);
        // With no rawWait script the raw wait brings no frame, so the capture is refused as timed
        // out.
        QVERIFY(!data.capture(kind, f.serial));

        QCOMPARE(f.host.rawWaits, 1);
        // Once the raw wait fails, the processed wait is never entered.
        QCOMPARE(f.host.processedWaits, 0);
        QCOMPARE(f.host.lines.size(), 1);
        QCOMPARE(f.host.lines.first().source, f.serial);
        QCOMPARE(f.host.lines.first().text, kindName(kind) + QStringLiteral("采集超时,未获取到光谱数据"));
        QCOMPARE(f.host.toasts.size(), 1);
        QCOMPARE(f.host.toasts.first().title, kindName(kind) + QStringLiteral("采集失败"));
        QCOMPARE(f.host.toasts.first().text, QStringLiteral("采集超时，未获取到光谱数据。请确认光谱仪连接正常后重试。"));
        // Failure toasts stay for 8000 ms and appear at the top right.
        QCOMPARE(f.host.toasts.first().timeoutMs, 8000);
        QVERIFY(f.host.toasts.first().topRight);
        // Neither slot nor file is filled, whichever kind was asked for.
        QVERIFY(f.entry().info.dark_data.isEmpty());
        QVERIFY(f.entry().info.reference_data.isEmpty());
        QVERIFY(!QFileInfo::exists(f.host.profile.darkPath));
        QVERIFY(!QFileInfo::exists(f.host.profile.referencePath));
    }

    void captureWhileRunning()
    {
        DeviceDataFixture f;
        f.registerDevice(kAxis, 100);
        // With the host not idle, a run is in progress, so the capture takes the entry's latest
        // spectrum without waiting at all.
        f.host.idle = false;
        f.entry().info.spectrum_data = ramp(8, 40); // the latest frame of the run
        ReferenceData data(f.host, f.paths);
        QVERIFY(data.capture(Kind::Dark, f.serial));
        QCOMPARE(f.host.rawWaits, 0);
        QCOMPARE(f.host.processedWaits, 0);
        QCOMPARE(f.entry().info.dark_data, ramp(8, 40));
        QCOMPARE(fileBytes(f.host.profile.darkPath), csv("100.000", kAxis, ramp(8, 40)));
    }

    void captureWithoutSpectrum_data() { captureIdle_data(); }
    void captureWithoutSpectrum()
    {
        QFETCH(Kind, kind);
        DeviceDataFixture f;
        f.registerDevice(kAxis, 100);
        // Running, but no spectrum has arrived yet: there is nothing to take.
        f.host.idle = false;
        ReferenceData data(f.host, f.paths);
        QVERIFY(!data.capture(kind, f.serial));
        QCOMPARE(f.host.lines.size(), 1);
        // This refusal is logged under the system source instead of under the serial.
        QCOMPARE(f.host.lines.first().source, QStringLiteral("系统"));
        QCOMPARE(f.host.lines.first().text, QStringLiteral("未发现光谱数据"));
        QCOMPARE(f.host.toasts.first().title, kindName(kind) + QStringLiteral("采集失败"));
        QCOMPARE(f.host.toasts.first().text,
                 QStringLiteral("未发现光谱数据。请先进行一次测量，再采集%1。").arg(kindName(kind)));
        // A serial the map does not hold is refused the same way.
        QVERIFY(!data.capture(kind, QStringLiteral("OTHER")));
        // The unknown serial is not added to the device map.
        QCOMPARE(f.host.deviceMap.size(), 1);
    }

    void captureAllZero()
    {
        DeviceDataFixture f;
        f.registerDevice(kAxis, 100);
        f.host.idle = false;
        f.entry().info.spectrum_data = filled(8, 0.0);
        ReferenceData data(f.host, f.paths);
        // A dark of nothing is a dark.
        QVERIFY(data.capture(Kind::Dark, f.serial));
        QCOMPARE(f.entry().darkStatus, CaptureStatus::captured());
        // A white reference of nothing would divide by zero: refused.
        f.entry().info.spectrum_data = {0, -1, 0, 0, -3, 0, 0, 0};
        QVERIFY(!data.capture(Kind::Reference, f.serial));
        // The refused reference leaves its status at notCaptured, its slot empty and no file
        // written.
        QCOMPARE(f.entry().referenceStatus, CaptureStatus::notCaptured());
        QVERIFY(f.entry().info.reference_data.isEmpty());
        QVERIFY(!QFileInfo::exists(f.host.profile.referencePath));
        QVERIFY(f.host.logged(QStringLiteral("白参考光谱无有效数据(全为0),未采集")));
        QCOMPARE(f.host.toasts.last().title, QStringLiteral("白参考采集失败"));
    }

    // --- Restore ---

    void restore_data()
    {
        // Each row gives the kind, the file bytes, the device's current integration time, the
        // expected LoadResult, the resulting status and the single expected log line, which is
        // empty when nothing is logged.
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<double>("deviceTime");
        QTest::addColumn<LoadResult>("result");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("line");

        const QList<double> values = ramp(8, 50);
        const QString captured = CaptureStatus::captured();
        const QString notCaptured = CaptureStatus::notCaptured();
        const QString invalid = CaptureStatus::invalid();
        QTest::newRow("dark at its time") << Kind::Dark << csv("100.000", kAxis, values) << 100.0
                                          << LoadResult::Accepted << captured << QStringLiteral("已加载暗背景数据文件");
        // 100.5 against the file's 100 is 0.5 % off, inside the tolerance.
        QTest::newRow("dark within 1 %") << Kind::Dark << csv("100.000", kAxis, values) << 100.5
                                         << LoadResult::Accepted << captured << QStringLiteral("已加载暗背景数据文件");
        // 102 against 100 is 2 % off, beyond the tolerance: the data is refused as stale and the
        // status is set to invalid.
        QTest::newRow("dark 2 % off: stale")
            << Kind::Dark << csv("100.000", kAxis, values) << 102.0 << LoadResult::Stale << invalid
            << QStringLiteral("暗背景文件积分时间(100 ms)与当前设置(102 ms)不一致,已忽略");
        QTest::newRow("reference 2 % off: stale")
            << Kind::Reference << csv("100.000", kAxis, values) << 102.0 << LoadResult::Stale << invalid
            << QStringLiteral("白参考文件积分时间(100 ms)与当前设置(102 ms)不一致,已忽略");
        // The file's 12.346 against the device's 12.3456 is a rounding difference, far inside 1 %.
        QTest::newRow("reference within 1 %") << Kind::Reference << csv("12.346", kAxis, values) << 12.3456
                                              << LoadResult::Accepted << captured
                                              << QStringLiteral("已加载白参考数据文件");
        // A device time of 0 skips the time comparison, so any file time is accepted.
        QTest::newRow("device time unknown") << Kind::Dark << csv("100.000", kAxis, values) << 0.0
                                             << LoadResult::Accepted << captured
                                             << QStringLiteral("已加载暗背景数据文件");
        // Wavelengths scaled by 1.005 are at most 0.5 % off and still match the axis.
        QTest::newRow("wavelengths 0.5 % off") << Kind::Dark << csv("100.000", scaled(kAxis, 1.005), values)
                                               << 100.0 << LoadResult::Accepted << captured
                                               << QStringLiteral("已加载暗背景数据文件");
        // Scaled by 1.02, 500 becomes 510; the file fits another device and gives Mismatch, with
        // the status left at notCaptured rather than invalid.
        QTest::newRow("dark wavelengths 2 % off") << Kind::Dark << csv("100.000", scaled(kAxis, 1.02), values)
                                                  << 100.0 << LoadResult::Mismatch << notCaptured
                                                  << QStringLiteral("加载暗背景数据文件错误");
        QTest::newRow("reference wavelengths 2 % off")
            << Kind::Reference << csv("100.000", scaled(kAxis, 1.02), values) << 100.0 << LoadResult::Mismatch
            << notCaptured << QStringLiteral("加载白参考数据文件错误");
        // A header with no rows has no pixels to match the device's eight.
        QTest::newRow("header only") << Kind::Dark << csv("100.000", {}, {}) << 100.0 << LoadResult::Mismatch
                                     << notCaptured << QStringLiteral("加载暗背景数据文件错误");
        // Seven wavelengths against eight pixels is a mismatch; csv follows the wavelength list,
        // so only seven rows are written.
        QTest::newRow("one pixel short") << Kind::Reference << csv("100.000", kAxis.mid(0, 7), values) << 100.0
                                         << LoadResult::Mismatch << notCaptured
                                         << QStringLiteral("加载白参考数据文件错误");
        // All zero and all negative both count as no data and give the same message.
        QTest::newRow("dark all zero") << Kind::Dark << csv("100.000", kAxis, filled(8, 0)) << 100.0
                                       << LoadResult::NoData << notCaptured
                                       << QStringLiteral("暗背景文件数据无效(全为0),已忽略");
        QTest::newRow("dark negative") << Kind::Dark << csv("100.000", kAxis, filled(8, -4)) << 100.0
                                       << LoadResult::NoData << notCaptured
                                       << QStringLiteral("暗背景文件数据无效(全为0),已忽略");
        QTest::newRow("reference all zero") << Kind::Reference << csv("100.000", kAxis, filled(8, 0)) << 100.0
                                            << LoadResult::NoData << notCaptured
                                            << QStringLiteral("白参考文件数据无效(全为0),已忽略");
        // Files that cannot be read give NotRead and log nothing.
        QTest::newRow("three fields first") << Kind::Dark << QByteArray("integration_time,100,x\n500,1\n") << 100.0
                                            << LoadResult::NotRead << notCaptured << QString();
        QTest::newRow("empty file") << Kind::Reference << QByteArray() << 100.0 << LoadResult::NotRead
                                    << notCaptured << QString();
        // Inserts a one-field row and a blank line just before the 501 row and adds a trailing
        // blank line; the skipped rows leave the eight real pixels intact.
        QByteArray withShortRows = csv("100.000", kAxis, values);
        withShortRows.insert(withShortRows.indexOf("\n501,") + 1, "501\n\n");
        withShortRows += "\n";
        QTest::newRow("short rows skipped") << Kind::Dark << withShortRows << 100.0 << LoadResult::Accepted
                                            << captured << QStringLiteral("已加载暗背景数据文件");
        // CR LF endings without a BOM read the same as the written form.
        QTest::newRow("CR LF, no BOM") << Kind::Reference << csv("100.000", kAxis, values, "\r\n", false) << 100.0
                                       << LoadResult::Accepted << captured << QStringLiteral("已加载白参考数据文件");
        // NaN or infinity anywhere is refused like a file without data.
        QList<double> withNan = values;
        // QByteArray::number writes these as nan and inf, the same spellings the header-time rows
        // below pass as text.
        withNan[3] = qQNaN();
        QTest::newRow("dark with NaN") << Kind::Dark << csv("100.000", kAxis, withNan) << 100.0 << LoadResult::NoData
                                       << notCaptured << QStringLiteral("暗背景文件数据无效(含NaN或无穷大),已忽略");
        QList<double> withInf = values;
        withInf[7] = qInf();
        QTest::newRow("reference with inf")
            << Kind::Reference << csv("100.000", kAxis, withInf) << 100.0 << LoadResult::NoData << notCaptured
            << QStringLiteral("白参考文件数据无效(含NaN或无穷大),已忽略");
        // A non-finite header time is refused in the same way as non-finite values.
        QTest::newRow("reference time inf")
            << Kind::Reference << csv("inf", kAxis, values) << 100.0 << LoadResult::NoData << notCaptured
            << QStringLiteral("白参考文件数据无效(含NaN或无穷大),已忽略");
        QTest::newRow("dark time nan") << Kind::Dark << csv("nan", kAxis, values) << 100.0 << LoadResult::NoData
                                       << notCaptured << QStringLiteral("暗背景文件数据无效(含NaN或无穷大),已忽略");
        // More rows than the device has pixels: not read past the first too many.
        QTest::newRow("one row more than pixels")
            << Kind::Dark << csv("100.000", wavelengthAxis(9, 500.0, 1.0), ramp(9, 50)) << 100.0
            << LoadResult::Mismatch << notCaptured << QStringLiteral("加载暗背景数据文件错误");
        // Padding with correctionCsvSizeLimit(8) newlines pushes the file past the size an
        // eight-pixel file may reach, so it is refused although every row is valid.
        QTest::newRow("larger than 8 pixels can be")
            << Kind::Reference << (csv("100.000", kAxis, values) + QByteArray(correctionCsvSizeLimit(8), '\n'))
            << 100.0 << LoadResult::Mismatch << notCaptured << QStringLiteral("加载白参考数据文件错误");
    }
    void restore()
    {
        QFETCH(Kind, kind);
        QFETCH(QByteArray, content);
        QFETCH(double, deviceTime);
        QFETCH(LoadResult, result);
        QFETCH(QString, status);
        QFETCH(QString, line);
        DeviceDataFixture f;
        f.registerDevice(kAxis, deviceTime);
        ReferenceData data(f.host, f.paths);
        // A file at another path than the profile's.
        const QString path = f.box.path(QStringLiteral("files/restore.csv"));
        QVERIFY(writeFileBytes(path, content));
        QCOMPARE(data.load(kind, path), result);

        const DeviceEntry &e = f.entry();
        QCOMPARE(kind == Kind::Dark ? e.darkStatus : e.referenceStatus, status);
        const QList<double> &loaded = kind == Kind::Dark ? e.info.dark_data : e.info.reference_data;
        // Only an accepted load fills the slot; every other outcome leaves it empty.
        if (result == LoadResult::Accepted) {
            QCOMPARE(loaded, ramp(8, 50));
            const auto parsed = CorrectionFile::read(path);
            // The integration time kept is the file's own, which differs from the device's in the
            // 12.346 and 100.5 rows.
            QCOMPARE(kind == Kind::Dark ? e.info.dark_integration_time : e.info.reference_integration_time,
                     parsed->integrationTimeMs);
        } else {
            QVERIFY(loaded.isEmpty());
        }
        // texts() gathers the logged line texts; each load logs at most one line.
        QCOMPARE(f.host.texts(), line.isEmpty() ? QStringList() : QStringList{line});
        QCOMPARE(fileBytes(path), content); // whatever it held, the file stays as it was
    }

    // A file of far more rows than the device has pixels is read only up
    // to the first row too many, and one far larger than such a file can be
    // not at all: nothing more than a pixel's worth of numbers is ever held.
    void readStopsAtTheFirstRowTooMany()
    {
        TestSandbox box;
        const QString path = box.path(QStringLiteral("dark.csv"));
        QByteArray flood = "integration_time,100\n";
        for (int i = 0; i < 10000; ++i)
            flood += "1,1\n";
        QVERIFY(writeFileBytes(path, flood));
        // The second argument caps the rows at the device's pixel count.
        auto parsed = CorrectionFile::read(path, 8);
        QVERIFY(parsed);
        // Too many rows still yields a value, with refusal set, rather than no value.
        QCOMPARE(parsed->refusal, QStringLiteral("more than 8 rows"));
        // Exactly eight rows are kept, and the value list never holds capacity for more than
        // eight.
        QCOMPARE(parsed->wavelengths.size(), 8);
        QVERIFY(parsed->values.capacity() <= 8);
        // With a cap of 10000, the same file reads in full.
        parsed = CorrectionFile::read(path, 10000);
        QVERIFY(parsed && parsed->refusal.isEmpty());
        QCOMPARE(parsed->values.size(), 10000);

        // Another 20000 rows push the file past correctionCsvSizeLimit(100), so it is refused by
        // size before any row is parsed, and the refusal carries the byte count.
        for (int i = 0; i < 20000; ++i)
            flood += "1,1\n";
        QVERIFY(writeFileBytes(path, flood));
        QVERIFY(flood.size() > correctionCsvSizeLimit(100));
        parsed = CorrectionFile::read(path, 100);
        QCOMPARE(parsed->refusal, QStringLiteral("%1 bytes, more than 100 rows can take").arg(flood.size()));
        QVERIFY(parsed->wavelengths.isEmpty());

        QVERIFY(writeFileBytes(path, "integration_time,100\n500,1\n" + QByteArray(100000, '5') + "\n"));
        parsed = CorrectionFile::read(path);
        QCOMPARE(parsed->refusal, QStringLiteral("line 3 is too long"));
    }

    void restoreStale_data() { captureIdle_data(); }
    void restoreStale()
    {
        QFETCH(Kind, kind);
        DeviceDataFixture f;
        // Device at 200 ms against a file at 100 ms is 100 % off.
        f.registerDevice(kAxis, 200);
        ReferenceData data(f.host, f.paths);
        DeviceProfile &p = f.host.profile;
        const QString own = kind == Kind::Dark ? p.darkPath : p.referencePath;
        QVERIFY(writeFileBytes(own, csv("100.000", kAxis, ramp(8, 9))));
        (kind == Kind::Dark ? p.hasDark : p.hasReference) = true;
        f.entry().profile = p;

        LogCapture messages;
        QElapsedTimer clock;
        clock.start();
        // load(kind) without a path reads the profile's own file.
        QCOMPARE(data.load(kind), LoadResult::Stale);
        const QString tag = kind == Kind::Dark ? QStringLiteral("[DARK_LOAD] ignore stale dark")
                                               : QStringLiteral("[REFERENCE_LOAD] ignore stale reference");
        // Both times are logged with three decimals.
        QVERIFY(messages.containsFragment(tag + QStringLiteral(": saved_integration_time_ms=100.000 "
                                                       "current_integration_time_ms=200.000")));
        // A stale own file clears the claim in the host profile, in the entry's copy and in the
        // store.
        QVERIFY(!(kind == Kind::Dark ? p.hasDark : p.hasReference));
        QVERIFY(!(kind == Kind::Dark ? f.entry().profile.hasDark : f.entry().profile.hasReference));
        QVERIFY(!(kind == Kind::Dark ? f.storedProfile().hasDark : f.storedProfile().hasReference));
        QVERIFY(QFileInfo::exists(own)); // the file stays on disk

        // The toast follows after 1200 ms.
        QVERIFY(f.host.toasts.isEmpty());
        // waitUntil runs the event loop for up to 5000 ms, which lets the delayed toast fire.
        QVERIFY(SignalWait::waitUntil([&] { return !f.host.toasts.isEmpty(); }, 5000));
        // 1100 instead of 1200 leaves room for timer slack.
        QVERIFY(clock.elapsed() >= 1100);
        const FakeDeviceDataHost::Toast &toast = f.host.toasts.first();
        QCOMPARE(toast.title, kindName(kind) + QStringLiteral("提示"));
        QVERIFY(toast.text.startsWith(kindName(kind) + QStringLiteral("文件的积分时间(100 ms)与当前设置(200 ms)不一致，已失效。")));
        if (kind == Kind::Dark)
            QVERIFY(toast.text.endsWith(QStringLiteral("如需扣暗，请遮光后点击顶部工具栏「暗背景」重新采集。")));
        // Stale notices stay for 10000 ms, longer than failure toasts.
        QCOMPARE(toast.timeoutMs, 10000);
        QVERIFY(toast.topRight);
    }

    void restoreOwnFileVersusForeign()
    {
        DeviceDataFixture f;
        f.registerDevice(kAxis, 100);
        ReferenceData data(f.host, f.paths);
        DeviceProfile &p = f.host.profile;
        QVERIFY(writeFileBytes(p.darkPath, csv("100.000", kAxis, ramp(8, 5))));
        // A fixed modification time shows where darkCapturedAtUtc is taken from.
        const QDateTime modified(QDate(2023, 5, 6), QTime(7, 8, 9), Qt::UTC);
        {
            QFile file(p.darkPath);
            // setFileTime needs an open file; the scope closes it before the load.
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
        }
        // The ini bytes before the load, used to show that an own-file load writes nothing.
        const QByteArray iniBefore = fileBytes(p.profileIniPath);

        // The profile's own file, named another way: fields updated in memory.
        const QString sameFileOtherName = p.profileDir + QStringLiteral("/./dark.csv");
        QCOMPARE(data.load(Kind::Dark, sameFileOtherName), LoadResult::Accepted);
        QVERIFY(p.hasDark);
        QCOMPARE(p.darkIntegrationTimeMs, 100.0);
        // For the profile's own file, the capture time is taken from the file's modification time.
        QCOMPARE(p.darkCapturedAtUtc, modified);
        QCOMPARE(f.entry().profile.darkCapturedAtUtc, modified);
        QCOMPARE(fileBytes(p.profileIniPath), iniBefore); // nothing written

        // Another file: the profile is left alone.
        const QString foreign = f.box.path(QStringLiteral("elsewhere/reference.csv"));
        QVERIFY(writeFileBytes(foreign, csv("90.000", kAxis, ramp(8, 6))));
        // The device is set to 90 ms so that the foreign file's 90.000 passes the time check.
        f.entry().info.integration_time = 90;
        const DeviceProfile before = p;
        // A foreign file fills the entry's data and time but leaves the profile's reference fields
        // and its update time as they were.
        QCOMPARE(data.load(Kind::Reference, foreign), LoadResult::Accepted);
        QCOMPARE(f.entry().info.reference_data, ramp(8, 6));
        QCOMPARE(f.entry().info.reference_integration_time, 90.0);
        QCOMPARE(p.hasReference, before.hasReference);
        QCOMPARE(p.referenceIntegrationTimeMs, before.referenceIntegrationTimeMs);
        QCOMPARE(p.referenceCapturedAtUtc, before.referenceCapturedAtUtc);
        QCOMPARE(p.updatedAtUtc, before.updatedAtUtc);
    }

    void restoreOwnFileUnusable_data()
    {
        // Each row is a reason why the profile's own file cannot be used; empty content means no
        // file is written at all.
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QByteArray>("content"); // empty: no file at all
        QTest::newRow("dark missing") << Kind::Dark << QByteArray();
        QTest::newRow("reference missing") << Kind::Reference << QByteArray();
        // Bytes that hold no readable header row.
        QTest::newRow("dark unreadable") << Kind::Dark << QByteArray("\x01\x02\x03");
        // Wavelengths 1.5 times the axis belong to another device.
        QTest::newRow("reference of another device")
            << Kind::Reference << csv("100.000", scaled(kAxis, 1.5), ramp(8, 1));
        QTest::newRow("reference all zero") << Kind::Reference << csv("100.000", kAxis, filled(8, 0));
    }
    void restoreOwnFileUnusable()
    {
        QFETCH(Kind, kind);
        QFETCH(QByteArray, content);
        DeviceDataFixture f;
        f.registerDevice(kAxis, 100);
        ReferenceData data(f.host, f.paths);
        DeviceProfile &p = f.host.profile;
        const QString own = kind == Kind::Dark ? p.darkPath : p.referencePath;
        if (!content.isEmpty())
            QVERIFY(writeFileBytes(own, content));
        // The profile claims the data; registration showed it as captured.
        p.hasDark = p.hasReference = true;
        f.entry().profile = p;
        f.entry().darkStatus = f.entry().referenceStatus = CaptureStatus::captured();
        // The claim is also stored, so clearing it in storage can be checked.
        f.store.writeDeviceProfile(p, nullptr);

        // Any refusal clears the claim, whatever LoadResult it returns.
        QVERIFY(data.load(kind) != LoadResult::Accepted);
        const DeviceEntry &e = f.entry();
        QCOMPARE(kind == Kind::Dark ? e.darkStatus : e.referenceStatus, CaptureStatus::notCaptured());
        QVERIFY(!(kind == Kind::Dark ? p.hasDark : p.hasReference));
        QVERIFY(!(kind == Kind::Dark ? e.profile.hasDark : e.profile.hasReference));
        QVERIFY(!(kind == Kind::Dark ? f.storedProfile().hasDark : f.storedProfile().hasReference));
        // The other kind is untouched.
        QVERIFY(kind == Kind::Dark ? p.hasReference : p.hasDark);
        QCOMPARE(kind == Kind::Dark ? e.referenceStatus : e.darkStatus, CaptureStatus::captured());
    }

    void restoreWithoutDevice()
    {
        DeviceDataFixture f;
        f.registerDevice(kAxis, 100);
        // With the entry inactive, load returns NoDevice before reading the file.
        f.entry().info.activated = false;
        ReferenceData data(f.host, f.paths);
        QVERIFY(writeFileBytes(f.host.profile.darkPath, csv("100.000", kAxis, ramp(8, 1))));
        QCOMPARE(data.load(Kind::Dark), LoadResult::NoDevice);
        // Nothing is logged and no data is filled.
        QVERIFY(f.host.lines.isEmpty());
        QVERIFY(f.entry().info.dark_data.isEmpty());
    }

    // --- Profile application ---

    void applyProfileRestoresEverything()
    {
        DeviceDataFixture f;
        // Files left by an earlier run, in the profile folder the store picks.
        const QString folder = f.store.devicesRootPath() + QStringLiteral("/oceandirect/") + f.serial;
        QVERIFY(writeFileBytes(folder + QStringLiteral("/dark.csv"), csv("100.000", kAxis, ramp(8, 2))));
        QVERIFY(writeFileBytes(folder + QStringLiteral("/reference.csv"), csv("100.000", kAxis, ramp(8, 1000))));
        QVERIFY(writeCalibrationFile(folder + QStringLiteral("/calibration.cal"), kAxis, ramp(8, 0.5)));
        f.registerDevice(kAxis, 100);
        // Confirms that registration chose exactly that folder.
        QCOMPARE(f.host.profile.profileDir, QDir(folder).absolutePath());
        // Electric dark is both supported and enabled, so applying the profile should switch it on
        // once.
        f.entry().profile.electricDarkSupported = true;
        f.entry().profile.electricDarkEnabled = true;

        ReferenceData data(f.host, f.paths);
        DeviceCalibrationData calibration(f.host, f.paths);
        calibration.setCoefficients({{1.0, 2.0}}); // from before: emptied first
        // applyDeviceProfile reloads the coefficients, dark and reference for the active device
        // and applies the electric-dark setting.
        data.applyDeviceProfile(calibration);

        const DeviceEntry &e = f.entry();
        QCOMPARE(e.info.dark_data, ramp(8, 2));
        QCOMPARE(e.info.reference_data, ramp(8, 1000));
        QCOMPARE(e.info.calibration_coefficients, ramp(8, 0.5));
        // The coefficient map is keyed by wavelength, so its keys equal the axis.
        QCOMPARE(calibration.coefficients().keys(), kAxis);
        QCOMPARE(e.darkStatus, CaptureStatus::captured());
        QCOMPARE(e.referenceStatus, CaptureStatus::captured());
        QVERIFY(e.profile.hasDark && e.profile.hasReference && e.profile.hasCalibration);
        QVERIFY(f.host.profile.calibrationUpdatedAtUtc.isValid());
        // electricDark records each setting pushed to the device: a single true here.
        QCOMPARE(f.host.electricDark, QList<bool>{true});
        QVERIFY(f.host.barRefreshes > 0);
        // The lines come in order: coefficients first, then dark, then reference.
        QCOMPARE(f.host.texts(), (QStringList{QStringLiteral("已加载选择的辐射定标系数"),
                                             QStringLiteral("已加载暗背景数据文件"),
                                             QStringLiteral("已加载白参考数据文件")}));
    }

    void applyProfileWithMissingFiles()
    {
        // The profile says dark, reference and coefficients exist; the files
        // are gone. Nothing may look captured or calibrated.
        DeviceDataFixture f;
        f.registerDevice(kAxis, 100);
        DeviceEntry &e = f.entry();
        // The profile is made to claim everything and is then persisted.
        e.profile.hasDark = e.profile.hasReference = e.profile.hasCalibration = true;
        e.darkStatus = e.referenceStatus = CaptureStatus::captured();
        f.store.writeDeviceProfile(e.profile, nullptr);

        ReferenceData data(f.host, f.paths);
        DeviceCalibrationData calibration(f.host, f.paths);
        data.applyDeviceProfile(calibration);

        QCOMPARE(f.entry().darkStatus, CaptureStatus::notCaptured());
        QCOMPARE(f.entry().referenceStatus, CaptureStatus::notCaptured());
        const DeviceProfile &p = f.entry().profile;
        // Each claim is withdrawn both in memory and in storage.
        QVERIFY(!p.hasDark && !p.hasReference && !p.hasCalibration);
        const DeviceProfile stored = f.storedProfile();
        QVERIFY(!stored.hasDark && !stored.hasReference && !stored.hasCalibration);
        QVERIFY(calibration.coefficients().isEmpty());
        QVERIFY(f.host.lines.isEmpty()); // missing files are not reported
    }

    void applyProfileRejectsForeignCalibration()
    {
        DeviceDataFixture f;
        const QString folder = f.store.devicesRootPath() + QStringLiteral("/oceandirect/") + f.serial;
        QVERIFY(QDir().mkpath(folder));
        // Wavelengths 2 % off the axis make the coefficients another device's.
        QVERIFY(writeCalibrationFile(folder + QStringLiteral("/calibration.cal"), scaled(kAxis, 1.02), ramp(8, 1)));
        f.registerDevice(kAxis, 100);
        f.entry().profile.hasCalibration = true;
        ReferenceData data(f.host, f.paths);
        DeviceCalibrationData calibration(f.host, f.paths);
        data.applyDeviceProfile(calibration);

        QVERIFY(calibration.coefficients().isEmpty());
        QVERIFY(f.entry().info.calibration_coefficients.isEmpty());
        QVERIFY(f.host.logged(QStringLiteral("辐射定标系数与当前设备不匹配，已忽略")));
        // The calibration claim is dropped in memory and in storage.
        QVERIFY(!f.entry().profile.hasCalibration);
        QVERIFY(!f.storedProfile().hasCalibration);
    }

    void applyProfileWithoutStore()
    {
        DeviceDataFixture f;
        // Registered without a profile store.
        f.registerDevice(kAxis, 100, false);
        f.entry().profile.electricDarkEnabled = true; // not supported: stays off
        ReferenceData data(f.host, f.paths);
        DeviceCalibrationData calibration(f.host, f.paths);
        data.applyDeviceProfile(calibration);
        // Applying still fills the serial, vendor and wavelength count in the host's profile and
        // in the entry's.
        QCOMPARE(f.host.profile.serial, f.serial);
        QCOMPARE(f.host.profile.vendor, QStringLiteral("oceandirect"));
        QCOMPARE(f.host.profile.wavelengthCount, 8);
        QCOMPARE(f.entry().profile.serial, f.serial);
        // Electric dark is enabled but not supported, so false is pushed.
        QCOMPARE(f.host.electricDark, QList<bool>{false});
        QVERIFY(f.host.lines.isEmpty());

        // Without an active entry nothing happens.
        f.entry().info.activated = false;
        f.host.electricDark.clear();
        data.applyDeviceProfile(calibration);
        QVERIFY(f.host.electricDark.isEmpty());
    }

    void staleReferenceAfterRestart()
    {
        // A white reference taken at 100 ms; the next start finds the device
        // at 200 ms. It must come back as stale, with the profile saying so.
        DeviceDataFixture f;
        f.registerDevice(kAxis, 100);
        // Every raw wait yields ramp(8, 700), so both captures store that spectrum.
        f.host.rawWait = [&] {
            f.entry().info.spectrum_data = ramp(8, 700);
            return true;
        };
        {
            ReferenceData data(f.host, f.paths);
            QVERIFY(data.capture(Kind::Reference, f.serial));
            QVERIFY(data.capture(Kind::Dark, f.serial));
        }
        QVERIFY(f.storedProfile().hasReference);

        // Restart.
        f.host.deviceMap.clear();
        f.registerDevice(kAxis, 200);
        ReferenceData data(f.host, f.paths);
        DeviceCalibrationData calibration(f.host, f.paths);
        data.applyDeviceProfile(calibration);
        QCOMPARE(f.entry().referenceStatus, CaptureStatus::invalid());
        QVERIFY(f.entry().info.reference_data.isEmpty());
        QVERIFY(!f.entry().profile.hasReference);
        QVERIFY(!f.storedProfile().hasReference);
        // The dark, also taken at 100 ms, is marked invalid in the same way.
        QCOMPARE(f.entry().darkStatus, CaptureStatus::invalid());

        // Back at 100 ms both are restored again.
        f.host.deviceMap.clear();
        f.registerDevice(kAxis, 100);
        data.applyDeviceProfile(calibration);
        QCOMPARE(f.entry().referenceStatus, CaptureStatus::captured());
        QCOMPARE(f.entry().info.reference_data, ramp(8, 700));
        QVERIFY(f.entry().profile.hasReference);
    }

    // --- Frame waits ---

    void waitForFrameMatchesRequest()
    {
        // Frames with request ids 6 and 7 arrive at 10 ms and 30 ms.
        FrameSource source;
        source.emitLater(10, 6);
        source.emitLater(30, 7);
        QElapsedTimer clock;
        clock.start();
        // waitForFrame runs the event loop until a frame with request id 7 arrives, passing over
        // id 6, and returns true well before the 5000 ms time-out.
        QVERIFY(waitForFrame(&source, &FrameSource::frame, 7, 5000));
        QVERIFY(clock.elapsed() < 4000);

        // Frames of other requests pass by; the wait ends at its time-out.
        source.emitLater(10, 8);
        // Id 8 is emitted while 9 is awaited, so the wait returns false after 200 ms.
        QVERIFY(!waitForFrame(&source, &FrameSource::frame, 9, 200));
        // Nothing requested: no wait at all.
        clock.restart();
        // Request id 0 means nothing was requested, so the wait returns false at once.
        QVERIFY(!waitForFrame(&source, &FrameSource::frame, 0, 5000));
        QVERIFY(clock.elapsed() < 1000);
    }
};

ORV_TEST_MAIN(TestReferenceData)
#include "tst_referencedata.moc"
