/*
 * Lists the files of one display type in a folder, previews a clicked file and reads the selected
 * files, then hands their points to the caller. Every file read runs on the global thread pool
 * behind a QFutureWatcher. pendingReads counts the reads still open, cancelReads tells workers the
 * dialog is gone, and a per-click cancelPreview flag plus previewRequest drop stale previews. done
 * and finishIfDone keep an accepted, delete-on-close dialog alive until its last read has
 * reported.
 */
#include "spectrum/OpenFileDialog.h"
#include "ui_OpenFileDialog.h"

#include "mainwindow/MainWindowServices.h"
#include "spectrum/SpectrumFiles.h"
#include "widgets/ModalUi.h"

#include <QButtonGroup>
#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QFutureWatcher>
#include <QHeaderView>
#include <QPushButton>
#include <QThreadPool>
#include <QtConcurrent>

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
    // Button ids follow the display-type numbering, so the radio at index id is the type id. Only
    // the page's own type is checked and enabled; the others stay visible but cannot be chosen.
    for (int id = 0; id < radios.size(); ++id) {
        typeButtons->addButton(radios[id], id);
        radios[id]->setChecked(id == measureType);
        radios[id]->setEnabled(id == measureType);
    }
    // Any click re-lists the folder with the current filter.
    connect(typeButtons, &QButtonGroup::idClicked, this, [this](int id) {
        const bool checked = typeButtons->button(id)->isChecked();
        qDebug().noquote() << QString::asprintf(checked ? " button:%d checked" : " button:%d unchecked", id);
        listFolder();
    });

    ui->buttonBox->button(QDialogButtonBox::Ok)->setText(QStringLiteral("打开"));
    ui->buttonBox->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));

    // Without a main window or an open experiment, the field starts empty, which lists the working
    // directory.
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
    // A click on a row starts that file's preview.
    connect(table, &QTableWidget::cellClicked, this, &OpenFileDialog::previewFile);
    listFolder();
    // Installed after the first listing.
    table->installEventFilter(this);

    ui->tabWidget->setStyleSheet(QStringLiteral("QTabWidget#tabWidget QTabBar::tab:disabled {width: 0; color: transparent;}"));
    // The date/time tab is disabled and hidden; the style sheet also shrinks disabled tabs to zero
    // width.
    ui->tabWidget->setTabEnabled(ui->tabWidget->indexOf(ui->tabDateTime), false);
    ui->tabWidget->setTabVisible(ui->tabWidget->indexOf(ui->tabDateTime), false);

    ui->label_3->hide();
    ui->lineEditMeasureMode->hide();

    QCustomPlot *plot = ui->widgetPlot;
    // Default view until a preview sets the ranges from its data.
    plot->xAxis->setRange(0, 2048);
    plot->yAxis->setRange(0, 200000);
    plot->setSelectionRectMode(QCP::srmZoom);
    plot->selectionRect()->setPen(QPen(QBrush(Qt::black), 1, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin));
    plot->selectionRect()->setBrush(QColor(0, 0, 100, 50));
    plot->addGraph()->setPen(QPen(QColor(255, 0, 0, 255)));
    // Why a clicked file shows no curve.
    previewNote = new QCPItemText(plot);
    // Placed in viewport ratios, so the note stays near the middle whatever the axis ranges are.
    previewNote->setClipToAxisRect(false);
    previewNote->position->setType(QCPItemPosition::ptViewportRatio);
    previewNote->position->setCoords(0.5, 0.45);
    previewNote->setTextAlignment(Qt::AlignCenter);
    previewNote->setPositionAlignment(Qt::AlignCenter);
    previewNote->setColor(QColor(170, 0, 0));
    previewNote->setVisible(false);
}

OpenFileDialog::~OpenFileDialog()
{
    // Reads still under way stop at their next check; their results have
    // nowhere to go.
    cancelReads->store(true);
    // Null until the first preview click.
    if (cancelPreview)
        cancelPreview->store(true);
    delete ui;
}

void OpenFileDialog::setExpectedPointCount(int points)
{
    // Negative counts are clamped to 0, which means the reader's own limit.
    expectedPoints = std::max(0, points);
}

bool OpenFileDialog::isReading() const
{
    // Counts preview reads and reads of chosen files together.
    return pendingReads > 0;
}

