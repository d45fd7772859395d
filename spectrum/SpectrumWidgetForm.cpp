/*
 * A Qt page that draws one device's live spectrum, together with history curves, on a
 * QCustomPlot-based plot. Around the plot it offers the display-type buttons, scale presets,
 * cursor, base line, peak summary and demo spectra. Frames arrive through onUpdateData, which
 * copies every per-type list into liveCurve, answers with dataProcessed, then draws the curve and
 * refreshes the tracer and the summary. The shown type (liveCurve.measureType) chooses which
 * stored list is drawn, including the lists of history curves through valuesOf. The wavelength
 * range and the six per-type y ranges are members shared by the scale buttons, the preset dialog
 * and the save action. The demo timer is created lazily by enterDemoMode, and a real frame stops
 * it.
 */
#include "spectrum/SpectrumWidgetForm.h"
#include "ui_SpectrumWidgetForm.h"

#include "spectrum/DemoSpectrum.h"
#include "dialogs/GraphPresetSettingsDialog.h"
#include "dialogs/GraphSettingsDialog.h"
#include "dialogs/LabeledStraightLine.h"
#include "spectrum/MeasureType.h"
#include "dialogs/OrvantaPlot.h"
#include "spectrum/SpectrumPageMath.h"
#include "mainwindow/MainWindowServices.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QDebug>
#include <QFile>
#include <QFontMetrics>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace {

// Draws each group box without a frame and with its title centred below the content. initWidgets
// applies it to the eight tool-strip boxes.
const QString kGroupBoxStyle = QStringLiteral(
    "QGroupBox {background: transparent;border: 0px;outline: none;margin-top: 2px;padding-bottom: 10px;"
    "margin-bottom: 10px;}QGroupBox::title {subcontrol-origin: margin;subcontrol-position: bottom center;"
    "padding-top: 15px;padding-bottom: 5px;}");

// Applied one button at a time by styleToolBarButton. The popupMode 1 rule (MenuButtonPopup)
// leaves room for the menu arrow on buttons that carry a menu.
const QString kToolBarButtonStyle = QStringLiteral(
    "QToolButton {background: transparent;border: 0px;border-radius: 6px;padding: 2px;margin: 2px 3px;"
    "color: #1F2937;}"
    "QToolButton[popupMode=\"1\"] {padding-right: 12px;}"
    "QToolButton:hover {background: #F3F7FA;border: 0px;}"
    "QToolButton:pressed, QToolButton:checked {background: #EAF2F8;border: 0px;}"
    "QToolButton::menu-button,QToolButton::menu-button:hover,QToolButton::menu-button:pressed "
    "{background: transparent;border: 0px;width: 14px;}"
    "QToolButton::menu-indicator {image: none;}"
    "QToolButton::menu-arrow {image: url(:/images/arrow_down.svg);width: 9px;}");

// The program's icons come from its resources; without them (a build
// without the resource folder) the buttons show their text alone.
QIcon resourceIcon(const QString &path)
{
    return QFile::exists(path) ? QIcon(path) : QIcon();
}

CurveInfo curveInfoOf(const SpectrumCurveData &curve)
{
    CurveInfo info;
    info.channel = curve.displayName;
    info.name = curve.curveKey;
    info.color = curve.color;
    info.width = curve.width;
    // Visibility is read from the graph rather than the stored flag, and a curve without a graph
    // counts as hidden.
    info.visible = curve.graph && curve.graph->visible();
    return info;
}

} // namespace

SpectrumWidgetForm::SpectrumWidgetForm(MainWindowServices *main, QString serialNumber, QString appName,
                                       QList<double> wavelengths, QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::SpectrumWidgetForm)
    , mainWindow(main)
    , m_serialNumber(std::move(serialNumber))
    , m_appName(std::move(appName))
{
    registerSpectrumMetaTypes();
    // Registering the list type under the name QVector<double> lets queued connections whose
    // signatures spell that name find the type.
    qRegisterMetaType<QList<double>>("QVector<double>");

    ui->setupUi(this);

    // The lists that need dark, reference or calibration data start empty, so switchMeasureMode
    // passes false flags to missingDataText until a frame fills them.
    liveCurve.wavelengths = wavelengths;
    liveCurve.darkData.clear();
    liveCurve.referenceData.clear();
    liveCurve.calibrationCoefficients.clear();
    liveCurve.measureType = MeasureType::Scope;
    liveCurve.previousMeasureType = MeasureType::Scope;

    // Order matters. initPlot reads the wavelengths set above for its initial range, and
    // initWidgets has already built the buttons and summary labels that the later steps use.
    initWidgets();
    initPlot();
    fitToolStrips();

    // The auto-save timer is connected here but not started.
    autoSaveTimer = new QTimer(this);
    connect(autoSaveTimer, &QTimer::timeout, this, &SpectrumWidgetForm::onAutoSave);
}

SpectrumWidgetForm::~SpectrumWidgetForm()
{
    if (autoSaveTimer)
        autoSaveTimer->stop();
    // Deleting ui frees only the generated pointer struct. The widgets it names are children of
    // this page and are destroyed with it.
    delete ui;
}

int SpectrumWidgetForm::measureType() const
{
    return liveCurve.measureType;
}

QString SpectrumWidgetForm::modeFileExtension() const
{
    return MeasureType::fileSuffix(liveCurve.measureType);
}

QList<double> SpectrumWidgetForm::valuesForPageType(const SpectrumCurveData &curve) const
{
    return curve.valuesOf(liveCurve.measureType);
}

QString SpectrumWidgetForm::cursorValueText(double x, double y)
{
    return SpectrumPageMath::cursorValueText(x, y);
}

