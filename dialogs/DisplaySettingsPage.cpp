/*
 * Builds the form in which the spectrum start and end wavelengths and two of the four EQE metrics
 * are edited, and judges every change at once. The widgets hold the draft: draft reads it back,
 * and setDraft writes it with signals blocked. User edits run onEdited, which clears any message,
 * revalidates and emits draftChanged. validateDraft alone decides the error text, which boxes may
 * be ticked and whether Apply is enabled. The page only asks for applying through applyRequested
 * and shows whatever message the owner passes back with showMessage.
 */
#include "dialogs/DisplaySettingsPage.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <limits>
#include <vector>

using DisplayPreferences::EqeMetric;

namespace {
// Every rule is scoped to #displaySettingsPage, so the sheet styles this page's widgets only, and
// the apply button gets its own colours through its object name.
const char kPageStyle[] =
    "QWidget#displaySettingsPage { background: transparent; color: #1F2937; }"
    "QWidget#displaySettingsPage QGroupBox {  background: #FFFFFF; border: 1px solid #D8E0E8; border-radius: 4px;"
    "  margin-top: 10px; padding-top: 8px; font-weight: 600;}"
    "QWidget#displaySettingsPage QGroupBox::title {  subcontrol-origin: margin; left: 10px; padding: 0 4px;}"
    "QWidget#displaySettingsPage QDoubleSpinBox {  min-height: 28px; padding: 1px 6px;"
    "  background: #FFFFFF; border: 1px solid #D8E0E8; border-radius: 3px;}"
    "QWidget#displaySettingsPage QDoubleSpinBox:focus { border-color: #6A95B8; }"
    "QWidget#displaySettingsPage QCheckBox { spacing: 6px; font-weight: 400; }"
    "QWidget#displaySettingsPage QPushButton {  min-height: 28px; padding: 2px 10px; background: #FFFFFF;"
    "  border: 1px solid #D8E0E8; border-radius: 3px;}"
    "QWidget#displaySettingsPage QPushButton:hover { background: #F3F7FA; }"
    "QWidget#displaySettingsPage QPushButton:pressed { background: #EAF2F8; }"
    "QWidget#displaySettingsPage QPushButton:disabled {  color: #98A2B3; background: #F8FAFC;}"
    "QWidget#displaySettingsPage QPushButton#displaySettingsApplyButton {  color: #FFFFFF; background: #256AA7;"
    " border-color: #256AA7;}"
    "QWidget#displaySettingsPage QPushButton#displaySettingsApplyButton:hover {  background: #1F5F94;}"
    "QWidget#displaySettingsPage QPushButton#displaySettingsApplyButton:disabled {  color: #FFFFFF;"
    " background: #98A2B3; border-color: #98A2B3;}";

QDoubleSpinBox *makeWavelengthSpin(const QString &name, QWidget *parent)
{
    auto *spin = new QDoubleSpinBox(parent);
    spin->setObjectName(name);
    // No limits of its own: the validation decides what may be applied.
    spin->setRange(std::numeric_limits<double>::lowest(), std::numeric_limits<double>::max());
    spin->setDecimals(2);
    spin->setSingleStep(1.0);
    // With no buttons the value is only typed; the spin box still rounds what is set to the two
    // decimals, e.g. 380.004 becomes 380.00.
    spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
    spin->setFixedWidth(170);
    spin->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return spin;
}

QLabel *makeUnitLabel(const QString &name, QWidget *parent)
{
    auto *label = new QLabel(QStringLiteral("nm"), parent);
    label->setObjectName(name);
    label->setStyleSheet(QStringLiteral("color: #475467; font-weight: 400;"));
    label->setMinimumWidth(22);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

QLabel *makeTextLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    return label;
}
} // namespace

