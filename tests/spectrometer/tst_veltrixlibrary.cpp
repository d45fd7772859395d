// The binding to the driver library, against the real simulated library.

#include "tests/support/LogCapture.h"
#include "tests/sim/SimLibraryCopy.h"
#include "tests/support/TestMain.h"
#include "spectrometer/VeltrixDirectLibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <cstring>
#include <memory>

namespace {

// Every wrapper once, with harmless arguments; the statuses in table order.
QList<int> callEveryWrapper(VeltrixDirectLibrary &lib)
{
    // Every output starts zeroed or empty, and both lists hold 4096 entries, so a wrapper that
    // does enter the library has room to write and leaves known values when it refuses.
    QString text;
    VeltrixDirectDeviceInfo info;
    std::memset(&info, 0, sizeof info);
    quint32 u32 = 0;
    quint16 u16 = 0;
    quint8 u8 = 0;
    float f = 0;
    QList<double> wavelengths(4096, 0.0);
    QList<quint16> counts(4096, 0);
    // A braced list is evaluated left to right, so the wrappers run once each in this fixed order
    // and each status sits at the same position as its wrapper.
    return {lib.scanDevices(),
            lib.getChipSerialByIndex(0, &text),
            lib.openDeviceByChipSerial(QStringLiteral("VC0000000001")),
            lib.closeAllDevices(),
            lib.getDeviceInfo(&info),
            lib.getCapabilities(&u32),
            lib.getWavelengthCount(&u16),
            lib.getFullWavelengthData(&wavelengths),
            lib.getFullSpectrumData(&counts),
            lib.getIntegrationTime(&u32),
            lib.setIntegrationTime(1000),
            lib.getAverageNumber(&u8),
            lib.setAverageNumber(1),
            lib.getTemperature(&f),
            lib.getSerialNumber(&text),
            lib.getDeviceModel(&text),
            lib.getHardwareVersion(&text),
            lib.setProtocolPreference(1)};
}

} // namespace

// Each test runs against a simulated driver library; most load a private copy from SimLibraryCopy,
// and faults are switched on through env for that test alone.
class TestVeltrixLibrary : public QObject
{
    Q_OBJECT
private slots:
    void init() { env.reset(new ScopedSimEnvironment); }
    void cleanup() { env.reset(); }

