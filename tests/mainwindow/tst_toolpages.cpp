#include "dialogs/GlobalOptionsSettingsDialog.h"
#include "mainwindow/MainWindow.h"
#include "tests/support/MainWindowFixture.h"
#include "processing/CalibrationFile.h"
#include "processing/calibration/RadiometricCalibrationForm.h"
#include "processing/calibration/RadiometricCalibrationInfoForm.h"
#include "tests/support/ScriptedModal.h"
#include "tests/support/SignalWait.h"
#include "spectrum/SpectrometerQuickSettingsBar.h"
#include "spectrometer/SpectrumDeviceManage.h"
#include "eqe/SpectrumEQEForm.h"
#include "sourcemeter/SourceMeterForm.h"
#include "spectrum/SpectrumWidgetForm.h"
#include "tests/support/TestMain.h"
#include "mainwindow/ToastNotice.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTableView>
#include <QDialog>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <memory>

// The tool pages as the navigation opens them (with and without a
// spectrometer), the quick settings bar in the top tool area, the loop's
// settings from the options dialog, and the TEC chip.
namespace {

using namespace MainWindowFixture;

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

QWidget *currentPage(MainWindow &w)
{
    return w.findChild<QStackedWidget *>(QStringLiteral("stackedWidgetApp"))->currentWidget();
}

QLabel *tecChip(MainWindow &w)
{
    return w.findChild<QLabel *>(QStringLiteral("StatusTec"));
}

} // namespace

