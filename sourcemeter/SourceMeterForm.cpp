// The panel's construction, widgets, plot, wiring and connection display.

#include "sourcemeter/SourceMeterForm.h"

#include "sourcemeter/SourceMeterIdentity.h"
#include "sourcemeter/SourceMeterOperation.h"
#include "sourcemeter/SourceMeterSweepRunner.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QtDebug>

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

using namespace SourceMeterPanel;

namespace {

// One style sheet for the whole page: group boxes, the three apply and read buttons picked out by
// object name, the success feedback, the quick fields and the spin arrows. buildUi sets it on the
// form, so the widgets below inherit it unless they set their own.
const char *const PageStyle =
    "QGroupBox { font-weight:600; border:1px solid #cfd7e6; border-radius:8px; margin-top:12px; padding-top:10px;"
    " background:#fafcff; }"
    "QGroupBox::title { subcontrol-origin: margin; left:10px; }"
    "QPushButton { min-height:34px; padding:6px 14px; }"
    "QPushButton#SourceMeterApplySourceButton, QPushButton#SourceMeterApplyMeasureButton,"
    " QPushButton#SourceMeterReadNowButton { background:#ffffff; color:#2c3e50; border:1px solid #b9c7d8;"
    " border-radius:6px; font-weight:600; }"
    "QPushButton#SourceMeterApplySourceButton:hover, QPushButton#SourceMeterApplyMeasureButton:hover,"
    " QPushButton#SourceMeterReadNowButton:hover { background:#edf4fa; border-color:#7298ba; }"
    "QPushButton#SourceMeterApplySourceButton:pressed, QPushButton#SourceMeterApplyMeasureButton:pressed,"
    " QPushButton#SourceMeterReadNowButton:pressed { background:#2f6fa3; color:#ffffff; border-color:#24577f;"
    " padding-top:7px; padding-left:15px; }"
    "QPushButton#SourceMeterApplySourceButton:disabled, QPushButton#SourceMeterApplyMeasureButton:disabled,"
    " QPushButton#SourceMeterReadNowButton:disabled { background:#f1f3f5; color:#98a2ad; border-color:#d8dde3; }"
    "QLabel#ApplySuccessFeedback { color:#1f7a3a; background:#edf8f0; border:1px solid #bfe5ca;"
    " border-radius:6px; padding:3px 8px; }"
    "QWidget#SourceMeterQuickField { background:transparent; }"
    "QLabel#SourceMeterQuickMetricTitle { color:#4f6072; font-weight:500; }"
    "QLabel#SourceMeterQuickUnit { color:#657487; font-weight:500; }"
    "QLineEdit, QComboBox, QSpinBox, QDoubleSpinBox, QPlainTextEdit { min-height:28px; }"
    "QSpinBox, QDoubleSpinBox { padding:2px 22px 2px 6px; }"
    "QSpinBox::up-button, QDoubleSpinBox::up-button, QSpinBox::down-button, QDoubleSpinBox::down-button"
    " { width:20px; border:1px solid #cbd5e1; background:#f8fafc; }"
    "QSpinBox::up-button:hover, QDoubleSpinBox::up-button:hover, QSpinBox::down-button:hover,"
    " QDoubleSpinBox::down-button:hover { background:#eef5ff; }"
    "QSpinBox::up-button:pressed, QDoubleSpinBox::up-button:pressed, QSpinBox::down-button:pressed,"
    " QDoubleSpinBox::down-button:pressed { background:#ddeaf5; }"
    "QSpinBox::up-arrow, QDoubleSpinBox::up-arrow { image:url(:/images/arrow_up.svg); width:8px; height:8px; }"
    "QSpinBox::down-arrow, QDoubleSpinBox::down-arrow { image:url(:/images/arrow_down.svg); width:8px;"
    " height:8px; }";

// Set only on the model combo's drop-down view, so the list rows keep a light background and
// padding.
const char *const ModelPopupStyle =
    "QAbstractItemView { padding: 4px 0; background: #FFFFFF; color: #1F2937; border: 1px solid #D8E0E8; outline: 0;"
    " selection-background-color: #EAF2F8; selection-color: #1F2937; }QAbstractItemView::item { padding: 5px 10px;"
    " background: #FFFFFF; color: #1F2937; }QAbstractItemView::item:hover, QAbstractItemView::item:selected {"
    " background: #EAF2F8; color: #1F2937; }";

const char *const ValueLabelStyle =
    "QLabel { background:#ffffff; border:1px solid #d6dceb; border-radius:6px; padding:4px 8px; }";
// buildUi puts this dark sheet on the set value and the two readings, in place of the light
// ValueLabelStyle.
const char *const DarkValueStyle = "QLabel { background:#12263a; color:#eaf3ff; border:1px solid #2d4d6f;"
                                   " border-radius:7px; padding:6px 10px; font-weight:700; }";
const char *const SweepButtonStyle =
    "QPushButton { min-height:34px; background:#ffffff; color:#2c3e50; border:1px solid #cfd7e6; border-radius:6px;"
    " padding:6px 14px; font-weight:700; }QPushButton:hover { background:#f4f7fb; border-color:#9fb4d0; }"
    "QPushButton:pressed { background:#e6edf5; border-color:#8da6c5; }"
    "QPushButton:disabled { background:#f1f3f5; color:#98a2ad; border-color:#d8dde3; }";
const char *const ExportButtonStyle = "QPushButton { min-height:34px; background:#ffffff; color:#2c3e50;"
                                      " border:1px solid #cfd7e6; border-radius:6px; padding:6px 14px; }";

// Sets the row height only for the items present now; items added later keep the default height.
void setComboItemHeight(QComboBox *combo, int height)
{
    for (int i = 0; i < combo->count(); ++i)
        combo->setItemData(i, QSize(0, height), Qt::SizeHintRole);
}

// At least 36 px high, and at least minWidth wide or the text width plus 34 px, whichever is
// larger. For example, a 100 px text with minWidth 128 gives 134.
void sizeActionButton(QPushButton *button, int minWidth)
{
    const QFontMetrics fm(button->font());
    button->setMinimumHeight(std::max(fm.height() + 18, 36));
    button->setMinimumWidth(std::max(minWidth, fm.horizontalAdvance(button->text()) + 34));
    button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
}

// The button's own style sheet caps it at 28 px, which overrides the page's 34 px minimum for
// buttons.
void sizeCompactButton(QPushButton *button, int minWidth)
{
    const QFontMetrics fm(button->font());
    button->setMinimumWidth(std::max(minWidth, fm.horizontalAdvance(button->text()) + 24));
    button->setMinimumHeight(26);
    button->setMaximumHeight(30);
    button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    button->setStyleSheet(QStringLiteral("QPushButton { min-height: 24px; max-height: 28px; padding: 2px 8px; }"));
}

// A button is only widened, never narrowed; any other widget just gets a ceiling on its width.
void limitFieldWidth(QWidget *widget, int width)
{
    if (auto *button = qobject_cast<QPushButton *>(widget)) {
        button->setMinimumWidth(std::max(button->minimumWidth(), width));
        button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
        return;
    }
    widget->setMaximumWidth(width);
}

// The 140 px ceiling set here is lifted again later for the identity label and for the quick
// values.
void styleValueLabel(QLabel *label)
{
    label->setFrameShape(QFrame::StyledPanel);
    label->setAlignment(Qt::AlignCenter);
    label->setMinimumHeight(34);
    label->setMaximumWidth(140);
    label->setStyleSheet(QString::fromLatin1(ValueLabelStyle));
}

// Keeps the panel whole in any window from 1280 x 800 up. The sweep
// settings stand above the plot while the plot side is high enough for them,
// the plot and the results with their least heights, else at the foot of the
// settings column (it watches the page's splitter, whose height does not
// depend on where the group is, so the choice never flips back and forth).
// The results keep a few rows and the export button in view, and the
// settings column the width its texts need.
class PanelFit : public QObject
{
public:
    // Parented to the page splitter, so it lives as long as the splitter does; nothing else owns
    // it.
    PanelFit(QSplitter *pageSplitter, QGroupBox *group, QVBoxLayout *plotSide, QSplitter *plotSplitter,
             QVBoxLayout *settingsColumn)
        : QObject(pageSplitter)
        , m_pageSplitter(pageSplitter)
        , m_group(group)
        , m_plotSide(plotSide)
        , m_plotSplitter(plotSplitter)
        , m_settingsColumn(settingsColumn)
    {
        pageSplitter->installEventFilter(this);
    }

    // The results under the plot: their box keeps the table's header, five
    // rows above its sideways scroll bar and the export button.
    void setResults(QWidget *box, QTableWidget *table, QPushButton *exportButton)
    {
        m_resultsBox = box;
        m_table = table;
        m_exportButton = exportButton;
        fitResults();
    }

