/*
 * A Qt panel that drives one source meter: a 2400 or M518QTRPlus over a serial line, or a 2450
 * over USB. Widget changes become numbered groups of commands queued on a SourceMaster, whose
 * worker talks to the instrument through the open port. Each user handler wraps its commands in a
 * Sequence so they share one number, and most settings are followed by an error-queue check whose
 * refusal comes back through onRetSettingRefused. Opening a link runs a handshake, starts the
 * master and begins a session that resets the instrument into the shown mode. Closing queues an
 * output-off, waits for the queue to drain, stops the thread and reports whether the output read
 * back off.
 */
#include "smu/SMUDeviceForm.h"
#include "ui_SMUDeviceForm.h"

#include "app/AppLook.h"
#include "common/EventWait.h"
#include "ports/ComPort.h"
#include "ports/UsbPort.h"
#include "smu/SMUPortWorkerBase.h"
#include "smu/SourceMaster.h"
#include "sourcemeter/SourceMeterOwnerRegistry.h"

#include <QLineEdit>
#include <QSignalBlocker>
#include <QStyle>
#include <QtDebug>

#include <utility>

using SmuPanelValues::Field;

namespace {

// Owner name under which the 2450 lease is taken and released; both calls must pass the same
// string for the release to match the acquire.
const QString kLeaseOwner = QStringLiteral("SMUDeviceForm");
// Warning shown whenever an action needs an open link and there is none.
const QString kNotConnected = QStringLiteral("源表异常");
const QString kOutputOffText = QStringLiteral("输出");   // the button while the output is off
const QString kOutputOnText = QStringLiteral("关闭");    // the button while the output is on
// Shown in the model label once a link is closed, replacing the handshake's model and number.
const QString kNoInstrument = QStringLiteral("未发现源表");

// The remembered item of each remembered-choice box, one set for the
// program's life (shared by every panel).
enum RememberedBox { RememberPanel, RememberWiring, RememberSpeed, RememberZeroing, RememberFiltering };
// Indexed by RememberedBox. Index 0 is the first item of each box. A change refused while no link
// is open snaps the box back to the index stored here.
int g_remembered[5] = {0, 0, 0, 0, 0};

// Only these four texts are speed names. Any other speed text is taken as a typed number: it shows
// the set button and goes through the CustomSpeed check.
bool isNamedSpeed(const QString &text)
{
    return text == QStringLiteral("高速") || text == QStringLiteral("中速") || text == QStringLiteral("缺省")
           || text == QStringLiteral("高精度");
}

} // namespace

SMUDeviceForm::SMUDeviceForm(QWidget *parent)
    : QWidget(parent), ui(new Ui::SMUDeviceForm), title(QStringLiteral("源表"))
{
    ui->setupUi(this);
    // The current-range mode box rebuilds the unit box through this slot on every text change,
    // including changes made by code.
    connect(ui->comboBoxOutputCurrentRangeMode, &QComboBox::currentTextChanged, this,
            &SMUDeviceForm::on_comboBoxOutputCurrentRangeMode_currentIndexChanged);
    // textActivated fires only on a user choice, so text set from code never toggles the box's
    // editability.
    connect(ui->comboBoxSerialBaudRate, &QComboBox::textActivated, this,
            &SMUDeviceForm::on_comboBoxSerialBaudRate_activated);
    initWidgetStates();
    applyStyleSheets();
    fillSerialPorts();
    ui->toolButtonUSBOpen->setEnabled(true);
    ui->toolButtonUSBClose->setEnabled(false);
    // The model box is set from modelIndex before updateUiForModel, so the widgets shown match the
    // model the form will use.
    ui->comboBoxSMUModel->setCurrentIndex(modelIndex);
    updateUiForModel(ui->comboBoxSMUModel->currentIndex());
    loadSettings();
}

SMUDeviceForm::~SMUDeviceForm()
{
    // Settings are saved first, while every widget still holds its value.
    saveSettings();
    if (master) {
        if (master->isRunning()) {
            // The thread is stopped and joined before its master is deleted, so no command runs on
            // a deleted object.
            master->requestStop();
            master->quit();
            master->wait();
        }
        // The worker's own last command switches the output off through the
        // still open port.
        delete master;
        master = nullptr;
    }
    // The port goes after the master, which was built on it and used it to the end.
    delete port;
    port = nullptr;
    // The USB lease is given back only once the port is gone.
    releaseLease();
    // The widgets themselves go with the QWidget base; their table goes last
    // so that no handler meets it deleted.
    delete ui;
    ui = nullptr;
}

void SMUDeviceForm::initWidgetStates()
{
    // Start-up layout: the custom-speed button and filter-count widgets stay hidden until a custom
    // speed or a filter is chosen, and the USB and current-mode groups stay hidden until the model
    // or mode asks for them.
    for (QWidget *w : {static_cast<QWidget *>(ui->toolButtonOutputSetSpeed),
                       static_cast<QWidget *>(ui->labelOutputFilteringCount),
                       static_cast<QWidget *>(ui->lineEditOutputFilteringCount),
                       static_cast<QWidget *>(ui->toolButtonOutputSetFilterCount),
                       static_cast<QWidget *>(ui->toolButtonOutputSetOutputVoltageRange),
                       static_cast<QWidget *>(ui->comboBoxOutputVoltageRangeUnit),
                       static_cast<QWidget *>(ui->groupBoxSMUOutputCurrentMeasurementSetting),
                       static_cast<QWidget *>(ui->groupBoxSMUUSBSetting)})
        w->hide();
    for (QWidget *w : {static_cast<QWidget *>(ui->toolButtonOutputSetOutputCurrentRange),
                       static_cast<QWidget *>(ui->comboBoxOutputCurrentRangeUnit),
                       static_cast<QWidget *>(ui->groupBoxSMUOutputVoltageMeasurementSetting),
                       static_cast<QWidget *>(ui->groupBoxSMUSerialSetting)})
        w->show();
    // Every settings group stays disabled until a link opens; resetLinkControls disables them
    // again on close.
    ui->groupBoxSMUOutputGeneralSetting->setEnabled(false);
    ui->groupBoxSMUOutputVoltageMeasurementSetting->setEnabled(false);
    ui->groupBoxSMUOutputCurrentMeasurementSetting->setEnabled(false);
    ui->labelModelName->setAlignment(Qt::AlignCenter);
}

