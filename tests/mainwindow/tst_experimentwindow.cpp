#include "app/AppPaths.h"
#include "dialogs/FileNameDialog.h"
#include "mainwindow/ExperimentControl.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/NewExperimentDialog.h"
#include "mainwindow/OpenExperimentDialog.h"
#include "sourcemeter/SourceMeterOwnerRegistry.h"
#include "spectrum/SpectrumWidgetForm.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScriptedModal.h"
#include "tests/support/SignalWait.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QDir>
#include <QEventLoop>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>

#include <csignal>
#include <memory>

// Experiments through the real main window: without a spectrometer (demo
// mode) created from the menu with the window's own timing, the y bounds of
// "保存到配置文件" stored in one write, another experiment opened from the
// menu; with the simulated spectrometer the first experiment made at
// start-up, settings stored into it, the spectrum page saving into its data
// folder, and the device profile dialog of the active spectrometer.
namespace {

QString sysConf()
{
    return appPaths().configFilePath(QStringLiteral("sys.conf"));
}

QAction *menuAction(MainWindow &w, const QString &text)
{
    QMenu *menu = w.findChild<QToolButton *>(QStringLiteral("toolButtonExperient"))->menu();
    for (QAction *action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

bool runtimeLogHas(MainWindow &w, const QString &fragment)
{
    return w.runtimeLogView()->toPlainText().contains(fragment);
}

// The new-experiment dialog from the menu, confirmed with a name and folder.
void createFromMenu(MainWindow &w, const QString &name, const QString &folder)
{
    menuAction(w, QStringLiteral("新建"))->trigger();
    auto *dialog = w.findChild<NewExperimentDialog *>();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("新建实验"));
    dialog->findChild<QLineEdit *>(QStringLiteral("lineEditExperimentName"))->setText(name);
    dialog->findChild<QLineEdit *>(QStringLiteral("lineEditExperimentPath"))->setText(folder);
    dialog->findChild<QPushButton *>(QStringLiteral("pushButtonOK"))->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!w.findChild<NewExperimentDialog *>());
}

ModalUi::Response index(int i)
{
    ModalUi::Response r;
    r.index = i;
    return r;
}

QByteArray sectionOf(const QByteArray &text, const QByteArray &name)
{
    const qsizetype start = text.indexOf("[" + name + "]\n");
    if (start < 0)
        return {};
    const qsizetype end = text.indexOf("\n[", start + 1);
    return text.mid(start, end < 0 ? -1 : end + 1 - start);
}

} // namespace

