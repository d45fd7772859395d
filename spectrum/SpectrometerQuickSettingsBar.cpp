/*
 * Builds the quick-settings strip and its small value editors. The constructor lays out three
 * read-only fields and three status labels, restores the remembered display unit and ends in the
 * no-device state; setDevice later fills the fields and clamps the values to the device's limits.
 * An event filter turns a click or key on an enabled field into one of the three editors. Each
 * editor builds a frameless dialog beside its field, runs it through runValueDialog and, when the
 * accepted value differs, stores it, redraws the field and emits it with the current serial.
 * m_serialNumber gates all of this: without it the editors return at once and the integration
 * field shows the placeholder.
 */
#include "spectrum/SpectrometerQuickSettingsBar.h"

#include "spectrum/IntegrationTimeUnit.h"
#include "widgets/ModalUi.h"

#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Selectors match the object names set in the constructor and helpers below; the statusRole
// attribute rules colour the status labels and only take effect after setStatusRole repolishes a
// label.
const char *const kBarStyleSheet =
    "QWidget#SpectrometerQuickSettingsBar{background:#ffffff;}"
    "QLabel#SpectrometerQuickFieldTitle{color:#6b7787;}"
    "QLineEdit#SpectrometerQuickIntegrationInput,QLineEdit#SpectrometerQuickAveragingInput,"
    "QLineEdit#SpectrometerQuickSmoothingInput{color:#172033;font-weight:600;background:transparent;"
    "border:none;border-bottom:1px solid #8a98a8;padding:0 3px;}"
    "QLineEdit:focus{border-bottom:2px solid #2f6f9f;}"
    "QLineEdit:disabled{color:#9aa4b2;border-bottom-color:#c8d0da;}"
    "QComboBox#SpectrometerQuickIntegrationUnit{min-width:44px;max-width:44px;min-height:28px;color:#334155;"
    "background:transparent;border:none;border-bottom:1px solid #8a98a8;padding:0 3px;}"
    "QFrame#SpectrometerQuickSeparator{background:#dce2e9;border:none;}"
    "QLabel#SpectrometerQuickStatusValue{font-weight:600;}"
    "QLabel#SpectrometerQuickStatusValue[statusRole=\"neutral\"]{color:#334155;}"
    "QLabel#SpectrometerQuickStatusValue[statusRole=\"success\"]{color:#16815d;}"
    "QLabel#SpectrometerQuickStatusValue[statusRole=\"pending\"]{color:#a46612;}"
    "QLabel#SpectrometerQuickStatusValue[statusRole=\"invalid\"]{color:#bd3038;}";

// Applied to each value dialog; the dialog itself is transparent so only the rounded panel and its
// shadow are visible.
const char *const kDialogStyleSheet =
    "QDialog#SpectrometerQuickValueDialog{background:transparent;}"
    "QFrame#SpectrometerQuickDialogPanel{background:#ffffff;border:1px solid #d6dde6;border-radius:6px;}"
    "QLabel#SpectrometerQuickDialogTitle{color:#334155;font-weight:600;}"
    "QDoubleSpinBox,QSpinBox{min-height:36px;padding:0 4px;color:#172033;background:transparent;border:none;"
    "border-bottom:1px solid #6093bf;}"
    "QDoubleSpinBox:focus,QSpinBox:focus{border-bottom:2px solid #256aa7;}"
    "QComboBox#SpectrometerQuickDialogUnit{min-height:36px;min-width:54px;padding:0 4px;background:transparent;"
    "border:none;border-bottom:1px solid #6093bf;}"
    "QPushButton#SpectrometerQuickDialogConfirm{min-width:52px;max-width:64px;min-height:28px;max-height:28px;"
    "padding:0 10px;color:#ffffff;background:#2f6f9f;border:1px solid #2f6f9f;border-radius:4px;}"
    "QPushButton#SpectrometerQuickDialogConfirm:hover{background:#275f89;}"
    "QPushButton#SpectrometerQuickDialogConfirm:pressed{background:#214f73;}";

// Placeholder shown in every field while no device is set.
const char *const kNoValue = "--";

