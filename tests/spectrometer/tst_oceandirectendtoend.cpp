// Ocean devices beside the maker's own: the factory's composite over the
// simulated Ocean devices of our SDK layer and the simulated driver library,
// and a composite holding a scripted OceanDirect device and a driver-library
// device side by side.

#include "spectrometer/CompositeSpectrometerBackend.h"
#include "tests/support/LogCapture.h"
#include "platform/oceandirect/OceanDirectScript.h"
#include "spectrometer/OceanDirectSpectrometerBackend.h"
#include "tests/spectrometer/OceanDirectTestSupport.h"
#include "tests/sim/SimLibraryCopy.h"
#include "spectrometer/SpectrometerBackendFactory.h"
#include "tests/support/TestMain.h"
#include "spectrometer/VeltrixDirectSpectrometerBackend.h"

#include <QTest>

#include <cmath>
#include <memory>
#include <numeric>
#include <vector>

using oceandirect::layer::Device;
using oceandirect::layer::ScopedScript;

namespace {

QStringList keysOf(const QList<SpectrometerDeviceInfo> &devices)
{
    QStringList out;
    for (const auto &d : devices)
        out << d.key;
    return out;
}

QStringList vendorsOf(const QList<SpectrometerDeviceInfo> &devices)
{
    QStringList out;
    for (const auto &d : devices)
        out << d.vendor;
    return out;
}

double mean(const QList<double> &values)
{
    return values.isEmpty() ? 0.0 : std::accumulate(values.cbegin(), values.cend(), 0.0) / values.size();
}

const SpectrometerDeviceInfo *find(const QList<SpectrometerDeviceInfo> &devices, const QString &key)
{
    for (const auto &d : devices) {
        if (d.key == key)
            return &d;
    }
    return nullptr;
}

} // namespace

class TestOceanDirectEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_env = std::make_unique<ScopedSimEnvironment>(); }
    void cleanup() { m_env.reset(); }

    // The program's road: the factory's composite finds simulated Ocean
    // devices (set up by the environment) and the driver library's device,
    // and a serial number seen twice gets a suffix.
    void discoveryAcrossBothBackends()
    {
        m_env->set("ORVANTA_SIM_OCEAN_DEVICES", "QEP01234:QE-PRO;VX000001:NIRQUEST512");
        m_env->set("ORVANTA_SIM_OCEAN_SOURCE", "dark");
        m_env->set("ORVANTA_SIM_VELTRIX_DEVICES", "VX000001;VX000001");
        LogCapture log;
        QString error;
        const auto composite = SpectrometerBackendFactory::createComposite(&error);
        QVERIFY(error.isEmpty());

        const auto devices = composite->discoverDevices(&error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // OceanDirect first (sorted ids), each backend in its own order; the
        // first device with a serial keeps it.
        QCOMPARE(keysOf(devices), QStringList({"QEP01234", "VX000001", "VX000001-2", "VX000001-3"}));
        QCOMPARE(vendorsOf(devices), QStringList({"oceandirect", "oceandirect", "veltrix", "veltrix"}));
        QCOMPARE(devices[1].model, QStringLiteral("NIRQUEST512"));
        QCOMPARE(devices[1].nativeKey, QStringLiteral("VX000001"));
        QCOMPARE(devices[0].wavelengthsNm.size(), 1044);
        QCOMPARE(devices[1].wavelengthsNm.size(), 512);
        QCOMPARE(devices[0].fullScaleCounts, 200000.0);
        QCOMPARE(devices[1].fullScaleCounts, 65535.0);
        QVERIFY(devices[0].electricDarkSupported);
        QVERIFY(!devices[2].electricDarkSupported);
        QVERIFY(devices[2].nativeKey != devices[3].nativeKey);
        QVERIFY(log.has(QtWarningMsg, QStringLiteral("[SPECTROMETER] duplicate serial VX000001, using VX000001-2")));
        QVERIFY(log.has(QtWarningMsg, QStringLiteral("[SPECTROMETER] duplicate serial VX000001, using VX000001-3")));
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("[SPECTROMETER] discovered vendor=OceanDirect model=NIRQUEST512 "
                                                  "serial=VX000001 key=VX000001 pixels=512")));

        // Every key reaches its own device.
        for (const auto &d : devices) {
            QList<double> counts;
            QVERIFY2(composite->readSpectrum(d.key, &counts, &error), qPrintable(d.key + ": " + error));
            QCOMPARE(counts.size(), d.wavelengthsNm.size());
        }

        // Settings reach the right backend: the Ocean device takes 20 ms, the
        // driver library's 30 ms, and a new discovery reads them back.
        QVERIFY(composite->setIntegrationTimeMs(QStringLiteral("VX000001"), 20, &error));
        QVERIFY2(composite->setIntegrationTimeMs(QStringLiteral("VX000001-2"), 30, &error), qPrintable(error));
        // A QE Pro takes nothing below 8 ms; the SDK says so.
        QVERIFY(!composite->setIntegrationTimeMs(QStringLiteral("QEP01234"), 5, &error));
        QCOMPARE(error, QStringLiteral("setIntegrationTimeMicros: OceanDirect error 4: Value out of range"));
        const auto again = composite->discoverDevices(&error);
        QCOMPARE(keysOf(again), keysOf(devices));
        QCOMPARE(find(again, QStringLiteral("VX000001"))->integrationTimeMs, 20.0);
        QCOMPARE(find(again, QStringLiteral("VX000001-2"))->integrationTimeMs, 30.0);
        QCOMPARE(find(again, QStringLiteral("QEP01234"))->integrationTimeMs, 100.0);

        composite->closeAll();
        QList<double> counts;
        QVERIFY(!composite->readSpectrum(QStringLiteral("QEP01234"), &counts, &error));
        QCOMPARE(error, QStringLiteral("Spectrometer device is not open: QEP01234"));
    }

    // Electric dark and the cooler of a simulated QE Pro, through the
    // factory's composite.
    void electricDarkAndCoolerThroughTheComposite()
    {
        m_env->set("ORVANTA_SIM_OCEAN_DEVICES", "QEP01234:QE-PRO");
        m_env->set("ORVANTA_SIM_OCEAN_SOURCE", "dark");
        m_env->set("ORVANTA_SIM_VELTRIX_DEVICES", "0");
        const auto composite = SpectrometerBackendFactory::createComposite();
        QString error;
        QCOMPARE(keysOf(composite->discoverDevices(&error)), QStringList(QStringLiteral("QEP01234")));
        const QString key = QStringLiteral("QEP01234");
        QVERIFY(composite->setIntegrationTimeMs(key, 10, &error));

        // In darkness a frame is the detector's offset; electric dark takes
        // it away.
        QList<double> counts;
        QVERIFY(composite->readSpectrum(key, &counts, &error));
        QVERIFY2(mean(counts) > 900, qPrintable(QString::number(mean(counts))));
        QVERIFY(composite->supportsElectricDarkCorrection(key));
        composite->applyElectricDarkCorrection(true);
        QVERIFY(composite->readSpectrum(key, &counts, &error));
        QVERIFY2(mean(counts) < 100, qPrintable(QString::number(mean(counts))));

        bool control = false;
        bool temperature = false;
        QVERIFY(composite->isTecSupported(key, &control, &temperature, &error));
        QVERIFY(control && temperature);
        double celsius = 0;
        QVERIFY(composite->readTemperatureC(key, &celsius, &error));
        QCOMPARE(celsius, 25.0); // cooler off: the ambient temperature
        QVERIFY(composite->setTecSetpointC(key, -5.0, &error));
        QVERIFY(composite->getTecSetpointC(key, &celsius, &error));
        QCOMPARE(celsius, -5.0);
        // Beyond what the cooler can do: the SDK refuses.
        QVERIFY(!composite->setTecSetpointC(key, -80.0, &error));
        QCOMPARE(error, QStringLiteral("setTemperatureSetpointDegreesC: OceanDirect error 4: Value out of range"));
        bool enabled = false;
        QVERIFY(composite->setTecEnabled(key, true, &error));
        QVERIFY(composite->getTecEnabled(key, &enabled, &error));
        QVERIFY(enabled);
        QVERIFY(QTest::qWaitFor(
            [&] { return composite->readTemperatureC(key, &celsius, nullptr) && celsius < 24.9; }, 10000));
    }

    // A composite holding an OceanDirect device (scripted) and a
    // driver-library device (the simulated library) under the same serial.
    void oceanAndDriverLibraryDevicesSideBySide()
    {
        ScopedScript sdk;
        Device ocean = OceanDirectTest::makeDevice(1, "VX000001", "QE-PRO");
        ocean.hasTec = true;
        sdk->addDevice(ocean);
        SimLibraryCopy library;
        QVERIFY(library.isValid());

        std::vector<std::unique_ptr<ISpectrometerBackend>> owned;
        owned.push_back(std::make_unique<OceanDirectSpectrometerBackend>());
        owned.push_back(std::make_unique<VeltrixDirectSpectrometerBackend>(library.folder()));
        {
            CompositeSpectrometerBackend composite(std::move(owned));
            QString error;
            QVERIFY(composite.isAvailable(&error));
            const auto devices = composite.discoverDevices(&error);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QCOMPARE(keysOf(devices), QStringList({"VX000001", "VX000001-2"}));
            QCOMPARE(vendorsOf(devices), QStringList({"oceandirect", "veltrix"}));

            QList<double> counts;
            QVERIFY(composite.readSpectrum(QStringLiteral("VX000001"), &counts, &error));
            QCOMPARE(counts, (QList<double>{1000, 1010, 1020, 1030}));
            QVERIFY(composite.readSpectrum(QStringLiteral("VX000001-2"), &counts, &error));
            QCOMPARE(counts.size(), 2048);

            // Electric dark is an Ocean matter: offered for its key only,
            // applied to its device.
            QVERIFY(composite.supportsElectricDarkCorrection(QStringLiteral("VX000001")));
            QVERIFY(!composite.supportsElectricDarkCorrection(QStringLiteral("VX000001-2")));
            composite.applyElectricDarkCorrection(true);
            QVERIFY(sdk->device(1)->electricDark);

            // The cooler answers through the composite; without the SDK's
            // cooler singleton the Ocean text comes back unchanged.
            QVERIFY(composite.setTecSetpointC(QStringLiteral("VX000001"), -12.0, &error));
            QCOMPARE(sdk->device(1)->tecSetpointC, -12.0f);
            sdk->setTecSingletonPresent(false);
            double celsius = 0;
            QVERIFY(!composite.readTemperatureC(QStringLiteral("VX000001"), &celsius, &error));
            QCOMPARE(error, QStringLiteral("ThermoElectricAPI is not available"));
            QVERIFY(std::isnan(celsius));

            // A failing Ocean read leaves the other device alone.
            sdk->failCall("getSpectrum", -1, 1, 1);
            QVERIFY(!composite.readSpectrum(QStringLiteral("VX000001"), &counts, &error));
            QCOMPARE(error, QStringLiteral("getSpectrum: OceanDirect error -1"));
            QVERIFY(counts.isEmpty());
            QVERIFY(composite.readSpectrum(QStringLiteral("VX000001-2"), &counts, &error));

            // Unplugged, the Ocean device is gone from the next discovery and
            // the driver library's device takes the plain serial.
            sdk->vanish(1);
            QVERIFY(!composite.readSpectrum(QStringLiteral("VX000001"), &counts, &error));
            QCOMPARE(error, QStringLiteral("getSpectrumLength: OceanDirect error 5: Device does not respond"));
            const auto after = composite.discoverDevices(&error);
            QCOMPARE(keysOf(after), QStringList(QStringLiteral("VX000001")));
            QCOMPARE(vendorsOf(after), QStringList(QStringLiteral("veltrix")));
            QVERIFY(!composite.readSpectrum(QStringLiteral("VX000001-2"), &counts, &error));
            QCOMPARE(error, QStringLiteral("Spectrometer device is not open: VX000001-2"));
            QVERIFY(composite.readSpectrum(QStringLiteral("VX000001"), &counts, &error));
            QCOMPARE(counts.size(), 2048);
        }
        // The composite's end shuts the OceanDirect SDK down.
        QCOMPARE(sdk->shutdownCount(), 1);
    }

private:
    std::unique_ptr<ScopedSimEnvironment> m_env;
};

ORV_TEST_GUILESS_MAIN(TestOceanDirectEndToEnd)
#include "tst_oceandirectendtoend.moc"
