/*
 * Drives the program's plot widget offscreen through real mouse drags and direct calls.
 * PlotFixture lays out a 500 by 400 plot with both axes on 0..100 and turns data coordinates into
 * pixels, so each drag can be written in data units. The rectangle tests spy on reverseReplot and
 * rectZoomIn to tell a forward zoom from a backward or degenerate one. setGraphData and graphData
 * are checked as a pair in both directions. The LabeledStraightLine tests check where the label is
 * anchored against the axis rectangle and that it is painted in the line's pen colour.
 */
#include "dialogs/LabeledStraightLine.h"
#include "dialogs/OrvantaPlot.h"
#include "tests/support/SignalWait.h"
#include "tests/spectrum/SpectrumTestData.h"
#include "tests/support/TestMain.h"

#include <QImage>
#include <QSignalSpy>

using SpectrumTestData::drag;

namespace {
// A plot laid out offscreen with ranges 0..100 on both axes in zoom mode.
struct PlotFixture
{
    OrvantaPlot plot;
    PlotFixture()
    {
        // Size, show and replot all run before any test calls at(), because coordToPixel maps
        // against the axis rectangle's pixel geometry, which a replot lays out.
        plot.resize(500, 400);
        plot.xAxis->setRange(0, 100);
        plot.yAxis->setRange(0, 100);
        // srmZoom makes a left-button drag draw a selection rectangle, which is the path every
        // drag test below goes through.
        plot.setSelectionRectMode(QCP::srmZoom);
        plot.show();
        plot.replot();
    }
    QPoint at(double x, double y) const
    {
        // Rounds to whole pixels because mouse events take integer positions; that rounding is why
        // the zoom checks below allow up to one data unit of slack.
        return QPoint(qRound(plot.xAxis->coordToPixel(x)), qRound(plot.yAxis->coordToPixel(y)));
    }
};
} // namespace

// The program's plot: backward zoom rectangle, forward zoom, sorted data
// hand-over, and the labelled straight line.
class TestOrvantaPlot : public QObject
{
    Q_OBJECT
private slots:
    void forwardRectangleZooms()
    {
        PlotFixture f;
        QSignalSpy reverse(&f.plot, &OrvantaPlot::reverseReplot);
        QSignalSpy zoomIn(&f.plot, &OrvantaPlot::rectZoomIn);
        // On screen pixel y grows downward, so (20,80) to (60,30) runs from top-left to
        // bottom-right, moving rightward: the forward case.
        drag(&f.plot, f.at(20, 80), f.at(60, 30));
        QCOMPARE(zoomIn.count(), 1);
        QCOMPARE(reverse.count(), 0);
        // Each bound may be off by less than 1.0 because the drag points were rounded to whole
        // pixels.
        QVERIFY(qAbs(f.plot.xAxis->range().lower - 20) < 1.0);
        QVERIFY(qAbs(f.plot.xAxis->range().upper - 60) < 1.0);
        QVERIFY(qAbs(f.plot.yAxis->range().lower - 30) < 1.0);
        QVERIFY(qAbs(f.plot.yAxis->range().upper - 80) < 1.0);
    }

    void backwardRectangleDoesNotZoom_data()
    {
        QTest::addColumn<double>("fromX");
        QTest::addColumn<double>("toX");
        // Both rows drag from data y 20 to y 90, i.e. upward on screen; the first also moves right
        // to left, the second keeps x fixed and gives a rectangle of zero width.
        QTest::newRow("right to left") << 70.0 << 20.0;
        QTest::newRow("straight up, same x") << 50.0 << 50.0;
    }
    void backwardRectangleDoesNotZoom()
    {
        QFETCH(double, fromX);
        QFETCH(double, toX);
        PlotFixture f;
        QSignalSpy reverse(&f.plot, &OrvantaPlot::reverseReplot);
        QSignalSpy zoomIn(&f.plot, &OrvantaPlot::rectZoomIn);
        QSignalSpy replotted(&f.plot, &QCustomPlot::afterReplot);
        drag(&f.plot, f.at(fromX, 20), f.at(toX, 90));
        QCOMPARE(reverse.count(), 1);
        QCOMPARE(zoomIn.count(), 0);
        // Ranges are compared exactly: a backward rectangle must leave both axes where the fixture
        // put them.
        QCOMPARE(f.plot.xAxis->range(), QCPRange(0, 100));
        QCOMPARE(f.plot.yAxis->range(), QCPRange(0, 100));
        QVERIFY(!f.plot.selectionRect()->isActive());
        // The replot that clears the rectangle is queued, not immediate.
        QVERIFY(SignalWait::forCount(replotted, 1, 5000));
    }

    void clickIsNoRectangle()
    {
        PlotFixture f;
        QSignalSpy reverse(&f.plot, &OrvantaPlot::reverseReplot);
        QSignalSpy zoomIn(&f.plot, &OrvantaPlot::rectZoomIn);
        // A one-pixel move in each direction must raise neither signal, so a small jitter during a
        // click is not taken as a rectangle.
        drag(&f.plot, f.at(50, 50), f.at(50, 50) + QPoint(1, 1));
        QCOMPARE(reverse.count() + zoomIn.count(), 0);
    }

