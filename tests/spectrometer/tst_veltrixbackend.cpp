// The driver-library backend against the real simulated library: settings,
// discovery and its call order, spectra, integration time, averaging,
// temperature, and the isolation of a crashed library.

#include "tests/support/LogCapture.h"
#include "tests/sim/SimLibraryCopy.h"
#include "tests/support/TestMain.h"
#include "spectrometer/VeltrixDirectSpectrometerBackend.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

namespace {

// Path of the settings file the backend reads. The identity test pins it to a fixed spot under the
// home folder, so tests that write or delete it touch the same file the backend sees.
QString iniPath()
{
    return VeltrixDirectSpectrometerBackend::veltrixSettingsFilePath();
}

// Replaces the settings file with the given bytes and creates its folder first. QVERIFY only
// returns from this helper on failure, so a file that cannot be opened fails the test but lets the
// caller go on.
void writeVeltrixIni(const QByteArray &content)
{
    // mkpath is needed because the folder under home may not exist on a fresh machine, and QFile
    // cannot open a file in a missing folder.
    QDir().mkpath(QFileInfo(iniPath()).path());
    QFile file(iniPath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// Drops the open calls from a trace. Each read reopens its device, so comparing without them keeps
// the expected lists about the calls that matter.
QStringList withoutOpen(const QStringList &trace)
{
    QStringList out;
    for (const QString &line : trace)
        if (!line.startsWith(QLatin1String("open_device_by_chip_serial")))
            out << line;
    return out;
}

// A backend over a private library copy, loaded and with its devices found.
struct Rig {
    // Private copy of the simulated library. Its trace records every library call made through it;
    // tests clear the trace just before the step they check.
    SimLibraryCopy copy;
    // Held in a unique_ptr so a test can destroy the backend on its own and inspect the calls its
    // destructor makes.
    std::unique_ptr<VeltrixDirectSpectrometerBackend> backend;
    QList<SpectrometerDeviceInfo> devices;
    // Receives the discovery error. Per-device failures leave it empty; only library-wide failures
    // fill it.
    QString error;

    // Settings go into the library copy before the backend is built. The simulated library reads
    // them at a scan, so they are in place for the first discovery.
    explicit Rig(const QByteArray &settings = QByteArray(), const QString &variant = QString())
        : copy(variant)
    {
        if (!settings.isEmpty())
            copy.writeSettings(settings);
        backend = std::make_unique<VeltrixDirectSpectrometerBackend>(copy.folder());
    }
    // Loads the library, then discovers. Returns false only when loading fails; a discovery that
    // finds nothing or reports an error still returns true, with the outcome in devices and error.
    bool discover()
    {
        if (!backend->isAvailable(&error))
            return false;
        devices = backend->discoverDevices(&error);
        return true;
    }
    // devices.value returns a default-constructed entry for an index out of range. With no
    // devices, for example, key(0) is an empty string rather than a crash.
    QString key(int i = 0) const { return devices.value(i).key; }
};

} // namespace

// Each slot builds its own backend over its own library copy. Environment variables and the
// settings file are the only inputs shared between slots, and init and cleanup reset them.
class TestVeltrixBackend : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        // A new environment object per test, so variables set by an earlier test do not reach this
        // one.
        env.reset(new ScopedSimEnvironment);
        // Removes any settings file left behind, so tests that do not write one see defaults.
        QFile::remove(iniPath());
    }
    void cleanup()
    {
        // Releases the environment object before the file is removed, mirroring init.
        env.reset();
        QFile::remove(iniPath());
    }

    void identity()
    {
        VeltrixDirectSpectrometerBackend backend;
        QCOMPARE(backend.backendId(), QStringLiteral("veltrix"));
        QCOMPARE(backend.displayName(), QStringLiteral("Veltrix"));
        // The path is built from QDir::homePath, so it follows the HOME of whoever runs the tests.
        QCOMPARE(iniPath(), QDir::homePath() + QStringLiteral("/.local/share/Veltrix/Orvanta/config/veltrix.ini"));
    }

    // Precedence of the three disable switches. ORVANTA_DISABLE_VELTRIX decides when it holds a
    // non-blank word: yes, 1 or true in any case, with blanks trimmed, disable; 0 or no enable and
    // hide both lower switches. A blank value falls through to ORVANTA_VELTRIX_DISABLED, and that
    // one in turn hides the file's Disabled key.
    void disableSwitches_data()
    {
        // The "-" marker lets a row tell an unset variable apart from one set to an empty or blank
        // value, which the "blank falls through" row needs.
        QTest::addColumn<QByteArray>("disable");  // ORVANTA_DISABLE_VELTRIX; "-" = unset
        QTest::addColumn<QByteArray>("disabled"); // ORVANTA_VELTRIX_DISABLED; "-" = unset
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<bool>("off");
        QTest::newRow("Yes with blanks") << QByteArray(" Yes ") << QByteArray("-") << QByteArray() << true;
        QTest::newRow("1") << QByteArray("1") << QByteArray("-") << QByteArray() << true;
        QTest::newRow("TRUE") << QByteArray("TRUE") << QByteArray("-") << QByteArray() << true;
        // With the top variable at 0, a file that says Disabled=true is ignored and the backend
        // stays on.
        QTest::newRow("0 hides the file") << QByteArray("0") << QByteArray("-")
                                          << QByteArray("[Veltrix]\nDisabled=true\n") << false;
        QTest::newRow("no hides the setting") << QByteArray("no") << QByteArray("1") << QByteArray() << false;
        // Three spaces trim to nothing, so the top variable counts as unset and the file's
        // Disabled=true turns the backend off.
        QTest::newRow("blank falls through") << QByteArray("   ") << QByteArray("-")
                                             << QByteArray("[Veltrix]\nDisabled=true\n") << true;
        QTest::newRow("file yes") << QByteArray("-") << QByteArray("-") << QByteArray("[Veltrix]\nDisabled=yes\n")
                                  << true;
        // "off" is a false word for the file key, so the backend stays on.
        QTest::newRow("file off") << QByteArray("-") << QByteArray("-") << QByteArray("[Veltrix]\nDisabled=off\n")
                                  << false;
        QTest::newRow("setting variable") << QByteArray("-") << QByteArray("True") << QByteArray() << true;
        // The second variable at 0 outranks the file's Disabled=1.
        QTest::newRow("setting variable beats file")
            << QByteArray("-") << QByteArray("0") << QByteArray("[Veltrix]\nDisabled=1\n") << false;
        QTest::newRow("nothing") << QByteArray("-") << QByteArray("-") << QByteArray() << false;
    }

    // Checks the static switch and then that isAvailable agrees with it. A disabled backend must
    // refuse without loading the library and must log exactly one info line.
    void disableSwitches()
    {
        QFETCH(QByteArray, disable);
        QFETCH(QByteArray, disabled);
        QFETCH(QByteArray, ini);
        QFETCH(bool, off);
        if (disable != "-")
            env->set("ORVANTA_DISABLE_VELTRIX", disable);
        if (disabled != "-")
            env->set("ORVANTA_VELTRIX_DISABLED", disabled);
        if (!ini.isEmpty())
            writeVeltrixIni(ini);
        // The static check reads only the environment and the file; no library copy exists yet at
        // this point.
        QCOMPARE(VeltrixDirectSpectrometerBackend::isVeltrixBackendDisabled(), off);

        SimLibraryCopy copy;
        VeltrixDirectSpectrometerBackend backend(copy.folder());
        LogCapture log;
        // Starting from a non-empty reason proves that isAvailable overwrites it on both outcomes,
        // including clearing it on success.
        QString reason = QStringLiteral("stale");
        QCOMPARE(backend.isAvailable(&reason), !off);
        if (off) {
            // The reason names ORVANTA_DISABLE_VELTRIX even when another switch did the disabling.
            QCOMPARE(reason, QStringLiteral("Veltrix 后端已被 ORVANTA_DISABLE_VELTRIX 禁用"));
            QCOMPARE(log.messages(QtInfoMsg),
                     QStringList(QStringLiteral("[VELTRIX] Veltrix 后端已被 ORVANTA_DISABLE_VELTRIX 禁用")));
        } else {
            QVERIFY(reason.isEmpty());
            // On success the load is logged with the library path; the count of 1 shows one load
            // line per check here.
            QCOMPARE(log.count(QStringLiteral("[VELTRIX] loaded dll=")), 1);
        }
    }

