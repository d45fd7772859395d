#pragma once

#include <qcustomplot.h>

#include <QFontMetrics>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

#include <algorithm>

// Where a QCustomPlot draws the tick labels and the title of each left
// (value) axis shown, in the plot's pixels, placed as its axis painter
// places them; and what of them is cut or laid over something else. A
// person reads a plot by these texts: a title cut at the widget's edge or
// running into the next plot's, or tick labels on top of one another, are
// what this finds.
namespace PlotLabels {

struct AxisTexts
{
    QString name;        // the axis rect's object name
    QRect rows;          // the axis rect's outer rect: the rows it has in the layout
    QList<QRect> ticks;  // one box per tick label
    QStringList tickTexts;
    QRect title;         // the rotated title's box; empty without a title
    QString titleText;
};

inline QRect textBox(const QFont &font, const QString &text)
{
    return QFontMetrics(font).boundingRect(0, 0, 0, 0, Qt::TextDontClip, text);
}

// The texts of the left axis of `rect` as the axis painter lays them out:
// the tick labels right-aligned at the axis' offset, tick length and
// padding, centred on their ticks; the title rotated upwards beyond the
// widest tick label and centred on the axis rect.
inline AxisTexts leftAxisTexts(QCPAxisRect *rect)
{
    AxisTexts out;
    out.name = rect->objectName();
    out.rows = rect->outerRect();
    QCPAxis *axis = rect->axis(QCPAxis::atLeft);
    const QRect inner = rect->rect();
    const int origin = inner.left() - axis->offset();
    int margin = std::max({0, axis->tickLengthOut(), axis->subTickLengthOut()});
    int widest = 0;
    if (axis->tickLabels()) {
        margin += axis->tickLabelPadding();
        const QVector<double> ticks = axis->tickVector();
        const QVector<QString> labels = axis->tickVectorLabels();
        for (int i = 0; i < std::min(ticks.size(), labels.size()); ++i) {
            const QRect box = textBox(axis->tickLabelFont(), labels[i]);
            const double y = axis->coordToPixel(ticks[i]);
            out.ticks << QRect(origin - margin - box.width(), qRound(y - box.height() / 2.0), box.width(),
                               box.height());
            out.tickTexts << labels[i];
            widest = std::max(widest, box.width());
        }
        margin += widest;
    }
    if (!axis->label().isEmpty()) {
        margin += axis->labelPadding();
        const QRect box = textBox(axis->labelFont(), axis->label());
        const double centre = inner.top() + inner.height() / 2.0;
        out.title = QRect(origin - margin - box.height(), qRound(centre - box.width() / 2.0), box.height(), box.width());
        out.titleText = axis->label();
    }
    return out;
}

// The left axes of the visible axis rects of `plot`, laid out as last drawn.
inline QList<AxisTexts> leftAxes(QCustomPlot *plot)
{
    QList<AxisTexts> out;
    for (QCPAxisRect *rect : plot->axisRects())
        if (rect->visible() && rect->axis(QCPAxis::atLeft)->visible() && rect->outerRect().height() > 0)
            out << leftAxisTexts(rect);
    return out;
}

// What a person would find wrong with the value-axis texts of `plot`: a
// tick label or title not wholly inside the widget, a title longer than its
// plot's rows (it runs into the next plot's), and any two of these texts
// laid over one another, within one plot or across plots.
inline QStringList problems(QCustomPlot *plot)
{
    QStringList out;
    const QRect widget = plot->rect();
    const QList<AxisTexts> axes = leftAxes(plot);
    struct Box
    {
        QString what;
        QRect rect;
    };
    QList<Box> boxes;
    for (const AxisTexts &a : axes) {
        for (int i = 0; i < a.ticks.size(); ++i)
            boxes << Box {QStringLiteral("%1 tick label \"%2\"").arg(a.name, a.tickTexts[i]), a.ticks[i]};
        if (a.title.isEmpty())
            continue;
        const QString title = QStringLiteral("%1 title \"%2\"").arg(a.name, QString(a.titleText).replace(QLatin1Char('\n'), QLatin1Char(' ')));
        boxes << Box {title, a.title};
        if (a.title.top() < a.rows.top() || a.title.bottom() > a.rows.bottom())
            out << QStringLiteral("%1 is %2 px long, its plot has %3 px (rows %4..%5, title %6..%7)")
                       .arg(title).arg(a.title.height()).arg(a.rows.height()).arg(a.rows.top()).arg(a.rows.bottom())
                       .arg(a.title.top()).arg(a.title.bottom());
    }
    for (const Box &b : std::as_const(boxes))
        if (!widget.contains(b.rect))
            out << QStringLiteral("%1 at (%2,%3 %4x%5) is cut by the widget's edge (%6x%7)")
                       .arg(b.what).arg(b.rect.x()).arg(b.rect.y()).arg(b.rect.width()).arg(b.rect.height())
                       .arg(widget.width()).arg(widget.height());
    for (int i = 0; i < boxes.size(); ++i)
        for (int j = i + 1; j < boxes.size(); ++j)
            if (boxes[i].rect.intersects(boxes[j].rect))
                out << QStringLiteral("%1 overlaps %2").arg(boxes[i].what, boxes[j].what);
    return out;
}

} // namespace PlotLabels
