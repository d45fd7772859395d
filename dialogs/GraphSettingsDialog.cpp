/*
 * Shows one table row per curve, with a colour button, a visibility box, a line-width box and, for
 * rows built by setCurves, a remove button. Each row's widgets carry the curve's name as their
 * object name. Rows from addCurve report through lambdas that capture the curve record; rows from
 * setCurves report through shared slots that read the name from sender(). Either way the dialog
 * only restyles its own widgets and emits the curve name with the new value. Removing rows, one at
 * a time or by close-all, emits removeChanged once per removed row.
 */
#include "dialogs/GraphSettingsDialog.h"

#include "ui_GraphSettingsDialog.h"

#include "widgets/ModalUi.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidgetItem>

namespace {
// ChannelColumn holds a text item; the other columns hold cell widgets.
enum Column { ChannelColumn = 0, ColorColumn = 1, VisibleColumn = 2, WidthColumn = 3, RemoveColumn = 4 };

// Rows from the fifth on go with "close all"; the first four stay.
constexpr int kRowsKeptByCloseAll = 4;

QString colorSheet(const QString &name, const QColor &color)
{
    // The selector is the widget's object name, so the rule colours only that button. Name "c1"
    // with red (255,0,0) gives "QPushButton#c1 {background-color: rgb(255,0,0);}".
    return QStringLiteral("QPushButton#%1 {background-color: rgb(%2,%3,%4);}")
        .arg(name)
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue());
}

QString timeStamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}

QWidget *rowContainer()
{
    // No parent here; setCellWidget later hands the container to the table.
    auto *container = new QWidget();
    auto *layout = new QHBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return container;
}
} // namespace

struct GraphSettingsDialog::RowWidgets
{
    QPushButton *colorButton = nullptr;
    QCheckBox *visibleBox = nullptr;
    QSpinBox *widthSpin = nullptr;
};

GraphSettingsDialog::GraphSettingsDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::GraphSettingsDialog)
{
    // Registers CurveInfo under that name with Qt's meta-type system, which the type needs to
    // travel through queued connections or a QVariant.
    qRegisterMetaType<CurveInfo>("CurveInfo");
    ui->setupUi(this);
    setFixedWidth(500);

    QTableWidget *table = ui->tableWidgetGraphSettings;
    table->setColumnCount(5);
    QHeaderView *horizontal = table->horizontalHeader();
    // The channel column fits its text, the three widget columns are fixed at 100 pixels and the
    // remove column takes the rest.
    horizontal->setSectionResizeMode(ChannelColumn, QHeaderView::ResizeToContents);
    for (int column : {ColorColumn, VisibleColumn, WidthColumn}) {
        horizontal->setSectionResizeMode(column, QHeaderView::Fixed);
        horizontal->resizeSection(column, 100);
    }
    horizontal->setSectionResizeMode(RemoveColumn, QHeaderView::Stretch);
    horizontal->setVisible(false);
    table->verticalHeader()->setVisible(false);
    table->verticalHeader()->setDefaultSectionSize(30);
    table->verticalHeader()->setMinimumSectionSize(30);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setShowGrid(false);
    table->setFocusPolicy(Qt::NoFocus);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setStyleSheet(QStringLiteral(
        "QTableWidget::item#tableWidgetGraphSettings {color:rgb(8,88,184);border:0px solid rgb(255,0,0);"
        "border-bottom:1px solid rgb(8,88,184);}"));
}

GraphSettingsDialog::~GraphSettingsDialog()
{
    delete ui;
}

GraphSettingsDialog::RowWidgets GraphSettingsDialog::appendRow(const tagCurveInfo &curve, const QString &channelText)
{
    QTableWidget *table = ui->tableWidgetGraphSettings;
    const int row = table->rowCount();
    // Always appends after the existing rows; nothing is cleared first.
    table->insertRow(row);
    table->setItem(row, ChannelColumn, new QTableWidgetItem(channelText));

    RowWidgets w;
    // Made without a parent; the table owns them once they are handed over.
    // Values go in before any signal is connected, so building emits nothing.
    w.colorButton = new QPushButton();
    // The object name is how colorClicked, visibleClicked, widthClicked and removeClicked identify
    // the curve.
    w.colorButton->setObjectName(curve.name);
    w.colorButton->setFixedWidth(80);
    w.colorButton->setStyleSheet(colorSheet(curve.name, curve.color));
    table->setCellWidget(row, ColorColumn, w.colorButton);

    w.visibleBox = new QCheckBox(QStringLiteral("可见性"));
    w.visibleBox->setObjectName(curve.name);
    w.visibleBox->setChecked(curve.visible);
    table->setCellWidget(row, VisibleColumn, w.visibleBox);

    QWidget *widthCell = rowContainer();
    widthCell->layout()->addWidget(new QLabel(QStringLiteral("线宽:")));
    w.widthSpin = new QSpinBox();
    w.widthSpin->setObjectName(curve.name);
    // With a minimum of 1 and QSpinBox's default maximum of 99, a stored width of 0 shows as 1 and
    // 150 shows as 99. No signal is connected yet, so the corrected value is not emitted.
    w.widthSpin->setMinimum(1);
    w.widthSpin->setSingleStep(1);
    w.widthSpin->setValue(curve.width);
    widthCell->layout()->addWidget(w.widthSpin);
    table->setCellWidget(row, WidthColumn, widthCell);
    return w;
}

