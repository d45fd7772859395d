/*
 * Drives bring-up of the main window against a simulated spectrometer, often in two rounds. A
 * first bring-up creates the device's profile folder and reports its wavelengths, integration time
 * and file paths. The test writes dark, reference and calibration files or profile flags there,
 * and a second window's initDevice must load, refuse or clear them. Outcomes are read from the
 * device entry, the profile ini on disk, the runtime log and the toast dialog. Coefficients are
 * also pushed through onCalibrationCoefficientsLoaded with modals recorded by ScriptedModal, and
 * the capture path is driven through the dark button and the manager's frame requests.
 */
#include "processing/CalibrationFile.h"
#include "spectrometer/DeviceProfileStore.h"
#include "mainwindow/MainWindow.h"
#include "spectrometer/ProfileFileIo.h"
#include "mainwindow/ReferenceData.h"
#include "tests/support/MainWindowFixture.h"
#include "tests/support/ScriptedModal.h"
#include "tests/support/SignalWait.h"
#include "spectrometer/SpectrumDeviceManage.h"
#include "tests/support/TestMain.h"

#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>

// The dark, white reference, calibration coefficients and colour tables of
// the real main window, brought up with one simulated spectrometer: what the
// profile folder holds is restored (or refused) at bring-up, coefficients
// from the calibration info page are applied and stored, and the dark button
// reaches the capture.
namespace {

using MainWindowFixture::simulate;

// What a first bring-up registered; wavelengths stay empty and integrationTimeMs stays 0 when the
// window has no active device, which the callers' size and positivity checks then catch.
struct FirstRun {
    QList<double> wavelengths;
    double integrationTimeMs = 0;
    DeviceProfile profile;
};

// Brings the device up once, so its profile folder exists, and tells what
// the window registered.
FirstRun firstRun(const QByteArray &device)
{
    simulate({.veltrix = device});
    // The window is destroyed on return, so a later MainWindow in the same test does a fresh
    // bring-up that reads whatever was written to the profile folder meanwhile.
    MainWindow w;
    w.initDevice(nullptr, nullptr);
    FirstRun run;
    if (const SpectrumCommon::device_info *active = w.activeDeviceInfo()) {
        run.wavelengths = active->wavelengths;
        run.integrationTimeMs = active->integration_time;
    }
    // The profile carries the dark, reference, calibration and ini paths the tests write into or
    // check.
    run.profile = w.currentDeviceProfile();
    return run;
}

// Builds n values repeating with the given period: values(2048, 100, 7) gives 100, 101, …, 106,
// then 100 again at index 7, so dark and reference curves differ and compare element by element.
QList<double> values(qsizetype n, double start, int period)
{
    QList<double> v;
    v.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        v.append(start + double(i % period));
    return v;
}

// Reads the flag from the profile's ini on disk rather than from the window's in-memory profile;
// the result is false unless readBool sets it.
bool storedFlag(const DeviceProfile &profile, const char *key)
{
    ProfileFileIo::IniReader ini(profile.profileIniPath);
    bool flag = false;
    ProfileFileIo::readBool(ini, QLatin1String(key), &flag);
    return flag;
}

using MainWindowFixture::runtimeLog;

// Maps each wavelength times factor to a coefficient cycling over 13 steps: index 0 gets 1e-4,
// index 12 gets 1.3e-3, index 13 wraps to 1e-4. A factor of 1.02 moves a 500 nm key to 510 nm, off
// the device's wavelengths.
CalibrationCoefficients coefficientsOn(const QList<double> &wavelengths, double factor = 1.0)
{
    CalibrationCoefficients map;
    for (qsizetype i = 0; i < wavelengths.size(); ++i)
        map.insert(wavelengths[i] * factor, 1e-4 * double(1 + i % 13));
    return map;
}

// Polls for up to 5000 ms until the window's child dialog named mainToastDialog is visible with
// this title; a toast with another title, or none, yields false.
bool toastShown(MainWindow &w, const QString &title)
{
    return SignalWait::waitUntil([&] {
        auto *toast = w.findChild<QDialog *>(QStringLiteral("mainToastDialog"));
        return toast && toast->isVisible() && toast->windowTitle() == title;
    }, 5000);
}

} // namespace

