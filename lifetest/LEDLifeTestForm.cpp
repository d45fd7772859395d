/*
 * Builds the LED life-test page entirely in code: a settings panel, result tabs holding the plot
 * and a report table, and a bar with start/stop and interval controls. The measurement itself runs
 * in a LifeTestRun owned by the page. The page forwards the run its settings (interval, stop rule,
 * area, wavelengths, correction factor), the source-meter link and each spectrum frame, and reacts
 * to the run's signals by updating plots, the report and the buttons. Panel edits are written to a
 * settings file through saveSettings, which stays silent while m_loading is set during
 * construction and loading. When the run stops, the operator is asked for a file name and the
 * samples are written as CSV into the run's folder.
 */
#include "lifetest/LEDLifeTestForm.h"

#include "app/AppLook.h"
#include "dialogs/FileNameDialog.h"
#include "dialogs/FileNameRules.h"
#include "dialogs/PlotHelpers.h"
#include "lifetest/LifeSourceMeterLink.h"
#include "lifetest/LifeTestPlots.h"
#include "mainwindow/MainWindowServices.h"
#include "widgets/ColumnScrollArea.h"

#include <qcustomplot.h>

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtDebug>

#include <cmath>
#include <initializer_list>
#include <utility>

namespace {

// Styles only the settings panel, matched through its object name; spin-box and combo arrows come
// from the application's image resources.
const char *const kPanelStyle =
    "QFrame#frameLifeSettingsPanel { background-color: #ffffff; border: 1px solid #c8e7ef; border-radius: 4px; }"
    "QGroupBox { background-color: #fafcff; border: 1px solid #cfd7e6; border-radius: 8px; margin-top: 12px;"
    " padding-top: 10px; font-weight: 600; color: #334155; }"
    "QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 4px; }"
    "QLabel { color: #1f2937; }"
    "QDoubleSpinBox, QSpinBox { min-height: 28px; border: 1px solid #cbd5e1; border-radius: 3px;"
    " background: #ffffff; padding: 2px 22px 2px 6px; }"
    "QComboBox { min-height: 28px; border: 1px solid #cbd5e1; border-radius: 3px; background: #ffffff;"
    " padding: 2px 24px 2px 6px; }"
    "QDoubleSpinBox::up-button, QSpinBox::up-button, QDoubleSpinBox::down-button, QSpinBox::down-button"
    " { width: 20px; background: #f8fafc; }"
    "QDoubleSpinBox::up-arrow, QSpinBox::up-arrow { image: url(:/images/arrow_up.svg); width: 8px; height: 8px; }"
    "QDoubleSpinBox::down-arrow, QSpinBox::down-arrow { image: url(:/images/arrow_down.svg); width: 8px;"
    " height: 8px; }"
    "QComboBox::drop-down { width: 22px; }"
    "QComboBox::down-arrow { image: url(:/images/arrow_down.svg); width: 10px; height: 10px; }"
    "QDoubleSpinBox::up-button:hover, QDoubleSpinBox::down-button:hover, QComboBox::drop-down:hover"
    " { background: #eef5ff; }"
    "QCheckBox { spacing: 5px; }";

// The start button is filled blue and the stop button outlined in red; each sheet is set on its
// own button in buildFunctionBar.
const char *const kStartStyle =
    "QToolButton { min-width: 88px; min-height: 30px; padding: 0 14px; border: 1px solid #1683d8;"
    " border-radius: 3px; background: #1683d8; color: #ffffff; font-weight: 600; }"
    "QToolButton:hover { background: #0f6cbd; } QToolButton:pressed { background: #0b5a9e; }"
    "QToolButton:disabled { background: #e5e7eb; border-color: #d1d5db; color: #94a3b8; }";
const char *const kStopStyle =
    "QToolButton { min-width: 88px; min-height: 30px; padding: 0 14px; border: 1px solid #dc2626;"
    " border-radius: 3px; background: #ffffff; color: #b91c1c; font-weight: 600; }"
    "QToolButton:hover { background: #fee2e2; } QToolButton:pressed { background: #fecaca; }"
    "QToolButton:disabled { background: #f8fafc; border-color: #d1d5db; color: #94a3b8; }";

QDoubleSpinBox *makeSpin(QWidget *parent, double lo, double hi, double value, int decimals = 2)
{
    // The decimals come first: the range is rounded to them.
    auto *spin = new QDoubleSpinBox(parent);
    spin->setDecimals(decimals);
    // The step is 0.01 whatever the decimals, and every spin gets the same fixed 110 px width so
    // the rows line up.
    spin->setSingleStep(0.01);
    spin->setRange(lo, hi);
    spin->setValue(value);
    spin->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    spin->setMinimumHeight(28);
    spin->setFixedWidth(110);
    return spin;
}

QLabel *rowLabel(const QString &text, QWidget *parent, bool minWidth = true)
{
    auto *label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The 62 px minimum width aligns the fixed labels' column; the two source labels pass false,
    // since updateSourceModeFields rewrites their text.
    if (minWidth)
        label->setMinimumWidth(62);
    return label;
}

QWidget *spinRow(QWidget *parent, QDoubleSpinBox *spin, QLabel *unit)
{
    auto *row = new QWidget(parent);
    auto *l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(6);
    l->addWidget(spin);
    l->addWidget(unit);
    // The trailing stretch keeps the spin and its unit together at the left instead of spreading
    // them over the row.
    l->addStretch();
    return row;
}

} // namespace

LEDLifeTestForm::LEDLifeTestForm(MainWindowServices *mainWindow, QString serialNumber, QString appName,
                                 QWidget *parent)
    : QWidget(parent)
    , m_mainWindow(mainWindow)
    , m_serialNumber(std::move(serialNumber))
    , m_appName(std::move(appName))
{
    setObjectName(QStringLiteral("LEDLifeTestForm"));
    resize(1604, 600);
    // The run is made first: ensureSourceMeterLink, wireControls and loadSettings all call into
    // m_run.
    m_run = std::make_unique<LifeTestRun>(mainWindow, nullptr, m_serialNumber);
    ensureSourceMeterLink();
    m_run->setDialogParent(this);
    // Widgets must exist before wireControls connects them and before loadSettings fills them.
    buildPage();
    wireControls();
    // Building the panel writes nothing: the file changes when the operator
    // changes the panel or starts a run.
    m_loading = true;
    loadSettings();
    updateSourceModeFields();
    // Shows or hides the custom percentage field for whatever target the settings selected.
    onStopTargetChanged(m_stopTargetCombo->currentIndex());
    applyCurveVisibility();
    m_loading = false;
    // The interval is recomputed from the loaded spin and unit; the spin was created with the
    // member's initial value.
    m_intervalMs = lifeIntervalMs();
    // Starts with the row names of the loaded metric and empty values.
    buildLifeReportTable(true);
    updateRunControls();
}