QString OpenFileDialog::refusalText(const SpectrumFiles::FileRead &read, int maximumPoints) const
{
    using Refusal = SpectrumFiles::FileRead::Refusal;
    switch (read.refusal) {
    case Refusal::TooLarge:
        // Example: a 3,670,016-byte file shows as 3.5 MB. The limit is shown in whole MB by
        // integer division.
        return QStringLiteral("文件过大（%1 MB，上限 %2 MB），未读取")
            .arg(double(read.fileBytes) / (1024.0 * 1024.0), 0, 'f', 1)
            .arg(SpectrumFiles::kMaximumSpectrumFileBytes / (1024 * 1024));
    case Refusal::TooManyPoints:
        // The device wording is used only when the limit in force was the page's wavelength count;
        // the preview always passes the reader's own limit, so it gets the general text.
        if (expectedPoints > 0 && maximumPoints == expectedPoints)
            return QStringLiteral("数据点多于当前设备的 %1 个波长，未读取").arg(expectedPoints);
        return QStringLiteral("数据点超过 %1 个，未读取").arg(maximumPoints);
    case Refusal::None:
        break;
    }
    return {};
}

void OpenFileDialog::showPreviewNote(const QString &text)
{
    // The reason on one line, what became of the file on the next: the
    // plot is narrow.
    QString shown = text;
    // Example: a text "A（x），B" becomes "A（x）" and "B" on two lines.
    shown.replace(QStringLiteral("），"), QStringLiteral("）\n"));
    previewNote->setText(shown);
    // An empty text hides the note.
    previewNote->setVisible(!text.isEmpty());
}

void OpenFileDialog::done(int result)
{
    // Accepted, the chosen files are read after the dialog has closed: a
    // dialog to be deleted on close goes once they are read and handed on.
    if (result == QDialog::Accepted && testAttribute(Qt::WA_DeleteOnClose)) {
        // The attribute is turned off before QDialog::done runs, because closing would otherwise
        // delete the dialog while watchers still point at it; deleteWhenRead takes over that role.
        setAttribute(Qt::WA_DeleteOnClose, false);
        deleteWhenRead = true;
        // Accepted without the button box (nothing to read): goes all the same.
        QMetaObject::invokeMethod(this, [this] { finishIfDone(); }, Qt::QueuedConnection);
    }
    QDialog::done(result);
}

void OpenFileDialog::finishIfDone()
{
    // Both conditions are needed: a dialog that was not accepted keeps its normal lifetime, and an
    // accepted one waits for its last watcher.
    if (deleteWhenRead && pendingReads == 0)
        deleteLater();
}

QString OpenFileDialog::nameFilter(int measureType)
{
    static const char *const filters[] = {"*.sc", "*.scd", "*.abs", "*.trm", "*.rfl", "*.pow"};
    // The index is the display type, in the same order as the radio ids.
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
    // entryList applies the name filter. The label is updated per entry, so after the loop it
    // shows the final count.
    for (const QString &name : dir.entryList()) {
        names.append(name);
        ui->labelFilteredFiles->setText(QStringLiteral("%1 filtered files").arg(names.size()));
    }
    return names;
}

void OpenFileDialog::showFileList(const QStringList &names)
{
    QTableWidget *table = ui->tableWidgetFilteredFiles;
    // Old rows are dropped first, so a re-list never appends to a previous listing.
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
    // Cancelling the folder picker keeps both the folder and the list.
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
    const QString name = item->text();
    ui->lineEditFilteredSelectedFile->setText(name);

    // The latest click wins: an earlier preview still being read stops and
    // is dropped.
    const quint64 request = ++previewRequest;
    const QString path = QDir(folder()).filePath(name);
    // The earlier read's flag is raised so its worker can stop early; its watcher still finishes
    // and decrements pendingReads.
    if (cancelPreview)
        cancelPreview->store(true);
    cancelPreview = std::make_shared<std::atomic_bool>(false);
    // The worker gets its own copies of both shared flags, so they stay valid after cancelPreview
    // is replaced or the dialog is destroyed.
    const std::shared_ptr<std::atomic_bool> cancel = cancelPreview;
    const std::shared_ptr<std::atomic_bool> closing = cancelReads;
    // Incremented before the read starts, so isReading and finishIfDone already see it.
    ++pendingReads;
    auto *watcher = new QFutureWatcher<SpectrumFiles::FileRead>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, request, name] {
        watcher->deleteLater();
        --pendingReads;
        const SpectrumFiles::FileRead read = watcher->result();
        // Results of older clicks are discarded here, but the count and finishIfDone still run for
        // them.
        if (request == previewRequest) {
            // A file that could not be opened and was not refused leaves the previous preview and
            // fields as they are.
            if (!read.opened && read.refusal == SpectrumFiles::FileRead::Refusal::None) {
                qDebug() << "open file error";
            } else if (read.refusal != SpectrumFiles::FileRead::Refusal::None) {
                showPreviewNote(refusalText(read, SpectrumFiles::kMaximumSpectrumFilePoints));
                // A refused file clears the curve, so the note is not shown next to another file's
                // data.
                showPreview({}, {});
            } else {
                showPreviewNote(QString());
                if (read.preview.hasSerial)
                    ui->lineEditSpectrumSelect->setText(read.preview.serial);
                if (read.preview.hasTimeStamp)
                    ui->lineEditDateTime->setText(read.preview.timeStamp);
                ui->lineEditMeasureMode->setText(typeText(measureType));
                showPreview(read.preview.x, read.preview.y);
            }
            // Emitted for refused files too, but not for files that failed to open.
            emit previewDone(name);
        }
        finishIfDone();
    });
    watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [path, cancel, closing] {
        // A dialog already closing skips the read; the empty result then goes down the open-error
        // branch.
        if (closing->load())
            return SpectrumFiles::FileRead();
        return SpectrumFiles::readPreviewFile(path, SpectrumFiles::kMaximumSpectrumFilePoints, cancel.get());
    }));
}