    // The settings column never gets narrower than it needs, also when a
    // text in it grows (a reading, an identity): its pane keeps that width,
    // and a quick value keeps its least width but grows for a longer text.
    void setColumn(QScrollArea *pane)
    {
        m_pane = pane;
        if (!pane || !pane->widget())
            return;
        pane->widget()->installEventFilter(this);
        for (QWidget *field : pane->widget()->findChildren<QWidget *>(QStringLiteral("SourceMeterQuickField"))) {
            field->installEventFilter(this);
            fitQuickValues(field);
        }
    }

protected:
    // Always returns the base result (false), so no event is consumed. It only reacts to the
    // splitter's resizes and to layout requests of the column and of quick fields.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_pageSplitter && event->type() == QEvent::Resize)
            place();
        else if (m_pane && watched == m_pane->widget() && event->type() == QEvent::LayoutRequest)
            fitColumn();
        else if (event->type() == QEvent::LayoutRequest && watched->objectName() == QLatin1String("SourceMeterQuickField"))
            fitQuickValues(static_cast<QWidget *>(watched));
        return QObject::eventFilter(watched, event);
    }

private:
    // A least width set on a label wins over the width its text asks for:
    // the least width is raised to the text's.
    static void fitQuickValues(QWidget *field)
    {
        // Only labels that carry quickValueWidth (set by makeQuickField) are sized; titles and
        // units have none and are skipped. Example: with a least width of 140 and a text needing
        // 163, the minimum becomes 163; when the text shrinks to 120, it falls back to 140.
        for (QLabel *value : field->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly)) {
            const QVariant least = value->property("quickValueWidth");
            if (!least.isValid())
                continue;
            const int needed = std::max(least.toInt(), value->minimumSizeHint().width());
            // The width is compared first, so a value that already fits does not touch the label.
            if (value->minimumWidth() != needed)
                value->setMinimumWidth(needed);
        }
    }

    // The splitter's handle moves so that the column's pane has the width
    // the column needs; in a window too narrow for both sides the plot side
    // keeps its least width and the column scrolls.
    void fitColumn()
    {
        // Needed width: the content's least width, both frame sides and the vertical scroll bar.
        const int needed = m_pane->widget()->minimumSizeHint().width() + 2 * m_pane->frameWidth()
                           + m_pane->verticalScrollBar()->sizeHint().width();
        QList<int> sizes = m_pageSplitter->sizes();
        // Only ever widens. A pane of 380 with 420 needed and a plot side of 900 gives {420, 860}.
        // A pane already 420 or wider is left alone, and any splitter that does not have exactly
        // two panes is ignored.
        if (sizes.size() != 2 || sizes.at(0) >= needed)
            return;
        const int total = sizes.at(0) + sizes.at(1);
        // max(0, …) keeps the plot side from getting a negative size when the whole width is less
        // than the column needs.
        m_pageSplitter->setSizes({needed, std::max(0, total - needed)});
    }

    void fitResults()
    {
        if (!m_resultsBox)
            return;
        // Sums the table header, five rows at default height, the horizontal scroll bar, both
        // table frames plus 2 px, the export button's larger of minimum and hinted height, and the
        // one layout spacing between table and button row.
        const int spacing = m_resultsBox->layout() ? m_resultsBox->layout()->spacing() : 0;
        m_resultsBox->setMinimumHeight(m_table->horizontalHeader()->sizeHint().height()
                                       + 5 * m_table->verticalHeader()->defaultSectionSize()
                                       + m_table->horizontalScrollBar()->sizeHint().height()
                                       + 2 * m_table->frameWidth() + 2
                                       + std::max(m_exportButton->minimumHeight(), m_exportButton->sizeHint().height())
                                       + spacing);
    }

    void place()
    {
        // Measured again: the style sheet is in force by now.
        fitResults();
        const QMargins m = m_plotSide->contentsMargins();
        // Height the plot side needs with the group on top: its margins, the group's hinted
        // height, one spacing and the plot splitter's least height (which includes the plot's 200
        // px).
        const int needed = m.top() + m.bottom() + m_group->sizeHint().height() + m_plotSide->spacing()
                           + m_plotSplitter->minimumSizeHint().height();
        const bool above = m_pageSplitter->height() >= needed;
        // Moves the group only when it is not already on the chosen side, so a resize that gives
        // the same answer changes nothing.
        if (above && m_plotSide->indexOf(m_group) < 0) {
            m_settingsColumn->removeWidget(m_group);
            m_plotSide->insertWidget(0, m_group);
        } else if (!above && m_settingsColumn->indexOf(m_group) < 0) {
            m_plotSide->removeWidget(m_group);
            // Before the column's closing spacer.
            m_settingsColumn->insertWidget(m_settingsColumn->count() - 1, m_group);
        }
    }

    QSplitter *m_pageSplitter;
    QGroupBox *m_group;
    QVBoxLayout *m_plotSide;
    QSplitter *m_plotSplitter;
    QVBoxLayout *m_settingsColumn;
    // Null until setResults is called; fitResults does nothing before then.
    QWidget *m_resultsBox = nullptr;
    QTableWidget *m_table = nullptr;
    QPushButton *m_exportButton = nullptr;
    // Null until setColumn is called; eventFilter checks it before looking at the pane.
    QScrollArea *m_pane = nullptr;
};

// The combo's width is capped through limitFieldWidth, since a combo is not a button.
QComboBox *makeCombo(QWidget *parent, const QString &name, const QStringList &items, int maxWidth)
{
    auto *combo = new QComboBox(parent);
    combo->setObjectName(name);
    combo->addItems(items);
    limitFieldWidth(combo, maxWidth);
    return combo;
}

// The object name is set only when one is given, so the style sheet rules that match on names
// leave other labels alone.
QLabel *makeLabel(QWidget *parent, const QString &text, const QString &name = {})
{
    auto *label = new QLabel(text, parent);
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

QPushButton *makeButton(QWidget *parent, const QString &text, const QString &name)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    return button;
}

// The base-unit factor or value of a combo's selected item; 1 when missing
// or zero.
double itemFactor(const QComboBox *combo)
{
    if (!combo)
        return 1.0;
    // Missing data converts to 0 and therefore falls back to 1, so a combo without factors behaves
    // as the base unit.
    const double f = combo->currentData().toDouble();
    return std::abs(f) <= 1e-12 ? 1.0 : f;
}

void fillComboKeepingText(QComboBox *combo, const QList<UnitOption> &options, const QString &preferred = {})
{
    // A preferred text wins over the shown one; an empty preferred keeps the current text across
    // the refill.
    const QString keep = preferred.isEmpty() ? combo->currentText() : preferred;
    // Blocked so the refill fires no currentTextChanged: neither the persist handler nor the
    // settle handlers run while the list is half built.
    const QSignalBlocker block(combo);
    combo->clear();
    for (const UnitOption &o : options)
        combo->addItem(o.text, o.value);
    // The match is exact and case-sensitive, so "mA" does not match "MA"; with no match the first
    // item is selected.
    const int index = combo->findText(keep, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        combo->setCurrentIndex(index);
    else if (combo->count() > 0)
        combo->setCurrentIndex(0);
}

// The range a spin box can show at its decimals: the least bound rounded
// up, the greatest down, so that both are values the box really holds.
void setRepresentableRange(QDoubleSpinBox *spin, double lo, double hi)
{
    // Example at 3 decimals: -1.23456 and 1.23456 become -1.234 and 1.234, both inside the bounds.
    // The 1e-6 slack matters for values such as 0.0001 at 4 decimals, whose product with 10000 can
    // land a hair above 1; plain ceil would then give 0.0002.
    const double scale = std::pow(10.0, spin->decimals());
    spin->setRange(std::ceil(lo * scale - 1e-6) / scale, std::floor(hi * scale + 1e-6) / scale);
}

// Re-expresses a spin's value and limits in the unit now selected in its combo, keeping the
// physical value the same.
void applyUnitScaledRange(QDoubleSpinBox *spin, QComboBox *unit, double minBase, double maxBase, int decimals)
{
    if (!spin || !unit || unit->count() == 0)
        return;
    const double factor = itemFactor(unit);
    // lastFactor holds the factor of the unit the spin's number is written in. On the first call
    // it is absent and the current factor is used, so the number is kept as it stands.
    double last = unit->property("lastFactor").isValid() ? unit->property("lastFactor").toDouble() : factor;
    if (std::abs(last) <= 1e-12)
        last = factor;
    int dec = 0;
    double step = 1;
    unitConvention(unit->currentText(), &dec, &step);
    if (decimals >= 0)
        dec = decimals;
    // Base limits in the shown unit: 20 V with a unit factor of 0.001 becomes 20000.
    const double lo = minBase / factor;
    const double hi = maxBase / factor;
    // The value carries over between units: 500 written with factor 0.001 becomes 0.5 with factor
    // 1, and is then clamped into the new range.
    const double value = spin->value() * last / factor;
    {
        // Blocked: a rescale is not an operator edit, so no save, quick-panel or sweep-sync
        // handler fires from here.
        const QSignalBlocker block(spin);
        spin->setDecimals(dec);
        setRepresentableRange(spin, lo, hi);
        spin->setSingleStep(step);
        spin->setValue(std::max(std::min(value, hi), lo));
    }
    // Stored after the rescale so the next call converts from this unit.
    unit->setProperty("lastFactor", factor);
}

} // namespace

// ------------------------------------------------------------ construction

SourceMeterForm::SourceMeterForm(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("SourceMeterForm"));
    m_driver = new SourceMeterOperation(QStringLiteral("SourceMeterForm"), this);
    m_runner = new SourceMeterSweepRunner(this);
    m_connectWatcher = new QFutureWatcher<QString>(this);
    registerSourceMeterMetaTypes();

    // Order matters: buildUi makes m_plot for initPlot, and the start-up defaults in
    // initConnections need every widget to exist.
    buildUi();
    initPlot();
    initConnections();

    // First match wins: the last config file; else a start-up device config found in that file's
    // folder; else the device config path for m_deviceSerial.
    QString path = lastConfigPath();
    if (!QFile::exists(path)) {
        path = findStartupDeviceConfig(QFileInfo(lastConfigPath()).absolutePath());
        if (path.isEmpty())
            path = deviceConfigPath(m_deviceSerial, QString());
    }
    loadSettingsFromFile(path);
    // A file with refused values is left as it is until the operator's
    // next change saves the panel: the defaults put in their place are not
    // written over them behind the operator's back.
    if (!m_loading && m_refusedKeys.isEmpty())
        saveSettingsToFile(lastConfigPath());
    // Sized only after loading, so the widths of the loaded texts are counted.
    fitSettingsColumn();

    // updateConnectionUi(false) also clears the applied-settings records and shows "未连接"; the
    // lines after it set the buttons from the driver's actual state.
    updateConnectionUi(false);
    const bool connected = !m_connecting && m_driver->isConnected();
    m_startSweepButton->setEnabled(connected);
    m_stopSweepButton->setEnabled(false);
    m_connectButton->setEnabled(!m_connecting && !connected);
    m_disconnectButton->setEnabled(connected);
    m_readNowButton->setEnabled(connected);
}

