/*
 * Wraps a column widget in a vertically scrolling area whose width is pinned to the column's own
 * width, plus the scroll bar's width while the bar is needed. fitWidth recomputes that width in
 * three cases: when the column asks for a new layout, when the bar's range changes, and once at
 * construction.
 */
#include "widgets/ColumnScrollArea.h"

#include <QEvent>
#include <QScrollBar>

#include <algorithm>

ColumnScrollArea::ColumnScrollArea(QWidget *column, QWidget *parent)
    : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setWidgetResizable(true);
    viewport()->setAutoFillBackground(false);
    if (column) {
        setWidget(column);
        // A control shown or hidden in the column changes its width.
        column->installEventFilter(this);
    }
    // The range changes when the column becomes taller or shorter than the viewport, which is
    // exactly when the bar appears or vanishes.
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, &ColumnScrollArea::fitWidth);
    fitWidth();
}

bool ColumnScrollArea::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == widget() && event->type() == QEvent::LayoutRequest)
        fitWidth();
    return QScrollArea::eventFilter(watched, event);
}

void ColumnScrollArea::fitWidth()
{
    const QWidget *column = widget();
    if (!column)
        return;
    // The width hint is clamped into the column's own limits. For example, a hint of 180 with a
    // minimum of 200 gives 200.
    const int own = std::clamp(column->sizeHint().width(), column->minimumWidth(), column->maximumWidth());
    const QScrollBar *bar = verticalScrollBar();
    // A maximum above zero means the content overflows the viewport. For example, a 240-wide
    // column with a 12-wide bar gives 252 while scrolling and 240 otherwise.
    setFixedWidth(own + (bar->maximum() > 0 ? bar->sizeHint().width() : 0));
}
