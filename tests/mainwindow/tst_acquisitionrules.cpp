/*
 * Exercises the acquisition rules as plain functions, with no window or device, through Qt Test
 * slots. Several slots are data-driven: a `_data` slot declares columns and rows, and the slot of
 * the same name fetches each row and compares it against the expected column. The command-packet
 * cache is driven against RecordingTarget, which logs each apply call as text so that order and
 * omissions can be compared as a string list. The parameter-record slot changes one DeviceEntry
 * step by step, so each check depends on the state left by the calls before it.
 */
#include "mainwindow/AcquisitionRules.h"
#include "mainwindow/CommandPacket.h"
#include "tests/support/TestMain.h"

#include <limits>

using namespace AcquisitionRules;

namespace {

// Builds a DeviceEntry with only the activation flag, averaging and integration time set, and
// everything else default-constructed, so the watchdog checks depend on these three fields alone.
DeviceEntry entry(bool activated, int averaging, double integration)
{
    DeviceEntry e;
    e.info.activated = activated;
    e.info.averaging = averaging;
    e.info.integration_time = integration;
    return e;
}

// Records what the cache applies, in order.
class RecordingTarget : public CommandPacketTarget
{
public:
    // Only serials A and B count as present, so packets addressed to any other serial reach the
    // cache's unknown-device path.
    QStringList known{QStringLiteral("A"), QStringLiteral("B")};
    QStringList calls;
    // Optional hook run inside applyIntegrationTimePacket after the call is logged, so a test can
    // change the cache while a packet is being applied.
    std::function<void()> duringApply;

    bool hasDevice(const QString &serial) const override { return known.contains(serial); }
    void applyIntegrationTimePacket(const QString &serial, double ms) override
    {
        calls << QStringLiteral("it %1 %2").arg(serial).arg(ms);
        if (duringApply)
            duringApply();
    }
    void applyAveragingPacket(const QString &serial, int count) override
    {
        calls << QStringLiteral("avg %1 %2").arg(serial).arg(count);
    }
    void applyStopPacket() override { calls << QStringLiteral("stop"); }
};

} // namespace

// The loop's rules without a window: watchdog, page time-out, maximum count,
// identical frames, the command-packet cache and parameter records.
class TestAcquisitionRules : public QObject
{
    Q_OBJECT
private slots:
    // Each row gives the expected time-out for an averaging count and an integration time; the row
    // names state how NaN, an averaging of 0, a fractional time and an overflowing product are
    // meant to be treated.
    void watchdogTimeout_data()
    {
        QTest::addColumn<int>("averaging");
        QTest::addColumn<double>("integration");
        QTest::addColumn<int>("timeout");
        QTest::newRow("averaging 10, 1000 ms") << 10 << 1000.0 << 25000;
        QTest::newRow("averaging 1, 100 ms") << 1 << 100.0 << 10000;
        QTest::newRow("defaults") << 1 << 1000.0 << 10000;
        QTest::newRow("not a number counts as 1 ms") << 1 << qQNaN() << 10000;
        QTest::newRow("averaging 0 counts as 1") << 0 << 4000.0 << 13000;
        QTest::newRow("fraction truncated") << 3 << 1000.25 << 11001;
        QTest::newRow("huge stays an int") << 255 << 1e12 << std::numeric_limits<int>::max();
    }
    void watchdogTimeout()
    {
        QFETCH(int, averaging);
        QFETCH(double, integration);
        QTEST(spectrumWatchdogTimeoutMs(averaging, integration), "timeout");
    }

    // A capture's frame wait: 8000 ms, longer only for a slower frame.
    void captureFrameWait()
    {
        // Short and zero frame times keep the 8000 ms base, while 8500 ms and 3 × 2000 ms frames
        // need longer waits.
        QCOMPARE(frameTimeoutMs(1, 10.0, 8000), 8000);
        QCOMPARE(frameTimeoutMs(1, 0.0, 8000), 8000);
        QCOMPARE(frameTimeoutMs(1, 8500.0, 8000), 22000);
        QCOMPARE(frameTimeoutMs(3, 2000.0, 8000), 17000);
    }

