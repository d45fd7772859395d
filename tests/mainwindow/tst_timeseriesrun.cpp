#include "dialogs/FileNameDialog.h"
#include "dialogs/OrvantaPlot.h"
#include "mainwindow/MainWindow.h"
#include "spectrum/TimeSeriesWidgetForm.h"
#include "tests/support/ScriptedModal.h"
#include "tests/support/SignalWait.h"
#include "tests/support/TestMain.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolButton>
#include <qcustomplot.h>

#include <memory>

// The time-series page in the real main window over the real acquisition
// manager and the simulated driver library: built once at bring-up and
// entered in the page map, a run of three wavelengths sampled from the
// simulated spectrometer while the window stays idle, its status line, and
// the page stopped with everything else. With ORV_SCREENSHOT_DIR set the
// running page is saved there as a picture (run under a real X server to
// look at it).
namespace {

const QString kSerial = QStringLiteral("VX000001");
const QString kTitle = QStringLiteral("时序");

std::unique_ptr<MainWindow> bringUp()
{
    qputenv("ORVANTA_SIM_VELTRIX_DEVICES", "1");
    qputenv("ORVANTA_SIM_OCEAN_DEVICES", "0");
    qunsetenv("ORVANTA_SIM_VELTRIX_FAULTS");
    auto w = std::make_unique<MainWindow>();
    w->initDevice(nullptr, nullptr);
    return w;
}

QWidget *currentPage(MainWindow &w)
{
    return w.findChild<QStackedWidget *>(QStringLiteral("stackedWidgetApp"))->currentWidget();
}

void closeNameDialogs()
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (auto *d = qobject_cast<FileNameDialog *>(top); d && d->isVisible())
            d->reject();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

class TestTimeSeriesRun : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { registerSpectrumMetaTypes(); }

    void hostedOnceInThePageMap()
    {
        auto w = bringUp();
        QVERIFY(w->pages().contains(kTitle));
        const PageEntry entry = w->pages().value(kTitle);
        QCOMPARE(entry.kind, int(PageEntry::TimeSeries));
        TimeSeriesWidgetForm *page = entry.timeSeriesForm;
        QVERIFY(page);
        QCOMPARE(page->serialNumber(), kSerial);
        QCOMPARE(page->appName(), kTitle);
        QCOMPARE(page->currentFrameData().wavelengths, w->activeDeviceInfo()->wavelengths);
        QCOMPARE(page->parent(), w->findChild<QStackedWidget *>(QStringLiteral("stackedWidgetApp")));

        auto *nav = w->findChild<QToolButton *>(QStringLiteral("toolButtonTimeSeries"));
        nav->click();
        QCOMPARE(currentPage(*w), static_cast<QWidget *>(page));
        QVERIFY(nav->isChecked());
        nav->click();
        QCOMPARE(w->findChildren<TimeSeriesWidgetForm *>().size(), 1);
        QVERIFY(!w->runtimeLogView()->toPlainText().contains(QStringLiteral("尚未提供")));

        // The window's device settings reach the page.
        const double integration = w->activeDeviceInfo()->integration_time;
        emit w->integrationTimeChanged(kSerial, 400);
        QCOMPARE(page->sampleScheduler().minimumIntervalMs(), 400 * w->activeDeviceInfo()->averaging + 10);
        emit w->integrationTimeChanged(kSerial, integration);
    }