// Relative comparison with a tolerance of 1e-12.
bool fuzzyEqualRelative(double a, double b)
{
    // Scales the difference rather than dividing, so a zero operand needs no special case: a = b =
    // 0 gives 0 <= 0, true. Example: a = 1, b = 1 + 1e-13 gives 0.1 <= 1, equal; a = 1, b = 1.001
    // gives 1e9 > 1, different.
    return std::abs(a - b) * 1e12 <= std::min(std::abs(a), std::abs(b));
}

QString fixedText(double ms, int unit)
{
    // Converts milliseconds into the given unit and prints it with that unit's fixed number of
    // decimals, so the field and tooltip always show the same precision for one unit.
    return QString::number(msToUnitValue(ms, unit), 'f', integrationTimeUnitDecimals(unit));
}

void repolish(QWidget *widget)
{
    // Unpolish then polish makes the style sheet re-evaluate property selectors such as
    // [statusRole=...]; setting the property alone does not restyle the widget.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

// Sets the label's style-sheet role; the label is styled anew only when the
// role changes (the main window refreshes the bar after every frame).
void setStatusRole(QLabel *label, const QString &role)
{
    // Skipping an unchanged role avoids a restyle on each frame's refresh.
    if (label->property("statusRole").toString() == role)
        return;
    label->setProperty("statusRole", role);
    repolish(label);
}

QLineEdit *createValueInput(const QString &objectName, int width, const QString &toolTip, QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(objectName);
    // Read-only because the value is only changed through the editor dialog, which the event
    // filter opens.
    edit->setReadOnly(true);
    edit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    edit->setCursor(Qt::PointingHandCursor);
    edit->setFixedSize(width, 28);
    // StrongFocus lets Tab reach the field, so Space or Return can open its editor without a
    // mouse.
    edit->setFocusPolicy(Qt::StrongFocus);
    edit->setToolTip(toolTip);
    return edit;
}

void fillUnitItems(QComboBox *combo)
{
    // The item data is the unit id; selectUnitItem and the unit handlers look items up and read
    // them back by this data.
    for (int unit : {UnitMicroseconds, UnitMilliseconds, UnitSeconds})
        combo->addItem(integrationTimeUnitSuffix(unit), unit);
}

} // namespace

QString quickStatusRole(const QString &status)
{
    // Checked first, so a text holding both "失效" and "已采集" is "invalid". An empty text ends as
    // "pending".
    if (status.contains(QStringLiteral("失效")))
        return QStringLiteral("invalid");
    // "未采集" contains "采集" but not "已采集"; the extra test keeps any text that mentions "未采集" out of
    // "success" even when "已采集" also appears.
    if (status.contains(QStringLiteral("已采集")) && !status.contains(QStringLiteral("未采集")))
        return QStringLiteral("success");
    return QStringLiteral("pending");
}

void selectUnitItem(QComboBox *combo, int unit)
{
    if (!combo)
        return;
    // An unknown unit or the item already shown leaves the combo untouched, so no change signal
    // can follow.
    const int index = combo->findData(unit);
    if (index < 0 || index == combo->currentIndex())
        return;
    // Blocking signals keeps onUnitSelectorChanged from running, so a programmatic selection never
    // re-enters adoptUnit or saves the setting. The previous blocked state is restored rather than
    // forced off.
    const bool blocked = combo->blockSignals(true);
    combo->setCurrentIndex(index);
    combo->blockSignals(blocked);
}

void placeQuickValueDialog(QDialog *dialog, QWidget *anchor)
{
    if (!dialog || !anchor)
        return;
    // adjustSize first so the size used for the screen checks is the laid-out one.
    dialog->adjustSize();
    const QSize size = dialog->size();
    const QPoint anchorTopLeft = anchor->mapToGlobal(QPoint(0, 0));
    const QPoint anchorBottomRight = anchor->mapToGlobal(QPoint(anchor->width(), anchor->height()));
    int x = anchorBottomRight.x();
    int y = anchorBottomRight.y();
    QScreen *screen = anchor->screen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        // Flips to the other side when the dialog would overrun the available area. Example: area
        // 0,0 1920x1040, anchor bottom-right (1900, 1000), top 972, dialog 200x120: 2100 > 1920
        // gives x = 1700; 1120 > 1040 gives y = 972 - 120 = 852.
        if (x + size.width() > area.x() + area.width())
            x = anchorBottomRight.x() - size.width();
        if (y + size.height() > area.y() + area.height())
            y = anchorTopLeft.y() - size.height();
        // Final clamp to the area's top-left, so a dialog larger than the space on either side
        // still starts on screen.
        x = std::max(x, area.x());
        y = std::max(y, area.y());
    }
    dialog->move(x, y);
}

