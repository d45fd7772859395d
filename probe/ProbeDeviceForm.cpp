/*
 * Builds and drives the probe station panel: it reshapes the designer form into a connection
 * banner, a grid of relay tiles with their lamps and a button row, styles them through dynamic
 * properties, and keeps the serial choices in an INI file. The arbiter's owner value and whether
 * the selected port is open decide which relay and port controls are enabled, so every owner
 * change goes through acquire, release or mark, each refreshing the owner label and enabling and
 * emitting controlOwnerChanged. The destructor saves settings and tries one last all-off before
 * the command thread, the serial wrapper and ui are deleted.
 */
#include "probe/ProbeDeviceForm.h"

#include "app/AppPaths.h"
#include "platform/SeariWrapper.h"
#include "probe/IndicatorLabel.h"
#include "probe/ProbeModbus.h"
#include "ui_ProbeDeviceForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QTimer>

// Empty text is only Intermediate so the field can be cleared while typing; four or more
// characters or a leading zero is Invalid at once, which also refuses "0". The range itself is
// left to ProbeModbus::isSlaveAddress, so "25" is judged as 25 by that call.
QValidator::State probeAddressInputState(const QString &text)
{
    if (text.isEmpty())
        return QValidator::Intermediate;
    if (text.size() > 3 || text.at(0) == QLatin1Char('0'))
        return QValidator::Invalid;
    // Each character must be an ASCII digit, so signs and spaces are refused before toInt could
    // interpret them.
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return QValidator::Invalid;
    return ProbeModbus::isSlaveAddress(text.toInt()) ? QValidator::Acceptable : QValidator::Invalid;
}

// Unlike the validator it trims whitespace and tolerates leading zeros, so " 007" gives 7; text
// that does not parse or that isSlaveAddress rejects gives 0, which loadSettings treats as nothing
// usable.
int probeAddressFromText(const QString &text)
{
    bool ok = false;
    const int id = text.trimmed().toInt(&ok, 10);
    return ok && ProbeModbus::isSlaveAddress(id) ? id : 0;
}

// Any count below 16 gets the eight-bit mask: 8 gives 0xFF, 16 or more gives 0xFFFF.
int probeRelayMask(int channelCount)
{
    return channelCount < 16 ? 0xFF : 0xFFFF;
}

// Clamps into 80 to 100 ms: 120 gives 100, 50 and 80 give 80, 90 stays 90.
int probeSelfTestSettleMs(int requestedMs)
{
    return requestedMs > 100 ? 100 : (requestedMs <= 80 ? 80 : requestedMs);
}

namespace {

const char *const kSettingsFile = "setting_probe.ini";

// Style sheet selectors on dynamic properties are not re-evaluated when the property changes, so
// the style is unpolished and polished again and the widget repainted.
void repolish(QWidget *w)
{
    w->style()->unpolish(w);
    w->style()->polish(w);
    w->update();
}

QString settingsPath()
{
    const QString dir = appPaths().configDir();
    QDir().mkpath(dir);
    return QDir(dir).filePath(QString::fromLatin1(kSettingsFile));
}

// The slave-address field's validator (see probeAddressInputState).
class ProbeAddressValidator : public QValidator
{
public:
    using QValidator::QValidator;
    State validate(QString &input, int &) const override { return probeAddressInputState(input); }
};

} // namespace

ProbeDeviceForm::ProbeDeviceForm(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::ProbeDeviceForm)
{
    // setupUi must come first because buildRelayPanel rearranges the designer widgets;
    // loadSettings runs last since it selects from the port list filled below and may change the
    // channel count, which needs the tiles.
    ui->setupUi(this);
    ui->lineEditProbeDeviceID->setValidator(new ProbeAddressValidator(ui->lineEditProbeDeviceID));
    buildRelayPanel();
    applyStyleSheet();

    ui->toolButtonSerialClose->setEnabled(false);
    ui->toolButtonSerialOpen->setEnabled(true);
    ui->comboBoxSerialDataBits->setEnabled(true);
    ui->comboBoxSerialParityBits->setEnabled(true);
    ui->comboBoxSerialStopBits->setEnabled(true);
    // m_serial is owned here and deleted in the destructor; the port combo is filled from the list
    // this wrapper returns now.
    m_serial = new SeariWrapper;
    const std::vector<std::string> ports = m_serial->getPortList();
    qDebug("串口设备数量:%d", int(ports.size()));
    for (const std::string &p : ports)
        ui->comboBoxProbeSerialPorts->addItem(QString::fromStdString(p));
    // Created stopped; startPoll starts it at kPollIntervalMs and every timeout goes to
    // onProbeStatusTimeout.
    m_pollTimer = new QTimer(this);
    m_pollTimer->setObjectName(QStringLiteral("ProbePollTimer"));
    connect(m_pollTimer, &QTimer::timeout, this, &ProbeDeviceForm::onProbeStatusTimeout);
    // Runs again now that m_serial exists: the call at the end of buildRelayPanel had no wrapper,
    // so it saw the port closed.
    updateRelayControlsEnabled();

    loadSettings();
}

