#include "dialogs/OrvantaPlot.h"
#include "mainwindow/MainWindow.h"
#include "processing/CalibrationFile.h"
#include "processing/RadiometricCalibration.h"
#include "processing/SpectrumMath.h"
#include "processing/calibration/InformationTableView.h"
#include "processing/calibration/RadiometricCalibrationForm.h"
#include "processing/calibration/RadiometricCalibrationInfoForm.h"
#include "spectrometer/DeviceProfileStore.h"
#include "spectrometer/ProfileFileIo.h"
#include "tests/support/MainWindowFixture.h"
#include "tests/support/ScriptedModal.h"
#include "tests/support/SignalWait.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"
#include "tests/support/TestSandbox.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTableWidget>
#include <QToolButton>

#include <dlfcn.h>

#include <cmath>
#include <memory>

// A radiometric calibration from start to end, as an operator does it: the
// real main window over the real acquisition manager and the simulated
// driver library, whose spectrometer sees the simulated standard lamp
// through its known responsivity. Dark (lamp covered) and S0 (lamp on) are
// captured on the calibration page from the window's single frames, the
// coefficients computed and saved; the window then gives them to the
// spectrometer, and the optical-power spectrum of the same lamp, processed
// as every frame is, reproduces the lamp file. The information page shows
// the saved coefficients and, once it exists, the detail of a later save.
namespace {

const QString kSerial = QStringLiteral("CAL001");
// Bright enough at 400 nm for a deviation well below 1 %, and below full
// scale at the lamp's brightest pixel (about 2220 counts/ms).
constexpr double kIntegrationMs = 25.0;
constexpr int kAveraging = 64;


QToolButton *button(QWidget &w, const char *name)
{
    return w.findChild<QToolButton *>(QLatin1String(name));
}

bool idle(MainWindow &w) { return w.measureStatusValue() == SpectrumCommon::MS_IDLE; }

// One single frame through the window; its request, once the page has that
// very frame and the window is idle again (0 when not). The page takes its
// frames straight from the acquisition thread, so a frame asked for before
// the light changed may still reach it after the window is done with it:
// only the frame of this measurement counts.
quint64 singleFrame(MainWindow &w, RadiometricCalibrationForm &page)
{
    QSignalSpy seen(&page, &RadiometricCalibrationForm::updatePlot);
    w.clickMeasureSingleButton();
    const quint64 request = w.lastSpectrumRequestId();
    const auto pageHasIt = [&] {
        for (const QList<QVariant> &args : seen) {
            if (args.at(0).value<SpectrumCommon::device_info>().request_id == request)
                return true;
        }
        return false;
    };
    return request != 0 && SignalWait::waitUntil([&] { return pageHasIt() && idle(w); }, 15000) ? request : 0;
}

void screenshot(MainWindow &w, const QString &name)
{
    const QString dir = qEnvironmentVariable("ORVANTA_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    w.grab().save(QDir(dir).filePath(name));
}

} // namespace

class TestRadiometricCalibrationFlow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        qputenv("ORVANTA_SIM_VELTRIX_DEVICES", kSerial.toLatin1() + ":VX-2048");
        qunsetenv("ORVANTA_SIM_VELTRIX_FAULTS");
        qunsetenv("ORVANTA_SIM_VELTRIX_SOURCE");
        qunsetenv("ORVANTA_SIM_VELTRIX_CONFIG");
    }

    void calibrateAgainstTheStandardLamp()
    {
        ScriptedModal modal;
        QVERIFY(MainWindowFixture::setLight(kSerial, "stdlamp"));
        MainWindow w;
        w.initDevice(nullptr, nullptr);
        w.resize(1500, 900);
        QVERIFY(w.activeDeviceInfo());
        QCOMPARE(w.currentSerialNumber(), kSerial);
        w.onIntegrationTimeChanged(kSerial, kIntegrationMs);
        w.onAveragingTimeChanged(kSerial, kAveraging);
        QCOMPARE(w.activeDeviceInfo()->integration_time, kIntegrationMs);
        QCOMPARE(w.activeDeviceInfo()->averaging, kAveraging);
        QVERIFY(!w.hasRadiometricCalibration());

        // The page, for the active spectrometer, aimed at its profile's file.
        button(w, "toolButtonRadiometricCalibration")->click();
        auto *page = w.findChild<RadiometricCalibrationForm *>();
        QVERIFY(page);
        QCOMPARE(page->serialNumber(), kSerial);
        QCOMPARE(page->calibrationFilePath(), w.currentDeviceProfile().calibrationPath);
        QCOMPARE(page->currentIntegrationTime(), kIntegrationMs);
        QCOMPARE(page->wavelengths(), w.activeDeviceInfo()->wavelengths);

        // The simulated standard lamp's table, as shipped beside the program.
        modal.answerPath(QCoreApplication::applicationDirPath() + QStringLiteral("/lamps/standard_lamp_3000K.txt"));
        button(*page, "toolButtonRadiometricCalibrationImportLampFile")->click();
        QCOMPARE(page->lampTable().size(), 71);
        QCOMPARE(page->lampTableWidget()->rowCount(), 71);

        // Dark with the lamp covered, on the page and in the window.
        QVERIFY(MainWindowFixture::setLight(kSerial, "dark"));
        QVERIFY(singleFrame(w, *page));
        button(*page, "toolButtonRadiometricCalibrationDark")->click();
        QCOMPARE(page->darkSpectrum().size(), 2048);
        button(w, "toolButtonMeasureDark")->click();
        QCOMPARE(w.devices().value(kSerial).darkStatus, QStringLiteral("已采集"));

        // S0 with the lamp on, then the coefficients.
        QVERIFY(MainWindowFixture::setLight(kSerial, "stdlamp"));
        QVERIFY(singleFrame(w, *page));
        button(*page, "toolButtonRadiometricCalibrationSaveS0")->click();
        button(*page, "toolButtonRadiometricCalibrationMake")->click();
        const QString log = w.runtimeLogView()->toPlainText();
        QVERIFY2(log.contains(QStringLiteral("辐射校准已完成")), qPrintable(log));
        QCOMPARE(page->coefficients().size(), 2048);
        QCOMPARE(modal.count(ModalUi::Kind::Warning), 0);

        // Save: the file in the device's profile folder, the coefficients on
        // the spectrometer, the profile marked calibrated.
        button(*page, "toolButtonRadiometricCalibrationSave")->click();
        QCOMPARE(modal.last().title, QStringLiteral("辐射定标"));
        CalibrationCoefficients stored;
        QVERIFY(loadCalibrationCalFile(w.currentDeviceProfile().calibrationPath, &stored));
        QCOMPARE(stored, page->coefficients());
        QCOMPARE(w.devices().value(kSerial).info.calibration_coefficients, stored.values());
        QVERIFY(w.hasRadiometricCalibration());
        QVERIFY(w.currentDeviceProfile().hasCalibration);
        ProfileFileIo::IniReader ini(w.currentDeviceProfile().profileIniPath);
        bool flag = false;
        ProfileFileIo::readBool(ini, QStringLiteral("Data/hasCalibration"), &flag);
        QVERIFY(flag);

        // The same lamp measured again comes out as the lamp file says,
        // within 1 %, at every pixel over the lamp's range (the file between
        // its points as the calibration reads it, a spline on 0.01 nm).
        QSignalSpy processed(&w, &MainWindow::updateData);
        const quint64 request = singleFrame(w, *page);
        QVERIFY(request);
        SpectrumCommon::device_info frame;
        QVERIFY(SignalWait::waitUntil(
            [&] {
                for (const QList<QVariant> &args : processed) {
                    if (args.at(0).value<SpectrumCommon::device_info>().request_id == request)
                        frame = args.at(0).value<SpectrumCommon::device_info>();
                }
                return frame.request_id == request;
            },
            5000));
        QCOMPARE(frame.power_data.size(), 2048);
        const QMap<double, double> lampGrid = resampleCubicSpline(page->lampTable(), 0.01);
        const QList<double> gridNm = lampGrid.keys();
        const QList<double> gridValue = lampGrid.values();
        double worst = 0;
        double worstNm = 0;
        int compared = 0;
        for (qsizetype i = 0; i < frame.wavelengths.size(); ++i) {
            const double nm = frame.wavelengths[i];
            if (nm < page->lampTable().firstKey() || nm > page->lampTable().lastKey())
                continue;
            const double lamp = gridValue[nearestWavelengthIndex(gridNm.constData(), int(gridNm.size()), nm)];
            const double error = std::abs(frame.power_data[i] / lamp - 1.0);
            ++compared;
            if (error > worst) {
                worst = error;
                worstNm = nm;
            }
        }
        QVERIFY(compared > 1500);
        qInfo("largest deviation from the lamp file over %d pixels: %.3f %% at %.1f nm", compared, worst * 100,
              worstNm);
        QVERIFY2(worst < 0.01, qPrintable(QStringLiteral("%1 % at %2 nm").arg(worst * 100).arg(worstNm)));
        screenshot(w, QStringLiteral("calibration-page.png"));

        // The information page: the saved file, one row per pixel.
        modal.clear();
        button(w, "toolButtonRadiometricCalibration")->menu()->actions().first()->trigger();
        auto *info = w.findChild<RadiometricCalibrationInfoForm *>();
        QVERIFY(info);
        QCOMPARE(info->model()->rowCount(), 2048);
        const double nm600 = frame.wavelengths[1000];
        const int row = int(stored.keys().indexOf(nm600));
        QCOMPARE(info->model()->text(row, 4), calibrationCoefficientText(stored.value(nm600)));
        QCOMPARE(info->plottedWavelengths().size(), 2048);
        QVERIFY(w.runtimeLogView()->toPlainText().contains(QStringLiteral("已加载辐射定标系数")));
        screenshot(w, QStringLiteral("calibration-info-page.png"));

        // A later save, over the file (Yes), shows its detail there at once.
        button(w, "toolButtonRadiometricCalibration")->click();
        modal.answerButton(QMessageBox::Yes);
        button(*page, "toolButtonRadiometricCalibrationSave")->click();
        QCOMPARE(info->model()->rowCount(), 2048);
        QCOMPARE(info->model()->text(row, 1),
                 QString::number(page->calibratingParams().value(nm600).dark, 'f', 0));
        QCOMPARE(info->model()->text(row, 3),
                 QString::number(page->calibratingParams().value(nm600).lamp, 'e', 4));
    }

    // A page opened for one spectrometer ignores the integration time the
    // window announces for another, and a run saved for another serial does
    // not reach the active spectrometer.
    void otherSerialsChangeNothing()
    {
        ScriptedModal modal;
        QVERIFY(MainWindowFixture::setLight(kSerial, "stdlamp"));
        MainWindow w;
        w.initDevice(nullptr, nullptr);
        button(w, "toolButtonRadiometricCalibration")->click();
        auto *page = w.findChild<RadiometricCalibrationForm *>();
        QVERIFY(page);
        const double before = page->currentIntegrationTime();
        emit w.integrationTimeChanged(QStringLiteral("OTHER"), before + 5);
        QCOMPARE(page->currentIntegrationTime(), before);
        const QList<double> coefficients = w.devices().value(kSerial).info.calibration_coefficients;
        const QDateTime updated = w.currentDeviceProfile().calibrationUpdatedAtUtc;
        w.onRadiometricCalibrationChanged(QStringLiteral("OTHER"), {{400, 1}});
        QCOMPARE(w.devices().value(kSerial).info.calibration_coefficients, coefficients);
        QCOMPARE(w.currentDeviceProfile().calibrationUpdatedAtUtc, updated);
    }

    // The legacy import on the 2048-pixel VX-2048: a file of another pixel
    // count, or of the same count at wavelengths 150 nm away, is refused
    // before anything is copied, and the spectrometer, its profile and its
    // calibration.cal stay as they were; the device's own file is taken over
    // and applied. Coefficients that do not fit never reach the device
    // through the window either.
    void legacyImportOfAnotherSpectrometerIsRefused_data()
    {
        QTest::addColumn<int>("points");
        QTest::addColumn<double>("shiftNm");
        QTest::addColumn<bool>("applied");
        QTest::newRow("1024 points") << 1024 << 0.0 << false;
        QTest::newRow("2048 points, 150 nm away") << 2048 << 150.0 << false;
        QTest::newRow("this spectrometer's") << 2048 << 0.0 << true;
    }
    void legacyImportOfAnotherSpectrometerIsRefused()
    {
        QFETCH(int, points);
        QFETCH(double, shiftNm);
        QFETCH(bool, applied);
        ScriptedModal modal;
        TestSandbox box;
        MainWindow w;
        w.initDevice(nullptr, nullptr);
        QVERIFY(w.activeDeviceInfo());
        const QList<double> pixels = w.activeDeviceInfo()->wavelengths;
        QCOMPARE(pixels.size(), 2048);
        button(w, "toolButtonRadiometricCalibration")->click();
        auto *page = w.findChild<RadiometricCalibrationForm *>();
        QVERIFY(page);
        const QString target = page->calibrationFilePath();
        QCOMPARE(target, w.currentDeviceProfile().calibrationPath);
        QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
        const QByteArray inUse("in use");
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(inUse) == inUse.size());
        file.close();

        QList<double> wavelengths;
        QList<double> coefficients;
        for (int i = 0; i < points; ++i) {
            wavelengths.append(pixels.first() + shiftNm + (pixels.last() - pixels.first()) * i / (points - 1));
            coefficients.append(1e-6 * (i + 1));
        }
        if (points == pixels.size() && shiftNm == 0.0)
            wavelengths = pixels;
        QVERIFY(QDir().mkpath(box.path(QStringLiteral("old/config"))));
        QVERIFY(writeCalibrationFile(box.path(QStringLiteral("old/config/calibration.cal")), wavelengths, coefficients));
        page->setLegacyInstallFolders({box.path(QStringLiteral("old"))});

        const QList<double> before = w.devices().value(kSerial).info.calibration_coefficients;
        const QDateTime updated = w.currentDeviceProfile().calibrationUpdatedAtUtc;
        button(*page, "toolButtonImportLegacyCalibration")->click();
        QCOMPARE(modal.count(), 1);
        if (applied) {
            QCOMPARE(modal.last().title, QStringLiteral("导入成功"));
            QCOMPARE(w.devices().value(kSerial).info.calibration_coefficients, coefficients);
            QVERIFY(w.currentDeviceProfile().hasCalibration);
            QVERIFY(w.currentDeviceProfile().calibrationUpdatedAtUtc.isValid());
            QList<double> keys, values;
            QVERIFY(readCalibrationFile(target, &keys, &values));
            QCOMPARE(values, coefficients);
            return;
        }
        QCOMPARE(modal.last().kind, ModalUi::Kind::Warning);
        QCOMPARE(modal.last().title, QStringLiteral("导入失败"));
        QVERIFY2(modal.last().text.startsWith(QStringLiteral("旧版辐射定标文件与当前光谱仪不匹配，未导入：\n")
                                              + (points == 2048 ? QStringLiteral("波长不一致")
                                                                : QStringLiteral("波长点数不一致：文件 1024 个，光谱仪 2048 个"))),
                 qPrintable(modal.last().text));
        QCOMPARE(w.devices().value(kSerial).info.calibration_coefficients, before);
        QCOMPARE(w.currentDeviceProfile().calibrationUpdatedAtUtc, updated);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), inUse);
        file.close();

        // Handed to the window directly, the same coefficients change nothing.
        CalibrationCoefficients map;
        for (qsizetype i = 0; i < wavelengths.size(); ++i)
            map.insert(wavelengths[i], coefficients[i]);
        w.onRadiometricCalibrationChanged(kSerial, map);
        QCOMPARE(w.devices().value(kSerial).info.calibration_coefficients, before);
        QCOMPARE(w.currentDeviceProfile().calibrationUpdatedAtUtc, updated);
        QVERIFY(w.runtimeLogView()->toPlainText().contains(QStringLiteral("辐射定标系数与当前光谱仪不匹配")));
    }
};

ORV_TEST_MAIN(TestRadiometricCalibrationFlow)
#include "tst_radiometriccalibrationflow.moc"
