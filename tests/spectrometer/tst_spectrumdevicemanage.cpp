// The acquisition manager against an in-process fake backend: discovery and
// the default device, request ids, frames and read failures as signals,
// settings set and refused, activation, forwarding, stop and restart, and the
// forced end of an acquisition thread stuck in the backend.

#include "tests/spectrometer/AcquisitionTestSupport.h"
#include "spectrometer/CompositeSpectrometerBackend.h"
#include "platform/oceandirect/OceanDirectScript.h"
#include "spectrometer/OceanDirectSpectrometerBackend.h"
#include "tests/spectrometer/OceanDirectTestSupport.h"
#include "spectrometer/SpectrumDevice.h"
#include "tests/support/TestMain.h"

#include <QElapsedTimer>
#include <QSettings>
#include <QTest>

#include <chrono>
#include <future>
#include <thread>

namespace {
// The state is shared, so the test can still read the fake's counters and call logs after the
// backend has been moved into the manager.
std::shared_ptr<FakeBackendState> twoDevices()
{
    auto state = std::make_shared<FakeBackendState>();
    state->devices = {FakeBackendState::device(QStringLiteral("B2")), FakeBackendState::device(QStringLiteral("C3"))};
    return state;
}
} // namespace

class TestSpectrumDeviceManage : public QObject
{
    Q_OBJECT

private slots:
    // Clears the stored last-active serial, so one test's write never decides another test's
    // default device.
    void init() { QSettings().remove(kLastActive); }

    // ---- discovery -------------------------------------------------------

    void discoveryBuildsRecordsAndPicksDefault()
    {
        auto state = std::make_shared<FakeBackendState>();
        SpectrometerDeviceInfo b2 = FakeBackendState::device(QStringLiteral("B2"));
        b2.scansToAverage = 4;
        b2.fullScaleCounts = 200000.0;
        b2.tecControlSupported = true;
        b2.temperatureReadSupported = true;
        b2.electricDarkSupported = true;
        b2.minAveragingIntegrationTimeMs = 0.5;
        b2.integrationTimeIncrementMs = 0.001;
        // A1 is given a single pixel. The log line checked below shows discovery drops it as
        // having no wavelengths.
        SpectrometerDeviceInfo lone = FakeBackendState::device(QStringLiteral("A1"), 1);
        // C3 has a padded vendor, averaging 0, full scale 0 and two leading zero wavelengths.
        // Below, these come back as vendor "veltrix", averaging 1, full scale 65535 and repaired
        // wavelengths.
        SpectrometerDeviceInfo c3 = FakeBackendState::device(QStringLiteral("C3"), 5, 0.0, QStringLiteral(" veltrix "));
        c3.wavelengthsNm = {0, 0, 500, 501, 502};
        c3.scansToAverage = 0;
        c3.fullScaleCounts = 0;
        state->devices = {b2, lone, c3};
        // The discovery error text is only logged as a warning; the devices are still recorded.
        state->discoverError = QStringLiteral("veltrix: one device did not answer");

        // Hold discovery until the first progress text has reached the
        // test's thread, so both texts are seen in their order.
        const QString first = QStringLiteral("正在初始化光谱仪设备\n请稍候...");
        const QString last = QStringLiteral("光谱仪初始化完成\n请稍候...");
        ManagerSignals *collector = nullptr;
        bool sawFirstText = false;
        // The hook runs inside backend discovery, away from the test's thread. It reads
        // collector->progress through a blocking queued call, so the read happens on the
        // collector's own thread. It gives up after 5 s, and sawFirstText then stays false.
        state->duringDiscovery = [&collector, &sawFirstText, first] {
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < 5000) {
                QStringList seen;
                QMetaObject::invokeMethod(collector, [collector] { return collector->progress; },
                                          Qt::BlockingQueuedConnection, &seen);
                if (seen == QStringList{first}) {
                    sawFirstText = true;
                    return;
                }
                QThread::msleep(5);
            }
        };

        LogCapture log;
        ManagerRig rig(std::make_unique<FakeBackend>(state));
        // The collector pointer is set before run, so the hook, which captured it by reference,
        // never reads null.
        collector = &rig.signals_;
        QVERIFY(rig.run());
        QVERIFY(sawFirstText);
        QCOMPARE(rig.signals_.progress, (QStringList{first, last}));

