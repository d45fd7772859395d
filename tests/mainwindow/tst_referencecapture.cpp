#include "spectrometer/DeviceProfileStore.h"
#include "mainwindow/MainWindow.h"
#include "spectrometer/ProfileFileIo.h"
#include "tests/support/MainWindowFixture.h"
#include "tests/support/ScriptedModal.h"
#include "tests/support/SignalWait.h"
#include "spectrum/SpectrometerQuickSettingsBar.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"
#include "tests/support/TestSandbox.h"
#include "mainwindow/ToastNotice.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

#include <memory>

// The dark and white-reference buttons of the real main window over the
// real acquisition manager and the simulated driver library: capture while
// idle (a frame of its own, then one processed with the new data) and while
// a continuous run goes on (the latest frame, no wait), the refusals (no
// frame yet, an all-zero white reference), the files in the device's profile
// folder byte for byte, the profile's flags and times in memory and on disk,
// the status texts, and what a second window over the same data finds.
// A white reference invalidated by a change of integration time or
// averaging, applied at once or from the command-packet cache, leaves no
// profile behind that still claims it.
namespace {

using namespace MainWindowFixture;

using Kind = int;
constexpr Kind kDark = 0;
constexpr Kind kReference = 1;

QToolButton *button(MainWindow &w, Kind kind)
{
    return w.findChild<QToolButton *>(kind == kDark ? QStringLiteral("toolButtonMeasureDark")
                                                    : QStringLiteral("toolButtonMeasureReference"));
}

const char *what(Kind kind) { return kind == kDark ? "暗背景" : "白参考"; }

// The long exposures here saturate the simulated spectrometer, and the EQE
// page (built at start-up) tells the first saturated frame by a warning,
// which the main window shows in a box. That box may come; no other may.
bool noBoxButSaturation(const ScriptedModal &modal)
{
    for (const ModalUi::Request &request : modal.requests()) {
        if (!request.text.contains(QLatin1String("[EQE_SATURATION]")))
            return false;
    }
    return modal.count() <= 1;
}


// The dark or white-reference status the quick settings bar shows.
QString barStatus(MainWindow &w, Kind kind)
{
    const QString tip = kind == kDark ? QStringLiteral("暗背景状态") : QStringLiteral("白参考状态");
    for (QLabel *label : w.quickBar()->findChildren<QLabel *>(QStringLiteral("SpectrometerQuickStatusValue"))) {
        if (label->toolTip() == tip)
            return label->text();
    }
    return QStringLiteral("<no label>");
}

QString status(const DeviceEntry &entry, Kind kind)
{
    return kind == kDark ? entry.darkStatus : entry.referenceStatus;
}

const QList<double> &data(const SpectrumCommon::device_info &info, Kind kind)
{
    return kind == kDark ? info.dark_data : info.reference_data;
}

double dataTime(const SpectrumCommon::device_info &info, Kind kind)
{
    return kind == kDark ? info.dark_integration_time : info.reference_integration_time;
}

QString filePath(const DeviceProfile &profile, Kind kind)
{
    return kind == kDark ? profile.darkPath : profile.referencePath;
}

bool hasFlag(const DeviceProfile &profile, Kind kind) { return kind == kDark ? profile.hasDark : profile.hasReference; }

// The file as it must be written: byte-order mark, the integration time
// with three decimals, then "<nm>,<value>" in the general number format
// with six significant digits, each line ended by a bare line feed.
QByteArray expectedFile(double integrationMs, const QList<double> &wavelengths, const QList<double> &values)
{
    QByteArray bytes("\xEF\xBB\xBF");
    bytes += QString::asprintf("integration_time,%.3f\n", integrationMs).toUtf8();
    for (qsizetype i = 0; i < wavelengths.size(); ++i)
        bytes += QString::asprintf("%g,%g\n", wavelengths[i], values[i]).toUtf8();
    return bytes;
}

// What profile.ini holds now.
struct StoredProfile {
    bool hasDark = false;
    bool hasReference = false;
    double darkMs = 0;
    double referenceMs = 0;
    double integrationTimeMs = 0;
    qint32 averaging = 0;
    QDateTime darkCapturedAt;
    QDateTime referenceCapturedAt;