LEDLifeTestForm::~LEDLifeTestForm()
{
    // Shutdown goes through shutdownLifeTest, so it runs at most once even if the owner already
    // called it, and before the run is destroyed.
    shutdownLifeTest();
    m_run.reset();
}

void LEDLifeTestForm::buildPage()
{
    auto *outer = new QHBoxLayout(this);
    outer->setObjectName(QStringLiteral("horizontalLayout_7"));
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    // The source-control frame sits left of the page and is hidden by setReadingMode.
    m_sourceControl = new QFrame(this);
    m_sourceControl->setObjectName(QStringLiteral("frameSMUCtrl"));
    outer->addWidget(m_sourceControl);
    auto *main = new QFrame(this);
    main->setObjectName(QStringLiteral("frameLEDLifeTest"));
    main->setFrameShape(QFrame::StyledPanel);
    main->setFrameShadow(QFrame::Raised);
    // Only the main frame takes the stretch, so the left frame keeps its own width.
    outer->addWidget(main, 1);
    auto *vertical = new QVBoxLayout(main);
    vertical->setObjectName(QStringLiteral("verticalLayout"));
    vertical->setSpacing(0);
    vertical->setContentsMargins(0, 2, 0, 2);
    auto *top = new QHBoxLayout;
    top->setObjectName(QStringLiteral("horizontalLayout"));
    vertical->addLayout(top, 1);
    // Taller than the page on a laptop screen: the panel scrolls up and
    // down rather than squeezing its boxes, and keeps its own width ("自定义"
    // widens it).
    auto *panel = new ColumnScrollArea(buildSettingsPanel(), this);
    panel->setObjectName(QStringLiteral("scrollAreaLifeSettingsPanel"));
    top->addWidget(panel);
    top->addWidget(buildResultTabs(), 1);
    QWidget *bar = buildFunctionBar();
    vertical->addWidget(bar);
    wrapInHorizontalResponsiveScroll(bar, vertical);
}

QWidget *LEDLifeTestForm::buildResultTabs()
{
    m_resultTabs = new QTabWidget(this);
    m_resultTabs->setObjectName(QStringLiteral("tabWidgetLifeResult"));
    m_resultTabs->setDocumentMode(false);
    m_resultTabs->setTabPosition(QTabWidget::North);
    m_resultTabs->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    bool ok = false;
    const QString sheet = readStyleSheetResource(QStringLiteral(":/stylesheet/tabwidget_default.qss"), &ok);
    // A missing or unreadable tab stylesheet leaves the default look without any message.
    if (ok)
        m_resultTabs->setStyleSheet(sheet);

    auto *curves = new QWidget(m_resultTabs);
    auto *l = new QVBoxLayout(curves);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    // A notice above the plots while the samples' stop metric is not a
    // number: the run then cannot end on its rule. Never a box: the LED is
    // driven meanwhile.
    m_noticeLabel = new QLabel(curves);
    m_noticeLabel->setObjectName(QStringLiteral("labelLifeNotice"));
    m_noticeLabel->setWordWrap(true);
    m_noticeLabel->setStyleSheet(QStringLiteral(
        "QLabel#labelLifeNotice { background-color: #fff7e6; border: 1px solid #f0b45a; color: #8a4b00;"
        " padding: 4px 8px; }"));
    m_noticeLabel->setVisible(false);
    l->addWidget(m_noticeLabel);
    m_plot = new QCustomPlot(curves);
    m_plot->setObjectName(QStringLiteral("widgetLEDLifeTestPlot"));
    m_plot->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    l->addWidget(m_plot);
    // The plot helper takes over the custom plot; curves and samples go through m_plots from here
    // on.
    m_plots = new LifePlots(m_plot, this);
    m_resultTabs->addTab(curves, QStringLiteral("曲线"));

    m_reportTable = new QTableWidget(m_resultTabs);
    m_reportTable->setObjectName(QStringLiteral("tableWidgetLifeResult"));
    // Two columns, item and value, neither editable: the item column is fixed at 178 px and the
    // value column takes the rest.
    m_reportTable->setColumnCount(2);
    m_reportTable->setHorizontalHeaderLabels({QStringLiteral("项目"), QStringLiteral("数值")});
    m_reportTable->verticalHeader()->setVisible(false);
    m_reportTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_reportTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_reportTable->setSelectionMode(QAbstractItemView::SingleSelection);
    m_reportTable->setAlternatingRowColors(true);
    m_reportTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    m_reportTable->setColumnWidth(0, 178);
    m_reportTable->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_resultTabs->addTab(m_reportTable, QStringLiteral("报告"));
    m_resultTabs->setCurrentIndex(0);
    return m_resultTabs;
}

