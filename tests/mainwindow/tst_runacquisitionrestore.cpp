#include "app/AppPaths.h"
#include "eqe/SpectrumEQEForm.h"
#include "lifetest/LEDLifeTestForm.h"
#include "mainwindow/MainWindow.h"
#include "probe/ProbeDeviceForm.h"
#include "sourcemeter/SourceMeterForm.h"
#include "tests/lifetest/LifeWindowDriver.h"
#include "tests/probe/RelayBoxProcess.h"
#include "tests/sourcemeter/SmuSimFixture.h"
#include "tests/support/MainWindowFixture.h"
#include "tests/support/ScriptedModal.h"
#include "tests/support/SignalWait.h"
#include "tests/support/TestMain.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>

#include <dlfcn.h>

#include <memory>

// The main window's acquisition after a run of the EQE or the life-test
// page, with the real window and its acquisition loop over the simulated
// spectrometer, the simulated Keithley 2450 behind the window's own
// source-meter panel (found by the automatic connection) and, for the relay
// batch, the simulated relay box behind the window's probe panel. The pages
// take their frames as requests of their own while continuous acquisition
// goes on; whichever way a run ends, continuous acquisition that ran when it
// began still runs after it ("停止", the count moving), and acquisition that
// was idle stays idle. Every run ends with the simulators' logs showing the
// output and the relays off.
namespace {

using namespace MainWindowFixture;

const QString kSerial = QStringLiteral("VX000001");





QString measureText(MainWindow &w)
{
    return button(w, QStringLiteral("toolButtonMeasure"))->text();
}

// Continuous acquisition runs: "停止" on the button and frames counted.
bool acquisitionRuns(MainWindow &w, int frames = 3)
{
    if (measureText(w) != QStringLiteral("停止") || idle(w)
        || w.acquisitionMode() != SpectrumCommon::MM_CONTINUE)
        return false;
    const int from = w.measureCount();
    return SignalWait::waitUntil([&] { return w.measureCount() >= from + frames; }, 10000);
}

} // namespace

class TestRunAcquisitionRestore : public QObject
{
    Q_OBJECT

    QTemporaryDir m_experiment;

private slots:
    void initTestCase()
    {
        registerSpectrumMetaTypes();
        qputenv("ORVANTA_PORTS_CONFIG", "/nonexistent/ports.ini");
        QVERIFY(m_experiment.isValid());
    }
    void init()
    {
        freshInstruments();
    }
    void cleanup()
    {
        LifeWindowDriver::closeSaveDialogs();
        setLight(kSerial, "lamp");
    }