    void processRectZoomReverseDirectly()
    {
        PlotFixture f;
        QSignalSpy reverse(&f.plot, &OrvantaPlot::reverseReplot);
        // The rectangle runs from (80,80) to (10,10) in data terms and the event pointer is null;
        // the handler is still expected to emit once and leave the ranges alone.
        f.plot.processRectZoomReverse(QRect(f.at(80, 80), f.at(10, 10)), nullptr);
        QCOMPARE(reverse.count(), 1);
        QCOMPARE(f.plot.xAxis->range(), QCPRange(0, 100));
    }

    void setGraphData()
    {
        OrvantaPlot plot;
        QCPGraph *g = plot.addGraph();
        QList<double> keys, values;

        // Four keys against three values: the pairs are cut to the shorter length, dropping key 4.
        OrvantaPlot::setGraphData(g, {1, 2, 3, 4}, {10, 20, 30});
        OrvantaPlot::graphData(g, &keys, &values);
        QCOMPARE(keys, QList<double>({1, 2, 3}));   // the shorter length
        QCOMPARE(values, QList<double>({10, 20, 30}));

        // Unsorted keys still end up sorted with their values.
        OrvantaPlot::setGraphData(g, {3, 1, 2}, {30, 10, 20});
        OrvantaPlot::graphData(g, &keys, &values);
        QCOMPARE(keys, QList<double>({1, 2, 3}));
        QCOMPARE(values, QList<double>({10, 20, 30}));

        // An empty value list cuts the pairs to zero, leaving the graph with no points.
        OrvantaPlot::setGraphData(g, {1, 2}, {});
        QVERIFY(g->data()->isEmpty());
        // A null graph must be ignored by setGraphData, and graphData on a null graph must clear
        // both output lists that still hold the previous results.
        OrvantaPlot::setGraphData(nullptr, {1}, {1});   // harmless
        OrvantaPlot::graphData(nullptr, &keys, &values);
        QVERIFY(keys.isEmpty() && values.isEmpty());
    }

    void labeledLineAnchors()
    {
        PlotFixture f;
        const QRect r = f.plot.axisRect()->rect();

        // QCustomPlot items take the plot as parent and are owned and deleted by it, so the test
        // never deletes the line.
        auto *vertical = new LabeledStraightLine(&f.plot);
        vertical->setClipToAxisRect(true);
        // Two points sharing key 40 make the line vertical.
        vertical->point1->setCoords(40, 0);
        vertical->point2->setCoords(40, 1);
        QVERIFY(vertical->labelAnchor().isNull());   // no label, no anchor
        vertical->setLabel(QStringLiteral("Peak"), 12, 1);
        QCOMPARE(vertical->label(), QStringLiteral("Peak"));
        QCOMPARE(vertical->labelOffset(), 12.0);
        QCOMPARE(vertical->labelPlacement(), 1);
        const int pad = 1;   // pen width 1
        QPointF a = vertical->labelAnchor();
        // Traced: x is the line's rounded pixel x plus 4; y is r.top() minus the pad 1, plus 10,
        // plus the offset 12, i.e. r.top() + 21.
        QCOMPARE(a.x(), qRound(f.plot.xAxis->coordToPixel(40)) + 4.0);
        QCOMPARE(a.y(), double(r.top() - pad + 10 + 12));

        auto *horizontal = new LabeledStraightLine(&f.plot);
        horizontal->setClipToAxisRect(true);
        horizontal->point1->setCoords(0, 50);
        horizontal->point2->setCoords(1, 50);
        horizontal->setLabel(QStringLiteral("50.00"), 15, 0);
        a = horizontal->labelAnchor();
        // Horizontal line at y 50 with offset 15: x is r.left() - 1 + 15, and y sits 10 pixels
        // above the line's rounded pixel y.
        QCOMPARE(a.x(), double(r.left() - pad + 15));
        QCOMPARE(a.y(), qRound(f.plot.yAxis->coordToPixel(50)) - 10.0);

        // Outside the axis rectangle: nothing to anchor.
        horizontal->point1->setCoords(0, 500);
        horizontal->point2->setCoords(1, 500);
        QVERIFY(horizontal->labelAnchor().isNull());
    }

    void labeledLineDrawsLabelInItsPen()
    {
        PlotFixture f;
        auto *line = new LabeledStraightLine(&f.plot);
        line->setClipToAxisRect(true);
        line->setPen(QPen(QColor(255, 0, 0), 1));
        line->point1->setCoords(0, 50);
        line->point2->setCoords(1, 50);
        // Offset 40 moves the label clear of the left edge of the axis rectangle, so the scanned
        // box below holds text rather than the axis.
        line->setLabel(QStringLiteral("MMMM"), 40, 0);
        f.plot.replot();
        const QImage img = f.plot.grab().toImage();
        const QPointF a = line->labelAnchor();
        int red = 0;
        // Scans 30 columns rightward from the anchor and 13 rows from 12 pixels above it down to
        // its row, counting strongly red pixels.
        for (int x = int(a.x()); x < int(a.x()) + 30; ++x)
            for (int y = int(a.y()) - 12; y <= int(a.y()); ++y) {
                const QColor c = img.pixelColor(x, y);
                if (c.red() > 150 && c.green() < 120 && c.blue() < 120)
                    ++red;
            }
        // The threshold of more than five pixels, rather than an exact count, tolerates
        // differences in fonts and antialiasing.
        QVERIFY2(red > 5, "the label is drawn in the line's colour above the line");
    }
};

ORV_TEST_MAIN(TestOrvantaPlot)
#include "tst_orvantaplot.moc"
