// The spectrum page's files: Save, the all-types exports, the converted
// save, Save As and the Excel export, the periodic auto-save, and history
// curves reopened through the open-file dialog. The bytes of every file come
// from SpectrumFiles; this side asks for names and paths, checks folders
// and reports.

#include "spectrum/SpectrumWidgetForm.h"
#include "ui_SpectrumWidgetForm.h"

#include "common/SaveFile.h"
#include "dialogs/CurveColor.h"
#include "dialogs/FileNameDialog.h"
#include "dialogs/LabeledStraightLine.h"
#include "dialogs/OrvantaPlot.h"
#include "mainwindow/MainWindowServices.h"
#include "spectrum/OpenFileDialog.h"
#include "spectrum/SpectrumFiles.h"
#include "widgets/ModalUi.h"

#include <QDebug>
#include <QEventLoop>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QPointer>
#include <QStatusBar>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Warning text shared by the four entry points that refuse to start with nothing measured: Save,
// the all-types export, Save As and the Excel export.
const QString kNoData = QStringLiteral("未发现测量数据");
// The single warning raised by writeOrReport and by both sheet writers when a write fails; the
// failure's own detail goes only to the debug output.
const QString kSaveError = QStringLiteral("保存文件错误");
// Shown with a timeout of 0, so it stays until something replaces it, before a workbook write that
// may take a while; kSaved then replaces it for two seconds.
const QString kSaving = QStringLiteral("数据保存中...");
const QString kSaved = QStringLiteral("数据已保存...");

// Runs `job` on the application's thread pool and waits for it in a local
// event loop: frames and the rest of the GUI keep flowing, and the wait
// costs no processor time.
bool runOnPool(const std::function<bool()> &job)
{
    // Because the local loop dispatches events, the caller may be destroyed during the wait;
    // callers therefore keep a QPointer to themselves and check it afterwards.
    QFutureWatcher<bool> watcher;
    QEventLoop loop;
    // The connection is made before the future is set, so the finished signal, which arrives
    // through the event loop, is there to quit the loop.
    QObject::connect(&watcher, &QFutureWatcher<bool>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(QtConcurrent::run(QThreadPool::globalInstance(), job));
    // When the job has already ended there is nothing to wait for, and the loop is skipped.
    if (!watcher.isFinished())
        loop.exec();
    return watcher.result();
}

} // namespace

// Every file name and time stamp on this page reads its time through fileTime, so a set clock
// fixes all of them; an empty function falls back to the current time.
void SpectrumWidgetForm::setFileClock(std::function<QDateTime()> clock)
{
    fileClock = std::move(clock);
}

QDateTime SpectrumWidgetForm::fileTime() const
{
    return fileClock ? fileClock() : QDateTime::currentDateTime();
}

// Empty when there is no main window; the dialogs then start from a path beginning with "/data/".
QString SpectrumWidgetForm::experimentPath() const
{
    return mainWindow ? mainWindow->currentExperimentPath() : QString();
}

// Every warning on this page leaves as a WARN log signal tagged with the device serial; showing it
// is up to whoever listens.
void SpectrumWidgetForm::warn(const QString &text)
{
    emit logMessage(SpectrumCommon::LOG_WARN, m_serialNumber, text);
}

// Does nothing without a main window or status bar; a timeout of 0 keeps the message until another
// replaces it.
void SpectrumWidgetForm::showStatus(const QString &text, int timeoutMs)
{
    if (QStatusBar *bar = mainWindow ? mainWindow->mainStatusBar() : nullptr)
        bar->showMessage(text, timeoutMs);
}

// An empty path means SpectrumFiles refused the name; its reason is warned here, so callers only
// need to return.
QString SpectrumWidgetForm::dataFilePath(const QString &experimentPath, const QString &name)
{
    QString refusal;
    const QString path = SpectrumFiles::dataFolderFilePath(experimentPath, name, &refusal);
    if (path.isEmpty()) {
        warn(refusal);
        return {};
    }
    qDebug().noquote() << path;
    return path;
}

// Existing files are replaced. On failure this warns and returns false, so callers show kSaved
// only when true comes back.
bool SpectrumWidgetForm::writeOrReport(const QString &path, const QByteArray &bytes)
{
    if (SpectrumFiles::writeFileReplacing(path, bytes))
        return true;
    qDebug() << "open file error";
    warn(kSaveError);
    return false;
}

