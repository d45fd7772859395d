/*
 * Drives the EQE measurement page: it rebuilds the designer form into a settings strip with a
 * relay selector and data buttons, loads and saves the sweep and field settings, keeps the
 * wavelength window in step with the device's wavelength table, and wraps source-meter output,
 * integration-time switching and folder access. The constructor must run createRunEngine,
 * setupPage, loadEqeSettings and applyWavelengthWindow in that order, because each later step
 * reads widgets or state the earlier one set up. m_sweepSettings is shared between the source
 * fields and the settings file, and m_settingsLoaded decides when the fields may write back into
 * it. While a run or start is busy (m_runActive, m_startBusy), inputs are locked, folder warnings
 * are non-modal, and log holds back every message that is not info until the engine stops.
 */
#include "eqe/SpectrumEQEForm.h"
#include "eqe/SpectrumEQEFormRunHost.h"

#include "ui_SpectrumEQEForm.h"

#include "app/AppLook.h"
#include "dialogs/PlotHelpers.h"
#include "eqe/EqeReport.h"
#include "eqe/EqeResultsTable.h"
#include "eqe/EqeRunFiles.h"
#include "eqe/EqeSettingsFile.h"
#include "eqe/EqeSourceMeterService.h"
#include "mainwindow/MainWindowServices.h"
#include "probe/ProbeDeviceForm.h"
#include "sourcemeter/SourceMeterForm.h"
#include "widgets/ModalUi.h"
#include "widgets/StripScrollArea.h"
#include "widgets/XProgressWait.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QtDebug>

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

namespace {

// Source name that this page's run, report and integration-time messages carry into the log.
const QString kEqeSource = QStringLiteral("EQE");

// Because an empty or non-numeric field reads as 0, readSourceFieldsIntoSettings stores 0 for such
// a field rather than keeping the earlier value.
double fieldNumber(const QLineEdit *field)
{
    return field->text().toDouble();   // 0 when the text is not a number
}

// Twelve significant digits with 'g' drop trailing zeros and hide floating noise:
// 0.30000000000000004 prints as "0.3" and 20.0 as "20".
QString shortNumber(double value)
{
    return QString::number(value, 'g', 12);
}

// Keeps a strip button transparent until hover or press and greys its text when disabled;
// setupPage applies it after the resource sheets, so for the two strip buttons it wins over
// toolbutton_default.qss.
const char kScanButtonSheet[] =
    "QToolButton{background:transparent;border:1px solid transparent;border-radius:6px;color:#344054;"
    "padding:4px 6px;margin:0;font-family:'Microsoft YaHei UI';font-size:13px;qproperty-iconSize:32px 32px;}"
    "QToolButton:hover{background:#F3F7FA;border-color:#D8E0E8;}"
    "QToolButton:pressed{background:#E4EDF5;border-color:#C6D3E0;}"
    "QToolButton:disabled{background:transparent;border-color:transparent;color:#98A2B3;}";

// Set on the whole page at the end of setupPage; the last rule paints a relay box green and bold
// while its "activeRelay" property is "true". Every box starts with it false.
const char kPageSheet[] =
    "QFrame#framePlots{background:#f6f8fb;border:1px solid #d9e2ef;border-radius:8px;}"
    "QFrame#frameFunc{background:#ffffff;border:1px solid #d9e2ef;border-radius:8px;}"
    "QFrame#frameFunc:hover{background:#ffffff;}"
    // The settings group has no title: no margin above it for one.
    "QGroupBox#groupBoxAppSetting{background:#ffffff;border:1px solid #d9e2ef;border-radius:8px;"
    "margin-top:0px;font-weight:600;}"
    "QGroupBox#groupBoxAppSetting:hover{background:#ffffff;}"
    "QGroupBox#groupBoxAppSetting::title{subcontrol-origin:margin;left:10px;padding:0 4px;}"
    "QTableView{background:#ffffff;alternate-background-color:#f7f9fc;gridline-color:#e3e8f0;"
    "border:1px solid #d9e2ef;border-radius:8px;}"
    "QHeaderView::section{background:#eef3f9;border:none;border-right:1px solid #d9e2ef;"
    "border-bottom:1px solid #d9e2ef;padding:6px 4px;font-weight:400;}"
    "QCheckBox[activeRelay=\"true\"]{color:#087f5b;font-weight:700;}";

// Gives a cell's label no frame and no fill of its own, so it sits flat on the settings group.
const char kTransparentLabelSheet[] = "border: none; background: transparent;";

// The grid of the small panels of the settings strip.
QGridLayout *compactGrid(QWidget *panel)
{
    // Parented to the panel, which then owns it; zero margins keep the panel's content flush with
    // its neighbours in the strip.
    auto *grid = new QGridLayout(panel);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(5);
    grid->setVerticalSpacing(3);
    return grid;
}

// Finds the cell of `widget` in `layout` or in a layout nested in it.
QGridLayout *gridHolding(QLayout *layout, QWidget *widget)
{
    // Child items that are widgets have no layout, so the recursion below hands this function
    // null; it answers that with null.
    if (!layout)
        return nullptr;
    // A layout that is not a grid, or a grid without the widget, falls through to the search of
    // its children.
    if (auto *grid = qobject_cast<QGridLayout *>(layout); grid && grid->indexOf(widget) >= 0)
        return grid;
    for (int i = 0; i < layout->count(); ++i) {
        // Depth first: the first nested grid that holds the widget is returned, even if a later
        // sibling also holds it.
        if (QGridLayout *found = gridHolding(layout->itemAt(i)->layout(), widget))
            return found;
    }
    return nullptr;
}

} // namespace

// At most ten channels take part in a batch: 16 gives 10, 8 gives 8, 0 gives 0.
int eqeRelayBatchLimit(int channelCount)
{
    return std::min(channelCount, 10);
}

// Sizes the checkbox grid of the relay selector from the probe's channel count.
EqeRelaySelectorLayout eqeRelaySelectorLayout(int channelCount)
{
    EqeRelaySelectorLayout layout;
    // There is always at least one box, even for a station that reports 0 channels.
    layout.boxes = std::max(eqeRelayBatchLimit(channelCount), 1);
    // With 16 or more channels the ten boxes form two rows of five; with 8 channels the eight
    // boxes form two rows of four.
    layout.perRow = channelCount >= 16 ? 5 : 4;
    return layout;
}

// Builds the source meter's write command for one setpoint in the mode's unit.
measurement_params eqeSourceOutputCommand(EqeSourceMode mode, double setpoint)
{
    measurement_params params;
    // A current source writes a current and any other mode writes a voltage.
    params.type = mode == EqeSourceMode::Current ? MF_WR_CURR : MF_WR_VOLT;
    // Sent in SI units in exponent form: 20 mA in current mode becomes 0.02 A, printed as
    // "2.000000000e-02"; 1.5 V stays "1.500000000e+00".
    params.value = QString::asprintf("%.9e", eqeSetpointToSi(mode, setpoint));
    return params;
}

bool EqeCurvePoints::isEmpty() const
{
    // True only when all seven curve lists are empty; a single point in any of them makes the set
    // non-empty.
    return jv.isEmpty() && eqeJ.isEmpty() && luminanceJ.isEmpty() && radianceJ.isEmpty() && ceJ.isEmpty()
           && peakWavelength.isEmpty() && peakCounts.isEmpty();
}

// Picks the curve shown for the chosen metric; jv, eqeJ and peakCounts are never returned here.
const QList<QPointF> &EqeCurvePoints::forMetric(DisplayPreferences::EqeMetric metric) const
{
    switch (metric) {
    case DisplayPreferences::Radiance:
        return radianceJ;
    case DisplayPreferences::CurrentEfficiency:
        return ceJ;
    case DisplayPreferences::PeakWavelength:
        return peakWavelength;
    case DisplayPreferences::Luminance:
    // Luminance and any metric not named above both show luminanceJ.
    default:
        return luminanceJ;
    }
}

// ---------------------------------------------------------------------------
// Construction

