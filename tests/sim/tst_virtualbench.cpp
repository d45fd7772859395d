/*
 * Checks the bench model's pure functions against their closed forms, then the shared bench
 * through three routes. The functions are currentDensity, benchTruth, the diode pair, the ageing
 * law and parameter parsing, each a function of BenchParameters and a current, so they need no
 * state. A VirtualBench writes its device and lamp state to a file. The orv_bench program, started
 * by runBench, reads and changes the same file. A simulated spectrometer with the "bench" source
 * renders frames from it. spectrometerSeesLampDeviceAndDark unsets ORVANTA_SIM_BENCH at its end,
 * so later code in the same process no longer finds the variable that an earlier VirtualBench set.
 */
#include "sim/BenchModel.h"
#include "sim/BenchState.h"
#include "sim/Radiometry.h"
#include "sim/SimSpectrometer.h"
#include "sim/SpectralSource.h"
#include "tests/support/SignalWait.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TestMain.h"
#include "tests/support/VirtualBench.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <numbers>

#include <signal.h>

using namespace simbench;

// The virtual bench: its device's truth (EQE with droop, spectrum, fluxes,
// luminance, ageing), its state shared across processes through the file
// that ORVANTA_SIM_BENCH names, and what a simulated spectrometer sees of it.
namespace {

// Exact SI values. The product on the next line is h·c in J·m, so dividing it by a wavelength in
// metres gives one photon's energy in joules.
constexpr double kElementaryCharge = 1.602176634e-19;
constexpr double kPlanckTimesLight = 6.62607015e-34 * 2.99792458e8;

// orv_bench is looked for beside the test executable.
QString benchProgram()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/orv_bench");
}

// orv_bench with these arguments on the bench file; its standard output.
QString runBench(const QString &file, const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess p;
    p.start(benchProgram(), QStringList{QStringLiteral("--file"), file} + arguments);
    // Waits up to ten seconds. On timeout the process is killed and reaped before its output is
    // read, so a hung helper cannot outlive the test.
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
    }
    // A crash or kill reports -1, so tests expecting 0 or 2 fail instead of reading a stale code.
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Index of the first pixel whose wavelength is not below nm. The axis must be ascending for
// lower_bound.
size_t pixelNear(const std::vector<double> &axis, double nm)
{
    return static_cast<size_t>(std::lower_bound(axis.begin(), axis.end(), nm) - axis.begin());
}

// With read noise and dark current at zero, a frame minus darkCounts is the light alone, and a
// dark frame equals the offset exactly.
simspectro::SimDeviceConfig quietDevice(const std::string &source)
{
    simspectro::SimDeviceConfig c;
    c.source = source;
    c.readNoiseCounts = 0;
    c.darkCurrentPerMs = 0;
    c.fullScaleCounts = 4000000; // nothing clips: the light is compared as it is
    return c;
}

constexpr int kScans = 255;

// A count of light within seven standard deviations of its shot noise
// (averaged over kScans scans), and half a count of rounding.
bool nearLight(double measured, double expected)
{
    // Example: for 1000 expected counts, sqrt(0.5·1000/255) ≈ 1.40, times 7 is 9.8, plus 0.5 gives
    // a tolerance of about 10.3 counts. The max keeps the root defined for a negative expectation.
    return std::abs(measured - expected) <= 0.5 + 7 * std::sqrt(0.5 * std::max(expected, 0.0) / kScans);
}

} // namespace

class TestVirtualBench : public QObject
{
    Q_OBJECT
private slots:
    // Every row equals 2√x/(1+x) with x = jOverPeak: x = 0.25 gives 0.5/1.25 = 0.8, x = 4 gives
    // 4/5, x = 100 gives 20/101.
    void eqeRisesPeaksAndDroops_data()
    {
        QTest::addColumn<double>("jOverPeak");
        QTest::addColumn<double>("fractionOfMaximum");
        QTest::newRow("no current") << 0.0 << 0.0;
        QTest::newRow("a quarter of the peak's J") << 0.25 << 0.8;
        QTest::newRow("at the peak") << 1.0 << 1.0;
        QTest::newRow("four times the peak's J") << 4.0 << 0.8;
        QTest::newRow("droop at a hundred times") << 100.0 << 20.0 / 101.0;
    }