// Returns as soon as the dialog is shown; the chosen write member runs later, once for each name
// the dialog reports.
void SpectrumWidgetForm::askFileName(const QString &suffix,
                                     void (SpectrumWidgetForm::*write)(QString, QString, QString))
{
    // The dialog is given a time stamp from fileTime and the serial followed by '-'; how it builds
    // the name from them is FileNameDialog's.
    auto *dialog = new FileNameDialog(SpectrumFiles::nameStamp(fileTime()), m_serialNumber + QLatin1Char('-'), this);
    dialog->setModal(true);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setWindowTitle(QStringLiteral("保存"));
    dialog->setWindowFlags(Qt::Drawer);
    // The dialog deletes itself on close; no member keeps a pointer to it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The experiment path is captured when the dialog opens, so the file goes there even if the
    // experiment changes while the dialog is up.
    const QString path = experimentPath();
    // The page is the connection's context, so the lambda is dropped if the page goes first; it
    // calls the member through its pointer with the captured path and suffix.
    connect(dialog, &FileNameDialog::fileNameChanged, this,
            [this, write, path, suffix](const QString &name) { (this->*write)(path, suffix, name); });
    dialog->show();
}

// ---------------------------------------------------------------------------
// Save and the all-types exports

void SpectrumWidgetForm::on_toolButtonSave_clicked()
{
    // Save writes only the current type's values, so only those are checked; the suffix comes from
    // the current mode.
    if (liveCurve.currentValues().isEmpty()) {
        warn(kNoData);
        return;
    }
    askFileName(modeFileExtension(), &SpectrumWidgetForm::saveCurrentSpectrum);
}

void SpectrumWidgetForm::requestExportAllSpectra(QString suffix)
{
    // The all-types export checks scopeData rather than the current values, since it writes the
    // whole live curve.
    if (liveCurve.scopeData.isEmpty()) {
        warn(kNoData);
        return;
    }
    askFileName(suffix, &SpectrumWidgetForm::exportAllSpectra);
}

// Callback of askFileName for Save; an empty path was already warned by dataFilePath.
void SpectrumWidgetForm::saveCurrentSpectrum(QString experimentPath, QString suffix, QString fileName)
{
    const QString path = dataFilePath(experimentPath, fileName + suffix);
    if (!path.isEmpty())
        writeSpectrumTextFile(path);
}

void SpectrumWidgetForm::exportAllSpectra(QString experimentPath, QString suffix, QString fileName)
{
    qDebug().noquote() << "file name:" << fileName;
    qDebug().noquote() << "file path:" << experimentPath;
    const QString path = dataFilePath(experimentPath, fileName + suffix);
    if (path.isEmpty())
        return;
    // The bytes are built from the serial, the time text and the whole live curve; the status
    // appears only after a successful write.
    if (writeOrReport(path, SpectrumFiles::allTypesFile(m_serialNumber, SpectrumFiles::timeStampText(fileTime()),
                                                         liveCurve)))
        showStatus(kSaved, 2000);
}

// ---------------------------------------------------------------------------
// Converted save

void SpectrumWidgetForm::on_toolButtonConvertedSave_clicked()
{
    // Each history curve with the list of the type it was opened as.
    QList<SpectrumFiles::NamedValues> curves;
    // Only the history curves are collected; the live curve adds just its wavelengths at the
    // write.
    for (auto it = historyCurves.cbegin(); it != historyCurves.cend(); ++it)
        curves.append({it->curveKey, it->currentValues()});
    // With no history curves open there is nothing to convert.
    if (curves.isEmpty()) {
        warn(QStringLiteral("未发现数据"));
        return;
    }
    // The dialog is modal and starts in the experiment's data folder with the name converted_save;
    // a cancel gives an empty path.
    const QString path =
        ModalUi::getSaveFileName(this, QStringLiteral("转换保存"),
                                 experimentPath() + QStringLiteral("/data/") + QStringLiteral("converted_save"),
                                 QStringLiteral("转换保存文件(*.csv)"));
    if (path.isEmpty())
        return;
    // Bytes from the live wavelengths and each history curve's key and values; writeOrReport
    // reports any failure.
    writeOrReport(path, SpectrumFiles::convertedFile(liveCurve.wavelengths, curves));
}

// ---------------------------------------------------------------------------
// Save As and the Excel export

void SpectrumWidgetForm::on_toolButtonSaveAs_clicked()
{
    saveAsFile();
}