void SMUDeviceForm::applyStyleSheets()
{
    bool ok = false;
    readStyleSheetResource(QStringLiteral(":/stylesheet/radiobutton_mini.qss"), &ok);
    if (!ok)
        qDebug() << "QRadioButton样式表错误...";

    QString sheet = readStyleSheetResource(QStringLiteral(":/stylesheet/toolbutton_default.qss"), &ok);
    if (ok)
        ui->toolButtonOutputEnable->setStyleSheet(sheet);
    else
        qDebug() << "QToolButton样式表错误...";

    sheet = readStyleSheetResource(QStringLiteral(":/stylesheet/toolbutton_mini.qss"), &ok);
    if (ok) {
        for (QWidget *w : {ui->toolButtonSerialOpen, ui->toolButtonSerialClose, ui->toolButtonOutputSetOutputVoltageRange,
                           ui->toolButtonOutputSetOutputVoltage, ui->toolButtonOutputSetCurrentClamp,
                           ui->toolButtonOutputSetOutputCurrentRange, ui->toolButtonOutputSetOutputCurrent,
                           ui->toolButtonOutputSetVoltageClamp, ui->toolButtonUSBOpen, ui->toolButtonUSBClose})
            w->setStyleSheet(sheet);
    } else {
        qDebug() << "QToolButton样式表错误...";
    }

    readStyleSheetResource(QStringLiteral(":/stylesheet/toolbutton_menu_mini.qss"), &ok);

    sheet = readStyleSheetResource(QStringLiteral(":/stylesheet/groupbox_default.qss"), &ok);
    if (ok) {
        for (QWidget *w : {ui->groupBoxSMUSerialSetting, ui->groupBoxSMUOutputGeneralSetting,
                           ui->groupBoxSMUOutputVoltageMeasurementSetting,
                           ui->groupBoxSMUOutputCurrentMeasurementSetting, ui->groupBoxSMUUSBSetting})
            w->setStyleSheet(sheet);
    } else {
        qDebug() << "QGroupBox样式表错误...";
    }

    sheet = readStyleSheetResource(QStringLiteral(":/stylesheet/lineedit_default.qss"), &ok);
    if (ok) {
        for (QWidget *w : {ui->lineEditOutputFilteringCount, ui->lineEditOutputVoltage, ui->lineEditOutputClampCurrent,
                           ui->lineEditUSBResourceString})
            w->setStyleSheet(sheet);
    } else {
        qDebug() << "QLineEdit样式表错误...";
    }

    sheet = readStyleSheetResource(QStringLiteral(":/stylesheet/combobox_default.qss"), &ok);
    if (ok) {
        for (QComboBox *box : findChildren<QComboBox *>())
            box->setStyleSheet(sheet);
    } else {
        qDebug() << "QComboBox样式表错误...";
    }

    sheet = readStyleSheetResource(QStringLiteral(":/stylesheet/label_no_text_default.qss"), &ok);
    if (ok) {
        ui->labelEnableStatus->setStyleSheet(sheet);
        // The enable-status label starts in the off look; showOutputState toggles this property.
        ui->labelEnableStatus->setProperty("status", false);
        ui->labelEnableStatus->setScaledContents(true);
    } else {
        qDebug() << "QLabel样式表错误...";
    }

    sheet = readStyleSheetResource(QStringLiteral(":/stylesheet/label_default.qss"), &ok);
    if (ok) {
        for (QWidget *w : {ui->labelSMUModel, ui->labelModelName, ui->labelFixVoltageRange})
            w->setStyleSheet(sheet);
    } else {
        qDebug() << "QLabel样式表错误...";
    }

    readStyleSheetResource(QStringLiteral(":/stylesheet/frame_default.qss"), &ok);
    if (!ok)
        qDebug() << "QFrame样式表错误...";

    // Finishing the filter count applies it like its button.
    connect(ui->lineEditOutputFilteringCount, &QLineEdit::editingFinished, this,
            &SMUDeviceForm::on_toolButtonOutputSetFilterCount_clicked);
}

void SMUDeviceForm::fillSerialPorts()
{
    // Only one of open and close is usable at a time, matching whether a serial link is up.
    ui->toolButtonSerialClose->setEnabled(false);
    ui->toolButtonSerialOpen->setEnabled(true);
    // The serial line always runs 8 data bits, no parity, 1 stop bit.
    ui->comboBoxSerialDataBits->setEnabled(false);
    ui->comboBoxSerialParityBits->setEnabled(false);
    ui->comboBoxSerialStopBits->setEnabled(false);
    // This ComPort is never opened; it only lists the port names for the box.
    ComPort lister;
    for (const std::string &name : lister.availablePorts())
        ui->comboBoxSerialPorts->addItem(QString::fromStdString(name));
}

void SMUDeviceForm::updateUiForModel(int index)
{
    // An index outside the three models, such as -1 from an empty box, leaves the widgets as they
    // are.
    if (index < 0 || index > 2)
        return;
    // Index 1 (the 2450) is the USB model; 0 (2400) and 2 (M518QTRPlus) use the serial group.
    const bool serial = index != 1;
    ui->groupBoxSMUSerialSetting->setVisible(serial);
    ui->groupBoxSMUUSBSetting->setVisible(!serial);
    // The M518QTRPlus takes no voltage range, so its panel hides the range-mode controls.
    for (QWidget *w : {static_cast<QWidget *>(ui->label_14), static_cast<QWidget *>(ui->comboBoxOutputVoltageRangeMode),
                       static_cast<QWidget *>(ui->comboBoxOutputVoltageRangeUnit),
                       static_cast<QWidget *>(ui->toolButtonOutputSetOutputVoltageRange)})
        w->setVisible(index != 2);
    // Each model shows only its own pair of range boxes.
    for (QWidget *w : {static_cast<QWidget *>(ui->labelVoltRange2400), static_cast<QWidget *>(ui->comboBoxVoltRange2400),
                       static_cast<QWidget *>(ui->labelCurrRange2400), static_cast<QWidget *>(ui->comboBoxCurrRange2400)})
        w->setVisible(index == 0);
    for (QWidget *w : {static_cast<QWidget *>(ui->labelVoltRange2450), static_cast<QWidget *>(ui->comboBoxVoltRange2450),
                       static_cast<QWidget *>(ui->labelCurrRange2450), static_cast<QWidget *>(ui->comboBoxCurrRange2450)})
        w->setVisible(index == 1);
    for (QWidget *w : {static_cast<QWidget *>(ui->labelVoltRangeM518QTRPlus),
                       static_cast<QWidget *>(ui->comboBoxVoltRangeM518QTRPlus),
                       static_cast<QWidget *>(ui->labelCurrRangeM518QTRPlus),
                       static_cast<QWidget *>(ui->comboBoxCurrRangeM518QTRPlus)})
        w->setVisible(index == 2);
}

// ---------------------------------------------------------------- helpers

