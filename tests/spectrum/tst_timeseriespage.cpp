/*
 * Drives the time-series page the way the main window does, against a fake main window, injected
 * sample and file clocks, and a temporary experiment folder. A Fixture builds one page per test,
 * records its logMessage and dataProcessed signals, and offers helpers that add watched points,
 * fire sampling ticks and hand back frames carrying the request id the fake gave out. Tests then
 * read widgets by object name, the page's scheduler and sample record, and the CSV written once
 * the stop's name dialog is confirmed. Time never moves on its own: each tick time, frame time and
 * file time is set by the test before the call that reads it.
 */
#include "dialogs/CurveColor.h"
#include "dialogs/FileNameDialog.h"
#include "dialogs/OrvantaPlot.h"
#include "spectrum/TimeSeriesRecord.h"
#include "spectrum/TimeSeriesWidgetForm.h"
#include "tests/spectrum/FakeMainWindow.h"
#include "tests/spectrum/SpectrumTestData.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <qcustomplot.h>

#include <cmath>
#include <limits>
#include <memory>

using namespace SpectrumTestData;

// The time-series page driven as the main window drives it: watched points,
// display types and their prerequisites, start, pause and stop, sampling
// ticks and frames told apart by their request ids, the status line, the y
// axis, and the CSV file it writes when a run stops.
namespace {

// Serial of the page's own spectrometer. The fake's integrationTimeChanged and
// averagingTimeChanged signals move the page only when they carry this serial, and it begins the
// proposed file name.
const QString kSerial = QStringLiteral("VX1");
// Passed to the page at construction; the page hands it back as the first argument of every
// dataProcessed answer.
const QString kAppName = QStringLiteral("时序");
// Bytes that every written CSV begins with, ahead of the Timestamp line. csv() results are
// compared with this prefix, or cut after its length.
const QByteArray kBom("\xEF\xBB\xBF");
// Wavelength grid with one entry per pixel, so a watched point's pixelIndex indexes both this list
// and each frame's data lists. 532.087 is not a whole number, so nearest matching and
// three-decimal names are exercised.
const QList<double> kGrid = {400.0, 500.0, 532.087, 700.0, 1000.0};
// Default frame length, equal to the grid's size, so every watched point finds its pixel;
// unequalColumns passes fewer.
constexpr int kPixels = 5;

// Frame times (ms since the epoch) of local 2026-03-13 09:45:00 + offset.
qint64 frameTime(int offsetMs)
{
    // Built from local time, and the row times in the files are written in local time, so the
    // expected texts hold whatever the machine's zone.
    return QDateTime(QDate(2026, 3, 13), QTime(9, 45, 0)).toMSecsSinceEpoch() + offsetMs;
}

// One page and its surroundings per test. The page is given pointers to main, statusBar and
// active, so a Fixture must stay where it was built for as long as the page lives.
struct Fixture
{
    // Root for the experiment folder; it is removed with the Fixture, so saved files never outlive
    // the test.
    QTemporaryDir dir;
    FakeMainWindow main;
    QStatusBar statusBar;
    // Device description that the fake main window reports as active. Its integration time and
    // averaging set the scheduler's minimum interval as soon as the page is built.
    SpectrumCommon::device_info active;
    // Value returned by the injected sample clock, in ms; the scheduler sees time move only when a
    // test assigns it.
    qint64 now = 0;
    // Value returned by the injected file clock; it becomes the Timestamp header and the digits at
    // the end of the proposed file name.
    QDateTime wall{QDate(2026, 3, 13), QTime(9, 45, 7)};
    std::unique_ptr<TimeSeriesWidgetForm> page;
    // Both spies are made after the page, so a signal sent during construction is not counted.
    // answers records dataProcessed.
    std::unique_ptr<QSignalSpy> logs;
    std::unique_ptr<QSignalSpy> answers;

    // The defaults give a zero integration time and averaging of 1, which leaves the spin box's
    // 1000 ms as the effective interval.
    explicit Fixture(double integrationMs = 0.0, int averaging = 1)
    {
        // Only the experiment folder exists at the start, not its data subfolder; saveRefusals
        // relies on this to put a file where the data folder would go.
        QDir().mkpath(experiment());
        main.experimentPath = experiment();
        main.statusBar = &statusBar;
        // Ids start at 1, which keeps 0 free as the value the page treats as "no request sent".
        main.nextRequestId = 1;
        active.serial_number = kSerial;
        active.integration_time = integrationMs;
        active.averaging = averaging;
        main.active = &active;
        page = std::make_unique<TimeSeriesWidgetForm>(&main, kSerial, kAppName, kGrid);
        // Both clocks capture this, so each call reads whatever now and wall hold at that moment.
        page->setSampleClock([this] { return now; });
        page->setFileClock([this] { return wall; });
        page->resize(1100, 480);
        logs = std::make_unique<QSignalSpy>(page.get(), &TimeSeriesWidgetForm::logMessage);
        answers = std::make_unique<QSignalSpy>(page.get(), &TimeSeriesWidgetForm::dataProcessed);
    }
    // The name dialog has no parent, is application-modal and deletes itself on close, so it can
    // outlive the page. Closing every open dialog before the page goes keeps one test's dialog out
    // of the next test.
    ~Fixture()
    {
        closeDialogs();
        page.reset();
    }

    QString experiment() const { return dir.filePath(QStringLiteral("exp")); }
    // With no name this is the data folder itself, otherwise a file inside it; data("x.csv") gives
    // <temp>/exp/data/x.csv.
    QString data(const QString &name = QString()) const
    {
        return experiment() + QStringLiteral("/data") + (name.isEmpty() ? QString() : QLatin1Char('/') + name);
    }
    // Hidden entries are listed too, so a temporary file left behind by a save would show up in
    // the comparisons.
    QStringList dataFiles() const { return QDir(data()).entryList(QDir::Files | QDir::Hidden); }

    template <typename T>
    T *child(const char *name) const
    {
        // Searches by object name anywhere below the page. A wrong name yields null, and the test
        // then crashes on use instead of failing a check.
        return page->findChild<T *>(QLatin1String(name));
    }
    QToolButton *button(const char *name) const { return child<QToolButton>(name); }
    QToolButton *startButton() const { return button("toolButtonStartMonitor"); }
    QToolButton *pauseButton() const { return button("toolButtonPauseMonitor"); }
    QLineEdit *input() const { return child<QLineEdit>("lineEditMonitor"); }
    QTableWidget *table() const { return child<QTableWidget>("tableWidgetWatchedPoint"); }
    QLabel *status() const { return child<QLabel>("labelTimeSeriesScheduleStatus"); }
    // The index order matches the page's measureType values, from 0 for the raw spectrum to 5 for
    // power, as displayTypes checks.
    QRadioButton *typeButton(int id) const
    {
        static const char *names[] = {"radioButtonScopeMode",        "radioButtonScopeDarkMode",
                                      "radioButtonAbsorbanceMode",   "radioButtonTransmissionMode",
                                      "radioButtonReflectanceMode", "radioButtonPowerMode"};
        return child<QRadioButton>(names[id]);
    }
    // Each watched point's check box carries the point's name as its object name.
    QCheckBox *checkBox(const QString &name) const { return table()->findChild<QCheckBox *>(name); }