class TestToolPages : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { registerSpectrumMetaTypes(); }
    void init() { simulate({.veltrix = "1"}); }
    void cleanupTestCase() { simulate({.veltrix = "1"}); }

    // Without a spectrometer the pages that need one are refused with
    // "无设备连接" (nothing is built, nothing crashes) and the navigation
    // stays on the spectrum page.
    void demoModeRefusesPagesThatNeedASpectrometer_data()
    {
        QTest::addColumn<QString>("buttonName");
        QTest::newRow("time series") << QStringLiteral("toolButtonTimeSeries");
        QTest::newRow("EQE") << QStringLiteral("toolButtonEQE");
        QTest::newRow("LED life test") << QStringLiteral("toolButtonLEDLifeTest");
        QTest::newRow("radiometric calibration") << QStringLiteral("toolButtonRadiometricCalibration");
    }
    void demoModeRefusesPagesThatNeedASpectrometer()
    {
        QFETCH(QString, buttonName);
        simulate({.veltrix = "0"});
        auto w = bringUp();
        QVERIFY(w->isDemoMode());
        QWidget *spectrum = currentPage(*w);
        button(*w, buttonName)->click();
        QCOMPARE(countLines(*w, QStringLiteral("[系统] 无设备连接")), 1);
        QCOMPARE(w->toastNotice()->textLabel()->text(), QStringLiteral("无设备连接"));
        QCOMPARE(w->pages().keys(), QStringList{QStringLiteral("光谱")});
        QVERIFY(!w->eqeForm());
        QVERIFY(!w->findChild<RadiometricCalibrationForm *>());
        QCOMPARE(currentPage(*w), spectrum);
        QVERIFY(button(*w, QStringLiteral("toolButtonSpectrum"))->isChecked());
    }

    // The coefficient information page ("信息表") needs no spectrometer:
    // without one it opens and shows the coefficient file at the default
    // place, or, without that file, an empty table and plot. A file loaded
    // on it is not applied (there is no spectrometer to fit), and the pages
    // that need a spectrometer are still refused, the navigation staying
    // on the information page.
    void informationPageOpensWithoutASpectrometer_data()
    {
        QTest::addColumn<bool>("withFile");
        QTest::newRow("no coefficient file") << false;
        QTest::newRow("coefficient file at the default place") << true;
    }
    void informationPageOpensWithoutASpectrometer()
    {
        QFETCH(bool, withFile);
        const QString file = appPaths().calibrationFilePath(QStringLiteral("calibration.cal"));
        QFile::remove(file);
        const CalibrationCoefficients coefficients{{400.0, 1.5e-3}, {500.0, 2.5e-3}, {600.0, 2.0e-3}};
        if (withFile) {
            QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
            QVERIFY(writeCalibrationFile(file, coefficients));
        }
        simulate({.veltrix = "0"});
        ScriptedModal modal;
        auto w = bringUp();
        QVERIFY(w->isDemoMode());
        QToolButton *calibration = button(*w, QStringLiteral("toolButtonRadiometricCalibration"));
        QAction *information = calibration->menu()->actions().first();
        QCOMPARE(information->text(), QStringLiteral("信息表"));

        information->trigger();
        auto *page = qobject_cast<RadiometricCalibrationInfoForm *>(currentPage(*w));
        QVERIFY(page);
        QVERIFY(calibration->isChecked());
        QCOMPARE(countLines(*w, QStringLiteral("无设备连接")), 0);
        QCOMPARE(w->pages().keys(), QStringList{QStringLiteral("光谱")});
        if (withFile) {
            QCOMPARE(countLines(*w, QStringLiteral("[系统] 已加载辐射定标系数")), 1);
            QCOMPARE(page->plottedWavelengths(), coefficients.keys());
            QCOMPARE(page->plottedCoefficients(), coefficients.values());
            const QModelIndex last = page->tableView()->model()->index(2, 0);
            QCOMPARE(last.data().toString(), QStringLiteral("600.00"));
        } else {
            QCOMPARE(countLines(*w, QStringLiteral("[系统] 未发现辐射定标系数文件")), 1);
            QVERIFY(page->plottedWavelengths().isEmpty());
        }

        // Load: the file is read and shown, but not applied.
        const QString other = QDir(QDir::tempPath()).filePath(QStringLiteral("tst_toolpages-load.cal"));
        QVERIFY(writeCalibrationFile(other, coefficients));
        modal.answerPath(other);
        page->findChild<QToolButton *>(QStringLiteral("toolButtonCalibrationLoad"))->click();
        QFile::remove(other);
        QCOMPARE(modal.count(), 2);
        QCOMPARE(modal.last().text, QStringLiteral("当前没有可用的光谱仪，无法加载辐射定标系数。"));
        QCOMPARE(page->plottedWavelengths(), coefficients.keys());
        QCOMPARE(QFileInfo::exists(file), withFile);

        // The pages that need a spectrometer are still refused.
        const QStringList refused{QStringLiteral("toolButtonTimeSeries"), QStringLiteral("toolButtonEQE"),
                                  QStringLiteral("toolButtonLEDLifeTest"),
                                  QStringLiteral("toolButtonRadiometricCalibration")};
        for (const QString &name : refused) {
            button(*w, name)->click();
            QCOMPARE(currentPage(*w), static_cast<QWidget *>(page));
            QVERIFY(calibration->isChecked());
        }
        QCOMPARE(countLines(*w, QStringLiteral("[系统] 无设备连接")), refused.size());
        QCOMPARE(w->pages().keys(), QStringList{QStringLiteral("光谱")});
        QVERIFY(!w->findChild<RadiometricCalibrationForm *>());

        // Asked again it is shown again, not built again.
        button(*w, QStringLiteral("toolButtonSpectrum"))->click();
        information->trigger();
        QCOMPARE(currentPage(*w), static_cast<QWidget *>(page));
        QCOMPARE(w->findChildren<RadiometricCalibrationInfoForm *>().size(), 1);
        QFile::remove(file);
    }

    // A read error takes the spectrometer offline: a page built before it
    // opens again with what it holds, nothing refused; only a page still to
    // be built that needs the spectrometer is refused with "无设备连接" (the
    // information page needs none). Idle, the error comes with a
    // frame a page asked for; during continuous acquisition with the
    // loop's own (which greys the time-series and calibration buttons, so
    // only the EQE and life-test pages are within reach then).
    void builtPageOpensAfterTheSpectrometerDrops_data()
    {
        QTest::addColumn<QString>("buttonName");   // empty: the information page ("信息表")
        QTest::addColumn<bool>("built");
        QTest::addColumn<bool>("running");
        QTest::newRow("time series, idle") << QStringLiteral("toolButtonTimeSeries") << true << false;
        QTest::newRow("EQE, idle") << QStringLiteral("toolButtonEQE") << true << false;
        QTest::newRow("LED life test, idle") << QStringLiteral("toolButtonLEDLifeTest") << true << false;
        QTest::newRow("calibration, idle") << QStringLiteral("toolButtonRadiometricCalibration") << true << false;
        QTest::newRow("information, idle") << QString() << true << false;
        QTest::newRow("EQE, continuous") << QStringLiteral("toolButtonEQE") << true << true;
        QTest::newRow("LED life test, continuous") << QStringLiteral("toolButtonLEDLifeTest") << true << true;
        QTest::newRow("calibration never opened") << QStringLiteral("toolButtonRadiometricCalibration") << false << false;
        QTest::newRow("information never opened") << QString() << false << false;
    }
    void builtPageOpensAfterTheSpectrometerDrops()
    {
        QFETCH(QString, buttonName);
        QFETCH(bool, built);
        QFETCH(bool, running);
        simulate({.veltrix = "1", .faults = "get_full_spectrum_data=status:-5@2+"});
        ScriptedModal modal;
        auto w = bringUp();
        QToolButton *navigation = button(*w, buttonName.isEmpty() ? QStringLiteral("toolButtonRadiometricCalibration")
                                                                   : buttonName);
        const auto open = [&] {
            if (buttonName.isEmpty())
                navigation->menu()->actions().first()->trigger();
            else
                navigation->click();
        };
        QWidget *page = nullptr;
        if (built) {
            open();
            page = currentPage(*w);
            QVERIFY(page && page != w->pages().value(QStringLiteral("光谱")).spectrumForm);
        }
        button(*w, QStringLiteral("toolButtonSpectrum"))->click();
        QWidget *spectrum = currentPage(*w);

        if (running) {
            w->clickMeasureButton();   // its second frame fails
        } else {
            w->requestSpectrumAcquisition(SpectrumCommon::MM_SINGLE);
            w->requestSpectrumAcquisition(SpectrumCommon::MM_SINGLE);
        }
        QVERIFY(SignalWait::waitUntil([&] { return countLines(*w, QStringLiteral("[VX000001]设备已离线")) == 1; },
                                      10000));
        QVERIFY(!w->activeDeviceInfo());
        QVERIFY(idle(*w));
        QCOMPARE(modal.count(), 1);

        open();
        if (built) {
            QCOMPARE(currentPage(*w), page);
            QCOMPARE(countLines(*w, QStringLiteral("无设备连接")), 0);
            QVERIFY(navigation->isChecked());
        } else if (buttonName.isEmpty()) {
            // The information page needs no spectrometer to be built.
            QVERIFY(qobject_cast<RadiometricCalibrationInfoForm *>(currentPage(*w)));
            QCOMPARE(countLines(*w, QStringLiteral("无设备连接")), 0);
            QVERIFY(navigation->isChecked());
        } else {
            QCOMPARE(countLines(*w, QStringLiteral("[系统] 无设备连接")), 1);
            QCOMPARE(w->toastNotice()->textLabel()->text(), QStringLiteral("无设备连接"));
            QCOMPARE(currentPage(*w), spectrum);
            QVERIFY(!w->findChild<RadiometricCalibrationForm *>());
        }
    }

    // With a spectrometer: pages are built once and only shown again.
    void pagesAreBuiltOnce()
    {
        auto w = bringUp();
        QCOMPARE(w->pages().keys(), (QStringList{QStringLiteral("EQE"), QStringLiteral("LED寿命"),
                                                 QStringLiteral("光谱"), QStringLiteral("时序")}));
        SpectrumEQEForm *eqe = w->eqeForm();
        // Built at bring-up, before the source-meter panel was ever opened,
        // the EQE page still follows the panel's source mode.
        emit w->sourceMeterForm()->sourceModeChanged(1);
        QCOMPARE(eqe->sweepSettings().sourceMode, EqeSourceMode::Current);
        emit w->sourceMeterForm()->sourceModeChanged(0);
        button(*w, QStringLiteral("toolButtonEQE"))->click();
        QCOMPARE(currentPage(*w), static_cast<QWidget *>(eqe));
        QVERIFY(button(*w, QStringLiteral("toolButtonEQE"))->isChecked());
        button(*w, QStringLiteral("toolButtonLEDLifeTest"))->click();
        button(*w, QStringLiteral("toolButtonEQE"))->click();
        QCOMPARE(w->eqeForm(), eqe);
        QCOMPARE(w->pages().size(), 4);
        QCOMPARE(w->findChildren<SpectrumEQEForm *>().size(), 1);

        // The calibration pages are built once, outside the page map.
        button(*w, QStringLiteral("toolButtonRadiometricCalibration"))->click();
        auto *calibration = w->findChild<RadiometricCalibrationForm *>();
        QVERIFY(calibration);
        QCOMPARE(calibration->serialNumber(), QStringLiteral("VX000001"));
        QCOMPARE(currentPage(*w), static_cast<QWidget *>(calibration));
        QVERIFY(button(*w, QStringLiteral("toolButtonRadiometricCalibration"))->isChecked());
        QCOMPARE(countLines(*w, QStringLiteral("[系统] 辐射定标页面尚未提供")), 0);
        QCOMPARE(w->pages().size(), 4);
        button(*w, QStringLiteral("toolButtonEQE"))->click();
        button(*w, QStringLiteral("toolButtonRadiometricCalibration"))->click();
        QCOMPARE(currentPage(*w), static_cast<QWidget *>(calibration));
        QCOMPARE(w->findChildren<RadiometricCalibrationForm *>().size(), 1);
        for (int visit = 0; visit < 2; ++visit) {
            button(*w, QStringLiteral("toolButtonEQE"))->click();
            button(*w, QStringLiteral("toolButtonRadiometricCalibration"))->menu()->actions().first()->trigger();
            QVERIFY(qobject_cast<RadiometricCalibrationInfoForm *>(currentPage(*w)));
            QVERIFY(button(*w, QStringLiteral("toolButtonRadiometricCalibration"))->isChecked());
        }
        QCOMPARE(w->findChildren<RadiometricCalibrationInfoForm *>().size(), 1);
        QCOMPARE(w->pages().size(), 4);
        button(*w, QStringLiteral("toolButtonSpectrum"))->click();
        QCOMPARE(currentPage(*w), static_cast<QWidget *>(w->pages().value(QStringLiteral("光谱")).spectrumForm));
    }

    // The quick bar sits in column 4 of the top tools (under the groups in a
    // window too narrow for both) and shows the active spectrometer; what
    // the operator picks there reaches the window.
    void quickBarInTheTopTools()
    {
        auto w = bringUp();
        SpectrometerQuickSettingsBar *bar = w->quickBar();
        QVERIFY(bar);
        auto *grid = qobject_cast<QGridLayout *>(w->findChild<QWidget *>(QStringLiteral("MainTopToolsContent"))->layout());
        QVERIFY(grid);
        const auto place = [&] {
            int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
            grid->getItemPosition(grid->indexOf(bar), &row, &column, &rowSpan, &columnSpan);
            return QList<int>{row, column, rowSpan, columnSpan};
        };
        w->resize(1600, 900);
        QCOMPARE(place(), QList<int>({0, 4, 1, 1}));
        QVERIFY(!w->quickBarOnSecondRow());
        w->resize(800, 600);
        QCOMPARE(place(), QList<int>({1, 0, 1, 5}));
        QVERIFY(w->quickBarOnSecondRow());
        w->resize(1600, 900);
        QCOMPARE(place(), QList<int>({0, 4, 1, 1}));
        QCOMPARE(bar->serialNumber(), QStringLiteral("VX000001"));
        QCOMPARE(bar->integrationTimeMs(), w->activeDeviceInfo()->integration_time);
        QVERIFY(bar->findChild<QLineEdit *>(QStringLiteral("SpectrometerQuickAveragingInput"))->isEnabled());

        QSignalSpy averaging(w.get(), &MainWindow::averagingTimeChanged);
        emit bar->averagingTimeChanged(QStringLiteral("VX000001"), 4);
        QCOMPARE(averaging.count(), 1);
        QCOMPARE(w->activeDeviceInfo()->averaging, 4);
        QCOMPARE(bar->averaging(), 4);
        QCOMPARE(w->devices().value(QStringLiteral("VX000001")).profile.averaging, 4);
        emit bar->smoothingTimeChanged(QStringLiteral("VX000001"), 6);
        QCOMPARE(w->activeDeviceInfo()->smoothing, 6);
        QCOMPARE(bar->smoothing(), 6);
        QCOMPARE(w->currentDeviceProfile().smoothing, 6);
        QCOMPARE(w->devices().value(QStringLiteral("VX000001")).referenceStatus, QStringLiteral("失效"));
        auto statuses = bar->findChildren<QLabel *>(QStringLiteral("SpectrometerQuickStatusValue"));
        QCOMPARE(statuses.at(2)->text(), QStringLiteral("失效"));
        QCOMPARE(statuses.at(2)->property("statusRole").toString(), QStringLiteral("invalid"));
    }

    // The options dialog sets the cycle interval and the maximum count;
    // neither is stored.
    void loopSettingsFromTheOptionsDialog()
    {
        auto w = bringUp();
        QCOMPARE(w->cycleInterval(), 10);
        QCOMPARE(w->maximumMeasureCount(), 0);
        auto *options = w->findChild<GlobalOptionsSettingsDialog *>();
        emit options->cycleSpanceTimeChanged(250);
        emit options->cycleStopTimeChanged(12);
        QCOMPARE(w->cycleInterval(), 250);
        QCOMPARE(w->maximumMeasureCount(), 12);
        QCOMPARE(w->measureCount(), 0);   // the interval is not the counter
        w->onCycleTimeChanged(5);
        QCOMPARE(w->measureCount(), 5);
        auto again = std::make_unique<MainWindow>();
        QCOMPARE(again->cycleInterval(), 10);
        QCOMPARE(again->maximumMeasureCount(), 0);
    }

    // The options dialog's periodic save reaches the spectrum page: during
    // continuous acquisition every tick writes a file of its own; a folder
    // that refuses files stops it with one warning and clears the switch.
    void autoSaveFromTheOptionsDialog()
    {
        ScriptedModal modal;
        auto w = bringUp();
        SpectrumWidgetForm *page = w->pages().value(QStringLiteral("光谱")).spectrumForm;
        QVERIFY(page);
        auto *options = w->findChild<GlobalOptionsSettingsDialog *>();
        auto *box = options->findChild<QCheckBox *>(QStringLiteral("checkBoxSaveSpectraPeriodicallyAutoSave"));
        auto *period = options->findChild<QSpinBox *>(QStringLiteral("spinBoxSaveSpectraPeriodicallyAutoSavePeriod"));
        auto *folder = options->findChild<QLineEdit *>(QStringLiteral("lineEditSaveSpectraPeriodicallySavePath"));
        QTemporaryDir dir;
        period->setValue(period->minimum());
        folder->setText(dir.path());

        w->clickMeasureButton();
        QVERIFY(SignalWait::waitUntil([&] { return page->liveCurveData().scopeData.size() == 2048; }, 10000));
        box->click();
        QVERIFY(box->isChecked());
        QVERIFY(page->isAutoSaveActive());
        QCOMPARE(page->autoSaveFolder(), dir.path());
        QVERIFY(SignalWait::waitUntil([&] { return QDir(dir.path()).entryList(QDir::Files).size() >= 20; }, 10000));
        box->click();
        QVERIFY(!page->isAutoSaveActive());
        const QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        for (const QString &name : files)
            QVERIFY2(name.startsWith(QStringLiteral("auto-VX000001-Scope-")) && name.endsWith(QStringLiteral(".csv")),
                     qPrintable(name));
        QFile first(dir.filePath(files.first()));
        QVERIFY(first.open(QIODevice::ReadOnly));
        QCOMPARE(first.readAll().count('\n'), 3 + 2048);

        if (QFileInfo(QStringLiteral("/proc/self")).isDir()) {
            folder->setText(QStringLiteral("/proc/self"));
            box->click();
            QVERIFY(SignalWait::waitUntil([&] { return !page->isAutoSaveActive(); }, 5000));
            SignalWait::waitMs(100);
            QVERIFY(!box->isChecked());
            QCOMPARE(countLines(*w, QStringLiteral("数据保存失败,自动保存已停止")), 1);
            QCOMPARE(modal.count(ModalUi::Kind::Warning), 1);
        }
        w->clickMeasureButton();
        QVERIFY(SignalWait::waitUntil([&] { return w->isAcquisitionIdle() == SpectrumCommon::MS_IDLE; }, 15000));
    }

    // A spectrometer without a cooler: the TEC chip says so.
    void tecChipWithoutCooler()
    {
        auto w = bringUp();
        w->refreshTecStatus();
        QCOMPARE(tecChip(*w)->accessibleDescription(), QStringLiteral("TEC制冷：无"));
        QCOMPARE(tecChip(*w)->toolTip(), QStringLiteral("当前光谱仪不支持TEC制冷控制"));
    }

    // A cooled spectrometer: the chip shows its temperature while idle and
    // keeps the last text while measuring; no device: "无".
    void tecChipFollowsTheCooler()
    {
        simulate({.veltrix = "0", .ocean = "QEP00001:QE-PRO"});
        auto w = bringUp();
        QCOMPARE(w->currentSerialNumber(), QStringLiteral("QEP00001"));
        w->refreshTecStatus();
        const QString shown = tecChip(*w)->accessibleDescription();
        QVERIFY2(QRegularExpression(QStringLiteral("^TEC制冷：-?\\d+\\.\\d ℃$")).match(shown).hasMatch(), qPrintable(shown));
        QCOMPARE(tecChip(*w)->property("connected").toBool(), true);

        w->clickMeasureButton();
        QCOMPARE(w->measureStatusValue(), int(SpectrumCommon::MS_RUNNING));
        setStatusForTest(*w);
        w->refreshTecStatus();
        QCOMPARE(tecChip(*w)->accessibleDescription(), QStringLiteral("TEC制冷：kept"));
        w->clickMeasureButton();
        QVERIFY(SignalWait::waitUntil([&] { return w->measureStatusValue() == SpectrumCommon::MS_IDLE; }, 15000));

        ScriptedModal modal;
        emit w->spectrumDeviceManage()->spectrumDataError(QStringLiteral("QEP00001"));
        QVERIFY(SignalWait::waitUntil([&] { return modal.count() == 1; }, 5000));
        w->refreshTecStatus();
        QCOMPARE(tecChip(*w)->accessibleDescription(), QStringLiteral("TEC制冷：无"));
        QCOMPARE(tecChip(*w)->property("connected").toBool(), false);
    }

    // A cooled spectrometer whose frame is still being read (here the one a
    // dark capture waits for) is not asked for its temperature: its library
    // serves one call at a time, so the window would stand still until the
    // whole frame is in. The chip keeps its text meanwhile and is read again
    // afterwards.
    void tecChipWaitsForTheFrameInFlight()
    {
        simulate({.veltrix = "0", .ocean = "QEP00002:QE-PRO"});
        ScriptedModal modal;
        auto w = bringUp();
        const QString serial = QStringLiteral("QEP00002");
        QCOMPARE(w->currentSerialNumber(), serial);
        const QRegularExpression temperature(QStringLiteral("^TEC制冷：-?\\d+\\.\\d ℃$"));
        w->refreshTecStatus();
        QVERIFY2(temperature.match(tecChip(*w)->accessibleDescription()).hasMatch(),
                 qPrintable(tecChip(*w)->accessibleDescription()));

        emit w->quickBar()->integrationTimeChanged(serial, 1500);
        QCOMPARE(w->devices().value(serial).info.integration_time, 1500.0);
        setStatusForTest(*w);
        // The status poll comes while the capture's frame is being read.
        bool polled = false;
        bool stillReading = false;
        qint64 tookMs = -1;
        QTimer poll;
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, w.get(), [&] {
            if (polled || !w->frameBeingRead())
                return;
            // A late frame of an earlier request arrives first: it does not
            // answer the capture's, which is still being read.
            SpectrumCommon::device_info late = w->devices().value(serial).info;
            late.request_id = w->lastSpectrumRequestId() - 1;
            emit w->spectrumDeviceManage()->spectrumDataChanged(late);
            stillReading = w->frameBeingRead();
            QElapsedTimer clock;
            clock.start();
            w->refreshTecStatus();
            tookMs = clock.elapsed();
            polled = true;
        });
        poll.start();
        button(*w, QStringLiteral("toolButtonMeasureDark"))->click();
        poll.stop();
        QVERIFY(polled);
        QVERIFY(stillReading);
        QVERIFY2(tookMs < 500, qPrintable(QString::number(tookMs)));
        QCOMPARE(tecChip(*w)->accessibleDescription(), QStringLiteral("TEC制冷：kept"));
        QCOMPARE(w->devices().value(serial).darkStatus, QStringLiteral("已采集"));

        w->refreshTecStatus();
        QVERIFY2(temperature.match(tecChip(*w)->accessibleDescription()).hasMatch(),
                 qPrintable(tecChip(*w)->accessibleDescription()));
        QVERIFY(noBoxButSaturation(modal));
    }

private:
    static void setStatusForTest(MainWindow &w) { w.setStatusChip(tecChip(w), QStringLiteral("TEC制冷"), QStringLiteral("kept"), QString()); }
};

ORV_TEST_MAIN(TestToolPages)
#include "tst_toolpages.moc"
