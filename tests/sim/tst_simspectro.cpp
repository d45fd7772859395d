/*
 * Exercises the spectrometer simulation as a library, in-process: the light sources and their text
 * form, the standard lamp under the fixed responsivity, frame computation (dark offset, noise,
 * averaging, clipping, scaling with exposure), acquisition timing and the shared time scale,
 * device limits and the cooler, the settings parser that merges INI text with short-named
 * environment values, and fault rules with their call counting. Small helpers give frame
 * statistics and look up problem texts by substring. Most tests build their own devices and
 * setups. The time scale is process-wide, so the test that changes it puts it back to 1.0 on every
 * exit path.
 */
#include "sim/Radiometry.h"
#include "sim/SimFaults.h"
#include "sim/SimSetup.h"
#include "sim/SimSpectrometer.h"
#include "sim/SpectralSource.h"
#include "tests/support/TestMain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <numeric>

using namespace simspectro;

namespace {

// Averages v over [from, to), with to clamped to the size. For example, mean(frame, 0, 50)
// averages pixels 0 to 49.
double mean(const std::vector<uint32_t> &v, size_t from = 0, size_t to = SIZE_MAX)
{
    to = std::min(to, v.size());
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += v[i];
    return sum / static_cast<double>(to - from);
}

// Population standard deviation (divides by n). x - m is computed in double, so a count below the
// mean gives no unsigned wrap.
double stddev(const std::vector<uint32_t> &v)
{
    const double m = mean(v);
    double sum = 0;
    for (uint32_t x : v)
        sum += (x - m) * (x - m);
    return std::sqrt(sum / static_cast<double>(v.size()));
}

// A dark light source with 4000 pixels, for tests that need only the offset and the noise.
SimDeviceConfig darkDevice()
{
    SimDeviceConfig c;
    c.source = "dark";
    c.pixels = 4000;
    return c;
}

// The shared setup options. The known operations are the only function names a fault rule may
// name; any other name, such as self_destruct below, becomes a problem.
SimSetupOptions veltrixOptions()
{
    SimSetupOptions o;
    o.envPrefix = "ORVANTA_SIM_VELTRIX_";
    o.knownOperations = {"scan_devices", "get_full_spectrum_data", "get_temperature"};
    return o;
}

// Matches by substring, so callers give only a distinctive part of the message.
bool hasProblem(const SimSetup &setup, const std::string &part)
{
    for (const std::string &p : setup.problems)
        if (p.find(part) != std::string::npos)
            return true;
    return false;
}

} // namespace