QPair<double, double> SpectrumWidgetForm::storedMeasureTypeRange(int type) const
{
    // An invalid type gets 0..0 instead of an index past the six stored ranges.
    if (!MeasureType::isValid(type))
        return {0.0, 0.0};
    return measureTypeRanges[static_cast<size_t>(type)];
}

OrvantaPlot *SpectrumWidgetForm::plot() const
{
    return ui->widgetPlot;
}

void SpectrumWidgetForm::replot()
{
    // Queued: several changes in one pass of the event loop (a frame and its
    // auto-scale) draw once, after the frame's answer (onUpdateData).
    ui->widgetPlot->replot(QCustomPlot::rpQueuedReplot);
}

// ---------------------------------------------------------------------------
// Widgets

void SpectrumWidgetForm::styleToolBarButton(QToolButton *button)
{
    if (!button)
        return;
    // A null button is ignored, so callers need not check. Each button gets its own copy of the
    // tool-bar style sheet.
    button->setProperty("spectrumToolbar", QStringLiteral("true"));
    button->setAutoRaise(true);
    button->setStyleSheet(kToolBarButtonStyle);
}

void SpectrumWidgetForm::initWidgets()
{
    // 1. Flat, borderless group boxes with their titles under the content.
    for (QGroupBox *box : {ui->groupBoxLegend, ui->groupBoxMeasureMode, ui->groupBoxScaleOption,
                           ui->groupBoxFileOptions, ui->groupBoxTracer, ui->groupBoxLegendOptions, ui->groupBoxGrid,
                           ui->groupBoxBaseLine}) {
        box->setFlat(true);
        box->setStyleSheet(kGroupBoxStyle);
    }

    // 2. Icons and the tool-bar look.
    const QList<QPair<QToolButton *, const char *>> icons = {
        {ui->toolButtonOpen, ":/images/open.svg"},
        {ui->toolButtonSave, ":/images/save.svg"},
        {ui->toolButtonSaveAs, ":/images/save_as.svg"},
        {ui->toolButtonConvertedSave, ":/images/converted_save.svg"},
        {ui->toolButtonExportFile, ":/images/export.svg"},
        {ui->toolButtonLegend, ":/images/legend.svg"},
        {ui->toolButtonScope, ":/images/scope.svg"},
        {ui->toolButtonScopeDark, ":/images/scope_dark.svg"},
        {ui->toolButtonAbsorbance, ":/images/absorbance.svg"},
        {ui->toolButtonTransmissivity, ":/images/transmissivity.svg"},
        {ui->toolButtonReflection, ":/images/reflection.svg"},
        {ui->toolButtonPower, ":/images/power_mode.svg"},
        {ui->toolButtonScaleYAuto, ":/images/scale_y_auto.svg"},
        {ui->toolButtonScaleDefault, ":/images/scale_default.svg"},
        {ui->toolButtonScaleCustom, ":/images/scale_custom.svg"},
    };
    for (const auto &[button, icon] : icons) {
        // If the resource file is missing, the icon is empty and the button shows only its text
        // under the reserved icon size.
        button->setIcon(resourceIcon(QString::fromLatin1(icon)));
        button->setIconSize(QSize(25, 25));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        styleToolBarButton(button);
    }

    // 3. Peak summary.
    initPeakSummary();
    resetPeakSummary();

    // 4. The display-type buttons, ids 0..5.
    measureTypeButtons = new QButtonGroup(this);
    const QList<QToolButton *> typeButtons = {ui->toolButtonScope,        ui->toolButtonScopeDark,
                                              ui->toolButtonAbsorbance,   ui->toolButtonTransmissivity,
                                              ui->toolButtonReflection,   ui->toolButtonPower};
    for (int id = 0; id < typeButtons.size(); ++id)
        measureTypeButtons->addButton(typeButtons[id], id);
    // The pressed look is driven by setDown. setTypeButtonsDown later keeps only the shown type's
    // button down.
    ui->toolButtonScope->setDown(true);
    connect(measureTypeButtons, &QButtonGroup::idClicked, this, &SpectrumWidgetForm::switchMeasureMode);

    // 5. Scale menu and the peak-zoom button.
    initScaleMenu();

    // 6. Export menu.
    initFile();

    // 7. Cursor selector.
    {
        // Signals are blocked while the items are added, so filling the selector reports no
        // selection change; this runs before initPlot has built the plot items.
        const QSignalBlocker block(ui->toolsCursorComboBox);
        ui->toolsCursorComboBox->addItem(QStringLiteral("None"));
        ui->toolsCursorComboBox->addItem(m_serialNumber);
    }

    // 8. The tracer monitor shows only with a cursor.
    ui->groupBoxTracerMonitor->hide();
}

void SpectrumWidgetForm::initPeakSummary()
{
    // The peak summary is built in code and placed in the main tab's horizontal layout.
    auto *summary = new QWidget(ui->tabMain);
    summary->setObjectName(QStringLiteral("SpectrumPeakSummary"));
    summary->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    summary->setMinimumHeight(54);
    auto *grid = new QGridLayout(summary);
    grid->setContentsMargins(12, 4, 12, 4);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(5);

    const auto caption = [summary](const QString &text) {
        auto *label = new QLabel(text, summary);
        label->setObjectName(QStringLiteral("SpectrumPeakCaption"));
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setMinimumHeight(20);
        return label;
    };
    // Value labels start as "--" and get this page as their event filter, so fitPeakLabel runs
    // again whenever their font changes.
    const auto value = [this, summary]() {
        auto *label = new QLabel(QStringLiteral("--"), summary);
        label->setObjectName(QStringLiteral("SpectrumPeakValue"));
        label->setMinimumWidth(84);
        label->setMinimumHeight(20);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        fitPeakLabel(label);
        label->installEventFilter(this);
        return label;
    };
    peakValueLabel = value();
    peakWavelengthLabel = value();
    grid->addWidget(caption(QStringLiteral("最大强度：")), 0, 0);
    grid->addWidget(peakValueLabel, 0, 1);
    grid->addWidget(caption(QStringLiteral("峰值波长：")), 1, 0);
    grid->addWidget(peakWavelengthLabel, 1, 1);

    // Just before the trailing spacer.
    ui->horizontalLayout->insertWidget(ui->horizontalLayout->count() - 1, summary);
}

