#pragma once

#include "widgets/DelegateIconButton.h"

#include <QAbstractTableModel>
#include <QList>
#include <QPoint>
#include <QStringList>
#include <QStyledItemDelegate>

#include <memory>

class QProgressBar;

// The 16-column results table of the EQE page: one row per evaluated point.

inline constexpr int kEqeTableColumnCount = 16;

// One result row: 16 text cells in column order. Numbers are stored as the
// page formats them; the model re-formats them for display.
struct EqeResultRow {
    QStringList cells = QStringList(QList<QString>(kEqeTableColumnCount));
};

// The results table model (a model, not a view, whatever its name says).
// Owns its rows. Display texts: column 2 shows "电压"/"电流" for
// "voltage"/"current" (any case); columns 3 and 5..14 show stored numbers
// with their column's decimals (column 3: 6 in a current row, else 3);
// columns 0, 1, 4, 15 and anything that is not a finite number show the
// stored text.
class EQETableView : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit EQETableView(QObject *parent = nullptr);
    ~EQETableView() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Only the edit role, on an existing cell of columns 0..15.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    // Horizontal: the title (display role) or the width hint in characters
    // (Qt::UserRole). Everything else is invalid.
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Appends the row and takes it; null is ignored.
    void append(EqeResultRow *row);
    // Deletes every row (a model reset).
    void clear();

    // The stored text of a cell, empty outside the table.
    QString storedText(int row, int column) const;

private:
    QList<EqeResultRow *> m_rows;
};

// Column titles, display decimals and width hints of the table.
QString eqeTableColumnTitle(int column);
int eqeTableWidthHint(int column);
// The display text of a stored cell, given the row's stored source text
// (column 2).
QString eqeTableDisplayText(int column, const QString &stored, const QString &rowSourceText);

// The titles and display texts of a model, read through headerData and
// data (display role), as the result files and the report show them.
struct EqeTableSnapshot {
    QStringList headers;
    QList<QStringList> rows;
};
EqeTableSnapshot snapshotEqeTable(const QAbstractItemModel *model);

// The item delegate of the results view: paints without a focus frame,
// sizes most columns to their text, and keeps a 20 x 20 hit box 15 pixels
// right of and 5 pixels below a cell's corner.
class EQEItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit EQEItemDelegate(QObject *parent = nullptr);
    ~EQEItemDelegate() override;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

    QPoint lastMousePosition() const { return m_mousePoint; }

signals:
    void signals1(QModelIndex index);
    void signals2(QModelIndex index);
    void signals3(QModelIndex index);

public slots:
    void showMessage1(QModelIndex index);
    void showMessage2(QModelIndex index);
    void showMessage3(QModelIndex index);

private:
    struct ProgressBarHolder {
        ProgressBarHolder();
        ~ProgressBarHolder();
        QProgressBar *bar = nullptr;
    };

    DelegateIconButton m_playButton;
    DelegateIconButton m_cancelButton;
    DelegateIconButton m_folderButton;
    std::unique_ptr<ProgressBarHolder> m_progress;
    QPoint m_mousePoint;
};
