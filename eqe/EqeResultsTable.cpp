/*
 * Defines the EQE results table: a model that owns rows of stored text, the rules that turn stored
 * numbers into display text, a snapshot that reads any model's display texts, and the view's item
 * delegate. The kColumns table drives titles, decimals and width hints. data() routes the display
 * role through eqeTableDisplayText, so the view and snapshots see re-formatted text, while setData
 * and storedText work on the raw cells. Rows enter only through append, which pads them to 16
 * cells, and leave through clear or destruction.
 */
#include "eqe/EqeResultsTable.h"

#include "widgets/ModalUi.h"

#include <QColor>
#include <QEvent>
#include <QFontMetrics>
#include <QLocale>
#include <QMouseEvent>
#include <QProgressBar>
#include <QRect>
#include <QtDebug>

#include <cmath>

namespace {

// Holds one column's title as a UTF-16 literal, the decimals that eqeTableDisplayText applies, and
// the width in characters that headerData returns under Qt::UserRole.
struct ColumnSpec {
    const char16_t *title;
    int decimals; // -1: shown as stored
    int widthHint;
};

// The array index is the column number used throughout: 1 is the time, 2 the source, 3 the
// setpoint and 4 the unit.
const ColumnSpec kColumns[kEqeTableColumnCount] = {
    {u"序号", -1, 4},
    {u"时间", -1, 23},
    {u"源", -1, 4},
    {u"设定值", 3, 9},
    {u"单位", -1, 3},
    {u"测量电压(V)", 6, 10},
    {u"测量电流(mA)", 9, 15},
    {u"电流密度(mA/cm²)", 9, 18},
    {u"辐射通量(uW)", 3, 12},
    {u"峰强(counts)", 0, 8},
    {u"峰值波长(nm)", 3, 8},
    {u"亮度(cd/m2)", 3, 10},
    {u"辐亮度(W/(sr*m²))", 3, 20},
    {u"EQE(%)", 3, 6},
    {u"CE(cd/A)", 3, 6},
    {u"色品坐标(x,y)", -1, 14},
};

// The comparison ignores case, so "Current" and "CURRENT" both count as current.
bool isCurrentText(const QString &text)
{
    return text.compare(QLatin1String("current"), Qt::CaseInsensitive) == 0;
}

} // namespace

QString eqeTableColumnTitle(int column)
{
    if (column < 0 || column >= kEqeTableColumnCount)
        return QString();
    return QString::fromUtf16(kColumns[column].title);
}

int eqeTableWidthHint(int column)
{
    return column < 0 || column >= kEqeTableColumnCount ? 0 : kColumns[column].widthHint;
}

QString eqeTableDisplayText(int column, const QString &stored, const QString &rowSourceText)
{
    // Column 2 is relabelled rather than formatted. voltage and current map to their display
    // labels, and any other text passes through unchanged.
    if (column == 2) {
        if (stored.compare(QLatin1String("voltage"), Qt::CaseInsensitive) == 0)
            return QStringLiteral("电压");
        if (isCurrentText(stored))
            return QStringLiteral("电流");
        return stored;
    }
    // Out-of-range columns, and the columns with decimals -1 (0, 1, 4 and 15), return the stored
    // text unchanged.
    if (column < 0 || column >= kEqeTableColumnCount || kColumns[column].decimals < 0)
        return stored;
    // The setpoint column shows 6 decimals in a current-sourced row and 3 otherwise. Stored
    // "1.23456789" shows as 1.234568 in a current row and as 1.235 in a voltage row.
    const int decimals = column == 3 && isCurrentText(rowSourceText) ? 6 : kColumns[column].decimals;
    bool ok = false;
    // The C locale always reads a dot as the decimal separator, whatever the system locale is.
    const double value = QLocale::c().toDouble(stored, &ok);
    // Text that does not parse, or that parses to infinity or NaN, is shown as stored.
    if (!ok || !std::isfinite(value))
        return stored;
    // The 'f' format gives fixed decimals, so column 9, which has 0 decimals, rounds counts to
    // whole numbers.
    return QString::number(value, 'f', decimals);
}