QWidget *LEDLifeTestForm::buildSettingsPanel()
{
    auto *panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("frameLifeSettingsPanel"));
    panel->setMinimumWidth(286);
    panel->setMaximumWidth(320);
    // Fixed horizontally at 286–320 px, so the panel keeps its width while the result tabs take
    // the space.
    panel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    panel->setStyleSheet(QString::fromUtf8(kPanelStyle));
    auto *v = new QVBoxLayout(panel);
    v->setContentsMargins(10, 8, 10, 8);
    v->setSpacing(8);

    // Each call adds its box to the panel's column at once, so the boxes stack in the order they
    // are built; the pair feeds the structured bindings below.
    auto group = [panel, v](const QString &title, int top, int hs, int vs) {
        auto *box = new QGroupBox(title, panel);
        auto *grid = new QGridLayout(box);
        grid->setContentsMargins(10, top, 10, 10);
        grid->setHorizontalSpacing(hs);
        grid->setVerticalSpacing(vs);
        v->addWidget(box);
        return std::make_pair(box, grid);
    };

    auto [sourceBox, sg] = group(QStringLiteral("源设置"), 14, 8, 8);
    sg->setColumnStretch(1, 1);
    sg->addWidget(rowLabel(QStringLiteral("源模式"), sourceBox), 0, 0);
    auto *modeRow = new QWidget(sourceBox);
    auto *ml = new QHBoxLayout(modeRow);
    ml->setContentsMargins(0, 0, 0, 0);
    ml->setSpacing(10);
    m_currentSourceRadio = new QRadioButton(QStringLiteral("电流源"), modeRow);
    m_voltageSourceRadio = new QRadioButton(QStringLiteral("电压源"), modeRow);
    // Voltage is only the starting choice; loadSettings sets the mode from the file.
    m_voltageSourceRadio->setChecked(true);
    auto *modes = new QButtonGroup(modeRow);
    modes->addButton(m_currentSourceRadio, 0);
    modes->addButton(m_voltageSourceRadio, 1);
    ml->addWidget(m_currentSourceRadio);
    ml->addWidget(m_voltageSourceRadio);
    ml->addStretch();
    sg->addWidget(modeRow, 0, 1, 1, 2);
    m_sourceValueLabel = rowLabel(QStringLiteral("电压值"), sourceBox, false);
    m_sourceValueLabel->setObjectName(QStringLiteral("labelLifeSourceValue"));
    // The range here is the voltage one; updateSourceModeFields resets both ranges whenever the
    // mode is applied.
    m_sourceValueSpin = makeSpin(sourceBox, -LifeTestRanges::kVoltageLevelV, LifeTestRanges::kVoltageLevelV, 0);
    m_sourceValueSpin->setObjectName(QStringLiteral("doubleSpinBoxLifeSourceValue"));
    m_sourceValueUnit = new QLabel(QStringLiteral("V"), sourceBox);
    m_sourceValueUnit->setObjectName(QStringLiteral("labelLifeSourceValueUnit"));
    sg->addWidget(m_sourceValueLabel, 1, 0);
    sg->addWidget(spinRow(sourceBox, m_sourceValueSpin, m_sourceValueUnit), 1, 1, 1, 2);
    m_sourceLimitLabel = rowLabel(QStringLiteral("限制电流"), sourceBox, false);
    m_sourceLimitLabel->setObjectName(QStringLiteral("labelLifeSourceLimit"));
    m_sourceLimitSpin = makeSpin(sourceBox, 0, LifeTestRanges::kCurrentLimitmA, 300);
    m_sourceLimitSpin->setObjectName(QStringLiteral("doubleSpinBoxLifeSourceLimit"));
    m_sourceLimitUnit = new QLabel(QStringLiteral("mA"), sourceBox);
    m_sourceLimitUnit->setObjectName(QStringLiteral("labelLifeSourceLimitUnit"));
    sg->addWidget(m_sourceLimitLabel, 2, 0);
    sg->addWidget(spinRow(sourceBox, m_sourceLimitSpin, m_sourceLimitUnit), 2, 1, 1, 2);

    auto [measureBox, mg] = group(QStringLiteral("测量设置"), 8, 8, 7);
    mg->setColumnStretch(1, 1);
    m_areaSpin = makeSpin(measureBox, LifeTestRanges::kAreaMin, LifeTestRanges::kAreaMax, 4,
                          LifeTestRanges::kAreaDecimals);
    m_wavelengthStartSpin = makeSpin(measureBox, LifeTestRanges::kWavelengthMin, LifeTestRanges::kWavelengthMax, 400);
    m_wavelengthEndSpin = makeSpin(measureBox, LifeTestRanges::kWavelengthMin, LifeTestRanges::kWavelengthMax, 780);
    m_areaSpin->setObjectName(QStringLiteral("doubleSpinBoxLifeArea"));
    m_wavelengthStartSpin->setObjectName(QStringLiteral("doubleSpinBoxLifeWavelengthStart"));
    m_wavelengthEndSpin->setObjectName(QStringLiteral("doubleSpinBoxLifeWavelengthEnd"));
    mg->addWidget(rowLabel(QStringLiteral("发光面积"), measureBox), 0, 0);
    mg->addWidget(spinRow(measureBox, m_areaSpin, new QLabel(QStringLiteral("mm²"), measureBox)), 0, 1, 1, 2);
    mg->addWidget(rowLabel(QStringLiteral("起始波长"), measureBox), 1, 0);
    mg->addWidget(spinRow(measureBox, m_wavelengthStartSpin, new QLabel(QStringLiteral("nm"), measureBox)), 1, 1, 1, 2);
    mg->addWidget(rowLabel(QStringLiteral("结束波长"), measureBox), 2, 0);
    mg->addWidget(spinRow(measureBox, m_wavelengthEndSpin, new QLabel(QStringLiteral("nm"), measureBox)), 2, 1, 1, 2);
    mg->addWidget(rowLabel(QStringLiteral("监测对象"), measureBox), 3, 0);
    m_stopMetricCombo = new QComboBox(measureBox);
    m_stopMetricCombo->setObjectName(QStringLiteral("comboBoxLifeStopMetric"));
    // The order of these items is the metric index handed to the run and used for the report's row
    // names.
    for (const QString &item : {QStringLiteral("亮度"), QStringLiteral("总功率"), QStringLiteral("EQE"),
                                QStringLiteral("峰值强度")})
        m_stopMetricCombo->addItem(item);
    m_stopMetricCombo->setMaxVisibleItems(6);
    for (int i = 0; i < m_stopMetricCombo->count(); ++i)
        m_stopMetricCombo->setItemData(i, QSize(0, 34), Qt::SizeHintRole);
    m_stopMetricCombo->view()->setStyleSheet(QStringLiteral(
        "QAbstractItemView { padding: 4px 0; outline: 0; }QAbstractItemView::item { min-height: 30px; padding: 7px "
        "10px; }QAbstractItemView::item:selected { background-color: #EAF2F8; color: #1F2937; }"));
    mg->addWidget(m_stopMetricCombo, 3, 1, 1, 2);
    auto *targetLabel = rowLabel(QStringLiteral("截止比例"), measureBox);
    targetLabel->setObjectName(QStringLiteral("labelStopTarget"));
    mg->addWidget(targetLabel, 4, 0);
    m_stopTargetCombo = new QComboBox(measureBox);
    m_stopTargetCombo->setObjectName(QStringLiteral("comboBoxLifeStopTarget"));
    // Index 0 is T70 and 1 is T50, fixed at 70 and 50 by onStopTargetChanged; only index 2 uses
    // the custom spin.
    m_stopTargetCombo->addItems({QStringLiteral("T70"), QStringLiteral("T50"), QStringLiteral("自定义")});
    mg->addWidget(m_stopTargetCombo, 4, 1);
    m_customPercentSpin =
        makeSpin(measureBox, LifeTestRanges::kCustomPercentMin, LifeTestRanges::kCustomPercentMax, 70);
    m_customPercentSpin->setObjectName(QStringLiteral("doubleSpinBoxLifeCustomPercent"));
    m_customPercentSpin->setSuffix(QStringLiteral("%"));
    // Hidden until the custom target is chosen; the loaded target decides this through
    // onStopTargetChanged.
    m_customPercentSpin->setVisible(false);
    mg->addWidget(m_customPercentSpin, 4, 2);

    auto [curveBox, cg] = group(QStringLiteral("曲线显示"), 8, 12, 5);
    m_curveCurrentCheck = new QCheckBox(QStringLiteral("电流"), curveBox);
    m_curveLuminanceCheck = new QCheckBox(QStringLiteral("亮度"), curveBox);
    m_curvePowerCheck = new QCheckBox(QStringLiteral("功率"), curveBox);
    m_curveEqeCheck = new QCheckBox(QStringLiteral("EQE"), curveBox);
    m_curvePeakCheck = new QCheckBox(QStringLiteral("峰值强度"), curveBox);
    // All curves start visible; loadSettings then applies the saved choices.
    for (QCheckBox *c : {m_curveCurrentCheck, m_curveLuminanceCheck, m_curvePowerCheck, m_curveEqeCheck,
                         m_curvePeakCheck})
        c->setChecked(true);
    cg->addWidget(m_curveCurrentCheck, 0, 0);
    cg->addWidget(m_curveLuminanceCheck, 0, 1);
    cg->addWidget(m_curvePowerCheck, 1, 0);
    cg->addWidget(m_curveEqeCheck, 1, 1);
    // The peak check spans both columns of its row.
    cg->addWidget(m_curvePeakCheck, 2, 0, 1, 2);
    v->addStretch();
    return panel;
}