    // Types into the point field and presses the add button, as a user would. Nothing is returned,
    // so tests read the table, the point map or the messages afterwards.
    void add(const QString &text)
    {
        input()->setText(text);
        button("toolButtonAddMonitor")->click();
    }
    // Messages as "level:text".
    QStringList messages() const
    {
        QStringList out;
        // Argument 0 is the level and argument 2 the text; argument 1 is never read. Every refusal
        // in these tests arrives at level 1.
        for (const QList<QVariant> &args : *logs)
            out << QStringLiteral("%1:%2").arg(args.at(0).toInt()).arg(args.at(2).toString());
        return out;
    }

    // A processed frame answering request `id`, made at `timeMs`.
    SpectrumCommon::device_info frame(quint64 id, qint64 timeMs, bool dark = true, bool reference = true,
                                      bool coefficients = true, int pixels = kPixels)
    {
        // The shared test frame fills its lists so that pixel i of list k holds (k+1)*1000+i, as
        // the expected values in displayTypes and yAxisTools show. For example, scope pixel 4
        // holds 1004.
        SpectrumCommon::device_info f = SpectrumTestData::frame(pixels, dark, reference, coefficients,
                                                                SpectrumCommon::MM_SINGLE);
        // The page takes a frame as a sample only when this id matches its pending request;
        // process_time becomes the sample's row time.
        f.request_id = id;
        f.process_time = timeMs;
        return f;
    }
    // Delivers a frame with dark, reference and coefficients present and the default pixel count.
    void deliver(quint64 id, qint64 timeMs) { page->onUpdateData(frame(id, timeMs)); }

    // One sampling slot at `atMs`: the tick, then (when a request went out)
    // its frame made at `frameMs`.
    void sample(qint64 atMs, qint64 frameMs)
    {
        // now is set before the tick, because the scheduler decides from the sample clock whether
        // the slot is due.
        now = atMs;
        const int before = main.requests.size();
        page->onTimeSeriesTick();
        // A tick that sends no request gets no frame, because the slot was not due, a request was
        // still outstanding or the run is not sampling. The id just given out is taken as
        // nextRequestId minus one.
        if (main.requests.size() > before)
            deliver(main.nextRequestId - 1, frameMs);
    }

    // The dialog has no parent, so it is looked up among all visible top-level widgets rather than
    // under the page.
    static FileNameDialog *nameDialog()
    {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *d = qobject_cast<FileNameDialog *>(w); d && d->isVisible())
                return d;
        }
        return nullptr;
    }
    static void closeDialogs()
    {
        // Rejecting hides each dialog, so the loop ends once none is visible. The deferred deletes
        // that follow then destroy the dialogs, which delete themselves on close.
        while (FileNameDialog *d = nameDialog())
            d->reject();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Confirms the name dialog the stop opened, with `typed` when not null.
    static void confirmName(const QString &typed = QString())
    {
        // Without typed text the proposed name is accepted as it is. Typed text is keyed into the
        // name field, and the file comes out as the proposed prefix plus that text, so "empty"
        // gives VX1-Scope-TimeSeries-empty.csv. A failing QVERIFY here returns from this helper
        // only, and the test goes on to fail its own checks.
        FileNameDialog *dialog = nameDialog();
        QVERIFY(dialog);
        if (!typed.isNull())
            QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("lineEditFileName")), typed);
        // The tests read files straight after this helper returns, so the save is done by the time
        // the OK click and the deferred deletes have been handled.
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

} // namespace

// Each private slot is one test, and each _data slot feeds the test of the same name one row at a
// time. Every test builds a fresh Fixture, so no state carries over from one test to the next.
class TestTimeSeriesPage : public QObject
{
    Q_OBJECT
private slots:
    // Registers the spectrum types, so the spies can store, and value<>() can read back, arguments
    // such as MEASURE_MODE.
    void initTestCase() { registerSpectrumMetaTypes(); }

    void builtAsTheMainWindowBuildsIt()
    {
        // 50 ms integration with averaging 3 gives the 160 ms minimum checked below, which matches
        // 50 × 3 + 10.
        Fixture f(50, 3);
        QCOMPARE(f.input()->placeholderText(), QStringLiteral("监测点[400~1000]"));
        QCOMPARE(f.startButton()->text(), QStringLiteral("开始"));
        QVERIFY(!f.pauseButton()->isEnabled());
        QVERIFY(f.typeButton(0)->isChecked());
        QCOMPARE(f.page->plot()->objectName(), QStringLiteral("TimeSeriesPlot"));
        QCOMPARE(f.page->plot()->yAxis->label(), QStringLiteral("Scope[ADC Counts]"));
        // Default range of the raw spectrum type; defaultRangesByType lists the ranges of the
        // other types.
        QCOMPARE(f.page->plot()->yAxis->range(), QCPRange(-3000, 200000));
        QCOMPARE(f.table()->horizontalHeaderItem(0)->text(), QStringLiteral("已监测波长"));
        QCOMPARE(f.table()->width(), 120);
        auto *spin = f.child<QSpinBox>("spinBoxTimeSeriesPeriod");
        QCOMPARE(spin->value(), 1000);
        QCOMPARE(spin->minimum(), 1);
        QCOMPARE(spin->maximum(), 3600000);
        // The device's integration time and averaging are taken at once.
        QCOMPARE(f.page->sampleScheduler().minimumIntervalMs(), 160);
        // The status shows the effective interval, the actual interval and the missed count. Here
        // the effective value is the larger of the spin box's 1000 and the 160 minimum, and the
        // actual one stays "--" until two samples exist.
        QCOMPARE(f.status()->text(), QStringLiteral("有效 1000 ms | 实际 -- | 超限 0"));
        // Built but not started: the sampling timer runs only between start and stop.
        QVERIFY(!f.page->isSamplingTimerActive());
    }

    // --- watched points ---------------------------------------------------