    void acquisitionAfterARun_data()
    {
        QTest::addColumn<QString>("run");
        QTest::addColumn<bool>("acquiring");
        QTest::newRow("EQE continuous run") << "eqe continuous" << true;
        QTest::newRow("EQE single point") << "eqe single" << true;
        QTest::newRow("EQE relay batch") << "eqe batch" << true;
        QTest::newRow("EQE automatic comparison") << "eqe comparison" << true;
        QTest::newRow("life test, stop button") << "life stop" << true;
        QTest::newRow("life test, stop rule") << "life rule" << true;
        QTest::newRow("life test, failed handshake") << "life handshake" << true;
        QTest::newRow("EQE continuous run, acquisition idle") << "eqe continuous" << false;
        QTest::newRow("life test, stop button, acquisition idle") << "life stop" << false;
    }
    void acquisitionAfterARun()
    {
        QFETCH(QString, run);
        QFETCH(bool, acquiring);
        const bool batch = run == QLatin1String("eqe batch");
        SmuSim smu(QStringLiteral("2450"), {}, {QStringLiteral("dut=resistor:100")});
        QVERIFY2(smu.start(), qPrintable(smu.process->errorString()));
        std::unique_ptr<RelayBoxProcess> box;
        if (batch) {
            box = std::make_unique<RelayBoxProcess>();
            QVERIFY2(box->start(), qPrintable(box->errorString()));
            QSettings ini(probeSettingsFile(), QSettings::IniFormat);
            ini.setValue(QStringLiteral("Probe/SerialPort"), box->comName());
        }
        ScriptedModal modal;
        auto w = bringUp();
        QCOMPARE(w->currentSerialNumber(), kSerial);
        SourceMeterForm *panel = w->sourceMeterForm();
        QVERIFY(SignalWait::waitUntil([&] { return panel->isSourceMeterConnected(); }, 20000));
        if (batch)
            QVERIFY(SignalWait::waitUntil([&] { return w->probeDeviceForm()->isProbeConnected(); }, 5000));
        w->setCurrentProject(QStringLiteral("restore"), m_experiment.path());
        // Coefficients that fit the spectrometer: optical power to work with.
        QMap<double, double> coefficients;
        for (double nm : w->activeDeviceInfo()->wavelengths)
            coefficients.insert(nm, 1.0);
        w->onRadiometricCalibrationChanged(kSerial, coefficients);
        QVERIFY(w->hasRadiometricCalibration());
        if (run == QLatin1String("life rule")) {
            // A dark of its own, so that the light going out brings the
            // optical power down to nothing.
            QVERIFY(setLight(kSerial, "dark"));
            button(*w, QStringLiteral("toolButtonMeasureDark"))->click();
            QCOMPARE(w->devices().value(kSerial).darkStatus, QStringLiteral("已采集"));
            QVERIFY(setLight(kSerial, "lamp"));
        }

        if (acquiring) {
            w->clickMeasureButton();
            QVERIFY(acquisitionRuns(*w));
        } else {
            QCOMPARE(measureText(*w), QStringLiteral("开始"));
        }
        const int switchOns = smu.switchOns();

        if (run.startsWith(QLatin1String("eqe"))) {
            SpectrumEQEForm *eqe = w->eqeForm();
            QVERIFY(eqe);
            // One point at 0.5 V: 5 mA through the simulated 100 ohm.
            for (const auto &[name, text] : {std::pair{"lineEditStartVoltage", "0.5"}, {"lineEditEndVoltage", "0.5"},
                                             {"lineEditStepVoltage", "0.1"}, {"lineEditSMUStableTime", "0"},
                                             {"lineEditArea", "4"}})
                child<QLineEdit>(eqe, QLatin1String(name))->setText(QLatin1String(text));
            if (run == QLatin1String("eqe continuous")) {
                QVERIFY(eqe->startContinuousMeasurement());
            } else if (run == QLatin1String("eqe single")) {
                QVERIFY(eqe->runSingleMeasurement());
            } else if (batch) {
                child<QCheckBox>(eqe, QStringLiteral("EqeRelayChannel2"))->setChecked(true);
                QVERIFY(eqe->runRelayBatchMeasurement());
            } else {
                QSignalSpy finished(eqe, &SpectrumEQEForm::eqePeakCompareAutoTestFinished);
                QVERIFY(eqe->startEqePeakCompareAutoTest(0));
                QVERIFY(finished.wait(30000));
                QVERIFY2(finished.first().at(0).toBool(), qPrintable(finished.first().at(3).toString()));
            }
            QVERIFY(!eqe->isRunning());
        } else {
            LEDLifeTestForm *life = w->pages().value(QStringLiteral("LED寿命")).ledLifeTestForm;
            QVERIFY(life);
            LifeWindowDriver::setUpRun(life);
            LifeTestRun *lifeRun = life->run();
            const auto samples = [lifeRun] { return LifeWindowDriver::samples(lifeRun); };
            QSignalSpy stopped(lifeRun, &LifeTestRun::stopped);
            child<QToolButton>(life, QStringLiteral("toolButtonStartTest"))->click();
            QVERIFY(lifeRun->isRunning());
            if (run == QLatin1String("life stop")) {
                QVERIFY(SignalWait::waitUntil([&] { return samples() >= 3; }, 15000));
                child<QToolButton>(life, QStringLiteral("toolButtonStopTest"))->click();
            } else if (run == QLatin1String("life rule")) {
                QVERIFY(SignalWait::waitUntil([&] { return samples() >= 2; }, 15000));
                QVERIFY(setLight(kSerial, "dark"));
            } else {
                QVERIFY(SignalWait::waitUntil([&] { return samples() >= 1; }, 15000));
                // The next reading goes unanswered, its fallback too.
                QVERIFY(smu.process->addFault(QStringLiteral("silence@1 :READ?*")));
                QVERIFY(smu.process->addFault(QStringLiteral("silence@1 :MEAS:CURR?*")));
            }
            QVERIFY(SignalWait::waitUntil([&] { return stopped.count() == 1; }, 30000));
            QVERIFY(!lifeRun->isRunning());
            const QStringList lines = logLines(*w);
            if (run == QLatin1String("life rule"))
                QVERIFY2(!lines.filter(QStringLiteral("总功率 已降至 T70")).isEmpty(), qPrintable(lines.join('\n')));
            else if (run == QLatin1String("life handshake"))
                QVERIFY2(!lines.filter(QStringLiteral("源表通信超时，寿命测量已安全停止")).isEmpty(),
                         qPrintable(lines.join('\n')));
        }
        // The run had the output on, and it is off.
        QVERIFY(smu.switchOns() > switchOns);
        QVERIFY2(smu.endsWithOutputOff(), qPrintable(smu.received().join(QLatin1Char('\n'))));

        QVERIFY(button(*w, QStringLiteral("toolButtonMeasure"))->isEnabled());
        QVERIFY(button(*w, QStringLiteral("toolButtonMeasureSingle"))->isEnabled());
        QCOMPARE(w->acquisitionMode(), int(SpectrumCommon::MM_CONTINUE));
        if (acquiring) {
            QVERIFY2(acquisitionRuns(*w), qPrintable(measureText(*w)));
            // The window as the operator finds it after the run.
            if (const QString dir = qEnvironmentVariable("ORVANTA_SCREENSHOT_DIR"); !dir.isEmpty())
                QVERIFY(w->grab().save(QDir(dir).filePath(
                    QStringLiteral("after-%1.png").arg(QString::fromUtf8(QTest::currentDataTag()).replace(' ', '_')))));
            w->clickMeasureButton();
            QVERIFY(SignalWait::waitUntil([&] { return idle(*w); }, 10000));
        } else {
            // A frame the run asked for may still come; nothing more is asked.
            const quint64 lastRequest = w->lastSpectrumRequestId();
            SignalWait::waitMs(1000);
            QVERIFY(idle(*w));
            QCOMPARE(measureText(*w), QStringLiteral("开始"));
            QCOMPARE(w->lastSpectrumRequestId(), lastRequest);
        }
        QCOMPARE(measureText(*w), QStringLiteral("开始"));
        if (box)
            QCOMPARE(box->loggedRelays(), 0);
        w.reset();
        QVERIFY2(smu.endsWithOutputOff(), qPrintable(smu.received().join(QLatin1Char('\n'))));
    }
};

ORV_TEST_MAIN(TestRunAcquisitionRestore)
#include "tst_runacquisitionrestore.moc"
