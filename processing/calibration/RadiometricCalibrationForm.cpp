/*
 * One spectrometer's radiometric calibration page. It loads a lamp table from a file, captures a
 * dark and an S0 from the latest frame, computes coefficients on a pool thread, and saves them or
 * imports an older coefficient file. Frames arrive filtered by serial number; the latest raw frame
 * is what the Dark and S0 steps copy, and a change of integration time discards it. Long steps set
 * m_computing, disable the step buttons and run on the global thread pool while a local event loop
 * keeps the window responsive. A QPointer notices if the page is destroyed meanwhile. Results go
 * to the lamp table, the five-column detail model and the plot, and a successful save emits the
 * new coefficients.
 */
#include "processing/calibration/RadiometricCalibrationForm.h"
#include "ui_RadiometricCalibrationForm.h"

#include "app/AppPaths.h"
#include "dialogs/OrvantaPlot.h"
#include "processing/calibration/InformationItemDelegate.h"
#include "processing/calibration/InformationTableView.h"
#include "widgets/ModalUi.h"
#include "common/SaveFile.h"

#include <QBuffer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHeaderView>
#include <QToolButton>
#include <QPointer>
#include <QTableWidget>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>
#include <QtDebug>

#include <algorithm>
#include <iterator>

namespace {

// The lamp table's columns 0 and 1 are fitted to their contents: measured
// again, over up to 1000 rows, for every cell set or row removed while the
// table is shown. While rows go in they are held at their width; they are
// fitted once the table is complete.
void holdLampColumnFit(QHeaderView *header, bool hold)
{
    // Holding fixes columns 0 and 1 at their width, and releasing returns them to
    // ResizeToContents. Column 2 is never changed here.
    for (int column = 0; column < 2; ++column)
        header->setSectionResizeMode(column, hold ? QHeaderView::Fixed : QHeaderView::ResizeToContents);
}

// Upper end of the x range used before any wavelengths are known, and restored when the wavelength
// list is empty.
constexpr double kDefaultXEnd = 2048.0;
constexpr int kStepButtonHeight = 38;
// The fixed y range that restorePlotRanges also puts back.
constexpr double kYMin = -3000.0;
constexpr double kYMax = 200000.0;
// A coefficient file of 65535 pixels takes about 1 MB; anything far larger
// is not one.
constexpr qint64 kLegacyFileLimit = 16 * 1024 * 1024;

// %1 to %4 receive the selector lists for the normal, hover, pressed and disabled states. The
// frame's own rule takes no argument.
const char *const kStepStyle =
    "QFrame#frameRadiometricCalibrationStep{background:#FFFFFF;border:1px solid #D8E0E8;border-radius:8px;}"
    "%1{background:#FFFFFF;border:1px solid #A8C4DB;border-radius:6px;color:#2C4A6B;font-size:13px;"
    "padding:0 10px;margin:2px;}"
    "%2{background:#EFF6FB;border:1px solid #7FAED1;color:#1D3E63;}"
    "%3{background:#DCEAF5;border:1px solid #4D8FC4;color:#1D3E63;}"
    "%4{background:#FAFBFC;border:1px solid #DCE3EA;color:#A0ACB9;}";

// These six object names serve both the style selectors and the findChild lookup of the step
// buttons, so a renamed button must change here too.
const char *const kButtonNames[] = {
    "toolButtonRadiometricCalibrationImportLampFile", "toolButtonRadiometricCalibrationDark",
    "toolButtonRadiometricCalibrationSaveS0",         "toolButtonRadiometricCalibrationMake",
    "toolButtonRadiometricCalibrationSave",           "toolButtonImportLegacyCalibration",
};

QString selectorList(const QString &state)
{
    // For the state ":hover" this gives six selectors of the form QToolButton#name:hover, joined
    // by commas.
    QStringList selectors;
    for (const char *name : kButtonNames)
        selectors << QStringLiteral("QToolButton#%1%2").arg(QLatin1String(name), state);
    return selectors.join(QLatin1Char(','));
}

QString stepStyleSheet()
{
    // The multi-argument arg() replaces %1 to %4 in a single pass, in the order normal, hover,
    // pressed, disabled.
    return QString::fromLatin1(kStepStyle)
        .arg(selectorList(QString()), selectorList(QStringLiteral(":hover")),
             selectorList(QStringLiteral(":pressed")), selectorList(QStringLiteral(":disabled")));
}

QString legacyNotFoundText(const QStringList &folders)
{
    // The message names each searched folder's config subfolder, with native separators.
    QStringList lines;
    lines << QStringLiteral("未在旧版软件安装目录中发现辐射定标文件。") << QString()
          << QStringLiteral("已搜索以下目录：");
    for (const QString &folder : folders)
        lines << QDir::toNativeSeparators(QDir(folder).filePath(QStringLiteral("config")));
    lines << QString() << QStringLiteral("请确认旧版软件安装位置，或手动复制 calibration.cal 文件。");
    return lines.join(QLatin1Char('\n'));
}

// What keeps a legacy coefficient table off this spectrometer, in the
// operator's words; empty when it fits.
QString legacyMismatchText(const CalibrationFit &fit)
{
    // Mismatch falls through to the text after the switch. That text reports the first differing
    // point 1-based, and both wavelengths with two decimals.
    switch (fit.kind) {
    case CalibrationFit::Fits:
        return {};
    case CalibrationFit::Empty:
        return QStringLiteral("文件中没有辐射定标系数");
    case CalibrationFit::CountDiffers:
        // Zero pixels gets its own text, since there are no device wavelengths to compare with.
        if (fit.pixels == 0)
            return QStringLiteral("未获得当前光谱仪的波长，无法核对（文件 %1 个波长点）").arg(fit.points);
        return QStringLiteral("波长点数不一致：文件 %1 个，光谱仪 %2 个").arg(fit.points).arg(fit.pixels);
    case CalibrationFit::Mismatch:
        break;
    }
    return QStringLiteral("波长不一致：第 %1 点文件为 %2 nm，光谱仪为 %3 nm")
        .arg(fit.index + 1)
        .arg(QString::number(fit.tableNm, 'f', 2), QString::number(fit.deviceNm, 'f', 2));
}

} // namespace