        const SpectrumDeviceMap map = rig.lastFound();
        // Keys come out in serial order, without the dropped A1.
        QCOMPARE(map.keys(), (QStringList{QStringLiteral("B2"), QStringLiteral("C3")}));
        QVERIFY(log.has(QtWarningMsg, QStringLiteral("Ignoring spectrometer with no wavelengths: vendor=veltrix serial=A1")));
        QVERIFY(log.has(QtWarningMsg, QStringLiteral("veltrix: one device did not answer")));
        // With nothing stored, the default is B2, the first serial in order. The log lists vendors
        // exactly as the backend gave them, blanks included.
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("[SPECTROMETER] 检测到2台光谱仪，等待用户选择（默认=B2）"
                                                       "all=B2(veltrix), C3( veltrix )")));
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("[SPECTROMETER] discovered vendor=veltrix model=Model-B2 "
                                                       "serial=B2 pixels=8 activated=1")));
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("[SPECTROMETER] discovered vendor=veltrix model=Model-C3 "
                                                       "serial=C3 pixels=5 activated=0")));

        const auto &r = map.value(QStringLiteral("B2"));
        QCOMPARE(r.serial_number, QStringLiteral("B2"));
        QCOMPARE(r.model, QStringLiteral("Model-B2"));
        QCOMPARE(r.vendor, QStringLiteral("veltrix"));
        QVERIFY(r.activated);
        QCOMPARE(r.averaging, 4);
        QCOMPARE(r.full_scale_counts, 200000.0);
        QVERIFY(r.tec_control_supported && r.tec_temperature_supported && r.electric_dark_supported);
        QCOMPARE(r.integration_time, 10.0);
        QCOMPARE(r.min_integration_time, 0.06);
        QCOMPARE(r.min_averaging_integration_time, 0.5);
        QCOMPARE(r.max_integration_time, 100000.0);
        QCOMPARE(r.integration_time_increment, 0.001);
        QCOMPARE(r.smoothing, 0);
        // No request has been made yet, so request_id is 0 and the data lists are empty.
        QCOMPARE(r.request_id, quint64(0));
        QVERIFY(r.dark_data.isEmpty() && r.spectrum_data.isEmpty());

        const auto &c = map.value(QStringLiteral("C3"));
        QCOMPARE(c.vendor, QStringLiteral("veltrix"));
        QVERIFY(!c.activated);
        QCOMPARE(c.averaging, 1);
        QCOMPARE(c.full_scale_counts, 65535.0);
        // The step of the first non-zero pair, 500 to 501, is 1, so the two zeros become 499 and
        // 498 counting backwards.
        QCOMPARE(c.wavelengths, (QList<double>{498, 499, 500, 501, 502}));

        QCOMPARE(rig.manager->activeSerialNumber(), QStringLiteral("B2"));
        // Discovery writes the chosen default into QSettings.
        QCOMPARE(QSettings().value(kLastActive).toString(), QStringLiteral("B2"));
        QCOMPARE(rig.manager->devicesSnapshot().keys(), map.keys());
    }

    void storedLastActiveSerialChoosesDefault_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        QTest::newRow("stored second device") << QStringLiteral("C3") << QStringLiteral("C3");
        QTest::newRow("letter case differs") << QStringLiteral("c3") << QStringLiteral("B2");
        QTest::newRow("unknown serial") << QStringLiteral("ZZ9") << QStringLiteral("B2");
        QTest::newRow("nothing stored") << QString() << QStringLiteral("B2");
    }
    void storedLastActiveSerialChoosesDefault()
    {
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        // Only a non-empty value is written. Otherwise init has left the key absent.
        if (!stored.isEmpty())
            QSettings().setValue(kLastActive, stored);
        ManagerRig rig(std::make_unique<FakeBackend>(twoDevices()));
        QVERIFY(rig.run());
        const SpectrumDeviceMap map = rig.lastFound();
        // Exactly one record may be activated, whichever serial was stored.
        int active = 0;
        for (const auto &r : map)
            active += r.activated ? 1 : 0;
        QCOMPARE(active, 1);
        QVERIFY(map.value(expected).activated);
        QCOMPARE(rig.manager->activeSerialNumber(), expected);
        QCOMPARE(QSettings().value(kLastActive).toString(), expected);
    }

    void noUsableDeviceLeavesStoredSerial()
    {
        QSettings().setValue(kLastActive, QStringLiteral("OLD1"));
        auto state = std::make_shared<FakeBackendState>();
        // Zero pixels and one pixel are both unusable. With no record left, the stored serial is
        // neither replaced nor cleared.
        state->devices = {FakeBackendState::device(QStringLiteral("A1"), 0),
                          FakeBackendState::device(QStringLiteral("A2"), 1)};
        ManagerRig rig(std::make_unique<FakeBackend>(state));
        QVERIFY(rig.run());
        QVERIFY(rig.lastFound().isEmpty());
        QVERIFY(rig.manager->activeSerialNumber().isEmpty());
        QCOMPARE(QSettings().value(kLastActive).toString(), QStringLiteral("OLD1"));
    }

    void withoutBackendNothingIsFoundAndForwardersFail()
    {
        LogCapture log;
        // A null backend still lets run succeed. Every forwarder returns false and leaves its
        // outputs alone, so error stays "untouched".
        ManagerRig rig{std::unique_ptr<ISpectrometerBackend>()};
        QVERIFY(rig.run());
        QVERIFY(rig.lastFound().isEmpty());
        QVERIFY(!rig.manager->hasBackend());
        QString error = QStringLiteral("untouched");
        bool control = true;
        bool temperature = true;
        QVERIFY(!rig.manager->isTecSupported(QStringLiteral("B2"), &control, &temperature, &error));
        double celsius = 1.0;
        QVERIFY(!rig.manager->readTemperatureC(QStringLiteral("B2"), &celsius, &error));
        QVERIFY(!rig.manager->setTecEnabled(QStringLiteral("B2"), true, &error));
        QCOMPARE(error, QStringLiteral("untouched"));
        rig.manager->applyElectricDarkCorrection(true); // nothing to reach, nothing breaks
        // With no records, a request gets id 0 and logs "not found".
        QCOMPARE(rig.manager->requestSpectrum(QStringLiteral("B2"), SpectrumCommon::MM_SINGLE), quint64(0));
        QVERIFY(log.has(QtWarningMsg, QStringLiteral("Spectrum device not found: B2")));
    }

    void leadingZeroWavelengthsAreRepaired_data()
    {
        QTest::addColumn<QList<double>>("input");
        QTest::addColumn<QList<double>>("expected");
        // Zeros before the first two non-zero entries are filled backwards with their step. For 0,
        // 0, 500, 501 the step is 1, so the zeros become 498 and 499. For 0, 350.5, 351 the step
        // is 0.5, which gives 350.0.
        QTest::newRow("two zeros") << QList<double>{0, 0, 500, 501, 502} << QList<double>{498, 499, 500, 501, 502};
        QTest::newRow("fractional step") << QList<double>{0, 350.5, 351.0} << QList<double>{350.0, 350.5, 351.0};
        QTest::newRow("no zeros") << QList<double>{400, 401} << QList<double>{400, 401};
        // The list is left unchanged when there is no non-zero pair, when the step is zero (500,
        // 500), or when only one value is non-zero.
        QTest::newRow("zeros only") << QList<double>{0, 0, 0} << QList<double>{0, 0, 0};
        QTest::newRow("equal first entries") << QList<double>{0, 500, 500} << QList<double>{0, 500, 500};
        QTest::newRow("single non-zero at end") << QList<double>{0, 0, 500} << QList<double>{0, 0, 500};
        // 1e-13 is treated as zero. The step from 10 to 12 is 2, so the first entry becomes 8.
        QTest::newRow("tiny values count as zero") << QList<double>{1e-13, 10, 12} << QList<double>{8, 10, 12};
        QTest::newRow("one entry") << QList<double>{0} << QList<double>{0};
    }
    void leadingZeroWavelengthsAreRepaired()
    {
        QFETCH(QList<double>, input);
        QFETCH(QList<double>, expected);
        QCOMPARE(repairLeadingZeroWavelengths(input), expected);
    }

    // ---- requests, frames, failures --------------------------------------

    void requestsGetSharedIdsAndFramesComeBack()
    {
        auto state = twoDevices();
        LogCapture log;
        ManagerRig rig(std::make_unique<FakeBackend>(state));
        QVERIFY(rig.run());

        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        // Ids are shared by all devices and count up from 1. The unknown serial gets 0 and uses no
        // id, so the next B2 request gets 3.
        QCOMPARE(rig.manager->requestSpectrum(QStringLiteral("B2"), SpectrumCommon::MM_SINGLE), quint64(1));
        QCOMPARE(rig.manager->requestSpectrum(QStringLiteral("C3"), SpectrumCommon::MM_CONTINUE), quint64(2));
        QCOMPARE(rig.manager->requestSpectrum(QStringLiteral("NOPE"), SpectrumCommon::MM_SINGLE), quint64(0));
        QVERIFY(log.has(QtWarningMsg, QStringLiteral("Spectrum device not found: NOPE")));
        QCOMPARE(rig.manager->requestSpectrum(QStringLiteral("B2"), SpectrumCommon::MM_CONTINUE), quint64(3));
        QVERIFY(rig.waitFrames(3));

        const auto &frames = rig.signals_.frames;
        QCOMPARE(frames.size(), 3);
        const QStringList serials{QStringLiteral("B2"), QStringLiteral("C3"), QStringLiteral("B2")};
        const QList<SpectrumCommon::MEASURE_MODE> modes{SpectrumCommon::MM_SINGLE, SpectrumCommon::MM_CONTINUE,
                                                        SpectrumCommon::MM_CONTINUE};
        for (int i = 0; i < 3; ++i) {
            const auto &f = frames.at(i);
            QCOMPARE(f.request_id, quint64(i + 1));
            QCOMPARE(f.serial_number, serials.at(i));
            QCOMPARE(f.measure_mode, modes.at(i));
            QVERIFY(f.request_time >= before);
            // Timestamps must run in order: request, then acquisition start, then acquisition end.
            QVERIFY(f.acquire_start_time >= f.request_time);
            QVERIFY(f.acquire_end_time >= f.acquire_start_time);
            QCOMPARE(f.process_time, qint64(0));
            QCOMPARE(f.spectrum_data.size(), f.wavelengths.size());
            // The fake puts integration ms × 1000 + averaging in the first sample: 10 × 1000 + 1 =
            // 10001 with the defaults.
            QCOMPARE(f.spectrum_data.first(), 10.0 * 1000.0 + 1);
        }
        QVERIFY(rig.signals_.errors.isEmpty());

        // Reads ran on the acquisition thread: neither the GUI thread nor the
        // manager's own thread.
        QMutexLocker lock(&state->mutex);
        // One entry in readThreads means every read ran on the same thread.
        QCOMPARE(state->readThreads.size(), 1);
        const Qt::HANDLE reader = *state->readThreads.cbegin();
        QVERIFY(reader != QThread::currentThreadId());
        Qt::HANDLE managerThreadId = nullptr;
        // The lambda runs on the manager's thread and returns its id, so the reader can be
        // compared with it.
        QMetaObject::invokeMethod(
            rig.manager, [] { return QThread::currentThreadId(); }, Qt::BlockingQueuedConnection, &managerThreadId);
        QVERIFY(reader != managerThreadId);
    }

    void readFailuresBecomeErrorSignals_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("warning");
        QTest::newRow("read fails") << int(FakeRead::Fail)
                                    << QStringLiteral("Failed to acquire spectrum from B2: device unplugged");
        // An empty read still gives a warning, but the detail after the colon is empty.
        QTest::newRow("read without samples") << int(FakeRead::Empty)
                                              << QStringLiteral("Failed to acquire spectrum from B2: ");
        QTest::newRow("backend throws") << int(FakeRead::Throw)
                                        << QStringLiteral("Failed to acquire spectrum from B2: fake backend exploded");
    }
    void readFailuresBecomeErrorSignals()
    {
        QFETCH(int, mode);
        QFETCH(QString, warning);
        auto state = twoDevices();
        // readMode is set before the rig exists. The later change is made under the mutex because
        // the acquisition thread reads it.
        state->readMode = FakeRead(mode);
        LogCapture log;
        ManagerRig rig(std::make_unique<FakeBackend>(state));
        QVERIFY(rig.run());
        QCOMPARE(rig.manager->requestSpectrum(QStringLiteral("B2"), SpectrumCommon::MM_SINGLE), quint64(1));
        QVERIFY(rig.waitErrors(1));
        QCOMPARE(rig.signals_.errors, QStringList{QStringLiteral("B2")});
        QVERIFY(log.has(QtWarningMsg, warning));

        // The acquisition thread carries on with the next request.
        {
            QMutexLocker lock(&state->mutex);
            state->readMode = FakeRead::Normal;
        }
        QCOMPARE(rig.manager->requestSpectrum(QStringLiteral("B2"), SpectrumCommon::MM_SINGLE), quint64(2));
        QVERIFY(rig.waitFrames(1));
        // The next frame carries id 2 and no further error arrives, so a failure does not stop the
        // worker.
        QCOMPARE(rig.signals_.frames.first().request_id, quint64(2));
        QCOMPARE(rig.signals_.errors.size(), 1);
    }

    // ---- settings ----------------------------------------------------------

    // A refused value must not reach the record: the frames would otherwise be
    // labelled with an integration time the device is not using.
    void integrationTimeSetAndRefused()
    {
        auto state = twoDevices();
        // The fake refuses any integration time above 100 ms.
        state->refuseIntegrationAboveMs = 100.0;
        LogCapture log;
        ManagerRig rig(std::make_unique<FakeBackend>(state));
        QVERIFY(rig.run());
        const QString b2 = QStringLiteral("B2");

        // The text is filled beforehand, to show that a success clears it.
        QString error = QStringLiteral("stale");
        QVERIFY(rig.manager->setDeviceIntegrationTime(b2, 50.0, &error));
        QVERIFY(error.isEmpty());
        QCOMPARE(rig.manager->devicesSnapshot().value(b2).integration_time, 50.0);

        QVERIFY(!rig.manager->setDeviceIntegrationTime(b2, 500.0, &error));
        QCOMPARE(error, QStringLiteral("integration time out of range"));
        QVERIFY(log.has(QtWarningMsg,
                             QStringLiteral("Failed to set integration time for B2: integration time out of range")));
        QCOMPARE(rig.manager->devicesSnapshot().value(b2).integration_time, 50.0);
        // A null error pointer is accepted on failure.
        QVERIFY(!rig.manager->setDeviceIntegrationTime(b2, 600.0)); // no error text wanted: fine too

        // The next frame carries the time that is in force on the device.
        rig.manager->requestSpectrum(b2, SpectrumCommon::MM_SINGLE);
        QVERIFY(rig.waitFrames(1));
        const auto frame = rig.signals_.frames.first();
        QCOMPARE(frame.integration_time, 50.0);
        // 50 × 1000 + 1 = 50001 shows the device really ran at 50 ms.
        QCOMPARE(frame.spectrum_data.first(), 50.0 * 1000.0 + 1);

        // Unknown serial: refused without a backend call or a log line.
        log.clear();
        QVERIFY(!rig.manager->setDeviceIntegrationTime(QStringLiteral("NOPE"), 20.0, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(log.messages(QtWarningMsg).isEmpty());
        // The fake's integrationMs has no entry for NOPE, which shows the backend was never
        // called.
        QVERIFY(!state->integrationMs.contains(QStringLiteral("NOPE")));
    }

    void averagingSetAndRefused()
    {
        auto state = twoDevices();
        // The fake refuses any averaging above 10.
        state->refuseAveragingAbove = 10;
        LogCapture log;
        ManagerRig rig(std::make_unique<FakeBackend>(state));
        QVERIFY(rig.run());
        const QString c3 = QStringLiteral("C3");

        QVERIFY(rig.manager->setDeviceAveraging(c3, 8));
        QCOMPARE(rig.manager->devicesSnapshot().value(c3).averaging, 8);
        QString error;
        QVERIFY(!rig.manager->setDeviceAveraging(c3, 20, &error));
        QCOMPARE(error, QStringLiteral("averaging out of range"));
        QVERIFY(log.has(QtWarningMsg, QStringLiteral("Failed to set averaging for C3: averaging out of range")));
        QCOMPARE(rig.manager->devicesSnapshot().value(c3).averaging, 8);

        // The slot form goes the same way.
        QMetaObject::invokeMethod(rig.manager, "onAveragingTimeChanged", Qt::BlockingQueuedConnection,
                                  Q_ARG(QString, c3), Q_ARG(int, 30));
        QCOMPARE(rig.manager->devicesSnapshot().value(c3).averaging, 8);
        // Through the slot, 30 is refused and 8 stays, then 3 is accepted.
        QMetaObject::invokeMethod(rig.manager, "onAveragingTimeChanged", Qt::BlockingQueuedConnection,
                                  Q_ARG(QString, c3), Q_ARG(int, 3));
        QCOMPARE(rig.manager->devicesSnapshot().value(c3).averaging, 3);

        rig.manager->requestSpectrum(c3, SpectrumCommon::MM_SINGLE);
        QVERIFY(rig.waitFrames(1));
        QCOMPARE(rig.signals_.frames.first().averaging, 3);
        // 10 × 1000 + 3 = 10003 confirms the frame used averaging 3.
        QCOMPARE(rig.signals_.frames.first().spectrum_data.first(), 10.0 * 1000.0 + 3);
    }

    void smoothingIsStoredWithoutBackendCall()
    {
        ManagerRig rig(std::make_unique<FakeBackend>(twoDevices()));
        QVERIFY(rig.run());
        QMetaObject::invokeMethod(rig.manager, "onSmoothingTimeChanged", Qt::BlockingQueuedConnection,
                                  Q_ARG(QString, QStringLiteral("B2")), Q_ARG(int, 7));
        // Only the record is checked: smoothing shows up in the snapshot.
        QCOMPARE(rig.manager->devicesSnapshot().value(QStringLiteral("B2")).smoothing, 7);
    }

    // ---- activation ----------------------------------------------------------

    void activation()
    {
        ManagerRig rig(std::make_unique<FakeBackend>(twoDevices()));
        QVERIFY(rig.run());
        SpectrumDeviceManage *m = rig.manager;
        QCOMPARE(QSettings().value(kLastActive).toString(), QStringLiteral("B2"));

        // setActiveDevice switches the active record but does not persist the choice; QSettings
        // still says B2.
        m->setActiveDevice(QStringLiteral("C3"));
        QCOMPARE(m->activeSerialNumber(), QStringLiteral("C3"));
        QVERIFY(!m->devicesSnapshot().value(QStringLiteral("B2")).activated);
        QCOMPARE(QSettings().value(kLastActive).toString(), QStringLiteral("B2")); // not written

        // Serials match by exact case, so "c3" changes nothing.
        m->setActiveDevice(QStringLiteral("c3")); // no such serial: nothing changes
        QCOMPARE(m->activeSerialNumber(), QStringLiteral("C3"));

        // The slot form persists each valid activation, and ignores an unknown serial such as
        // "XX".
        QMetaObject::invokeMethod(m, "onActivateDevice", Qt::BlockingQueuedConnection,
                                  Q_ARG(QString, QStringLiteral("B2")));
        QCOMPARE(m->activeSerialNumber(), QStringLiteral("B2"));
        QCOMPARE(QSettings().value(kLastActive).toString(), QStringLiteral("B2"));
        QMetaObject::invokeMethod(m, "onActivateDevice", Qt::BlockingQueuedConnection,
                                  Q_ARG(QString, QStringLiteral("C3")));
        QCOMPARE(QSettings().value(kLastActive).toString(), QStringLiteral("C3"));
        QMetaObject::invokeMethod(m, "onActivateDevice", Qt::BlockingQueuedConnection,
                                  Q_ARG(QString, QStringLiteral("XX")));
        QCOMPARE(QSettings().value(kLastActive).toString(), QStringLiteral("C3"));

        // Deactivating the only active record leaves no active serial.
        m->deactivateDevice(QStringLiteral("C3"));
        QVERIFY(m->activeSerialNumber().isEmpty());
        // Two active records: the first in serial order is the answer.
        QMetaObject::invokeMethod(m, "onActivateStateChanged", Qt::BlockingQueuedConnection,
                                  Q_ARG(QString, QStringLiteral("C3")), Q_ARG(bool, true));
        QMetaObject::invokeMethod(m, "onActivateStateChanged", Qt::BlockingQueuedConnection,
                                  Q_ARG(QString, QStringLiteral("B2")), Q_ARG(bool, true));
        QCOMPARE(m->activeSerialNumber(), QStringLiteral("B2"));
    }

    // ---- forwarding ----------------------------------------------------------

    void electricDarkAndCoolerAreForwarded()
    {
        auto state = twoDevices();
        ManagerRig rig(std::make_unique<FakeBackend>(state));
        // This call is made before run and still reaches the backend: the fake records true and
        // then false.
        rig.manager->applyElectricDarkCorrection(true);
        QVERIFY(rig.run());
        rig.manager->applyElectricDarkCorrection(false);

        bool control = false;
        bool temperature = false;
        QString error;
        QVERIFY(rig.manager->isTecSupported(QStringLiteral("B2"), &control, &temperature, &error));
        QVERIFY(control && temperature);
        double celsius = 0;
        QVERIFY(rig.manager->readTemperatureC(QStringLiteral("B2"), &celsius, &error));
        // -10.5 and -15 are the fake's fixed cooler readings for B2.
        QCOMPARE(celsius, -10.5);
        QVERIFY(rig.manager->getTecSetpointC(QStringLiteral("B2"), &celsius, &error));
        QCOMPARE(celsius, -15.0);
        bool enabled = false;
        QVERIFY(rig.manager->getTecEnabled(QStringLiteral("B2"), &enabled, &error));
        QVERIFY(enabled);
        QVERIFY(rig.manager->setTecSetpointC(QStringLiteral("C3"), -20.0, &error));
        // The fake refuses to enable the cooler on C3 and reports "cooler refused".
        QVERIFY(!rig.manager->setTecEnabled(QStringLiteral("C3"), true, &error));
        QCOMPARE(error, QStringLiteral("cooler refused"));

        // The cooler stays reachable while acquisition is stopped.
        rig.stop();
        QVERIFY(rig.manager->readTemperatureC(QStringLiteral("B2"), &celsius, &error));

        QMutexLocker lock(&state->mutex);
        QCOMPARE(state->electricDark, (QList<bool>{true, false}));
        // The fake logs each cooler call with its serial and value, in order. The last entry is
        // the read made after stop.
        QCOMPARE(state->tecCalls,
                 (QStringList{QStringLiteral("isTecSupported:B2"), QStringLiteral("readTemperatureC:B2"),
                              QStringLiteral("getTecSetpointC:B2"), QStringLiteral("getTecEnabled:B2"),
                              QStringLiteral("setTecSetpointC:C3=-20"), QStringLiteral("setTecEnabled:C3=1"),
                              QStringLiteral("readTemperatureC:B2")}));
    }

    // ---- stop and restart ------------------------------------------------------

    void stopAndRestart()
    {
        auto state = twoDevices();
        LogCapture log;
        ManagerRig rig(std::make_unique<FakeBackend>(state));
        QVERIFY(rig.run());
        QCOMPARE(rig.manager->requestSpectrum(QStringLiteral("B2"), SpectrumCommon::MM_SINGLE), quint64(1));
        QVERIFY(rig.waitFrames(1));

        rig.stop();
        // Stop closes all devices once and empties the records, but keeps the backend for a
        // restart.
        QCOMPARE(state->closeAllCalls, 1);
        QVERIFY(rig.manager->devicesSnapshot().isEmpty());
        QVERIFY(rig.manager->hasBackend());

        // While stopped: no requests, no settings, no late frames or errors.
        log.clear();
        QCOMPARE(rig.manager->requestSpectrum(QStringLiteral("B2"), SpectrumCommon::MM_SINGLE), quint64(0));
        QVERIFY(log.messages(QtWarningMsg).isEmpty());
        QVERIFY(!rig.manager->setDeviceIntegrationTime(QStringLiteral("B2"), 20.0));
        QVERIFY(!rig.manager->setDeviceAveraging(QStringLiteral("B2"), 2));
        QVERIFY(log.messages(QtWarningMsg).isEmpty());
        SpectrumCommon::device_info late;
        late.serial_number = QStringLiteral("B2");
        // Late results fed straight into the slots after stop are dropped. The 50 ms wait gives
        // any queued re-emission time to show up.
        QMetaObject::invokeMethod(rig.manager, "onResSpectrumFormat", Qt::BlockingQueuedConnection,
                                  Q_ARG(QString, late.serial_number), Q_ARG(SpectrumCommon::device_info, late));
        QMetaObject::invokeMethod(rig.manager, "onDeviceStatusError", Qt::BlockingQueuedConnection,
                                  Q_ARG(QString, late.serial_number));
        SignalWait::waitMs(50);
        QCOMPARE(rig.signals_.frames.size(), 1);
        QVERIFY(rig.signals_.errors.isEmpty());

        // A second stop makes no second closeAll call.
        rig.stop(); // a second stop does nothing
        QCOMPARE(state->closeAllCalls, 1);

        // Restart: a new acquisition thread and a new discovery; ids go on.
        QVERIFY(rig.run());
        // Restart rediscovers, so discoverCalls reaches 2, and ids continue from 2 instead of
        // starting over.
        QCOMPARE(state->discoverCalls, 2);
        QCOMPARE(rig.lastFound().size(), 2);
        QCOMPARE(rig.manager->requestSpectrum(QStringLiteral("C3"), SpectrumCommon::MM_SINGLE), quint64(2));
        QVERIFY(rig.waitFrames(2));
        QCOMPARE(rig.signals_.frames.last().serial_number, QStringLiteral("C3"));

        rig.shutDown();
        // Shutdown closes again and deletes the backend.
        QCOMPARE(state->closeAllCalls, 2);
        QVERIFY(state->destroyed);
    }

    void destructorStopsAndReleasesBackend()
    {
        auto state = twoDevices();
        {
            // The manager lives on the test's thread with no rig, so found is emitted directly
            // during run.
            SpectrumDeviceManage manager(std::make_unique<FakeBackend>(state));
            ManagerSignals seen(&manager);
            manager.run();
            QCOMPARE(seen.found.size(), 1); // same thread: emitted directly
            manager.requestSpectrum(QStringLiteral("B2"), SpectrumCommon::MM_SINGLE);
            QVERIFY(SignalWait::waitUntil([&] { return seen.frames.size() == 1; }, 10000));
        }
        // The destructor alone closes once and deletes the backend.
        QCOMPARE(state->closeAllCalls, 1);
        QVERIFY(state->destroyed);
    }

    void stopBeforeRunAndDestructorAfterStop()
    {
        auto state = twoDevices();
        {
            SpectrumDeviceManage manager(std::make_unique<FakeBackend>(state));
            // A stop before any run still closes. A second stop and the destructor make no further
            // close calls.
            manager.stop();
            QCOMPARE(state->closeAllCalls, 1);
            manager.stop();
        }
        QCOMPARE(state->closeAllCalls, 1);
        QVERIFY(state->destroyed);
    }

    // ---- a backend call that never returns ----------------------------------

    void stopDoesNotWaitForeverOnClose()
    {
        auto state = twoDevices();
        // With hangInClose, the fake's close blocks until released is set.
        state->hangInClose = true;
        LogCapture log;
        ManagerRig rig(std::make_unique<FakeBackend>(state));
        QVERIFY(rig.run());
        QElapsedTimer timer;
        timer.start();
        rig.stop();
        const qint64 elapsed = timer.elapsed();
        // Stop returns after about kCloseTimeoutMs, gives up the backend and clears the records.
        QVERIFY2(elapsed >= SpectrumDeviceManage::kCloseTimeoutMs - 50, qPrintable(QString::number(elapsed)));
        QVERIFY2(elapsed < SpectrumDeviceManage::kCloseTimeoutMs + 2000, qPrintable(QString::number(elapsed)));
        QVERIFY(anyMessageContains(log, QtWarningMsg, QStringLiteral("closing the spectrometers did not finish")));
        QVERIFY(!rig.manager->hasBackend());
        QVERIFY(rig.manager->devicesSnapshot().isEmpty());

        // The close ends late, on its own; the backend stays abandoned.
        state->released = 1;
        QVERIFY(SignalWait::waitUntil([&] { QMutexLocker l(&state->mutex); return state->closeAllCalls == 1; }, 5000));
        rig.shutDown();
        QVERIFY(!state->destroyed);
    }

    // Releasing the backend at the end shuts the vendor SDK down, which can
    // hang like a close: the manager's end (and so the program's exit) waits
    // for it only as long as for a close.
    void releaseDoesNotWaitForeverOnSdkShutdown()
    {
        using namespace oceandirect::layer;
        // The hook runs on whatever thread releases the backend, so both fields are atomic.
        struct Hang {
            std::atomic<bool> released{false};
            std::atomic<int> entered{0};
        };
        auto hang = std::make_shared<Hang>();
        auto script = std::make_shared<Script>();
        script->addDevice(OceanDirectTest::makeDevice(1, "QE01"));
        // Only the SDK's shutdown call blocks, polling every 5 ms until released. Every call name
        // gets 0 back.
        script->setCallHook([hang](const std::string &name) {
            if (name == "shutdown") {
                ++hang->entered;
                while (!hang->released.load()) {
                    timespec ts{0, 5 * 1000 * 1000};
                    nanosleep(&ts, nullptr);
                }
            }
            return 0;
        });
        ScopedScript scoped(script);

        LogCapture log;
        std::vector<std::unique_ptr<ISpectrometerBackend>> owned;
        owned.push_back(std::make_unique<OceanDirectSpectrometerBackend>());
        ManagerRig rig(std::make_unique<CompositeSpectrometerBackend>(std::move(owned)));
        QVERIFY(rig.run());
        QCOMPARE(rig.lastFound().keys(), QStringList{QStringLiteral("QE01")});

        // Stop, end the manager's thread and delete the manager, as at exit.
        QElapsedTimer timer;
        timer.start();
        // shutDown runs on a separate thread, so wait_for can detect a hang without blocking the
        // test's thread. The bound is kCloseTimeoutMs + 3000 ms.
        auto done = std::async(std::launch::async, [&rig] { rig.shutDown(); });
        const auto bound = std::chrono::milliseconds(SpectrumDeviceManage::kCloseTimeoutMs + 3000);
        const bool ended = done.wait_for(bound) == std::future_status::ready;
        const qint64 elapsed = timer.elapsed();
        // The release comes before done.wait, so the test cannot block forever even if shutDown
        // hung.
        hang->released = true; // a hung shutdown goes on from here in any case
        done.wait();
        QVERIFY2(ended, "the manager's end waited for the SDK's shutdown");
        QVERIFY2(elapsed >= SpectrumDeviceManage::kCloseTimeoutMs - 50, qPrintable(QString::number(elapsed)));
        // The SDK's shutdown must have been entered exactly once.
        QCOMPARE(hang->entered.load(), 1);
        QVERIFY(anyMessageContains(log, QtWarningMsg, QStringLiteral("releasing the spectrometer backend did not "
                                                                     "finish")));
        // The release ends late, on its own.
        QVERIFY(SignalWait::waitUntil([&] { return script->shutdownCount() == 1; }, 5000));
    }

    // A stop waits for the exposure in flight (its integration time x
    // averaging plus a margin), so a long frame ends normally instead of
    // being terminated, and the requests queued behind it never start.
    void stopWaitsForTheExposureInFlight_data()
    {
        QTest::addColumn<double>("integrationMs");
        QTest::addColumn<int>("averaging");
        QTest::addColumn<int>("waitMs");
        QTest::newRow("short frame: the plain bound") << 10.0 << 1 << SpectrumDeviceManage::kAcquisitionStopTimeoutMs;
        QTest::newRow("no time known") << 0.0 << 3 << SpectrumDeviceManage::kAcquisitionStopTimeoutMs;
        QTest::newRow("not a number") << qQNaN() << 1 << SpectrumDeviceManage::kAcquisitionStopTimeoutMs;
        // The wait fits integration × averaging + 2000 ms: 3000 × 1 gives 5000, and 1500 × 4 =
        // 6000 gives 8000. Averaging 0 counts as 1.
        QTest::newRow("3 s exposure") << 3000.0 << 1 << 5000;
        QTest::newRow("averaged") << 1500.0 << 4 << 8000;
        QTest::newRow("averaging 0 counts once") << 3000.0 << 0 << 5000;
        // Zero, NaN and short frames use the plain bound. 100000 × 255 is clamped at the limit.
        QTest::newRow("beyond the limit") << 100000.0 << 255 << SpectrumDeviceManage::kAcquisitionStopLimitMs;
    }
    void stopWaitsForTheExposureInFlight()
    {
        QFETCH(double, integrationMs);
        QFETCH(int, averaging);
        QFETCH(int, waitMs);
        QCOMPARE(SpectrumDeviceManage::acquisitionStopWaitMs(integrationMs, averaging), waitMs);
        // Only the 3 s row runs the live stop, so the other rows stay fast.
        if (QByteArray(QTest::currentDataTag()) != "3 s exposure")
            return;

        auto state = twoDevices();
        state->readMode = FakeRead::BlockCancellable;
        LogCapture log;
        ManagerRig rig(std::make_unique<FakeBackend>(state));
        QVERIFY(rig.run());
        QVERIFY(rig.manager->setDeviceIntegrationTime(QStringLiteral("B2"), integrationMs));
        QVERIFY(rig.manager->requestSpectrum(QStringLiteral("B2"), SpectrumCommon::MM_CONTINUE) != 0);
        // The stop begins only once the read is blocked, so an exposure really is in flight.
        QVERIFY(SignalWait::waitUntil([&] { return state->blockedReads.load() == 1; }, 5000));
        rig.manager->requestSpectrum(QStringLiteral("B2"), SpectrumCommon::MM_CONTINUE); // queued behind it
        // The exposure ends 3.5 s into the stop: later than the plain bound.
        std::thread exposure([state] {
            std::this_thread::sleep_for(std::chrono::milliseconds(3500));
            state->released = 1;
        });
        QElapsedTimer timer;
        timer.start();
        rig.stop();
        const qint64 elapsed = timer.elapsed();
        exposure.join();
        // Elapsed must fall between the 3.5 s release (less a margin) and the computed 5000 ms
        // wait.
        QVERIFY2(elapsed >= 3400 && elapsed < waitMs, qPrintable(QString::number(elapsed)));
        QVERIFY(!log.has(QtWarningMsg, QStringLiteral("光谱采集线程未在超时内停止，强制终止以避免程序无法退出")));
        // One read means the queued second request never started.
        QCOMPARE(state->reads, 1);   // the queued request never started an exposure
        QVERIFY(rig.manager->hasBackend());
        rig.shutDown();
    }

    // The thread is cancelled inside a sleep: it ends after termination, the
    // forced unwinding passes the worker's exception guard, and the backend
    // is abandoned (never closed nor deleted, the thread may have left it in
    // any state).
    void stopTerminatesAcquisitionStuckInBackend()
    {
        auto state = twoDevices();
        state->readMode = FakeRead::BlockCancellable;
        LogCapture log;
        ManagerRig rig(std::make_unique<FakeBackend>(state));
        QVERIFY(rig.run());
        QCOMPARE(rig.manager->requestSpectrum(QStringLiteral("B2"), SpectrumCommon::MM_CONTINUE), quint64(1));
        QVERIFY(SignalWait::waitUntil([&] { return state->blockedReads.load() == 1; }, 5000));
        rig.manager->requestSpectrum(QStringLiteral("C3"), SpectrumCommon::MM_CONTINUE); // queued behind it

        verifyStopTerminatesStuckAcquisition(rig, log);
        // QVERIFY inside the helper returns only from the helper, so a failure there is checked
        // again here.
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!anyMessageContains(log, QtWarningMsg, QStringLiteral("abandoning")));
        // The read was not called from Qt's event dispatch: the unwinding
        // never crossed it.
        QVERIFY(!anyMessageContains(log, QtWarningMsg, QStringLiteral("Qt has caught an exception")));
        QVERIFY(!rig.manager->hasBackend());
        // The backend is given up without closeAll, and no frame ever arrives.
        QCOMPARE(state->closeAllCalls, 0);
        QCOMPARE(state->reads, 1); // the queued request was dropped
        QVERIFY(rig.signals_.frames.isEmpty());

        // A new run finds nothing: the backend is gone.
        QVERIFY(rig.run());
        // A rerun with no backend finds nothing, and the forwarders leave error untouched.
        QVERIFY(rig.lastFound().isEmpty());
        QString error = QStringLiteral("untouched");
        double celsius = 0;
        QVERIFY(!rig.manager->readTemperatureC(QStringLiteral("B2"), &celsius, &error));
        QCOMPARE(error, QStringLiteral("untouched"));
        rig.shutDown();
        QVERIFY(!state->destroyed);
    }

    // The thread waits where cancellation never reaches it: after the bounded
    // wait the manager lets the thread go and shutdown goes on.
    void stopAbandonsThreadThatIgnoresTermination()
    {
        auto state = twoDevices();
        // An uncancellable block ignores termination. The stop then takes
        // kAcquisitionStopTimeoutMs + kTerminateWaitMs before it lets the thread go.
        state->readMode = FakeRead::BlockUncancellable;
        LogCapture log;
        ManagerRig rig(std::make_unique<FakeBackend>(state));
        QVERIFY(rig.run());
        rig.manager->requestSpectrum(QStringLiteral("B2"), SpectrumCommon::MM_CONTINUE);
        QVERIFY(SignalWait::waitUntil([&] { return state->blockedReads.load() == 1; }, 5000));

        QElapsedTimer timer;
        timer.start();
        rig.stop();
        const qint64 elapsed = timer.elapsed();
        const int bound = SpectrumDeviceManage::kAcquisitionStopTimeoutMs + SpectrumDeviceManage::kTerminateWaitMs;
        QVERIFY2(elapsed >= bound - 50, qPrintable(QString::number(elapsed)));
        QVERIFY2(elapsed < bound + 2000, qPrintable(QString::number(elapsed)));
        QVERIFY(log.has(QtWarningMsg, QStringLiteral("光谱采集线程未在超时内停止，强制终止以避免程序无法退出")));
        QVERIFY(anyMessageContains(log, QtWarningMsg, QStringLiteral("abandoning")));
        QVERIFY(!rig.manager->hasBackend());
        QCOMPARE(state->closeAllCalls, 0);
        // The read is still blocked, and the manager goes on without it.
        QVERIFY(state->blockedReads.load() == 1); // still stuck, and nobody waits for it

        // The manager works on: it restarts (finding nothing) and shuts down.
        QVERIFY(rig.run());
        QVERIFY(rig.lastFound().isEmpty());
        timer.restart();
        rig.shutDown();
        // Shutdown is quick, since there is no backend and no thread to wait for.
        QVERIFY(timer.elapsed() < 2000);
        QVERIFY(!state->destroyed);
        // The stuck thread is left waiting; the process ends it at exit.
    }
};

ORV_TEST_MAIN(TestSpectrumDeviceManage)
#include "tst_spectrumdevicemanage.moc"