// The format is chosen from the suffix of the returned name, not from the filter the operator
// selected.
void SpectrumWidgetForm::saveAsFile()
{
    if (liveCurve.currentValues().isEmpty()) {
        warn(kNoData);
        return;
    }
    // The proposed name comes from the serial and fileTime.
    const QString proposed = SpectrumFiles::proposedFileName(m_serialNumber, fileTime());
    // Preselects the CSV filter when the dialog opens.
    QString selected = QStringLiteral("CSV(*.csv)");
    const QString name = ModalUi::getSaveFileName(this, QStringLiteral("保存文件"),
                                                  experimentPath() + QStringLiteral("/data/") + proposed,
                                                  QStringLiteral("CSV(*.csv);;TXT(*.txt);;XLSX(*.xlsx)"), &selected);
    if (name.isEmpty())
        return;
    qDebug().noquote() << "saveFileName: " << name;

    // For example, "run.CSV" or a name that comes back without any suffix reaches the
    // unsupported-format warning.
    const QString suffix = QFileInfo(name).suffix();   // case counts
    // The xlsx branch waits in a local event loop, during which the page may be destroyed; the
    // status is shown only if it still exists.
    QPointer<SpectrumWidgetForm> self(this);
    bool written = false;
    if (suffix == QLatin1String("txt") || suffix == QLatin1String("csv")) {
        written = writeSpectrumTextFile(name);
    } else if (suffix == QLatin1String("xlsx")) {
        // Timeout 0 keeps the message up for the whole wait.
        showStatus(kSaving, 0);
        written = writeSpectrumSheetFile(name);
    } else {
        warn(QStringLiteral("不支持的文件格式"));
        return;
    }
    if (self && written)
        showStatus(kSaved, 2000);
}

// txt and csv get identical bytes: the live curve's wavelengths with its current values only;
// returns whether writeOrReport succeeded.
bool SpectrumWidgetForm::writeSpectrumTextFile(QString fileName)
{
    return writeOrReport(fileName, SpectrumFiles::singleTypeFile(m_serialNumber,
                                                                 SpectrumFiles::timeStampText(fileTime()),
                                                                 liveCurve.wavelengths, liveCurve.currentValues()));
}

bool SpectrumWidgetForm::writeSpectrumSheetFile(QString fileName)
{
    // The job works on copies; frames arriving during the wait change the
    // page, not the file.
    const QString serial = m_serialNumber;
    const QString time = SpectrumFiles::timeStampText(fileTime());
    const QList<double> wavelengths = liveCurve.wavelengths;
    const QList<double> values = liveCurve.currentValues();
    QPointer<SpectrumWidgetForm> self(this);
    // The job captures by value, so the pool thread never reads the page; only the bool comes
    // back.
    const bool written = runOnPool([=] {
        QString error;
        const bool ok = SpectrumFiles::writeSheetWorkbook(
            fileName, SpectrumFiles::singleTypeSheetRows(serial, time, wavelengths, values), &error);
        // The error text goes only to the debug output; the operator's warning is raised on the
        // GUI thread after the wait.
        if (!ok)
            qDebug().noquote() << "open file error" << error;
        return ok;
    });
    if (!written && self)
        warn(kSaveError);
    return written;
}

// Like the all-types export, this checks scopeData, since the workbook holds every type.
void SpectrumWidgetForm::exportExcelFile()
{
    if (liveCurve.scopeData.isEmpty()) {
        warn(kNoData);
        return;
    }
    const QString proposed = SpectrumFiles::proposedFileName(m_serialNumber, fileTime());
    QString name =
        ModalUi::getSaveFileName(this, QStringLiteral("保存文件"), experimentPath() + QStringLiteral("/data/") + proposed,
                                 QStringLiteral("XLSX(*.xlsx)"));
    if (name.isEmpty())
        return;
    // For example, "run1" becomes "run1.xlsx", while "run1.csv" keeps its name and is still
    // written as a workbook.
    if (QFileInfo(name).suffix().isEmpty())
        name += QStringLiteral(".xlsx");   // the dialog's only type
    qDebug().noquote() << "saveFileName: " << name;
    showStatus(kSaving, 0);
    QPointer<SpectrumWidgetForm> self(this);
    if (exportAllSpectraSheet(name) && self)
        showStatus(kSaved, 2000);
}

