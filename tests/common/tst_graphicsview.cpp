/*
 * Tests CustomGraphicsView, a view that hosts one content widget. The tests check the view's
 * default frame and render hints, and that slotGeometryChanged lays the content out at the fixed
 * designSize and scales the view to fit. They also check that window states set on the view reach
 * the content, that showing the content shows the view, and that closing the content ends the
 * event loop.
 */
#include "widgets/CustomGraphicsView.h"
#include "tests/support/SignalWait.h"
#include "tests/support/TestMain.h"

#include <QCloseEvent>
#include <QTimer>

class TestGraphicsView : public QObject
{
    Q_OBJECT
private slots:
    void construction()
    {
        CustomGraphicsView view;
        QCOMPARE(view.frameShape(), QFrame::NoFrame);
        QCOMPARE(view.lineWidth(), 0);
        QVERIFY(view.renderHints().testFlag(QPainter::Antialiasing));
        QVERIFY(view.renderHints().testFlag(QPainter::SmoothPixmapTransform));
        // A new view holds no content widget until setContentWidget is called.
        QVERIFY(!view.contentWidget());
        QCOMPARE(CustomGraphicsView::designSize, QSize(1920, 1080));
    }

    // A 960 x 540 view lays its content out at 1920 x 1080 and scales by 0.5;
    // a second call changes nothing.
    void geometryScaling()
    {
        CustomGraphicsView view;
        view.resize(960, 540);
        QWidget content;
        content.resize(300, 200);
        view.setContentWidget(&content);
        // Called directly instead of waiting for a resize event; 960/1920 and 540/1080 both give
        // the 0.5 scale checked below.
        view.slotGeometryChanged();
        QCOMPARE(content.geometry(), QRect(0, 0, 1920, 1080));
        QCOMPARE(view.transform().m11(), 0.5);
        QCOMPARE(view.transform().m22(), 0.5);
        view.slotGeometryChanged();
        QCOMPARE(view.transform().m11(), 0.5);
        QCOMPARE(view.transform().m22(), 0.5);

        CustomGraphicsView empty;
        empty.slotGeometryChanged(); // no content: nothing happens
        QVERIFY(empty.transform().isIdentity());
    }

    void windowStateCopied_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("copied");
        QTest::newRow("maximized") << int(Qt::WindowMaximized) << true;
        QTest::newRow("minimized") << int(Qt::WindowMinimized) << true;
        QTest::newRow("full screen") << int(Qt::WindowFullScreen) << true;
        // A combined state is expected not to arrive at the content as given, so the comparison
        // must come out false.
        QTest::newRow("minimized and full screen") << int(Qt::WindowMinimized | Qt::WindowFullScreen) << false;
    }
    void windowStateCopied()
    {
        QFETCH(int, state);
        QFETCH(bool, copied);
        CustomGraphicsView view;
        QWidget content;
        view.setContentWidget(&content);
        view.setWindowState(Qt::WindowStates(state));
        QCOMPARE(content.windowState() == Qt::WindowStates(state), copied);
    }

    void showingContentShowsView()
    {
        CustomGraphicsView view;
        QWidget content;
        view.setContentWidget(&content);
        // The view is never shown directly, so its becoming visible below can only come from the
        // content.
        QVERIFY(!view.isVisible());
        content.show();
        QVERIFY(view.isVisible());
    }

    // Closing the content ends the event loop with exit code 0 and the
    // process goes on (it used to end the process on the spot).
    void closeQuitsEventLoop()
    {
        CustomGraphicsView view;
        QWidget content;
        view.setContentWidget(&content);
        content.show();
        QTimer guard;
        guard.setSingleShot(true);
        // If closing never quits the loop, this exits with 99 after ten seconds, so the test fails
        // on the comparison instead of hanging.
        connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
        guard.start(10000);
        // A zero-delay timer makes the close run inside exec below, once the loop is running.
        QTimer::singleShot(0, &content, [&] { content.close(); });
        const int code = QCoreApplication::exec();
        QCOMPARE(code, 0);
        QVERIFY(!content.isVisible());
    }
};

ORV_TEST_MAIN(TestGraphicsView)
#include "tst_graphicsview.moc"