class TestSimSpectro : public QObject
{
    Q_OBJECT
private slots:
    // Source grammar as the rows show it: a name, optional ":" parameters, an optional "*level",
    // and terms joined by "+". A 100 K lamp, a negative width, a non-numeric level, an empty text
    // and an empty trailing term are all refused.
    void sourceTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("lamp") << "lamp" << true;
        QTest::newRow("lamp with temperature") << "lamp:2800" << true;
        QTest::newRow("lines") << "lines" << true;
        QTest::newRow("led") << "led:625:20" << true;
        QTest::newRow("dark") << "dark" << true;
        QTest::newRow("sum with levels") << "lamp:2800*1500 + lines*4000" << true;
        QTest::newRow("unknown") << "laser" << false;
        QTest::newRow("cold lamp") << "lamp:100" << false;
        QTest::newRow("negative width") << "led:500:-1" << false;
        QTest::newRow("bad level") << "lamp*abc" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("empty term") << "lamp+" << false;
    }

    void sourceTexts()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        std::string error;
        const SourcePtr source = makeSource(text.toStdString(), &error);
        // A valid text gives a source and leaves error empty; an invalid one gives no source and
        // fills error.
        QCOMPARE(bool(source), valid);
        QCOMPARE(error.empty(), valid);
    }

    void sourcesPeakAtTheirLevel()
    {
        // A 3000 K lamp scaled to peak at 2000 counts per ms; the 1 nm scan from 150 to 2500 nm
        // must find that peak within 1%.
        const LampSource lamp(3000, 2000);
        double peak = 0;
        for (double nm = 150; nm <= 2500; nm += 1)
            peak = std::max(peak, lamp.countsPerMs(nm));
        QVERIFY(std::abs(peak - 2000) < 20);
        const auto led = LineSource::led(625, 20, 1234);
        QCOMPARE(led->countsPerMs(625), 1234.0);
        // 635 nm lies 10 nm from the centre, half of the 20 nm width, so the LED gives half of
        // 1234, about 617.
        QVERIFY(std::abs(led->countsPerMs(635) - 617) < 2); // half maximum at half the width
        const auto lines = LineSource::mercuryArgon(1000);
        QCOMPARE(lines->countsPerMs(435.83), 1000.0);
        // 480 nm falls between the mercury-argon lines, so almost no light reaches it.
        QVERIFY(lines->countsPerMs(480) < 1e-6);
    }

    // Every simulated spectrometer turns spectral power (uW/nm) into counts
    // with the one known responsivity; the standard lamp is given in that
    // power, and its shipped table is the model's own.
    void standardLampUnderTheKnownResponsivity()
    {
        QCOMPARE(spectrometerResponsivity(600), kPeakResponsivity);
        QVERIFY(spectrometerResponsivity(400) < spectrometerResponsivity(600));
        const StandardLampSource lamp;
        for (double nm : {400.0, 555.5, 966.0, 1100.0}) {
            QCOMPARE(lamp.spectralPower(nm), standardLampPower(nm));
            QCOMPARE(lamp.countsPerMs(nm), standardLampPower(nm) * spectrometerResponsivity(nm));
        }
        QVERIFY(std::abs(standardLampPower(966) - kStandardLampPeakPower) < 1e-3);
        QVERIFY(standardLampPower(500) < standardLampPower(900)); // a 3000 K lamp rises into the red

        std::string error;
        QVERIFY(makeSource("stdlamp", &error));
        QVERIFY(makeSource("stdlamp + lines*100", &error));
        // The standard lamp is fixed in absolute power, so it takes neither a level nor a
        // temperature.
        QVERIFY(!makeSource("stdlamp*2", &error));
        QVERIFY(!makeSource("stdlamp:2800", &error));

        // Frames: light counts at the known responsivity over the offset.
        SimDeviceConfig c;
        c.source = "stdlamp";
        // With read noise and dark current at zero, each pixel is exactly darkCounts plus
        // milliseconds times power times responsivity.
        c.readNoiseCounts = 0;
        c.darkCurrentPerMs = 0;
        SimSpectrometer device(c);
        const auto &axis = device.wavelengths();
        const auto frame = device.computeFrame(20000, 255);
        for (double nm : {450.0, 600.0, 800.0, 1000.0}) {
            // lower_bound picks the first pixel at or above nm, and the expectation uses that
            // pixel's own wavelength, not nm.
            const size_t i = static_cast<size_t>(std::lower_bound(axis.begin(), axis.end(), nm) - axis.begin());
            // 20000 us is 20 ms, hence the factor 20.0; the tolerance is 0.5% of the expected
            // count.
            const double expected = c.darkCounts + 20.0 * standardLampPower(axis[i]) * spectrometerResponsivity(axis[i]);
            QVERIFY2(std::abs(frame[i] - expected) < 0.005 * expected,
                     qPrintable(QStringLiteral("%1 nm: %2 for %3").arg(nm).arg(frame[i]).arg(expected)));
        }

        // The lamp file as shipped, beside the program and in sim/.
        const auto table = standardLampTable();
        // The table includes both end points, hence the +1 over the number of steps.
        QCOMPARE(int(table.size()), (kStandardLampEndNm - kStandardLampStartNm) / kStandardLampStepNm + 1);
        for (const auto &[nm, power] : table)
            QVERIFY(std::abs(power / standardLampPower(nm) - 1.0) < 1e-5);
        // The file in the source tree and the copy in lamps/ beside the test binary must both
        // match the generated text byte for byte.
        for (const QString &path : {QStringLiteral(ORV_SOURCE_DIR "/sim/standard_lamp_3000K.txt"),
                                    QCoreApplication::applicationDirPath()
                                        + QStringLiteral("/lamps/standard_lamp_3000K.txt")}) {
            QFile file(path);
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
            QCOMPARE(file.readAll(), QByteArray::fromStdString(standardLampFileText()));
        }
    }

    void wavelengthAxisRisesFromStartToEnd()
    {
        SimDeviceConfig c;
        c.pixels = 3648;
        c.startNm = 350;
        c.endNm = 1000;
        const SimSpectrometer device(c);
        const auto &axis = device.wavelengths();
        QCOMPARE(axis.size(), size_t(3648));
        QCOMPARE(axis.front(), 350.0);
        QCOMPARE(axis.back(), 1000.0);
        // adjacent_find with greater_equal finds the first pair that does not rise; finding none
        // proves the axis is strictly increasing.
        QVERIFY(std::adjacent_find(axis.begin(), axis.end(), std::greater_equal<double>()) == axis.end());
    }

    void signalScalesWithIntegrationTime()
    {
        SimDeviceConfig c;
        // An LED at 600 nm, 40 nm wide, at 1000 counts per ms.
        c.source = "led:600:40*1000";
        SimSpectrometer device(c);
        // Around the LED's peak, above the dark offset.
        const auto &axis = device.wavelengths();
        const size_t peak = static_cast<size_t>(std::lower_bound(axis.begin(), axis.end(), 600.0) - axis.begin());
        // The first 50 pixels serve as the dark level. The peak window below, peak - 5 to peak +
        // 5, needs peak to be at least 5.
        const double dark = mean(device.computeFrame(10000, 1), 0, 50);
        const double at10 = mean(device.computeFrame(10000, 4), peak - 5, peak + 5) - dark;
        const double at20 = mean(device.computeFrame(20000, 4), peak - 5, peak + 5) - dark;
        QVERIFY2(std::abs(at20 / at10 - 2.0) < 0.03, qPrintable(QString::number(at20 / at10)));
        // 1000 counts per ms times 10 ms gives about 10000 counts over dark; doubling the exposure
        // must double the signal to within 3%.
        QVERIFY(std::abs(at10 - 10000) < 300); // 1000 counts per ms at the peak, 10 ms
    }

    void averagingLowersTheNoise()
    {
        SimSpectrometer device(darkDevice());
        const double single = stddev(device.computeFrame(1000, 1));
        const double sixteen = stddev(device.computeFrame(1000, 16));
        QVERIFY2(single > 3.0, qPrintable(QString::number(single)));
        // Averaging 16 frames divides the noise by sqrt(16) = 4, giving a ratio near 0.25; single
        // > 3 makes sure there is noise to measure.
        QVERIFY2(sixteen / single > 0.2 && sixteen / single < 0.3, qPrintable(QString::number(sixteen / single)));
        // The average keeps the level: averaging is not summing.
        QVERIFY(std::abs(mean(device.computeFrame(1000, 16)) - mean(device.computeFrame(1000, 1))) < 2);
    }

    void framesDifferAndClipAtFullScale_data()
    {
        QTest::addColumn<uint>("fullScale");
        // Full scale is 2^bits - 1 for each row.
        QTest::newRow("16 bits") << 65535u;
        QTest::newRow("18 bits") << 262143u;
        QTest::newRow("14 bits") << 16383u;
    }

    void framesDifferAndClipAtFullScale()
    {
        QFETCH(uint, fullScale);
        SimDeviceConfig c;
        c.source = "lines*5000";
        c.fullScaleCounts = fullScale;
        SimSpectrometer device(c);
        const auto first = device.computeFrame(10000, 1);
        const auto second = device.computeFrame(10000, 1);
        QVERIFY(first != second); // noise: no two frames are alike
        // One second at 5000 counts per ms is about 5,000,000 counts, far past every full scale,
        // so the line pixels clip exactly at fullScale.
        const auto bright = device.computeFrame(1000000, 1);
        QCOMPARE(*std::max_element(bright.begin(), bright.end()), uint32_t(fullScale));
        const long saturated = std::count(bright.begin(), bright.end(), uint32_t(fullScale));
        QVERIFY(saturated > 10);
        QVERIFY(saturated < static_cast<long>(bright.size()) / 2); // between the lines only dark
        QCOMPARE(*std::min_element(bright.begin(), bright.end()) < 2000, true);
        // Short of full scale a pixel keeps its count, also past 16 bits.
        // (The strongest line gives 5000 counts per ms: about half of full scale.)
        const auto dimmer = device.computeFrame(fullScale / 10, 1);
        QVERIFY(*std::max_element(dimmer.begin(), dimmer.end()) < fullScale);
        QVERIFY(*std::max_element(dimmer.begin(), dimmer.end()) > fullScale / 3);
    }

    void acquisitionTakesTheExposureTime()
    {
        SimSpectrometer device(darkDevice());
        QVERIFY(device.setIntegrationUs(30000));
        QVERIFY(device.setAveraging(2));
        QElapsedTimer timer;
        timer.start();
        // acquire() blocks for exposure times averaging: 30 ms × 2 = 60 ms, and counts as one
        // frame taken.
        const auto frame = device.acquire();
        QVERIFY2(timer.elapsed() >= 60, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(frame.size(), size_t(4000));
        QCOMPARE(device.framesTaken(), uint64_t(1));
    }

    // The time scale shortens every real-time wait of the simulated
    // devices, exposures and injected hangs alike, and nothing else.
    void timeScaleShortensTheWaits()
    {
        // The time scale is global, so the guard restores 1.0 even when a QVERIFY returns early;
        // later tests such as boundedHangSleeps then run in real time.
        struct Restore {
            ~Restore() { setTimeScale(1.0); }
        } restore;
        SimSpectrometer device(darkDevice());
        QVERIFY(device.setIntegrationUs(400000));
        setTimeScale(0.05);
        QElapsedTimer exposure;
        exposure.start();
        const std::vector<uint32_t> frame = device.acquire();
        const qint64 took = exposure.elapsed();
        // 400 ms × 0.05 = 20 ms; the lower bound of 19 allows for timer granularity.
        QVERIFY2(took >= 19 && took < 200, qPrintable(QString::number(took)));
        QCOMPARE(frame.size(), size_t(4000));
        QCOMPARE(device.integrationUs(), 400000u);   // the device's own time is unchanged

        FaultRule rule;
        std::string error;
        QVERIFY(parseFaultRule("x", "hang:2000", &rule, &error));
        QElapsedTimer timer;
        timer.start();
        performFault(rule);
        // A hang of 2000 ms at scale 0.05 sleeps about 100 ms.
        QVERIFY2(timer.elapsed() >= 99 && timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));

        // Not positive or not finite: ignored.
        for (double bad : {0.0, -1.0, std::nan(""), HUGE_VAL}) {
            // Each rejected value leaves the previous scale, 0.05, in place.
            setTimeScale(bad);
            QCOMPARE(timeScale(), 0.05);
        }
    }

    void timeScaleSetting_data()
    {
        QTest::addColumn<QString>("ini");
        QTest::addColumn<QString>("env");
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("problem");
        QTest::newRow("default") << "" << "" << 1.0 << false;
        QTest::newRow("file") << "[Simulator]\nTimeScale=0.1\n" << "" << 0.1 << false;
        // The environment value may carry spaces and overrides the file.
        QTest::newRow("environment wins") << "[Simulator]\nTimeScale=0.1\n" << " 0.25 " << 0.25 << false;
        QTest::newRow("zero") << "[Simulator]\nTimeScale=0\n" << "" << 1.0 << true;
        QTest::newRow("not a number") << "" << "fast" << 1.0 << true;
        // Zero, a non-number and 5000 are each refused: the scale stays 1.0 and a problem is
        // recorded.
        QTest::newRow("too large") << "" << "5000" << 1.0 << true;
    }

    void timeScaleSetting()
    {
        QFETCH(QString, ini);
        QFETCH(QString, env);
        QFETCH(double, scale);
        QFETCH(bool, problem);
        std::map<std::string, std::string> vars;
        if (!env.isEmpty())
            vars["TIME_SCALE"] = env.toStdString();
        const SimSetup setup = parseSimSetup(ini.toStdString(), vars, veltrixOptions());
        QCOMPARE(setup.timeScale, scale);
        QCOMPARE(hasProblem(setup, "TimeScale must be a number above 0"), problem);
    }

    void settingLimits()
    {
        SimDeviceConfig c;
        c.minIntegrationUs = 60;
        c.maxIntegrationUs = 1000000;
        SimSpectrometer device(c);
        // The integration limits are inclusive: 60 is accepted, while 59 and 1000001 are refused.
        // Averaging accepts 1 to 255.
        QVERIFY(!device.setIntegrationUs(59));
        QVERIFY(!device.setIntegrationUs(1000001));
        QVERIFY(device.setIntegrationUs(60));
        QCOMPARE(device.integrationUs(), 60u);
        QVERIFY(!device.setAveraging(0));
        QVERIFY(!device.setAveraging(256));
        QVERIFY(device.setAveraging(255));
        QCOMPARE(device.averaging(), 255);
    }

    void coolerAndElectricDark()
    {
        SimDeviceConfig plain;
        plain.ambientC = 31.5;
        SimSpectrometer uncooled(plain);
        // Without cooler or electric-dark support the setters refuse, and the temperature stays at
        // the configured ambient.
        QVERIFY(!uncooled.setTecEnabled(true));
        QVERIFY(!uncooled.setTecSetpointC(-5));
        QVERIFY(!uncooled.setElectricDarkEnabled(true));
        QCOMPARE(uncooled.temperatureC(), 31.5);

        SimDeviceConfig c = darkDevice();
        c.tecSupported = true;
        c.electricDarkSupported = true;
        // A 0.05 s time constant lets the temperature settle well inside each 5 s wait.
        c.tecTimeConstantS = 0.05;
        c.tecSetpointC = -10;
        SimSpectrometer cooled(c);
        QVERIFY(!cooled.setTecSetpointC(-60));
        QVERIFY(cooled.setTecEnabled(true));
        QVERIFY(QTest::qWaitFor([&] { return cooled.temperatureC() < -9.9; }, 5000));
        QVERIFY(cooled.setTecSetpointC(5));
        QVERIFY(QTest::qWaitFor([&] { return cooled.temperatureC() > 4.9; }, 5000));
        QVERIFY(cooled.setTecEnabled(false));
        // With the cooler off the temperature must rise above 24.9 °C.
        QVERIFY(QTest::qWaitFor([&] { return cooled.temperatureC() > 24.9; }, 5000));

        const double withOffset = mean(cooled.computeFrame(10000, 1));
        QVERIFY(cooled.setElectricDarkEnabled(true));
        const double corrected = mean(cooled.computeFrame(10000, 1));
        // The dark frame sits near 1000 counts; electric-dark correction removes that offset,
        // leaving below 10.
        QVERIFY(std::abs(withOffset - 1000) < 5);
        QVERIFY2(corrected < 10, qPrintable(QString::number(corrected)));
    }

    void setupDefaults()
    {
        // Empty text with no variables gives one default device and no problems or faults.
        const SimSetup setup = parseSimSetup("", {}, veltrixOptions());
        QCOMPARE(setup.devices.size(), size_t(1));
        QCOMPARE(setup.devices[0].serial, std::string("VX000001"));
        QCOMPARE(setup.devices[0].chipSerial, std::string("VC0000000001"));
        QCOMPARE(setup.devices[0].pixels, 2048);
        QVERIFY(setup.problems.empty());
        QVERIFY(setup.faults.empty());
    }

    void setupDeviceCountAndList()
    {
        // A number, even padded with spaces, makes that many numbered devices: VX000001 to
        // VX000003, with the second a 3648-pixel VX-3648.
        SimSetup setup = parseSimSetup("", {{"DEVICES", " 3 "}}, veltrixOptions());
        QCOMPARE(setup.devices.size(), size_t(3));
        QCOMPARE(setup.devices[2].serial, std::string("VX000003"));
        QCOMPARE(setup.devices[1].model, std::string("VX-3648"));
        QCOMPARE(setup.devices[1].pixels, 3648);
        QVERIFY(setup.devices[0].chipSerial != setup.devices[2].chipSerial);

        // A list has ';'-separated entries of serial:model:pixels:start-end. Fields may be empty
        // and serials may repeat, yet each device still gets a distinct chip serial.
        setup = parseSimSetup("", {{"DEVICES", "ABC; ABC:VX-1:1024:400-800 ;:M"}}, veltrixOptions());
        QCOMPARE(setup.devices.size(), size_t(3));
        QCOMPARE(setup.devices[0].serial, std::string("ABC"));
        QCOMPARE(setup.devices[1].serial, std::string("ABC"));
        QCOMPARE(setup.devices[1].model, std::string("VX-1"));
        QCOMPARE(setup.devices[1].pixels, 1024);
        QCOMPARE(setup.devices[1].startNm, 400.0);
        QCOMPARE(setup.devices[1].endNm, 800.0);
        QCOMPARE(setup.devices[2].serial, std::string());
        QCOMPARE(setup.devices[2].model, std::string("M"));
        QVERIFY(setup.devices[0].chipSerial != setup.devices[1].chipSerial);

        // "0" gives no devices at all.
        setup = parseSimSetup("", {{"DEVICES", "0"}}, veltrixOptions());
        QVERIFY(setup.devices.empty());
    }

    void setupFromFile()
    {
        // This text starts with a UTF-8 byte order mark. It shows a ';' comment after a value, a
        // key in lower case (chipserial), a hex capability mask, and a comma list for InfoBlank,
        // whose entries come out trimmed. Zero integration and averaging are kept as given.
        const std::string ini = "\xEF\xBB\xBF; two units\n"
                                "[Simulator]\nDevices=2 ; the second is special\nSource=lines\n"
                                "[Device2]\nSerial = SPECIAL\nchipserial=CHIP-9\nPixels=512\nStartNm=500\nEndNm=600\n"
                                "Capabilities=0x1240\nInfoBlank=serial, capabilities\nTec=yes\nIntegrationUs=0\n"
                                "Averaging=0\nSource=led:550:10\n"
                                "[Faults]\nget_temperature=status:-9@2+\n";
        SimSetup setup = parseSimSetup(ini, {}, veltrixOptions());
        QVERIFY2(setup.problems.empty(), setup.problems.empty() ? "" : setup.problems[0].c_str());
        QCOMPARE(setup.devices.size(), size_t(2));
        // Device 1 has no section of its own and takes its Source from [Simulator].
        QCOMPARE(setup.devices[0].source, std::string("lines"));
        const SimDeviceConfig &d = setup.devices[1];
        QCOMPARE(d.serial, std::string("SPECIAL"));
        QCOMPARE(d.chipSerial, std::string("CHIP-9"));
        QCOMPARE(d.pixels, 512);
        QCOMPARE(d.capabilities, 0x1240u);
        QCOMPARE(d.infoBlank, (std::vector<std::string>{"serial", "capabilities"}));
        QVERIFY(d.tecSupported);
        QCOMPARE(d.integrationUs, 0u);
        QCOMPARE(d.averaging, 0);
        QCOMPARE(d.source, std::string("led:550:10"));
        QCOMPARE(setup.faults.size(), size_t(1));
        QCOMPARE(setup.faults[0].status, -9);
        // "status:-9@2+" applies from the second call onward.
        QCOMPARE(setup.faults[0].firstCall, uint64_t(2));

        // The environment: devices keep their file settings, light and
        // faults are replaced.
        setup = parseSimSetup(ini, {{"DEVICES", "A;B:VX-9"}, {"SOURCE", "dark"}, {"FAULTS", "scan_devices=crash"}},
                              veltrixOptions());
        // The listed serial and model replace the file's, while chip serial and pixels still come
        // from [Device2].
        QCOMPARE(setup.devices[1].serial, std::string("B"));
        QCOMPARE(setup.devices[1].model, std::string("VX-9"));
        QCOMPARE(setup.devices[1].chipSerial, std::string("CHIP-9"));
        QCOMPARE(setup.devices[1].pixels, 512);
        QCOMPARE(setup.devices[1].source, std::string("dark"));
        QCOMPARE(setup.faults.size(), size_t(1));
        QCOMPARE(setup.faults[0].operation, std::string("scan_devices"));
    }

    void setupNamesWhatItIgnores()
    {
        const std::string ini = "[Simulator]\nDevices=1000\nColour=red\n"
                                "[Device1]\nPixels=many\nSerial=KEPT\nnonsense line\nWobble=1\nSource=laser\n"
                                "[Device2\nSerial=LOST\n"
                                "[Extra]\n"
                                "[Faults]\nget_temperature=explode\nself_destruct=crash\nscan_devices=status:-2\n";
        // Every bad piece becomes a problem and reading goes on. The devices come from the DEVICES
        // list; its one entry, "x:y:z", has a bad pixel count but keeps serial x. Of the fault
        // lines, only scan_devices=status:-2 is valid and kept.
        const SimSetup setup = parseSimSetup(ini, {{"DEVICES", "x:y:z"}}, veltrixOptions());
        for (const char *part : {"Devices must be", "unknown key colour", "bad value \"many\" for pixels",
                                 "expected key=value", "unknown key wobble", "unknown source \"laser\"",
                                 "unclosed section", "unknown section [extra]", "unknown fault \"explode\"",
                                 "unknown function \"self_destruct\"", "bad pixel count"})
            QVERIFY2(hasProblem(setup, part), part);
        // What could be read is used.
        QCOMPARE(setup.devices.size(), size_t(1));
        QCOMPARE(setup.devices[0].serial, std::string("x"));
        QCOMPARE(setup.faults.size(), size_t(1));
        QCOMPARE(setup.faults[0].status, -2);
    }

    void setupFileFromEnvironment()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("sim.ini");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Simulator]\nDevices=4\n");
        file.close();
        SimSetupOptions options = veltrixOptions();
        options.envPrefix = "ORVANTA_TEST_SIMSETUP_";
        qputenv("ORVANTA_TEST_SIMSETUP_CONFIG", path.toUtf8());
        // loadSimSetup reads the file named by the prefix plus CONFIG and records its path in
        // settingsFile.
        SimSetup setup = loadSimSetup(options);
        QCOMPARE(setup.devices.size(), size_t(4));
        QCOMPARE(setup.settingsFile, path.toStdString());

        qputenv("ORVANTA_TEST_SIMSETUP_CONFIG", dir.filePath("missing.ini").toUtf8());
        setup = loadSimSetup(options);
        // An unreadable named file is a problem, and the defaults (one device) apply.
        QVERIFY(hasProblem(setup, "cannot read the settings file"));
        QCOMPARE(setup.devices.size(), size_t(1));

        // Without the variable, the default file is used when it exists.
        qunsetenv("ORVANTA_TEST_SIMSETUP_CONFIG");
        options.defaultSettingsFile = path.toStdString();
        QCOMPARE(loadSimSetup(options).devices.size(), size_t(4));
        options.defaultSettingsFile = dir.filePath("absent.ini").toStdString();
        // A default file that is absent is simply skipped and records no problem.
        setup = loadSimSetup(options);
        QCOMPARE(setup.devices.size(), size_t(1));
        QVERIFY(setup.problems.empty());
    }

    // Rule grammar as the rows show it: action[:argument][@first[-last or +]]. Without "@" the
    // rule covers every call from the first; "@2" alone covers only call 2. A hangMs of -1 means
    // no duration was given.
    void faultRuleTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("action");
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("last");
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("hangMs");
        const qint64 all = -1;
        QTest::newRow("crash") << "crash" << true << int(FaultAction::Crash) << qint64(1) << all << 0 << qint64(-1);
        QTest::newRow("segv alias") << "SEGV" << true << int(FaultAction::Crash) << qint64(1) << all << 0 << qint64(-1);
        QTest::newRow("bounded hang, 2nd call") << "hang:250@2" << true << int(FaultAction::Hang) << qint64(2)
                                                << qint64(2) << 0 << qint64(250);
        QTest::newRow("status from 3rd") << "status:-4@3+" << true << int(FaultAction::Status) << qint64(3) << all
                                         << -4 << qint64(-1);
        QTest::newRow("stale range") << "stale@2-4" << true << int(FaultAction::Stale) << qint64(2) << qint64(4) << 0
                                     << qint64(-1);
        QTest::newRow("hex status") << "status:0x10" << true << int(FaultAction::Status) << qint64(1) << all << 16
                                    << qint64(-1);
        QTest::newRow("unknown") << "boom" << false << 0 << qint64(0) << qint64(0) << 0 << qint64(0);
        QTest::newRow("status without number") << "status:" << false << 0 << qint64(0) << qint64(0) << 0 << qint64(0);
        QTest::newRow("negative hang") << "hang:-1" << false << 0 << qint64(0) << qint64(0) << 0 << qint64(0);
        QTest::newRow("call zero") << "crash@0" << false << 0 << qint64(0) << qint64(0) << 0 << qint64(0);
        QTest::newRow("backwards range") << "crash@4-2" << false << 0 << qint64(0) << qint64(0) << 0 << qint64(0);
        QTest::newRow("argument on crash") << "crash:3" << false << 0 << qint64(0) << qint64(0) << 0 << qint64(0);
    }

    void faultRuleTexts()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        FaultRule rule;
        std::string error;
        QCOMPARE(parseFaultRule("get_temperature", text.toStdString(), &rule, &error), valid);
        QCOMPARE(error.empty(), valid);
        if (!valid)
            return;
        QFETCH(int, action);
        QFETCH(qint64, first);
        QFETCH(qint64, last);
        QFETCH(int, status);
        QFETCH(qint64, hangMs);
        QCOMPARE(int(rule.action), action);
        QCOMPARE(rule.firstCall, uint64_t(first));
        // A last value of -1 in the data stands for UINT64_MAX, meaning no upper bound.
        QCOMPARE(rule.lastCall, last < 0 ? UINT64_MAX : uint64_t(last));
        QCOMPARE(rule.status, status);
        QCOMPARE(rule.hangMs, int64_t(hangMs));
    }

    void faultTableCountsCalls()
    {
        std::vector<std::string> problems;
        FaultTable table;
        // ';' and ',' both separate rules. For "a": call 1 matches nothing, call 2 gives -1, calls
        // 3 and 4 give -2. "b" matches from its first call.
        table.setRules(parseFaultRules("a=status:-1@2; a=status:-2@3+, b=stale", nullptr, &problems));
        QVERIFY(problems.empty());
        QVERIFY(!table.hit("a"));
        QCOMPARE(table.hit("a")->status, -1);
        QCOMPARE(table.hit("a")->status, -2);
        QCOMPARE(table.hit("a")->status, -2);
        QVERIFY(table.hit("b"));
        // The same rules again keep the counts; new rules start them anew.
        table.setRules(table.rules());
        QCOMPARE(table.hit("a")->status, -2);
        table.setRules(parseFaultRules("a=status:-1@2", nullptr, &problems));
        QVERIFY(!table.hit("a"));
        QCOMPARE(table.hit("a")->status, -1);
    }

    void boundedHangSleeps()
    {
        FaultRule rule;
        std::string error;
        // The time scale is 1.0 again here, so the hang lasts at least 80 ms of real time.
        QVERIFY(parseFaultRule("x", "hang:80", &rule, &error));
        QElapsedTimer timer;
        timer.start();
        performFault(rule);
        QVERIFY(timer.elapsed() >= 80);
        // The throw action makes performFault throw std::runtime_error rather than return.
        QVERIFY(parseFaultRule("x", "throw", &rule, &error));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, performFault(rule));
    }
};

ORV_TEST_GUILESS_MAIN(TestSimSpectro)
#include "tst_simspectro.moc"