    void addingAPoint_data()
    {
        // Each row gives the typed text, the point name it should produce, and the message when it
        // is refused. Accepted input lies within the grid's ends, both included; 1001 is refused
        // even though 1000 would be its nearest entry.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("name");      // empty: refused
        QTest::addColumn<QString>("message");
        QTest::newRow("nearest wavelength") << "532.1" << "532.087" << QString();
        QTest::newRow("first wavelength") << "400" << "400.000" << QString();
        QTest::newRow("last wavelength") << "1000" << "1000.000" << QString();
        // 600 is 67.913 from 532.087 and 100 from 700, so the nearer, lower entry wins.
        QTest::newRow("between two, nearer the lower") << "600" << "532.087" << QString();
        QTest::newRow("not a number") << "abc" << QString() << "1:输入错误,请重新输入";
        QTest::newRow("empty") << "" << QString() << "1:输入错误,请重新输入";
        QTest::newRow("one nanometre beyond the last") << "1001" << QString() << "1:监测点错误,请重新输入";
        QTest::newRow("below the first") << "399.99" << QString() << "1:监测点错误,请重新输入";
    }
    void addingAPoint()
    {
        QFETCH(QString, typed);
        QFETCH(QString, name);
        QFETCH(QString, message);
        Fixture f;
        f.add(typed);
        // A refused entry leaves no point and no row, and the field is emptied. An accepted entry
        // keeps the typed text selected, so the next entry types over it.
        if (name.isEmpty()) {
            QCOMPARE(f.messages(), QStringList{message});
            QVERIFY(f.page->watchedPointData().isEmpty());
            QCOMPARE(f.table()->rowCount(), 0);
            QCOMPARE(f.input()->text(), QString());   // cleared for the next try
            return;
        }
        QVERIFY(f.messages().isEmpty());
        QCOMPARE(f.page->watchedPointData().keys(), QStringList{name});
        const SpectrumCurveData &p = f.page->watchedPointData().value(name);
        // The stored pixelIndex points back at the grid entry the name was made from.
        QCOMPARE(kGrid.at(p.pixelIndex), name.toDouble());
        QVERIFY(p.visible);
        QCOMPARE(p.width, 1);
        QVERIFY(p.graph);
        // The graph is drawn in the point's remembered colour at width 1, and the point is visible
        // from the start.
        QCOMPARE(p.graph->pen().color(), p.color);
        QCOMPARE(f.table()->rowCount(), 1);
        QCOMPARE(f.table()->cellWidget(0, 0)->objectName(), name);
        QVERIFY(f.checkBox(name) && f.checkBox(name)->isChecked());
        QCOMPARE(f.checkBox(name)->text(), name);
        QCOMPARE(f.input()->selectedText(), typed);   // kept, selected

        // The same point again is refused.
        f.add(typed);
        // A duplicate gets the same message as an out-of-range value and leaves the table
        // unchanged.
        QCOMPARE(f.messages(), QStringList{QStringLiteral("1:监测点错误,请重新输入")});
        QCOMPARE(f.table()->rowCount(), 1);
    }

    // The table keeps the order of adding; everything else goes by the
    // names' text order.
    void tableOrderAndNameOrder()
    {
        Fixture f;
        f.add(QStringLiteral("500"));
        f.add(QStringLiteral("1000"));
        QCOMPARE(f.table()->cellWidget(0, 0)->objectName(), QStringLiteral("500.000"));
        QCOMPARE(f.table()->cellWidget(1, 0)->objectName(), QStringLiteral("1000.000"));
        // The point map and the record's columns sort by text, so "1000.000" comes before
        // "500.000", while the table rows keep the order of adding.
        QCOMPARE(f.page->watchedPointData().keys(), (QStringList{"1000.000", "500.000"}));
        QCOMPARE(f.page->samples().columnNames(), (QStringList{"1000.000", "500.000"}));
        // Two points, two colours.
        QVERIFY(f.page->watchedPointData().value("1000.000").color
                != f.page->watchedPointData().value("500.000").color);
        // Unticking a box is remembered for the point.
        f.checkBox(QStringLiteral("500.000"))->click();
        // The box's state is copied into the point's visible flag, which the auto scale later
        // reads.
        QVERIFY(!f.page->watchedPointData().value("500.000").visible);
    }

    void removingPoints()
    {
        Fixture f;
        for (const char *w : {"400", "500", "700"})
            f.add(QLatin1String(w));
        QCOMPARE(f.page->plot()->graphCount(), 3);
        // Row 1 holds the 500 point, because rows follow the order of adding.
        f.table()->setCurrentCell(1, 0);
        f.page->removeSelectedWatchedPoint();
        QCOMPARE(f.page->watchedPointData().keys(), (QStringList{"400.000", "700.000"}));
        QCOMPARE(f.table()->rowCount(), 2);
        QCOMPARE(f.page->plot()->graphCount(), 2);
        // Removing a point also drops its graph and its record column, so it will not appear in a
        // saved file.
        QVERIFY(!f.page->samples().hasColumn(QStringLiteral("500.000")));
        // With no current row, removeSelectedWatchedPoint leaves everything as it was.
        f.table()->setCurrentCell(-1, -1);
        f.page->removeSelectedWatchedPoint();   // nothing selected: nothing
        QCOMPARE(f.table()->rowCount(), 2);
        f.page->removeAllWatchedPoints();
        QVERIFY(f.page->watchedPointData().isEmpty());
        QCOMPARE(f.table()->rowCount(), 0);
        QCOMPARE(f.page->plot()->graphCount(), 0);
        // A point added afterwards gets a colour no earlier point had.
        f.add(QStringLiteral("1000"));
        // getCurveColor(3) is the fourth palette entry, one past the three points added before, so
        // the removals did not send the colours back to the start.
        const CurveRgb fourth = getCurveColor(3);
        QCOMPARE(f.page->watchedPointData().value("1000.000").color, QColor(fourth.red, fourth.green, fourth.blue));
    }

    // --- frames and request ids --------------------------------------------

    void framesAreToldApartByRequestId_data()
    {
        // Each row sets up a state, then sends one frame with the given id. Only the waiting state
        // with id 1 matches a pending request.
        QTest::addColumn<QString>("situation");
        QTest::addColumn<quint64>("frameId");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("the pending request's frame") << "waiting" << quint64(1) << true;
        QTest::newRow("another request's frame") << "waiting" << quint64(7) << false;
        QTest::newRow("a frame without a request id") << "waiting" << quint64(0) << false;
        // In the running row the run has started but no tick has fired, so no request is pending.
        QTest::newRow("before any request") << "running" << quint64(1) << false;
        QTest::newRow("while paused") << "paused" << quint64(1) << false;
        // In the stopped row the stop opens the name dialog, which is closed without saving.
        QTest::newRow("after the stop") << "stopped" << quint64(1) << false;
    }
    void framesAreToldApartByRequestId()
    {
        QFETCH(QString, situation);
        QFETCH(quint64, frameId);
        QFETCH(bool, accepted);
        Fixture f;
        f.add(QStringLiteral("500"));
        f.startButton()->click();
        // Every state except running fires one tick. The sample clock reads 0 and the first slot
        // is due at once, so request 1 goes out.
        if (situation != QLatin1String("running"))
            f.page->onTimeSeriesTick();   // request 1 goes out
        if (situation == QLatin1String("paused"))
            f.pauseButton()->click();
        if (situation == QLatin1String("stopped")) {
            f.startButton()->click();
            Fixture::closeDialogs();
        }
        // The request count is taken after setup, so a request caused by the frame itself would
        // show up.
        const int requests = f.main.requests.size();

        // The frame has no coefficients and a continuous measure mode. The page still takes its
        // lists and answers with that mode, whatever state the run is in.
        SpectrumCommon::device_info frame = f.frame(frameId, frameTime(0), true, true, false);
        frame.measure_mode = SpectrumCommon::MM_CONTINUE;
        // 4242 sits at pixel 1, the 500.000 point's index, and marks the value that should land in
        // the sample.
        frame.scope_data[1] = 4242.0;
        f.page->onUpdateData(frame);

        // Every frame refreshes the page's lists and is answered.
        QCOMPARE(f.page->currentFrameData().scopeData, frame.scope_data);
        QCOMPARE(f.page->currentFrameData().darkData, frame.dark_data);
        QCOMPARE(f.answers->size(), 1);
        QCOMPARE(f.answers->at(0).at(0).toString(), kAppName);
        QCOMPARE(f.answers->at(0).at(1).value<SpectrumCommon::MEASURE_MODE>(), SpectrumCommon::MM_CONTINUE);
        // Only the awaited one is a sample.
        QCOMPARE(f.page->samples().sampleCount(QStringLiteral("500.000")), accepted ? 1 : 0);
        QCOMPARE(f.page->watchedPointData().value("500.000").graph->dataCount(), accepted ? 1 : 0);
        QCOMPARE(f.main.requests.size(), requests);   // a frame never asks for another
        if (accepted) {
            double v = 0;
            QVERIFY(f.page->samples().valueAt(QStringLiteral("500.000"), 0, &v));
            QCOMPARE(v, 4242.0);
            QCOMPARE(f.page->samples().timeAt(0), frameTime(0));
            // The x axis shows the last 60 s up to the newest sample, counted in seconds since the
            // epoch.
            QCOMPARE(f.page->plot()->xAxis->range(),
                     QCPRange(frameTime(0) / 1000.0 - 60.0, frameTime(0) / 1000.0));
            // The same frame again is no second sample.
            f.page->onUpdateData(frame);
            // The first delivery cleared the pending id, so the repeat only refreshes the lists
            // and is answered again.
            QCOMPARE(f.page->samples().sampleCount(QStringLiteral("500.000")), 1);
            QCOMPARE(f.answers->size(), 2);
        }
    }

