#pragma once

#include <QStyledItemDelegate>

// Draws the cells of the calibration detail tables: centred texts, no focus
// frame, columns as wide as their text. A small square near each cell's
// top-left corner swallows clicks (release and move), so a click there
// starts nothing in the view.
class InformationItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit InformationItemDelegate(QObject *parent = nullptr);
    ~InformationItemDelegate() override;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

    // The square, relative to a cell's rectangle.
    static QRect clickGuardRect(const QRect &cell);
};