// A null model gives an empty snapshot. The report then draws no table, because paintTableBlock
// returns when there are no headers.
EqeTableSnapshot snapshotEqeTable(const QAbstractItemModel *model)
{
    EqeTableSnapshot snapshot;
    if (!model)
        return snapshot;
    // The column count is read once and used for both headers and rows, so every row has exactly
    // as many cells as there are headers.
    const int columns = model->columnCount();
    for (int c = 0; c < columns; ++c)
        snapshot.headers << model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    const int rows = model->rowCount();
    snapshot.rows.reserve(rows);
    for (int r = 0; r < rows; ++r) {
        QStringList cells;
        for (int c = 0; c < columns; ++c)
            cells << model->data(model->index(r, c), Qt::DisplayRole).toString();
        snapshot.rows << cells;
    }
    return snapshot;
}

// ---------------------------------------------------------------------------
// EQETableView
// ---------------------------------------------------------------------------

EQETableView::EQETableView(QObject *parent)
    : QAbstractTableModel(parent)
{
}

// The model owns every row passed to append and deletes them here.
EQETableView::~EQETableView()
{
    qDeleteAll(m_rows);
}

int EQETableView::rowCount(const QModelIndex &parent) const
{
    // The table is flat: a valid parent has no children, as Qt expects of a table model.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int EQETableView::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : kEqeTableColumnCount;
}

QString EQETableView::storedText(int row, int column) const
{
    // Both indices are checked, and a short row still gives an empty string through
    // QStringList::value.
    if (row < 0 || row >= m_rows.size() || column < 0 || column >= kEqeTableColumnCount)
        return QString();
    return m_rows.at(row)->cells.value(column);
}

QVariant EQETableView::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return QVariant();
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        if (column >= kEqeTableColumnCount)
            return QVariant();
        // The row's stored source in column 2 is passed along, so column 3 can choose its
        // decimals.
        return eqeTableDisplayText(column, storedText(index.row(), column), storedText(index.row(), 2));
    case Qt::ToolTipRole:
        // Every cell's tooltip is its column title.
        return headerData(column, Qt::Horizontal, Qt::DisplayRole);
    case Qt::TextAlignmentRole:
        // The time, source and unit columns, and any column past the table, are centred. All other
        // columns are right-aligned as numbers.
        if (column == 1 || column == 2 || column == 4 || column >= kEqeTableColumnCount)
            return int(Qt::AlignHCenter | Qt::AlignVCenter);
        return int(Qt::AlignRight | Qt::AlignVCenter);
    case Qt::ForegroundRole:
        return QColor(Qt::black);
    default:
        return QVariant();
    }
}

bool EQETableView::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // flags() never returns ItemIsEditable, so views open no editors. This method changes a cell
    // only when called directly with the edit role on an existing cell.
    if (role != Qt::EditRole || !index.isValid() || index.row() >= m_rows.size() || index.column() < 0
        || index.column() >= kEqeTableColumnCount)
        return false;
    m_rows[index.row()]->cells[index.column()] = value.toString();
    // Both roles are named because the display text is derived from the edited stored text.
    emit dataChanged(index, index, {Qt::EditRole, Qt::DisplayRole});
    return true;
}

QVariant EQETableView::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return QVariant();
    if (role == Qt::DisplayRole)
        return eqeTableColumnTitle(section);
    if (role == Qt::UserRole)
        return eqeTableWidthHint(section);
    return QVariant();
}

Qt::ItemFlags EQETableView::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return QAbstractTableModel::flags(index);
    // Valid cells are selectable and enabled but never editable.
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

void EQETableView::append(EqeResultRow *row)
{
    if (!row)
        return;
    // Short rows are padded to 16 cells so that setData can index any column. Longer rows keep
    // their extra cells, which data() never shows.
    while (row->cells.size() < kEqeTableColumnCount)
        row->cells.append(QString());
    const int n = static_cast<int>(m_rows.size());
    // begin/endInsertRows around the append let attached views add just the new row.
    beginInsertRows(QModelIndex(), n, n);
    m_rows.append(row);
    endInsertRows();
}

void EQETableView::clear()
{
    // The rows are deleted between beginResetModel and endResetModel, so views have dropped their
    // indexes before the rows are freed and are rebuilt only afterwards.
    beginResetModel();
    qDeleteAll(m_rows);
    m_rows.clear();
    endResetModel();
}