SpectrometerQuickSettingsBar::SpectrometerQuickSettingsBar(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("SpectrometerQuickSettingsBar"));
    setAttribute(Qt::WA_StyledBackground, true);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 3, 10, 3);
    layout->setSpacing(12);

    // Each value widget is created with the bar as parent and later reparented into its titled
    // field by createQuickField.
    m_integrationInput = createValueInput(QStringLiteral("SpectrometerQuickIntegrationInput"), 80,
                                          QStringLiteral("点击设置积分时间"), this);
    m_unitSelector = new QComboBox(this);
    m_unitSelector->setObjectName(QStringLiteral("SpectrometerQuickIntegrationUnit"));
    fillUnitItems(m_unitSelector);
    m_unitSelector->setFixedWidth(44);
    m_unitSelector->setToolTip(QStringLiteral("积分时间显示单位"));
    auto *integrationRow = new QWidget(this);
    auto *rowLayout = new QHBoxLayout(integrationRow);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(4);
    rowLayout->addWidget(m_integrationInput);
    rowLayout->addWidget(m_unitSelector);

    m_averagingInput = createValueInput(QStringLiteral("SpectrometerQuickAveragingInput"), 70,
                                        QStringLiteral("点击设置平均次数"), this);
    m_smoothingInput = createValueInput(QStringLiteral("SpectrometerQuickSmoothingInput"), 70,
                                        QStringLiteral("点击设置平滑次数"), this);

    m_separator = new QFrame(this);
    m_separator->setObjectName(QStringLiteral("SpectrometerQuickSeparator"));
    m_separator->setFrameShape(QFrame::VLine);
    m_separator->setFixedWidth(1);

    m_countLabel = createStatusLabel(QStringLiteral("0"));
    m_darkLabel = createStatusLabel(QStringLiteral("未采集"));
    m_referenceLabel = createStatusLabel(QStringLiteral("未采集"));

    const QString parameterField = QStringLiteral("SpectrometerQuickParameterField");
    const QString statusField = QStringLiteral("SpectrometerQuickStatusField");
    layout->addWidget(createQuickField(QStringLiteral("积分时间"), integrationRow, parameterField));
    layout->addWidget(createQuickField(QStringLiteral("平均次数"), m_averagingInput, parameterField));
    layout->addWidget(createQuickField(QStringLiteral("平滑次数"), m_smoothingInput, parameterField));
    layout->addWidget(m_separator);
    layout->addWidget(createQuickField(QStringLiteral("测量次数"), m_countLabel, statusField));
    layout->addWidget(createQuickField(QStringLiteral("暗背景"), m_darkLabel, statusField));
    layout->addWidget(createQuickField(QStringLiteral("白参考"), m_referenceLabel, statusField));

    // The style sheet must be in place before fitCountLabel measures, so the measured width
    // includes the styled font and padding.
    setStyleSheet(QString::fromLatin1(kBarStyleSheet));
    // The count changes with every frame: a label of fixed width does not
    // ask the top tool area for a new layout at each change.
    fitCountLabel();
    // Watches the count label for font and style changes so its fixed width can be measured again.
    m_countLabel->installEventFilter(this);

    {
        // The settings object lives only in this block and is destroyed as soon as the unit is
        // read.
        std::unique_ptr<QSettings> settings(createUserSettings());
        m_unit = loadIntegrationTimeUnit(*settings);
    }
    // Selected before the connect, and with signals blocked, so restoring the saved unit does not
    // save it again.
    selectUnitItem(m_unitSelector, m_unit);
    connect(m_unitSelector, &QComboBox::currentIndexChanged, this,
            &SpectrometerQuickSettingsBar::onUnitSelectorChanged);

    for (QLineEdit *field : {m_integrationInput, m_averagingInput, m_smoothingInput})
        field->installEventFilter(this);

    // Starts with no device: placeholders shown and the fields disabled.
    clearDevice();
}

SpectrometerQuickSettingsBar::~SpectrometerQuickSettingsBar() = default;

