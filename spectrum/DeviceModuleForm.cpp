/*
 * Shows the active spectrometer's model, serial number, wavelength range, TEC state and
 * electric-dark switch, plus the source meter's identity. The form reads everything through
 * MainWindowServices and its SpectrumDeviceManage. refresh runs when the form is shown and then on
 * each timer tick until it is hidden. The TEC capability probe is cached per serial, and a failed
 * probe is retried only after kProbeRetryMs. Checkboxes set by refresh go through setChecked,
 * which blocks signals, so the toggled handlers only act on user clicks. Source-meter identity
 * comes through a signal that is connected once, on the first refresh that finds the source-meter
 * form.
 */
#include "spectrum/DeviceModuleForm.h"

#include "mainwindow/MainWindowServices.h"
#include "sourcemeter/SourceMeterForm.h"
#include "spectrometer/SpectrumDeviceManage.h"
#include "widgets/ModalUi.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtDebug>

#include <cmath>

namespace {

const QString kSource = QStringLiteral("设备");
const QString kNone = QStringLiteral("--");

// Both status boxes share these margins and spacing; the layout is installed on the box and owned
// by it.
QFormLayout *statusForm(QGroupBox *box)
{
    auto *form = new QFormLayout(box);
    form->setContentsMargins(16, 14, 16, 14);
    form->setHorizontalSpacing(16);
    form->setVerticalSpacing(8);
    return form;
}

// Every value label starts as "--" until refresh fills it, and its text can be selected with the
// mouse.
QLabel *valueLabel(QWidget *parent)
{
    auto *label = new QLabel(kNone, parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// One decimal place, so 23.46 shows as "23.5 ℃".
QString celsiusText(double value)
{
    return QStringLiteral("%1 ℃").arg(value, 0, 'f', 1);
}

} // namespace

DeviceModuleForm::DeviceModuleForm(MainWindowServices *mainWindow, QWidget *parent)
    : QWidget(parent)
    , m_main(mainWindow)
{
    setObjectName(QStringLiteral("DeviceModuleForm"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(12);

    auto *spectrometerBox = new QGroupBox(QStringLiteral("光谱仪状态"), this);
    QFormLayout *form = statusForm(spectrometerBox);
    m_modelLabel = valueLabel(spectrometerBox);
    m_serialLabel = valueLabel(spectrometerBox);
    m_rangeLabel = valueLabel(spectrometerBox);
    form->addRow(QStringLiteral("型号"), m_modelLabel);
    form->addRow(QStringLiteral("序列号"), m_serialLabel);
    form->addRow(QStringLiteral("波长范围"), m_rangeLabel);

    auto *tecRow = new QWidget(spectrometerBox);
    auto *tecLayout = new QHBoxLayout(tecRow);
    tecLayout->setContentsMargins(0, 0, 0, 0);
    tecLayout->setSpacing(10);
    m_tecEnableCheck = new QCheckBox(tecRow);
    m_tecEnableCheck->setObjectName(QStringLiteral("DeviceTecEnableCheck"));
    m_tecStateLabel = valueLabel(tecRow);
    m_tecStateLabel->setObjectName(QStringLiteral("DeviceTecStateLabel"));
    tecLayout->addWidget(m_tecEnableCheck);
    tecLayout->addWidget(m_tecStateLabel);
    tecLayout->addStretch();
    form->addRow(QStringLiteral("TEC制冷"), tecRow);

    auto *setpointRow = new QWidget(spectrometerBox);
    auto *setpointLayout = new QHBoxLayout(setpointRow);
    setpointLayout->setContentsMargins(0, 0, 0, 0);
    setpointLayout->setSpacing(6);
    m_tecSetpointLabel = valueLabel(setpointRow);
    m_tecSetpointLabel->setObjectName(QStringLiteral("DeviceTecSetpointLabel"));
    m_tecSetpointButton = new QToolButton(setpointRow);
    m_tecSetpointButton->setObjectName(QStringLiteral("DeviceTecSetpointEdit"));
    m_tecSetpointButton->setIcon(QIcon(QStringLiteral(":/images/edit.svg")));
    m_tecSetpointButton->setIconSize(QSize(14, 14));
    m_tecSetpointButton->setFixedSize(24, 24);
    m_tecSetpointButton->setCursor(Qt::PointingHandCursor);
    m_tecSetpointButton->setToolTip(QStringLiteral("设置TEC温度"));
    setpointLayout->addWidget(m_tecSetpointLabel);
    setpointLayout->addWidget(m_tecSetpointButton);
    setpointLayout->addStretch();
    form->addRow(QStringLiteral("TEC设定温度"), setpointRow);

    m_electricDarkCheck = new QCheckBox(QStringLiteral("启用（推荐不勾选）"), spectrometerBox);
    m_electricDarkCheck->setObjectName(QStringLiteral("DeviceElectricDarkCheck"));
    m_electricDarkCheck->setToolTip(QStringLiteral(
        "暗电流修正：勾选后光谱值不含基线（近零，可能为负）；不勾选时返回含基线的原始值（默认，推荐）。切换后需重新采集暗背景。"));
    // The toggled handler is connected further down, so setting the initial state here writes
    // nothing back to the main window or the profile.
    if (m_main)
        m_electricDarkCheck->setChecked(m_main->electricDarkCorrectionEnabled());
    form->addRow(QStringLiteral("暗电流修正"), m_electricDarkCheck);
    layout->addWidget(spectrometerBox);

    auto *sourceMeterBox = new QGroupBox(QStringLiteral("源表状态"), this);
    QFormLayout *sourceForm = statusForm(sourceMeterBox);
    m_sourceMeterModelLabel = valueLabel(sourceMeterBox);
    m_sourceMeterModelLabel->setObjectName(QStringLiteral("DeviceSourceMeterModel"));
    m_sourceMeterSerialLabel = valueLabel(sourceMeterBox);
    m_sourceMeterSerialLabel->setObjectName(QStringLiteral("DeviceSourceMeterSerial"));
    sourceForm->addRow(QStringLiteral("型号"), m_sourceMeterModelLabel);
    sourceForm->addRow(QStringLiteral("序列号"), m_sourceMeterSerialLabel);
    layout->addWidget(sourceMeterBox);

    layout->addStretch();
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    auto *profileButton = new QPushButton(QStringLiteral("设备档案"), this);
    profileButton->setObjectName(QStringLiteral("DeviceProfileButton"));
    profileButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    profileButton->setCursor(Qt::PointingHandCursor);
    profileButton->setToolTip(QStringLiteral("查看按序列号保存的设备档案、时间戳和导入状态"));
    buttonRow->addWidget(profileButton);
    layout->addLayout(buttonRow);

    m_modelLabel->setObjectName(QStringLiteral("DeviceModelLabel"));
    m_serialLabel->setObjectName(QStringLiteral("DeviceSerialLabel"));
    m_rangeLabel->setObjectName(QStringLiteral("DeviceRangeLabel"));

    // The timer runs only between showEvent and hideEvent, so a hidden form never polls the
    // device.
    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setObjectName(QStringLiteral("DeviceRefreshTimer"));
    m_refreshTimer->setInterval(kRefreshMs);
    connect(m_refreshTimer, &QTimer::timeout, this, &DeviceModuleForm::refresh);

    connect(m_tecEnableCheck, &QCheckBox::toggled, this, &DeviceModuleForm::onTecEnabledToggled);
    connect(m_electricDarkCheck, &QCheckBox::toggled, this, &DeviceModuleForm::onElectricDarkToggled);
    connect(m_tecSetpointButton, &QToolButton::clicked, this, &DeviceModuleForm::onTecSetpointEditClicked);
    // The lambda uses this as its context object, so the connection is dropped when the form is
    // destroyed.
    connect(profileButton, &QPushButton::clicked, this, [this] {
        if (m_main)
            m_main->showDeviceProfileDialog();
    });
}

DeviceModuleForm::~DeviceModuleForm() = default;

void DeviceModuleForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Refreshing at once fills the labels now rather than after the first timer interval.
    refresh();
    m_refreshTimer->start();
}

void DeviceModuleForm::hideEvent(QHideEvent *event)
{
    m_refreshTimer->stop();
    QWidget::hideEvent(event);
}

void DeviceModuleForm::log(SpectrumCommon::LOG_LEVEL level, const QString &text)
{
    emit logMessage(level, kSource, text);
}

// Without the blocker, a change made by refresh would fire the toggled handlers and write TEC or
// electric-dark state back to the device and profile.
void DeviceModuleForm::setChecked(QCheckBox *box, bool on)
{
    const QSignalBlocker blocker(box);
    box->setChecked(on);
}

// The active spectrometer; a device that went offline is no longer active.
SpectrumCommon::device_info *DeviceModuleForm::connectedDevice() const
{
    return m_main ? m_main->activeDeviceInfo() : nullptr;
}

void DeviceModuleForm::refresh()
{
    if (!m_main)
        return;
    if (SpectrumCommon::device_info *device = connectedDevice()) {
        m_modelLabel->setText(device->model.isEmpty() ? QStringLiteral("未知") : device->model);
        m_serialLabel->setText(device->serial_number);
        // Fewer than two wavelengths shows "--". Otherwise the first and last entries are used as
        // they stand, e.g. 200.0 and 1100.0 give "200.00 ~ 1100.00 nm".
        m_rangeLabel->setText(device->wavelengths.size() < 2
                                  ? kNone
                                  : QStringLiteral("%1 ~ %2 nm")
                                        .arg(device->wavelengths.first(), 0, 'f', 2)
                                        .arg(device->wavelengths.last(), 0, 'f', 2));
        refreshTec(*device);
        const bool supported = device->electric_dark_supported;
        m_electricDarkCheck->setEnabled(supported);
        // The box is ticked only when the device supports the correction and the main window has
        // it on.
        setChecked(m_electricDarkCheck, supported && m_main->electricDarkCorrectionEnabled());
        m_electricDarkCheck->setToolTip(
            supported ? QStringLiteral("暗电流修正：勾选后光谱值不含基线；不勾选时返回含基线的原始值（默认，推荐）。")
                      : QStringLiteral("当前光谱仪不支持电暗电平修正"));
    } else {
        // No active device: reset every spectrometer field.
        for (QLabel *label : {m_modelLabel, m_serialLabel, m_rangeLabel})
            label->setText(QStringLiteral("未连接"));
        setChecked(m_tecEnableCheck, false);
        m_tecEnableCheck->setEnabled(false);
        m_tecStateLabel->setText(kNone);
        setChecked(m_electricDarkCheck, false);
        m_electricDarkCheck->setEnabled(false);
        // Clearing the probe cache makes a device that comes back, even one with the same serial,
        // get probed again on its next refresh.
        m_tecProbeSerial.clear();
        m_tecProbeOk = false;
        m_lastTecProbeMs = 0;
    }
    // Called on every refresh. It returns at once after a successful subscription, and retries on
    // the next tick while the source-meter form is missing.
    subscribeSourceMeter();
}

void DeviceModuleForm::refreshTec(const SpectrumCommon::device_info &device)
{
    SpectrumDeviceManage *manager = m_main->spectrumDeviceManage();
    // During an acquisition the TEC is not queried at all, and the TEC widgets keep their last
    // values.
    if (m_main->isAcquisitionIdle() != SpectrumCommon::MS_IDLE || !manager)
        return;
    const QString serial = device.serial_number;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Probe when the serial differs from the cached one, or when the last probe failed and at
    // least kProbeRetryMs have passed since it. A successful result is kept until the serial
    // changes or the device goes offline.
    if (serial != m_tecProbeSerial || (!m_tecProbeOk && now - m_lastTecProbeMs >= kProbeRetryMs)) {
        m_tecProbeSerial = serial;
        m_lastTecProbeMs = now;
        // Reset first, so any output the probe leaves unset reads as unsupported.
        m_tecControlSupported = false;
        m_tecTemperatureSupported = false;
        QString error;
        m_tecProbeOk = manager->isTecSupported(serial, &m_tecControlSupported, &m_tecTemperatureSupported, &error);
        if (!m_tecProbeOk) {
            // A failed probe counts as no TEC support for the rest of this call and until the next
            // retry.
            m_tecControlSupported = m_tecTemperatureSupported = false;
            qWarning().noquote() << QStringLiteral("[TEC] capability probe failed: %1").arg(error);
        }
        qInfo("[DEVICE_MODULE] serial=%s tec_control=%d tec_temperature=%d probe_ok=%d", qUtf8Printable(serial),
              m_tecControlSupported ? 1 : 0, m_tecTemperatureSupported ? 1 : 0, m_tecProbeOk ? 1 : 0);
    }

    if (m_tecControlSupported) {
        bool on = false;
        QString error;
        // If reading the enable state fails, the box is disabled and the error goes into its
        // tooltip.
        if (manager->getTecEnabled(serial, &on, &error)) {
            setChecked(m_tecEnableCheck, on);
            m_tecEnableCheck->setEnabled(true);
            m_tecEnableCheck->setToolTip(QString());
        } else {
            setChecked(m_tecEnableCheck, false);
            m_tecEnableCheck->setEnabled(false);
            m_tecEnableCheck->setToolTip(error);
            qWarning().noquote() << QStringLiteral("[TEC] getEnable failed: %1").arg(error);
        }
    } else {
        setChecked(m_tecEnableCheck, false);
        m_tecEnableCheck->setEnabled(false);
        m_tecEnableCheck->setToolTip(m_tecTemperatureSupported ? QStringLiteral("该设备不支持TEC启停控制")
                                                               : QStringLiteral("该设备不支持TEC"));
    }

    // Temperature is read when either capability is reported. A non-finite reading is treated like
    // a failed read.
    if (m_tecControlSupported || m_tecTemperatureSupported) {
        double celsius = NAN;
        QString error;
        if (manager->readTemperatureC(serial, &celsius, &error) && std::isfinite(celsius)) {
            m_tecStateLabel->setText(celsiusText(celsius));
            m_tecStateLabel->setToolTip(QString());
        } else {
            m_tecStateLabel->setText(QStringLiteral("读取失败"));
            m_tecStateLabel->setToolTip(error);
        }
    } else {
        m_tecStateLabel->setText(QStringLiteral("不支持"));
    }

    if (m_tecControlSupported) {
        double setpoint = NAN;
        QString error;
        // As with the temperature, a NaN or infinite setpoint counts as a failed read.
        if (manager->getTecSetpointC(serial, &setpoint, &error) && std::isfinite(setpoint)) {
            m_tecSetpointLabel->setText(celsiusText(setpoint));
            m_tecSetpointLabel->setToolTip(QString());
        } else {
            m_tecSetpointLabel->setText(kNone);
            m_tecSetpointLabel->setToolTip(error);
        }
        m_tecSetpointButton->setEnabled(true);
    } else {
        m_tecSetpointLabel->setText(QStringLiteral("不支持"));
        m_tecSetpointLabel->setToolTip(QString());
        m_tecSetpointButton->setEnabled(false);
    }
}

// Subscribes at most once. The flag is set only when connect actually makes the connection, so a
// failed connect is tried again on the next refresh.
void DeviceModuleForm::subscribeSourceMeter()
{
    if (m_sourceMeterSubscribed)
        return;
    SourceMeterForm *sourceMeter = m_main->sourceMeterForm();
    if (!sourceMeter)
        return;
    m_sourceMeterSubscribed = bool(connect(sourceMeter, &SourceMeterForm::sourceMeterIdentityChanged, this,
                                           &DeviceModuleForm::onSourceMeterIdentity));
    qInfo("[DEVICE_MODULE] sm subscribe result=%d", m_sourceMeterSubscribed ? 1 : 0);
    // Asking for an identity notice right after connecting fills the source-meter labels now,
    // instead of waiting for the next identity change.
    sourceMeter->notifyIdentityChanged();
}

void DeviceModuleForm::onSourceMeterIdentity(bool connected, QString model, QString serial)
{
    qInfo("[DEVICE_MODULE] sm identity signal: connected=%d model=%s serial=%s", connected ? 1 : 0,
          qUtf8Printable(model), qUtf8Printable(serial));
    if (connected) {
        // Connected but with an empty model or serial shows "未知" rather than a blank label.
        m_sourceMeterModelLabel->setText(model.isEmpty() ? QStringLiteral("未知") : model);
        m_sourceMeterSerialLabel->setText(serial.isEmpty() ? QStringLiteral("未知") : serial);
    } else {
        m_sourceMeterModelLabel->setText(QStringLiteral("未连接"));
        m_sourceMeterSerialLabel->setText(QStringLiteral("未连接"));
    }
}

// Runs only on user clicks, since refresh blocks signals. With no device or manager the box is
// forced back to unchecked.
void DeviceModuleForm::onTecEnabledToggled(bool checked)
{
    if (!m_main)
        return;
    SpectrumCommon::device_info *device = connectedDevice();
    SpectrumDeviceManage *manager = m_main->spectrumDeviceManage();
    if (!device || !manager) {
        setChecked(m_tecEnableCheck, false);
        return;
    }
    QString error;
    if (manager->setTecEnabled(device->serial_number, checked, &error)) {
        log(SpectrumCommon::LOG_INFO, checked ? QStringLiteral("TEC制冷已启动") : QStringLiteral("TEC制冷已关闭"));
        return;
    }
    // On failure the box returns to its previous state, with signals blocked so this handler does
    // not run again.
    setChecked(m_tecEnableCheck, !checked);
    log(SpectrumCommon::LOG_WARN, QStringLiteral("TEC%1失败：%2")
                                      .arg(checked ? QStringLiteral("启动") : QStringLiteral("关闭"), error));
}

void DeviceModuleForm::onElectricDarkToggled(bool checked)
{
    if (!m_main)
        return;
    SpectrumCommon::device_info *device = m_main->activeDeviceInfo();
    // The setting is applied and stored when no device is active or the device supports it;
    // otherwise the tick is undone. refresh also disables the box for unsupported devices.
    if (!device || device->electric_dark_supported) {
        m_main->setElectricDarkCorrection(checked);
        m_main->storeElectricDarkInProfile(checked);
        return;
    }
    setChecked(m_electricDarkCheck, false);
}

void DeviceModuleForm::onTecSetpointEditClicked()
{
    if (!m_main)
        return;
    const QString title = QStringLiteral("设置TEC温度");
    SpectrumCommon::device_info *device = connectedDevice();
    SpectrumDeviceManage *manager = m_main->spectrumDeviceManage();
    if (!device || !manager) {
        ModalUi::information(this, title, QStringLiteral("请先连接光谱仪。"));
        return;
    }
    const QString serial = device->serial_number;
    double current = NAN;
    QString error;
    // The return value is ignored. current stays NaN if nothing is written, and the finite check
    // below then falls back to kDefaultSetpointC.
    manager->getTecSetpointC(serial, &current, &error);
    if (!std::isfinite(current))
        current = kDefaultSetpointC;
    bool ok = false;
    // Range -20 to 80 ℃, one decimal place, step 1.0; ok is false when the dialog is cancelled.
    const double value =
        ModalUi::getDouble(this, title, QStringLiteral("TEC设定温度(℃)："), current, -20.0, 80.0, 1, 1.0, &ok);
    if (!ok)
        return;
    // Clearing the error keeps a message from the setpoint read out of the failure warning below.
    error.clear();
    if (!manager->setTecSetpointC(serial, value, &error)) {
        ModalUi::warning(this, title, QStringLiteral("TEC温度设置失败：%1").arg(error));
        return;
    }
    // The profile is written only after the device accepts the setpoint; refresh then shows the
    // value read back from the device.
    m_main->storeTecSetpointInProfile(value);
    log(SpectrumCommon::LOG_INFO, QStringLiteral("TEC设定温度已设置为 %1 ℃").arg(value, 0, 'f', 1));
    refresh();
}
