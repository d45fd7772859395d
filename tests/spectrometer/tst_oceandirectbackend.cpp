#include "spectrometer/OceanDirectSpectrometerBackend.h"
#include "tests/spectrometer/OceanDirectTestSupport.h"
#include "tests/support/TestMain.h"

#include "platform/oceandirect/OceanDirectAPI.h"
#include "platform/oceandirect/OceanDirectScript.h"

#include <QtTest>

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

using oceandirect::layer::Device;
using oceandirect::layer::Script;
using oceandirect::layer::ScopedScript;
using OceanDirectTest::LogRecorder;
using OceanDirectTest::makeDevice;

using ScriptSetup = std::function<void(Script &)>;
// Registers the std::function alias with Qt's meta-type system so it can be a QTest column and be
// read back with QFETCH. Without this, addColumn<ScriptSetup> does not compile.
Q_DECLARE_METATYPE(ScriptSetup)

namespace {

// Poison values for wavelengths, frame pixels, integration times and TEC set points, used to check
// that non-finite numbers are rejected.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Positive infinity; readSpectrum_data negates it to check that negative infinity is rejected as
// well.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Collects the keys in the order discovery returned them, so a comparison against a QStringList
// checks both the set of devices and their order.
QStringList keysOf(const QList<SpectrometerDeviceInfo> &devices)
{
    QStringList keys;
    for (const auto &d : devices)
        keys << d.key;
    return keys;
}

// Lists, in ascending order, the script ids whose device is currently open. Ids with no scripted
// device are skipped. Only ids 1 to 3 are probed, which covers every id this file adds. Tests
// compare the result against the devices they expect the backend to have left open or closed.
QList<int> openIds(const Script &script)
{
    QList<int> ids;
    for (int32_t id = 1; id <= 3; ++id) {
        const auto d = script.device(id);
        if (d && d->open)
            ids << id;
    }
    return ids;
}

} // namespace

// One backend per test function, each built on a fresh Script. The backends are locals, so each is
// destroyed, closing its devices and shutting the SDK down, before cleanup tears down the script
// it talks to.
class TestOceanDirectBackend : public QObject
{
    Q_OBJECT

private:
    // Owned scripted SDK, recreated for every test function and every data row so that devices,
    // rules and recorded calls never carry over.
    std::unique_ptr<ScopedScript> m_script;
    // Unwraps the unique_ptr and then the ScopedScript to reach the Script. Valid only between
    // init and cleanup, when m_script is set.
    Script &script() { return **m_script; }

    // The two devices most tests start from: a QE Pro (id 1) and a USB2000+
    // (id 2).
    void addStandardDevices()
    {
        script().addDevice(makeDevice(1, "QE01", "QE-PRO"));
        script().addDevice(makeDevice(2, "USB02", "USB2000+"));
    }

private slots:
    // QtTest calls this before each test function and before each data row, so every row starts
    // from an empty script.
    void init()
    {
        m_script = std::make_unique<ScopedScript>();
    }
    // Runs after each row, once the row's backend has already been destroyed at the end of the
    // test function.
    void cleanup()
    {
        m_script.reset();
    }

    void identityAndAvailability()
    {
        OceanDirectSpectrometerBackend backend;
        QCOMPARE(backend.backendId(), QStringLiteral("oceandirect"));
        QCOMPARE(backend.displayName(), QStringLiteral("OceanDirect"));
        // Pre-filled so the check below shows that a successful isAvailable clears the reason
        // instead of leaving it alone.
        QString reason = QStringLiteral("stale");
        QVERIFY(backend.isAvailable(&reason));
        QVERIFY(reason.isEmpty());
        // A null reason pointer is accepted.
        QVERIFY(backend.isAvailable(nullptr));
        // Electric dark is offered for every key, even one never discovered.
        QVERIFY(backend.supportsElectricDarkCorrection(QStringLiteral("nobody")));
    }

    void sdkMissing()
    {
        addStandardDevices();
        // The API is marked absent before the backend is constructed, so the backend starts
        // without an SDK.
        script().setApiPresent(false);
        {
            OceanDirectSpectrometerBackend backend;
            QString reason;
            QVERIFY(!backend.isAvailable(&reason));
            QCOMPARE(reason, QStringLiteral("OceanDirect API is not available"));

            QString error;
            QVERIFY(backend.discoverDevices(&error).isEmpty());
            QCOMPARE(error, QStringLiteral("OceanDirect API is not available"));

            QList<double> counts;
            QVERIFY(!backend.readSpectrum(QStringLiteral("QE01"), &counts, &error));
            // The read fails on the key lookup first, because no device was ever opened, so it
            // reports the not-open text rather than the missing API.
            QCOMPARE(error, QStringLiteral("OceanDirect device is not open: QE01"));
            double celsius = 0;
            QVERIFY(!backend.readTemperatureC(QStringLiteral("QE01"), &celsius, &error));
            // A failed temperature read writes NaN into the output, not the 0 it held before.
            QVERIFY(std::isnan(celsius));

            // The wish is only stored; nothing reaches the SDK.
            backend.applyElectricDarkCorrection(true);
            QVERIFY(script().calls("setElectricDarkCorrectionUsage").empty());
        }
        // The SDK was never had, so it is not shut down.
        QCOMPARE(script().shutdownCount(), 0);
    }

    void sdkThrowsAtStart()
    {
        // Makes the SDK singleton lookup throw. The LogRecorder is created before the backend so
        // that the constructor's warning is captured.
        script().throwOnCall("getInstance");
        LogRecorder log;
        OceanDirectSpectrometerBackend backend;
        QString reason;
        QVERIFY(!backend.isAvailable(&reason));
        QCOMPARE(reason, QStringLiteral("OceanDirect API is not available"));
        QVERIFY(log.warnings().contains(QStringLiteral("OceanDirect operation failed unexpectedly: getInstance")));
    }