QWidget *SpectrometerQuickSettingsBar::createQuickField(const QString &title, QWidget *valueWidget,
                                                        const QString &objectName)
{
    auto *field = new QWidget(this);
    field->setObjectName(objectName);
    field->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    auto *layout = new QVBoxLayout(field);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(2);
    auto *titleLabel = new QLabel(title, field);
    titleLabel->setObjectName(QStringLiteral("SpectrometerQuickFieldTitle"));
    layout->addWidget(titleLabel, 0, Qt::AlignLeft);
    // The caller's widget moves into the field, so the field's layout and lifetime own it from
    // here on.
    valueWidget->setParent(field);
    layout->addWidget(valueWidget, 0, Qt::AlignLeft | Qt::AlignVCenter);
    return field;
}

QLabel *SpectrometerQuickSettingsBar::createStatusLabel(const QString &text)
{
    auto *label = new QLabel(text, this);
    label->setObjectName(QStringLiteral("SpectrometerQuickStatusValue"));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setMinimumWidth(58);
    label->setFixedHeight(28);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

void SpectrometerQuickSettingsBar::setStatusLabel(QLabel *label, const QString &status, const QString &toolTip)
{
    label->setText(status);
    // An empty tooltip falls back to the status text itself.
    label->setToolTip(toolTip.isEmpty() ? status : toolTip);
    setStatusRole(label, quickStatusRole(status));
}

void SpectrometerQuickSettingsBar::clearDevice()
{
    // With the serial cleared, each editor and updateIntegrationText treat the bar as having no
    // device.
    m_serialNumber.clear();
    for (QLineEdit *field : {m_integrationInput, m_averagingInput, m_smoothingInput}) {
        field->setText(QString::fromLatin1(kNoValue));
        field->setEnabled(false);
        field->setToolTip(QStringLiteral("未发现光谱仪"));
    }
    m_countLabel->setText(QStringLiteral("0"));
    m_countLabel->setToolTip(QStringLiteral("本轮成功测量次数"));
    setStatusRole(m_countLabel, QStringLiteral("neutral"));
    setStatusLabel(m_darkLabel, QStringLiteral("未采集"), QStringLiteral("暗背景状态"));
    setStatusLabel(m_referenceLabel, QStringLiteral("未采集"), QStringLiteral("白参考状态"));
}

void SpectrometerQuickSettingsBar::selectSerialNumber(const QStringList &serials, const QString &serial)
{
    // An empty serial afterwards makes the editors return without opening, although the fields
    // keep their last text and enabled state.
    m_serialNumber = serials.contains(serial, Qt::CaseSensitive) ? serial : QString();
}

void SpectrometerQuickSettingsBar::setDevice(const SpectrumCommon::device_info &info, int measureCount,
                                             const QString &darkStatus, const QString &referenceStatus)
{
    m_serialNumber = info.serial_number;

    // A device value of zero or less falls back to 0.001 ms. When averaging is above 1, the
    // device's averaging minimum, if given, can raise the floor further.
    m_minIntegrationTimeMs = info.min_integration_time > 0 ? info.min_integration_time : 0.001;
    if (info.averaging > 1 && info.min_averaging_integration_time > 0)
        m_minIntegrationTimeMs = std::max(m_minIntegrationTimeMs, info.min_averaging_integration_time);
    // A maximum not above the minimum is replaced with 100000 ms.
    m_maxIntegrationTimeMs = info.max_integration_time > m_minIntegrationTimeMs ? info.max_integration_time : 100000.0;
    m_integrationStepMs = info.integration_time_increment > 0 ? info.integration_time_increment : 0.1;

    double value = info.integration_time;
    // A NaN time is shown as the minimum. The minimum is applied last, so the value never ends
    // below m_minIntegrationTimeMs even if the maximum is lower.
    if (std::isnan(value))
        value = m_minIntegrationTimeMs;
    value = std::min(value, m_maxIntegrationTimeMs);
    value = std::max(value, m_minIntegrationTimeMs);
    m_integrationTimeMs = value;

    // Clamped to the same ranges the editors offer, 1 - 255 and 0 - 200.
    m_averaging = std::clamp(info.averaging, 1, 255);
    m_smoothing = std::clamp(info.smoothing, 0, 200);

    updateIntegrationText();
    updateIntegrationToolTip();
    m_averagingInput->setText(QString::number(m_averaging));
    m_averagingInput->setToolTip(QStringLiteral("点击设置平均次数，范围 1 - 255"));
    m_smoothingInput->setText(QString::number(m_smoothing));
    m_smoothingInput->setToolTip(QStringLiteral("点击设置平滑次数，范围 0 - 200"));
    for (QLineEdit *field : {m_integrationInput, m_averagingInput, m_smoothingInput})
        field->setEnabled(true);

    setMeasureCount(measureCount);
    // An empty status text is shown as "未采集".
    setStatusLabel(m_darkLabel, darkStatus.isEmpty() ? QStringLiteral("未采集") : darkStatus,
                   QStringLiteral("暗背景状态"));
    setStatusLabel(m_referenceLabel, referenceStatus.isEmpty() ? QStringLiteral("未采集") : referenceStatus,
                   QStringLiteral("白参考状态"));
}

void SpectrometerQuickSettingsBar::setMeasureCount(int measureCount)
{
    // A negative count is shown as 0.
    m_countLabel->setText(QString::number(std::max(measureCount, 0)));
    m_countLabel->setToolTip(QStringLiteral("本轮成功测量次数"));
    setStatusRole(m_countLabel, QStringLiteral("neutral"));
}

void SpectrometerQuickSettingsBar::updateIntegrationText()
{
    if (m_serialNumber.isEmpty()) {
        m_integrationInput->setText(QString::fromLatin1(kNoValue));
        return;
    }
    // Stored in milliseconds; only this text follows the selected unit.
    m_integrationInput->setText(fixedText(m_integrationTimeMs, m_unit));
}

void SpectrometerQuickSettingsBar::updateIntegrationToolTip()
{
    // Without a device the tooltip set by clearDevice stays.
    if (m_serialNumber.isEmpty())
        return;
    m_integrationInput->setToolTip(QStringLiteral("点击设置积分时间\n当前值：%1 %2\n设备范围：%3 - %4 %2")
                                       .arg(fixedText(m_integrationTimeMs, m_unit), integrationTimeUnitSuffix(m_unit),
                                            fixedText(m_minIntegrationTimeMs, m_unit),
                                            fixedText(m_maxIntegrationTimeMs, m_unit)));
}

void SpectrometerQuickSettingsBar::adoptUnit(int unit)
{
    // Same unit: only the combo is brought in line, which matters when the change came from the
    // dialog's own unit box. Nothing is saved.
    if (unit == m_unit) {
        selectUnitItem(m_unitSelector, m_unit);
        return;
    }
    m_unit = unit;
    selectUnitItem(m_unitSelector, m_unit);
    updateIntegrationText();
    updateIntegrationToolTip();
    // Saved at once, so the choice persists even if the dialog it was made in is cancelled.
    std::unique_ptr<QSettings> settings(createUserSettings());
    saveIntegrationTimeUnit(*settings, m_unit);
}

void SpectrometerQuickSettingsBar::onUnitSelectorChanged(int index)
{
    // A negative index means the combo has no current item.
    if (index < 0)
        return;
    adoptUnit(m_unitSelector->itemData(index).toInt());
}

void SpectrometerQuickSettingsBar::fitCountLabel()
{
    // Wide enough for nine digits with the style's padding.
    const QString text = m_countLabel->text();
    // Lifts the fixed width set by a previous fit before measuring again.
    m_countLabel->setMinimumWidth(0);
    m_countLabel->setMaximumWidth(QWIDGETSIZE_MAX);
    // Polishing first makes sizeHint reflect the style sheet's font and padding.
    m_countLabel->ensurePolished();
    m_countLabel->setText(QStringLiteral("000000000"));
    // Floors at 58 px. Example: if nine digits measure 71 px the label is 71 px wide; if they
    // measure 50 px it is 58 px.
    const int width = std::max(58, m_countLabel->sizeHint().width());
    m_countLabel->setText(text);
    // Restores the shown count before fixing the width.
    m_countLabel->setFixedWidth(width);
}

bool SpectrometerQuickSettingsBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_countLabel && (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)) {
        // Keeps an event raised during a fit from starting a nested fit.
        if (!m_fittingCount) {
            m_fittingCount = true;
            fitCountLabel();
            m_fittingCount = false;
        }
        // Font and style events still reach the label's normal handling.
        return QWidget::eventFilter(watched, event);
    }
    auto *field = qobject_cast<QLineEdit *>(watched);
    if (field && field->isEnabled()
        && (field == m_integrationInput || field == m_averagingInput || field == m_smoothingInput)) {
        bool open = false;
        if (event->type() == QEvent::MouseButtonRelease) {
            // Opens on release rather than press, and only for the left button.
            open = static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton;
        } else if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            open = key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter;
        }
        if (open) {
            if (field == m_integrationInput)
                editIntegrationTime();
            else if (field == m_averagingInput)
                editAveraging();
            else
                editSmoothing();
            // Consumes the event so the read-only edit does not also handle the click or key.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

int SpectrometerQuickSettingsBar::runValueDialog(QDialog *dialog)
{
    // Returns QDialog::Accepted or QDialog::Rejected.
    return dialog->exec();
}

QDialog *SpectrometerQuickSettingsBar::createValueDialog()
{
    // Parented to the bar, while the callers' unique_ptr deletes the dialog when the editor
    // finishes.
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("SpectrometerQuickValueDialog"));
    dialog->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    dialog->setWindowModality(Qt::ApplicationModal);
    // The translucent background leaves only the panel and its shadow visible inside the 10 px
    // outer margin.
    dialog->setAttribute(Qt::WA_TranslucentBackground, true);
    dialog->setStyleSheet(QString::fromLatin1(kDialogStyleSheet));
    return dialog;
}