// Reuses the designer group box as a card: a banner on top, wider serial fields, the designer
// lamps moved into generated relay tiles, and below the designer rows an owner title row, the tile
// grid, a button row and a hidden error line.
void ProbeDeviceForm::buildRelayPanel()
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    ui->verticalLayout->setContentsMargins(0, 0, 0, 0);
    ui->verticalLayout->setSpacing(0);
    QGroupBox *group = ui->groupBoxProbeSerialSetting;
    group->setTitle(QString());
    group->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    ui->verticalLayout_2->setContentsMargins(18, 10, 18, 10);
    ui->verticalLayout_2->setSpacing(10);

    // Connection banner at the top of the card.
    m_banner = new QFrame(group);
    m_banner->setObjectName(QStringLiteral("ProbeConnectionBanner"));
    m_banner->setMinimumHeight(34);
    auto *bannerLayout = new QHBoxLayout(m_banner);
    bannerLayout->setContentsMargins(12, 0, 12, 0);
    bannerLayout->setSpacing(8);
    m_bannerDot = new QLabel(QStringLiteral("●"), m_banner);
    m_bannerDot->setObjectName(QStringLiteral("ProbeConnectionDot"));
    m_bannerDot->setAlignment(Qt::AlignCenter);
    m_bannerDot->setFixedWidth(16);
    m_bannerStatus = new QLabel(m_banner);
    m_bannerStatus->setObjectName(QStringLiteral("ProbeConnectionStatus"));
    m_bannerStatus->setAccessibleName(QStringLiteral("探针台连接状态"));
    bannerLayout->addWidget(m_bannerDot);
    bannerLayout->addWidget(m_bannerStatus, 1);
    ui->verticalLayout_2->insertWidget(0, m_banner);

    // The serial form.
    QFormLayout *form = ui->formLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setFormAlignment(Qt::AlignTop);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form->setHorizontalSpacing(18);
    form->setVerticalSpacing(8);
    for (QWidget *field : {static_cast<QWidget *>(ui->comboBoxProbeSerialPorts),
                           static_cast<QWidget *>(ui->comboBoxProbeSerialBaudRate),
                           static_cast<QWidget *>(ui->comboBoxSerialDataBits),
                           static_cast<QWidget *>(ui->comboBoxSerialParityBits),
                           static_cast<QWidget *>(ui->comboBoxSerialStopBits),
                           static_cast<QWidget *>(ui->lineEditProbeDeviceID),
                           static_cast<QWidget *>(ui->comboBoxProbeChannels)}) {
        field->setMinimumWidth(230);
        field->setMinimumHeight(30);
        field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    // The lamps leave the designer rows; they go into the relay tiles.
    IndicatorLabel *designerLamps[16] = {
        ui->labelProbe_1,  ui->labelProbe_2,  ui->labelProbe_3,  ui->labelProbe_4,
        ui->labelProbe_5,  ui->labelProbe_6,  ui->labelProbe_7,  ui->labelProbe_8,
        ui->labelProbe_9,  ui->labelProbe_10, ui->labelProbe_11, ui->labelProbe_12,
        ui->labelProbe_13, ui->labelProbe_14, ui->labelProbe_15, ui->labelProbe_16,
    };
    // Each lamp leaves both designer rows since either may hold it; removeWidget ignores a widget
    // its layout lacks. m_lamps keeps numeric order, so m_lamps[n - 1] is relay n's lamp.
    for (IndicatorLabel *lamp : designerLamps) {
        ui->horizontalLayout_2->removeWidget(lamp);
        ui->horizontalLayout_4->removeWidget(lamp);
        lamp->setIndicatorState(0);
        m_lamps.append(lamp);
    }
    ui->verticalLayout_2->removeItem(ui->horizontalLayout_2);
    // Deleting the emptied layout does not delete any widget; the ui pointer is nulled so nothing
    // later reaches the freed layout.
    delete ui->horizontalLayout_2;
    ui->horizontalLayout_2 = nullptr;

    ui->toolButtonSerialOpen->setText(QStringLiteral("连接"));
    ui->toolButtonSerialClose->setText(QStringLiteral("断开"));
    for (QToolButton *b : {ui->toolButtonSerialOpen, ui->toolButtonSerialClose})
        b->setMinimumSize(96, 34);
    ui->horizontalLayout_4->setContentsMargins(0, 4, 0, 0);
    ui->horizontalLayout_4->setSpacing(10);
    ui->horizontalLayout_4->insertStretch(0, 1);

    // Title row: what the tiles are and who holds the relays.
    auto *titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(0, 2, 0, 0);
    titleRow->setSpacing(12);
    auto *title = new QLabel(QStringLiteral("继电器独立控制"), group);
    title->setObjectName(QStringLiteral("ProbeChannelTitle"));
    m_ownerLabel = new QLabel(group);
    m_ownerLabel->setObjectName(QStringLiteral("ProbeControlOwner"));
    titleRow->addWidget(title);
    titleRow->addStretch(1);
    titleRow->addWidget(m_ownerLabel);
    ui->verticalLayout_2->addLayout(titleRow);

    // One tile per relay, four to a row.
    auto *grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(10);
    for (int c = 0; c < 4; ++c)
        grid->setColumnStretch(c, 1);
    // Relay n's tile sits at row (n - 1) / 4, column (n - 1) % 4: relay 6 lands at row 1, column
    // 1. The handler listens to clicked, not toggled, so showRelayStates setting a box sends no
    // command.
    for (int n = 1; n <= 16; ++n) {
        auto *tile = new QWidget(group);
        tile->setObjectName(QStringLiteral("ProbeRelayChannel%1").arg(n));
        tile->setAttribute(Qt::WA_StyledBackground, true);
        auto *row = new QHBoxLayout(tile);
        row->setContentsMargins(10, 5, 8, 5);
        row->setSpacing(6);
        auto *box = new QCheckBox(QString::number(n), tile);
        box->setObjectName(QStringLiteral("RelayCheckBox%1").arg(n));
        box->setAccessibleName(QStringLiteral("继电器 %1").arg(n));
        box->setToolTip(QStringLiteral("继电器 %1").arg(n));
        box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        row->addWidget(box, 1);
        IndicatorLabel *lamp = m_lamps[n - 1];
        // Reparenting hides a widget, so the lamp is shown explicitly after it joins the tile's
        // row.
        lamp->setParent(tile);
        lamp->setToolTip(QStringLiteral("通道 %1 自检状态").arg(n));
        lamp->setIndicatorState(0);
        row->addWidget(lamp, 0, Qt::AlignRight | Qt::AlignVCenter);
        lamp->show();
        connect(box, &QCheckBox::clicked, this, [this, n](bool checked) { switchRelayManually(n, checked); });
        grid->addWidget(tile, (n - 1) / 4, (n - 1) % 4);
        m_relayBoxes.append(box);
        m_tiles.append(tile);
    }
    ui->verticalLayout_2->addLayout(grid);
    // Tiles and lamps past m_channelCount start hidden; with the default 8, relays 9 to 16 stay
    // hidden until setChannelCount shows them.
    for (int i = 0; i < 16; ++i) {
        m_tiles[i]->setVisible(i < m_channelCount);
        m_lamps[i]->setVisible(i < m_channelCount);
    }

    // Buttons for all relays, the self-test and closing the window.
    auto *buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(0, 4, 0, 0);
    buttonRow->setSpacing(8);
    auto makeButton = [group](const QString &text, const char *name) {
        auto *b = new QPushButton(text, group);
        b->setObjectName(QLatin1String(name));
        return b;
    };
    m_allOnButton = makeButton(QStringLiteral("全部接通"), "ProbeAllOnButton");
    m_allOffButton = makeButton(QStringLiteral("全部断开"), "ProbeAllOffButton");
    m_selfTestButton = makeButton(QStringLiteral("自检"), "ProbeSelfTestButton");
    m_closeButton = makeButton(QStringLiteral("关闭"), "ProbeCloseButton");
    m_closeButton->setFixedSize(76, 30);
    buttonRow->addWidget(m_allOnButton);
    buttonRow->addWidget(m_allOffButton);
    buttonRow->addWidget(m_selfTestButton);
    buttonRow->addStretch(1);
    buttonRow->addWidget(m_closeButton);
    ui->verticalLayout_2->addLayout(buttonRow);
    connect(m_allOnButton, &QPushButton::clicked, this, [this] { switchAllRelaysManually(true); });
    connect(m_allOffButton, &QPushButton::clicked, this, [this] { switchAllRelaysManually(false); });
    // The self-test and close buttons only re-emit signals; whoever hosts the panel decides what
    // runs or closes.
    connect(m_selfTestButton, &QPushButton::clicked, this, &ProbeDeviceForm::selfTestRequested);
    connect(m_closeButton, &QPushButton::clicked, this, &ProbeDeviceForm::closeRequested);

    m_relayError = new QLabel(group);
    m_relayError->setObjectName(QStringLiteral("ProbeRelayError"));
    m_relayError->setWordWrap(true);
    m_relayError->hide();
    ui->verticalLayout_2->addWidget(m_relayError);

    setConnectionBanner(0, QStringLiteral("未连接"));
    refreshControlOwnerLabel();
    updateRelayControlsEnabled();
}