void SourceMeterForm::buildUi()
{
    setStyleSheet(QString::fromLatin1(PageStyle));
    auto *pageLayout = new QVBoxLayout(this);
    pageLayout->setContentsMargins(10, 10, 10, 10);
    pageLayout->setSpacing(10);
    // Left pane: the scrolling settings column. Right pane: the sweep, the plot and the results.
    // fitSettingsColumn looks the splitter up by this object name.
    auto *hSplit = new QSplitter(Qt::Horizontal, this);
    hSplit->setObjectName(QStringLiteral("SourceMeterSplitter"));
    pageLayout->addWidget(hSplit, 1);

    auto *scroll = new QScrollArea(hSplit);
    // Resizable, so the column widget follows the pane's width rather than keeping its own.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *left = new QWidget(scroll);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(10, 10, 10, 10);
    leftLayout->setSpacing(10);
    scroll->setWidget(left);

    // ---- connection group
    auto *connGroup = new QGroupBox(QStringLiteral("源表连接与状态"), left);
    auto *connGrid = new QGridLayout(connGroup);
    connGrid->setContentsMargins(10, 20, 10, 8);
    connGrid->setHorizontalSpacing(8);
    connGrid->setVerticalSpacing(6);
    // Four rows so that the group fits a narrow pane: the model and the
    // endpoint; the settings, refresh, connect and disconnect buttons under
    // them; the identity on a row of its own, so that a long answer
    // ("Keithley Instruments Inc. Model 2636B ... CH:SMUA") reads in full;
    // the channel and ownership.
    connGrid->setColumnStretch(1, 1);
    auto *row0 = new QHBoxLayout;
    row0->setContentsMargins(0, 0, 0, 0);
    row0->setSpacing(6);
    m_modelCombo = new QComboBox(connGroup);
    m_modelCombo->setObjectName(QStringLiteral("comboSourceMeterModel"));
    // Each item carries its model id as data; selectedModelId reads it back.
    for (const ModelEntry &e : modelEntries())
        m_modelCombo->addItem(e.text, e.id);
    setComboItemHeight(m_modelCombo, 32);
    m_modelCombo->setMaxVisibleItems(8);
    m_modelCombo->setMinimumWidth(132);
    m_modelCombo->setMaximumWidth(140);
    m_modelCombo->view()->setMinimumWidth(190);
    m_modelCombo->view()->setStyleSheet(QString::fromLatin1(ModelPopupStyle));
    m_endpointCombo = makeCombo(connGroup, QStringLiteral("comboSourceMeterEndpoint"), {}, 280);
    m_endpointCombo->setToolTip(QStringLiteral("串口编号 / USB-VISA 资源"));
    m_endpointCombo->view()->setMinimumWidth(320);
    m_baudLabel = makeLabel(connGroup, QStringLiteral("波特率"));
    m_baudCombo = makeCombo(connGroup, QStringLiteral("comboSourceMeterBaud"),
                            {QStringLiteral("9600"), QStringLiteral("19200"), QStringLiteral("38400"),
                             QStringLiteral("57600"), QStringLiteral("115200")},
                            96);
    // Editable, so a rate outside the list can be typed. The label and combo start hidden, and
    // updateTransportUi hides them again on each call.
    m_baudCombo->setEditable(true);
    m_baudLabel->hide();
    m_baudCombo->hide();
    m_settingsButton = makeButton(connGroup, QStringLiteral("设置"), QStringLiteral("buttonSourceMeterSettings"));
    m_settingsButton->setToolTip(QStringLiteral("串口设置与终止符"));
    m_refreshButton = makeButton(connGroup, QStringLiteral("刷新"), QStringLiteral("buttonSourceMeterRefresh"));
    m_refreshButton->setToolTip(QStringLiteral("刷新串口或 USB-VISA 列表"));
    m_connectButton = makeButton(connGroup, QStringLiteral("连接"), QStringLiteral("buttonSourceMeterConnect"));
    m_disconnectButton =
        makeButton(connGroup, QStringLiteral("断开"), QStringLiteral("buttonSourceMeterDisconnect"));
    for (QPushButton *b : {m_settingsButton, m_refreshButton, m_connectButton, m_disconnectButton})
        sizeCompactButton(b, 58);
    row0->addWidget(m_modelCombo);
    row0->addWidget(m_endpointCombo, 1);
    row0->addStretch();
    auto *buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(6);
    buttonRow->addWidget(m_settingsButton);
    buttonRow->addWidget(m_refreshButton);
    buttonRow->addWidget(m_connectButton);
    buttonRow->addWidget(m_disconnectButton);
    buttonRow->addStretch();
    const Qt::Alignment connLabelAlign = Qt::AlignLeft | Qt::AlignVCenter;
    connGrid->addWidget(makeLabel(connGroup, QStringLiteral("源表型号")), 0, 0, connLabelAlign);
    connGrid->addLayout(row0, 0, 1);
    connGrid->addLayout(buttonRow, 1, 1);
    auto *row1 = new QHBoxLayout;
    row1->setContentsMargins(0, 0, 0, 0);
    row1->setSpacing(8);
    m_identityLabel = makeLabel(connGroup, QStringLiteral("未连接"), QStringLiteral("labelSourceMeterIdentity"));
    m_channelCombo = makeCombo(connGroup, QStringLiteral("comboSourceMeterChannel"),
                               {QStringLiteral("SMUA"), QStringLiteral("SMUB")}, 100);
    // Starts disabled; updateTransportUi enables it for a two-channel model or link.
    m_channelCombo->setEnabled(false);
    m_exclusiveLabel = makeLabel(connGroup, QStringLiteral("否"), QStringLiteral("labelSourceMeterExclusive"));
    // A red dot, hidden at start.
    m_outputDot = makeLabel(connGroup, QString(QChar(0x25CF)), QStringLiteral("labelSourceMeterOutputDot"));
    m_outputDot->setAlignment(Qt::AlignCenter);
    m_outputDot->setMinimumWidth(26);
    m_outputDot->setStyleSheet(QStringLiteral("QLabel { color:#c0392b; font-size:18px; font-weight:700; }"));
    m_outputDot->hide();
    row1->addWidget(m_channelCombo);
    row1->addWidget(makeLabel(connGroup, QStringLiteral("独占")));
    row1->addWidget(m_exclusiveLabel);
    row1->addStretch();
    connGrid->addWidget(makeLabel(connGroup, QStringLiteral("设备识别")), 2, 0, connLabelAlign);
    connGrid->addWidget(m_identityLabel, 2, 1);
    connGrid->addWidget(makeLabel(connGroup, QStringLiteral("通道")), 3, 0, connLabelAlign);
    connGrid->addLayout(row1, 3, 1);
    leftLayout->addWidget(connGroup);

    // ---- source group
    auto *srcGroup = new QGroupBox(QStringLiteral("源设置"), left);
    auto *srcGrid = new QGridLayout(srcGroup);
    srcGrid->setHorizontalSpacing(8);
    srcGrid->setVerticalSpacing(8);
    srcGrid->setColumnStretch(1, 1);
    srcGrid->setColumnMinimumWidth(2, 12);
    srcGrid->setColumnStretch(4, 0);
    srcGrid->setColumnStretch(5, 1);
    // A fixed 12 px gap column over the first three rows separates the grid's left and right
    // halves.
    srcGrid->addItem(new QSpacerItem(12, 10, QSizePolicy::Fixed, QSizePolicy::Fixed), 0, 2, 3, 1);
    m_sourceModeCombo = makeCombo(srcGroup, QStringLiteral("comboSourceMode"),
                                  {QStringLiteral("源电压"), QStringLiteral("源电流")}, 110);
    m_valueSpin = new QDoubleSpinBox(srcGroup);
    m_valueSpin->setObjectName(QStringLiteral("spinSourceValue"));
    m_valueSpin->setDecimals(6);
    m_valueSpin->setRange(-20, 20);
    m_valueSpin->setSingleStep(0.1);
    limitFieldWidth(m_valueSpin, 140);
    m_valueUnitCombo = makeCombo(srcGroup, QStringLiteral("comboSourceValueUnit"), {}, 80);
    m_valueUnitCombo->setStyleSheet(QStringLiteral("QComboBox { font-weight: 600; }"));
    m_limitLabel = makeLabel(srcGroup, QStringLiteral("限流"), QStringLiteral("labelSourceLimit"));
    m_limitSpin = new QDoubleSpinBox(srcGroup);
    m_limitSpin->setObjectName(QStringLiteral("spinSourceLimit"));
    m_limitSpin->setDecimals(3);
    m_limitSpin->setRange(0, 20);
    m_limitSpin->setValue(0.5);
    limitFieldWidth(m_limitSpin, 140);
    m_limitUnitCombo = makeCombo(srcGroup, QStringLiteral("comboSourceLimitUnit"), {}, 80);
    m_limitUnitCombo->setStyleSheet(QStringLiteral("QComboBox { font-weight: 600; }"));
    m_sourceRangeModeCombo = makeCombo(srcGroup, QStringLiteral("comboSourceRangeMode"),
                                       {QStringLiteral("自动量程"), QStringLiteral("固定量程")}, 110);
    // Fixed range by default. The range combo follows this choice through the range-mode handler
    // and updateModeDependentUi.
    m_sourceRangeModeCombo->setCurrentIndex(1);
    m_sourceRangeCombo = makeCombo(srcGroup, QStringLiteral("comboSourceRange"), {}, 110);
    auto unitRow = [srcGroup](QWidget *spin, QWidget *unit) {
        auto *row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        row->addWidget(spin);
        row->addWidget(unit);
        row->addStretch();
        Q_UNUSED(srcGroup);
        return row;
    };
    srcGrid->addWidget(makeLabel(srcGroup, QStringLiteral("源模式")), 0, 0);
    srcGrid->addWidget(m_sourceModeCombo, 0, 1);
    srcGrid->addWidget(makeLabel(srcGroup, QStringLiteral("目标值")), 1, 0);
    srcGrid->addLayout(unitRow(m_valueSpin, m_valueUnitCombo), 1, 1);
    srcGrid->addWidget(m_limitLabel, 2, 0);
    srcGrid->addLayout(unitRow(m_limitSpin, m_limitUnitCombo), 2, 1);
    srcGrid->addWidget(makeLabel(srcGroup, QStringLiteral("源量程模式")), 0, 3, Qt::AlignCenter);
    srcGrid->addWidget(m_sourceRangeModeCombo, 0, 4);
    srcGrid->addWidget(makeLabel(srcGroup, QStringLiteral("源量程")), 1, 3, Qt::AlignCenter);
    srcGrid->addWidget(m_sourceRangeCombo, 1, 4);
    // The apply button sits under the range settings, its feedback beside
    // it, so that the group needs no column of its own for them.
    auto *srcSide = new QWidget(srcGroup);
    auto *srcSideLayout = new QHBoxLayout(srcSide);
    srcSideLayout->setContentsMargins(0, 0, 0, 0);
    srcSideLayout->setSpacing(6);
    m_applySourceButton =
        makeButton(srcSide, QStringLiteral("应用输出设置"), QStringLiteral("SourceMeterApplySourceButton"));
    sizeActionButton(m_applySourceButton, 128);
    // Hidden at start; the single-shot timer below hides it again 2 s after it is started.
    m_sourceFeedback = makeLabel(srcSide, QStringLiteral("设置成功"), QStringLiteral("ApplySuccessFeedback"));
    m_sourceFeedback->setAlignment(Qt::AlignCenter);
    m_sourceFeedback->setMinimumHeight(26);
    m_sourceFeedback->hide();
    srcSideLayout->addWidget(m_applySourceButton);
    srcSideLayout->addWidget(m_sourceFeedback, 0, Qt::AlignVCenter);
    srcSideLayout->addStretch();
    srcGrid->addWidget(srcSide, 2, 3, 1, 3, Qt::AlignLeft | Qt::AlignVCenter);
    leftLayout->addWidget(srcGroup);

    // ---- measurement group
    auto *measGroup = new QGroupBox(QStringLiteral("测量设置"), left);
    auto *measGrid = new QGridLayout(measGroup);
    measGrid->setHorizontalSpacing(6);
    measGrid->setVerticalSpacing(8);
    measGrid->setColumnStretch(1, 1);
    measGrid->setColumnMinimumWidth(2, 12);
    measGrid->setColumnStretch(5, 1);
    measGrid->setRowStretch(4, 1);
    measGrid->addItem(new QSpacerItem(12, 10, QSizePolicy::Fixed, QSizePolicy::Fixed), 0, 2, 4, 1);
    m_measureRangeModeCombo = makeCombo(measGroup, QStringLiteral("comboMeasureRangeMode"),
                                        {QStringLiteral("自动量程"), QStringLiteral("固定量程")}, 110);
    m_readModeCombo = makeCombo(measGroup, QStringLiteral("comboReadMode"),
                                {QStringLiteral("快速模式"), QStringLiteral("高精度模式")}, 100);
    // High-accuracy read mode by default.
    m_readModeCombo->setCurrentIndex(1);
    m_measureRangeLabel = makeLabel(measGroup, QStringLiteral("源量程"), QStringLiteral("labelMeasureRange"));
    m_measureRangeCombo = makeCombo(measGroup, QStringLiteral("comboMeasureRange"), {}, 110);
    m_wiringCombo = makeCombo(measGroup, QStringLiteral("comboWireMode"),
                              {QStringLiteral("两线制"), QStringLiteral("四线制")}, 90);
    m_speedCombo = makeCombo(measGroup, QStringLiteral("comboSpeed"), {}, 100);
    // The item data (0.1, 1 or 10) is what selectedNplc returns.
    m_speedCombo->addItem(QStringLiteral("高速"), 0.1);
    m_speedCombo->addItem(QStringLiteral("中速"), 1.0);
    m_speedCombo->addItem(QStringLiteral("低速"), 10.0);
    m_speedCombo->setCurrentIndex(1);
    m_terminalCombo = makeCombo(measGroup, QStringLiteral("comboTerminal"), {}, 90);
    // The data "FRONT" and "REAR" is what updateModeDependentUi looks up to force the rear
    // terminals on K2600 and B2900.
    m_terminalCombo->addItem(QStringLiteral("前面板"), QStringLiteral("FRONT"));
    m_terminalCombo->addItem(QStringLiteral("后面板"), QStringLiteral("REAR"));
    m_autoZeroCombo = makeCombo(measGroup, QStringLiteral("comboAutoZero"),
                                {QStringLiteral("OFF"), QStringLiteral("ON"), QStringLiteral("ONCE")}, 90);
    // Index 2 is "ONCE".
    m_autoZeroCombo->setCurrentIndex(2);
    const Qt::Alignment labelAlign = Qt::AlignRight | Qt::AlignVCenter;
    measGrid->addWidget(makeLabel(measGroup, QStringLiteral("量程模式")), 0, 0, labelAlign);
    measGrid->addWidget(m_measureRangeModeCombo, 0, 1);
    measGrid->addWidget(makeLabel(measGroup, QStringLiteral("读取模式")), 0, 3, labelAlign);
    measGrid->addWidget(m_readModeCombo, 0, 4);
    measGrid->addWidget(m_measureRangeLabel, 1, 0, labelAlign);
    measGrid->addWidget(m_measureRangeCombo, 1, 1);
    measGrid->addWidget(makeLabel(measGroup, QStringLiteral("接线方式")), 1, 3, labelAlign);
    measGrid->addWidget(m_wiringCombo, 1, 4);
    measGrid->addWidget(makeLabel(measGroup, QStringLiteral("测量速度")), 2, 0, labelAlign);
    measGrid->addWidget(m_speedCombo, 2, 1);
    measGrid->addWidget(makeLabel(measGroup, QStringLiteral("供电面板")), 2, 3, labelAlign);
    measGrid->addWidget(m_terminalCombo, 2, 4);
    measGrid->addWidget(makeLabel(measGroup, QStringLiteral("AutoZero")), 3, 0, labelAlign);
    measGrid->addWidget(m_autoZeroCombo, 3, 1);
    // The apply button beside "AutoZero", its feedback slot beside it.
    auto *measSide = new QWidget(measGroup);
    auto *measSideLayout = new QHBoxLayout(measSide);
    measSideLayout->setContentsMargins(0, 0, 0, 0);
    measSideLayout->setSpacing(8);
    m_applyMeasureButton =
        makeButton(measSide, QStringLiteral("应用测量设置"), QStringLiteral("SourceMeterApplyMeasureButton"));
    sizeActionButton(m_applyMeasureButton, 128);
    // A slot of fixed 32 px height keeps the row height steady while the feedback label is shown
    // and hidden.
    auto *slot = new QWidget(measSide);
    slot->setObjectName(QStringLiteral("ApplyMeasureFeedbackSlot"));
    slot->setFixedHeight(32);
    slot->setMinimumWidth(128);
    auto *slotLayout = new QVBoxLayout(slot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    slotLayout->setSpacing(0);
    m_measureFeedback = makeLabel(slot, QStringLiteral("设置成功"), QStringLiteral("ApplySuccessFeedback"));
    m_measureFeedback->setAlignment(Qt::AlignCenter);
    m_measureFeedback->setMinimumHeight(26);
    m_measureFeedback->hide();
    slotLayout->addWidget(m_measureFeedback, 0, Qt::AlignLeft | Qt::AlignVCenter);
    measSideLayout->addWidget(m_applyMeasureButton);
    measSideLayout->addWidget(slot, 0, Qt::AlignVCenter);
    measSideLayout->addStretch();
    measGrid->addWidget(measSide, 3, 3, 1, 3, Qt::AlignLeft | Qt::AlignVCenter);
    leftLayout->addWidget(measGroup);

    // Each timer only hides its own feedback label; starting it again restarts the 2 s count.
    m_sourceFeedbackTimer = new QTimer(this);
    m_sourceFeedbackTimer->setSingleShot(true);
    m_sourceFeedbackTimer->setInterval(2000);
    connect(m_sourceFeedbackTimer, &QTimer::timeout, m_sourceFeedback, &QWidget::hide);
    m_measureFeedbackTimer = new QTimer(this);
    m_measureFeedbackTimer->setSingleShot(true);
    m_measureFeedbackTimer->setInterval(2000);
    connect(m_measureFeedbackTimer, &QTimer::timeout, m_measureFeedback, &QWidget::hide);

    // ---- quick operations
    auto *quickGroup = new QGroupBox(QStringLiteral("快速操作"), left);
    auto *quickGrid = new QGridLayout(quickGroup);
    quickGrid->setContentsMargins(14, 14, 14, 12);
    quickGrid->setHorizontalSpacing(22);
    quickGrid->setVerticalSpacing(10);
    for (int c = 0; c < 2; ++c)
        quickGrid->setColumnStretch(c, 1);
    auto *quickRow = new QHBoxLayout;
    quickRow->setContentsMargins(0, 0, 0, 0);
    quickRow->setSpacing(8);
    m_outputButton = makeButton(quickGroup, QStringLiteral("打开输出"), QStringLiteral("buttonSourceMeterOutput"));
    sizeActionButton(m_outputButton, 96);
    m_outputStateLabel = makeLabel(quickGroup, QStringLiteral("OFF"), QStringLiteral("labelSourceMeterOutputState"));
    m_readNowButton = makeButton(quickGroup, QStringLiteral("立即读值"), QStringLiteral("SourceMeterReadNowButton"));
    sizeActionButton(m_readNowButton, 96);
    quickRow->addWidget(m_outputButton);
    quickRow->addWidget(m_outputStateLabel);
    quickRow->addStretch();
    quickRow->addWidget(m_readNowButton);
    quickGrid->addLayout(quickRow, 0, 0, 1, 2);
    auto title = [quickGroup](const QString &text) {
        auto *l = makeLabel(quickGroup, text, QStringLiteral("SourceMeterQuickMetricTitle"));
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };
    m_setTitle = title(QStringLiteral("设定电压"));
    m_limitTitle = title(QStringLiteral("限制电流"));
    m_setValueLabel = makeLabel(quickGroup, formatVolts(0), QStringLiteral("labelQuickSetValue"));
    m_readVoltageLabel = makeLabel(quickGroup, formatVolts(0), QStringLiteral("labelQuickReadVoltage"));
    m_readCurrentLabel = makeLabel(quickGroup, formatMilliamps(0), QStringLiteral("labelQuickReadCurrent"));
    m_sourceRangeValueLabel = makeLabel(quickGroup, QStringLiteral("--"), QStringLiteral("labelQuickSourceRange"));
    m_measureRangeValueLabel =
        makeLabel(quickGroup, QStringLiteral("--"), QStringLiteral("labelQuickMeasureRange"));
    m_limitValueLabel = makeLabel(quickGroup, QStringLiteral("--"), QStringLiteral("labelQuickLimit"));
    m_limitUnitLabel = makeLabel(quickGroup, QStringLiteral("mA"), QStringLiteral("SourceMeterQuickUnit"));
    m_limitUnitLabel->setMinimumWidth(28);
    m_limitUnitLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // styleValueLabel caps each width at 140. The identity label's cap is lifted just below, and
    // the quick values' caps are lifted by makeQuickField.
    for (QLabel *l : {m_identityLabel, m_exclusiveLabel, m_outputStateLabel, m_setValueLabel, m_readVoltageLabel,
                      m_readCurrentLabel, m_sourceRangeValueLabel, m_measureRangeValueLabel, m_limitValueLabel})
        styleValueLabel(l);
    // The set value and the two readings switch to the dark style, in place of the light sheet
    // just applied.
    for (QLabel *l : {m_setValueLabel, m_readVoltageLabel, m_readCurrentLabel}) {
        l->setStyleSheet(QString::fromLatin1(DarkValueStyle));
    }
    m_identityLabel->setMinimumWidth(220);
    m_identityLabel->setMaximumWidth(100000);
    // An answer longer than the row wraps onto a second line, never cut.
    m_identityLabel->setWordWrap(true);
    m_identityLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    m_identityLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_exclusiveLabel->setFixedWidth(60);
    m_exclusiveLabel->setAlignment(Qt::AlignCenter);
    // Two fields a row (what is set, what is read, the ranges) so that the
    // column fits its pane; the values may grow for their longest texts.
    quickGrid->addWidget(makeQuickField(quickGroup, m_setTitle, m_setValueLabel, 140, nullptr), 1, 0);
    quickGrid->addWidget(makeQuickField(quickGroup, m_limitTitle, m_limitValueLabel, 104, m_limitUnitLabel), 1, 1);
    quickGrid->addWidget(makeQuickField(quickGroup, title(QStringLiteral("读取电压")), m_readVoltageLabel, 140, nullptr),
                         2, 0);
    quickGrid->addWidget(makeQuickField(quickGroup, title(QStringLiteral("读取电流")), m_readCurrentLabel, 140, nullptr),
                         2, 1);
    quickGrid->addWidget(makeQuickField(quickGroup, title(QStringLiteral("源量程")), m_sourceRangeValueLabel, 140,
                                        nullptr),
                         3, 0);
    quickGrid->addWidget(makeQuickField(quickGroup, title(QStringLiteral("测量量程")), m_measureRangeValueLabel, 140,
                                        nullptr),
                         3, 1);
    leftLayout->addWidget(quickGroup);
    leftLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));

    // ---- right side: sweep group, plot, table
    auto *right = new QWidget(hSplit);
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(10, 10, 10, 10);
    rightLayout->setSpacing(10);
    auto *sweepGroup = new QGroupBox(QStringLiteral("Sweep 设置"), right);
    auto *sweepLayout = new QVBoxLayout(sweepGroup);
    sweepLayout->setContentsMargins(8, 8, 8, 8);
    sweepLayout->setSpacing(6);
    auto *sweepRow = new QHBoxLayout;
    sweepRow->setSpacing(8);
    auto *settingsPart = new QVBoxLayout;
    settingsPart->setContentsMargins(0, 0, 0, 0);
    settingsPart->setSpacing(4);
    auto *sweepGrid = new QGridLayout;
    sweepGrid->setContentsMargins(0, 0, 0, 0);
    sweepGrid->setHorizontalSpacing(10);
    sweepGrid->setVerticalSpacing(4);
    sweepGrid->setColumnStretch(1, 1);
    sweepGrid->setColumnMinimumWidth(3, 22);
    sweepGrid->setColumnStretch(5, 1);
    sweepGrid->addItem(new QSpacerItem(22, 10, QSizePolicy::Fixed, QSizePolicy::Fixed), 0, 3, 3, 1);
    m_sweepTypeCombo = makeCombo(sweepGroup, QStringLiteral("comboSweepType"),
                                 {QStringLiteral("线性 Sweep"), QStringLiteral("列表 Sweep")}, 120);
    // Settle delay of 0 to 10000 ms, 100 by default.
    m_settleSpin = new QSpinBox(sweepGroup);
    m_settleSpin->setObjectName(QStringLiteral("spinSweepSettle"));
    m_settleSpin->setRange(0, 10000);
    m_settleSpin->setValue(100);
    limitFieldWidth(m_settleSpin, 90);
    // Starts at 9 decimals; updateModeDependentUi later sets 4 decimals and the active mode's
    // ranges.
    auto makeSweepSpin = [sweepGroup](const QString &name, double lo, double hi, double value) {
        auto *s = new QDoubleSpinBox(sweepGroup);
        s->setObjectName(name);
        s->setDecimals(9);
        s->setRange(lo, hi);
        s->setValue(value);
        limitFieldWidth(s, 110);
        return s;
    };
    m_startSpin = makeSweepSpin(QStringLiteral("spinSweepStart"), -20, 20, 0);
    m_stopSpin = makeSweepSpin(QStringLiteral("spinSweepStop"), -20, 20, 5);
    // The defaults fit together: start 0, stop 5, step 0.5 gives 5 / 0.5 + 1 = 11 points, the
    // point spin's default.
    m_stepSpin = makeSweepSpin(QStringLiteral("spinSweepStep"), 0.000001, 20, 0.5);
    m_pointSpin = new QSpinBox(sweepGroup);
    m_pointSpin->setObjectName(QStringLiteral("spinSweepPoints"));
    // Between 2 and 10000 points, so a count always has at least one interval.
    m_pointSpin->setRange(2, 10000);
    m_pointSpin->setValue(11);
    limitFieldWidth(m_pointSpin, 90);
    const QString unitStyle = QStringLiteral("QLabel { color:#5d6d7e; }");
    m_startUnit = makeLabel(sweepGroup, QStringLiteral("V"));
    m_stopUnit = makeLabel(sweepGroup, QStringLiteral("V"));
    m_stepUnit = makeLabel(sweepGroup, QStringLiteral("V"));
    sweepGrid->addWidget(makeLabel(sweepGroup, QStringLiteral("Sweep 类型")), 0, 0);
    sweepGrid->addWidget(m_sweepTypeCombo, 0, 1, 1, 2);
    sweepGrid->addWidget(makeLabel(sweepGroup, QStringLiteral("稳定延迟(ms)")), 0, 4);
    sweepGrid->addWidget(m_settleSpin, 0, 5);
    sweepGrid->addWidget(makeLabel(sweepGroup, QStringLiteral("起始值")), 1, 0);
    sweepGrid->addWidget(m_startSpin, 1, 1);
    sweepGrid->addWidget(m_startUnit, 1, 2);
    sweepGrid->addWidget(makeLabel(sweepGroup, QStringLiteral("结束值")), 1, 4);
    sweepGrid->addWidget(m_stopSpin, 1, 5);
    sweepGrid->addWidget(m_stopUnit, 1, 6);
    sweepGrid->addWidget(makeLabel(sweepGroup, QStringLiteral("步进值")), 2, 0);
    sweepGrid->addWidget(m_stepSpin, 2, 1);
    sweepGrid->addWidget(m_stepUnit, 2, 2);
    sweepGrid->addWidget(makeLabel(sweepGroup, QStringLiteral("点数")), 2, 4);
    sweepGrid->addWidget(m_pointSpin, 2, 5);
    m_sweepDescription = makeLabel(sweepGroup, QStringLiteral("当前 Sweep: 电压源扫描，测量电流"),
                                   QStringLiteral("labelSweepDescription"));
    m_sweepDescription->setMinimumHeight(30);
    m_sweepDescription->setStyleSheet(QStringLiteral("QLabel { color:#2c3e50; background:#f4f7fb; border:1px solid"
                                                     " #d6dceb; border-radius:6px; padding:6px 8px; }"));
    settingsPart->addWidget(m_sweepDescription);
    auto *sweepButtons = new QHBoxLayout;
    sweepButtons->setSpacing(6);
    m_startSweepButton = makeButton(sweepGroup, QStringLiteral("开始 Sweep"), QStringLiteral("buttonStartSweep"));
    m_stopSweepButton = makeButton(sweepGroup, QStringLiteral("停止 Sweep"), QStringLiteral("buttonStopSweep"));
    for (QPushButton *b : {m_startSweepButton, m_stopSweepButton}) {
        sizeActionButton(b, 110);
        b->setStyleSheet(QString::fromLatin1(SweepButtonStyle));
        sweepButtons->addWidget(b);
    }
    settingsPart->addLayout(sweepButtons);
    settingsPart->addStretch();
    auto *listPart = new QVBoxLayout;
    listPart->setContentsMargins(0, 0, 0, 0);
    listPart->setSpacing(4);
    m_listUnitLabel = makeLabel(sweepGroup, QStringLiteral("列表数值单位: V"), QStringLiteral("labelListUnit"));
    m_listEdit = new QPlainTextEdit(sweepGroup);
    m_listEdit->setObjectName(QStringLiteral("editSweepList"));
    m_listEdit->setMinimumHeight(72);
    // As tall as the description and the sweep buttons beside it, so that
    // the group stays low and the plot keeps the height.
    m_listEdit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    m_listEdit->setPlaceholderText(QStringLiteral("列表 Sweep 数值，支持逗号、空格或换行分隔"));
    for (QLabel *l : {m_startUnit, m_stopUnit, m_stepUnit, m_listUnitLabel})
        l->setStyleSheet(unitStyle);
    listPart->addWidget(m_listUnitLabel);
    listPart->addWidget(m_listEdit, 1);
    // The fields over the whole width; under them the description with
    // the start and stop buttons, and the list values beside them, so that
    // the group needs about the fields' width only.
    sweepRow->addLayout(settingsPart, 3);
    sweepRow->addLayout(listPart, 2);
    sweepLayout->addLayout(sweepGrid);
    sweepLayout->addLayout(sweepRow, 1);
    rightLayout->addWidget(sweepGroup);

    auto *vSplit = new QSplitter(Qt::Vertical, right);
    m_plot = new QCustomPlot(vSplit);
    m_plot->setObjectName(QStringLiteral("plotSweep"));
    m_plot->setMinimumHeight(200);
    auto *tableBox = new QWidget(vSplit);
    auto *tableLayout = new QVBoxLayout(tableBox);
    tableLayout->setContentsMargins(0, 0, 0, 0);
    tableLayout->setSpacing(8);
    // Five columns: the first four get fixed widths and the last stretches to fill the rest.
    m_resultTable = new QTableWidget(0, 5, tableBox);
    m_resultTable->setObjectName(QStringLiteral("tableSweepResults"));
    m_resultTable->setHorizontalHeaderLabels({QStringLiteral("序号"), QStringLiteral("时间"), QStringLiteral("设定值"),
                                              QStringLiteral("读取值"), QStringLiteral("测试值")});
    m_resultTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_resultTable->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_resultTable->horizontalHeader()->setStretchLastSection(true);
    m_resultTable->verticalHeader()->hide();
    m_resultTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_resultTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_resultTable->setAlternatingRowColors(true);
    m_resultTable->setStyleSheet(
        QStringLiteral("QTableWidget { alternate-background-color:#f6f9fc; gridline-color:#d9e1ec; }"));
    const int widths[] = {50, 190, 100, 100};
    for (int c = 0; c < 4; ++c)
        m_resultTable->setColumnWidth(c, widths[c]);
    tableLayout->addWidget(m_resultTable, 1);
    auto *exportRow = new QHBoxLayout;
    exportRow->addStretch();
    m_exportButton = makeButton(tableBox, QStringLiteral("导出数据"), QStringLiteral("buttonExportSweep"));
    sizeActionButton(m_exportButton, 96);
    m_exportButton->setStyleSheet(QString::fromLatin1(ExportButtonStyle));
    exportRow->addWidget(m_exportButton);
    tableLayout->addLayout(exportRow);
    // The table keeps its header, five rows (above its sideways scroll bar)
    // and the export button in view (PanelFit measures them once styled);
    // neither side can be dragged away.
    tableBox->setObjectName(QStringLiteral("SourceMeterResultsBox"));
    vSplit->setChildrenCollapsible(false);
    vSplit->setStretchFactor(0, 4);
    vSplit->setStretchFactor(1, 3);
    // Initial heights of 420 and 260; the 4:3 stretch factors share any later growth.
    vSplit->setSizes({420, 260});
    rightLayout->addWidget(vSplit, 1);

    // The settings column keeps the width it needs (sized once the page's
    // settings are loaded, fitSettingsColumn); the plot side takes the rest.
    hSplit->setChildrenCollapsible(false);
    // Extra width goes to the plot side, not to the settings column.
    hSplit->setStretchFactor(0, 0);
    hSplit->setStretchFactor(1, 1);

    // In a low window (the default window on a 1280 x 800 screen leaves the
    // page about 520 px) the sweep settings, the plot and the results do not
    // fit one above the other: the sweep settings then move to the foot of
    // the settings column, which scrolls, and the plot and the results keep
    // the plot side.
    sweepGroup->setObjectName(QStringLiteral("SourceMeterSweepGroup"));
    // Owned by the splitter. The quick fields already exist at this point, which setColumn needs,
    // since it looks them up only once.
    auto *placement = new PanelFit(hSplit, sweepGroup, rightLayout, vSplit, leftLayout);
    placement->setResults(tableBox, m_resultTable, m_exportButton);
    placement->setColumn(scroll);
}

