#include "app/AppPaths.h"
#include "eqe/SpectrumEQEForm.h"
#include "mainwindow/MainWindow.h"
#include "probe/ProbeDeviceForm.h"
#include "sourcemeter/SourceMeterForm.h"
#include "tests/eqe/EqePageDriver.h"
#include "tests/lifetest/LifeWindowDriver.h"
#include "tests/probe/RelayBoxProcess.h"
#include "tests/sourcemeter/SmuSimFixture.h"
#include "tests/support/MainWindowFixture.h"
#include "tests/support/ScriptedModal.h"
#include "tests/support/SignalWait.h"
#include "tests/support/TestMain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <qcustomplot.h>

#include <functional>
#include <memory>

// EQE runs of the real window's own page, over the simulated spectrometer,
// the simulated Keithley 2450 behind the window's source-meter panel and
// the simulated relay box behind its probe panel: a stop in the waits
// before a run proper (the darks of the integration rows, the dark check),
// and the main window's measure buttons through a relay batch and a life
// test while live acquisition ends by itself. Every test ends with the
// simulators' logs showing the output and the relays off.
namespace {

using namespace MainWindowFixture;

const QString kSerial = QStringLiteral("VX000001");
// The integration time of the rows: its dark's frame takes this long.
constexpr double kRowMs = 2000.0;


// Every relay state the box logged after a request (bit i = relay i + 1).
QList<int> relayStates(RelayBoxProcess &box)
{
    QList<int> states;
    for (const QString &event : box.sim().events(QStringLiteral("coils ")))
        states << event.mid(6).toInt(nullptr, 16);
    return states;
}

// The window loses its spectrometer, as when the device reports a failed
// read: it is taken offline, a frame request is refused from then on and a
// frame already asked for never arrives.
void loseSpectrometer(MainWindow &w)
{
    w.acquisition()->onSpectrumDataError(kSerial);
}

// Loses the spectrometer at a run's step `atStep` (1-based, counted by the
// source meter's readings): at its reading, before its frame is asked for
// (`refused`), or once its frame is out. `lost` tells that it happened.
class StepFrameLoss : public QObject
{
public:
    StepFrameLoss(MainWindow &w, int atStep, bool refused) : m_w(w)
    {
        m_poll.setInterval(1);
        connect(&m_poll, &QTimer::timeout, this, [this] {
            if (m_w.lastSpectrumRequestId() <= m_requestAtReading)
                return;
            m_poll.stop();
            lost = true;
            loseSpectrometer(m_w);
        });
        connect(w.sourceMeterForm(), &SourceMeterForm::sourceMeterReadFinished, this, [this, atStep, refused] {
            if (++m_readings != atStep)
                return;
            if (refused) {
                lost = true;
                loseSpectrometer(m_w);
            } else {
                m_requestAtReading = m_w.lastSpectrumRequestId();
                m_poll.start();
            }
        });
    }
    bool lost = false;

private:
    MainWindow &m_w;
    QTimer m_poll;
    int m_readings = 0;
    quint64 m_requestAtReading = 0;
};

// Every box of a frame time-out the page shows, with what the instruments
// said as it came: "<output> relays=<state>|<text>", the output "off" when
// the 2450 has it confirmed off, the relay state -1 without a relay box.
// Every other box takes its default answer.
class TimeoutBoxes
{
public:
    TimeoutBoxes(ScriptedModal &modal, std::function<QString()> instruments) : m_modal(modal)
    {
        modal.setFallback([this, instruments = std::move(instruments)](const ModalUi::Request &request) {
            if (request.text.startsWith(QStringLiteral("光谱帧等待超时，已终止本次测量。")))
                boxes << instruments() + QLatin1Char('|') + request.text;
            if (onBox)
                onBox(request);
            ModalUi::Response response;
            response.index = request.defaultIndex;
            response.button = request.defaultButton != QMessageBox::NoButton ? request.defaultButton : QMessageBox::Ok;
            return response;
        });
    }
    ~TimeoutBoxes() { m_modal.setFallback({}); }
    QStringList boxes;
    std::function<void(const ModalUi::Request &)> onBox;

private:
    ScriptedModal &m_modal;
};

// The 2450 as a box finds it: "off" when its output is off, the last output
// command it took switched it off and the output state was read back after
// that (":OUTP?"); "off unread" without that read-back; "ON" otherwise.
QString outputAsTold(SmuSim &smu)
{
    if (!smu.endsWithOutputOff())
        return QStringLiteral("ON");
    const QStringList lines = smu.received();
    const qsizetype off = lines.lastIndexOf(QRegularExpression(QStringLiteral("^:OUTP(?:UT)?1?(?::STAT(?:E)?)? +(OFF|0)$"),
                                                               QRegularExpression::CaseInsensitiveOption));
    return lines.mid(off + 1).contains(QStringLiteral(":OUTP?")) ? QStringLiteral("off")
                                                                 : QStringLiteral("off unread");
}

// Every box, as "<title>|<instruments>|<when>": the instruments as
// `instruments` tells them as the box comes, and "run" while `ended` is
// false, "after" once it is true. Each box takes its default answer.
class ToldBoxes
{
public:
    ToldBoxes(ScriptedModal &modal, std::function<QString()> instruments, std::function<bool()> ended)
        : m_modal(modal)
    {
        modal.setFallback([this, instruments = std::move(instruments), ended = std::move(ended)](
                              const ModalUi::Request &request) {
            const QString title = request.text.startsWith(QStringLiteral("光谱帧等待超时")) ? QStringLiteral("time-out")
                                                                                          : request.title;
            boxes << QStringLiteral("%1|%2|%3").arg(title, instruments(), ended() ? "after" : "run");
            texts << request.title + QLatin1Char(' ') + request.text;
            ModalUi::Response response;
            response.index = request.defaultIndex;
            response.button = request.defaultButton != QMessageBox::NoButton ? request.defaultButton : QMessageBox::Ok;
            return response;
        });
    }
    ~ToldBoxes() { m_modal.setFallback({}); }
    QStringList titled(const QString &title) const
    {
        QStringList found;
        for (const QString &box : boxes)
            if (box.startsWith(title + QLatin1Char('|')))
                found << box;
        return found;
    }
    QStringList boxes;
    QStringList texts;   // each box's title and text

private:
    ScriptedModal &m_modal;
};

bool measureButtonsEnabled(MainWindow &w)
{
    return button(w, QStringLiteral("toolButtonMeasure"))->isEnabled()
           || button(w, QStringLiteral("toolButtonMeasureSingle"))->isEnabled();
}

// Live acquisition beside a run: none ("idle"), continuous ("running"),
// continuous that reaches its maximum count during the run ("maximum
// count"), or continuous over a spectrometer that drops out during the run
// ("dropout": its reads fail from the twelfth on, which the window answers
// by marking it offline).
constexpr int kMaximumCount = 8;

// Before the window is brought up: the spectrometer that will drop out.
void prepareAcquisition(const QString &acquisition)
{
    if (acquisition == QLatin1String("dropout"))
        simulate({.veltrix = "1", .faults = "get_full_spectrum_data=status:-5@12+"});
}

bool startAcquisition(MainWindow &w, const QString &acquisition)
{
    if (acquisition == QLatin1String("idle"))
        return true;
    if (acquisition == QLatin1String("maximum count"))
        w.acquisition()->setMaximumCount(kMaximumCount);
    w.clickMeasureButton();
    return SignalWait::waitUntil([&] { return !idle(w); }, 5000);
}

// Live acquisition idle after the test (a run restores what ran before it).
bool endAcquisition(MainWindow &w)
{
    if (!idle(w))
        w.clickMeasureButton();
    return SignalWait::waitUntil([&] { return idle(w); }, 10000);
}

// Looks on every turn of the event loop, and at every frame and source-meter
// reading, while it watches: `enabledAt` tells where the run stood when
// something it should keep locked was found enabled (empty: all locked).
// Notes too whether live acquisition was seen idle meanwhile.
class ButtonWatch
{
public:
    ButtonWatch(MainWindow &w, std::function<QString()> enabledAt)
    {
        const auto look = [this, &w, enabledAt = std::move(enabledAt)] {
            if (!watching)
                return;
            ++looks;
            acquisitionIdleSeen = acquisitionIdleSeen || idle(w);
            if (const QString where = enabledAt(); !where.isEmpty())
                enabled << where;
        };
        m_turns.setInterval(0);
        QObject::connect(&m_turns, &QTimer::timeout, &m_turns, look);
        QObject::connect(&w, &MainWindow::updateData, &m_turns, look);
        QObject::connect(w.sourceMeterForm(), &SourceMeterForm::retSourceMeterReading, &m_turns, look);
        m_turns.start();
    }