QWidget *LEDLifeTestForm::buildFunctionBar()
{
    auto *bar = new QFrame(this);
    bar->setObjectName(QStringLiteral("frameLEDLifeTestFunc"));
    bar->setStyleSheet(QStringLiteral(
        "QFrame#frameLEDLifeTestFunc {  background-color: #ffffff;  border: 1px solid #c8e7ef;  border-radius: 4px;}"));
    bar->setMinimumHeight(56);
    bar->setMaximumHeight(62);
    auto *row = new QHBoxLayout(bar);
    row->setObjectName(QStringLiteral("horizontalLayout_9"));
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(10);
    row->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    m_startButton = new QToolButton(bar);
    m_startButton->setObjectName(QStringLiteral("toolButtonStartTest"));
    m_startButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_startButton->setText(QStringLiteral("开始测量"));
    m_startButton->setStyleSheet(QString::fromUtf8(kStartStyle));
    m_startButton->setFixedHeight(34);
    m_startButton->setMinimumWidth(96);
    m_stopButton = new QToolButton(bar);
    m_stopButton->setObjectName(QStringLiteral("toolButtonStopTest"));
    m_stopButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_stopButton->setText(QStringLiteral("停止测量"));
    m_stopButton->setStyleSheet(QString::fromUtf8(kStopStyle));
    m_stopButton->setFixedHeight(34);
    m_stopButton->setMinimumWidth(96);
    buttons->addWidget(m_startButton);
    buttons->addWidget(m_stopButton);
    row->addLayout(buttons);

    auto *interval = new QHBoxLayout;
    interval->setSpacing(5);
    auto *label = new QLabel(QStringLiteral("间隔时间"), bar);
    label->setObjectName(QStringLiteral("labelUpdateFre"));
    label->setMinimumWidth(58);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_intervalSpin = new QSpinBox(bar);
    m_intervalSpin->setObjectName(QStringLiteral("spinBoxLifeInterval"));
    // In milliseconds the spin allows 300 up to 86400000, i.e. 24 h; 300 matches the floor in
    // lifeIntervalMs.
    m_intervalSpin->setRange(300, 86400000);
    m_intervalSpin->setValue(m_intervalMs);
    m_intervalSpin->setMinimumWidth(86);
    m_intervalSpin->setFixedHeight(30);
    m_intervalUnitCombo = new QComboBox(bar);
    m_intervalUnitCombo->setObjectName(QStringLiteral("comboBoxLifeIntervalUnit"));
    // Index 0 is milliseconds and 1 is seconds; onIntervalUnitChanged tests the index,
    // lifeIntervalMs tests the text "s".
    m_intervalUnitCombo->addItems({QStringLiteral("ms"), QStringLiteral("s")});
    m_intervalUnitCombo->setMaximumWidth(56);
    m_intervalUnitCombo->setFixedHeight(30);
    interval->addWidget(label);
    interval->addWidget(m_intervalSpin);
    interval->addWidget(m_intervalUnitCombo);
    row->addLayout(interval);

    auto *checks = new QHBoxLayout;
    checks->setSpacing(8);
    m_yAutoScaleCheck = new QCheckBox(QStringLiteral("Y轴自适应"), bar);
    m_yAutoScaleCheck->setObjectName(QStringLiteral("checkBoxYAutoScale"));
    m_yAutoScaleCheck->setChecked(true);
    m_realtimeRangeCheck = new QCheckBox(QStringLiteral("自适应时间范围"), bar);
    m_realtimeRangeCheck->setObjectName(QStringLiteral("checkBoxRealtimeRange"));
    m_realtimeRangeCheck->setChecked(true);
    bool ok = false;
    const QString sheet = readStyleSheetResource(QStringLiteral(":/stylesheet/checkbox_default.qss"), &ok);
    // Only the Y auto-scale box gets this sheet; the range check keeps the panel's default look.
    if (ok)
        m_yAutoScaleCheck->setStyleSheet(sheet);
    else
        qDebug() << "QCheckBox样式表错误...";
    checks->addWidget(m_yAutoScaleCheck);
    checks->addWidget(m_realtimeRangeCheck);
    row->addLayout(checks);
    row->addStretch(1);
    return bar;
}

