#include "mainwindow/MainWindow.h"
#include "spectrometer/SpectrumDeviceManage.h"
#include "spectrum/SpectrometerQuickSettingsBar.h"
#include "tests/support/FakeSpectrometerBackend.h"
#include "tests/support/MainWindowFixture.h"
#include "tests/support/ScriptedModal.h"
#include "tests/support/SignalWait.h"
#include "tests/support/TestMain.h"

#include <QElapsedTimer>
#include <QSignalSpy>

#include <memory>

// The acquisition loop's time-outs through the real main window over an
// acquisition manager given to it, whose backend is the in-process fake: a
// device that stops answering is marked offline by the watchdog after the
// larger of its minimum and 2 x averaging x integration time plus the
// margin, and a dark capture gives up after its own wait. The time-outs are
// the window's options, shortened; the rules are the program's.
namespace {

using namespace MainWindowFixture;

const QString kSerial = QStringLiteral("FK0001");

struct Rig {
    std::shared_ptr<FakeBackendState> state = std::make_shared<FakeBackendState>();
    MainWindow::Options options = shortTimeouts();
    std::unique_ptr<MainWindow> window;

    explicit Rig(int watchdogMinimumMs = 1000)
    {
        options.timeouts.watchdogMinimumMs = watchdogMinimumMs;
        state->devices = {FakeBackendState::device(kSerial, 16)};
        const std::shared_ptr<FakeBackendState> shared = state;
        options.makeDeviceManager = [shared] { return new SpectrumDeviceManage(std::make_unique<FakeBackend>(shared)); };
        window = bringUp(options);
    }
    ~Rig()
    {
        // Reads blocked in the fake end, so the manager stops at once.
        state->released = 1;
        window.reset();
    }
};

} // namespace

class TestAcquisitionTimeouts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { registerSpectrumMetaTypes(); }

    // The watchdog's time-out is the larger of its minimum and
    // 2 x averaging x integration time + the margin.
    void watchdogMarksASilentDeviceOffline_data()
    {
        QTest::addColumn<double>("integrationMs");
        QTest::addColumn<int>("averaging");
        QTest::addColumn<int>("timeoutMs");
        QTest::newRow("the minimum") << 10.0 << 1 << 1000;
        QTest::newRow("a slow frame") << 250.0 << 2 << 1500;
    }

    void watchdogMarksASilentDeviceOffline()
    {
        QFETCH(double, integrationMs);
        QFETCH(int, averaging);
        QFETCH(int, timeoutMs);
        ScriptedModal modal;
        Rig rig;
        MainWindow &w = *rig.window;
        QVERIFY(w.activeDeviceInfo());
        emit w.quickBar()->averagingTimeChanged(kSerial, averaging);
        emit w.quickBar()->integrationTimeChanged(kSerial, integrationMs);
        QCOMPARE(w.activeDeviceInfo()->integration_time, integrationMs);
        rig.state->readMode = FakeRead::BlockCancellable;

        QSignalSpy offline(&w, &MainWindow::deviceStatusChanged);
        QElapsedTimer clock;
        clock.start();
        w.clickMeasureButton();
        QVERIFY(SignalWait::waitUntil([&] { return offline.count() == 1; }, timeoutMs + 5000));
        const qint64 waited = clock.elapsed();
        QVERIFY2(waited > timeoutMs - rig.options.timeouts.watchdogTickMs && waited < timeoutMs + 2000,
                 qPrintable(QString::number(waited)));
        QVERIFY(idle(w));
        QCOMPARE(countLines(w, QStringLiteral("[%1]设备已离线").arg(kSerial)), 1);
        QCOMPARE(modal.count(), 1);
        QCOMPARE(modal.last().title, QStringLiteral("光谱仪连接中断"));
    }

    // A dark capture while idle waits for its own frame as long as the
    // capture's minimum (here 800 ms), then gives up and says so. (The
    // watchdog waits longer here, so it stays out of the way.)
    void darkCaptureGivesUpAfterItsWait()
    {
        ScriptedModal modal;
        Rig rig(10000);
        MainWindow &w = *rig.window;
        rig.state->readMode = FakeRead::BlockCancellable;
        QElapsedTimer clock;
        clock.start();
        press(w, "toolButtonMeasureDark");
        const qint64 waited = clock.elapsed();
        const int wait = rig.options.timeouts.captureWaitMinimumMs;
        QVERIFY2(waited >= wait - 50 && waited < wait + 2000, qPrintable(QString::number(waited)));
        QCOMPARE(countLines(w, QStringLiteral("[%1] 暗背景采集超时,未获取到光谱数据").arg(kSerial)), 1);
        QCOMPARE(w.devices().value(kSerial).darkStatus, CaptureStatus::notCaptured());
        QCOMPARE(modal.count(), 0);
    }
};

ORV_TEST_MAIN(TestAcquisitionTimeouts)
#include "tst_acquisitiontimeouts.moc"