void SMUDeviceForm::message(const QString &text)
{
    // Every panel message goes out at warning level under the panel's title.
    emit logMessage(SpectrumCommon::LOG_WARN, title, text);
}

// Outside any Sequence, m_sequence is 0. With no master the command is dropped without a message.
void SMUDeviceForm::enqueue(int code, const QVariant &argument)
{
    // Nothing new reaches the instrument once a close has begun: the close's
    // output-off must be the last command it gets.
    if (master && !m_closing)
        master->enqueueCommand(code, argument, m_sequence);
}

void SMUDeviceForm::enqueueCheck(const QString &field)
{
    // The field name travels with the check so that a refusal reported back names the setting it
    // concerns.
    enqueue(CheckErrors, field);
}

// Example: with m_lastSequence at 4, the outermost Sequence sets m_sequence to 5. A nested
// Sequence sees 5 and keeps it, so one user action's commands, including those of helpers it
// calls, all carry 5.
SMUDeviceForm::Sequence::Sequence(SMUDeviceForm *form)
    : m_form(form), m_outer(form->m_sequence != 0)
{
    if (!m_outer)
        m_form->m_sequence = ++m_form->m_lastSequence;
}

SMUDeviceForm::Sequence::~Sequence()
{
    // Only the outermost Sequence clears the number, so a nested one ending does not split the
    // group.
    if (!m_outer)
        m_form->m_sequence = 0;
}

QString SMUDeviceForm::fixedVoltageRange() const
{
    // The 2400's range box sets its source range (sent on every change and
    // after every reset); the 2450's sets a measure range, and the
    // M518QTRPlus's none.
    return modelIndex == 0 ? ui->comboBoxVoltRange2400->currentText() : QString();
}

QString SMUDeviceForm::fixedCurrentRange() const
{
    // Mode index 0 is the automatic range and gives no fixed range. Otherwise the unit box text,
    // for example "10mA", is passed to the output-current check.
    return ui->comboBoxOutputCurrentRangeMode->currentIndex() == 0 ? QString()
                                                                   : ui->comboBoxOutputCurrentRangeUnit->currentText();
}

// Resends only the general choices and, in voltage mode, the voltage range. Output values and
// clamps are not sent here; they go with the switch-on.
void SMUDeviceForm::enqueueShownChoices(bool voltageMode)
{
    // Choices the instrument took before: one look at its error queue for
    // the group.
    enqueue(OutputPanel, ui->comboBoxOutputPanel->currentText());
    enqueue(Wiring, ui->comboBoxOutputWiring->currentText());
    const QString speed = ui->comboBoxOutputSpeed->currentText();
    if (isNamedSpeed(speed))
        enqueue(Speed, speed);
    else if (const auto c = SmuPanelValues::check(Field::CustomSpeed, speed.toDouble(), modelIndex); c.accepted)
        enqueue(SpeedCustom, c.argument);
    enqueue(AutoZero, ui->comboBoxOutputZeroing->currentText());
    const QString filter = ui->comboBoxOutputFiltering->currentText();
    enqueue(Filtering, filter);
    // The count goes out only while a filter is on, matching when its widgets are visible.
    if (filter != QStringLiteral("关闭")) {
        const auto c = SmuPanelValues::check(
            Field::FilterCount, ui->lineEditOutputFilteringCount->text().toUInt(nullptr, 10), modelIndex);
        if (c.accepted)
            enqueue(FilterCount, c.argument);
    }
    enqueueCheck(QStringLiteral("通用设置"));
    // The M518QTRPlus has no voltage range to send. The 2400 and 2450 each take their own box.
    if (voltageMode && modelIndex != 2) {
        QComboBox *box = modelIndex == 0 ? ui->comboBoxVoltRange2400 : ui->comboBoxVoltRange2450;
        enqueue(VoltageRange, box->currentText());
        // The fixed range from the box goes out first, and the automatic mode follows it when that
        // mode is shown.
        if (ui->comboBoxOutputVoltageRangeMode->currentText() == QStringLiteral("自动量程"))
            enqueue(VoltRangeMode, QStringLiteral("自动量程"));
        enqueueCheck(QStringLiteral("电压范围"));
    }
}

void SMUDeviceForm::confirmOutputOffAfterReset(const QString &note)
{
    // A reset switches the output off: the instrument says so, and the
    // panel follows it.
    if (ui->toolButtonOutputEnable->text() != kOutputOffText)
        m_resetNote = note;
    enqueue(OutputOff);
}

bool SMUDeviceForm::takeRememberedChoice(QComboBox *box, int slot, const QString &text)
{
    // While connected, or while settings load, the new text is accepted and its index recorded. A
    // text not among the items is recorded as -1.
    if (isConnected() || m_loadingSettings) {
        g_remembered[slot] = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
        return true;
    }
    {
        // Blocking signals keeps the revert from re-entering the change handler.
        const QSignalBlocker blocker(box);
        box->setCurrentIndex(g_remembered[slot]);
    }
    message(kNotConnected);
    return false;
}

void SMUDeviceForm::setSpeedBoxEditable(bool editable)
{
    // Turning editability on creates the line edit. UniqueConnection keeps repeated switches from
    // adding a second connection to the same slot.
    ui->comboBoxOutputSpeed->setEditable(editable);
    // Finishing a typed speed applies it like the button next to it.
    if (editable && ui->comboBoxOutputSpeed->lineEdit())
        connect(ui->comboBoxOutputSpeed->lineEdit(), &QLineEdit::editingFinished, this,
                &SMUDeviceForm::on_toolButtonOutputSetSpeed_clicked, Qt::UniqueConnection);
}

void SMUDeviceForm::showOutputState(bool on)
{
    ui->toolButtonOutputEnable->setText(on ? kOutputOnText : kOutputOffText);
    ui->labelEnableStatus->setProperty("status", on);
    // Qt applies a stylesheet rule keyed on a dynamic property only after the widget is
    // repolished, so the label's look follows the new status here.
    ui->labelEnableStatus->style()->unpolish(ui->labelEnableStatus);
    ui->labelEnableStatus->style()->polish(ui->labelEnableStatus);
}