    void watchdogUsesLastActivatedEntry()
    {
        QMap<QString, DeviceEntry> devices;
        // An empty map gives 10000, the same value as the "defaults" row for averaging 1 and 1000
        // ms.
        QCOMPARE(spectrumWatchdogTimeoutMs(devices), 10000);
        devices.insert(QStringLiteral("A"), entry(true, 10, 1000));
        devices.insert(QStringLiteral("B"), entry(false, 20, 5000));
        // B is not activated, so A's 10 × 1000 ms settings decide, giving the 25000 of the first
        // table row.
        QCOMPARE(spectrumWatchdogTimeoutMs(devices), 25000);
        devices.insert(QStringLiteral("C"), entry(true, 1, 100));
        // QMap iterates in key order, so the activated C, sorted after A, now decides, and its 1 ×
        // 100 ms settings give 10000.
        QCOMPARE(spectrumWatchdogTimeoutMs(devices), 10000);
        devices[QStringLiteral("C")].info.activated = false;
        devices[QStringLiteral("A")].info.activated = false;
        // With no activated entry left, the result falls back to the empty-map value.
        QCOMPARE(spectrumWatchdogTimeoutMs(devices), 10000);
    }

    void watchdogExpiry()
    {
        QVERIFY(!spectrumWatchdogExpired(100000, 0, 10000));        // nothing pending
        QVERIFY(!spectrumWatchdogExpired(100000, -5, 10000));
        // 35000 − 10000 equals the 25000 time-out exactly, and one more millisecond is needed
        // before the watchdog counts as expired.
        QVERIFY(!spectrumWatchdogExpired(35000, 10000, 25000));     // exactly the time-out
        QVERIFY(spectrumWatchdogExpired(35001, 10000, 25000));
    }

    void pageAnswerTimeout()
    {
        QCOMPARE(pageAnswerTimeoutMs(10000), 10000);
        QCOMPARE(pageAnswerTimeoutMs(25000), 25000);
        // A 1000 ms input is raised to 5000, while 10000 and 25000 pass through unchanged.
        QCOMPARE(pageAnswerTimeoutMs(1000), 5000);
    }

    void maximumCount()
    {
        // A maximum of 0 is never reached, even after 1000 frames.
        QVERIFY(!maximumCountReached(0, 1000));
        QVERIFY(!maximumCountReached(3, 2));
        QVERIFY(maximumCountReached(3, 3));
        // Frames 1..4 of a run with maximum 3: the test reads the counter
        // before the frame is counted, so the fourth frame ends the run.
        int counter = 0, frames = 0;
        for (;;) {
            ++frames;
            if (maximumCountReached(3, counter))
                break;
            ++counter;
        }
        QCOMPARE(frames, 4);
        QCOMPARE(counter, 3);
    }

    void identicalFrames()
    {
        IdenticalFrameRule rule;
        const QList<double> frame{1, 2, 3};
        QVERIFY(!rule.feed(frame));               // first frame: nothing to compare
        for (int i = 1; i <= 4; ++i) {
            QVERIFY(!rule.feed(QList<double>{1, 2, 3}));
            // Each equal successor adds one to the count, so the count trails the number of equal
            // frames by one.
            QCOMPARE(rule.count(), i);
        }
        QVERIFY(rule.feed(QList<double>{1, 2, 3})); // fifth equal successor, the sixth equal frame
        // Returning true resets the count, but the last frame is kept for comparison, so the next
        // equal frame counts as 1 again.
        QCOMPARE(rule.count(), 0);
        QVERIFY(!rule.feed(frame));               // counting starts again
        QCOMPARE(rule.count(), 1);
    }