RadiometricCalibrationForm::RadiometricCalibrationForm(QString serialNumber, QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::RadiometricCalibrationForm)
    , m_serialNumber(std::move(serialNumber))
    , m_legacyInstallFolders(defaultLegacyInstallFolders())
{
    ui->setupUi(this);
    // The sheet is set on the step frame before the loop below measures the buttons.
    ui->frameRadiometricCalibrationStep->setStyleSheet(stepStyleSheet());
    // 38 pixels high, unless the font needs more room for the label under
    // the icon: a clipped label would leave the operator guessing.
    for (QToolButton *button : stepButtons()) {
        // Polishing first applies the style sheet, so sizeHint measures the styled button.
        button->ensurePolished();
        button->setFixedHeight(std::max(kStepButtonHeight, button->sizeHint().height()));
    }
    initTables();
    initPlot();
}

RadiometricCalibrationForm::~RadiometricCalibrationForm()
{
    delete ui;
}

QStringList RadiometricCalibrationForm::defaultLegacyInstallFolders()
{
#ifdef Q_OS_WIN
    // The folders searched for an older install. setLegacyInstallFolders can replace them.
    return {QStringLiteral("C:/Program Files/Orvanta"), QStringLiteral("D:/Program Files/Orvanta")};
#else
    return {QStringLiteral("/opt/Orvanta"), QStringLiteral("/usr/local/Orvanta")};
#endif
}