QString SMUDeviceForm::checkedValue(Field field)
{
    double value = 0;
    switch (field) {
    case Field::OutputVoltage:
        value = SmuPanelValues::scaledValue(ui->lineEditOutputVoltage->text(),
                                            ui->comboBoxOutputVoltageUnit->currentIndex());
        break;
    case Field::VoltageClamp:
        value = SmuPanelValues::scaledValue(ui->lineEditOutputClampVoltage->text(),
                                            ui->comboBoxOutputVoltageClampUnit->currentIndex());
        break;
    case Field::VoltageRange:
        // The range's number comes from the range-mode box, whose items are
        // mode names: it is always 0, which the workers do not take as a range.
        value = SmuPanelValues::scaledValue(ui->comboBoxOutputVoltageRangeMode->currentText(),
                                            ui->comboBoxOutputVoltageRangeUnit->currentIndex());
        break;
    case Field::CurrentClamp:
        value = SmuPanelValues::scaledValue(ui->lineEditOutputClampCurrent->text(),
                                            ui->comboBoxOutputCurrentClampUnit->currentIndex());
        break;
    case Field::OutputCurrent:
        value = SmuPanelValues::scaledValue(ui->lineEditOutputCurrent->text(),
                                            ui->comboBoxOutputCurrentUnit->currentIndex());
        break;
    case Field::CustomSpeed:
        value = ui->comboBoxOutputSpeed->currentText().toDouble();
        break;
    case Field::FilterCount:
        value = ui->lineEditOutputFilteringCount->text().toUInt(nullptr, 10);
        break;
    }
    // Only the output voltage and output current are checked against a fixed range. The voltage
    // range comes only on the 2400, and the current range only while a fixed mode is chosen.
    QString range;
    if (field == Field::OutputVoltage)
        range = fixedVoltageRange();
    else if (field == Field::OutputCurrent)
        range = fixedCurrentRange();
    const SmuPanelValues::Check c = SmuPanelValues::check(field, value, modelIndex, range);
    // The refusal is shown here once. Callers only test for the empty result.
    if (!c.accepted) {
        message(c.refusal);
        return {};
    }
    return c.argument;
}

bool SMUDeviceForm::pushValue(Field field, int code)
{
    // Refuses at once without a link, before any check message.
    if (!isConnected()) {
        message(kNotConnected);
        return false;
    }
    if (field == Field::VoltageClamp)
        qDebug("++++ 102");
    const QString argument = checkedValue(field);
    if (argument.isEmpty())
        return false;
    if (field == Field::OutputCurrent)
        qDebug("++++ 101");
    // The value and its error check share one sequence number.
    const Sequence sequence(this);
    enqueue(code, argument);
    // The range-mode box gives no range number: nothing reaches the
    // instrument, and there is nothing to check.
    if (field != Field::VoltageRange)
        enqueueCheck(SmuPanelValues::fieldName(field));
    if (field == Field::OutputVoltage)
        qDebug("设置电压：%s", qPrintable(ui->lineEditOutputVoltage->text()));
    return true;
}

// ---------------------------------------------------------------- readings

void SMUDeviceForm::onRetVoltageAndCurrent(double volt, double curr)
{
    // Readings pass through unchanged to the panel's own signals for whoever listens to the panel.
    emit retVoltageAndCurrent(volt, curr);
}

void SMUDeviceForm::onRetSourceMeterReading(SourceMeterReading reading)
{
    emit retSourceMeterReading(reading);
}

void SMUDeviceForm::onRetOutputState(bool requested_on, int state, bool verified)
{
    // After a close the close itself reports what the last switch found.
    if (!isConnected() || m_closing)
        return;
    // Taking the note clears it whatever the outcome, so a reset note is shown at most once and
    // never after a later, unrelated switch.
    const QString resetNote = std::exchange(m_resetNote, QString());
    // When the read-back failed, the panel assumes the output may be on and warns, whether the
    // command asked for on or off.
    if (state == SMUPortWorkerBase::OutputUnknown) {
        message(requested_on ? QStringLiteral("输出开启指令未能确认，源表输出状态未知")
                             : QStringLiteral("输出关闭指令未能确认，源表输出可能仍为开启"));
        // Possibly on: the button offers the switch-off.
        showOutputState(true);
        return;
    }
    const bool on = state == SMUPortWorkerBase::OutputOnState;
    // A read-back that differs from the request is reported, but the panel shows what the
    // instrument reported, not what was asked.
    if (on != requested_on) {
        message(requested_on ? QStringLiteral("源表读回输出为关闭，输出开启失败")
                             : QStringLiteral("源表读回输出仍为开启，输出关闭失败"));
    }
    Q_UNUSED(verified)
    showOutputState(on);
    if (!on && !resetNote.isEmpty())
        message(resetNote);
}

void SMUDeviceForm::onRetSettingRefused(QString field, QStringList errors, int state)
{
    // The switch-off and its read-back came first (onRetOutputState); this
    // names what the instrument refused.
    if (!isConnected() || m_closing)
        return;
    QString text = QStringLiteral("%1设置无效，源表报错: %2").arg(field, errors.join(QStringLiteral("; ")));
    // The suffix appears only when the worker read the output back as off after the refusal.
    if (state == SMUPortWorkerBase::OutputOffState)
        text += QStringLiteral("，输出已关闭");
    message(text);
}

// ---------------------------------------------------------------- remembered-choice boxes

void SMUDeviceForm::on_comboBoxOutputPanel_currentTextChanged(const QString &text)
{
    // A change made while no link is open is undone and nothing is queued.
    if (!takeRememberedChoice(ui->comboBoxOutputPanel, RememberPanel, text))
        return;
    const Sequence sequence(this);
    enqueue(OutputPanel, text);
    enqueueCheck(QStringLiteral("输出面板"));
}

void SMUDeviceForm::on_comboBoxOutputWiring_currentTextChanged(const QString &text)
{
    if (!takeRememberedChoice(ui->comboBoxOutputWiring, RememberWiring, text))
        return;
    const Sequence sequence(this);
    enqueue(Wiring, text);
    enqueueCheck(QStringLiteral("接线方式"));
}

void SMUDeviceForm::on_comboBoxOutputZeroing_currentTextChanged(const QString &text)
{
    if (!takeRememberedChoice(ui->comboBoxOutputZeroing, RememberZeroing, text))
        return;
    const Sequence sequence(this);
    enqueue(AutoZero, text);
    enqueueCheck(QStringLiteral("自动调零"));
}

void SMUDeviceForm::on_comboBoxOutputFiltering_currentTextChanged(const QString &text)
{
    if (!takeRememberedChoice(ui->comboBoxOutputFiltering, RememberFiltering, text))
        return;
    // The count widgets show only while a filter is on; the switch-on reads that visibility to
    // decide whether to push the count.
    const bool counted = text != QStringLiteral("关闭");
    ui->labelOutputFilteringCount->setVisible(counted);
    ui->lineEditOutputFilteringCount->setVisible(counted);
    ui->toolButtonOutputSetFilterCount->setVisible(counted);
    const Sequence sequence(this);
    enqueue(Filtering, text);
    enqueueCheck(QStringLiteral("滤波开关"));
}