class TestExperimentWindow : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        QFile::remove(sysConf());
        QDir(appPaths().documentsProductDir()).removeRecursively();
    }

    void demoModeExperiments()
    {
        ScriptedModal modal;
        MainWindow w;
        w.onDevicesFound({}, nullptr, nullptr);
        QVERIFY(w.isDemoMode());
        QCOMPARE(w.currentExperimentPath(), QString());
        QVERIFY(!menuAction(w, QStringLiteral("当前路径：无"))->isEnabled());

        // Without a spectrometer there is no device profile to show.
        w.showDeviceProfileDialog();
        QCOMPARE(modal.last().title, QStringLiteral("设备档案"));
        QCOMPARE(modal.last().text, QStringLiteral("当前没有可用的光谱仪。"));

        QTemporaryDir lab;
        createFromMenu(w, QStringLiteral("Run A"), lab.path());
        const QString runA = lab.filePath(QStringLiteral("Run A"));
        QCOMPARE(w.currentExperimentPath(), runA);
        QVERIFY(QFileInfo(runA + QStringLiteral("/data")).isDir());
        QVERIFY(menuAction(w, QStringLiteral("当前路径：%1").arg(runA))->isEnabled());
        QCOMPARE(w.findChild<QToolButton *>(QStringLiteral("toolButtonExperient"))->toolTip(),
                 QStringLiteral("当前项目：Run A\n路径：%1").arg(runA));
        // The demo spectra's own timing, no smoothing; the loaded bounds.
        QByteArray text = readTestFile(sysConf());
        QVERIFY(text.startsWith("[Experiment]\nCount=1\n[Default]\nName=Experiment_0\n"));
        QVERIFY(sectionOf(text, "Experiment_0").startsWith(
            "[Experiment_0]\nName=Run A\nPath=" + runA.toUtf8()
            + "\nIntegrationTime=10\nAveraging=1\nSmoothing=0\nMinWavelengthRange=0.000\n"
              "MaxWavelengthRange=0.000\nMinScopeRange=-3000.000\n"));

        // "保存到配置文件" of the spectrum page: the wavelength range and the
        // twelve y bounds, all in one write.
        SpectrumWidgetForm *page = w.pages().value(QStringLiteral("光谱")).spectrumForm;
        QVERIFY(page);
        page->setMeasureModeRanges(-1, 1000, -2, 2000, -0.25, 2.5, -5, 110, -6, 105, -7, 99.5);
        QAction *saveScale = nullptr;
        for (QAction *action : page->findChildren<QAction *>())
            if (action->text() == QStringLiteral("保存到配置文件"))
                saveScale = action;
        QVERIFY(saveScale);
        const int writes = w.experimentControl().store().writeCount();
        saveScale->trigger();
        QTRY_VERIFY(!w.experimentControl().hasQueuedSettings());
        // Written behind: on disk once the write is done.
        QTRY_COMPARE(w.experimentControl().store().writeCount(), writes + 1);
        QVERIFY(!w.experimentControl().store().isWriting());
        text = sectionOf(readTestFile(sysConf()), "Experiment_0");
        for (const QByteArray &item :
             {QByteArray("MinScopeRange=-1.000\n"), QByteArray("MaxScopeRange=1000.000\n"),
              QByteArray("MinAbsorbanceRange=-0.250\n"), QByteArray("MaxReflectionRange=105.000\n"),
              QByteArray("MaxPowerRange=99.500\n")})
            QVERIFY2(text.contains(item), item.constData());

        // A second experiment, then the first opened again from the menu.
        createFromMenu(w, QStringLiteral("Run B"), lab.path());
        QCOMPARE(w.currentExperimentPath(), lab.filePath(QStringLiteral("Run B")));
        menuAction(w, QStringLiteral("打开"))->trigger();
        auto *open = w.findChild<OpenExperimentDialog *>();
        QVERIFY(open);
        QCOMPARE(open->windowTitle(), QStringLiteral("打开实验"));
        auto *table = open->findChild<QTableWidget *>(QStringLiteral("tableWidget"));
        QCOMPARE(table->rowCount(), 2);
        QCOMPARE(table->item(0, 1)->text(), QStringLiteral("Run B"));
        table->cellWidget(1, 2)->findChild<QRadioButton *>()->click();
        open->findChild<QPushButton *>(QStringLiteral("pushButtonOK"))->click();
        QCOMPARE(w.currentExperimentPath(), runA);
        QVERIFY(readTestFile(sysConf()).contains("[Default]\nName=Experiment_0\n"));

        menuAction(w, QStringLiteral("当前路径：%1").arg(runA))->trigger();
        QCOMPARE(modal.last().kind, ModalUi::Kind::OpenUrl);
        QCOMPARE(modal.last().url, QUrl::fromLocalFile(runA));
        QCOMPARE(modal.count(ModalUi::Kind::Warning) + modal.count(ModalUi::Kind::Information), 1);
    }

    void spectrometerExperiment()
    {
        qputenv("ORVANTA_SIM_VELTRIX_DEVICES", "1");
        ScriptedModal modal;
        MainWindow w;
        w.initDevice(nullptr, nullptr);
        QVERIFY(!w.isDemoMode());
        const QString first = appPaths().documentsProductDir() + QStringLiteral("/New Experiment");
        QCOMPARE(w.experiment().name, QStringLiteral("New Experiment"));
        QCOMPARE(w.currentExperimentPath(), first);
        QVERIFY(QFileInfo(first + QStringLiteral("/data")).isDir());
        QVERIFY(runtimeLogHas(w, QStringLiteral("实验工程配置文件已加载")));
        QVERIFY(readTestFile(sysConf()).contains("[Default]\nName=Experiment_0\n"));

        // An integration time set while idle is stored into the experiment.
        const QString serial = w.currentSerialNumber();
        w.onIntegrationTimeChanged(serial, 25.5);
        QTRY_VERIFY(sectionOf(readTestFile(sysConf()), "Experiment_0").contains("IntegrationTime=25.5\n"));

        // The page saves into the experiment's data folder.
        SpectrumWidgetForm *page = w.pages().value(QStringLiteral("光谱")).spectrumForm;
        w.clickMeasureSingleButton();
        QVERIFY(SignalWait::waitUntil([&] { return !page->liveCurveData().scopeData.isEmpty(); }, 10000));
        QVERIFY(SignalWait::waitUntil([&] { return w.isAcquisitionIdle() == SpectrumCommon::MS_IDLE; }, 10000));
        page->findChild<QToolButton *>(QStringLiteral("toolButtonSave"))->click();
        auto *nameDialog = page->findChild<FileNameDialog *>();
        QVERIFY(nameDialog);
        QTest::keyClicks(nameDialog->findChild<QLineEdit *>(QStringLiteral("lineEditFileName")), QStringLiteral("first"));
        nameDialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        const QStringList files = QDir(first + QStringLiteral("/data")).entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        QVERIFY2(files.first().startsWith(QStringLiteral("%1-first").arg(serial)), qPrintable(files.first()));
        QVERIFY(!runtimeLogHas(w, QStringLiteral("未发现工程文件夹")));

        // The device profile dialog of the active spectrometer; the maker's
        // backend cannot re-import old QE data.
        QStringList rows;
        bool reimportEnabled = true;
        QTimer::singleShot(0, &w, [&] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            auto *form = dialog->findChild<QFormLayout *>();
            for (int i = 0; form && i < form->rowCount(); ++i)
                rows << qobject_cast<QLabel *>(form->itemAt(i, QFormLayout::LabelRole)->widget())->text() + "="
                        + qobject_cast<QLabel *>(form->itemAt(i, QFormLayout::FieldRole)->widget())->text();
            for (QPushButton *b : dialog->findChildren<QPushButton *>())
                if (b->text() == QStringLiteral("重新导入旧实验"))
                    reimportEnabled = b->isEnabled();
            dialog->reject();
        });
        w.showDeviceProfileDialog(nullptr);
        QVERIFY(rows.contains(QStringLiteral("序列号=%1").arg(serial)));
        QVERIFY(rows.contains(QStringLiteral("档案目录=%1").arg(w.currentDeviceProfile().profileDir)));
        QVERIFY(!reimportEnabled);
    }

    // A setting that cannot be stored while a run that drives the source
    // meter waits for its instrument: the box would hold the run (and the
    // output) inside its wait until someone clicks, so it comes after the
    // run; the runtime log has the line at once.
    void storeFailureWaitsForTheRunThatHoldsTheSourceMeter()
    {
        ScriptedModal modal;
        MainWindow w;
        w.onDevicesFound({}, nullptr, nullptr);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTemporaryDir lab;
        createFromMenu(w, QStringLiteral("Run A"), lab.path());
        QTRY_VERIFY(!w.experimentControl().store().isWriting());
        const int boxesBefore = modal.count();
        writeTestFile(sysConf(), readTestFile(sysConf()) + "this line is broken\n");

        QVERIFY(tryAcquireSourceMeterRun(QStringLiteral("EQE")));
        QEventLoop runWait;   // as a run's wait for a reading
        QTimer::singleShot(0, &w, [&] {
            w.experimentControl().saveSetting(QStringLiteral("Averaging"), QStringLiteral("4"));
            w.experimentControl().flushSettings();
            QTimer::singleShot(200, &runWait, &QEventLoop::quit);
        });
        runWait.exec();
        QCOMPARE(modal.count(), boxesBefore);
        QCOMPARE(w.heldWarningCount(), 1);
        QVERIFY(runtimeLogHas(w, QStringLiteral("[保存实验设置]")));

        releaseSourceMeterRun(QStringLiteral("EQE"));
        QVERIFY(SignalWait::waitUntil([&] { return modal.count() > boxesBefore; }, 3000));
        QCOMPARE(modal.last().title, QStringLiteral("警告"));
        QVERIFY2(modal.last().text.startsWith(QStringLiteral("[保存实验设置]\n")), qPrintable(modal.last().text));
    }

    // The way out writes the settings still pending (here one stored in the
    // last pass of the event loop, not yet written) and waits for them while
    // the log file and the runtime log still run: written, they are on disk
    // when the close returns; failed (a full disk), the runtime log and the
    // log file say so, and no box opens on the way out. They used to be
    // written only by the destructor, after the log file had stopped and
    // after the runtime log was gone.
    void exitWritesPendingSettings_data()
    {
        QTest::addColumn<bool>("termination");
        QTest::addColumn<bool>("diskFull");
        QTest::newRow("close, written") << false << false;
        QTest::newRow("close, write fails") << false << true;
        QTest::newRow("termination, written") << true << false;
        QTest::newRow("termination, write fails") << true << true;
    }
    void exitWritesPendingSettings()
    {
        QFETCH(bool, termination);
        QFETCH(bool, diskFull);
        ScriptedModal modal;
        MainWindow w;
        w.onDevicesFound({}, nullptr, nullptr);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTemporaryDir lab;
        createFromMenu(w, QStringLiteral("Run A"), lab.path());
        QTRY_VERIFY(!w.experimentControl().store().isWriting());
        const QByteArray before = readTestFile(sysConf());
        modal.clear();
        modal.answer(index(0));   // "确 定" at the exit question

        std::unique_ptr<FileSizeLimit> limit;
        if (diskFull) {
            limit = std::make_unique<FileSizeLimit>(16);
            QVERIFY(limit->ok());
        }
        w.saveExperimentSetting(QStringLiteral("Averaging"), QStringLiteral("4"));
        QVERIFY(w.experimentControl().hasQueuedSettings());
        LogCapture log;
        if (termination)
            w.requestTermination(SIGTERM);
        else
            QVERIFY(w.close());
        limit.reset();
        ModalUi::setUnattended(QString());   // a termination leaves the program unattended
        QVERIFY(w.isShutdownDone());

        QVERIFY(!w.experimentControl().hasQueuedSettings());
        QVERIFY(!w.experimentControl().store().isWriting());
        // Only the exit question; nothing after a termination.
        QCOMPARE(modal.count(), termination ? 0 : 1);
        if (diskFull) {
            QCOMPARE(readTestFile(sysConf()), before);
            QVERIFY2(runtimeLogHas(w, QStringLiteral("保存配置文件节点错误")), qPrintable(w.runtimeLogView()->toPlainText()));
            QVERIFY2(log.containsFragment(QStringLiteral("[EXPERIMENT] settings not stored: ")),
                     qPrintable(log.messages().join(QLatin1Char('\n'))));
        } else {
            QVERIFY(sectionOf(readTestFile(sysConf()), "Experiment_0").contains("Averaging=4\n"));
            QVERIFY(!runtimeLogHas(w, QStringLiteral("保存配置文件节点错误")));
        }
    }

    // A sys.conf that cannot be parsed: the operator is told, no experiment
    // is current, nothing is stored into it, it stays byte for byte.
    void unparsableSysConfAtStartUp()
    {
        qputenv("ORVANTA_SIM_VELTRIX_DEVICES", "1");
        const QByteArray broken = "[Experiment]\nCount=2\n[Default]\nName=Experiment_1\n[Experiment_0]\nName=A\n"
                                  "Path=/a\nthis line is broken\n[Experiment_1]\nName=B\nPath=/b\n";
        writeTestFile(sysConf(), broken);
        ScriptedModal modal;
        MainWindow w;
        w.initDevice(nullptr, nullptr);
        QVERIFY(!w.isDemoMode());
        QCOMPARE(w.currentExperimentPath(), QString());
        QVERIFY(runtimeLogHas(w, QStringLiteral("实验工程配置文件未加载")));
        QVERIFY(!runtimeLogHas(w, QStringLiteral("实验工程配置文件已加载")));
        QCOMPARE(modal.count(ModalUi::Kind::Warning), 1);
        QVERIFY(!modal.last().modal);
        QVERIFY(modal.last().text.contains(QStringLiteral("不会改写")));
        w.onIntegrationTimeChanged(w.currentSerialNumber(), 30);
        QTest::qWait(50);
        QCOMPARE(readTestFile(sysConf()), broken);
        QCOMPARE(w.experimentControl().store().writeCount(), 0);
    }
};

ORV_TEST_MAIN(TestExperimentWindow)
#include "tst_experimentwindow.moc"
