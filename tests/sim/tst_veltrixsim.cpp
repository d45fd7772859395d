// The simulated VeltrixDirect library through its C exports, as the maker's
// library would be called: statuses, the device-info record, buffers and the
// injected faults that return (crashes are the binding's tests).

#include "tests/sim/SimLibraryCopy.h"
#include "tests/support/TestMain.h"
#include "platform/VeltrixDirectApi.h"

#include <QElapsedTimer>
#include <QTest>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

// Function pointers to the simulated library's C exports, each looked up by its exported name when
// an Api is built from a SimLibraryCopy; a pointer stays null when the copy does not export that
// name, which complete() then reports.
struct Api {
    VeltrixScanDevicesFn scan = nullptr;
    VeltrixGetChipSerialByIndexFn chipSerial = nullptr;
    VeltrixOpenDeviceByChipSerialFn open = nullptr;
    VeltrixCloseAllDevicesFn closeAll = nullptr;
    VeltrixGetDeviceInfoFn info = nullptr;
    VeltrixGetCapabilitiesFn capabilities = nullptr;
    VeltrixGetWavelengthCountFn pixels = nullptr;
    VeltrixGetFullWavelengthDataFn wavelengths = nullptr;
    VeltrixGetFullSpectrumDataFn spectrum = nullptr;
    VeltrixGetIntegrationTimeFn getTime = nullptr;
    VeltrixSetIntegrationTimeFn setTime = nullptr;
    VeltrixGetAverageNumberFn getAverage = nullptr;
    VeltrixSetAverageNumberFn setAverage = nullptr;
    VeltrixGetTemperatureFn temperature = nullptr;
    VeltrixGetTextFn serial = nullptr;
    VeltrixGetTextFn model = nullptr;
    VeltrixGetTextFn hardware = nullptr;
    VeltrixSetProtocolPreferenceFn protocol = nullptr;

    explicit Api(SimLibraryCopy &lib)
    {
        get(lib, "veltrix_direct_scan_devices", scan);
        get(lib, "veltrix_direct_get_chip_serial_by_index", chipSerial);
        get(lib, "veltrix_direct_open_device_by_chip_serial", open);
        get(lib, "veltrix_direct_close_all_devices", closeAll);
        get(lib, "veltrix_direct_get_device_info", info);
        get(lib, "veltrix_direct_get_capabilities", capabilities);
        get(lib, "veltrix_direct_get_wavelength_count", pixels);
        get(lib, "veltrix_direct_get_full_wavelength_data", wavelengths);
        get(lib, "veltrix_direct_get_full_spectrum_data", spectrum);
        get(lib, "veltrix_direct_get_integration_time", getTime);
        get(lib, "veltrix_direct_set_integration_time", setTime);
        get(lib, "veltrix_direct_get_average_number", getAverage);
        get(lib, "veltrix_direct_set_average_number", setAverage);
        get(lib, "veltrix_direct_get_temperature", temperature);
        get(lib, "veltrix_direct_get_serial_number", serial);
        get(lib, "veltrix_direct_get_device_model", model);
        get(lib, "veltrix_direct_get_hardware_version", hardware);
        get(lib, "veltrix_direct_set_protocol_preference", protocol);
    }
    template <typename Fn>
    static void get(SimLibraryCopy &lib, const char *name, Fn &fn)
    {
        // The address from resolve is cast straight to the declared pointer type, so the typedef
        // must match the export's real signature for calls through it to be sound; a missing
        // symbol leaves the field null.
        fn = reinterpret_cast<Fn>(lib.resolve(name));
    }
    bool complete() const
    {
        // True only when all eighteen exports resolved, so a variant library built without one of
        // them makes this false.
        return scan && chipSerial && open && closeAll && info && capabilities && pixels && wavelengths && spectrum
               && getTime && setTime && getAverage && setAverage && temperature && serial && model && hardware
               && protocol;
    }
    // Returns the chip serial at a scan index, or an empty string on any non-zero status, so a
    // failed lookup leads to an open of "" rather than of stale text.
    std::string chip(int index) const
    {
        // Zero-filled so the text stays NUL-terminated even if the library writes fewer bytes than
        // the buffer holds.
        char buffer[64] = {};
        return chipSerial(index, buffer, sizeof buffer) == 0 ? std::string(buffer) : std::string();
    }
    // Reads one spectrum into a buffer of pixelCount counts; the tests pass 2048, since the
    // library refuses a buffer of 2047.
    std::vector<uint16_t> frame(int pixelCount) const
    {
        std::vector<uint16_t> out(static_cast<size_t>(pixelCount), 0);
        const int status = spectrum(out.data(), static_cast<uint32_t>(out.size()));
        // Any failure gives an empty vector, which compares unequal to a real frame.
        return status == 0 ? out : std::vector<uint16_t>();
    }
};

} // namespace