void SpectrumWidgetForm::fitPeakLabel(QLabel *label)
{
    // The values change with every frame. A label of fixed size does not ask
    // the tool strip for a new layout on each change (which costs more than
    // drawing the whole spectrum), so it is sized for the widest value it
    // shows, again whenever its font changes.
    const QFontMetrics fm(label->font());
    // The widths are measured from the widest strings shown: a nine-digit negative value and a
    // four-digit wavelength with three decimals. 84 pixels is the floor, and 4 pixels of slack are
    // added.
    const int wide = std::max({84, fm.horizontalAdvance(QStringLiteral("-000000000")),
                               fm.horizontalAdvance(QStringLiteral("0000.000 nm"))}) + 4;
    label->setFixedSize(wide, std::max(20, fm.height()));
}

bool SpectrumWidgetForm::eventFilter(QObject *watched, QEvent *event)
{
    // Only font changes of the two value labels are acted on. The event is always passed on, so
    // nothing is filtered out.
    if (event->type() == QEvent::FontChange && (watched == peakValueLabel || watched == peakWavelengthLabel))
        fitPeakLabel(static_cast<QLabel *>(watched));
    return QWidget::eventFilter(watched, event);
}

void SpectrumWidgetForm::initScaleMenu()
{
    scaleMenu = new QMenu(this);
    editScaleAction = scaleMenu->addAction(resourceIcon(QStringLiteral(":/images/edit.svg")), QStringLiteral("编辑"));
    saveScaleAction =
        scaleMenu->addAction(resourceIcon(QStringLiteral(":/images/save_scale.svg")), QStringLiteral("保存到配置文件"));
    connect(editScaleAction, &QAction::triggered, this, &SpectrumWidgetForm::openPresetScaleDialog);
    // Saves the wavelength range and all six stored y ranges in MeasureType order, including those
    // of types never shown.
    connect(saveScaleAction, &QAction::triggered, this, [this] {
        emit saveWavelengthRangeChanged(wavelengthRangeStart, wavelengthRangeEnd);
        const auto &r = measureTypeRanges;
        emit saveMeasureModeRangeChanged(r[0].first, r[0].second, r[1].first, r[1].second, r[2].first, r[2].second,
                                         r[3].first, r[3].second, r[4].first, r[4].second, r[5].first, r[5].second);
    });
    ui->toolButtonScaleCustom->setMenu(scaleMenu);

    // The peak-zoom button is made in code inside the scale group and is styled like the
    // designer's buttons.
    toolButtonScalePeak = new QToolButton(ui->groupBoxScaleOption);
    toolButtonScalePeak->setObjectName(QStringLiteral("toolButtonScalePeak"));
    toolButtonScalePeak->setText(QStringLiteral("峰区放大"));
    toolButtonScalePeak->setIcon(resourceIcon(QStringLiteral(":/images/scale_custom.svg")));
    toolButtonScalePeak->setIconSize(QSize(25, 25));
    toolButtonScalePeak->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    styleToolBarButton(toolButtonScalePeak);
    toolButtonScalePeak->setToolTip(QStringLiteral("放大最强峰附近区域，观察峰顶噪声（信噪比）"));
    ui->horizontalLayout_5->addWidget(toolButtonScalePeak);
}

void SpectrumWidgetForm::initFile()
{
    exportMenu = new QMenu(this);
    QAction *ascii = exportMenu->addAction(resourceIcon(QStringLiteral(":/images/ascii.svg")), QStringLiteral("ASCII"));
    QAction *csv = exportMenu->addAction(resourceIcon(QStringLiteral(":/images/csv.svg")), QStringLiteral("CSV"));
    QAction *excel = exportMenu->addAction(resourceIcon(QStringLiteral(":/images/xlsx.svg")), QStringLiteral("Excel"));
    // ASCII and CSV go through requestExportAllSpectra with their file suffix; Excel goes through
    // exportExcelFile.
    connect(ascii, &QAction::triggered, this, [this] { requestExportAllSpectra(QStringLiteral(".txt")); });
    connect(csv, &QAction::triggered, this, [this] { requestExportAllSpectra(QStringLiteral(".csv")); });
    connect(excel, &QAction::triggered, this, [this] { exportExcelFile(); });
    ui->toolButtonExportFile->setMenu(exportMenu);
}