void RadiometricCalibrationForm::initTables()
{
    QTableWidget *lamp = ui->tableWidgetLampFile;
    // Columns hold the 1-based row number, the wavelength and the lamp value, as fillLampRows
    // writes them.
    lamp->setColumnCount(3);
    lamp->setHorizontalHeaderLabels({QStringLiteral("序号"), QStringLiteral("波长"), QStringLiteral("功率")});
    lamp->verticalHeader()->setVisible(false);
    lamp->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    lamp->setShowGrid(true);
    lamp->setFrameShape(QFrame::NoFrame);
    lamp->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lamp->setSelectionBehavior(QAbstractItemView::SelectRows);
    lamp->setSelectionMode(QAbstractItemView::SingleSelection);
    // The same resize modes that holdLampColumnFit returns to when a fill completes.
    lamp->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    lamp->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    lamp->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);

    // Both are parented to the form, which deletes them.
    m_detailModel = new InformationTableView(this);
    m_detailDelegate = new InformationItemDelegate(this);
    QTableView *detail = ui->tableViewRadiometricCalibrationDetailInfo;
    detail->setModel(m_detailModel);
    detail->setItemDelegate(m_detailDelegate);
    detail->setMouseTracking(true);
    detail->setShowGrid(true);
    detail->setFrameShape(QFrame::NoFrame);
    detail->setEditTriggers(QAbstractItemView::NoEditTriggers);
    detail->setSelectionMode(QAbstractItemView::SingleSelection);
    detail->verticalHeader()->setVisible(false);
    detail->setAlternatingRowColors(true);
    // Columns 0 to 2 fit their contents, and 3 and 4 share the remaining width.
    for (int column = 0; column < 3; ++column)
        detail->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    detail->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    detail->horizontalHeader()->setSectionResizeMode(4, QHeaderView::Stretch);
    for (int column = 0; column < InformationTableView::kColumns; ++column)
        detail->setColumnHidden(column, false);
}

void RadiometricCalibrationForm::initPlot()
{
    OrvantaPlot *plot = ui->widgetRadiometricCalibrationPlot;
    plot->xAxis->setLabel(QStringLiteral("Wavelengths [nm]"));
    plot->yAxis->setLabel(QStringLiteral("Scope[ADC Counts]"));
    plot->xAxis->setRange(0, kDefaultXEnd);
    plot->yAxis->setRange(kYMin, kYMax);
    // Both axes can be dragged, and a selection rectangle zooms.
    plot->axisRect()->setRangeDrag(Qt::Horizontal | Qt::Vertical);
    plot->setSelectionRectMode(QCP::srmZoom);
    plot->selectionRect()->setPen(QPen(Qt::black, 1, Qt::DashLine));
    plot->selectionRect()->setBrush(QBrush(QColor(0, 0, 100, 50)));
    plot->setInteractions(QCP::iSelectPlottables | QCP::iSelectAxes | QCP::iSelectLegend);
    plot->addGraph();
    plot->graph(0)->setPen(QPen(Qt::blue));
    // Whenever the plot emits reverseReplot, the axes return to the wavelength span and the fixed
    // y range.
    connect(plot, &OrvantaPlot::reverseReplot, this, &RadiometricCalibrationForm::restorePlotRanges);
    plot->replot();
}

void RadiometricCalibrationForm::restorePlotRanges()
{
    OrvantaPlot *plot = ui->widgetRadiometricCalibrationPlot;
    // With wavelengths 340 to 1020 nm the x axis spans 340 to 1020. Otherwise it spans 0 to 2048.
    if (m_wavelengths.isEmpty())
        plot->xAxis->setRange(0, kDefaultXEnd);
    else
        plot->xAxis->setRange(m_wavelengths.first(), m_wavelengths.last());
    plot->yAxis->setRange(kYMin, kYMax);
    plot->replot();
}

QTableWidget *RadiometricCalibrationForm::lampTableWidget() const
{
    return ui->tableWidgetLampFile;
}

QTableView *RadiometricCalibrationForm::detailTableView() const
{
    return ui->tableViewRadiometricCalibrationDetailInfo;
}

OrvantaPlot *RadiometricCalibrationForm::plot() const
{
    return ui->widgetRadiometricCalibrationPlot;
}

QList<QToolButton *> RadiometricCalibrationForm::stepButtons() const
{
    QList<QToolButton *> buttons;
    // The list follows kButtonNames order and holds null where no child carries that name.
    for (const char *name : kButtonNames)
        buttons << findChild<QToolButton *>(QLatin1String(name));
    return buttons;
}

void RadiometricCalibrationForm::setStepButtonsEnabled(bool on)
{
    for (QToolButton *button : stepButtons()) {
        if (button)
            button->setEnabled(on);
    }
}

