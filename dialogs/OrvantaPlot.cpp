/*
 * Sends the library's rectangle-zoom slot through a direction check, and reads or writes graph
 * data in bulk. processRectZoom hands every rectangle to processRectZoomReverse. That slot either
 * calls the base zoom and then emits rectZoomIn, or queues a replot and emits reverseReplot. The
 * two static data helpers hold no plot state and work on any graph passed to them.
 */
#include "dialogs/OrvantaPlot.h"

OrvantaPlot::OrvantaPlot(QWidget *parent)
    : QCustomPlot(parent)
{
}

void OrvantaPlot::processRectZoom(QRect rect, QMouseEvent *event)
{
    // The library connects the selection rectangle to this slot in zoom
    // mode; every rectangle goes through the backward check.
    processRectZoomReverse(rect, event);
}

void OrvantaPlot::processRectZoomReverse(QRect rect, QMouseEvent *event)
{
    // A rectangle of zero width also counts as backward, so a click without a drag never zooms to
    // an empty range.
    if (rect.right() <= rect.left()) {
        replot(rpQueuedReplot);   // makes the rectangle disappear
        emit reverseReplot();
        return;
    }
    QCustomPlot::processRectZoom(rect, event);
    emit rectZoomIn();
}

void OrvantaPlot::setGraphData(QCPGraph *graph, const QList<double> &keys, const QList<double> &values)
{
    if (!graph)
        return;
    const qsizetype n = qMin(keys.size(), values.size());
    QVector<QCPGraphData> points(n);
    bool ascending = true;
    const double *k = keys.constData();
    const double *v = values.constData();
    for (qsizetype i = 0; i < n; ++i) {
        points[i].key = k[i];
        points[i].value = v[i];
        // The negated test also marks a NaN key as out of order, so such data is never declared
        // sorted.
        if (i > 0 && !(k[i - 1] <= k[i]))
            ascending = false;
    }
    graph->data()->set(points, ascending);
}

void OrvantaPlot::graphData(const QCPGraph *graph, QList<double> *keys, QList<double> *values)
{
    if (keys)
        keys->clear();
    if (values)
        values->clear();
    if (!graph)
        return;
    const auto data = graph->data();
    if (keys)
        keys->reserve(data->size());
    if (values)
        values->reserve(data->size());
    for (auto it = data->constBegin(); it != data->constEnd(); ++it) {
        if (keys)
            keys->append(it->key);
        if (values)
            values->append(it->value);
    }
}