// Sets the split from the column's needed width, so a column that holds long loaded texts is not
// clipped at start.
void SourceMeterForm::fitSettingsColumn()
{
    auto *split = findChild<QSplitter *>(QStringLiteral("SourceMeterSplitter"));
    auto *scroll = split ? qobject_cast<QScrollArea *>(split->widget(0)) : nullptr;
    if (!scroll || !scroll->widget())
        return;
    // Polished first, so the page style sheet is in force and the size hints measured below
    // reflect it.
    ensurePolished();
    // The column's own width, its vertical scroll bar (the column is taller
    // than a small window) and a margin for the widest readings; the plot
    // side starts at its least width, so that any width the page has beyond
    // both goes to the plot.
    const int column = scroll->widget()->minimumSizeHint().width() + 2 * scroll->frameWidth()
                       + scroll->verticalScrollBar()->sizeHint().width() + 16;
    // Example: a column hint of 400, no frame and a 17 px scroll bar give 400 + 0 + 17 + 16 = 433
    // px for the left pane.
    split->setSizes({column, split->widget(1)->minimumSizeHint().width()});
}

// Reparents the title, value and optional unit into one row widget named "SourceMeterQuickField",
// the name PanelFit::setColumn searches for. Fields made after setColumn has run are not watched.
QWidget *SourceMeterForm::makeQuickField(QWidget *parent, QLabel *title, QLabel *value, int valueWidth,
                                         QLabel *unit)
{
    auto *field = new QWidget(parent);
    field->setObjectName(QStringLiteral("SourceMeterQuickField"));
    auto *layout = new QHBoxLayout(field);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    title->setParent(field);
    // Titles get at least 72 px, so those in one column line up.
    title->setMinimumWidth(72);
    value->setParent(field);
    value->setMinimumWidth(valueWidth);
    value->setProperty("quickValueWidth", valueWidth);   // raised for longer texts by PanelFit
    // The 140 px cap from styleValueLabel is lifted so that the value can grow.
    value->setMaximumWidth(QWIDGETSIZE_MAX);
    value->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(title);
    layout->addWidget(value);
    if (unit) {
        unit->setParent(field);
        layout->addWidget(unit);
    }
    return field;
}

