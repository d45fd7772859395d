/*
 * Data-driven Qt Test cases that check screen fitting of a window, the serial shown in the status
 * bar, a relative float comparison, and the clamping and mapping done when a spectrometer is
 * registered. Each `_data` slot builds a table of rows, and the slot of the same name fetches one
 * row at a time and checks the free or static function under test. Most rows carry a worked
 * expectation, so the tables double as examples of each function's arithmetic. The tests share no
 * state beyond the Qt Test runner started by the macro at the end.
 */
#include "mainwindow/DeviceRegistration.h"
#include "tests/support/TestMain.h"
#include "mainwindow/WindowFitting.h"

#include <cmath>
#include <limits>

// Screen fitting, the serial shown in the status bar, the relative number
// comparison, and the arithmetic of registering a spectrometer.
class TestWindowFitting : public QObject
{
    Q_OBJECT
private slots:
    void fittedGeometry_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QPoint>("topLeft");
        // Each row expects the size centred in the available rectangle, e.g. (800-752)/2 = 24 and
        // (600-540)/2 = 30.
        QTest::newRow("800x600") << QRect(0, 0, 800, 600) << QSize(752, 540) << QSize(720, 480) << QPoint(24, 30);
        // Odd leftovers round down: (768-691)/2 = 38.5 gives 38.
        QTest::newRow("1366x768") << QRect(0, 0, 1366, 768) << QSize(1284, 691) << QSize(720, 480)
                                  << QPoint(41, 38);
        // The size stops at 1800x960 here even though the screen is larger; the no-screen case
        // below expects the same cap.
        QTest::newRow("1920x1080") << QRect(0, 0, 1920, 1080) << QSize(1800, 960) << QSize(720, 480)
                                   << QPoint(60, 60);
        // On a screen smaller than the fitted window, the minimum drops to the window size and the
        // top-left goes negative, (300-320)/2 = -10, rather than shrinking below 320x240.
        QTest::newRow("300x200") << QRect(0, 0, 300, 200) << QSize(320, 240) << QSize(320, 240)
                                 << QPoint(-10, -20);
        // The centring offset is added to the screen's own origin: 1920 + (1600-1504)/2 = 1968 and
        // 40 + (960-864)/2 = 88.
        QTest::newRow("offset screen") << QRect(1920, 40, 1600, 960) << QSize(1504, 864) << QSize(720, 480)
                                       << QPoint(1968, 88);
    }
    void fittedGeometry()
    {
        QFETCH(QRect, available);
        QFETCH(QSize, size);
        QFETCH(QSize, minimum);
        QFETCH(QPoint, topLeft);
        // The second argument says a screen is known; every row passes true, so every row expects
        // a move.
        const FittedGeometry g = computeFittedGeometry(available, true);
        QCOMPARE(g.size, size);
        QCOMPARE(g.minimumSize, minimum);
        QVERIFY(g.move);
        QCOMPARE(g.topLeft, topLeft);
    }

    void withoutScreenTheWindowKeepsItsPlace()
    {
        // With no screen, the default size and minimum are still produced, but the window is not
        // moved.
        const FittedGeometry g = computeFittedGeometry(QRect(), false);
        QCOMPARE(g.size, QSize(1800, 960));
        QCOMPARE(g.minimumSize, QSize(720, 480));
        QVERIFY(!g.move);
    }

    void showFittedShowsAndLeavesMinimised()
    {
        QWidget w;
        // Starting minimised checks that showing clears the minimised state rather than leaving
        // the window hidden in the taskbar.
        w.setWindowState(Qt::WindowMinimized);
        showWindowFittedToScreen(&w);
        QVERIFY(w.isVisible());
        QVERIFY(!(w.windowState() & Qt::WindowMinimized));
        QVERIFY(w.minimumWidth() <= w.width());
        // A null widget must be tolerated without crashing; nothing is checked afterwards.
        showWindowFittedToScreen(nullptr);   // ignored
    }

    void normalizeSerial_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("shown");
        // Blanks are trimmed before a leading "cm" is stripped, in any letter case.
        QTest::newRow("blanks and cm") << " cm123 " << "123";
        QTest::newRow("CM") << "CM123" << "123";
        QTest::newRow("cm1") << "cm1" << "1";
        // The prefix is kept when stripping it would leave an empty serial.
        QTest::newRow("only CM") << "CM" << "CM";
        // Only the "cm" prefix is removed; other leading letters stay.
        QTest::newRow("other letters") << "XY12" << "XY12";
        QTest::newRow("trimmed") << "  ab " << "ab";
        QTest::newRow("mixed case") << "cM9" << "9";
    }
    void normalizeSerial()
    {
        QFETCH(QString, serial);
        QFETCH(QString, shown);
        QCOMPARE(normalizeSerialKey(serial), shown);
    }

    void fuzzyEqual_data()
    {
        QTest::addColumn<float>("a");
        QTest::addColumn<float>("b");
        QTest::addColumn<int>("digits");
        QTest::addColumn<bool>("equal");
        // The comparison is relative to the given number of digits: 0.5 in 100 passes at 2 digits,
        // 2 in 100 does not.
        QTest::newRow("close") << 100.0f << 100.5f << 2 << true;
        QTest::newRow("far") << 100.0f << 102.0f << 2 << false;
        QTest::newRow("zeros") << 0.0f << 0.0f << 2 << true;
        // A zero against a tiny nonzero value is unequal, so there is no absolute tolerance near
        // zero.
        QTest::newRow("zero and tiny") << 0.0f << 1e-9f << 2 << false;
        QTest::newRow("negative") << -100.0f << -100.5f << 2 << true;
        // Five digits are enough for a 0.002 nm difference at 400 nm to count as equal.
        QTest::newRow("wavelength") << 400.0f << 400.002f << 5 << true;
    }
    void fuzzyEqual()
    {
        QFETCH(float, a);
        QFETCH(float, b);
        QFETCH(int, digits);
        QFETCH(bool, equal);
        QCOMPARE(::fuzzyEqual(a, b, digits), equal);
    }

    void clamps()
    {
        // Averaging is held to 1..255 and smoothing to 0..200, as the five checks show at both
        // ends.
        QCOMPARE(DeviceRegistration::clampAveraging(0), 1);
        QCOMPARE(DeviceRegistration::clampAveraging(300), 255);
        QCOMPARE(DeviceRegistration::clampAveraging(7), 7);
        QCOMPARE(DeviceRegistration::clampSmoothing(-1), 0);
        QCOMPARE(DeviceRegistration::clampSmoothing(500), 200);
    }

    // Seeding from the experiment: the experiment's time or the device's
    // own, bounded by the limits; a larger minimum when averaging.
    void seedFromExperiment_data()
    {
        QTest::addColumn<double>("experimentTime");
        QTest::addColumn<int>("averaging");
        QTest::addColumn<double>("deviceTime");
        QTest::addColumn<double>("deviceMin");
        QTest::addColumn<double>("deviceMax");
        QTest::addColumn<double>("minWithAveraging");
        QTest::addColumn<double>("time");
        QTest::addColumn<double>("minimum");
        // A positive experiment time replaces the device's own time; a zero one keeps it, as the
        // next row shows.
        QTest::newRow("experiment time") << 20.0 << 1 << 10.0 << 1.0 << 1000.0 << 0.0 << 20.0 << 1.0;
        QTest::newRow("device's own") << 0.0 << 1 << 12.0 << 1.0 << 1000.0 << 0.0 << 12.0 << 1.0;
        // Out-of-range times are pulled into [min, max]: 0.5 becomes the minimum 3.0 and 5000
        // becomes the maximum 1000.
        QTest::newRow("raised to minimum") << 0.5 << 1 << 10.0 << 3.0 << 1000.0 << 0.0 << 3.0 << 3.0;
        QTest::newRow("lowered to maximum") << 5000.0 << 1 << 10.0 << 1.0 << 1000.0 << 0.0 << 1000.0 << 1.0;
        // With averaging above 1, the larger averaging minimum 5.0 becomes the minimum and lifts
        // the time 2.0 to 5.0; the maximum 0 leaves no upper bound.
        QTest::newRow("averaging minimum") << 2.0 << 2 << 10.0 << 1.0 << 0.0 << 5.0 << 5.0 << 5.0;
        // With averaging 1 the averaging minimum is ignored, so 2.0 stays and the minimum stays
        // 1.0.
        QTest::newRow("no averaging, no raise") << 2.0 << 1 << 10.0 << 1.0 << 0.0 << 5.0 << 2.0 << 1.0;
    }
    void seedFromExperiment()
    {
        QFETCH(double, experimentTime);
        QFETCH(int, averaging);
        QFETCH(double, deviceTime);
        QFETCH(double, deviceMin);
        QFETCH(double, deviceMax);
        QFETCH(double, minWithAveraging);
        QFETCH(double, time);
        QFETCH(double, minimum);
        SpectrumCommon::device_info info;
        info.vendor = QStringLiteral("veltrix");
        info.serial_number = QStringLiteral("T1");
        info.integration_time = deviceTime;
        info.min_integration_time = deviceMin;
        info.max_integration_time = deviceMax;
        info.min_averaging_integration_time = minWithAveraging;
        ExperimentSettings experiment;
        experiment.integrationTime = experimentTime;
        experiment.averaging = averaging;
        // Smoothing 500 is deliberately out of range so every row also checks the clamp to 200.
        experiment.smoothing = 500;
        const IntegrationTimeLimits limits =
            DeviceRegistration::seedFromExperiment(info, experiment, IntegrationTimeLimitRules());
        // Default-constructed rules are expected to produce the "default" label.
        QCOMPARE(limits.ruleLabel, QStringLiteral("default"));
        QCOMPARE(info.integration_time, time);
        QCOMPARE(info.min_integration_time, minimum);
        QCOMPARE(info.averaging, averaging);
        QCOMPARE(info.smoothing, 200);
    }

    void profileSettingsOverride()
    {
        SpectrumCommon::device_info info;
        info.min_integration_time = 2.0;
        info.max_integration_time = 1000.0;
        DeviceProfile profile;
        profile.integrationTimeMs = 5000.0;
        profile.averaging = 0;
        profile.smoothing = 999;
        // The profile values are applied through the same clamps: 5000 to the maximum 1000,
        // averaging 0 to 1, smoothing 999 to 200.
        DeviceRegistration::applyProfileSettings(info, profile);
        QCOMPARE(info.integration_time, 1000.0);
        QCOMPARE(info.averaging, 1);
        QCOMPARE(info.smoothing, 200);

        profile.integrationTimeMs = 0.5;   // below the minimum
        // A maximum of 0 disables only the upper bound; the minimum 2.0 still raises 0.5.
        info.max_integration_time = 0;     // no upper limit
        DeviceRegistration::applyProfileSettings(info, profile);
        QCOMPARE(info.integration_time, 2.0);
    }

    void deviceDescription()
    {
        SpectrumCommon::device_info info;
        info.vendor = QStringLiteral("veltrix");
        info.serial_number = QStringLiteral("VX1");
        info.model = QStringLiteral("VX-2048");
        info.wavelengths = {400, 401, 402};
        info.integration_time = 12;
        info.min_integration_time = 1;
        info.max_integration_time = 60000;
        info.averaging = 3;
        info.tec_control_supported = true;
        info.electric_dark_supported = true;
        info.full_scale_counts = 4095;
        // Fields are copied into the profile-store description, with the serial used as both keys
        // and the vendor as both vendor fields.
        const SpectrometerDeviceInfo d = DeviceRegistration::describeForProfileStore(info);
        QCOMPARE(d.vendor, info.vendor);
        QCOMPARE(d.vendorName, info.vendor);
        QCOMPARE(d.key, info.serial_number);
        QCOMPARE(d.nativeKey, info.serial_number);
        QCOMPARE(d.wavelengthsNm, info.wavelengths);
        QCOMPARE(d.scansToAverage, 3);
        QVERIFY(d.tecControlSupported);
        // Temperature reading is expected false because the test never sets it on the device info.
        QVERIFY(!d.temperatureReadSupported);
        QVERIFY(d.electricDarkSupported);
        QCOMPARE(d.fullScaleCounts, 4095.0);
        // The averaging maximum matches the upper bound of the averaging clamp.
        QCOMPARE(d.averagingMax, 255);
    }

    void chooseSerial_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("chosen");
        // When the dialog is cancelled, the stored serial is kept only if it is among the found
        // ones; otherwise the first found serial, here "A", is chosen.
        QTest::newRow("cancelled, stored found") << "B" << false << "" << "B";
        QTest::newRow("cancelled, stored absent") << "Z" << false << "" << "A";
        QTest::newRow("cancelled, none stored") << "" << false << "" << "A";
        // An accepted dialog with a selection takes that selection over the stored serial.
        QTest::newRow("accepted") << "A" << true << "B" << "B";
        // An accepted dialog with nothing selected falls back to the stored serial.
        QTest::newRow("accepted empty") << "B" << true << "" << "B";
    }
    void chooseSerial()
    {
        QFETCH(QString, stored);
        QFETCH(bool, accepted);
        QFETCH(QString, selected);
        QFETCH(QString, chosen);
        QCOMPARE(DeviceRegistration::chooseSerial({QStringLiteral("A"), QStringLiteral("B")}, stored, accepted,
                                                  selected),
                 chosen);
    }
};

// Expands to the test program's entry point for this class; the moc include follows because
// Q_OBJECT is declared in this file.
ORV_TEST_MAIN(TestWindowFitting)
#include "tst_windowfitting.moc"
