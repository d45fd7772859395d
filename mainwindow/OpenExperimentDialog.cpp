/*
 * Shows every experiment listed in sys.conf as a table row with a number, name, state radio and
 * path, and reports the one the operator picks. The constructor builds the columns, then reads the
 * list once through ExperimentStore and adds one row per entry. Each row's radio joins one
 * exclusive group; when the list is complete, a click records that row's name. OK emits the
 * recorded name, empty when nothing was clicked, and accepts; Cancel rejects.
 */
#include "mainwindow/OpenExperimentDialog.h"
#include "ui_OpenExperimentDialog.h"

#include "app/AppPaths.h"
#include "mainwindow/ExperimentStore.h"
#include "mainwindow/NewExperimentDialog.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QRadioButton>

namespace {

// Column positions shared by the header setup, row filling and the click lookup.
enum Column { ColumnNumber = 0, ColumnName = 1, ColumnState = 2, ColumnPath = 3 };

QTableWidgetItem *cell(const QString &text, Qt::Alignment alignment)
{
    auto *item = new QTableWidgetItem(text);
    item->setTextAlignment(alignment);
    return item;
}

} // namespace

OpenExperimentDialog::OpenExperimentDialog(QWidget *parent, const QString &sysConfPath)
    : QDialog(parent)
    , ui(new Ui::OpenExperimentDialog)
{
    ui->setupUi(this);
    setupTable();
    fillTable(sysConfPath.isEmpty() ? appPaths().configFilePath(QStringLiteral("sys.conf")) : sysConfPath);
    centreOnFirstScreen(this);
}

OpenExperimentDialog::~OpenExperimentDialog()
{
    delete ui;
}

void OpenExperimentDialog::setupTable()
{
    QTableWidget *table = ui->tableWidget;
    table->setColumnCount(4);
    table->setHorizontalHeaderLabels(
        {QStringLiteral("序号"), QStringLiteral("名称"), QStringLiteral("状态"), QStringLiteral("路径")});
    QHeaderView *header = table->horizontalHeader();
    header->setVisible(true);
    header->setMinimumHeight(40);
    header->setDefaultAlignment(Qt::AlignCenter);
    header->setStretchLastSection(true);
    header->setStyleSheet(QStringLiteral(
        "QTableWidget:QHeaderView::section#tableWidget{border:0px solid rgb(218, 222, 226);"
        "background-color: rgb(204, 217, 230);font: 11pt '微软雅黑'}"));
    header->setSectionResizeMode(ColumnNumber, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(ColumnName, QHeaderView::Fixed);
    table->setColumnWidth(ColumnName, 200);
    header->setSectionResizeMode(ColumnState, QHeaderView::Fixed);
    header->setSectionResizeMode(ColumnPath, QHeaderView::Stretch);
    table->verticalHeader()->setVisible(false);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
}

void OpenExperimentDialog::appendRow(const QString &name, const QString &path, bool current)
{
    QTableWidget *table = ui->tableWidget;
    const int row = table->rowCount();
    table->insertRow(row);
    // Row numbers start at 1: the first row inserted is index 0 and shows "1".
    table->setItem(row, ColumnNumber, cell(QString::number(row + 1), Qt::AlignCenter));
    table->setItem(row, ColumnName, cell(name, Qt::AlignCenter));
    table->setItem(row, ColumnPath, cell(path, Qt::AlignLeft | Qt::AlignVCenter));

    // The radio sits centred in a holder widget that becomes the cell widget; onRadioClicked finds
    // the row by comparing this holder.
    auto *holder = new QWidget(table);
    auto *layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setAlignment(Qt::AlignCenter);
    auto *radio = new QRadioButton(current ? QStringLiteral("使用中") : QStringLiteral("未使用"), holder);
    radio->setObjectName(name);
    radio->setChecked(current);
    layout->addWidget(radio);
    // The group is exclusive, so checking one radio unchecks the others; the current experiment's
    // row starts checked.
    m_group->addButton(radio);
    table->setCellWidget(row, ColumnState, holder);
}

void OpenExperimentDialog::fillTable(const QString &sysConfPath)
{
    // Built before any row, because appendRow adds each radio to it.
    m_group = new QButtonGroup(this);
    m_group->setExclusive(true);
    const ExperimentStore::Listing listing = ExperimentStore(sysConfPath).list();
    m_loadProblem = listing.problem;
    for (const ExperimentStore::Row &row : listing.rows)
        appendRow(row.name, row.path, row.current);
    // Only a complete list can be picked from.
    if (listing.complete)
        connect(m_group, &QButtonGroup::buttonClicked, this, &OpenExperimentDialog::onRadioClicked);
}

// Finds the row whose state cell is the clicked button's holder and takes the name from the name
// cell. A button with no parent, or one not found in the table, leaves the selection unchanged.
void OpenExperimentDialog::onRadioClicked(QAbstractButton *button)
{
    // The row whose state cell holds the clicked button.
    QWidget *holder = button ? button->parentWidget() : nullptr;
    QTableWidget *table = ui->tableWidget;
    for (int row = 0; holder && row < table->rowCount(); ++row) {
        if (table->cellWidget(row, ColumnState) == holder) {
            m_selectedName = table->item(row, ColumnName)->text();
            return;
        }
    }
}

void OpenExperimentDialog::on_pushButtonOK_clicked()
{
    // The name is set only by a click: a current row that starts checked but is never clicked
    // gives an empty name.
    emit experimentProjectChanged(m_selectedName);
    accept();
}

void OpenExperimentDialog::on_pushButtonCancel_clicked()
{
    reject();
}
