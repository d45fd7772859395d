// EQE runs of the real page against the simulated source meter (orv_smusim,
// through our driver behind the page's source-meter service), the simulated
// relay box (orv_relaysim, through the probe panel) and frames the main
// window delivers by request id. Every test that switches the output on ends
// with the simulator's log showing it off.

#include "app/AppPaths.h"
#include "common/JournalFile.h"
#include "eqe/EqeRunFiles.h"
#include "eqe/SpectrumEQEForm.h"
#include "sourcemeter/SourceMeterOwnerRegistry.h"
#include "tests/eqe/EqeDriverService.h"
#include "tests/eqe/EqeFrameWindow.h"
#include "tests/eqe/EqePageDriver.h"
#include "tests/probe/RelayBoxProcess.h"
#include "tests/sourcemeter/PanelProbe.h"
#include "tests/sourcemeter/SmuSimFixture.h"
#include "tests/support/MainWindowFixture.h"
#include "tests/support/ScriptedModal.h"
#include "tests/support/TestFiles.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QTableWidget>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QRegularExpression>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QWindow>
#include <QSignalSpy>
#include <QTableView>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <qcustomplot.h>

#include <cerrno>
#include <functional>
#include <memory>

namespace {

using MainWindowFixture::child;

// One run set-up: the simulated source meter, the driver and its service,
// the window and the page.
struct Bench {
    QTemporaryDir experiment;
    SmuSim sim{QStringLiteral("2450")};
    SourceMeterOperation driver{QStringLiteral("SourceMeterForm")};
    std::unique_ptr<EqeDriverService> service;
    std::unique_ptr<FrameWindow> window;
    std::unique_ptr<SpectrumEQEForm> page;
    QStringList logs;
    QStringList entries;   // "level|source|text"
    std::unique_ptr<ScopedEnv> serialMap;

    // `otherSerialPorts`: more "COMn=target" mappings the panels must see.
    // `panel`: the page runs through the window's real source-meter panel,
    // connected to the simulator, in place of the bare driver.
    bool start(const QString &otherSerialPorts = QString(), bool panel = false)
    {
        if (!sim.start())
            return false;
        if (!otherSerialPorts.isEmpty())
            serialMap = std::make_unique<ScopedEnv>("ORVANTA_SERIAL_MAP", qEnvironmentVariable("ORVANTA_SERIAL_MAP")
                                                                             + QLatin1Char(';') + otherSerialPorts);
        QString error;
        if (!panel && !sim.connectDriver(driver, &error)) {
            qWarning() << error;
            return false;
        }
        service = std::make_unique<EqeDriverService>(&driver);
        window = std::make_unique<FrameWindow>();
        window->experimentPath = experiment.path();
        page = std::make_unique<SpectrumEQEForm>(window.get(), QStringLiteral("VX1"), QStringLiteral("EQE"));
        window->page = page.get();
        QObject::connect(page.get(), &SpectrumEQEForm::logMessage, page.get(),
                         [this](SpectrumCommon::LOG_LEVEL, QString, QString text) { logs << text; if (qEnvironmentVariableIsSet("EQE_RUNS_TRACE")) qInfo().noquote() << "LOG" << text; });
        QObject::connect(page.get(), &SpectrumEQEForm::logMessage, page.get(),
                         [this](SpectrumCommon::LOG_LEVEL level, QString source, QString text) {
                             entries << QStringLiteral("%1|%2|%3").arg(int(level)).arg(source, text);
                         });
        page->setEqeWavelengths(EqeSynthetic::wavelengths());
        if (panel) {
            SourceMeterFormProbe p(*window->sourceMeter);
            p.model()->setCurrentText(QStringLiteral("Keithley2450"));
            p.setEndpoint(sim.endpoint());
            QSignalSpy done(window->sourceMeter.get(), &SourceMeterForm::connectionFinished);
            p.connectNow();
            if (!done.wait(20000) || !done.first().at(0).toBool()) {
                qWarning() << "panel not connected" << (done.isEmpty() ? QVariant() : done.first().at(1));
                return false;
            }
        } else {
            page->setSourceMeterService(service.get());
        }
        // The simulated 2450's output makes the reading: the synthetic
        // frame follows the sourced voltage, and is dark with the output off.
        window->volts = [this] {
            const QString s = sim.state();
            if (!s.contains(QStringLiteral("output1=1")))
                return 0.0;
            const int at = s.indexOf(QStringLiteral("level1="));
            return at < 0 ? 0.0 : s.mid(at + 7).section(QLatin1Char(' '), 0, 0).toDouble();
        };
        return true;
    }
    void fields(const QString &start, const QString &end, const QString &step, const QString &settle = QStringLiteral("0"))
    {
        child<QLineEdit>(page.get(), "lineEditStartVoltage")->setText(start);
        child<QLineEdit>(page.get(), "lineEditEndVoltage")->setText(end);
        child<QLineEdit>(page.get(), "lineEditStepVoltage")->setText(step);
        child<QLineEdit>(page.get(), "lineEditSMUStableTime")->setText(settle);
        child<QLineEdit>(page.get(), "lineEditArea")->setText(QStringLiteral("4"));
    }
    int rows() const { return child<QTableView>(page.get(), "tableViewEQERecords")->model()->rowCount(); }
    void clickStart() { child<QToolButton>(page.get(), "toolButtonScanContinue_2")->click(); }
    void clickStopLater(int ms)
    {
        QTimer::singleShot(ms, page.get(), [this] { child<QToolButton>(page.get(), "toolButtonScanStop_2")->click(); });
    }
    // Clicks stop as soon as `reached` holds, looked at every few ms from
    // whatever wait the run is in; `clicked` starts at the click.
    void clickStopWhen(std::function<bool()> reached, QElapsedTimer *clicked)
    {
        auto *poll = new QTimer(page.get());
        poll->setTimerType(Qt::PreciseTimer);
        QObject::connect(poll, &QTimer::timeout, page.get(), [this, poll, reached = std::move(reached), clicked] {
            if (!reached())
                return;
            poll->stop();
            poll->deleteLater();
            clicked->start();
            child<QToolButton>(page.get(), "toolButtonScanStop_2")->click();
        });
        poll->start(5);
    }
    QStringList dataFiles() const
    {
        return QDir(experiment.path() + QStringLiteral("/data")).entryList(QDir::Files, QDir::Name);
    }
    // The output is off and the last output command switched it off.
    bool outputOffInLog() { return sim.endsWithOutputOff(); }
    QStringList outputSwitches(int from) { return sim.outputSwitches(from); }
    // The probe panel of the window on the simulated relay box as "COM9",
    // set to the box's relay count first.
    ProbeDeviceForm *connectProbe(int relays = 8)
    {
        ProbeDeviceForm *probe = window->probe.get();
        child<QComboBox>(probe, "comboBoxProbeChannels")->setCurrentText(QString::number(relays));
        child<QComboBox>(probe, "comboBoxProbeSerialPorts")->setCurrentText(QStringLiteral("COM9"));
        child<QToolButton>(probe, "toolButtonSerialOpen")->click();
        return probe->isProbeConnected() && probe->probeChannelCount() == relays ? probe : nullptr;
    }
    // From now on every warning the page logs while the simulated output is
    // on is counted: a warning makes the main window show a box that waits
    // for the operator.
    int warningsWithOutputOn = 0;
    void countWarningsWithOutputOn()
    {
        QObject::connect(page.get(), &SpectrumEQEForm::logMessage, page.get(),
                         [this](SpectrumCommon::LOG_LEVEL level, QString, QString) {
                             if (level != SpectrumCommon::LOG_INFO && sim.outputOn())
                                 ++warningsWithOutputOn;
                         });
    }
    // The bench beside the simulated relay box `box` (started here), its
    // probe panel connected to it; null when any of it failed.
    ProbeDeviceForm *startWithRelayBox(RelayBoxProcess &box, int relays = 8)
    {
        if (!box.start()) {
            qWarning() << box.errorString();
            return nullptr;
        }
        return start(qEnvironmentVariable("ORVANTA_SERIAL_MAP")) ? connectProbe(relays) : nullptr;
    }
    // Integration rows that give 2.4 to 2.6 a time of 40 ms while the
    // operator's dark was taken at 1 ms, with the peak threshold at 0. The
    // threshold field saves as it is typed: the guard puts the usual value
    // back for the next test.
    [[nodiscard]] auto useRowsNeedingTheirOwnDark()
    {
        QLineEdit *threshold = child<QLineEdit>(page.get(), "lineEditIrraThreshold");
        auto restoreThreshold = qScopeGuard([threshold, usual = threshold->text()] { threshold->setText(usual); });
        threshold->setText(QStringLiteral("0"));
        window->active.dark_data = QList<double>(EqeSynthetic::wavelengths().size(), 1000.0);
        window->active.dark_integration_time = 1.0;
        driveMoreSettings(*page, [](QDialog *dialog) {
            dialog->findChild<QGroupBox *>()->setChecked(true);
            fillRows(dialog->findChild<QTableWidget *>(), {{"2.4", "2.6", "40"}});
            dialogButton(dialog, QDialogButtonBox::Ok)->click();
        });
        return restoreThreshold;
    }
};

} // namespace

class TestEqeRuns : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dataHome;