void RadiometricCalibrationForm::fitDetailColumns()
{
    // Cells written without a model reset leave the sized-to-contents
    // columns as narrow as they were; measure them again.
    QMetaObject::invokeMethod(ui->tableViewRadiometricCalibrationDetailInfo->horizontalHeader(), "resizeSections");
}

void RadiometricCalibrationForm::log(SpectrumCommon::LOG_LEVEL level, const QString &text)
{
    // Every message carries this page's serial number.
    emit logMessage(level, m_serialNumber, text);
}

void RadiometricCalibrationForm::setCalibrationFilePath(const QString &path)
{
    // Surrounding spaces are dropped. An empty path means the default file.
    m_calibrationFilePath = path.trimmed();
}

QString RadiometricCalibrationForm::saveTarget() const
{
    // Without a set path, the target is calibration.cal in the application's calibration folder.
    return m_calibrationFilePath.isEmpty() ? appPaths().calibrationFilePath(QStringLiteral("calibration.cal"))
                                           : m_calibrationFilePath;
}

void RadiometricCalibrationForm::setInitialIntegrationTime(double ms)
{
    // Unlike onIntegrationTimeChanged, this keeps any latest frame.
    m_currentIntegrationTimeMs = ms;
    qDebug("%s", qPrintable(QString::asprintf("辐射校准,初始积分时间:%0.2fms", ms)));
}

void RadiometricCalibrationForm::setWavelengths(const QList<double> &wavelengths)
{
    // An empty list is ignored, so the earlier wavelengths and x range stay.
    if (wavelengths.isEmpty())
        return;
    m_wavelengths = wavelengths;
    OrvantaPlot *plot = ui->widgetRadiometricCalibrationPlot;
    plot->xAxis->setRange(m_wavelengths.first(), m_wavelengths.last());
    plot->replot();
}

void RadiometricCalibrationForm::setLegacyInstallFolders(const QStringList &folders)
{
    m_legacyInstallFolders = folders;
}

void RadiometricCalibrationForm::onSpectrumDataChanged(SpectrumCommon::device_info info)
{
    // Frames of other spectrometers are dropped here and again in onUpdatePlot.
    if (info.serial_number != m_serialNumber)
        return;
    emit updatePlot(info);
}

void RadiometricCalibrationForm::onUpdatePlot(SpectrumCommon::device_info info)
{
    if (info.serial_number != m_serialNumber)
        return;
    // Kept raw, without the dark, because the Dark and S0 steps copy this list.
    m_latestSpectrum = info.spectrum_data;
    QList<double> shown = m_latestSpectrum;
    if (!m_darkSpectrum.isEmpty()) {
        // Only the overlap is corrected. A 2048-sample frame with a 1024-sample dark has its first
        // 1024 samples corrected, and the rest are shown raw.
        const qsizetype n = std::min(shown.size(), m_darkSpectrum.size());
        for (qsizetype i = 0; i < n; ++i)
            shown[i] -= m_darkSpectrum[i];
    }
    OrvantaPlot *plot = ui->widgetRadiometricCalibrationPlot;
    OrvantaPlot::setGraphData(plot->graph(0), m_wavelengths, shown);
    // Redrawn with the refresh hint on every frame.
    plot->replot(QCustomPlot::rpRefreshHint);
}

void RadiometricCalibrationForm::onIntegrationTimeChanged(QString serial_number, double value)
{
    // Only this page's spectrometer counts: another one's time would scale
    // the coefficients by the ratio of the two.
    if (serial_number != m_serialNumber)
        return;
    // The last frame was taken at the old time; a dark or S0 waits for the
    // next frame instead of being recorded with the new time.
    if (value != m_currentIntegrationTimeMs)
        m_latestSpectrum.clear();
    m_currentIntegrationTimeMs = value;
    qDebug("%s", qPrintable(QString::asprintf("辐射校准,积分时间改变:%0.2fms", value)));
}

// ---------------------------------------------------------------------------
// Lamp file
// ---------------------------------------------------------------------------

