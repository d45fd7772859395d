/*
 * Lets the user pick watched wavelengths, samples them on a timer and saves the run as a CSV. Each
 * watched point appears under one 3-decimal name: as a key of watchedPoints, as a column of
 * record, and as the object name of its table cell, which is how the table finds the point.
 * Sampling flows as timer timeout, onTimeSeriesTick, acquisition request, markRequested; frames
 * arrive in onUpdateData, and only the one scheduler.acceptSample takes becomes a plot point and a
 * record row. Stopping a run opens a name dialog whose choice writes record through
 * TimeSeriesFiles::csv. currentFrame holds the latest frame's data and the chosen display type,
 * which the type checks and new points read.
 */
#include "spectrum/TimeSeriesWidgetForm.h"
#include "ui_TimeSeriesWidgetForm.h"

#include "dialogs/CurveColor.h"
#include "dialogs/FileNameDialog.h"
#include "dialogs/OrvantaPlot.h"
#include "dialogs/PlotHelpers.h"
#include "mainwindow/MainWindowServices.h"
#include "spectrum/MeasureType.h"
#include "spectrum/SpectrumFiles.h"
#include "widgets/StripScrollArea.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QHeaderView>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QMenu>
#include <QMetaObject>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>

namespace {

// The start and pause handlers compare button text with these constants, so the buttons' labels
// also serve as the run state.
const QString kStart = QStringLiteral("开始");
const QString kStop = QStringLiteral("停止");
const QString kPause = QStringLiteral("暂停");
const QString kContinue = QStringLiteral("继续");
const QString kPointError = QStringLiteral("监测点错误,请重新输入");

// The default y range of each display type on this page.
QPair<double, double> defaultYRange(int type)
{
    // Every type not listed, including unknown ones, gets the last range.
    switch (type) {
    case MeasureType::Scope:
    case MeasureType::ScopeDark:
        return {-3000.0, 200000.0};
    case MeasureType::Absorbance:
        return {-0.1, 3.0};
    default:
        return {-10.0, 120.0};
    }
}

// Width in seconds of the x window that onUpdateData scrolls to, ending at the newest sample.
constexpr double kVisibleSeconds = 60.0;

} // namespace

TimeSeriesWidgetForm::TimeSeriesWidgetForm(MainWindowServices *main, QString serialNumber, QString appName,
                                           QList<double> wavelengths, QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::TimeSeriesWidgetForm)
    , mainWindow(main)
    , m_serialNumber(std::move(serialNumber))
    , m_appName(std::move(appName))
{
    registerSpectrumMetaTypes();

    ui->setupUi(this);
    fitToolStrip();
    initPlot();
    initWatchedPointTable();
    placeScheduleStatus();

    measureTypeGroup = new QButtonGroup(this);
    const QList<QRadioButton *> typeButtons = {ui->radioButtonScopeMode,        ui->radioButtonScopeDarkMode,
                                               ui->radioButtonAbsorbanceMode,   ui->radioButtonTransmissionMode,
                                               ui->radioButtonReflectanceMode, ui->radioButtonPowerMode};
    // A button's id is its place in this list, and onMeasureTypeClicked and resetToScopeType
    // compare those ids with MeasureType values, so the list must keep MeasureType's order.
    for (int id = 0; id < typeButtons.size(); ++id)
        measureTypeGroup->addButton(typeButtons[id], id);
    connect(measureTypeGroup, &QButtonGroup::idClicked, this, &TimeSeriesWidgetForm::onMeasureTypeClicked);

    // Pause is usable only during a run; setRunControlsEnabled switches it with the other
    // controls.
    ui->toolButtonPauseMonitor->setEnabled(false);

    initSampling();

    // These wavelengths bound and resolve the monitor input in on_toolButtonAddMonitor_clicked;
    // Scope matches the y label initPlot sets.
    currentFrame.wavelengths = wavelengths;
    currentFrame.measureType = MeasureType::Scope;

    // The range hint is set only when the device reported wavelengths.
    if (!wavelengths.isEmpty()) {
        ui->lineEditMonitor->setPlaceholderText(
            QStringLiteral("监测点[%1~%2]")
                .arg(QString::number(wavelengths.first(), 'g', QLocale::FloatingPointShortest),
                     QString::number(wavelengths.last(), 'g', QLocale::FloatingPointShortest)));
    }
    // Called after the placeholder is set, because the width is measured from the placeholder
    // text.
    fitMonitorInput();
}