    void identicalFramesReset_data()
    {
        QTest::addColumn<QList<double>>("next");
        QTest::newRow("one element differs") << QList<double>{1, 2, 3.0000001};
        QTest::newRow("holds a NaN") << QList<double>{1, qQNaN(), 3};
        QTest::newRow("other length") << QList<double>{1, 2};
        QTest::newRow("empty") << QList<double>{};
    }
    void identicalFramesReset()
    {
        QFETCH(QList<double>, next);
        IdenticalFrameRule rule;
        for (int i = 0; i < 4; ++i)
            rule.feed({1, 2, 3});
        // Four equal feeds leave a count of 3, which the differing frame must then reset to 0.
        QCOMPARE(rule.count(), 3);
        QVERIFY(!rule.feed(next));
        QCOMPARE(rule.count(), 0);
        // A NaN never equals itself either.
        if (next.size() == 3 && std::isnan(next[1])) {
            // Feeding the same NaN frame a second time still fails element-wise equality, so the
            // count stays at 0 rather than rising to 1.
            QVERIFY(!rule.feed(next));
            QCOMPARE(rule.count(), 0);
        }
    }

    void commandPacketsInOrder()
    {
        RecordingTarget target;
        QList<CommandPacket> cache{CommandPacket::integrationTime(QStringLiteral("A"), 20),
                                   CommandPacket::averaging(QStringLiteral("A"), 4),
                                   CommandPacket::integrationTime(QStringLiteral("A"), 30)};
        // Each call takes the front packet, so the cache shrinks from 3 to 2.
        QCOMPARE(applyNextCommandPacket(cache, target), CommandPacketStep::Applied);
        QCOMPARE(cache.size(), 2);
        QCOMPARE(applyNextCommandPacket(cache, target), CommandPacketStep::Applied);
        QCOMPARE(applyNextCommandPacket(cache, target), CommandPacketStep::Applied);
        // Once the cache is empty, the call reports Empty and makes no target call.
        QCOMPARE(applyNextCommandPacket(cache, target), CommandPacketStep::Empty);
        QCOMPARE(target.calls, QStringList({"it A 20", "avg A 4", "it A 30"}));
    }

    void commandPacketStopKeepsTheRest()
    {
        RecordingTarget target;
        QList<CommandPacket> cache{CommandPacket::stop(QStringLiteral("A")),
                                   CommandPacket::averaging(QStringLiteral("A"), 8)};
        // A stop packet for a known serial calls applyStopPacket with no serial and leaves the
        // later packets queued for later calls.
        QCOMPARE(applyNextCommandPacket(cache, target), CommandPacketStep::Stopped);
        QCOMPARE(target.calls, QStringList{"stop"});
        QCOMPARE(cache.size(), 1);
        QCOMPARE(cache.first().kind, int(CommandPacket::CP_AVERAGING));
    }

    void commandPacketDropped()
    {
        RecordingTarget target;
        CommandPacket odd = CommandPacket::averaging(QStringLiteral("A"), 2);
        odd.kind = 2;   // not a kind the cache knows
        QList<CommandPacket> cache{CommandPacket::integrationTime(QStringLiteral("gone"), 20),
                                   CommandPacket::stop(QStringLiteral("gone")), odd};
        // Each call drops one packet without touching the target: first an integration time and
        // then a stop for a serial that hasDevice rejects, then a packet of unknown kind.
        QCOMPARE(applyNextCommandPacket(cache, target), CommandPacketStep::Dropped);
        QCOMPARE(applyNextCommandPacket(cache, target), CommandPacketStep::Dropped);
        QCOMPARE(applyNextCommandPacket(cache, target), CommandPacketStep::Dropped);
        QVERIFY(cache.isEmpty());
        QVERIFY(target.calls.isEmpty());
    }