    // Each known status from 0 down to -11 has its own text, and -1001 has one too; any other
    // value, negative or positive, gets the generic text with the number written into it.
    void statusTexts_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "成功";
        QTest::newRow("-1") << -1 << "SDK未初始化";
        QTest::newRow("-2") << -2 << "未发现设备或索引越界";
        QTest::newRow("-3") << -3 << "设备未打开";
        QTest::newRow("-4") << -4 << "通信失败";
        QTest::newRow("-5") << -5 << "参数无效";
        QTest::newRow("-6") << -6 << "打开设备失败(可能被占用)";
        QTest::newRow("-7") << -7 << "响应CRC校验失败";
        QTest::newRow("-8") << -8 << "响应帧头不匹配";
        QTest::newRow("-9") << -9 << "设备响应超时";
        QTest::newRow("-10") << -10 << "写保护错误";
        QTest::newRow("-11") << -11 << "设备不支持该功能";
        QTest::newRow("-12") << -12 << "未知错误(-12)";
        QTest::newRow("-1000") << -1000 << "未知错误(-1000)";
        QTest::newRow("-1001") << -1001 << "SDK内部崩溃(已隔离)";
        QTest::newRow("5") << 5 << "未知错误(5)";
    }

    void statusTexts()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        QCOMPARE(veltrixErrorText(status), text);
    }

    // A binding built with no folder looks beside the executable: the folder is applicationDirPath
    // and the file is libVeltrixDirect.so inside it.
    void libraryComesFromTheProgramFolder()
    {
        VeltrixDirectLibrary lib;
        QCOMPARE(lib.libraryFolder(), QCoreApplication::applicationDirPath());
        QCOMPARE(lib.libraryPath(), QCoreApplication::applicationDirPath() + QStringLiteral("/libVeltrixDirect.so"));
        // The build puts the simulated library there.
        QVERIFY(QFileInfo::exists(lib.libraryPath()));
    }

    // A successful load clears the caller's error string, seeded with "stale" to prove it gets
    // written, and logs exactly one info line with the path, size and modification time to the
    // second.
    void loadsAndLogsOnce()
    {
        SimLibraryCopy copy;
        VeltrixDirectLibrary lib(copy.folder());
        LogCapture log;
        QString error = QStringLiteral("stale");
        QVERIFY(lib.loadVeltrixLibrary(&error));
        QVERIFY(error.isEmpty());
        QVERIFY(lib.isLoaded());
        QVERIFY(!lib.isFaulted());
        QVERIFY(lib.lastError().isEmpty());
        // The expected log line is rebuilt from the same file's metadata, so it matches whatever
        // size and timestamp the copy happens to have.
        const QFileInfo file(copy.path());
        QCOMPARE(log.messages(QtInfoMsg),
                 QStringList(QStringLiteral("[VELTRIX] loaded dll=%1 size=%2 modified=%3")
                                 .arg(copy.path())
                                 .arg(file.size())
                                 .arg(file.lastModified().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")))));
        // A second load on an already loaded binding still returns true and clears the error, but
        // it does no work and logs nothing.
        error = QStringLiteral("stale");
        QVERIFY(lib.loadVeltrixLibrary(&error));
        QVERIFY(error.isEmpty());
        QCOMPARE(log.messages().size(), 1); // already loaded: nothing again
    }

    // With no library file in the folder, loading fails with a message that starts with the full
    // path and goes on with the loader's own reason; lastError holds the same text.
    void missingFileLeavesItUnloaded()
    {
        QTemporaryDir empty;
        VeltrixDirectLibrary lib(empty.path());
        LogCapture log;
        QString error;
        QVERIFY(!lib.loadVeltrixLibrary(&error));
        const QString prefix = QStringLiteral("无法加载 %1: ").arg(empty.filePath(QStringLiteral("libVeltrixDirect.so")));
        QVERIFY2(error.startsWith(prefix), qPrintable(error));
        QVERIFY(error.size() > prefix.size()); // the loader's own reason follows
        QCOMPARE(lib.lastError(), error);
        QVERIFY(!lib.isLoaded());
        QVERIFY(log.messages().isEmpty()); // the caller logs the outcome
        // Until a load succeeds, every wrapper answers kVeltrixNotLoaded without entering
        // anything.
        for (int status : callEveryWrapper(lib))
            QCOMPARE(status, kVeltrixNotLoaded);
    }

    // If a required export is missing, the whole load fails with a message that names one
    // function, and every wrapper still reports not loaded, so nothing is left half-bound.
    void missingExportNamesTheLastOneAndRetries()
    {
        SimLibraryCopy variant(QStringLiteral("no-temperature-serial"));
        VeltrixDirectLibrary lib(variant.folder());
        QString error;
        QVERIFY(!lib.loadVeltrixLibrary(&error));
        QCOMPARE(error, QStringLiteral("VeltrixDirect.dll 缺少导出函数: veltrix_direct_get_serial_number"));
        QCOMPARE(lib.lastError(), error);
        QVERIFY(!lib.isLoaded());
        for (int status : callEveryWrapper(lib))
            QCOMPARE(status, kVeltrixNotLoaded);

        // A later attempt starts again from the file: a complete library now.
        QVERIFY(QFile::remove(variant.path()));
        // Putting the complete library at the same path shows that a failed load keeps no state:
        // the next attempt opens the file again, succeeds and clears lastError.
        QVERIFY(QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/libVeltrixDirect.so"),
                            variant.path()));
        QVERIFY(lib.loadVeltrixLibrary(&error));
        QVERIFY(error.isEmpty());
        QVERIFY(lib.lastError().isEmpty());
        QCOMPARE(lib.scanDevices(), 1);
    }

    // setProtocolPreference is optional: without its export the load still succeeds and the
    // wrapper returns kVeltrixNotSupported, whose text is the one statusTexts expects for -11. The
    // other wrappers keep working.
    void optionalExportMayBeMissing()
    {
        SimLibraryCopy variant(QStringLiteral("no-protocol"));
        VeltrixDirectLibrary lib(variant.folder());
        QString error;
        QVERIFY(lib.loadVeltrixLibrary(&error));
        QCOMPARE(lib.setProtocolPreference(1), kVeltrixNotSupported);
        QCOMPARE(veltrixErrorText(lib.setProtocolPreference(2)), QStringLiteral("设备不支持该功能"));
        QCOMPARE(lib.scanDevices(), 1);
    }

    void wrappersReachTheLibrary()
    {
        SimLibraryCopy copy;
        // The settings add a second device whose serial has spaces around it; the checks further
        // down expect those spaces trimmed away in both the info struct and getSerialNumber.
        QVERIFY(copy.writeSettings("[Simulator]\nDevices=2\n[Device2]\nSerial= SN-2 \nModel=VX-3648\n"
                                   "HardwareVersion=HW 3\nTemperatureC=27.25\nCapabilities=0x0240\n"));
        VeltrixDirectLibrary lib(copy.folder());
        QVERIFY(lib.loadVeltrixLibrary(nullptr));
        QCOMPARE(lib.setProtocolPreference(2), 0);
        QCOMPARE(lib.scanDevices(), 2);
        QString chip = QStringLiteral("unchanged");
        // Index 5 lies beyond the two simulated devices, so the library returns -2 and the output
        // string is left as it was.
        QCOMPARE(lib.getChipSerialByIndex(5, &chip), -2);
        QCOMPARE(chip, QStringLiteral("unchanged")); // left alone on failure
        QCOMPARE(lib.getChipSerialByIndex(1, &chip), 0);
        // Chip serials follow the device index: index 1, the second device, gives VC0000000002.
        QCOMPARE(chip, QStringLiteral("VC0000000002"));
        QCOMPARE(lib.openDeviceByChipSerial(chip), 0);

        VeltrixDirectDeviceInfo info;
        std::memset(&info, 0, sizeof info);
        QCOMPARE(lib.getDeviceInfo(&info), 0);
        QCOMPARE(readVeltrixString(info.serialNumber, 32), QStringLiteral("SN-2"));
        QCOMPARE(readVeltrixString(info.model, 32), QStringLiteral("VX-3648"));
        QCOMPARE(info.capabilities, 0x240u);

        quint16 pixels = 0;
        QCOMPARE(lib.getWavelengthCount(&pixels), 0);
        QCOMPARE(pixels, quint16(3648));
        QList<double> wavelengths(4096, 0.0);
        // The library fills only as many entries as the device has pixels. Indices 0 through 3647
        // run from 350.0 to 1000.0, and index 3648 keeps the 0.0 it started with.
        QCOMPARE(lib.getFullWavelengthData(&wavelengths), 0);
        QCOMPARE(wavelengths.at(0), 350.0);
        QCOMPARE(wavelengths.at(3647), 1000.0);
        QCOMPARE(wavelengths.at(3648), 0.0);

        QCOMPARE(lib.setIntegrationTime(20000), 0);
        QCOMPARE(lib.setAverageNumber(4), 0);
        quint32 micros = 0;
        quint8 scans = 0;
        QCOMPARE(lib.getIntegrationTime(&micros), 0);
        QCOMPARE(lib.getAverageNumber(&scans), 0);
        QCOMPARE(micros, 20000u);
        QCOMPARE(scans, quint8(4));

        QList<quint16> counts(4096, 0);
        // counts and shared start out sharing one buffer. The wrapper makes counts unshared before
        // writing, so shared still reads 0 at index 100 while counts gets real data above 1000.
        QList<quint16> shared = counts; // the buffer is made unshared first
        QCOMPARE(lib.getFullSpectrumData(&counts), 0);
        QVERIFY(*std::max_element(counts.begin(), counts.begin() + 3648) > 1000);
        QCOMPARE(shared.at(100), quint16(0));

        float celsius = 0;
        QCOMPARE(lib.getTemperature(&celsius), 0);
        QCOMPARE(celsius, 27.25f);
        QString text;
        QCOMPARE(lib.getSerialNumber(&text), 0);
        QCOMPARE(text, QStringLiteral("SN-2"));
        QCOMPARE(lib.getDeviceModel(&text), 0);
        QCOMPARE(text, QStringLiteral("VX-3648"));
        QCOMPARE(lib.getHardwareVersion(&text), 0);
        QCOMPARE(text, QStringLiteral("HW 3"));
        quint32 bits = 0;
        QCOMPARE(lib.getCapabilities(&bits), 0);
        QCOMPARE(bits, 0x240u);
        // After closeAllDevices no device is open, so a later query returns -3.
        QCOMPARE(lib.closeAllDevices(), 0);
        QCOMPARE(lib.getWavelengthCount(&pixels), -3);
    }

    // Empty lists and null outputs are refused with kVeltrixNotLoaded even on a loaded library.
    // The cleared trace around the last call shows the library is never entered for such
    // arguments.
    void outputsAndBuffersAreChecked()
    {
        SimLibraryCopy copy;
        VeltrixDirectLibrary lib(copy.folder());
        QVERIFY(lib.loadVeltrixLibrary(nullptr));
        QList<double> noWavelengths;
        QList<quint16> noCounts;
        QCOMPARE(lib.getFullWavelengthData(&noWavelengths), kVeltrixNotLoaded);
        QCOMPARE(lib.getFullSpectrumData(&noCounts), kVeltrixNotLoaded);
        QCOMPARE(lib.getFullSpectrumData(nullptr), kVeltrixNotLoaded);
        QCOMPARE(lib.getDeviceInfo(nullptr), kVeltrixNotLoaded);
        QCOMPARE(lib.getTemperature(nullptr), kVeltrixNotLoaded);
        QCOMPARE(lib.getChipSerialByIndex(0, nullptr), kVeltrixNotLoaded);
        QCOMPARE(lib.getSerialNumber(nullptr), kVeltrixNotLoaded);
        QCOMPARE(lib.getAverageNumber(nullptr), kVeltrixNotLoaded);
        copy.clearTrace();
        QCOMPARE(lib.getIntegrationTime(nullptr), kVeltrixNotLoaded);
        QVERIFY(copy.traceLines().isEmpty()); // refused before the library
    }

    void textFieldsFilledToTheBrim()
    {
        SimLibraryCopy copy;
        // Each text is exactly as long as its field, 32, 32 and 64 bytes, so no terminator fits.
        // readVeltrixString has to stop at the size it is given instead of looking for a NUL.
        const QByteArray model32 = "M23456789012345678901234567890AB";
        const QByteArray serial32 = "S2345678901234567890123456789012";
        const QByteArray hw64 = "H234567890123456789012345678901234567890123456789012345678901234";
        QVERIFY(copy.writeSettings("[Device1]\nModel=" + model32 + "\nSerial=" + serial32
                                   + "\nHardwareVersion=" + hw64 + "\n"));
        VeltrixDirectLibrary lib(copy.folder());
        QVERIFY(lib.loadVeltrixLibrary(nullptr));
        lib.scanDevices();
        QString chip;
        lib.getChipSerialByIndex(0, &chip);
        lib.openDeviceByChipSerial(chip);
        VeltrixDirectDeviceInfo info;
        std::memset(&info, 0, sizeof info);
        QCOMPARE(lib.getDeviceInfo(&info), 0);
        QCOMPARE(readVeltrixString(info.model, sizeof info.model), QString::fromLatin1(model32));
        QCOMPARE(readVeltrixString(info.serialNumber, sizeof info.serialNumber), QString::fromLatin1(serial32));
        QCOMPARE(readVeltrixString(info.hardwareVersion, sizeof info.hardwareVersion), QString::fromLatin1(hw64));
        // Padded, non-ASCII texts: trimmed, and taken byte for byte as Latin-1.
        const char padded[8] = {' ', 'A', '\xE9', ' ', '\0', 'X', 'Y', 'Z'};
        // Reading stops at the first NUL, so the XYZ after it is ignored. The spaces around the
        // text are trimmed, and byte 0xE9 becomes U+00E9 under Latin-1.
        QCOMPARE(readVeltrixString(padded, 8), QStringLiteral("A\u00E9"));
    }

    // With nowrite the library reports success but leaves its outputs untouched. The wrappers
    // still overwrite the caller's 77s, giving an average of 1 and an integration time of 0.
    void averageNumberUnwrittenReadsOne()
    {
        SimLibraryCopy copy;
        env->set("ORVANTA_SIM_VELTRIX_FAULTS", "get_average_number=nowrite; get_integration_time=nowrite");
        VeltrixDirectLibrary lib(copy.folder());
        QVERIFY(lib.loadVeltrixLibrary(nullptr));
        lib.scanDevices();
        lib.openDeviceByChipSerial(QStringLiteral("VC0000000001"));
        quint8 scans = 77;
        quint32 micros = 77;
        QCOMPARE(lib.getAverageNumber(&scans), 0);
        QCOMPARE(lib.getIntegrationTime(&micros), 0);
        QCOMPARE(scans, quint8(1));
        QCOMPARE(micros, 0u);
    }

    void teardownUnloadsUnlessFaulted()
    {
        // Looks for the file path in /proc/self/maps, which tells whether the shared object is
        // still mapped into this process.
        auto mapped = [](const QString &path) {
            QFile maps(QStringLiteral("/proc/self/maps"));
            return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(QFile::encodeName(path));
        };
        SimLibraryCopy healthy;
        {
            VeltrixDirectLibrary first(healthy.folder());
            QVERIFY(first.loadVeltrixLibrary(nullptr));
            {
                // A second record on the same file: its teardown leaves the
                // library to the first.
                VeltrixDirectLibrary second(healthy.folder());
                QVERIFY(second.loadVeltrixLibrary(nullptr));
            }
            QVERIFY(mapped(healthy.path()));
            QCOMPARE(first.scanDevices(), 1);
            QVERIFY(!first.isFaulted());
        }
        // Once the last binding on the healthy copy is destroyed, its library is gone from the
        // process.
        QVERIFY(!mapped(healthy.path()));

        SimLibraryCopy crashed;
        // A crash inside scan_devices leaves the binding faulted, and a faulted binding keeps the
        // library mapped even after it is destroyed.
        env->set("ORVANTA_SIM_VELTRIX_FAULTS", "scan_devices=crash");
        {
            VeltrixDirectLibrary lib(crashed.folder());
            QVERIFY(lib.loadVeltrixLibrary(nullptr));
            QCOMPARE(lib.scanDevices(), kVeltrixFaulted);
        }
        QVERIFY(mapped(crashed.path())); // never unloaded once it has crashed
    }

    // Each row raises a different kind of failure inside get_full_spectrum_data, from a bad memory
    // access to a thrown C++ exception, and each must be contained in the same way.
    void faultIsIsolatedForGood_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("invalid access") << "crash";
        QTest::newRow("division by zero") << "fpe";
        QTest::newRow("illegal instruction") << "ill";
        QTest::newRow("breakpoint trap") << "trap";
        QTest::newRow("C++ exception") << "throw";
    }

    void faultIsIsolatedForGood()
    {
        QFETCH(QString, fault);
        SimLibraryCopy copy;
        env->set("ORVANTA_SIM_VELTRIX_FAULTS", "get_full_spectrum_data=" + fault.toLatin1());
        VeltrixDirectLibrary lib(copy.folder());
        QVERIFY(lib.loadVeltrixLibrary(nullptr));
        QCOMPARE(lib.scanDevices(), 1);
        QCOMPARE(lib.openDeviceByChipSerial(QStringLiteral("VC0000000001")), 0);
        // Before any fault, faultedOperationName stays empty even after successful calls.
        QVERIFY(lib.faultedOperationName().isEmpty());

        QList<quint16> counts(4096, 0);
        QCOMPARE(lib.getFullSpectrumData(&counts), kVeltrixFaulted);
        QVERIFY(lib.isFaulted());
        QCOMPARE(lib.faultedOperationName(), QStringLiteral("get_full_spectrum_data"));

        // From now on the library is never entered again.
        copy.clearTrace();
        for (int status : callEveryWrapper(lib))
            QCOMPARE(status, kVeltrixFaulted);
        QVERIFY(copy.traceLines().isEmpty());
        QCOMPARE(lib.faultedOperationName(), QStringLiteral("get_full_spectrum_data"));
        // A faulted binding still counts as loaded, so loading again returns true and clears the
        // error without touching the library.
        QString error = QStringLiteral("stale");
        QVERIFY(lib.loadVeltrixLibrary(&error)); // still loaded
        QVERIFY(error.isEmpty());
        QVERIFY(lib.isLoaded());
    }

    // One row per wrapper except get_full_spectrum_data, which faultIsIsolatedForGood already
    // covers. Each name is the operation label a fault reports.
    void faultNamesTheOperation_data()
    {
        QTest::addColumn<QString>("operation");
        for (const char *op : {"scan_devices", "get_chip_serial_by_index", "open_device_by_chip_serial",
                               "close_all_devices", "get_device_info", "get_capabilities", "get_wavelength_count",
                               "get_full_wavelength_data", "get_integration_time", "set_integration_time",
                               "get_average_number", "set_average_number", "get_temperature", "get_serial_number",
                               "get_device_model", "get_hardware_version", "set_protocol_preference"})
            QTest::newRow(op) << op;
    }

    void faultNamesTheOperation()
    {
        QFETCH(QString, operation);
        SimLibraryCopy copy;
        // Only the named operation crashes. callEveryWrapper reaches it in its fixed order, and
        // the crash leaves that name as the fault; from then on the remaining wrappers also return
        // kVeltrixFaulted.
        env->set("ORVANTA_SIM_VELTRIX_FAULTS", operation.toLatin1() + "=crash");
        VeltrixDirectLibrary lib(copy.folder());
        QVERIFY(lib.loadVeltrixLibrary(nullptr));
        const QList<int> statuses = callEveryWrapper(lib);
        QVERIFY(lib.isFaulted());
        QCOMPARE(lib.faultedOperationName(), operation);
        QVERIFY(statuses.contains(kVeltrixFaulted));
    }

private:
    // Rebuilt by init before each test function and destroyed by cleanup after it, so the fault
    // settings made through it apply to one test only.
    std::unique_ptr<ScopedSimEnvironment> env;
};

ORV_TEST_GUILESS_MAIN(TestVeltrixLibrary)
#include "tst_veltrixlibrary.moc"