SpectrumEQEForm::SpectrumEQEForm(MainWindowServices *mainWindow, QString serialNumber, QString appName,
                                 QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::SpectrumEQEForm>())
    , m_mainWindow(mainWindow)
    , m_serialNumber(std::move(serialNumber))
    , m_appName(std::move(appName))
{
    // setupUi must come first: everything below reads or moves its widgets.
    ui->setupUi(this);
    // Names this page's session by its start time, to the second.
    m_sessionId = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));

    // The automatic comparison steps on this timer's timeout.
    m_autoTestTimer = new QTimer(this);
    // Single-shot, so each step of the comparison has to start the timer again for the next one.
    m_autoTestTimer->setSingleShot(true);
    // Its timeout repaints the spectrum plot once, with only a refresh hint, at least 250 ms after
    // the timer was started.
    m_spectrumReplotTimer = new QTimer(this);
    m_spectrumReplotTimer->setSingleShot(true);
    m_spectrumReplotTimer->setInterval(250);
    connect(m_spectrumReplotTimer, &QTimer::timeout, this,
            [this] { ui->widgetSpectrumPlot->replot(QCustomPlot::rpRefreshHint); });

    // Has no Qt parent, so it is a top-level window owned only by this unique_ptr; while shown,
    // ApplicationModal blocks input to every other window.
    m_busyBox = std::make_unique<XProgressWait>(nullptr);
    m_busyBox->setWindowFlags(m_busyBox->windowFlags() | Qt::FramelessWindowHint);
    m_busyBox->setAttribute(Qt::WA_TranslucentBackground);
    m_busyBox->setWindowModality(Qt::ApplicationModal);
    m_busyBox->resize(300, 300);
    // Built hidden; it appears only when a busy step shows it.
    m_busyBox->close();

    // The engine and the journal exist before the page is built, so the layout code may already
    // query them.
    m_journal = std::make_unique<EqeRunJournal>();
    createRunEngine();
    setupPage();
    // Loaded after setupPage because it writes into the fields that setupPage builds and moves.
    loadEqeSettings();
    // Quietly takes the window from the loaded fields: no rescale and no warning at startup.
    applyWavelengthWindow(false, false);
    // Read from the fields directly so these values match what the loaded fields now show.
    m_emittingAreaMm2 = fieldNumber(ui->lineEditArea);
    m_peakThresholdCounts = fieldNumber(ui->lineEditIrraThreshold);
    // Created last; the destructor checks it for null.
    m_runTimer = std::make_unique<QElapsedTimer>();
}

SpectrumEQEForm::~SpectrumEQEForm()
{
    // A run still waiting gives up its wait; the owner (the main window)
    // stops the page and lets its run unwind before it deletes the page.
    if (m_engine)
        m_engine->requestStop();
    // Stops the comparison timer so no step fires while the page is being torn down.
    m_autoTestTimer->stop();
    m_autoTestState = 0;
    m_sweepPlanValid = false;
    // Invalidated only if it was created.
    if (m_runTimer)
        m_runTimer->invalidate();
}

void SpectrumEQEForm::setupPage()
{
    // Must run before the strip is wrapped: it moves frameFunc into verticalLayout_5, which the
    // scroll area then takes over.
    arrangePageLayout();
    // The strip scrolls sideways only in a window too narrow for it, and
    // spends no height on a scroll bar otherwise.
    m_settingsStrip = wrapInStripScroll(ui->frameFunc, ui->verticalLayout_5);
    // Every resize of the strip goes through eventFilter to fitSettingsBands, which picks the
    // one-row or two-band layout.
    m_settingsStrip->installEventFilter(this);
    // The resource sheets go on first so that the per-button and page sheets set below override
    // them.
    applyResourceStyleSheets();

    // Sizes the start and stop buttons of the strip and gives them the flat sheet; they are the
    // only visible run buttons once arrangePageLayout has hidden the others.
    for (QToolButton *button : {ui->toolButtonScanContinue_2, ui->toolButtonScanStop_2}) {
        button->setAutoRaise(true);
        button->setFixedSize(64, 62);
        button->setIconSize(QSize(32, 32));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setStyleSheet(QString::fromLatin1(kScanButtonSheet));
    }

    // m_cePlot, created in arrangePageLayout, must exist before setupCePlot runs.
    setupJvPlot();
    setupLjPlot();
    setupEqeJPlot();
    setupCePlot();
    setupPeakVoltagePlot();
    // The selectable curves are refreshed once the curve plots exist and before the spectrum and
    // table are set up.
    refreshSelectableCurves();
    setupSpectrumPlot();
    setupResultsTable();

    // Without a source-meter panel there is no service: m_service stays null, and connectService
    // still runs.
    if (SourceMeterForm *panel = sourceMeterPanel())
        m_panelService = std::make_unique<EqeSourceMeterFormService>(panel);
    m_service = m_panelService.get();
    connectService();

    setStyleSheet(QString::fromLatin1(kPageSheet));
    // Hidden, but their click slots stay connected.
    ui->toolButtonEQEExportReport->hide();
    ui->toolButtonEQEHide->hide();
}

void SpectrumEQEForm::arrangePageLayout()
{
    // Both single-step buttons get the text "单步", though both are hidden further down.
    ui->toolButtonScanSignal->setText(QStringLiteral("单步"));
    ui->toolButtonScanSignal_2->setText(QStringLiteral("单步"));

    QGroupBox *group = ui->groupBoxAppSetting;
    // Drops the designer's width limits so the group can grow with the strip; its height stays
    // fixed.
    group->setMinimumWidth(0);
    group->setMaximumWidth(QWIDGETSIZE_MAX);
    group->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // No title, in line with the zero top margin that kPageSheet gives this group.
    group->setTitle(QString());
    // Replaces the group's designer layout with the grid of setting cells.
    buildSettingsPanel();

    // The single-row buttons of the plot tab go; the strip below the tabs
    // carries the start and stop buttons for both tabs.
    ui->verticalLayout_3->removeItem(ui->horizontalLayout_6);
    ui->toolButtonScanSignal->hide();
    ui->toolButtonScanContinue->hide();
    ui->toolButtonScanStop->hide();

    // The function frame moves from the plot tab into the strip below the tabs.
    ui->verticalLayout_2->removeWidget(ui->frameFunc);
    ui->verticalLayout_5->addWidget(ui->frameFunc);
    ui->toolButtonScanSignal_2->hide();

    ui->horizontalLayout_3->removeWidget(group);
    // The settings group becomes the item at index 3 of the strip's row.
    ui->horizontalLayout_2->insertWidget(3, group);
    ui->horizontalLayout_2->setSpacing(10);
    // Only the item at index 4 stretches: with five items, the fifth takes all spare width and the
    // others keep their hints.
    for (int i = 0; i < ui->horizontalLayout_2->count(); ++i)
        ui->horizontalLayout_2->setStretch(i, i == 4 ? 1 : 0);

    ui->verticalLayout_2->setContentsMargins(5, 5, 5, 5);
    ui->verticalLayout_5->setContentsMargins(5, 5, 5, 5);
    ui->verticalLayout_5->setSpacing(6);
    ui->horizontalLayout_2->setContentsMargins(5, 5, 5, 5);

    ui->tabWidgetEQE->setTabText(ui->tabWidgetEQE->indexOf(ui->tabEQETable), QStringLiteral("结果"));
    ui->tabWidgetEQE->setCurrentWidget(ui->tabEQEPlot);

    // The current-efficiency plot is made in code and placed at cell (1,1) of the plot grid;
    // setupCePlot later sets it up through m_cePlot.
    auto *cePlot = new OrvantaPlot(ui->framePlots);
    cePlot->setObjectName(QStringLiteral("widgetCEPlot"));
    ui->gridLayout->addWidget(cePlot, 1, 1);
    m_cePlot = cePlot;
}

