/*
 * Tests wrapTabPagesInStripScroll and StripScrollArea on an eight-button strip. Wrapping must keep
 * tab texts, tooltips and the current tab, and a second call must add nothing. The tab is then
 * resized wider, narrower and wider again, and each time the scroll bar and the area's size hint
 * must follow. While the bar shows, the buttons must never be squeezed below their size hints.
 */
#include "widgets/StripScrollArea.h"
#include "tests/support/SignalWait.h"
#include "tests/support/TestMain.h"

#include <QHBoxLayout>
#include <QScrollBar>
#include <QTabWidget>
#include <QToolButton>

// A tool strip in a StripScrollArea keeps every button at its full size:
// narrower than the strip, the area scrolls (and grows by the bar's height);
// wide enough, it shows no bar and costs no height.
class TestStripScrollArea : public QObject
{
    Q_OBJECT
private slots:
    void scrollsInsteadOfSqueezing()
    {
        QTabWidget tabs;
        auto *strip = new QWidget;
        // This object name becomes part of the wrapper's name, stripScroll_tabMain.
        strip->setObjectName(QStringLiteral("tabMain"));
        auto *row = new QHBoxLayout(strip);
        QList<QToolButton *> buttons;
        for (int i = 0; i < 8; ++i) {
            auto *b = new QToolButton;
            b->setText(QStringLiteral("扣暗光谱%1").arg(i));
            row->addWidget(b);
            buttons << b;
        }
        auto *other = new QWidget;
        tabs.addTab(strip, QStringLiteral("主页"));
        tabs.addTab(other, QStringLiteral("工具"));
        tabs.setTabToolTip(1, QStringLiteral("tip"));
        tabs.setCurrentIndex(1);

        wrapTabPagesInStripScroll(&tabs);
        wrapTabPagesInStripScroll(&tabs);   // a second call changes nothing
        QCOMPARE(tabs.count(), 2);
        QCOMPARE(tabs.tabText(0), QStringLiteral("主页"));
        QCOMPARE(tabs.tabToolTip(1), QStringLiteral("tip"));
        QCOMPARE(tabs.currentIndex(), 1);
        auto *area = qobject_cast<StripScrollArea *>(tabs.widget(0));
        QVERIFY(area);
        QCOMPARE(area->widget(), strip);
        QCOMPARE(area->objectName(), QStringLiteral("stripScroll_tabMain"));
        QVERIFY(qobject_cast<StripScrollArea *>(tabs.widget(1)));
        // Switches to the wrapped strip so its area is the one laid out and shown.
        tabs.setCurrentIndex(0);

        const int stripHeight = strip->sizeHint().height();
        // 100 pixels wider than the strip's minimum, so no bar is needed and the hint equals the
        // strip height.
        tabs.resize(strip->minimumSizeHint().width() + 100, 200);
        tabs.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tabs));
        // Gives the resize and layout events time to settle before the area is queried.
        SignalWait::waitMs(20);
        QVERIFY(!area->needsScrollBar());
        QCOMPARE(area->sizeHint().height(), stripHeight);
        QVERIFY(!area->horizontalScrollBar()->isVisible());

        // Half the strip's minimum width forces scrolling, and the height hint grows by exactly
        // the bar's height.
        tabs.resize(strip->minimumSizeHint().width() / 2, 200);
        SignalWait::waitMs(20);
        QVERIFY(area->needsScrollBar());
        QCOMPARE(area->sizeHint().height(), stripHeight + area->horizontalScrollBar()->sizeHint().height());
        QVERIFY(area->horizontalScrollBar()->isVisible());
        // A zero minimum width lets the tab shrink past the strip instead of squeezing its
        // buttons.
        QCOMPARE(area->minimumSizeHint().width(), 0);
        for (QToolButton *b : buttons)
            QVERIFY(b->width() >= b->sizeHint().width());
        // The last button is reached by scrolling.
        area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->maximum());
        SignalWait::waitMs(20);
        // The last button's whole rectangle is visible once the bar is at its maximum.
        QVERIFY(buttons.last()->visibleRegion().boundingRect().size() == buttons.last()->size());

        tabs.resize(strip->minimumSizeHint().width() + 100, 200);
        SignalWait::waitMs(20);
        QVERIFY(!area->needsScrollBar());
        QCOMPARE(area->sizeHint().height(), stripHeight);
    }
};

ORV_TEST_MAIN(TestStripScrollArea)
#include "tst_stripscrollarea.moc"