void SourceMeterForm::initPlot()
{
    // The only graph; m_graph is kept for the sweep's points.
    m_graph = m_plot->addGraph();
    m_graph->setName(QStringLiteral("Sweep"));
    QPen pen(QColor(QStringLiteral("#1f78d1")), 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    m_graph->setPen(pen);
    m_graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, 5));
    m_plot->legend->setVisible(true);
    m_plot->xAxis->setLabel(QStringLiteral("Source"));
    m_plot->yAxis->setLabel(QStringLiteral("Current (mA)"));
    m_plot->xAxis->setRange(-1, 1);
    m_plot->yAxis->setRange(-1, 1);
    // Drag and zoom change the axis ranges; selection marks the graph.
    m_plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom | QCP::iSelectPlottables);
    m_plot->replot();
}

void SourceMeterForm::initConnections()
{
    connect(m_refreshButton, &QPushButton::clicked, this, &SourceMeterForm::onFindResource);
    connect(m_connectButton, &QPushButton::clicked, this, &SourceMeterForm::onConnectDevice);
    connect(m_connectWatcher, &QFutureWatcher<QString>::finished, this, &SourceMeterForm::onConnectDeviceFinished);
    connect(m_disconnectButton, &QPushButton::clicked, this, &SourceMeterForm::onDisconnectDevice);
    connect(m_settingsButton, &QPushButton::clicked, this, &SourceMeterForm::showSerialSettingsDialog);
    connect(m_modelCombo, &QComboBox::currentTextChanged, this, &SourceMeterForm::onModelChanged);
    // Endpoint and baud edits save the last config only while idle; during a connect or while
    // linked they are not saved.
    auto endpointChanged = [this] {
        if (m_connecting || m_driver->isConnected())
            return;
        saveLastConfig();
    };
    connect(m_endpointCombo, &QComboBox::currentTextChanged, this, endpointChanged);
    connect(m_baudCombo, &QComboBox::currentTextChanged, this, endpointChanged);
    connect(m_applySourceButton, &QPushButton::clicked, this, &SourceMeterForm::onApplySourceSettings);
    connect(m_applyMeasureButton, &QPushButton::clicked, this, &SourceMeterForm::onApplyMeasureSettings);
    connect(m_readNowButton, &QPushButton::clicked, this, &SourceMeterForm::onReadNow);
    connect(m_outputButton, &QPushButton::clicked, this, &SourceMeterForm::onToggleOutput);
    connect(m_channelCombo, &QComboBox::currentTextChanged, this, &SourceMeterForm::onChannelChanged);
    connect(m_startSweepButton, &QPushButton::clicked, this, &SourceMeterForm::onStartSweep);
    connect(m_stopSweepButton, &QPushButton::clicked, this, &SourceMeterForm::onStopSweep);
    connect(m_exportButton, &QPushButton::clicked, this, &SourceMeterForm::onExportData);

    // The source mode and the two unit combos are saved by their own
    // handlers below, once the widgets that follow them have settled.
    auto persist = [this] { saveAllSettings(); };
    // Value and limit edits are saved at once, in addition to updating the quick panel below.
    connect(m_valueSpin, &QDoubleSpinBox::valueChanged, this, persist);
    connect(m_limitSpin, &QDoubleSpinBox::valueChanged, this, persist);
    for (QComboBox *c : {m_sourceRangeModeCombo, m_sourceRangeCombo, m_measureRangeModeCombo, m_measureRangeCombo,
                         m_readModeCombo, m_speedCombo, m_autoZeroCombo, m_terminalCombo, m_wiringCombo,
                         m_sweepTypeCombo})
        connect(c, &QComboBox::currentTextChanged, this, persist);
    for (QDoubleSpinBox *s : {m_startSpin, m_stopSpin, m_stepSpin})
        connect(s, &QDoubleSpinBox::valueChanged, this, persist);
    connect(m_pointSpin, &QSpinBox::valueChanged, this, persist);
    connect(m_settleSpin, &QSpinBox::valueChanged, this, persist);
    connect(m_listEdit, &QPlainTextEdit::textChanged, this, persist);

    connect(m_sourceRangeModeCombo, &QComboBox::currentTextChanged, this,
            [this](const QString &text) { m_sourceRangeCombo->setEnabled(text == QStringLiteral("固定量程")); });
    // The label follows the source mode (voltage range when sourcing current), not the range mode
    // that triggered the change.
    connect(m_measureRangeModeCombo, &QComboBox::currentTextChanged, this, [this](const QString &text) {
        m_measureRangeCombo->setEnabled(text == QStringLiteral("固定量程"));
        m_measureRangeLabel->setText(isCurrentSourceMode() ? QStringLiteral("电压量程") : QStringLiteral("电流量程"));
    });
    // A list sweep turns off start, stop, step and points and turns on the list edit; the test is
    // whether the type text contains "列表".
    connect(m_sweepTypeCombo, &QComboBox::currentTextChanged, this, [this](const QString &text) {
        const bool list = text.contains(QStringLiteral("列表"));
        for (QWidget *w : std::initializer_list<QWidget *>{m_startSpin, m_stopSpin, m_stepSpin, m_pointSpin})
            w->setEnabled(!list);
        m_listEdit->setEnabled(list);
    });
    // Start, stop and step drive the count, and the count drives the step; m_sweepSyncGuard stops
    // the pair from calling each other back.
    for (QDoubleSpinBox *s : {m_startSpin, m_stopSpin, m_stepSpin})
        connect(s, &QDoubleSpinBox::valueChanged, this, [this] { syncPointCountFromStep(); });
    connect(m_pointSpin, &QSpinBox::valueChanged, this, [this] { syncStepFromPointCount(); });
    // The save runs while the hold is alive; SaveHold's destructor then saves once more only if
    // m_savePending is set.
    auto settleAndPersist = [this] {
        const SaveHold hold(*this);
        updateModeDependentUi();
        saveAllSettings();
    };
    connect(m_sourceModeCombo, &QComboBox::currentTextChanged, this, [this, settleAndPersist] {
        settleAndPersist();
        // Emitted after the panel has settled, so listeners see the new units and ranges: 1 for a
        // current source, 0 for voltage.
        emit sourceModeChanged(isCurrentSourceMode() ? 1 : 0);
    });
    connect(m_valueUnitCombo, &QComboBox::currentTextChanged, this, settleAndPersist);
    connect(m_limitUnitCombo, &QComboBox::currentTextChanged, this, settleAndPersist);
    connect(m_valueSpin, &QDoubleSpinBox::valueChanged, this, [this] { updateQuickPanel(); });
    connect(m_limitSpin, &QDoubleSpinBox::valueChanged, this, [this] { updateQuickPanel(); });
    for (QComboBox *c : {m_sourceRangeModeCombo, m_sourceRangeCombo, m_measureRangeModeCombo, m_measureRangeCombo})
        connect(c, &QComboBox::currentTextChanged, this, [this] { updateQuickPanel(); });
    connect(m_driver, &SourceMeterOperation::logMessage, this, &SourceMeterForm::logMessage);
    // Queued: the driver reports the lost link from inside the exchange that
    // found it (possibly on the sweep's thread); the panel acts afterwards,
    // on the GUI thread, once that exchange has returned.
    connect(m_driver, &SourceMeterOperation::transportLost, this, &SourceMeterForm::onSourceMeterTransportLost,
            Qt::QueuedConnection);
    connect(m_runner, &SourceMeterSweepRunner::sweepStarted, this, &SourceMeterForm::onSweepStarted);
    connect(m_runner, &SourceMeterSweepRunner::sweepPointReady, this, &SourceMeterForm::onSweepPointReady);
    connect(m_runner, &SourceMeterSweepRunner::sweepFinished, this, &SourceMeterForm::onSweepFinished);

    // Start-up defaults; the settings files are read afterwards, so nothing
    // is written here.
    const bool wasLoading = m_loading;
    // m_loading is set back to its earlier value rather than to false, so a call made during
    // loading stays loading.
    m_loading = true;
    updateModeDependentUi();
    syncPointCountFromStep();
    // setCurrentText on a non-editable combo only selects an existing item; without a "20 V" entry
    // the selection stays as it is.
    m_sourceRangeCombo->setCurrentText(QStringLiteral("20 V"));
    // The unit is set before the value: a unit change rescales the spin, so the 500 that follows
    // is read in mA.
    m_limitUnitCombo->setCurrentText(QStringLiteral("mA"));
    m_limitSpin->setValue(500);
    m_loading = wasLoading;
    qInfo("[SMU_DEFAULT] initConnections: compliance=%f unit=%s", m_limitSpin->value(),
          qPrintable(m_limitUnitCombo->currentText()));
}

