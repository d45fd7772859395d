/*
 * Hosts one content widget that it does not own and keeps in sync with itself. Its own
 * window-state changes are passed on to the content. It shows itself when the content is shown,
 * and it quits the event loop when the content closes, through an event filter installed on the
 * content. slotGeometryChanged lays the content out at designSize and scales the view by its own
 * size divided by that design size.
 */
#include "widgets/CustomGraphicsView.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QPainter>

CustomGraphicsView::CustomGraphicsView(QWidget *parent)
    : QGraphicsView(parent)
{
    setFrameShape(QFrame::NoFrame);
    setLineWidth(0);
    setRenderHint(QPainter::Antialiasing, true);
    setRenderHint(QPainter::SmoothPixmapTransform, true);
}

CustomGraphicsView::~CustomGraphicsView() = default;

// The filter is taken off the old content first, so a replaced widget stops driving show and quit.
// The QPointer reads as null once the content is deleted.
void CustomGraphicsView::setContentWidget(QWidget *content)
{
    if (m_contentWidget)
        m_contentWidget->removeEventFilter(this);
    m_contentWidget = content;
    if (content)
        content->installEventFilter(this);
}

bool CustomGraphicsView::event(QEvent *e)
{
    // The base class handles the event first, so windowState() already holds the new state when it
    // is copied.
    const bool result = QGraphicsView::event(e);
    if (e->type() == QEvent::WindowStateChange) {
        const Qt::WindowStates state = windowState();
        if (state != (Qt::WindowMinimized | Qt::WindowFullScreen) && m_contentWidget)
            m_contentWidget->setWindowState(state);
    }
    return result;
}

bool CustomGraphicsView::eventFilter(QObject *watched, QEvent *e)
{
    const bool result = QGraphicsView::eventFilter(watched, e);
    if (watched && watched == m_contentWidget.data()) {
        if (e->type() == QEvent::Show) {
            show();
        } else if (e->type() == QEvent::Close) {
            // Leave through the event loop, so the main window's shutdown
            // (outputs off, relays off, threads stopped) still runs.
            QCoreApplication::quit();
        }
    }
    return result;
}

void CustomGraphicsView::slotGeometryChanged()
{
    // Nothing is done when there is no content or it already has the design size.
    if (!m_contentWidget || m_contentWidget->size() == designSize)
        return;
    m_contentWidget->setGeometry(0, 0, designSize.width(), designSize.height());
    // Scale factors are view size over design size. For example, a 960 x 540 view gives 0.5 in
    // each direction.
    scale(static_cast<qreal>(width()) / designSize.width(),
          static_cast<qreal>(height()) / designSize.height());
}