void OpenFileDialog::showPreview(QList<double> x, QList<double> y)
{
    QCustomPlot *plot = ui->widgetPlot;
    // A file without points keeps the axes as they are.
    if (!x.isEmpty() && !y.isEmpty()) {
        // The axes span exactly the data's minimum and maximum.
        const auto [xMin, xMax] = std::minmax_element(x.cbegin(), x.cend());
        const auto [yMin, yMax] = std::minmax_element(y.cbegin(), y.cend());
        plot->xAxis->setRange(*xMin, *xMax);
        plot->yAxis->setRange(*yMin, *yMax);
    }
    // Passing empty lists clears the graph.
    plot->graph(0)->setData(QVector<double>(x), QVector<double>(y));
    plot->replot();
}

void OpenFileDialog::on_buttonBox_accepted()
{
    // A row selects one item per column; the set removes duplicates and orders the rows top to
    // bottom.
    std::set<int> rows;
    for (const QTableWidgetItem *item : ui->tableWidgetFilteredFiles->selectedItems())
        rows.insert(item->row());

    QStringList names;
    QStringList paths;
    const QDir dir(folder());
    for (const int row : rows) {
        const QTableWidgetItem *item = ui->tableWidgetFilteredFiles->item(row, 0);
        if (!item)
            continue;
        names << item->text();
        paths << dir.filePath(item->text());
    }
    // With nothing selected, no read starts and nothing is emitted.
    if (names.isEmpty())
        return;

    // A file with more points than the page's spectrometer has wavelengths
    // would be passed over by the page: its read stops there.
    const int maximumPoints = expectedPoints > 0 ? expectedPoints : SpectrumFiles::kMaximumSpectrumFilePoints;
    const std::shared_ptr<std::atomic_bool> cancel = cancelReads;
    ++pendingReads;
    auto *watcher = new QFutureWatcher<QList<SpectrumFiles::FileRead>>(this);
    // names is captured by value, matched to reads by index, and shown as listed rather than as
    // full paths.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, names, maximumPoints] {
        watcher->deleteLater();
        --pendingReads;
        const QList<SpectrumFiles::FileRead> reads = watcher->result();
        QMap<QString, QMap<double, double>> result;
        // Both bounds are needed: a cancelled worker stops early and returns fewer reads than
        // names.
        for (qsizetype i = 0; i < reads.size() && i < names.size(); ++i) {
            const SpectrumFiles::FileRead &read = reads[i];
            if (read.refusal != SpectrumFiles::FileRead::Refusal::None) {
                qWarning().noquote() << "[HISTORY] file refused:" << names[i] << refusalText(read, maximumPoints);
                emit fileRefused(names[i], refusalText(read, maximumPoints));
            } else if (!read.opened) {
                qDebug() << "open file error";
            } else {
                result.insert(names[i], read.points);
            }
        }
        // openedFile is emitted only when at least one file was read; refusals have already been
        // reported through fileRefused.
        if (!result.isEmpty())
            emit openedFile(result);
        finishIfDone();
    });
    watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [paths, maximumPoints, cancel] {
        QList<SpectrumFiles::FileRead> reads;
        for (const QString &path : paths) {
            // The flag is checked before each file, and the reader gets it too, so a long file can
            // stop mid-read.
            if (cancel->load())
                break;
            reads.append(SpectrumFiles::readPointsFile(path, maximumPoints, cancel.get()));
        }
        return reads;
    }));
}

bool OpenFileDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Mouse presses sent to the table object itself are consumed here; all other events go to the
    // base class.
    if (watched == ui->tableWidgetFilteredFiles && event->type() == QEvent::MouseButtonPress) {
        qDebug() << "mouse event";
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