void SMUDeviceForm::on_comboBoxOutputSpeed_currentTextChanged(const QString &text)
{
    if (!takeRememberedChoice(ui->comboBoxOutputSpeed, RememberSpeed, text))
        return;
    // The set button's visibility marks a custom speed. The switch-on pushes CustomSpeed only
    // while this button is visible.
    if (isNamedSpeed(text)) {
        ui->toolButtonOutputSetSpeed->hide();
        setSpeedBoxEditable(false);
    } else {
        qDebug("设置速度:其它");
        ui->toolButtonOutputSetSpeed->show();
        setSpeedBoxEditable(true);
    }
    // The workers send nothing for a text that is no speed name.
    const Sequence sequence(this);
    // The speed text is queued either way, but it is checked only when it is a speed name.
    enqueue(Speed, text);
    if (isNamedSpeed(text))
        enqueueCheck(QStringLiteral("测量速度"));
    qDebug("+++++ 105");
}

// ---------------------------------------------------------------- custom speed and filter count

void SMUDeviceForm::on_toolButtonOutputSetSpeed_clicked()
{
    // Applies the typed speed after the CustomSpeed check; the same path runs when the speed box's
    // editing finishes.
    pushValue(Field::CustomSpeed, SpeedCustom);
}

void SMUDeviceForm::on_toolButtonOutputSetFilterCount_clicked()
{
    pushValue(Field::FilterCount, FilterCount);
}

// ---------------------------------------------------------------- output mode and ranges

void SMUDeviceForm::on_comboBoxOutputMeasurementSetting_currentTextChanged(const QString &text)
{
    // Any text other than the two mode names changes nothing.
    if (text == QStringLiteral("单阶恒压输出")) {
        ui->groupBoxSMUOutputVoltageMeasurementSetting->show();
        ui->groupBoxSMUOutputCurrentMeasurementSetting->hide();
        // The instrument is reset into the mode only while a link is open. Widget defaults are
        // reset either way.
        if (isConnected())
            enqueueModeInit(true);
        // Defaults for the new mode are filled in after the init is queued. The init sends none of
        // them; they go with the next switch-on.
        ui->lineEditOutputVoltage->setText(QStringLiteral("0"));
        ui->comboBoxOutputVoltageUnit->setCurrentIndex(0);
        ui->lineEditOutputClampCurrent->setText(QStringLiteral("500"));
        ui->comboBoxOutputCurrentClampUnit->setCurrentIndex(1);
    } else if (text == QStringLiteral("单阶恒流输出")) {
        ui->groupBoxSMUOutputVoltageMeasurementSetting->hide();
        ui->groupBoxSMUOutputCurrentMeasurementSetting->show();
        if (isConnected())
            enqueueModeInit(false);
        ui->lineEditOutputCurrent->setText(QStringLiteral("0"));
        ui->comboBoxOutputCurrentUnit->setCurrentIndex(1);
        ui->lineEditOutputClampVoltage->setText(QStringLiteral("3.3"));
        ui->comboBoxOutputVoltageClampUnit->setCurrentIndex(0);
    }
}

void SMUDeviceForm::enqueueModeInit(bool voltageMode)
{
    // The reset of the init takes the general settings with it: the
    // instrument gets them back as the panel shows them.
    const Sequence sequence(this);
    // The init resets the instrument. Its check comes before the general settings are resent, so
    // an init refusal is reported under the mode's name.
    enqueue(voltageMode ? VoltageSourceInit : CurrentSourceInit);
    enqueueCheck(QStringLiteral("输出模式"));
    enqueueShownChoices(voltageMode);
    // The output-off runs last in the group, after every resend, and its read-back confirms the
    // reset left the output off.
    confirmOutputOffAfterReset(QStringLiteral("输出模式切换使源表复位，输出已关闭"));
}

void SMUDeviceForm::on_comboBoxOutputVoltageRangeMode_currentTextChanged(const QString &text)
{
    if (!isConnected())
        return;
    const Sequence sequence(this);
    // The automatic mode sends only the mode. A fixed mode sends the current text of the model's
    // range box.
    if (text == QStringLiteral("自动量程")) {
        enqueue(VoltRangeMode, text);
    } else {
        // A fixed range: the range box of the model in use.
        QComboBox *box = modelIndex == 0 ? ui->comboBoxVoltRange2400 : ui->comboBoxVoltRange2450;
        enqueue(VoltageRange, box->currentText());
    }
    enqueueCheck(QStringLiteral("电压范围"));
}

void SMUDeviceForm::on_toolButtonOutputSetOutputVoltageRange_clicked()
{
    pushValue(Field::VoltageRange, VoltageRange);
}

void SMUDeviceForm::voltageRangeBoxChanged(QComboBox *box, const QString &text, bool enqueues)
{
    // The check trims and ignores case, so " 200v " is refused as well. The box is moved to 20V
    // instead.
    if (text.trimmed().compare(QStringLiteral("200V"), Qt::CaseInsensitive) == 0) {
        message(QStringLiteral("200V 电压量程已禁用"));
        // This change fires the handler again with "20V", and that call queues the 20V range while
        // a link is open.
        box->setCurrentText(QStringLiteral("20V"));
        return;
    }
    // The M518QTRPlus box only guards against 200V and never sends a range.
    if (enqueues && isConnected()) {
        const Sequence sequence(this);
        enqueue(VoltageRange, text);
        enqueueCheck(QStringLiteral("电压范围"));
    }
}

void SMUDeviceForm::on_comboBoxVoltRange2400_currentTextChanged(const QString &text)
{
    voltageRangeBoxChanged(ui->comboBoxVoltRange2400, text, true);
}

void SMUDeviceForm::on_comboBoxVoltRange2450_currentTextChanged(const QString &text)
{
    voltageRangeBoxChanged(ui->comboBoxVoltRange2450, text, true);
}

void SMUDeviceForm::on_comboBoxVoltRangeM518QTRPlus_currentTextChanged(const QString &text)
{
    voltageRangeBoxChanged(ui->comboBoxVoltRangeM518QTRPlus, text, false);
}

void SMUDeviceForm::on_comboBoxCurrRange2400_currentTextChanged(const QString &text)
{
    // Both the 2400 and 2450 current-range boxes send the same CurrentRange command with the box
    // text.
    if (!isConnected())
        return;
    const Sequence sequence(this);
    enqueue(CurrentRange, text);
    enqueueCheck(QStringLiteral("电流范围"));
}

void SMUDeviceForm::on_comboBoxCurrRange2450_currentTextChanged(const QString &text)
{
    on_comboBoxCurrRange2400_currentTextChanged(text);
}

