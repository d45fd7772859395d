#include "OceanDirectAPI.h"
#include "OceanDirectScript.h"
#include "TestMain.h"

#include <QtTest>

#include <cstring>
#include <memory>

using oceandirect::api::OceanDirectAPI;
using oceandirect::api::ThermoElectricAPI;
namespace layer = oceandirect::layer;

namespace {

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
    bool setIntegrationMicros(uint32_t micros) override
    {
        if (micros > 50000)
            return false;
        integration = micros;
        return true;
    }
    bool setScansToAverage(int scans) override { return scans <= 255; }
    bool setElectricDark(bool) override { return true; }
    bool setTecEnabled(bool) override { return true; }
    bool setTecSetpointC(float celsius) override { return celsius >= -50.0f; }
    float temperatureC() override { return -7.5f; }
    std::vector<double> acquire() override
    {
        ++frames;
        return {double(integration), 0.0, 0.0};
    }
    uint32_t integration = 0;
    int frames = 0;
};

} // namespace

class TestOceanDirectLayer : public QObject
{
    Q_OBJECT

private slots:
    void singletonsFollowTheScript()
    {
        layer::ScopedScript script;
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

        int status = -99;
        char text[8];
        std::memset(text, 'x', sizeof text);
        api->getSerialNumber(7, &status, text, sizeof text);
        QCOMPARE(status, int(layer::StatusNotOpen));
        api->openDevice(7, &status, 1, 500);
        QCOMPARE(status, 0);
        QCOMPARE(api->getSerialNumber(7, &status, text, sizeof text), 1);
        QCOMPARE(text[0], 'A');
        QCOMPARE(text[1], '\0');
        api->openDevice(42, &status, 1, 500);
        QCOMPARE(status, int(layer::StatusNoSuchDevice));

        // A text that fills the buffer comes without a NUL.
        script->updateDevice(7, [](layer::Device &d) { d.model = "ABCDEFGHIJ"; });
        std::memset(text, 'x', sizeof text);
        QCOMPARE(api->getDeviceModelText(7, &status, text, 4), 4);
        QCOMPARE(QByteArray(text, 5), QByteArray("ABCDx"));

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
        d.minimumMicros = 10;
        script->addDevice(d);
        OceanDirectAPI *api = OceanDirectAPI::getInstance();
        int status = 0;
        api->openDevice(1, &status, 1, 500);

        // A failing status leaves the device alone, twice, then not again.
        script->failCall("setIntegrationTimeMicros", -7, 1, 2);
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
        api->setIntegrationTimeMicros(1, &status, 3000);
        QCOMPARE(status, 10001);
        QCOMPARE(script->device(1)->integrationMicros, 3000u);
        // ... unless the device itself refuses.
        script->failCall("setIntegrationTimeMicros", 10001, layer::AnyDevice, 1);
        api->setIntegrationTimeMicros(1, &status, 5);
        QCOMPARE(status, int(layer::StatusOutOfRange));

        script->overrideResult("getSpectrumLength", 99, 1);
        QCOMPARE(api->getSpectrumLength(1, &status), 99);
        script->throwOnCall("getSpectrumLength", 2);
        QCOMPARE(api->getSpectrumLength(1, &status), 99); // rule for another device
        script->throwOnCall("getSpectrumLength");
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, api->getSpectrumLength(1, &status));
        script->clearRules();
        QCOMPARE(api->getSpectrumLength(1, &status), 3);

        // A call hook (the normal mode's injected faults) acts like a rule.
        script->setCallHook([](const std::string &name) { return name == "getSpectrumLength" ? -9 : 0; });
        QCOMPARE(api->getSpectrumLength(1, &status), 0);
        QCOMPARE(status, -9);
        QCOMPARE(script->calls("getSpectrumLength").back().status, -9);
        api->getScansToAverage(1, &status);
        QCOMPARE(status, 0);
        script->setCallHook({});

        const auto calls = script->calls("setIntegrationTimeMicros");
        QCOMPARE(int(calls.size()), 5);
        QCOMPARE(calls.back().value, 5.0);
        QCOMPARE(calls.back().status, int(layer::StatusOutOfRange));
    }

    void errorTexts()
    {
        layer::ScopedScript script;
        OceanDirectAPI *api = OceanDirectAPI::getInstance();
        const int length = api->getErrorStringLength(layer::StatusNotOpen);
        QCOMPARE(length, int(std::strlen("Device is not open")));
        std::vector<char> buffer(size_t(length) + 1, '\0');
        api->getErrorString(layer::StatusNotOpen, buffer.data(), length + 1);
        QCOMPARE(QByteArray(buffer.data()), QByteArray("Device is not open"));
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
        d.hasTec = true;
        d.minimumMicros = 1;
        auto model = std::make_shared<FakeModel>();
        d.live = model;
        script->addDevice(d);
        OceanDirectAPI *api = OceanDirectAPI::getInstance();
        ThermoElectricAPI *tec = ThermoElectricAPI::getInstance();
        int status = 0;
        api->openDevice(1, &status, 1, 500);

        api->setIntegrationTimeMicros(1, &status, 20000);
        QCOMPARE(status, 0);
        api->setIntegrationTimeMicros(1, &status, 60000);
        QCOMPARE(status, int(layer::StatusOutOfRange));
        QCOMPARE(api->getIntegrationTimeMicros(1, &status), 20000u);
        api->setScansToAverage(1, &status, 300);
        QCOMPARE(status, int(layer::StatusOutOfRange));
        tec->setTemperatureSetpointDegreesC(1, &status, -60.0f);
        QCOMPARE(status, int(layer::StatusOutOfRange));
        QCOMPARE(tec->getTemperatureDegreesC(1, &status), -7.5f);

        double frame[3] = {};
        QCOMPARE(api->getSpectrum(1, &status, frame, 3), 3);
        QCOMPARE(frame[0], 20000.0);
        QCOMPARE(model->frames, 1);
    }
};

ORV_TEST_GUILESS_MAIN(TestOceanDirectLayer)
#include "tst_oceandirectlayer.moc"