void SpectrumWidgetForm::initPlot()
{
    OrvantaPlot *p = ui->widgetPlot;

    // 1. Initial ranges.
    if (liveCurve.wavelengths.size() >= 2) {
        wavelengthRangeStart = liveCurve.wavelengths.first();
        wavelengthRangeEnd = liveCurve.wavelengths.last();
    } else {
        wavelengthRangeStart = 350.0;
        wavelengthRangeEnd = 1100.0;
    }
    // Only the scope range gets a start value here. The other five keep their initial values until
    // setMeasureModeRanges or the preset dialog sets them.
    measureTypeRanges[MeasureType::Scope] = {0.0, 200000.0};

    // 2. Axes.
    p->xAxis->setLabel(QStringLiteral("Wavelengths [nm]"));
    p->yAxis->setLabel(MeasureType::info(MeasureType::Scope).yAxisTitle);
    p->xAxis->setRange(wavelengthRangeStart, wavelengthRangeEnd);
    p->yAxis->setRange(measureTypeRanges[MeasureType::Scope].first, measureTypeRanges[MeasureType::Scope].second);

    // 3. Zoom rectangle; no dragging or wheel zoom of the ranges.
    QCPSelectionRect *rect = p->selectionRect();
    rect->setPen(QPen(QBrush(Qt::black), 1, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin));
    rect->setBrush(QColor(0, 0, 100, 50));
    // srmZoom makes a dragged rectangle zoom the axes. Leaving range drag and range zoom out of
    // the interactions turns off panning and wheel zoom.
    p->setSelectionRectMode(QCP::srmZoom);
    p->setInteractions(QCP::iSelectPlottables | QCP::iSelectAxes | QCP::iSelectLegend);

    // 4. Ticks.
    p->xAxis->ticker()->setTickCount(10);

    // 5. Legend.
    p->legend->setWrap(20);
    p->legend->setVisible(false);
    p->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignRight);
    p->legend->setBorderPen(QPen(Qt::SolidLine));
    p->legend->setSelectableParts(QCPLegend::spItems);
    // A brush with alpha 0 leaves the legend's background transparent.
    p->legend->setBrush(QColor(255, 255, 255, 0));

    // 6. The live graph: drawn without antialiasing, it keeps up with fast
    // frames.
    liveCurve.graph = p->addGraph();
    liveCurve.color = QColor(Qt::blue);
    liveCurve.displayName = QStringLiteral("实时数据");
    // The curve key is the serial number. It matches the cursor selector's second item and the key
    // that curveByKey tests first.
    liveCurve.curveKey = m_serialNumber;
    liveCurve.visible = true;
    liveCurve.width = 1;
    liveCurve.graph->setName(liveCurve.displayName);
    liveCurve.graph->setObjectName(m_serialNumber);
    liveCurve.graph->setPen(QPen(liveCurve.color));
    liveCurve.graph->setAntialiased(false);

    // 7. Cursor text, cursor line and base line, hidden until used.
    cursorText = new QCPItemText(p);
    // Axis-rect ratio coordinates keep the read-out at a fixed spot in the plot area, whatever the
    // axis ranges are.
    cursorText->position->setType(QCPItemPosition::ptAxisRectRatio);
    cursorText->position->setCoords(0.99, 0.95);
    cursorText->setPositionAlignment(Qt::AlignRight | Qt::AlignTop);
    cursorText->setPen(QPen(Qt::black));
    cursorText->setPadding(QMargins(2, 2, 2, 2));
    cursorText->setVisible(false);

    cursorLine = new LabeledStraightLine(p);
    cursorLine->setPen(QPen(Qt::black, 1));
    cursorLine->setClipToAxisRect(true);
    // Two points at the same key, cursorKey, make the cursor line vertical.
    cursorLine->point1->setCoords(cursorKey, 0);
    cursorLine->point2->setCoords(cursorKey, 1);
    cursorLine->setVisible(false);

    baseLine = new LabeledStraightLine(p);
    baseLine->setObjectName(QStringLiteral("BaseLine"));
    // On the overlay layer the base line is drawn above the graphs.
    baseLine->setLayer(QStringLiteral("overlay"));
    baseLine->setPen(QPen(QBrush(Qt::red), 1, Qt::SolidLine));
    baseLine->setClipToAxisRect(true);
    baseLine->setVisible(false);

    // 8.
    replot();
    // The tracer box starts at the left end of the wavelength range.
    ui->doubleSpinBoxTracerMonitor->setValue(wavelengthRangeStart);

    // 9. A backward zoom rectangle restores the default scale; the mouse
    // drives the cursor, the base line and the marker menu.
    connect(p, &OrvantaPlot::reverseReplot, this,
            [this] { emit ui->toolButtonScaleDefault->clicked(false); }, Qt::DirectConnection);
    initPlotTools();
}

void SpectrumWidgetForm::setTypeButtonsDown(int type)
{
    // Every button is set explicitly, so a type outside the button ids leaves none of them
    // pressed.
    for (QAbstractButton *b : measureTypeButtons->buttons())
        b->setDown(measureTypeButtons->id(b) == type);
}

// ---------------------------------------------------------------------------
// Live data

void SpectrumWidgetForm::drawLiveCurve()
{
    OrvantaPlot::setGraphData(liveCurve.graph, liveCurve.wavelengths, liveCurve.currentValues());
    replot();
}

void SpectrumWidgetForm::onUpdateData(SpectrumCommon::device_info info)
{
    // A real frame ends the demo refresh.
    if (demoTimer)
        demoTimer->stop();

    // The frame's wavelengths are not taken: the x values stay those the
    // page was built with (or the demo grid).
    liveCurve.darkData = info.dark_data;
    // Every type's list is replaced on each frame, not only the shown one. A later type switch can
    // then draw at once, and missingDataText sees the latest dark, reference and calibration data.
    liveCurve.referenceData = info.reference_data;
    liveCurve.calibrationCoefficients = info.calibration_coefficients;
    liveCurve.scopeData = info.scope_data;
    liveCurve.scopeDarkData = info.scope_dark_data;
    liveCurve.absorbanceData = info.absorbance_data;
    liveCurve.transmissionData = info.transmission_data;
    liveCurve.reflectionData = info.reflection_data;
    liveCurve.powerData = info.power_data;

    // The frame is taken: the answer goes out before the drawing, so the
    // window's next step is queued ahead of the replot queued below.
    emit dataProcessed(m_appName, info.measure_mode);

    drawLiveCurve();

    // The pending request is used only by a frame with scope data, so an empty frame leaves it
    // armed for the next one. autoScaleY reads the graph data set just above.
    if (autoScalePending && !info.scope_data.isEmpty()) {
        autoScalePending = false;
        autoScaleY();
    }

    // These run after drawing, so they read this frame's values.
    updateTracerMonitor();
    updatePeakSummary();
}