    void commandPacketLeavesCacheBeforeApply()
    {
        // A stop of everything while a packet is being applied empties the
        // cache; the packet in hand is not applied twice and nothing is lost
        // or resurrected.
        RecordingTarget target;
        QList<CommandPacket> cache{CommandPacket::integrationTime(QStringLiteral("A"), 20),
                                   CommandPacket::integrationTime(QStringLiteral("A"), 30)};
        int sizeDuringApply = -1;
        target.duringApply = [&] {
            sizeDuringApply = int(cache.size());
            cache.clear();
        };
        QCOMPARE(applyNextCommandPacket(cache, target), CommandPacketStep::Applied);
        // Only one packet remains while the first is applied, which shows that the packet leaves
        // the cache before the target sees it.
        QCOMPARE(sizeDuringApply, 1);
        // The hook cleared the cache, so the 30 ms packet is never applied.
        QCOMPARE(applyNextCommandPacket(cache, target), CommandPacketStep::Empty);
        QCOMPARE(target.calls, QStringList{"it A 20"});
    }

    void sameIntegrationTime_data()
    {
        QTest::addColumn<double>("a");
        QTest::addColumn<double>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("equal") << 10.0 << 10.0 << true;
        // The rows set the tolerance between 1e-12, which counts as the same, and 1e-9, which does
        // not; it is absolute, since 0 and 1e-13 match but 0 and 1e-6 do not.
        QTest::newRow("within 1e-12") << 10.0 << 10.0 + 1e-12 << true;
        QTest::newRow("1e-9 apart") << 10.0 << 10.0 + 1e-9 << false;
        QTest::newRow("zero and tiny") << 0.0 << 1e-13 << true;
        QTest::newRow("zero and 1e-6") << 0.0 << 1e-6 << false;
    }
    void sameIntegrationTime()
    {
        QFETCH(double, a);
        QFETCH(double, b);
        QTEST(AcquisitionRules::sameIntegrationTime(a, b), "same");
    }

    void demoValues()
    {
        QCOMPARE(demoIntegrationTimeMs(25), 25.0);
        // Demo integration times below 1 ms, and NaN, become 1.0; averaging is clamped to the
        // range 1 to 255.
        QCOMPARE(demoIntegrationTimeMs(0.5), 1.0);
        QCOMPARE(demoIntegrationTimeMs(qQNaN()), 1.0);
        QCOMPARE(demoAveraging(300), 255);
        QCOMPARE(demoAveraging(256), 255);
        QCOMPARE(demoAveraging(255), 255);
        QCOMPARE(demoAveraging(0), 1);
        QCOMPARE(demoAveraging(-3), 1);
        QCOMPARE(demoAveraging(7), 7);
        const auto record = demoQuickBarRecord(12.5, 400);
        QCOMPARE(record.serial_number, QStringLiteral("DEMO"));
        QCOMPARE(record.model, QStringLiteral("模拟光谱仪"));
        QCOMPARE(record.integration_time, 12.5);
        // The requested averaging of 400 is clamped to 255 in the record, as demoAveraging does.
        QCOMPARE(record.averaging, 255);
        QCOMPARE(record.min_integration_time, 0.1);
        QCOMPARE(record.max_integration_time, 100000.0);
        QCOMPARE(record.integration_time_increment, 0.1);
    }

    void minimumAndDark()
    {
        QVERIFY(belowMinimumIntegrationTime(5, 10));
        QVERIFY(!belowMinimumIntegrationTime(10, 10));
        // A minimum of zero or below disables the check.
        QVERIFY(!belowMinimumIntegrationTime(0.001, 0));
        QVERIFY(!belowMinimumIntegrationTime(0.001, -1));
        DeviceEntry e;
        // A dark counts as valid only with a captured status and non-empty dark data.
        QVERIFY(!darkStillValid(e));
        e.darkStatus = CaptureStatus::captured();
        QVERIFY(!darkStillValid(e));   // captured but no data
        e.info.dark_data = {1, 2};
        QVERIFY(darkStillValid(e));
        e.darkStatus = CaptureStatus::invalid();
        QVERIFY(!darkStillValid(e));
    }