    // A due slot whose request reached no spectrometer (id 0) is refused
    // with its message; the slot is used up and the next one follows on
    // the grid.
    void requestIdZero()
    {
        Fixture f;
        // The fake gives out id 0 for the next request, so the tick's request counts as not sent.
        f.main.nextRequestId = 0;
        f.add(QStringLiteral("500"));
        f.startButton()->click();
        f.page->onTimeSeriesTick();
        QCOMPARE(f.main.requests, QList<SpectrumCommon::MEASURE_MODE>{SpectrumCommon::MM_SINGLE});
        QCOMPARE(f.messages(), QStringList{QStringLiteral("1:时序采集请求未发送，请检查光谱仪连接")});
        // No pending id is kept, so no frame can be taken as the answer to that slot.
        QCOMPARE(f.page->sampleScheduler().pendingRequestId(), 0u);
        // The timer moves to the full interval: the slot at 0 is used up and the next slot is at
        // 1000.
        QCOMPARE(f.page->samplingTimerInterval(), 1000);
        // A frame with id 0 is no answer to it.
        f.deliver(0, frameTime(0));
        QCOMPARE(f.page->samples().sampleCount(QStringLiteral("500.000")), 0);
        f.now = 500;
        // 500 is before the next slot at 1000, so no request goes out.
        f.page->onTimeSeriesTick();   // not due yet
        QCOMPARE(f.main.requests.size(), 1);
        // From here the fake gives out 5, which the tick at 1000 makes pending.
        f.main.nextRequestId = 5;
        f.now = 1000;
        f.page->onTimeSeriesTick();
        QCOMPARE(f.main.requests.size(), 2);
        // The refused slot is not counted as missed.
        QCOMPARE(f.page->sampleScheduler().missedCount(), 0);
        f.deliver(5, frameTime(1000));
        QCOMPARE(f.page->samples().sampleCount(QStringLiteral("500.000")), 1);
        // Only the refused slot logged anything; the later request and its sample add no message.
        QCOMPARE(f.messages().size(), 1);
    }

    // Frames slower than the interval: "超限" grows, "实际" exceeds
    // "有效", and no second request goes out while one is outstanding.
    void slowFrames()
    {
        // The spin box is set to 100, below the 160 minimum, so slots fall every 160 ms.
        Fixture f(50, 3);
        f.child<QSpinBox>("spinBoxTimeSeriesPeriod")->setValue(100);
        f.add(QStringLiteral("500"));
        f.startButton()->click();
        // The tick at 0 sends request 1. The ticks at 160 and 480 find it still outstanding and
        // send nothing.
        f.page->onTimeSeriesTick();          // 0: request 1
        for (qint64 t : {160, 480}) {
            f.now = t;
            f.page->onTimeSeriesTick();
        }
        QCOMPARE(f.main.requests.size(), 1);
        // A missed count of 3 matches the slots at 160, 320 and 480 passing while request 1 was
        // outstanding. With no sample yet, the actual interval stays "--".
        QCOMPARE(f.status()->text(), QStringLiteral("有效 160 ms | 实际 -- | 超限 3"));
        f.now = 500;
        f.deliver(1, frameTime(500));
        // 640 is the next slot after 480 on the 160 ms grid.
        f.now = 640;
        f.page->onTimeSeriesTick();          // request 2
        QCOMPARE(f.main.requests.size(), 2);
        f.now = 700;
        f.deliver(2, frameTime(700));
        // The actual interval is the time between the last two samples: 700 − 500 = 200 ms.
        QCOMPARE(f.status()->text(), QStringLiteral("有效 160 ms | 实际 200 ms | 超限 3"));
        QCOMPARE(f.page->samples().sampleCount(QStringLiteral("500.000")), 2);
    }

    // --- status line ---------------------------------------------------------

    void statusLine()
    {
        Fixture f(50, 3);
        f.child<QSpinBox>("spinBoxTimeSeriesPeriod")->setValue(100);
        QCOMPARE(f.status()->text(), QStringLiteral("有效 160 ms | 实际 -- | 超限 0"));
        // The tooltip shows the set value and the minimum, while the label shows the larger of the
        // two as effective.
        QCOMPARE(f.status()->toolTip(), QStringLiteral("设定 100 ms；最低 160 ms"));
        // Only the page's own spectrometer counts.
        emit f.main.integrationTimeChanged(QStringLiteral("OTHER"), 500);
        QCOMPARE(f.status()->text(), QStringLiteral("有效 160 ms | 实际 -- | 超限 0"));
        // Integration 200 with averaging 3 gives 200 × 3 + 10 = 610.
        emit f.main.integrationTimeChanged(kSerial, 200);
        QCOMPARE(f.status()->text(), QStringLiteral("有效 610 ms | 实际 -- | 超限 0"));
        // Averaging 1 gives 200 × 1 + 10 = 210.
        emit f.main.averagingTimeChanged(kSerial, 1);
        QCOMPARE(f.status()->text(), QStringLiteral("有效 210 ms | 实际 -- | 超限 0"));
        QCOMPARE(f.status()->toolTip(), QStringLiteral("设定 100 ms；最低 210 ms"));
        // 2500 is above the 210 minimum, so it becomes the effective interval as it is.
        f.child<QSpinBox>("spinBoxTimeSeriesPeriod")->setValue(2500);
        QCOMPARE(f.status()->text(), QStringLiteral("有效 2500 ms | 实际 -- | 超限 0"));

        // During a run: the time between the last two samples.
        f.add(QStringLiteral("500"));
        f.startButton()->click();
        // The first sample, taken at 0, answers request 1.
        f.sample(0, frameTime(0));
        f.now = 20;
        // A single sample gives no actual interval yet.
        QCOMPARE(f.status()->text(), QStringLiteral("有效 2500 ms | 实际 -- | 超限 0"));
        f.now = 2500;
        // The slot at 2500 sends request 2, and its frame arrives 37 ms later.
        f.page->onTimeSeriesTick();
        f.now = 2537;
        f.deliver(2, frameTime(2537));
        // The two samples are 2537 − 0 = 2537 ms apart.
        QCOMPARE(f.status()->text(), QStringLiteral("有效 2500 ms | 实际 2537 ms | 超限 0"));
    }