    // Three wavelengths sampled every 200 ms from the simulated
    // spectrometer while the window itself does not measure: every sample
    // answers a request of the page, every frame is answered, and the
    // window stays idle. Stopping everything stops the page too.
    void threeWavelengthsFromTheSimulatedSpectrometer()
    {
        ScriptedModal modal;
        auto w = bringUp();
        TimeSeriesWidgetForm *page = w->pages().value(kTitle).timeSeriesForm;
        QVERIFY(page);
        w->findChild<QToolButton *>(QStringLiteral("toolButtonTimeSeries"))->click();
        w->resize(1400, 820);
        w->show();

        auto *input = page->findChild<QLineEdit *>(QStringLiteral("lineEditMonitor"));
        auto *add = page->findChild<QToolButton *>(QStringLiteral("toolButtonAddMonitor"));
        for (const char *nm : {"450", "550", "650"}) {
            input->setText(QLatin1String(nm));
            add->click();
        }
        QCOMPARE(page->watchedPointData().size(), 3);
        page->findChild<QSpinBox *>(QStringLiteral("spinBoxTimeSeriesPeriod"))->setValue(200);
        QSignalSpy answers(page, &TimeSeriesWidgetForm::dataProcessed);
        page->findChild<QToolButton *>(QStringLiteral("toolButtonStartMonitor"))->click();

        const QString first = page->watchedPointData().firstKey();
        QVERIFY(SignalWait::waitUntil([&] { return page->samples().sampleCount(first) >= 8; }, 20000));
        QCOMPARE(w->measureStatusValue(), int(SpectrumCommon::MS_IDLE));
        for (const QString &name : page->watchedPointData().keys()) {
            QVERIFY(page->samples().sampleCount(name) >= 8);
            double v = 0;
            QVERIFY(page->samples().valueAt(name, 0, &v));
            QVERIFY2(v > 0, qPrintable(name));   // a lamp under the simulated spectrometer
            QCOMPARE(page->watchedPointData().value(name).graph->dataCount(), int(page->samples().sampleCount(name)));
        }
        QVERIFY(answers.size() >= page->samples().sampleCount(first));
        const QString status = page->findChild<QLabel *>(QStringLiteral("labelTimeSeriesScheduleStatus"))->text();
        QVERIFY2(status.startsWith(QStringLiteral("有效 ")) && !status.contains(QStringLiteral("实际 --")),
                 qPrintable(status));
        QCOMPARE(modal.count(), 0);

        if (const QString folder = qEnvironmentVariable("ORV_SCREENSHOT_DIR"); !folder.isEmpty()) {
            SignalWait::waitMs(3000);
            page->findChild<QToolButton *>(QStringLiteral("toolButtonTimeSeriesYScaleAuto"))->click();
            SignalWait::waitMs(300);
            QVERIFY(w->grab().save(QDir(folder).filePath(QStringLiteral("time-series-run.png"))));
        }

        w->stopAllMeasurements();
        QVERIFY(!page->sampleScheduler().isRunning());
        QVERIFY(!page->isSamplingTimerActive());
        const qsizetype taken = page->samples().sampleCount(first);
        SignalWait::waitMs(600);
        QCOMPARE(page->samples().sampleCount(first), taken);
        closeNameDialogs();
        QVERIFY(SignalWait::waitUntil([&] { return w->isAcquisitionIdle() == SpectrumCommon::MS_IDLE; }, 15000));
    }

    // A series beside the window's own continuous measurement: the
    // window's frames reach the page and are answered, only the page's own
    // requests give samples, and neither run disturbs the other.
    void besideAContinuousMeasurement()
    {
        ScriptedModal modal;
        auto w = bringUp();
        TimeSeriesWidgetForm *page = w->pages().value(kTitle).timeSeriesForm;
        QVERIFY(page);
        page->findChild<QLineEdit *>(QStringLiteral("lineEditMonitor"))->setText(QStringLiteral("600"));
        page->findChild<QToolButton *>(QStringLiteral("toolButtonAddMonitor"))->click();
        page->findChild<QSpinBox *>(QStringLiteral("spinBoxTimeSeriesPeriod"))->setValue(300);
        QSignalSpy answers(page, &TimeSeriesWidgetForm::dataProcessed);

        w->clickMeasureButton();
        QCOMPARE(w->measureStatusValue(), int(SpectrumCommon::MS_RUNNING));
        QElapsedTimer sinceStart;
        sinceStart.start();
        page->findChild<QToolButton *>(QStringLiteral("toolButtonStartMonitor"))->click();
        const QString name = page->watchedPointData().firstKey();
        QVERIFY(SignalWait::waitUntil([&] { return page->samples().sampleCount(name) >= 5; }, 20000));
        // One request per slot at most: n samples take n - 1 intervals.
        QVERIFY(sinceStart.elapsed() >= (page->samples().sampleCount(name) - 1) * 300);
        QCOMPARE(w->measureStatusValue(), int(SpectrumCommon::MS_RUNNING));
        // Continuous frames came far more often than the page's slots.
        QVERIFY2(answers.size() > 2 * page->samples().sampleCount(name),
                 qPrintable(QStringLiteral("%1 frames, %2 samples").arg(answers.size()).arg(page->samples().sampleCount(name))));

        page->findChild<QToolButton *>(QStringLiteral("toolButtonStartMonitor"))->click();
        closeNameDialogs();
        QVERIFY(!page->sampleScheduler().isRunning());
        w->clickMeasureButton();
        QVERIFY(SignalWait::waitUntil([&] { return w->isAcquisitionIdle() == SpectrumCommon::MS_IDLE; }, 15000));
        QCOMPARE(modal.count(), 0);
    }
};

ORV_TEST_MAIN(TestTimeSeriesRun)
#include "tst_timeseriesrun.moc"
