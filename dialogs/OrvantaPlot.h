#pragma once

#include <qcustomplot.h>

#include <QList>

// The plot every page of the program uses: QCustomPlot with a backward zoom
// rectangle. In selection-rectangle zoom mode a rectangle released at or to
// the left of the x where it was pressed does not zoom: the selection ends,
// a replot is queued and reverseReplot() is emitted, so that the page can
// restore its default ranges. A rectangle released to the right of its start
// zooms as usual and rectZoomIn() follows the zoom.
class OrvantaPlot : public QCustomPlot
{
    Q_OBJECT
public:
    explicit OrvantaPlot(QWidget *parent = nullptr);

    // Hands a graph its points without resorting them on every call: the
    // points are built directly for the shorter of the two lists, and the
    // container is told they are sorted when the keys ascend (they are only
    // sorted when they do not). Empty lists clear the graph.
    static void setGraphData(QCPGraph *graph, const QList<double> &keys, const QList<double> &values);

    // The keys and values of a graph, in stored order.
    static void graphData(const QCPGraph *graph, QList<double> *keys, QList<double> *values);

signals:
    void reverseReplot();
    void rectZoomIn();

public slots:
    // Decides between zoom and backward rectangle; `rect` is the rectangle
    // as drawn, from the press (top left) to the release (bottom right).
    void processRectZoomReverse(QRect rect, QMouseEvent *event);

protected slots:
    void processRectZoom(QRect rect, QMouseEvent *event) override;
};
