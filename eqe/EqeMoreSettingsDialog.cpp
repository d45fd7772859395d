// The More-settings dialog of the EQE page: the variable integration time.

#include "eqe/EqeMoreSettingsDialog.h"

#include "eqe/EqeIntegrationRows.h"
#include "eqe/SpectrumEQEForm.h"

#include "mainwindow/MainWindowServices.h"
#include "widgets/ModalUi.h"

#include <QAbstractItemView>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The selector names the table's object name, so only this table is styled.
const char kTableSheet[] =
    "QTableWidget#EqeVariableIntegrationTable{background:#FFFFFF;border:1px solid #D8E0E8;gridline-color:#E8EDF2;}"
    "QTableWidget#EqeVariableIntegrationTable::item{padding:2px 6px;}"
    "QTableWidget#EqeVariableIntegrationTable::item:selected{background:#EAF2F8;color:#1F2937;border:none;}"
    "QTableWidget#EqeVariableIntegrationTable::item:focus{background:#EFF6FB;border:1px solid #4D8FC4;}";

// A missing item reads as an empty cell, which the row check skips.
QString cellText(const QTableWidget *table, int row, int column)
{
    const QTableWidgetItem *item = table->item(row, column);
    return item ? item->text() : QString();
}

QList<EqeIntegrationRowText> tableRows(const QTableWidget *table)
{
    QList<EqeIntegrationRowText> rows;
    for (int row = 0; row < table->rowCount(); ++row)
        rows.append({cellText(table, row, 0), cellText(table, row, 1), cellText(table, row, 2)});
    return rows;
}

// The table takes ownership of the new items.
void appendRow(QTableWidget *table, const EqeIntegrationRowText &text)
{
    const int row = table->rowCount();
    table->insertRow(row);
    table->setItem(row, 0, new QTableWidgetItem(text.start));
    table->setItem(row, 1, new QTableWidgetItem(text.end));
    table->setItem(row, 2, new QTableWidgetItem(text.timeMs));
}

} // namespace

void addIntegrationRangeRow(QTableWidget *table, double sweepStart, double sweepEnd, double sweepStep,
                            double defaultIntegrationTimeMs)
{
    if (!table)
        return;
    appendRow(table, nextEqeIntegrationRow(tableRows(table), sweepStart, sweepEnd, sweepStep,
                                           defaultIntegrationTimeMs));
    // The new row's end is left empty, so the editor opens on that column right away.
    const int row = table->rowCount() - 1;
    table->setCurrentCell(row, 1);
    table->editItem(table->item(row, 1));
}

void removeCurrentIntegrationRangeRow(QTableWidget *table)
{
    // Nothing is removed when no cell is current.
    if (table && table->currentRow() >= 0)
        table->removeRow(table->currentRow());
}

