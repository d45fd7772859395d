#include "common/CpuSystemMonitor.h"
#include "tests/support/SignalWait.h"
#include "tests/support/TestMain.h"

#include <QSignalSpy>

#include <atomic>

class TestCpuMonitor : public QObject
{
    Q_OBJECT
private slots:
    // busy = dKernel + dUser - dIdle over total = dKernel + dUser, rounded up.
    void formula_data()
    {
        QTest::addColumn<quint64>("idle0");
        QTest::addColumn<quint64>("kernel0");
        QTest::addColumn<quint64>("user0");
        QTest::addColumn<quint64>("idle1");
        QTest::addColumn<quint64>("kernel1");
        QTest::addColumn<quint64>("user1");
        QTest::addColumn<int>("usage");
        QTest::newRow("half busy") << 0ull << 0ull << 0ull << 50ull << 100ull << 0ull << 50;
        QTest::newRow("idle machine") << 10ull << 20ull << 5ull << 110ull << 120ull << 5ull << 0;
        QTest::newRow("fully busy") << 10ull << 20ull << 5ull << 10ull << 70ull << 55ull << 100;
        QTest::newRow("12.1 percent is 13") << 0ull << 0ull << 0ull << 879ull << 900ull << 100ull << 13;
        QTest::newRow("nothing advanced") << 7ull << 9ull << 3ull << 7ull << 9ull << 3ull << 0;
        // Only the low 32 bits count, with wrap-around: 0xFFFFFFF0 -> 0x10 is 0x20.
        QTest::newRow("32-bit wrap") << 0xFFFFFFF0ull << 0xFFFFFFF0ull << 0ull << 0x10ull << 0x30ull << 0ull << 50;
        QTest::newRow("high bits ignored") << 0x100000000ull << 0ull << 0ull << 0x100000000ull + 25 << 100ull << 0ull << 75;
        // Idle running ahead of kernel (inconsistent counters) stays in range.
        QTest::newRow("idle exceeds total") << 0ull << 0ull << 0ull << 500ull << 100ull << 0ull << 0;
    }
    void formula()
    {
        QFETCH(quint64, idle0);
        QFETCH(quint64, kernel0);
        QFETCH(quint64, user0);
        QFETCH(quint64, idle1);
        QFETCH(quint64, kernel1);
        QFETCH(quint64, user1);
        QFETCH(int, usage);
        QCOMPARE(cpuUsagePercent(CpuTimes{idle0, kernel0, user0}, CpuTimes{idle1, kernel1, user1}), usage);
    }

    // /proc/stat's first "cpu" line: user nice system idle iowait irq softirq steal.
    void procStatParsing()
    {
        CpuTimes t;
        QVERIFY(parseProcStatCpuTimes("cpu  10 2 30 400 5 6 7 8 0 0\ncpu0 1 1 1 1 1 1 1 1 0 0\n", &t));
        QCOMPARE(t.user, 12ull);
        QCOMPARE(t.idle, 405ull);
        QCOMPARE(t.kernel, 30ull + 6 + 7 + 8 + 405);
        QVERIFY(!parseProcStatCpuTimes("intr 1 2 3\n", &t));
        QVERIFY(!parseProcStatCpuTimes("cpu  a b c d\n", &t));
        QVERIFY(!parseProcStatCpuTimes("cpu 1 2\n", &t));
        QVERIFY(readSystemCpuTimes(&t));
        QVERIFY(t.kernel >= t.idle);
    }

    // The controller's request crosses to the worker thread; the result comes
    // back into dosage. Fixed counters make the figure exact.
    void controllerRoundTrip()
    {
        CpuSystemController controller;
        QCOMPARE(controller.dosage(), 0);
        std::atomic<int> calls{0};
        controller.worker()->setTimesReader([&](CpuTimes *t) {
            const int n = calls++;
            *t = n % 2 == 0 ? CpuTimes{0, 0, 0} : CpuTimes{250, 500, 500};
            return true;
        });
        controller.worker()->setSampleIntervalMs(10);
        controller.workerThread()->start();
        // Counted on this thread, as the controller receives it: a spy would
        // count on the worker's thread, after the controller's result is
        // already on its way here.
        int results = 0;
        QObject receiver;
        connect(controller.worker(), &CpuSystemWorker::resultReady, &receiver, [&] { ++results; });
        emit controller.startRunning();
        QVERIFY(SignalWait::waitUntil([&] { return controller.dosage() == 75 && results == 1; }, 10000));
        SignalWait::waitMs(50);
        QCOMPARE(results, 1);
        QVERIFY(controller.worker()->thread() != QThread::currentThread());
    }

    // The real counters, with the real 500 ms interval, give a figure in range.
    void realMeasurement()
    {
        CpuSystemController controller;
        controller.workerThread()->start();
        QSignalSpy spy(controller.worker(), &CpuSystemWorker::resultReady);
        emit controller.startRunning();
        QVERIFY(SignalWait::forCount(spy, 1, 10000));
        const int value = spy.at(0).at(0).toInt();
        QVERIFY(value >= 0 && value <= 100);
    }

    void controllerWithoutStartedThread()
    {
        // Destroying a controller whose thread never ran frees its worker.
        QPointer<CpuSystemWorker> worker;
        {
            CpuSystemController controller;
            worker = controller.worker();
            QVERIFY(worker);
        }
        QVERIFY(!worker);
    }
};

ORV_TEST_GUILESS_MAIN(TestCpuMonitor)
#include "tst_cpumonitor.moc"