void ProbeDeviceForm::applyStyleSheet()
{
    // Selectors keyed on the connectionState and controlState dynamic properties colour the banner
    // and owner label, which is why their setters repolish; the ^= prefix selector styles all
    // sixteen tiles by object name.
    setStyleSheet(QStringLiteral(R"(
ProbeDeviceForm { background: transparent; }
QGroupBox#groupBoxProbeSerialSetting {
    background: #ffffff; border: 1px solid #dde2e8; border-radius: 8px; margin-top: 0px; }
QWidget[objectName^="ProbeRelayChannel"] {
    background: #f6f7f9; border: 1px solid #e1e5ea; border-radius: 6px; }
QLabel#ProbeChannelTitle { font-weight: 600; color: #2b333d; }
QLabel#ProbeControlOwner { color: #6b7480; padding: 2px 8px; border-radius: 4px; }
QLabel#ProbeControlOwner[controlState="fault"] { color: #9f2f2f; background: #fff2f2; }
QFrame#ProbeConnectionBanner { background: #f3f4f6; border: 1px solid #dfe3e8; border-radius: 6px; }
QFrame#ProbeConnectionBanner QLabel { background: transparent; border: none; color: #5b6573; }
QFrame#ProbeConnectionBanner[connectionState="connected"] { background: #eef9f5; border-color: #a7d9c9; }
QFrame#ProbeConnectionBanner[connectionState="connected"] QLabel#ProbeConnectionDot { color: #0f766e; }
QFrame#ProbeConnectionBanner[connectionState="connected"] QLabel#ProbeConnectionStatus { color: #0b5f59; }
QFrame#ProbeConnectionBanner[connectionState="error"] { background: #fff5f5; border-color: #efc4c4; }
QFrame#ProbeConnectionBanner[connectionState="error"] QLabel#ProbeConnectionDot { color: #c24141; }
QFrame#ProbeConnectionBanner[connectionState="error"] QLabel#ProbeConnectionStatus { color: #a83232; }
QLabel#ProbeRelayError { color: #a83232; background: #fff4f4; border-radius: 4px; padding: 6px 8px; }
QPushButton#ProbeAllOffButton, QToolButton#toolButtonSerialOpen {
    background: #0f766e; color: #ffffff; border: 1px solid #0f766e; border-radius: 5px; padding: 4px 12px; }
QPushButton#ProbeAllOnButton, QPushButton#ProbeSelfTestButton, QToolButton#toolButtonSerialClose,
QPushButton#ProbeCloseButton {
    background: #ffffff; color: #2b333d; border: 1px solid #c9cfd6; border-radius: 5px; padding: 4px 12px; }
QPushButton:disabled, QToolButton:disabled,
QPushButton#ProbeAllOffButton:disabled, QToolButton#toolButtonSerialOpen:disabled,
QPushButton#ProbeAllOnButton:disabled, QPushButton#ProbeSelfTestButton:disabled,
QToolButton#toolButtonSerialClose:disabled {
    background: #eef0f2; color: #a0a7b0; border-color: #dde1e5; }
)"));
}

ProbeDeviceForm::~ProbeDeviceForm()
{
    saveSettings();
    // The poll timer stops before the relay commands because setAllRelays waits in a local event
    // loop, where a running timer could still fire.
    if (m_pollTimer) {
        m_pollTimer->stop();
        delete m_pollTimer;
        m_pollTimer = nullptr;
    }
    if (m_station) {
        // One bounded all-off with read-back, only logged on failure; -1 has every bit set, and
        // the mask limits the check to configured channels, so with 8 channels bits above 7 are
        // ignored.
        if (isProbeConnected()) {
            int states = -1;
            const bool off = setAllRelays(false, kRelayWaitMs) && readRelayStates(&states, kRelayWaitMs)
                             && (states & relayMask()) == 0;
            if (!off)
                qWarning("Probe station shutdown could not confirm all relays off");
        }
        if (m_station->isRunning()) {
            m_station->requestStop();
            m_station->wait();
        }
        delete m_station;
        m_station = nullptr;
    }
    // ui is deleted last and nulled because saveSettings and currentPortName test it.
    delete m_serial;
    m_serial = nullptr;
    delete ui;
    ui = nullptr;
}

// ---------------------------------------------------------------------------
// Display
// ---------------------------------------------------------------------------

void ProbeDeviceForm::log(SpectrumCommon::LOG_LEVEL level, const QString &text)
{
    emit logMessage(level, m_model, text);
}

void ProbeDeviceForm::showRelayStates(int states)
{
    // Bit i of states drives box i + 1, so 0x05 checks relays 1 and 3; bits past the last box are
    // ignored. Each box's signals are blocked so listeners see no programmatic change.
    for (int i = 0; i < m_relayBoxes.size(); ++i) {
        const QSignalBlocker block(m_relayBoxes[i]);
        m_relayBoxes[i]->setChecked((states >> i) & 1);
    }
}

void ProbeDeviceForm::showRelayError(const QString &text)
{
    m_relayError->setText(text);
    m_relayError->setVisible(!text.isEmpty());
}

void ProbeDeviceForm::setConnectionBanner(int state, const QString &text)
{
    // State 1 means connected, 2 error, and any other value, 0 included, disconnected. All three
    // widgets are repolished because the dot and text selectors depend on the banner's property.
    const char *value = state == 1 ? "connected" : (state == 2 ? "error" : "disconnected");
    m_banner->setProperty("connectionState", QString::fromLatin1(value));
    m_bannerStatus->setText(text);
    m_bannerStatus->setAccessibleDescription(text);
    for (QWidget *w : {static_cast<QWidget *>(m_banner), static_cast<QWidget *>(m_bannerDot),
                       static_cast<QWidget *>(m_bannerStatus)})
        repolish(w);
}

void ProbeDeviceForm::refreshControlOwnerLabel()
{
    const ProbeControlOwner owner = m_arbiter.owner();
    m_ownerLabel->setText(QStringLiteral("控制状态：%1").arg(probeControlOwnerText(owner)));
    m_ownerLabel->setProperty("controlState", owner == ProbeControlOwner::SafetyUnconfirmed
                                                  ? QStringLiteral("fault")
                                                  : QStringLiteral("normal"));
    repolish(m_ownerLabel);
}

void ProbeDeviceForm::updateRelayControlsEnabled()
{
    const ProbeControlOwner owner = m_arbiter.owner();
    // Relay boxes and the all-relay buttons need an open port and an Idle owner; the self-test
    // also needs exactly 8 or 16 channels.
    const bool allowed = isProbeConnected() && owner == ProbeControlOwner::Idle;
    for (QCheckBox *box : std::as_const(m_relayBoxes))
        box->setEnabled(allowed);
    m_allOnButton->setEnabled(allowed);
    m_allOffButton->setEnabled(allowed);
    m_selfTestButton->setEnabled(allowed && (m_channelCount == 8 || m_channelCount == 16));
    // The port buttons follow whether a command thread exists, not whether the port is open, and
    // lock while Manual, SelfTest, EqeBatch or SafeDisconnect holds control; SafetyUnconfirmed
    // still lets the operator disconnect.
    const bool ownerLetsPortChange =
        owner == ProbeControlOwner::Idle || owner == ProbeControlOwner::SafetyUnconfirmed;
    ui->toolButtonSerialClose->setEnabled(ownerLetsPortChange && m_station);
    ui->toolButtonSerialOpen->setEnabled(ownerLetsPortChange && !m_station);
}

void ProbeDeviceForm::resetLamps()
{
    for (IndicatorLabel *lamp : std::as_const(m_lamps))
        lamp->setIndicatorState(0);
}

void ProbeDeviceForm::clearConfirmedStates()
{
    m_confirmedStates = 0;
    showRelayStates(0);
}

bool ProbeDeviceForm::isPolling() const
{
    return m_pollTimer && m_pollTimer->isActive();
}

void ProbeDeviceForm::startPoll()
{
    if (m_pollTimer)
        m_pollTimer->start(kPollIntervalMs);
}

// ---------------------------------------------------------------------------
// Channel count and settings
// ---------------------------------------------------------------------------

void ProbeDeviceForm::on_comboBoxProbeChannels_currentTextChanged(const QString &text)
{
    bool ok = false;
    int count = text.toInt(&ok, 10);
    // Any text other than 8 or 16 falls back to 8; the combo is reset with its signals blocked so
    // this slot is not entered again, and setChannelCount then runs once with 8.
    if (!ok || (count != 8 && count != 16)) {
        count = 8;
        const QSignalBlocker block(ui->comboBoxProbeChannels);
        ui->comboBoxProbeChannels->setCurrentText(QStringLiteral("8"));
    }
    setChannelCount(count);
}

void ProbeDeviceForm::setChannelCount(int count)
{
    // No range check here; both callers in this file pass 8 or 16. channelsChanged is emitted even
    // when the count did not change.
    m_channelCount = count;
    for (int i = 0; i < 16; ++i) {
        m_tiles[i]->setVisible(i < count);
        m_lamps[i]->setVisible(i < count);
    }
    updateRelayControlsEnabled();
    emit channelsChanged(count);
}

void ProbeDeviceForm::loadSettings()
{
    QSettings ini(settingsPath(), QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("Probe"));
    // Each default is the widget's current value, so a missing key leaves that widget as it is;
    // the channel count defaults to 8.
    const QString port = ini.value(QStringLiteral("SerialPort"), ui->comboBoxProbeSerialPorts->currentText()).toString();
    const QString baud =
        ini.value(QStringLiteral("SerialBaudRate"), ui->comboBoxProbeSerialBaudRate->currentText()).toString();
    const QString id = ini.value(QStringLiteral("DeviceId"), ui->lineEditProbeDeviceID->text()).toString();
    int channels = ini.value(QStringLiteral("ChannelCount"), 8).toInt();
    ini.endGroup();

    // A stored port or baud rate not in its list, such as an unplugged port, leaves the current
    // selection.
    const int portIndex = ui->comboBoxProbeSerialPorts->findText(port);
    if (portIndex >= 0)
        ui->comboBoxProbeSerialPorts->setCurrentIndex(portIndex);
    const int baudIndex = ui->comboBoxProbeSerialBaudRate->findText(baud);
    if (baudIndex >= 0)
        ui->comboBoxProbeSerialBaudRate->setCurrentIndex(baudIndex);
    // An unusable stored address leaves the field's text; a usable one is written back normalised,
    // "007" becoming "7".
    if (const int address = probeAddressFromText(id))
        ui->lineEditProbeDeviceID->setText(QString::number(address));
    if (channels != 8 && channels != 16)
        channels = 8;
    // Changing the text fires the auto-connected currentTextChanged slot, which calls
    // setChannelCount; when the combo already shows that count no signal fires, so the count is
    // applied directly.
    if (ui->comboBoxProbeChannels->currentText() != QString::number(channels))
        ui->comboBoxProbeChannels->setCurrentText(QString::number(channels));
    else
        setChannelCount(channels);
}

void ProbeDeviceForm::saveSettings()
{
    if (!ui)
        return;
    QSettings ini(settingsPath(), QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("Probe"));
    // With no port present (the box unplugged at start) the port chosen
    // last time stays stored, so the next start still connects to it.
    if (!ui->comboBoxProbeSerialPorts->currentText().isEmpty())
        ini.setValue(QStringLiteral("SerialPort"), ui->comboBoxProbeSerialPorts->currentText());
    ini.setValue(QStringLiteral("SerialBaudRate"), ui->comboBoxProbeSerialBaudRate->currentText());
    ini.setValue(QStringLiteral("DeviceId"), ui->lineEditProbeDeviceID->text());
    // The count is stored as an integer, so a non-numeric text stores 0, which loadSettings turns
    // back into 8.
    ini.setValue(QStringLiteral("ChannelCount"), ui->comboBoxProbeChannels->currentText().toInt());
    ini.endGroup();
    ini.sync();
}

int ProbeDeviceForm::deviceId() const
{
    // While a command thread exists the address checked at connect is used, so later edits to the
    // field cannot redirect commands; otherwise the field's text, 0 when unusable.
    return m_station ? m_stationAddress : probeAddressFromText(ui->lineEditProbeDeviceID->text());
}

QString ProbeDeviceForm::currentPortName() const
{
    return ui ? ui->comboBoxProbeSerialPorts->currentText().trimmed() : QString();
}

bool ProbeDeviceForm::isProbeConnected() const
{
    // Connected means the wrapper reports the currently selected port name open; without a wrapper
    // or ui it is false.
    return m_serial && ui && m_serial->isOpened(ui->comboBoxProbeSerialPorts->currentText().toStdString());
}

void ProbeDeviceForm::setSerialSelectorsEnabled(bool enabled)
{
    for (QWidget *w : {static_cast<QWidget *>(ui->comboBoxProbeSerialPorts),
                       static_cast<QWidget *>(ui->comboBoxProbeSerialBaudRate),
                       static_cast<QWidget *>(ui->comboBoxSerialDataBits),
                       static_cast<QWidget *>(ui->comboBoxSerialParityBits),
                       static_cast<QWidget *>(ui->comboBoxSerialStopBits),
                       static_cast<QWidget *>(ui->lineEditProbeDeviceID),
                       static_cast<QWidget *>(ui->comboBoxProbeChannels)})
        w->setEnabled(enabled);
}

// ---------------------------------------------------------------------------
// Control owner
// ---------------------------------------------------------------------------

bool ProbeDeviceForm::acquireProbeControl(ProbeControlOwner owner)
{
    if (!m_arbiter.tryAcquire(owner))
        return false;
    // If keyboard focus is on a relay control or inside one, it is cleared before those controls
    // are disabled below.
    if (QWidget *focus = QApplication::focusWidget()) {
        QList<QWidget *> guarded{m_allOnButton, m_allOffButton, m_selfTestButton};
        for (QCheckBox *box : std::as_const(m_relayBoxes))
            guarded << box;
        for (QWidget *w : std::as_const(guarded)) {
            if (focus == w || w->isAncestorOf(focus)) {
                focus->clearFocus();
                break;
            }
        }
    }
    refreshControlOwnerLabel();
    updateRelayControlsEnabled();
    emit controlOwnerChanged(owner);
    return true;
}

bool ProbeDeviceForm::releaseProbeControl(ProbeControlOwner owner)
{
    // Only the current holder can release; a refused release changes neither the label nor the
    // enabling and emits nothing.
    if (!m_arbiter.release(owner))
        return false;
    refreshControlOwnerLabel();
    updateRelayControlsEnabled();
    emit controlOwnerChanged(ProbeControlOwner::Idle);
    return true;
}

void ProbeDeviceForm::markProbeSafetyUnconfirmed()
{
    // Overrides whoever holds control and emits even when already marked; relay controls then stay
    // disabled since the owner is not Idle, while the port buttons still allow disconnecting.
    m_arbiter.markSafetyUnconfirmed();
    refreshControlOwnerLabel();
    updateRelayControlsEnabled();
    emit controlOwnerChanged(ProbeControlOwner::SafetyUnconfirmed);
}
