#include "eqe/EqeEvaluation.h"
#include "eqe/SpectrumEQEForm.h"
#include "mainwindow/MainWindow.h"
#include "processing/SpectrumMath.h"
#include "processing/calibration/RadiometricCalibrationForm.h"
#include "tests/eqe/EqeDriverService.h"
#include "tests/eqe/EqePageDriver.h"
#include "tests/sourcemeter/SmuSimFixture.h"
#include "tests/support/ScriptedModal.h"
#include "tests/support/SignalWait.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"
#include "tests/support/VirtualBench.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>

#include <QScopeGuard>

#include <cmath>
#include <memory>

// EQE and lifetime of the virtual bench's device, measured end to end as an
// operator would: the real main window over the simulated driver library,
// whose spectrometer sees the bench. First a radiometric calibration against
// the simulated standard lamp on the calibration page; then the device at
// currents from 1 % to 100 % of the largest, each point evaluated from the
// window's processed frame as an EQE run evaluates it; last the device
// driven at one current with its ageing accelerated until its light has
// halved. Every figure is compared with the bench's truth.
namespace {

const QString kSerial = QStringLiteral("BENCH01");
// The calibration sees the 3000 K lamp, faint in the blue: long exposures.
constexpr double kCalibrationMs = 25.0;
constexpr int kCalibrationAveraging = 64;
// The device at its largest current stays well below full scale.
constexpr double kMeasureMs = 5.0;
constexpr int kMeasureAveraging = 32;
constexpr double kWindowStartNm = 430.0;
constexpr double kWindowEndNm = 640.0;
constexpr double kLargestCurrentA = 10e-3;
constexpr double kTolerance = 0.02;

QToolButton *button(QWidget &w, const char *name)
{
    return w.findChild<QToolButton *>(QLatin1String(name));
}

// One single frame through the window, as the pages receive it processed.
bool takeFrame(MainWindow &w, SpectrumCommon::device_info *frame)
{
    QSignalSpy processed(&w, &MainWindow::updateData);
    w.clickMeasureSingleButton();
    if (!SignalWait::waitUntil(
            [&] { return processed.count() >= 1 && w.measureStatusValue() == SpectrumCommon::MS_IDLE; }, 15000))
        return false;
    *frame = processed.last().at(0).value<SpectrumCommon::device_info>();
    return true;
}

int pixelOf(const SpectrumCommon::device_info &frame, double nm)
{
    return nearestWavelengthIndex(frame.wavelengths.constData(), int(frame.wavelengths.size()), nm);
}

// The point as an EQE run evaluates it from the frame and the current.
EqePointEvaluation evaluatePoint(const SpectrumCommon::device_info &frame, double amps,
                                 const simbench::BenchParameters &bench)
{
    EqePointInput in;
    in.wavelengths = frame.wavelengths;
    in.opticalPower = frame.power_data;
    in.luminousEfficiency = frame.luminous_efficiency;
    in.darkCorrectedCounts = frame.scope_dark_data;
    in.windowStartIndex = pixelOf(frame, kWindowStartNm);
    in.windowEndIndex = pixelOf(frame, kWindowEndNm);
    in.emittingAreaMm2 = bench.areaMm2;
    in.currentmA = amps * 1000.0;
    // What reaches the spectrometer of what the device emits.
    in.opticalCorrectionFactor = 1.0 / bench.collection;
    return evaluateEqePoint(in);
}

double deviation(double measured, double truth)
{
    return std::abs(measured / truth - 1.0);
}

} // namespace