void TimeSeriesWidgetForm::fitToolStrip()
{
    // The tool row reads in full on a 1280 px laptop screen: the spacers
    // give way first, and only a narrower window scrolls the row sideways
    // (it keeps the width its controls need, never cutting a label).
    wrapInStripScroll(ui->frameTimeSeriesFuncs, ui->verticalLayout);
    for (int i = 0; i < ui->horizontalLayout->count(); ++i) {
        // Each spacer keeps an 8 px minimum but still expands, so spare width goes to the spacers
        // first.
        if (QSpacerItem *spacer = ui->horizontalLayout->itemAt(i)->spacerItem())
            spacer->changeSize(8, 0, QSizePolicy::Expanding, QSizePolicy::Minimum);
    }
    // The filter lets a font or style change of the input trigger fitMonitorInput again.
    ui->lineEditMonitor->installEventFilter(this);
}

void TimeSeriesWidgetForm::placeScheduleStatus()
{
    // The sampling status grows during a run ("实际 1003 ms", "超限 12"): it
    // has a line of its own under the plot, so that it never pushes the
    // tool row's buttons out of view.
    QLabel *status = ui->labelTimeSeriesScheduleStatus;
    ui->horizontalLayout->removeWidget(status);
    ui->verticalLayout->addWidget(status, 0, Qt::AlignRight);
}

void TimeSeriesWidgetForm::fitMonitorInput()
{
    // Wide enough for its hint with the spectrometer's range, in the font
    // and style it is shown with.
    QLineEdit *input = ui->lineEditMonitor;
    input->ensurePolished();
    // What frame, padding and margins take of any width: the style's
    // content rectangle of a sample width, less the edit's own 2 px sides.
    QStyleOptionFrame option;
    option.initFrom(input);
    option.rect = QRect(0, 0, 200, input->height());
    option.lineWidth = input->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, input);
    // If the style gives a 190 px content rectangle for the 200 px sample, chrome is 200 - 190 + 4
    // = 14 px.
    const int chrome = 200 - input->style()->subElementRect(QStyle::SE_LineEditContents, &option, input).width() + 2 * 2;
    const QMargins text = input->textMargins();
    // Placeholder width plus chrome plus both text margins, with 2 px spare.
    const int needed = input->fontMetrics().horizontalAdvance(input->placeholderText()) + chrome + text.left()
                       + text.right() + 2;
    // Never below Qt's own minimum hint for the edit.
    input->setMinimumWidth(std::max(needed, input->minimumSizeHint().width()));
}