// Qt Test runs each private slot as a test and calls init before it and cleanup after it.
class TestVeltrixSim : public QObject
{
    Q_OBJECT
private slots:
    // Each test gets a fresh environment object, and cleanup drops it, so variables set through
    // env in one test are gone before the next begins.
    void init() { env.reset(new ScopedSimEnvironment); }
    void cleanup() { env.reset(); }

    // A variant name passed to SimLibraryCopy loads a library that leaves out particular exports:
    // no-protocol lacks the protocol setter but keeps temperature, while no-temperature-serial
    // drops both temperature and serial but keeps the model getter.
    void exportsOfTheVariants()
    {
        SimLibraryCopy full;
        QVERIFY(Api(full).complete());
        SimLibraryCopy noProtocol(QStringLiteral("no-protocol"));
        QVERIFY(noProtocol.isValid());
        QVERIFY(!noProtocol.resolve("veltrix_direct_set_protocol_preference"));
        QVERIFY(noProtocol.resolve("veltrix_direct_get_temperature"));
        SimLibraryCopy noTemperature(QStringLiteral("no-temperature-serial"));
        QVERIFY(!noTemperature.resolve("veltrix_direct_get_temperature"));
        QVERIFY(!noTemperature.resolve("veltrix_direct_get_serial_number"));
        QVERIFY(noTemperature.resolve("veltrix_direct_get_device_model"));
    }