void SMUDeviceForm::on_comboBoxOutputCurrentRangeMode_currentIndexChanged(const QString &text)
{
    QComboBox *unit = ui->comboBoxOutputCurrentRangeUnit;
    // The automatic mode leaves one disabled item, so fixedCurrentRange sees no range because the
    // mode index is 0.
    if (text == QStringLiteral("自动量程")) {
        unit->clear();
        unit->addItem(QStringLiteral("自动"));
        unit->setCurrentIndex(0);
        unit->setEnabled(false);
        unit->setToolTip(QStringLiteral("自动量程模式下不可选择具体量程"));
    } else if (text == QStringLiteral("固定量程")) {
        unit->clear();
        unit->setEnabled(true);
        unit->setToolTip(QStringLiteral("请选择合适的电流量程"));
        unit->addItems({QStringLiteral("1uA"), QStringLiteral("10uA"), QStringLiteral("100uA"), QStringLiteral("1mA"),
                        QStringLiteral("10mA"), QStringLiteral("100mA"), QStringLiteral("1A")});
        unit->setCurrentText(QStringLiteral("10mA"));
    }
}

// Returns true only when a reset was queued, so the caller can confirm the output-off that the
// reset causes.
bool SMUDeviceForm::enqueueCurrentRange()
{
    const Sequence sequence(this);
    // Index 0 is the automatic range. The reset comes first, then the source and sense functions,
    // because the reset clears them.
    if (ui->comboBoxOutputCurrentRangeMode->currentIndex() == 0) {
        // The automatic range begins with a reset: the general settings
        // follow it again.
        enqueue(Reset, QString());
        enqueue(SourceFunction, QStringLiteral("CURR"));
        enqueue(SenseFunction, QStringLiteral("VOLT"));
        enqueue(SourceCurrentAutoRange, true);
        enqueueCheck(QStringLiteral("电流量程"));
        // After the reset, the general choices are resent in current mode, so no voltage range
        // goes with them.
        enqueueShownChoices(false);
        return true;
    }
    // A fixed range needs no reset: auto range goes off and the mode is fixed before the unit
    // box's range is sent.
    enqueue(SourceFunction, QStringLiteral("CURR"));
    enqueue(SenseFunction, QStringLiteral("VOLT"));
    enqueue(SourceCurrentAutoRange, false);
    enqueue(SourceCurrentMode, QStringLiteral("FIX"));
    enqueue(CurrentRange, ui->comboBoxOutputCurrentRangeUnit->currentText());
    enqueueCheck(QStringLiteral("电流量程"));
    return false;
}

void SMUDeviceForm::on_toolButtonOutputSetOutputCurrentRange_clicked()
{
    if (!isConnected())
        return;
    const Sequence sequence(this);
    // The outer Sequence makes the range commands and the output-off confirmation one group.
    if (enqueueCurrentRange())
        confirmOutputOffAfterReset(QStringLiteral("电流自动量程使源表复位，输出已关闭"));
}

// ---------------------------------------------------------------- values with units

void SMUDeviceForm::on_toolButtonOutputSetOutputVoltage_clicked()
{
    pushValue(Field::OutputVoltage, OutputVoltage);
}

void SMUDeviceForm::on_toolButtonOutputSetCurrentClamp_clicked()
{
    pushValue(Field::CurrentClamp, ClampCurrent);
}

void SMUDeviceForm::on_toolButtonOutputSetOutputCurrent_clicked()
{
    pushValue(Field::OutputCurrent, OutputCurrent);
}

void SMUDeviceForm::on_toolButtonOutputSetVoltageClamp_clicked()
{
    pushValue(Field::VoltageClamp, ClampVoltage);
}

// ---------------------------------------------------------------- output switch

void SMUDeviceForm::on_toolButtonOutputEnable_clicked()
{
    // A close in progress ends with the output off: nothing may switch it
    // on behind it.
    if (m_closing)
        return;
    if (!isConnected()) {
        message(kNotConnected);
        return;
    }
    // Any text other than the off-state text means the panel believes, or fears, that the output
    // is on, so the click switches it off.
    if (ui->toolButtonOutputEnable->text() != kOutputOffText) {
        // Shown off once the instrument says so.
        enqueue(OutputOff);
        ui->toolButtonOutputEnable->setText(kOutputOffText);
        return;
    }

    // Every value the switch-on pushes is checked first: one refused value
    // keeps the output off, and nothing of the switch-on is sent.
    const QString mode = ui->comboBoxOutputMeasurementSetting->currentText();
    const bool voltageMode = mode == QStringLiteral("单阶恒压输出");
    const bool currentMode = mode == QStringLiteral("单阶恒流输出");
    // The automatic current range begins with a reset, after which the
    // general settings (the custom speed and the filter count among them)
    // are sent again anyway.
    const bool resets = currentMode && ui->comboBoxOutputCurrentRangeMode->currentIndex() == 0;
    struct Push {
        Field field;
        int code;
        QString argument;
    };
    QList<Push> pushes;
    // Visibility rather than connection state decides which general values go with the switch-on.
    // isVisibleTo ignores whether the panel itself is shown.
    if (ui->toolButtonOutputSetSpeed->isVisibleTo(this))
        pushes.append({Field::CustomSpeed, SpeedCustom, {}});
    if (ui->toolButtonOutputSetFilterCount->isVisibleTo(this))
        pushes.append({Field::FilterCount, FilterCount, {}});
    if (voltageMode) {
        pushes.append({Field::VoltageRange, VoltageRange, {}});
        pushes.append({Field::CurrentClamp, ClampCurrent, {}});
        pushes.append({Field::OutputVoltage, OutputVoltage, {}});
    } else if (currentMode) {
        pushes.append({Field::VoltageClamp, ClampVoltage, {}});
        pushes.append({Field::OutputCurrent, OutputCurrent, {}});
    }
    // All values are checked before anything is queued, so a refused value leaves the instrument
    // untouched.
    for (Push &p : pushes) {
        p.argument = checkedValue(p.field);
        if (p.argument.isEmpty()) {
            message(QStringLiteral("%1设置无效，输出未开启").arg(SmuPanelValues::fieldName(p.field)));
            return;
        }
    }

    // Each setting is followed by a look at the instrument's error queue: a
    // setting it refuses switches the output off and drops the rest,
    // the switch-on with it.
    const Sequence sequence(this);
    // Example order with the automatic range: reset group (with general choices), clamp, check,
    // current, check, output on, check.
    if (resets)
        enqueueCurrentRange();
    for (const Push &p : pushes) {
        // These were already sent by the reset group's resend of the shown choices.
        if (resets && (p.field == Field::CustomSpeed || p.field == Field::FilterCount))
            continue;
        // The current range goes before the voltage clamp.
        if (currentMode && !resets && p.field == Field::VoltageClamp)
            enqueueCurrentRange();
        if (p.field == Field::OutputCurrent)
            qDebug("++++ 101");
        enqueue(p.code, p.argument);
        if (p.field != Field::VoltageRange)
            enqueueCheck(SmuPanelValues::fieldName(p.field));
    }
    // The output-on and its check close the group, after every setting has been checked.
    enqueue(OutputOn);
    enqueueCheck(QStringLiteral("输出"));
    // The button offers the switch-off at once; the state shown comes with
    // the instrument's read-back.
    ui->toolButtonOutputEnable->setText(kOutputOnText);
}