DisplaySettingsPage::DisplaySettingsPage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("displaySettingsPage"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setStyleSheet(QString::fromUtf8(kPageStyle));

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 14, 16, 14);
    outer->setSpacing(10);

    // Spectrum range.
    auto *spectrumGroup = new QGroupBox(QStringLiteral("光谱模块"), this);
    auto *spectrumGrid = new QGridLayout(spectrumGroup);
    spectrumGrid->setContentsMargins(12, 14, 12, 10);
    spectrumGrid->setHorizontalSpacing(10);
    spectrumGrid->setVerticalSpacing(8);
    startSpin = makeWavelengthSpin(QStringLiteral("displaySettingsStartWavelength"), spectrumGroup);
    endSpin = makeWavelengthSpin(QStringLiteral("displaySettingsEndWavelength"), spectrumGroup);
    spectrumGrid->addWidget(makeTextLabel(QStringLiteral("起始波长"), spectrumGroup), 0, 0);
    spectrumGrid->addWidget(startSpin, 0, 1);
    spectrumGrid->addWidget(makeUnitLabel(QStringLiteral("displaySettingsStartWavelengthUnit"), spectrumGroup), 0, 2);
    spectrumGrid->addWidget(makeTextLabel(QStringLiteral("结束波长"), spectrumGroup), 1, 0);
    spectrumGrid->addWidget(endSpin, 1, 1);
    spectrumGrid->addWidget(makeUnitLabel(QStringLiteral("displaySettingsEndWavelengthUnit"), spectrumGroup), 1, 2);
    // The spacer fills column 3 across both wavelength rows, which pushes the full-range button in
    // row 2 to the right edge.
    spectrumGrid->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 3, 2, 1);
    fullRangeButton = new QPushButton(QStringLiteral("设备完整范围"), spectrumGroup);
    fullRangeButton->setObjectName(QStringLiteral("displaySettingsDeviceRangeButton"));
    // Disabled until setDeviceWavelengthRange reports a valid range from the device.
    fullRangeButton->setEnabled(false);
    spectrumGrid->addWidget(fullRangeButton, 2, 3, Qt::AlignRight);
    outer->addWidget(spectrumGroup);

    // EQE curve pair.
    auto *eqeGroup = new QGroupBox(QStringLiteral("EQE模块"), this);
    auto *eqeGrid = new QGridLayout(eqeGroup);
    eqeGrid->setContentsMargins(12, 14, 12, 10);
    eqeGrid->setHorizontalSpacing(18);
    eqeGrid->setVerticalSpacing(8);
    eqeGrid->setColumnStretch(0, 1);
    eqeGrid->setColumnStretch(1, 1);
    const struct
    {
        const char *text;
        const char *name;
        EqeMetric metric;
    } boxes[] = {
        {"亮度", "displaySettingsMetricLuminance", DisplayPreferences::Luminance},
        {"辐亮度", "displaySettingsMetricRadiance", DisplayPreferences::Radiance},
        {"CE", "displaySettingsMetricCE", DisplayPreferences::CurrentEfficiency},
        {"峰值波长", "displaySettingsMetricPeakWavelength", DisplayPreferences::PeakWavelength},
    };
    int i = 0;
    for (const auto &b : boxes) {
        auto *box = new QCheckBox(QString::fromUtf8(b.text), eqeGroup);
        box->setObjectName(QString::fromLatin1(b.name));
        // Two boxes per row in table order: Luminance and Radiance on row 0, CE and peak
        // wavelength on row 1.
        eqeGrid->addWidget(box, i / 2, i % 2);
        metricBoxes.append({box, b.metric});
        ++i;
    }
    countLabel = new QLabel(eqeGroup);
    countLabel->setObjectName(QStringLiteral("displaySettingsSelectionCount"));
    countLabel->setStyleSheet(QStringLiteral("color: #667085; font-weight: 400;"));
    eqeGrid->addWidget(countLabel, 2, 0, 1, 2);
    outer->addWidget(eqeGroup);

    validationLabel = new QLabel(this);
    validationLabel->setObjectName(QStringLiteral("displaySettingsValidationLabel"));
    validationLabel->setWordWrap(true);
    validationLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Two lines of text plus 8 pixels are reserved, so a message of up to two lines fits without
    // the label growing.
    validationLabel->setMinimumHeight(2 * fontMetrics().lineSpacing() + 8);
    validationLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    outer->addWidget(validationLabel);
    outer->addStretch(1);

    auto *buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto *closeButton = new QPushButton(QStringLiteral("关闭"), this);
    closeButton->setObjectName(QStringLiteral("displaySettingsCloseButton"));
    closeButton->setMinimumWidth(76);
    applyButton = new QPushButton(QStringLiteral("应用"), this);
    applyButton->setObjectName(QStringLiteral("displaySettingsApplyButton"));
    applyButton->setMinimumWidth(76);
    buttons->addWidget(closeButton);
    buttons->addWidget(applyButton);
    outer->addLayout(buttons);

    connect(startSpin, &QDoubleSpinBox::valueChanged, this, &DisplaySettingsPage::onEdited);
    connect(endSpin, &QDoubleSpinBox::valueChanged, this, &DisplaySettingsPage::onEdited);
    for (const auto &entry : std::as_const(metricBoxes))
        connect(entry.first, &QCheckBox::toggled, this, &DisplaySettingsPage::onEdited);
    connect(fullRangeButton, &QPushButton::clicked, this, &DisplaySettingsPage::onFullRangeClicked);
    connect(applyButton, &QPushButton::clicked, this, &DisplaySettingsPage::onApplyClicked);
    connect(closeButton, &QPushButton::clicked, this, &DisplaySettingsPage::onCloseClicked);

    // Starts from a valid 380 to 780 nm draft with Luminance and PeakWavelength ticked, until the
    // owner sets one.
    setDraft(DisplayPreferences::defaultSettings(380.0, 780.0));
}

DisplayPreferences::Settings DisplaySettingsPage::draft() const
{
    return DisplayPreferences::Settings{startSpin->value(), endSpin->value(), selectedMetrics()};
}