    void eqeRisesPeaksAndDroops()
    {
        QFETCH(double, jOverPeak);
        QFETCH(double, fractionOfMaximum);
        const BenchParameters p;
        // J is in mA/cm² and area in mm². Dividing by 100 turns mm² into cm², giving mA, and
        // dividing by 1000 gives amps.
        const double amps = jOverPeak * p.eqePeakJ * p.areaMm2 / 100.0 / 1000.0;
        QVERIFY(std::abs(currentDensity(p, amps) - jOverPeak * p.eqePeakJ) < 1e-9);
        const BenchTruth t = benchTruth(p, amps);
        QVERIFY(std::abs(t.eqePercent - fractionOfMaximum * p.eqeMaxPercent) < 1e-9);
        // Photons per electron.
        QVERIFY(std::abs(t.photonFlux - t.eqePercent / 100.0 * amps / kElementaryCharge) <= 1e-9 * t.photonFlux);
        // At zero current the radiant-flux ratio below would be 0/0, so only exact zero is
        // checked.
        if (amps == 0.0) {
            QCOMPARE(t.radiantFlux, 0.0);
            return;
        }
        // A Gaussian band of photons around lambda0 carries on average
        // hc/lambda0 * (1 + (sigma/lambda0)^2) per photon.
        const double sigma = p.fwhmNm / 2.3548200450309493;
        const double perPhoton = kPlanckTimesLight / (p.peakNm * 1e-9) * (1 + std::pow(sigma / p.peakNm, 2));
        // The 1e6 factor means radiantFlux is in microwatts. The 1e-4 tolerance covers the
        // mean-energy approximation.
        QVERIFY2(std::abs(t.radiantFlux / (t.photonFlux * perPhoton * 1e6) - 1) < 1e-4,
                 qPrintable(QString::number(t.radiantFlux)));
        // A flat luminous efficiency of 1: 683 lm per W, over area times pi.
        const LuminousTable flat({{300, 1.0}, {800, 1.0}});
        const BenchTruth lit = benchTruth(p, amps, 0, &flat);
        QVERIFY(std::abs(lit.luminousFlux / (683 * lit.radiantFlux) - 1) < 1e-6);
        // Luminance is luminous flux over area times π, in the units benchTruth uses.
        QVERIFY(std::abs(lit.luminance - lit.luminousFlux / (p.areaMm2 * std::numbers::pi)) < 1e-9 * lit.luminance);
        // Without a luminous table, luminance is NaN rather than zero.
        QVERIFY(std::isnan(t.luminance));
    }

    // The diode with its series resistance, both ways: the voltage the
    // source meter's reading must show at a current, and back.
    void diodeCurrentAndVoltage_data()
    {
        QTest::addColumn<double>("seriesOhms");
        QTest::addColumn<double>("amps");
        QTest::newRow("1 uA, the junction alone") << 20.0 << 1e-6;
        QTest::newRow("1 mA") << 20.0 << 1e-3;
        QTest::newRow("100 mA, the resistance dominates") << 20.0 << 0.1;
        QTest::newRow("no series resistance, 10 mA") << 0.0 << 1e-2;
    }