void LEDLifeTestForm::wireControls()
{
    connect(m_startButton, &QToolButton::clicked, this, &LEDLifeTestForm::on_toolButtonStartTest_clicked);
    connect(m_stopButton, &QToolButton::clicked, this, &LEDLifeTestForm::on_toolButtonStopTest_clicked);
    // Interval edits reach the run at once, also during a run, and are saved.
    connect(m_intervalSpin, &QSpinBox::valueChanged, this, [this] {
        m_intervalMs = lifeIntervalMs();
        m_run->setIntervalMs(m_intervalMs);
        saveSettings();
    });
    connect(m_intervalUnitCombo, &QComboBox::currentIndexChanged, this, &LEDLifeTestForm::onIntervalUnitChanged);
    connect(m_realtimeRangeCheck, &QCheckBox::toggled, this, &LEDLifeTestForm::saveSettings);
    for (QRadioButton *radio : {m_voltageSourceRadio, m_currentSourceRadio})
        connect(radio, &QRadioButton::toggled, this, [this](bool checked) {
            if (!checked)
                return;
            updateSourceModeFields();
            saveSettings();
        });
    for (QDoubleSpinBox *spin : {m_sourceValueSpin, m_sourceLimitSpin, m_areaSpin, m_wavelengthStartSpin,
                                 m_wavelengthEndSpin})
        connect(spin, &QDoubleSpinBox::valueChanged, this, &LEDLifeTestForm::saveSettings);
    // The whole rule (metric, target, percentage) is resent on any of its three controls, then
    // saved, and the report's row names follow the metric.
    auto stopRuleChanged = [this] {
        m_run->setStopRule(m_stopMetricCombo->currentIndex(), m_stopTargetCombo->currentIndex(),
                           m_customPercentSpin->value());
        saveSettings();
        refreshLifeReport();
    };
    connect(m_stopMetricCombo, &QComboBox::currentIndexChanged, this, stopRuleChanged);
    // The target handler first fixes or reveals the custom spin, so the rule the run receives
    // already holds 70 or 50 for T70/T50; setting that spin can itself emit valueChanged and
    // resend the rule.
    connect(m_stopTargetCombo, &QComboBox::currentIndexChanged, this, [this, stopRuleChanged](int i) {
        onStopTargetChanged(i);
        stopRuleChanged();
    });
    connect(m_customPercentSpin, &QDoubleSpinBox::valueChanged, this, stopRuleChanged);
    for (QCheckBox *c : {m_curveCurrentCheck, m_curveLuminanceCheck, m_curvePowerCheck, m_curveEqeCheck,
                         m_curvePeakCheck})
        connect(c, &QCheckBox::toggled, this, [this] {
            applyCurveVisibility();
            saveSettings();
        });
    // Connected to clicked, not toggled, so only the operator's clicks change the value links:
    // auto-scale on turns them off.
    connect(m_yAutoScaleCheck, &QCheckBox::clicked, this,
            [this](bool checked) { m_plots->setValueLinksEnabled(!checked); });

    connect(m_run.get(), &LifeTestRun::logMessage, this, &LEDLifeTestForm::log);
    connect(m_run.get(), &LifeTestRun::stateChanged, this, &LEDLifeTestForm::updateStartButton);
    // Once the run has its monitors, each gets a curve, visibility is reapplied, the report is
    // emptied and the curves tab is shown.
    connect(m_run.get(), &LifeTestRun::monitorPrepared, this, [this] {
        const LifeMonitorMap &monitors = m_run->monitors();
        for (auto it = monitors.cbegin(); it != monitors.cend(); ++it)
            m_plots->prepareMonitor(it.key(), it->label);
        applyCurveVisibility();
        buildLifeReportTable(true);
        m_resultTabs->setCurrentIndex(0);
    });
    connect(m_run.get(), &LifeTestRun::sampleRecorded, this, &LEDLifeTestForm::onSampleRecorded);
    connect(m_run.get(), &LifeTestRun::stopped, this, &LEDLifeTestForm::onRunStopped);
    connect(m_run.get(), &LifeTestRun::stopMetricNotice, this, &LEDLifeTestForm::onStopMetricNotice);
}

void LEDLifeTestForm::onStopMetricNotice(const QString &text)
{
    m_noticeLabel->setText(text);
    // Empty text hides the notice; non-empty text also raises a ten-second toast when a main
    // window exists.
    m_noticeLabel->setVisible(!text.isEmpty());
    if (!text.isEmpty() && m_mainWindow)
        m_mainWindow->showToast(QStringLiteral("寿命测量提示"), text, 10000, false);
}

void LEDLifeTestForm::log(int level, const QString &text)
{
    // Every page message is tagged with the page's serial number; callers pass plain ints that are
    // cast to the log level.
    emit logMessage(SpectrumCommon::LOG_LEVEL(level), m_serialNumber, text);
}

void LEDLifeTestForm::setSourceMeterLink(LifeSourceMeterLink *link)
{
    // Once a link is given, ensureSourceMeterLink makes no link of its own; an own link made
    // earlier stays alive in m_ownLink but is no longer the run's.
    m_linkGiven = true;
    m_run->setLink(link);
}

void LEDLifeTestForm::ensureSourceMeterLink()
{
    // The main window builds its source-meter panel on first use, so the
    // link is made once the panel exists.
    if (m_linkGiven || m_ownLink || !m_mainWindow || !m_mainWindow->sourceMeterForm())
        return;
    m_ownLink = std::make_unique<SourceMeterFormLink>(m_mainWindow->sourceMeterForm());
    m_run->setLink(m_ownLink.get());
}

void LEDLifeTestForm::setOpticalCorrectionFactor(double factor)
{
    // Non-finite or non-positive factors such as NaN, 0 or −1 are ignored, leaving the last
    // accepted factor with the run.
    if (!std::isfinite(factor) || factor <= 0)
        return;
    m_storedCorrectionFactor = factor;
    m_run->setStoredCorrectionFactor(factor);
}

void LEDLifeTestForm::setWavelengthList(QList<double> wavelengths)
{
    m_wavelengths = std::move(wavelengths);
    m_run->setWavelengths(m_wavelengths);
    // An empty list still reaches the run but leaves the field ranges as they are.
    if (m_wavelengths.isEmpty())
        return;
    const double lo = m_wavelengths.first();
    const double hi = m_wavelengths.last();
    // Bounding the fields to the table is no change of the operator's: the
    // settings file keeps what it holds.
    const bool loading = std::exchange(m_loading, true);
    for (QDoubleSpinBox *spin : {m_wavelengthStartSpin, m_wavelengthEndSpin})
        spin->setRange(std::min(lo, hi), std::max(lo, hi));
    m_loading = loading;
}

void LEDLifeTestForm::setReadingMode(bool on)
{
    m_sourceControl->setVisible(!on);
}

bool LEDLifeTestForm::isLifeTestRunning() const
{
    return m_run->isRunning();
}

void LEDLifeTestForm::shutdownLifeTest()
{
    // Later calls return at once, so the destructor and any owner can both call it.
    if (m_shutDown)
        return;
    m_shutDown = true;
    m_run->shutdown();
}

int LEDLifeTestForm::lifeIntervalMs() const
{
    int ms = m_intervalMs;
    // Before the bar exists the stored value is used; in seconds the spin is multiplied by 1000,
    // e.g. 2 s gives 2000 ms.
    if (m_intervalSpin && m_intervalUnitCombo)
        ms = m_intervalSpin->value() * (m_intervalUnitCombo->currentText() == QLatin1String("s") ? 1000 : 1);
    // Never below 300 ms, whatever unit or stored value.
    return std::max(ms, 300);
}