    // A change of the interval or of the device restarts the slot grid
    // during a run and drops the outstanding request.
    void reconfigurationDuringARun()
    {
        // 10 ms with averaging 1 gives a 20 ms minimum, and 20 ms gives 30 ms, so the 1000 ms
        // setting stays effective before and after the change.
        Fixture f(10, 1);
        f.add(QStringLiteral("500"));
        f.startButton()->click();
        f.page->onTimeSeriesTick();   // request 1 outstanding
        f.now = 300;
        emit f.main.integrationTimeChanged(kSerial, 20);
        // The device change drops pending request 1.
        QCOMPARE(f.page->sampleScheduler().pendingRequestId(), 0u);
        // The timer is back at the full 1000 ms interval after the restart.
        QCOMPARE(f.page->samplingTimerInterval(), 1000);
        f.deliver(1, frameTime(300));   // too late: the run was restarted
        QCOMPARE(f.page->samples().sampleCount(QStringLiteral("500.000")), 0);
    }

    // --- display types ---------------------------------------------------------

    void displayTypes_data()
    {
        // Columns: which of frame, dark, reference and coefficients exist, the fake's calibration
        // verdict, the button clicked, the type expected afterwards, the message, and the axis
        // title. Every refusal drops back to type 0 with the raw axis title.
        QTest::addColumn<bool>("frame");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("reference");
        QTest::addColumn<bool>("coefficients");
        QTest::addColumn<bool>("calibrationPasses");
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("label");
        QTest::newRow("dark before any frame") << false << false << false << false << true << 1 << 0
                                               << "1:未发现暗背景数据" << "Scope[ADC Counts]";
        QTest::newRow("dark-corrected") << true << true << false << false << true << 1 << 1 << QString()
                                        << "Scope Corrected for Dark[ADC Counts]";
        // The reference is present but the dark is not, and the dark message appears, so the dark
        // is checked first.
        QTest::newRow("absorbance without a dark") << true << false << true << false << true << 2 << 0
                                                   << "1:未发现暗背景数据" << "Scope[ADC Counts]";
        QTest::newRow("absorbance without a reference") << true << true << false << false << true << 2 << 0
                                                        << "1:未发现白参考数据" << "Scope[ADC Counts]";
        QTest::newRow("absorbance") << true << true << true << false << true << 2 << 2 << QString()
                                    << "Absorbance[A.U.]";
        QTest::newRow("transmission") << true << true << true << false << true << 3 << 3 << QString()
                                      << "Transmission[%]";
        QTest::newRow("reflection") << true << true << true << false << true << 4 << 4 << QString()
                                    << "Reflection[%]";
        // Power checks the reference before the coefficients.
        QTest::newRow("power without a reference") << true << true << false << true << true << 5 << 0
                                                   << "1:未发现白参考数据" << "Scope[ADC Counts]";
        QTest::newRow("power without coefficients") << true << true << true << false << true << 5 << 0
                                                    << "1:未发现辐射校准系数" << "Scope[ADC Counts]";
        // When the calibration check fails, power is refused with no message from the page.
        QTest::newRow("power refused by the calibration check") << true << true << true << true << false << 5 << 0
                                                                << QString() << "Scope[ADC Counts]";
        QTest::newRow("power") << true << true << true << true << true << 5 << 5 << QString() << "Power[uW]";
    }
    void displayTypes()
    {
        QFETCH(bool, frame);
        QFETCH(bool, dark);
        QFETCH(bool, reference);
        QFETCH(bool, coefficients);
        QFETCH(bool, calibrationPasses);
        QFETCH(int, id);
        QFETCH(int, type);
        QFETCH(QString, message);
        QFETCH(QString, label);
        Fixture f;
        // The fake's verdict on the calibration check that the page asks for before switching to
        // power.
        f.main.calibrationPasses = calibrationPasses;
        // A frame with id 0, sent before any start, only fills the page's lists, which the
        // prerequisite checks read.
        if (frame)
            f.page->onUpdateData(f.frame(0, 0, dark, reference, coefficients));
        f.typeButton(id)->click();
        QCOMPARE(f.page->measureType(), type);
        QCOMPARE(f.messages(), message.isEmpty() ? QStringList() : QStringList{message});
        QCOMPARE(f.page->plot()->yAxis->label(), label);
        // Exactly one type button stays checked, the one for the resulting type, even after a
        // refusal.
        for (int b = 0; b < 6; ++b)
            QCOMPARE(f.typeButton(b)->isChecked(), b == type);
        // Only a click on power asks the main window for a calibration check: once, and naming the
        // operation.
        QCOMPARE(f.main.calibrationChecks.size(), id == 5 ? 1 : 0);
        if (id == 5)
            QCOMPARE(f.main.calibrationChecks.first().operation, QStringLiteral("光功率时间序列"));

        // The chosen type's list is what a sample takes.
        f.add(QStringLiteral("700"));
        f.startButton()->click();
        f.sample(0, frameTime(0));
        double v = 0;
        QVERIFY(f.page->samples().valueAt(QStringLiteral("700.000"), 0, &v));
        // Pixel 3 of the chosen type's list holds (type + 1) × 1000 + 3, for example 4003 for
        // transmission.
        QCOMPARE(v, (type + 1) * 1000.0 + 3);
        // No type can be changed during a run.
        for (int b = 0; b < 6; ++b)
            QVERIFY(!f.typeButton(b)->isEnabled());
    }

    // A refused switch from a type other than the raw spectrum shows the raw
    // spectrum under its own axis title.
    void refusedSwitchNamesTheAxisOfWhatIsShown()
    {
        Fixture f;
        // Dark and coefficients are present but no reference: dark-corrected is allowed, and power
        // is not.
        f.page->onUpdateData(f.frame(0, 0, true, false, true));
        f.typeButton(1)->click();
        QCOMPARE(f.page->plot()->yAxis->label(), QStringLiteral("Scope Corrected for Dark[ADC Counts]"));
        f.typeButton(1)->click();   // the same type again: nothing
        QCOMPARE(f.page->measureType(), 1);
        QVERIFY(f.typeButton(1)->isChecked());
        f.typeButton(5)->click();
        QCOMPARE(f.messages(), QStringList{QStringLiteral("1:未发现白参考数据")});
        // The refused power switch falls back to type 0, not to type 1, which was shown before.
        QCOMPARE(f.page->measureType(), 0);
        QCOMPARE(f.page->plot()->yAxis->label(), QStringLiteral("Scope[ADC Counts]"));
    }

    // --- start, pause, stop ---------------------------------------------------

