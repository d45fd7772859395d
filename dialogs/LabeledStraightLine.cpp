/*
 * Computes the visible part of an infinite straight line and places a text label relative to that
 * segment. clippedLine works from the two points' current pixel positions, so draw and labelAnchor
 * follow any pan or zoom. setLabel only stores the values; nothing changes on screen until the
 * next replot.
 */
#include "dialogs/LabeledStraightLine.h"

#include <cmath>

LabeledStraightLine::LabeledStraightLine(QCustomPlot *parentPlot)
    : QCPItemStraightLine(parentPlot)
{
}

void LabeledStraightLine::setLabel(const QString &text, double offset, int placement)
{
    m_label = text;
    m_labelOffset = offset;
    m_labelPlacement = placement;
}

QLineF LabeledStraightLine::clippedLine() const
{
    const QCPVector2D start(point1->pixelPosition());
    const QCPVector2D end(point2->pixelPosition());
    // The clip rectangle grows by the pen width rounded up, so a thick line is not cut off at the
    // border. For example, a 2.3 px pen pads the rectangle by 3 px on every side.
    const int pad = static_cast<int>(std::ceil(mainPen().widthF()));
    return getRectClippedStraightLine(start, end - start, clipRect().adjusted(-pad, -pad, pad, pad));
}

QPointF LabeledStraightLine::labelAnchor() const
{
    if (m_label.isEmpty())
        return {};
    const QLineF line = clippedLine();
    if (line.isNull())
        return {};
    // The ends are rounded to whole pixels before the offsets are added. The side placement takes
    // x from the second end and y from the first.
    const QPoint first = line.p1().toPoint();
    const QPoint second = line.p2().toPoint();
    if (m_labelPlacement != 0)
        return QPointF(second.x() + 4, first.y() + 10 + m_labelOffset);
    return QPointF(first.x() + m_labelOffset, first.y() - 10);
}

void LabeledStraightLine::draw(QCPPainter *painter)
{
    const QLineF line = clippedLine();
    if (line.isNull())
        return;
    painter->setPen(mainPen());
    painter->drawLine(line);
    if (!m_label.isEmpty())
        painter->drawText(labelAnchor(), m_label);
}