void LEDLifeTestForm::onIntervalUnitChanged(int index)
{
    // The old interval in ms is converted into the new unit, e.g. 1500 ms becomes 1.5 s, rounded
    // to 2 s, so the interval becomes 2000 ms.
    const int t = m_intervalMs;
    {
        // Blocked so the spin's handler does not recompute, push and save while the range and
        // value are only half converted.
        QSignalBlocker block(m_intervalSpin);
        if (index == 1) {
            m_intervalSpin->setRange(1, 86400);
            m_intervalSpin->setValue(std::max<qint64>(1, roundHalfAwayFromZero(t / 1000.0)));
        } else {
            m_intervalSpin->setRange(300, 86400000);
            // Back in milliseconds the stored value is kept, raised to at least 300.
            m_intervalSpin->setValue(std::max(300, t));
        }
    }
    m_intervalMs = lifeIntervalMs();
    m_run->setIntervalMs(m_intervalMs);
    saveSettings();
}

void LEDLifeTestForm::onStopTargetChanged(int index)
{
    // The preset targets force their percentage and hide the field; the custom target shows it
    // with whatever value it last had.
    if (index == 0 || index == 1) {
        m_customPercentSpin->setValue(index == 0 ? 70 : 50);
        m_customPercentSpin->setEnabled(false);
        m_customPercentSpin->setVisible(false);
    } else {
        m_customPercentSpin->setEnabled(true);
        m_customPercentSpin->setVisible(true);
    }
}

void LEDLifeTestForm::updateSourceModeFields()
{
    const bool voltage = m_voltageSourceRadio->isChecked();
    // Mode 0 is voltage and 1 is current; m_shownSourceMode is −1 when nothing has been shown yet,
    // as loadSettings arranges.
    const int mode = voltage ? 0 : 1;
    // The spin boxes still hold the mode left, in its units: its numbers
    // stay with it and never become the other quantity's.
    const bool modeChanged = m_shownSourceMode >= 0 && m_shownSourceMode != mode;
    LifeSourceValues entering;
    if (modeChanged) {
        // On a real switch the entering mode gets its remembered numbers, or lifeSourceDefaults
        // for it, and the leaving mode's numbers are kept. For example, 3.0 V with a 300 mA limit
        // is stored and comes back when voltage is chosen again.
        entering = m_otherSource.value_or(lifeSourceDefaults(voltage));
        m_otherSource = LifeSourceValues {m_sourceValueSpin->value(), m_sourceLimitSpin->value()};
    }
    m_shownSourceMode = mode;
    m_sourceValueLabel->setText(voltage ? QStringLiteral("电压值") : QStringLiteral("电流值"));
    m_sourceValueUnit->setText(voltage ? QStringLiteral("V") : QStringLiteral("mA"));
    m_sourceLimitLabel->setText(voltage ? QStringLiteral("限制电流") : QStringLiteral("限制电压"));
    m_sourceLimitUnit->setText(voltage ? QStringLiteral("mA") : QStringLiteral("V"));
    {
        // No save while the numbers are half changed: the file is written
        // once the page shows the mode entered.
        const QSignalBlocker blockValue(m_sourceValueSpin);
        const QSignalBlocker blockLimit(m_sourceLimitSpin);
        const double level = voltage ? LifeTestRanges::kVoltageLevelV : LifeTestRanges::kCurrentLevelmA;
        // Ranges are set before the values, so the entering numbers are not clamped to the old
        // mode's range: level ±max, limit 0..max.
        m_sourceValueSpin->setRange(-level, level);
        m_sourceLimitSpin->setRange(0, voltage ? LifeTestRanges::kCurrentLimitmA : LifeTestRanges::kVoltageLimitV);
        if (modeChanged) {
            m_sourceValueSpin->setValue(entering.level);
            m_sourceLimitSpin->setValue(entering.limit);
        }
    }
    // The tab titles are reset to the same fixed texts on every mode change.
    m_resultTabs->setTabText(0, QStringLiteral("曲线"));
    m_resultTabs->setTabText(1, QStringLiteral("报告"));
    applyCurveVisibility();
}

void LEDLifeTestForm::applyCurveVisibility()
{
    const std::array<bool, 5> applied = m_plots->applyCurveVisibility(
        {m_curveCurrentCheck->isChecked(), m_curveLuminanceCheck->isChecked(), m_curvePowerCheck->isChecked(),
         m_curveEqeCheck->isChecked(), m_curvePeakCheck->isChecked()});
    // The plots may keep the current curve shown although its box is unchecked; the box is then
    // ticked again without signals, so no second apply or save follows.
    if (applied[0] && !m_curveCurrentCheck->isChecked()) {
        QSignalBlocker block(m_curveCurrentCheck);
        m_curveCurrentCheck->setChecked(true);
    }
}

LifeTestSettings LEDLifeTestForm::currentSettings() const
{
    // A snapshot of every saved widget; loadSettings also passes it as the defaults for anything
    // the file lacks or refuses.
    LifeTestSettings s;
    s.stopMetricIndex = m_stopMetricCombo->currentIndex();
    s.stopTargetIndex = m_stopTargetCombo->currentIndex();
    s.customPercent = m_customPercentSpin->value();
    s.voltageSource = m_voltageSourceRadio->isChecked();
    s.sourceValue = m_sourceValueSpin->value();
    s.sourceLimit = m_sourceLimitSpin->value();
    s.otherSource = m_otherSource;
    s.area = m_areaSpin->value();
    s.wavelengthStart = m_wavelengthStartSpin->value();
    s.wavelengthEnd = m_wavelengthEndSpin->value();
    s.curveCurrent = m_curveCurrentCheck->isChecked();
    s.curveLuminance = m_curveLuminanceCheck->isChecked();
    s.curvePower = m_curvePowerCheck->isChecked();
    s.curveEqe = m_curveEqeCheck->isChecked();
    s.curvePeak = m_curvePeakCheck->isChecked();
    s.intervalValue = m_intervalSpin->value();
    s.intervalUnitIndex = m_intervalUnitCombo->currentIndex();
    s.realtimeRange = m_realtimeRangeCheck->isChecked();
    return s;
}