void RadiometricCalibrationForm::on_toolButtonRadiometricCalibrationImportLampFile_clicked()
{
    // Each step returns at once while a read or computation is running.
    if (m_computing)
        return;
    const QString path = ModalUi::getOpenFileName(this, tr("打开一个文件"), appPaths().documentsProductDir(),
                                                  QStringLiteral("灯文件(*.txt *.csv *.dat);;文本文件(*.txt);;所有文件(*.*)"));
    if (path.isEmpty())
        return;
    // Read on a pool thread: even a file near the size bound keeps the
    // window painting and handling input, and the steps stay disabled until
    // the table is in place.
    m_computing = true;
    // Disabled until the table is in place, so no other step starts from a half-loaded state.
    setStepButtonsEnabled(false);
    QPointer<RadiometricCalibrationForm> self(this);
    // The path is captured by value, and readLampFile runs on a pool thread.
    QFuture<LampFileContent> future = QtConcurrent::run(QThreadPool::globalInstance(), [path] { return readLampFile(path); });
    {
        // The loop runs until the watcher reports the end. Meanwhile other slots can run, which is
        // why every step checks m_computing, and the form itself may be destroyed.
        QFutureWatcher<LampFileContent> watcher;
        QEventLoop loop;
        connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(future);
        loop.exec();
    }
    // The loop has ended, so the result is ready.
    future.waitForFinished();
    // A destroyed form is not touched, and its members are not reset.
    if (!self)
        return;
    m_computing = false;
    setStepButtonsEnabled(true);
    const LampFileContent content = future.result();
    if (!content.opened) {
        log(SpectrumCommon::LOG_WARN, QStringLiteral("灯文件打开失败"));
        return;
    }
    if (content.refusal != LampFileContent::Refusal::None) {
        // Refused before a table was built; the table in use stays.
        log(SpectrumCommon::LOG_WARN, lampRefusalText(content));
        return;
    }
    // A file with no valid rows clears the table in use and shows the empty table.
    if (content.table.isEmpty()) {
        m_lampTable.clear();
        showLampTable();
        log(SpectrumCommon::LOG_WARN, QStringLiteral("灯文件未解析到有效数据"));
        return;
    }
    // Fewer than kMinimumLampPoints rows is refused, and the earlier table stays.
    if (content.table.size() < kMinimumLampPoints) {
        // One or two points carry no spline; the table in use stays.
        log(SpectrumCommon::LOG_WARN, QStringLiteral("灯文件数据错误"));
        return;
    }
    // The table is replaced only here, after every check has passed.
    m_lampTable = content.table;
    showLampTable();
    log(SpectrumCommon::LOG_INFO,
        QStringLiteral("灯文件已加载：%1 条有效数据，跳过 %2 行").arg(content.validLines).arg(content.skippedLines));
}

void RadiometricCalibrationForm::showLampTable()
{
    // A fill still under way for an earlier table stops.
    ++m_lampTableFill;
    QTableWidget *table = ui->tableWidgetLampFile;
    // Columns are held at their width while rows are added, and fitted once when the fill ends.
    holdLampColumnFit(table->horizontalHeader(), true);
    // Dropping to zero rows first removes every item of the earlier table before sizing for the
    // new one.
    table->setRowCount(0);
    table->setRowCount(static_cast<int>(m_lampTable.size()));
    fillLampRows(0, m_lampTableFill);
}

void RadiometricCalibrationForm::fillLampRows(int from, quint64 fill)
{
    // A timer pass left over from an earlier table carries an old token and ends here.
    if (fill != m_lampTableFill)
        return;
    // A few thousand rows per pass of the event loop: a table of a hundred
    // thousand points fills without holding the window.
    constexpr int kRowsPerPass = 4000;
    QTableWidget *table = ui->tableWidgetLampFile;
    const int rows = static_cast<int>(m_lampTable.size());
    // With 10 000 rows the passes cover rows 0 to 3999, 4000 to 7999 and 8000 to 9999, and only
    // after the last one are the columns fitted.
    const int to = std::min(rows, from + kRowsPerPass);
    auto it = std::next(m_lampTable.cbegin(), from);
    // Repaints are suspended while a batch of items is set.
    table->setUpdatesEnabled(false);
    for (int row = from; row < to; ++row, ++it) {
        // Row numbers are 1-based, the wavelength has no decimals, and the value is in scientific
        // notation with three digits, so 0.000123456 becomes 1.235e-04.
        const QString texts[3] = {QString::number(row + 1), QString::number(it.key(), 'f', 0),
                                  QString::number(it.value(), 'e', 3)};
        for (int column = 0; column < 3; ++column) {
            auto *item = new QTableWidgetItem(texts[column]);
            item->setTextAlignment(Qt::AlignCenter);
            table->setItem(row, column, item);
        }
    }
    table->setUpdatesEnabled(true);
    // With the form as context, a pending pass is dropped if the form is destroyed.
    if (to < rows)
        QTimer::singleShot(0, this, [this, to, fill] { fillLampRows(to, fill); });
    else
        holdLampColumnFit(table->horizontalHeader(), false);
}

