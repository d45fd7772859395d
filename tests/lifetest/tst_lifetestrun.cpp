#include "common/EventWait.h"
#include "common/JournalFile.h"
#include "sourcemeter/SourceMeterOwnerRegistry.h"
#include "dialogs/FileNameDialog.h"
#include "lifetest/LEDLifeTestForm.h"
#include "lifetest/LifeTestFiles.h"
#include "lifetest/LifeTestPlots.h"
#include "lifetest/LifeTestRun.h"
#include "sourcemeter/SourceMeterForm.h"
#include "tests/lifetest/LifeTestFakes.h"
#include "tests/support/TestMain.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSet>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <cerrno>
#include <cmath>
#include <memory>

namespace {

QStringList journalRows(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(f.readAll().mid(3)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (!lines.isEmpty())
        lines.removeFirst();
    return lines;
}

QList<FileNameDialog *> saveDialogs()
{
    QList<FileNameDialog *> out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<FileNameDialog *>(w); d && d->isVisible())
            out << d;
    return out;
}

void closeSaveDialogs()
{
    for (FileNameDialog *d : saveDialogs())
        d->close();
    QApplication::processEvents();
}

// A life-test page on a stand-in main window and source meter, with an open
// experiment and a 300 ms interval.
struct LifeBench {
    LifeFakeMainWindow mw;
    FakeLifeLink link;
    QTemporaryDir experiment;
    std::unique_ptr<LEDLifeTestForm> page;
    QList<QPair<int, QString>> logs;
    QStringList warnedWithOutputOn;   // warnings sent while the output was on

    LifeBench()
    {
        mw.experimentPath = experiment.path();
        page = std::make_unique<LEDLifeTestForm>(&mw, QStringLiteral("VX000001"), QStringLiteral("LED寿命"));
        QObject::connect(&mw, &FakeMainWindow::updateData, page.get(), &LEDLifeTestForm::onUpdateData);
        QObject::connect(page.get(), &LEDLifeTestForm::logMessage, page.get(),
                         [this](SpectrumCommon::LOG_LEVEL level, const QString &, const QString &text) {
                             logs.append({int(level), text});
                             if (level != SpectrumCommon::LOG_INFO && link.outputOn)
                                 warnedWithOutputOn << text;
                         });
        page->setSourceMeterLink(&link);
        page->setWavelengthList(lifeFrame(1).wavelengths);
        page->findChild<QSpinBox *>(QStringLiteral("spinBoxLifeInterval"))->setValue(300);
    }
    ~LifeBench()
    {
        page.reset();
        closeSaveDialogs();
    }
    LifeTestRun *run() const { return page->run(); }
    QToolButton *startButton() const { return page->findChild<QToolButton *>(QStringLiteral("toolButtonStartTest")); }
    void clickStart() { startButton()->click(); }
    void clickStop() { page->findChild<QToolButton *>(QStringLiteral("toolButtonStopTest"))->click(); }
    int samples() const
    {
        const LifeMonitorMap &m = run()->monitors();
        return m.isEmpty() ? 0 : int(m.first().samples.size());
    }
    bool waitSamples(int n, int timeoutMs = 8000)
    {
        return EventWait::waitUntil([&] { return samples() >= n; }, timeoutMs);
    }
    bool waitStopped(int timeoutMs = 8000)
    {
        return EventWait::waitUntil([&] { return !run()->isRunning(); }, timeoutMs);
    }
    bool logged(int level, const QString &text) const { return logs.contains({level, text}); }
    QString logText() const
    {
        QStringList out;
        for (const auto &l : logs)
            out << QStringLiteral("%1:%2").arg(l.first).arg(l.second);
        return out.join(QLatin1Char('\n'));
    }
};

QComboBox *comboWithItem(QWidget *page, const QString &item)
{
    for (QComboBox *c : page->findChildren<QComboBox *>())
        if (c->findText(item) >= 0)
            return c;
    return nullptr;
}

} // namespace