// Workbook counterpart of exportAllSpectra, run on the pool in the same way as
// writeSpectrumSheetFile.
bool SpectrumWidgetForm::exportAllSpectraSheet(QString fileName)
{
    const QString serial = m_serialNumber;
    const QString time = SpectrumFiles::timeStampText(fileTime());
    SpectrumCurveData lists = liveCurve;   // the lists are shared, not copied
    // The copy handed to the pool job carries no pointer to a plot graph.
    lists.graph = nullptr;
    QPointer<SpectrumWidgetForm> self(this);
    const bool written = runOnPool([=] {
        QString error;
        const bool ok =
            SpectrumFiles::writeSheetWorkbook(fileName, SpectrumFiles::allTypesSheetRows(serial, time, lists), &error);
        if (!ok)
            qDebug().noquote() << "open file error" << error;
        return ok;
    });
    // A failure is warned only if the page survived the wait.
    if (!written && self)
        warn(kSaveError);
    return written;
}

// ---------------------------------------------------------------------------
// Periodic auto-save

void SpectrumWidgetForm::onAutoSaveSpectraPeriodicallyChanged(bool enable, int period, QString path)
{
    // Disabling only stops the timer; the stored path stays.
    if (!enable) {
        autoSaveTimer->stop();
        return;
    }
    // The folder is not checked here but on every tick, in onAutoSave.
    autoSavePath = path;
    // Periods go down to 10 ms: a precise timer keeps the ticks on time.
    autoSaveTimer->setTimerType(Qt::PreciseTimer);
    // start restarts a running timer, so a new period takes effect at once.
    autoSaveTimer->start(period);
}

bool SpectrumWidgetForm::isAutoSaveActive() const
{
    // Also false when the timer has not been created.
    return autoSaveTimer && autoSaveTimer->isActive();
}

void SpectrumWidgetForm::onAutoSave()
{
    // Missing data and a missing folder are logged as INFO and only skip the tick; the timer keeps
    // running, and only a failed write stops it.
    if (liveCurve.currentValues().isEmpty()) {
        emit logMessage(SpectrumCommon::LOG_INFO, m_serialNumber, QStringLiteral("自动保存:未发现测量数据"));
        return;
    }
    // Checked on each tick, so a folder removed later is logged on each tick until it returns.
    if (autoSavePath.isEmpty() || !QFileInfo(autoSavePath).isDir()) {
        emit logMessage(SpectrumCommon::LOG_INFO, m_serialNumber, QStringLiteral("自动保存:文件夹不存在"));
        return;
    }

    // The tick's name to the second; when it is taken (two ticks within
    // one second) a counter is added. An existing file is never replaced.
    const QDateTime time = fileTime();
    // Serial and type are copied so the name function below uses the values of this tick.
    const QString serial = m_serialNumber;
    const int type = liveCurve.measureType;
    // The bytes are built once, before a name is found, with the page's wavelength and spectrum
    // precisions.
    const QByteArray bytes = SpectrumFiles::autoSaveFile(serial, SpectrumFiles::timeStampText(time), liveCurve,
                                                         wavelengthPrecision, spectrumPrecision);
    QString error;
    // saveNewFile gets a function from a counter to a name and returns the path written, or an
    // empty string with error filled in.
    const QString written = saveNewFile(
        autoSavePath, [&](int counter) { return SpectrumFiles::autoSaveFileName(serial, type, time, counter); },
        bytes, &error);
    if (!written.isEmpty())
        return;

    // One report, not one per tick: auto-save stops before the operator is
    // told (the warning box would otherwise be stacked by the next ticks).
    autoSaveTimer->stop();
    qDebug() << "open file error" << error;
    // Emitted after the timer has stopped and before the warning, so listeners already see
    // auto-save off.
    emit autoSaveStopped();
    warn(QStringLiteral("数据保存失败,自动保存已停止"));
}

// ---------------------------------------------------------------------------
// History curves