// ---------------------------------------------------------------------------
// Dark, S0 and the computation
// ---------------------------------------------------------------------------

void RadiometricCalibrationForm::on_toolButtonRadiometricCalibrationDark_clicked()
{
    if (m_computing)
        return;
    // The list is empty before the first frame and after a change of integration time.
    if (m_latestSpectrum.isEmpty()) {
        log(SpectrumCommon::LOG_WARN, QStringLiteral("未发现测量数据"));
        return;
    }
    // The dark is stored with the integration time it was taken at, for the computation.
    m_darkSpectrum = m_latestSpectrum;
    m_captureIntegrationTimeMs = m_currentIntegrationTimeMs;
    OrvantaPlot *plot = ui->widgetRadiometricCalibrationPlot;
    // From now on onUpdatePlot subtracts this dark, so the axis label changes.
    plot->yAxis->setLabel(QStringLiteral("Scope - Dark[ADC Counts]"));
    plot->replot();
    log(SpectrumCommon::LOG_INFO, QStringLiteral("辐射校准暗背景已采集"));
    QTableView *view = ui->tableViewRadiometricCalibrationDetailInfo;
    for (qsizetype i = 0; i < m_darkSpectrum.size(); ++i) {
        // Rows are appended as needed. value(i) gives 0 where there are fewer wavelengths than
        // dark samples.
        setTableCellText(view, int(i), 0, QString::number(m_wavelengths.value(i), 'f', 2));
        setTableCellText(view, int(i), 1, QString::number(m_darkSpectrum[i], 'f', 2));
    }
    // Needed because cells written into existing rows do not remeasure the columns.
    fitDetailColumns();
}

void RadiometricCalibrationForm::on_toolButtonRadiometricCalibrationSaveS0_clicked()
{
    if (m_computing)
        return;
    if (m_latestSpectrum.isEmpty()) {
        log(SpectrumCommon::LOG_WARN, QStringLiteral("未发现测量数据"));
        return;
    }
    // S0 is also stored with its own integration time.
    m_s0Spectrum = m_latestSpectrum;
    m_s0IntegrationTimeMs = m_currentIntegrationTimeMs;
    log(SpectrumCommon::LOG_INFO, QStringLiteral("辐射校准S0已采集"));
    QTableView *view = ui->tableViewRadiometricCalibrationDetailInfo;
    for (qsizetype i = 0; i < m_s0Spectrum.size(); ++i)
        setTableCellText(view, int(i), 2, QString::number(m_s0Spectrum[i], 'f', 2));
    fitDetailColumns();
}

void RadiometricCalibrationForm::on_toolButtonRadiometricCalibrationMake_clicked()
{
    // The success flag is not used here.
    computeRadiometricCoefficients();
}

