#include "mainwindow/PageAnswerBarrier.h"
#include "tests/support/SignalWait.h"
#include "tests/support/TestMain.h"

#include <QElapsedTimer>
#include <QSignalSpy>

namespace {
const QString kSpectrum = QStringLiteral("光谱");
const QString kEqe = QStringLiteral("EQE");
const QString kLed = QStringLiteral("LED寿命");
using Answer = PageAnswerBarrier::Answer;
} // namespace

// The loop's wait for every open page, with its time-out.
class TestPageAnswerBarrier : public QObject
{
    Q_OBJECT
private slots:
    void waitsForEveryPage()
    {
        PageAnswerBarrier barrier;
        const QStringList pages{kSpectrum, kEqe};
        barrier.frameSent(pages, 60000);
        QCOMPARE(barrier.answer(QStringLiteral("时序"), pages), Answer::UnknownPage);
        QCOMPARE(barrier.answer(kEqe, pages), Answer::Waiting);
        QVERIFY(barrier.hasAnswered(kEqe));
        QVERIFY(!barrier.hasAnswered(kSpectrum));
        QCOMPARE(barrier.answer(kSpectrum, pages), Answer::Complete);
        QCOMPARE(barrier.framesOut(), 0);
        // An answer with no frame out is not a frame.
        QCOMPARE(barrier.answer(kSpectrum, pages), Answer::Ignored);
    }

    void noPagesNoWait()
    {
        PageAnswerBarrier barrier;
        barrier.frameSent({}, 10);
        QCOMPARE(barrier.framesOut(), 0);
    }

    void twoFramesOutInOrder()
    {
        // A stop from the single button puts a second frame out before the
        // first is answered: each frame completes on its own.
        PageAnswerBarrier barrier;
        const QStringList pages{kSpectrum, kEqe};
        barrier.frameSent(pages, 60000);
        barrier.frameSent(pages, 60000);
        QCOMPARE(barrier.answer(kSpectrum, pages), Answer::Waiting);
        QCOMPARE(barrier.answer(kSpectrum, pages), Answer::Waiting);   // its answer to the second frame
        QCOMPARE(barrier.answer(kEqe, pages), Answer::Complete);
        QCOMPARE(barrier.framesOut(), 1);
        QCOMPARE(barrier.answer(kEqe, pages), Answer::Complete);
        QCOMPARE(barrier.framesOut(), 0);
    }

    void pageJoiningMidFrameIsNotWaitedFor()
    {
        PageAnswerBarrier barrier;
        barrier.frameSent({kSpectrum}, 60000);
        const QStringList now{kSpectrum, kLed};
        QCOMPARE(barrier.answer(kSpectrum, now), Answer::Complete);
        barrier.frameSent(now, 60000);
        QCOMPARE(barrier.answer(kSpectrum, now), Answer::Waiting);
        QCOMPARE(barrier.answer(kLed, now), Answer::Complete);
    }

    void silentPageTimesOut()
    {
        PageAnswerBarrier barrier;
        QSignalSpy timedOut(&barrier, &PageAnswerBarrier::timedOut);
        const QStringList pages{kSpectrum, kEqe, kLed};
        barrier.frameSent(pages, 150, 1);
        QCOMPARE(barrier.answer(kSpectrum, pages), Answer::Waiting);
        QVERIFY(SignalWait::forCount(timedOut, 1, 5000));
        QCOMPARE(timedOut.at(0).at(0).toStringList(), QStringList({kEqe, kLed}));
        QCOMPARE(timedOut.at(0).at(1).toInt(), 1);   // the frame's tag comes back
        QCOMPARE(barrier.framesOut(), 0);
        // A page that skipped the frame given up holds only that frame: it
        // answers the next one as usual.
        barrier.frameSent(pages, 60000, 2);
        QCOMPARE(barrier.answer(kSpectrum, pages), Answer::Waiting);
        QCOMPARE(barrier.answer(kEqe, pages), Answer::Waiting);
        QCOMPARE(barrier.answer(kLed, pages), Answer::Complete);
        QCOMPARE(timedOut.count(), 1);
        // An answer with nothing out for the page is not counted.
        QCOMPARE(barrier.answer(kEqe, pages), Answer::Ignored);
        barrier.frameSent(pages, 60000, 3);
        QCOMPARE(barrier.answer(kEqe, pages), Answer::Waiting);
    }

    void timeOutCountsFromTheOldestFrame()
    {
        // With two frames out, the second frame's clock starts when it was
        // sent, not when the first one was given up.
        PageAnswerBarrier barrier;
        QSignalSpy timedOut(&barrier, &PageAnswerBarrier::timedOut);
        barrier.frameSent({kSpectrum}, 1000);
        SignalWait::waitMs(300);
        barrier.frameSent({kSpectrum}, 1000);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(SignalWait::forCount(timedOut, 1, 5000));
        const qint64 first = clock.elapsed();
        QVERIFY(SignalWait::forCount(timedOut, 2, 5000));
        // The second frame was sent about 300 ms after the first, so it is
        // given up about 300 ms later, not a full time-out later.
        QVERIFY2(clock.elapsed() - first < 800, qPrintable(QString::number(clock.elapsed() - first)));
        QCOMPARE(barrier.framesOut(), 0);
    }

    void answerInTimeStopsTheClock()
    {
        PageAnswerBarrier barrier;
        QSignalSpy timedOut(&barrier, &PageAnswerBarrier::timedOut);
        barrier.frameSent({kSpectrum}, 100);
        QCOMPARE(barrier.answer(kSpectrum, {kSpectrum}), Answer::Complete);
        SignalWait::waitMs(250);
        QCOMPARE(timedOut.count(), 0);
    }

    void clearForgetsEverything()
    {
        PageAnswerBarrier barrier;
        QSignalSpy timedOut(&barrier, &PageAnswerBarrier::timedOut);
        barrier.frameSent({kSpectrum}, 50);
        barrier.clear();
        SignalWait::waitMs(150);
        QCOMPARE(timedOut.count(), 0);
        QCOMPARE(barrier.framesOut(), 0);
    }
};

ORV_TEST_GUILESS_MAIN(TestPageAnswerBarrier)
#include "tst_pageanswerbarrier.moc"
