/*
 * Exercises XProgressWait as a busy indicator. The tests check its default text and running timer,
 * and that each updateValue call adds 30 degrees so twelve calls come back to 0. They also check
 * that a queued setText from a worker thread arrives, where a 300x300 render puts the ring and the
 * sector, and that only a left-button press lets a later move drag the window.
 */
#include "widgets/XProgressWait.h"
#include "tests/support/SignalWait.h"
#include "tests/support/TestMain.h"

#include <QImage>
#include <QMouseEvent>
#include <QThread>
#include <QTimer>

class TestBusyBox : public QObject
{
    Q_OBJECT
private slots:
    void startsAnimatingWithDefaultText()
    {
        XProgressWait box;
        QCOMPARE(box.text(), QStringLiteral("请稍后..."));
        QCOMPARE(box.property("text").toString(), QStringLiteral("请稍后..."));
        QCOMPARE(box.angle(), 0);
        // The animation timer is already running straight after construction, while the box is
        // still hidden.
        QVERIFY(box.timer()->isActive());
        QCOMPARE(box.timer()->interval(), 80);
        QVERIFY(box.isHidden());
    }

    void twelveStepsMakeOneTurn()
    {
        XProgressWait box;
        // Stopping the timer leaves the angle changed only by the manual updateValue calls that
        // follow.
        box.timer()->stop();
        QMetaObject::invokeMethod(&box, "updateValue");
        QCOMPARE(box.angle(), 30);
        // 30 plus 11 more steps of 30 makes 360, which the box reports as 0.
        for (int i = 0; i < 11; ++i)
            QMetaObject::invokeMethod(&box, "updateValue");
        QCOMPARE(box.angle(), 0);
    }

    void timerDrivesAnimation()
    {
        XProgressWait box;
        QVERIFY(SignalWait::waitUntil([&] { return box.angle() != 0; }, 2000));
        // Timer ticks only ever add whole 30-degree steps, so any angle reached is a multiple of
        // 30.
        QCOMPARE(box.angle() % 30, 0);
    }

    void setTextFromWorkerThreadIsQueued()
    {
        XProgressWait box;
        QThread *worker = QThread::create([&box] {
            // A queued call runs setText later, in the box's thread, rather than on the worker
            // thread.
            QMetaObject::invokeMethod(&box, "setText", Qt::QueuedConnection,
                                      Q_ARG(QString, QStringLiteral("正在查找设备")));
        });
        worker->start();
        // Joining and deleting the worker first leaves only the queued setText still pending when
        // the text is polled.
        worker->wait();
        delete worker;
        QVERIFY(SignalWait::waitUntil([&] { return box.text() == QStringLiteral("正在查找设备"); }, 2000));
    }

    // In a 300x300 box the drawing is scaled by 2: the outer disc spans 200 px.
    void paintsScaledRing()
    {
        XProgressWait box;
        box.timer()->stop();
        // Empty text keeps the centre pixel plain inner-disc white.
        box.setText(QString());
        box.resize(300, 300);
        QImage img(300, 300, QImage::Format_ARGB32);
        img.fill(Qt::black);
        box.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
        const QColor centreRow = img.pixelColor(150, 150);
        QCOMPARE(centreRow, QColor(Qt::white));          // inner disc, no text
        // The disc spans 150-100=50 to 150+100=250, so x=48 and x=252 fall outside it and x=53 and
        // x=247 fall inside.
        QCOMPARE(img.pixelColor(48, 150), QColor(Qt::black)); // outside the 200 px disc
        QVERIFY(img.pixelColor(53, 150) != QColor(Qt::black));
        QVERIFY(img.pixelColor(247, 150) != QColor(Qt::black));
        QCOMPARE(img.pixelColor(252, 150), QColor(Qt::black));
        // The sector starts at 0 degrees (three o'clock) and spans 60 degrees
        // counter-clockwise: cyan on the ring just above the right edge.
        QCOMPARE(img.pixelColor(230, 130), QColor(Qt::cyan));
        // The mirror point below the centre lies outside the counter-clockwise sector, so it stays
        // white.
        QCOMPARE(img.pixelColor(230, 170), QColor(Qt::white));
    }

    void dragOnlyWithLeftButton()
    {
        XProgressWait box;
        box.resize(300, 300);
        box.move(100, 100);
        box.show();
        const QPoint start = box.pos();
        QMouseEvent rightPress(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(110, 110), Qt::RightButton,
                               Qt::RightButton, Qt::NoModifier);
        QApplication::sendEvent(&box, &rightPress);
        QMouseEvent moveNoButton(QEvent::MouseMove, QPointF(60, 60), QPointF(160, 160), Qt::NoButton,
                                 Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&box, &moveNoButton);
        // A right-button press followed by a move with no button held must not move the window.
        QCOMPARE(box.pos(), start);

        QMouseEvent leftPress(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(start + QPoint(10, 10)),
                              Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&box, &leftPress);
        QMouseEvent dragMove(QEvent::MouseMove, QPointF(60, 40), QPointF(start + QPoint(60, 40)),
                             Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        // The move reports LeftButton as held, and the cursor offset from the press, (10,10) to
        // (60,40), is (50,30).
        QApplication::sendEvent(&box, &dragMove);
        QCOMPARE(box.pos(), start + QPoint(50, 30));
    }
};

ORV_TEST_MAIN(TestBusyBox)
#include "tst_busybox.moc"