    // Every isAvailable call logs a load line, even when the library is already loaded. A missing
    // library and one lacking an export fail with reasons a user can act on.
    void loadLineAtEveryAvailabilityCheck()
    {
        SimLibraryCopy copy;
        VeltrixDirectSpectrometerBackend backend(copy.folder());
        LogCapture log;
        QVERIFY(backend.isAvailable(nullptr));
        QVERIFY(backend.isAvailable(nullptr));
        // Host name and CPU architecture come from QSysInfo, and bits is always 64 here. On
        // success the error field stays empty.
        const QString line = QStringLiteral("[VELTRIX] backend load ok=1 host=%1 arch=%2 bits=64 error=")
                                 .arg(QSysInfo::prettyProductName(), QSysInfo::currentCpuArchitecture());
        QCOMPARE(log.messages(QtInfoMsg).count(line), 2);

        // An empty temporary folder has no library to load.
        QTemporaryDir empty;
        VeltrixDirectSpectrometerBackend missing(empty.path());
        QString reason;
        QVERIFY(!missing.isAvailable(&reason));
        // The reason quotes the full path the backend tried, which shows the file name it looks
        // for in the given folder.
        QVERIFY(reason.startsWith(QStringLiteral("无法加载 ") + empty.filePath(QStringLiteral("libVeltrixDirect.so"))));
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("[VELTRIX] backend load ok=0 host=%1 arch=%2 bits=64 error=%3")
                                       .arg(QSysInfo::prettyProductName(), QSysInfo::currentCpuArchitecture(), reason)));
        // Discovery on an unloadable library also fails, with the same load reason, and returns no
        // devices.
        QList<SpectrometerDeviceInfo> none = missing.discoverDevices(&reason);
        QVERIFY(none.isEmpty());
        QVERIFY(reason.startsWith(QStringLiteral("无法加载 ")));

        // This variant lacks one export. Loading must fail as a whole rather than leave a function
        // pointer unset.
        SimLibraryCopy incomplete(QStringLiteral("no-temperature-serial"));
        VeltrixDirectSpectrometerBackend lacking(incomplete.folder());
        QVERIFY(!lacking.isAvailable(&reason));
        // The reason names the first missing symbol, so it is the export list, not the file, that
        // is at fault.
        QCOMPARE(reason, QStringLiteral("VeltrixDirect.dll 缺少导出函数: veltrix_direct_get_serial_number"));
    }

    // Loading and discovery only read the settings file; neither creates it.
    void settingsFileIsOnlyRead()
    {
        Rig rig;
        QVERIFY(rig.discover());
        QVERIFY(!QFileInfo::exists(iniPath()));
    }

    // Maps ORVANTA_VELTRIX_PROTOCOL or the file's Protocol key to a preference. uv-vis, uvvis and
    // cm2 become UVVIS_CM2 (sent as 1); nir, nir_legacy and legacy become NIR_LEGACY (sent as 2).
    // Any other word gives AUTO, and then nothing is sent and no result line is logged.
    void protocolPreference_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("variant");
        QTest::addColumn<QString>("name");
        // The integer the library receives. -1 means the trace starts straight at scan_devices.
        QTest::addColumn<int>("sent"); // -1: nothing sent
        QTest::addColumn<QString>("result");
        QTest::newRow("UV-VIS") << QByteArray("UV-VIS") << QByteArray() << QString() << "UVVIS_CM2" << 1 << "成功";
        QTest::newRow("uvvis") << QByteArray("uvvis") << QByteArray() << QString() << "UVVIS_CM2" << 1 << "成功";
        QTest::newRow("CM2") << QByteArray("CM2") << QByteArray() << QString() << "UVVIS_CM2" << 1 << "成功";
        // Blanks around the word are trimmed and case does not matter.
        QTest::newRow("nir with blanks") << QByteArray(" nir ") << QByteArray() << QString() << "NIR_LEGACY" << 2
                                         << "成功";
        QTest::newRow("file nir_legacy") << QByteArray() << QByteArray("[Veltrix]\nProtocol=nir_legacy\n") << QString()
                                         << "NIR_LEGACY" << 2 << "成功";
        QTest::newRow("file Legacy") << QByteArray() << QByteArray("[Veltrix]\nProtocol=Legacy\n") << QString()
                                     << "NIR_LEGACY" << 2 << "成功";
        QTest::newRow("variable beats file") << QByteArray("uv-vis") << QByteArray("[Veltrix]\nProtocol=nir\n")
                                             << QString() << "UVVIS_CM2" << 1 << "成功";
        QTest::newRow("other word") << QByteArray("foo") << QByteArray() << QString() << "AUTO" << -1 << "";
        // Only the exact key Protocol is read, so a lowercase key leaves the preference at AUTO.
        QTest::newRow("key is case-sensitive") << QByteArray() << QByteArray("[Veltrix]\nprotocol=uvvis\n") << QString()
                                               << "AUTO" << -1 << "";
        // A library without the call: the preference is still logged, and the result line carries
        // the library's unsupported-feature text. No set call appears in the trace.
        QTest::newRow("library without it") << QByteArray("uvvis") << QByteArray() << "no-protocol" << "UVVIS_CM2"
                                            << -1 << "设备不支持该功能";
    }

    // The preference must be sent before scan_devices, and failing to send it must not stop
    // discovery.
    void protocolPreference()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, ini);
        QFETCH(QString, variant);
        QFETCH(QString, name);
        QFETCH(int, sent);
        QFETCH(QString, result);
        if (!variable.isEmpty())
            env->set("ORVANTA_VELTRIX_PROTOCOL", variable);
        if (!ini.isEmpty())
            writeVeltrixIni(ini);
        // Settings stay empty; only the library variant differs between rows.
        Rig rig(QByteArray(), variant);
        QVERIFY(rig.backend->isAvailable(nullptr));
        // Clearing after the load leaves only discovery calls in the trace, so index 0 is the
        // first call of discovery.
        rig.copy.clearTrace();
        LogCapture log;
        rig.devices = rig.backend->discoverDevices(&rig.error);
        // A refused preference does not stop discovery, so one device is still found and the error
        // stays empty.
        QCOMPARE(rig.devices.size(), 1); // a refused preference does not stop discovery
        QVERIFY(rig.error.isEmpty());
        const QStringList trace = rig.copy.traceLines();
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("[VELTRIX] protocol preference=%1").arg(name)));
        if (sent >= 0) {
            QCOMPARE(trace.value(0), QStringLiteral("set_protocol_preference(%1)").arg(sent));
            QCOMPARE(trace.value(1), QStringLiteral("scan_devices"));
        } else {
            QCOMPARE(trace.value(0), QStringLiteral("scan_devices"));
        }
        // Counting by prefix catches a duplicate result line as well as a missing one.
        const int resultLines = log.count(QStringLiteral("[VELTRIX] set_protocol_preference="));
        if (result.isEmpty()) {
            QCOMPARE(resultLines, 0);
        } else {
            QCOMPARE(resultLines, 1);
            QVERIFY(log.has(QtInfoMsg, QStringLiteral("[VELTRIX] set_protocol_preference=%1 result=%2").arg(name, result)));
        }
    }

    // Pins the exact library call order for two devices. One scan, one close_all, then for each
    // index: chip serial, open, info, pixel count, wavelengths, integration time, averaging. It
    // then checks the fields filled from each step.
    void discoveryOfSeveralDevicesInCallOrder()
    {
        // The simulated library then reports two devices with chip serials VC0000000001 and
        // VC0000000002.
        env->set("ORVANTA_SIM_VELTRIX_DEVICES", "2");
        // Only the second device is changed: 5000 pixels, 25000 µs and 12 scans, with capability
        // value 0x1a40, which sets bits 6, 9, 11 and 12.
        Rig rig("[Device2]\nPixels=5000\nCapabilities=0x1a40\nIntegrationUs=25000\nAveraging=12\n");
        QVERIFY(rig.backend->isAvailable(nullptr));
        rig.copy.clearTrace();
        // A stale error proves that a clean discovery clears it.
        rig.error = QStringLiteral("stale");
        rig.devices = rig.backend->discoverDevices(&rig.error);
        QVERIFY(rig.error.isEmpty());
        // The buffer passed for wavelengths was 4096 for 2048 pixels and 5000 for 5000 pixels. In
        // both cases it is the larger of 4096 and the pixel count.
        QCOMPARE(rig.copy.traceLines(),
                 QStringList({"scan_devices",
                              "close_all_devices",
                              "get_chip_serial_by_index(0)",
                              "open_device_by_chip_serial(VC0000000001)",
                              "get_device_info",
                              "get_wavelength_count",
                              "get_full_wavelength_data(4096)",
                              "get_integration_time",
                              "get_average_number",
                              "get_chip_serial_by_index(1)",
                              "open_device_by_chip_serial(VC0000000002)",
                              "get_device_info",
                              "get_wavelength_count",
                              "get_full_wavelength_data(5000)",
                              "get_integration_time",
                              "get_average_number"}));
        // Both devices are returned in index order.
        QCOMPARE(rig.devices.size(), 2);

        // First device with simulator defaults. The key is the device serial and the chip serial
        // is kept as nativeKey. Limits and increment are in milliseconds, so 0.06 ms is 60 µs and
        // 0.001 ms is 1 µs.
        const SpectrometerDeviceInfo &a = rig.devices[0];
        QCOMPARE(a.vendor, QStringLiteral("veltrix"));
        QCOMPARE(a.vendorName, QStringLiteral("Veltrix"));
        QCOMPARE(a.key, QStringLiteral("VX000001"));
        QCOMPARE(a.nativeKey, QStringLiteral("VC0000000001"));
        QCOMPARE(a.model, QStringLiteral("VX-2048"));
        QCOMPARE(a.hardwareVersion, QStringLiteral("VX-MB 2.1"));
        QCOMPARE(a.wavelengthsNm.size(), 2048);
        QCOMPARE(a.wavelengthsNm.first(), 200.0);
        QCOMPARE(a.wavelengthsNm.last(), 1100.0);
        // The library reports 10000 µs by default, which becomes 10.0 ms.
        QCOMPARE(a.integrationTimeMs, 10.0);
        QCOMPARE(a.minIntegrationTimeMs, 0.06);
        QCOMPARE(a.minAveragingIntegrationTimeMs, 0.06);
        QCOMPARE(a.maxIntegrationTimeMs, 100000.0);
        QCOMPARE(a.integrationTimeIncrementMs, 0.001);
        // The averaging range 1 to 255 matches the clamp tested in averagingIsClamped.
        QCOMPARE(a.scansToAverage, 1);
        QVERIFY(!a.tecControlSupported);
        QVERIFY(a.temperatureReadSupported);
        QVERIFY(!a.electricDarkSupported);
        QVERIFY(!a.capabilityBit9 && !a.capabilityBit11 && !a.capabilityBit12);
        QVERIFY(a.reportedByBackend);
        QCOMPARE(a.fullScaleCounts, 65535.0);
        QCOMPARE(a.limitMinMs, 0.06);
        QCOMPARE(a.limitMaxMs, 100000.0);
        QCOMPARE(a.limitIncrementMs, 0.001);
        QCOMPARE(a.averagingMin, 1);
        QCOMPARE(a.averagingMax, 255);

        // The second device reflects its settings. 25000 µs is 25.0 ms, and all three numbered
        // bits plus temperature reading are on, matching 0x1a40.
        const SpectrometerDeviceInfo &b = rig.devices[1];
        QCOMPARE(b.key, QStringLiteral("VX000002"));
        QCOMPARE(b.wavelengthsNm.size(), 5000);
        QCOMPARE(b.integrationTimeMs, 25.0);
        QCOMPARE(b.scansToAverage, 12);
        QVERIFY(b.capabilityBit9 && b.capabilityBit11 && b.capabilityBit12 && b.temperatureReadSupported);

        // A second discovery closes what the first left open, after its scan.
        rig.copy.clearTrace();
        // A null error pointer is accepted.
        rig.backend->discoverDevices(nullptr);
        // close_all comes after the scan, as in the first discovery, and so also closes the
        // devices the first discovery opened.
        QCOMPARE(rig.copy.traceLines().mid(0, 2), QStringList({"scan_devices", "close_all_devices"}));
    }

    // The exact info log of a one-device discovery, and no warnings. The range is printed with
    // three decimals.
    void discoveryLogLines()
    {
        Rig rig;
        QVERIFY(rig.backend->isAvailable(nullptr));
        // Capture starts after the load, so the load line is not among the messages.
        LogCapture log;
        rig.backend->discoverDevices(nullptr);
        QCOMPARE(log.messages(QtInfoMsg),
                 QStringList({"[VELTRIX] discovery begin",
                              "[VELTRIX] protocol preference=AUTO",
                              "[VELTRIX] scan_devices begin",
                              "[VELTRIX] scan_devices end count=1",
                              "[VELTRIX] close_all_devices result=成功",
                              "[VELTRIX] device index=0 chip serial begin",
                              "[VELTRIX] device index=0 chip=VC0000000001 open begin",
                              "[VELTRIX] device chip=VC0000000001 get_device_info begin",
                              "[VELTRIX] device chip=VC0000000001 info protocol=UVVIS_CM2 model=VX-2048 "
                              "serial=VX000001 hw=VX-MB 2.1 caps=0x00000040",
                              "[VELTRIX] device chip=VC0000000001 get_wavelength_count begin",
                              "[VELTRIX] device chip=VC0000000001 pixel count=2048",
                              "[VELTRIX] device chip=VC0000000001 get_full_wavelength_data begin (count=2048 capacity=4096)",
                              "[VELTRIX] found model=VX-2048 serial=VX000001 chip=VC0000000001 pixels=2048 "
                              "range=200.000-1100.000nm"}));
        QVERIFY(log.messages(QtWarningMsg).isEmpty());
    }

    // When get_device_info returns blank fields, the backend asks the separate getters: serial,
    // model and hardware version after the pixel count, and capabilities after averaging. The
    // fallback values fill the device.
    void identityFallbacks()
    {
        // InfoBlank blanks the four listed fields in the info reply; the other keys provide what
        // the separate getters return.
        Rig rig("[Device1]\nSerial=FALLBACK-SN\nModel=FB-MODEL\nHardwareVersion=FB-HW\nCapabilities=0x1a40\n"
                "InfoBlank=serial,model,hardware,capabilities\n");
        QVERIFY(rig.backend->isAvailable(nullptr));
        rig.copy.clearTrace();
        rig.devices = rig.backend->discoverDevices(&rig.error);
        QCOMPARE(rig.devices.size(), 1);
        // After removing the opens, mid(4) skips scan_devices, close_all_devices, the chip serial
        // read and get_device_info, so the list starts at the first fallback-related call.
        QCOMPARE(withoutOpen(rig.copy.traceLines()).mid(4),
                 QStringList({"get_wavelength_count", "get_serial_number", "get_device_model", "get_hardware_version",
                              "get_full_wavelength_data(4096)", "get_integration_time", "get_average_number",
                              "get_capabilities"}));
        const SpectrometerDeviceInfo &d = rig.devices[0];
        QCOMPARE(d.key, QStringLiteral("FALLBACK-SN"));
        QCOMPARE(d.model, QStringLiteral("FB-MODEL"));
        QCOMPARE(d.hardwareVersion, QStringLiteral("FB-HW"));
        QVERIFY(d.temperatureReadSupported && d.capabilityBit9 && d.capabilityBit11 && d.capabilityBit12);
    }

    // When the fallback getters fail too, the device is still listed. The key falls back to the
    // chip serial, the model to a fixed generic name, the hardware version to empty and the
    // capability bits to all off. None of this counts as a discovery error.
    void identityFallbacksFailing()
    {
        // Status -4 on each of the four getters. The separated entries show the fault list format
        // the simulator accepts.
        env->set("ORVANTA_SIM_VELTRIX_FAULTS",
                 "get_serial_number=status:-4; get_device_model=status:-4; get_hardware_version=status:-4;"
                 " get_capabilities=status:-4");
        Rig rig("[Device1]\nInfoBlank=serial,model,hardware,capabilities\n");
        QVERIFY(rig.discover());
        QCOMPARE(rig.devices.size(), 1);
        const SpectrometerDeviceInfo &d = rig.devices[0];
        // key and nativeKey become equal when no serial can be found.
        QCOMPARE(d.key, QStringLiteral("VC0000000001"));
        QCOMPARE(d.nativeKey, QStringLiteral("VC0000000001"));
        QCOMPARE(d.model, QStringLiteral("Veltrix Spectrometer"));
        QVERIFY(d.hardwareVersion.isEmpty());
        QVERIFY(!d.temperatureReadSupported && !d.capabilityBit9 && !d.capabilityBit11 && !d.capabilityBit12);
        // Fallback failures are not reported through the error string.
        QVERIFY(rig.error.isEmpty());

        // An empty serial everywhere: the chip serial is the key as well.
        Rig blank("[Device1]\nSerial=\n");
        // An empty Serial in the settings leaves both the info reply and the getter empty, so
        // again the chip serial becomes the key.
        QVERIFY(blank.discover());
        QCOMPARE(blank.key(), QStringLiteral("VC0000000001"));
    }

    // Each row breaks the first of two devices in a different way. That device must be left out
    // with exactly one warning, and the second must still be found.
    void devicesThatCannotBeDescribedAreLeftOut_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QByteArray>("faults");
        QTest::addColumn<QString>("warning");
        const QString chip = QStringLiteral("VC0000000001");
        // With no fault injected, the calls return normally, yet the data is rejected. The
        // wavelength check needs at least two points that strictly rise, so one pixel, equal ends
        // or falling ends all fail.
        QTest::newRow("one pixel") << QByteArray("[Device1]\nPixels=1\n") << QByteArray()
                                   << "[VELTRIX] 读取波长数据失败 chip=" + chip + ": 成功";
        QTest::newRow("equal wavelengths") << QByteArray("[Device1]\nPixels=2\nStartNm=500\nEndNm=500\n") << QByteArray()
                                           << "[VELTRIX] 读取波长数据失败 chip=" + chip + ": 成功";
        QTest::newRow("falling wavelengths") << QByteArray("[Device1]\nStartNm=900\nEndNm=400\n") << QByteArray()
                                             << "[VELTRIX] 读取波长数据失败 chip=" + chip + ": 成功";
        // Zero pixels fail already at the pixel count.
        QTest::newRow("no pixels") << QByteArray("[Device1]\nPixels=0\n") << QByteArray()
                                   << "[VELTRIX] 读取波长点数失败 chip=" + chip + ": 成功";
        // The "@1" fault entries break only the first device, which is why VX000002 survives in
        // every row.
        QTest::newRow("pixel count fails") << QByteArray() << QByteArray("get_wavelength_count=status:-8@1")
                                           << "[VELTRIX] 读取波长点数失败 chip=" + chip + ": 响应帧头不匹配";
        QTest::newRow("wavelengths fail") << QByteArray() << QByteArray("get_full_wavelength_data=status:-7@1")
                                          << "[VELTRIX] 读取波长数据失败 chip=" + chip + ": 响应CRC校验失败";
        // A failed open skips the info, wavelength and settings calls for that device.
        QTest::newRow("open fails") << QByteArray() << QByteArray("open_device_by_chip_serial=status:-6@1")
                                    << "[VELTRIX] 打开设备失败 chip=" + chip + ": 打开设备失败(可能被占用)";
        QTest::newRow("info fails") << QByteArray() << QByteArray("get_device_info=status:-4@1")
                                    << "[VELTRIX] 读取设备信息失败 chip=" + chip + ": 通信失败";
        // When the chip serial cannot be read, the warning names the index because no chip serial
        // exists yet.
        QTest::newRow("chip serial fails") << QByteArray() << QByteArray("get_chip_serial_by_index=status:-9@1")
                                           << QStringLiteral("[VELTRIX] 读取芯片序列号失败 index=0: 设备响应超时");
        // nowrite makes the call succeed without filling the buffer; the empty chip serial is
        // treated as a failure.
        QTest::newRow("empty chip serial") << QByteArray() << QByteArray("get_chip_serial_by_index=nowrite@1")
                                           << QStringLiteral("[VELTRIX] 读取芯片序列号失败 index=0: 成功");
    }

    // Discovery of two devices where the first cannot be described.
    void devicesThatCannotBeDescribedAreLeftOut()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QByteArray, faults);
        QFETCH(QString, warning);
        // Two devices are needed so that dropping one still leaves a device to prove discovery
        // went on.
        env->set("ORVANTA_SIM_VELTRIX_DEVICES", "2");
        if (!faults.isEmpty())
            env->set("ORVANTA_SIM_VELTRIX_FAULTS", faults);
        Rig rig(settings);
        QVERIFY(rig.backend->isAvailable(nullptr));
        LogCapture log;
        rig.devices = rig.backend->discoverDevices(&rig.error);
        // The broken first device is gone and the survivor is the second.
        QCOMPARE(rig.devices.size(), 1);
        QCOMPARE(rig.key(), QStringLiteral("VX000002"));
        QVERIFY(rig.error.isEmpty()); // per-device failures are warnings only
        // Exactly one warning, so a failure is reported once and not again at a later step.
        QCOMPARE(log.messages(QtWarningMsg), QStringList(warning));
    }

    // Integration time and averaging read at discovery. Zero and unreadable values fall back to 10
    // ms and 1 scan.
    void integrationAndAveragingAtDiscovery_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QByteArray>("faults");
        QTest::addColumn<double>("ms");
        QTest::addColumn<int>("scans");
        QTest::newRow("as read") << QByteArray("[Device1]\nIntegrationUs=25000\nAveraging=12\n") << QByteArray() << 25.0
                                 << 12;
        // A device reporting 0 µs and 0 scans gets the defaults, not zero.
        QTest::newRow("zero") << QByteArray("[Device1]\nIntegrationUs=0\nAveraging=0\n") << QByteArray() << 10.0 << 1;
        QTest::newRow("unreadable") << QByteArray()
                                    << QByteArray("get_integration_time=status:-4; get_average_number=status:-4")
                                    << 10.0 << 1;
        // 60 µs becomes 0.06 ms, so the value is not rounded to whole milliseconds.
        QTest::newRow("sub-millisecond") << QByteArray("[Device1]\nIntegrationUs=60\n") << QByteArray() << 0.06 << 1;
    }

    void integrationAndAveragingAtDiscovery()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QByteArray, faults);
        QFETCH(double, ms);
        QFETCH(int, scans);
        if (!faults.isEmpty())
            env->set("ORVANTA_SIM_VELTRIX_FAULTS", faults);
        Rig rig(settings);
        QVERIFY(rig.discover());
        QCOMPARE(rig.devices.size(), 1);
        QCOMPARE(rig.devices[0].integrationTimeMs, ms);
        QCOMPARE(rig.devices[0].scansToAverage, scans);
    }

    // A scan with a negative status ends discovery with no devices and no error; so does a scan
    // that finds none.
    void emptyScans()
    {
        // Status -2 on the scan itself.
        env->set("ORVANTA_SIM_VELTRIX_FAULTS", "scan_devices=status:-2");
        Rig failing;
        QVERIFY(failing.backend->isAvailable(nullptr));
        failing.copy.clearTrace();
        LogCapture log;
        failing.error = QStringLiteral("stale");
        // A stale error is cleared even though nothing was found.
        QVERIFY(failing.backend->discoverDevices(&failing.error).isEmpty());
        QVERIFY(failing.error.isEmpty());
        // The negative status is logged as the count.
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("[VELTRIX] scan_devices end count=-2")));
        // After a failed scan, close_all and the device calls are skipped.
        QCOMPARE(failing.copy.traceLines(), QStringList(QStringLiteral("scan_devices")));

        env->unset("ORVANTA_SIM_VELTRIX_FAULTS");
        // The fault is removed first, so this part tests a clean scan that finds zero devices.
        env->set("ORVANTA_SIM_VELTRIX_DEVICES", "0");
        Rig none;
        QVERIFY(none.discover());
        QVERIFY(none.devices.isEmpty());
        QVERIFY(none.error.isEmpty());
    }

    // Reading spectra by device key, by chip serial, and with bad inputs. Also a read the library
    // fails.
    void readingSpectra()
    {
        env->set("ORVANTA_SIM_VELTRIX_DEVICES", "2");
        Rig rig;
        QVERIFY(rig.discover());
        // The list starts with three values; the read must replace them, not append.
        QList<double> counts{1, 2, 3};
        QString error = QStringLiteral("stale");
        rig.copy.clearTrace();
        // key(1) selects the second device, whose default is 3648 pixels.
        QVERIFY(rig.backend->readSpectrum(rig.key(1), &counts, &error));
        QVERIFY(error.isEmpty());
        // Counts are whole numbers between 0 and 65535, the fullScaleCounts seen at discovery.
        QCOMPARE(counts.size(), 3648);
        for (double c : counts)
            QVERIFY(c >= 0 && c <= 65535 && c == std::floor(c));
        // Each read opens its device again; the pixel count is known.
        QCOMPARE(rig.copy.traceLines(),
                 QStringList({"open_device_by_chip_serial(VC0000000002)", "get_full_spectrum_data(4096)"}));

        // A key that is not known is tried as a chip serial.
        rig.copy.clearTrace();
        // VC0000000001 is not a discovered key but is a chip serial, and the read goes through.
        // The pixel count is still known from discovery, so no count call precedes the read.
        QVERIFY(rig.backend->readSpectrum(QStringLiteral("VC0000000001"), &counts, &error));
        QCOMPARE(counts.size(), 2048);
        QCOMPARE(rig.copy.traceLines(), QStringList({"open_device_by_chip_serial(VC0000000001)",
                                                     "get_full_spectrum_data(4096)"}));
        // A key that is neither a discovered key nor a chip serial fails at device selection.
        QVERIFY(!rig.backend->readSpectrum(QStringLiteral("NOPE"), &counts, &error));
        QCOMPARE(error, QStringLiteral("选择 Veltrix 设备失败(NOPE): 未发现设备或索引越界"));
        // A failed read leaves the output empty, not holding the previous spectrum.
        QVERIFY(counts.isEmpty());
        // An empty key is refused before any library call.
        QVERIFY(!rig.backend->readSpectrum(QString(), &counts, &error));
        QCOMPARE(error, QStringLiteral("Veltrix 设备键为空"));
        // A null output list is refused with its own message.
        QVERIFY(!rig.backend->readSpectrum(rig.key(), nullptr, &error));
        QCOMPARE(error, QStringLiteral("Spectrum output buffer is null"));

        // A failing read.
        env->set("ORVANTA_SIM_VELTRIX_FAULTS", "get_full_spectrum_data=status:-9");
        // The simulated library reads its faults at a scan, so a discovery is needed to make the
        // new fault take effect.
        rig.backend->discoverDevices(nullptr);
        QVERIFY(!rig.backend->readSpectrum(rig.key(), &counts, &error));
        QCOMPARE(error, QStringLiteral("Veltrix 采集失败: 设备响应超时"));
    }

    // For a key unknown to the backend, the pixel count is asked once and then kept for later
    // reads of that key.
    void pixelCountIsAskedOnceForANewKey()
    {
        Rig rig;
        QVERIFY(rig.discover());
        // closeAll forgets the discovered keys and pixel counts, so VC0000000001 becomes a new
        // key.
        rig.backend->closeAll();
        rig.copy.clearTrace();
        QList<double> counts;
        QString error;
        // The first read asks the pixel count, the second reuses it: one count call and two
        // spectrum calls.
        QVERIFY(rig.backend->readSpectrum(QStringLiteral("VC0000000001"), &counts, &error));
        QVERIFY(rig.backend->readSpectrum(QStringLiteral("VC0000000001"), &counts, &error));
        QCOMPARE(withoutOpen(rig.copy.traceLines()),
                 QStringList({"get_wavelength_count", "get_full_spectrum_data(4096)", "get_full_spectrum_data(4096)"}));
        // The library reads its settings at a scan.
        env->set("ORVANTA_SIM_VELTRIX_FAULTS", "get_wavelength_count=status:-4");
        // Calls the library's scan export directly so it reloads its faults without the backend
        // running discovery.
        reinterpret_cast<int32_t (*)()>(rig.copy.resolve("veltrix_direct_scan_devices"))();
        // Drops the cached pixel count, so the next read must ask again and meets the fault.
        rig.backend->closeAll();
        QVERIFY(!rig.backend->readSpectrum(QStringLiteral("VC0000000001"), &counts, &error));
        // The error names the chip serial whose pixel count failed.
        QCOMPARE(error, QStringLiteral("读取 Veltrix 波长点数失败(VC0000000001): 通信失败"));
    }

    // Integration time and averaging set through the backend change the light, the read time and
    // what a later discovery reads back.
    void integrationTimeAndAveragingChangeTheSpectrum()
    {
        // A fixed source for the simulated light, so peaks can be compared between reads.
        env->set("ORVANTA_SIM_VELTRIX_SOURCE", "led:600:40*1000");
        Rig rig;
        QVERIFY(rig.discover());
        const QString key = rig.key();
        QList<double> counts;
        QString error;
        QVERIFY(rig.backend->readSpectrum(key, &counts, &error));
        // Peak at the default 10 ms.
        const double at10 = *std::max_element(counts.begin(), counts.end());
        // Integration time and averaging are changed together before the second read.
        QVERIFY(rig.backend->setIntegrationTimeMs(key, 20.0, &error));
        QVERIFY(rig.backend->setAveraging(key, 4, &error));
        QElapsedTimer timer;
        timer.start();
        QVERIFY(rig.backend->readSpectrum(key, &counts, &error));
        // 4 scans of 20 ms take at least 80 ms, so the averaging count reached the device.
        QVERIFY2(timer.elapsed() >= 80, qPrintable(QString::number(timer.elapsed()))); // 4 scans of 20 ms
        const double at20 = *std::max_element(counts.begin(), counts.end());
        // Taking 1000 counts as the baseline, 10 ms to 20 ms must double the peak above it: a
        // ratio of 2 within 0.1. Averaging four scans does not scale the peak.
        QVERIFY2(std::abs((at20 - 1000) / (at10 - 1000) - 2.0) < 0.1, qPrintable(QStringLiteral("%1 %2").arg(at10).arg(at20)));
        // The device keeps them: a later discovery reads them back.
        const auto again = rig.backend->discoverDevices(nullptr);
        // The values live in the device, and discovery reads them back: 20 ms and 4 scans.
        QCOMPARE(again.value(0).integrationTimeMs, 20.0);
        QCOMPARE(again.value(0).scansToAverage, 4);
    }

    // Milliseconds are turned into whole microseconds and checked against an unsigned 32-bit range
    // before sending.
    void integrationTimeConversion_data()
    {
        QTest::addColumn<double>("ms");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("sent"); // empty: nothing sent
        const double nan = std::nan("");
        // Zero, negative, NaN and infinite values are all refused with the same text before any
        // library call.
        QTest::newRow("zero") << 0.0 << false << "积分时间必须大于0" << "";
        QTest::newRow("negative") << -1.0 << false << "积分时间必须大于0" << "";
        QTest::newRow("nan") << nan << false << "积分时间必须大于0" << "";
        QTest::newRow("infinite") << qInf() << false << "积分时间必须大于0" << "";
        // 0.0004 ms is 0.4 µs, under one microsecond, so the value is refused before anything is
        // sent.
        QTest::newRow("below a microsecond") << 0.0004 << false << "积分时间超出 Veltrix SDK 范围" << "";
        // 0.001 ms is exactly 1 µs, the smallest value sent.
        QTest::newRow("one microsecond") << 0.001 << true << "" << "set_integration_time(1)";
        // 12.3456 ms is 12345.6 µs, which rounds to 12346.
        QTest::newRow("rounded") << 12.3456 << true << "" << "set_integration_time(12346)";
        // 4294967.295 ms is 4294967295 µs, the largest unsigned 32-bit value. It is sent, and the
        // library's rejection is reported with its status text.
        QTest::newRow("largest") << 4294967.295 << false << "设置 Veltrix 积分时间失败: 参数无效"
                                 << "set_integration_time(4294967295)";
        // One microsecond more, 4294967296, does not fit in 32 bits and is refused before sending.
        QTest::newRow("beyond") << 4294967.296 << false << "积分时间超出 Veltrix SDK 范围" << "";
    }

    // Checks the result, the error text and the exact set call sent, if any.
    void integrationTimeConversion()
    {
        QFETCH(double, ms);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        QFETCH(QString, sent);
        Rig rig;
        QVERIFY(rig.discover());
        rig.copy.clearTrace();
        // The text is cleared on success, because the expected error for the passing rows is
        // empty.
        QString text = QStringLiteral("stale");
        QCOMPARE(rig.backend->setIntegrationTimeMs(rig.key(), ms, &text), ok);
        QCOMPARE(text, error);
        QStringList sets;
        // Only the set calls are kept, because the open before them is not part of what this test
        // checks.
        for (const QString &line : rig.copy.traceLines())
            if (line.startsWith(QLatin1String("set_integration_time")))
                sets << line;
        QCOMPARE(sets, sent.isEmpty() ? QStringList() : QStringList(sent));
        // This condition is true for NaN too, since NaN > 0 is false. For those rows the trace is
        // empty, so not even the device open happens.
        if (!(ms > 0) || !std::isfinite(ms))
            QVERIFY(rig.copy.traceLines().isEmpty()); // refused before the device is selected
    }

    // Averaging is clamped into 1..255 before sending, and a value of 0 or below becomes 1.
    void averagingIsClamped_data()
    {
        QTest::addColumn<int>("scans");
        QTest::addColumn<int>("sent");
        QTest::newRow("0") << 0 << 1;
        QTest::newRow("-5") << -5 << 1;
        QTest::newRow("7") << 7 << 7;
        QTest::newRow("255") << 255 << 255;
        // 1000 is sent as 255 and still reported as success.
        QTest::newRow("1000") << 1000 << 255;
    }

    // Clamping happens quietly: setAveraging succeeds and clears the error for every row.
    void averagingIsClamped()
    {
        QFETCH(int, scans);
        QFETCH(int, sent);
        Rig rig;
        QVERIFY(rig.discover());
        rig.copy.clearTrace();
        QString error = QStringLiteral("stale");
        QVERIFY(rig.backend->setAveraging(rig.key(), scans, &error));
        QVERIFY(error.isEmpty());
        // The set call is the last call of the trace, after the device is opened.
        QCOMPARE(rig.copy.traceLines().last(), QStringLiteral("set_average_number(%1)").arg(sent));

        // Status -10 on setAveraging, made active by the discovery on the next line.
        env->set("ORVANTA_SIM_VELTRIX_FAULTS", "set_average_number=status:-10");
        rig.backend->discoverDevices(nullptr);
        QVERIFY(!rig.backend->setAveraging(rig.key(), scans, &error));
        // The library's status text is appended to the failure message.
        QCOMPARE(error, QStringLiteral("设置 Veltrix 平均次数失败: 写保护错误"));
    }

    // Temperature support and reading. Support comes from the capability bits kept at discovery,
    // or is asked once for an undiscovered key. A device without reading fails with NaN.
    void temperature()
    {
        env->set("ORVANTA_SIM_VELTRIX_DEVICES", "2");
        // Device 1 reports 23.5 °C with default capabilities. Device 2 has 0x200, which sets bit 9
        // alone, without the reading support device 1 has.
        Rig rig("[Device1]\nTemperatureC=23.5\n[Device2]\nCapabilities=0x200\n");
        QVERIFY(rig.discover());
        bool control = true;
        bool readable = false;
        QString error = QStringLiteral("stale");
        rig.copy.clearTrace();
        // control is always reported false; readable follows the cached bits.
        QVERIFY(rig.backend->isTecSupported(rig.key(0), &control, &readable, &error));
        QVERIFY(!control);
        QVERIFY(readable);
        QVERIFY(error.isEmpty());
        // No get_capabilities call, because the bits were stored during discovery.
        QVERIFY(!rig.copy.trace().contains(QLatin1String("get_capabilities"))); // known from discovery
        double celsius = 0;
        QVERIFY(rig.backend->readTemperatureC(rig.key(0), &celsius, &error));
        QCOMPARE(celsius, 23.5);

        control = readable = true;
        QVERIFY(rig.backend->isTecSupported(rig.key(1), &control, &readable, &error));
        QVERIFY(!control);
        QVERIFY(!readable);
        // Without reading support the call fails with the library's unsupported-feature status.
        QVERIFY(!rig.backend->readTemperatureC(rig.key(1), &celsius, &error));
        // The output is set to NaN on failure, replacing the earlier 23.5.
        QVERIFY(std::isnan(celsius));
        QCOMPARE(error, QStringLiteral("读取 Veltrix 温度失败: 设备不支持该功能"));
        // A null output is refused with its own message.
        QVERIFY(!rig.backend->readTemperatureC(rig.key(0), nullptr, &error));
        QCOMPARE(error, QStringLiteral("Temperature output buffer is null"));

        // A key never discovered: the library is asked once, then the bits are kept.
        rig.backend->closeAll();
        rig.copy.clearTrace();
        // After closeAll the chip serial is a new key, so the capabilities are asked from the
        // library.
        QVERIFY(rig.backend->isTecSupported(QStringLiteral("VC0000000001"), &control, &readable, &error));
        QVERIFY(readable);
        QVERIFY(rig.backend->isTecSupported(QStringLiteral("VC0000000001"), &control, &readable, &error));
        // The second support check reuses the stored bits: one call for two checks.
        QCOMPARE(rig.copy.traceLines().count(QStringLiteral("get_capabilities")), 1);

        // From here get_capabilities fails. The discovery below lets the fault take effect, and
        // closeAll drops the cached bits again.
        env->set("ORVANTA_SIM_VELTRIX_FAULTS", "get_capabilities=status:-4");
        rig.backend->discoverDevices(nullptr);
        rig.backend->closeAll();
        // The failure names the chip serial and sets both outputs to false.
        QVERIFY(!rig.backend->isTecSupported(QStringLiteral("VC0000000002"), &control, &readable, &error));
        QCOMPARE(error, QStringLiteral("读取 Veltrix 能力失败: VC0000000002"));
        QVERIFY(!control && !readable);
    }

    // Cooler control, cooler setpoint and electric dark correction are refused without calling the
    // library.
    void coolerAndElectricDarkAreNotOffered()
    {
        Rig rig;
        QVERIFY(rig.discover());
        rig.copy.clearTrace();
        bool enabled = true;
        double celsius = 0;
        QString error;
        // enabled started true and must be reset to false on refusal.
        QVERIFY(!rig.backend->getTecEnabled(rig.key(), &enabled, &error));
        QVERIFY(!enabled);
        QCOMPARE(error, QStringLiteral("Veltrix 不支持TEC启停控制"));
        QVERIFY(!rig.backend->setTecEnabled(rig.key(), true, &error));
        QCOMPARE(error, QStringLiteral("Veltrix 不支持TEC启停控制"));
        QVERIFY(!rig.backend->getTecSetpointC(rig.key(), &celsius, &error));
        QVERIFY(std::isnan(celsius));
        QCOMPARE(error, QStringLiteral("Veltrix 不支持TEC设定温度"));
        QVERIFY(!rig.backend->setTecSetpointC(rig.key(), -5.0, &error));
        QCOMPARE(error, QStringLiteral("Veltrix 不支持TEC设定温度"));
        // No device supports electric dark correction here, whatever its capability bits.
        QVERIFY(!rig.backend->supportsElectricDarkCorrection(rig.key()));
        // Applying it is a no-op; the empty trace below proves nothing reached the library.
        rig.backend->applyElectricDarkCorrection(true);
        QVERIFY(rig.copy.traceLines().isEmpty());
    }

    // Before isAvailable loads the library, every device call fails with the same not-loaded text
    // and resets its outputs. Discovery loads the library on its own.
    void operationsBeforeLoading()
    {
        SimLibraryCopy copy;
        VeltrixDirectSpectrometerBackend backend(copy.folder());
        // One text for all the refused calls, so callers need not tell them apart.
        const QString text = QStringLiteral("VeltrixDirect SDK 未加载");
        QList<double> counts;
        bool a = true, b = true;
        double celsius = 0;
        QString error;
        // The calls fail on loading before any check of the key; "X" is never looked up.
        QVERIFY(!backend.readSpectrum(QStringLiteral("X"), &counts, &error));
        QCOMPARE(error, text);
        QVERIFY(!backend.setIntegrationTimeMs(QStringLiteral("X"), 10, &error));
        QCOMPARE(error, text);
        QVERIFY(!backend.setAveraging(QStringLiteral("X"), 2, &error));
        QCOMPARE(error, text);
        QVERIFY(!backend.isTecSupported(QStringLiteral("X"), &a, &b, &error));
        QCOMPARE(error, text);
        // Both support flags are reset to false, even though they started true.
        QVERIFY(!a && !b);
        QVERIFY(!backend.readTemperatureC(QStringLiteral("X"), &celsius, &error));
        QCOMPARE(error, text);
        // The temperature output becomes NaN on this refusal too.
        QVERIFY(std::isnan(celsius));
        // Closing with no library loaded does nothing and must not fail.
        backend.closeAll(); // nothing to close, nothing loaded
        // Discovery loads the library itself.
        QCOMPARE(backend.discoverDevices(&error).size(), 1);
    }

    // closeAll issues one close_all and forgets every key. The destructor closes the devices
    // again.
    void closeAllAndDestructorCloseTheDevices()
    {
        auto rig = std::make_unique<Rig>();
        QVERIFY(rig->discover());
        const QString key = rig->key();
        rig->copy.clearTrace();
        // Exactly one library call, close_all.
        rig->backend->closeAll();
        QCOMPARE(rig->copy.traceLines(), QStringList(QStringLiteral("close_all_devices")));
        QList<double> counts;
        QString error;
        // The key is forgotten: tried as a chip serial, it names no device.
        QVERIFY(!rig->backend->readSpectrum(key, &counts, &error));
        // The forgotten serial VX000001 is tried as a chip serial and names no device, so
        // selection fails.
        QCOMPARE(error, QStringLiteral("选择 Veltrix 设备失败(VX000001): 未发现设备或索引越界"));
        rig->copy.clearTrace();
        // Destroying the backend while the copy stays alive lets the trace record the close the
        // destructor makes.
        rig->backend.reset();
        // The destructor closes the devices even though closeAll was just called.
        QCOMPARE(rig->copy.traceLines(), QStringList(QStringLiteral("close_all_devices")));
    }

    // A crash inside the library during a read is caught and reported. From then on the backend
    // refuses every call without entering the library, while still reporting itself available.
    void crashInSpectrumReadIsIsolated()
    {
        env->set("ORVANTA_SIM_VELTRIX_FAULTS", "get_full_spectrum_data=crash");
        Rig rig;
        QVERIFY(rig.discover());
        const QString key = rig.key();
        QList<double> counts{1.0};
        QString error;
        // The crash is turned into a failure naming the library function that crashed.
        QVERIFY(!rig.backend->readSpectrum(key, &counts, &error));
        QCOMPARE(error, QStringLiteral("VeltrixDirect SDK 采集时内部崩溃（get_full_spectrum_data）"));
        // The output is cleared, so the value 1.0 placed in it does not survive.
        QVERIFY(counts.isEmpty());

        // Every later call fails without entering the library.
        rig.copy.clearTrace();
        // After the first report, every call gives this shorter isolation text naming the same
        // function.
        const QString isolated = QStringLiteral("VeltrixDirect SDK 内部崩溃（get_full_spectrum_data），已隔离该后端");
        QVERIFY(!rig.backend->readSpectrum(key, &counts, &error));
        QCOMPARE(error, isolated);
        QVERIFY(!rig.backend->setIntegrationTimeMs(key, 20, &error));
        QCOMPARE(error, isolated);
        QVERIFY(!rig.backend->setAveraging(key, 2, &error));
        QCOMPARE(error, isolated);
        double celsius = 0;
        QVERIFY(!rig.backend->readTemperatureC(key, &celsius, &error));
        QCOMPARE(error, isolated);
        bool control = false, readable = false;
        QVERIFY(!rig.backend->isTecSupported(key, &control, &readable, &error));
        QCOMPARE(error, isolated);

        // Discovery returns no devices. It reports the isolation with a request to send the log,
        // and logs the same text once at critical level.
        LogCapture log;
        const QList<SpectrometerDeviceInfo> devices = rig.backend->discoverDevices(&error);
        QVERIFY(devices.isEmpty());
        // The report is the isolation text plus a request to send the log file to technical
        // support.
        const QString report = QStringLiteral(
            "VeltrixDirect SDK 内部崩溃（get_full_spectrum_data），已隔离该后端；请把日志文件发给技术支持");
        QCOMPARE(error, report);
        QCOMPARE(log.messages(QtCriticalMsg), QStringList(QStringLiteral("[VELTRIX] ") + report));
        QString reason = QStringLiteral("stale");
        // isAvailable still succeeds with an empty reason; the isolation shows only in the other
        // calls.
        QVERIFY(rig.backend->isAvailable(&reason)); // still available, and still isolated
        QVERIFY(reason.isEmpty());
        // Neither closeAll nor the destructor enter the library once it has crashed, so the trace
        // below stays empty.
        rig.backend->closeAll();
        rig.backend.reset();
        QVERIFY(rig.copy.traceLines().isEmpty());
    }

    // A crash on the second device's info call ends discovery. The first device stays listed, and
    // the error carries the isolation report.
    void crashDuringDiscoveryKeepsTheDevicesListed()
    {
        env->set("ORVANTA_SIM_VELTRIX_DEVICES", "3");
        // crash@2 crashes the second get_device_info call, that is, the device at index 1.
        env->set("ORVANTA_SIM_VELTRIX_FAULTS", "get_device_info=crash@2");
        Rig rig;
        QVERIFY(rig.backend->isAvailable(nullptr));
        LogCapture log;
        rig.devices = rig.backend->discoverDevices(&rig.error);
        // Only the device fully described before the crash is returned.
        QCOMPARE(rig.devices.size(), 1);
        QCOMPARE(rig.key(), QStringLiteral("VX000001"));
        QCOMPARE(rig.error, QStringLiteral("VeltrixDirect SDK 内部崩溃（get_device_info），已隔离该后端；请把日志文件发给技术支持"));
        QCOMPARE(log.messages(QtCriticalMsg).size(), 1);
        // The third device is never started, which shows discovery stops at the crash rather than
        // skipping one device.
        QVERIFY(log.indexOf(QStringLiteral("[VELTRIX] device index=2 chip serial begin")) < 0);
    }

    void hungReadEndsWhenItsThreadIsTerminated()
    {
        // A read that never returns holds the backend's lock; terminating its
        // thread unwinds the call, which frees the lock, and the backend
        // stays usable and unfaulted.
        env->set("ORVANTA_SIM_VELTRIX_FAULTS", "get_full_spectrum_data=hang@1");
        Rig rig;
        QVERIFY(rig.discover());
        const QString key = rig.key();
        // Set only if readSpectrum ever returns inside the thread.
        std::atomic<bool> returned{false};
        // The thread captures rig and key by reference. Both outlive it because the test waits for
        // the thread to finish below.
        std::unique_ptr<QThread> reader(QThread::create([&] {
            QList<double> counts;
            QString error;
            rig.backend->readSpectrum(key, &counts, &error);
            returned = true;
        }));
        reader->start();
        // Waits until the simulated library records the call, so the termination hits while the
        // thread is inside the library.
        QVERIFY(QTest::qWaitFor([&] { return rig.copy.trace().contains(QLatin1String("get_full_spectrum_data")); }, 10000));
        // terminate stops the thread mid-call. The backend's lock is freed only through the
        // unwinding described above.
        reader->terminate();
        QVERIFY(reader->wait(10000));
        // The read never returned, so the hang really was in progress when the thread ended.
        QVERIFY(!returned);

        QList<double> counts;
        QString error;
        // A new read succeeds, so the lock is free and the hang did not mark the backend as
        // crashed.
        QVERIFY2(rig.backend->readSpectrum(key, &counts, &error), qPrintable(error));
        QCOMPARE(counts.size(), 2048);
        QVERIFY(rig.backend->setIntegrationTimeMs(key, 5, &error));
    }

    // Spectrum reads of two devices and setAveraging on both run at once. Mixed-up calls would
    // show as a wrong pixel count for a device.
    void concurrentCallsDoNotInterleave()
    {
        // Two threads read two devices while a third changes settings: each
        // read must come from its own device.
        env->set("ORVANTA_SIM_VELTRIX_DEVICES", "2");
        // 2000 µs makes each read short, so the 25 rounds in each thread finish well within the
        // waits.
        Rig rig("[Device1]\nIntegrationUs=2000\n[Device2]\nIntegrationUs=2000\n");
        QVERIFY(rig.discover());
        std::atomic<int> wrong{0};
        // Returns an unstarted thread that reads one device 25 times. A failed read or a pixel
        // count other than the expected one counts as wrong.
        auto readMany = [&](int device, int pixels) {
            // device and pixels are copied because the thread runs after readMany has returned.
            // rig and wrong stay by reference, since the test outlives the threads.
            return QThread::create([&, device, pixels] {
                for (int i = 0; i < 25; ++i) {
                    QList<double> counts;
                    QString error;
                    // Device 0 has 2048 pixels and device 1 has 3648; each thread checks its own
                    // count.
                    if (!rig.backend->readSpectrum(rig.key(device), &counts, &error) || counts.size() != pixels)
                        ++wrong;
                }
            });
        };
        // The unique_ptrs delete the threads at the end of the test, after the waits below.
        std::unique_ptr<QThread> a(readMany(0, 2048));
        std::unique_ptr<QThread> b(readMany(1, 3648));
        a->start();
        b->start();
        // Meanwhile the main thread alternates setAveraging between the two devices, forcing
        // device switches between the reads.
        for (int i = 0; i < 25; ++i) {
            QString error;
            if (!rig.backend->setAveraging(rig.key(i % 2), 1, &error))
                ++wrong;
        }
        // Waits of up to 30 seconds; a failed wait fails the test before the count is checked.
        QVERIFY(a->wait(30000));
        QVERIFY(b->wait(30000));
        QCOMPARE(wrong.load(), 0);
    }

private:
    // Every test sets its variables through this object, created in init and released in cleanup.
    std::unique_ptr<ScopedSimEnvironment> env;
};

// Test entry point for this class; the moc include below provides the slot table QTest uses to
// find the tests.
ORV_TEST_GUILESS_MAIN(TestVeltrixBackend)
#include "tst_veltrixbackend.moc"