bool RadiometricCalibrationForm::computeRadiometricCoefficients()
{
    if (m_computing)
        return false; // a second press while the first runs
    // The inputs are copied, so the pool thread does not read members that the window thread may
    // change during the loop.
    RadiometricInputs inputs;
    inputs.lampTable = m_lampTable;
    inputs.wavelengths = m_wavelengths;
    inputs.darkSpectrum = m_darkSpectrum;
    inputs.s0Spectrum = m_s0Spectrum;
    inputs.darkIntegrationTimeMs = m_captureIntegrationTimeMs;
    inputs.s0IntegrationTimeMs = m_s0IntegrationTimeMs;

    m_computing = true;
    setStepButtonsEnabled(false);
    const QString serial = m_serialNumber;
    QPointer<RadiometricCalibrationForm> self(this);
    // The pool thread's messages reach the window as queued signals.
    const RadiometricLog poolLog = [self, serial](int level, const QString &text) {
        if (self)
            emit self->logMessage(SpectrumCommon::LOG_LEVEL(level), serial, text);
    };
    // The :: prefix calls the free function of the same name, not this member.
    QFuture<RadiometricResult> future = QtConcurrent::run(
        QThreadPool::globalInstance(), [inputs, poolLog] { return ::computeRadiometricCoefficients(inputs, poolLog); });
    {
        // The window keeps painting and handling input meanwhile. The watcher
        // reports the end as a posted event even when the computation is
        // already over, after the computation's own queued messages.
        QFutureWatcher<RadiometricResult> watcher;
        QEventLoop loop;
        connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(future);
        loop.exec();
    }
    future.waitForFinished();
    const RadiometricResult result = future.result();
    // If the form is gone, its success is returned without touching members.
    if (!self)
        return result.ok;
    m_computing = false;
    setStepButtonsEnabled(true);

    if (!result.ok) {
        log(SpectrumCommon::LOG_INFO, QStringLiteral("辐射校准异常"));
        return false;
    }
    // Earlier coefficients and parameters are replaced only after a successful computation.
    m_coefficients = result.coefficients;
    m_calibratingParams = result.params;
    log(SpectrumCommon::LOG_INFO, QStringLiteral("辐射校准已完成"));
    QTableView *view = ui->tableViewRadiometricCalibrationDetailInfo;
    int row = 0;
    // Rows follow the parameters' order. Lamp value and coefficient go in columns 3 and 4, each
    // with four digits in scientific notation.
    for (auto it = m_calibratingParams.cbegin(); it != m_calibratingParams.cend(); ++it, ++row) {
        setTableCellText(view, row, 3, QString::number(it->lamp, 'e', 4));
        setTableCellText(view, row, 4, QString::number(it->coefficient, 'e', 4));
    }
    fitDetailColumns();
    return true;
}

// ---------------------------------------------------------------------------
// Save and the legacy import
// ---------------------------------------------------------------------------