class TestEqeVirtualBench : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        qputenv("ORVANTA_SIM_VELTRIX_DEVICES", kSerial.toLatin1() + ":VX-2048");
        qunsetenv("ORVANTA_SIM_VELTRIX_FAULTS");
        // A warm detector: its dark grows by 4 counts per ms of exposure, so
        // a dark is good only for the integration time it was taken at.
        QVERIFY(m_config.isValid());
        const QString config = m_config.filePath(QStringLiteral("veltrix.ini"));
        writeTestFile(config, "[Device1]\nDarkCurrentPerMs=4\n");
        qputenv("ORVANTA_SIM_VELTRIX_CONFIG", QFile::encodeName(config));
        simbench::BenchParameters parameters;
        parameters.collection = 0.8; // a fibre that sees most of the light
        m_bench = std::make_unique<VirtualBench>(parameters);
        QVERIFY2(m_bench->isValid(), qPrintable(m_bench->errorString()));
        QVERIFY(!m_bench->luminousTable().empty());

        m_window = std::make_unique<MainWindow>();
        m_window->initDevice(nullptr, nullptr);
        QCOMPARE(m_window->currentSerialNumber(), kSerial);
    }

    void cleanupTestCase()
    {
        m_window.reset();
        m_bench.reset();
    }

    // The calibration page against the standard lamp: dark with the lamp
    // off, S0 with it on, coefficients saved and given to the spectrometer.
    void calibrateAgainstTheStandardLamp()
    {
        MainWindow &w = *m_window;
        w.onIntegrationTimeChanged(kSerial, kCalibrationMs);
        w.onAveragingTimeChanged(kSerial, kCalibrationAveraging);
        button(w, "toolButtonRadiometricCalibration")->click();
        auto *page = w.findChild<RadiometricCalibrationForm *>();
        QVERIFY(page);
        m_modal.answerPath(QCoreApplication::applicationDirPath() + QStringLiteral("/lamps/standard_lamp_3000K.txt"));
        button(*page, "toolButtonRadiometricCalibrationImportLampFile")->click();
        QCOMPARE(page->lampTable().size(), 71);

        SpectrumCommon::device_info frame;
        m_bench->setLamp(false);
        QVERIFY(takeFrame(w, &frame));
        button(*page, "toolButtonRadiometricCalibrationDark")->click();
        m_bench->setLamp(true);
        QVERIFY(takeFrame(w, &frame));
        button(*page, "toolButtonRadiometricCalibrationSaveS0")->click();
        button(*page, "toolButtonRadiometricCalibrationMake")->click();
        QVERIFY2(w.runtimeLogView()->toPlainText().contains(QStringLiteral("辐射校准已完成")),
                 qPrintable(w.runtimeLogView()->toPlainText()));
        button(*page, "toolButtonRadiometricCalibrationSave")->click();
        QVERIFY(w.hasRadiometricCalibration());
        m_bench->setLamp(false);

        // The dark of the device's measurements, at their exposure.
        w.onIntegrationTimeChanged(kSerial, kMeasureMs);
        w.onAveragingTimeChanged(kSerial, kMeasureAveraging);
        button(w, "toolButtonMeasureDark")->click();
        QCOMPARE(w.devices().value(kSerial).darkStatus, QStringLiteral("已采集"));
        QCOMPARE(m_modal.count(ModalUi::Kind::Warning), 0);
    }

    // From 1 % to 100 % of the largest current, every point's EQE,
    // luminance and current density within 2 % of the truth.
    void eqeOfTheDeviceAgreesWithTheTruth()
    {
        QVERIFY(m_window->hasRadiometricCalibration());
        const simbench::BenchParameters parameters = m_bench->parameters();
        for (double fraction : {0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1.0}) {
            const double amps = fraction * kLargestCurrentA;
            m_bench->drive(amps);
            SpectrumCommon::device_info frame;
            QVERIFY(takeFrame(*m_window, &frame));
            QCOMPARE(frame.power_data.size(), frame.wavelengths.size());
            const EqePointEvaluation point = evaluatePoint(frame, amps, parameters);
            const simbench::BenchTruth truth = m_bench->truthAt(amps);
            qInfo("%6.2f mA: EQE %.4f %% (truth %.4f), L %.2f cd/m2 (truth %.2f), J %.3f mA/cm2 (truth %.3f), "
                  "peak %.0f counts",
                  amps * 1e3, point.metrics.eqePercent, truth.eqePercent, point.metrics.luminance, truth.luminance,
                  point.metrics.currentDensity, truth.currentDensity, point.peakCounts);
            QVERIFY2(point.peakCounts < 65535 - 1000 - 1000, "the device's light must not saturate the detector");
            QVERIFY2(deviation(point.metrics.eqePercent, truth.eqePercent) < kTolerance,
                     qPrintable(QStringLiteral("EQE at %1 mA").arg(amps * 1e3)));
            QVERIFY2(deviation(point.metrics.luminance, truth.luminance) < kTolerance,
                     qPrintable(QStringLiteral("luminance at %1 mA").arg(amps * 1e3)));
            QVERIFY2(deviation(point.metrics.currentDensity, truth.currentDensity) < kTolerance,
                     qPrintable(QStringLiteral("current density at %1 mA").arg(amps * 1e3)));
            QVERIFY2(deviation(point.metrics.radiantFlux, truth.radiantFlux) < kTolerance,
                     qPrintable(QStringLiteral("radiant flux at %1 mA").arg(amps * 1e3)));
        }
        // The spectrum page as the operator sees it at the largest current.
        if (const QString dir = qEnvironmentVariable("ORVANTA_SCREENSHOT_DIR"); !dir.isEmpty()) {
            button(*m_window, "toolButtonSpectrum")->click();
            m_window->resize(1400, 900);
            button(*m_window, "toolButtonPower")->click();
            SpectrumCommon::device_info frame;
            QVERIFY(takeFrame(*m_window, &frame));
            button(*m_window, "toolButtonScaleDefault")->click();
            SignalWait::waitMs(300);
            QVERIFY(m_window->grab().save(QDir(dir).filePath(QStringLiteral("virtual-bench-10mA.png"))));
        }
        m_bench->drive(0);
    }

    // An EQE sweep of the page, the device driven by the simulated source
    // meter that the bench is coupled to, with integration rows that
    // lengthen the exposure of its weakest points: each point is corrected
    // with a dark taken at its own integration time (with the source output
    // confirmed off before the sweep), and every EQE lies within 2 % of the
    // truth, at the long exposure as at the operator's.
    void variableIntegrationSweepAgreesWithTheTruth()
    {
        MainWindow &w = *m_window;
        QVERIFY(w.hasRadiometricCalibration());
        SpectrumEQEForm *page = w.eqeForm();
        QVERIFY(page);
        QTemporaryDir experiment;
        w.setCurrentProject(QStringLiteral("bench"), experiment.path());
        SmuSim sim(QStringLiteral("2450"));
        QVERIFY(sim.start());
        SourceMeterOperation driver(QStringLiteral("SourceMeterForm"));
        QString error;
        QVERIFY2(sim.connectDriver(driver, &error), qPrintable(error));
        EqeDriverService service(&driver);
        service.sourceMode = 1;   // a current source, in mA
        page->setSourceMeterService(&service);
        const auto restore = qScopeGuard([page] { page->setSourceMeterService(nullptr); });
        QSignalSpy log(page, &SpectrumEQEForm::logMessage);

        const simbench::BenchParameters parameters = m_bench->parameters();
        page->setOpticalCorrectionFactor(1.0 / parameters.collection);
        const auto field = [page](const char *name, const QString &text) {
            page->findChild<QLineEdit *>(QLatin1String(name))->setText(text);
        };
        field("lineEditArea", QString::number(parameters.areaMm2));
        field("lineEditSMUStableTime", QStringLiteral("0"));
        field("lineEditIrraThreshold", QStringLiteral("0"));
        field("lineEditStartWavelength", QString::number(kWindowStartNm));
        field("lineEditEndWavelength", QString::number(kWindowEndNm));
        QVERIFY(page->applyWavelengthWindow(false, true));
        field("lineEditStartVoltage", QStringLiteral("0.2"));
        field("lineEditEndVoltage", QStringLiteral("1"));
        field("lineEditStepVoltage", QStringLiteral("0.4"));
        // 0.2 and 0.6 mA at 40 ms; 1 mA at the operator's 5 ms.
        driveMoreSettings(*page, [](QDialog *dialog) {
            dialog->findChild<QGroupBox *>()->setChecked(true);
            fillRows(dialog->findChild<QTableWidget *>(), {{"0.2", "0.6", "40"}});
            dialogButton(dialog, QDialogButtonBox::Ok)->click();
        });
        QVERIFY(page->variableIntegrationEnabled());
        QCOMPARE(w.activeDeviceInfo()->integration_time, kMeasureMs);

        QVERIFY(page->startContinuousMeasurement());
        QVERIFY2(sim.endsWithOutputOff(), qPrintable(sim.received().join(QLatin1Char('\n'))));
        QStringList lines;
        for (const QList<QVariant> &entry : std::as_const(log))
            lines << entry.at(2).toString();
        QCOMPARE(lines.filter(QStringLiteral("变积分时间:已在源表输出关闭时采集 40 ms 暗背景")).size(), 1);
        QCOMPARE(w.activeDeviceInfo()->integration_time, kMeasureMs);

        const QAbstractItemModel *table = page->findChild<QTableView *>(QStringLiteral("tableViewEQERecords"))->model();
        QCOMPARE(table->rowCount(), 3);
        for (int row = 0; row < table->rowCount(); ++row) {
            const double milliamps = table->index(row, 6).data().toString().toDouble();
            const double eqe = table->index(row, 13).data().toString().toDouble();
            const simbench::BenchTruth truth = m_bench->truthAt(milliamps * 1e-3);
            qInfo("%6.3f mA: EQE %.4f %% (truth %.4f)", milliamps, eqe, truth.eqePercent);
            QVERIFY2(deviation(eqe, truth.eqePercent) < kTolerance,
                     qPrintable(QStringLiteral("EQE at %1 mA: %2 against %3").arg(milliamps).arg(eqe).arg(truth.eqePercent)));
        }
    }

    // Driven at one current with its ageing accelerated, the device's light
    // halves after the bench's LT50, seen within one sampling interval; every
    // sample's luminance on the way follows the ageing law.
    void lifetimeOfTheDeviceAgreesWithTheTruth()
    {
        QVERIFY(m_window->hasRadiometricCalibration());
        const double amps = 5e-3;
        constexpr double kLt50Seconds = 6.0;
        // The acceleration that makes the LT50 at this current six seconds.
        const double realTime = m_bench->parameters().acceleration;
        m_bench->resetAge();
        QVERIFY(m_bench->setAcceleration(1.0));
        QVERIFY(m_bench->setAcceleration(m_bench->lifetimeSeconds(0.5, amps) / kLt50Seconds));
        const simbench::BenchParameters parameters = m_bench->parameters();

        QElapsedTimer clock;
        m_bench->drive(amps);
        clock.start();
        double firstLuminance = 0;
        double firstSeconds = 0;
        double firstAge = 0;
        double previousSeconds = 0;
        double longestInterval = 0;
        double stopSeconds = -1;
        int samples = 0;
        while (clock.elapsed() < 4 * kLt50Seconds * 1000) {
            // The light only falls, and the frame was exposed somewhere
            // between these two moments: on a loaded machine they can lie
            // far apart, so the sample is held against both.
            const double before = m_bench->truthAt(amps).luminance;
            SpectrumCommon::device_info frame;
            QVERIFY(takeFrame(*m_window, &frame));
            const double seconds = clock.nsecsElapsed() * 1e-9;
            const double after = m_bench->truthAt(amps).luminance;
            const double luminance = evaluatePoint(frame, amps, parameters).metrics.luminance;
            QVERIFY2(luminance <= before * (1 + kTolerance) && luminance >= after * (1 - kTolerance),
                     qPrintable(QStringLiteral("sample %1: %2 cd/m2, truth between %3 and %4")
                                    .arg(samples).arg(luminance).arg(after).arg(before)));
            if (samples++ == 0) {
                firstLuminance = luminance;
                firstSeconds = seconds;
                firstAge = m_bench->snapshot().ageSeconds;
            } else {
                longestInterval = std::max(longestInterval, seconds - previousSeconds);
            }
            previousSeconds = seconds;
            if (luminance <= 0.5 * firstLuminance) {
                stopSeconds = seconds;
                break;
            }
        }
        m_bench->drive(0);
        QVERIFY2(stopSeconds > 0, "the light never halved");
        // From the first sample on, as a life test counts.
        const double lt50 = m_bench->lifetimeSeconds(0.5, amps, firstAge);
        const double measured = stopSeconds - firstSeconds;
        qInfo("LT50: stopped after %.3f s, truth %.3f s, %d samples, longest interval %.3f s", measured, lt50, samples,
              longestInterval);
        QVERIFY(samples > 10);
        QVERIFY2(measured >= lt50 - 0.1 && measured <= lt50 + longestInterval + 0.1,
                 qPrintable(QStringLiteral("%1 s against %2 s").arg(measured).arg(lt50)));
        QVERIFY(m_bench->setAcceleration(realTime));
    }

private:
    ScriptedModal m_modal;
    QTemporaryDir m_config;
    std::unique_ptr<VirtualBench> m_bench;
    std::unique_ptr<MainWindow> m_window;
};

ORV_TEST_MAIN(TestEqeVirtualBench)
#include "tst_eqevirtualbench.moc"