    void discoveryDescribesDevices()
    {
        addStandardDevices();
        OceanDirectSpectrometerBackend backend;
        // Pre-filled so the check below shows that a successful discovery empties the error text.
        QString error = QStringLiteral("stale");
        const auto devices = backend.discoverDevices(&error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Keys come from the serial numbers, in the order of the scripted device ids.
        QCOMPARE(keysOf(devices), (QStringList{QStringLiteral("QE01"), QStringLiteral("USB02")}));

        const SpectrometerDeviceInfo &qe = devices.at(0);
        QCOMPARE(qe.vendor, QStringLiteral("oceandirect"));
        QCOMPARE(qe.vendorName, QStringLiteral("OceanDirect"));
        QCOMPARE(qe.nativeKey, QStringLiteral("QE01"));
        QCOMPARE(qe.model, QStringLiteral("QE-PRO"));
        QVERIFY(qe.hardwareVersion.isEmpty());
        QCOMPARE(qe.wavelengthsNm, (QList<double>{400.0, 400.5, 401.0, 401.5}));
        // The time values are queried through the ...Micros SDK calls and reported here in
        // milliseconds.
        QCOMPARE(qe.integrationTimeMs, 100.0);
        QCOMPARE(qe.minIntegrationTimeMs, 8.0);
        QCOMPARE(qe.minAveragingIntegrationTimeMs, 9.5);
        QCOMPARE(qe.maxIntegrationTimeMs, 60000.0);
        QCOMPARE(qe.integrationTimeIncrementMs, 1.5);
        // Read from the device at discovery, not taken from averagingMin or averagingMax.
        QCOMPARE(qe.scansToAverage, 3);
        QVERIFY(qe.electricDarkSupported);
        QVERIFY(qe.reportedByBackend);
        // Both TEC flags are left false by discovery; TEC support is determined separately through
        // isTecSupported.
        QVERIFY(!qe.tecControlSupported);
        QVERIFY(!qe.temperatureReadSupported);
        QVERIFY(!qe.capabilityBit9 && !qe.capabilityBit11 && !qe.capabilityBit12);
        // 200000 full-scale counts for this serial; the USB2000+ below gets 65535.
        // serialNumberAndFullScale shows that the serial number, not the model, decides this.
        QCOMPARE(qe.fullScaleCounts, 200000.0);
        // The limit* fields repeat the min, max and increment values found above.
        QCOMPARE(qe.limitMinMs, 8.0);
        QCOMPARE(qe.limitMaxMs, 60000.0);
        QCOMPARE(qe.limitIncrementMs, 1.5);
        // The record offers an averaging range of 1 to 255, but setAveraging does not hold a
        // request to it (see averaging_data).
        QCOMPARE(qe.averagingMin, 1);
        QCOMPARE(qe.averagingMax, 255);
        QCOMPARE(devices.at(1).fullScaleCounts, 65535.0);

        // Devices are opened with the two numbers the SDK expects.
        const auto opens = script().calls("openDevice");
        QCOMPARE(int(opens.size()), 2);
        for (const auto &call : opens) {
            QCOMPARE(call.value, 1.0);
            QCOMPARE(call.extra, 500.0);
        }
        // Both devices stay open after a clean discovery.
        QCOMPARE(openIds(script()), (QList<int>{1, 2}));
    }

    // Each row names a fault that discovery meets and gives the keys still reported, the error
    // text left behind (empty when a device is dropped silently) and the ids still open. A device
    // that is opened and then rejected must be closed again.
    void discoveryDropsFaultyDevices_data()
    {
        QTest::addColumn<ScriptSetup>("setup");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QList<int>>("stillOpen");

        const QStringList both{QStringLiteral("QE01"), QStringLiteral("USB02")};
        const QStringList usbOnly{QStringLiteral("USB02")};
        const QList<int> openBoth{1, 2};
        const QList<int> openUsb{2};

        // With no devices at all, discovery returns nothing and leaves no error text.
        QTest::newRow("no device") << ScriptSetup([](Script &s) { s.removeAllDevices(); }) << QStringList()
                                   << QString() << QList<int>();
        // The SDK reports 0 ids while devices exist; discovery reports this and opens nothing.
        QTest::newRow("ids counted, none listed")
            << ScriptSetup([](Script &s) { s.overrideResult("getDeviceIDs", 0); }) << QStringList()
            << QStringLiteral("OceanDirect did not return any device IDs") << QList<int>();
        // The SDK claims 7 ids for a list holding 2; discovery uses only the ids it actually
        // received, without error.
        QTest::newRow("more ids claimed than asked for")
            << ScriptSetup([](Script &s) { s.overrideResult("getDeviceIDs", 7); }) << both << QString() << openBoth;
        // Device 1 is unplugged after it was scripted; it is skipped with no error text.
        QTest::newRow("unplugged device")
            << ScriptSetup([](Script &s) { s.vanish(1); }) << usbOnly << QString() << openUsb;
        // A device with an empty model, or a serial that trims to nothing in the next row, is
        // dropped silently and closed.
        QTest::newRow("empty model") << ScriptSetup([](Script &s) {
            s.updateDevice(1, [](Device &d) { d.model.clear(); });
        }) << usbOnly << QString() << openUsb;
        QTest::newRow("blank serial") << ScriptSetup([](Script &s) {
            s.updateDevice(1, [](Device &d) { d.serial = "   "; });
        }) << usbOnly << QString() << openUsb;
        // The second device carries the first device's serial; the first one keeps the key, the
        // second is reported in the error text and closed.
        QTest::newRow("duplicate serial") << ScriptSetup([](Script &s) {
            s.updateDevice(2, [](Device &d) { d.serial = "QE01"; });
        }) << QStringList{QStringLiteral("QE01")}
                                          << QStringLiteral("OceanDirect returned duplicate serial number: QE01")
                                          << QList<int>{1};
        // The third argument of failCall picks the device id; here only device 1's open returns
        // -1.
        QTest::newRow("open fails")
            << ScriptSetup([](Script &s) { s.failCall("openDevice", -1, 1); }) << usbOnly
            << QStringLiteral("openDevice: OceanDirect error -1") << openUsb;
        // Status 10001 is in the warning band (at least 10000, see statusRule_data), so the open
        // counts as successful and the device is kept.
        QTest::newRow("open warns") << ScriptSetup([](Script &s) { s.failCall("openDevice", 10001, 1); }) << both
                                    << QString() << openBoth;
        QTest::newRow("model query fails") << ScriptSetup([](Script &s) {
            // With an SDK description registered for the status, the error text gains a colon and
            // that description.
            s.setErrorText(-2, "Bus error");
            s.failCall("getDeviceModelText", -2, 1);
        }) << usbOnly << QStringLiteral("getDeviceModelText: OceanDirect error -2: Bus error")
                                           << openUsb;
        // A warning status from the serial query still yields a usable serial, so the device is
        // kept.
        QTest::newRow("serial query warns")
            << ScriptSetup([](Script &s) { s.failCall("getSerialNumber", 10500, 1); }) << both << QString()
            << openBoth;
        // A device reporting zero pixels is dropped without error text.
        QTest::newRow("no pixels") << ScriptSetup([](Script &s) {
            s.updateDevice(1, [](Device &d) { d.spectrumLength = 0; });
        }) << usbOnly << QString() << openUsb;
        QTest::newRow("length query fails")
            << ScriptSetup([](Script &s) { s.failCall("getSpectrumLength", 7, 1); }) << usbOnly
            << QStringLiteral("getSpectrumLength: OceanDirect error 7") << openUsb;
        // Five pixels but only the four scripted wavelengths: the mismatch is reported with both
        // counts.
        QTest::newRow("fewer wavelengths than pixels") << ScriptSetup([](Script &s) {
            s.updateDevice(1, [](Device &d) { d.spectrumLength = 5; });
        }) << usbOnly << QStringLiteral("OceanDirect returned 4 wavelengths; expected 5")
                                                       << openUsb;
        // The same short wavelength list after a warning status drops the device but, as this row
        // expects, leaves no error text.
        QTest::newRow("fewer wavelengths after a warning") << ScriptSetup([](Script &s) {
            s.updateDevice(1, [](Device &d) { d.spectrumLength = 5; });
            s.failCall("getWavelengths", 10002, 1);
        }) << usbOnly << QString() << openUsb;
        QTest::newRow("wavelength query fails")
            << ScriptSetup([](Script &s) { s.failCall("getWavelengths", -4, 1); }) << usbOnly
            << QStringLiteral("getWavelengths: OceanDirect error -4") << openUsb;
        // A single NaN in the wavelength axis rejects the whole device.
        QTest::newRow("non-finite wavelength") << ScriptSetup([](Script &s) {
            s.updateDevice(1, [](Device &d) { d.wavelengths[2] = kNaN; });
        }) << usbOnly << QStringLiteral("OceanDirect returned a non-finite wavelength")
                                               << openUsb;
        // An unreadable integration time or averaging count drops the device and reports the
        // failing call.
        QTest::newRow("integration time unreadable")
            << ScriptSetup([](Script &s) { s.failCall("getIntegrationTimeMicros", -1, 1); }) << usbOnly
            << QStringLiteral("getIntegrationTimeMicros: OceanDirect error -1") << openUsb;
        QTest::newRow("averaging unreadable")
            << ScriptSetup([](Script &s) { s.failCall("getScansToAverage", -1, 1); }) << usbOnly
            << QStringLiteral("getScansToAverage: OceanDirect error -1") << openUsb;
        // Unreadable minimum and maximum limits are not fatal: both devices are kept and no error
        // is reported.
        QTest::newRow("limits unreadable") << ScriptSetup([](Script &s) {
            s.failCall("getMinimumIntegrationTimeMicros", -1, 1);
            s.failCall("getMaximumIntegrationTimeMicros", -1, 1);
        }) << both << QString() << openBoth;
        // Device 2 fails after device 1 was set up; its error text still reaches the caller even
        // though discovery returned a device.
        QTest::newRow("failure of a later device stays in the text")
            << ScriptSetup([](Script &s) { s.failCall("openDevice", -1, 2); }) << QStringList{QStringLiteral("QE01")}
            << QStringLiteral("openDevice: OceanDirect error -1") << QList<int>{1};
    }

    void discoveryDropsFaultyDevices()
    {
        QFETCH(ScriptSetup, setup);
        QFETCH(QStringList, keys);
        QFETCH(QString, error);
        QFETCH(QList<int>, stillOpen);

        addStandardDevices();
        // Applied before the backend exists, so every fault in the row is met during discovery.
        setup(script());
        OceanDirectSpectrometerBackend backend;
        // Pre-filled so that rows expecting no error show the text is cleared.
        QString text = QStringLiteral("stale");
        const auto devices = backend.discoverDevices(&text);
        QCOMPARE(keysOf(devices), keys);
        QCOMPARE(text, error);
        // A device that was opened and then dropped is closed again.
        QCOMPARE(openIds(script()), stillOpen);
        // Every reported key is usable.
        for (const QString &key : keys) {
            QList<double> counts;
            // A null error pointer is accepted.
            QVERIFY(backend.readSpectrum(key, &counts, nullptr));
        }
    }

    void failedLimitQueriesLeaveZero()
    {
        addStandardDevices();
        // Only device 1's averaging minimum and increment queries fail; the other limits are still
        // read.
        script().failCall("getMinimumAveragingIntegrationTimeMicros", -1, 1);
        script().failCall("getIntegrationTimeIncrementMicros", -1, 1);
        OceanDirectSpectrometerBackend backend;
        // Created after the backend and before discovery, so it captures the warnings logged by
        // discovery.
        LogRecorder log;
        const auto devices = backend.discoverDevices(nullptr);
        QCOMPARE(devices.size(), 2);
        const auto &qe = devices.at(0);
        QCOMPARE(qe.minIntegrationTimeMs, 8.0);
        // A failed limit query leaves that field at 0.0 instead of dropping the device.
        QCOMPARE(qe.minAveragingIntegrationTimeMs, 0.0);
        QCOMPARE(qe.maxIntegrationTimeMs, 60000.0);
        QCOMPARE(qe.integrationTimeIncrementMs, 0.0);
        // limitIncrementMs follows integrationTimeIncrementMs, so it is 0.0 as well.
        QCOMPARE(qe.limitIncrementMs, 0.0);
        QVERIFY(log.warnings().contains(QStringLiteral("getIntegrationTimeIncrementMicros: OceanDirect error -1")));
    }

    // The key is the serial trimmed at both ends. Full scale is 200000 when the trimmed serial
    // starts with QE in any letter case, and 65535 otherwise. "FLMSQE1" contains QE but does not
    // start with it, so it gets 65535.
    void serialNumberAndFullScale_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("key");
        QTest::addColumn<double>("fullScale");
        QTest::newRow("QE") << "QEP01234" << "QEP01234" << 200000.0;
        QTest::newRow("blank and lower-case qe") << " qe123" << "qe123" << 200000.0;
        QTest::newRow("padded") << "  QE Pro 7  " << "QE Pro 7" << 200000.0;
        QTest::newRow("USB") << "USB2000" << "USB2000" << 65535.0;
        QTest::newRow("qe later in the text") << "FLMSQE1" << "FLMSQE1" << 65535.0;
    }