QHBoxLayout *SpectrometerQuickSettingsBar::buildQuickValueDialogPanel(QDialog *dialog, const QString &title)
{
    auto *outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(10, 10, 10, 10);
    auto *panel = new QFrame(dialog);
    panel->setObjectName(QStringLiteral("SpectrometerQuickDialogPanel"));
    auto *shadow = new QGraphicsDropShadowEffect(panel);
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(15, 23, 42, 55));
    panel->setGraphicsEffect(shadow);
    outer->addWidget(panel);

    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(16, 13, 16, 13);
    layout->setSpacing(10);
    auto *titleLabel = new QLabel(title, panel);
    titleLabel->setObjectName(QStringLiteral("SpectrometerQuickDialogTitle"));
    layout->addWidget(titleLabel);
    auto *valueRow = new QHBoxLayout;
    valueRow->setContentsMargins(0, 0, 0, 0);
    valueRow->setSpacing(8);
    layout->addLayout(valueRow);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    auto *confirm = new QPushButton(QStringLiteral("确定"), panel);
    confirm->setObjectName(QStringLiteral("SpectrometerQuickDialogConfirm"));
    // The default button makes Return accept the dialog. There is no cancel button; closing the
    // dialog any other way rejects it.
    confirm->setDefault(true);
    connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    buttonRow->addWidget(confirm);
    layout->addLayout(buttonRow);
    // The empty value row is returned for the caller to fill with its spin box and, for the
    // integration time, the unit box.
    return valueRow;
}