    void parameterRecords()
    {
        const QDateTime now = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
        DeviceEntry e;
        e.profile.integrationTimeMs = 10;
        e.profile.hasReference = true;
        e.info.reference_data = {1, 2, 3};
        e.info.dark_data = {4, 5, 6};
        e.referenceStatus = CaptureStatus::captured();
        e.darkStatus = CaptureStatus::captured();

        e.info.integration_time = 10;
        e.info.spectrum_data = {7, 8, 9};
        // A false last argument updates the live info but leaves the profile and its timestamp
        // alone.
        recordIntegrationTime(e, 20, false, now);   // from the cache: profile untouched
        QCOMPARE(e.info.integration_time, 20.0);
        QCOMPARE(e.profile.integrationTimeMs, 10.0);
        QVERIFY(!e.profile.updatedAtUtc.isValid());
        // The raw spectrum of the old time is gone; the same time keeps it.
        QVERIFY(e.info.spectrum_data.isEmpty());
        e.info.spectrum_data = {7, 8, 9};
        recordIntegrationTime(e, 20, false, now);
        QCOMPARE(e.info.spectrum_data.size(), 3);
        // A true flag also writes the profile and stamps it with the given time; the change from
        // 20 to 30 clears the spectrum again.
        recordIntegrationTime(e, 30, true, now);
        QCOMPARE(e.profile.integrationTimeMs, 30.0);
        QCOMPARE(e.profile.updatedAtUtc, now);
        QVERIFY(e.info.spectrum_data.isEmpty());

        recordAveraging(e, 4, false, now);
        QCOMPARE(e.info.averaging, 4);
        // The profile keeps its default of 1 because the averaging was not persisted.
        QCOMPARE(e.profile.averaging, 1);
        recordAveraging(e, 5, true, now);
        QCOMPARE(e.profile.averaging, 5);
        // Smoothing takes no persist flag and updates both info and profile.
        recordSmoothing(e, 3, now);
        QCOMPARE(e.info.smoothing, 3);
        QCOMPARE(e.profile.smoothing, 3);

        // A false flag clears the reference data and marks its status, but keeps the profile's
        // hasReference; a true flag clears that as well.
        invalidateReference(e, false);
        QVERIFY(e.info.reference_data.isEmpty());
        QCOMPARE(e.referenceStatus, QStringLiteral("失效"));
        QVERIFY(e.profile.hasReference);
        invalidateReference(e, true);
        QVERIFY(!e.profile.hasReference);
        // The dark stays.
        QCOMPARE(e.darkStatus, QStringLiteral("已采集"));
        QCOMPARE(e.info.dark_data.size(), 3);
    }

    void operatorTexts()
    {
        QCOMPARE(integrationTooSmallText(QStringLiteral("VX1"), 10, 5),
                 QStringLiteral("当前光谱仪（序列号 VX1）的最短积分时间为 10 ms，\n输入值 5 ms 低于最短值，设置未生效。"));
        // The integration time is formatted to 12 significant digits in the toast.
        QCOMPARE(darkStillInUseToastText(12.3456789012345),
                 QStringLiteral("积分时间已修改为 12.3456789012 ms，原暗背景仍然生效，但推荐用户重新遮光后保存暗背景以适应新的积分时间。"));
        // The reason is trimmed and added on its own line; the empty reason below adds no line.
        QCOMPARE(integrationRefusedText(QStringLiteral("VX1"), 7, 10, QStringLiteral(" busy ")),
                 QStringLiteral("光谱仪（序列号 VX1）未接受积分时间 7 ms，仍使用 10 ms。\n原因：busy"));
        QCOMPARE(averagingRefusedText(QStringLiteral("VX1"), 9, 1, QString()),
                 QStringLiteral("光谱仪（序列号 VX1）未接受平均次数 9，仍使用 1。"));
    }
};

ORV_TEST_GUILESS_MAIN(TestAcquisitionRules)
#include "tst_acquisitionrules.moc"