    void serialNumberAndFullScale()
    {
        QFETCH(QString, serial);
        QFETCH(QString, key);
        QFETCH(double, fullScale);
        // Only the serial is given, so the model comes from makeDevice's default.
        script().addDevice(makeDevice(1, serial.toStdString()));
        OceanDirectSpectrometerBackend backend;
        const auto devices = backend.discoverDevices(nullptr);
        QCOMPARE(devices.size(), 1);
        QCOMPARE(devices.at(0).key, key);
        QCOMPARE(devices.at(0).nativeKey, key);
        QCOMPARE(devices.at(0).fullScaleCounts, fullScale);
    }

    void sdkTextsAreBounded()
    {
        // A model text that fills the whole buffer (no NUL) and a length the
        // SDK overstates: the text ends at 256 bytes.
        Device d = makeDevice(1, "QE01", std::string(300, 'M'));
        script().addDevice(d);
        // The SDK claims a text length far beyond the buffer; the backend must not trust it.
        script().overrideResult("getDeviceModelText", 1000);
        OceanDirectSpectrometerBackend backend;
        const auto devices = backend.discoverDevices(nullptr);
        QCOMPARE(devices.size(), 1);
        QCOMPARE(devices.at(0).model, QString(256, QLatin1Char('M')));
    }

    void rediscoveryClosesAndForgets()
    {
        addStandardDevices();
        OceanDirectSpectrometerBackend backend;
        QCOMPARE(backend.discoverDevices(nullptr).size(), 2);
        // Clears the record so the close count below covers only the second discovery.
        script().clearCalls();
        script().vanish(1);
        QString error;
        const auto devices = backend.discoverDevices(&error);
        // The unplugged device is gone from the result, and the remaining device keeps its key.
        QCOMPARE(keysOf(devices), QStringList{QStringLiteral("USB02")});
        // Both devices of the first discovery were closed first (the
        // unplugged one answers with an error, which is only logged).
        QCOMPARE(int(script().calls("closeDevice").size()), 2);
        QList<double> counts;
        // The vanished device's key is forgotten, so reads fail on the lookup rather than reaching
        // the SDK.
        QVERIFY(!backend.readSpectrum(QStringLiteral("QE01"), &counts, &error));
        QCOMPARE(error, QStringLiteral("OceanDirect device is not open: QE01"));
        QVERIFY(backend.readSpectrum(QStringLiteral("USB02"), &counts, &error));

        // Plugged in again, it comes back under its serial number.
        script().reconnect(1);
        QCOMPARE(keysOf(backend.discoverDevices(nullptr)),
                 (QStringList{QStringLiteral("QE01"), QStringLiteral("USB02")}));
    }

    void closeThatThrowsDoesNotBlockDiscovery()
    {
        addStandardDevices();
        OceanDirectSpectrometerBackend backend;
        QCOMPARE(backend.discoverDevices(nullptr).size(), 2);
        // Closing device 1 throws once during the second discovery's close step. The throw is
        // logged, and the discovery still reopens both devices with an empty error text.
        script().throwOnCall("closeDevice", 1, 1);
        LogRecorder log;
        QString error;
        const auto devices = backend.discoverDevices(&error);
        QCOMPARE(devices.size(), 2);
        QVERIFY(error.isEmpty());
        QVERIFY(log.warnings().contains(QStringLiteral("OceanDirect operation failed unexpectedly: closeDevice")));
    }

