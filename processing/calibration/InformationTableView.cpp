/*
 * A flat table model of rows of five strings, each row owned through a unique_ptr. Headers and
 * tooltips come from two fixed arrays indexed by column. Every valid cell is selectable and
 * enabled but never editable. Rows come only from appendRow or resetRows, each wrapped in a full
 * model reset. setTableCellText is the write path: it grows the table to the row it needs, then
 * stores through setData with the edit role.
 */
#include "processing/calibration/InformationTableView.h"

#include <QColor>
#include <QTableView>

namespace {

// Both arrays have exactly kColumns entries, so any column index checked against kColumns is in
// range.
const char16_t *const kHeaders[InformationTableView::kColumns] = {u"波长", u"暗背景", u"光强度", u"光功率", u"系数"};
const char16_t *const kTooltips[InformationTableView::kColumns] = {u"波长", u"暗背景", u"定标光源相对强",
                                                                   u"定标光源光功率", u"辐射定标系数"};

} // namespace

InformationTableView::InformationTableView(QObject *parent)
    : QAbstractTableModel(parent)
{
}

InformationTableView::~InformationTableView() = default;

int InformationTableView::rowCount(const QModelIndex &parent) const
{
    // Children of a valid index have no rows, which keeps the model flat.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int InformationTableView::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QVariant InformationTableView::data(const QModelIndex &index, int role) const
{
    // Row bounds are checked for every role. Column bounds are checked only in the roles that
    // index by column.
    if (!index.isValid() || index.row() < 0 || index.column() < 0 || index.row() >= rowCount())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() >= kColumns)
            return {};
        return m_rows[static_cast<size_t>(index.row())]->texts[static_cast<size_t>(index.column())];
    case Qt::ToolTipRole:
        if (index.column() >= kColumns)
            return {};
        return QString::fromUtf16(kTooltips[index.column()]);
    case Qt::ForegroundRole:
        // Every valid cell reports black text, whatever its column.
        return QColor(Qt::black);
    default:
        return {};
    }
}

bool InformationTableView::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // Other roles go to the base class, which stores nothing and returns false.
    if (role != Qt::EditRole)
        return QAbstractTableModel::setData(index, value, role);
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= kColumns)
        return false;
    m_rows[static_cast<size_t>(index.row())]->texts[static_cast<size_t>(index.column())] = value.toString();
    emit dataChanged(index, index, {Qt::EditRole});
    return true;
}

QVariant InformationTableView::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumns)
        return {};
    return QString::fromUtf16(kHeaders[section]);
}

Qt::ItemFlags InformationTableView::flags(const QModelIndex &index) const
{
    // A valid cell leaves out ItemIsEditable, which is why the operator cannot edit any cell.
    if (!index.isValid())
        return QAbstractTableModel::flags(index);
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

void InformationTableView::appendRow(InformationRow *row)
{
    // The row is added inside a reset rather than a row insertion, so attached views re-read the
    // whole model for each appended row.
    beginResetModel();
    m_rows.emplace_back(row);
    endResetModel();
}

void InformationTableView::resetRows(int rows)
{
    beginResetModel();
    m_rows.clear();
    // A negative count reserves nothing and adds no rows, leaving an empty table.
    m_rows.reserve(static_cast<size_t>(std::max(0, rows)));
    for (int i = 0; i < rows; ++i)
        m_rows.push_back(std::make_unique<InformationRow>());
    endResetModel();
}

QString InformationTableView::text(int row, int column) const
{
    if (row < 0 || row >= rowCount() || column < 0 || column >= kColumns)
        return {};
    return m_rows[static_cast<size_t>(row)]->texts[static_cast<size_t>(column)];
}

void setTableCellText(QTableView *view, int row, int column, const QString &text)
{
    // A null view, or a view without a model, writes nothing.
    QAbstractItemModel *model = view ? view->model() : nullptr;
    // The column is checked against the model's own count, which is five for this model.
    if (!model || row < 0 || column < 0 || column >= model->columnCount())
        return;
    // Only this model grows. For example, writing row 10 into a three-row table appends rows 3 to
    // 10, one reset each. Any other model receives an out-of-range index, which is invalid, so
    // nothing is written.
    if (auto *table = qobject_cast<InformationTableView *>(model)) {
        while (table->rowCount() <= row)
            table->appendRow(new InformationRow);
    }
    const QModelIndex index = model->index(row, column);
    if (index.isValid())
        model->setData(index, text, Qt::EditRole);
}