void LEDLifeTestForm::loadSettings()
{
    QStringList refused;
    const QString path = lifeTestSettingsPath();
    // `refused` collects the entries the loader did not accept.
    const LifeTestSettings s = loadLifeTestSettings(path, currentSettings(), &refused);
    if (!refused.isEmpty()) {
        // Told once, after the main window has connected the page's log.
        const QString message = lifeTestSettingsRefusedMessage(path, refused);
        // Queued to the event loop, so it runs after the constructor has returned and the page's
        // log is connected.
        QTimer::singleShot(0, this, [this, message] { log(1, message); });
    }
    // Keeps loading set for the whole restore and puts back the caller's value afterwards, which
    // in the constructor is still true.
    const bool loading = std::exchange(m_loading, true);
    m_stopMetricCombo->setCurrentIndex(s.stopMetricIndex);
    m_stopTargetCombo->setCurrentIndex(s.stopTargetIndex);
    // The source mode first, so the level and limit land in its ranges;
    // the file gives both modes their own numbers, so nothing is carried
    // from the mode shown before.
    m_shownSourceMode = -1;
    m_voltageSourceRadio->setChecked(s.voltageSource);
    m_currentSourceRadio->setChecked(!s.voltageSource);
    updateSourceModeFields();
    // Set only after updateSourceModeFields has given the spins the loaded mode's ranges.
    m_sourceValueSpin->setValue(s.sourceValue);
    m_sourceLimitSpin->setValue(s.sourceLimit);
    // Stored after updateSourceModeFields, which with mode −1 neither reads nor overwrites it.
    m_otherSource = s.otherSource;
    m_areaSpin->setValue(s.area);
    m_wavelengthStartSpin->setValue(s.wavelengthStart);
    m_wavelengthEndSpin->setValue(s.wavelengthEnd);
    m_curveCurrentCheck->setChecked(s.curveCurrent);
    m_curveLuminanceCheck->setChecked(s.curveLuminance);
    m_curvePowerCheck->setChecked(s.curvePower);
    m_curveEqeCheck->setChecked(s.curveEqe);
    m_curvePeakCheck->setChecked(s.curvePeak);
    {
        // Blocked so onIntervalUnitChanged does not convert the old interval into the loaded unit;
        // the range and value are set directly below.
        QSignalBlocker block(m_intervalUnitCombo);
        m_intervalUnitCombo->setCurrentIndex(s.intervalUnitIndex);
    }
    if (s.intervalUnitIndex == 1)
        m_intervalSpin->setRange(1, 86400);
    else
        m_intervalSpin->setRange(300, 86400000);
    m_intervalSpin->setValue(s.intervalValue);
    m_realtimeRangeCheck->setChecked(s.realtimeRange);
    onStopTargetChanged(s.stopTargetIndex);
    // Only a custom target takes the saved percentage; the presets have just been forced to 70 or
    // 50.
    if (s.stopTargetIndex == 2)
        m_customPercentSpin->setValue(s.customPercent);
    m_loading = loading;
    // The rule and area are pushed explicitly, so the run has them even when no restored control
    // changed and no signal fired.
    m_run->setStopRule(s.stopMetricIndex, s.stopTargetIndex, m_customPercentSpin->value());
    m_run->setArea(s.area);
}

void LEDLifeTestForm::saveSettings()
{
    // Nothing is written while loading or before the panel exists, i.e. while the metric combo
    // pointer is still null.
    if (m_loading || !m_stopMetricCombo)
        return;
    if (!saveLifeTestSettings(lifeTestSettingsPath(), currentSettings()))
        qWarning("setting_lifetest.ini could not be written");
}

LifeRunConfig LEDLifeTestForm::runConfig() const
{
    // Read fresh at each start, from the same widgets updateRunControls locks during a run.
    LifeRunConfig c;
    c.voltageSource = m_voltageSourceRadio->isChecked();
    c.sourceValue = m_sourceValueSpin->value();
    c.sourceLimit = m_sourceLimitSpin->value();
    c.area = m_areaSpin->value();
    c.wavelengthStart = m_wavelengthStartSpin->value();
    c.wavelengthEnd = m_wavelengthEndSpin->value();
    c.metric = m_stopMetricCombo->currentIndex();
    c.targetIndex = m_stopTargetCombo->currentIndex();
    c.customPercent = m_customPercentSpin->value();
    c.intervalMs = lifeIntervalMs();
    return c;
}

void LEDLifeTestForm::updateRunControls()
{
    // What defines a run stays as it started until the run is stopped; a
    // paused run is still the same run. The stop rule (metric, target,
    // custom percentage) stays open: the next stop test takes it.
    const bool idle = !m_run->isRunning();
    // Only these seven controls are locked; interval, curve choices and stop rule stay editable
    // during a run.
    for (QWidget *w : std::initializer_list<QWidget *> {m_voltageSourceRadio, m_currentSourceRadio, m_sourceValueSpin,
                                                        m_sourceLimitSpin, m_areaSpin, m_wavelengthStartSpin,
                                                        m_wavelengthEndSpin})
        w->setEnabled(idle);
}

void LEDLifeTestForm::updateStartButton()
{
    updateRunControls();
    m_startButton->setIcon(QIcon());
    // The start button doubles as pause while measuring; its icon is cleared.
    m_startButton->setText(m_run->isMeasuring() ? QStringLiteral("暂停测量") : QStringLiteral("开始测量"));
    // Unpolish and polish make the stylesheet apply again after the text change.
    m_startButton->style()->unpolish(m_startButton);
    m_startButton->style()->polish(m_startButton);
}

void LEDLifeTestForm::on_toolButtonStartTest_clicked()
{
    // A click while measuring only pauses; any other state starts the run with a fresh config.
    if (m_run->isMeasuring()) {
        m_run->pause();
        updateStartButton();
        return;
    }
    m_intervalMs = lifeIntervalMs();
    saveSettings();
    // The settings are saved and the link is made before the run starts, so the run is started
    // with the source-meter link the panel currently offers.
    ensureSourceMeterLink();
    m_run->start(runConfig());
    updateStartButton();
}

void LEDLifeTestForm::on_toolButtonStopTest_clicked()
{
    m_run->stop(QString(), false);
}

void LEDLifeTestForm::onUpdateData(SpectrumCommon::device_info info)
{
    // The area is read from the panel at every frame.
    m_run->setArea(m_areaSpin->value());
    m_run->onFrame(info);
    // The page reports each frame as processed after the run has taken it.
    emit dataProcessed(m_appName, info.measure_mode);
}

void LEDLifeTestForm::onSampleRecorded(int key)
{
    const LifeMonitorMap &monitors = m_run->monitors();
    // Returns when there are no monitors; otherwise the first monitor must hold at least one
    // sample, since its last current, multiplied by 1000, feeds the plot.
    if (monitors.isEmpty())
        return;
    m_plots->addSample(key, monitors.first().samples.last().current * 1000.0, monitors);
    // A sample recorded while paused fills the report's values but leaves
    // the operator on the tab shown.
    const int tab = m_resultTabs->currentIndex();
    // The refresh can switch to the report tab through fillLifeReport, so the tab shown before is
    // restored.
    refreshLifeReport();
    m_resultTabs->setCurrentIndex(tab);
    // The auto-scale and realtime-range boxes are read at each sample, so changes take effect on
    // the next one.
    m_plots->update(key, m_yAutoScaleCheck->isChecked(), m_realtimeRangeCheck->isChecked());
}

