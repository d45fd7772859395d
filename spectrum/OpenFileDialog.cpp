#include "spectrum/OpenFileDialog.h"
#include "ui_OpenFileDialog.h"

#include "mainwindow/MainWindowServices.h"
#include "spectrum/SpectrumFiles.h"
#include "widgets/ModalUi.h"

#include <QButtonGroup>
#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QHeaderView>
#include <QPushButton>

#include <algorithm>
#include <set>

OpenFileDialog::OpenFileDialog(MainWindowServices *mainWindow, int measureType, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::OpenFileDialog)
    , mainWindow(mainWindow)
    , measureType(measureType)
{
    ui->setupUi(this);

    typeButtons = new QButtonGroup(this);
    typeButtons->setExclusive(true);
    const QList<QRadioButton *> radios = {ui->radioButtonScope,        ui->radioButtonScopeDark,
                                          ui->radioButtonAbsorbance,   ui->radioButtonTransmission,
                                          ui->radioButtonReflectance,  ui->radioButtonOpticalPower};
    for (int id = 0; id < radios.size(); ++id) {
        typeButtons->addButton(radios[id], id);
        radios[id]->setChecked(id == measureType);
        radios[id]->setEnabled(id == measureType);
    }
    connect(typeButtons, &QButtonGroup::idClicked, this, [this](int id) {
        const bool checked = typeButtons->button(id)->isChecked();
        qDebug().noquote() << QString::asprintf(checked ? " button:%d checked" : " button:%d unchecked", id);
        listFolder();
    });

    ui->buttonBox->button(QDialogButtonBox::Ok)->setText(QStringLiteral("打开"));
    ui->buttonBox->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));

    if (mainWindow && !mainWindow->currentExperimentPath().isEmpty())
        ui->lineEditFilePath->setText(mainWindow->currentExperimentPath() + QStringLiteral("/data"));

    QTableWidget *table = ui->tableWidgetFilteredFiles;
    table->setColumnCount(1);
    table->horizontalHeader()->hide();
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setShowGrid(false);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setStyleSheet(QStringLiteral(
        "QTableWidget::item#tableWidgetFilteredFiles {border:0px solid rgb(0,0,255);}"
        "QTableWidget::item::selected#tableWidgetFilteredFiles {background-color:blue;}"));
    connect(table, &QTableWidget::cellClicked, this, &OpenFileDialog::previewFile);
    listFolder();
    table->installEventFilter(this);

    ui->tabWidget->setStyleSheet(QStringLiteral("QTabWidget#tabWidget QTabBar::tab:disabled {width: 0; color: transparent;}"));
    ui->tabWidget->setTabEnabled(ui->tabWidget->indexOf(ui->tabDateTime), false);
    ui->tabWidget->setTabVisible(ui->tabWidget->indexOf(ui->tabDateTime), false);

    ui->label_3->hide();
    ui->lineEditMeasureMode->hide();

    QCustomPlot *plot = ui->widgetPlot;
    plot->xAxis->setRange(0, 2048);
    plot->yAxis->setRange(0, 200000);
    plot->setSelectionRectMode(QCP::srmZoom);
    plot->selectionRect()->setPen(QPen(QBrush(Qt::black), 1, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin));
    plot->selectionRect()->setBrush(QColor(0, 0, 100, 50));
    plot->addGraph()->setPen(QPen(QColor(255, 0, 0, 255)));
}

OpenFileDialog::~OpenFileDialog()
{
    delete ui;
}

QString OpenFileDialog::nameFilter(int measureType)
{
    static const char *const filters[] = {"*.sc", "*.scd", "*.abs", "*.trm", "*.rfl", "*.pow"};
    return measureType >= 0 && measureType < 6 ? QString::fromLatin1(filters[measureType]) : QString();
}

QString OpenFileDialog::typeText(int measureType)
{
    static const char *const texts[] = {"Scope", "ScopeDark", "Absorbance", "Transmission", "Reflectance", "Power"};
    return measureType >= 0 && measureType < 6 ? QString::fromLatin1(texts[measureType]) : QString();
}

QString OpenFileDialog::folder() const
{
    return ui->lineEditFilePath->text();
}

QStringList OpenFileDialog::listSpectrumFiles(const QString &folder)
{
    QDir dir(folder);
    dir.setNameFilters({nameFilter(measureType)});
    QStringList names;
    for (const QString &name : dir.entryList()) {
        names.append(name);
        ui->labelFilteredFiles->setText(QStringLiteral("%1 filtered files").arg(names.size()));
    }
    return names;
}

void OpenFileDialog::showFileList(const QStringList &names)
{
    QTableWidget *table = ui->tableWidgetFilteredFiles;
    table->setRowCount(0);
    for (const QString &name : names) {
        const int row = table->rowCount();
        table->insertRow(row);
        table->setItem(row, 0, new QTableWidgetItem(name));
    }
}

void OpenFileDialog::listFolder()
{
    showFileList(listSpectrumFiles(folder()));
}

void OpenFileDialog::on_pushButtonFilePathBrowse_clicked()
{
    const QString chosen = ModalUi::getExistingDirectory(this, QStringLiteral("选择文件夹"), folder());
    if (chosen.isEmpty())
        return;
    ui->lineEditFilePath->setText(chosen);
    listFolder();
}

void OpenFileDialog::previewFile(int row, int column)
{
    QTableWidgetItem *item = ui->tableWidgetFilteredFiles->item(row, column);
    if (!item)
        return;
    ui->lineEditFilteredSelectedFile->setText(item->text());

    QFile file(QDir(folder()).filePath(item->text()));
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "open file error";
        return;
    }
    const SpectrumFiles::Preview preview = SpectrumFiles::readPreview(file.readAll());
    if (preview.hasSerial)
        ui->lineEditSpectrumSelect->setText(preview.serial);
    if (preview.hasTimeStamp)
        ui->lineEditDateTime->setText(preview.timeStamp);
    ui->lineEditMeasureMode->setText(typeText(measureType));
    showPreview(preview.x, preview.y);
}

void OpenFileDialog::showPreview(QList<double> x, QList<double> y)
{
    QCustomPlot *plot = ui->widgetPlot;
    // A file without points keeps the axes as they are.
    if (!x.isEmpty() && !y.isEmpty()) {
        const auto [xMin, xMax] = std::minmax_element(x.cbegin(), x.cend());
        const auto [yMin, yMax] = std::minmax_element(y.cbegin(), y.cend());
        plot->xAxis->setRange(*xMin, *xMax);
        plot->yAxis->setRange(*yMin, *yMax);
    }
    plot->graph(0)->setData(QVector<double>(x), QVector<double>(y));
    plot->replot();
}

void OpenFileDialog::on_buttonBox_accepted()
{
    std::set<int> rows;
    for (const QTableWidgetItem *item : ui->tableWidgetFilteredFiles->selectedItems())
        rows.insert(item->row());

    QMap<QString, QMap<double, double>> result;
    const QDir dir(folder());
    for (const int row : rows) {
        const QTableWidgetItem *item = ui->tableWidgetFilteredFiles->item(row, 0);
        if (!item)
            continue;
        const QString name = item->text();
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            qDebug() << "open file error";
            continue;
        }
        result.insert(name, SpectrumFiles::readPoints(file.readAll()));
    }
    if (!result.isEmpty())
        emit openedFile(result);
}

bool OpenFileDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->tableWidgetFilteredFiles && event->type() == QEvent::MouseButtonPress) {
        qDebug() << "mouse event";
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