// ---------------------------------------------------------------------------
// EQEItemDelegate
// ---------------------------------------------------------------------------

EQEItemDelegate::ProgressBarHolder::ProgressBarHolder()
    : bar(new QProgressBar())
{
    bar->setStyleSheet(QStringLiteral("QProgressBar { border: 2px solid #347; border-radius:4px; }\n"
                                      "QProgressBar::chunk { background-color: #77AAEE; }"));
}

// The bar is created without a parent, so this delete is its only cleanup.
EQEItemDelegate::ProgressBarHolder::~ProgressBarHolder()
{
    delete bar;
}

EQEItemDelegate::EQEItemDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
    , m_progress(std::make_unique<ProgressBarHolder>())
{
    createIconButton(m_playButton, QStringLiteral("play"));
    createIconButton(m_cancelButton, QStringLiteral("cancle"));
    createIconButton(m_folderButton, QStringLiteral("folder"));
    // Each signalsN is connected to the matching showMessageN on this same delegate.
    connect(this, &EQEItemDelegate::signals1, this, &EQEItemDelegate::showMessage1);
    connect(this, &EQEItemDelegate::signals2, this, &EQEItemDelegate::showMessage2);
    connect(this, &EQEItemDelegate::signals3, this, &EQEItemDelegate::showMessage3);
}

EQEItemDelegate::~EQEItemDelegate() = default;

void EQEItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem copy(option);
    initStyleOption(&copy, index);
    // initStyleOption fills the copy from the model first. The focus flag is then cleared on the
    // copy, so the base paint draws no focus frame.
    if (option.state & QStyle::State_HasFocus)
        copy.state &= ~QStyle::State_HasFocus;
    QStyledItemDelegate::paint(painter, copy, index);
}

QSize EQEItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    const int column = index.column();
    // Columns 2, 3, 4, 12 and 14 keep the base size hint. The others take their display text's
    // width plus 10 pixels.
    if (column == 2 || column == 3 || column == 4 || column == 12 || column == 14 || column >= kEqeTableColumnCount)
        return size;
    const QString text = index.data(Qt::DisplayRole).toString();
    size.setWidth(QFontMetrics(option.font).horizontalAdvance(text) + 10);
    return size;
}

bool EQEItemDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                  const QModelIndex &index)
{
    // A null event counts as a non-mouse event and goes to the base class.
    const QEvent::Type type = event ? event->type() : QEvent::None;
    const bool mouse = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease
        || type == QEvent::MouseButtonDblClick || type == QEvent::MouseMove;
    if (!mouse)
        return QStyledItemDelegate::editorEvent(event, model, option, index);

    const auto *mouseEvent = static_cast<QMouseEvent *>(event);
    // The position is recorded for lastMousePosition on every mouse event, whether or not it falls
    // in the box.
    m_mousePoint = mouseEvent->position().toPoint();
    // A cell at (100, 40) gives a box covering x 115..134 and y 45..64.
    const QRect box(option.rect.left() + 15, option.rect.top() + 5, 20, 20);
    if (!box.contains(m_mousePoint))
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    // Inside the box, a press is reported as unhandled, and a release or move is reported as
    // handled. A double click passes through the base class and is then reported as unhandled.
    if (type == QEvent::MouseButtonPress)
        return false;
    if (type == QEvent::MouseButtonRelease || type == QEvent::MouseMove)
        return true;
    QStyledItemDelegate::editorEvent(event, model, option, index);
    return false;
}

void EQEItemDelegate::showMessage1(QModelIndex index)
{
    // The index is only logged; the message text does not depend on it.
    qDebug() << "showMessage1     --" << index;
    ModalUi::information(nullptr, QStringLiteral("触发消息 "), QStringLiteral("showMessage1 开启 "));
}

void EQEItemDelegate::showMessage2(QModelIndex index)
{
    qDebug() << "showMessage2     --" << index;
    ModalUi::information(nullptr, QStringLiteral("触发消息 "), QStringLiteral("showMessage2 删除 "));
}

void EQEItemDelegate::showMessage3(QModelIndex index)
{
    qDebug() << "showMessage3     --" << index;
    ModalUi::information(nullptr, QStringLiteral("触发消息 "), QStringLiteral("showMessage3 打开 "));
}