void SpectrumEQEForm::buildSettingsPanel()
{
    // Lays the settings group out as a grid of label-and-field cells split by vertical lines, with
    // the button panel after them and the relay and data panels placed by placeRelayBand.
    QGroupBox *group = ui->groupBoxAppSetting;
    // The designer's column of rows gives way to the grid below; the widgets
    // stay children of the group (hidden ones keep feeding settings and runs).
    for (QLayout *row : std::initializer_list<QLayout *> {
             ui->horizontalLayout_9, ui->horizontalLayout_10, ui->horizontalLayout_11, ui->horizontalLayout_12,
             ui->horizontalLayout_13, ui->horizontalLayout_14, ui->horizontalLayout_15, ui->horizontalLayout_16,
             ui->horizontalLayout_17, ui->horizontalLayout_8, ui->horizontalLayout_5}) {
        // takeAt(0) empties each row; deleting a layout item does not delete its widget, so the
        // widgets survive as children of the group.
        while (QLayoutItem *item = row->takeAt(0))
            delete item;
    }
    // A widget holds only one layout, so the old one has to go before the QGridLayout below can be
    // installed on the group.
    delete group->layout();

    ui->label_18->setText(QStringLiteral("面积(mm²)"));
    ui->label_12->setText(QStringLiteral("稳定延迟(ms)"));
    ui->label_19->setText(QStringLiteral("起始波长(nm)"));
    ui->label_20->setText(QStringLiteral("结束波长(nm)"));
    ui->label_15->setText(QStringLiteral("起始电压(V)"));
    ui->label_16->setText(QStringLiteral("结束电压(V)"));
    ui->label_17->setText(QStringLiteral("步长(V)"));
    ui->label_5->setText(QStringLiteral("峰强阈值(counts)"));
    ui->checkBoxFilePre->setText(QStringLiteral("保存文件前缀"));

    // These widgets stay alive and keep their values; they are only kept out of sight.
    for (QWidget *hidden : std::initializer_list<QWidget *> {
             ui->label_22, ui->lineEditPresentVoltage, ui->label, ui->comboBoxProbePosIndex, ui->label_6,
             ui->checkBoxFilePre, ui->label_2, ui->lineEditFilePre2, ui->label_3, ui->lineEditFilePre3,
             ui->labelFileNamePre, ui->label_8, ui->labelScanTotalTimems, ui->label_7, ui->labelCurrentCurr,
             ui->label_4})
        hidden->hide();

    // Even columns hold two stacked cells each and odd columns hold separators spanning both rows:
    // area and delay, the wavelengths, start and end, then step and threshold.
    auto *grid = new QGridLayout(group);
    grid->setContentsMargins(6, 8, 6, 6);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(6);
    grid->addWidget(makeSettingCell(ui->label_18, ui->lineEditArea), 0, 0);
    grid->addWidget(makeSettingCell(ui->label_12, ui->lineEditSMUStableTime), 1, 0);
    grid->addWidget(makeSeparator(), 0, 1, 2, 1);
    grid->addWidget(makeSettingCell(ui->label_19, ui->lineEditStartWavelength), 0, 2);
    grid->addWidget(makeSettingCell(ui->label_20, ui->lineEditEndWavelength), 1, 2);
    grid->addWidget(makeSeparator(), 0, 3, 2, 1);
    grid->addWidget(makeSettingCell(ui->label_15, ui->lineEditStartVoltage), 0, 4);
    grid->addWidget(makeSettingCell(ui->label_16, ui->lineEditEndVoltage), 1, 4);
    grid->addWidget(makeSeparator(), 0, 5, 2, 1);
    grid->addWidget(makeSettingCell(ui->label_17, ui->lineEditStepVoltage), 0, 6);
    grid->addWidget(makeThresholdCell(), 1, 6);
    grid->addWidget(makeSeparator(), 0, 7, 2, 1);
    // Column 8 holds the button panel across both rows; columns 9 to 12 are left to the relay band
    // in one-row mode.
    grid->addWidget(buildButtonPanel(), 0, 8, 2, 1, Qt::AlignHCenter);
    // The relay selector and the data access follow in the same row. In a
    // window too narrow for that row (the strip is then about 1450 px wide)
    // they go to a second band under the fields instead (fitSettingsBands):
    // on a 1280 px laptop screen "全选", "反选", the file prefix and the
    // folder buttons would otherwise lie beyond the window's edge.
    auto *bandLine = new QFrame(group);
    bandLine->setFrameShape(QFrame::HLine);
    bandLine->setFrameShadow(QFrame::Sunken);
    m_relayBandLine = bandLine;
    m_relaySeparator = makeSeparator();
    buildRelaySelector();
    m_dataSeparator = makeSeparator();
    m_dataAccessPanel = buildDataAccessPanel();
    // Starts in one row; fitSettingsBands later measures that width and switches if the strip is
    // narrower.
    placeRelayBand(true);
    // Column 13 takes all spare width, so the cells stay packed on the left.
    grid->setColumnStretch(13, 1);
}

// Moves the relay selector and the data panel between the first row and a second band below the
// fields.
void SpectrumEQEForm::placeRelayBand(bool oneRow)
{
    auto *grid = qobject_cast<QGridLayout *>(ui->groupBoxAppSetting->layout());
    // Does nothing until the grid and both panels exist.
    if (!grid || !m_relaySelector || !m_dataAccessPanel)
        return;
    // All five widgets are taken out first, so each placement starts from a clean grid; a widget
    // that was not in the grid is skipped by removeWidget.
    for (QWidget *widget : {m_relayBandLine, m_relaySeparator, m_relaySelector, m_dataSeparator, m_dataAccessPanel})
        grid->removeWidget(widget);
    // One row: separator, selector, separator and data panel fill columns 9 to 12 across both
    // rows.
    if (oneRow) {
        grid->addWidget(m_relaySeparator, 0, 9, 2, 1);
        grid->addWidget(m_relaySelector, 0, 10, 2, 1);
        grid->addWidget(m_dataSeparator, 0, 11, 2, 1);
        grid->addWidget(m_dataAccessPanel, 0, 12, 2, 1);
    } else {
        grid->addWidget(m_relayBandLine, 2, 0, 1, 9);
        grid->addWidget(m_relaySelector, 3, 0, 1, 5, Qt::AlignLeft);
        grid->addWidget(m_dataSeparator, 3, 5);
        grid->addWidget(m_dataAccessPanel, 3, 6, 1, 3, Qt::AlignLeft);
    }
    // The vertical relay separator is out of the grid in two-band mode, so it is hidden there; the
    // band line is hidden in one-row mode.
    m_relaySeparator->setVisible(oneRow);
    m_relayBandLine->setVisible(!oneRow);
    // fitSettingsBands compares against this flag, so the layout is rebuilt only when the mode
    // really changes.
    m_settingsOneRow = oneRow;
    // The strip's size hints follow at once, not only at the next layout
    // pass, and the page gives the strip its new height.
    ui->groupBoxAppSetting->updateGeometry();
    if (m_settingsStrip)
        m_settingsStrip->updateGeometry();
}

void SpectrumEQEForm::fitSettingsBands()
{
    // Called before the strip or the selector exists, it leaves the layout alone.
    if (!m_settingsStrip || !m_relaySelector)
        return;
    // -1 means the one-row width is not known. It is measured with the one-row layout in place,
    // because the two-band layout gives a narrower minimum hint, and using that hint as the
    // threshold would flip between the modes.
    if (m_oneRowStripWidth < 0) {
        placeRelayBand(true);
        m_oneRowStripWidth = ui->frameFunc->minimumSizeHint().width();
    }
    // The area's own width: its viewport follows only after its resize.
    const bool oneRow = m_settingsStrip->contentsRect().width() >= m_oneRowStripWidth;
    if (oneRow != m_settingsOneRow)
        placeRelayBand(oneRow);
}

bool SpectrumEQEForm::eventFilter(QObject *watched, QEvent *event)
{
    // Only resizes of the strip count; the event always goes on to the normal handling.
    if (watched == m_settingsStrip && event->type() == QEvent::Resize)
        fitSettingsBands();
    return QWidget::eventFilter(watched, event);
}

void SpectrumEQEForm::changeEvent(QEvent *event)
{
    // Another font or style sizes the strip anew.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        m_oneRowStripWidth = -1;
    QWidget::changeEvent(event);
}