void SpectrumWidgetForm::onWavelengthNumberPrecisionChanged(int value)
{
    wavelengthPrecision = value;
}

void SpectrumWidgetForm::onSpectrumNumberPrecisionChanged(int value)
{
    spectrumPrecision = value;
}

void SpectrumWidgetForm::requestAutoScale()
{
    // Nothing is scaled now; the next frame with scope data applies the scale in onUpdateData.
    autoScalePending = true;
}

void SpectrumWidgetForm::stopAutoSave()
{
    if (autoSaveTimer)
        autoSaveTimer->stop();
}

// ---------------------------------------------------------------------------
// Display types

void SpectrumWidgetForm::switchMeasureMode(int type)
{
    qDebug().noquote() << QStringLiteral("测量模式改变:%1").arg(type);

    // Only the six types have a button, a list and a range; anything else
    // would leave the page without a list or y range to show.
    if (!MeasureType::isValid(type))
        return;

    // Clicking the type already shown only restores the pressed look of the buttons.
    if (type == liveCurve.measureType) {
        setTypeButtonsDown(type);
        return;
    }

    // The shown type stays in force while the checks run: the main window's
    // refusal is a warning box, and frames that arrive during its event loop
    // are drawn as the type still shown.
    bool refused = false;
    QString missing;
    // Power needs the main window's radiometric check first. Without a main window, or when the
    // check passes, missingDataText alone decides.
    if (type == MeasureType::Power && mainWindow
        && !mainWindow->requireRadiometricCalibration(this, QStringLiteral("光功率分布曲线"))) {
        refused = true;   // the main window has shown its warning
    } else {
        missing = MeasureType::missingDataText(type, !liveCurve.darkData.isEmpty(),
                                               !liveCurve.referenceData.isEmpty(),
                                               !liveCurve.calibrationCoefficients.isEmpty());
        refused = !missing.isEmpty();
    }

    // This is updated even on refusal, and then it equals the type that is still shown.
    liveCurve.previousMeasureType = liveCurve.measureType;
    if (refused) {
        setTypeButtonsDown(liveCurve.measureType);
        if (!missing.isEmpty())
            emit logMessage(SpectrumCommon::LOG_WARN, m_serialNumber, missing);
        return;
    }

    liveCurve.measureType = type;
    setTypeButtonsDown(type);
    const MeasureType::Info &row = MeasureType::info(type);
    qDebug().noquote() << row.switchLogText;
    OrvantaPlot *p = ui->widgetPlot;
    p->yAxis->setLabel(row.yAxisTitle);
    // Both axes are reset to the stored wavelength range and the new type's stored y range, which
    // discards any zoom.
    p->xAxis->setRange(wavelengthRangeStart, wavelengthRangeEnd);
    const auto &range = measureTypeRanges[static_cast<size_t>(type)];
    p->yAxis->setRange(range.first, range.second);
    replot();

    // Redraws the live and history graphs with the new type's lists and refreshes the peak
    // summary.
    refreshCurves();
}

void SpectrumWidgetForm::setMeasureModeRanges(double minScope, double maxScope, double minScopeDark,
                                              double maxScopeDark, double minAbsorbance, double maxAbsorbance,
                                              double minTransmission, double maxTransmission, double minReflection,
                                              double maxReflection, double minPower, double maxPower)
{
    // The pairs are stored in MeasureType order, the same order in which the save action reads
    // them back.
    measureTypeRanges = {{{minScope, maxScope},
                          {minScopeDark, maxScopeDark},
                          {minAbsorbance, maxAbsorbance},
                          {minTransmission, maxTransmission},
                          {minReflection, maxReflection},
                          {minPower, maxPower}}};
    ui->widgetPlot->yAxis->setRange(minScope, maxScope);
    replot();
}

void SpectrumWidgetForm::setWavelengthRange(double startNm, double endNm)
{
    // The range is stored so that type switches and the default, custom and preset scales restore
    // it.
    wavelengthRangeStart = startNm;
    wavelengthRangeEnd = endNm;
    ui->widgetPlot->xAxis->setRange(startNm, endNm);
    replot();
}

void SpectrumWidgetForm::refreshCurves()
{
    // A hidden live graph keeps its old data until it is shown and refreshed again.
    if (liveCurve.graph && liveCurve.graph->visible())
        OrvantaPlot::setGraphData(liveCurve.graph, liveCurve.wavelengths, liveCurve.currentValues());

    // History curves hold zeros for the types other than their file's, so
    // those types draw them as a line at 0.
    for (auto it = historyCurves.begin(); it != historyCurves.end(); ++it) {
        SpectrumCurveData &curve = it.value();
        if (!curve.visible || !curve.graph)
            continue;
        const QList<double> values = valuesForPageType(curve);
        // An empty list for the shown type clears the graph rather than leaving the previous
        // type's points on it.
        if (!values.isEmpty())
            OrvantaPlot::setGraphData(curve.graph, liveCurve.wavelengths, values);
        else
            curve.graph->data()->clear();
    }

    replot();
    updatePeakSummary();
}