// ---------------------------------------------------------------- model and baud rate

void SMUDeviceForm::on_comboBoxSMUModel_currentTextChanged(const QString &)
{
    // The model index changes before the close, but the close uses the link kind recorded at open.
    modelIndex = ui->comboBoxSMUModel->currentIndex();
    // Every model change closes an open link, with 100 ms slices whatever the link.
    if (isConnected())
        closeConnection(100);
    UsbPort lister;
    // The USB resource field is refilled with the first port found on each model change.
    ui->lineEditUSBResourceString->setText(QString::fromStdString(lister.firstPort()));
    updateUiForModel(ui->comboBoxSMUModel->currentIndex());
}

void SMUDeviceForm::on_comboBoxSerialBaudRate_activated(const QString &text)
{
    // Choosing "Custom" lets the user type a rate. At open, a text that is not a number becomes a
    // rate of 0 through toInt.
    if (text == QLatin1String("Custom")) {
        ui->comboBoxSerialBaudRate->setEditable(true);
        ui->comboBoxSerialBaudRate->clearEditText();
        ui->comboBoxSerialBaudRate->setFocus();
    } else {
        ui->comboBoxSerialBaudRate->setEditable(false);
    }
}

// ---------------------------------------------------------------- connect and close

void SMUDeviceForm::connectWorker()
{
    // Without a worker the panel gets no readings, output states or refusals from this master.
    SMUPortWorkerBase *worker = master->worker();
    if (!worker)
        return;
    connect(worker, &SMUPortWorkerBase::retVoltageAndCurrent, this, &SMUDeviceForm::onRetVoltageAndCurrent);
    connect(worker, &SMUPortWorkerBase::retSourceMeterReading, this, &SMUDeviceForm::onRetSourceMeterReading);
    connect(worker, &SMUPortWorkerBase::retOutputState, this, &SMUDeviceForm::onRetOutputState);
    connect(worker, &SMUPortWorkerBase::retSettingRefused, this, &SMUDeviceForm::onRetSettingRefused);
}

bool SMUDeviceForm::closeInstrument()
{
    // A close under way reports its own outcome.
    if (!isConnected() || m_closing)
        return true;
    // USB closes wait in 500 ms slices, serial closes in 100 ms slices.
    return closeConnection(m_link == Link::Usb ? 500 : 100);
}

void SMUDeviceForm::on_toolButtonSerialOpen_clicked()
{
    if (isConnected())
        return;
    const QString portName = ui->comboBoxSerialPorts->currentText();
    if (portName.isEmpty()) {
        message(QStringLiteral("未发现源表串号编号"));
        return;
    }
    // Only the 2400 and the M518QTRPlus are reached over a serial line.
    const int type = modelIndex == 2 ? ModelM518QTRPlus : Model2400;
    if (modelIndex == 1) {
        message(QStringLiteral("打开设备失败"));
        return;
    }
    auto *serial = new ComPort;
    // Opened at the chosen baud rate. A failure logs the port's reason and keeps nothing open.
    if (!serial->open(portName.toLocal8Bit().constData(), ui->comboBoxSerialBaudRate->currentText().toInt(nullptr, 10))) {
        qInfo("SMU serial open failed: %s", qPrintable(serial->lastError()));
        message(QStringLiteral("打开设备失败"));
        delete serial;
        return;
    }
    port = serial;
    master = new SourceMaster(port, type, this);
    // The M518QTRPlus replies end with a line feed and the 2400's with a carriage return; the port
    // needs the right terminator before the handshake reads a reply.
    port->setTerminalChar(true, type == ModelM518QTRPlus ? '\n' : '\r');
    connectWorker();

    QString model;
    QString number;
    // On the serial path the handshake runs before the thread starts, so a failure only has to
    // close and delete.
    if (!master->doHandshake(model, number)) {
        port->close();
        message(QStringLiteral("未发现串口源表设备"));
        delete master;
        master = nullptr;
        delete port;
        port = nullptr;
        return;
    }
    m_link = Link::Serial;
    // The thread starts only once the instrument has answered.
    master->start();
    ui->labelModelName->setText(QStringLiteral("KEITHLEY INSTRUMENTS INC.\nMODEL:%1 NO.:%2").arg(model, number));
    ui->toolButtonSerialClose->setEnabled(true);
    ui->toolButtonSerialOpen->setEnabled(false);
    ui->groupBoxSMUOutputGeneralSetting->setEnabled(true);
    ui->groupBoxSMUOutputVoltageMeasurementSetting->setEnabled(true);
    ui->groupBoxSMUOutputCurrentMeasurementSetting->setEnabled(true);
    ui->comboBoxSerialPorts->setEnabled(false);
    ui->comboBoxSerialBaudRate->setEnabled(false);

    // The session's commands are queued before the voltage and clamp defaults are shown. Those
    // defaults go out with the next switch-on.
    beginSession();
    ui->lineEditOutputVoltage->setText(QStringLiteral("0"));
    ui->comboBoxOutputVoltageUnit->setCurrentIndex(0);
    ui->lineEditOutputClampCurrent->setText(QStringLiteral("500"));
    ui->comboBoxOutputCurrentClampUnit->setCurrentIndex(1);
}

void SMUDeviceForm::beginSession()
{
    // What the instrument was left with by whoever used it before (queued
    // errors, settings, an output) is not this panel's: the queue is
    // emptied, the instrument is reset into the output mode the panel
    // shows, and gets the general settings the panel shows (as stored in
    // the settings file, or chosen before); the output is read back off.
    const Sequence sequence(this);
    // A check with no field name only empties the error queue left over from earlier use.
    enqueueCheck(QString());
    // Any mode other than the current-mode text starts the session in voltage mode.
    enqueueModeInit(ui->comboBoxOutputMeasurementSetting->currentText() != QStringLiteral("单阶恒流输出"));
}