    bool watching = false;
    int looks = 0;
    bool acquisitionIdleSeen = false;
    QStringList enabled;

private:
    QTimer m_turns;
};

// The window over the simulated 2450 (and relay box), the source meter
// connected, an experiment open and coefficients that fit the spectrometer.
struct Rig {
    SmuSim smu{QStringLiteral("2450"), {}, {QStringLiteral("dut=resistor:100")}};
    std::unique_ptr<RelayBoxProcess> box;
    std::unique_ptr<MainWindow> w;
    SpectrumEQEForm *eqe = nullptr;

    bool start(bool relayBox, const QString &experiment)
    {
        if (!smu.start())
            return false;
        if (relayBox) {
            box = std::make_unique<RelayBoxProcess>();
            if (!box->start())
                return false;
            QSettings ini(probeSettingsFile(), QSettings::IniFormat);
            ini.setValue(QStringLiteral("Probe/SerialPort"), box->comName());
        }
        w = bringUp();
        if (w->currentSerialNumber() != kSerial)
            return false;
        SourceMeterForm *panel = w->sourceMeterForm();
        if (!SignalWait::waitUntil([&] { return panel->isSourceMeterConnected(); }, 20000))
            return false;
        if (relayBox && !SignalWait::waitUntil([&] { return w->probeDeviceForm()->isProbeConnected(); }, 5000))
            return false;
        w->setCurrentProject(QStringLiteral("stops"), experiment);
        QMap<double, double> coefficients;
        for (double nm : w->activeDeviceInfo()->wavelengths)
            coefficients.insert(nm, 1.0);
        w->onRadiometricCalibrationChanged(kSerial, coefficients);
        eqe = w->eqeForm();
        return eqe && w->hasRadiometricCalibration();
    }

    // 0.5 to 0.7 V by 0.1 V, no settling; `threshold` 0 skips the dark check.
    void fields(const QString &threshold)
    {
        for (const auto &[name, text] :
             {std::pair{"lineEditStartVoltage", "0.5"}, {"lineEditEndVoltage", "0.7"}, {"lineEditStepVoltage", "0.1"},
              {"lineEditSMUStableTime", "0"}, {"lineEditArea", "4"}})
            child<QLineEdit>(eqe, QLatin1String(name))->setText(QLatin1String(text));
        child<QLineEdit>(eqe, QStringLiteral("lineEditIrraThreshold"))->setText(threshold);
    }

    void tick(const QList<int> &channels)
    {
        for (int channel : channels)
            child<QCheckBox>(eqe, QStringLiteral("EqeRelayChannel%1").arg(channel))->setChecked(true);
    }

    // Closes the window, the probe panel shut down first when there is a
    // relay box, and tells what the instruments' logs show left on: empty
    // when the 2450's last output command switched it off and no relay is
    // on.
    QString closeWindow()
    {
        if (box)
            w->probeDeviceForm()->shutdownProbe();
        w.reset();
        if (!smu.endsWithOutputOff())
            return QStringLiteral("output left on:\n") + smu.received().join(QLatin1Char('\n'));
        if (box && box->loggedRelays() != 0)
            return QStringLiteral("relays left on: %1").arg(box->loggedRelays(), 0, 16);
        return {};
    }

    double integrationMs() const { return w->activeDeviceInfo()->integration_time; }
    int rows() const { return child<QTableView>(eqe, QStringLiteral("tableViewEQERecords"))->model()->rowCount(); }
    QStringList dataFiles(const QString &experiment) const
    {
        return QDir(experiment + QStringLiteral("/data")).entryList(QDir::Files, QDir::Name);
    }
};

} // namespace

class TestEqeWindowRuns : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dataHome;

