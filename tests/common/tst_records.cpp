/*
 * Checks the shared record types. It covers the defaults of the spectrum frame, backend device,
 * source-meter and device-entry records, and how a frame behaves when copied and moved. It also
 * checks that enums keep their names at run time, that each registered type resolves by name, and
 * that each record survives a queued signal to another thread. initTestCase registers the
 * metatypes before any test function runs, because the name lookups and the queued connections
 * both need that registration. Relay only emits and Receiver only stores what arrives, so the
 * cross-thread test can compare fields once the last signal has landed.
 */
#include "common/DeviceEntry.h"
#include "sourcemeter/SourceMeterRecords.h"
#include "spectrometer/SpectrometerDeviceInfo.h"
#include "common/SpectrumCommon.h"
#include "tests/support/SignalWait.h"
#include "tests/support/TestMain.h"

#include <QMetaEnum>
#include <QThread>
#include <cmath>

using MEASURE_MODE = SpectrumCommon::MEASURE_MODE;
using LOG_LEVEL = SpectrumCommon::LOG_LEVEL;

// Carries each registered record across a thread boundary by a queued signal.
class Relay : public QObject
{
    Q_OBJECT
signals:
    // Each signal takes its record by value, so a queued connection must copy the argument through
    // its registered metatype.
    void frame(SpectrumCommon::device_info info);
    void devices(QMap<QString, SpectrumCommon::device_info> map);
    void reading(SourceMeterReading reading);
    void point(SourceMeterSweepPoint point);
    void config(SourceMeterSweepConfig config);
    void mode(SpectrumCommon::MEASURE_MODE mode);
    void log(SpectrumCommon::LOG_LEVEL level, QString source, QString text);
};

