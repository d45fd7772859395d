/*
 * Fills a one-column, read-only table with the given names and lets the operator select one row.
 * OK sends that row's text through selectedGraph and accepts; Cancel rejects and sends nothing.
 */
#include "dialogs/GraphListForm.h"

#include "ui_GraphListForm.h"

#include <QHeaderView>
#include <QTableWidgetItem>

GraphListForm::GraphListForm(const QStringList &names, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::GraphListForm)
{
    ui->setupUi(this);
    QTableWidget *table = ui->tableWidgetGraphList;
    table->setColumnCount(1);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->horizontalHeader()->setVisible(false);
    table->verticalHeader()->setVisible(false);
    // Rows are at least 30 pixels high and grow to fit their text.
    table->verticalHeader()->setDefaultSectionSize(30);
    table->verticalHeader()->setMinimumSectionSize(30);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setShowGrid(true);
    table->setFocusPolicy(Qt::NoFocus);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);

    table->setRowCount(names.size());
    for (int row = 0; row < names.size(); ++row)
        table->setItem(row, 0, new QTableWidgetItem(names.at(row)));
    // A single name is preselected so OK works at once; with several names, or none, nothing
    // starts selected.
    if (names.size() == 1)
        table->selectRow(0);
}

GraphListForm::~GraphListForm()
{
    delete ui;
}

void GraphListForm::on_toolButtonGraphSelectedOK_clicked()
{
    const QList<QTableWidgetItem *> items = ui->tableWidgetGraphList->selectedItems();
    // One column and whole-row selection give exactly one item for a chosen row. With an empty
    // list, OK can never get past this check.
    if (items.size() != 1)
        return; // nothing chosen yet: the dialog stays open
    emit selectedGraph(items.first()->text());
    accept();
}

void GraphListForm::on_toolButtonGraphSelectedCancel_clicked()
{
    reject();
}