    void diodeCurrentAndVoltage()
    {
        QFETCH(double, seriesOhms);
        QFETCH(double, amps);
        BenchParameters p;
        p.seriesOhms = seriesOhms;
        // n·k·T/q, the diode's scaled thermal voltage.
        const double nVt = p.ideality * 1.380649e-23 * p.kelvin / kElementaryCharge;
        const double volts = diodeVoltage(p, amps);
        // Shockley's law inverted, plus the ohmic drop I·R. At 100 mA and 20 Ω the drop alone is 2
        // V.
        QVERIFY(std::abs(volts - (nVt * std::log(amps / p.saturationCurrentA + 1) + amps * seriesOhms)) < 1e-12);
        // diodeCurrent must invert diodeVoltage to within 1e-9.
        QVERIFY2(std::abs(diodeCurrent(p, volts) / amps - 1) < 1e-9, qPrintable(QString::number(diodeCurrent(p, volts))));
        // Voltage rises with current, which the inversion needs to have a single answer.
        QVERIFY(diodeVoltage(p, 1.01 * amps) > volts);
        QCOMPARE(benchTruth(p, amps).volts, volts);
        QCOMPARE(diodeVoltage(p, 0), 0.0);
        // A negative voltage gives no current, not a reverse current.
        QCOMPARE(diodeCurrent(p, -1.0), 0.0);
    }

    void greenLuminanceWithThePhotopicTable()
    {
        VirtualBench bench;
        QVERIFY2(bench.isValid(), qPrintable(bench.errorString()));
        QVERIFY(!bench.luminousTable().empty());
        const BenchTruth t = bench.truthAt(5e-3);
        // V is 0.862 at 530 nm and falls either side of 555 nm.
        const double efficacy = t.luminousFlux / t.radiantFlux / 683;
        QVERIFY2(efficacy > 0.75 && efficacy < 0.9, qPrintable(QString::number(efficacy)));
    }

    void ageingLaw_data()
    {
        QTest::addColumn<double>("beta");
        QTest::addColumn<double>("acceleration");
        QTest::addColumn<double>("currentOverReference");
        QTest::newRow("exponential, real time") << 1.0 << 1.0 << 1.0;
        QTest::newRow("exponential, accelerated") << 1.0 << 3600.0 << 1.0;
        QTest::newRow("twice the reference current") << 1.0 << 3600.0 << 2.0;
        QTest::newRow("stretched") << 0.6 << 100.0 << 0.5;
    }

    void ageingLaw()
    {
        QFETCH(double, beta);
        QFETCH(double, acceleration);
        QFETCH(double, currentOverReference);
        BenchParameters p;
        p.lifetimeBeta = beta;
        p.acceleration = acceleration;
        // referenceCurrentmA is in milliamps.
        const double amps = currentOverReference * p.referenceCurrentmA * 1e-3;
        // Ageing speed: acceleration times (I/Iref)^currentExponent. At the reference current it
        // is just the acceleration.
        const double rate = acceleration * std::pow(currentOverReference, p.currentExponent);
        QVERIFY(std::abs(ageingRate(p, amps) / rate - 1) < 1e-12);
        // The lifetime parameter in seconds of device age.
        const double tau = p.lifetimeHours * 3600;
        for (double fraction : {0.7, 0.5}) {
            // Inverts the stretched exponential f = exp(−(t/τ)^β), then divides by the rate to get
            // wall-clock seconds. For β = 1 and f = 0.5 this is τ·ln 2/rate ≈ 0.693·τ/rate.
            const double expected = tau * std::pow(std::log(1 / fraction), 1 / beta) / rate;
            const double lt = lifetimeSeconds(p, fraction, amps);
            QVERIFY(std::abs(lt / expected - 1) < 1e-12);
            // f at that age is the fraction.
            QVERIFY(std::abs(relativeOutput(p, lt * rate) - fraction) < 1e-12);
            // From an older device, down to the fraction of its light then.
            const double from = 0.3 * lt * rate;
            const double more = lifetimeSecondsFrom(p, fraction, amps, from);
            QVERIFY(std::abs(relativeOutput(p, from + more * rate) / relativeOutput(p, from) - fraction) < 1e-12);
            if (beta == 1.0)
                QVERIFY(std::abs(more / lt - 1) < 1e-12); // an exponential forgets its age
        }
        // The light of the aged device, at any current, in proportion.
        const double age = lifetimeSeconds(p, 0.5, amps) * rate;
        QVERIFY(std::abs(benchTruth(p, amps, age).eqePercent / benchTruth(p, amps).eqePercent - 0.5) < 1e-9);
        // Without current nothing ages.
        QCOMPARE(ageingRate(p, 0), 0.0);
        QVERIFY(std::isinf(lifetimeSeconds(p, 0.5, 0)));
    }