    void runStates()
    {
        Fixture f;
        f.add(QStringLiteral("500"));
        f.startButton()->click();
        QCOMPARE(f.startButton()->text(), QStringLiteral("停止"));
        QVERIFY(f.pauseButton()->isEnabled());
        // During a run the point field and the add button are locked.
        QVERIFY(!f.input()->isEnabled() && !f.button("toolButtonAddMonitor")->isEnabled());
        QVERIFY(f.page->sampleScheduler().isRunning());
        QVERIFY(f.page->isSamplingTimerActive());
        QCOMPARE(f.page->samplingTimerInterval(), 0);   // the first slot at once
        f.page->onTimeSeriesTick();
        QCOMPARE(f.main.requests.size(), 1);
        // After the first request the timer moves to the 1000 ms interval.
        QCOMPARE(f.page->samplingTimerInterval(), 1000);

        f.pauseButton()->click();
        QCOMPARE(f.pauseButton()->text(), QStringLiteral("继续"));
        // While paused, stop is locked until the run resumes, and the timer is off.
        QVERIFY(!f.startButton()->isEnabled());
        QVERIFY(!f.page->isSamplingTimerActive());
        QVERIFY(f.page->sampleScheduler().isPaused());
        // Resuming at 4000 puts the next slot one interval later, at 5000, rather than catching up
        // the slots missed while paused.
        f.now = 4000;
        f.pauseButton()->click();
        QCOMPARE(f.pauseButton()->text(), QStringLiteral("暂停"));
        QVERIFY(f.startButton()->isEnabled());
        QCOMPARE(f.page->samplingTimerInterval(), 1000);
        QCOMPARE(f.page->sampleScheduler().nextDueMs(), 5000);

        // Stopping restores the idle buttons and opens the name dialog.
        f.startButton()->click();
        QCOMPARE(f.startButton()->text(), QStringLiteral("开始"));
        QVERIFY(!f.pauseButton()->isEnabled());
        QVERIFY(f.input()->isEnabled() && f.typeButton(3)->isEnabled());
        QVERIFY(!f.page->isSamplingTimerActive());
        QVERIFY(!f.page->sampleScheduler().isRunning());
        FileNameDialog *dialog = Fixture::nameDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("保存时序数据"));
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
        QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
        // The dialog has no parent, so it stays open independently of the page; the Fixture's
        // destructor closes it.
        QVERIFY(!dialog->parent());
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("label"))->text(),
                 QStringLiteral("VX1-Scope-TimeSeries-20260313094507"));
        dialog->reject();   // cancel: nothing written
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(f.dataFiles().isEmpty());

        // The pause button does nothing while stopped.
        f.pauseButton()->setEnabled(true);
        // The button is enabled by hand so the click reaches the page. With no run it neither
        // pauses nor changes its text.
        f.pauseButton()->click();
        QCOMPARE(f.pauseButton()->text(), QStringLiteral("暂停"));
    }

    void startNeedsATickedPoint()
    {
        Fixture f;
        f.startButton()->click();
        // With no points at all, start is refused with one message. With points but none ticked,
        // it is refused with a different one.
        QCOMPARE(f.messages(), QStringList{QStringLiteral("1:未发现监测点")});
        f.add(QStringLiteral("500"));
        f.checkBox(QStringLiteral("500.000"))->click();
        f.startButton()->click();
        QCOMPARE(f.messages().last(), QStringLiteral("1:未选择监测点"));
        QCOMPARE(f.startButton()->text(), QStringLiteral("开始"));
        // A refused start leaves the scheduler stopped and the button text unchanged.
        QVERIFY(!f.page->sampleScheduler().isRunning());
    }

    // A run can always be stopped, whatever happened to its points.
    void stopWithoutTickedPoints_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("every box unticked") << "untick";
        QTest::newRow("every point deleted") << "delete all";
        QTest::newRow("the one point deleted") << "delete one";
    }
    void stopWithoutTickedPoints()
    {
        QFETCH(QString, change);
        Fixture f;
        f.add(QStringLiteral("500"));
        f.startButton()->click();
        // One sample is taken before the change.
        f.sample(0, frameTime(0));
        if (change == QLatin1String("untick")) {
            f.checkBox(QStringLiteral("500.000"))->click();
        } else if (change == QLatin1String("delete all")) {
            f.page->removeAllWatchedPoints();
        } else {
            f.table()->setCurrentCell(0, 0);
            f.page->removeSelectedWatchedPoint();
        }
        f.sample(1000, frameTime(1000));   // the run goes on meanwhile
        f.startButton()->click();
        // The stop does not look at the points, so it logs nothing and still offers to save.
        QVERIFY(f.messages().isEmpty());
        QCOMPARE(f.startButton()->text(), QStringLiteral("开始"));
        QVERIFY(!f.page->sampleScheduler().isRunning());
        QVERIFY(!f.page->isSamplingTimerActive());
        QVERIFY(Fixture::nameDialog());
    }

    void stopSamplingLeavesTheButtons()
    {
        Fixture f;
        f.add(QStringLiteral("500"));
        f.startButton()->click();
        // stopSampling halts only the timer and the scheduler. The button text and the name dialog
        // belong to the stop button's path and are left as they were.
        f.page->stopSampling();
        QVERIFY(!f.page->isSamplingTimerActive());
        QVERIFY(!f.page->sampleScheduler().isRunning());
        QCOMPARE(f.startButton()->text(), QStringLiteral("停止"));
        QVERIFY(!Fixture::nameDialog());
    }

    // --- y axis -------------------------------------------------------------------

    void yAxisTools()
    {
        Fixture f;
        f.add(QStringLiteral("400"));    // 1000 + 0
        f.add(QStringLiteral("1000"));   // 1000 + 4
        f.startButton()->click();
        for (int k = 0; k < 3; ++k) {
            auto frame = f.frame(0, 0);
            frame.scope_data[0] = 100.0 * (k + 1);   // 100, 200, 300
            frame.scope_data[4] = 1000.0 - k;       // 1000, 999, 998
            f.now = 1000 * k;
            f.page->onTimeSeriesTick();
            // The id is set after the tick, because the request id is known only once the tick has
            // sent the request.
            frame.request_id = f.main.nextRequestId - 1;
            frame.process_time = frameTime(1000 * k);
            f.page->onUpdateData(frame);
        }
        f.button("toolButtonTimeSeriesYScaleAuto")->click();
        // The auto scale pads the visible points' range by a tenth of its span: 100 to 1000 spans
        // 900, so 90 is added on each side.
        QCOMPARE(f.page->plot()->yAxis->range(), QCPRange(100 - 90, 1000 + 90));
        f.checkBox(QStringLiteral("1000.000"))->click();
        f.button("toolButtonTimeSeriesYScaleAuto")->click();
        // With 1000.000 unticked only 100 to 300 remains: span 200, padding 20.
        QCOMPARE(f.page->plot()->yAxis->range(), QCPRange(100 - 20, 300 + 20));
        f.button("toolButtonTimeSeriesYScaleDefault")->click();
        QCOMPARE(f.page->plot()->yAxis->range(), QCPRange(-3000, 200000));
        // A backward zoom rectangle brings the default range back.
        f.page->plot()->yAxis->setRange(1, 2);
        // The plot's reverseReplot signal resets the y axis to the current type's default range.
        emit f.page->plot()->reverseReplot();
        QCOMPARE(f.page->plot()->yAxis->range(), QCPRange(-3000, 200000));
        // Every graph holds every sample of the run.
        QCOMPARE(f.page->watchedPointData().value("400.000").graph->dataCount(), 3);
    }

    void defaultRangesByType_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<double>("lower");
        QTest::addColumn<double>("upper");
        QTest::newRow("scope") << 0 << -3000.0 << 200000.0;
        QTest::newRow("dark-corrected") << 1 << -3000.0 << 200000.0;
        QTest::newRow("absorbance") << 2 << -0.1 << 3.0;
        QTest::newRow("transmission") << 3 << -10.0 << 120.0;
        QTest::newRow("reflection") << 4 << -10.0 << 120.0;
        QTest::newRow("power") << 5 << -10.0 << 120.0;
    }
    void defaultRangesByType()
    {
        QFETCH(int, type);
        QFETCH(double, lower);
        QFETCH(double, upper);
        Fixture f;
        // A complete frame, so no type is refused.
        f.page->onUpdateData(f.frame(0, 0));
        f.typeButton(type)->click();
        QCOMPARE(f.page->measureType(), type);
        f.button("toolButtonTimeSeriesYScaleDefault")->click();
        QCOMPARE(f.page->plot()->yAxis->range(), QCPRange(lower, upper));
    }

    // --- the file ---------------------------------------------------------------

    // The whole road: a run of three samples on two points, stopped and
    // saved under the proposed name.
    void savedFileByteForByte()
    {
        Fixture f;
        f.add(QStringLiteral("500"));
        f.add(QStringLiteral("1000"));
        f.startButton()->click();
        for (int k = 0; k < 3; ++k)
            f.sample(1000 * k, frameTime(1000 * k + 5 * k));
        // The file clock is read at the stop, for both the header timestamp and the proposed name;
        // the change made after the stop is ignored.
        f.wall = QDateTime(QDate(2026, 3, 13), QTime(9, 45, 7));
        f.startButton()->click();
        f.wall = QDateTime(QDate(2027, 1, 1), QTime(0, 0, 0));   // the stop's time counts
        Fixture::confirmName();
        QCOMPARE(f.dataFiles(), QStringList{QStringLiteral("VX1-Scope-TimeSeries-20260313094507.csv")});
        // The header lines come first, then "time" and the column names in name order, then one
        // row per sample time. Each line ends in a comma and CRLF, and the cells hold the raw
        // scope values 1004 and 1001, for pixels 4 and 1.
        QCOMPARE(readTestFile(f.data(QStringLiteral("VX1-Scope-TimeSeries-20260313094507.csv"))),
                 kBom + "Timestamp:,13-3-2026 9:45:7\r\n"
                        "Serial Number:,VX1\r\n"
                        "Measure Mode:,Scope\r\n"
                        "time,1000.000,500.000,\r\n"
                        "2026-03-13 09:45:00.000,1004,1001,\r\n"
                        "2026-03-13 09:45:01.005,1004,1001,\r\n"
                        "2026-03-13 09:45:02.010,1004,1001,\r\n");
        QVERIFY(f.messages().isEmpty());
        // The only sign of success is the status bar text; nothing is logged.
        QCOMPARE(f.statusBar.currentMessage(), QStringLiteral("时序数据已保存..."));
    }

    void fileFormat_data()
    {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<QByteArray>("cells");
        // The expected cells match C's %g format, six significant digits in whichever of fixed or
        // exponent form is shorter. NaN and negative infinity are written as nan and -inf.
        QTest::newRow("plain") << QList<double>{0.5, 12.25} << QByteArray("0.5,12.25,");
        QTest::newRow("small and large") << QList<double>{0.00001, 1234567} << QByteArray("1e-05,1.23457e+06,");
        QTest::newRow("six digits") << QList<double>{532.123456, 100000} << QByteArray("532.123,100000,");
        QTest::newRow("a million") << QList<double>{1e6, -0.000123} << QByteArray("1e+06,-0.000123,");
        QTest::newRow("not numbers") << QList<double>{std::numeric_limits<double>::quiet_NaN(),
                                                      -std::numeric_limits<double>::infinity()}
                                     << QByteArray("nan,-inf,");
    }
    void fileFormat()
    {
        QFETCH(QList<double>, values);
        QFETCH(QByteArray, cells);
        // A record used on its own, without the page: two columns and one row at the frame time 7
        // ms after the base.
        TimeSeriesRecord r;
        r.addColumn(QStringLiteral("A"));
        r.addColumn(QStringLiteral("B"));
        // rowAt returns the row for that time and makes one when none exists yet.
        const qsizetype row = r.rowAt(frameTime(7));
        r.setValue(QStringLiteral("A"), row, values[0]);
        r.setValue(QStringLiteral("B"), row, values[1]);
        const QDateTime stop(QDate(2026, 1, 2), QTime(3, 4, 5));
        // csv takes the stop time, the serial, the mode name and the record, and writes the serial
        // as UTF-8 text. The header timestamp has no zero padding and puts the day first, while
        // row times are padded and carry milliseconds.
        QCOMPARE(TimeSeriesFiles::csv(stop, QStringLiteral("序列号-1"), QStringLiteral("Power"), r),
                 kBom + "Timestamp:,2-1-2026 3:4:5\r\nSerial Number:," + QStringLiteral("序列号-1").toUtf8()
                     + "\r\nMeasure Mode:,Power\r\ntime,A,B,\r\n2026-03-13 09:45:00.007," + cells + "\r\n");
    }

    void runWithoutSamplesWritesTheHeaderOnly()
    {
        Fixture f;
        f.add(QStringLiteral("700"));
        f.startButton()->click();
        // The run stops at once, with no tick, so it has no samples.
        f.startButton()->click();
        Fixture::confirmName(QStringLiteral("empty"));
        // Only the header and the column line are written; the lone column still ends in a comma.
        QCOMPARE(readTestFile(f.data(QStringLiteral("VX1-Scope-TimeSeries-empty.csv"))),
                 kBom + "Timestamp:,13-3-2026 9:45:7\r\nSerial Number:,VX1\r\nMeasure Mode:,Scope\r\n"
                        "time,700.000,\r\n");
    }

    // Frames whose lists are shorter than a watched point's index give that
    // point no sample; its cells stay empty and no sample of another point
    // is lost, whichever point comes first.
    void unequalColumns()
    {
        Fixture f;
        f.add(QStringLiteral("500"));    // index 1
        f.add(QStringLiteral("1000"));   // index 4, first by name
        f.startButton()->click();
        f.now = 0;
        f.page->onTimeSeriesTick();
        // All three frames answer their tick's request; only the middle one is short.
        f.page->onUpdateData(f.frame(1, frameTime(0)));
        f.now = 1000;
        f.page->onTimeSeriesTick();
        // Three pixels reach index 1, the 500.000 point, but not index 4, the 1000.000 point.
        f.page->onUpdateData(f.frame(2, frameTime(1000), true, true, true, 3));   // three pixels only
        f.now = 2000;
        f.page->onTimeSeriesTick();
        f.page->onUpdateData(f.frame(3, frameTime(2000)));
        // 1000.000 lost only the short frame's sample, 500.000 kept all three, and every frame was
        // still answered.
        QCOMPARE(f.page->samples().sampleCount(QStringLiteral("1000.000")), 2);
        QCOMPARE(f.page->samples().sampleCount(QStringLiteral("500.000")), 3);
        QCOMPARE(f.answers->size(), 3);
        f.startButton()->click();
        Fixture::confirmName(QStringLiteral("x"));
        QCOMPARE(readTestFile(f.data(QStringLiteral("VX1-Scope-TimeSeries-x.csv"))),
                 kBom + "Timestamp:,13-3-2026 9:45:7\r\nSerial Number:,VX1\r\nMeasure Mode:,Scope\r\n"
                        "time,1000.000,500.000,\r\n"
                        "2026-03-13 09:45:00.000,1004,1001,\r\n"
                        "2026-03-13 09:45:01.000,,1001,\r\n"
                        "2026-03-13 09:45:02.000,1004,1001,\r\n");
    }

    // Two frames of one millisecond share one row; an earlier time than the
    // last takes its own place in time.
    void rowsAreChronological()
    {
        TimeSeriesRecord r;
        r.addColumn(QStringLiteral("A"));
        r.setValue(QStringLiteral("A"), r.rowAt(frameTime(2000)), 2.0);
        // The same millisecond reuses the row, and 2.5 overwrites 2.0.
        r.setValue(QStringLiteral("A"), r.rowAt(frameTime(2000)), 2.5);
        // An earlier time gets a new row inserted ahead, so row 0 holds the 1000 ms time.
        r.setValue(QStringLiteral("A"), r.rowAt(frameTime(1000)), 1.0);
        r.addColumn(QStringLiteral("B"));   // a later column starts empty
        r.setValue(QStringLiteral("B"), r.rowAt(frameTime(3000)), 3.0);
        // The times 1000, 2000 and 3000 make three rows.
        QCOMPARE(r.rowCount(), 3);
        QCOMPARE(r.timeAt(0), frameTime(1000));
        // A filled two of the rows, so it has two samples.
        QCOMPARE(r.sampleCount(QStringLiteral("A")), 2);
        QCOMPARE(TimeSeriesFiles::csv(QDateTime(QDate(2026, 3, 13), QTime(9, 45, 7)), QStringLiteral("S"),
                                      QStringLiteral("Scope"), r)
                     .mid(kBom.size()),
                 QByteArray("Timestamp:,13-3-2026 9:45:7\r\nSerial Number:,S\r\nMeasure Mode:,Scope\r\n"
                            "time,A,B,\r\n"
                            "2026-03-13 09:45:01.000,1,,\r\n"
                            "2026-03-13 09:45:02.000,2.5,,\r\n"
                            "2026-03-13 09:45:03.000,,3,\r\n"));
        double lo = 0, hi = 0;
        // finiteRange covers A's values, 1.0 to 2.5, and reports false once no rows are left.
        QVERIFY(r.finiteRange(QStringLiteral("A"), &lo, &hi));
        QCOMPARE(lo, 1.0);
        QCOMPARE(hi, 2.5);
        // clearRows drops the rows and their values but keeps the columns.
        r.clearRows();
        QCOMPARE(r.rowCount(), 0);
        QVERIFY(!r.finiteRange(QStringLiteral("A"), &lo, &hi));
        QCOMPARE(r.columnNames(), (QStringList{"A", "B"}));
    }

    // Saves that write nothing say why, show no success text, and never
    // write outside the data folder.
    void saveRefusals_data()
    {
        // Each row gives what to break before the stop, the text typed into the dialog, and the
        // expected message. An empty setup leaves the folders intact, so only the typed name can
        // cause the refusal.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::newRow("no experiment") << "no experiment" << QString() << "1:未发现工程文件夹";
        QTest::newRow("experiment folder gone") << "experiment gone" << QString() << "1:未发现工程文件夹";
        QTest::newRow("data folder cannot be made") << "data is a file" << QString() << "1:创建数据文件夹失败";
        // Typed text containing path separators, parent steps, a drive colon or a wildcard is
        // refused rather than resolved.
        QTest::newRow("parent folder in the name") << "" << "/../../escaped" << "1:文件名称无效";
        QTest::newRow("parent folder alone") << "" << ".." << "1:文件名称无效";
        QTest::newRow("backslash") << "" << "\\..\\x" << "1:文件名称无效";
        QTest::newRow("drive colon") << "" << "C:x" << "1:文件名称无效";
        QTest::newRow("wildcard") << "" << "a*b" << "1:文件名称无效";
        // A folder already sitting at the target name makes the write fail.
        QTest::newRow("target cannot be written") << "target is a folder" << "x" << "1:保存文件错误";
    }
    void saveRefusals()
    {
        QFETCH(QString, setup);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        Fixture f;
        f.add(QStringLiteral("500"));
        f.startButton()->click();
        // One sample is taken, so a written file would have a row.
        f.sample(0, frameTime(0));
        if (setup == QLatin1String("no experiment"))
            f.main.experimentPath.clear();
        else if (setup == QLatin1String("experiment gone"))
            QDir(f.experiment()).removeRecursively();
        else if (setup == QLatin1String("data is a file"))
            writeTestFile(f.data(), "not a folder");
        else if (setup == QLatin1String("target is a folder"))
            QDir().mkpath(f.data(QStringLiteral("VX1-Scope-TimeSeries-x.csv")));
        // Listing the temporary root before the save shows that nothing is created outside the
        // data folder, for example by a name that climbs out of it.
        const QStringList before = QDir(f.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        f.startButton()->click();
        Fixture::confirmName(typed);
        QCOMPARE(f.messages(), QStringList{message});
        // A failed save leaves the status bar empty.
        QCOMPARE(f.statusBar.currentMessage(), QString());
        QCOMPARE(QDir(f.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        // In some setups the data folder is missing or is a file, so its contents are checked only
        // when it is a folder.
        if (QFileInfo(f.data()).isDir()) {
            const QStringList files = f.dataFiles();
            QVERIFY2(files.isEmpty(), qPrintable(files.join(QLatin1Char(','))));
        }
    }

    // Names that no typing reaches (a paste, another caller) are refused
    // all the same.
    void controlCharactersAreRefused()
    {
        Fixture f;
        f.add(QStringLiteral("500"));
        f.startButton()->click();
        f.sample(0, frameTime(0));
        f.startButton()->click();
        // The dialog is closed so that names can be passed straight to saveTimeSeriesCsv.
        Fixture::closeDialogs();
        for (const QString &name : {QStringLiteral("a\tb"), QStringLiteral("a\nb"), QStringLiteral("a\x7f")})
            f.page->saveTimeSeriesCsv(f.experiment(), name);
        // Tab, newline and DEL each give the invalid-name message and write no file.
        QCOMPARE(f.messages(), QStringList(3, QStringLiteral("1:文件名称无效")));
        QVERIFY(f.dataFiles().isEmpty());
        f.page->saveTimeSeriesCsv(f.experiment(), QStringLiteral("ok"));
        QCOMPARE(f.dataFiles(), QStringList{QStringLiteral("ok.csv")});
    }

    // A file that is there already is replaced whole.
    void saveReplacesAnEarlierFile()
    {
        Fixture f;
        const QString name = QStringLiteral("VX1-Scope-TimeSeries-20260313094507.csv");
        // A 4096-byte file of x characters is placed at the proposed name before the run.
        writeTestFile(f.data(name), QByteArray(4096, 'x'));
        f.add(QStringLiteral("500"));
        f.startButton()->click();
        f.sample(0, frameTime(0));
        f.startButton()->click();
        Fixture::confirmName();
        const QByteArray bytes = readTestFile(f.data(name));
        QVERIFY(bytes.startsWith(kBom + "Timestamp:"));
        // No byte of the old content remains, so the file was replaced as a whole rather than
        // written over in place.
        QVERIFY(!bytes.contains('x'));
        QCOMPARE(f.dataFiles(), QStringList{name});   // no temporary file left
    }
};

ORV_TEST_MAIN(TestTimeSeriesPage)
#include "tst_timeseriespage.moc"
