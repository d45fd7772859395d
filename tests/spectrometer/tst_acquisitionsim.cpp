// The acquisition manager as the program builds it: its backend comes from
// the factory (the composite over the driver-library backend), and the
// driver library is the simulated one, a private copy per test. The manager
// runs on a thread of its own and reads on its acquisition thread.

#include "tests/spectrometer/AcquisitionTestSupport.h"
#include "spectrometer/IntegrationTimeLimits.h"
#include "tests/sim/SimLibraryCopy.h"
#include "spectrometer/SpectrometerBackendFactory.h"
#include "tests/support/TestMain.h"
#include "spectrometer/VeltrixDirectSpectrometerBackend.h"

#include <QElapsedTimer>
#include <QSettings>
#include <QTest>

namespace {

// One simulated library for one test, wired into the factory so that the
// manager's own construction finds it.
struct SimRig {
    // Holds the simulator environment variables that the constructor sets for this rig.
    ScopedSimEnvironment env;
    // Private copy of the simulated library; the registered creator builds every backend on its
    // folder.
    SimLibraryCopy copy;

    // devices is the simulated device count as text: "2" gives VX000001 and VX000002 in the tests
    // below. faults, when not empty, is a fault script for the library such as
    // "get_full_spectrum_data=hang".
    SimRig(const QByteArray &devices, const QByteArray &faults = QByteArray())
    {
        env.set("ORVANTA_SIM_VELTRIX_DEVICES", devices);
        if (!faults.isEmpty())
            env.set("ORVANTA_SIM_VELTRIX_FAULTS", faults);
        // Taken as a value so the lambda can capture it by copy, because the creator is called
        // later, inside the manager's own construction.
        const QString folder = copy.folder();
        // Replaces the veltrix creator, so every composite the factory makes after this, including
        // the manager's, uses this copy's folder.
        SpectrometerBackendFactory::registerBackend(QStringLiteral("veltrix"), QStringLiteral("Veltrix"), [folder] {
            return std::make_unique<VeltrixDirectSpectrometerBackend>(folder);
        });
    }
};

// True when every value lies in [low, high]. The negated test also counts a NaN as outside, since
// a NaN fails both comparisons. Empty input gives true.
bool allWithin(const QList<double> &values, double low, double high)
{
    for (double v : values) {
        if (!(v >= low && v <= high))
            return false;
    }
    return true;
}

} // namespace

class TestAcquisitionSim : public QObject
{
    Q_OBJECT

private slots:
    // Removes the stored last-active serial so each test starts without a remembered default.
    void init() { QSettings().remove(kLastActive); }

