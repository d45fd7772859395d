/*
 * Changes how the calibration detail tables draw and size their cells, and filters mouse events in
 * a small square at each cell. paint and sizeHint adjust only the five model columns: focus state
 * is dropped, text is centred and width follows the text. editorEvent consumes release and move
 * inside the square, passes press and double-click on while reporting them unhandled, and hands
 * every other event to the base delegate.
 */
#include "processing/calibration/InformationItemDelegate.h"

#include "processing/calibration/InformationTableView.h"

#include <QFontMetrics>
#include <QMouseEvent>

namespace {

bool isTableColumn(const QModelIndex &index)
{
    // Columns 0 to kColumns - 1 of the model, i.e. 0 to 4.
    return index.column() >= 0 && index.column() < InformationTableView::kColumns;
}

} // namespace

InformationItemDelegate::InformationItemDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

InformationItemDelegate::~InformationItemDelegate() = default;

void InformationItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const
{
    QStyleOptionViewItem copy(option);
    initStyleOption(&copy, index);
    // Clearing the focus flag on the copy stops the style from drawing a focus frame. The caller's
    // option is left unchanged.
    copy.state &= ~QStyle::State_HasFocus;
    if (isTableColumn(index))
        copy.displayAlignment = Qt::AlignCenter;
    QStyledItemDelegate::paint(painter, copy, index);
}

QSize InformationItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    if (isTableColumn(index)) {
        const QString text = index.data(Qt::DisplayRole).toString();
        // Width is the text advance plus 10 px, so a 40 px text gives 50. The height stays the
        // base delegate's.
        size.setWidth(QFontMetrics(option.font).horizontalAdvance(text) + 10);
    }
    return size;
}

QRect InformationItemDelegate::clickGuardRect(const QRect &cell)
{
    // A 20 by 20 px square starting 15 px right of and 5 px below the cell's top-left corner.
    return QRect(cell.left() + 15, cell.top() + 5, 20, 20);
}

bool InformationItemDelegate::editorEvent(QEvent *event, QAbstractItemModel *model,
                                          const QStyleOptionViewItem &option, const QModelIndex &index)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
    case QEvent::MouseButtonDblClick: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // Outside the square, mouse events go to the base delegate like any other event.
        if (!clickGuardRect(option.rect).contains(mouse->position().toPoint()))
            break;
        if (event->type() == QEvent::MouseButtonPress)
            return false;
        if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::MouseMove)
            return true;
        // A double-click still reaches the base delegate, but is reported as not handled.
        QStyledItemDelegate::editorEvent(event, model, option, index);
        return false;
    }
    default:
        break;
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}
