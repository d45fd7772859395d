/*
 * Tests the oceandirect layer, in which OceanDirectAPI and ThermoElectricAPI calls are served by
 * an installed layer::Script that holds simulated devices, call rules and a log of calls. The
 * first slots install a ScopedScript, add devices made by device(), and check status codes, buffer
 * handling, rules, error texts, shutdown and a live DeviceModel. The normal-mode slots build
 * scripts with makeNormalModeScript from the ORVANTA_SIM_OCEAN_* variables or a settings file.
 * They check the devices it lists, the problems it reports, and the simulated spectra, clipping,
 * cooling and injected faults. init and cleanup clear those variables, and cleanup also passes
 * null to installScript, so no slot sees another's settings.
 */
#include "platform/oceandirect/OceanDirectAPI.h"
#include "platform/oceandirect/OceanDirectScript.h"
#include "platform/oceandirect/OceanDirectSimulation.h"
#include "tests/support/TestMain.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <memory>
#include <numeric>

using oceandirect::api::OceanDirectAPI;
using oceandirect::api::ThermoElectricAPI;
namespace layer = oceandirect::layer;

namespace {

// Three wavelengths and a three-value frame; with rules cleared, getSpectrumLength returns 3 for
// such a device.
layer::Device device(int32_t id, const std::string &serial)
{
    layer::Device d;
    d.id = id;
    d.serial = serial;
    d.model = "QE-PRO";
    d.wavelengths = {500.0, 501.0, 502.0};
    d.frame = {1.0, 2.0, 3.0};
    return d;
}

// A live model that accepts settings up to a limit and counts frames.
class FakeModel : public layer::DeviceModel
{
public:
    // Accepts at most 50000 µs and keeps only accepted values, so a refused 60000 leaves 20000 in
    // place.
    bool setIntegrationMicros(uint32_t micros) override
    {
        if (micros > 50000)
            return false;
        integration = micros;
        return true;
    }
    // At most 255 scans and a set point of -50 °C or above are accepted; the temperature read is
    // fixed at -7.5 °C.
    bool setScansToAverage(int scans) override { return scans <= 255; }
    bool setElectricDark(bool) override { return true; }
    bool setTecEnabled(bool) override { return true; }
    bool setTecSetpointC(float celsius) override { return celsius >= -50.0f; }
    float temperatureC() override { return -7.5f; }
    // The first value of each frame is the current integration time, so the test can tell that the
    // setting reached the model; frames counts the calls.
    std::vector<double> acquire() override
    {
        ++frames;
        return {double(integration), 0.0, 0.0};
    }
    uint32_t integration = 0;
    int frames = 0;
};

// Every variable makeNormalModeScript reads; clearSettings removes them all.
const char *const kSettings[] = {"ORVANTA_SIM_OCEAN_DEVICES", "ORVANTA_SIM_OCEAN_SOURCE",
                                 "ORVANTA_SIM_OCEAN_FAULTS", "ORVANTA_SIM_OCEAN_CONFIG"};

void clearSettings()
{
    for (const char *name : kSettings)
        qunsetenv(name);
}

// One device of a script in short: serial|model|pixels|cooler|cooler flag|electric dark.
QString describe(const layer::Device &d)
{
    // For example, "QEP00001|QE-PRO|1044|1|1|1" is a QE-PRO with 1044 pixels and all three flags
    // set.
    return QStringLiteral("%1|%2|%3|%4|%5|%6")
        .arg(QString::fromStdString(d.serial), QString::fromStdString(d.model))
        .arg(d.pixelCount())
        .arg(int(d.hasTec))
        .arg(int(d.thermoElectricFeature))
        .arg(int(d.hasElectricDark));
}

QStringList describeAll(const layer::Script &script)
{
    QStringList out;
    // Only ids 1 to 8 are tried; missing ids are skipped, so the list is in id order.
    for (int32_t id = 1; id <= 8; ++id) {
        if (const auto d = script.device(id))
            out << describe(*d);
    }
    return out;
}

double mean(const double *values, int count)
{
    // An empty range gives 0 rather than a division by zero.
    return count > 0 ? std::accumulate(values, values + count, 0.0) / count : 0.0;
}

} // namespace