QWidget *SpectrumEQEForm::makeSeparator()
{
    // Parented to the settings group; the caller places it in the grid.
    auto *line = new QFrame(ui->groupBoxAppSetting);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// Pairs a label with its field in one cell of the settings grid.
QWidget *SpectrumEQEForm::makeSettingCell(QWidget *label, QWidget *field)
{
    auto *cell = new QWidget(ui->groupBoxAppSetting);
    auto *row = new QHBoxLayout(cell);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    if (auto *text = qobject_cast<QLabel *>(label))
        text->setStyleSheet(QString::fromLatin1(kTransparentLabelSheet));
    // The label cannot shrink below its text, and the field stays 72 px wide so that all field
    // columns line up.
    label->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    field->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    field->setFixedWidth(72);
    row->addWidget(label);
    row->addWidget(field);
    return cell;
}

// Like makeSettingCell, with label_6 after the threshold field; buildSettingsPanel hides label_6,
// so in practice only the label and the field show.
QWidget *SpectrumEQEForm::makeThresholdCell()
{
    auto *cell = new QWidget(ui->groupBoxAppSetting);
    auto *row = new QHBoxLayout(cell);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    ui->label_5->setStyleSheet(QString::fromLatin1(kTransparentLabelSheet));
    ui->label_5->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    ui->label_6->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    ui->lineEditIrraThreshold->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    ui->lineEditIrraThreshold->setFixedWidth(72);
    row->addWidget(ui->label_5);
    row->addWidget(ui->lineEditIrraThreshold);
    row->addWidget(ui->label_6);
    return cell;
}

// Stacks "更多设置" and "保存设置" in a column.
QWidget *SpectrumEQEForm::buildButtonPanel()
{
    auto *panel = new QWidget(ui->groupBoxAppSetting);
    panel->setObjectName(QStringLiteral("EqeSettingsButtonPanel"));
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // Each button is at least 84 px wide and 28 px high and centred in the column.
    const auto addButton = [panel, column](const QString &objectName, const QString &text) {
        auto *button = new QPushButton(text, panel);
        button->setObjectName(objectName);
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        button->setMinimumWidth(84);
        button->setFixedHeight(28);
        column->addWidget(button, 0, Qt::AlignHCenter);
        return button;
    };
    // setControlsEnabled looks this button up by its object name to lock it during a run, so
    // renaming it would leave it unlocked.
    QPushButton *more = addButton(QStringLiteral("EqeMoreSettingsButton"), QStringLiteral("更多设置"));
    QPushButton *save = addButton(QStringLiteral("EqeSaveSettingsButton"), QStringLiteral("保存设置"));
    // The stretch holds both buttons at the top of the column.
    column->addStretch();
    connect(more, &QPushButton::clicked, this, &SpectrumEQEForm::showMoreSettingsDialog);
    connect(save, &QPushButton::clicked, this, &SpectrumEQEForm::onSaveSettingsClicked);
    return panel;
}

// Holds the file prefix field and the project and data folder buttons in two rows.
QWidget *SpectrumEQEForm::buildDataAccessPanel()
{
    auto *panel = new QWidget(ui->groupBoxAppSetting);
    panel->setObjectName(QStringLiteral("EqeDataAccessPanel"));
    QGridLayout *grid = compactGrid(panel);

    auto *label = new QLabel(QStringLiteral("文件前缀"), panel);
    label->setObjectName(QStringLiteral("EqeFilePrefixLabel"));
    grid->addWidget(label, 0, 0);
    // The prefix field keeps its by-name slot, connected by the designer form.
    QLineEdit *prefix = ui->lineEditFilePre1;
    // Renamed after setupUi has already made its by-name connection, so its textChanged slot still
    // fires.
    prefix->setObjectName(QStringLiteral("EqeFilePrefixInput"));
    prefix->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    prefix->setFixedWidth(112);
    // Adding it to this panel's grid reparents the field, and Qt hides a widget when its parent
    // changes; the show() below makes it visible again.
    grid->addWidget(prefix, 0, 1);
    prefix->show();

    // The two folder buttons share row 1, held to the left and right edges.
    auto *project = new QPushButton(QStringLiteral("项目路径"), panel);
    project->setObjectName(QStringLiteral("EqeProjectPathButton"));
    project->setFixedSize(80, 28);
    grid->addWidget(project, 1, 0, Qt::AlignLeft);
    auto *data = new QPushButton(QStringLiteral("查看数据"), panel);
    data->setObjectName(QStringLiteral("EqeViewDataButton"));
    data->setFixedSize(80, 28);
    grid->addWidget(data, 1, 1, Qt::AlignRight);
    connect(project, &QPushButton::clicked, this, &SpectrumEQEForm::openProjectFolder);
    connect(data, &QPushButton::clicked, this, &SpectrumEQEForm::openDataFolder);
    return panel;
}

void SpectrumEQEForm::applyResourceStyleSheets()
{
    // One compiled-in sheet per widget kind; a sheet that cannot be read
    // leaves its widgets as they are.
    const auto apply = [](const QString &resource, const QList<QWidget *> &widgets, const char *missing) {
        bool ok = false;
        const QString sheet = readStyleSheetResource(resource, &ok);
        if (!ok) {
            qDebug() << missing;
            return false;
        }
        for (QWidget *widget : widgets)
            widget->setStyleSheet(sheet);
        return true;
    };
    const QIcon hideIcon(QStringLiteral(":/images/unvisible.svg"));
    const QIcon exportIcon(QStringLiteral(":/images/export.svg"));
    // The mini buttons get their icons only when their sheet loaded.
    if (apply(QStringLiteral(":/stylesheet/toolbutton_mini.qss"),
              {ui->toolButtonEQEHide, ui->toolButtonEQEExportReport}, "QToolButton样式表错误...")) {
        ui->toolButtonEQEHide->setProperty("icon", hideIcon);
        ui->toolButtonEQEExportReport->setProperty("icon", exportIcon);
    }
    // Every run and mini button with its icon; the icons are set only when toolbutton_default.qss
    // loaded.
    const QList<QPair<QToolButton *, QIcon>> buttons = {
        {ui->toolButtonScanSignal, QIcon(QStringLiteral(":/images/measure_single.svg"))},
        {ui->toolButtonScanSignal_2, QIcon(QStringLiteral(":/images/measure_single.svg"))},
        {ui->toolButtonScanContinue, QIcon(QStringLiteral(":/images/a_single.svg"))},
        {ui->toolButtonScanContinue_2, QIcon(QStringLiteral(":/images/a_single.svg"))},
        {ui->toolButtonScanStop, QIcon(QStringLiteral(":/images/stop_test.svg"))},
        {ui->toolButtonScanStop_2, QIcon(QStringLiteral(":/images/stop_test.svg"))},
        {ui->toolButtonEQEHide, hideIcon},
        {ui->toolButtonEQEExportReport, exportIcon},
    };
    QList<QWidget *> buttonWidgets;
    for (const auto &entry : buttons)
        buttonWidgets << entry.first;
    if (apply(QStringLiteral(":/stylesheet/toolbutton_default.qss"), buttonWidgets, "QToolButton样式表错误...")) {
        for (const auto &[button, icon] : buttons)
            button->setProperty("icon", icon);
    }
    // Hidden fields such as the present value and the second and third prefixes get the sheet as
    // well.
    apply(QStringLiteral(":/stylesheet/lineedit_default.qss"),
          {ui->lineEditArea, ui->lineEditSMUStableTime, ui->lineEditStartVoltage, ui->lineEditEndVoltage,
           ui->lineEditStepVoltage, ui->lineEditPresentVoltage, ui->lineEditStartWavelength,
           ui->lineEditEndWavelength, ui->lineEditFilePre1, ui->lineEditFilePre2, ui->lineEditFilePre3},
          "QLineEdit样式表错误...");
    apply(QStringLiteral(":/stylesheet/combobox_default.qss"), {ui->comboBoxProbePosIndex}, "QComboBox样式表错误...");
    apply(QStringLiteral(":/stylesheet/label_default.qss"),
          {ui->labelFileNamePre, ui->labelScanTotalTimems, ui->labelCurrentCurr}, "QLabel样式表错误...");
    apply(QStringLiteral(":/stylesheet/checkbox_default.qss"), {ui->checkBoxFilePre}, "QCheckBox样式表错误...");
    apply(QStringLiteral(":/stylesheet/tabwidget_default.qss"), {ui->tabWidgetEQE}, "QTabWidget样式表错误...");
}

// ---------------------------------------------------------------------------
// Relay selector

QWidget *SpectrumEQEForm::buildRelaySelector()
{
    // Builds the "探针编号" block: the title in column 0, the channel boxes in a grid, then the
    // select-all and invert buttons; the fresh widget and buttons are stored in the members.
    auto *selector = new QWidget(ui->groupBoxAppSetting);
    selector->setObjectName(QStringLiteral("EqeRelaySelector"));
    QGridLayout *grid = compactGrid(selector);

    auto *title = new QLabel(QStringLiteral("探针编号"), selector);
    title->setObjectName(QStringLiteral("EqeRelaySelectorTitle"));
    grid->addWidget(title, 0, 0, 2, 1, Qt::AlignVCenter);

    // Emptied first because a rebuild fills it again with the new boxes.
    m_relayChannelBoxes.clear();
    ProbeDeviceForm *probe = probePanel();
    // Channels 1 to 10 at most: a 16-relay box offers its first ten.
    const EqeRelaySelectorLayout layout = eqeRelaySelectorLayout(probe ? probe->probeChannelCount() : 8);
    for (int channel = 1; channel <= layout.boxes; ++channel) {
        auto *box = new QCheckBox(QString::number(channel), selector);
        box->setObjectName(QStringLiteral("EqeRelayChannel%1").arg(channel));
        // checkedRelayChannels reads the channel number from this property, not from the box text.
        box->setProperty("relayChannel", channel);
        box->setProperty("activeRelay", false);
        box->setEnabled(true);
        box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        m_relayChannelBoxes.append(box);
        // Column 0 holds the title, so channel 7 with four per row goes to row 1 and column (6 %
        // 4) + 1 = 3.
        grid->addWidget(box, (channel - 1) / layout.perRow, (channel - 1) % layout.perRow + 1);
        // With the box as context, the connection ends when the box is deleted in a rebuild.
        connect(box, &QCheckBox::toggled, box, [this, box](bool checked) { onRelayChannelToggled(box, checked); });
    }
    // UniqueConnection keeps repeated rebuilds from stacking the same connection.
    if (probe)
        connect(probe, &ProbeDeviceForm::channelsChanged, this, &SpectrumEQEForm::rebuildRelaySelector,
                Qt::UniqueConnection);

    // At least 48 x 28, wider when the font and style need it for the text.
    m_relaySelectAllButton = new QPushButton(QStringLiteral("全选"), selector);
    m_relaySelectAllButton->setObjectName(QStringLiteral("EqeRelaySelectAll"));
    m_relaySelectAllButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_relaySelectAllButton->setMinimumWidth(48);
    m_relaySelectAllButton->setFixedHeight(28);
    // Both buttons go in the column after the last box column, one per row.
    grid->addWidget(m_relaySelectAllButton, 0, layout.perRow + 1);
    // false ticks every enabled box; the invert button below passes true.
    connect(m_relaySelectAllButton, &QPushButton::clicked, this, [this] { changeRelayChecks(false); });

    m_relayInvertButton = new QPushButton(QStringLiteral("反选"), selector);
    m_relayInvertButton->setObjectName(QStringLiteral("EqeRelayInvert"));
    m_relayInvertButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_relayInvertButton->setMinimumWidth(48);
    m_relayInvertButton->setFixedHeight(28);
    grid->addWidget(m_relayInvertButton, 1, layout.perRow + 1);
    connect(m_relayInvertButton, &QPushButton::clicked, this, [this] { changeRelayChecks(true); });

    m_relaySelector = selector;
    return selector;
}

void SpectrumEQEForm::rebuildRelaySelector()
{
    // Before the selector is first built there is nothing to replace.
    QWidget *old = m_relaySelector;
    if (!old)
        return;
    // buildRelaySelector overwrites these members, so the old values are kept for the case where
    // the new selector cannot be placed.
    const QList<QCheckBox *> oldBoxes = m_relayChannelBoxes;
    QPushButton *oldSelectAll = m_relaySelectAllButton;
    QPushButton *oldInvert = m_relayInvertButton;

    QWidget *fresh = buildRelaySelector();
    QWidget *parent = old->parentWidget();
    // The selector may sit in any nested grid of its parent, so the grid is searched for.
    QGridLayout *grid = parent ? gridHolding(parent->layout(), old) : nullptr;
    // If the old selector's grid cannot be found, the fresh selector is discarded and the old
    // widgets stay in charge.
    if (!grid) {
        fresh->deleteLater();
        m_relaySelector = old;
        m_relayChannelBoxes = oldBoxes;
        m_relaySelectAllButton = oldSelectAll;
        m_relayInvertButton = oldInvert;
        return;
    }
    int row = 0;
    int column = 0;
    int rowSpan = 1;
    int columnSpan = 1;
    // The old cell's position, spans and alignment are read so that the new selector takes the
    // same place in either band layout.
    const int index = grid->indexOf(old);
    grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
    const Qt::Alignment alignment = grid->itemAt(index)->alignment();
    grid->removeWidget(old);
    grid->addWidget(fresh, row, column, rowSpan, columnSpan, alignment);
    // A widget added to a parent that is already shown stays hidden until it is shown.
    fresh->show();
    old->hide();
    // deleteLater removes the old boxes and their connections once control is back in the event
    // loop.
    old->deleteLater();
    // The one-row strip is as wide as the new selector makes it.
    m_oneRowStripWidth = -1;
    fitSettingsBands();
    // A box count that changes while a run or batch goes on: the fresh
    // boxes are as locked as the ones they replace.
    if (m_runActive || m_startBusy)
        setRelaySelectorEnabled(false);
}

void SpectrumEQEForm::onRelayChannelToggled(QCheckBox *box, bool checked)
{
    // Unticking is always allowed.
    if (!checked)
        return;
    ProbeDeviceForm *probe = probePanel();
    if (probe && probe->isProbeConnected())
        return;
    {
        // The revert runs with signals blocked, so it does not call this slot again.
        const QSignalBlocker blocker(box);
        box->setChecked(false);
    }
    showProbeNotConnectedNotice();
}

// Both paths set boxes through setChecked, so each change goes through onRelayChannelToggled,
// which lets it pass because the probe is connected.
void SpectrumEQEForm::changeRelayChecks(bool invert)
{
    // "全选" ticks, "反选" flips every enabled box; both need the station.
    ProbeDeviceForm *probe = probePanel();
    if (!probe || !probe->isProbeConnected()) {
        showProbeNotConnectedNotice();
        return;
    }
    for (QCheckBox *box : std::as_const(m_relayChannelBoxes)) {
        // Locked boxes are left as they are.
        if (box->isEnabled())
            box->setChecked(invert ? !box->isChecked() : true);
    }
}

QList<int> SpectrumEQEForm::checkedRelayChannels() const
{
    // Channel numbers come back in ascending order: ticking 5 and then 2 gives [2, 5]; no ticks
    // gives an empty list.
    QList<int> channels;
    for (const QCheckBox *box : m_relayChannelBoxes) {
        if (box->isChecked())
            channels << box->property("relayChannel").toInt();
    }
    std::sort(channels.begin(), channels.end());
    return channels;
}

void SpectrumEQEForm::showProbeNotConnectedNotice()
{
    // The toast stays 8000 ms; without a main window, nothing is shown.
    if (m_mainWindow)
        m_mainWindow->showToast(QStringLiteral("探针台未连接"), QStringLiteral("请先连接探针台，再选择探针编号。"), 8000,
                                false);
}

ProbeDeviceForm *SpectrumEQEForm::probePanel() const
{
    // Null when there is no main window, or when the main window has no probe form.
    return m_mainWindow ? m_mainWindow->probeDeviceForm() : nullptr;
}

SourceMeterForm *SpectrumEQEForm::sourceMeterPanel() const
{
    return m_mainWindow ? m_mainWindow->sourceMeterForm() : nullptr;
}

void SpectrumEQEForm::setControlsEnabled(bool enabled)
{
    // What a run is made of is locked while it runs; the peak threshold,
    // "保存设置" and the folder buttons stay usable.
    for (QWidget *input : std::initializer_list<QWidget *> {
             ui->lineEditArea, ui->lineEditSMUStableTime, ui->lineEditStartVoltage, ui->lineEditEndVoltage,
             ui->lineEditStepVoltage, ui->lineEditStartWavelength, ui->lineEditEndWavelength,
             ui->lineEditPresentVoltage, ui->lineEditFilePre1})
        input->setEnabled(enabled);
    // The integration rows too: their dialog waits for the operator, which
    // would hold the running step with the output on, and the run took its
    // darks for the rows it started with.
    if (auto *more = ui->groupBoxAppSetting->findChild<QPushButton *>(QStringLiteral("EqeMoreSettingsButton")))
        more->setEnabled(enabled);
    // The start buttons follow `enabled` and the stop buttons take the opposite, so exactly one of
    // the two groups is usable; the hidden copies are set too.
    for (QToolButton *start : {ui->toolButtonScanSignal, ui->toolButtonScanSignal_2, ui->toolButtonScanContinue,
                               ui->toolButtonScanContinue_2})
        start->setEnabled(enabled);
    for (QToolButton *stop : {ui->toolButtonScanStop, ui->toolButtonScanStop_2})
        stop->setEnabled(!enabled);
    setRelaySelectorEnabled(enabled);
}

void SpectrumEQEForm::setRelaySelectorEnabled(bool enabled)
{
    for (QCheckBox *box : std::as_const(m_relayChannelBoxes))
        box->setEnabled(enabled);
    // Before the selector is first built these buttons are null and are skipped.
    for (QPushButton *button : {m_relaySelectAllButton, m_relayInvertButton}) {
        if (button)
            button->setEnabled(enabled);
    }
}

// ---------------------------------------------------------------------------
// Settings

void SpectrumEQEForm::loadEqeSettings()
{
    // The threshold field saves on every change; while the file is being
    // read that save would write fields not loaded yet.
    m_loadingSettings = true;
    // The present field texts and sweep settings are passed in as the defaults the loader starts
    // from, so whatever the file lacks or refuses keeps its present value.
    EqeSettings current;
    current.sweep = m_sweepSettings;
    current.fields.area = ui->lineEditArea->text();
    current.fields.startWavelength = ui->lineEditStartWavelength->text();
    current.fields.endWavelength = ui->lineEditEndWavelength->text();
    current.fields.irraThreshold = ui->lineEditIrraThreshold->text();
    current.fields.filePre1 = ui->lineEditFilePre1->text();
    current.fields.filePre2 = ui->lineEditFilePre2->text();
    current.fields.filePre3 = ui->lineEditFilePre3->text();
    const QString path = eqeSettingsFilePath();
    const EqeSettingsLoadResult loaded = loadEqeSettingsFile(path, current);
    // The page is being built and nobody listens yet: what the operator must
    // hear of the file is told once the event loop runs.
    QStringList notices;
    if (!loaded.refusedKeys.isEmpty())
        notices << eqeSettingsRefusedText(path, loaded.refusedKeys);
    if (!loaded.error.isEmpty())
        notices << kEqeSettingsSaveFailedText.arg(loaded.error);
    if (!notices.isEmpty()) {
        // With this page as context, the queued notices are dropped if the page is destroyed
        // before the event loop runs.
        QTimer::singleShot(0, this, [this, notices] {
            for (const QString &notice : notices)
                log(SpectrumCommon::LOG_WARN, m_serialNumber, notice);
        });
    }

    // The sweep is set before applySourceModeTexts, which writes the source fields from it with
    // their signals blocked.
    m_sweepSettings = loaded.settings.sweep;
    applySourceModeTexts();
    const EqeSettingsFields &f = loaded.settings.fields;
    ui->lineEditArea->setText(f.area);
    ui->lineEditStartWavelength->setText(f.startWavelength);
    ui->lineEditEndWavelength->setText(f.endWavelength);
    // Its textChanged slot sees m_loadingSettings still true and does not save.
    ui->lineEditIrraThreshold->setText(f.irraThreshold);
    ui->lineEditFilePre1->setText(f.filePre1);
    ui->lineEditFilePre2->setText(f.filePre2);
    ui->lineEditFilePre3->setText(f.filePre3);
    // Loaded is set before loading is cleared, so from here on a threshold change saves and field
    // edits write back into m_sweepSettings.
    m_settingsLoaded = true;
    m_loadingSettings = false;
}

void SpectrumEQEForm::saveEqeSettings(bool includeWavelengthWindow)
{
    // The source fields are read into the sweep first, so the file gets what the operator typed
    // and not the last stored block.
    readSourceFieldsIntoSettings();
    EqeSettings settings;
    settings.sweep = m_sweepSettings;
    settings.fields.area = ui->lineEditArea->text();
    settings.fields.startWavelength = ui->lineEditStartWavelength->text();
    settings.fields.endWavelength = ui->lineEditEndWavelength->text();
    settings.fields.irraThreshold = ui->lineEditIrraThreshold->text();
    settings.fields.filePre1 = ui->lineEditFilePre1->text();
    settings.fields.filePre2 = ui->lineEditFilePre2->text();
    settings.fields.filePre3 = ui->lineEditFilePre3->text();
    QString error;
    // `includeWavelengthWindow` is passed on to the file writer; the threshold's autosave passes
    // false.
    if (saveEqeSettingsFile(eqeSettingsFilePath(), settings, includeWavelengthWindow, &error))
        log(SpectrumCommon::LOG_INFO, m_serialNumber, kEqeSettingsSavedText);
    else
        log(SpectrumCommon::LOG_WARN, m_serialNumber, kEqeSettingsSaveFailedText.arg(error));
}

void SpectrumEQEForm::onSaveSettingsClicked()
{
    // An invalid window reports why and saves nothing.
    if (applyWavelengthWindow(true, true))
        saveEqeSettings(true);
}

void SpectrumEQEForm::readSourceFieldsIntoSettings()
{
    // Before the settings are loaded the fields hold designer text, which must not overwrite the
    // defaults.
    if (!m_settingsLoaded)
        return;
    EqeSourceBlock block;
    block.start = fieldNumber(ui->lineEditStartVoltage);
    block.end = fieldNumber(ui->lineEditEndVoltage);
    block.step = fieldNumber(ui->lineEditStepVoltage);
    block.present = fieldNumber(ui->lineEditPresentVoltage);
    // Only the block of the present mode changes: in current mode, fields reading 0, 20 and 0.1
    // become startmA, endmA and stepmA.
    m_sweepSettings.setActiveSource(block);
}

EqeSourceMode SpectrumEQEForm::runSourceMode() const
{
    // While a plan is valid the run's own mode counts, even if the stored settings have since
    // changed.
    return m_sweepPlanValid ? m_sweepPlan.sourceMode : m_sweepSettings.sourceMode;
}

void SpectrumEQEForm::applySourceModeTexts()
{
    const EqeSourceModeTexts texts = eqeSourceModeTexts(m_sweepSettings.sourceMode);
    // The blockers keep the textChanged slots from reading the fields back halfway: after the
    // start field is set, the end field would still hold the other mode's value, and a mixed block
    // would end up in the settings.
    const QSignalBlocker start(ui->lineEditStartVoltage);
    const QSignalBlocker end(ui->lineEditEndVoltage);
    const QSignalBlocker step(ui->lineEditStepVoltage);
    const QSignalBlocker present(ui->lineEditPresentVoltage);
    // Joins the mode's label and unit; in current mode the unit is "mA".
    const auto labelled = [&texts](const QString &label) { return QStringLiteral("%1 (%2)").arg(label, texts.unit); };
    ui->label_15->setText(labelled(texts.startLabel));
    ui->label_16->setText(labelled(texts.endLabel));
    ui->label_17->setText(labelled(texts.stepLabel));
    ui->label_22->setText(labelled(texts.presentLabel));
    const EqeSourceBlock block = m_sweepSettings.activeSource();
    ui->lineEditStartVoltage->setText(shortNumber(block.start));
    ui->lineEditEndVoltage->setText(shortNumber(block.end));
    ui->lineEditStepVoltage->setText(shortNumber(block.step));
    ui->lineEditPresentVoltage->setText(shortNumber(block.present));
    // The peak plot's x axis is relabelled with the setpoint name, and its graph is renamed after
    // the source.
    if (QCustomPlot *plot = ui->widgetPeakVoltagePlot) {
        plot->xAxis->setLabel(texts.setpointLabel);
        if (m_peakVoltageGraph)
            m_peakVoltageGraph->setName(QStringLiteral("峰强-%1曲线").arg(texts.sourceLabel));
        plot->replot(QCustomPlot::rpRefreshHint);
    }
    refreshSelectableCurves();
}

void SpectrumEQEForm::onSourceModeChanged(int mode)
{
    // 1 means current; any other index means voltage.
    const EqeSourceMode newMode = mode == 1 ? EqeSourceMode::Current : EqeSourceMode::Voltage;
    // A mode change during a planned run does not change the stored settings: it stops the run and
    // confirms the output is off.
    if (m_sweepPlanValid && newMode != m_sweepPlan.sourceMode) {
        // The instrument left the run's source mode: the run stops with the
        // output off (a start still in its darks switches nothing on).
        if (m_engine)
            m_engine->requestStop();
        if (m_service)
            m_service->confirmOutputOff();
        log(SpectrumCommon::LOG_ERROR, kEqeSource, QStringLiteral("测量期间源模式发生变化，已安全停止本次测量。"));
        // A running comparison ends once its stopped run has unwound, with
        // this reason; one still connecting ends here.
        if (m_autoTestState == 2)
            m_autoTestStopReason = QStringLiteral("测量期间源模式发生变化");
        else if (m_autoTestState != 0)
            finishAutoTest(false, QStringLiteral("测量期间源模式发生变化"));
        return;
    }
    // The fields still belong to the old mode here, so they are saved into the old block before
    // the mode switches below.
    if (m_settingsLoaded)
        readSourceFieldsIntoSettings();
    // Results of the other mode would mix units on the plots, so a real mode change clears them.
    if (newMode != m_sweepSettings.sourceMode && !m_points.isEmpty())
        resetResultsView();
    m_sweepSettings.sourceMode = newMode;
    applySourceModeTexts();
    // From here on, field edits write back into the settings.
    m_settingsLoaded = true;
}

// ---------------------------------------------------------------------------
// Input slots

void SpectrumEQEForm::onRetVoltageAndCurrent(double volt, double curr)
{
    // The arguments are in V and A: 1.5 and 0.002 store 1500 mV and 2 mA, and the label reads
    // "1500.000mV2000.000uA".
    m_measuredVoltagemV = volt * 1000.0;
    m_measuredCurrentmA = curr * 1000.0;
    ui->labelCurrentCurr->setText(QStringLiteral("%1mV%2uA").arg(QString::number(volt * 1000.0, 'f', 3),
                                                                   QString::number(curr * 1e6, 'f', 3)));
}

void SpectrumEQEForm::clearPresentReading()
{
    // Forgets the last reading, so the next one is the first again, and the label shows zeros.
    m_lastReading = SourceMeterReading();
    m_readingReceived = false;
    onRetVoltageAndCurrent(0.0, 0.0);
}

void SpectrumEQEForm::onRetSourceMeterReading(SourceMeterReading reading)
{
    // A reading without a timestamp is stamped on arrival.
    if (!reading.timestamp.isValid())
        reading.timestamp = QDateTime::currentDateTime();
    m_lastReading = reading;
    m_readingReceived = true;
    onRetVoltageAndCurrent(reading.voltage, reading.current);
    // The protection check runs only during a run and stops after it has warned once.
    if (m_runActive && !m_protectionWarned)
        checkSourceMeterProtection(reading);
}

void SpectrumEQEForm::on_lineEditStartVoltage_textChanged(const QString &)
{
    // The fields are read into the settings first, and the plot then takes its range from the
    // stored block.
    readSourceFieldsIntoSettings();
    const EqeSourceBlock block = m_sweepSettings.activeSource();
    // Ordered so that a falling sweep from 5 to 0 also gives the range 0 to 5.
    ui->widgetPeakVoltagePlot->xAxis->setRange(std::min(block.start, block.end), std::max(block.start, block.end));
    ui->widgetPeakVoltagePlot->replot(QCustomPlot::rpRefreshHint);
}

void SpectrumEQEForm::on_lineEditEndVoltage_textChanged(const QString &text)
{
    on_lineEditStartVoltage_textChanged(text);
}

void SpectrumEQEForm::on_lineEditArea_textChanged(const QString &text)
{
    // Text that is not a number sets an area of 0.
    m_emittingAreaMm2 = text.toDouble();
}

void SpectrumEQEForm::on_lineEditIrraThreshold_textChanged(const QString &text)
{
    m_peakThresholdCounts = text.toDouble();
    qDebug().noquote() << QStringLiteral("m_irra_threshold is changed to: %1 W/m2").arg(m_peakThresholdCounts);
    // Autosaves the settings without the wavelength window, but only after loading has finished,
    // so the loader's own setText writes nothing.
    if (!m_loadingSettings && m_settingsLoaded)
        saveEqeSettings(false);
}

void SpectrumEQEForm::on_lineEditStartWavelength_editingFinished()
{
    // Finishing an edit applies the window, rescales the spectrum's y axis and reports an invalid
    // window.
    applyWavelengthWindow(true, true);
}

void SpectrumEQEForm::on_lineEditEndWavelength_editingFinished()
{
    applyWavelengthWindow(true, true);
}

// ---------------------------------------------------------------------------
// Controls the arranged page keeps hidden

void SpectrumEQEForm::onSMUTimeout()
{
    // Nothing: a reading's time-out is each run's own wait.
}

void SpectrumEQEForm::updateTableHeaders()
{
    // Nothing: the results model names its own columns.
}

void SpectrumEQEForm::on_toolButtonEQEHide_clicked()
{
    QToolButton *button = ui->toolButtonEQEHide;
    // Shows the table and settings when the text is not "隐藏", then flips the text, so every click
    // switches between showing and hiding.
    const bool show = button->text() != QStringLiteral("隐藏");
    button->setText(show ? QStringLiteral("隐藏") : QStringLiteral("显示"));
    ui->tableViewEQERecords->setVisible(show);
    ui->groupBoxAppSetting->setVisible(show);
    button->setProperty("icon", QIcon(show ? QStringLiteral(":/images/unvisible.svg")
                                          : QStringLiteral(":/images/visible.svg")));
    // Unpolish and polish re-apply the style sheet to the button with its new icon.
    button->style()->unpolish(button);
    button->style()->polish(button);
}

void SpectrumEQEForm::on_lineEditFilePre1_textChanged(const QString &)
{
    // Joins the three prefix fields with dashes: "A", "B" and an empty third give "A-B-".
    ui->labelFileNamePre->setText(QStringLiteral("%1-%2-%3").arg(ui->lineEditFilePre1->text(),
                                                                 ui->lineEditFilePre2->text(),
                                                                 ui->lineEditFilePre3->text()));
}

void SpectrumEQEForm::on_lineEditFilePre2_textChanged(const QString &text)
{
    on_lineEditFilePre1_textChanged(text);
}

void SpectrumEQEForm::on_lineEditFilePre3_textChanged(const QString &text)
{
    on_lineEditFilePre1_textChanged(text);
}

void SpectrumEQEForm::on_comboBoxProbePosIndex_currentTextChanged(const QString &text)
{
    ProbeDeviceForm *probe = probePanel();
    // Only a connected probe that accepts the position makes it the accepted one.
    if (probe && probe->isProbeConnected()) {
        // A position the probe panel refuses (it says why) is not shown as
        // chosen.
        if (probe->applyProbePosition(text)) {
            m_acceptedProbePosition = text;
            return;
        }
    } else {
        log(SpectrumCommon::LOG_WARN, QStringLiteral("Probe"), QStringLiteral("Serial communication error"));
    }
    // Any refused or unconnected choice puts the combo back to the last accepted position, with
    // its signals blocked so that this slot is not called again.
    const QSignalBlocker blocker(ui->comboBoxProbePosIndex);
    ui->comboBoxProbePosIndex->setCurrentText(m_acceptedProbePosition);
}

void SpectrumEQEForm::on_toolButtonEQEExportReport_clicked()
{
    const QDateTime now = QDateTime::currentDateTime();
    // The experiment's data folder; without an experiment the home folder,
    // never the root of the disk.
    const QString project = m_mainWindow ? m_mainWindow->currentExperimentPath().trimmed() : QString();
    // With an experiment the report goes to its data folder, otherwise to the home folder.
    const QString folder = project.isEmpty() ? QDir::homePath() : project + QStringLiteral("/data/");
    const QString path = ModalUi::getSaveFileName(this, QStringLiteral("保存文件"),
                                                  eqeReportSuggestedPath(folder, m_serialNumber, now),
                                                  QStringLiteral("PDF(*.pdf)"));
    // A cancelled dialog returns an empty path and nothing is written.
    if (path.isEmpty())
        return;
    // A pending replot is done first, so the grabbed image shows the latest data.
    flushDeferredReplot();
    EqeTableSnapshot table;
    // The table is captured only when the view's model is an EQETableView; otherwise the report
    // gets an empty snapshot.
    if (auto *model = qobject_cast<EQETableView *>(ui->tableViewEQERecords->model()))
        table = snapshotEqeTable(model);
    const EqeReportContent content =
        makeEqeReportContent(m_mainWindow ? m_mainWindow->activeDeviceInfo() : nullptr, eqeReportOperatorName(),
                             ui->framePlots->grab().toImage(), table, now);
    QString error;
    if (writeEqeReportPdf(path, content, &error))
        log(SpectrumCommon::LOG_INFO, kEqeSource, QStringLiteral("EQE报告已导出: %1").arg(QDir::toNativeSeparators(path)));
    else
        log(SpectrumCommon::LOG_WARN, kEqeSource,
            QStringLiteral("EQE报告导出失败: %1: %2").arg(QDir::toNativeSeparators(path), error));
}

// ---------------------------------------------------------------------------
// Evaluation window

bool SpectrumEQEForm::validateWavelengthWindow(double *startNm, double *endNm, bool report)
{
    // Both out-values are written even when the window turns out invalid; only the return value
    // tells whether they may be used.
    const QString startText = ui->lineEditStartWavelength->text();
    const QString endText = ui->lineEditEndWavelength->text();
    *startNm = startText.toDouble();
    *endNm = endText.toDouble();
    // The texts are checked against the device's wavelength table, and the check gives the message
    // logged below.
    const EqeWavelengthWindow window = checkEqeWavelengthWindow(startText, endText, m_deviceWavelengths);
    if (!window.valid && report)
        log(SpectrumCommon::LOG_WARN, m_serialNumber, window.error);
    return window.valid;
}

bool SpectrumEQEForm::applyWavelengthWindow(bool rescaleSpectrumY, bool reportErrors)
{
    double start = 0;
    double end = 0;
    // An invalid window leaves the previous window, and its indices, in force.
    if (!validateWavelengthWindow(&start, &end, reportErrors))
        return false;
    m_windowStartNm = start;
    m_windowEndNm = end;
    m_windowValid = true;
    updateWavelengthWindowIndices();
    showWavelengthWindow(rescaleSpectrumY);
    return true;
}

void SpectrumEQEForm::updateWavelengthWindowIndices()
{
    // Without a valid window or a wavelength table there are no pixels to map, and nothing is
    // sent.
    if (!m_windowValid || m_deviceWavelengths.isEmpty())
        return;
    const EqeWindowIndexes indexes = eqeWindowIndexes(m_deviceWavelengths, m_windowStartNm, m_windowEndNm);
    m_windowStartIndex = indexes.start;
    m_windowEndIndex = indexes.end;
    // Announces the window's pixel range for this device's colour measurement.
    emit colorMeasurementWavelengthChanged(m_serialNumber, m_windowStartIndex, m_windowEndIndex);
}

void SpectrumEQEForm::showWavelengthWindow(bool rescaleY)
{
    QCustomPlot *plot = ui->widgetSpectrumPlot;
    if (!plot)
        return;
    // The x range is set only when end is above start.
    if (m_windowValid && m_windowEndNm > m_windowStartNm)
        plot->xAxis->setRange(m_windowStartNm, m_windowEndNm);
    // A rescale needs at least one graph; otherwise the plot is only refreshed.
    if (rescaleY && plot->graphCount() > 0)
        rescaleYToVisibleKeys(plot);
    else
        plot->replot(QCustomPlot::rpRefreshHint);
}

void SpectrumEQEForm::setEqeWavelengths(QList<double> wavelengths)
{
    m_deviceWavelengths = std::move(wavelengths);
    // The window in force is turned into pixels of the new table only when
    // the table covers it; otherwise the fields are tried again, and a window
    // no field can give stays unannounced, so frames never get colour figures
    // over pixels outside the window.
    const bool covered = m_windowValid
                         && (m_deviceWavelengths.isEmpty()
                             || (m_deviceWavelengths.first() <= m_windowStartNm
                                 && m_windowEndNm <= m_deviceWavelengths.last()));
    if (covered) {
        updateWavelengthWindowIndices();
        showWavelengthWindow(false);
    } else {
        // Tried quietly from the fields, without rescale or warning.
        applyWavelengthWindow(false, false);
    }
}

void SpectrumEQEForm::setOpticalCorrectionFactor(double factor)
{
    // NaN, infinity, zero and negative factors are ignored and the previous factor stays.
    if (std::isfinite(factor) && factor > 0)
        m_opticalCorrectionFactor = factor;
}

// ---------------------------------------------------------------------------
// Source meter

SourceMeterForm *SpectrumEQEForm::sourceMeterForOperation(const QString &operation)
{
    // Logs which of the three checks failed and gives null: no main window, no panel, or no
    // connection.
    if (!m_mainWindow) {
        log(SpectrumCommon::LOG_WARN, kEqeSource, QStringLiteral("Main window is not available"));
        return nullptr;
    }
    SourceMeterForm *panel = m_mainWindow->sourceMeterForm();
    if (!panel) {
        log(SpectrumCommon::LOG_WARN, QStringLiteral("SMU"), QStringLiteral("Source meter panel is not available"));
        return nullptr;
    }
    if (!panel->isSourceMeterConnected()) {
        log(SpectrumCommon::LOG_WARN, QStringLiteral("SMU"),
            QStringLiteral("Source meter is not connected: %1").arg(operation.isEmpty() ? QStringLiteral("measurement")
                                                                                         : operation));
        return nullptr;
    }
    return panel;
}

bool SpectrumEQEForm::setSourceOutput(EqeSourceMode mode, double setpoint)
{
    SourceMeterForm *panel = sourceMeterForOperation(QStringLiteral("set source output"));
    // The caller gets false and nothing is written to the instrument.
    if (!panel) {
        log(SpectrumCommon::LOG_WARN, m_serialNumber, QStringLiteral("源表通讯异常"));
        return false;
    }
    // The setpoint is converted to SI units by eqeSourceOutputCommand; a failed write is logged
    // with the value in the mode's unit.
    if (!panel->setParams(eqeSourceOutputCommand(mode, setpoint))) {
        log(SpectrumCommon::LOG_ERROR, kEqeSource, QStringLiteral("源表设定值写入失败: %1").arg(shortNumber(setpoint)));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Variable integration time

void SpectrumEQEForm::snapshotIntegrationTime()
{
    // Both are zeroed first; without an active device they stay 0, and that turns off both
    // switching and restoring.
    m_baseIntegrationTimeMs = 0;
    m_appliedIntegrationTimeMs = 0;
    if (m_mainWindow) {
        if (const SpectrumCommon::device_info *active = m_mainWindow->activeDeviceInfo()) {
            m_baseIntegrationTimeMs = active->integration_time;
            m_appliedIntegrationTimeMs = active->integration_time;
        }
    }
}

void SpectrumEQEForm::switchIntegrationTimeForSetpoint(double setpoint)
{
    // Switching needs the feature enabled, at least one range, a main window and a positive base
    // time.
    if (!m_variableIntegrationEnabled || m_integrationRanges.isEmpty() || !m_mainWindow
        || !(m_baseIntegrationTimeMs > 0))
        return;
    const double time = eqeIntegrationTimeForSetpoint(m_integrationRanges, setpoint, m_baseIntegrationTimeMs);
    // The 1.0 offset keeps qFuzzyCompare usable near zero, where it would otherwise fail; an
    // unchanged time sends nothing.
    if (qFuzzyCompare(1.0 + time, 1.0 + m_appliedIntegrationTimeMs))
        return;
    if (!m_mainWindow->setActiveIntegrationTime(time))
        return;   // tried again at the next step
    // Recorded only after the device accepted the new time.
    m_appliedIntegrationTimeMs = time;
    log(SpectrumCommon::LOG_INFO, kEqeSource,
        QStringLiteral("变积分时间:设定值=%1,积分时间切换为 %2 ms").arg(shortNumber(setpoint), shortNumber(time)));
}

void SpectrumEQEForm::restoreIntegrationTime()
{
    if (m_baseIntegrationTimeMs > 0 && m_mainWindow) {
        // The base time is written back only if a different time was applied.
        if (!qFuzzyCompare(1.0 + m_appliedIntegrationTimeMs, 1.0 + m_baseIntegrationTimeMs)
            && m_mainWindow->setActiveIntegrationTime(m_baseIntegrationTimeMs))
            log(SpectrumCommon::LOG_INFO, kEqeSource,
                QStringLiteral("变积分时间:测量结束,积分时间恢复为 %1 ms").arg(shortNumber(m_baseIntegrationTimeMs)));
        // Zeroed whether or not the restore succeeded, so a second call does nothing.
        m_baseIntegrationTimeMs = 0;
    }
    // Always cleared, so the next run starts from its own snapshot.
    m_appliedIntegrationTimeMs = 0;
}

// ---------------------------------------------------------------------------
// Folders

void SpectrumEQEForm::folderWarning(const QString &title, const QString &text)
{
    // The folder buttons stay usable during a run: there a box that waited
    // for the operator would hold the run with the output on.
    if (m_runActive || m_startBusy)
        ModalUi::showNonModal(this, QMessageBox::Warning, title, text);
    else
        ModalUi::warning(this, title, text);
}

void SpectrumEQEForm::openDataFolder()
{
    const QString title = QStringLiteral("查看数据");
    const QString project = m_mainWindow ? m_mainWindow->currentExperimentPath().trimmed() : QString();
    if (project.isEmpty()) {
        folderWarning(title, QStringLiteral("请先选择项目。"));
        return;
    }
    const QString folder = project + QStringLiteral("/data");
    // mkpath also succeeds when the folder already exists; it creates any missing parents.
    if (!QDir().mkpath(folder)) {
        folderWarning(title, QStringLiteral("无法创建数据目录：%1").arg(QDir::toNativeSeparators(folder)));
        return;
    }
    // The folder is opened with the system's handler for local files.
    if (!ModalUi::openUrl(QUrl::fromLocalFile(folder)))
        folderWarning(title, QStringLiteral("无法打开数据目录：%1").arg(QDir::toNativeSeparators(folder)));
}

void SpectrumEQEForm::openProjectFolder()
{
    const QString title = QStringLiteral("项目路径");
    const QString project = m_mainWindow ? m_mainWindow->currentExperimentPath().trimmed() : QString();
    if (project.isEmpty()) {
        folderWarning(title, QStringLiteral("请先选择项目。"));
        return;
    }
    // A relative project path is resolved against the working directory; unlike the data folder,
    // the project folder is never created.
    const QString absolute = QFileInfo(project).absoluteFilePath();
    if (!QFileInfo(absolute).isDir()) {
        folderWarning(title, QStringLiteral("项目目录不存在：%1").arg(QDir::toNativeSeparators(absolute)));
        return;
    }
    if (!ModalUi::openUrl(QUrl::fromLocalFile(absolute)))
        folderWarning(title, QStringLiteral("无法打开项目目录：%1").arg(QDir::toNativeSeparators(absolute)));
}

void SpectrumEQEForm::log(SpectrumCommon::LOG_LEVEL level, const QString &source, const QString &text)
{
    // The main window answers a warning with a box that waits for the
    // operator: while a run may hold the output on, warnings wait until the
    // run has switched it off.
    if (level != SpectrumCommon::LOG_INFO && m_engine && m_engine->isRunning()) {
        // The level, source and text are queued as they are; info messages are always sent
        // straight away.
        m_deferredLogs.append({static_cast<int>(level), source, text});
        return;
    }
    emit logMessage(level, source, text);
}