    bool has(Kind kind) const { return kind == kDark ? hasDark : hasReference; }
    double ms(Kind kind) const { return kind == kDark ? darkMs : referenceMs; }
    QDateTime capturedAt(Kind kind) const { return kind == kDark ? darkCapturedAt : referenceCapturedAt; }
};

StoredProfile stored(const DeviceProfile &profile)
{
    ProfileFileIo::IniReader ini(profile.profileIniPath);
    StoredProfile s;
    ProfileFileIo::readBool(ini, QStringLiteral("Data/hasDark"), &s.hasDark);
    ProfileFileIo::readBool(ini, QStringLiteral("Data/hasReference"), &s.hasReference);
    ProfileFileIo::readDouble(ini, QStringLiteral("Data/darkIntegrationTimeMs"), &s.darkMs);
    ProfileFileIo::readDouble(ini, QStringLiteral("Data/referenceIntegrationTimeMs"), &s.referenceMs);
    ProfileFileIo::readDouble(ini, QStringLiteral("Acquisition/integrationTimeMs"), &s.integrationTimeMs);
    ProfileFileIo::readInt(ini, QStringLiteral("Acquisition/averaging"), &s.averaging);
    QString text;
    if (ProfileFileIo::readText(ini, QStringLiteral("Data/darkCapturedAtUtc"), &text))
        s.darkCapturedAt = parseProfileUtcText(text);
    if (ProfileFileIo::readText(ini, QStringLiteral("Data/referenceCapturedAtUtc"), &text))
        s.referenceCapturedAt = parseProfileUtcText(text);
    return s;
}

bool within(const QDateTime &t, const QDateTime &from, const QDateTime &to)
{
    return t.isValid() && t.msecsTo(from) <= 0 && t.msecsTo(to) >= 0;
}

QDateTime nowUtcMs()
{
    // Whole milliseconds, as the profile keeps them.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return QDateTime::fromMSecsSinceEpoch(now.toMSecsSinceEpoch(), Qt::UTC);
}

double positiveMaximum(const QList<double> &values)
{
    double m = 0;
    for (double v : values)
        m = std::max(m, v);
    return m;
}

QString toastTitle(MainWindow &w)
{
    ToastNotice *toast = w.toastNotice();
    return toast && toast->dialog() && toast->dialog()->isVisible() ? toast->dialog()->windowTitle() : QString();
}

void addKindRows()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QByteArray>("device");
    QTest::newRow("dark") << kDark << QByteArray("CAPD");
    QTest::newRow("reference") << kReference << QByteArray("CAPR");
}

} // namespace