void SpectrometerQuickSettingsBar::configureIntegrationSpinBox(QDoubleSpinBox *spin, int unit, double valueMs) const
{
    spin->setDecimals(integrationTimeUnitDecimals(unit));
    // The lower bound is 0.001 ms, not the device minimum, so a smaller value can be entered;
    // editIntegrationTime rejects it after the dialog closes.
    spin->setRange(msToUnitValue(0.001, unit), msToUnitValue(m_maxIntegrationTimeMs, unit));
    spin->setSingleStep(msToUnitValue(m_integrationStepMs, unit));
    // Decimals and range are set before the value so it is neither rounded nor clamped by the
    // previous unit's settings.
    spin->setValue(msToUnitValue(valueMs, unit));
    // Selecting all lets typing replace the current value.
    spin->selectAll();
}

bool SpectrometerQuickSettingsBar::editIntCount(const QString &title, int minimum, int maximum, int current,
                                                QLineEdit *anchor, int *value)
{
    std::unique_ptr<QDialog> dialog(createValueDialog());
    QHBoxLayout *row = buildQuickValueDialogPanel(dialog.get(), title);
    auto *spin = new QSpinBox(dialog.get());
    spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
    spin->setRange(minimum, maximum);
    spin->setValue(current);
    spin->setFixedWidth(148);
    spin->selectAll();
    row->addWidget(spin);
    placeQuickValueDialog(dialog.get(), anchor);
    spin->setFocus();
    // On cancel `value` is left untouched and the caller changes nothing.
    if (runValueDialog(dialog.get()) != QDialog::Accepted)
        return false;
    *value = spin->value();
    return true;
}