void GraphSettingsDialog::addCurve(tagCurveInfo curve)
{
    // Rows built here get no remove button, and their remove column stays empty.
    const RowWidgets w = appendRow(curve, QStringLiteral("通道: ") + curve.channel);
    // The record is kept as given: the colour chooser of this row always
    // starts from the colour the row was added with.
    QPushButton *button = w.colorButton;
    // Capturing the button and the curve by value ties each handler to its own row without looking
    // up sender().
    connect(button, &QPushButton::clicked, this,
            [this, button, curve] { chooseColor(button, curve.name, curve.color); });
    connect(w.visibleBox, &QCheckBox::clicked, this,
            [this, curve](bool checked) { emit visibleChanged(curve.name, checked); });
    connect(w.widthSpin, &QSpinBox::valueChanged, this,
            [this, curve](int value) { emit widthChanged(curve.name, value); });
}

void GraphSettingsDialog::setCurves(QMap<QString, tagCurveInfo> curves)
{
    QString removeSheet;
    QFile sheet(QStringLiteral(":/stylesheet/buttonsheet.qss"));
    // If the resource cannot be read, the remove buttons keep the default look.
    if (sheet.open(QIODevice::ReadOnly))
        removeSheet = QString::fromUtf8(sheet.readAll());

    QTableWidget *table = ui->tableWidgetGraphSettings;
    // QMap iterates in key order, so the new rows appear sorted by key, after any rows already
    // present.
    for (auto it = curves.cbegin(); it != curves.cend(); ++it) {
        const tagCurveInfo &curve = it.value();
        const RowWidgets w = appendRow(curve, QStringLiteral("通道:") + curve.channel);
        const int row = table->rowCount() - 1;

        QWidget *removeCell = rowContainer();
        auto *removeButton = new QPushButton(QStringLiteral("移除"));
        removeButton->setObjectName(curve.name);
        removeButton->setFixedWidth(80);
        removeButton->setStyleSheet(removeSheet);
        removeCell->layout()->addWidget(removeButton);
        table->setCellWidget(row, RemoveColumn, removeCell);

        connect(w.colorButton, &QPushButton::clicked, this, &GraphSettingsDialog::colorClicked);
        connect(w.visibleBox, &QCheckBox::clicked, this, &GraphSettingsDialog::visibleClicked);
        connect(w.widthSpin, &QSpinBox::valueChanged, this, &GraphSettingsDialog::widthClicked);
        connect(removeButton, &QPushButton::clicked, this, &GraphSettingsDialog::removeClicked);
    }
    // Widens the dialog to make room for the remove column; an empty map leaves the width
    // unchanged.
    if (!curves.isEmpty())
        setFixedWidth(750);
}

void GraphSettingsDialog::chooseColor(QPushButton *button, const QString &name, const QColor &start)
{
    const QColor chosen = ModalUi::getColor(this, start, QStringLiteral("颜色选择"));
    // An invalid colour leaves the button and the curve as they were, and nothing is emitted.
    if (!chosen.isValid())
        return;
    const QString sheet = colorSheet(name, chosen);
    qDebug("[%s] 修改曲线颜色:%s", qUtf8Printable(timeStamp()), qUtf8Printable(sheet));
    button->setStyleSheet(sheet);
    emit colorChanged(name, chosen);
}

void GraphSettingsDialog::colorClicked()
{
    auto *button = qobject_cast<QPushButton *>(sender());
    if (!button)
        return;
    // For setCurves rows the chooser opens on white, since those rows keep no colour of their own.
    chooseColor(button, button->objectName(), QColor(Qt::white));
}

void GraphSettingsDialog::visibleClicked(bool visible)
{
    // sender() is null when the slot is called directly rather than through a signal, and then
    // nothing is emitted.
    if (QObject *from = sender())
        emit visibleChanged(from->objectName(), visible);
}

void GraphSettingsDialog::widthClicked(int width)
{
    if (QObject *from = sender())
        emit widthChanged(from->objectName(), width);
}

void GraphSettingsDialog::removeClicked()
{
    auto *button = qobject_cast<QPushButton *>(sender());
    if (!button)
        return;
    const QString name = button->objectName();
    QTableWidget *table = ui->tableWidgetGraphSettings;
    // Find the row by the cell that holds the button's container; this does
    // not depend on where the view has laid the row out.
    QWidget *container = button->parentWidget();
    for (int row = 0; row < table->rowCount(); ++row) {
        // The button's parent is the container from rowContainer, because adding the button to
        // that layout reparented it.
        if (container && table->cellWidget(row, RemoveColumn) == container) {
            table->removeRow(row);
            break;
        }
    }
    // The name is emitted whether or not a matching row was found.
    emit removeChanged(name);
}

void GraphSettingsDialog::on_toolButtonCloseAllGraph_clicked()
{
    QTableWidget *table = ui->tableWidgetGraphSettings;
    const int rows = table->rowCount();
    qDebug("[%s] 图例曲线个数:%d", qUtf8Printable(timeStamp()), rows);
    // With four rows or fewer, nothing is removed and nothing is emitted.
    if (rows <= kRowsKeptByCloseAll)
        return;
    // Each removal moves the next row up to index 4, so the same index is read every time. With 7
    // rows the loop runs 3 times and removes the rows that started at 4, 5 and 6, emitting their
    // names in that order.
    for (int i = 0; i < rows - kRowsKeptByCloseAll; ++i) {
        QWidget *colorButton = table->cellWidget(kRowsKeptByCloseAll, ColorColumn);
        // A row without a colour widget sends an empty name.
        const QString name = colorButton ? colorButton->objectName() : QString();
        table->removeRow(kRowsKeptByCloseAll);
        emit removeChanged(name);
    }
}