// ------------------------------------------------------- connection display

bool SourceMeterForm::linked() const
{
    // False while a connect is running, even if the driver already reports a link.
    return !m_connecting && m_driver && m_driver->isConnected();
}

// Called with false, it only restores the flag and the button text. Re-enabling is left to
// updateConnectionUi, which does nothing while m_connecting is set, so this call must come before
// it.
void SourceMeterForm::setConnectingUi(bool connecting)
{
    m_connecting = connecting;
    m_connectButton->setText(connecting ? QStringLiteral("连接中") : QStringLiteral("连接"));
    if (!connecting)
        return;
    for (QWidget *w : std::initializer_list<QWidget *>{
             m_connectButton, m_disconnectButton, m_refreshButton, m_settingsButton, m_applySourceButton,
             m_applyMeasureButton, m_readNowButton, m_outputButton, m_startSweepButton, m_stopSweepButton,
             m_exportButton, m_modelCombo, m_endpointCombo, m_baudCombo, m_channelCombo})
        w->setEnabled(false);
    m_identityLabel->setText(QStringLiteral("连接中..."));
    m_identityLabel->setToolTip(QString());
    m_exclusiveLabel->setText(QStringLiteral("--"));
}

void SourceMeterForm::updateConnectionUi(bool connected)
{
    if (m_connecting)
        return;
    if (!connected) {
        // Every call made while disconnected empties the records of applied settings.
        m_appliedSourceStructure.clear();
        m_appliedSourceSettings.clear();
        m_appliedMeasureSettings.clear();
    }
    for (QWidget *w : std::initializer_list<QWidget *>{m_connectButton, m_modelCombo, m_endpointCombo,
                                                       m_refreshButton})
        w->setEnabled(!connected);
    m_disconnectButton->setEnabled(connected);
    m_settingsButton->setEnabled(true);
    updateTransportUi();
    for (QWidget *w : std::initializer_list<QWidget *>{m_applySourceButton, m_applyMeasureButton, m_readNowButton,
                                                       m_startSweepButton})
        w->setEnabled(connected);
    // The output button also stays off while m_outputLocked is set.
    m_outputButton->setEnabled(connected && !m_outputLocked);
    // Export needs a link and at least one result row.
    m_exportButton->setEnabled(connected && m_resultTable->rowCount() > 0);
    updateIdentityDisplay();
    applySweepLock();
    // Model and serial are sent trimmed, and empty when not connected.
    emit sourceMeterIdentityChanged(connected, connected ? m_driver->model().trimmed() : QString(),
                                    connected ? m_driver->serialNumber().trimmed() : QString());
}