    void deviceInfoRecordLayout()
    {
        SimLibraryCopy lib;
        // The settings describe one device whose model is 32 characters, the full width of its
        // field, to test the record at its edge.
        QVERIFY(lib.writeSettings("[Device1]\nSerial=SER-123\nModel=ABCDEFGHIJKLMNOPQRSTUVWXYZ012345\n"
                                  "HardwareVersion=HW-7\nProtocol=NIR_LEGACY\nCapabilities=0x1a40\n"));
        Api api(lib);
        QCOMPARE(api.scan(), 1);
        QCOMPARE(api.open(api.chip(0).c_str()), 0);
        // The record is read as 168 raw bytes, zeroed first so that each text field read as a C
        // string stops at its own padding.
        unsigned char raw[168];
        std::memset(raw, 0, sizeof raw);
        QCOMPARE(api.info(reinterpret_cast<VeltrixDirectDeviceInfo *>(raw)), 0);
        // Capabilities sit at offset 4 as a little-endian 32-bit value: bytes 40 1a 00 00 assemble
        // to 0x1a40.
        QCOMPARE(raw[4] | raw[5] << 8 | raw[6] << 16 | raw[7] << 24, 0x1a40);
        // The protocol text starts at offset 8, and its field ends where the model field begins at
        // 40.
        QCOMPARE(QByteArray(reinterpret_cast<char *>(raw + 8)), QByteArray("NIR_LEGACY"));
        // A model of exactly 32 characters fills its field without a NUL.
        QCOMPARE(QByteArray(reinterpret_cast<char *>(raw + 40), 32), QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"));
        // The serial starts at 72, so each text field from the model onward is 32 bytes wide.
        QCOMPARE(QByteArray(reinterpret_cast<char *>(raw + 72)), QByteArray("SER-123"));
        QCOMPARE(QByteArray(reinterpret_cast<char *>(raw + 104)), QByteArray("HW-7"));
    }

    void statusesOfMisuse()
    {
        SimLibraryCopy lib;
        Api api(lib);
        uint16_t pixels = 0;
        uint32_t bits = 0;
        float celsius = 0;
        char text[64];
        // Nothing open yet.
        QCOMPARE(api.pixels(&pixels), int(VELTRIX_DIRECT_ERR_NOT_OPEN));
        QCOMPARE(api.capabilities(&bits), int(VELTRIX_DIRECT_ERR_NOT_OPEN));
        QCOMPARE(api.serial(text, 64), int(VELTRIX_DIRECT_ERR_NOT_OPEN));
        QCOMPARE(api.setTime(1000), int(VELTRIX_DIRECT_ERR_NOT_OPEN));
        QCOMPARE(api.scan(), 1);
        // With one device scanned, only index 0 is valid, so both 1 and -1 report no device.
        QCOMPARE(api.chipSerial(1, text, 64), int(VELTRIX_DIRECT_ERR_NO_DEVICE));
        QCOMPARE(api.chipSerial(-1, text, 64), int(VELTRIX_DIRECT_ERR_NO_DEVICE));
        QCOMPARE(api.chipSerial(0, nullptr, 64), int(VELTRIX_DIRECT_ERR_INVALID_PARAMETER));
        QCOMPARE(api.open("NO-SUCH-CHIP"), int(VELTRIX_DIRECT_ERR_NO_DEVICE));
        QCOMPARE(api.open(nullptr), int(VELTRIX_DIRECT_ERR_INVALID_PARAMETER));
        QCOMPARE(api.open(api.chip(0).c_str()), 0);
        std::vector<double> small(100);
        // A 100-entry wavelength buffer is refused, and so is a 2047-count spectrum buffer, while
        // 2048 counts succeed in the other tests.
        QCOMPARE(api.wavelengths(small.data(), 100), int(VELTRIX_DIRECT_ERR_INVALID_PARAMETER));
        std::vector<uint16_t> smallFrame(2047);
        QCOMPARE(api.spectrum(smallFrame.data(), 2047), int(VELTRIX_DIRECT_ERR_INVALID_PARAMETER));
        QCOMPARE(api.spectrum(nullptr, 4096), int(VELTRIX_DIRECT_ERR_INVALID_PARAMETER));
        // Integration time is in microseconds; 0 and 100000001 both fail, so accepted values lie
        // between 1 and 100000000.
        QCOMPARE(api.setTime(0), int(VELTRIX_DIRECT_ERR_INVALID_PARAMETER));
        QCOMPARE(api.setTime(100000001), int(VELTRIX_DIRECT_ERR_INVALID_PARAMETER));
        QCOMPARE(api.setAverage(0), int(VELTRIX_DIRECT_ERR_INVALID_PARAMETER));
        QCOMPARE(api.protocol(3), int(VELTRIX_DIRECT_ERR_INVALID_PARAMETER));
        QCOMPARE(api.temperature(nullptr), int(VELTRIX_DIRECT_ERR_INVALID_PARAMETER));
        QCOMPARE(api.temperature(&celsius), 0);
        // With no settings file, the simulated device reports 25.0 degrees.
        QCOMPARE(celsius, 25.0f);
        // A short text buffer gets a cut, terminated text.
        QCOMPARE(api.model(text, 4), 0);
        // A 4-byte buffer holds three characters and the NUL, so the model comes back as its first
        // three characters.
        QCOMPARE(QByteArray(text), QByteArray("VX-"));
        api.closeAll();
        // closeAll leaves no device open, so the getters return NOT_OPEN again.
        QCOMPARE(api.pixels(&pixels), int(VELTRIX_DIRECT_ERR_NOT_OPEN));
    }

    void temperatureNeedsItsCapability()
    {
        SimLibraryCopy lib;
        // A temperature is configured, but the capability mask 0x200 lacks what the library checks
        // before it reports one.
        QVERIFY(lib.writeSettings("[Device1]\nCapabilities=0x200\nTemperatureC=31.5\n"));
        Api api(lib);
        api.scan();
        api.open(api.chip(0).c_str());
        float celsius = -1;
        QCOMPARE(api.temperature(&celsius), int(VELTRIX_DIRECT_ERR_NOT_SUPPORTED));
        // On failure the output is left untouched and stays at -1.
        QCOMPARE(celsius, -1.0f);
    }

    // A rescan under an unchanged environment keeps a device's settings, while a changed
    // environment re-plugs every device, closing it and restoring its defaults.
    void settingsSurviveARescanUnlessChanged()
    {
        SimLibraryCopy lib;
        Api api(lib);
        env->set("ORVANTA_SIM_VELTRIX_DEVICES", "2");
        QCOMPARE(api.scan(), 2);
        const std::string second = api.chip(1);
        QCOMPARE(api.open(second.c_str()), 0);
        QCOMPARE(api.setTime(25000), 0);
        QCOMPARE(api.setAverage(3), 0);
        QCOMPARE(api.scan(), 2);
        QCOMPARE(api.open(second.c_str()), 0);
        uint32_t micros = 0;
        uint8_t scans = 0;
        QCOMPARE(api.getTime(&micros), 0);
        QCOMPARE(api.getAverage(&scans), 0);
        // Both values set before the rescan are still in force after reopening.
        QCOMPARE(micros, 25000u);
        QCOMPARE(scans, uint8_t(3));

        // Another light is another setting: the device starts afresh.
        env->set("ORVANTA_SIM_VELTRIX_SOURCE", "dark");
        QCOMPARE(api.scan(), 2);
        uint16_t pixels = 0;
        QCOMPARE(api.pixels(&pixels), int(VELTRIX_DIRECT_ERR_NOT_OPEN)); // re-plugged: closed
        QCOMPARE(api.open(second.c_str()), 0);
        QCOMPARE(api.getTime(&micros), 0);
        // 10000 µs is the integration time a re-plugged device starts with.
        QCOMPARE(micros, 10000u);

        env->set("ORVANTA_SIM_VELTRIX_DEVICES", "0");
        QCOMPARE(api.scan(), 0);
        // With no devices present, a serial from an earlier scan no longer opens.
        QCOMPARE(api.open(second.c_str()), int(VELTRIX_DIRECT_ERR_NO_DEVICE));
    }

    // Another light in front of one device, as for a dark: the device keeps
    // its settings, and a rescan keeps the light.
    void lightChangesWithoutReplugging()
    {
        SimLibraryCopy lib;
        Api api(lib);
        env->set("ORVANTA_SIM_VELTRIX_DEVICES", "2");
        // veltrix_sim_set_source is a simulator-only export outside the Api set; it returns 0 on
        // success, -1 for an unknown device serial and -2 for a light name it does not accept.
        auto setSource = reinterpret_cast<int32_t (*)(const char *, const char *)>(
            lib.resolve("veltrix_sim_set_source"));
        QVERIFY(setSource);
        // A light set before the first scan still applies once the device appears.
        QCOMPARE(setSource("VX000001", "stdlamp"), 0); // before any scan
        QCOMPARE(api.scan(), 2);
        QCOMPARE(api.open(api.chip(0).c_str()), 0);
        QCOMPARE(api.setTime(20000), 0);
        auto peak = [](const std::vector<uint16_t> &f) { return *std::max_element(f.begin(), f.end()); };
        const uint16_t lit = peak(api.frame(2048));
        // At 20000 µs, 20 ms at about 2220 counts per ms gives about 44400, which falls inside the
        // 40000 to 50000 window.
        QVERIFY2(lit > 40000 && lit < 50000, qPrintable(QString::number(lit))); // about 2220 counts/ms at best

        QCOMPARE(setSource("VX000001", "dark"), 0);
        QVERIFY(peak(api.frame(2048)) < 1100);
        QCOMPARE(setSource("VX000009", "dark"), -1);
        QCOMPARE(setSource("VX000001", "stdlamp*2"), -2);
        QCOMPARE(setSource("VX000001", "laser"), -2);
        QVERIFY(peak(api.frame(2048)) < 1100); // a refused light changes nothing

        // Unlike a change to the source environment variable, a rescan after setSource keeps both
        // the dark light and the 20000 µs setting.
        QCOMPARE(api.scan(), 2);
        QCOMPARE(api.open(api.chip(0).c_str()), 0);
        uint32_t micros = 0;
        QCOMPARE(api.getTime(&micros), 0);
        QCOMPARE(micros, 20000u);
        QVERIFY(peak(api.frame(2048)) < 1100);
    }

    // A frame call blocks for at least its integration time, here 40000 µs or 40 ms, and two
    // successive frames are not identical.
    void framesTakeTheirTimeAndDiffer()
    {
        SimLibraryCopy lib;
        Api api(lib);
        api.scan();
        api.open(api.chip(0).c_str());
        QCOMPARE(api.setTime(40000), 0);
        QElapsedTimer timer;
        timer.start();
        const auto first = api.frame(2048);
        QVERIFY(timer.elapsed() >= 40);
        const auto second = api.frame(2048);
        QCOMPARE(first.size(), size_t(2048));
        QVERIFY(first != second);
    }

    void injectedFaultsThatReturn()
    {
        SimLibraryCopy lib;
        Api api(lib);
        // Entries take the form function=fault and are separated by semicolons; an @N suffix
        // limits the fault to the Nth call of that function, as the temperature and
        // integration-time checks below show.
        env->set("ORVANTA_SIM_VELTRIX_FAULTS",
                 "get_full_spectrum_data=stale; get_average_number=nowrite; get_temperature=status:-9@2;"
                 " get_integration_time=hang:120@1; get_serial_number=throw");
        QCOMPARE(api.scan(), 1);
        api.open(api.chip(0).c_str());

        const auto first = api.frame(2048);
        // stale returns the same frame on every call.
        QCOMPARE(api.frame(2048), first); // the same frame over and over
        QCOMPARE(api.frame(2048), first);

        uint8_t scans = 77;
        QCOMPARE(api.getAverage(&scans), 0);
        // nowrite reports success but leaves the output as it was, so 77 survives.
        QCOMPARE(scans, uint8_t(77));

        float celsius = 0;
        QCOMPARE(api.temperature(&celsius), 0);
        // status:-9@2 affects only the second call, and -9 is the timeout status.
        QCOMPARE(api.temperature(&celsius), int(VELTRIX_DIRECT_ERR_TIMEOUT));
        QCOMPARE(api.temperature(&celsius), 0);

        uint32_t micros = 0;
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(api.getTime(&micros), 0);
        // hang:120@1 delays only the first call, by 120 ms, and that call still returns the real
        // value, 10000.
        QVERIFY(timer.elapsed() >= 120);
        QCOMPARE(micros, 10000u);
        timer.restart();
        QCOMPARE(api.getTime(&micros), 0);
        QVERIFY(timer.elapsed() < 120);

        char text[64];
        // throw raises a C++ exception that passes out of the C export to the caller.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, api.serial(text, 64));

        // Faults the library cannot read are named, not guessed.
        env->set("ORVANTA_SIM_VELTRIX_FAULTS", "get_full_spectrum_data=melt; warp_drive=crash");
        api.scan();
        QVERIFY(lib.problems().contains(QStringLiteral("unknown fault \"melt\"")));
        QVERIFY(lib.problems().contains(QStringLiteral("unknown function \"warp_drive\"")));
        api.open(api.chip(0).c_str());
        // Unreadable entries are not applied, and the new list replaces the old one, so the stale
        // frames stop.
        QVERIFY(api.frame(2048) != api.frame(2048));
    }

    void traceRecordsCallsWithArguments()
    {
        SimLibraryCopy lib;
        Api api(lib);
        // Clearing first keeps calls made before this point out of the comparison.
        lib.clearTrace();
        api.protocol(1);
        api.scan();
        const std::string chip = api.chip(0);
        api.open(chip.c_str());
        api.setTime(1234);
        api.setAverage(9);
        api.frame(2048);
        api.closeAll();
        // Each call appears once, in call order, as its name without the veltrix_direct_ prefix
        // and with its arguments; the spectrum call records its buffer size.
        QCOMPARE(lib.traceLines(),
                 QStringList({"set_protocol_preference(1)", "scan_devices", "get_chip_serial_by_index(0)",
                              QStringLiteral("open_device_by_chip_serial(%1)").arg(QString::fromStdString(chip)),
                              "set_integration_time(1234)", "set_average_number(9)", "get_full_spectrum_data(2048)",
                              "close_all_devices"}));
    }

private:
    // Holds the environment for the running test and is null between tests.
    std::unique_ptr<ScopedSimEnvironment> env;
};

ORV_TEST_GUILESS_MAIN(TestVeltrixSim)
#include "tst_veltrixsim.moc"