QCPGraph *SpectrumWidgetForm::addHistoryCurve(SpectrumCurveData curve)
{
    OrvantaPlot *p = ui->widgetPlot;
    // A curve whose key is already present replaces the old one. The old graph leaves the plot
    // first, and the cursor lets go of it so no pointer to the removed graph remains.
    const auto old = historyCurves.constFind(curve.curveKey);
    if (old != historyCurves.constEnd()) {
        if (old->graph) {
            if (cursorGraph == old->graph)
                cursorGraph = nullptr;
            p->removeGraph(old->graph);
        }
        historyCurves.remove(curve.curveKey);
    }

    curve.graph = p->addGraph();
    if (curve.width < 0)   // the new graph's own pen width
        curve.width = curve.graph->pen().width();
    curve.graph->setName(curve.displayName);
    curve.graph->setObjectName(curve.curveKey);
    QPen pen(curve.color);
    pen.setWidth(curve.width);
    curve.graph->setPen(pen);
    curve.graph->setVisible(curve.visible);
    // The first data uses the curve's own wavelengths and its list for the shown type.
    OrvantaPlot::setGraphData(curve.graph, curve.wavelengths, valuesForPageType(curve));
    historyCurves.insert(curve.curveKey, curve);

    // Each key enters the cursor selector only once, and signals are blocked so nothing reacts to
    // the new item.
    if (ui->toolsCursorComboBox->findText(curve.curveKey) < 0) {
        const QSignalBlocker block(ui->toolsCursorComboBox);
        ui->toolsCursorComboBox->addItem(curve.curveKey);
    }
    replot();
    return curve.graph;
}

// ---------------------------------------------------------------------------
// Scaling and the peak summary

void SpectrumWidgetForm::autoScaleY()
{
    OrvantaPlot *p = ui->widgetPlot;

    // Visible graphs by name; of two with one name the later counts.
    QMap<QString, int> byName;
    // Example: two visible graphs both named A, at indices 1 and 3, leave only index 3 in the map.
    // The map's name order does not affect the collected values.
    for (int i = 0; i < p->graphCount(); ++i)
        if (p->graph(i)->visible())
            byName.insert(p->graph(i)->name(), i);

    const QCPRange x = p->xAxis->range();
    QList<double> collected;
    for (auto it = byName.cbegin(); it != byName.cend(); ++it) {
        QList<double> keys, values;
        OrvantaPlot::graphData(p->graph(it.value()), &keys, &values);
        if (keys.isEmpty())
            continue;
        // Example: an x range of 400..700 collects every value from the point nearest 400 to the
        // point nearest 700, both included.
        const int start = SpectrumPageMath::nearestKeyIndex(keys, x.lower);
        const int end = SpectrumPageMath::nearestKeyIndex(keys, x.upper);
        for (int i = start; i <= end && i < values.size(); ++i)
            collected.append(values[i]);
    }

    // autoScaleRange drops non-finite values, so a NaN point does not spoil the range.
    const SpectrumPageMath::YRange range = SpectrumPageMath::autoScaleRange(collected);
    if (!range.valid)
        return;
    // A range of zero width (all values equal) is refused by the axis.
    p->yAxis->setRange(range.lower, range.upper);
    replot();
}

void SpectrumWidgetForm::updatePeakSummary()
{
    // These checks allow calls made before initPeakSummary has built the labels.
    if (!peakValueLabel || !peakWavelengthLabel)
        return;
    // Only the live curve's list for the shown type is summarized; history curves are not.
    const SpectrumPageMath::Peak peak =
        SpectrumPageMath::findPeak(liveCurve.wavelengths, liveCurve.currentValues());
    // A curve with no finite value, or with lists of different lengths, shows "--" in both labels.
    if (!peak.valid) {
        resetPeakSummary();
        return;
    }
    peakValueLabel->setText(SpectrumPageMath::peakValueText(peak.value));
    peakWavelengthLabel->setText(SpectrumPageMath::peakWavelengthText(peak.wavelength));
}

void SpectrumWidgetForm::resetPeakSummary()
{
    if (peakValueLabel)
        peakValueLabel->setText(QStringLiteral("--"));
    if (peakWavelengthLabel)
        peakWavelengthLabel->setText(QStringLiteral("--"));
}

void SpectrumWidgetForm::updateTracerMonitor()
{
    // While the cursor follows the live curve, the new frame is read at the
    // cursor's point: the plot's text at the line, the monitor's label at
    // the point it was placed on. The monitor's box is left alone: the
    // operator may be typing in it.
    if (!cursorGraph || cursorGraph != liveCurve.graph || !cursorText->visible())
        return;
    cursorText->setText(cursorReadout());
    const QList<double> values = liveCurve.currentValues();
    // cursorIndex is checked against both lists, because a frame may change the length of the
    // values.
    if (cursorIndex >= 0 && cursorIndex < liveCurve.wavelengths.size() && cursorIndex < values.size())
        ui->labelTracerMonitor->setText(cursorValueText(liveCurve.wavelengths[cursorIndex], values[cursorIndex]));
}

void SpectrumWidgetForm::applyDefaultScale()
{
    const MeasureType::Info &row = MeasureType::info(liveCurve.measureType);
    OrvantaPlot *p = ui->widgetPlot;
    p->xAxis->setRange(wavelengthRangeStart, wavelengthRangeEnd);
    // A negative row id leaves the y label and range unchanged, and only x is reset.
    if (row.id >= 0) {
        p->yAxis->setLabel(row.yAxisTitle);
        p->yAxis->setRange(row.defaultMin, row.defaultMax);
    }
    replot();
}