void SMUDeviceForm::on_toolButtonUSBOpen_clicked()
{
    if (isConnected())
        return;
    if (modelIndex == 1) {
        // Only the 2450 needs the shared lease. Another holder blocks the open and is named when
        // known.
        if (!tryAcquireSourceMeter(kLeaseOwner)) {
            const QString owner = sourceMeterOwner();
            message(owner.isEmpty() ? QStringLiteral("2450 当前被其他模块占用")
                                    : QStringLiteral("2450 当前被 %1 占用").arg(owner));
            return;
        }
        m_holdsLease = true;
    }
    // The lease is already held here, so every failure path below must release it.
    auto *usb = new UsbPort;
    if (!usb->open(ui->lineEditUSBResourceString->text().toLocal8Bit().constData(), 9600)) {
        qInfo("SMU USB open failed: %s", qPrintable(usb->lastStatusText()));
        releaseLease();
        message(QStringLiteral("打开USB设备失败"));
        delete usb;
        return;
    }
    port = usb;
    master = new SourceMaster(port, Model2450, this);
    connectWorker();
    // On USB the thread runs during the handshake, so a failure must stop and join it before
    // deleting the master.
    master->start();
    // The 2450 ends its replies with a line feed.
    port->setTerminalChar(true, '\n');

    QString model;
    QString number;
    if (!master->doHandshake(model, number)) {
        master->requestStop();
        master->wait();
        port->close();
        releaseLease();
        message(QStringLiteral("未发现USB设备"));
        delete master;
        master = nullptr;
        delete port;
        port = nullptr;
        return;
    }
    m_link = Link::Usb;
    ui->labelModelName->setText(QStringLiteral("KEITHLEY INSTRUMENTS INC.\nMODEL:%1 NO.:%2").arg(model, number));
    ui->toolButtonUSBClose->setEnabled(true);
    ui->toolButtonUSBOpen->setEnabled(false);
    ui->groupBoxSMUOutputGeneralSetting->setEnabled(true);
    ui->groupBoxSMUOutputVoltageMeasurementSetting->setEnabled(true);
    ui->groupBoxSMUOutputCurrentMeasurementSetting->setEnabled(true);
    ui->comboBoxSerialPorts->setEnabled(false);
    ui->comboBoxSerialBaudRate->setEnabled(false);

    // The USB link measures at the medium speed: shown before the session
    // begins, so that it goes out with the other general settings.
    {
        // The speed box's handler is blocked, so it neither checks the link nor queues a speed.
        // The remembered index is set by hand instead.
        const QSignalBlocker blocker(ui->comboBoxOutputSpeed);
        ui->comboBoxOutputSpeed->setCurrentText(QStringLiteral("中速"));
    }
    g_remembered[RememberSpeed] = ui->comboBoxOutputSpeed->currentIndex();
    ui->toolButtonOutputSetSpeed->hide();
    setSpeedBoxEditable(false);
    // The medium speed goes out inside the session's resend of the general choices.
    beginSession();
    ui->lineEditOutputVoltage->setText(QStringLiteral("0"));
    ui->comboBoxOutputVoltageUnit->setCurrentIndex(0);
    // USB sessions start with a current clamp of 300 in the second unit, and serial ones with 500.
    ui->lineEditOutputClampCurrent->setText(QStringLiteral("300"));
    ui->comboBoxOutputCurrentClampUnit->setCurrentIndex(1);
}

void SMUDeviceForm::on_toolButtonSerialClose_clicked()
{
    if (isConnected())
        closeConnection(100);
}

void SMUDeviceForm::on_toolButtonUSBClose_clicked()
{
    if (isConnected())
        closeConnection(500);
}

void SMUDeviceForm::resetLinkControls(Link link)
{
    // Only the closed link's buttons are reset. The port boxes are re-enabled for either link.
    if (link == Link::Serial) {
        ui->toolButtonSerialClose->setEnabled(false);
        ui->toolButtonSerialOpen->setEnabled(true);
    } else {
        ui->toolButtonUSBClose->setEnabled(false);
        ui->toolButtonUSBOpen->setEnabled(true);
    }
    ui->groupBoxSMUOutputGeneralSetting->setEnabled(false);
    ui->groupBoxSMUOutputVoltageMeasurementSetting->setEnabled(false);
    ui->groupBoxSMUOutputCurrentMeasurementSetting->setEnabled(false);
    ui->comboBoxSerialPorts->setEnabled(true);
    ui->comboBoxSerialBaudRate->setEnabled(true);
    ui->labelModelName->setText(kNoInstrument);
}

void SMUDeviceForm::releaseLease()
{
    // m_holdsLease makes the release idempotent, so the close, failure and destructor paths can
    // each call it.
    if (m_holdsLease) {
        releaseSourceMeter(kLeaseOwner);
        m_holdsLease = false;
    }
}

bool SMUDeviceForm::closeConnection(int sliceMs)
{
    // A second close while one runs returns false at once, leaving the first to finish and report.
    if (m_closing)
        return false;
    // The output-off is queued before m_closing is set, because enqueue drops every command once
    // closing has begun.
    enqueue(OutputOff);
    m_closing = true;
    // A pending reset note is dropped; the close reports the output state itself.
    m_resetNote.clear();
    // Waits in slices of sliceMs until the worker has taken every queued command, the output-off
    // last. Callers must make sure the master exists.
    while (!master->isQueueEmpty()) {
        qDebug("等待...");
        EventWait::waitMs(sliceMs);
    }
    ui->toolButtonOutputEnable->setText(kOutputOffText);
    resetLinkControls(m_link);

    // The thread finishes the command it is running (the output-off just
    // taken, with its read-back) before it ends.
    master->requestStop();
    master->wait();
    // The last output state is read before the master is deleted. With no worker it counts as
    // unknown.
    const SMUPortWorkerBase *worker = master->worker();
    const int offState = worker ? worker->lastOutputState() : SMUPortWorkerBase::OutputUnknown;
    port->close();
    delete master;
    master = nullptr;
    delete port;
    port = nullptr;
    // Only a USB link took the lease.
    if (m_link == Link::Usb)
        releaseLease();
    // Commands may be queued again once a new link is opened.
    m_closing = false;

    const bool confirmedOff = offState == SMUPortWorkerBase::OutputOffState;
    // Anything short of a read-back of off leaves the status label showing on, while the button
    // still offers switching on.
    showOutputState(!confirmedOff);
    ui->toolButtonOutputEnable->setText(kOutputOffText);
    if (confirmedOff)
        qInfo("SMU connection closed, output off (read back)");
    else
        message(offState == SMUPortWorkerBase::OutputOnState
                    ? QStringLiteral("关闭连接时源表读回输出仍为开启，请检查源表输出")
                    : QStringLiteral("关闭连接时未能确认源表输出已关闭，请检查源表输出"));
    // True only when the worker read the output back as off.
    return confirmedOff;
}