void SpectrumEQEForm::showMoreSettingsDialog()
{
    // The source fields are read in first, so the sweep span and step reflect what is typed on the
    // page now. The default time is the active device's integration time, or 10 ms without one.
    readSourceFieldsIntoSettings();
    const EqeSourceBlock block = m_sweepSettings.activeSource();
    const double sweepStart = block.start;
    const double sweepEnd = block.end;
    const double sweepStep = block.step;
    double defaultTimeMs = 10.0;
    if (m_mainWindow) {
        if (const SpectrumCommon::device_info *active = m_mainWindow->activeDeviceInfo())
            defaultTimeMs = active->integration_time;
    }
    const EqeSweepSpan span = eqeSweepSpan(sweepStart, sweepEnd);

    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("EqeMoreSettingsDialog"));
    dialog.setWindowTitle(QStringLiteral("更多设置"));
    dialog.setWindowFlags(dialog.windowFlags() & ~Qt::WindowContextHelpButtonHint);
    dialog.setMinimumWidth(560);
    auto *layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(10);

    auto *group = new QGroupBox(QStringLiteral("变积分时间"), &dialog);
    group->setCheckable(true);
    // The checkbox starts from the stored flag, which is only written back when OK passes the
    // check.
    group->setChecked(m_variableIntegrationEnabled);
    auto *groupLayout = new QVBoxLayout(group);
    groupLayout->setContentsMargins(10, 10, 10, 10);
    groupLayout->setSpacing(8);

    auto *description = new QLabel(
        QStringLiteral("当测试步长(电压/电流设定值)进入某一行区间时，自动切换到该区间指定的积分时间采集光谱，"
                       "避免原始光谱饱和；区间之外使用原积分时间。是否饱和由用户经验判断。"),
        group);
    description->setWordWrap(true);
    groupLayout->addWidget(description);
    // A reverse sweep shows its range from the lower to the higher setpoint,
    // the way the rows are checked.
    auto *rule = new QLabel(QStringLiteral("规则：区间数值不得超出EQE设置范围[%1, %2]；下一行起始值不得低于上一行终止值；"
                                           "点击「添加」自动按上一行终止值+步长填入起始值。")
                                .arg(eqeRowNumberText(span.low), eqeRowNumberText(span.high)),
                            group);
    rule->setObjectName(QStringLiteral("EqeVarIntegrationHint"));
    rule->setWordWrap(true);
    groupLayout->addWidget(rule);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    auto *add = new QToolButton(group);
    add->setText(QStringLiteral("添加"));
    add->setFixedSize(84, 30);
    auto *remove = new QToolButton(group);
    remove->setText(QStringLiteral("删除选中"));
    remove->setFixedSize(96, 30);
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addStretch();
    groupLayout->addLayout(buttons);

    auto *table = new QTableWidget(0, 3, group);
    table->setObjectName(QStringLiteral("EqeVariableIntegrationTable"));
    // The headers name current in mA, otherwise voltage.
    const QString quantity = eqeSourceModeTexts(runSourceMode()).unit == QLatin1String("mA")
                                 ? QStringLiteral("电流(mA)")
                                 : QStringLiteral("电压(V)");
    table->setHorizontalHeaderLabels({QStringLiteral("起始%1").arg(quantity), QStringLiteral("终止%1").arg(quantity),
                                      QStringLiteral("积分时间(ms)")});
    table->verticalHeader()->hide();
    table->setSelectionBehavior(QAbstractItemView::SelectItems);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked
                           | QAbstractItemView::EditKeyPressed);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->setMinimumHeight(180);
    table->setStyleSheet(QString::fromLatin1(kTableSheet));
    // The stored ranges are shown in 12-digit form and are checked again on OK like freshly typed
    // rows.
    for (const EqeIntegrationRange &range : std::as_const(m_integrationRanges))
        appendRow(table, {eqeRowNumberText(range.start), eqeRowNumberText(range.end),
                          eqeRowNumberText(range.integrationTimeMs)});
    groupLayout->addWidget(table);
    layout->addWidget(group);

    auto *box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    box->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确 定"));
    box->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取 消"));
    layout->addWidget(box);

    // The sweep values and default time are copied when the dialog opens, so edits to the page
    // meanwhile are not seen.
    connect(add, &QToolButton::clicked, table, [=] {
        addIntegrationRangeRow(table, sweepStart, sweepEnd, sweepStep, defaultTimeMs);
    });
    connect(remove, &QToolButton::clicked, table, [table] { removeCurrentIntegrationRangeRow(table); });
    // OK does not close the dialog directly. acceptIntegrationRanges accepts it only when the rows
    // pass, so a refusal keeps the operator's edits open.
    connect(box, &QDialogButtonBox::accepted, &dialog, [&, group, table] {
        acceptIntegrationRanges(&dialog, group, table, sweepStart, sweepEnd);
    });
    connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // The dialog lives on the stack, and its child widgets and connections go with it when exec
    // returns.
    dialog.exec();
}

void SpectrumEQEForm::acceptIntegrationRanges(QDialog *dialog, QGroupBox *group, QTableWidget *table,
                                              double sweepStart, double sweepEnd)
{
    // The rows are checked even when the group is unchecked, so an invalid table blocks saving the
    // disabled state too.
    const EqeIntegrationRowsCheck check = checkEqeIntegrationRows(tableRows(table), sweepStart, sweepEnd);
    if (!check.ok) {
        ModalUi::warning(dialog, QStringLiteral("更多设置"), check.message);
        return;
    }
    // On success the stored ranges are replaced as a whole, in table order.
    m_integrationRanges = check.ranges;
    m_variableIntegrationEnabled = group->isChecked();
    dialog->accept();
}