void LEDLifeTestForm::onRunStopped(bool wasActive)
{
    Q_UNUSED(wasActive);
    updateStartButton();
    refreshLifeReport();
    // The report is filled and the save prompt shown on every stop, whether or not the run was
    // active.
    fillLifeReport();
    promptSaveLifeData();
}

void LEDLifeTestForm::buildLifeReportTable(bool clearValues)
{
    // The row names depend on the stop metric; before the combo exists, metric 0's names are used.
    const QStringList names = lifeReportItemNames(m_stopMetricCombo ? m_stopMetricCombo->currentIndex() : 0);
    bool changed = m_reportTable->rowCount() != names.size();
    m_reportTable->setRowCount(int(names.size()));
    // The tick re-sets the names every cycle: only what changed is touched.
    auto setCell = [this, &changed](int row, int column, const QString &text) {
        QTableWidgetItem *item = m_reportTable->item(row, column);
        if (!item) {
            item = new QTableWidgetItem;
            m_reportTable->setItem(row, column, item);
        }
        if (item->text() != text) {
            item->setText(text);
            changed = true;
        }
    };
    for (int row = 0; row < names.size(); ++row) {
        setCell(row, 0, names[row]);
        // With clearValues the value column is blanked; without it the last values stay beside the
        // names.
        if (clearValues)
            setCell(row, 1, QString());
    }
    if (changed)
        m_reportTable->resizeRowsToContents();
}

void LEDLifeTestForm::fillLifeReport()
{
    // The rebuild also creates every value item, which the loop below dereferences without a
    // check.
    buildLifeReportTable(true);
    const QStringList values = lifeReportValues(m_run->monitors(), m_run->baselineIndex(), m_run->metric(),
                                                m_run->targetPercent());
    // With no values the rows stay blank and the tab is not switched.
    if (values.isEmpty())
        return;
    // Filled up to the shorter of the values and the rows, so a length mismatch does not index
    // past the table.
    for (int row = 0; row < values.size() && row < m_reportTable->rowCount(); ++row)
        m_reportTable->item(row, 1)->setText(values[row]);
    m_reportTable->resizeRowsToContents();
    m_resultTabs->setCurrentWidget(m_reportTable);
}

void LEDLifeTestForm::refreshLifeReport()
{
    // While measuring only the names are kept current; when not measuring, samples give a full
    // report and no samples give an empty one.
    if (m_run->isMeasuring())
        buildLifeReportTable(false);
    else if (!m_run->monitors().isEmpty() && !m_run->monitors().first().samples.isEmpty())
        fillLifeReport();
    else
        buildLifeReportTable(true);
}

void LEDLifeTestForm::promptSaveLifeData()
{
    const LifeMonitorMap &monitors = m_run->monitors();
    // Nothing to save without monitors or without samples on the first monitor; each case is only
    // logged.
    if (monitors.isEmpty()) {
        log(1, QStringLiteral("未发现监测点"));
        return;
    }
    if (monitors.first().samples.isEmpty()) {
        log(1, QStringLiteral("未发现监测数据"));
        return;
    }
    const QDateTime now = QDateTime::currentDateTime();
    // The suggested name is the prompt's local time as yyyyMMddhhmmss, after the serial-number
    // prefix.
    const QString defaultName = now.toString(QStringLiteral("yyyyMMddhhmmss"));
    const QString prefix = m_serialNumber + QStringLiteral("-led-life-test-");
    // The dialog has no parent and deletes itself on close; it stays modal for the whole
    // application until answered.
    auto *dialog = new FileNameDialog(defaultName, prefix, nullptr);
    dialog->setObjectName(QStringLiteral("LifeTestSaveDialog"));
    dialog->setModal(true);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("保存时序数据"));
    const QString experiment = m_mainWindow ? m_mainWindow->currentExperimentPath() : QString();
    // The dialog can outlive the page, so the guarded pointer keeps a late answer from writing
    // through a destroyed page.
    QPointer<LEDLifeTestForm> self(this);
    // The experiment path and the prompt time are captured now, so the file's header time is when
    // the prompt appeared, not when the name was given.
    connect(dialog, &FileNameDialog::fileNameChanged, dialog, [self, experiment, now](const QString &name) {
        if (self)
            self->writeLifeCsv(name, experiment, now);
    });
    dialog->show();
}

bool LEDLifeTestForm::writeLifeCsv(const QString &fileName, const QString &experimentFolder,
                                   const QDateTime &promptTime)
{
    // The experiment folder is only checked to exist; the file itself is written into the run's
    // folder.
    if (experimentFolder.isEmpty() || !QFileInfo(experimentFolder).isDir()) {
        log(1, QStringLiteral("未发现工程文件夹"));
        return false;
    }
    // A name that FileNameRules refuses is logged and nothing is written.
    if (!FileNameRules::isSafeFileName(fileName)) {
        log(2, QStringLiteral("文件名不可用，未保存: %1").arg(fileName));
        return false;
    }
    const QString folder = m_run->runFolder();
    // The run's folder is created, parents included, when missing; an empty folder path fails the
    // same way.
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        log(1, QStringLiteral("创建数据文件夹失败"));
        return false;
    }
    LifeReportHeader header = m_run->reportHeader();
    header.timestamp = promptTime;
    // The path is the run folder, the entered name and ".csv"; an existing file of that name is
    // replaced by the atomic write.
    const QString path = folder + QLatin1Char('/') + fileName + QStringLiteral(".csv");
    QString error;
    // The CSV is built from all monitors and the run's baseline index, with the header's time
    // replaced by the prompt time.
    if (!writeLifeFileAtomically(path, lifeCsvReportBytes(m_run->monitors(), m_run->baselineIndex(), header),
                                 &error)) {
        log(2, QStringLiteral("LED寿命测试数据保存失败: %1").arg(error));
        return false;
    }
    // The status-bar notice shows for two seconds only when the main window has a status bar; the
    // log line always names the path.
    if (m_mainWindow && m_mainWindow->mainStatusBar())
        m_mainWindow->mainStatusBar()->showMessage(QStringLiteral("LED寿命测试数据已保存..."), 2000);
    log(0, QStringLiteral("LED寿命测试数据已保存: %1").arg(path));
    return true;
}