class TestReferenceCapture : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { registerSpectrumMetaTypes(); }
    void cleanup() { simulate({.veltrix = "1"}); }

    // Idle: each button takes a frame of its own, keeps it, writes its file
    // and records it in the profile, then one frame is processed with it. A
    // second window over the same data restores both.
    void captureWhileIdleAndRestart()
    {
        const QString serial = QStringLiteral("CAP01");
        simulate({.veltrix = "CAP01:VX-2048"});
        ScriptedModal modal;
        auto w = bringUp();
        QVERIFY(w->activeDeviceInfo());
        QCOMPARE(barStatus(*w, kDark), QStringLiteral("未采集"));
        QCOMPARE(barStatus(*w, kReference), QStringLiteral("未采集"));
        const DeviceProfile profile = w->currentDeviceProfile();
        QVERIFY(!QFile::exists(profile.darkPath) && !QFile::exists(profile.referencePath));

        QMap<Kind, QByteArray> files;
        QMap<Kind, QList<double>> captured;
        for (Kind kind : {kDark, kReference}) {
            const QString name = QString::fromUtf8(what(kind));
            QSignalSpy processed(w.get(), &MainWindow::updateData);
            const QDateTime before = nowUtcMs();
            button(*w, kind)->click();
            const QDateTime after = nowUtcMs();

            const DeviceEntry entry = w->devices().value(serial);
            QCOMPARE(status(entry, kind), QStringLiteral("已采集"));
            QCOMPARE(data(entry.info, kind).size(), 2048);
            QVERIFY(positiveMaximum(data(entry.info, kind)) > 0);
            QCOMPARE(dataTime(entry.info, kind), entry.info.integration_time);
            // Its own frame, then one processed with the new data, which the
            // pages were handed.
            QCOMPARE(processed.count(), 2);
            const auto shown = processed.last().at(0).value<SpectrumCommon::device_info>();
            QCOMPARE(data(shown, kind), data(entry.info, kind));
            QVERIFY(idle(*w));

            // The file, byte for byte, in the device's profile folder.
            const QString path = filePath(w->currentDeviceProfile(), kind);
            QCOMPARE(path, filePath(profile, kind));
            QCOMPARE(QFileInfo(path).absolutePath(), profile.profileDir);
            QCOMPARE(QFileInfo(path).fileName(), kind == kDark ? QStringLiteral("dark.csv")
                                                               : QStringLiteral("reference.csv"));
            files[kind] = readTestFile(path);
            QCOMPARE(files[kind], expectedFile(entry.info.integration_time, entry.info.wavelengths,
                                               data(entry.info, kind)));
            QVERIFY(files[kind].startsWith("\xEF\xBB\xBFintegration_time,10.000\n"));
            QVERIFY(!files[kind].contains('\r'));
            captured[kind] = data(entry.info, kind);

            // The profile, in memory and on disk.
            for (const DeviceProfile &p : {w->currentDeviceProfile(), entry.profile}) {
                QVERIFY(hasFlag(p, kind));
                QCOMPARE(kind == kDark ? p.darkIntegrationTimeMs : p.referenceIntegrationTimeMs, 10.0);
                QVERIFY(within(kind == kDark ? p.darkCapturedAtUtc : p.referenceCapturedAtUtc, before, after));
                QVERIFY(within(p.updatedAtUtc, before, after));
            }
            const StoredProfile s = stored(profile);
            QVERIFY(s.has(kind));
            QCOMPARE(s.ms(kind), 10.0);
            QVERIFY(within(s.capturedAt(kind), before, after));

            // What the operator sees.
            QCOMPARE(barStatus(*w, kind), QStringLiteral("已采集"));
            QVERIFY(runtimeLog(*w).contains(QStringLiteral("[CAP01] %1已采集").arg(name)));
            QCOMPARE(w->mainStatusBar()->currentMessage(), QStringLiteral("%1数据已保存...").arg(name));
        }
        QCOMPARE(barStatus(*w, kDark), QStringLiteral("已采集"));
        QCOMPARE(modal.count(), 0);

        // Restart.
        w.reset();
        auto again = bringUp();
        const DeviceEntry entry = again->devices().value(serial);
        for (Kind kind : {kDark, kReference}) {
            QCOMPARE(status(entry, kind), QStringLiteral("已采集"));
            QCOMPARE(barStatus(*again, kind), QStringLiteral("已采集"));
            QCOMPARE(data(entry.info, kind), captured[kind]);
            QCOMPARE(dataTime(entry.info, kind), 10.0);
            QVERIFY(hasFlag(entry.profile, kind));
            QVERIFY(hasFlag(again->currentDeviceProfile(), kind));
            QVERIFY(stored(profile).has(kind));
            // Restoring rewrote nothing.
            QCOMPARE(readTestFile(filePath(profile, kind)), files[kind]);
            QVERIFY(runtimeLog(*again).contains(QStringLiteral("[系统] 已加载%1数据文件").arg(QString::fromUtf8(what(kind)))));
        }
        QCOMPARE(again->currentDeviceProfile().darkCapturedAtUtc,
                 QFileInfo(profile.darkPath).lastModified().toUTC());
        QCOMPARE(modal.count(), 0);
    }

    // While a continuous run goes on: the latest raw frame becomes the dark
    // or reference at once, nothing is requested or waited for, and the run
    // goes on with it.
    void captureWhileRunning_data() { addKindRows(); }
    void captureWhileRunning()
    {
        QFETCH(Kind, kind);
        QFETCH(QByteArray, device);
        const QString serial = QString::fromLatin1(device);
        simulate({.veltrix = device + ":VX-2048"});
        ScriptedModal modal;
        auto w = bringUp();
        QSignalSpy frames(w.get(), &MainWindow::updateData);
        w->clickMeasureButton();
        QVERIFY(SignalWait::forCount(frames, 2, 10000));

        const QList<double> latest = w->devices().value(serial).info.spectrum_data;
        QCOMPARE(latest.size(), 2048);
        const quint64 lastRequest = w->lastSpectrumRequestId();
        const int shown = frames.count();
        button(*w, kind)->click();
        // No request and no wait: not even the frame in flight got in.
        QCOMPARE(w->lastSpectrumRequestId(), lastRequest);
        QCOMPARE(frames.count(), shown);

        const DeviceEntry entry = w->devices().value(serial);
        QCOMPARE(data(entry.info, kind), latest);
        QCOMPARE(status(entry, kind), QStringLiteral("已采集"));
        QCOMPARE(barStatus(*w, kind), QStringLiteral("已采集"));
        QCOMPARE(readTestFile(filePath(w->currentDeviceProfile(), kind)),
                 expectedFile(entry.info.integration_time, entry.info.wavelengths, latest));
        QVERIFY(hasFlag(w->currentDeviceProfile(), kind));
        QVERIFY(stored(w->currentDeviceProfile()).has(kind));

        // The run goes on, and its frames carry the new data.
        QCOMPARE(w->measureStatusValue(), int(SpectrumCommon::MS_RUNNING));
        QVERIFY(SignalWait::forCount(frames, shown + 2, 10000));
        QCOMPARE(data(frames.last().at(0).value<SpectrumCommon::device_info>(), kind), latest);
        w->clickMeasureButton();
        QVERIFY(SignalWait::waitUntil([&] { return idle(*w); }, 10000));
        QCOMPARE(modal.count(), 0);
    }

    // A run that has not delivered its first frame yet has nothing to take:
    // refused with the measure-first hint, nothing stored.
    void captureRefusedWithoutFrame_data() { addKindRows(); }
    void captureRefusedWithoutFrame()
    {
        QFETCH(Kind, kind);
        QFETCH(QByteArray, device);
        const QString serial = QString::fromLatin1(device) + QStringLiteral("0");
        simulate({.veltrix = device + "0:VX-2048"});
        auto w = bringUp();
        QVERIFY(w->devices().value(serial).info.spectrum_data.isEmpty());
        w->clickMeasureButton();                 // its first frame is still on its way
        button(*w, kind)->click();

        const QString name = QString::fromUtf8(what(kind));
        QVERIFY(runtimeLog(*w).contains(QStringLiteral("[系统] 未发现光谱数据")));
        QCOMPARE(toastTitle(*w), QStringLiteral("%1采集失败").arg(name));
        QCOMPARE(w->toastNotice()->textLabel()->text(),
                 QStringLiteral("未发现光谱数据。请先进行一次测量，再采集%1。").arg(name));
        QCOMPARE(w->toastNotice()->timer()->interval(), 8000);
        QVERIFY(w->toastNotice()->isTopRight());
        const DeviceEntry entry = w->devices().value(serial);
        QVERIFY(data(entry.info, kind).isEmpty());
        QCOMPARE(status(entry, kind), QStringLiteral("未采集"));
        QCOMPARE(barStatus(*w, kind), QStringLiteral("未采集"));
        QVERIFY(!QFile::exists(filePath(w->currentDeviceProfile(), kind)));
        QVERIFY(!hasFlag(w->currentDeviceProfile(), kind));
        QVERIFY(!stored(w->currentDeviceProfile()).has(kind));
        w->clickMeasureButton();
        QVERIFY(SignalWait::waitUntil([&] { return idle(*w); }, 10000));
    }

    // A frame that takes longer than the capture's usual wait (long
    // integration times of weak light) is waited for: the dark is taken from
    // it instead of being refused as a time-out. The capture waits at least
    // 800 ms here (8000 ms in the program) and the simulated device takes a
    // tenth of the real time: the 8500 ms exposure lasts 850 ms.
    void captureWaitsForALongFrame()
    {
        const QString serial = QStringLiteral("LONG01");
        simulate({.veltrix = "LONG01:VX-2048", .timeScale = 0.1});
        ScriptedModal modal;
        const MainWindow::Options options = shortTimeouts();
        auto w = bringUp(options);
        emit w->quickBar()->integrationTimeChanged(serial, 8500);
        QCOMPARE(w->devices().value(serial).info.integration_time, 8500.0);
        QSignalSpy raw(w.get(), &MainWindow::reqDataProcess);
        QElapsedTimer clock;
        clock.start();
        button(*w, kDark)->click();
        QVERIFY2(clock.elapsed() > options.timeouts.captureWaitMinimumMs, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!runtimeLog(*w).contains(QStringLiteral("暗背景采集超时")));
        const DeviceEntry entry = w->devices().value(serial);
        QCOMPARE(status(entry, kDark), QStringLiteral("已采集"));
        QVERIFY(!raw.isEmpty());
        QCOMPARE(entry.info.dark_data, raw.first().at(0).value<SpectrumCommon::device_info>().spectrum_data);
        QCOMPARE(entry.info.dark_integration_time, 8500.0);
        QVERIFY(idle(*w));
        QVERIFY(noBoxButSaturation(modal));
    }

    // A white reference of nothing would turn transmission, reflection and
    // absorbance into divisions by zero: refused, and the one taken before
    // (memory, file and profile) stays.
    void allZeroReferenceRefused()
    {
        const QString serial = QStringLiteral("ZERO01");
        simulate({.veltrix = "ZERO01:VX-2048"});
        QList<double> reference;
        QByteArray file;
        DeviceProfile profile;
        {
            auto w = bringUp();
            button(*w, kReference)->click();
            reference = w->devices().value(serial).info.reference_data;
            QCOMPARE(reference.size(), 2048);
            profile = w->currentDeviceProfile();
            file = readTestFile(profile.referencePath);
            QVERIFY(!file.isEmpty());
        }

        // The same device in the dark, without offset or noise: every
        // count is 0.
        TestSandbox box;
        const QString settings = box.path(QStringLiteral("VeltrixDirectSim.ini"));
        writeTestFile(settings, "[Device1]\nSource=dark\nDarkCounts=0\nDarkCurrentPerMs=0\nReadNoise=0\n");
        simulate({.veltrix = "ZERO01:VX-2048", .settingsFile = settings});
        ScriptedModal modal;
        auto w = bringUp();
        QCOMPARE(w->devices().value(serial).referenceStatus, QStringLiteral("已采集"));
        button(*w, kReference)->click();

        const DeviceEntry entry = w->devices().value(serial);
        QCOMPARE(entry.info.spectrum_data.size(), 2048);
        QCOMPARE(positiveMaximum(entry.info.spectrum_data), 0.0);   // the frame it was offered
        QCOMPARE(entry.info.reference_data, reference);
        QCOMPARE(entry.referenceStatus, QStringLiteral("已采集"));
        QCOMPARE(barStatus(*w, kReference), QStringLiteral("已采集"));
        QCOMPARE(readTestFile(profile.referencePath), file);
        QVERIFY(w->currentDeviceProfile().hasReference);
        QCOMPARE(w->currentDeviceProfile().referenceCapturedAtUtc, QFileInfo(profile.referencePath).lastModified().toUTC());
        QVERIFY(stored(profile).hasReference);
        QVERIFY(runtimeLog(*w).contains(QStringLiteral("[ZERO01] 白参考光谱无有效数据(全为0),未采集")));
        QVERIFY(!runtimeLog(*w).contains(QStringLiteral("白参考已采集")));
        QCOMPARE(toastTitle(*w), QStringLiteral("白参考采集失败"));
        QCOMPARE(w->toastNotice()->timer()->interval(), 8000);
        QCOMPARE(modal.count(), 0);
    }

    // A change of integration time while idle: the reference "失效", the
    // profile written without it and with the new time, the file kept; the
    // next start finds the file stale and says so.
    void referenceInvalidatedWhileIdleStaysInvalid()
    {
        const QString serial = QStringLiteral("CAP06");
        simulate({.veltrix = "CAP06:VX-2048"});
        ScriptedModal modal;
        auto w = bringUp();
        button(*w, kReference)->click();
        const DeviceProfile profile = w->currentDeviceProfile();
        const QByteArray file = readTestFile(profile.referencePath);
        QVERIFY(stored(profile).hasReference);

        emit w->quickBar()->integrationTimeChanged(serial, 20);
        QCOMPARE(w->devices().value(serial).referenceStatus, QStringLiteral("失效"));
        QCOMPARE(barStatus(*w, kReference), QStringLiteral("失效"));
        QVERIFY(!w->currentDeviceProfile().hasReference);
        QVERIFY(!stored(profile).hasReference);
        QCOMPARE(stored(profile).integrationTimeMs, 20.0);
        QCOMPARE(readTestFile(profile.referencePath), file);

        w.reset();
        auto again = bringUp();
        const DeviceEntry entry = again->devices().value(serial);
        QCOMPARE(entry.info.integration_time, 20.0);
        QCOMPARE(entry.referenceStatus, QStringLiteral("失效"));
        QCOMPARE(barStatus(*again, kReference), QStringLiteral("失效"));
        QVERIFY(entry.info.reference_data.isEmpty());
        QVERIFY(!again->currentDeviceProfile().hasReference);
        QVERIFY(!stored(profile).hasReference);
        QVERIFY(runtimeLog(*again).contains(QStringLiteral("白参考文件积分时间(10 ms)与当前设置(20 ms)不一致,已忽略")));
        QVERIFY(QFile::exists(profile.referencePath));
        QCOMPARE(modal.count(), 0);
    }

    // The same change made while measuring goes through the command-packet
    // cache: the reference "失效" and the stored profile no longer claims it
    // (the file stays), while the profile's own settings are left as they
    // were. The next start brings the device back at those settings, where
    // the file fits again.
    void referenceInvalidatedFromTheCache_data()
    {
        QTest::addColumn<bool>("averaging");
        QTest::addColumn<QByteArray>("device");
        QTest::newRow("integration time") << false << QByteArray("CAP07");
        QTest::newRow("averaging") << true << QByteArray("CAP08");
    }
    void referenceInvalidatedFromTheCache()
    {
        QFETCH(bool, averaging);
        QFETCH(QByteArray, device);
        const QString serial = QString::fromLatin1(device);
        simulate({.veltrix = device + ":VX-2048"});
        ScriptedModal modal;
        auto w = bringUp();
        button(*w, kReference)->click();
        button(*w, kDark)->click();
        const DeviceProfile before = w->currentDeviceProfile();
        const QByteArray file = readTestFile(before.referencePath);
        QVERIFY(before.hasReference && stored(before).hasReference);

        QSignalSpy applied(w.get(), averaging ? SIGNAL(averagingTimeChanged(QString, int))
                                              : SIGNAL(integrationTimeChanged(QString, double)));
        w->clickMeasureButton();
        if (averaging)
            emit w->quickBar()->averagingTimeChanged(serial, 3);
        else
            emit w->quickBar()->integrationTimeChanged(serial, 20);
        QCOMPARE(w->pendingCommandPackets().size(), 1);
        QVERIFY(SignalWait::forCount(applied, 1, 10000));

        const DeviceEntry entry = w->devices().value(serial);
        QCOMPARE(entry.referenceStatus, QStringLiteral("失效"));
        QVERIFY(entry.info.reference_data.isEmpty());
        QCOMPARE(entry.darkStatus, QStringLiteral("已采集"));
        QCOMPARE(barStatus(*w, kReference), QStringLiteral("失效"));
        QVERIFY(!entry.profile.hasReference);
        QVERIFY(!w->currentDeviceProfile().hasReference);
        const StoredProfile s = stored(before);
        QVERIFY(!s.hasReference);
        QVERIFY(s.hasDark);
        QCOMPARE(readTestFile(before.referencePath), file);
        // A queued change leaves the profile's settings alone.
        QCOMPARE(w->currentDeviceProfile().integrationTimeMs, before.integrationTimeMs);
        QCOMPARE(w->currentDeviceProfile().averaging, before.averaging);
        QCOMPARE(s.integrationTimeMs, before.integrationTimeMs);
        QCOMPARE(s.averaging, before.averaging);
        QCOMPARE(entry.info.integration_time, averaging ? before.integrationTimeMs : 20.0);
        QCOMPARE(entry.info.averaging, averaging ? 3 : before.averaging);

        w->clickMeasureButton();
        QVERIFY(SignalWait::waitUntil([&] { return idle(*w); }, 10000));
        QVERIFY(!stored(before).hasReference);

        w.reset();
        auto again = bringUp();
        const DeviceEntry restored = again->devices().value(serial);
        QCOMPARE(restored.info.integration_time, before.integrationTimeMs);
        QCOMPARE(restored.info.averaging, before.averaging);
        QCOMPARE(restored.referenceStatus, QStringLiteral("已采集"));
        QVERIFY(again->currentDeviceProfile().hasReference);
        QCOMPARE(modal.count(), 0);
    }

    // A queued integration time is applied between two frames: until the
    // first frame taken with it arrives, the latest frame is one of the old
    // time and must not become a dark or reference recorded with the new
    // one. The button pressed in that gap is refused; pressed once the new
    // frame is in, it takes that frame.
    void captureBetweenAnIntegrationChangeAndItsFrame_data() { addKindRows(); }
    void captureBetweenAnIntegrationChangeAndItsFrame()
    {
        QFETCH(Kind, kind);
        QFETCH(QByteArray, device);
        const QString serial = QString::fromLatin1(device) + QStringLiteral("9");
        simulate({.veltrix = device + "9:VX-2048"});
        ScriptedModal modal;
        auto w = bringUp();
        QSignalSpy frames(w.get(), &MainWindow::updateData);
        w->clickMeasureButton();
        QVERIFY(SignalWait::forCount(frames, 1, 10000));
        QCOMPARE(w->devices().value(serial).info.spectrum_data.size(), 2048);

        // The operator presses the button right after the change was applied
        // (the next frame takes 300 ms more).
        bool pressed = false;
        connect(w.get(), &MainWindow::integrationTimeChanged, this, [&] {
            QTimer::singleShot(0, this, [&] {
                const int shown = frames.count();
                button(*w, kind)->click();
                pressed = frames.count() == shown;
            });
        });
        emit w->quickBar()->integrationTimeChanged(serial, 300);
        QVERIFY(SignalWait::waitUntil([&] { return pressed; }, 10000));
        const QString name = QString::fromUtf8(what(kind));
        QCOMPARE(w->devices().value(serial).info.integration_time, 300.0);
        QVERIFY(data(w->devices().value(serial).info, kind).isEmpty());
        QVERIFY(!QFile::exists(filePath(w->currentDeviceProfile(), kind)));
        QVERIFY(!hasFlag(w->currentDeviceProfile(), kind));
        QVERIFY(runtimeLog(*w).contains(QStringLiteral("[系统] 未发现光谱数据")));
        QCOMPARE(toastTitle(*w), QStringLiteral("%1采集失败").arg(name));

        // The first frame taken at 300 ms.
        QVERIFY(SignalWait::waitUntil([&] {
            return !frames.isEmpty()
                && frames.last().at(0).value<SpectrumCommon::device_info>().integration_time == 300.0;
        }, 10000));
        const QList<double> latest = w->devices().value(serial).info.spectrum_data;
        QCOMPARE(latest.size(), 2048);
        button(*w, kind)->click();
        const DeviceEntry entry = w->devices().value(serial);
        QCOMPARE(data(entry.info, kind), latest);
        QCOMPARE(dataTime(entry.info, kind), 300.0);
        QCOMPARE(status(entry, kind), QStringLiteral("已采集"));
        QVERIFY(readTestFile(filePath(w->currentDeviceProfile(), kind)).startsWith("\xEF\xBB\xBFintegration_time,300.000\n"));
        w->clickMeasureButton();
        QVERIFY(SignalWait::waitUntil([&] { return idle(*w); }, 10000));
        QVERIFY(noBoxButSaturation(modal));
    }

    // The white-reference button pressed while the dark still waits for its
    // frame (the wait keeps the window responsive): each keeps the raw frame
    // of its own request, and the dark is never the frame taken for the
    // white reference after it.
    void captureDuringAnotherCaptureKeepsItsOwnFrame()
    {
        const QString serial = QStringLiteral("NEST01");
        simulate({.veltrix = "NEST01:VX-2048"});
        ScriptedModal modal;
        auto w = bringUp();
        emit w->quickBar()->integrationTimeChanged(serial, 200);   // each frame takes 200 ms
        QCOMPARE(w->devices().value(serial).info.integration_time, 200.0);
        QSignalSpy raw(w.get(), &MainWindow::reqDataProcess);   // every raw frame, in arrival order
        bool nested = false;
        QTimer::singleShot(50, w.get(), [&] {
            nested = true;
            button(*w, kReference)->click();
        });
        button(*w, kDark)->click();
        QVERIFY(nested);
        QVERIFY(raw.count() >= 2);
        const auto darkFrame = raw.at(0).at(0).value<SpectrumCommon::device_info>();
        const auto referenceFrame = raw.at(1).at(0).value<SpectrumCommon::device_info>();
        QVERIFY(darkFrame.request_id < referenceFrame.request_id);
        QVERIFY(darkFrame.spectrum_data != referenceFrame.spectrum_data);

        const DeviceEntry entry = w->devices().value(serial);
        QCOMPARE(entry.info.reference_data, referenceFrame.spectrum_data);
        QCOMPARE(entry.info.dark_data, darkFrame.spectrum_data);
        QCOMPARE(readTestFile(filePath(w->currentDeviceProfile(), kDark)),
                 expectedFile(200.0, entry.info.wavelengths, darkFrame.spectrum_data));
        QCOMPARE(status(entry, kDark), QStringLiteral("已采集"));
        QCOMPARE(status(entry, kReference), QStringLiteral("已采集"));
        QVERIFY(idle(*w));
        QVERIFY(noBoxButSaturation(modal));
    }

    // A continuous run started while a capture waits for its frames (the
    // window stays responsive), or right after it, goes on: the capture's
    // single-shot frames, finished after the run began, neither end the run
    // nor count in it.
    void runStartedAroundACaptureGoesOn_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<bool>("duringWait");
        QTest::newRow("dark, during its wait") << kDark << true;
        QTest::newRow("dark, right after") << kDark << false;
        QTest::newRow("reference, during its wait") << kReference << true;
        QTest::newRow("reference, right after") << kReference << false;
    }
    void runStartedAroundACaptureGoesOn()
    {
        QFETCH(Kind, kind);
        QFETCH(bool, duringWait);
        const QString serial = QStringLiteral("RUNCAP");
        simulate({.veltrix = "RUNCAP:VX-2048"});
        ScriptedModal modal;
        auto w = bringUp();
        emit w->quickBar()->integrationTimeChanged(serial, 100);
        QToolButton *measure = w->findChild<QToolButton *>(QStringLiteral("toolButtonMeasure"));
        QSignalSpy frames(w.get(), &MainWindow::updateData);
        bool pressed = false;
        if (duringWait) {
            QTimer::singleShot(30, w.get(), [&] {
                pressed = true;
                measure->click();
            });
        }
        button(*w, kind)->click();
        if (!duringWait) {
            pressed = true;
            measure->click();
        }
        QVERIFY(pressed);
        QCOMPARE(status(w->devices().value(serial), kind), QStringLiteral("已采集"));
        QCOMPARE(w->measureStatusValue(), int(SpectrumCommon::MS_RUNNING));

        const int before = frames.count();
        QVERIFY(SignalWait::waitUntil([&] { return w->measureCount() >= 3; }, 10000));
        QCOMPARE(w->measureStatusValue(), int(SpectrumCommon::MS_RUNNING));
        QVERIFY(frames.count() >= before + 3);
        measure->click();
        QVERIFY(SignalWait::waitUntil([&] { return idle(*w); }, 10000));
        QCOMPARE(button(*w, kind)->isEnabled(), true);
        QVERIFY(noBoxButSaturation(modal));
        emit w->quickBar()->integrationTimeChanged(serial, 10);
    }
};

ORV_TEST_MAIN(TestReferenceCapture)
#include "tst_referencecapture.moc"