void SpectrumWidgetForm::applyCustomScale()
{
    OrvantaPlot *p = ui->widgetPlot;
    p->xAxis->setRange(wavelengthRangeStart, wavelengthRangeEnd);
    // The custom scale uses the stored per-type range, while the default scale uses the fixed
    // defaults from MeasureType::info.
    if (MeasureType::isValid(liveCurve.measureType)) {
        p->yAxis->setLabel(MeasureType::info(liveCurve.measureType).yAxisTitle);
        const auto &range = measureTypeRanges[static_cast<size_t>(liveCurve.measureType)];
        p->yAxis->setRange(range.first, range.second);
    }
    replot();
}

void SpectrumWidgetForm::openPresetScaleDialog()
{
    OrvantaPlot *p = ui->widgetPlot;
    // An empty wavelength list gives 0..0 as the dialog's limits.
    const double wMin = liveCurve.wavelengths.isEmpty() ? 0.0 : liveCurve.wavelengths.first();
    const double wMax = liveCurve.wavelengths.isEmpty() ? 0.0 : liveCurve.wavelengths.last();
    auto *dialog = new GraphPresetSettingsDialog(wMin, wMax, p->xAxis->range().lower, p->xAxis->range().upper,
                                                 p->yAxis->range().lower, p->yAxis->range().upper, this);
    dialog->setModal(true);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setWindowFlags(Qt::Drawer);
    // The dialog frees itself on close, so each opening builds a new one, and the connection below
    // goes with it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    dialog->setWindowTitle(QStringLiteral("更改图形预设比例"));
    connect(dialog, &GraphPresetSettingsDialog::graphPresetSettingChanged, this,
            [this](double xMin, double xMax, double yMin, double yMax) {
                qDebug().noquote() << QString::asprintf(
                    "修改坐标轴范围,当前测量模式:%d, x轴[%0.2f-%0.2f], y轴[%0.2f-%0.2f]", liveCurve.measureType,
                    xMin, xMax, yMin, yMax);
                // The dialog's x range becomes the wavelength range for every type; its y range is
                // stored only for the shown type.
                wavelengthRangeStart = xMin;
                wavelengthRangeEnd = xMax;
                if (MeasureType::isValid(liveCurve.measureType))
                    measureTypeRanges[static_cast<size_t>(liveCurve.measureType)] = {yMin, yMax};
                ui->widgetPlot->xAxis->setRange(xMin, xMax);
                ui->widgetPlot->yAxis->setRange(yMin, yMax);
                replot();
            });
    dialog->show();
}

// ---------------------------------------------------------------------------
// Chart settings

SpectrumCurveData *SpectrumWidgetForm::curveByKey(const QString &key)
{
    // The live curve is tested first, so a history curve whose key is the serial number is never
    // returned.
    if (key == liveCurve.curveKey)
        return &liveCurve;
    // The search compares curveKey rather than the map key; addHistoryCurve stores both as the
    // same value.
    for (auto it = historyCurves.begin(); it != historyCurves.end(); ++it)
        if (it->curveKey == key)
            return &it.value();
    return nullptr;
}

void SpectrumWidgetForm::openChartSettings()
{
    auto *dialog = new GraphSettingsDialog(this);
    dialog->setModal(true);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setWindowFlags(Qt::Drawer);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setMinimumSize(0, 0);
    dialog->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    dialog->setWindowTitle(QStringLiteral("图表设置"));

    // The dialog gets copies of the curves' settings. Its edits come back by curve key through the
    // signals below.
    dialog->addCurve(curveInfoOf(liveCurve));
    QMap<QString, CurveInfo> history;
    for (auto it = historyCurves.cbegin(); it != historyCurves.cend(); ++it)
        history.insert(it.key(), curveInfoOf(it.value()));
    dialog->setCurves(history);

    connect(dialog, &GraphSettingsDialog::colorChanged, this, [this](const QString &name, const QColor &color) {
        SpectrumCurveData *curve = curveByKey(name);
        if (!curve)
            return;
        curve->color = color;
        // A new solid pen of width 1: the stored width is kept, not drawn.
        if (curve->graph)
            curve->graph->setPen(QPen(color));
        replot();
    });
    connect(dialog, &GraphSettingsDialog::widthChanged, this, [this](const QString &name, int width) {
        SpectrumCurveData *curve = curveByKey(name);
        if (!curve)
            return;
        curve->width = width;
        if (curve->graph) {
            // The current pen is kept and only its width is changed.
            QPen pen = curve->graph->pen();
            pen.setWidth(width);
            curve->graph->setPen(pen);
        }
        replot();
    });
    connect(dialog, &GraphSettingsDialog::visibleChanged, this, [this](const QString &name, bool visible) {
        SpectrumCurveData *curve = curveByKey(name);
        if (!curve)
            return;
        // The stored flag is updated too, so refreshCurves skips hidden history curves.
        curve->visible = visible;
        if (curve->graph)
            curve->graph->setVisible(visible);
        replot();
    });
    connect(dialog, &GraphSettingsDialog::removeChanged, this, [this](const QString &name) {
        const auto it = historyCurves.find(name);
        if (it == historyCurves.end())
            return;   // the live curve cannot be removed
        it->visible = false;
        if (QCPGraph *graph = it->graph) {
            graph->setVisible(false);
            // The cursor lets go of the graph before removeGraph deletes it. The map entry is
            // erased only after that, because it holds the graph pointer.
            if (cursorGraph == graph)
                cursorGraph = nullptr;
            ui->widgetPlot->removeGraph(graph);
        }
        replot();
        historyCurves.erase(it);
        // If the removed curve was selected in the cursor selector, the selector moves to None.
        if (ui->toolsCursorComboBox->currentText() == name)
            ui->toolsCursorComboBox->setCurrentText(QStringLiteral("None"));
    });
    dialog->show();
}

// ---------------------------------------------------------------------------
// Designer slots