class TestMainWindowDeviceData : public QObject
{
    Q_OBJECT
private slots:
    void profileDataRestoredAtBringUp()
    {
        const FirstRun run = firstRun("DATA01:VX-2048");
        // The files and colour-table sizes below rely on this count of 2048 wavelengths.
        QCOMPARE(run.wavelengths.size(), 2048);
        QVERIFY(run.integrationTimeMs > 0);
        const QList<double> dark = values(2048, 100, 7);
        const QList<double> reference = values(2048, 3000, 11);
        // Both corrections are written with the device's own integration time and wavelengths,
        // which is what the second bring-up checks them against.
        QVERIFY(writeCorrectionCsv(run.profile.darkPath, run.integrationTimeMs, run.wavelengths, dark));
        QVERIFY(writeCorrectionCsv(run.profile.referencePath, run.integrationTimeMs, run.wavelengths, reference));
        const CalibrationCoefficients coefficients = coefficientsOn(run.wavelengths);
        QVERIFY(writeCalibrationFile(run.profile.calibrationPath, coefficients));

        MainWindow w;
        w.initDevice(nullptr, nullptr);
        const DeviceEntry entry = w.devices().value(QStringLiteral("DATA01"));
        QCOMPARE(entry.info.dark_data, dark);
        QCOMPARE(entry.info.reference_data, reference);
        // The dark integration time is expected rounded to three decimals: 12.34567 ms would be
        // expected as 12.346.
        QCOMPARE(entry.info.dark_integration_time, std::round(run.integrationTimeMs * 1000) / 1000);
        QCOMPARE(entry.info.calibration_coefficients, coefficients.values());
        QCOMPARE(entry.darkStatus, QStringLiteral("已采集"));
        QCOMPARE(entry.referenceStatus, QStringLiteral("已采集"));
        QVERIFY(entry.profile.hasDark && entry.profile.hasReference && entry.profile.hasCalibration);
        QVERIFY(w.hasRadiometricCalibration());
        // The window's minimum integration time must be positive and no larger than the device's
        // own minimum.
        const double minimum = w.minimumIntegrationTimeMs();
        QVERIFY(minimum > 0 && minimum <= entry.info.min_integration_time);

        // The colour tables were laid onto the device at bring-up.
        QCOMPARE(entry.info.luminous_efficiency.size(), 2048);
        QCOMPARE(entry.info.observer_x.size(), 2048);
        QVERIFY(!entry.info.slope_yx_table_476_494.isEmpty());

        // Every expected load message must appear in the log; QVERIFY2 names the missing one on
        // failure.
        const QString log = runtimeLog(w);
        for (const char *line : {"[系统] 已加载光谱光视效能文件", "[系统] 已加载颜色测量文件",
                                 "[系统] 已加载颜色测量标准文件", "[系统] 已加载选择的辐射定标系数",
                                 "[系统] 已加载暗背景数据文件", "[系统] 已加载白参考数据文件"})
            QVERIFY2(log.contains(QString::fromUtf8(line)), line);
    }

    void staleAndMissingDataRefusedAtBringUp()
    {
        const FirstRun run = firstRun("DATA02:VX-2048");
        // A white reference taken at another integration time; a dark and
        // coefficients the profile claims but whose files are gone.
        QVERIFY(writeCorrectionCsv(run.profile.referencePath, run.integrationTimeMs * 2, run.wavelengths,
                                   values(2048, 500, 5)));
        // Only the flags are raised; no dark or calibration file exists, so the profile claims
        // data it does not have.
        DeviceProfile claimed = run.profile;
        claimed.hasDark = true;
        claimed.hasCalibration = true;
        // Storing the raised flags in the ini makes the storedFlag checks below prove that
        // bring-up wrote them back as false.
        DeviceProfileStore store;
        QVERIFY(store.writeDeviceProfile(claimed, nullptr));

        MainWindow w;
        w.initDevice(nullptr, nullptr);
        const DeviceEntry entry = w.devices().value(QStringLiteral("DATA02"));
        // A reference file that exists but does not match gets a status distinct from the
        // not-captured status of the missing dark.
        QCOMPARE(entry.referenceStatus, QStringLiteral("失效"));
        QVERIFY(entry.info.reference_data.isEmpty());
        QCOMPARE(entry.darkStatus, QStringLiteral("未采集"));
        QVERIFY(entry.info.dark_data.isEmpty());
        QVERIFY(entry.info.calibration_coefficients.isEmpty());
        QVERIFY(!w.hasRadiometricCalibration());
        QVERIFY(!entry.profile.hasDark && !entry.profile.hasReference && !entry.profile.hasCalibration);
        QVERIFY(!storedFlag(run.profile, "Data/hasDark"));
        QVERIFY(!storedFlag(run.profile, "Data/hasReference"));
        QVERIFY(!storedFlag(run.profile, "Data/hasCalibration"));
        QVERIFY(QFile::exists(run.profile.referencePath)); // kept on disk
        // The log quotes the file's time, twice the current one rounded to three decimals, beside
        // the current time as QString::number prints it.
        QVERIFY(runtimeLog(w).contains(QStringLiteral("白参考文件积分时间(%1 ms)与当前设置(%2 ms)不一致,已忽略")
                                           .arg(QString::number(std::round(run.integrationTimeMs * 2000) / 1000),
                                                QString::number(run.integrationTimeMs))));
        QVERIFY(toastShown(w, QStringLiteral("白参考提示")));
    }