void SourceMeterForm::updateIdentityDisplay()
{
    if (m_connecting) {
        m_identityLabel->setText(QStringLiteral("连接中..."));
        m_identityLabel->setToolTip(QString());
        m_exclusiveLabel->setText(QStringLiteral("--"));
        return;
    }
    if (m_driver->isConnected()) {
        QString text = joinIdentityFields({m_driver->manufacturer(), m_driver->model(), m_driver->serialNumber()});
        // The channel suffix, for example " CH:SMUA", is added only when the driver supports a
        // second channel.
        if (m_driver->supportsSecondChannel())
            text += QStringLiteral(" CH:%1").arg(m_driver->channel().toUpper());
        m_identityLabel->setText(text);
        m_identityLabel->setToolTip(text);
        m_exclusiveLabel->setText(m_driver->isOwner() ? QStringLiteral("是") : QStringLiteral("否"));
        return;
    }
    m_identityLabel->setText(QStringLiteral("未连接"));
    m_identityLabel->setToolTip(QString());
    m_exclusiveLabel->setText(QStringLiteral("否"));
}

void SourceMeterForm::updateOutputButtonEnabled()
{
    // Also off while a sweep runs or the output is locked; applySweepLock then applies the sweep's
    // own locks.
    m_outputButton->setEnabled(isSourceMeterConnected() && !m_runner->isRunning() && !m_outputLocked);
    applySweepLock();
}

void SourceMeterForm::syncPointCountFromStep()
{
    if (m_sweepSyncGuard || m_sweepTypeCombo->currentText().contains(QStringLiteral("列表")))
        return;
    const double span = std::abs(m_stopSpin->value() - m_startSpin->value());
    const double step = std::abs(m_stepSpin->value());
    int count = 2;
    // Example: start 0, stop 5, step 0.3 → 16.67 rounds down to 16, so 17 points. The 1e-9 keeps
    // 0.3 / 0.1 (2.9999999999999996) at 3, giving 4 points. A zero span or step leaves the count
    // at 2.
    if (step > 1e-12 && span > 1e-12)
        count = std::max(static_cast<int>(std::floor(span / step + 1e-9)) + 1, 2);
    // The guard stays set across setValue, so the point spin's handler does not recompute the step
    // from the rounded count.
    m_sweepSyncGuard = true;
    m_pointSpin->setValue(count);
    m_sweepSyncGuard = false;
}

void SourceMeterForm::syncStepFromPointCount()
{
    if (m_sweepSyncGuard || m_sweepTypeCombo->currentText().contains(QStringLiteral("列表")))
        return;
    m_sweepSyncGuard = true;
    // Span divided by intervals: 0 to 5 with 11 points gives 0.5. The point spin's minimum of 2
    // keeps the divisor at 1 or more. A zero span gives 0, which the step spin clamps to its
    // minimum.
    m_stepSpin->setValue(std::abs(m_stopSpin->value() - m_startSpin->value())
                         / std::max(1, m_pointSpin->value() - 1));
    m_sweepSyncGuard = false;
}

// ------------------------------------------------------- models and units

int SourceMeterForm::selectedModelId() const
{
    return m_modelCombo->currentData().toInt();
}

bool SourceMeterForm::isKeysightModel() const
{
    const int id = selectedModelId();
    // Model ids 4 and 5, or a model text that isKeysightModelText accepts.
    return id == 4 || id == 5 || isKeysightModelText(m_modelCombo->currentText());
}

bool SourceMeterForm::isKeithley2400Model() const
{
    // Model id 1, or any model text that contains "2400".
    return selectedModelId() == 1 || m_modelCombo->currentText().trimmed().contains(QLatin1String("2400"));
}

bool SourceMeterForm::isTsp2600ModelSelected() const
{
    return isTsp2600Model(m_modelCombo->currentText().trimmed());
}

bool SourceMeterForm::usesSerialTransport() const
{
    // Models on the serial transport are exactly those counted as 2400 or as TSP 2600.
    return isKeithley2400Model() || isTsp2600ModelSelected();
}

bool SourceMeterForm::isCurrentSourceMode() const
{
    // Any mode text without "电压" counts as a current source.
    return !m_sourceModeCombo->currentText().contains(QStringLiteral("电压"));
}

double SourceMeterForm::sourceValueInBaseUnits() const
{
    return m_valueSpin->value() * itemFactor(m_valueUnitCombo);
}

double SourceMeterForm::limitInBaseUnits() const
{
    return m_limitSpin->value() * itemFactor(m_limitUnitCombo);
}

// The raw data of the selected range, not scaled by any unit combo.
double SourceMeterForm::measureRangeInBaseUnits() const
{
    return m_measureRangeCombo->currentData().toDouble();
}

double SourceMeterForm::selectedNplc() const
{
    return m_speedCombo->currentData().toDouble();
}

Family SourceMeterForm::family() const
{
    const int protocol = m_driver->protocol();
    // Checked in order B2900, K2600, K2400, with K2450 as the default. Either the selected model
    // or the driver's protocol is enough for a family.
    if (isKeysightModel() || protocol == SCPI_KEYSIGHT_B2900)
        return Family::B2900;
    if (isTsp2600ModelSelected() || m_driver->isTsp2600())
        return Family::K2600;
    if (isKeithley2400Model() || protocol == SCPI2400)
        return Family::K2400;
    return Family::K2450;
}

SourceMeterForm::ModeValues SourceMeterForm::shownModeValues() const
{
    // Level and limit are taken in base units with their unit texts; the sweep numbers are taken
    // as shown, in the mode's own sweep unit.
    return {sourceValueInBaseUnits(), m_valueUnitCombo->currentText(), limitInBaseUnits(),
            m_limitUnitCombo->currentText(),
            SweepNumbers{m_startSpin->value(), m_stopSpin->value(), m_stepSpin->value(), m_pointSpin->value(),
                         m_listEdit->toPlainText()}};
}

// Has to run after updateModeDependentUi has set the entering mode's units and ranges: values are
// divided by the current unit factors and clamped to the current limits.
void SourceMeterForm::showModeValues(const ModeValues &values)
{
    // Blocked per field, so no save, quick-panel or sweep-sync handler fires while values are put
    // back.
    const auto show = [](QDoubleSpinBox *spin, QComboBox *unit, double base) {
        const QSignalBlocker block(spin);
        spin->setValue(std::clamp(base / itemFactor(unit), spin->minimum(), spin->maximum()));
    };
    show(m_valueSpin, m_valueUnitCombo, values.level);
    show(m_limitSpin, m_limitUnitCombo, values.limit);
    // The sweep fields as the mode last had them, the point count included
    // (worked out again from the step, it could differ from the count the
    // operator set).
    bool held = false;
    const auto showSweep = [&held](QDoubleSpinBox *spin, double v) {
        const QSignalBlocker block(spin);
        // held becomes true as soon as any sweep value falls outside its spin's range and gets
        // clamped.
        held = held || v < spin->minimum() || v > spin->maximum();
        spin->setValue(std::clamp(v, spin->minimum(), spin->maximum()));
    };
    showSweep(m_startSpin, values.sweep.start);
    showSweep(m_stopSpin, values.sweep.stop);
    showSweep(m_stepSpin, values.sweep.step);
    {
        const QSignalBlocker block(m_pointSpin);
        // The stored count is shown as it was, without being recomputed from the step.
        m_pointSpin->setValue(values.sweep.pointCount);
    }
    if (m_listEdit->toPlainText() != values.sweep.listText)
        m_listEdit->setPlainText(values.sweep.listText);
    // Numbers held to a smaller model's ranges: the count follows them.
    if (held)
        syncPointCountFromStep();
}