    // Covers a thrown std::exception and a thrown value of some other type; both must be caught
    // and handled the same way.
    void exceptionEndsDiscovery_data()
    {
        QTest::addColumn<bool>("nonStandard");
        QTest::newRow("std::exception") << false;
        QTest::newRow("anything else") << true;
    }

    void exceptionEndsDiscovery()
    {
        QFETCH(bool, nonStandard);
        addStandardDevices();
        // A third device is added so the check below can show that discovery stops before reaching
        // it.
        script().addDevice(makeDevice(3, "HR03", "HR4000"));
        // The throw comes from device 2's length query, during the second device's setup.
        script().throwOnCall("getSpectrumLength", 2, 1, nonStandard);
        OceanDirectSpectrometerBackend backend;
        QString error;
        const auto devices = backend.discoverDevices(&error);
        // The text names the whole operation, discoverDevices, not the SDK call that threw.
        QCOMPARE(error, QStringLiteral("OceanDirect operation failed unexpectedly: discoverDevices"));
        // The devices found so far are kept, open and usable; the one being
        // set up is closed again; the rest were never opened.
        QCOMPARE(keysOf(devices), QStringList{QStringLiteral("QE01")});
        QCOMPARE(openIds(script()), QList<int>{1});
        QList<double> counts;
        QVERIFY(backend.readSpectrum(QStringLiteral("QE01"), &counts, &error));
        // Two opens, for ids 1 and 2; the third device was never opened.
        QVERIFY(script().calls("openDevice").size() == 2);
    }

    // A status of 10000 or more counts as success with a warning, and anything below is a failure.
    // Both are logged as "<call>: OceanDirect error <n>", followed by ": <text>" when the SDK has
    // a description. Example: 9999 fails, while 10000 with "Saturated" succeeds and logs ...10000:
    // Saturated.
    void statusRule_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("sdkText");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("text");

