/*
 * Wraps a one-row tool strip in a frameless scroll area that scrolls only sideways. Its height is
 * the strip's height, plus the horizontal bar's height while the bar is needed. The need is worked
 * out again in updateBarNeed, which runs on construction, on each resize and on each layout
 * request from the strip; sizeHint reads the stored result. The two free functions swap a tab page
 * or a layout item for such an area in place.
 */
#include "widgets/StripScrollArea.h"

#include <QBoxLayout>
#include <QEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTabWidget>

StripScrollArea::StripScrollArea(QWidget *strip, QWidget *parent)
    : QScrollArea(parent)
{
    setObjectName(QStringLiteral("stripScroll_%1").arg(strip ? strip->objectName() : QString()));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The strip's own background shows through.
    setStyleSheet(QStringLiteral("StripScrollArea {background: transparent; border: none;}"));
    viewport()->setAutoFillBackground(false);
    if (strip) {
        strip->setAutoFillBackground(false);
        setWidget(strip);
        // A strip that grows or shrinks (a button shown, a larger font)
        // changes whether the bar is needed.
        strip->installEventFilter(this);
    }
    updateBarNeed();
}

bool StripScrollArea::needsScrollBar() const
{
    const QWidget *strip = widget();
    return strip && strip->minimumSizeHint().width() > viewport()->width();
}

QSize StripScrollArea::sizeHint() const
{
    const QWidget *strip = widget();
    if (!strip)
        return QScrollArea::sizeHint();
    QSize hint = strip->sizeHint().expandedTo(strip->minimumSizeHint());
    // For example, a strip 32 pixels high and a bar 12 pixels high give a hint of 44 while the bar
    // shows and 32 otherwise.
    if (m_barShown)
        hint.rheight() += horizontalScrollBar()->sizeHint().height();
    return hint;
}

QSize StripScrollArea::minimumSizeHint() const
{
    // Any width: the strip scrolls. The full height: the strip is one row.
    return {0, sizeHint().height()};
}

void StripScrollArea::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    updateBarNeed();
}

bool StripScrollArea::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == widget() && event->type() == QEvent::LayoutRequest)
        updateBarNeed();
    return QScrollArea::eventFilter(watched, event);
}

void StripScrollArea::updateBarNeed()
{
    // widgetResizable fits the strip to the viewport's width, so this floor keeps it from being
    // squeezed below its minimum hint; the area then scrolls instead.
    if (QWidget *strip = widget())
        strip->setMinimumWidth(strip->minimumSizeHint().width());
    const bool shown = needsScrollBar();
    // updateGeometry runs only when the need flips, so the parent layout asks for sizeHint again
    // only then.
    if (shown == m_barShown)
        return;
    m_barShown = shown;
    updateGeometry();
}

void wrapTabPagesInStripScroll(QTabWidget *tabs)
{
    if (!tabs)
        return;
    const int current = tabs->currentIndex();
    for (int i = 0; i < tabs->count(); ++i) {
        QWidget *page = tabs->widget(i);
        // Pages that are already wrapped are skipped, so a second call nests nothing.
        if (!page || qobject_cast<StripScrollArea *>(page))
            continue;
        const QString title = tabs->tabText(i);
        const QIcon icon = tabs->tabIcon(i);
        const QString tip = tabs->tabToolTip(i);
        const bool enabled = tabs->isTabEnabled(i);
        // Removing tab i and inserting at i keeps the order. insertTab takes no tool tip or
        // enabled state, so both are set again afterwards.
        tabs->removeTab(i);
        auto *area = new StripScrollArea(page);
        tabs->insertTab(i, area, icon, title);
        tabs->setTabToolTip(i, tip);
        tabs->setTabEnabled(i, enabled);
    }
    // The removals and inserts can move the current tab, so the index saved beforehand is put
    // back.
    tabs->setCurrentIndex(current);
}

StripScrollArea *wrapInStripScroll(QWidget *strip, QBoxLayout *layout)
{
    // The index is read before the removal so that the area lands in the strip's old slot.
    const int index = layout->indexOf(strip);
    layout->removeWidget(strip);
    auto *area = new StripScrollArea(strip, layout->parentWidget());
    layout->insertWidget(index, area);
    return area;
}