    void coefficientsFromTheInfoPage()
    {
        simulate({.veltrix = "DATA03:VX-2048"});
        // Set up before the window, so the modals the window opens can be inspected through
        // modal.last().
        ScriptedModal modal;
        MainWindow w;
        w.initDevice(nullptr, nullptr);
        const SpectrumCommon::device_info *active = w.activeDeviceInfo();
        QVERIFY(active);
        QVERIFY(!w.hasRadiometricCalibration());
        const QList<double> wavelengths = active->wavelengths;

        // Another device's wavelengths (2 % off): refused.
        w.onCalibrationCoefficientsLoaded(coefficientsOn(wavelengths, 1.02), QStringLiteral("other.cal"));
        QCOMPARE(modal.last().kind, ModalUi::Kind::Warning);
        QCOMPARE(modal.last().text, QStringLiteral("辐射定标系数与当前光谱仪的波长不匹配，未加载。"));
        QVERIFY(modal.last().parent == &w);
        QVERIFY(!w.hasRadiometricCalibration());

        const CalibrationCoefficients map = coefficientsOn(wavelengths);
        // Keys matching the device's wavelengths are accepted: the coefficients are applied,
        // written to the profile's calibration file and flagged in the ini.
        w.onCalibrationCoefficientsLoaded(map, QStringLiteral("lamp.cal"));
        QVERIFY(w.hasRadiometricCalibration());
        const DeviceProfile profile = w.currentDeviceProfile();
        QVERIFY(profile.hasCalibration);
        CalibrationCoefficients stored;
        // Reading the file back must give the same map, so the write loses no key or value.
        QVERIFY(loadCalibrationCalFile(profile.calibrationPath, &stored));
        QCOMPARE(stored, map);
        QVERIFY(storedFlag(profile, "Data/hasCalibration"));
        QCOMPARE(modal.last().kind, ModalUi::Kind::Custom);
        QCOMPARE(modal.last().buttonTexts, QStringList{QStringLiteral("确 定")});
        QVERIFY(runtimeLog(w).contains(QStringLiteral("[系统] 已加载辐射定标系数并更新设备档案")));
    }

    // With the manager stopped, the dark button must end in a capture time-out, with no data kept
    // in memory or on disk.
    void darkButtonWhenNothingCanBeRequested()
    {
        simulate({.veltrix = "DATA04:VX-2048"});
        MainWindow w;
        w.initDevice(nullptr, nullptr);
        QVERIFY(w.activeDeviceInfo());
        // A stopped manager answers no request: the idle capture ends at
        // once, with nothing stored.
        QMetaObject::invokeMethod(w.spectrumDeviceManage(), "stop", Qt::BlockingQueuedConnection);
        w.findChild<QToolButton *>(QStringLiteral("toolButtonMeasureDark"))->click();
        QVERIFY(runtimeLog(w).contains(QStringLiteral("[DATA04] 暗背景采集超时,未获取到光谱数据")));
        QVERIFY(toastShown(w, QStringLiteral("暗背景采集失败")));
        const DeviceEntry entry = w.devices().value(QStringLiteral("DATA04"));
        QVERIFY(entry.info.dark_data.isEmpty());
        QCOMPARE(entry.darkStatus, QStringLiteral("未采集"));
        QVERIFY(!QFile::exists(w.currentDeviceProfile().darkPath));
    }

    // Frame waits must match frames by the request id each requestSpectrum call returns.
    void frameWaitOnTheRealManager()
    {
        simulate({.veltrix = "DATA05:VX-2048"});
        MainWindow w;
        w.initDevice(nullptr, nullptr);
        SpectrumDeviceManage *manager = w.spectrumDeviceManage();
        QVERIFY(manager);
        // Frames cross from the acquisition thread; the wait sees its own.
        const quint64 first = manager->requestSpectrum(QStringLiteral("DATA05"), SpectrumCommon::MM_SINGLE);
        const quint64 second = manager->requestSpectrum(QStringLiteral("DATA05"), SpectrumCommon::MM_SINGLE);
        QVERIFY(first != 0 && second != 0);
        QVERIFY(waitForFrame(manager, &SpectrumDeviceManage::spectrumDataChanged, second, 8000));
        // An id no request was given must not be matched within 300 ms, so the wait does not
        // accept just any frame that arrives.
        QVERIFY(!waitForFrame(manager, &SpectrumDeviceManage::spectrumDataChanged, second + 1000, 300));
    }
};

ORV_TEST_MAIN(TestMainWindowDeviceData)
#include "tst_mainwindowdevicedata.moc"
