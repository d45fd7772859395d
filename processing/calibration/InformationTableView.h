#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QString>

#include <array>
#include <memory>
#include <vector>

class QTableView;

// One row of the calibration detail table: five texts, one per column.
struct InformationRow {
    std::array<QString, 5> texts;
};

// The model behind both calibration pages' five-column tables (wavelength,
// dark, lamp counts, lamp value, coefficient). It holds texts only; the
// pages format every number before writing it through setTableCellText.
// Cells are never editable by the operator.
class InformationTableView : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int kColumns = 5;

    explicit InformationTableView(QObject *parent = nullptr);
    ~InformationTableView() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Only the edit role stores: the value as text, then dataChanged for the
    // one cell with the edit role.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Takes ownership of the row and appends it inside a model reset.
    void appendRow(InformationRow *row);

    // Makes the table `rows` empty rows, inside one model reset. A page that
    // shows a whole map starts from here, so no row of an earlier, longer
    // map is left behind (and exported with the new one).
    void resetRows(int rows);

    // The text of a cell; empty outside the table.
    QString text(int row, int column) const;

private:
    std::vector<std::unique_ptr<InformationRow>> m_rows;
};

// Writes one cell of a page's table as text, appending empty rows (each in
// its own model reset) until the row exists. Nothing happens without a
// model or for a column outside the five.
void setTableCellText(QTableView *view, int row, int column, const QString &text);