void RadiometricCalibrationForm::on_toolButtonRadiometricCalibrationSave_clicked()
{
    if (m_computing)
        return;
    if (m_coefficients.isEmpty()) {
        log(SpectrumCommon::LOG_WARN, QStringLiteral("未发现辐射定标系数"));
        return;
    }
    const QString target = saveTarget();
    // An existing file is replaced only after the operator confirms, with No as the default, and
    // after a backup succeeds.
    if (QFileInfo::exists(target)) {
        const auto answer = ModalUi::warning(nullptr, QStringLiteral("警告"),
                                             QStringLiteral("辐射定标系数已存在\n继续保存?"),
                                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
        QString backupError;
        if (!backupCalibrationFile(target, nullptr, &backupError)) {
            // The file in use stays as it is.
            log(SpectrumCommon::LOG_WARN, QStringLiteral("保存辐射定标系数错误：%1").arg(backupError));
            return;
        }
    }
    // Written to a temporary file that replaces the target only once complete:
    // a failed save leaves the previous file, and reaches neither the device
    // nor its profile.
    QDir().mkpath(QFileInfo(target).absolutePath());
    // Keys and values are passed in the map's ascending wavelength order, so positions match.
    if (!writeCalibrationFile(target, m_coefficients.keys(), m_coefficients.values())) {
        log(SpectrumCommon::LOG_WARN, QStringLiteral("保存辐射定标系数错误"));
        return;
    }
    log(SpectrumCommon::LOG_INFO, QStringLiteral("辐射定标系数已保存"));
    // The new coefficients are announced only after the file is written.
    emit radiometricCalibrationChanged(m_serialNumber, m_coefficients);
    emit radiometricCalibratingChanged(m_serialNumber, m_calibratingParams);
    ModalUi::information(this, QStringLiteral("辐射定标"),
                         QStringLiteral("辐射定标文件已保存至：\n%1").arg(QFileInfo(target).absolutePath()),
                         QMessageBox::Ok);
}

void RadiometricCalibrationForm::on_toolButtonImportLegacyCalibration_clicked()
{
    if (m_computing)
        return;
    QString source;
    // The first folder, in list order, whose config/calibration.cal is a regular file is used.
    for (const QString &folder : m_legacyInstallFolders) {
        const QString candidate = QDir(folder).filePath(QStringLiteral("config/calibration.cal"));
        if (QFileInfo(candidate).isFile()) {
            source = candidate;
            break;
        }
    }
    const QString title = QStringLiteral("导入旧版辐射定标文件");
    if (source.isEmpty()) {
        ModalUi::custom(nullptr, QMessageBox::Information, title, legacyNotFoundText(m_legacyInstallFolders),
                        {QStringLiteral("确 定")});
        return;
    }
    const QString failed = QStringLiteral("导入失败");

    // The source is read and checked before anything is replaced; the file
    // in use stays on any failure.
    QFile in(source);
    // A file that cannot be opened or is larger than 16 MB gives the same copy-failure message.
    if (!in.open(QIODevice::ReadOnly) || in.size() > kLegacyFileLimit) {
        ModalUi::warning(this, failed, QStringLiteral("辐射定标文件复制失败：\n%1").arg(source));
        return;
    }
    // The bytes are read once. They are parsed below and later written unchanged as the copy, so
    // the check and the copy see the same content.
    const QByteArray bytes = in.readAll();
    in.close();
    QList<double> wavelengths;
    QList<double> values;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    readCalibrationLists(&buffer, &wavelengths, &values);
    // A valid file has at least one point, as many values as wavelengths, and finite wavelengths.
    // Values are not checked here.
    bool valid = !wavelengths.isEmpty() && wavelengths.size() == values.size();
    for (qsizetype i = 0; valid && i < wavelengths.size(); ++i)
        valid = std::isfinite(wavelengths[i]);
    if (!valid) {
        ModalUi::warning(this, failed, QStringLiteral("辐射定标文件解析失败，文件格式无效：\n%1").arg(source));
        return;
    }

    // The coefficients must be this spectrometer's: one per pixel at its
    // wavelengths. Another device's file would turn every frame into optical
    // power with the wrong coefficients.
    CalibrationCoefficients map;
    // A repeated wavelength keeps its later value, so the map can hold fewer points than the file.
    for (qsizetype i = 0; i < wavelengths.size(); ++i)
        map.insert(wavelengths[i], values[i]);
    const QString mismatch = legacyMismatchText(calibrationFit(map, m_wavelengths));
    if (!mismatch.isEmpty()) {
        ModalUi::warning(this, failed,
                         QStringLiteral("旧版辐射定标文件与当前光谱仪不匹配，未导入：\n%1\n%2").arg(mismatch, source));
        return;
    }

    const QString target = saveTarget();
    // Evaluated in order and stopping at the first failure: create the folder, back up the current
    // file, then write atomically.
    const bool copied = QDir().mkpath(QFileInfo(target).absolutePath()) && backupCalibrationFile(target)
                        && saveFileAtomically(target, bytes);
    if (!copied) {
        ModalUi::warning(this, failed, QStringLiteral("辐射定标文件复制失败：\n%1").arg(source));
        return;
    }

    // Only the coefficients and their signal change; the calibration parameters stay as they were.
    m_coefficients = map;
    emit radiometricCalibrationChanged(m_serialNumber, map);
    log(SpectrumCommon::LOG_INFO, QStringLiteral("已导入旧版辐射定标文件，来源：%1").arg(source));
    const QStringList lines = {QStringLiteral("辐射定标文件导入成功！"), QString(), QStringLiteral("来源目录："), source,
                               QString(),
                               QStringLiteral("文件：calibration.cal（%1 个波长点）").arg(map.size())};
    ModalUi::custom(nullptr, QMessageBox::Information, QStringLiteral("导入成功"), lines.join(QLatin1Char('\n')),
                    {QStringLiteral("确 定")});
}