    void parametersByName()
    {
        BenchParameters p;
        std::string error;
        QVERIFY(setBenchParameter(&p, "area", "2.5", &error));
        // Keys are accepted with surrounding spaces and in any case. "ageing" sets acceleration.
        QVERIFY(setBenchParameter(&p, " AGEING ", "3600", &error));
        QCOMPARE(p.areaMm2, 2.5);
        QCOMPARE(p.acceleration, 3600.0);
        // Rejected here: an unknown key, a non-number, a zero area, collection 1.5, a negative
        // ageing and an infinite width. Each must set an error and leave the parameters untouched.
        for (const auto &[key, value] : {std::pair{"colour", "1"}, {"area", "abc"}, {"area", "0"},
                                         {"collection", "1.5"}, {"ageing", "-1"}, {"fwhm-nm", "inf"}}) {
            const BenchParameters before = p;
            QVERIFY2(!setBenchParameter(&p, key, value, &error), key);
            QVERIFY(!error.empty());
            QVERIFY(p == before);
        }
        // What the description says reads back as the same parameters.
        BenchParameters back;
        // The description is space-separated key=value words. Each word is fed back through the
        // parser, so the description and the parser must agree on every key.
        for (const QString &word : QString::fromStdString(describeBenchParameters(p)).split(QLatin1Char(' '))) {
            const QStringList kv = word.split(QLatin1Char('='));
            QVERIFY(setBenchParameter(&back, kv[0].toStdString(), kv[1].toStdString(), &error));
        }
        QVERIFY(back == p);
    }

    void stateIsSharedAcrossProcesses()
    {
        VirtualBench bench;
        QVERIFY2(bench.isValid(), qPrintable(bench.errorString()));
        // Constructing a VirtualBench points the variable at its state file, which is how the
        // "bench" source and orv_bench find it.
        QCOMPARE(qgetenv("ORVANTA_SIM_BENCH"), QFile::encodeName(bench.statePath()));
        // A fresh bench starts with the lamp off and no drive, printed in this field order.
        QVERIFY(runBench(bench.statePath(), {"state"}).startsWith(QLatin1String("lamp=off drive_mA=0 ")));
        bench.setLamp(true);
        QVERIFY(runBench(bench.statePath(), {"state"}).startsWith(QLatin1String("lamp=on ")));

        int code = -1;
        // One set command may change lamp state, parameters and age together.
        runBench(bench.statePath(), {"set", "lamp=off", "ageing=500", "age=3600"}, &code);
        QCOMPARE(code, 0);
        BenchSnapshot s = bench.snapshot();
        QVERIFY(!s.lampOn);
        QCOMPARE(s.parameters.acceleration, 500.0);
        QCOMPARE(s.ageSeconds, 3600.0);
        // An invalid value exits with 2 and the stored area keeps its default.
        runBench(bench.statePath(), {"set", "area=-1"}, &code);
        QCOMPARE(code, 2);
        QCOMPARE(bench.parameters().areaMm2, BenchParameters().areaMm2);

        // A new bench in the same file: every process that has it sees the
        // fresh device.
        runBench(bench.statePath(), {"init", "area=2", "eqe-max=12"}, &code);
        QCOMPARE(code, 0);
        s = bench.snapshot();
        QCOMPARE(s.parameters.areaMm2, 2.0);
        QCOMPARE(s.parameters.eqeMaxPercent, 12.0);
        QCOMPARE(s.ageSeconds, 0.0);

        // What is not a bench is refused.
        QTemporaryDir dir;
        const std::string text = QFile::encodeName(dir.filePath("text")).toStdString();
        QFile f(QString::fromStdString(text));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // 2048 bytes of text, which open must recognise as not a bench.
        f.write(QByteArray(2048, 'x'));
        f.close();
        std::string error;
        QVERIFY(!BenchState::open(text, &error));
        QVERIFY(QString::fromStdString(error).contains(QLatin1String("not a bench file")));
        QVERIFY(!BenchState::open(text + ".missing", &error));
        // create validates parameters too: an area of 0 is refused.
        QVERIFY(!BenchState::create(text, [] { BenchParameters p; p.areaMm2 = 0; return p; }(), &error));
    }