    // With two simulated devices, discovery must report both by serial, activate the first, store
    // it as last active and log the choice with the full device list.
    void discoveryFindsTheSimulatedDevices()
    {
        SimRig sim("2");
        QVERIFY(sim.copy.isValid());
        LogCapture log;
        ManagerRig rig(new SpectrumDeviceManage());
        QVERIFY(rig.manager->hasBackend());
        QVERIFY(rig.run());

        const SpectrumDeviceMap map = rig.lastFound();
        QCOMPARE(map.keys(), (QStringList{QStringLiteral("VX000001"), QStringLiteral("VX000002")}));
        const auto &a = map.value(QStringLiteral("VX000001"));
        const auto &b = map.value(QStringLiteral("VX000002"));
        QCOMPARE(a.vendor, QStringLiteral("veltrix"));
        QCOMPARE(a.model, QStringLiteral("VX-2048"));
        QCOMPARE(a.wavelengths.size(), 2048);
        QCOMPARE(a.wavelengths.first(), 200.0);
        QCOMPARE(a.integration_time, 10.0);
        QCOMPARE(a.averaging, 1);
        QVERIFY(a.tec_temperature_supported);
        QCOMPARE(b.model, QStringLiteral("VX-3648"));
        QCOMPARE(b.wavelengths.size(), 3648);
        QVERIFY(a.activated);
        QVERIFY(!b.activated);
        QCOMPARE(rig.manager->activeSerialNumber(), QStringLiteral("VX000001"));
        QCOMPARE(QSettings().value(kLastActive).toString(), QStringLiteral("VX000001"));
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("[SPECTROMETER] 检测到2台光谱仪，等待用户选择（默认=VX000001）"
                                                  "all=VX000001(veltrix), VX000002(veltrix)")));

        // The limits the program applies to these devices.
        const IntegrationTimeLimitRules rules = loadIntegrationTimeRules(shippedIntegrationTimeRulesPath(), QString());
        for (const auto &record : map) {
            const IntegrationTimeLimits limits =
                lookupIntegrationTimeLimits(rules, record.vendor, record.serial_number, record.model,
                                            record.min_integration_time, record.max_integration_time);
            QCOMPARE(limits.minMs, 0.06);
            QCOMPARE(limits.maxMs, 100000.0);
            QCOMPARE(limits.ruleLabel, QStringLiteral("bundled:") + record.model);
        }

        // The cooler forwarders reach the library: these units read their
        // temperature but have no cooler control.
        bool control = true;
        bool temperature = false;
        QString error;
        QVERIFY2(rig.manager->isTecSupported(QStringLiteral("VX000002"), &control, &temperature, &error),
                 qPrintable(error));
        QVERIFY(!control);
        QVERIFY(temperature);
        double celsius = 0;
        QVERIFY2(rig.manager->readTemperatureC(QStringLiteral("VX000002"), &celsius, &error), qPrintable(error));
        // The simulated temperature only has to be plausible: between 0 and 60 °C.
        QVERIFY(celsius > 0 && celsius < 60);
    }

    // A stored serial that is present becomes the active device. One that is absent is replaced by
    // the first serial, and the setting is overwritten with it.
    void storedLastActiveSerialIsTheDefault()
    {
        SimRig sim("3");
        QSettings().setValue(kLastActive, QStringLiteral("VX000003"));
        ManagerRig rig(new SpectrumDeviceManage());
        QVERIFY(rig.run());
        QCOMPARE(rig.lastFound().size(), 3);
        QVERIFY(rig.lastFound().value(QStringLiteral("VX000003")).activated);
        QCOMPARE(rig.manager->activeSerialNumber(), QStringLiteral("VX000003"));

        // A device that is gone: the first one takes its place, and is stored.
        QSettings().setValue(kLastActive, QStringLiteral("VX000009"));
        rig.stop();
        QVERIFY(rig.run());
        QCOMPARE(rig.manager->activeSerialNumber(), QStringLiteral("VX000001"));
        QCOMPARE(QSettings().value(kLastActive).toString(), QStringLiteral("VX000001"));
    }

    // With no devices, discovery finds nothing and the stored last-active serial stays as it was.
    void noSimulatedDevice()
    {
        SimRig sim("0");
        QSettings().setValue(kLastActive, QStringLiteral("VX000001"));
        ManagerRig rig(new SpectrumDeviceManage());
        QVERIFY(rig.run());
        QVERIFY(rig.lastFound().isEmpty());
        QCOMPARE(QSettings().value(kLastActive).toString(), QStringLiteral("VX000001"));
    }

    // Request ids count up from 1. Each frame carries its id, serial, mode and the pixel count of
    // its device. Timestamps must satisfy request <= start <= end, and every count must stay
    // within 0..65535.
    void framesWithRequestIds()
    {
        SimRig sim("2");
        ManagerRig rig(new SpectrumDeviceManage());
        QVERIFY(rig.run());
        QCOMPARE(rig.manager->requestSpectrum(QStringLiteral("VX000001"), SpectrumCommon::MM_SINGLE), quint64(1));
        QCOMPARE(rig.manager->requestSpectrum(QStringLiteral("VX000002"), SpectrumCommon::MM_CONTINUE), quint64(2));
        QVERIFY(rig.waitFrames(2));
        const auto &frames = rig.signals_.frames;
        QCOMPARE(frames.at(0).request_id, quint64(1));
        QCOMPARE(frames.at(0).serial_number, QStringLiteral("VX000001"));
        QCOMPARE(frames.at(0).spectrum_data.size(), 2048);
        QCOMPARE(frames.at(1).request_id, quint64(2));
        QCOMPARE(frames.at(1).measure_mode, SpectrumCommon::MM_CONTINUE);
        QCOMPARE(frames.at(1).spectrum_data.size(), 3648);
        for (const auto &f : frames) {
            QVERIFY(allWithin(f.spectrum_data, 0, 65535));
            QVERIFY(f.acquire_end_time >= f.acquire_start_time);
            QVERIFY(f.acquire_start_time >= f.request_time);
        }
        QVERIFY(rig.signals_.errors.isEmpty());
    }

    // The fault makes the first full-spectrum read fail. The manager signals an error for the
    // serial and logs a warning. The following request still gets id 2, so ids advance past the
    // failed request, and that read succeeds.
    void readFailureIsSignalled()
    {
        SimRig sim("1", "get_full_spectrum_data=status:-9@1");
        LogCapture log;
        ManagerRig rig(new SpectrumDeviceManage());
        QVERIFY(rig.run());
        QCOMPARE(rig.manager->requestSpectrum(QStringLiteral("VX000001"), SpectrumCommon::MM_CONTINUE), quint64(1));
        QVERIFY(rig.waitErrors(1));
        QCOMPARE(rig.signals_.errors, QStringList{QStringLiteral("VX000001")});
        QVERIFY(log.has(QtWarningMsg,
                        QStringLiteral("Failed to acquire spectrum from VX000001: Veltrix 采集失败: 设备响应超时")));
        // The next read succeeds.
        QCOMPARE(rig.manager->requestSpectrum(QStringLiteral("VX000001"), SpectrumCommon::MM_CONTINUE), quint64(2));
        QVERIFY(rig.waitFrames(1));
        QCOMPARE(rig.signals_.frames.first().request_id, quint64(2));
    }

    // A time the device refuses must not replace the one in force: the next
    // frame still takes (and says it takes) the time that was set before.
    void integrationTimeSetAndRefused()
    {
        SimRig sim("1");
        LogCapture log;
        ManagerRig rig(new SpectrumDeviceManage());
        QVERIFY(rig.run());
        const QString key = QStringLiteral("VX000001");
        QString error;
        // 300 ms is set first, so the refusals below can be checked against a known value.
        QVERIFY2(rig.manager->setDeviceIntegrationTime(key, 300.0, &error), qPrintable(error));

        // Beyond the device's 100 s: refused by the device.
        QVERIFY(!rig.manager->setDeviceIntegrationTime(key, 200000.0, &error));
        QVERIFY2(error.startsWith(QStringLiteral("设置 Veltrix 积分时间失败: ")), qPrintable(error));
        QVERIFY(log.has(QtWarningMsg, QStringLiteral("Failed to set integration time for VX000001: ") + error));
        // Below one microsecond: refused by the backend.
        QVERIFY(!rig.manager->setDeviceIntegrationTime(key, 0.0004, &error));
        QCOMPARE(error, QStringLiteral("积分时间超出 Veltrix SDK 范围"));
        // Neither refusal changed the value the manager holds.
        QCOMPARE(rig.manager->devicesSnapshot().value(key).integration_time, 300.0);

        rig.manager->requestSpectrum(key, SpectrumCommon::MM_SINGLE);
        // The 20 s timeout leaves room for a 300 ms exposure.
        QVERIFY(rig.waitFrames(1, 20000));
        const auto frame = rig.signals_.frames.first();
        QCOMPARE(frame.integration_time, 300.0);
        const qint64 took = frame.acquire_end_time - frame.acquire_start_time;
        // The read must take about the 300 ms in force: at least 290 ms, and well under 10 s.
        QVERIFY2(took >= 290 && took < 10000, qPrintable(QString::number(took)));
    }

    void averagingSetAndRefused()
    {
        // The library refuses the second change of averaging.
        SimRig sim("1", "set_average_number=status:-4@2");
        LogCapture log;
        ManagerRig rig(new SpectrumDeviceManage());
        QVERIFY(rig.run());
        const QString key = QStringLiteral("VX000001");
        QString error;
        // The fault's @2 matches the second call, so 3 is accepted and 7 refused. The snapshot and
        // the next frame both keep 3.
        QVERIFY2(rig.manager->setDeviceAveraging(key, 3, &error), qPrintable(error));
        QVERIFY(!rig.manager->setDeviceAveraging(key, 7, &error));
        QCOMPARE(error, QStringLiteral("设置 Veltrix 平均次数失败: 通信失败"));
        QVERIFY(log.has(QtWarningMsg, QStringLiteral("Failed to set averaging for VX000001: 设置 Veltrix 平均次数失败: 通信失败")));
        QCOMPARE(rig.manager->devicesSnapshot().value(key).averaging, 3);
        rig.manager->requestSpectrum(key, SpectrumCommon::MM_SINGLE);
        QVERIFY(rig.waitFrames(1));
        QCOMPARE(rig.signals_.frames.first().averaging, 3);
    }

    // stop() must empty the snapshot and make requestSpectrum return 0 while keeping the backend.
    // A second run() rediscovers both devices, and request ids continue at 2 instead of starting
    // over.
    void stopAndRestart()
    {
        SimRig sim("2");
        LogCapture log;
        ManagerRig rig(new SpectrumDeviceManage());
        QVERIFY(rig.run());
        QCOMPARE(rig.manager->requestSpectrum(QStringLiteral("VX000002"), SpectrumCommon::MM_SINGLE), quint64(1));
        QVERIFY(rig.waitFrames(1));

        rig.stop();
        QVERIFY(rig.manager->devicesSnapshot().isEmpty());
        QCOMPARE(rig.manager->requestSpectrum(QStringLiteral("VX000002"), SpectrumCommon::MM_SINGLE), quint64(0));
        QVERIFY(rig.manager->hasBackend());
        // A normal stop logs no warning about the acquisition thread.
        QVERIFY(!anyMessageContains(log, QtWarningMsg, QStringLiteral("光谱采集线程")));

        QVERIFY(rig.run());
        QCOMPARE(rig.lastFound().size(), 2);
        QCOMPARE(rig.manager->requestSpectrum(QStringLiteral("VX000001"), SpectrumCommon::MM_SINGLE), quint64(2));
        QVERIFY(rig.waitFrames(2));
        QCOMPARE(rig.signals_.frames.last().spectrum_data.size(), 2048);
    }

    // The library never returns from a read: stop terminates the acquisition
    // thread after its 3000 ms, leaves the backend alone, and goes on.
    void stopEndsAcquisitionHungInTheLibrary()
    {
        SimRig sim("1", "get_full_spectrum_data=hang");
        LogCapture log;
        ManagerRig rig(new SpectrumDeviceManage());
        QVERIFY(rig.run());
        rig.manager->requestSpectrum(QStringLiteral("VX000001"), SpectrumCommon::MM_CONTINUE);
        // Waits until the library trace shows the read was entered, so that stop() meets a thread
        // that is really blocked inside the library.
        QVERIFY(QTest::qWaitFor([&] { return sim.copy.trace().contains(QLatin1String("get_full_spectrum_data")); },
                                10000));

        // The helper records its own QTest failures; returning early keeps the later checks from
        // running on a rig in an unknown state.
        verifyStopTerminatesStuckAcquisition(rig, log);
        if (QTest::currentTestFailed())
            return;
        // Once the thread is terminated the manager holds no backend, and the hung read produced
        // neither a frame nor an error.
        QVERIFY(!rig.manager->hasBackend());
        QVERIFY(rig.signals_.frames.isEmpty());
        QVERIFY(rig.signals_.errors.isEmpty());

        // Started again, it finds nothing (the backend was left behind) and
        // shuts down at once.
        QVERIFY(rig.run());
        QVERIFY(rig.lastFound().isEmpty());
        QElapsedTimer timer;
        timer.start();
        rig.shutDown();
        // Shutting down must not wait on the abandoned read again: it has to finish within 2 s.
        QVERIFY(timer.elapsed() < 2000);
    }
};

ORV_TEST_GUILESS_MAIN(TestAcquisitionSim)
#include "tst_acquisitionsim.moc"