void SpectrumWidgetForm::on_toolButtonOpen_clicked()
{
    // A newer open supersedes files an earlier one is still reading.
    for (OpenFileDialog *earlier : findChildren<OpenFileDialog *>(Qt::FindDirectChildrenOnly))
        disconnect(earlier, nullptr, this, nullptr);
    // Each open shows a fresh dialog; earlier ones stay alive, but their signals to this page were
    // cut above.
    auto *dialog = new OpenFileDialog(mainWindow, liveCurve.measureType, this);
    dialog->setModal(true);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setWindowTitle(QStringLiteral("打开"));
    dialog->setWindowFlags(Qt::Drawer);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The live curve's wavelength count is passed on so the dialog can compare files with it.
    dialog->setExpectedPointCount(int(liveCurve.wavelengths.size()));
    connect(dialog, &OpenFileDialog::openedFile, this, &SpectrumWidgetForm::addHistorySpectrumFiles);
    // The dialog's refusals go through refuseHistoryFile together with the page's own, so they are
    // batched into one warning.
    connect(dialog, &OpenFileDialog::fileRefused, this, [this](const QString &name, const QString &reason) {
        refuseHistoryFile(QStringLiteral("历史数据文件 %1：%2").arg(name, reason));
    });
    dialog->show();
}

// The first refusal in a pass schedules a zero-delay flush; later ones only append to it. For
// example, three refusals in one pass give one warning of three lines and a status naming the
// count 3.
void SpectrumWidgetForm::refuseHistoryFile(const QString &text)
{
    // The dialog's refusals and the page's own arrive in one pass of the
    // event loop: one warning for them all, not a box for each file.
    refusedHistoryFiles << text;
    // More than one entry means a flush is already scheduled.
    if (refusedHistoryFiles.size() > 1)
        return;
    // The page is the timer's context, so the flush is dropped if the page is destroyed first.
    QTimer::singleShot(0, this, [this] {
        // exchange leaves the list empty, so the next refusal schedules a new flush.
        const QStringList refused = std::exchange(refusedHistoryFiles, {});
        warn(refused.join(QLatin1Char('\n')));
        // A single refusal is shown in full; several are summed up by count for eight seconds.
        showStatus(refused.size() == 1 ? refused.first()
                                       : QStringLiteral("%1 个历史数据文件未打开，原因见运行日志").arg(refused.size()),
                   8000);
    });
}

// Each call replaces every history curve: the old graphs go first, then each accepted file is
// added.
void SpectrumWidgetForm::addHistorySpectrumFiles(QMap<QString, QMap<double, double>> files)
{
    OrvantaPlot *p = ui->widgetPlot;
    for (const SpectrumCurveData &curve : std::as_const(historyCurves)) {
        if (!curve.graph)
            continue;
        // cursorGraph is cleared before removeGraph, which deletes the graph, so it never points
        // at a deleted graph.
        if (cursorGraph == curve.graph)
            cursorGraph = nullptr;
        p->removeGraph(curve.graph);
    }
    historyCurves.clear();

    // The cursor starts over on the live curve's choices.
    {
        // Blocking signals keeps the cursor handler from running while the combo box is rebuilt;
        // the cursor is therefore reset by hand below.
        const QSignalBlocker block(ui->toolsCursorComboBox);
        ui->toolsCursorComboBox->clear();
        ui->toolsCursorComboBox->addItem(QStringLiteral("None"));
        ui->toolsCursorComboBox->addItem(m_serialNumber);
    }
    cursorLine->setVisible(false);
    cursorText->setVisible(false);
    cursorGraph = nullptr;
    ui->groupBoxTracerMonitor->hide();

    // The map is ordered by file name, so curves, and the colours taken from the graph count,
    // follow that order.
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        SpectrumFiles::HistoryCurve history =
            SpectrumFiles::buildHistoryCurve(it.key(), it.value(), liveCurve.wavelengths, liveCurve.measureType);
        for (const QString &line : std::as_const(history.debugLines))
            qDebug().noquote() << line;
        // A file is refused when buildHistoryCurve rejects it; the message gives its point count
        // next to the live wavelength count.
        if (!history.accepted) {
            refuseHistoryFile(QStringLiteral("历史数据文件 %1：%2 个数据点，当前设备有 %3 个波长，未打开")
                                  .arg(it.key())
                                  .arg(it.value().size())
                                  .arg(liveCurve.wavelengths.size()));
            continue;
        }
        // The colour of the new graph's index among the plot's graphs.
        const CurveRgb rgb = getCurveColor(p->graphCount() % CurveColorSlots);
        history.curve.color = QColor(rgb.red, rgb.green, rgb.blue, 255);
        history.curve.width = -1;   // the new graph's own pen width
        addHistoryCurve(history.curve);
    }

    // The y range is fitted only when at least one curve was added.
    if (!historyCurves.isEmpty())
        autoScaleY();
}