class TestOceanDirectLayer : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Every call overwrites the same ocean.ini; an empty path means the file could not be opened
    // or fully written.
    QString writeSettings(const QByteArray &ini)
    {
        const QString path = m_dir.filePath(QStringLiteral("ocean.ini"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(ini) != ini.size())
            return QString();
        return path;
    }

private slots:
    void init() { clearSettings(); }
    void cleanup()
    {
        // Null removes any script installed directly by a slot, which ScopedScript does not cover.
        layer::installScript(nullptr);
        clearSettings();
    }

    void singletonsFollowTheScript()
    {
        layer::ScopedScript script;
        // With a script in place, both singletons exist; the switches below make getInstance
        // return null.
        QVERIFY(OceanDirectAPI::getInstance() != nullptr);
        QVERIFY(ThermoElectricAPI::getInstance() != nullptr);
        script->setApiPresent(false);
        script->setTecSingletonPresent(false);
        QVERIFY(OceanDirectAPI::getInstance() == nullptr);
        QVERIFY(ThermoElectricAPI::getInstance() == nullptr);
    }

    void devicesAreListedAndOpened()
    {
        layer::ScopedScript script;
        script->addDevice(device(7, "A"));
        script->addDevice(device(9, "B"));
        OceanDirectAPI *api = OceanDirectAPI::getInstance();
        QCOMPARE(api->findDevices(), 2);
        QCOMPARE(api->getNumberOfDeviceIDs(), 2);
        int32_t ids[4] = {};
        QCOMPARE(api->getDeviceIDs(ids, 1), 1); // never more than asked for
        QCOMPARE(ids[0], 7);
        QCOMPARE(api->getDeviceIDs(ids, 4), 2);
        QCOMPARE(ids[1], 9);

        // The buffer is filled with 'x' so that any byte the layer writes, or leaves alone, can be
        // seen.
        int status = -99;
        char text[8];
        std::memset(text, 'x', sizeof text);
        // Before openDevice, calls on a listed device report StatusNotOpen.
        api->getSerialNumber(7, &status, text, sizeof text);
        QCOMPARE(status, int(layer::StatusNotOpen));
        api->openDevice(7, &status, 1, 500);
        QCOMPARE(status, 0);
        // The return value counts the characters written: "A" gives 1, followed by a NUL because
        // the buffer has room.
        QCOMPARE(api->getSerialNumber(7, &status, text, sizeof text), 1);
        QCOMPARE(text[0], 'A');
        QCOMPARE(text[1], '\0');
        // Id 42 was never added, so the status is StatusNoSuchDevice.
        api->openDevice(42, &status, 1, 500);
        QCOMPARE(status, int(layer::StatusNoSuchDevice));

        // A text that fills the buffer comes without a NUL.
        script->updateDevice(7, [](layer::Device &d) { d.model = "ABCDEFGHIJ"; });
        std::memset(text, 'x', sizeof text);
        // The 10-character model is cut to the 4 bytes allowed: "ABCD" comes back with no NUL, and
        // text[4] keeps its 'x'.
        QCOMPARE(api->getDeviceModelText(7, &status, text, 4), 4);
        QCOMPARE(QByteArray(text, 5), QByteArray("ABCDx"));

        // A vanished device drops out of the count and answers with StatusNoResponse until
        // reconnect lists it again.
        script->vanish(7);
        QCOMPARE(api->getNumberOfDeviceIDs(), 1);
        api->getSpectrumLength(7, &status);
        QCOMPARE(status, int(layer::StatusNoResponse));
        script->reconnect(7);
        QCOMPARE(api->getNumberOfDeviceIDs(), 2);
        api->getSpectrumLength(7, &status);
        QCOMPARE(status, int(layer::StatusNotOpen)); // back, but closed
    }

    void rulesShapeCalls()
    {
        layer::ScopedScript script;
        layer::Device d = device(1, "A");
        // A minimum of 10 µs makes the later request for 5 µs a refusal by the device.
        d.minimumMicros = 10;
        script->addDevice(d);
        OceanDirectAPI *api = OceanDirectAPI::getInstance();
        int status = 0;
        api->openDevice(1, &status, 1, 500);

        // A failing status leaves the device alone, twice, then not again.
        script->failCall("setIntegrationTimeMicros", -7, 1, 2);
        // The rule hits device 1 twice with -7, leaving the default 100000 µs; the third call goes
        // through and sets 2000.
        api->setIntegrationTimeMicros(1, &status, 2000);
        QCOMPARE(status, -7);
        api->setIntegrationTimeMicros(1, &status, 2000);
        QCOMPARE(status, -7);
        QCOMPARE(script->device(1)->integrationMicros, 100000u);
        api->setIntegrationTimeMicros(1, &status, 2000);
        QCOMPARE(status, 0);
        QCOMPARE(script->device(1)->integrationMicros, 2000u);

        // A warning status still carries the call out.
        script->failCall("setIntegrationTimeMicros", 10001, layer::AnyDevice, 1);
        // A positive status such as 10001 is returned to the caller, yet the setting is still
        // applied.
        api->setIntegrationTimeMicros(1, &status, 3000);
        QCOMPARE(status, 10001);
        QCOMPARE(script->device(1)->integrationMicros, 3000u);
        // ... unless the device itself refuses.
        script->failCall("setIntegrationTimeMicros", 10001, layer::AnyDevice, 1);
        // 5 µs is below the 10 µs minimum, so the device's refusal replaces the warning status.
        api->setIntegrationTimeMicros(1, &status, 5);
        QCOMPARE(status, int(layer::StatusOutOfRange));

        // The override returns 99 for device 1 only; throwOnCall for device 2 leaves device 1
        // alone, while the call without a device throws for any device.
        script->overrideResult("getSpectrumLength", 99, 1);
        QCOMPARE(api->getSpectrumLength(1, &status), 99);
        script->throwOnCall("getSpectrumLength", 2);
        QCOMPARE(api->getSpectrumLength(1, &status), 99); // rule for another device
        script->throwOnCall("getSpectrumLength");
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, api->getSpectrumLength(1, &status));
        script->clearRules();
        // With the rules cleared, the device's own three pixels show again.
        QCOMPARE(api->getSpectrumLength(1, &status), 3);

        // A call hook (the normal mode's injected faults) acts like a rule.
        script->setCallHook([](const std::string &name) { return name == "getSpectrumLength" ? -9 : 0; });
        QCOMPARE(api->getSpectrumLength(1, &status), 0);
        QCOMPARE(status, -9);
        QCOMPARE(script->calls("getSpectrumLength").back().status, -9);
        api->getScansToAverage(1, &status);
        QCOMPARE(status, 0);
        script->setCallHook({});

        // The log holds all five calls made above (2000, 2000, 2000, 3000 and 5), each with its
        // value and resulting status.
        const auto calls = script->calls("setIntegrationTimeMicros");
        QCOMPARE(int(calls.size()), 5);
        QCOMPARE(calls.back().value, 5.0);
        QCOMPARE(calls.back().status, int(layer::StatusOutOfRange));
    }

    void errorTexts()
    {
        layer::ScopedScript script;
        OceanDirectAPI *api = OceanDirectAPI::getInstance();
        // The length excludes the NUL, so the buffer is given length + 1 bytes.
        const int length = api->getErrorStringLength(layer::StatusNotOpen);
        QCOMPARE(length, int(std::strlen("Device is not open")));
        std::vector<char> buffer(size_t(length) + 1, '\0');
        api->getErrorString(layer::StatusNotOpen, buffer.data(), length + 1);
        QCOMPARE(QByteArray(buffer.data()), QByteArray("Device is not open"));
        // An unknown code has no text until setErrorText gives it one; an empty text replaces even
        // a built-in one.
        QCOMPARE(api->getErrorStringLength(-12345), 0);
        script->setErrorText(-12345, "Odd");
        QCOMPARE(api->getErrorStringLength(-12345), 3);
        script->setErrorText(layer::StatusNotOpen, "");
        QCOMPARE(api->getErrorStringLength(layer::StatusNotOpen), 0);
    }

    void shutdownClosesDevices()
    {
        layer::ScopedScript script;
        script->addDevice(device(1, "A"));
        OceanDirectAPI *api = OceanDirectAPI::getInstance();
        int status = 0;
        api->openDevice(1, &status, 1, 500);
        // shutdown closes open devices and is counted once; it keeps the installed script, so the
        // device is still listed afterwards.
        OceanDirectAPI::shutdown();
        QCOMPARE(script->shutdownCount(), 1);
        QVERIFY(!script->device(1)->open);
        // The installed script stays behind the layer afterwards.
        QCOMPARE(OceanDirectAPI::getInstance()->getNumberOfDeviceIDs(), 1);
    }

    void liveModelKeepsTheSettings()
    {
        layer::ScopedScript script;
        layer::Device d = device(1, "A");
        // hasTec lets the cooler calls through, and a 1 µs minimum lets the model, not the layer,
        // decide which times to refuse.
        d.hasTec = true;
        d.minimumMicros = 1;
        auto model = std::make_shared<FakeModel>();
        d.live = model;
        script->addDevice(d);
        OceanDirectAPI *api = OceanDirectAPI::getInstance();
        ThermoElectricAPI *tec = ThermoElectricAPI::getInstance();
        int status = 0;
        api->openDevice(1, &status, 1, 500);

        // The model accepts 20000 µs but refuses 60000 because it is over its 50000 limit; the
        // layer reports StatusOutOfRange and keeps 20000.
        api->setIntegrationTimeMicros(1, &status, 20000);
        QCOMPARE(status, 0);
        api->setIntegrationTimeMicros(1, &status, 60000);
        QCOMPARE(status, int(layer::StatusOutOfRange));
        QCOMPARE(api->getIntegrationTimeMicros(1, &status), 20000u);
        // 300 scans and -60 °C are refused by the model's limits, not by the layer.
        api->setScansToAverage(1, &status, 300);
        QCOMPARE(status, int(layer::StatusOutOfRange));
        tec->setTemperatureSetpointDegreesC(1, &status, -60.0f);
        QCOMPARE(status, int(layer::StatusOutOfRange));
        QCOMPARE(tec->getTemperatureDegreesC(1, &status), -7.5f);

        double frame[3] = {};
        // Frames come from the model: frame[0] is the 20000 µs set above, and one acquisition is
        // counted.
        QCOMPARE(api->getSpectrum(1, &status, frame, 3), 3);
        QCOMPARE(frame[0], 20000.0);
        QCOMPARE(model->frames, 1);
    }

    // ---- the normal mode: simulated Ocean devices from the settings --------

    void normalModeWithoutSettings()
    {
        std::vector<std::string> problems;
        // Without settings there are no devices and no problems.
        const auto script = layer::makeNormalModeScript(&problems);
        QVERIFY(describeAll(*script).isEmpty());
        QVERIFY(problems.empty());
        // The SDK is there all the same, with nothing attached.
        OceanDirectAPI *api = OceanDirectAPI::getInstance();
        QVERIFY(api);
        QCOMPARE(api->getNumberOfDeviceIDs(), 0);
        OceanDirectAPI::shutdown();
    }

    void normalModeDevices_data()
    {
        QTest::addColumn<QByteArray>("devices");
        QTest::addColumn<QStringList>("expected");
        // The rows show that a count of 2 gives a QE-PRO then a USB2000+ with generated serials,
        // and that serial-only entries get the same models by position. They also show that
        // entries are serial:model with an optional pixel count, matched even in lower case, and
        // that the unknown MYSTERY gets 3648 pixels and no flags.
        QTest::newRow("a count") << QByteArray("2")
                                 << QStringList{"QEP00001|QE-PRO|1044|1|1|1", "USB2+H00002|USB2000+|2048|0|0|1"};
        QTest::newRow("models") << QByteArray("FLMS01:FLAME-S;NQ5:NIRQUEST512:256:900-1600;Q65:qe65000;X1:MYSTERY")
                                << QStringList{"FLMS01|FLAME-S|2048|0|0|1", "NQ5|NIRQUEST512|256|1|1|0",
                                               "Q65|qe65000|1044|1|0|1", "X1|MYSTERY|3648|0|0|0"};
        QTest::newRow("serial only") << QByteArray("S1;S2")
                                     << QStringList{"S1|QE-PRO|1044|1|1|1", "S2|USB2000+|2048|0|0|1"};
        QTest::newRow("none") << QByteArray("0") << QStringList();
    }

    void normalModeDevices()
    {
        QFETCH(QByteArray, devices);
        QFETCH(QStringList, expected);
        qputenv("ORVANTA_SIM_OCEAN_DEVICES", devices);
        std::vector<std::string> problems;
        const auto script = layer::makeNormalModeScript(&problems);
        QCOMPARE(describeAll(*script), expected);
        QVERIFY(problems.empty());
    }

    void normalModeSettingsFile()
    {
        // Tec=0 turns device 1's cooler off, and Device2 sets its own serial, pixels and minimum;
        // InfoBlank=model empties the model text shown in describe; Gain is not a known key, so it
        // gives the one problem.
        const QString path = writeSettings("[Simulator]\nDevices=2\n"
                                           "[Device1]\nTec=0\nIntegrationUs=20000\n"
                                           "[Device2]\nSerial=ABC\nModel=HR4000\nPixels=100\n"
                                           "MinIntegrationUs=5000\nInfoBlank=model\nGain=3\n");
        qputenv("ORVANTA_SIM_OCEAN_CONFIG", QFile::encodeName(path));
        std::vector<std::string> problems;
        const auto script = layer::makeNormalModeScript(&problems);
        // What the file says wins over the model's values.
        QCOMPARE(describeAll(*script), (QStringList{"QEP00001|QE-PRO|1044|0|0|1", "ABC||100|0|0|1"}));
        QCOMPARE(script->device(1)->integrationMicros, 20000u);
        // Device 1 keeps its model's minimum of 8000 µs, as the file sets none for it.
        QCOMPARE(script->device(1)->minimumMicros, 8000u);
        QCOMPARE(script->device(2)->minimumMicros, 5000u);
        QCOMPARE(int(problems.size()), 1);
        QVERIFY(QString::fromStdString(problems.front()).contains(QLatin1String("gain")));

        // The problem list is replaced rather than added to: it holds only the unreadable-file
        // message, and no device is made.
        qputenv("ORVANTA_SIM_OCEAN_CONFIG", "/proc/self/no-such-file.ini");
        const auto none = layer::makeNormalModeScript(&problems);
        QVERIFY(describeAll(*none).isEmpty());
        QCOMPARE(int(problems.size()), 1);
        QCOMPARE(problems.front(), std::string("cannot read the settings file /proc/self/no-such-file.ini"));
    }

    void simulatedDevicesThroughTheApi()
    {
        // Source=dark gives frames with no light; TecTimeConstantS=0 makes the cooler reach its
        // set point at once; device 2 takes the second default model, a USB2000+.
        const QString path = writeSettings("[Simulator]\nSource=dark\n"
                                           "[Device1]\nSerial=QEP01\nTecTimeConstantS=0\n"
                                           "[Device2]\nSerial=USB02\n");
        qputenv("ORVANTA_SIM_OCEAN_CONFIG", QFile::encodeName(path));
        layer::installScript(layer::makeNormalModeScript());
        OceanDirectAPI *api = OceanDirectAPI::getInstance();
        ThermoElectricAPI *tec = ThermoElectricAPI::getInstance();
        int status = 0;
        api->openDevice(1, &status, 1, 500);
        api->openDevice(2, &status, 1, 500);
        QCOMPARE(api->getSpectrumLength(1, &status), 1044);
        std::vector<double> wavelengths(1044);
        QCOMPARE(api->getWavelengths(1, &status, wavelengths.data(), 1044), 1044);
        // The QE Pro's wavelengths lie within about 200 to 1000 nm and rise from pixel to pixel.
        QVERIFY(wavelengths.front() >= 199.9 && wavelengths.back() <= 1000.1);
        QVERIFY(std::is_sorted(wavelengths.begin(), wavelengths.end()));

        // A frame takes its exposure; in darkness it holds the offset, which
        // electric dark takes away.
        api->setIntegrationTimeMicros(1, &status, 30000);
        QCOMPARE(status, 0);
        std::vector<double> frame(1044);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(api->getSpectrum(1, &status, frame.data(), 1044), 1044);
        // 30000 µs is 30 ms; the 29 ms bound allows for millisecond rounding in the timer.
        QVERIFY(timer.elapsed() >= 29);
        QVERIFY(mean(frame.data(), 1044) > 900);
        api->setElectricDarkCorrectionUsage(1, &status, true);
        QCOMPARE(status, 0);
        QVERIFY(api->getElectricDarkCorrectionUsage(1, &status));
        api->getSpectrum(1, &status, frame.data(), 1044);
        QVERIFY(mean(frame.data(), 1044) < 100);
        // The simulated detector averages at most 255 scans.
        api->setScansToAverage(1, &status, 300);
        QCOMPARE(status, int(layer::StatusOutOfRange));

        // The QE Pro's cooler (reaching its set point at once here).
        QVERIFY(api->isFeatureEnabled(1, &status, oceandirect::api::FEATURE_ID_THERMOELECTRIC));
        // Before the cooler is enabled, the reading is 25 °C; once it is enabled, the reading
        // equals the set point.
        QCOMPARE(tec->getTemperatureDegreesC(1, &status), 25.0f);
        tec->setTemperatureSetpointDegreesC(1, &status, -10.0f);
        QCOMPARE(status, 0);
        tec->setEnable(1, &status, true);
        QCOMPARE(status, 0);
        QCOMPARE(tec->getTemperatureDegreesC(1, &status), -10.0f);
        // -70 °C is outside the simulated cooler's range.
        tec->setTemperatureSetpointDegreesC(1, &status, -70.0f);
        QCOMPARE(status, int(layer::StatusOutOfRange));

        // The USB2000+ has electric dark but no cooler.
        QVERIFY(!api->isFeatureEnabled(2, &status, oceandirect::api::FEATURE_ID_THERMOELECTRIC));
        // Device 2 has no cooler, so cooler calls report StatusNotSupported while electric dark
        // works.
        tec->getEnable(2, &status);
        QCOMPARE(status, int(layer::StatusNotSupported));
        api->setElectricDarkCorrectionUsage(2, &status, true);
        QCOMPARE(status, 0);
    }

    // Each simulated model counts up to its converter's full scale and no
    // further: the QE Pro past 16 bits to its 18-bit range.
    void simulatedModelsClipAtTheirFullScale_data()
    {
        QTest::addColumn<QByteArray>("model");
        QTest::addColumn<double>("fullScale");
        // The full scales are 2^18 - 1, 2^16 - 1 and 2^14 - 1 counts.
        QTest::newRow("QE Pro, 18 bits") << QByteArray("QE-PRO") << 262143.0;
        QTest::newRow("USB2000+, 16 bits") << QByteArray("USB2000+") << 65535.0;
        QTest::newRow("HR4000, 14 bits") << QByteArray("HR4000") << 16383.0;
    }

    void simulatedModelsClipAtTheirFullScale()
    {
        QFETCH(QByteArray, model);
        QFETCH(double, fullScale);
        // One device, serial S1, with the row's model.
        qputenv("ORVANTA_SIM_OCEAN_DEVICES", "S1:" + model);
        qputenv("ORVANTA_SIM_OCEAN_SOURCE", "lamp*20000"); // 20000 counts per ms at the brightest
        layer::installScript(layer::makeNormalModeScript());
        OceanDirectAPI *api = OceanDirectAPI::getInstance();
        int status = 0;
        api->openDevice(1, &status, 1, 500);
        const int pixels = api->getSpectrumLength(1, &status);
        std::vector<double> frame(size_t(pixels), 0.0);
        // Far beyond full scale, then about half of it.
        api->setIntegrationTimeMicros(1, &status, 30000);
        QCOMPARE(status, 0);
        QCOMPARE(api->getSpectrum(1, &status, frame.data(), pixels), pixels);
        QCOMPARE(*std::max_element(frame.begin(), frame.end()), fullScale);
        QVERIFY(std::count(frame.begin(), frame.end(), fullScale) > 10);
        // Half of full scale at 20000 counts per ms: for the HR4000, 0.5 × 16383 / 20000 × 1000 ≈
        // 409.6 µs, cut to 409 µs, which gives about 8180 counts. That is between 5461 (a third of
        // full scale) and 16383; a larger device minimum is used instead when one is reported.
        const double halfScaleMicros = 0.5 * fullScale / 20000 * 1000;
        api->setIntegrationTimeMicros(
            1, &status, uint32_t(std::max<double>(halfScaleMicros, api->getMinimumIntegrationTimeMicros(1, &status))));
        QCOMPARE(status, 0);
        QCOMPARE(api->getSpectrum(1, &status, frame.data(), pixels), pixels);
        const double peak = *std::max_element(frame.begin(), frame.end());
        QVERIFY2(peak < fullScale && peak > fullScale / 3, qPrintable(QString::number(peak)));
        OceanDirectAPI::shutdown();
    }

    void simulatedFaults()
    {
        qputenv("ORVANTA_SIM_OCEAN_DEVICES", "1");
        qputenv("ORVANTA_SIM_OCEAN_SOURCE", "dark");
        // As the calls below show, @N makes a fault hit only the Nth call of that name. The stale
        // kind and the unknown call name are each reported as one problem, giving two.
        qputenv("ORVANTA_SIM_OCEAN_FAULTS",
                "getSpectrum=status:-5@2; getSpectrumLength=throw@1; getWavelengths=stale; noSuchCall=throw");
        std::vector<std::string> problems;
        layer::installScript(layer::makeNormalModeScript(&problems));
        QCOMPARE(int(problems.size()), 2);
        QStringList texts;
        for (const auto &p : problems)
            texts << QString::fromStdString(p);
        QVERIFY(texts.join('\n').contains(QLatin1String("noSuchCall")));
        QVERIFY(texts.join('\n').contains(QLatin1String("stale and nowrite are not simulated here")));

        OceanDirectAPI *api = OceanDirectAPI::getInstance();
        int status = 0;
        api->openDevice(1, &status, 1, 500);
        api->setIntegrationTimeMicros(1, &status, 8000);
        // The first getSpectrumLength call throws, and the second returns the normal 1044.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, api->getSpectrumLength(1, &status));
        QCOMPARE(api->getSpectrumLength(1, &status), 1044);
        std::vector<double> frame(1044);
        QCOMPARE(api->getSpectrum(1, &status, frame.data(), 1044), 1044);
        QCOMPARE(status, 0);
        // Only the second getSpectrum call fails, returning 0 with status -5; the third works
        // again.
        QCOMPARE(api->getSpectrum(1, &status, frame.data(), 1044), 0);
        QCOMPARE(status, -5);
        QCOMPARE(api->getSpectrum(1, &status, frame.data(), 1044), 1044);
        QCOMPARE(status, 0);
    }
};

ORV_TEST_GUILESS_MAIN(TestOceanDirectLayer)
#include "tst_oceandirectlayer.moc"