private slots:
    void initTestCase()
    {
        qputenv("ORVANTA_PORTS_CONFIG", "/nonexistent/ports.ini");
        // The page's settings file of this run only: what one run saves
        // (fields, threshold) is not the next run's start.
        QVERIFY(m_dataHome.isValid());
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dataHome.path()));
    }

    void sweepsAndSinglePoint_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("single");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("onLevel");
        QTest::newRow("forward 2.4..3.4 V") << "2.4" << "3.4" << "0.25" << false << 5 << "2.4";
        QTest::newRow("reverse 3.5..2.5 V with boundary") << "3.5" << "2.5" << "0.4" << false << 4 << "3.5";
        QTest::newRow("single point at the start") << "2.8" << "3.4" << "0.25" << true << 1 << "2.8";
    }
    void sweepsAndSinglePoint()
    {
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QString, step);
        QFETCH(bool, single);
        QFETCH(int, rows);
        QFETCH(QString, onLevel);
        Bench b;
        QVERIFY(b.start());
        b.fields(start, end, step);
        if (single)
            child<QToolButton>(b.page.get(), "toolButtonScanSignal_2")->click();
        else
            b.clickStart();
        QCOMPARE(b.rows(), rows);
        // For a look at the page after a run: EQE_RUNS_SHOT=<folder>.
        if (const QString shots = qEnvironmentVariable("EQE_RUNS_SHOT"); !shots.isEmpty()) {
            b.page->resize(1500, 950);
            b.page->show();
            QTest::qWait(300);
            b.page->grab().save(shots + QStringLiteral("/eqe-%1.png").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
        }
        // The device first saw the first setpoint, not the sweep's largest.
        const QString state = b.sim.state();
        QVERIFY2(state.contains(QStringLiteral("on-level1=") + onLevel), qPrintable(state));
        QCOMPARE(b.sim.switchOns(), 1);
        // One set of files, written at the end, with every point.
        const QStringList files = b.dataFiles();
        QCOMPARE(files.filter(QRegularExpression(QStringLiteral("\\d\\.csv$"))).size(), 1);
        QVERIFY(files.filter(QStringLiteral("partial")).isEmpty());
        QVERIFY(!b.page->isRunning());
        if (single)
            QCOMPARE(child<QLineEdit>(b.page.get(), "lineEditPresentVoltage")->text(), QStringLiteral("3.05"));
        QVERIFY(b.outputOffInLog());
    }

    // Single points add rows to the table, but each starts every curve, the
    // spectrum plot and the step spectra again, as a sweep does.
    void singlePointsStartTheirCurvesAgain()
    {
        Bench b;
        QVERIFY(b.start());
        b.fields(QStringLiteral("2.4"), QStringLiteral("3.4"), QStringLiteral("0.25"));
        auto *single = child<QToolButton>(b.page.get(), "toolButtonScanSignal_2");
        single->click();
        QCOMPARE(b.rows(), 1);
        single->click();
        QCOMPARE(b.rows(), 2);
        const EqeCurvePoints &curves = b.page->curvePoints();
        const QList<std::pair<const char *, qsizetype>> counts{
            {"J-V", curves.jv.size()},
            {"EQE-J", curves.eqeJ.size()},
            {"L-J", curves.luminanceJ.size()},
            {"radiance-J", curves.radianceJ.size()},
            {"CE-J", curves.ceJ.size()},
            {"peak wavelength", curves.peakWavelength.size()},
            {"peak counts", curves.peakCounts.size()},
        };
        for (const auto &[name, count] : counts)
            QVERIFY2(count == 1, qPrintable(QStringLiteral("%1: %2 points").arg(QLatin1String(name)).arg(count)));
        // The second point's own: the peak curve holds its setpoint.
        QCOMPARE(curves.peakCounts.first().x(), 2.65);
        QCOMPARE(b.page->stepSpectra().powerSpectra.size(), 1);
        // What the plots draw: one point per curve, one step spectrum.
        for (QCustomPlot *plot : b.page->findChildren<QCustomPlot *>()) {
            if (plot->objectName() == QLatin1String("widgetSpectrumPlot")) {
                QCOMPARE(plot->graphCount(), 1);
                continue;
            }
            for (int i = 0; i < plot->graphCount(); ++i)
                QVERIFY2(plot->graph(i)->dataCount() <= 1,
                         qPrintable(QStringLiteral("%1: %2 points").arg(plot->objectName()).arg(plot->graph(i)->dataCount())));
        }
        QCOMPARE(b.sim.switchOns(), 2);
        QVERIFY(b.outputOffInLog());
    }

    void stopAtEachWaitTurnsOutputOffAtOnce_data()
    {
        QTest::addColumn<QString>("wait");
        QTest::newRow("settle") << "settle";
        QTest::newRow("reading") << "reading";
        QTest::newRow("frame") << "frame";
    }
    void stopAtEachWaitTurnsOutputOffAtOnce()
    {
        QFETCH(QString, wait);
        Bench b;
        QVERIFY(b.start());
        // Each wait lasts far longer than a stop needs: the settle 2000 ms,
        // the reading 30 s, the frame 3 s.
        const int waitMs = wait == QLatin1String("settle") ? 2000 : wait == QLatin1String("reading") ? 30000 : 3000;
        b.fields(QStringLiteral("2.4"), QStringLiteral("3.4"), QStringLiteral("0.1"),
                 wait == QLatin1String("settle") ? QString::number(waitMs) : QStringLiteral("0"));
        // The stop comes once the second step is in the wait, whatever the
        // machine's speed: the first point is taken, then
        std::function<bool()> reached = [&b] { return b.rows() == 1; };   // the second step's settle
        if (wait == QLatin1String("reading")) {
            // the second reading is asked for and never comes.
            QObject::connect(b.service.get(), &EqeSourceMeterService::sourceMeterReadFinished, b.service.get(),
                             [&b] { b.service->silentReads = true; });
            reached = [&b] { return b.service->readsRequested == 2; };
        } else if (wait == QLatin1String("frame")) {
            // The pre-run dark check takes the first frame, the run's first
            // step the second; the run's second frame is asked for and never comes.
            b.window->silentFromRequest = 3;
            reached = [&b] { return b.window->requestsSeen == 3; };
        }
        QElapsedTimer clicked;
        b.clickStopWhen(reached, &clicked);
        qint64 offAskedAfterMs = -1;
        b.service->beforeOutputOff = [&] {
            if (offAskedAfterMs < 0 && clicked.isValid())
                offAskedAfterMs = clicked.elapsed();
        };
        if (const QString shots = qEnvironmentVariable("EQE_RUNS_SHOT"); !shots.isEmpty()) {
            b.page->resize(1500, 950);
            b.page->show();
            QTimer::singleShot(300, b.page.get(), [&b, shots, wait] {
                b.page->grab().save(shots + QStringLiteral("/eqe-running-%1.png").arg(wait));
            });
        }
        b.clickStart();
        QVERIFY(clicked.isValid());
        // The stop ended the wait: the output-off was asked for long before
        // the wait could have run out (it comes in the same moment as the
        // stop, also on a loaded machine).
        QVERIFY2(offAskedAfterMs >= 0 && offAskedAfterMs < waitMs / 2, qPrintable(QString::number(offAskedAfterMs)));
        QCOMPARE(b.rows(), 1);
        QVERIFY(!b.page->outputOffUnconfirmed());
        // The point taken is kept once, under the run's plain name: a
        // stopped run is saved like any other.
        const QStringList files = b.dataFiles();
        QCOMPARE(files.filter(QRegularExpression(QStringLiteral("^EQE-\\d{6}-\\d{6}(\\.png|\\.csv|-power\\.csv|-sd\\.csv)$")))
                     .size(),
                 4);
        QCOMPARE(files.size(), 4);
        QVERIFY(b.outputOffInLog());
    }

    // A run's files are named from the time they are saved at, not from
    // the run's start; a run a frame time-out ended is no partial one.
    void runFilesAreNamedWhenSaved_data()
    {
        QTest::addColumn<QString>("settle");
        QTest::addColumn<int>("silentFrom");   // the first frame request left unanswered, -1 none
        QTest::addColumn<int>("rows");
        QTest::newRow("completed, 2 s of settling") << "1000" << -1 << 2;
        // The dark check takes frame 1, the first step frame 2; the second
        // step waits its 3 s for frame 3.
        QTest::newRow("ended by a frame time-out") << "0" << 3 << 1;
    }
    void runFilesAreNamedWhenSaved()
    {
        QFETCH(QString, settle);
        QFETCH(int, silentFrom);
        QFETCH(int, rows);
        ScriptedModal modal;
        Bench b;
        QVERIFY(b.start());
        b.fields(QStringLiteral("2.4"), QStringLiteral("2.6"), QStringLiteral("0.2"), settle);
        b.window->silentFromRequest = silentFrom;
        QDateTime started = QDateTime::currentDateTime();
        started.setTime(QTime(started.time().hour(), started.time().minute(), started.time().second()));
        b.clickStart();
        const QDateTime ended = QDateTime::currentDateTime();
        QCOMPARE(b.rows(), rows);
        const QStringList files = b.dataFiles();
        QCOMPARE(files.size(), 4);
        const QRegularExpressionMatch name =
            QRegularExpression(QStringLiteral("^EQE-(\\d{6}-\\d{6})\\.csv$")).match(files.filter(QRegularExpression(QStringLiteral("\\d\\.csv$"))).value(0));
        QVERIFY2(name.hasMatch(), qPrintable(files.join(QLatin1Char(' '))));
        const QDateTime named = QDateTime::fromString(QStringLiteral("20") + name.captured(1), QStringLiteral("yyyyMMdd-HHmmss"));
        // The run took over 2 s: a name from its start would lie within a
        // second of `started`.
        QVERIFY2(named >= started.addSecs(2) && named <= ended,
                 qPrintable(QStringLiteral("%1 %2 %3").arg(started.toString(), named.toString(), ended.toString())));
        for (const QString &suffix : {QStringLiteral(".png"), QStringLiteral("-power.csv"), QStringLiteral("-sd.csv")})
            QVERIFY(files.contains(QStringLiteral("EQE-") + name.captured(1) + suffix));
        QVERIFY(b.outputOffInLog());
    }

    // Two saves in one second do not write over each other: a name that is
    // taken gets the next free number.
    void savesInOneSecondWriteNoFileOver()
    {
        Bench b;
        QVERIFY(b.start());
        b.fields(QStringLiteral("2.4"), QStringLiteral("2.6"), QStringLiteral("0.2"));
        // Earlier runs' tables under every name of the next 20 s.
        const QDateTime now = QDateTime::currentDateTime();
        QStringList earlier;
        for (int s = 0; s < 20; ++s) {
            earlier << makeEqeRunName(QString(), 0, now.addSecs(s)) + QStringLiteral(".csv");
            writeTestFile(b.experiment.filePath(QStringLiteral("data/") + earlier.last()), "earlier run");
        }
        child<QToolButton>(b.page.get(), "toolButtonScanSignal_2")->click();
        QCOMPARE(b.rows(), 1);
        for (const QString &file : std::as_const(earlier))
            QCOMPARE(readTestFile(b.experiment.filePath(QStringLiteral("data/") + file)), QByteArray("earlier run"));
        const QStringList files = b.dataFiles();
        QCOMPARE(files.size(), earlier.size() + 4);
        QCOMPARE(files.filter(QRegularExpression(QStringLiteral("^EQE-\\d{6}-\\d{6}-2(\\.png|\\.csv|-power\\.csv|-sd\\.csv)$")))
                     .size(),
                 4);
        QVERIFY(b.outputOffInLog());
    }

    void faultsRecordNoPoint_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("line");
        QTest::newRow("refused setpoint") << "level" << "2|EQE|源表设定值写入失败: 2.9";
        QTest::newRow("failed reading") << "read" << "2|EQE|源表读取失败: read failed";
    }
    void faultsRecordNoPoint()
    {
        QFETCH(QString, fault);
        QFETCH(QString, line);
        Bench b;
        QVERIFY(b.start());
        b.fields(QStringLiteral("2.4"), QStringLiteral("3.4"), QStringLiteral("0.5"));
        // The second step goes wrong.
        QObject::connect(b.service.get(), &EqeSourceMeterService::sourceMeterReadFinished, b.service.get(), [&b, fault] {
            if (fault == QLatin1String("level"))
                b.service->refuseLevels = true;
            else
                b.service->failReads = true;
        });
        // No warning (a box waiting for the operator) while the output is on.
        b.countWarningsWithOutputOn();
        b.clickStart();
        QCOMPARE(b.rows(), 1);
        QCOMPARE(b.warningsWithOutputOn, 0);
        // Told once, as a failure.
        QVERIFY2(b.entries.filter(line.section(QLatin1Char('|'), 2)) == QStringList(line),
                 qPrintable(b.entries.join(QLatin1Char('\n'))));
        for (const QString &text : std::as_const(b.logs))
            QVERIFY2(!text.contains(QStringLiteral("mode=forward setpoint=2.900000")), qPrintable(text));
        QVERIFY(b.outputOffInLog());
    }

    // A failed reading leaves no earlier one standing: the page's present
    // voltage and current go to 0, and its reading label shows them so, in a
    // sweep step, a boundary point and a single point. The single point
    // whose reading failed adds no row.
    void failedReadingLeavesNoOldReading_data()
    {
        QTest::addColumn<bool>("single");
        QTest::addColumn<int>("failingRead");   // 2.4, 2.7 and the boundary 2.9; singles at 2.4, then 2.7
        QTest::addColumn<int>("rows");
        QTest::newRow("sweep step") << false << 2 << 1;
        QTest::newRow("boundary point") << false << 3 << 2;
        QTest::newRow("single point") << true << 2 << 1;
    }
    void failedReadingLeavesNoOldReading()
    {
        QFETCH(bool, single);
        QFETCH(int, failingRead);
        QFETCH(int, rows);
        Bench b;
        QVERIFY(b.start());
        b.fields(QStringLiteral("2.4"), QStringLiteral("2.9"), QStringLiteral("0.3"));
        child<QLineEdit>(b.page.get(), "lineEditPresentVoltage")->setText(QStringLiteral("2.4"));
        auto *label = child<QLabel>(b.page.get(), "labelCurrentCurr");
        const QString zero = QStringLiteral("0.000mV0.000uA");
        // The reading before the failing one is shown; the next one fails.
        QString shownBefore;
        int reads = 0;
        QObject::connect(b.service.get(), &EqeSourceMeterService::sourceMeterReadFinished, b.service.get(), [&] {
            if (++reads == failingRead - 1) {
                shownBefore = label->text();
                b.service->failReads = true;
            }
        });
        auto *singleButton = child<QToolButton>(b.page.get(), "toolButtonScanSignal_2");
        if (single) {
            singleButton->click();
            QCOMPARE(b.rows(), 1);
            singleButton->click();
        } else {
            b.clickStart();
        }
        QCOMPARE(reads, failingRead);
        QCOMPARE(b.rows(), rows);
        QVERIFY2(!shownBefore.isEmpty() && shownBefore != zero, qPrintable(shownBefore));
        QCOMPARE(label->text(), zero);
        QCOMPARE(b.page->presentVoltagemV(), 0.0);
        QCOMPARE(b.page->presentCurrentmA(), 0.0);
        QVERIFY(b.outputOffInLog());
    }

    // A sweep or a single point looks at its instruments as it starts: one
    // that is missing is told by its check's line, naming the run, followed
    // by "源表通讯异常", and nothing is switched on. A sweep looks as it
    // starts, after the waits before it (here the dark its integration rows
    // need, during which the instrument goes); the single point named so
    // when it is called, not clicked.
    void missingInstrumentAtTheStart_data()
    {
        QTest::addColumn<QString>("run");        // single, forward, reverse
        QTest::addColumn<QString>("missing");    // source meter, spectrometer
        QTest::addColumn<QStringList>("lines");  // "level|source|text", one after the other
        QTest::newRow("single point without its source meter")
            << "single" << "source meter"
            << QStringList{"1|SMU|Source meter is not connected: single measurement", "1|VX1|源表通讯异常"};
        QTest::newRow("single point without its spectrometer")
            << "single" << "spectrometer"
            << QStringList{"1|System|Spectrum device is not available: single measurement", "1|VX1|源表通讯异常"};
        QTest::newRow("forward sweep, source meter gone in the darks")
            << "forward" << "source meter"
            << QStringList{"1|SMU|Source meter is not connected: continuous measurement forward", "1|VX1|源表通讯异常"};
        QTest::newRow("reverse sweep, spectrometer gone in the darks")
            << "reverse" << "spectrometer"
            << QStringList{"1|System|Spectrum device is not available: continuous measurement reverse",
                           "1|VX1|源表通讯异常"};
    }
    void missingInstrumentAtTheStart()
    {
        QFETCH(QString, run);
        QFETCH(QString, missing);
        QFETCH(QStringList, lines);
        Bench b;
        QVERIFY(b.start());
        const auto takeAway = [&b, missing] {
            if (missing == QLatin1String("source meter"))
                b.driver.disconnectDevice();
            else
                b.window->hasActiveDevice = false;
        };
        bool started = false;
        if (run == QLatin1String("single")) {
            b.fields(QStringLiteral("2.4"), QStringLiteral("3.0"), QStringLiteral("0.2"));
            takeAway();
            started = b.page->runSingleMeasurement();
        } else {
            const bool forward = run == QLatin1String("forward");
            b.fields(forward ? QStringLiteral("2.4") : QStringLiteral("3.0"),
                     forward ? QStringLiteral("3.0") : QStringLiteral("2.4"), QStringLiteral("0.2"));
            const auto restoreThreshold = b.useRowsNeedingTheirOwnDark();
            // The dark's frame comes at its time, and the instrument goes.
            b.window->alterFrame = [takeAway](int request, SpectrumCommon::device_info &info) {
                info.integration_time = 40;
                if (request == 1)
                    takeAway();
            };
            started = b.page->startContinuousMeasurement();
            QVERIFY2(!b.logs.filter(QStringLiteral("已在源表输出关闭时采集 40 ms 暗背景")).isEmpty(),
                     qPrintable(b.logs.join(QLatin1Char('\n'))));
        }
        QVERIFY(!started);
        const qsizetype at = b.entries.indexOf(lines.first());
        QVERIFY2(at >= 0, qPrintable(b.entries.join(QLatin1Char('\n'))));
        QCOMPARE(b.entries.mid(at, lines.size()), lines);
        QCOMPARE(b.entries.filter(QStringLiteral("源表通讯异常")).size(), 1);
        QCOMPARE(b.rows(), 0);
        QCOMPARE(b.sim.switchOns(), 0);
        QVERIFY(!b.page->isRunning());
    }

    // The set-up names the run to the source-meter panel; one refused
    // without a reason is told with the run's own text and nothing is
    // switched on. The comparison sets up once, for both phases, and a
    // refused set-up ends it as a refused start.
    void setupNamesTheRun_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<QString>("module");
        QTest::addColumn<QString>("told");   // "level|source|text" of the refusal
        QTest::newRow("continuous") << "continuous" << false << "EQE continuous measurement" << "";
        QTest::newRow("single") << "single" << false << "EQE single measurement" << "";
        QTest::newRow("comparison") << "comparison" << false << "EQE auto peak comparison" << "";
        QTest::newRow("continuous refused") << "continuous" << true << "EQE continuous measurement"
                                            << "1|EQE|EQE continuous setup failed";
        QTest::newRow("single refused") << "single" << true << "EQE single measurement"
                                        << "1|EQE|EQE single setup failed";
        QTest::newRow("comparison refused") << "comparison" << true << "EQE auto peak comparison"
                                            << "1|EQE|[EQE_AUTO_TEST] start_failed message=Source meter setup failed";
    }
    void setupNamesTheRun()
    {
        QFETCH(QString, kind);
        QFETCH(bool, refuse);
        QFETCH(QString, module);
        QFETCH(QString, told);
        Bench b;
        QVERIFY(b.start());
        b.fields(QStringLiteral("2.6"), QStringLiteral("3.0"), QStringLiteral("0.2"));
        child<QLineEdit>(b.page.get(), "lineEditPresentVoltage")->setText(QStringLiteral("2.6"));
        b.service->refuseSetup = refuse;
        QSignalSpy finished(b.page.get(), &SpectrumEQEForm::eqePeakCompareAutoTestFinished);
        if (kind == QLatin1String("comparison")) {
            QCOMPARE(b.page->startEqePeakCompareAutoTest(0), !refuse);
            if (!refuse)
                QVERIFY(finished.wait(15000));
            QCOMPARE(finished.size(), 1);
            QCOMPARE(finished.first().at(0).toBool(), !refuse);
            if (refuse)
                QCOMPARE(finished.first().at(3).toString(), QStringLiteral("Source meter setup failed"));
        } else if (kind == QLatin1String("single")) {
            child<QToolButton>(b.page.get(), "toolButtonScanSignal_2")->click();
        } else {
            b.clickStart();
        }
        QCOMPARE(b.service->setupModules, QStringList{module});
        if (refuse) {
            QVERIFY2(b.entries.contains(told), qPrintable(b.entries.join(QLatin1Char('\n'))));
            QCOMPARE(b.rows(), 0);
            QCOMPARE(b.sim.switchOns(), 0);
            QVERIFY(!b.page->isRunning());
        } else {
            QVERIFY(b.rows() > 0);
            QVERIFY(b.outputOffInLog());
        }
    }

    // A run whose largest level lies beyond what the source meter may
    // source is refused at its set-up, by the source-meter panel itself,
    // before anything is switched on; and a refused start leaves the last
    // run's results (table, curves, step spectra) as they are.
    void levelBeyondTheLimitIsRefusedAtSetUp_data()
    {
        QTest::addColumn<bool>("currentSource");
        QTest::addColumn<QString>("second");   // the start refused after a single point
        QTest::addColumn<QString>("told");     // beginning of the refusal's "level|source|text"
        QTest::newRow("voltage sweep to 5000 V") << false << "continuous"
                                                 << "1|EQE|EQE continuous measurement最大源输出值 5000 V 超出当前源表 ";
        QTest::newRow("current sweep to 5000 mA") << true << "continuous"
                                                  << "1|EQE|EQE continuous measurement最大源输出值 5000 mA 超出当前源表 ";
        // The single point walked on to 1000.5 V.
        QTest::newRow("single point at 1000.5 V") << false << "single"
                                                  << "1|EQE|EQE single measurement源输出值超出当前源表 ";
    }
    void levelBeyondTheLimitIsRefusedAtSetUp()
    {
        QFETCH(bool, currentSource);
        QFETCH(QString, second);
        QFETCH(QString, told);
        clearConfigFolder();
        const auto cleanPanel = qScopeGuard([] { clearConfigFolder(); });
        ScriptedModal modal;
        Bench b;
        QVERIFY(b.start(QString(), true));
        if (currentSource)
            SourceMeterFormProbe(*b.window->sourceMeter).sourceMode()->setCurrentText(QStringLiteral("源电流"));
        b.fields(QStringLiteral("0.5"), QStringLiteral("5000"), QStringLiteral("1000"));
        // A single point at 0.5: its own level is all its set-up sees.
        child<QToolButton>(b.page.get(), "toolButtonScanSignal_2")->click();
        QCOMPARE(b.rows(), 1);
        QVERIFY(b.outputOffInLog());
        auto *model = child<QTableView>(b.page.get(), "tableViewEQERecords")->model();
        const auto rowTexts = [model] {
            QStringList cells;
            for (int column = 0; column < model->columnCount(); ++column)
                cells << model->index(0, column).data().toString();
            return cells;
        };
        const QStringList row = rowTexts();
        const EqeCurvePoints curves = b.page->curvePoints();
        QCOMPARE(curves.jv.size(), 1);
        QCOMPARE(b.page->stepSpectra().powerSpectra.size(), 1);
        const int before = b.sim.received().size();

        if (second == QLatin1String("single"))
            child<QToolButton>(b.page.get(), "toolButtonScanSignal_2")->click();
        else
            b.clickStart();

        // Refused at the set-up, saying why, with nothing switched on and no
        // level sent.
        QVERIFY2(!b.entries.filter(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(told)))
                      .isEmpty(),
                 qPrintable(b.entries.join(QLatin1Char('\n'))));
        QVERIFY2(!b.outputSwitches(before).contains(QStringLiteral("on")),
                 qPrintable(b.outputSwitches(before).join(QLatin1Char(' '))));
        const QStringList levels =
            b.sim.receivedSince(before).filter(QRegularExpression(QStringLiteral("^:SOUR:(VOLT|CURR) ")));
        QVERIFY2(levels.isEmpty(), qPrintable(levels.join(QLatin1Char(' '))));
        QVERIFY(!b.page->isRunning());
        // The last results stay as they are.
        QCOMPARE(b.rows(), 1);
        QCOMPARE(rowTexts(), row);
        QCOMPARE(b.page->curvePoints().jv, curves.jv);
        QCOMPARE(b.page->curvePoints().eqeJ, curves.eqeJ);
        QCOMPARE(b.page->curvePoints().peakCounts, curves.peakCounts);
        QCOMPARE(b.page->stepSpectra().powerSpectra.size(), 1);
        QCOMPARE(b.dataFiles().size(), 4);   // the single point's files only
        QCOMPARE(b.sim.switchOns(), 1);
        QVERIFY(b.outputOffInLog());
    }

    // Every step has its step line, also one that took no point: a sweep's
    // step whose frame did not come (the line comes before its time-out is
    // told) and a single point, whose line tells its reading's outcome. A
    // boundary step that took no point has none. A line carries the frame
    // times of its own step's frame only: a step without one has none (-1),
    // whatever frame came before it or meanwhile. The single point's step
    // line says "single", its time-out "fixed_single".
    void stepLines_data()
    {
        QTest::addColumn<bool>("single");
        QTest::addColumn<QString>("end");
        QTest::addColumn<int>("silentFrom");   // the first frame request left unanswered (the dark check's is 1)
        QTest::addColumn<bool>("failReads");
        QTest::addColumn<bool>("liveFrame");   // a frame of live acquisition arrives while the step waits
        QTest::addColumn<QStringList>("lines");   // "mode setpoint smu_ok spec_ok acq_ms total_ms" of each step line
        QTest::addColumn<QString>("timeout");     // mode of the time-out line
        QTest::newRow("sweep, second frame missing")
            << false << "3.4" << 3 << false << false
            << QStringList{"forward 2.400000 1 1 7 12", "forward 2.900000 1 0 -1 -1"} << "forward";
        QTest::newRow("boundary frame missing")
            << false << "3.0" << 4 << false << false
            << QStringList{"forward 2.400000 1 1 7 12", "forward 2.900000 1 1 7 12"} << "forward_bound";
        QTest::newRow("single taken") << true << "3.4" << -1 << false << false
                                      << QStringList{"single 2.400000 1 1 7 12"} << "";
        QTest::newRow("single, frame missing") << true << "3.4" << 1 << false << false
                                               << QStringList{"single 2.400000 1 0 -1 -1"} << "fixed_single";
        QTest::newRow("single, frame missing, a live frame meanwhile")
            << true << "3.4" << 1 << false << true << QStringList{"single 2.400000 1 0 -1 -1"} << "fixed_single";
        QTest::newRow("single, reading failed") << true << "3.4" << -1 << true << false
                                                << QStringList{"single 2.400000 0 0 -1 -1"} << "";
    }
    void stepLines()
    {
        QFETCH(bool, single);
        QFETCH(QString, end);
        QFETCH(int, silentFrom);
        QFETCH(bool, failReads);
        QFETCH(bool, liveFrame);
        QFETCH(QStringList, lines);
        QFETCH(QString, timeout);
        ScriptedModal modal;   // the time-out's box, once the output is off
        Bench b;
        QVERIFY(b.start());
        b.fields(QStringLiteral("2.4"), end, QStringLiteral("0.5"));
        child<QLineEdit>(b.page.get(), "lineEditPresentVoltage")->setText(QStringLiteral("2.4"));
        b.window->silentFromRequest = silentFrom;
        b.service->failReads = failReads;
        // Every frame carries its times: 7 ms of acquisition, 12 ms from
        // request to processed.
        const auto stamp = [](SpectrumCommon::device_info &info) {
            const qint64 t = QDateTime::currentMSecsSinceEpoch();
            info.request_time = t;
            info.acquire_start_time = t + 2;
            info.acquire_end_time = t + 9;
            info.process_time = t + 12;
        };
        b.window->alterFrame = [stamp](int, SpectrumCommon::device_info &info) { stamp(info); };
        if (liveFrame) {
            // Live acquisition's frame, during the point's frame wait.
            QTimer::singleShot(300, b.page.get(), [&b, stamp] {
                SpectrumCommon::device_info info = EqeSynthetic::frame(3.0, 4242);
                info.measure_mode = SpectrumCommon::MM_CONTINUE;
                stamp(info);
                b.page->onUpdateData(info);
            });
        }
        if (single)
            child<QToolButton>(b.page.get(), "toolButtonScanSignal_2")->click();
        else
            b.clickStart();
        const QRegularExpression stepLine(QStringLiteral(
            "^0\\|性能\\|\\[EQE_STEP\\] mode=(\\S+) source_mode=voltage setpoint=(\\S+) setpoint_unit=V "
            "t_wait_smu_ms=\\d+ t_wait_spec_ms=\\d+ t_step_ms=\\d+ smu_ok=(\\d) spec_ok=(\\d) spec_seq=(\\d+) "
            "spec_acq_ms=(-?\\d+) spec_total_ms=(-?\\d+)$"));
        QStringList seen;
        QString lastSequence;
        int lastStepAt = -1;
        for (int i = 0; i < b.entries.size(); ++i) {
            const QRegularExpressionMatch m = stepLine.match(b.entries.at(i));
            if (!m.hasMatch()) {
                QVERIFY2(!b.entries.at(i).contains(QStringLiteral("[EQE_STEP]")), qPrintable(b.entries.at(i)));
                continue;
            }
            seen << QStringLiteral("%1 %2 %3 %4 %5 %6")
                        .arg(m.captured(1), m.captured(2), m.captured(3), m.captured(4), m.captured(6), m.captured(7));
            lastSequence = m.captured(5);
            lastStepAt = i;
        }
        QCOMPARE(seen, lines);
        const QStringList timeouts = b.entries.filter(QStringLiteral("[EQE_TIMEOUT] "));
        if (timeout.isEmpty()) {
            QVERIFY(timeouts.isEmpty());
        } else {
            QCOMPARE(timeouts.size(), 1);
            QVERIFY2(timeouts.first().contains(QStringLiteral("[EQE_TIMEOUT] mode=%1 ").arg(timeout)),
                     qPrintable(timeouts.first()));
            if (lines.last().endsWith(QStringLiteral(" 0"))) {
                // The failed step's line names the frame that did not come,
                // and comes before the time-out's line.
                QVERIFY2(timeouts.first().contains(QStringLiteral(" sequence=%1 ").arg(lastSequence)),
                         qPrintable(timeouts.first()));
                QVERIFY(lastStepAt < b.entries.indexOf(timeouts.first()));
            }
        }
        if (failReads)
            QCOMPARE(lastSequence, QStringLiteral("0"));
        QVERIFY(b.outputOffInLog());
    }

    // During a run only what the run is made of is locked: the folder
    // buttons, the peak threshold and "保存设置" stay usable, and a folder's
    // note does not wait for the operator.
    void runLocksOnlyItsInputs()
    {
        ScriptedModal modal;   // opening the folder is refused
        Bench b;
        QVERIFY(b.start());
        b.fields(QStringLiteral("2.4"), QStringLiteral("3.4"), QStringLiteral("0.25"), QStringLiteral("100"));
        const QStringList locked{"lineEditArea", "lineEditSMUStableTime", "lineEditStartVoltage",
                                 "lineEditEndVoltage", "lineEditStepVoltage", "lineEditStartWavelength",
                                 "lineEditEndWavelength", "lineEditPresentVoltage", "EqeFilePrefixInput",
                                 "toolButtonScanSignal", "toolButtonScanSignal_2", "toolButtonScanContinue",
                                 "toolButtonScanContinue_2", "EqeRelayChannel1", "EqeRelayChannel8",
                                 "EqeRelaySelectAll", "EqeRelayInvert", "EqeMoreSettingsButton"};
        const QStringList usable{"EqeProjectPathButton", "EqeViewDataButton", "lineEditIrraThreshold",
                                 "EqeSaveSettingsButton", "toolButtonScanStop", "toolButtonScanStop_2"};
        const auto enabledOnes = [&b](const QStringList &names) {
            QStringList enabled;
            for (const QString &name : names) {
                if (child<QWidget>(b.page.get(), qPrintable(name))->isEnabled())
                    enabled << name;
            }
            return enabled;
        };
        QStringList lockedEnabled;
        QStringList usableEnabled;
        int rowsAtClick = -1;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, b.page.get(), [&] {
            if (!b.page->isRunning() || b.rows() < 1 || rowsAtClick >= 0)
                return;
            // A relay count changed mid-run rebuilds the selector: its
            // fresh boxes are as locked as the ones they replace.
            auto *channels = child<QComboBox>(b.window->probe.get(), "comboBoxProbeChannels");
            channels->setCurrentText(channels->currentText() == QLatin1String("16") ? QStringLiteral("8")
                                                                                     : QStringLiteral("16"));
            for (const QAbstractButton *fresh : b.page->relaySelector()->findChildren<QAbstractButton *>()) {
                if (fresh->isEnabled())
                    lockedEnabled << fresh->objectName();
            }
            lockedEnabled += enabledOnes(locked);
            usableEnabled = enabledOnes(usable);
            rowsAtClick = b.rows();
            child<QPushButton>(b.page.get(), "EqeViewDataButton")->click();
        });
        poll.start(10);
        b.clickStart();
        poll.stop();
        QVERIFY(rowsAtClick >= 1 && rowsAtClick < 5);
        QCOMPARE(lockedEnabled, QStringList());
        QCOMPARE(usableEnabled, usable);
        // The folder was asked for at once; its refusal was shown without
        // holding the run, which measured every point.
        QCOMPARE(modal.count(ModalUi::Kind::OpenUrl), 1);
        QCOMPARE(modal.count(ModalUi::Kind::Warning), 1);
        QCOMPARE(modal.last().title, QStringLiteral("查看数据"));
        QVERIFY(!modal.last().modal);
        QCOMPARE(b.rows(), 5);
        // After the run: the inputs back, the stop buttons locked.
        QCOMPARE(enabledOnes(locked), locked);
        QCOMPARE(enabledOnes(usable), (QStringList{"EqeProjectPathButton", "EqeViewDataButton",
                                                   "lineEditIrraThreshold", "EqeSaveSettingsButton"}));
        QVERIFY(b.outputOffInLog());
    }

    void preRunDarkChecks_data()
    {
        QTest::addColumn<bool>("single");
        QTest::addColumn<QString>("darkStatus");
        QTest::addColumn<bool>("darkSpectrum");
        QTest::addColumn<QString>("threshold");
        QTest::addColumn<double>("checkFrameMax");   // dark-corrected maximum of the check's frame
        QTest::addColumn<int>("answer");             // the box's button, -1 closed, -2 no box expected
        QTest::addColumn<bool>("toast");
        QTest::addColumn<int>("rows");
        QTest::newRow("dark missing: told, run goes on") << false << "未采集" << false << "0" << 0.0 << -2 << true << 5;
        QTest::newRow("status captured, no dark spectrum") << false << "已采集" << false << "0" << 0.0 << -2 << true << 5;
        QTest::newRow("single point, dark missing") << true << "未采集" << false << "0" << 0.0 << -2 << true << 1;
        QTest::newRow("dark present, threshold 0: nothing") << false << "已采集" << true << "0" << 0.0 << -2 << false << 5;
        QTest::newRow("dark-corrected max at threshold") << false << "已采集" << true << "800" << 800.0 << -2 << false << 5;
        QTest::newRow("above threshold, continue") << false << "已采集" << true << "100" << 800.0 << 0 << false << 5;
        QTest::newRow("above threshold, stop") << false << "已采集" << true << "100" << 800.0 << 1 << false << 0;
        QTest::newRow("above threshold, box closed") << false << "已采集" << true << "100" << 800.0 << -1 << false << 0;
    }
    void preRunDarkChecks()
    {
        QFETCH(bool, single);
        QFETCH(QString, darkStatus);
        QFETCH(bool, darkSpectrum);
        QFETCH(QString, threshold);
        QFETCH(double, checkFrameMax);
        QFETCH(int, answer);
        QFETCH(bool, toast);
        QFETCH(int, rows);
        ScriptedModal modal;
        if (answer >= -1) {
            ModalUi::Response r;
            r.index = answer;
            modal.answer(r);
        }
        Bench b;
        QVERIFY(b.start());
        b.fields(QStringLiteral("2.4"), QStringLiteral("3.4"), QStringLiteral("0.25"));
        QLineEdit *thresholdField = child<QLineEdit>(b.page.get(), "lineEditIrraThreshold");
        // The field saves as it is typed: the next test finds the usual value.
        const QString usualThreshold = thresholdField->text();
        const auto restoreThreshold = qScopeGuard([&] { thresholdField->setText(usualThreshold); });
        thresholdField->setText(threshold);
        b.window->darkStatus = darkStatus;
        if (darkSpectrum)
            b.window->active.dark_data = QList<double>(EqeSynthetic::wavelengths().size(), 1000.0);
        if (threshold.toDouble() > 0) {
            // The check's frame: stray light over the dark, negative counts elsewhere.
            b.window->alterFrame = [checkFrameMax](int request, SpectrumCommon::device_info &info) {
                if (request != 1)
                    return;
                info.scope_dark_data = QList<double>(info.wavelengths.size(), -5000.0);
                info.scope_dark_data[info.scope_dark_data.size() / 2] = checkFrameMax;
            };
        }
        const int commandsBefore = b.sim.received().size();
        if (single)
            child<QToolButton>(b.page.get(), "toolButtonScanSignal_2")->click();
        else
            b.clickStart();
        QCOMPARE(b.rows(), rows);

        const QString missingLine = QStringLiteral("尚未采集暗背景，EQE 测量中的亮度、EQE 等结果可能不准确");
        QCOMPARE(b.entries.contains(QStringLiteral("0|EQE|") + missingLine), toast);
        bool toastShown = false;
        for (const auto &t : std::as_const(b.window->toasts)) {
            if (t.title == QStringLiteral("暗背景提示")) {
                QCOMPARE(t.text, missingLine + QStringLiteral("。如需扣暗，请遮光后点击顶部工具栏「暗背景」采集。"));
                QCOMPARE(t.timeoutMs, 10000);
                toastShown = true;
            }
        }
        QCOMPARE(toastShown, toast);

        // The check takes a frame of its own only with a threshold set.
        QCOMPARE(b.window->requestsSeen, threshold.toDouble() > 0 ? rows + 1 : rows);
        const QString numbers = QStringLiteral("扣暗后光谱最大值 800.0 超过峰强阈值 100.0，");
        if (answer == -2) {
            QCOMPARE(modal.count(), 0);
            QVERIFY(b.logs.filter(QStringLiteral("扣暗后光谱最大值")).isEmpty());
        } else {
            QCOMPARE(modal.count(), 1);
            const ModalUi::Request &box = modal.last();
            QCOMPARE(box.kind, ModalUi::Kind::Custom);
            QCOMPARE(box.title, QStringLiteral("暗背景提示"));
            QCOMPARE(box.text, QStringLiteral("当前扣除暗背景后的光谱最大值为 800.0，已超过峰强阈值 100.0。\n"
                                              "这通常说明暗背景已失效，或测量前存在杂散光、或峰值阈值设置过小，"
                                              "继续测量可能导致峰强被判定为 0、测量结果不准确。\n"
                                              "建议遮光后重新采集暗背景或修改峰强阈值。"));
            QCOMPARE(box.buttonTexts, (QStringList{QStringLiteral("继续测量"), QStringLiteral("停止测量")}));
            QCOMPARE(box.defaultIndex, 1);
            const QString choice = answer == 0 ? QStringLiteral("用户选择继续测量") : QStringLiteral("用户选择停止测量");
            QVERIFY2(b.entries.contains(QStringLiteral("0|EQE|") + numbers + choice),
                     qPrintable(b.entries.join(QLatin1Char('\n'))));
        }
        if (rows == 0) {
            // Stopped before the source meter was sent anything.
            QVERIFY2(b.sim.receivedSince(commandsBefore).isEmpty(),
                     qPrintable(b.sim.receivedSince(commandsBefore).join(QLatin1Char('\n'))));
            QCOMPARE(b.sim.switchOns(), 0);
        }
        QVERIFY(b.outputOffInLog());
    }

    // The dark check's question as Qt shows it, no scripted answer: its
    // stop button is the default and has the reject role, so Esc and the
    // window's close button answer "停止测量". The start ends with the stop
    // line and the source meter is sent nothing.
    void darkCheckBoxClosedAsStop_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Esc") << "Esc";
        QTest::newRow("window's close button") << "close";
    }
    void darkCheckBoxClosedAsStop()
    {
        QFETCH(QString, how);
        QVERIFY(!ModalUi::handler());
        Bench b;
        QVERIFY(b.start());
        b.fields(QStringLiteral("2.4"), QStringLiteral("3.4"), QStringLiteral("0.25"));
        QLineEdit *thresholdField = child<QLineEdit>(b.page.get(), "lineEditIrraThreshold");
        const QString usualThreshold = thresholdField->text();
        const auto restoreThreshold = qScopeGuard([&] { thresholdField->setText(usualThreshold); });
        thresholdField->setText(QStringLiteral("100"));
        b.window->darkStatus = QStringLiteral("已采集");
        b.window->active.dark_data = QList<double>(EqeSynthetic::wavelengths().size(), 1000.0);
        b.window->alterFrame = [](int request, SpectrumCommon::device_info &info) {
            if (request != 1)
                return;
            info.scope_dark_data = QList<double>(info.wavelengths.size(), -5000.0);
            info.scope_dark_data[info.scope_dark_data.size() / 2] = 800.0;
        };

        // The box, once it is up: its buttons as built, then the key or the
        // close. A box that stays open after it is noted and answered with
        // its stop button, so the start still ends.
        QStringList buttons;   // "text:role", the default marked with "*"
        bool seen = false;
        bool stayedOpen = false;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || box->windowTitle() != QStringLiteral("暗背景提示"))
                return;
            poll.stop();
            seen = true;
            QAbstractButton *stopButton = nullptr;
            for (QAbstractButton *button : box->buttons()) {
                buttons << QStringLiteral("%1:%2%3")
                               .arg(button->text())
                               .arg(int(box->buttonRole(button)))
                               .arg(button == box->defaultButton() ? QStringLiteral("*") : QString());
                if (button->text() == QStringLiteral("停止测量"))
                    stopButton = button;
            }
            if (const QString dir = qEnvironmentVariable("ORVANTA_SCREENSHOT_DIR"); !dir.isEmpty())
                box->grab().save(QDir(dir).filePath(QStringLiteral("eqe-dark-check-box.png")));
            if (how == QLatin1String("Esc"))
                QTest::keyClick(box, Qt::Key_Escape);
            else
                box->windowHandle()->close();
            if (box->isVisible()) {
                stayedOpen = true;
                if (stopButton)
                    stopButton->click();
                else
                    box->hide();
            }
        });
        poll.start();
        const int commandsBefore = b.sim.received().size();
        b.clickStart();
        poll.stop();

        QVERIFY(seen);
        QVERIFY2(!stayedOpen, qPrintable(how + QStringLiteral(" left the box open")));
        QCOMPARE(buttons, (QStringList{QStringLiteral("继续测量:%1").arg(int(QMessageBox::AcceptRole)),
                                       QStringLiteral("停止测量:%1*").arg(int(QMessageBox::RejectRole))}));
        QVERIFY2(b.entries.contains(QStringLiteral("0|EQE|扣暗后光谱最大值 800.0 超过峰强阈值 100.0，用户选择停止测量")),
                 qPrintable(b.entries.join(QLatin1Char('\n'))));
        QVERIFY(b.logs.filter(QStringLiteral("用户选择继续测量")).isEmpty());
        QCOMPARE(b.rows(), 0);
        QVERIFY(!b.page->isRunning());
        // Nothing was sent to the source meter, nothing switched on.
        QVERIFY(b.sim.process->drain());
        QVERIFY2(b.sim.receivedSince(commandsBefore).isEmpty(),
                 qPrintable(b.sim.receivedSince(commandsBefore).join(QLatin1Char('\n'))));
        QCOMPARE(b.sim.switchOns(), 0);
        QVERIFY(b.outputOffInLog());
    }

    void complianceIsLoggedOncePerRun_data()
    {
        QTest::addColumn<bool>("limited");
        QTest::newRow("every reading at the current limit") << true;
        QTest::newRow("setpoint reached") << false;
    }
    void complianceIsLoggedOncePerRun()
    {
        QFETCH(bool, limited);
        ScriptedModal modal;
        Bench b;
        QVERIFY(b.start());
        b.fields(QStringLiteral("2.4"), QStringLiteral("3.4"), QStringLiteral("0.25"));
        if (limited) {
            // The device sits at its 50 mA limit, far below the set voltage.
            b.service->alterReading = [](SourceMeterReading &reading) {
                reading.voltage = 1.2;
                reading.current = 0.0499;
                reading.compliance = 0.05;
            };
        }
        b.countWarningsWithOutputOn();
        const QString line = QStringLiteral("1|源表保护|设定电压未达到，实测电流接近电流限制 50.000 mA。");
        for (int run = 0; run < 2; ++run) {
            b.entries.clear();
            b.clickStart();
            QCOMPARE(b.rows(), 5);
            QCOMPARE(b.entries.filter(QStringLiteral("|源表保护|")), limited ? QStringList{line} : QStringList{});
        }
        QCOMPARE(b.warningsWithOutputOn, 0);
        QCOMPARE(modal.count(), 0);
        QVERIFY(b.outputOffInLog());
    }

    void saturationIsReportedOnceWithoutStopping()
    {
        Bench b;
        QVERIFY(b.start());
        b.window->saturate = true;
        b.fields(QStringLiteral("2.4"), QStringLiteral("3.0"), QStringLiteral("0.2"));
        b.clickStart();
        QCOMPARE(b.rows(), 4);
        // Once for the frame of the dark check before the start, once in
        // the run the start looks again for.
        QTRY_COMPARE(b.logs.filter(QStringLiteral("检测到光谱饱和")).size(), 2);
        int toasts = 0;
        for (const auto &t : std::as_const(b.window->toasts))
            toasts += t.title == QStringLiteral("光谱饱和") ? 1 : 0;
        QCOMPARE(toasts, 2);
        QVERIFY(b.outputOffInLog());
    }

    // Frames outside a run are looked at too: the first saturated one is
    // told (a toast and a warning line), later ones not, until a
    // continuous or single start looks again.
    void saturationIsToldOutsideARunToo()
    {
        Bench b;
        QVERIFY(b.start());
        b.fields(QStringLiteral("2.4"), QStringLiteral("2.8"), QStringLiteral("0.2"));
        const auto liveFrame = [&b](double counts) {
            SpectrumCommon::device_info info = EqeSynthetic::frame(3.0, 0);
            info.measure_mode = SpectrumCommon::MM_CONTINUE;
            info.full_scale_counts = 0;   // none reported: 65000 for this spectrometer
            info.spectrum_data = QList<double>(info.wavelengths.size(), counts);
            b.page->onUpdateData(info);
        };
        const auto told = [&b] { return b.entries.filter(QStringLiteral("[EQE_SATURATION]")); };
        const auto toasts = [&b] {
            QStringList texts;
            for (const auto &t : std::as_const(b.window->toasts)) {
                if (t.title == QStringLiteral("光谱饱和"))
                    texts << t.text;
            }
            return texts;
        };
        liveFrame(64999.0);
        QCoreApplication::processEvents();
        QVERIFY(told().isEmpty());
        liveFrame(65000.0);   // at full scale: saturated
        liveFrame(70000.0);
        QTRY_COMPARE(told().size(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(told(), QStringList(QStringLiteral("1|EQE|[EQE_SATURATION] 检测到光谱饱和（峰值 65000 counts，已达满量程 "
                                                    "65000 counts）。请减小积分时间，建议设置为 0 ms（该型号最短积分时间），"
                                                    "避免测量结果失真。")));
        QCOMPARE(toasts(), QStringList(QStringLiteral("检测到光谱饱和（峰值 65000 counts，已达满量程 65000 counts）。\n\n"
                                                      "请减小积分时间，建议设置为 0 ms（该型号最短积分时间），避免测量结果失真。")));
        // Each start looks again; in a run the line waits for the output to
        // go off, and frames after the run are not told again.
        b.window->saturate = true;
        b.countWarningsWithOutputOn();
        child<QToolButton>(b.page.get(), "toolButtonScanSignal_2")->click();
        QCOMPARE(b.rows(), 1);
        QTRY_COMPARE(told().size(), 2);
        liveFrame(70000.0);
        QCoreApplication::processEvents();
        QCOMPARE(told().size(), 2);
        b.clickStart();
        QCOMPARE(b.rows(), 3);
        QTRY_COMPARE(told().size(), 3);
        QCOMPARE(toasts().size(), 3);
        QCOMPARE(b.warningsWithOutputOn, 0);
        QVERIFY(b.outputOffInLog());
    }

    void runHeldByAnotherModuleIsRefused()
    {
        Bench b;
        QVERIFY(b.start());
        b.fields(QStringLiteral("2.4"), QStringLiteral("3.0"), QStringLiteral("0.2"));
        QVERIFY(tryAcquireSourceMeterRun(QStringLiteral("LEDLifeTestForm")));
        b.clickStart();
        releaseSourceMeterRun(QStringLiteral("LEDLifeTestForm"));
        QCOMPARE(b.rows(), 0);
        QCOMPARE(b.sim.switchOns(), 0);
        QVERIFY(!b.logs.filter(QStringLiteral("LEDLifeTestForm")).isEmpty());
        // Free again: the page holds the registry only while it runs.
        b.clickStart();
        QCOMPARE(b.rows(), 4);
        QVERIFY(sourceMeterRunOwner().isEmpty());
        QVERIFY(b.outputOffInLog());
    }

    void automaticComparison_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::addColumn<bool>("blockDiagnostics");
        QTest::addColumn<bool>("modeChange");
        QTest::newRow("both phases") << false << false << false;
        QTest::newRow("stop ends it as failed") << true << false << false;
        // Both phases measured, but the trace and the report cannot be
        // written: not a successful comparison (its exit code tells).
        QTest::newRow("diagnostics not written") << false << true << false;
        // The panel leaves the run's source mode: the comparison ends once,
        // saying why, after its run has switched the output off.
        QTest::newRow("source mode changed") << true << false << true;
    }
    void automaticComparison()
    {
        QFETCH(bool, stop);
        QFETCH(bool, blockDiagnostics);
        QFETCH(bool, modeChange);
        Bench b;
        QVERIFY(b.start());
        b.fields(QStringLiteral("2.6"), QStringLiteral("3.0"), QStringLiteral("0.2"));
        // A file where the diagnostics folder belongs: nothing can be written there.
        const QString diagnostics = appPaths().diagnosticsDir();
        if (blockDiagnostics) {
            QVERIFY(QDir(diagnostics).removeRecursively());
            writeTestFile(diagnostics, "not a folder");
        }
        const auto unblock = qScopeGuard([&] {
            if (blockDiagnostics)
                QFile::remove(diagnostics);
        });
        QSignalSpy finished(b.page.get(), &SpectrumEQEForm::eqePeakCompareAutoTestFinished);
        const int commandsBefore = b.sim.received().size();
        if (modeChange) {
            QTimer::singleShot(300, b.service.get(), [&] { emit b.service->sourceModeChanged(1); });
        } else if (stop) {
            // Inside the fixed phase's first 1000 ms settle, once its first
            // level is set, however fast the scan went.
            QObject::connect(b.page.get(), &SpectrumEQEForm::logMessage, b.page.get(),
                             [&b](SpectrumCommon::LOG_LEVEL, QString, QString text) {
                                 if (text.startsWith(QStringLiteral("[EQE_AUTO_TEST_POINT] "))
                                     && text.contains(QStringLiteral(" kind=fixed index=1/3 ")))
                                     b.clickStopLater(0);
                             });
        }
        QVERIFY(b.page->startEqePeakCompareAutoTest(stop ? 1000 : 0));
        QVERIFY(finished.wait(10000));
        QTest::qWait(500);   // a second announcement would come within this
        QCOMPARE(finished.size(), 1);
        const QList<QVariant> args = finished.first();
        QCOMPARE(args.at(0).toBool(), !stop && !blockDiagnostics);
        if (blockDiagnostics) {
            QVERIFY(args.at(1).toString().isEmpty());
            QVERIFY(args.at(2).toString().isEmpty());
            QVERIFY2(args.at(3).toString().contains(QStringLiteral("diagnostics not written")),
                     qPrintable(args.at(3).toString()));
            QCOMPARE(b.page->diagnosticPoints().size(), 6);
        } else if (!stop) {
            QVERIFY(QFileInfo::exists(args.at(1).toString()));
            QVERIFY(QFileInfo::exists(args.at(2).toString()));
            QCOMPARE(b.page->diagnosticPoints().size(), 6);   // 3 scan, 3 fixed
        } else if (modeChange) {
            QCOMPARE(args.at(3).toString(), QStringLiteral("测量期间源模式发生变化"));
        } else {
            QCOMPARE(args.at(3).toString(), QStringLiteral("EQE auto peak comparison stopped"));
            // The stop came in the fixed phase: the whole scan was measured,
            // no fixed point.
            QCOMPARE(b.logs.filter(QStringLiteral("[EQE_AUTO_TEST] fixed_phase_begin ")).size(), 1);
            const QList<EqeDiagnosticPoint> points = b.page->diagnosticPoints();
            QCOMPARE(points.size(), 3);
            for (const EqeDiagnosticPoint &point : points)
                QCOMPARE(point.kind, QStringLiteral("scan"));
            QVERIFY(b.logs.filter(QStringLiteral("[EQE_AUTO_TEST_STEP] session=%1 kind=fixed ").arg(b.page->sessionId()))
                        .isEmpty());
        }
        QVERIFY(!b.page->isAutoTestRunning());
        // The output went on once, for both phases, and off only at the end
        // or the stop (a mode change switches it off at once, and the run's
        // end confirms it once more).
        QCOMPARE(b.sim.switchOns(), 1);
        const QStringList switches = b.outputSwitches(commandsBefore);
        const int on = int(switches.indexOf(QStringLiteral("on")));
        const QStringList expected = modeChange ? QStringList{"on", "off", "off"} : QStringList{"on", "off"};
        QVERIFY2(on >= 0 && switches.mid(on) == expected, qPrintable(switches.join(' ')));
        QVERIFY(b.outputOffInLog());
    }

    void automaticComparisonRefusals()
    {
        Bench b;
        QVERIFY(b.start());
        QSignalSpy finished(b.page.get(), &SpectrumEQEForm::eqePeakCompareAutoTestFinished);
        b.window->calibrationPasses = false;
        QVERIFY(!b.page->startEqePeakCompareAutoTest(-1));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().at(3).toString(), QStringLiteral("Radiometric calibration is not loaded"));
        QCOMPARE(b.sim.switchOns(), 0);
    }

    // A comparison holds the main window's measure buttons from its start to
    // its finish; a second start refused meanwhile leaves that hold alone.
    void automaticComparisonHoldsTheMeasureButtons()
    {
        Bench b;
        QVERIFY(b.start());
        b.fields(QStringLiteral("2.6"), QStringLiteral("3.0"), QStringLiteral("0.2"));
        const std::shared_ptr<MeasureButtonLock> lock = b.window->measureButtonLock;
        // Looked at with every point measured.
        QList<bool> enabledAtSteps;
        QObject::connect(b.page.get(), &SpectrumEQEForm::logMessage, b.page.get(),
                         [&](SpectrumCommon::LOG_LEVEL, QString, QString text) {
                             if (text.startsWith(QStringLiteral("[EQE_AUTO_TEST_STEP] ")))
                                 enabledAtSteps << lock->buttonsEnabled();
                         });
        QSignalSpy finished(b.page.get(), &SpectrumEQEForm::eqePeakCompareAutoTestFinished);
        QVERIFY(b.page->startEqePeakCompareAutoTest(0));
        QVERIFY(!lock->buttonsEnabled());
        QVERIFY(!b.page->startEqePeakCompareAutoTest(0));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().at(3).toString(), QStringLiteral("EQE auto test is already running"));
        QVERIFY(!lock->buttonsEnabled());
        QVERIFY(finished.wait(10000));
        QCOMPARE(enabledAtSteps, QList<bool>(6, false));
        QVERIFY2(finished.last().at(0).toBool(), qPrintable(finished.last().at(3).toString()));
        QCOMPARE(lock->holdCount(), 0);
        QVERIFY(lock->buttonsEnabled());
        QVERIFY(b.outputOffInLog());
    }

    // A reading or a frame request that fails ends the comparison with its
    // own finishing message, in the finished signal and in its log line,
    // whichever phase it came in.
    void automaticComparisonFailureMessages_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("inFixedPhase");
        QTest::addColumn<QString>("message");
        QTest::newRow("reading failed") << "read" << false << "[EQE_AUTO_TEST] source meter read failed: read failed";
        QTest::newRow("reading failed without a reason, fixed phase")
            << "silent read" << true << "[EQE_AUTO_TEST] source meter read failed: unknown error";
        QTest::newRow("read request not sent") << "request" << false << "[EQE_AUTO_TEST] source meter read request failed";
        QTest::newRow("read request not sent, fixed phase")
            << "request" << true << "[EQE_AUTO_TEST] source meter read request failed";
        QTest::newRow("frame request refused") << "frame" << false
                                               << "[EQE_AUTO_TEST] spectrum request failed: sequence is 0";
    }
    void automaticComparisonFailureMessages()
    {
        QFETCH(QString, fault);
        QFETCH(bool, inFixedPhase);
        QFETCH(QString, message);
        Bench b;
        QVERIFY(b.start());
        b.fields(QStringLiteral("2.6"), QStringLiteral("3.0"), QStringLiteral("0.2"));
        const auto inject = [&b, fault] {
            if (fault == QLatin1String("read")) {
                b.service->failReads = true;
            } else if (fault == QLatin1String("silent read")) {
                b.service->failReads = true;
                b.service->failedReadText.clear();
            } else if (fault == QLatin1String("request")) {
                b.service->refuseReads = true;
            } else {
                b.window->refusedFromRequest = b.window->requestsSeen + 1;
            }
        };
        if (inFixedPhase) {
            QObject::connect(b.page.get(), &SpectrumEQEForm::logMessage, b.page.get(),
                             [inject](SpectrumCommon::LOG_LEVEL, QString, QString text) {
                                 if (text.startsWith(QStringLiteral("[EQE_AUTO_TEST] fixed_phase_begin ")))
                                     inject();
                             });
        } else {
            inject();
        }
        QSignalSpy finished(b.page.get(), &SpectrumEQEForm::eqePeakCompareAutoTestFinished);
        QVERIFY(b.page->startEqePeakCompareAutoTest(0));
        QVERIFY(finished.wait(15000));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().at(0).toBool(), false);
        QCOMPARE(finished.first().at(3).toString(), message);
        const QStringList lines = b.logs.filter(QStringLiteral("[EQE_AUTO_TEST] finished success=0 "));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().endsWith(QStringLiteral(" message=") + message), qPrintable(lines.first()));
        // The phase the fault came in.
        const QList<EqeDiagnosticPoint> points = b.page->diagnosticPoints();
        QCOMPARE(points.size(), inFixedPhase ? 3 : 0);
        QVERIFY(!b.page->isAutoTestRunning());
        QVERIFY(b.outputOffInLog());
    }

    void relayBatch_data()
    {
        QTest::addColumn<int>("relays");
        QTest::addColumn<QList<int>>("ticked");
        QTest::addColumn<int>("failingRead");   // 0: none
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("complete");
        QTest::addColumn<QStringList>("partial");
        QTest::newRow("three channels") << 8 << QList<int>{5, 2, 7} << 0 << true << QStringList{"R2-", "R5-", "R7-"}
                                        << QStringList{};
        // Channel 5 (the second) loses its reading at its second step: the
        // batch ends there, channel 7 is not measured.
        QTest::newRow("second channel failing") << 8 << QList<int>{5, 2, 7} << 4 << false << QStringList{"R2-"}
                                                << QStringList{"R5-"};
        // A 16-relay box: the selector's last channel, 10, is measured too.
        QTest::newRow("16-relay box, channels 10 and 1")
            << 16 << QList<int>{10, 1} << 0 << true << QStringList{"R1-", "R10-"} << QStringList{};
    }
    void relayBatch()
    {
        QFETCH(int, relays);
        QFETCH(QList<int>, ticked);
        QFETCH(int, failingRead);
        QFETCH(bool, result);
        QFETCH(QStringList, complete);
        QFETCH(QStringList, partial);
        RelayBoxProcess box({QStringLiteral("coils=%1").arg(relays)});
        Bench b;
        ProbeDeviceForm *probe = b.startWithRelayBox(box, relays);
        QVERIFY(probe);
        b.fields(QStringLiteral("2.6"), QStringLiteral("3.0"), QStringLiteral("0.2"));
        for (int channel : ticked)
            child<QCheckBox>(b.page.get(), qPrintable(QStringLiteral("EqeRelayChannel%1").arg(channel)))->setChecked(true);
        QCOMPARE(b.page->checkedRelayChannels().size(), ticked.size());
        int reads = 0;
        QObject::connect(b.service.get(), &EqeSourceMeterService::sourceMeterReadFinished, b.service.get(),
                         [&b, &reads, failingRead] {
                             if (++reads == failingRead)
                                 b.service->failReads = true;
                         });
        QCOMPARE(b.page->runRelayBatchMeasurement(), result);
        QVERIFY2(b.logs.filter(QStringLiteral("超出当前")).isEmpty(), qPrintable(b.logs.join(QLatin1Char('\n'))));
        const QStringList files = b.dataFiles();
        const QStringList tables = files.filter(QRegularExpression(QStringLiteral("\\d\\.csv$")));
        const QStringList partials = files.filter(QRegularExpression(QStringLiteral("-partial\\.csv$")));
        QCOMPARE(tables.size() + partials.size(), complete.size() + partial.size());
        for (const QString &run : complete)
            QCOMPARE(tables.filter(QRegularExpression(QLatin1Char('^') + run)).size(), 1);
        for (const QString &run : partial)
            QCOMPARE(partials.filter(QRegularExpression(QLatin1Char('^') + run)).size(), 1);
        QCOMPARE(b.page->activeRelayChannel(), 0);
        QCOMPARE(box.relays(), 0);
        QCOMPARE(box.loggedRelays(), 0);
        QVERIFY(probe->acquireProbeControl(ProbeControlOwner::Manual));   // released by the batch
        probe->releaseProbeControl(ProbeControlOwner::Manual);
        QVERIFY(b.outputOffInLog());
        probe->shutdownProbe();
    }

    // A 16-relay box offers channels 1 to 10 only (the rule,
    // eqeRelayBatchLimit, is tested with the selector's layout), and a batch
    // holds to the limit: a channel above it is refused before anything is
    // switched. Here the selector still shows 10 boxes when the box is set
    // to 8 relays behind its back.
    void channelsAboveTheLimitAreRefused()
    {
        RelayBoxProcess box({QStringLiteral("coils=16")});
        Bench b;
        ProbeDeviceForm *probe = b.startWithRelayBox(box, 16);
        QVERIFY(probe);
        b.fields(QStringLiteral("2.6"), QStringLiteral("3.0"), QStringLiteral("0.2"));
        QCOMPARE(b.page->relaySelector()->findChildren<QCheckBox *>().size(), 10);
        QVERIFY(!b.page->findChild<QCheckBox *>(QStringLiteral("EqeRelayChannel11")));
        for (int channel : {2, 9})
            child<QCheckBox>(b.page.get(), qPrintable(QStringLiteral("EqeRelayChannel%1").arg(channel)))->setChecked(true);
        {
            const QSignalBlocker quiet(probe);
            child<QComboBox>(probe, "comboBoxProbeChannels")->setCurrentText(QStringLiteral("8"));
        }
        QCOMPARE(probe->probeChannelCount(), 8);
        QVERIFY(!b.page->runRelayBatchMeasurement());
        QCOMPARE(b.entries.filter(QStringLiteral("超出当前")),
                 QStringList(QStringLiteral("1|探针台|继电器9超出当前8通道配置")));
        QVERIFY(b.dataFiles().isEmpty());
        QCOMPARE(b.sim.switchOns(), 0);
        QCOMPARE(box.relays(), 0);
        QVERIFY(box.loggedRelays() <= 0);
        QVERIFY(probe->acquireProbeControl(ProbeControlOwner::Manual));   // never taken
        probe->releaseProbeControl(ProbeControlOwner::Manual);
        probe->shutdownProbe();
    }

    // A channel the calibration check refuses measures nothing and saves
    // nothing under its name: no copy of the channel before it.
    void refusedChannelSavesNothing()
    {
        RelayBoxProcess box;
        Bench b;
        ProbeDeviceForm *probe = b.startWithRelayBox(box);
        QVERIFY(probe);
        b.fields(QStringLiteral("2.6"), QStringLiteral("3.0"), QStringLiteral("0.2"));
        for (int channel : {2, 5})
            child<QCheckBox>(b.page.get(), qPrintable(QStringLiteral("EqeRelayChannel%1").arg(channel)))->setChecked(true);
        // The calibration is gone once channel 2 has taken its three points.
        int reads = 0;
        QObject::connect(b.service.get(), &EqeSourceMeterService::sourceMeterReadFinished, b.service.get(),
                         [&b, &reads] {
                             if (++reads == 3)
                                 b.window->calibrationPasses = false;
                         });
        QVERIFY(!b.page->runRelayBatchMeasurement());
        QCOMPARE(b.window->calibrationChecks.size(), 2);
        const QStringList files = b.dataFiles();
        QCOMPARE(files.filter(QRegularExpression(QStringLiteral("^R2-\\d{6}-\\d{6}(\\.png|\\.csv|-power\\.csv|-sd\\.csv)$"))).size(),
                 4);
        QVERIFY2(files.filter(QStringLiteral("R5")).isEmpty(), qPrintable(files.join(QLatin1Char(' '))));
        QCOMPARE(files.size(), 4);
        QCOMPARE(box.relays(), 0);
        QCOMPARE(box.loggedRelays(), 0);
        QVERIFY(b.outputOffInLog());
        probe->shutdownProbe();
    }

    // Every point is on the disk as soon as it is taken: a run killed in
    // its middle keeps what it measured. The run's own files are written
    // at its end as before, and then the journal has served. Where the disk
    // refuses to make a line durable, the run measures on and keeps its
    // journal, and says so once (a warning naming the journal); the next
    // run says it again.
    void pointsAreJournalledAsTaken_data()
    {
        QTest::addColumn<bool>("refuseSync");
        QTest::newRow("synced") << false;
        QTest::newRow("sync refused") << true;
    }
    void pointsAreJournalledAsTaken()
    {
        QFETCH(bool, refuseSync);
        const JournalFile::SyncCall previous =
            JournalFile::setSyncCall(refuseSync ? [](int) { errno = EIO; return -1; } : JournalFile::SyncCall());
        const auto restore = qScopeGuard([previous] { JournalFile::setSyncCall(previous); });
        Bench b;
        QVERIFY(b.start());
        b.fields(QStringLiteral("2.4"), QStringLiteral("3.4"), QStringLiteral("0.25"), QStringLiteral("150"));
        QStringList seen;   // "<rows>|<journal lines>" while the run goes on
        QString journal;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, b.page.get(), [&] {
            const int rows = b.rows();
            if (rows == 0 || !b.page->isRunning())
                return;
            journal = b.page->journalPath();
            QFile file(journal);
            if (!file.open(QIODevice::ReadOnly))
                return;
            const QList<QByteArray> lines = file.readAll().split('\n');
            // header, one line per point, and the empty piece after the last line end
            seen << QStringLiteral("%1|%2").arg(rows).arg(lines.size() - 2);
            auto *model = child<QTableView>(b.page.get(), "tableViewEQERecords")->model();
            const QString cells = QString::fromUtf8(lines.at(rows));
            QVERIFY2(cells.startsWith(QStringLiteral("4,%1,").arg(rows)), qPrintable(cells));
            QVERIFY2(cells.contains(model->index(rows - 1, 5).data().toString()), qPrintable(cells));
        });
        watch.start(40);
        b.clickStart();
        watch.stop();
        QCOMPARE(b.rows(), 5);
        QVERIFY2(seen.size() >= 3, qPrintable(seen.join(QLatin1Char(' '))));
        for (const QString &entry : std::as_const(seen))
            QCOMPARE(entry.section(QLatin1Char('|'), 1), entry.section(QLatin1Char('|'), 0, 0));
        QVERIFY(journal.endsWith(QStringLiteral("-journal.csv")));
        QVERIFY(journal.startsWith(b.experiment.path() + QStringLiteral("/data/EQE-")));
        QVERIFY(!QFileInfo::exists(journal));
        QVERIFY(b.page->journalPath().isEmpty());
        QCOMPARE(b.dataFiles().size(), 4);
        const auto unsynced = [&b] { return b.entries.filter(QStringLiteral("未能同步到磁盘")); };
        if (refuseSync) {
            QCOMPARE(unsynced(),
                     QStringList(QStringLiteral("1|EQE|测量记录 %1 未能同步到磁盘，测量继续、记录照常写入，断电时最近的记录可能丢失: %2")
                                     .arg(journal, qt_error_string(EIO))));
        } else {
            QVERIFY(unsynced().isEmpty());
        }
        // A single point is a run of its own.
        child<QToolButton>(b.page.get(), "toolButtonScanSignal_2")->click();
        QCOMPARE(b.rows(), 6);
        QCOMPARE(unsynced().size(), refuseSync ? 2 : 0);
        QVERIFY(b.outputOffInLog());
    }

    // The diagnostics of ordinary runs: a sweep starts a new session whose
    // points are logged and kept in its trace file; single points add
    // fixed points to it, and with both kinds the comparison report is
    // written. The next sweep's session starts empty under a new name.
    void diagnosticsOfOrdinaryRuns()
    {
        Bench b;
        QVERIFY(b.start());
        const QString dir = appPaths().diagnosticsDir();
        b.fields(QStringLiteral("2.4"), QStringLiteral("3.0"), QStringLiteral("0.25"));
        b.clickStart();
        QCOMPARE(b.rows(), 4);
        const QString session = b.page->sessionId();
        QCOMPARE(b.logs.filter(QStringLiteral("[EQE_DIAG_SESSION] reset session=") + session).size(), 1);
        const QStringList points = b.logs.filter(QStringLiteral("[EQE_DIAG_POINT] session=") + session);
        QCOMPARE(points.size(), 4);
        QVERIFY2(points.first().contains(QStringLiteral(" kind=scan mode=scan_forward source_mode=voltage step=1 "
                                                        "setpoint=2.400000 setpoint_unit=V dut_v=")),
                 qPrintable(points.first()));
        QVERIFY2(points.last().contains(QStringLiteral(" mode=scan_forward_bound ")), qPrintable(points.last()));
        const QString trace = QDir(dir).filePath(QStringLiteral("eqe_peak_trace_%1.csv").arg(session));
        QCOMPARE(readTestFile(trace).count('\n'), 5);
        QVERIFY(b.logs.filter(QStringLiteral("[EQE_DIAG_REPORT]")).isEmpty());
        QVERIFY(!QFileInfo::exists(QDir(dir).filePath(QStringLiteral("eqe_peak_compare_%1.csv").arg(session))));

        // A single point of the same device joins the session as a fixed point.
        child<QLineEdit>(b.page.get(), "lineEditPresentVoltage")->setText(QStringLiteral("2.9"));
        child<QToolButton>(b.page.get(), "toolButtonScanSignal_2")->click();
        QCOMPARE(b.page->sessionId(), session);
        QVERIFY(!b.logs.filter(QStringLiteral(" kind=fixed mode=fixed_single ")).isEmpty());
        QCOMPARE(readTestFile(trace).count('\n'), 6);
        const QString compare = QDir(dir).filePath(QStringLiteral("eqe_peak_compare_%1.csv").arg(session));
        QVERIFY(!b.logs.filter(QStringLiteral("[EQE_DIAG_REPORT] session=%1 file=%2").arg(session, compare)).isEmpty());
        QCOMPARE(readTestFile(compare).count('\n'), 5);   // title and the four scan points

        // The next sweep: a new, empty session; the last one's files stay.
        b.clickStart();
        const QString next = b.page->sessionId();
        QVERIFY(next != session);
        QCOMPARE(b.page->diagnosticPoints().size(), 4);
        QCOMPARE(readTestFile(QDir(dir).filePath(QStringLiteral("eqe_peak_trace_%1.csv").arg(next))).count('\n'), 5);
        QCOMPARE(readTestFile(trace).count('\n'), 6);
        QVERIFY(b.outputOffInLog());
    }

    // The automatic comparison's own lines: what each point was set to,
    // which frame it waits for and what it measured; a frame that never
    // comes ends it with the time-out's line as its message.
    void automaticComparisonLines_data()
    {
        QTest::addColumn<int>("silentFrom");   // the first frame request left unanswered, -1 none
        QTest::newRow("both phases") << -1;
        QTest::newRow("second scan frame never comes") << 2;
    }
    void automaticComparisonLines()
    {
        QFETCH(int, silentFrom);
        Bench b;
        QVERIFY(b.start());
        b.fields(QStringLiteral("2.6"), QStringLiteral("3.0"), QStringLiteral("0.2"));
        b.window->silentFromRequest = silentFrom;
        QSignalSpy finished(b.page.get(), &SpectrumEQEForm::eqePeakCompareAutoTestFinished);
        QVERIFY(b.page->startEqePeakCompareAutoTest(0));
        QVERIFY(finished.wait(15000));
        const QString session = b.page->sessionId();
        const QStringList start = b.logs.filter(QStringLiteral("[EQE_AUTO_TEST] start session=") + session);
        QCOMPARE(start.size(), 1);
        // One frame of 1 ms at averaging 1: 300 ms more to deliver it, and
        // the shortest frame wait.
        QVERIFY2(start.first().endsWith(QStringLiteral(" points=3 source_mode=voltage start=2.600000 end=3.000000 "
                                                       "step=0.200000 setpoint_unit=V scan_settle_ms=0 fixed_settle_ms=0 "
                                                       "spec_delay_ms=301 spec_timeout_ms=3000")),
                 qPrintable(start.first()));
        const QStringList pointLines = b.logs.filter(QStringLiteral("[EQE_AUTO_TEST_POINT] "));
        const QStringList spectra = b.logs.filter(QStringLiteral("[EQE_AUTO_TEST_SPECTRUM] "));
        const QStringList steps = b.logs.filter(QStringLiteral("[EQE_AUTO_TEST_STEP] "));
        if (silentFrom < 0) {
            QVERIFY(finished.first().at(0).toBool());
            QCOMPARE(pointLines.size(), 6);
            QCOMPARE(spectra.size(), 6);
            QCOMPARE(steps.size(), 6);
            QCOMPARE(pointLines.at(1), QStringLiteral("[EQE_AUTO_TEST_POINT] session=%1 kind=scan index=2/3 "
                                                      "source_mode=voltage setpoint=2.800000 setpoint_unit=V settle_ms=0")
                                           .arg(session));
            QVERIFY2(pointLines.at(5).startsWith(QStringLiteral("[EQE_AUTO_TEST_POINT] session=%1 kind=fixed index=3/3 "
                                                                "source_mode=voltage setpoint=3.000000 ")
                                                     .arg(session)),
                     qPrintable(pointLines.at(5)));
            QVERIFY2(QRegularExpression(QStringLiteral("^\\[EQE_AUTO_TEST_SPECTRUM\\] session=%1 kind=fixed index=1 "
                                                       "sequence=\\d+ timeout_ms=3000$")
                                            .arg(session))
                         .match(spectra.at(3))
                         .hasMatch(),
                     qPrintable(spectra.at(3)));
            QVERIFY2(QRegularExpression(QStringLiteral("^\\[EQE_AUTO_TEST_STEP\\] session=%1 kind=scan index=1 "
                                                       "source_mode=voltage setpoint=2.600000 setpoint_unit=V "
                                                       "dut_v=-?\\d+\\.\\d{9} dut_i_mA=-?\\d+\\.\\d{9} peak=\\d+ "
                                                       "peak_nm=\\d+\\.\\d\\d t_wait_smu_ms=\\d+ t_wait_spec_ms=\\d+ "
                                                       "t_step_ms=\\d+ spec_seq=\\d+ spec_acq_ms=-?\\d+ "
                                                       "spec_total_ms=-?\\d+$")
                                            .arg(session))
                         .match(steps.first())
                         .hasMatch(),
                     qPrintable(steps.first()));
            QVERIFY(b.logs.filter(QStringLiteral("EQE_AUTO_TEST_TIMEOUT")).isEmpty());
        } else {
            QVERIFY(!finished.first().at(0).toBool());
            QCOMPARE(steps.size(), 1);
            QCOMPARE(spectra.size(), 2);
            const QString message = finished.first().at(3).toString();
            QVERIFY2(QRegularExpression(QStringLiteral("^\\[EQE_AUTO_TEST_TIMEOUT\\] phase=spectrum index=2 fixed=0 "
                                                       "source_mode=voltage setpoint=2.800000 setpoint_unit=V "
                                                       "sequence=\\d+ timeout_ms=3000$"))
                         .match(message)
                         .hasMatch(),
                     qPrintable(message));
            QCOMPARE(b.logs.filter(QRegularExpression(QStringLiteral("^\\[EQE_AUTO_TEST_TIMEOUT\\] "))).size(), 1);
        }
        QVERIFY(b.outputOffInLog());
    }

    // Integration rows that give a step another time than the operator's
    // dark: its dark is taken before the run with the output confirmed off;
    // one that cannot be taken refuses the run, naming it, before the
    // source meter is switched on.
    void integrationRowsNeedTheirOwnDark()
    {
        Bench b;
        QVERIFY(b.start());
        b.fields(QStringLiteral("2.4"), QStringLiteral("3.0"), QStringLiteral("0.2"));
        const auto restoreThreshold = b.useRowsNeedingTheirOwnDark();
        b.window->silentFromRequest = 1;   // the dark's frame never comes
        const int commandsBefore = b.sim.received().size();
        QVERIFY(!b.page->startContinuousMeasurement());
        QCOMPARE(b.rows(), 0);
        QVERIFY2(!b.logs.filter(QStringLiteral("缺少积分时间 40 ms 的暗背景：采集光谱超时，已拒绝本次测量。")).isEmpty(),
                 qPrintable(b.logs.join(QLatin1Char('\n'))));
        // Asked for the 40 ms dark only (the 1 ms one is the operator's),
        // then back at the run's time.
        QCOMPARE(b.window->integrationTimeRequests, (QList<double>{40, 1}));
        QCOMPARE(b.window->active.integration_time, 1.0);
        QCOMPARE(b.sim.switchOns(), 0);
        const QStringList sent = b.sim.receivedSince(commandsBefore);
        QVERIFY2(sent.filter(QStringLiteral("OUTP")).filter(QStringLiteral("ON")).isEmpty(), qPrintable(sent.join(' ')));
        QVERIFY(b.dataFiles().isEmpty());
    }

    // The hidden probe-position box drives the relay box through the probe
    // panel while nothing else holds the relays.
    void probePositionSwitchesTheRelayBox()
    {
        RelayBoxProcess box;
        Bench b;
        ProbeDeviceForm *probe = b.startWithRelayBox(box);
        QVERIFY(probe);
        auto *position = child<QComboBox>(b.page.get(), "comboBoxProbePosIndex");
        position->setCurrentText(QStringLiteral("3"));
        QCOMPARE(b.page->acceptedProbePosition(), QStringLiteral("3"));
        QTRY_COMPARE_WITH_TIMEOUT(box.relays(), 0x04, 5000);
        position->setCurrentText(QStringLiteral("全关"));
        QTRY_COMPARE_WITH_TIMEOUT(box.relays(), 0, 5000);
        QCOMPARE(box.loggedRelays(), 0);
        probe->shutdownProbe();
    }
};

QTEST_MAIN(TestEqeRuns)
#include "tst_eqeruns.moc"