// The list follows box order, not the order of ticking: ticking peak wavelength and then radiance
// gives [Radiance, PeakWavelength], which draft and the stored record then carry.
QList<EqeMetric> DisplaySettingsPage::selectedMetrics() const
{
    QList<EqeMetric> metrics;
    for (const auto &entry : metricBoxes)
        if (entry.first->isChecked())
            metrics.append(entry.second);
    return metrics;
}

void DisplaySettingsPage::setDraft(const DisplayPreferences::Settings &settings)
{
    // Blockers restore each widget's previous state when they go, in reverse order.
    std::vector<QSignalBlocker> blockers;
    blockers.reserve(2 + metricBoxes.size());
    // Blocking keeps these programmatic changes from reaching onEdited, which would clear messages
    // and emit draftChanged as if the user had typed.
    blockers.emplace_back(startSpin);
    blockers.emplace_back(endSpin);
    for (const auto &entry : std::as_const(metricBoxes))
        blockers.emplace_back(entry.first);

    startSpin->setValue(settings.spectrumStartNm);
    endSpin->setValue(settings.spectrumEndNm);
    for (const auto &entry : std::as_const(metricBoxes))
        entry.first->setChecked(settings.eqeMetrics.contains(entry.second));
    // A loaded draft starts without a message, so a past apply error does not keep Apply disabled.
    message.clear();
    validateDraft();

    while (!blockers.empty())
        blockers.pop_back();
}

void DisplaySettingsPage::setDeviceWavelengthRange(double minNm, double maxNm, bool available)
{
    deviceMinNm = minNm;
    deviceMaxNm = maxNm;
    // The numbers are kept even when unusable; only the flag decides whether the button works.
    deviceRangeAvailable = available && DisplayPreferences::isValidWavelengthRange(minNm, maxNm);
    fullRangeButton->setEnabled(deviceRangeAvailable);
}

void DisplaySettingsPage::showMessage(const QString &text)
{
    message = text;
    // A non-empty message keeps Apply disabled until the next edit or setDraft clears it.
    validateDraft();
}

void DisplaySettingsPage::validateDraft()
{
    const QList<EqeMetric> metrics = selectedMetrics();
    const bool pairOk = DisplayPreferences::isValidMetricPair(metrics);
    const bool rangeOk = DisplayPreferences::isValidWavelengthRange(startSpin->value(), endSpin->value());

    // Two ticked boxes lock the other two, so a third can never be ticked.
    const int ticked = metrics.size();
    for (const auto &entry : std::as_const(metricBoxes))
        entry.first->setEnabled(ticked < 2 || entry.first->isChecked());
    countLabel->setText(QStringLiteral("已选择 %1/2").arg(ticked));

    QStringList errors;
    if (!rangeOk)
        errors << QStringLiteral("起始波长必须小于结束波长。");
    if (!pairOk)
        errors << QStringLiteral("EQE模块必须恰好选择 2 项。");
    // Validation errors take precedence over the owner's message; e.g. an invalid range hides a
    // save-failure message, though either one keeps Apply disabled.
    const QString text = errors.isEmpty() ? message : errors.join(QLatin1Char(' '));
    if (text.isEmpty()) {
        validationLabel->setText(QStringLiteral(" "));
        validationLabel->setStyleSheet(QStringLiteral("color: #667085;"));
    } else {
        validationLabel->setText(text);
        validationLabel->setStyleSheet(QStringLiteral("color: #C43D3D;"));
    }
    applyButton->setEnabled(rangeOk && pairOk && message.isEmpty());
}

void DisplaySettingsPage::onEdited()
{
    // Any user edit makes an earlier apply message stale, so it is dropped before revalidating.
    message.clear();
    validateDraft();
    emit draftChanged();
}

void DisplaySettingsPage::onFullRangeClicked()
{
    if (!deviceRangeAvailable)
        return;
    // Blocking both spins turns the two setValue calls into one change; without it onEdited would
    // validate the half-updated range and emit draftChanged twice.
    const QSignalBlocker startBlock(startSpin);
    const QSignalBlocker endBlock(endSpin);
    const double oldStart = startSpin->value();
    const double oldEnd = endSpin->value();
    startSpin->setValue(deviceMinNm);
    endSpin->setValue(deviceMaxNm);
    // Comparing after setValue uses the rounded values, so pressing the button on a draft that
    // already shows the device range changes nothing and emits nothing.
    if (startSpin->value() != oldStart || endSpin->value() != oldEnd) {
        message.clear();
        validateDraft();
        emit draftChanged();
    }
}

void DisplaySettingsPage::onApplyClicked()
{
    const DisplayPreferences::Settings values = draft();
    // The same conditions that enable Apply are checked again, so a click does not pass on an
    // invalid draft or one with a pending message.
    if (!DisplayPreferences::isValidSettings(values) || !message.isEmpty())
        return;
    // The page stores nothing itself; the owner reads draft() and reports back through showMessage
    // on failure.
    emit applyRequested();
}

void DisplaySettingsPage::onCloseClicked()
{
    // Inside DisplaySettingsDialog, window() is that dialog, so its closeEvent restores the
    // applied record into the page.
    window()->close();
}