    void ageAdvancesWhileDriven()
    {
        VirtualBench bench;
        // At 1000× the 0.3 s of drive ages the device by about 300 s.
        QVERIFY(bench.setAcceleration(1000));
        const double reference = bench.parameters().referenceCurrentmA * 1e-3;
        QElapsedTimer timer;
        timer.start();
        bench.drive(reference);
        QTest::qWait(300);
        const double driven = timer.nsecsElapsed() * 1e-9;
        bench.drive(0);
        const double stopped = timer.nsecsElapsed() * 1e-9;
        const double age = bench.snapshot().ageSeconds;
        // Age must lie between the drive window measured before and after drive(0), with 10 ms of
        // slack on each side, times 1000.
        QVERIFY2(age >= 1000 * (driven - 0.01) && age <= 1000 * (stopped + 0.01), qPrintable(QString::number(age)));
        // Without current the age stands still.
        QTest::qWait(100);
        // Compared exactly: with no current, nothing may add age.
        QCOMPARE(bench.snapshot().ageSeconds, age);
        bench.resetAge();
        QCOMPARE(bench.snapshot().ageSeconds, 0.0);
    }

    // A source meter's process that ends, however it ends, drives nothing.
    void aDriverThatEndsDrivesNothing()
    {
        VirtualBench bench;
        QProcess driver;
        // A drive without a duration keeps driving 4 mA while the process lives.
        driver.start(benchProgram(), {QStringLiteral("--file"), bench.statePath(), QStringLiteral("drive"),
                                      QStringLiteral("4")});
        QVERIFY(driver.waitForStarted());
        // Polls for up to five seconds for the driver to take hold.
        QVERIFY(SignalWait::waitUntil([&] { return bench.snapshot().driveAmps == 4e-3; }, 5000));
        // The bench records which process drives it.
        QCOMPARE(bench.snapshot().driverPid, long(driver.processId()));
        ::kill(pid_t(driver.processId()), SIGKILL);
        QVERIFY(driver.waitForFinished());
        QCOMPARE(bench.snapshot().driveAmps, 0.0);

        // A timed drive switches off by itself.
        int code = -1;
        // Drives 2 mA for 0.1 s. runBench waits for the process to exit, so the drive is already
        // off when it returns.
        QVERIFY(runBench(bench.statePath(), {"drive", "2", "0.1"}, &code).startsWith(QLatin1String("driving 2 mA")));
        QCOMPARE(code, 0);
        QCOMPARE(bench.snapshot().driveAmps, 0.0);
    }