void SpectrometerQuickSettingsBar::editAveraging()
{
    if (m_serialNumber.isEmpty())
        return;
    int value = m_averaging;
    if (!editIntCount(QStringLiteral("设置平均次数"), 1, 255, m_averaging, m_averagingInput, &value))
        return;
    // An accepted but unchanged value emits nothing.
    if (value == m_averaging)
        return;
    m_averaging = value;
    m_averagingInput->setText(QString::number(m_averaging));
    emit averagingTimeChanged(m_serialNumber, m_averaging);
}

void SpectrometerQuickSettingsBar::editSmoothing()
{
    if (m_serialNumber.isEmpty())
        return;
    int value = m_smoothing;
    if (!editIntCount(QStringLiteral("设置平滑次数"), 0, 200, m_smoothing, m_smoothingInput, &value))
        return;
    if (value == m_smoothing)
        return;
    m_smoothing = value;
    m_smoothingInput->setText(QString::number(m_smoothing));
    emit smoothingTimeChanged(m_serialNumber, m_smoothing);
}

void SpectrometerQuickSettingsBar::editIntegrationTime()
{
    if (m_serialNumber.isEmpty())
        return;
    // Loops only when the accepted time is below the device minimum: a warning is shown and the
    // dialog opens again with the stored value.
    for (;;) {
        std::unique_ptr<QDialog> dialog(createValueDialog());
        QHBoxLayout *row = buildQuickValueDialogPanel(dialog.get(), QStringLiteral("设置积分时间"));
        auto *spin = new QDoubleSpinBox(dialog.get());
        spin->setObjectName(QStringLiteral("SpectrometerQuickDialogValue"));
        spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
        spin->setFixedWidth(148);
        auto *unitBox = new QComboBox(dialog.get());
        unitBox->setObjectName(QStringLiteral("SpectrometerQuickDialogUnit"));
        fillUnitItems(unitBox);
        selectUnitItem(unitBox, m_unit);
        row->addWidget(spin);
        row->addWidget(unitBox);
        configureIntegrationSpinBox(spin, m_unit, m_integrationTimeMs);
        // Reads the spin value in the old unit before adoptUnit changes m_unit, then shows it
        // again in the new one. Example: 1500 in microseconds gives 1.5 ms, and the spin then
        // shows 1.5 in milliseconds.
        connect(unitBox, &QComboBox::currentIndexChanged, dialog.get(), [this, spin, unitBox](int index) {
            if (index < 0)
                return;
            const double valueMs = unitValueToMs(spin->value(), m_unit);
            adoptUnit(unitBox->itemData(index).toInt());
            configureIntegrationSpinBox(spin, m_unit, valueMs);
        });
        placeQuickValueDialog(dialog.get(), m_integrationInput);
        spin->setFocus();
        if (runValueDialog(dialog.get()) != QDialog::Accepted)
            return;
        // Converted with m_unit, which may have changed while the dialog was open.
        const double x = unitValueToMs(spin->value(), m_unit);
        // Closes the value dialog before any warning box opens.
        dialog.reset();
        // The 1e-9 ms margin lets a value that misses the minimum only by conversion rounding
        // still pass.
        if (x < m_minIntegrationTimeMs - 1e-9) {
            ModalUi::custom(nullptr, QMessageBox::Warning, QStringLiteral("积分时间过小"),
                            QStringLiteral("当前光谱仪的最短积分时间为 %1 ms，\n不能设置 %2 ms。请重新输入。")
                                .arg(QString::number(m_minIntegrationTimeMs, 'g', 10), QString::number(x, 'g', 10)),
                            {QStringLiteral("确 定")});
            continue;
        }
        // Adding 1 to both sides gives the relative test an absolute floor: the values count as
        // equal within about 1e-12 of 1 + the smaller value, even near 0 ms.
        if (!fuzzyEqualRelative(x + 1.0, m_integrationTimeMs + 1.0)) {
            m_integrationTimeMs = x;
            updateIntegrationText();
            updateIntegrationToolTip();
            emit integrationTimeChanged(m_serialNumber, x);
        }
        return;
    }
}