// Lives on the worker thread and keeps the last value each slot received; the test reads these
// fields only after the final queued call has been seen.
class Receiver : public QObject
{
    Q_OBJECT
public:
    SpectrumCommon::device_info lastFrame;
    SourceMeterReading lastReading;
    SourceMeterSweepPoint lastPoint;
    SourceMeterSweepConfig lastConfig;
    // -1 marks that no value has arrived yet; it differs from every enum value the test sends or
    // expects.
    int lastMode = -1;
    int lastLevel = -1;
    int mapSize = -1;
    // Set only by onFrame, to prove that queued slots run on the thread the receiver was moved to.
    QThread *sawThread = nullptr;
public slots:
    void onFrame(SpectrumCommon::device_info info) { lastFrame = info; sawThread = QThread::currentThread(); }
    void onDevices(QMap<QString, SpectrumCommon::device_info> m) { mapSize = m.size(); }
    void onReading(SourceMeterReading r) { lastReading = r; }
    void onPoint(SourceMeterSweepPoint p) { lastPoint = p; }
    void onConfig(SourceMeterSweepConfig c) { lastConfig = c; }
    void onMode(MEASURE_MODE m) { lastMode = m; }
    void onLog(LOG_LEVEL level, QString, QString) { lastLevel = level; }
};
class TestRecords : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Without these registrations, QMetaType::fromName finds nothing and queued connections
        // cannot copy the record arguments.
        registerSpectrumMetaTypes();
        registerSourceMeterMetaTypes();
    }

    void frameRecordDefaults()
    {
        const SpectrumCommon::device_info d;
        QCOMPARE(d.measure_mode, SpectrumCommon::MM_IDLE);
        QCOMPARE(d.averaging, 1);
        QCOMPARE(d.smoothing, 0);
        QCOMPARE(d.full_scale_counts, 65535.0);
        QVERIFY(std::isnan(d.dominant_wavelength));
        QCOMPARE(d.request_id, quint64(0));
        // The four timestamps are checked together through one sum, which must come to zero.
        QCOMPARE(d.request_time + d.acquire_start_time + d.acquire_end_time + d.process_time, qint64(0));
        QVERIFY(d.wavelengths.isEmpty() && d.spectrum_data.isEmpty() && d.power_data.isEmpty());
        QVERIFY(d.slope_xy_table.isEmpty() && d.slope_yx_table_other.isEmpty());
        QVERIFY(!d.activated && !d.tec_control_supported && !d.electric_dark_supported);
        QCOMPARE(d.process_flags, 0);
        QVERIFY(d.serial_number.isEmpty() && d.process_errors.isEmpty());
    }

    void frameRecordCopyShares_moveEmpties()
    {
        SpectrumCommon::device_info a;
        a.serial_number = QStringLiteral("SN1");
        a.spectrum_data = {1, 2, 3};
        a.slope_xy_table.insert(400, 1.5);
        SpectrumCommon::device_info b = a;
        // A copy shares the list's storage instead of duplicating it, so both point at the same
        // data.
        QCOMPARE(b.spectrum_data.constData(), a.spectrum_data.constData());
        // Writing through the copy detaches it, so the original still reads 1 afterwards.
        b.spectrum_data[0] = 9;
        QCOMPARE(a.spectrum_data[0], 1.0);
        SpectrumCommon::device_info c = std::move(a);
        QCOMPARE(c.serial_number, QStringLiteral("SN1"));
        QCOMPARE(c.spectrum_data.size(), 3);
        QVERIFY(a.spectrum_data.isEmpty());  // NOLINT(bugprone-use-after-move)
        QVERIFY(a.serial_number.isEmpty());  // NOLINT(bugprone-use-after-move)
    }

    void enumsHaveRuntimeNames()
    {
        const QMetaEnum e = QMetaEnum::fromType<SpectrumCommon::MEASURE_MODE>();
        // QMetaEnum::fromType only works for enums registered with the meta-object system, so
        // these lookups prove the names exist at run time.
        QCOMPARE(QByteArray(e.valueToKey(1)), QByteArray("MM_CONTINUE"));
        QCOMPARE(QByteArray(e.valueToKey(3)), QByteArray("MM_IDLE"));
        QCOMPARE(QByteArray(QMetaEnum::fromType<SpectrumCommon::MEASURE_STATUS>().valueToKey(0)),
                 QByteArray("MS_RUNNING"));
    }

    void metaTypeNamesResolve_data()
    {
        QTest::addColumn<QByteArray>("name");
        // Both the qualified names and the bare aliases must resolve, because the string-based
        // connections below spell the slot types without the SpectrumCommon:: prefix.
        for (const char *n : {"SpectrumCommon::device_info", "QMap<QString, SpectrumCommon::device_info>",
                              "SpectrumCommon::LOG_LEVEL", "SpectrumCommon::MEASURE_MODE", "MEASURE_MODE",
                              "LOG_LEVEL", "SourceMeterReading", "SourceMeterSweepPoint",
                              "SourceMeterSweepConfig"})
            QTest::newRow(n) << QByteArray(n);
    }
    void metaTypeNamesResolve()
    {
        QFETCH(QByteArray, name);
        QVERIFY2(QMetaType::fromName(name).isValid(), name.constData());
    }

    // Every registered record arrives intact on another thread, through
    // function-pointer and string-based queued connections alike.
    void queuedAcrossThreads()
    {
        QThread thread;
        Receiver receiver;
        // Moved before the thread starts, so every queued slot call is delivered by the worker
        // thread's event loop.
        receiver.moveToThread(&thread);
        thread.start();
        Relay relay;
        connect(&relay, &Relay::frame, &receiver, &Receiver::onFrame, Qt::QueuedConnection);
        connect(&relay, &Relay::devices, &receiver, &Receiver::onDevices, Qt::QueuedConnection);
        connect(&relay, &Relay::reading, &receiver, &Receiver::onReading, Qt::QueuedConnection);
        connect(&relay, &Relay::point, &receiver, &Receiver::onPoint, Qt::QueuedConnection);
        connect(&relay, &Relay::config, &receiver, &Receiver::onConfig, Qt::QueuedConnection);
        // A string-based connect returns false when the normalized signal and slot signatures do
        // not match, so it is wrapped in QVERIFY.
        QVERIFY(connect(&relay, SIGNAL(mode(SpectrumCommon::MEASURE_MODE)), &receiver,
                        SLOT(onMode(MEASURE_MODE)), Qt::QueuedConnection));
        QVERIFY(connect(&relay, SIGNAL(log(SpectrumCommon::LOG_LEVEL, QString, QString)), &receiver,
                        SLOT(onLog(LOG_LEVEL, QString, QString)), Qt::QueuedConnection));

        SpectrumCommon::device_info f;
        f.serial_number = QStringLiteral("QE0001");
        f.spectrum_data = {10, 20};
        f.measure_mode = SpectrumCommon::MM_CONTINUE;
        SourceMeterReading r;
        r.voltage = 2.5;
        r.status = QStringLiteral("OK");
        SourceMeterSweepPoint p;
        p.index = 4;
        SourceMeterSweepConfig c;
        c.listValues = {0.1, 0.2};
        // Every value sent differs from the receiver's defaults, so an arrival shows in each
        // field.
        emit relay.frame(f);
        emit relay.devices({{f.serial_number, f}});
        emit relay.reading(r);
        emit relay.point(p);
        emit relay.config(c);
        emit relay.mode(SpectrumCommon::MM_SINGLE);
        emit relay.log(SpectrumCommon::LOG_WARN, QString(), QString());

        // The log signal goes last, and queued calls from one sender to one receiver arrive in
        // order, so when lastLevel reaches 1 (the value expected for LOG_WARN) all earlier calls
        // have been handled.
        QVERIFY(SignalWait::waitUntil([&] { return receiver.lastLevel == 1; }, 5000));
        QCOMPARE(receiver.sawThread, &thread);
        QCOMPARE(receiver.lastFrame.serial_number, QStringLiteral("QE0001"));
        QCOMPARE(receiver.lastFrame.spectrum_data, QList<double>({10, 20}));
        QCOMPARE(receiver.lastFrame.measure_mode, SpectrumCommon::MM_CONTINUE);
        QCOMPARE(receiver.mapSize, 1);
        QCOMPARE(receiver.lastReading.voltage, 2.5);
        QCOMPARE(receiver.lastPoint.index, 4);
        QCOMPARE(receiver.lastConfig.listValues.size(), 2);
        // MM_SINGLE was sent, and its value is expected to be 0.
        QCOMPARE(receiver.lastMode, 0);
        // The thread is stopped and joined before it and the receiver go out of scope, because
        // destroying a running QThread is fatal.
        thread.quit();
        thread.wait();
    }

    void nearestIndexCases_data()
    {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<double>("x");
        QTest::addColumn<int>("expected");
        // Expects the first index for an empty list, the nearer element otherwise, the first on a
        // tie, and an end index when x lies outside the values.
        QTest::newRow("empty") << QList<double>{} << 5.0 << 0;
        // Both values are 0.0004 from x, and the result is the first index.
        QTest::newRow("ties truncate to first") << QList<double>{400.0001, 400.0009} << 400.0005 << 0;
        QTest::newRow("strictly nearer") << QList<double>{500, 501, 502} << 501.6 << 2;
        QTest::newRow("below range") << QList<double>{500, 501, 502} << 100.0 << 0;
        QTest::newRow("above range") << QList<double>{500, 501, 502} << 900.0 << 2;
        // 1 and 3 are both 1 away from 2, and index 0 is kept.
        QTest::newRow("equal distance keeps first") << QList<double>{1, 3} << 2.0 << 0;
    }
    void nearestIndexCases()
    {
        QFETCH(QList<double>, values);
        QFETCH(double, x);
        QFETCH(int, expected);
        QCOMPARE(nearestIndex(values, x, 3), expected);
    }

    void backendRecordDefaults()
    {
        const SpectrometerDeviceInfo d;
        QVERIFY(d.vendor.isEmpty() && d.vendorName.isEmpty() && d.key.isEmpty() && d.nativeKey.isEmpty()
                && d.model.isEmpty() && d.hardwareVersion.isEmpty());
        QVERIFY(d.wavelengthsNm.isEmpty());
        QCOMPARE(d.integrationTimeMs + d.minIntegrationTimeMs + d.minAveragingIntegrationTimeMs
                     + d.maxIntegrationTimeMs + d.integrationTimeIncrementMs,
                 0.0);
        QCOMPARE(d.scansToAverage, 1);
        QVERIFY(!d.tecControlSupported && !d.temperatureReadSupported && !d.electricDarkSupported
                && !d.capabilityBit11 && !d.capabilityBit9 && !d.capabilityBit12 && !d.reportedByBackend);
        QCOMPARE(d.fullScaleCounts, 65535.0);
        QCOMPARE(d.limitMinMs + d.limitMaxMs + d.limitIncrementMs, 0.0);
        QCOMPARE(d.averagingMin, 1);
        QCOMPARE(d.averagingMax, 255);
    }

    void sourceMeterRecordDefaults()
    {
        const SourceMeterReading r;
        QCOMPARE(r.voltage + r.current + r.resistance + r.compliance, 0.0);
        QVERIFY(!r.outputOn && !r.outputStateValid && !r.settingsValid);
        QVERIFY(r.status.isEmpty() && r.timestamp.isNull());
        const SourceMeterSweepConfig c;
        QCOMPARE(c.step, 0.1);
        QCOMPARE(c.pointCount, 11);
        QCOMPARE(c.settleTimeMs, 100);
        QCOMPARE(c.compliance, 0.01);
        QVERIFY(c.measureAutoRange);
        QCOMPARE(c.nplc, 1.0);
        QCOMPARE(c.filterMode, QStringLiteral("OFF"));
        QCOMPARE(c.autoZero, QStringLiteral("OFF"));
        QCOMPARE(c.terminal, QStringLiteral("FRONT"));
    }

    void deviceEntryDefaultsOnSubscript()
    {
        DeviceEntryMap map;
        // operator[] inserts a default-constructed entry under the new key, so the checks below
        // read the entry's defaults and the map grows to one entry.
        DeviceEntry &e = map[QStringLiteral("NEW")];
        QCOMPARE(e.darkStatus, QStringLiteral("未采集"));
        QCOMPARE(e.referenceStatus, QStringLiteral("未采集"));
        QCOMPARE(e.measureCount, 0);
        QVERIFY(e.connected);
        QCOMPARE(e.info.measure_mode, SpectrumCommon::MM_IDLE);
        QCOMPARE(e.profile.legacyImportStatus, QStringLiteral("not_started"));
        QCOMPARE(e.profile.integrationTimeMs, 10.0);
        QCOMPARE(e.profile.tecSetpointC, -10.0);
        QVERIFY(e.profile.wavelengthAxisMatches);
        QCOMPARE(map.size(), 1);
    }
};

ORV_TEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