    void spectrometerSeesLampDeviceAndDark()
    {
        BenchParameters p;
        // Half the emission reaches the spectrometer, hence the 0.5 in the expectation below.
        p.collection = 0.5;
        VirtualBench bench(p);
        std::string error;
        const simspectro::SourcePtr source = simspectro::makeSource("bench", &error);
        QVERIFY2(source, error.c_str());
        QVERIFY(source->now());
        simspectro::SimSpectrometer device(quietDevice("bench"));
        simspectro::SimSpectrometer lampOnly(quietDevice("stdlamp"));
        const auto &axis = device.wavelengths();
        const double offset = device.config().darkCounts;

        // Dark: the offset and nothing else.
        auto frame = device.computeFrame(10000, kScans);
        // With zero noise every dark pixel equals the offset exactly.
        QVERIFY(std::all_of(frame.begin(), frame.end(), [&](uint32_t c) { return c == offset; }));

        // The lamp on: the standard lamp as the source "stdlamp" gives it.
        bench.setLamp(true);
        frame = device.computeFrame(10000, kScans);
        const auto lamp = lampOnly.computeFrame(10000, kScans);
        // Every seventh pixel is compared with the lamp-only source.
        for (size_t i = 0; i < axis.size(); i += 7)
            QVERIFY2(nearLight(frame[i] - offset, lamp[i] - offset), qPrintable(QString::number(axis[i])));
        // The lamp still gives over 10000 counts near 900 nm.
        QVERIFY(frame[pixelNear(axis, 900)] > offset + 10000);
        bench.setLamp(false);

        // The device driven: half its emission at the known responsivity,
        // the next frame of the same source at the new current.
        for (double mA : {1.0, 8.0}) {
            bench.drive(mA * 1e-3);
            frame = device.computeFrame(10000, kScans);
            for (double nm : {p.peakNm - 20, p.peakNm, p.peakNm + 15}) {
                const size_t i = pixelNear(axis, nm);
                // Expected counts come from the model's spectral power at age 0 and the
                // spectrometer's responsivity at that pixel, with half collected.
                const double expected = 0.5 * emittedSpectralPower(p, mA * 1e-3, 0, axis[i])
                                        * simspectro::spectrometerResponsivity(axis[i]) * 10.0;
                QVERIFY2(nearLight(frame[i] - offset, expected),
                         qPrintable(QStringLiteral("%1 nm at %2 mA: %3 for %4").arg(nm).arg(mA).arg(frame[i] - offset).arg(expected)));
            }
            // 300 nm lies far outside the emission band, so the pixel reads exactly dark.
            QCOMPARE(frame[pixelNear(axis, 300)], uint32_t(offset)); // far from the band: dark
        }
        // Both together.
        bench.setLamp(true);
        const auto both = device.computeFrame(10000, kScans);
        const size_t peak = pixelNear(axis, p.peakNm);
        // Lamp and device light add. frame still holds the 8 mA frame from the loop's last pass.
        QVERIFY(nearLight(double(both[peak]) - offset, (lamp[peak] - offset) + (frame[peak] - offset)));
        bench.setLamp(false);
        bench.drive(0);
        frame = device.computeFrame(10000, kScans);
        QCOMPARE(frame[peak], uint32_t(offset));

        // "bench" without its file cannot be made.
        qunsetenv("ORVANTA_SIM_BENCH");
        QVERIFY(!simspectro::makeSource("bench", &error));
        QVERIFY(QString::fromStdString(error).contains(QLatin1String("ORVANTA_SIM_BENCH")));
    }

    void truthFromTheCommandLine()
    {
        VirtualBench bench;
        int code = -1;
        // Truth at 1 mA and 5 mA.
        const QStringList lines =
            runBench(bench.statePath(), {"truth", "1", "5"}, &code).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(code, 0);
        QCOMPARE(lines.size(), 5); // parameters, age, column names, two currents
        QVERIFY(lines[2].startsWith(QLatin1String("# current_mA volts J_mA_cm2 EQE_percent")));
        // lines[4] is the 5 mA row, with nine columns. Columns 0, 1, 3, 5, 6 and 8 are current,
        // volts, EQE, radiant flux, luminance and lifetime to half output.
        const QStringList row = lines[4].split(QLatin1Char(' '));
        QCOMPARE(row.size(), 9);
        const BenchTruth t = bench.truthAt(5e-3);
        QCOMPARE(row[0].toDouble(), 5.0);
        QVERIFY(std::abs(row[1].toDouble() / t.volts - 1) < 1e-8);
        QVERIFY(std::abs(row[3].toDouble() / t.eqePercent - 1) < 1e-8);
        QVERIFY(std::abs(row[5].toDouble() / t.radiantFlux - 1) < 1e-8);
        QVERIFY(std::abs(row[6].toDouble() / t.luminance - 1) < 1e-8);
        QVERIFY(std::abs(row[8].toDouble() / bench.lifetimeSeconds(0.5, 5e-3) - 1) < 1e-8);
    }
};

ORV_TEST_MAIN(TestVirtualBench)
#include "tst_virtualbench.moc"