private slots:
    void initTestCase()
    {
        registerSpectrumMetaTypes();
        qputenv("ORVANTA_PORTS_CONFIG", "/nonexistent/ports.ini");
    }
    void init()
    {
        freshInstruments();
    }

    // A stop from the start click on is honoured in the waits before the
    // run proper: the darks the integration rows need (a continuous run,
    // each channel of a relay batch, the automatic comparison) and the dark
    // check of the continuous button. The wait ends at once, nothing is
    // switched on after the stop (no ":OUTP ON" in the 2450's log), and the
    // run ends as stopped with the output confirmed off, the page's controls
    // and the window's measure buttons back and the integration time of
    // before.
    void stopInTheWaitsBeforeTheRun_data()
    {
        QTest::addColumn<QString>("run");      // continuous, batch, comparison
        QTest::addColumn<QString>("stop");     // button, page, shutdown, source mode
        QTest::addColumn<QString>("wait");     // darks, dark check
        QTest::addColumn<int>("channel");      // the batch channel whose darks are stopped
        QTest::newRow("continuous run, stop button in the darks") << "continuous" << "button" << "darks" << 0;
        QTest::newRow("continuous run, shutdown in the darks") << "continuous" << "shutdown" << "darks" << 0;
        QTest::newRow("continuous run, source-mode change in the darks")
            << "continuous" << "source mode" << "darks" << 0;
        QTest::newRow("continuous run, stop button in the dark check")
            << "continuous" << "button" << "dark check" << 0;
        QTest::newRow("relay batch, stop button in the first channel's darks") << "batch" << "button" << "darks" << 2;
        QTest::newRow("relay batch, stop button in the second channel's darks")
            << "batch" << "button" << "darks" << 5;
        QTest::newRow("relay batch, source-mode change in the first channel's darks")
            << "batch" << "source mode" << "darks" << 2;
        QTest::newRow("relay batch, stop button in the dark check") << "batch" << "button" << "dark check" << 0;
        QTest::newRow("comparison, stop button in the darks") << "comparison" << "button" << "darks" << 0;
        QTest::newRow("comparison, stopEqeMeasurement in the darks") << "comparison" << "page" << "darks" << 0;
        QTest::newRow("comparison, source-mode change in the darks")
            << "comparison" << "source mode" << "darks" << 0;
    }
    void stopInTheWaitsBeforeTheRun()
    {
        QFETCH(QString, run);
        QFETCH(QString, stop);
        QFETCH(QString, wait);
        QFETCH(int, channel);
        const bool batch = run == QLatin1String("batch");
        const bool darks = wait == QLatin1String("darks");
        QTemporaryDir experiment;
        QVERIFY(experiment.isValid());
        ScriptedModal modal;
        // The dark check's question, were it asked, goes on to the run.
        modal.setFallback([](const ModalUi::Request &request) {
            ModalUi::Response response;
            response.index = request.title == QStringLiteral("暗背景提示") ? 0 : request.defaultIndex;
            response.button = request.defaultButton != QMessageBox::NoButton ? request.defaultButton : QMessageBox::Ok;
            return response;
        });
        Rig rig;
        const bool comparison = run == QLatin1String("comparison");
        // The comparison beside the relay box too: it switches none.
        QVERIFY2(rig.start(batch || comparison, experiment.path()), qPrintable(rig.smu.process->errorString()));
        MainWindow &w = *rig.w;
        SpectrumEQEForm *eqe = rig.eqe;
        rig.fields(darks ? QStringLiteral("0") : QStringLiteral("10"));
        if (batch)
            rig.tick({2, 5});
        if (darks) {
            // Rows that give 0.6 and 0.7 V a time of their own: its dark is
            // taken before the run, with the output confirmed off.
            driveMoreSettings(*eqe, [](QDialog *dialog) {
                dialog->findChild<QGroupBox *>()->setChecked(true);
                fillRows(dialog->findChild<QTableWidget *>(), {{"0.6", "0.7", QString::number(kRowMs)}});
                dialogButton(dialog, QDialogButtonBox::Ok)->click();
            });
            QVERIFY(eqe->variableIntegrationEnabled());
        } else {
            // The dark check's frame takes as long.
            QVERIFY(w.setActiveIntegrationTime(kRowMs));
        }
        const double baseMs = rig.integrationMs();
        QVERIFY(darks ? baseMs != kRowMs : baseMs == kRowMs);
        // A continuous start and the comparison have a single point's result
        // before them, which a start stopped before its run proper leaves as
        // it is: its row, its curves and its step spectrum.
        const bool continuous = run == QLatin1String("continuous");
        if (continuous || comparison) {
            child<QToolButton>(eqe, QStringLiteral("toolButtonScanSignal_2"))->click();
            QCOMPARE(rig.rows(), 1);
        }
        const EqeCurvePoints curvesBefore = eqe->curvePoints();
        QCOMPARE(curvesBefore.jv.size(), rig.rows());
        QCOMPARE(eqe->stepSpectra().powerSpectra.size(), rig.rows());
        const int onsBefore = rig.smu.switchOns();
        QCOMPARE(onsBefore, continuous || comparison ? 1 : 0);
        const QStringList filesBefore = rig.dataFiles(experiment.path());

        // The stop, as soon as the wait is reached (looked at from inside it).
        const quint64 requestsBefore = w.lastSpectrumRequestId();
        bool stopped = false;
        int commandsAtStop = -1;
        QTimer poll;
        poll.setInterval(2);
        QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
            const bool reached = darks ? rig.integrationMs() == kRowMs && (!batch || eqe->activeRelayChannel() == channel)
                                       : w.lastSpectrumRequestId() > requestsBefore;
            if (stopped || !reached)
                return;
            stopped = true;
            poll.stop();
            commandsAtStop = int(rig.smu.received().size());
            if (stop == QLatin1String("button"))
                child<QToolButton>(eqe, QStringLiteral("toolButtonScanStop_2"))->click();
            else if (stop == QLatin1String("page"))
                eqe->stopEqeMeasurement();
            else if (stop == QLatin1String("shutdown"))
                w.stopAllMeasurements();
            else
                child<QComboBox>(w.sourceMeterForm(), QStringLiteral("comboSourceMode"))
                    ->setCurrentText(QStringLiteral("源电流"));
        });
        poll.start();

        QSignalSpy finished(eqe, &SpectrumEQEForm::eqePeakCompareAutoTestFinished);
        if (comparison) {
            QVERIFY(eqe->startEqePeakCompareAutoTest(0));
            QVERIFY(finished.wait(30000));
        } else {
            child<QToolButton>(eqe, QStringLiteral("toolButtonScanContinue_2"))->click();
        }
        QVERIFY(stopped);
        QVERIFY(!eqe->isRunning());
        QVERIFY(!eqe->isAutoTestRunning());
        const QStringList lines = logLines(w);

        // Nothing switched on after the stop, and the output confirmed off.
        const QStringList switches = rig.smu.outputSwitches(commandsAtStop);
        QVERIFY2(!switches.contains(QStringLiteral("on")), qPrintable(rig.smu.received().join(QLatin1Char('\n'))));
        if (darks)
            QVERIFY2(switches.contains(QStringLiteral("off")), qPrintable(switches.join(QLatin1Char(' '))));
        QVERIFY2(rig.smu.endsWithOutputOff(), qPrintable(rig.smu.received().join(QLatin1Char('\n'))));
        // The wait ended at the stop: the frame it waited for was not taken
        // as the dark (the spectrometer's exposure itself runs to its end
        // before its integration time can be set back). Only the first
        // channel of a batch stopped in its second took its dark.
        if (darks)
            QVERIFY2(lines.filter(QStringLiteral("采集 %1 ms 暗背景").arg(kRowMs)).size() == (channel == 5 ? 1 : 0),
                     qPrintable(lines.join('\n')));
        // Only the first channel of a batch stopped in its second had the output on.
        QCOMPARE(rig.smu.switchOns() - onsBefore, batch && channel == 5 ? 1 : 0);

        // Ended as a stopped run, the last results as they were.
        if (continuous || comparison) {
            if (continuous && darks) {
                QCOMPARE(eqe->lastRunResult().outcome, EqeRunOutcome::Stopped);
                QCOMPARE(eqe->lastRunResult().pointsTaken, 0);
            }
            QCOMPARE(rig.rows(), 1);
            QCOMPARE(eqe->curvePoints().jv, curvesBefore.jv);
            QCOMPARE(eqe->curvePoints().peakCounts, curvesBefore.peakCounts);
            QCOMPARE(eqe->curvePoints().eqeJ.size(), 1);
            QCOMPARE(eqe->curvePoints().luminanceJ.size(), 1);
            QCOMPARE(eqe->stepSpectra().powerSpectra.size(), 1);
            QCOMPARE(rig.dataFiles(experiment.path()), filesBefore);
        }
        if (batch) {
            if (darks)
                QVERIFY2(!lines.filter(QStringLiteral("EQE轮测结束：已停止")).isEmpty(), qPrintable(lines.join('\n')));
            // The first channel's files when the second was stopped; none else.
            const QStringList tables =
                rig.dataFiles(experiment.path()).filter(QRegularExpression(QStringLiteral("\\d\\.csv$")));
            QCOMPARE(tables.size(), channel == 5 ? 1 : 0);
            if (channel == 5)
                QVERIFY(tables.first().startsWith(QStringLiteral("R2-")));
            QCOMPARE(eqe->activeRelayChannel(), 0);
            QCOMPARE(rig.box->relays(), 0);
            QCOMPARE(rig.box->loggedRelays(), 0);
            // No relay after the stop: relay 5 never on when the batch was
            // stopped before it, none at all when stopped before its start.
            for (int state : relayStates(*rig.box))
                QVERIFY2(channel == 5 || (state & ~(channel == 2 ? 0x02 : 0)) == 0,
                         qPrintable(QString::number(state, 16)));
        } else if (comparison) {
            QCOMPARE(finished.count(), 1);
            QCOMPARE(finished.first().at(0).toBool(), false);
            QCOMPARE(finished.first().at(3).toString(), stop == QLatin1String("source mode")
                                                            ? QStringLiteral("测量期间源模式发生变化")
                                                            : QStringLiteral("EQE auto peak comparison stopped"));
            QCOMPARE(rig.box->relays(), 0);
            for (int state : relayStates(*rig.box))
                QCOMPARE(state, 0);
        }
        if (stop == QLatin1String("source mode"))
            QVERIFY(!lines.filter(QStringLiteral("测量期间源模式发生变化，已安全停止本次测量。")).isEmpty());
        if (!darks) {
            // A stop in the dark check is no time-out of it, and starts
            // nothing: no run, no batch.
            QVERIFY(lines.filter(QStringLiteral("暗背景检查：采集光谱超时")).isEmpty());
            QVERIFY(lines.filter(QStringLiteral("EQE轮测结束")).isEmpty());
            // (The continuous start's last result is still its single point's.)
            if (!continuous)
                QCOMPARE(eqe->lastRunResult().outcome, EqeRunOutcome::Failed);
        }

        // The page and the window as before the start.
        QVERIFY(child<QToolButton>(eqe, QStringLiteral("toolButtonScanContinue_2"))->isEnabled());
        QVERIFY(child<QToolButton>(eqe, QStringLiteral("toolButtonScanSignal_2"))->isEnabled());
        QVERIFY(!child<QToolButton>(eqe, QStringLiteral("toolButtonScanStop_2"))->isEnabled());
        QVERIFY(child<QLineEdit>(eqe, QStringLiteral("lineEditStartVoltage"))->isEnabled());
        QVERIFY(button(w, QStringLiteral("toolButtonMeasure"))->isEnabled());
        QVERIFY(button(w, QStringLiteral("toolButtonMeasureSingle"))->isEnabled());
        QCOMPARE(rig.integrationMs(), baseMs);

        const QString left = rig.closeWindow();
        QVERIFY2(left.isEmpty(), qPrintable(left));
    }

    // The automatic comparison whose run could not confirm the output off
    // (the 2450 leaves the read-backs after its ":OUTP OFF" unanswered)
    // switches it off and reads it back once more at its finish: the
    // output ends confirmed off, the page no longer holds it unconfirmed,
    // and the next continuous start goes ahead.
    void comparisonFinishConfirmsTheOutputOffAgain()
    {
        QTemporaryDir experiment;
        QVERIFY(experiment.isValid());
        ScriptedModal modal;
        Rig rig;
        QVERIFY2(rig.start(false, experiment.path()), qPrintable(rig.smu.process->errorString()));
        MainWindow &w = *rig.w;
        SpectrumEQEForm *eqe = rig.eqe;
        rig.fields(QStringLiteral("0"));

        // Once the last point is taken (its step line is written before
        // the run switches the output off), the instrument drops its next
        // two answers to ":OUTP?": the switch-off's own check and the
        // confirmation's read-back.
        int fromLine = -1;
        QObject::connect(eqe, &SpectrumEQEForm::logMessage, eqe,
                         [&](SpectrumCommon::LOG_LEVEL, const QString &, const QString &text) {
                             if (fromLine >= 0 || !text.startsWith(QLatin1String("[EQE_AUTO_TEST_STEP]"))
                                 || !text.contains(QLatin1String(" kind=fixed index=3 ")))
                                 return;
                             if (rig.smu.process->drain() && rig.smu.process->addFault(QStringLiteral("silence@1-2 :OUTP?")))
                                 fromLine = int(rig.smu.received().size());
                         });
        QSignalSpy finished(eqe, &SpectrumEQEForm::eqePeakCompareAutoTestFinished);
        QVERIFY(eqe->startEqePeakCompareAutoTest(0));
        QVERIFY(finished.wait(60000));
        QVERIFY(!eqe->isAutoTestRunning());
        QVERIFY(fromLine >= 0);
        QCOMPARE(rig.rows(), 6);

        // The run's switch-off, unconfirmed, and the finish's, confirmed.
        QVERIFY(rig.smu.process->drain());
        QCOMPARE(rig.smu.process->events(QStringLiteral("fault silence")).count(QStringLiteral("fault silence")), 2);
        const QStringList after = rig.smu.receivedSince(fromLine);
        QCOMPARE(rig.smu.outputSwitches(fromLine), (QStringList{QStringLiteral("off"), QStringLiteral("off")}));
        const int secondOff = int(after.lastIndexOf(QStringLiteral(":OUTP OFF")));
        QVERIFY2(after.mid(secondOff).count(QStringLiteral(":OUTP?")) >= 1, qPrintable(after.join('\n')));
        QVERIFY(!eqe->outputOffUnconfirmed());
        const QStringList lines = logLines(w);
        const auto lineOf = [&](const QString &fragment, int from = 0) {
            for (int i = from; i < lines.size(); ++i)
                if (lines.at(i).contains(fragment))
                    return i;
            return -1;
        };
        const int unconfirmed = lineOf(QStringLiteral("源表输出关闭状态无法确认"));
        QVERIFY2(unconfirmed >= 0, qPrintable(lines.join('\n')));
        const int confirmed = lineOf(QStringLiteral("源表输出已关闭并完成回读确认"), unconfirmed);
        QVERIFY2(confirmed > unconfirmed, qPrintable(lines.join('\n')));
        QVERIFY2(lineOf(QStringLiteral("[EQE_AUTO_TEST] finished"), confirmed) > confirmed, qPrintable(lines.join('\n')));
        // The comparison still tells that its run could not confirm it.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().at(0).toBool(), false);
        QVERIFY2(finished.first().at(3).toString().contains(QStringLiteral("output off not confirmed")),
                 qPrintable(finished.first().at(3).toString()));
        QVERIFY2(rig.smu.endsWithOutputOff(), qPrintable(after.join('\n')));

        // The next continuous start is not refused and measures its sweep.
        const int beforeStart = int(rig.smu.received().size());
        child<QToolButton>(eqe, QStringLiteral("toolButtonScanContinue_2"))->click();
        QVERIFY2(logLines(w).filter(QStringLiteral("禁止开始测量")).isEmpty(), qPrintable(logLines(w).join('\n')));
        QCOMPARE(eqe->lastRunResult().outcome, EqeRunOutcome::Completed);
        QCOMPARE(rig.rows(), 3);
        QVERIFY(rig.smu.outputSwitches(beforeStart).contains(QStringLiteral("on")));
        QVERIFY2(rig.smu.endsWithOutputOff(), qPrintable(rig.smu.received().join(QLatin1Char('\n'))));

        const QString left = rig.closeWindow();
        QVERIFY2(left.isEmpty(), qPrintable(left));
    }

    // A step that does not get its frame, the spectrometer lost before it
    // is asked for (the request refused) or while it is out (it never
    // arrives), ends the run as a frame time-out: the "[EQE_TIMEOUT]" line
    // with the step's mode ("fixed_single" for a single point, whose step
    // line says "single"; sequence 0 and no wait for a refused request, whose
    // raw line is no text for the operator), the box once the output is
    // confirmed off, the files of the points taken. The spectrum plot is
    // cleared on screen as the run starts: the last run's step spectra are
    // never shown as the failed step's.
    void stepWithoutItsFrame_data()
    {
        QTest::addColumn<bool>("single");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<int>("atStep");    // 1-based
        QTest::addColumn<QString>("timeout");   // the time-out line's mode and setpoint
        QTest::addColumn<int>("rows");      // the sweep before it left 3
        QTest::newRow("single point, its frame request refused") << true << true << 1 << "fixed_single 0.5" << 3;
        QTest::newRow("single point, its frame never comes") << true << false << 1 << "fixed_single 0.5" << 3;
        QTest::newRow("sweep, its first frame request refused") << false << true << 1 << "forward 0.5" << 0;
        QTest::newRow("sweep, its second frame request refused") << false << true << 2 << "forward 0.6" << 1;
    }
    void stepWithoutItsFrame()
    {
        QFETCH(bool, single);
        QFETCH(bool, refused);
        QFETCH(int, atStep);
        QFETCH(QString, timeout);
        QFETCH(int, rows);
        QTemporaryDir experiment;
        QVERIFY(experiment.isValid());
        ScriptedModal modal;
        Rig rig;
        QCustomPlot *plot = nullptr;
        QImage shownAtBox;
        TimeoutBoxes timeouts(modal, [&] { return rig.smu.endsWithOutputOff() ? QStringLiteral("off") : QStringLiteral("ON"); });
        timeouts.onBox = [&](const ModalUi::Request &request) {
            if (request.text.startsWith(QStringLiteral("光谱帧等待超时")))
                shownAtBox = plot->grab().toImage();
        };
        QVERIFY2(rig.start(false, experiment.path()), qPrintable(rig.smu.process->errorString()));
        MainWindow &w = *rig.w;
        SpectrumEQEForm *eqe = rig.eqe;
        plot = child<QCustomPlot>(eqe, QStringLiteral("widgetSpectrumPlot"));
        rig.fields(QStringLiteral("0"));
        button(w, "toolButtonEQE")->click();
        w.resize(1400, 820);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The last run's three step spectra on the plot.
        child<QToolButton>(eqe, QStringLiteral("toolButtonScanContinue_2"))->click();
        QCOMPARE(rig.rows(), 3);
        QCOMPARE(plot->graphCount(), 3);
        const QStringList filesBefore = rig.dataFiles(experiment.path());
        const int linesBefore = int(logLines(w).size());
        // A frame that takes a second: the spectrometer is lost while it is out.
        if (!refused)
            QVERIFY(w.setActiveIntegrationTime(1000));

        StepFrameLoss loss(w, atStep, refused);
        child<QToolButton>(eqe, single ? QStringLiteral("toolButtonScanSignal_2") : QStringLiteral("toolButtonScanContinue_2"))
            ->click();
        QVERIFY(loss.lost);
        QVERIFY(!eqe->isRunning());
        if (const QString shots = qEnvironmentVariable("EQE_WINDOW_SHOT"); !shots.isEmpty()) {
            shownAtBox.save(shots + QStringLiteral("/spectrum-at-box-%1.png").arg(QTest::currentDataTag()).replace(' ', '_'));
            w.grab().save(shots + QStringLiteral("/window-%1.png").arg(QTest::currentDataTag()).replace(' ', '_'));
        }

        // The plot showed, with the box, what it holds: nothing of the last
        // run; the step taken before the refusal.
        QCOMPARE(plot->graphCount(), atStep - 1);
        plot->replot();
        QVERIFY(!shownAtBox.isNull());
        QVERIFY2(shownAtBox == plot->grab().toImage(), "the plot showed other spectra than it holds");

        const QStringList lines = logLines(w).mid(linesBefore);
        const QStringList timeoutLines = lines.filter(QStringLiteral("[EQE_TIMEOUT] "));
        QCOMPARE(timeoutLines.size(), 1);
        const QRegularExpression expected(
            QStringLiteral("\\[EQE_TIMEOUT\\] mode=%1 source_mode=voltage setpoint=%2 setpoint_unit=V sequence=%3 "
                           "wait_ms=%4 timeout_ms=%5$")
                .arg(timeout.section(' ', 0, 0), QString::number(timeout.section(' ', 1).toDouble(), 'f', 6),
                     refused ? QStringLiteral("0") : QStringLiteral("[1-9]\\d*"),
                     refused ? QStringLiteral("0") : QStringLiteral("\\d+"), QStringLiteral("\\d+")));
        QVERIFY2(expected.match(timeoutLines.first()).hasMatch(), qPrintable(timeoutLines.first()));
        QVERIFY2(lines.filter(QStringLiteral("request failed")).isEmpty(), qPrintable(lines.join('\n')));
        if (single)
            QCOMPARE(lines.filter(QStringLiteral("[EQE_STEP] mode=single ")).size(), 1);
        // Told once, with the output confirmed off.
        QCOMPARE(timeouts.boxes.size(), 1);
        QVERIFY2(timeouts.boxes.first().startsWith(QStringLiteral("off|光谱帧等待超时，已终止本次测量。\n\n[EQE_TIMEOUT] mode=")
                                                   + timeout.section(' ', 0, 0) + QLatin1Char(' ')),
                 qPrintable(timeouts.boxes.first()));
        QCOMPARE(rig.rows(), rows);
        // The point taken is saved as after any frame time-out; none else.
        QCOMPARE(rig.dataFiles(experiment.path()).size(), filesBefore.size() + (atStep > 1 ? 4 : 0));

        QVERIFY(child<QToolButton>(eqe, QStringLiteral("toolButtonScanSignal_2"))->isEnabled());
        QVERIFY2(rig.smu.endsWithOutputOff(), qPrintable(rig.smu.received().join(QLatin1Char('\n'))));
        const QString left = rig.closeWindow();
        QVERIFY2(left.isEmpty(), qPrintable(left));
    }

    // A relay batch whose channel does not get a frame (its request refused,
    // or the frame never coming) ends as after a failed channel, and the
    // time-out's box comes once the batch has closed: the output confirmed
    // off and every relay open; once, whatever else the batch tells. A batch
    // ended by a stop tells no time-out: a stop in the frame wait (no
    // time-out), or one right after the time-out, as the batch closes.
    void batchChannelWithoutItsFrame_data()
    {
        QTest::addColumn<QString>("fault");   // refused, silent, stop, refused then stop
        QTest::addColumn<int>("atStep");      // 1-based, in the first channel
        QTest::newRow("frame request refused at the first channel's second step") << "refused" << 2;
        QTest::newRow("frame never comes at the first channel's first step") << "silent" << 1;
        QTest::newRow("stop during the first channel's frame wait") << "stop" << 1;
        QTest::newRow("stop after the time-out, as the batch closes") << "refused then stop" << 2;
    }
    void batchChannelWithoutItsFrame()
    {
        QFETCH(QString, fault);
        QFETCH(int, atStep);
        const bool stop = fault == QLatin1String("stop");
        const bool stopAfter = fault == QLatin1String("refused then stop");
        QTemporaryDir experiment;
        QVERIFY(experiment.isValid());
        ScriptedModal modal;
        Rig rig;
        TimeoutBoxes timeouts(modal, [&] {
            return QStringLiteral("%1 relays=%2")
                .arg(rig.smu.endsWithOutputOff() ? QStringLiteral("off") : QStringLiteral("ON"))
                .arg(rig.box->relays());
        });
        QVERIFY2(rig.start(true, experiment.path()), qPrintable(rig.smu.process->errorString()));
        MainWindow &w = *rig.w;
        SpectrumEQEForm *eqe = rig.eqe;
        rig.fields(QStringLiteral("0"));
        rig.tick({2, 5});
        if (fault == QLatin1String("silent") || stop)
            QVERIFY(w.setActiveIntegrationTime(1000));
        std::unique_ptr<StepFrameLoss> loss;
        QTimer stopPoll;
        if (stop) {
            // The stop, once the step's frame is out.
            const quint64 before = w.lastSpectrumRequestId();
            stopPoll.setInterval(1);
            QObject::connect(&stopPoll, &QTimer::timeout, &stopPoll, [&] {
                if (w.lastSpectrumRequestId() <= before)
                    return;
                stopPoll.stop();
                child<QToolButton>(eqe, QStringLiteral("toolButtonScanStop_2"))->click();
            });
            stopPoll.start();
        } else {
            loss = std::make_unique<StepFrameLoss>(w, atStep, fault != QLatin1String("silent"));
        }
        if (stopAfter) {
            // The time-out is told (its line) once the channel's run has the
            // output off; the stop comes at once, before the batch closes.
            QObject::connect(eqe, &SpectrumEQEForm::logMessage, eqe, [eqe](SpectrumCommon::LOG_LEVEL, QString, QString text) {
                if (text.startsWith(QStringLiteral("[EQE_TIMEOUT] ")))
                    child<QToolButton>(eqe, QStringLiteral("toolButtonScanStop_2"))->click();
            });
        }
        child<QToolButton>(eqe, QStringLiteral("toolButtonScanContinue_2"))->click();
        QVERIFY(!eqe->isRunning());
        QVERIFY(!loss || loss->lost);

        const QStringList lines = logLines(w);
        if (stop || stopAfter) {
            QVERIFY(timeouts.boxes.isEmpty());
            QCOMPARE(lines.filter(QStringLiteral("[EQE_TIMEOUT] mode=forward ")).size(), stopAfter ? 1 : 0);
            QVERIFY2(!lines.filter(QStringLiteral("EQE轮测结束：已停止")).isEmpty(), qPrintable(lines.join('\n')));
        } else {
            QCOMPARE(lines.filter(QStringLiteral("[EQE_TIMEOUT] mode=forward ")).size(), 1);
            QVERIFY2(!lines.filter(QStringLiteral("EQE轮测结束：未完成")).isEmpty(), qPrintable(lines.join('\n')));
            // Once the batch has closed: output off, relays open.
            QCOMPARE(timeouts.boxes.size(), 1);
            QVERIFY2(timeouts.boxes.first().startsWith(QStringLiteral("off relays=0|光谱帧等待超时，已终止本次测量。\n\n"
                                                                      "[EQE_TIMEOUT] mode=forward ")),
                     qPrintable(timeouts.boxes.first()));
        }
        // The first channel's points taken are kept; the second channel was
        // never switched to.
        const QStringList partials = rig.dataFiles(experiment.path()).filter(QStringLiteral("-partial.csv"));
        QCOMPARE(partials.size(), atStep > 1 ? 1 : 0);
        for (int state : relayStates(*rig.box))
            QVERIFY2((state & 0x10) == 0, qPrintable(QString::number(state, 16)));
        QCOMPARE(eqe->activeRelayChannel(), 0);
        QCOMPARE(rig.box->relays(), 0);
        QCOMPARE(rig.box->loggedRelays(), 0);
        QVERIFY2(rig.smu.endsWithOutputOff(), qPrintable(rig.smu.received().join(QLatin1Char('\n'))));

        const QString left = rig.closeWindow();
        QVERIFY2(left.isEmpty(), qPrintable(left));
    }

    // The spectrometer lost during a run with the 2450's output on (while a
    // step's frame is out, or at a step's frame request): its box
    // "光谱仪连接中断" never comes while the output is on and the run waits.
    // The run ends at its frame time-out, switches the output off and reads
    // it back, tells its time-out (output off by then), gives the window's
    // measure buttons back, and only then, once the start has returned,
    // comes the box: once. Through a continuous sweep, a relay batch (its
    // relays open by then too) and the automatic comparison. A window
    // closed meanwhile (the run stopped, the exit's switch-off under way)
    // shows no box at all: the runtime log keeps what it said.
    void lostSpectrometerBoxWaitsForTheOutputOff_data()
    {
        QTest::addColumn<QString>("run");   // sweep, batch, comparison, closed sweep
        QTest::addColumn<bool>("refused");
        QTest::addColumn<int>("atStep");    // 1-based, counted by the source meter's readings
        QTest::newRow("sweep, lost while its second frame is out") << "sweep" << false << 2;
        QTest::newRow("sweep, lost at its second frame request") << "sweep" << true << 2;
        QTest::newRow("relay batch, lost while the first channel's second frame is out") << "batch" << false << 2;
        QTest::newRow("comparison, lost while its second frame is out") << "comparison" << false << 2;
        QTest::newRow("sweep, the window closed after the loss") << "closed sweep" << false << 2;
    }
    void lostSpectrometerBoxWaitsForTheOutputOff()
    {
        QFETCH(QString, run);
        QFETCH(bool, refused);
        QFETCH(int, atStep);
        const bool batch = run == QLatin1String("batch");
        const bool comparison = run == QLatin1String("comparison");
        const bool closed = run == QLatin1String("closed sweep");
        QTemporaryDir experiment;
        QVERIFY(experiment.isValid());
        ScriptedModal modal;
        Rig rig;
        bool ended = false;   // the start click has returned, the comparison has finished
        ToldBoxes told(
            modal,
            [&] {
                return rig.box ? QStringLiteral("%1 relays=%2").arg(outputAsTold(rig.smu)).arg(rig.box->relays())
                               : outputAsTold(rig.smu);
            },
            [&] { return ended; });
        QVERIFY2(rig.start(batch, experiment.path()), qPrintable(rig.smu.process->errorString()));
        MainWindow &w = *rig.w;
        SpectrumEQEForm *eqe = rig.eqe;
        rig.fields(QStringLiteral("0"));
        if (batch)
            rig.tick({2, 5});
        // A frame that takes a second: the spectrometer is lost while it is out.
        if (!refused)
            QVERIFY(w.setActiveIntegrationTime(1000));
        const int onsBefore = rig.smu.switchOns();

        StepFrameLoss loss(w, atStep, refused);
        QTimer closer;
        if (closed) {
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            // The close, confirmed, once the loss's box is held.
            closer.setInterval(1);
            QObject::connect(&closer, &QTimer::timeout, &closer, [&] {
                if (w.heldNoticeCount() == 0)
                    return;
                closer.stop();
                modal.answerIndex(0);
                QVERIFY(!w.close());
            });
            closer.start();
        }
        if (comparison) {
            QSignalSpy finished(eqe, &SpectrumEQEForm::eqePeakCompareAutoTestFinished);
            QObject::connect(eqe, &SpectrumEQEForm::eqePeakCompareAutoTestFinished, eqe, [&] { ended = true; });
            QVERIFY(eqe->startEqePeakCompareAutoTest(0));
            QVERIFY(finished.wait(60000));
            QCOMPARE(finished.first().at(0).toBool(), false);
        } else if (closed) {
            // Clicked from the event loop, as the operator does: the close
            // comes from inside the run's wait one level deeper.
            QTimer::singleShot(0, eqe, [&] {
                child<QToolButton>(eqe, QStringLiteral("toolButtonScanContinue_2"))->click();
                ended = true;
            });
            QVERIFY(SignalWait::waitUntil([&] { return ended; }, 30000));
        } else {
            child<QToolButton>(eqe, QStringLiteral("toolButtonScanContinue_2"))->click();
            ended = true;
        }
        QVERIFY(loss.lost);
        QVERIFY(!eqe->isRunning());
        QVERIFY(rig.smu.switchOns() > onsBefore);
        QCOMPARE(countLines(w, QStringLiteral("[VX000001]设备已离线")), 1);
        if (closed) {
            QVERIFY(SignalWait::waitUntil([&] { return w.isShutdownDone(); }, 10000));
            SignalWait::waitMs(200);
            QCOMPARE(eqe->lastRunResult().outcome, EqeRunOutcome::Stopped);
            QVERIFY2(told.boxes.isEmpty(), qPrintable(told.texts.join('\n')));
            QCOMPARE(w.heldNoticeCount(), 0);
            QCOMPARE(countLines(w, QStringLiteral("未显示对话框: [光谱仪连接中断] 检测到光谱仪通信中断")), 1);
            QVERIFY2(rig.smu.endsWithOutputOff(), qPrintable(rig.smu.received().join(QLatin1Char('\n'))));
            const QString left = rig.closeWindow();
            QVERIFY2(left.isEmpty(), qPrintable(left));
            return;
        }

        // The box, from the event loop once the run has ended.
        QVERIFY(SignalWait::waitUntil([&] { return !told.titled(QStringLiteral("光谱仪连接中断")).isEmpty(); }, 5000));
        SignalWait::waitMs(200);
        const QString off = batch ? QStringLiteral("off relays=0") : QStringLiteral("off");
        QCOMPARE(told.titled(QStringLiteral("光谱仪连接中断")),
                 QStringList{QStringLiteral("光谱仪连接中断|%1|after").arg(off)});
        // The run's own time-out box (the comparison tells its time-out in
        // its result) came with the output off, before the loss's box.
        if (!comparison) {
            QCOMPARE(told.titled(QStringLiteral("time-out")).size(), 1);
            QVERIFY2(told.titled(QStringLiteral("time-out")).first().startsWith(QStringLiteral("time-out|%1|").arg(off)),
                     qPrintable(told.boxes.join('\n')));
            QVERIFY(told.boxes.indexOf(told.titled(QStringLiteral("time-out")).first())
                    < told.boxes.indexOf(told.titled(QStringLiteral("光谱仪连接中断")).first()));
        }
        // No box at all while the output was on.
        for (const QString &box : std::as_const(told.boxes))
            QVERIFY2(box.section(QLatin1Char('|'), 1, 1).startsWith(QStringLiteral("off")), qPrintable(told.texts.join('\n')));
        QCOMPARE(w.heldNoticeCount(), 0);
        QVERIFY(child<QToolButton>(eqe, QStringLiteral("toolButtonScanContinue_2"))->isEnabled());

        QVERIFY2(rig.smu.endsWithOutputOff(), qPrintable(rig.smu.received().join(QLatin1Char('\n'))));
        if (batch)
            QCOMPARE(rig.box->relays(), 0);
        const QString left = rig.closeWindow();
        QVERIFY2(left.isEmpty(), qPrintable(left));
    }

    // A relay batch keeps the window's measure buttons from its start to its
    // closing: through each channel's run, and also between the channels,
    // while the output-off is confirmed, the relays are opened and read back
    // and the next relay is selected (waits of up to 3 s each), so live
    // acquisition cannot be started in the middle of the batch; live
    // acquisition that ends by itself meanwhile (its maximum count, a
    // spectrometer that drops out, which also ends the batch) does not give
    // them back. Looked at on every turn of the event loop the batch runs in.
    void relayBatchKeepsTheMeasureButtonsLocked_data()
    {
        QTest::addColumn<QString>("acquisition");
        QTest::addColumn<bool>("clicked");   // the start button, or the batch called
        QTest::newRow("start button, acquisition idle") << "idle" << true;
        QTest::newRow("start button, continuous acquisition running") << "running" << true;
        QTest::newRow("batch called, acquisition idle") << "idle" << false;
        QTest::newRow("start button, continuous acquisition reaching its maximum count") << "maximum count" << true;
        QTest::newRow("start button, the spectrometer dropping out") << "dropout" << true;
    }
    void relayBatchKeepsTheMeasureButtonsLocked()
    {
        QFETCH(QString, acquisition);
        QFETCH(bool, clicked);
        const bool dropout = acquisition == QLatin1String("dropout");
        prepareAcquisition(acquisition);
        QTemporaryDir experiment;
        QVERIFY(experiment.isValid());
        ScriptedModal modal;
        Rig rig;
        QVERIFY2(rig.start(true, experiment.path()), qPrintable(rig.smu.process->errorString()));
        MainWindow &w = *rig.w;
        SpectrumEQEForm *eqe = rig.eqe;
        rig.fields(QStringLiteral("0"));
        rig.tick({2, 5});
        QVERIFY(startAcquisition(w, acquisition));
        QVERIFY(measureButtonsEnabled(w));

        QToolButton *startButton = child<QToolButton>(eqe, QStringLiteral("toolButtonScanContinue_2"));
        // Every look while the batch runs: a button enabled (either measure
        // button of the window, the page's start button), and where
        // the batch stood (a channel's run, or between its runs at a channel).
        QSet<int> gapsSeen;   // channels seen between runs (after or before their run)
        ButtonWatch watch(w, [&] {
            const int channel = eqe->activeRelayChannel();
            if (!eqe->isRunning())
                gapsSeen.insert(channel);
            if (!measureButtonsEnabled(w) && !startButton->isEnabled())
                return QString();
            return QStringLiteral("%1 channel %2").arg(eqe->isRunning() ? "run" : "gap").arg(channel);
        });

        watch.watching = true;
        if (clicked)
            startButton->click();
        else
            QVERIFY(eqe->runRelayBatchMeasurement());
        watch.watching = false;

        const QStringList lines = logLines(w);
        QVERIFY2(watch.enabled.isEmpty(), qPrintable(watch.enabled.mid(0, 10).join(QLatin1String(", "))));
        if (acquisition == QLatin1String("maximum count") || dropout)
            QVERIFY2(watch.acquisitionIdleSeen, qPrintable(lines.join('\n')));
        if (dropout) {
            // The batch ended early, without a frame to take.
            QVERIFY2(countLines(w, QStringLiteral("设备已离线")) >= 1, qPrintable(lines.join('\n')));
            QVERIFY2(!lines.filter(QStringLiteral("EQE轮测结束：未完成")).isEmpty(), qPrintable(lines.join('\n')));
            QVERIFY(watch.looks > 10);
        } else {
            QVERIFY2(!lines.filter(QStringLiteral("EQE轮测结束：全部通道完成")).isEmpty(), qPrintable(lines.join('\n')));
            QVERIFY(watch.looks > 100);
            // The gaps were looked at: the first channel's closing steps, the
            // second's selection.
            QVERIFY2(gapsSeen.contains(2) && gapsSeen.contains(5) && gapsSeen.contains(0),
                     qPrintable(QStringLiteral("%1 looks").arg(watch.looks)));
            QCOMPARE(rig.dataFiles(experiment.path()).filter(QRegularExpression(QStringLiteral("\\d\\.csv$"))).size(),
                     2);
        }
        // Given back at the batch's end.
        QVERIFY(startButton->isEnabled());
        QVERIFY(button(w, QStringLiteral("toolButtonMeasure"))->isEnabled());
        QVERIFY(button(w, QStringLiteral("toolButtonMeasureSingle"))->isEnabled());
        QVERIFY(endAcquisition(w));

        QCOMPARE(rig.box->relays(), 0);
        QCOMPARE(rig.box->loggedRelays(), 0);
        QVERIFY2(rig.smu.endsWithOutputOff(), qPrintable(rig.smu.received().join(QLatin1Char('\n'))));
        const QString left = rig.closeWindow();
        QVERIFY2(left.isEmpty(), qPrintable(left));
    }

    // A life test keeps the window's measure buttons locked from its start
    // to its stop, whatever live acquisition beside it does: running on,
    // reaching its maximum count, or losing its spectrometer (which also ends
    // the life test, its frame request refused). Looked at on every turn of
    // the event loop while the run runs; given back when it has stopped.
    void lifeTestKeepsTheMeasureButtonsLocked_data()
    {
        QTest::addColumn<QString>("acquisition");
        QTest::newRow("continuous acquisition running") << "running";
        QTest::newRow("continuous acquisition reaching its maximum count") << "maximum count";
        QTest::newRow("the spectrometer dropping out") << "dropout";
    }
    void lifeTestKeepsTheMeasureButtonsLocked()
    {
        QFETCH(QString, acquisition);
        prepareAcquisition(acquisition);
        QTemporaryDir experiment;
        QVERIFY(experiment.isValid());
        ScriptedModal modal;
        Rig rig;
        QVERIFY2(rig.start(false, experiment.path()), qPrintable(rig.smu.process->errorString()));
        MainWindow &w = *rig.w;
        LEDLifeTestForm *life = w.pages().value(QStringLiteral("LED寿命")).ledLifeTestForm;
        QVERIFY(life);
        LifeWindowDriver::setUpRun(life);
        LifeTestRun *run = life->run();
        // A frame that never comes ends the run within seconds.
        run->setWaitMs(3000);
        QVERIFY(startAcquisition(w, acquisition));
        QVERIFY(measureButtonsEnabled(w));

        ButtonWatch watch(w, [&] {
            if (!run->isRunning() || !measureButtonsEnabled(w))
                return QString();
            return QStringLiteral("sample %1").arg(LifeWindowDriver::samples(run));
        });
        QSignalSpy stopped(run, &LifeTestRun::stopped);
        watch.watching = true;
        child<QToolButton>(life, QStringLiteral("toolButtonStartTest"))->click();
        QVERIFY(run->isRunning());
        if (acquisition == QLatin1String("dropout")) {
            QVERIFY(SignalWait::waitUntil([&] { return stopped.count() == 1; }, 30000));
        } else {
            // Live acquisition has ended by itself (or runs on), and the
            // run takes two samples more.
            QVERIFY(SignalWait::waitUntil(
                [&] { return acquisition != QLatin1String("maximum count") || watch.acquisitionIdleSeen; }, 15000));
            const int from = LifeWindowDriver::samples(run);
            QVERIFY(SignalWait::waitUntil([&] { return LifeWindowDriver::samples(run) >= from + 2; }, 15000));
            QVERIFY(run->isRunning());
            child<QToolButton>(life, QStringLiteral("toolButtonStopTest"))->click();
        }
        watch.watching = false;
        LifeWindowDriver::closeSaveDialogs();

        const QStringList lines = logLines(w);
        QCOMPARE(stopped.count(), 1);
        QVERIFY(!run->isRunning());
        QVERIFY2(watch.enabled.isEmpty(), qPrintable(watch.enabled.mid(0, 10).join(QLatin1String(", "))));
        QVERIFY(watch.looks > 10);
        if (acquisition != QLatin1String("running"))
            QVERIFY2(watch.acquisitionIdleSeen, qPrintable(lines.join('\n')));
        if (acquisition == QLatin1String("dropout"))
            QVERIFY2(countLines(w, QStringLiteral("设备已离线")) >= 1, qPrintable(lines.join('\n')));
        // Given back at the run's end.
        QVERIFY(button(w, QStringLiteral("toolButtonMeasure"))->isEnabled());
        QVERIFY(button(w, QStringLiteral("toolButtonMeasureSingle"))->isEnabled());
        QVERIFY(endAcquisition(w));

        QVERIFY(rig.smu.switchOns() > 0);
        QVERIFY2(rig.smu.endsWithOutputOff(), qPrintable(rig.smu.received().join(QLatin1Char('\n'))));
        const QString left = rig.closeWindow();
        QVERIFY2(left.isEmpty(), qPrintable(left));
    }

    // A life test whose spectrometer is lost while the run's frame is out
    // (the device reports the read failed: a simulated spectrometer that
    // drops out, or the window told so directly) waits for that frame with
    // the output on until its frame wait ends, then stops: output off and
    // read back, measure buttons given back. The box "光谱仪连接中断" comes
    // only then, once.
    void lifeTestLostSpectrometerBoxWaitsForTheOutputOff_data()
    {
        QTest::addColumn<bool>("dropout");
        QTest::newRow("the spectrometer dropping out at the run's third frame") << true;
        QTest::newRow("the spectrometer lost while the run's second frame is out") << false;
    }
    void lifeTestLostSpectrometerBoxWaitsForTheOutputOff()
    {
        QFETCH(bool, dropout);
        // Its reads fail from the third on: the window's first two are the
        // run's first two frames.
        if (dropout)
            simulate({.veltrix = "1", .faults = "get_full_spectrum_data=status:-5@3+"});
        QTemporaryDir experiment;
        QVERIFY(experiment.isValid());
        ScriptedModal modal;
        Rig rig;
        LifeTestRun *run = nullptr;
        ToldBoxes told(modal, [&] { return outputAsTold(rig.smu); }, [&] { return run && !run->isRunning(); });
        QVERIFY2(rig.start(false, experiment.path()), qPrintable(rig.smu.process->errorString()));
        MainWindow &w = *rig.w;
        LEDLifeTestForm *life = w.pages().value(QStringLiteral("LED寿命")).ledLifeTestForm;
        QVERIFY(life);
        LifeWindowDriver::setUpRun(life);
        run = life->run();
        // A frame that never comes ends the run within seconds.
        run->setWaitMs(3000);
        // Lost once the run's second frame has been asked for (a frame takes
        // half a second).
        QTimer poll;
        quint64 firstFrame = 0;
        bool lost = false;
        if (!dropout) {
            QVERIFY(w.setActiveIntegrationTime(500));
            poll.setInterval(1);
            QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
                const quint64 id = w.lastSpectrumRequestId();
                if (!run->isRunning() || id == 0)
                    return;
                if (firstFrame == 0)
                    firstFrame = id;
                if (id == firstFrame)
                    return;
                poll.stop();
                lost = true;
                loseSpectrometer(w);
            });
            poll.start();
        }
        QSignalSpy stopped(run, &LifeTestRun::stopped);
        child<QToolButton>(life, QStringLiteral("toolButtonStartTest"))->click();
        QVERIFY(run->isRunning());
        QVERIFY(SignalWait::waitUntil([&] { return stopped.count() == 1; }, 30000));
        QVERIFY(dropout || lost);
        QVERIFY(!run->isRunning());
        QCOMPARE(LifeWindowDriver::samples(run), dropout ? 2 : 1);
        const QStringList lines = logLines(w);
        QCOMPARE(countLines(w, QStringLiteral("[VX000001]设备已离线")), 1);
        QVERIFY2(!lines.filter(QStringLiteral("光谱采集超时，寿命测量已安全停止")).isEmpty(), qPrintable(lines.join('\n')));

        // The box, from the event loop once the run has stopped.
        QVERIFY(SignalWait::waitUntil([&] { return !told.titled(QStringLiteral("光谱仪连接中断")).isEmpty(); }, 5000));
        SignalWait::waitMs(200);
        LifeWindowDriver::closeSaveDialogs();
        QCOMPARE(told.titled(QStringLiteral("光谱仪连接中断")), QStringList{QStringLiteral("光谱仪连接中断|off|after")});
        QVERIFY(measureButtonsEnabled(w));
        QCOMPARE(w.heldNoticeCount(), 0);

        QVERIFY(rig.smu.switchOns() > 0);
        QVERIFY2(rig.smu.endsWithOutputOff(), qPrintable(rig.smu.received().join(QLatin1Char('\n'))));
        const QString left = rig.closeWindow();
        QVERIFY2(left.isEmpty(), qPrintable(left));
    }
};

ORV_TEST_MAIN(TestEqeWindowRuns)
#include "tst_eqewindowruns.moc"