        QTest::newRow("warning") << 10001 << QString() << true << QStringLiteral("getSpectrum: OceanDirect error 10001");
        QTest::newRow("first warning") << 10000 << QStringLiteral("Saturated") << true
                                       << QStringLiteral("getSpectrum: OceanDirect error 10000: Saturated");
        QTest::newRow("just below") << 9999 << QString() << false << QStringLiteral("getSpectrum: OceanDirect error 9999");
        QTest::newRow("negative with text") << -1 << QStringLiteral("Timeout") << false
                                            << QStringLiteral("getSpectrum: OceanDirect error -1: Timeout");
        QTest::newRow("negative, no text") << -1 << QString() << false << QStringLiteral("getSpectrum: OceanDirect error -1");
    }

    void statusRule()
    {
        QFETCH(int, status);
        QFETCH(QString, sdkText);
        QFETCH(bool, ok);
        QFETCH(QString, text);
        addStandardDevices();
        // Registered before discovery, but the failing call is scripted afterwards, so only the
        // read below meets the status.
        script().setErrorText(status, sdkText.toStdString());
        OceanDirectSpectrometerBackend backend;
        backend.discoverDevices(nullptr);
        script().failCall("getSpectrum", status, 1, 1);

        LogRecorder log;
        QList<double> counts;
        QString error;
        QCOMPARE(backend.readSpectrum(QStringLiteral("QE01"), &counts, &error), ok);
        // Every non-zero status is logged as a warning, whether or not the read succeeds.
        QVERIFY(log.warnings().contains(text));
        if (ok) {
            // A warning is no failure: the frame the SDK delivered is used.
            QVERIFY(error.isEmpty());
            QCOMPARE(counts, (QList<double>{1000, 1010, 1020, 1030}));
        } else {
            QCOMPARE(error, text);
            QVERIFY(counts.isEmpty());
        }
    }

    // Each row gives the error text expected from reading QE01 after a clean discovery, with an
    // empty text meaning success. A default-constructed ScriptSetup is empty and is skipped by the
    // body.
    void readSpectrum_data()
    {
        QTest::addColumn<ScriptSetup>("setup");
        QTest::addColumn<QString>("error");

        QTest::newRow("frame as delivered") << ScriptSetup() << QString();
        // A single non-finite pixel rejects the whole frame.
        QTest::newRow("one NaN") << ScriptSetup([](Script &s) {
            s.updateDevice(1, [](Device &d) { d.frame[1] = kNaN; });
        }) << QStringLiteral("OceanDirect returned a non-finite spectrum value");
        QTest::newRow("infinity") << ScriptSetup([](Script &s) {
            s.updateDevice(1, [](Device &d) { d.frame[3] = -kInf; });
        }) << QStringLiteral("OceanDirect returned a non-finite spectrum value");
        QTest::newRow("short frame") << ScriptSetup([](Script &s) {
            s.updateDevice(1, [](Device &d) { d.frame.pop_back(); });
        }) << QStringLiteral("OceanDirect returned 3 pixels; expected 4");
        // A warning status does not excuse a short frame; the size check still applies.
        QTest::newRow("short frame after a warning") << ScriptSetup([](Script &s) {
            s.updateDevice(1, [](Device &d) { d.frame.pop_back(); });
            s.failCall("getSpectrum", 10001, 1);
        }) << QStringLiteral("OceanDirect returned 3 pixels; expected 4");
        // The SDK claims five pixels for a four-pixel device, which is rejected the same way as a
        // short frame.
        QTest::newRow("long count claimed")
            << ScriptSetup([](Script &s) { s.overrideResult("getSpectrum", 5, 1); })
            << QStringLiteral("OceanDirect returned 5 pixels; expected 4");
        // The length is queried again on every read; zero is rejected before any frame is fetched.
        QTest::newRow("no pixels") << ScriptSetup([](Script &s) {
            s.updateDevice(1, [](Device &d) { d.spectrumLength = 0; });
        }) << QStringLiteral("OceanDirect returned an invalid spectrum length: 0");
        // The frame must fit the wavelength axis found at discovery: a length
        // the SDK reports differently later is not used to size the frame.
        QTest::newRow("length grew since discovery") << ScriptSetup([](Script &s) {
            s.updateDevice(1, [](Device &d) {
                d.spectrumLength = 6;
                d.frame = {1, 2, 3, 4, 5, 6};
            });
        }) << QStringLiteral("OceanDirect returned an invalid spectrum length: 6");
        QTest::newRow("length shrank since discovery") << ScriptSetup([](Script &s) {
            s.updateDevice(1, [](Device &d) { d.spectrumLength = 3; });
        }) << QStringLiteral("OceanDirect returned an invalid spectrum length: 3");
        // A failing length query ends the read with that call's status text.
        QTest::newRow("length query fails")
            << ScriptSetup([](Script &s) { s.failCall("getSpectrumLength", -3, 1); })
            << QStringLiteral("getSpectrumLength: OceanDirect error -3");
        // An unplugged device fails on getSpectrumLength, so the length query comes before
        // getSpectrum.
        QTest::newRow("unplugged") << ScriptSetup([](Script &s) { s.vanish(1); })
                                   << QStringLiteral("getSpectrumLength: OceanDirect error 5: Device does not respond");
        QTest::newRow("SDK throws") << ScriptSetup([](Script &s) { s.throwOnCall("getSpectrum", 1); })
                                    << QStringLiteral("OceanDirect operation failed unexpectedly: getSpectrum");
        // Here the length query throws a non-exception, but the text still names getSpectrum: the
        // catch names the backend operation, not the SDK call that threw.
        QTest::newRow("SDK throws a non-exception")
            << ScriptSetup([](Script &s) { s.throwOnCall("getSpectrumLength", 1, -1, true); })
            << QStringLiteral("OceanDirect operation failed unexpectedly: getSpectrum");
    }

    void readSpectrum()
    {
        QFETCH(ScriptSetup, setup);
        QFETCH(QString, error);
        addStandardDevices();
        OceanDirectSpectrometerBackend backend;
        QCOMPARE(backend.discoverDevices(nullptr).size(), 2);
        // Applied after discovery, so the fault is met by the read and not by discovery.
        if (setup)
            setup(script());

        // Pre-filled to show that a failed read empties the buffer, while a good one replaces the
        // contents.
        QList<double> counts{1, 2, 3};
        QString text = QStringLiteral("stale");
        const bool ok = backend.readSpectrum(QStringLiteral("QE01"), &counts, &text);
        QCOMPARE(text, error);
        QCOMPARE(ok, error.isEmpty());
        if (ok)
            QCOMPARE(counts, (QList<double>{1000, 1010, 1020, 1030}));
        else
            QVERIFY(counts.isEmpty()); // a bad frame is rejected as a whole
        // The other device is not disturbed.
        QVERIFY(backend.readSpectrum(QStringLiteral("USB02"), &counts, nullptr));
    }

    void readSpectrumArguments()
    {
        addStandardDevices();
        OceanDirectSpectrometerBackend backend;
        QString error;
        // The null buffer is detected before the key lookup, which is why this error is reported
        // although nothing is open yet.
        QVERIFY(!backend.readSpectrum(QStringLiteral("QE01"), nullptr, &error));
        QCOMPARE(error, QStringLiteral("Spectrum output buffer is null"));

        QList<double> counts{7};
        QVERIFY(!backend.readSpectrum(QStringLiteral("QE01"), &counts, &error));
        QCOMPARE(error, QStringLiteral("OceanDirect device is not open: QE01"));
        // The buffer is cleared even when the read fails on the key lookup.
        QVERIFY(counts.isEmpty());

        backend.discoverDevices(nullptr);
        // Keys are compared exactly.
        QVERIFY(!backend.readSpectrum(QStringLiteral("qe01"), &counts, &error));
        QCOMPARE(error, QStringLiteral("OceanDirect device is not open: qe01"));
        QVERIFY(!backend.readSpectrum(QStringLiteral("QE01 "), &counts, &error));
        // Reading twice in a row works, and the second read shows that a null error pointer is
        // also allowed.
        QVERIFY(backend.readSpectrum(QStringLiteral("QE01"), &counts, &error));
        QVERIFY(backend.readSpectrum(QStringLiteral("QE01"), &counts, nullptr));
    }

    // Milliseconds are converted to whole microseconds with rounding: 12.3456 ms is 12345.6 µs,
    // sent as 12346. The upper bound is the uint32 maximum, 4294967295 µs, so 4294967.296 ms is
    // refused before any SDK call. NaN and infinity get the "greater than zero" text. The
    // positivity check is made on the millisecond value, so 0.0004 ms passes and is sent as 0 µs.
    // Values are not snapped to the device's increment, so 8.7 ms is sent as 8700.
    void integrationTime_data()
    {
        QTest::addColumn<double>("ms");
        QTest::addColumn<qint64>("sentMicros"); // -1: nothing sent
        QTest::addColumn<QString>("error");

        const QString notPositive = QStringLiteral("Integration time must be greater than zero");
        const QString tooLong = QStringLiteral("Integration time exceeds the OceanDirect range");
        QTest::newRow("zero") << 0.0 << qint64(-1) << notPositive;
        QTest::newRow("negative") << -1.0 << qint64(-1) << notPositive;
        QTest::newRow("NaN") << kNaN << qint64(-1) << notPositive;
        QTest::newRow("infinite") << kInf << qint64(-1) << notPositive;
        QTest::newRow("rounded up") << 12.3456 << qint64(12346) << QString();
        QTest::newRow("rounded down") << 12.3454 << qint64(12345) << QString();
        QTest::newRow("largest") << 4294967.295 << qint64(4294967295LL) << QString();
        QTest::newRow("one microsecond more") << 4294967.296 << qint64(-1) << tooLong;
        QTest::newRow("huge") << 1e300 << qint64(-1) << tooLong;
        QTest::newRow("below half a microsecond") << 0.0004 << qint64(0) << QString();
        QTest::newRow("not snapped to the increment") << 8.7 << qint64(8700) << QString();
    }

    void integrationTime()
    {
        QFETCH(double, ms);
        QFETCH(qint64, sentMicros);
        QFETCH(QString, error);
        // The device accepts the whole uint32 range, so every value the backend sends is taken,
        // and any rejection comes from the backend itself.
        Device d = makeDevice(1, "QE01");
        d.minimumMicros = 0;
        d.maximumMicros = std::numeric_limits<uint32_t>::max();
        script().addDevice(d);
        OceanDirectSpectrometerBackend backend;
        backend.discoverDevices(nullptr);

        QString text = QStringLiteral("stale");
        QCOMPARE(backend.setIntegrationTimeMs(QStringLiteral("QE01"), ms, &text), error.isEmpty());
        QCOMPARE(text, error);
        const auto sent = script().calls("setIntegrationTimeMicros");
        if (sentMicros < 0) {
            QVERIFY(sent.empty());
        } else {
            QCOMPARE(int(sent.size()), 1);
            QCOMPARE(qint64(sent.front().value), sentMicros);
            // The scripted device stores the accepted value, showing that it reached the device.
            QCOMPARE(qint64(script().device(1)->integrationMicros), sentMicros);
        }
    }

    void integrationTimeFailures()
    {
        addStandardDevices();
        OceanDirectSpectrometerBackend backend;
        QString error;
        // Before discovery, the key is unknown.
        QVERIFY(!backend.setIntegrationTimeMs(QStringLiteral("QE01"), 10, &error));
        QCOMPARE(error, QStringLiteral("OceanDirect device is not open: QE01"));
        backend.discoverDevices(nullptr);
        // The device's own limits are the SDK's to enforce (8 ms here).
        QVERIFY(!backend.setIntegrationTimeMs(QStringLiteral("QE01"), 5, &error));
        QCOMPARE(error, QStringLiteral("setIntegrationTimeMicros: OceanDirect error 4: Value out of range"));
        // Throws only once on device 1; the retry below goes through and stores 20000 µs.
        script().throwOnCall("setIntegrationTimeMicros", 1, 1);
        QVERIFY(!backend.setIntegrationTimeMs(QStringLiteral("QE01"), 20, &error));
        QCOMPARE(error, QStringLiteral("OceanDirect operation failed unexpectedly: setIntegrationTimeMicros"));
        QVERIFY(backend.setIntegrationTimeMs(QStringLiteral("QE01"), 20, &error));
        QVERIFY(error.isEmpty());
        QCOMPARE(script().device(1)->integrationMicros, 20000u);
    }

    // Counts below one are refused by the backend without an SDK call. Counts of one or more are
    // passed on unchanged: 1000 is above the record's averagingMax of 255 and still accepted,
    // while 6000 is refused by the device itself with status 4.
    void averaging_data()
    {
        QTest::addColumn<int>("scans");
        QTest::addColumn<QString>("error");
        QTest::newRow("zero") << 0 << QStringLiteral("Scans to average must be at least one");
        QTest::newRow("negative") << -3 << QStringLiteral("Scans to average must be at least one");
        QTest::newRow("one") << 1 << QString();
        QTest::newRow("above what the record offers") << 1000 << QString();
        QTest::newRow("above what the device takes") << 6000
                                                     << QStringLiteral("setScansToAverage: OceanDirect error 4: Value out of range");
    }

    void averaging()
    {
        QFETCH(int, scans);
        QFETCH(QString, error);
        addStandardDevices();
        OceanDirectSpectrometerBackend backend;
        backend.discoverDevices(nullptr);
        QString text = QStringLiteral("stale");
        QCOMPARE(backend.setAveraging(QStringLiteral("USB02"), scans, &text), error.isEmpty());
        QCOMPARE(text, error);
        const auto sent = script().calls("setScansToAverage");
        // Exactly one SDK call for every count of one or more, whether the device accepts it or
        // not.
        QCOMPARE(int(sent.size()), scans >= 1 ? 1 : 0);
        if (error.isEmpty())
            QCOMPARE(script().device(2)->scansToAverage, scans);

        // An unknown key fails on the lookup.
        QVERIFY(!backend.setAveraging(QStringLiteral("gone"), 2, &text));
        QCOMPARE(text, QStringLiteral("OceanDirect device is not open: gone"));
    }

    void electricDarkWishBeforeDiscovery()
    {
        addStandardDevices();
        // USB02 refuses electric dark, which shows up below as status 3 when the wish is applied.
        script().updateDevice(2, [](Device &d) { d.hasElectricDark = false; });
        OceanDirectSpectrometerBackend backend;
        // Before discovery, the wish is only stored.
        backend.applyElectricDarkCorrection(true);
        QVERIFY(script().calls("setElectricDarkCorrectionUsage").empty());

        LogRecorder log;
        // Discovery applies the stored wish to each device it opens.
        const auto devices = backend.discoverDevices(nullptr);
        // A device that refuses electric dark is still reported.
        QCOMPARE(devices.size(), 2);
        QVERIFY(script().device(1)->electricDark);
        // For QE01, the current state is logged first and then the applied value.
        QVERIFY(log.infos().contains(QStringLiteral("OceanDirect electric dark correction for QE01: disabled")));
        QVERIFY(log.infos().contains(QStringLiteral("OceanDirect electric dark correction applied for QE01: enabled")));
        // The refusal is logged with the raw status, and no "applied" line is written for that
        // device.
        QVERIFY(log.warnings().contains(QStringLiteral("Failed to apply electric dark correction for USB02: 3")));
        QVERIFY(!log.infos().contains(QStringLiteral("OceanDirect electric dark correction applied for USB02: enabled")));
    }

    void electricDarkSwitchedWhileOpen()
    {
        addStandardDevices();
        // A third device lets one switch throw, one fail with a warning status and one succeed.
        script().addDevice(makeDevice(3, "HR03", "HR4000"));
        OceanDirectSpectrometerBackend backend;
        backend.discoverDevices(nullptr);
        // Discovery applied the default wish (off).
        QVERIFY(!script().device(1)->electricDark);

        // Device 2 throws once; device 3 returns warning status 10003 once.
        script().throwOnCall("setElectricDarkCorrectionUsage", 2, 1);
        script().failCall("setElectricDarkCorrectionUsage", 10003, 3, 1);
        LogRecorder log;
        backend.applyElectricDarkCorrection(true);
        QVERIFY(log.infos().contains(QStringLiteral("Electric dark correction for QE01 set to: enabled")));
        QVERIFY(log.warnings().contains(
            QStringLiteral("OceanDirect operation failed unexpectedly: applyElectricDarkCorrection")));
        // Any non-zero status counts as not applied here, a warning included.
        QVERIFY(log.warnings().contains(QStringLiteral("Failed to apply electric dark correction for HR03: 10003")));
        // Only device 1 was switched; device 2's throw left it off.
        QVERIFY(script().device(1)->electricDark);
        QVERIFY(!script().device(2)->electricDark);

        // The wish outlives a rediscovery.
        script().clearRules();
        backend.discoverDevices(nullptr);
        QVERIFY(script().device(2)->electricDark);
        QVERIFY(script().device(3)->electricDark);
        // With devices open, the wish is applied at once, not only at the next discovery.
        backend.applyElectricDarkCorrection(false);
        QVERIFY(!script().device(1)->electricDark && !script().device(2)->electricDark);
    }

    // Support is decided from the THERMOELECTRIC and temperature feature flags. When a flag is
    // false, a getEnable or getTemperature probe through the cooler singleton can still establish
    // support. ok is false when the probe could not decide, and true with both outputs false when
    // the singleton is missing. The log column names a line that must appear, and notLog one that
    // must not.
    void tecProbe_data()
    {
        QTest::addColumn<ScriptSetup>("setup");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("control");
        QTest::addColumn<bool>("temperature");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("log");    // expected line ("W:" warning, "I:" info)
        QTest::addColumn<QString>("notLog"); // a line that must not appear

        const QString noTec = QStringLiteral("W:[TEC] no TEC control/temperature detected for QE01");
        const QString probeError =
            QStringLiteral("W:[TEC] no TEC control/temperature detected for QE01 (communication/probe error)");

        // With both flags true, no fallback probe runs, so the getEnable fallback line must not be
        // logged.
        QTest::newRow("both flags") << ScriptSetup([](Script &s) {
            s.updateDevice(1, [](Device &d) {
                d.thermoElectricFeature = d.temperatureFeature = d.hasTec = true;
            });
        }) << true << true << true << QString() << QString()
                                    << QStringLiteral("I:[TEC] feature flag=false, getEnable succeeded for QE01; "
                                                      "treat TEC control as supported");
        QTest::newRow("temperature flag only, cooler answers") << ScriptSetup([](Script &s) {
            s.updateDevice(1, [](Device &d) { d.temperatureFeature = d.hasTec = true; });
        }) << true << true << true << QString()
                                                               << QStringLiteral(
                                                                      "I:[TEC] feature flag=false, getEnable succeeded "
                                                                      "for QE01; treat TEC control as supported")
                                                               << QString();
        // Both flags are false, but the device answers both probes, so both kinds of support are
        // established through the fallback.
        QTest::newRow("flags false, getEnable answers") << ScriptSetup([](Script &s) {
            s.updateDevice(1, [](Device &d) { d.hasTec = true; });
        }) << true << true << true << QString()
                                                        << QStringLiteral(
                                                               "I:[TEC] feature flag=false, getTemperature succeeded "
                                                               "for QE01; treat temperature read as supported")
                                                        << QString();
        // The temperature flag gives temperature support; the getEnable probe fails with status 3,
        // so control stays unsupported but the call still succeeds.
        QTest::newRow("temperature flag only, no cooler") << ScriptSetup([](Script &s) {
            s.updateDevice(1, [](Device &d) { d.temperatureFeature = true; });
        }) << true << false << true << QString()
                                                          << QStringLiteral("W:[TEC] getEnable probe failed for QE01: "
                                                                            "OceanDirect error 3: Operation not "
                                                                            "supported by this device")
                                                          << QString();
        QTest::newRow("flags false, both probes fail")
            << ScriptSetup() << false << false << false << QStringLiteral("TEC capability probe failed for QE01")
            << probeError << QString();
        // Without a cooler singleton there is nothing to probe: the call succeeds, reports no TEC,
        // and logs no probe error.
        QTest::newRow("flags false, no cooler singleton")
            << ScriptSetup([](Script &s) { s.setTecSingletonPresent(false); }) << true << false << false << QString()
            << noTec << probeError;
        // A failing flag query makes the probe fail, logs the failed query, and skips the plain
        // no-TEC line.
        QTest::newRow("flag query fails, no cooler singleton") << ScriptSetup([](Script &s) {
            s.setTecSingletonPresent(false);
            s.failCall("isFeatureEnabled", -1, 1);
        }) << false << false << false << QStringLiteral("TEC capability probe failed for QE01")
                                                               << QStringLiteral("W:isFeatureEnabled(THERMOELECTRIC): "
                                                                                 "OceanDirect error -1")
                                                               << noTec;
        // A warning status from the flag query also ends in a failed probe here.
        QTest::newRow("flag query warns, no cooler singleton") << ScriptSetup([](Script &s) {
            s.setTecSingletonPresent(false);
            s.failCall("isFeatureEnabled", 10004, 1);
        }) << false << false << false << QStringLiteral("TEC capability probe failed for QE01")
                                                               << probeError << QString();
        // A throw is reported under the backend operation's name, isTecSupported.
        QTest::newRow("SDK throws") << ScriptSetup([](Script &s) { s.throwOnCall("isFeatureEnabled", 1); }) << false
                                    << false << false
                                    << QStringLiteral("OceanDirect operation failed unexpectedly: isTecSupported")
                                    << QString() << QString();
    }

    void tecProbe()
    {
        QFETCH(ScriptSetup, setup);
        QFETCH(bool, ok);
        QFETCH(bool, control);
        QFETCH(bool, temperature);
        QFETCH(QString, error);
        QFETCH(QString, log);
        QFETCH(QString, notLog);

        addStandardDevices();
        OceanDirectSpectrometerBackend backend;
        backend.discoverDevices(nullptr);
        // Applied after discovery, so the faults only affect the probe.
        if (setup)
            setup(script());

        LogRecorder recorder;
        // Both outputs are preset to the opposite of what is expected, to prove that the call
        // writes them.
        bool controlOut = !control;
        bool temperatureOut = !temperature;
        QString text;
        QCOMPARE(backend.isTecSupported(QStringLiteral("QE01"), &controlOut, &temperatureOut, &text), ok);
        QCOMPARE(controlOut, control);
        QCOMPARE(temperatureOut, temperature);
        QCOMPARE(text, error);
        // Strips the two-character prefix and searches the warnings or the infos according to it.
        auto logged = [&](const QString &line) {
            const QStringList lines = line.startsWith(QLatin1String("W:")) ? recorder.warnings() : recorder.infos();
            return lines.contains(line.mid(2));
        };
        if (!log.isEmpty())
            QVERIFY2(logged(log), qPrintable(log));
        if (!notLog.isEmpty())
            QVERIFY2(!logged(notLog), qPrintable(notLog));
    }

    void tecProbeUnknownKey()
    {
        addStandardDevices();
        OceanDirectSpectrometerBackend backend;
        backend.discoverDevices(nullptr);
        bool control = true;
        bool temperature = true;
        QString error;
        // For an unknown key, both outputs are cleared to false along with the error.
        QVERIFY(!backend.isTecSupported(QStringLiteral("nobody"), &control, &temperature, &error));
        QVERIFY(!control && !temperature);
        QCOMPARE(error, QStringLiteral("OceanDirect device is not open: nobody"));
        // Null outputs are allowed.
        script().updateDevice(1, [](Device &d) { d.hasTec = true; });
        QVERIFY(backend.isTecSupported(QStringLiteral("QE01"), nullptr, nullptr, nullptr));
    }

    void tecControl()
    {
        addStandardDevices();
        script().updateDevice(1, [](Device &d) {
            d.hasTec = true;
            // 21.5 and 5.0 are exact in float, so they compare exactly once widened to double.
            d.temperatureC = 21.5f;
            d.tecSetpointC = 5.0f;
        });
        OceanDirectSpectrometerBackend backend;
        backend.discoverDevices(nullptr);
        const QString key = QStringLiteral("QE01");

        // Successful cooler operations leave the error text untouched.
        QString error = QStringLiteral("untouched");
        // Preset to true so the false read back shows that the output was written.
        bool enabled = true;
        QVERIFY(backend.getTecEnabled(key, &enabled, &error));
        QVERIFY(!enabled);
        double celsius = 0;
        QVERIFY(backend.readTemperatureC(key, &celsius, &error));
        QCOMPARE(celsius, 21.5);
        QVERIFY(backend.getTecSetpointC(key, &celsius, &error));
        QCOMPARE(celsius, 5.0);

        QVERIFY(backend.setTecSetpointC(key, -10.1, &error));
        // The set point travels in single precision.
        QCOMPARE(script().device(1)->tecSetpointC, -10.1f);
        QVERIFY(backend.getTecSetpointC(key, &celsius, &error));
        // The read-back value went through float, so the comparison is made against -10.1f widened
        // to double, not against -10.1.
        QCOMPARE(celsius, double(-10.1f));
        QVERIFY(backend.setTecEnabled(key, true, &error));
        QVERIFY(backend.getTecEnabled(key, &enabled, &error));
        QVERIFY(enabled);
        QCOMPARE(error, QStringLiteral("untouched"));

        // Switched on, the detector cools down towards the set point.
        double first = 0;
        double second = 0;
        QVERIFY(backend.readTemperatureC(key, &first, nullptr));
        QVERIFY(backend.readTemperatureC(key, &second, nullptr));
        QVERIFY(second < first);
    }

    // The error texts may contain %1, which the body fills in with the SDK call behind each TEC
    // operation. This way one row checks all five operations, each reporting under its own name.
    void tecFailures_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<ScriptSetup>("setup");
        QTest::addColumn<QString>("error");

        QTest::newRow("unknown key") << QStringLiteral("nobody") << ScriptSetup()
                                     << QStringLiteral("OceanDirect device is not open: nobody");
        QTest::newRow("no cooler singleton") << QStringLiteral("QE01")
                                             << ScriptSetup([](Script &s) { s.setTecSingletonPresent(false); })
                                             << QStringLiteral("ThermoElectricAPI is not available");
        // USB02 has no cooler, so each operation gets status 3 from the SDK.
        QTest::newRow("device without a cooler") << QStringLiteral("USB02") << ScriptSetup()
                                                 << QStringLiteral("%1: OceanDirect error 3: Operation not supported "
                                                                   "by this device");
        QTest::newRow("cooler unplugged") << QStringLiteral("QE01") << ScriptSetup([](Script &s) { s.vanish(1); })
                                          << QStringLiteral("%1: OceanDirect error 5: Device does not respond");
        // The singleton lookup throws, but each operation is still reported under its own call's
        // name.
        QTest::newRow("singleton throws") << QStringLiteral("QE01") << ScriptSetup([](Script &s) {
            s.throwOnCall("ThermoElectricAPI::getInstance");
        }) << QStringLiteral("OceanDirect operation failed unexpectedly: %1");
        QTest::newRow("cooler call throws") << QStringLiteral("QE01") << ScriptSetup([](Script &s) {
            for (const char *call : {"getEnable", "setEnable", "getTemperatureDegreesC",
                                     "getTemperatureSetpointDegreesC", "setTemperatureSetpointDegreesC"})
                s.throwOnCall(call, 1);
        }) << QStringLiteral("OceanDirect operation failed unexpectedly: %1");
    }

    void tecFailures()
    {
        QFETCH(QString, key);
        QFETCH(ScriptSetup, setup);
        QFETCH(QString, error);
        addStandardDevices();
        // QE01 gets a cooler, so its failures come only from the row's setup.
        script().updateDevice(1, [](Device &d) { d.hasTec = true; });
        OceanDirectSpectrometerBackend backend;
        backend.discoverDevices(nullptr);
        if (setup)
            setup(script());

        auto expected = [&](const char *label) { return error.contains(QLatin1String("%1")) ? error.arg(QLatin1String(label)) : error; };
        QString text;
        bool enabled = true;
        QVERIFY(!backend.getTecEnabled(key, &enabled, &text));
        // On failure, enabled is forced to false and the temperatures to NaN, not left as they
        // were.
        QVERIFY(!enabled);
        QCOMPARE(text, expected("getEnable"));
        double celsius = 0;
        QVERIFY(!backend.readTemperatureC(key, &celsius, &text));
        QVERIFY(std::isnan(celsius));
        QCOMPARE(text, expected("getTemperatureDegreesC"));
        celsius = 0;
        QVERIFY(!backend.getTecSetpointC(key, &celsius, &text));
        QVERIFY(std::isnan(celsius));
        QCOMPARE(text, expected("getTemperatureSetpointDegreesC"));
        QVERIFY(!backend.setTecSetpointC(key, 0.0, &text));
        QCOMPARE(text, expected("setTemperatureSetpointDegreesC"));
        QVERIFY(!backend.setTecEnabled(key, true, &text));
        QCOMPARE(text, expected("setEnable"));
    }

    void tecSetpointMustBeFinite()
    {
        addStandardDevices();
        script().updateDevice(1, [](Device &d) { d.hasTec = true; });
        // Removes the cooler singleton: if the finite check ran after the singleton lookup, the
        // text would be "ThermoElectricAPI is not available" instead.
        script().setTecSingletonPresent(false);
        OceanDirectSpectrometerBackend backend;
        backend.discoverDevices(nullptr);
        QString error;
        // Checked before the cooler is even looked for.
        QVERIFY(!backend.setTecSetpointC(QStringLiteral("QE01"), kNaN, &error));
        QCOMPARE(error, QStringLiteral("TEC setpoint must be finite"));
        QVERIFY(!backend.setTecSetpointC(QStringLiteral("QE01"), kInf, &error));
        QCOMPARE(error, QStringLiteral("TEC setpoint must be finite"));
        // ... but after the device.
        QVERIFY(!backend.setTecSetpointC(QStringLiteral("nobody"), kNaN, &error));
        QCOMPARE(error, QStringLiteral("OceanDirect device is not open: nobody"));
        // The singleton was never requested, neither for the bad values nor for the unknown key.
        QVERIFY(script().calls("ThermoElectricAPI::getInstance").empty());
    }

    void closeAllAndShutdown()
    {
        addStandardDevices();
        {
            OceanDirectSpectrometerBackend backend;
            backend.discoverDevices(nullptr);
            // Closing device 1 throws once during closeAll.
            script().throwOnCall("closeDevice", 1, 1);
            LogRecorder log;
            backend.closeAll();
            QVERIFY(log.warnings().contains(QStringLiteral("OceanDirect operation failed unexpectedly: closeDevice")));
            // The other device is closed all the same, and every key forgotten.
            QCOMPARE(openIds(script()), QList<int>{1});
            QString error;
            QList<double> counts;
            QVERIFY(!backend.readSpectrum(QStringLiteral("USB02"), &counts, &error));
            QCOMPARE(error, QStringLiteral("OceanDirect device is not open: USB02"));
            bool control = true;
            // Although device 1 is still open in the script, its key was forgotten, so TEC calls
            // fail too.
            QVERIFY(!backend.isTecSupported(QStringLiteral("QE01"), &control, nullptr, &error));

            // Reopens devices so that destruction has something to close; clearCalls then leaves
            // only the destructor's calls on record.
            backend.discoverDevices(nullptr);
            script().clearCalls();
            QCOMPARE(script().shutdownCount(), 0);
        }
        // Destruction closes what is open, then shuts the SDK down once.
        const auto calls = script().calls();
        // Three calls, one close per device followed by a single shutdown, and nothing else on
        // destruction.
        QCOMPARE(int(calls.size()), 3);
        QCOMPARE(calls.at(0).name, std::string("closeDevice"));
        QCOMPARE(calls.at(1).name, std::string("closeDevice"));
        QCOMPARE(calls.at(2).name, std::string("shutdown"));
        QCOMPARE(script().shutdownCount(), 1);
        QVERIFY(openIds(script()).isEmpty());
    }

    void shutdownThatThrowsIsContained()
    {
        addStandardDevices();
        // The LogRecorder is created outside the block so it is still alive when the destructor
        // logs the throw.
        script().throwOnCall("shutdown");
        LogRecorder log;
        {
            OceanDirectSpectrometerBackend backend;
            backend.discoverDevices(nullptr);
        }
        QVERIFY(log.warnings().contains(QStringLiteral("OceanDirect operation failed unexpectedly: shutdown")));
    }

    // A thread cancelled inside an SDK call unwinds through the backend: the
    // catch-all must pass the unwind on (else the process aborts) and the
    // backend's lock must be free afterwards.
    void cancelledReadUnwinds()
    {
        addStandardDevices();
        // Static so that the captureless source lambda below can reach it. It is reset on every
        // run because a static keeps its value between runs.
        static std::atomic<bool> inExposure{false};
        inExposure = false;
        script().updateDevice(1, [](Device &d) {
            d.source = [](const Device &dev) {
                inExposure = true;
                // The loop only ends when the thread is cancelled at nanosleep, a cancellation
                // point; the read never returns on its own.
                for (;;) {
                    timespec pause{0, 1000000};
                    nanosleep(&pause, nullptr); // a cancellation point
                }
                return dev.frame;
            };
        });
        OceanDirectSpectrometerBackend backend;
        QCOMPARE(backend.discoverDevices(nullptr).size(), 2);

        // The pthread start routine must be a captureless lambda so it converts to a function
        // pointer; the backend is therefore passed through the void* argument.
        struct Job {
            OceanDirectSpectrometerBackend *backend;
        } job{&backend};
        pthread_t thread;
        QCOMPARE(pthread_create(
                     &thread, nullptr,
                     [](void *arg) -> void * {
                         auto *j = static_cast<Job *>(arg);
                         QList<double> counts;
                         QString error;
                         j->backend->readSpectrum(QStringLiteral("QE01"), &counts, &error);
                         return nullptr;
                     },
                     &job),
                 0);
        // Waits up to ten seconds until the reading thread is inside the SDK call, so the
        // cancellation hits it mid-read while the backend holds its lock.
        QVERIFY(QTest::qWaitFor([] { return inExposure.load(); }, 10000));
        QCOMPARE(pthread_cancel(thread), 0);
        void *result = nullptr;
        QCOMPARE(pthread_join(thread, &result), 0);
        // PTHREAD_CANCELED shows that the cancellation unwound the thread to its exit, instead of
        // being stopped by the backend's catch-all.
        QCOMPARE(result, PTHREAD_CANCELED);

        QList<double> counts;
        QString error;
        // A second read through the same backend would block if the cancelled read had left the
        // lock held.
        QVERIFY(backend.readSpectrum(QStringLiteral("USB02"), &counts, &error));
        QCOMPARE(counts.size(), 4);
    }
};

// The .moc include that follows is needed because this .cpp file itself declares a Q_OBJECT class.
ORV_TEST_GUILESS_MAIN(TestOceanDirectBackend)
#include "tst_oceandirectbackend.moc"