bool TimeSeriesWidgetForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->lineEditMonitor && (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange))
        QMetaObject::invokeMethod(this, &TimeSeriesWidgetForm::fitMonitorInput, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

TimeSeriesWidgetForm::~TimeSeriesWidgetForm()
{
    // The timer is stopped first so no tick runs against a half-destroyed page.
    if (samplingTimer)
        samplingTimer->stop();
    scheduler.stop();
    delete saveDialog;
    delete ui;
}

OrvantaPlot *TimeSeriesWidgetForm::plot() const
{
    return ui->widgetTimeSeriesPlot;
}

bool TimeSeriesWidgetForm::isSamplingTimerActive() const
{
    return samplingTimer && samplingTimer->isActive();
}

int TimeSeriesWidgetForm::samplingTimerInterval() const
{
    return samplingTimer ? samplingTimer->interval() : -1;
}

void TimeSeriesWidgetForm::setSampleClock(std::function<qint64()> clock)
{
    sampleClockOverride = std::move(clock);
}

void TimeSeriesWidgetForm::setFileClock(std::function<QDateTime()> clock)
{
    fileClock = std::move(clock);
}

qint64 TimeSeriesWidgetForm::clockMs() const
{
    // Tests can inject a clock; otherwise the time elapsed since initSampling started sampleClock
    // is the scheduler's time base.
    return sampleClockOverride ? sampleClockOverride() : sampleClock.elapsed();
}

QDateTime TimeSeriesWidgetForm::wallTime() const
{
    // Used for the stop time of saved files and for frames that carry no process time.
    return fileClock ? fileClock() : QDateTime::currentDateTime();
}

void TimeSeriesWidgetForm::warn(const QString &text)
{
    emit logMessage(SpectrumCommon::LOG_WARN, m_serialNumber, text);
}

void TimeSeriesWidgetForm::replot()
{
    // Queued: a frame is answered before it is drawn.
    ui->widgetTimeSeriesPlot->replot(QCustomPlot::rpQueuedReplot);
}

// ---------------------------------------------------------------------------
// Set-up

void TimeSeriesWidgetForm::initPlot()
{
    OrvantaPlot *p = ui->widgetTimeSeriesPlot;
    p->setObjectName(QStringLiteral("TimeSeriesPlot"));
    p->yAxis->setLabel(MeasureType::info(MeasureType::Scope).yAxisTitle);
    // Same range defaultYRange gives for Scope.
    p->yAxis->setRange(-3000.0, 200000.0);
    p->setInteractions(QCP::iRangeZoom | QCP::iSelectPlottables | QCP::iSelectAxes | QCP::iSelectLegend);
    p->setSelectionRectMode(QCP::srmZoom);
    p->selectionRect()->setPen(QPen(QBrush(Qt::black), 1, Qt::DashLine));
    p->selectionRect()->setBrush(QColor(0, 0, 100, 50));

    // The x values are seconds since the epoch (see onUpdateData), which the date-time ticker
    // shows as clock times.
    QSharedPointer<QCPAxisTickerDateTime> ticker(new QCPAxisTickerDateTime);
    ticker->setDateTimeFormat(QStringLiteral("HH:mm:ss"));
    ticker->setTickCount(24);
    p->xAxis->setTicker(ticker);
    p->xAxis->setTickLabelRotation(40);
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    // A 30 s window ending now until the first sample scrolls the axis.
    p->xAxis->setRange(now - 30.0, now);
    p->replot();

    // A backward zoom rectangle brings the display type's default y range
    // back.
    connect(p, &OrvantaPlot::reverseReplot, this,
            [this] { emit ui->toolButtonTimeSeriesYScaleDefault->clicked(false); });
}

void TimeSeriesWidgetForm::initWatchedPointTable()
{
    QTableWidget *t = ui->tableWidgetWatchedPoint;
    t->setColumnCount(1);
    t->setHorizontalHeaderLabels({QStringLiteral("已监测波长")});
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    t->verticalHeader()->setVisible(false);
    t->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setShowGrid(true);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setFixedWidth(120);

    // The menu is a child of the table and is the connection's context, so it and its lambda go
    // away with the table.
    auto *menu = new QMenu(t);
    menu->addAction(QStringLiteral("删除"), this, &TimeSeriesWidgetForm::removeSelectedWatchedPoint);
    menu->addSeparator();
    menu->addAction(QStringLiteral("全删"), this, &TimeSeriesWidgetForm::removeAllWatchedPoints);
    t->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(t, &QWidget::customContextMenuRequested, menu,
            [t, menu](const QPoint &pos) { menu->popup(t->viewport()->mapToGlobal(pos)); });
}

void TimeSeriesWidgetForm::initSampling()
{
    // A single-shot timer re-armed after each tick, so every wait is recalculated from the
    // scheduler's grid rather than repeated at a fixed period.
    samplingTimer = new QTimer(this);
    samplingTimer->setSingleShot(true);
    samplingTimer->setTimerType(Qt::PreciseTimer);
    sampleClock.start();

    // With no main window or no active device the member defaults for integration and averaging
    // stay.
    if (mainWindow) {
        if (const SpectrumCommon::device_info *active = mainWindow->activeDeviceInfo()) {
            integrationMs = active->integration_time;
            averaging = active->averaging;
        }
    }
    // The scheduler is not running yet, so this only fills the status line; armSamplingTimer
    // returns early.
    reconfigureScheduler(clockMs());

    connect(samplingTimer, &QTimer::timeout, this, &TimeSeriesWidgetForm::onTimeSeriesTick);
    // During a run, setIntervalMs restarts the grid one interval after now and forgets a pending
    // request.
    connect(ui->spinBoxTimeSeriesPeriod, &QSpinBox::valueChanged, this, [this](int value) {
        scheduler.setIntervalMs(value, clockMs());
        updateScheduleStatus();
        armSamplingTimer();
    });

    // The main window's device settings, when it has them.
    QObject *window = mainWindow ? mainWindow->asObject() : nullptr;
    if (window) {
        const QMetaObject *meta = window->metaObject();
        // The string-based connections are made only when the window declares the signal, so a
        // window without them gets no connection attempt.
        if (meta->indexOfSignal("integrationTimeChanged(QString,double)") >= 0)
            connect(window, SIGNAL(integrationTimeChanged(QString,double)), this,
                    SLOT(onIntegrationTimeChanged(QString,double)));
        if (meta->indexOfSignal("averagingTimeChanged(QString,int)") >= 0)
            connect(window, SIGNAL(averagingTimeChanged(QString,int)), this,
                    SLOT(onAveragingTimeChanged(QString,int)));
    }
}

// ---------------------------------------------------------------------------
// Pacing

void TimeSeriesWidgetForm::reconfigureScheduler(qint64 now)
{
    scheduler.configure(ui->spinBoxTimeSeriesPeriod->value(), integrationMs, averaging, now);
    updateScheduleStatus();
    armSamplingTimer();
}

void TimeSeriesWidgetForm::onIntegrationTimeChanged(QString serial_number, double value)
{
    // Settings for other devices are ignored.
    if (serial_number != m_serialNumber)
        return;
    integrationMs = value;
    reconfigureScheduler(clockMs());
}

void TimeSeriesWidgetForm::onAveragingTimeChanged(QString serial_number, int value)
{
    if (serial_number != m_serialNumber)
        return;
    averaging = value;
    reconfigureScheduler(clockMs());
}

void TimeSeriesWidgetForm::armSamplingTimer()
{
    // Nothing is armed while stopped or paused, so no tick fires then.
    if (!samplingTimer || !scheduler.isRunning() || scheduler.isPaused())
        return;
    // Due at 1000 and asked at 1200, d is 0 and the timer fires on the next event loop pass.
    const int d = scheduler.msUntilDue(clockMs());
    if (d >= 0)
        samplingTimer->start(d);
}

void TimeSeriesWidgetForm::updateScheduleStatus()
{
    const qint64 actual = scheduler.lastSampleIntervalMs();
    ui->labelTimeSeriesScheduleStatus->setText(
        QStringLiteral("有效 %1 ms | 实际 %2 | 超限 %3")
            .arg(scheduler.effectiveIntervalMs())
            .arg(actual < 0 ? QStringLiteral("--") : QStringLiteral("%1 ms").arg(actual))
            .arg(scheduler.missedCount()));
    ui->labelTimeSeriesScheduleStatus->setToolTip(
        QStringLiteral("设定 %1 ms；最低 %2 ms").arg(scheduler.intervalMs()).arg(scheduler.minimumIntervalMs()));
}

void TimeSeriesWidgetForm::onTimeSeriesTick()
{
    const qint64 now = clockMs();
    // isDue may count missed slots and return false; the timer is still re-armed below.
    if (scheduler.isDue(now)) {
        const quint64 id = mainWindow ? mainWindow->requestSpectrumAcquisition(SpectrumCommon::MM_SINGLE) : 0;
        // A 0 id (nothing sent) is still passed on, which advances the grid and leaves nothing
        // awaited.
        scheduler.markRequested(id, now);
        if (id == 0)
            warn(QStringLiteral("时序采集请求未发送，请检查光谱仪连接"));
    }
    // Runs after every tick, due or not, so the status shows new misses and the next slot is
    // always armed.
    updateScheduleStatus();
    armSamplingTimer();
}

void TimeSeriesWidgetForm::stopSampling()
{
    if (samplingTimer)
        samplingTimer->stop();
    scheduler.stop();
}

// ---------------------------------------------------------------------------
// Frames

void TimeSeriesWidgetForm::onUpdateData(SpectrumCommon::device_info info)
{
    // Copied from every frame, accepted or not, so the type checks and new points see the latest
    // dark, reference and calibration data.
    currentFrame.darkData = info.dark_data;
    currentFrame.referenceData = info.reference_data;
    currentFrame.calibrationCoefficients = info.calibration_coefficients;
    currentFrame.scopeData = info.scope_data;
    currentFrame.scopeDarkData = info.scope_dark_data;
    currentFrame.absorbanceData = info.absorbance_data;
    currentFrame.transmissionData = info.transmission_data;
    currentFrame.reflectionData = info.reflection_data;
    currentFrame.powerData = info.power_data;

    // Only the awaited frame becomes a sample; frames for other requests or repeats stop here.
    if (scheduler.acceptSample(info.request_id, clockMs())) {
        // A process time of 5123 ms gives an x key of 5.123 s; without a positive process time the
        // wall clock is used.
        const qint64 t = info.process_time > 0 ? info.process_time : wallTime().toMSecsSinceEpoch();
        const double key = double(t) / 1000.0;
        const QList<double> values = currentFrame.currentValues();
        if (!watchedPoints.isEmpty() && !values.isEmpty()) {
            // The row is made only when some point gets a value, so every point of one frame
            // shares one record row and a frame giving no values adds none.
            qsizetype row = -1;
            for (auto it = watchedPoints.cbegin(); it != watchedPoints.cend(); ++it) {
                const SpectrumCurveData &point = it.value();
                // A check box change reaches the curve here, on the next accepted sample.
                point.graph->setVisible(point.visible);
                if (point.pixelIndex < 0 || point.pixelIndex >= values.size())
                    continue;   // this wavelength gets no sample from this frame
                const double v = values[point.pixelIndex];
                point.graph->addData(key, v);
                if (row < 0)
                    row = record.rowAt(t);
                record.setValue(it.key(), row, v);
            }
            ui->widgetTimeSeriesPlot->xAxis->setRange(key - kVisibleSeconds, key);
            replot();
        }
        updateScheduleStatus();
    }

    // Emitted for every frame, whether it became a sample or not.
    emit dataProcessed(m_appName, info.measure_mode);
}

// ---------------------------------------------------------------------------
// Watched points

void TimeSeriesWidgetForm::on_toolButtonAddMonitor_clicked()
{
    const QList<double> &wavelengths = currentFrame.wavelengths;
    if (wavelengths.isEmpty())
        return;
    QLineEdit *input = ui->lineEditMonitor;
    const auto refuse = [this, input](const QString &text) {
        input->clear();
        input->setFocus();
        warn(text);
    };

    bool ok = false;
    // A text that is not a number is refused before the range check.
    const double x = input->text().toDouble(&ok);
    if (!ok) {
        qDebug() << "输入错误";
        refuse(QStringLiteral("输入错误,请重新输入"));
        return;
    }
    // The first and last wavelengths act as the range bounds.
    if (x < wavelengths.first() || x > wavelengths.last()) {
        refuse(kPointError);
        return;
    }
    const int index = nearestIndex(wavelengths, x, 3);
    // The point is named after its pixel's wavelength at 3 decimals, so two inputs landing on the
    // same pixel give the same name and the second is refused.
    const QString name = QString::number(wavelengths[index], 'f', 3);
    if (watchedPoints.contains(name)) {
        refuse(kPointError);
        return;
    }

    // The table row: a centred check box named after the point.
    QTableWidget *table = ui->tableWidgetWatchedPoint;
    const int row = table->rowCount();
    table->insertRow(row);
    auto *cell = new QWidget(table);
    // removeSelectedWatchedPoint and removeAllWatchedPoints read the point's name from this object
    // name.
    cell->setObjectName(name);
    auto *layout = new QHBoxLayout(cell);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *box = new QCheckBox(name, cell);
    box->setObjectName(name);
    box->setChecked(true);
    box->setFixedWidth(80);
    layout->addWidget(box, 0, Qt::AlignCenter);
    table->setCellWidget(row, 0, cell);

    // Starts as a copy of the current frame; the curve fields are then set for this point.
    SpectrumCurveData point = currentFrame;
    point.displayName = name;
    point.curveKey = name;
    point.visible = true;
    point.pixelIndex = index;
    point.width = 1;
    // Colours follow the count of points ever added, so removing points does not reuse the freed
    // colour next.
    const CurveRgb rgb = getCurveColor(pointsAdded++ % CurveColorSlots);
    point.color = QColor(rgb.red, rgb.green, rgb.blue, 255);
    point.graph = ui->widgetTimeSeriesPlot->addGraph();
    point.graph->setName(name);
    point.graph->setPen(QPen(point.color, 1));
    watchedPoints.insert(name, point);
    // Existing rows get empty cells for the new column.
    record.addColumn(name);

    connect(box, &QCheckBox::toggled, this, [this, name](bool on) {
        auto it = watchedPoints.find(name);
        if (it != watchedPoints.end())
            it->visible = on;
    });

    input->selectAll();
    input->setFocus();
}

// row must be the table row that holds this name's cell.
void TimeSeriesWidgetForm::removeWatchedPoint(const QString &name, int row)
{
    auto it = watchedPoints.find(name);
    if (it == watchedPoints.end())
        return;
    // The curve leaves the plot with its point.
    if (it->graph)
        ui->widgetTimeSeriesPlot->removeGraph(it->graph);
    watchedPoints.erase(it);
    record.removeColumn(name);
    ui->tableWidgetWatchedPoint->removeRow(row);
    replot();
}

void TimeSeriesWidgetForm::removeSelectedWatchedPoint()
{
    QTableWidget *table = ui->tableWidgetWatchedPoint;
    const int row = table->currentRow();
    if (row < 0)
        return;
    QWidget *cell = table->cellWidget(row, 0);
    if (!cell) {
        qDebug() << "item error";
        return;
    }
    removeWatchedPoint(cell->objectName(), row);
}

void TimeSeriesWidgetForm::removeAllWatchedPoints()
{
    QTableWidget *table = ui->tableWidgetWatchedPoint;
    // Always takes row 0, once per row: rows whose cell names no point are dropped too, so the
    // table ends up empty.
    for (int n = table->rowCount(); n > 0; --n) {
        QWidget *cell = table->cellWidget(0, 0);
        if (cell && watchedPoints.contains(cell->objectName()))
            removeWatchedPoint(cell->objectName(), 0);
        else
            table->removeRow(0);
    }
}

// ---------------------------------------------------------------------------
// Display type

void TimeSeriesWidgetForm::resetToScopeType()
{
    const QList<QAbstractButton *> buttons = measureTypeGroup->buttons();
    for (QAbstractButton *button : buttons) {
        // Each button's signals are blocked while it is checked, so the change does not reach
        // slots connected to that button.
        const bool blocked = button->blockSignals(true);
        button->setChecked(measureTypeGroup->id(button) == MeasureType::Scope);
        button->blockSignals(blocked);
    }
    currentFrame.measureType = MeasureType::Scope;
    // The axis names what is plotted from now on.
    ui->widgetTimeSeriesPlot->yAxis->setLabel(MeasureType::info(MeasureType::Scope).yAxisTitle);
}

void TimeSeriesWidgetForm::onMeasureTypeClicked(int id)
{
    if (id == currentFrame.measureType) {
        // Re-clicking the current type keeps its button checked and changes nothing else.
        if (QAbstractButton *button = measureTypeGroup->button(id))
            button->setChecked(true);
        return;
    }
    if (!MeasureType::isValid(id))
        return;
    // Power needs the main window's radiometric calibration check; a refusal falls back to Scope.
    if (id == MeasureType::Power && mainWindow
        && !mainWindow->requireRadiometricCalibration(this, QStringLiteral("光功率时间序列"))) {
        resetToScopeType();
        return;
    }

    QString missing;
    // Only the first missing input is reported: any non-Scope type needs dark data, types numbered
    // from Absorbance up need a reference, and Power needs calibration coefficients. ScopeDark
    // without dark data, for example, falls back to Scope with the dark-data warning.
    if (id != MeasureType::Scope && currentFrame.darkData.isEmpty())
        missing = QStringLiteral("未发现暗背景数据");
    else if (id >= MeasureType::Absorbance && currentFrame.referenceData.isEmpty())
        missing = QStringLiteral("未发现白参考数据");
    else if (id == MeasureType::Power && currentFrame.calibrationCoefficients.isEmpty())
        missing = QStringLiteral("未发现辐射校准系数");

    if (!missing.isEmpty()) {
        resetToScopeType();
        warn(missing);
    } else {
        const MeasureType::Info &type = MeasureType::info(id);
        currentFrame.measureType = id;
        qDebug().noquote() << type.switchLogText;
        ui->widgetTimeSeriesPlot->yAxis->setLabel(type.yAxisTitle);
    }
    replot();
}

// ---------------------------------------------------------------------------
// Start, stop, pause

void TimeSeriesWidgetForm::setRunControlsEnabled(bool stopped)
{
    // stopped true enables type choice and point entry and disables pause; false does the reverse.
    for (QAbstractButton *button : measureTypeGroup->buttons())
        button->setEnabled(stopped);
    ui->lineEditMonitor->setEnabled(stopped);
    ui->toolButtonAddMonitor->setEnabled(stopped);
    ui->toolButtonPauseMonitor->setEnabled(!stopped);
}

void TimeSeriesWidgetForm::on_toolButtonStartMonitor_clicked()
{
    // The button's text tells a start from a stop.
    if (ui->toolButtonStartMonitor->text() == kStart) {
        // The points are checked only when a run starts: a run whose points
        // were unticked or deleted meanwhile can always be stopped.
        if (watchedPoints.isEmpty()) {
            warn(QStringLiteral("未发现监测点"));
            return;
        }
        const bool anyVisible = std::any_of(watchedPoints.cbegin(), watchedPoints.cend(),
                                            [](const SpectrumCurveData &p) { return p.visible; });
        if (!anyVisible) {
            warn(QStringLiteral("未选择监测点"));
            return;
        }

        ui->toolButtonStartMonitor->setText(kStop);
        setRunControlsEnabled(false);
        // Each run starts with empty rows and curves; the columns and points stay.
        record.clearRows();
        for (const SpectrumCurveData &point : std::as_const(watchedPoints))
            point.graph->data()->clear();
        replot();
        // Not running yet, so the arm below returns at once; start then makes the first slot due
        // now, and the second arm starts the timer with 0.
        scheduler.configure(ui->spinBoxTimeSeriesPeriod->value(), integrationMs, averaging, clockMs());
        updateScheduleStatus();
        armSamplingTimer();
        scheduler.start(clockMs());
        updateScheduleStatus();
        armSamplingTimer();
        return;
    }

    // The record is kept until the next start, so the save dialog writes the run just stopped.
    ui->toolButtonStartMonitor->setText(kStart);
    samplingTimer->stop();
    scheduler.stop();
    setRunControlsEnabled(true);
    openSaveDialog();
}

void TimeSeriesWidgetForm::on_toolButtonPauseMonitor_clicked()
{
    // Pause does nothing outside a run.
    if (ui->toolButtonStartMonitor->text() != kStop)
        return;
    if (ui->toolButtonPauseMonitor->text() == kPause) {
        ui->toolButtonPauseMonitor->setText(kContinue);
        // Start is disabled while paused, so a paused run must be continued before it can be
        // stopped.
        ui->toolButtonStartMonitor->setEnabled(false);
        samplingTimer->stop();
        scheduler.pause();
        updateScheduleStatus();
        return;
    }
    ui->toolButtonPauseMonitor->setText(kPause);
    ui->toolButtonStartMonitor->setEnabled(true);
    // The first slot after continuing is one effective interval after now.
    scheduler.resume(clockMs());
    updateScheduleStatus();
    armSamplingTimer();
}

// ---------------------------------------------------------------------------
// Y axis

void TimeSeriesWidgetForm::on_toolButtonTimeSeriesYScaleAuto_clicked()
{
    bool any = false;
    double lo = 0.0;
    double hi = 0.0;
    for (auto it = watchedPoints.cbegin(); it != watchedPoints.cend(); ++it) {
        double a = 0.0;
        double b = 0.0;
        // Ranges come from the record, not the plot, and hidden points are left out.
        if (!it->visible || !record.finiteRange(it.key(), &a, &b))
            continue;
        lo = any ? std::min(lo, a) : a;
        hi = any ? std::max(hi, b) : b;
        any = true;
    }
    if (!any)
        return;
    // A 10% margin on each side: values from 100 to 200 give an axis of 90 to 210.
    const double m = (hi - lo) / 10.0;
    ui->widgetTimeSeriesPlot->yAxis->setRange(lo - m, hi + m);
    replot();
}

void TimeSeriesWidgetForm::on_toolButtonTimeSeriesYScaleDefault_clicked()
{
    // Without wavelengths nothing is changed.
    if (currentFrame.wavelengths.isEmpty())
        return;
    const QPair<double, double> range = defaultYRange(currentFrame.measureType);
    ui->widgetTimeSeriesPlot->yAxis->setRange(range.first, range.second);
    replot();
}

// ---------------------------------------------------------------------------
// Saving

void TimeSeriesWidgetForm::openSaveDialog()
{
    // The stop time and mode word are kept, so a type change after stopping does not alter the
    // saved file.
    stopTime = wallTime();
    stopModeWord = TimeSeriesFiles::modeWord(currentFrame.measureType);
    const QString folder = mainWindow ? mainWindow->currentExperimentPath() : QString();

    delete saveDialog;
    // The dialog has no parent and is application modal; its name choice calls saveTimeSeriesCsv
    // with the folder taken at stop.
    saveDialog = new FileNameDialog(SpectrumFiles::nameStamp(stopTime),
                                    TimeSeriesFiles::fileNamePrefix(m_serialNumber, currentFrame.measureType), nullptr);
    saveDialog->setWindowTitle(QStringLiteral("保存时序数据"));
    saveDialog->setWindowModality(Qt::ApplicationModal);
    saveDialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(saveDialog, &FileNameDialog::fileNameChanged, this,
            [this, folder](const QString &name) { saveTimeSeriesCsv(folder, name); });
    saveDialog->show();
}

void TimeSeriesWidgetForm::saveTimeSeriesCsv(const QString &folder, const QString &name)
{
    QString refusal;
    // An empty path means the name was refused, with the reason in refusal.
    const QString path = SpectrumFiles::dataFolderFilePath(folder, name + QStringLiteral(".csv"), &refusal);
    if (path.isEmpty()) {
        warn(refusal);
        return;
    }
    // A file saved without a stop before it carries the time and type of now.
    const QDateTime when = stopTime.isValid() ? stopTime : wallTime();
    const QString mode = stopTime.isValid() ? stopModeWord : TimeSeriesFiles::modeWord(currentFrame.measureType);
    QString error;
    // writeFileReplacing reports failure with a reason in error, which goes to the debug log while
    // the user gets a short warning.
    if (!SpectrumFiles::writeFileReplacing(path, TimeSeriesFiles::csv(when, m_serialNumber, mode, record), &error)) {
        qWarning().noquote() << "time series file not written:" << path << error;
        warn(QStringLiteral("保存文件错误"));
        return;
    }
    // The success message shows for 2 s and only when the main window has a status bar.
    if (QStatusBar *bar = mainWindow ? mainWindow->mainStatusBar() : nullptr)
        bar->showMessage(QStringLiteral("时序数据已保存..."), 2000);
}