SourceMeterForm::SaveHold::~SaveHold()
{
    // Holds nest through m_saveHold. Only the outermost hold, on ending, saves, and only when a
    // save was asked for while it was held.
    if (--m_form.m_saveHold > 0 || !m_form.m_savePending)
        return;
    // Cleared before saving, so a save requested during this save is not run twice.
    m_form.m_savePending = false;
    m_form.saveAllSettings();
}

void SourceMeterForm::updateModeDependentUi()
{
    // Held for the whole update, so the refills and rescales below lead to at most one save, made
    // when the hold ends.
    const SaveHold hold(*this);
    const bool current = isCurrentSourceMode();
    const int mode = current ? 1 : 0;
    const Family fam = family();
    const double iMax = largestCurrent(fam);
    // A mode change: the spin boxes still hold the mode left, in its units.
    const bool modeChanged = m_shownMode >= 0 && m_shownMode != mode;
    ModeValues entering;
    if (modeChanged) {
        m_modeValues[m_shownMode] = shownModeValues();
        const SourceModeDefaults defaults = sourceModeDefaults(current);
        // A mode shown before comes back as it was left. A first visit starts at level 0 with that
        // mode's default units and limit and default sweep numbers.
        entering = m_modeValues[mode].value_or(
            ModeValues{0.0, defaults.levelUnit, defaults.limit, defaults.limitUnit, SweepNumbers{}});
    }
    m_shownMode = mode;
    m_limitLabel->setText(current ? QStringLiteral("限压") : QStringLiteral("限流"));
    m_measureRangeLabel->setText(current ? QStringLiteral("电压量程") : QStringLiteral("电流量程"));
    fillComboKeepingText(m_valueUnitCombo, current ? currentUnits() : voltageUnits(), entering.levelUnit);
    fillComboKeepingText(m_limitUnitCombo, current ? voltageUnits() : currentUnits(), entering.limitUnit);
    fillComboKeepingText(m_sourceRangeCombo, current ? currentRanges(fam) : voltageRanges());
    fillComboKeepingText(m_measureRangeCombo, current ? voltageRanges() : currentRanges(fam));
    // Measured rows keep the labels of the mode they were taken in.
    if (m_resultTable->rowCount() == 0 && !m_sweepActive) {
        m_tableMode = -1;
        setResultLabels(current);
    }
    if (current)
        applyUnitScaledRange(m_valueSpin, m_valueUnitCombo, -iMax, iMax, -1);
    else
        applyUnitScaledRange(m_valueSpin, m_valueUnitCombo, -SourceMeterSafetyVolts, SourceMeterSafetyVolts, -1);
    // The limit uses 3 decimals and runs from 0 up to the safety voltage (current mode) or the
    // family's largest current (voltage mode).
    applyUnitScaledRange(m_limitSpin, m_limitUnitCombo, 0, current ? SourceMeterSafetyVolts : iMax, 3);
    // Sweep fields are in mA in current mode, so a largest current of 1 A gives ±1000; in voltage
    // mode they span ±SourceMeterSafetyVolts.
    const double span = current ? iMax * 1000.0 : SourceMeterSafetyVolts;
    // Decimals are set before the ranges, because setRepresentableRange rounds at the spin's
    // decimals.
    for (QDoubleSpinBox *s : {m_startSpin, m_stopSpin, m_stepSpin})
        s->setDecimals(4);
    setRepresentableRange(m_startSpin, -span, span);
    setRepresentableRange(m_stopSpin, -span, span);
    // The step's minimum of 0.0001 is the smallest positive value at 4 decimals.
    setRepresentableRange(m_stepSpin, 0.0001, span);
    m_stepSpin->setSingleStep(0.1);
    if (modeChanged)
        showModeValues(entering);
    const QString unit = current ? QStringLiteral("mA") : QStringLiteral("V");
    for (QLabel *l : {m_startUnit, m_stopUnit, m_stepUnit})
        l->setText(unit);
    m_listUnitLabel->setText(QStringLiteral("列表数值单位: %1").arg(unit));
    m_sweepDescription->setText(QStringLiteral("当前 Sweep: %1源扫描，测量%2 (%3)")
                                    .arg(current ? QStringLiteral("电流") : QStringLiteral("电压"),
                                         current ? QStringLiteral("电压") : QStringLiteral("电流"),
                                         current ? QStringLiteral("V") : QStringLiteral("A")));
    m_listEdit->setPlaceholderText(QStringLiteral("列表 Sweep 数值，单位 %1，支持逗号、空格或换行分隔").arg(unit));
    m_sourceRangeCombo->setEnabled(m_sourceRangeModeCombo->currentText() == QStringLiteral("固定量程"));
    m_measureRangeCombo->setEnabled(m_measureRangeModeCombo->currentText() != QStringLiteral("自动量程"));
    // K2600 and B2900 get the rear terminals, and the choice is disabled; other families may pick
    // either.
    if (fam == Family::K2600 || fam == Family::B2900) {
        m_terminalCombo->setEnabled(false);
        const int rear = m_terminalCombo->findData(QStringLiteral("REAR"));
        if (rear >= 0)
            m_terminalCombo->setCurrentIndex(rear);
    } else {
        m_terminalCombo->setEnabled(true);
    }
    updateQuickPanel();
}

void SourceMeterForm::updateTransportUi()
{
    const bool serial = usesSerialTransport();
    const QString modelText = m_modelCombo->currentText().trimmed();
    const Tsp2600ModelInfo *tsp = findTsp2600Model(modelText);
    // Two channels when the TSP model table says so, or for model id 5.
    const bool twoChannel = (tsp && tsp->hasSecondChannel) || selectedModelId() == 5;
    const bool connected = linked();
    m_baudCombo->setEnabled(!connected && !m_connecting && serial);
    m_baudCombo->hide();
    m_baudLabel->hide();
    m_settingsButton->setVisible(serial);
    m_settingsButton->setToolTip(QStringLiteral("串口设置与源表终止符"));
    if (serial) {
        m_endpointCombo->setMinimumWidth(86);
        m_endpointCombo->setMaximumWidth(110);
        m_endpointCombo->view()->setMinimumWidth(110);
    } else {
        m_endpointCombo->setMinimumWidth(220);
        m_endpointCombo->setMaximumWidth(320);
        m_endpointCombo->view()->setMinimumWidth(520);
    }
    // While linked it follows the driver; while idle, the selected model; while connecting, it is
    // off.
    const bool channelEnabled = connected ? m_driver->supportsSecondChannel() : (!m_connecting && twoChannel);
    m_channelCombo->setEnabled(channelEnabled);
    // Reset to SMUA with signals blocked, so onChannelChanged does not fire.
    if (!twoChannel || !channelEnabled) {
        const QSignalBlocker block(m_channelCombo);
        m_channelCombo->setCurrentText(QStringLiteral("SMUA"));
    }
    // Not blocked: a real text change fires the endpoint handler, which saves the config when
    // idle.
    if (!serial)
        m_baudCombo->setCurrentText(QStringLiteral("9600"));
    applySweepLock();
}

void SourceMeterForm::updateQuickPanel()
{
    const bool voltage = !isCurrentSourceMode();
    m_setTitle->setText(voltage ? QStringLiteral("设定电压") : QStringLiteral("设定电流"));
    m_limitTitle->setText(voltage ? QStringLiteral("限制电流") : QStringLiteral("限制电压"));
    m_limitUnitLabel->setText(voltage ? QStringLiteral("mA") : QStringLiteral("V"));
    m_setValueLabel->setText(voltage ? formatVolts(sourceValueInBaseUnits())
                                     : formatMilliamps(sourceValueInBaseUnits()));
    m_sourceRangeValueLabel->setText(formatRangeText(!voltage, m_sourceRangeCombo->currentData().toDouble(),
                                                     m_sourceRangeModeCombo->currentText() == QStringLiteral("自动量程")));
    m_measureRangeValueLabel->setText(formatRangeText(voltage, m_measureRangeCombo->currentData().toDouble(),
                                                      m_measureRangeModeCombo->currentText()
                                                          == QStringLiteral("自动量程")));
    const double limit = limitInBaseUnits();
    // In voltage mode the limit is a current in A, shown in mA: 0.5 becomes "500.000". In current
    // mode it is shown in volts.
    m_limitValueLabel->setText(QString::number(voltage ? limit * 1000.0 : limit, 'f', 3));
}

void SourceMeterForm::onModelChanged()
{
    // The model cannot change the panel while connecting or linked; the event is ignored.
    if (m_connecting || m_driver->isConnected())
        return;
    // Transport first, then the mode widgets, because family() reads the model combo; the resource
    // list follows the new transport.
    updateTransportUi();
    updateModeDependentUi();
    refreshResourceList(false);
    if (!m_loading)
        saveLastConfig();
}

bool SourceMeterForm::checkValueInRange(QDoubleSpinBox *spin, QComboBox *unitCombo, double valueBase,
                                        const QString &quantity, const QString &context, QString *error)
{
    const double scale = itemFactor(unitCombo);
    const double v = valueBase / scale;
    // A relative tolerance with a 1e-12 floor: at 20 the tolerance is 2e-8, so 20.00000001 passes
    // and the spin clamps it to 20.
    const double tol = std::max(std::abs(v) * 1e-9, 1e-12);
    if (v >= spin->minimum() - tol && v <= spin->maximum() + tol) {
        // Writing the spin fires its valueChanged handlers (save, quick panel, sweep sync) like an
        // operator edit.
        spin->setValue(v);
        return true;
    }
    // On failure nothing is changed. The message names the context, the quantity, the model, both
    // bounds at the spin's decimals and the unit.
    if (error)
        *error = QStringLiteral("%1%2超出当前源表 %3 允许范围: %4 ~ %5 %6")
                     .arg(context, quantity, m_modelCombo->currentText().trimmed(),
                          QString::number(spin->minimum(), 'f', spin->decimals()),
                          QString::number(spin->maximum(), 'f', spin->decimals()), unitCombo->currentText());
    return false;
}