class TestLifeTestRun : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QFile::remove(lifeTestSettingsPath());
        releaseSourceMeterRun(QStringLiteral("EQE"));
    }

    // A run on each metric stops at T70 of its first value: the output is
    // switched off and confirmed, the main window gets its buttons back,
    // the journal holds every sample and the report is written without
    // waiting for the operator.
    // The light falls by 10 % per frame on a dark level of 2000 counts: the
    // peak (the window's largest count, dark included) reaches 70 % of its
    // first value one sample after the light does.
    void stopsAtTargetOnEachMetric_data()
    {
        QTest::addColumn<int>("metric");
        QTest::addColumn<int>("samples");
        QTest::addColumn<QString>("remaining");
        // 0.9^4 = 0.656 is the first light at or below 70 %.
        QTest::newRow("luminance") << int(MetricLuminance) << 5 << "65.61%";
        QTest::newRow("power") << int(MetricPower) << 5 << "65.61%";
        QTest::newRow("eqe") << int(MetricEqe) << 5 << "65.61%";
        // 2000 + 10000 x 0.9^4 = 8561 is above 8400; 7905 is not.
        QTest::newRow("peak") << int(MetricPeak) << 6 << "65.88%";
    }
    void stopsAtTargetOnEachMetric()
    {
        QFETCH(int, metric);
        QFETCH(int, samples);
        QFETCH(QString, remaining);
        LifeBench b;
        b.mw.signalAt = [](int frame) { return std::pow(0.9, frame); };
        comboWithItem(b.page.get(), QStringLiteral("峰值强度"))->setCurrentIndex(metric);
        b.clickStart();
        QVERIFY2(b.run()->isRunning(), qPrintable(b.logText()));
        QCOMPARE(b.startButton()->text(), QStringLiteral("暂停测量"));
        QCOMPARE(b.mw.requests.value(0), SpectrumCommon::MM_SINGLE);
        QCOMPARE(sourceMeterRunOwner(), LifeTestRun::leaseName());
        QVERIFY(b.waitStopped());
        QCOMPARE(b.samples(), samples);
        const QString message = QStringLiteral("400.00~780.00 %1 已降至 T70").arg(lifeMetricName(metric));
        QVERIFY2(b.logged(0, message), qPrintable(b.logText()));
        QVERIFY(b.logged(0, QStringLiteral("源表输出已关闭并确认")));
        QCOMPARE(b.startButton()->text(), QStringLiteral("开始测量"));
        QCOMPARE(b.mw.measureButtonsEnabled, (QList<bool> {false, true}));
        QVERIFY(sourceMeterRunOwner().isEmpty());
        QCOMPARE(journalRows(b.run()->journalPath()).size(), samples);
        QVERIFY(QFile::exists(b.run()->reportPath()));
        QCOMPARE(b.run()->stopCount(), 1);
        // The report tab shows the run.
        QTableWidget *table = b.page->reportTable();
        QCOMPARE(table->item(3, 1)->text(), QString::number(samples));
        QCOMPARE(table->item(15, 1)->text(), remaining);
        QCOMPARE(b.link.count(QStringLiteral("OUTP ON")), 1);
        QVERIFY(b.link.endsWithOutputOff());
    }

    // A start without a dark spectrum is told as the EQE start tells it, in
    // a notice that does not wait, before the output comes on.
    void startWithoutDarkWarns_data()
    {
        QTest::addColumn<QString>("darkStatus");
        QTest::addColumn<bool>("darkData");
        QTest::addColumn<bool>("warned");
        QTest::newRow("dark taken") << "已采集" << true << false;
        QTest::newRow("no dark") << "未采集" << false << true;
        QTest::newRow("status without data") << "已采集" << false << true;
        QTest::newRow("dark gone invalid") << "失效" << true << true;
    }
    void startWithoutDarkWarns()
    {
        QFETCH(QString, darkStatus);
        QFETCH(bool, darkData);
        QFETCH(bool, warned);
        LifeBench b;
        b.mw.darkStatus = darkStatus;
        if (!darkData)
            b.mw.activeDevice.dark_data.clear();
        bool outputOnAtWarning = false;
        QObject::connect(b.run(), &LifeTestRun::logMessage, b.page.get(), [&](int, const QString &text) {
            if (text == lifeDarkMissingText())
                outputOnAtWarning = b.link.outputOn;
        });
        b.clickStart();
        QVERIFY2(b.run()->isRunning(), qPrintable(b.logText()));
        QCOMPARE(b.logged(0, lifeDarkMissingText()), warned);
        QCOMPARE(b.mw.toasts.size(), warned ? 1 : 0);
        if (warned) {
            QCOMPARE(b.mw.toasts.first().first, QStringLiteral("暗背景提示"));
            QVERIFY(b.mw.toasts.first().second.startsWith(lifeDarkMissingText()));
            QVERIFY(!outputOnAtWarning);
        }
        QVERIFY(!QApplication::activeModalWidget());
        b.clickStop();
        QVERIFY(b.link.endsWithOutputOff());
    }

    // Frames without a dark give no luminance, power or EQE: every sample is
    // still recorded, but a run on such a metric could never end on its
    // rule. The page tells it once per unbroken series of such samples (a
    // warning in the log, a notice above the plots and a toast; no box while
    // the LED is driven) and says when the figures are back.
    void stopMetricNotANumberIsTold_data()
    {
        QTest::addColumn<int>("metric");
        // Frame by frame: "-" without a dark, "+" with one (and so on after).
        QTest::addColumn<QString>("darks");
        QTest::addColumn<int>("told");
        QTest::newRow("luminance") << int(MetricLuminance) << "---++--" << 2;
        QTest::newRow("eqe") << int(MetricEqe) << "---++--" << 2;
        QTest::newRow("peak has a number") << int(MetricPeak) << "---" << 0;
    }
    void stopMetricNotANumberIsTold()
    {
        QFETCH(int, metric);
        QFETCH(QString, darks);
        QFETCH(int, told);
        LifeBench b;
        b.page->resize(1280, 720);
        b.page->show();
        b.mw.darkAt = [darks](int frame) { return frame >= darks.size() || darks[frame] == QLatin1Char('+'); };
        comboWithItem(b.page.get(), QStringLiteral("峰值强度"))->setCurrentIndex(metric);
        const QString notice = lifeMetricNotANumberText(QStringLiteral("400.00~780.00"), metric, 70);
        auto *label = b.page->findChild<QLabel *>(QStringLiteral("labelLifeNotice"));
        QVERIFY(label);
        QList<bool> shown;   // the notice after each sample
        QObject::connect(b.run(), &LifeTestRun::sampleRecorded, b.page.get(),
                         [&] { QTimer::singleShot(0, b.page.get(), [&] { shown << label->isVisible(); }); });
        b.clickStart();
        QVERIFY(b.waitSamples(3));
        if (told) {
            QVERIFY(label->isVisible());
            QCOMPARE(label->text(), notice);
            const QString shots = qEnvironmentVariable("ORVANTA_SCREENSHOT_DIR");
            if (!shots.isEmpty())
                QVERIFY(b.page->grab().save(shots + QStringLiteral("/lifetest_metric_nan.png")));
        }
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(b.waitSamples(8));
        b.clickStop();
        QVERIFY(b.link.endsWithOutputOff());

        // Every sample is kept, the figures as they were computed.
        const QList<LifeSample> &samples = b.run()->monitors().first().samples;
        QCOMPARE(journalRows(b.run()->journalPath()).size(), samples.size());
        QVERIFY(std::isnan(samples[0].luminance) && std::isnan(samples[0].eqe));
        QVERIFY(std::isfinite(samples[3].luminance) && samples[3].luminance > 0);
        QCOMPARE(int(b.logs.count({1, notice})), told);
        int toasts = 0;
        for (const auto &t : std::as_const(b.mw.toasts))
            if (t.first == QStringLiteral("寿命测量提示") && t.second == notice)
                ++toasts;
        QCOMPARE(toasts, told);
        const QString back = lifeMetricNumberAgainText(QStringLiteral("400.00~780.00"), metric, 70);
        QCOMPARE(int(b.logs.count({0, back})), told);   // both series ended before the stop
        if (told) {
            QList<bool> expected;
            for (QChar c : darks)
                expected << (c == QLatin1Char('-'));
            QVERIFY2(shown.size() >= darks.size(), qPrintable(QString::number(shown.size())));
            QCOMPARE(shown.mid(0, darks.size()), expected);
        } else {
            QVERIFY(!shown.contains(true));
        }
        // The next run starts without the last run's notice.
        closeSaveDialogs();
        b.mw.darkAt = [](int) { return true; };
        b.clickStart();
        QVERIFY(!label->isVisible());
        b.clickStop();
        QVERIFY(b.link.endsWithOutputOff());
    }

    // The name dialog adds an export beside the automatic report; a name
    // that would leave the run folder is refused.
    void exportThroughNameDialog()
    {
        LifeBench b;
        b.clickStart();
        QVERIFY(b.waitSamples(2));
        b.clickStop();
        QCOMPARE(saveDialogs().size(), 1);
        FileNameDialog *dialog = saveDialogs().first();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("保存时序数据"));
        emit dialog->fileNameChanged(QStringLiteral("VX000001-led-life-test-run1"));
        const QString exported = b.run()->runFolder() + QStringLiteral("/VX000001-led-life-test-run1.csv");
        QVERIFY(QFile::exists(exported));
        QFile report(b.run()->reportPath());
        QFile exportFile(exported);
        QVERIFY(report.open(QIODevice::ReadOnly) && exportFile.open(QIODevice::ReadOnly));
        // Same samples (the timestamp line differs).
        QCOMPARE(report.readAll().split('\n').mid(1), exportFile.readAll().split('\n').mid(1));
        emit dialog->fileNameChanged(QStringLiteral("../outside"));
        QVERIFY(!QFile::exists(b.run()->runFolder() + QStringLiteral("/../outside.csv")));
        QVERIFY(b.logged(2, QStringLiteral("文件名不可用，未保存: ../outside")));
        QVERIFY(b.link.endsWithOutputOff());
    }

    // Pause keeps the output on; start resumes the same run (folder,
    // samples, journal); the stop ends it once.
    void pauseThenStartResumes()
    {
        LifeBench b;
        b.mw.signalAt = [](int frame) { return 1.0 - 0.02 * frame; };
        b.page->resize(1400, 800);
        b.page->show();
        b.clickStart();
        QVERIFY(b.waitSamples(2));
        const QString folder = b.run()->runFolder();
        b.clickStart();   // pause
        QCOMPARE(b.startButton()->text(), QStringLiteral("开始测量"));
        QVERIFY(b.run()->isPaused());
        QVERIFY(b.link.outputOn);
        // A cycle under way at the pause ends and is recorded; then nothing.
        QVERIFY(EventWait::waitUntil([&b] { return !b.run()->handshakeBusy(); }, 8000));
        EventWait::waitMs(50);
        const int paused = b.samples();
        EventWait::waitMs(700);
        QCOMPARE(b.samples(), paused);
        b.clickStart();   // resume
        QCOMPARE(b.startButton()->text(), QStringLiteral("暂停测量"));
        QVERIFY(b.waitSamples(paused + 2));
        QCOMPARE(b.run()->runFolder(), folder);
        // With ORVANTA_SCREENSHOT_DIR set, a picture of the running page.
        const QString shots = qEnvironmentVariable("ORVANTA_SCREENSHOT_DIR");
        if (!shots.isEmpty())
            QVERIFY(b.page->grab().save(shots + QStringLiteral("/lifetest_running.png")));
        b.clickStop();
        const QStringList rows = journalRows(b.run()->journalPath());
        QCOMPARE(rows.size(), b.samples());
        for (int i = 0; i < rows.size(); ++i)
            QCOMPARE(rows[i].section(QLatin1Char(','), 0, 0).toInt(), i);
        QCOMPARE(b.link.count(QStringLiteral("OUTP ON")), 1);
        QCOMPARE(b.run()->stopCount(), 1);
        QVERIFY(b.link.endsWithOutputOff());
    }

    // A pause keeps the cycle under way, and every sample is dated when its
    // frame was taken, across a pause of several intervals as in steady
    // running: a cycle measured before or during the pause is recorded dated
    // by its frame, not by the first tick after the resume (the LED ages
    // while paused, its output on), and the resume measures afresh. Each
    // frame is 10 % darker than the one before, so a frame replaced before
    // it was recorded shows as a 19 % step and a stop at T70 one sample
    // early. The test holds back the reading or the frame itself and
    // answers it while paused, so the outcome does not depend on how fast
    // the machine is.
    void pauseDatesEachSampleByItsFrame_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<bool>("answerWhilePaused");
        QTest::newRow("inside the tick") << "tick" << true;
        QTest::newRow("reading in flight") << "reading" << true;
        QTest::newRow("frame in flight") << "frame" << true;
        QTest::newRow("frame evaluated") << "evaluated" << true;
        QTest::newRow("resumed before the reading") << "reading" << false;
    }
    void pauseDatesEachSampleByItsFrame()
    {
        QFETCH(QString, when);
        QFETCH(bool, answerWhilePaused);
        constexpr int kPauseMs = 2000;
        LifeBench b;
        b.mw.signalAt = [](int frame) { return std::pow(0.9, frame); };
        // The second sample's tick starts the cycle the pause meets.
        QObject::connect(b.run(), &LifeTestRun::sampleRecorded, b.page.get(), [&](int key) {
            if (key != 1)
                return;
            if (when == QLatin1String("tick"))
                b.clickStart();   // pause
            else if (when == QLatin1String("reading"))
                b.link.answerReads = false;
            else if (when == QLatin1String("frame"))
                b.mw.answerFrames = false;
        });
        b.clickStart();
        QVERIFY2(b.run()->isRunning(), qPrintable(b.logText()));
        QVERIFY(b.waitSamples(2));
        const auto lastRead = [&b] { return b.link.log.filter(QStringLiteral("READ ")).last().mid(5).toULongLong(); };
        const auto cycleTaken = [&b] { return !b.run()->handshakeBusy() && b.mw.requests.size() == 3; };
        if (when == QLatin1String("frame"))
            QVERIFY(EventWait::waitUntil([&b] { return b.mw.requests.size() == 3; }, 8000));
        else if (when == QLatin1String("evaluated"))
            QVERIFY(EventWait::waitUntil(cycleTaken, 8000));
        if (when != QLatin1String("tick"))
            b.clickStart();   // pause
        QVERIFY(b.run()->isPaused());
        QVERIFY(b.link.outputOn);
        // A cycle that ends before the resume is its own sample.
        const int kept = (when == QLatin1String("tick") || !answerWhilePaused) ? 2 : 3;
        if (answerWhilePaused) {
            if (when == QLatin1String("reading")) {
                emit b.link.readingFinished(lastRead(), true, b.link.voltage, b.link.current, QString());
                b.link.answerReads = true;
            } else if (when == QLatin1String("frame")) {
                b.mw.sendFrame(b.mw.nextRequestId - 1);
                b.mw.answerFrames = true;
            }
            QVERIFY(EventWait::waitUntil([&] { return b.samples() == kept; }, 8000));
            EventWait::waitMs(kPauseMs);
            QCOMPARE(b.samples(), kept);
            QVERIFY(b.run()->isPaused());
            b.clickStart();   // resume
        } else {
            EventWait::waitMs(kPauseMs);
            b.clickStart();   // resume
            QVERIFY(b.run()->handshakeBusy());
            emit b.link.readingFinished(lastRead(), true, b.link.voltage, b.link.current, QString());
            b.link.answerReads = true;
        }
        const qint64 resumedMs = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(b.run()->isMeasuring());
        QVERIFY(b.waitStopped());
        QVERIFY2(b.logged(0, QStringLiteral("400.00~780.00 亮度 已降至 T70")), qPrintable(b.logText()));
        // One reading and one frame per sample, each frame in one sample.
        QCOMPARE(b.samples(), 5);
        QCOMPARE(b.mw.requests.size(), 5);
        QCOMPARE(b.link.log.filter(QStringLiteral("READ ")).size(), 5);
        const QList<LifeSample> &samples = b.run()->monitors().first().samples;
        for (int i = 1; i < samples.size(); ++i)
            QVERIFY2(std::fabs(samples[i].luminance / samples[i - 1].luminance - 0.9) < 1e-9,
                     qPrintable(QStringLiteral("sample %1: %2 after %3").arg(i).arg(samples[i].luminance).arg(samples[i - 1].luminance)));
        // Sample i carries frame i: it is dated no earlier than the frame and
        // no later than a tick after it would be (300 ms, with room for a
        // loaded machine), far less than the pause.
        QCOMPARE(b.mw.frameTimesMs.size(), 5);
        const QStringList rows = journalRows(b.run()->journalPath());
        QCOMPARE(rows.size(), 5);
        for (int i = 0; i < samples.size(); ++i) {
            const qint64 sampleMs = std::llround(samples[i].time * 1000.0);
            const qint64 age = sampleMs - b.mw.frameTimesMs[i];
            QVERIFY2(age >= 0 && age <= 300 + 1000,
                     qPrintable(QStringLiteral("sample %1 dated %2 ms after its frame").arg(i).arg(age)));
            // The journal holds the same time.
            QCOMPARE(rows[i].section(QLatin1Char(','), 1, 1), QString::number(samples[i].time, 'f', 3));
        }
        // After the pause the LED is measured again: the first sample dated
        // after the resume carries a frame taken after it.
        QVERIFY(std::llround(samples[kept - 1].time * 1000.0) < resumedMs);
        QVERIFY2(b.mw.frameTimesMs[kept] >= resumedMs,
                 qPrintable(QStringLiteral("frame %1 at %2, resumed at %3").arg(kept).arg(b.mw.frameTimesMs[kept]).arg(resumedMs)));
        QCOMPARE(b.run()->stopCount(), 1);
        QCOMPARE(b.link.count(QStringLiteral("OUTP ON")), 1);
        QVERIFY(b.link.endsWithOutputOff());
    }

    // What defines a run (source mode, level, limit, area, window) is fixed
    // from its start to its stop: the panel's controls are disabled while it
    // runs and while it is paused, and a change that reaches the page anyway
    // (here set by the program) does not reach the run, neither at once nor
    // at the resume, which names the values it keeps. A doubled area would
    // halve the luminance of a constant LED and end its test at "T70".
    void runDefinitionFixedUntilStop_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("whilePaused");
        QTest::newRow("area 4 -> 8 mm2, running") << "area" << false;
        QTest::newRow("area 4 -> 8 mm2, paused") << "area" << true;
        QTest::newRow("level, limit and window, paused") << "source" << true;
    }
    void runDefinitionFixedUntilStop()
    {
        QFETCH(QString, change);
        QFETCH(bool, whilePaused);
        LifeBench b;
        auto *area = b.page->findChild<QDoubleSpinBox *>(QStringLiteral("doubleSpinBoxLifeArea"));
        auto *level = b.page->findChild<QDoubleSpinBox *>(QStringLiteral("doubleSpinBoxLifeSourceValue"));
        auto *limit = b.page->findChild<QDoubleSpinBox *>(QStringLiteral("doubleSpinBoxLifeSourceLimit"));
        auto *start = b.page->findChild<QDoubleSpinBox *>(QStringLiteral("doubleSpinBoxLifeWavelengthStart"));
        auto *end = b.page->findChild<QDoubleSpinBox *>(QStringLiteral("doubleSpinBoxLifeWavelengthEnd"));
        QList<QWidget *> defining {area, level, limit, start, end};
        for (auto *r : b.page->findChildren<QRadioButton *>())
            defining << r;
        QCOMPARE(defining.size(), 7);
        for (QWidget *w : defining)
            QVERIFY(w && w->isEnabled());
        level->setValue(2.5);
        b.clickStart();
        QVERIFY2(b.run()->isRunning(), qPrintable(b.logText()));
        QVERIFY(b.waitSamples(2));
        for (QWidget *w : defining)
            QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
        if (whilePaused) {
            b.clickStart();
            QVERIFY(b.run()->isPaused());
            for (QWidget *w : defining)
                QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
        }
        const int outputCommands = b.link.log.size();
        if (change == QLatin1String("area")) {
            area->setValue(8);
        } else {
            level->setValue(5);
            limit->setValue(50);
            start->setValue(500);
            end->setValue(600);
        }
        if (whilePaused) {
            b.logs.clear();
            b.clickStart();
            QVERIFY(b.run()->isMeasuring());
            QVERIFY2(b.logged(0, QStringLiteral("寿命测量继续，沿用本次测量开始时的设置: 电压源 2.5 V，限制电流 300 mA，"
                                                "发光面积 4 mm²，监测范围 400.00~780.00 nm；判断依据 亮度，目标 T70；"
                                                "间隔 300 ms")),
                     qPrintable(b.logText()));
        }
        QVERIFY(b.waitSamples(6));
        QVERIFY2(b.run()->isRunning(), qPrintable(b.logText()));
        QVERIFY(!b.logText().contains(QStringLiteral("已降至")));
        const LifeMonitor &m = b.run()->monitors().first();
        QCOMPARE(m.label, QStringLiteral("400.00~780.00"));
        QCOMPARE(m.area, 4.0);
        for (const LifeSample &s : m.samples)
            QVERIFY(std::fabs(s.luminance - m.firstLuminance) <= 1e-9 * m.firstLuminance);
        b.clickStop();
        // Nothing of the run's source settings was sent after its start.
        QVERIFY(b.link.log.mid(outputCommands).filter(QStringLiteral("SET")).isEmpty());
        QCOMPARE(b.link.log.filter(QStringLiteral("SET")), QStringList {QStringLiteral("SET 0 2.5 0.3")});
        for (QWidget *w : defining)
            QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
        QVERIFY(b.link.endsWithOutputOff());
    }

    // The stop rule follows the panel during a run, running or paused: the
    // metric, the target and the custom percentage stay open, the next stop
    // test takes what they show, the report's rows 14 and 15 are renamed at
    // once, and the report and the stop message name the rule that ended
    // the run. The light falls by 10 % per frame on a dark of 2000 counts,
    // so T70 of the luminance comes with the fifth sample; the change is
    // made after the second.
    void stopRuleFollowsThePanel_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("whilePaused");
        QTest::addColumn<int>("samples");
        QTest::addColumn<QString>("message");
        // 0.9^7 = 0.478 is the first light at or below 50 %.
        QTest::newRow("T70 -> T50, running") << "T50" << false << 8 << "400.00~780.00 亮度 已降至 T50";
        QTest::newRow("T70 -> T50, paused") << "T50" << true << 8 << "400.00~780.00 亮度 已降至 T50";
        // The peak keeps the dark: 2000 + 10000 x 0.9^5 = 7905 is the first
        // at or below 8400.
        QTest::newRow("luminance -> peak, running") << "peak" << false << 6 << "400.00~780.00 峰值强度 已降至 T70";
        QTest::newRow("luminance -> peak, paused") << "peak" << true << 6 << "400.00~780.00 峰值强度 已降至 T70";
        // 0.81 is below 85.5 %: the third sample stops the run.
        QTest::newRow("custom 85.5 %, running") << "custom" << false << 3 << "400.00~780.00 亮度 已降至 T85.5";
    }
    void stopRuleFollowsThePanel()
    {
        QFETCH(QString, change);
        QFETCH(bool, whilePaused);
        QFETCH(int, samples);
        QFETCH(QString, message);
        LifeBench b;
        b.mw.signalAt = [](int frame) { return std::pow(0.9, frame); };
        auto *metric = b.page->findChild<QComboBox *>(QStringLiteral("comboBoxLifeStopMetric"));
        auto *target = b.page->findChild<QComboBox *>(QStringLiteral("comboBoxLifeStopTarget"));
        auto *custom = b.page->findChild<QDoubleSpinBox *>(QStringLiteral("doubleSpinBoxLifeCustomPercent"));
        QTableWidget *table = b.page->reportTable();
        QString rowsAfterChange;
        QObject::connect(b.run(), &LifeTestRun::sampleRecorded, b.page.get(), [&](int key) {
            if (key != 1)
                return;
            if (whilePaused)
                b.clickStart();
            QVERIFY(metric->isEnabled() && target->isEnabled());
            if (change == QLatin1String("T50")) {
                target->setCurrentIndex(1);
            } else if (change == QLatin1String("peak")) {
                metric->setCurrentIndex(MetricPeak);
            } else {
                target->setCurrentIndex(2);
                QVERIFY(custom->isEnabled());
                custom->setValue(85.5);
            }
            rowsAfterChange = table->item(13, 0)->text() + QLatin1Char(' ') + table->item(14, 0)->text();
        });
        b.clickStart();
        QVERIFY2(b.run()->isRunning(), qPrintable(b.logText()));
        QVERIFY(b.waitSamples(2));
        QCOMPARE(rowsAfterChange, change == QLatin1String("peak") ? QStringLiteral("初始峰值强度 结束峰值强度")
                                                                   : QStringLiteral("初始亮度 结束亮度"));
        if (whilePaused) {
            QVERIFY(b.run()->isPaused());
            // The paused run's report shows the new rule's values.
            QCOMPARE(table->item(1, 1)->text(), change == QLatin1String("T50") ? QStringLiteral("T50")
                                                                               : QStringLiteral("T70"));
            if (change == QLatin1String("peak"))
                QCOMPARE(table->item(13, 1)->text(), QStringLiteral("12000"));
            b.clickStart();
            QVERIFY(b.run()->isMeasuring());
        }
        QVERIFY(b.waitStopped());
        QVERIFY2(b.logged(0, message), qPrintable(b.logText()));
        QCOMPARE(b.samples(), samples);
        const QString metricName = change == QLatin1String("peak") ? QStringLiteral("峰值强度") : QStringLiteral("亮度");
        const QString targetText = message.section(QLatin1Char(' '), -1);
        QCOMPARE(table->item(0, 1)->text(), metricName);
        QCOMPARE(table->item(1, 1)->text(), targetText);
        QFile report(b.run()->reportPath());
        QVERIFY(report.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(report.readAll());
        QVERIFY2(text.contains(QStringLiteral("Life metric:,%1\n").arg(metricName))
                     && text.contains(QStringLiteral("Life target:,%1\n").arg(targetText)),
                 qPrintable(text.left(400)));
        QCOMPARE(b.run()->stopCount(), 1);
        QVERIFY(b.link.endsWithOutputOff());
    }

    // The stop button of an idle page leaves alone a source meter that
    // another programme holds for its run (its output stays on); once the
    // meter is free the idle stop switches it off and confirms it again.
    void idleStopLeavesAHeldSourceMeterAlone()
    {
        LifeBench b;
        b.link.outputOn = true;   // switched on by the EQE run
        QVERIFY(tryAcquireSourceMeterRun(QStringLiteral("EQE")));
        b.clickStop();
        QCOMPARE(b.link.count(QStringLiteral("OUTP OFF")), 0);
        QVERIFY(b.link.outputOn);
        QVERIFY2(b.logged(1, QStringLiteral("源表正被 EQE 使用，寿命测量未运行，不关闭其输出")), qPrintable(b.logText()));
        QCOMPARE(sourceMeterRunOwner(), QStringLiteral("EQE"));
        QVERIFY(saveDialogs().isEmpty());
        releaseSourceMeterRun(QStringLiteral("EQE"));
        b.clickStop();
        QCOMPARE(b.link.count(QStringLiteral("OUTP OFF")), 1);
        QVERIFY(b.logged(0, QStringLiteral("源表输出已关闭并确认")));
        QVERIFY(b.link.endsWithOutputOff());
    }

    // A settings file with values no control takes (1e308, 2^31, -1,
    // nan): the page brings the indexes and the area into range, shows its
    // defaults for exactly the keys it cannot use, tells the
    // operator once in one line naming the file and the keys, and leaves
    // the file as it is, also when the spectrometer's table bounds the
    // window; the first change by the operator writes the whole panel,
    // which then loads without complaint. The smallest area is 0.0001 mm2,
    // never 0.
    void hostileSettingsFileOnThePage()
    {
        QDir().mkpath(QFileInfo(lifeTestSettingsPath()).absolutePath());
        {
            QFile f(lifeTestSettingsPath());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[LifeTest]\nStopMetricIndex=2147483648\nStopTargetIndex=2\nCustomPercent=nan\n"
                    "Source\\VoltageSource=true\nSource\\Value=1e308\nSource\\Limit=1e308\nOptical\\Area=-1\n"
                    "Optical\\WavelengthStart=1e308\nOptical\\WavelengthEnd=1e308\nCurve\\EQE=false\n"
                    "Measure\\IntervalValue=2147483648\nMeasure\\IntervalUnitIndex=1\n");
        }
        const QByteArray before = [] {
            QFile f(lifeTestSettingsPath());
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        // The metric index is brought into range (3) and the area raised to
        // the smallest; the rest cannot be used and is named.
        const QStringList refused {"CustomPercent", "Source/Value", "Source/Limit", "Optical/WavelengthStart",
                                   "Optical/WavelengthEnd", "Measure/IntervalValue"};
        LifeFakeMainWindow mw;
        LEDLifeTestForm page(&mw, QStringLiteral("VX1"), QStringLiteral("LED寿命"));
        QList<QPair<int, QString>> logs;
        connect(&page, &LEDLifeTestForm::logMessage, &page,
                [&logs](SpectrumCommon::LOG_LEVEL level, const QString &, const QString &text) {
                    logs.append({int(level), text});
                });
        // The main window's table: 200 to 1100 nm.
        QList<double> table;
        for (int i = 0; i <= 900; ++i)
            table << 200.0 + i;
        page.setWavelengthList(table);
        QTest::qWait(50);
        QCOMPARE(logs, (QList<QPair<int, QString>> {{1, lifeTestSettingsRefusedMessage(lifeTestSettingsPath(), refused)}}));
        const auto spin = [&page](const char *name) { return page.findChild<QDoubleSpinBox *>(QLatin1String(name)); };
        const LifeRunConfig c = page.runConfig();
        QCOMPARE(c.metric, 3);
        QCOMPARE(c.targetIndex, 2);
        QCOMPARE(c.customPercent, 70.0);
        QVERIFY(c.voltageSource);
        QCOMPARE(c.sourceValue, 0.0);
        QCOMPARE(c.sourceLimit, 300.0);
        QCOMPARE(c.area, 0.0001);
        QCOMPARE(c.wavelengthStart, 400.0);
        QCOMPARE(c.wavelengthEnd, 780.0);
        QCOMPARE(page.lifeIntervalMs(), 1000);   // 1 s
        QCOMPARE(page.findChild<QComboBox *>(QStringLiteral("comboBoxLifeIntervalUnit"))->currentIndex(), 1);
        QVERIFY(spin("doubleSpinBoxLifeCustomPercent")->isEnabled());
        {
            QFile f(lifeTestSettingsPath());
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), before);
        }
        // With ORVANTA_SCREENSHOT_DIR set, a picture of the panel as loaded.
        const QString shots = qEnvironmentVariable("ORVANTA_SCREENSHOT_DIR");
        if (!shots.isEmpty()) {
            page.resize(1400, 800);
            page.show();
            QVERIFY(QTest::qWaitForWindowExposed(&page));
            QVERIFY(page.grab().save(shots + QStringLiteral("/lifetest_hostile_settings.png")));
        }

        // The smallest area stays an area.
        QDoubleSpinBox *area = spin("doubleSpinBoxLifeArea");
        QCOMPARE(area->minimum(), 0.0001);
        area->setValue(2);
        area->setValue(-1);
        QCOMPARE(area->value(), 0.0001);
        // That change was the operator's: the file now holds the panel.
        QStringList again;
        const LifeTestSettings saved = loadLifeTestSettings(lifeTestSettingsPath(), LifeTestSettings(), &again);
        QVERIFY2(again.isEmpty(), qPrintable(again.join(QLatin1Char(' '))));
        QCOMPARE(saved.area, 0.0001);
        QCOMPARE(saved.sourceValue, 0.0);
        QCOMPARE(saved.wavelengthStart, 400.0);
        QCOMPARE(saved.wavelengthEnd, 780.0);
        QCOMPARE(saved.curveEqe, false);
        QCOMPARE(saved.intervalValue, 1);
        QCOMPARE(saved.intervalUnitIndex, 1);
        QCOMPARE(logs.size(), 1);

        // A sound window that reaches below the spectrometer's table is
        // shown bounded to it; the file keeps it until the operator saves.
        {
            QFile f(lifeTestSettingsPath());
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("[LifeTest]\nOptical\\WavelengthStart=150\nOptical\\WavelengthEnd=700\n");
        }
        LEDLifeTestForm second(&mw, QStringLiteral("VX1"), QStringLiteral("LED寿命"));
        second.setWavelengthList(table);
        QCOMPARE(second.runConfig().wavelengthStart, 200.0);
        QCOMPARE(second.runConfig().wavelengthEnd, 700.0);
        QCOMPARE(loadLifeTestSettings(lifeTestSettingsPath(), LifeTestSettings()).wavelengthStart, 150.0);
    }

    // Every check of a start runs before the previous run's samples are
    // touched; a refused start switches nothing on.
    void refusedStartKeepsPreviousRun_data()
    {
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("message");
        QTest::newRow("disconnected") << "disconnected" << 1 << "源表串口异常";
        QTest::newRow("settings refused") << "refuse" << 1 << "limit out of range";
        QTest::newRow("above 20 V") << "20.01" << 1 << "寿命源表电压不得超过 20 V";
        QTest::newRow("EQE holds the meter") << "lease" << 1 << "源表正被 EQE 使用，无法开始寿命测量";
        QTest::newRow("no experiment") << "experiment" << 1 << "未发现工程文件夹";
        QTest::newRow("bad window") << "window" << 1 << "波长范围错误,请重新输入";
        QTest::newRow("no calibration") << "calibration" << -1 << "";
    }
    void refusedStartKeepsPreviousRun()
    {
        QFETCH(QString, refusal);
        QFETCH(int, level);
        QFETCH(QString, message);
        LifeBench b;
        b.clickStart();
        QVERIFY(b.waitSamples(2));
        b.clickStop();
        closeSaveDialogs();
        const int kept = b.samples();
        const QString folder = b.run()->runFolder();
        const int outputOns = b.link.count(QStringLiteral("OUTP ON"));
        auto *valueSpin = b.page->findChildren<QDoubleSpinBox *>().first();   // the source level
        if (refusal == QLatin1String("disconnected"))
            b.link.connected = false;
        else if (refusal == QLatin1String("refuse"))
            b.link.refuseSettings = true;
        else if (refusal == QLatin1String("20.01"))
            valueSpin->setRange(-30, 30), valueSpin->setValue(20.01);
        else if (refusal == QLatin1String("lease"))
            QVERIFY(tryAcquireSourceMeterRun(QStringLiteral("EQE")));
        else if (refusal == QLatin1String("experiment"))
            b.mw.experimentPath = b.experiment.path() + QStringLiteral("/gone");
        else if (refusal == QLatin1String("window"))
            b.page->setWavelengthList({500});
        else if (refusal == QLatin1String("calibration"))
            b.mw.calibrationPasses = false;
        b.logs.clear();
        b.clickStart();
        QVERIFY(!b.run()->isRunning());
        QCOMPARE(b.startButton()->text(), QStringLiteral("开始测量"));
        if (level >= 0)
            QVERIFY2(b.logged(level, message), qPrintable(b.logText()));
        QCOMPARE(b.samples(), kept);
        QCOMPARE(b.run()->runFolder(), folder);
        QCOMPARE(b.link.count(QStringLiteral("OUTP ON")), outputOns);
        releaseSourceMeterRun(QStringLiteral("EQE"));
        QVERIFY(b.link.endsWithOutputOff());
    }

    void sourceLimitsAtTwentyVolts_data()
    {
        QTest::addColumn<bool>("voltageSource");
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("limit");
        QTest::addColumn<QString>("settings");
        QTest::newRow("+20 V") << true << 20.0 << 300.0 << "SET 0 20 0.3";
        QTest::newRow("-20 V") << true << -20.0 << 300.0 << "SET 0 -20 0.3";
        QTest::newRow("current, 20 V limit") << false << 50.0 << 20.0 << "SET 1 0.05 20";
    }
    void sourceLimitsAtTwentyVolts()
    {
        QFETCH(bool, voltageSource);
        QFETCH(double, value);
        QFETCH(double, limit);
        QFETCH(QString, settings);
        LifeFakeMainWindow mw;
        QTemporaryDir exp;
        mw.experimentPath = exp.path();
        FakeLifeLink link;
        LifeTestRun real(&mw, &link, QStringLiteral("VX1"));
        real.setWavelengths(lifeFrame(1).wavelengths);
        LifeRunConfig c;
        c.voltageSource = voltageSource;
        c.sourceValue = value;
        c.sourceLimit = limit;
        QVERIFY(real.start(c));
        QCOMPARE(link.log.first(), settings);
        real.stop(QString(), false);
        QVERIFY(link.endsWithOutputOff());
    }

    // A failed output-on ends the run at once with a failure message; no
    // reading or frame is asked for.
    void failedOutputOnStops()
    {
        LifeBench b;
        b.link.failOutputOn = true;
        b.clickStart();
        QVERIFY(!b.run()->isRunning());
        QVERIFY2(b.logged(2, QStringLiteral("源表输出开启失败，寿命测量已停止: interlock open")), qPrintable(b.logText()));
        QVERIFY(b.link.log.filter(QStringLiteral("READ")).isEmpty());
        QVERIFY(b.mw.requests.isEmpty());
        QCOMPARE(b.mw.measureButtonsEnabled.last(), true);
        QVERIFY(b.link.endsWithOutputOff());
    }

    // The stop of a run hands the main window the acquisition state of the
    // run's start to restore (the window itself knows what still runs: the
    // page presses none of its buttons); a stop while idle confirms the
    // output off again but leaves the main window alone.
    void idleStopLeavesMainWindowAlone()
    {
        LifeBench b;
        b.mw.mode = SpectrumCommon::MM_CONTINUE;
        b.mw.idle = 0;
        b.clickStart();
        QVERIFY(b.waitSamples(1));
        b.clickStop();
        const QList<QPair<int, int>> restored{{SpectrumCommon::MM_CONTINUE, 0}};
        QCOMPARE(b.mw.restores, restored);
        QCOMPARE(b.mw.measureClicks, 0);
        QVERIFY(b.mw.selectedModes.isEmpty());
        const int offs = b.link.count(QStringLiteral("OUTP OFF"));
        b.logs.clear();
        b.clickStop();
        QCOMPARE(b.mw.restores, restored);
        QCOMPARE(b.link.count(QStringLiteral("OUTP OFF")), offs + 1);
        QVERIFY(b.logged(0, QStringLiteral("源表输出已关闭并确认")));
        QCOMPARE(b.run()->stopCount(), 1);
        QVERIFY(b.link.endsWithOutputOff());
    }

    void outputOffOutcomes_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("message");
        QTest::newRow("confirmed") << 0 << 0 << "源表输出已关闭并确认";
        QTest::newRow("unconfirmed") << 1 << 2 << "源表输出关闭状态无法确认，请检查设备: still on";
        QTest::newRow("unreachable") << 2 << 1 << "源表未连接，无法确认输出已关闭，请人工检查设备";
    }
    void outputOffOutcomes()
    {
        QFETCH(int, state);
        QFETCH(int, level);
        QFETCH(QString, message);
        LifeBench b;
        b.clickStart();
        QVERIFY(b.waitSamples(1));
        b.link.offState = state;
        b.clickStop();
        QVERIFY2(b.logged(level, message), qPrintable(b.logText()));
        QVERIFY(!b.run()->isRunning());
        QVERIFY(sourceMeterRunOwner().isEmpty());
        b.link.offState = 0;
        b.clickStop();
        QVERIFY(b.link.endsWithOutputOff());
    }

    // A frame the run did not ask for (continuous acquisition, another
    // page's request) is answered but never taken as the cycle's frame.
    void foreignFramesAreNotTaken()
    {
        LifeBench b;
        QSignalSpy answers(b.page.get(), &LEDLifeTestForm::dataProcessed);
        b.clickStart();
        QVERIFY(b.waitSamples(1));
        emit b.mw.updateData(lifeFrame(0.1, 2000, 0));
        emit b.mw.updateData(lifeFrame(0.1, 2000, 99999));
        QVERIFY(b.waitSamples(4));
        QVERIFY(b.run()->isRunning());
        for (const LifeSample &s : b.run()->monitors().first().samples)
            QCOMPARE(s.luminance, b.run()->monitors().first().firstLuminance);
        QVERIFY(answers.size() >= 5);
        b.clickStop();
        QVERIFY(b.link.endsWithOutputOff());
    }

    // Readings slower than the interval: ticks are held back, never nested;
    // one reading and one frame per sample; one stop, one dialog.
    void slowInstrumentHoldsTicksBack()
    {
        LifeBench b;
        b.link.readDelayMs = 700;
        b.mw.signalAt = [](int frame) { return frame < 4 ? 1.0 : 0.5; };
        b.clickStart();
        QVERIFY(b.waitStopped(15000));
        QVERIFY(b.run()->heldBackTicks() > 0);
        QCOMPARE(b.link.log.filter(QStringLiteral("READ")).size(), b.samples());
        QCOMPARE(b.mw.requests.size(), b.samples());
        QCOMPARE(b.samples(), 5);
        QCOMPARE(b.run()->stopCount(), 1);
        QCOMPARE(saveDialogs().size(), 1);
        QVERIFY(b.link.endsWithOutputOff());
    }

    void handshakeFailures_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("no reading") << "reading" << "源表通信超时，寿命测量已安全停止";
        QTest::newRow("failed reading") << "readfail" << "源表通信超时，寿命测量已安全停止";
        QTest::newRow("no frame") << "frame" << "光谱采集超时，寿命测量已安全停止";
        QTest::newRow("link lost") << "link" << "源表连接中断，寿命测量已安全停止";
    }
    void handshakeFailures()
    {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        LifeBench b;
        b.run()->setWaitMs(300);
        b.clickStart();
        QVERIFY(b.waitSamples(1));
        if (fault == QLatin1String("reading"))
            b.link.answerReads = false;
        else if (fault == QLatin1String("readfail"))
            b.link.readSucceeds = false;
        else if (fault == QLatin1String("frame"))
            b.mw.answerFrames = false;
        else
            b.link.connected = false;
        QVERIFY(b.waitStopped());
        QVERIFY2(b.logged(0, message), qPrintable(b.logText()));
        // Every warning of the failure comes once the output is off: the
        // main window answers a warning with a box that waits.
        QVERIFY2(b.warnedWithOutputOn.isEmpty(), qPrintable(b.warnedWithOutputOn.join(QLatin1Char('\n'))));
        if (fault == QLatin1String("readfail"))
            QVERIFY2(b.logged(1, QStringLiteral("源表电压/电流读取失败: timeout")), qPrintable(b.logText()));
        // A frame is asked for only after a good reading.
        QCOMPARE(int(b.mw.requests.size()), b.link.goodReads);
        QCOMPARE(b.run()->stopCount(), 1);
        b.link.connected = true;
        b.clickStop();
        QVERIFY(b.link.endsWithOutputOff());
    }

    // A journal whose lines the disk will not make durable: each run says
    // so once, in a warning naming its journal, measures on, and the
    // journal still holds every sample.
    void unsyncedJournalIsToldOncePerRun()
    {
        const JournalFile::SyncCall previous = JournalFile::setSyncCall([](int) {
            errno = EIO;
            return -1;
        });
        const auto restore = qScopeGuard([previous] { JournalFile::setSyncCall(previous); });
        LifeBench b;
        QString firstJournal;
        int firstRows = 0;
        for (int run = 1; run <= 2; ++run) {
            b.clickStart();
            QVERIFY2(b.run()->isRunning(), qPrintable(b.logText()));
            QVERIFY(b.waitSamples(3));
            QVERIFY(b.run()->isRunning());
            b.clickStop();
            closeSaveDialogs();
            const QString journal = b.run()->journalPath();
            QStringList told;
            for (const auto &line : std::as_const(b.logs)) {
                if (line.second.contains(QStringLiteral("未能同步到磁盘")))
                    told << QStringLiteral("%1:%2").arg(line.first).arg(line.second);
            }
            QCOMPARE(told.size(), run);
            QCOMPARE(told.last(), QStringLiteral("1:测量记录 %1 未能同步到磁盘，测量继续、记录照常写入，断电时最近的记录可能丢失: %2")
                                      .arg(QDir::toNativeSeparators(journal), qt_error_string(EIO)));
            // Two starts within one second share the run folder.
            const int earlier = journal == firstJournal ? firstRows : 0;
            QCOMPARE(journalRows(journal).size(), earlier + b.samples());
            if (run == 1) {
                firstJournal = journal;
                firstRows = b.samples();
            }
        }
        QVERIFY(b.link.endsWithOutputOff());
    }

    // Shutdown mid-run: the output off once, no restore of the main window's
    // acquisition, no dialog; journal and report hold every sample. The run's
    // hold of the measure buttons goes with it (an exit may still be
    // cancelled), once.
    void shutdownMidRun()
    {
        auto b = std::make_unique<LifeBench>();
        b->clickStart();
        QVERIFY(b->waitSamples(2));
        const QString journal = b->run()->journalPath();
        const QString report = b->run()->reportPath();
        b->page->shutdownLifeTest();
        b->page->shutdownLifeTest();
        const int samples = b->samples();
        QVERIFY(!b->run()->isRunning());
        QVERIFY(b->mw.restores.isEmpty());
        QCOMPARE(b->mw.measureButtonsEnabled, (QList<bool> {false, true}));
        FakeLifeLink *link = &b->link;
        QCOMPARE(link->count(QStringLiteral("OUTP OFF")), 1);
        b->page.reset();
        QCOMPARE(link->count(QStringLiteral("OUTP OFF")), 1);
        QCOMPARE(b->mw.measureButtonsEnabled, (QList<bool> {false, true}));
        QVERIFY(saveDialogs().isEmpty());
        QCOMPARE(journalRows(journal).size(), samples);
        QFile f(report);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll().contains(QByteArray("Measure count:,") + QByteArray::number(samples)));
        QVERIFY(link->endsWithOutputOff());
    }

    // Snapshot pairs of a run are named by their second ("yyMMddhhmmss")
    // and never share a name: a pair within the second of another gets a
    // suffix. A failing writer is reported once and counted.
    void snapshotsAreUniqueAndFailuresCounted()
    {
        LifeBench b;
        b.clickStart();
        QVERIFY(b.waitSamples(5));
        b.clickStop();
        const QStringList sp = QDir(b.run()->runFolder() + QStringLiteral("/scope")).entryList(QDir::Files);
        const QStringList pw = QDir(b.run()->runFolder() + QStringLiteral("/power")).entryList(QDir::Files);
        // The start's handshake and one per tick (the last one may have
        // been cut short by the stop): pairs 300 ms apart, with nothing
        // but the second in their names, would have replaced each other.
        QVERIFY2(sp.size() >= b.samples() && sp.size() <= b.samples() + 1, qPrintable(sp.join(QLatin1Char(' '))));
        QCOMPARE(pw.size(), sp.size());
        const QRegularExpression name(QStringLiteral("^(\\d{12})(_\\d+)?\\.sp$"));
        QSet<QString> seconds;
        for (const QString &file : sp) {
            const QRegularExpressionMatch m = name.match(file);
            QVERIFY2(m.hasMatch(), qPrintable(file));
            QVERIFY(pw.contains(file.chopped(3) + QStringLiteral(".pw")));
            seconds << m.captured(1);
        }
        // Each second's first pair carries the plain name.
        for (const QString &second : std::as_const(seconds))
            QVERIFY2(sp.contains(second + QStringLiteral(".sp")), qPrintable(sp.join(QLatin1Char(' '))));
        closeSaveDialogs();

        b.run()->setSnapshotWriter([](const QString &, const QString &, const QList<double> &, const QList<double> &,
                                      const QList<double> &, QString *error) {
            *error = QStringLiteral("disk full");
            return false;
        });
        b.logs.clear();
        b.clickStart();
        QVERIFY(b.waitSamples(3));
        b.clickStop();
        QCOMPARE(b.logText().count(QStringLiteral("disk full")), 1);
        QVERIFY(b.run()->snapshotFailures() >= 3);
        QVERIFY(b.link.endsWithOutputOff());
    }

    // Without a link of its own the page reaches the main window's
    // source-meter panel, built after the page: a panel that is not
    // connected refuses the start, and its output cannot be confirmed off.
    void pageUsesTheSourceMeterPanel()
    {
        LifeFakeMainWindow mw;
        QTemporaryDir experiment;
        mw.experimentPath = experiment.path();
        LEDLifeTestForm page(&mw, QStringLiteral("VX1"), QStringLiteral("LED寿命"));
        QList<QPair<int, QString>> logs;
        connect(&page, &LEDLifeTestForm::logMessage, &page,
                [&logs](SpectrumCommon::LOG_LEVEL level, const QString &, const QString &text) {
                    logs.append({int(level), text});
                });
        page.setWavelengthList(lifeFrame(1).wavelengths);
        SourceMeterForm panel;
        mw.panel = &panel;
        page.findChild<QToolButton *>(QStringLiteral("toolButtonStartTest"))->click();
        QVERIFY(!page.isLifeTestRunning());
        QVERIFY(logs.contains({1, QStringLiteral("源表串口异常")}));
        page.findChild<QToolButton *>(QStringLiteral("toolButtonStopTest"))->click();
        QVERIFY(logs.contains({1, QStringLiteral("源表未连接，无法确认输出已关闭，请人工检查设备")}));
        QVERIFY(mw.measureButtonsEnabled.isEmpty());
    }

    void pageDefaultsAndControls()
    {
        LEDLifeTestForm page(nullptr, QStringLiteral("VX1"), QStringLiteral("LED寿命"));
        QCOMPARE(page.findChild<QToolButton *>(QStringLiteral("toolButtonStartTest"))->text(), QStringLiteral("开始测量"));
        auto *tabs = page.findChild<QTabWidget *>(QStringLiteral("tabWidgetLifeResult"));
        QCOMPARE(tabs->tabText(0), QStringLiteral("曲线"));
        QCOMPARE(tabs->tabText(1), QStringLiteral("报告"));
        QCOMPARE(page.reportTable()->rowCount(), 16);
        QCOMPARE(page.reportTable()->item(15, 0)->text(), QStringLiteral("剩余比例"));
        const LifeRunConfig c = page.runConfig();
        QCOMPARE(c.area, 4.0);
        QCOMPARE(c.wavelengthStart, 400.0);
        QCOMPARE(c.wavelengthEnd, 780.0);
        QCOMPARE(c.sourceLimit, 300.0);
        QCOMPARE(page.lifeIntervalMs(), 1000);

        auto *spin = page.findChild<QSpinBox *>(QStringLiteral("spinBoxLifeInterval"));
        auto *unit = page.findChild<QComboBox *>(QStringLiteral("comboBoxLifeIntervalUnit"));
        const QList<QPair<int, int>> toSeconds = {{1000, 1}, {1499, 1}, {1500, 2}};
        for (const auto &[ms, s] : toSeconds) {
            unit->setCurrentIndex(0);
            spin->setValue(ms);
            unit->setCurrentIndex(1);
            QCOMPARE(spin->value(), s);
        }
        spin->setValue(2);
        unit->setCurrentIndex(0);
        QCOMPARE(spin->value(), 2000);
        QCOMPARE(page.lifeIntervalMs(), 2000);

        QComboBox *target = comboWithItem(&page, QStringLiteral("自定义"));
        QDoubleSpinBox *custom = nullptr;
        for (auto *d : page.findChildren<QDoubleSpinBox *>())
            if (d->suffix() == QLatin1String("%"))
                custom = d;
        QVERIFY(custom);
        target->setCurrentIndex(2);
        custom->setValue(85.5);
        target->setCurrentIndex(1);
        QCOMPARE(custom->value(), 50.0);
        QVERIFY(custom->isHidden());
        target->setCurrentIndex(2);
        QVERIFY(!custom->isHidden());
        target->setCurrentIndex(0);
        QCOMPARE(custom->value(), 70.0);

        // The current source relabels the fields.
        auto *currentRadio = page.findChild<QRadioButton *>();
        for (auto *r : page.findChildren<QRadioButton *>())
            if (r->text() == QStringLiteral("电流源"))
                currentRadio = r;
        currentRadio->setChecked(true);
        QVERIFY(!page.runConfig().voltageSource);
        LEDLifeTestForm reloaded(nullptr, QStringLiteral("VX1"), QStringLiteral("LED寿命"));
        QVERIFY(!reloaded.runConfig().voltageSource);
        QCOMPARE(reloaded.lifeIntervalMs(), 2000);
    }

    // Each source mode keeps its own level and limit: a switch shows what
    // the mode entered last had (level 0 and the default limit when it was
    // not used), never the other quantity's number (before: 2.8 V became
    // 2.8 mA and a 100 mA limit 20 V, 5 mA became 5 V). The file written by
    // the switch holds the page as shown, and a restart brings back both
    // modes.
    void sourceModeSwitchKeepsEachModesValues_data()
    {
        QTest::addColumn<bool>("toCurrent");
        QTest::newRow("voltage to current") << true;
        QTest::newRow("current to voltage") << false;
    }
    void sourceModeSwitchKeepsEachModesValues()
    {
        QFETCH(bool, toCurrent);
        auto page = std::make_unique<LEDLifeTestForm>(nullptr, QStringLiteral("VX1"), QStringLiteral("LED寿命"));
        auto child = [&page](const char *name) { return page->findChild<QWidget *>(QLatin1String(name)); };
        auto spin = [&child](const char *name) { return qobject_cast<QDoubleSpinBox *>(child(name)); };
        auto radio = [&page](const QString &text) {
            for (auto *r : page->findChildren<QRadioButton *>())
                if (r->text() == text)
                    return r;
            return static_cast<QRadioButton *>(nullptr);
        };
        // The source box as the operator reads it, and what a start takes.
        auto shown = [&] {
            const LifeRunConfig c = page->runConfig();
            const auto text = [&child](const char *name) { return qobject_cast<QLabel *>(child(name))->text(); };
            return QStringLiteral("%1 %2 %3 %4, %5 %6 %7 %8")
                .arg(radio(QStringLiteral("电压源"))->isChecked() ? QStringLiteral("电压源") : QStringLiteral("电流源"),
                     text("labelLifeSourceValue"), spin("doubleSpinBoxLifeSourceValue")->text(),
                     text("labelLifeSourceValueUnit"), text("labelLifeSourceLimit"),
                     spin("doubleSpinBoxLifeSourceLimit")->text(), text("labelLifeSourceLimitUnit"))
                .arg(c.voltageSource ? QStringLiteral("(V %1 V, %2 mA)") : QStringLiteral("(I %1 mA, %2 V)"))
                .arg(c.sourceValue)
                .arg(c.sourceLimit);
        };
        const QString voltageShown = QStringLiteral("电压源 电压值 2.80 V, 限制电流 100.00 mA (V 2.8 V, 100 mA)");
        const QString currentShown = QStringLiteral("电流源 电流值 5.00 mA, 限制电压 10.00 V (I 5 mA, 10 V)");
        const QString voltageUnused = QStringLiteral("电压源 电压值 0.00 V, 限制电流 300.00 mA (V 0 V, 300 mA)");
        const QString currentUnused = QStringLiteral("电流源 电流值 0.00 mA, 限制电压 20.00 V (I 0 mA, 20 V)");
        const QString endMode = toCurrent ? QStringLiteral("电流源") : QStringLiteral("电压源");
        const QString otherMode = toCurrent ? QStringLiteral("电压源") : QStringLiteral("电流源");
        const QString expected = toCurrent ? currentShown : voltageShown;
        const QString otherShown = toCurrent ? voltageShown : currentShown;
        auto type = [&spin](bool voltage) {
            spin("doubleSpinBoxLifeSourceValue")->setValue(voltage ? 2.8 : 5);     // V or mA
            spin("doubleSpinBoxLifeSourceLimit")->setValue(voltage ? 100 : 10);   // mA or V
        };

        // The mode switched to last is typed first, then the other one,
        // neither used before.
        radio(endMode)->click();
        QCOMPARE(shown(), toCurrent ? currentUnused : voltageUnused);
        type(!toCurrent);
        QCOMPARE(shown(), expected);
        radio(otherMode)->click();
        QCOMPARE(shown(), toCurrent ? voltageUnused : currentUnused);
        type(toCurrent);
        QCOMPARE(shown(), otherShown);
        // Every file the switch writes holds one mode's own numbers, as the
        // page showed them before or after it, never a mix of the two.
        auto fileState = [] {
            const LifeTestSettings f = loadLifeTestSettings(lifeTestSettingsPath(), LifeTestSettings());
            const LifeSourceValues other = lifeSourceValuesOf(f, !f.voltageSource);
            return QStringLiteral("%1 %2 %3 / %4 %5")
                .arg(f.voltageSource ? QStringLiteral("V") : QStringLiteral("I"))
                .arg(f.sourceValue)
                .arg(f.sourceLimit)
                .arg(other.level)
                .arg(other.limit);
        };
        const QString before = fileState();
        QStringList written;
        for (const char *name : {"doubleSpinBoxLifeSourceValue", "doubleSpinBoxLifeSourceLimit"})
            connect(spin(name), &QDoubleSpinBox::valueChanged, page.get(), [&] { written << fileState(); });
        for (QRadioButton *r : page->findChildren<QRadioButton *>())
            connect(r, &QRadioButton::toggled, page.get(), [&] { written << fileState(); });
        radio(endMode)->click();
        QCOMPARE(shown(), expected);
        const QString after = fileState();
        QCOMPARE(after, toCurrent ? QStringLiteral("I 5 10 / 2.8 100") : QStringLiteral("V 2.8 100 / 5 10"));
        for (const QString &state : written)
            QVERIFY2(state == before || state == after, qPrintable(written.join(QStringLiteral(" | "))));

        // The file right after the switch: the mode shown under "Source",
        // the other one in its own group.
        {
            QSettings file(lifeTestSettingsPath(), QSettings::IniFormat);
            file.beginGroup(QStringLiteral("LifeTest"));
            const QString other = toCurrent ? QStringLiteral("VoltageSource") : QStringLiteral("CurrentSource");
            QCOMPARE(file.value(QStringLiteral("Source/VoltageSource")).toString(),
                     toCurrent ? QStringLiteral("false") : QStringLiteral("true"));
            QCOMPARE(file.value(QStringLiteral("Source/Value")).toDouble(), toCurrent ? 5.0 : 2.8);
            QCOMPARE(file.value(QStringLiteral("Source/Limit")).toDouble(), toCurrent ? 10.0 : 100.0);
            QCOMPARE(file.value(other + QStringLiteral("/Value")).toDouble(), toCurrent ? 2.8 : 5.0);
            QCOMPARE(file.value(other + QStringLiteral("/Limit")).toDouble(), toCurrent ? 100.0 : 10.0);
        }

        // A restart shows the same, and each mode its own.
        page.reset();
        page = std::make_unique<LEDLifeTestForm>(nullptr, QStringLiteral("VX1"), QStringLiteral("LED寿命"));
        QCOMPARE(shown(), expected);
        radio(otherMode)->click();
        QCOMPARE(shown(), otherShown);
        radio(endMode)->click();
        QCOMPARE(shown(), expected);
        // With ORVANTA_SCREENSHOT_DIR set, a picture of the page after the switch.
        const QString shots = qEnvironmentVariable("ORVANTA_SCREENSHOT_DIR");
        if (!shots.isEmpty()) {
            page->resize(1280, 760);
            page->show();
            QVERIFY(QTest::qWaitForWindowExposed(page.get()));
            QVERIFY(page->grab().save(shots + QStringLiteral("/lifetest_source_mode_%1.png")
                                                  .arg(toCurrent ? QStringLiteral("current") : QStringLiteral("voltage"))));
        }
    }

    void plotsKeyWindowAndVisibility()
    {
        QCustomPlot plot;
        LifePlots plots(&plot);
        for (int q = 0; q < 5; ++q)
            QCOMPARE(plots.rect(q)->axis(QCPAxis::atBottom)->range(), QCPRange(-30, 0));
        QCOMPARE(plots.rect(LifePeak)->axis(QCPAxis::atLeft)->range(), QCPRange(0, 20));
        QCOMPARE(plots.rect(LifeCurrent)->axis(QCPAxis::atLeft)->range(), QCPRange(0, 20));
        QCOMPARE(plots.rect(LifePower)->objectName(), QStringLiteral("Radi"));
        QCOMPARE(LifePlots::keyWindow(5, true), QCPRange(-25, 5));
        QCOMPARE(LifePlots::keyWindow(29, false), QCPRange(0, 30));
        QCOMPARE(LifePlots::keyWindow(45, false), QCPRange(0, 46));
        // A key axis change moves all five.
        plots.rect(LifeEqe)->axis(QCPAxis::atBottom)->setRange(10, 40);
        QCOMPARE(plots.rect(LifePeak)->axis(QCPAxis::atBottom)->range(), QCPRange(10, 40));

        const auto none = plots.applyCurveVisibility({false, false, false, false, false});
        QCOMPARE(none, (std::array<bool, 5> {true, false, false, false, false}));
        QVERIFY(plots.rect(LifeCurrent)->visible());
        QVERIFY(plots.rect(LifeCurrent)->axis(QCPAxis::atBottom)->visible());
        QCOMPARE(plots.rect(LifeCurrent)->margins().bottom(), 30);
        QVERIFY(!plots.rect(LifePeak)->visible());
        plots.applyCurveVisibility({false, true, false, true, false});
        QVERIFY(plots.rect(LifeEqe)->axis(QCPAxis::atBottom)->visible());
        QVERIFY(!plots.rect(LifeLuminance)->axis(QCPAxis::atBottom)->visible());
        QCOMPARE(plots.rect(LifeLuminance)->margins().bottom(), 5);
    }

    void plotsValueLinksHoldAndAutoScale()
    {
        QCustomPlot plot;
        LifePlots plots(&plot);
        plots.prepareMonitor(kLifeMonitorName, QStringLiteral("400.00~780.00"));
        QCOMPARE(plots.monitorGraphs(kLifeMonitorName).luminance->objectName(),
                 QStringLiteral("400.00~780.00-EstimatedLuminance"));
        for (int q : {LifeLuminance, LifeEqe, LifePower})
            plots.rect(q)->axis(QCPAxis::atLeft)->setRange(0, 100);
        // Auto-scale on (links off): a pan of one axis carries nothing.
        plots.rect(LifeCurrent)->axis(QCPAxis::atLeft)->setRange(5, 25);
        QCOMPARE(plots.rect(LifePeak)->axis(QCPAxis::atLeft)->range(), QCPRange(0, 20));
        plots.setValueLinksEnabled(true);
        plots.rect(LifeCurrent)->axis(QCPAxis::atLeft)->setRange(10, 30);   // a quarter of 20 up
        QCOMPARE(plots.rect(LifePeak)->axis(QCPAxis::atLeft)->range(), QCPRange(5, 25));
        QCOMPARE(plots.rect(LifeLuminance)->axis(QCPAxis::atLeft)->range(), QCPRange(25, 125));
        QCOMPARE(plots.rect(LifeEqe)->axis(QCPAxis::atLeft)->range(), QCPRange(25, 125));
        QCOMPARE(plots.rect(LifePower)->axis(QCPAxis::atLeft)->range(), QCPRange(0, 100));
        plots.setValueLinksEnabled(false);

        // Hold: a drag keeps the key window, a click does not.
        plots.mousePressed(Qt::LeftButton);
        plots.mouseReleased(Qt::LeftButton);
        QVERIFY(!plots.holdActive());
        plots.mousePressed(Qt::LeftButton);
        plots.mouseMoved();
        plots.mouseReleased(Qt::LeftButton);
        QVERIFY(plots.holdActive());
        plots.rect(LifeEqe)->axis(QCPAxis::atBottom)->setRange(3, 9);
        LifeMonitorMap monitors;
        LifeMonitor m;
        m.name = kLifeMonitorName;
        m.samples << LifeSample {0, 3, 0.02, 100, 10, 1000, 1, 5};
        monitors.insert(m.name, m);
        plots.addSample(40, 20, monitors);
        plots.update(40, true, true);
        QCOMPARE(plots.rect(LifePeak)->axis(QCPAxis::atBottom)->range(), QCPRange(3, 9));

        // Auto-scale looks at the window only, and at visible monitor graphs.
        QCustomPlot plot2;
        LifePlots fresh(&plot2);
        fresh.prepareMonitor(kLifeMonitorName, QStringLiteral("a"));
        for (int k = 0; k < 100; ++k) {
            monitors.first().samples.last().luminance = k < 50 ? 5000 : 100 + k;
            fresh.addSample(k, 20, monitors);
        }
        fresh.update(99, true, true);   // moves the window to [69, 99]
        fresh.update(99, true, true);   // scales over it
        const QCPRange lum = fresh.rect(LifeLuminance)->axis(QCPAxis::atLeft)->range();
        QVERIFY2(lum.upper < 300 && lum.lower > 100, qPrintable(QStringLiteral("%1 %2").arg(lum.lower).arg(lum.upper)));
        fresh.applyCurveVisibility({true, false, true, true, true});
        fresh.rect(LifeLuminance)->axis(QCPAxis::atLeft)->setRange(-1, 1);
        fresh.update(99, true, true);
        QCOMPARE(fresh.rect(LifeLuminance)->axis(QCPAxis::atLeft)->range(), QCPRange(-1, 1));
    }
};

ORV_TEST_MAIN(TestLifeTestRun)
#include "tst_lifetestrun.moc"