void SpectrumWidgetForm::on_toolButtonExportFile_clicked()
{
    // A click on the button itself opens the export menu at once, the same as the arrow.
    ui->toolButtonExportFile->showMenu();
}

void SpectrumWidgetForm::on_toolButtonLegend_clicked()
{
    openChartSettings();
}

void SpectrumWidgetForm::on_toolButtonScaleDefault_clicked()
{
    applyDefaultScale();
}

void SpectrumWidgetForm::on_toolButtonScaleCustom_clicked()
{
    applyCustomScale();
}

void SpectrumWidgetForm::on_checkBoxGrid_clicked(bool checked)
{
    ui->widgetPlot->xAxis->grid()->setVisible(checked);
    ui->widgetPlot->yAxis->grid()->setVisible(checked);
    replot();
}

void SpectrumWidgetForm::on_checkBoxLegend_clicked(bool checked)
{
    ui->widgetPlot->legend->setVisible(checked);
    replot();
}

void SpectrumWidgetForm::on_checkBoxBaseLine_clicked(bool checked)
{
    if (!checked) {
        baseLine->setVisible(false);
        replot();
        return;
    }
    const QCPRange y = ui->widgetPlot->yAxis->range();
    // The base line starts at the middle of the current y range. Example: 0..200000 gives 100000,
    // labelled "100000.00".
    const double at = y.lower + (y.upper - y.lower) / 2.0;
    baseLine->setVisible(true);
    // x coordinates 0 and 1 with the same y make a horizontal line at that value.
    baseLine->point1->setCoords(0, at);
    baseLine->point2->setCoords(1, at);
    const QString text = QString::number(at, 'f', 2);
    // The label height comes from the bounding box of the text in the default font.
    baseLine->setLabel(text, QFontMetrics(QFont()).boundingRect(text).height(), 0);
    replot();
}

// ---------------------------------------------------------------------------
// Demo spectra

void SpectrumWidgetForm::enterDemoMode()
{
    // Demo mode replaces the page's x values with the demo grid and clears the dark and reference
    // data.
    liveCurve.wavelengths = DemoSpectrum::wavelengthGrid();
    liveCurve.darkData.clear();
    liveCurve.referenceData.clear();

    liveCurve.scopeData = DemoSpectrum::spectrum(liveCurve.wavelengths, demoIntegrationTimeMs);
    // Scope-dark gets the same list as scope, so the demo draws the same curve in both types.
    liveCurve.scopeDarkData = liveCurve.scopeData;
    liveCurve.measureType = MeasureType::Scope;

    OrvantaPlot *p = ui->widgetPlot;
    OrvantaPlot::setGraphData(liveCurve.graph, liveCurve.wavelengths, liveCurve.currentValues());
    // The x range is set to 350..1100 nm, but wavelengthRangeStart and wavelengthRangeEnd keep
    // their values, so the default scale still returns to the page's own range.
    p->xAxis->setRange(350.0, 1100.0);
    p->yAxis->setRange(measureTypeRanges[MeasureType::Scope].first, measureTypeRanges[MeasureType::Scope].second);
    replot();

    // The timer is made only once, and its existence marks that demo mode was entered. demoGrid
    // keeps the grid used by every tick.
    if (!demoTimer) {
        demoGrid = liveCurve.wavelengths;
        demoTimer = new QTimer(this);
        demoTimer->setInterval(800);
        connect(demoTimer, &QTimer::timeout, this, &SpectrumWidgetForm::onDemoTick);
    }
}

void SpectrumWidgetForm::onDemoTick()
{
    // Each tick makes a new spectrum on the stored grid with the current integration time.
    liveCurve.scopeData = DemoSpectrum::spectrum(demoGrid, demoIntegrationTimeMs);
    liveCurve.scopeDarkData = liveCurve.scopeData;
    drawLiveCurve();
}

void SpectrumWidgetForm::generateDemoSpectrum()
{
    // Entering demo mode on first use makes sure the timer exists before it is stopped.
    if (!demoTimer)
        enterDemoMode();
    // Generating one spectrum stops the periodic refresh.
    demoTimer->stop();
    liveCurve.scopeData = DemoSpectrum::spectrum(liveCurve.wavelengths, demoIntegrationTimeMs);
    liveCurve.scopeDarkData = liveCurve.scopeData;
    drawLiveCurve();
}

void SpectrumWidgetForm::startDemoRefresh()
{
    if (!demoTimer)
        enterDemoMode();
    demoTimer->start();
}

void SpectrumWidgetForm::stopDemoRefresh()
{
    if (demoTimer)
        demoTimer->stop();
}

bool SpectrumWidgetForm::isDemoRefreshActive() const
{
    // False until demo mode has been entered, because the timer does not exist before then.
    return demoTimer && demoTimer->isActive();
}

void SpectrumWidgetForm::setDemoIntegrationTime(double ms)
{
    // Zero, negative, NaN and infinite times are ignored, and the last valid value is kept.
    if (ms > 0 && std::isfinite(ms))
        demoIntegrationTimeMs = ms;
}

void SpectrumWidgetForm::setDemoRefreshInterval(int ms)
{
    // Before demo mode there is no timer, and the requested interval is dropped rather than
    // stored.
    if (!demoTimer)
        return;
    // Example: 50 becomes 100, and 90000 becomes 60000.
    const int interval = qBound(100, ms, 60000);
    demoTimer->setInterval(interval);
    // A running timer is started again with the new interval, which restarts its count.
    if (demoTimer->isActive())
        demoTimer->start(interval);
}

int SpectrumWidgetForm::demoRefreshInterval() const
{
    // -1 means demo mode has never been entered.
    return demoTimer ? demoTimer->interval() : -1;
}
