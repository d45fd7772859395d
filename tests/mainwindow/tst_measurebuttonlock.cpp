#include "mainwindow/MeasureButtonLock.h"
#include "tests/support/TestMain.h"

#include <QMap>

// Who keeps the main window's measure buttons locked: each run's hold is
// released only by the run that took it, once; live acquisition's own lock
// is apart from the holds.
class TestMeasureButtonLock : public QObject
{
    Q_OBJECT
private slots:
    // A script of steps, one letter each: "A"/"B" run A or B takes a hold,
    // "a"/"b" releases the hold of run A or B by its holder id, "0" and "9"
    // release holder 0 and a holder never given out, "L"/"l" live
    // acquisition locks and lets go. After each step the buttons shown
    // enabled ('1') or locked ('0').
    void onlyTheHolderReleases_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a second release leaves another run's hold") << "ABaab" << "00001";
        QTest::newRow("a release by a non-holder") << "A09a" << "0001";
        QTest::newRow("acquisition going idle while a run holds them") << "LAla" << "0001";
        QTest::newRow("acquisition locking while a run holds them") << "ALal" << "0001";
        QTest::newRow("holds given back in any order") << "ABba" << "0001";
    }
    void onlyTheHolderReleases()
    {
        QFETCH(QString, steps);
        QFETCH(QString, shown);
        QList<bool> applied;
        MeasureButtonLock lock([&applied](bool enabled) { applied << enabled; });
        QMap<QChar, quint64> holders;
        QString seen;
        for (const QChar step : steps) {
            if (step == QLatin1Char('A') || step == QLatin1Char('B')) {
                holders[step.toLower()] = lock.hold();
                QVERIFY(lock.isHeldBy(holders[step.toLower()]));
            } else if (step == QLatin1Char('a') || step == QLatin1Char('b')) {
                const bool held = lock.isHeldBy(holders[step]);
                QCOMPARE(lock.release(holders[step]), held);
            } else if (step == QLatin1Char('0')) {
                QVERIFY(!lock.release(0));
            } else if (step == QLatin1Char('9')) {
                QVERIFY(!lock.release(999));
            } else {
                lock.setAcquisitionLocked(step == QLatin1Char('L'));
            }
            QVERIFY(!applied.isEmpty());
            QCOMPARE(applied.last(), lock.buttonsEnabled());
            seen += lock.buttonsEnabled() ? QLatin1Char('1') : QLatin1Char('0');
        }
        QCOMPARE(seen, shown);
        QVERIFY(holders.value(QLatin1Char('a')) != holders.value(QLatin1Char('b')));
    }

    // A run's hold as it owns it: released when it goes, once; a moved hold
    // is released by its new owner only; a hold that outlives the lock
    // releases nothing.
    void aHoldIsReleasedOnce()
    {
        auto lock = std::make_shared<MeasureButtonLock>();
        MeasureButtonsHold other(lock);
        {
            MeasureButtonsHold run(lock);
            QCOMPARE(lock->holdCount(), 2);
            MeasureButtonsHold moved(std::move(run));
            QVERIFY(!run.held());
            run.release();
            QCOMPARE(lock->holdCount(), 2);
            moved.release();
            moved.release();
            QCOMPARE(lock->holdCount(), 1);
            moved = MeasureButtonsHold(lock);
            QCOMPARE(lock->holdCount(), 2);
            // Taking a new hold in place of one still held gives the old one
            // back.
            moved = MeasureButtonsHold(lock);
            QCOMPARE(lock->holdCount(), 2);
        }
        QCOMPARE(lock->holdCount(), 1);
        QVERIFY(!lock->buttonsEnabled());
        other.release();
        QVERIFY(lock->buttonsEnabled());

        MeasureButtonsHold late(lock);
        lock.reset();
        QVERIFY(late.held());
        late.release();
        QVERIFY(!late.held());
    }
};

ORV_TEST_MAIN(TestMeasureButtonLock)
#include "tst_measurebuttonlock.moc"
