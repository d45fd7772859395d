// The probe panel's connection lifecycle: connect, disconnect, automatic
// connect, the safe-disconnect check of the probe dialog and the exit
// shutdown. Every one of them switches all relays off and reads them back;
// when that cannot be confirmed the owner becomes SafetyUnconfirmed and a
// disconnect keeps the port open, so the relays stay reachable.
#include "probe/ProbeDeviceForm.h"

#include "app/AppPaths.h"
#include "platform/SeariWrapper.h"
#include "probe/ProbeSerialWorker.h"
#include "ui_ProbeDeviceForm.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QSettings>
#include <QTimer>

// Opens, closes and automatically reconnects the probe station's serial link, and decides when the
// panel or the program may let go of it. Opening checks the address, opens the port and builds a
// ProbeStation over the shared serial object. It then handshakes and starts the station, drives
// every relay off and reads them back, and only then starts polling. The close button, the dialog
// check and the exit shutdown all try confirmAllRelaysOff before releasing the port, and a failure
// keeps the port open. disconnectTeardown and stopStation hold the shared teardown order: station
// stopped and deleted first, port closed after.
void ProbeDeviceForm::on_toolButtonSerialOpen_clicked()
{
    const QString port = ui->comboBoxProbeSerialPorts->currentText();
    // An empty selector means no port was found, so the failure is reported before the serial
    // object is touched.
    if (port.isEmpty()) {
        setConnectionBanner(2, QStringLiteral("未发现可用串口"));
        log(SpectrumCommon::LOG_WARN, QStringLiteral("未发现探针串口设备"));
        emit probeConnectionChanged(false, QString());
        return;
    }
    // checkAddressBeforeConnect shows its own banner and emits the disconnected signal, so this
    // path only returns.
    if (!checkAddressBeforeConnect())
        return;
    qDebug("打开探针台串口:%s", qUtf8Printable(port));
    const int baud = ui->comboBoxProbeSerialBaudRate->currentText().toInt();   // "Custom" gives 0
    if (!m_serial->open(port.toStdString(), baud)) {
        setConnectionBanner(2, QStringLiteral("串口打开失败"));
        log(SpectrumCommon::LOG_WARN, QStringLiteral("打开串口设备失败"));
        emit probeConnectionChanged(false, QString());
        return;
    }
    m_stationAddress = probeAddressFromText(ui->lineEditProbeDeviceID->text());
    // The station shares m_serial and is parented to the form; its probeStatus signal feeds poll
    // results into onProbeStatus.
    m_station = new ProbeStation(m_serial, port, this);
    m_station->worker()->setChannelCount(m_channelCount);
    m_station->worker()->setBaudRate(baud);
    connect(m_station, &ProbeStation::probeStatus, this, &ProbeDeviceForm::onProbeStatus);

    int status = 0;
    // On a failed handshake the station is deleted before it was ever started, and the port is
    // closed, so the form is back in its unconnected state.
    if (!m_station->handshake(deviceId(), &status)) {
        delete m_station;
        m_station = nullptr;
        m_serial->close(port.toStdString());
        setConnectionBanner(2, QStringLiteral("未发现探针台控制器"));
        log(SpectrumCommon::LOG_WARN, QStringLiteral("未发现设备"));
        emit probeConnectionChanged(false, QString());
        updateRelayControlsEnabled();
        return;
    }
    // The station must run before confirmAllRelaysOff, whose commands are enqueued to it and
    // waited for.
    m_station->start();
    const QString portName = port.trimmed();

    // The link counts as connected in both branches; only the control owner and the banner differ.
    if (confirmAllRelaysOff()) {
        clearConfirmedStates();
        // Only when the arbiter reports that it cleared SafetyUnconfirmed are the label and the
        // Idle signal refreshed.
        if (m_arbiter.clearSafetyUnconfirmed(true)) {
            refreshControlOwnerLabel();
            emit controlOwnerChanged(ProbeControlOwner::Idle);
        }
        setConnectionBanner(1, QStringLiteral("串口连接成功 · %1").arg(portName));
        showRelayError(QString());
        log(SpectrumCommon::LOG_INFO, QStringLiteral("设备已连接"));
    } else {
        // The port stays open with the owner SafetyUnconfirmed, so a later confirm can still reach
        // the relays.
        markProbeSafetyUnconfirmed();
        setConnectionBanner(2, QStringLiteral("已连接，但继电器安全状态未确认 · %1").arg(portName));
        showRelayError(QStringLiteral("连接后无法确认全部继电器已断开"));
        log(SpectrumCommon::LOG_ERROR, QStringLiteral("连接后无法确认全部继电器已断开"));
    }
    emit probeConnectionChanged(true, portName);
    // Selectors stay locked while connected, so the combo's text keeps naming the opened port for
    // the later close call.
    setSerialSelectorsEnabled(false);
    startPoll();
    updateRelayControlsEnabled();
}

// Address 0 is the broadcast: every box on the line would switch and none
// answer, so no read-back could confirm anything; above 255 the low byte
// could be 0 as well. Nothing is opened or sent for such an address.
bool ProbeDeviceForm::checkAddressBeforeConnect()
{
    const QString text = ui->lineEditProbeDeviceID->text().trimmed();
    // Only a nonzero result from probeAddressFromText lets the connect go on.
    if (probeAddressFromText(text) != 0)
        return true;
    setConnectionBanner(2, QStringLiteral("设备地址无效，请输入 1-255"));
    log(SpectrumCommon::LOG_WARN, QStringLiteral("设备地址“%1”无效（应为 1-255），未连接").arg(text));
    emit probeConnectionChanged(false, QString());
    return false;
}

void ProbeDeviceForm::on_toolButtonSerialClose_clicked()
{
    if (!m_serial)
        return;
    // Stopping the poll here means executeRelayCommand finds it inactive and will not restart it,
    // so the refusal branch restarts it itself.
    m_pollTimer->stop();
    // Without a station or a live connection there is nothing to confirm, and teardown runs
    // directly.
    if (m_station && isProbeConnected() && !confirmAllRelaysOff()) {
        startPoll();
        showRelayError(QStringLiteral("无法确认全部继电器已断开，串口保持连接"));
        log(SpectrumCommon::LOG_ERROR, QStringLiteral("关闭串口前无法确认继电器已全部断开，已取消断开"));
        return;
    }
    disconnectTeardown();
}

void ProbeDeviceForm::disconnectTeardown()
{
    // The command thread is stopped and deleted before the port it uses is closed; the wait here
    // has no limit.
    stopStation(false);
    // The port name is read again from the combo, which was locked while connected.
    m_serial->close(ui->comboBoxProbeSerialPorts->currentText().toStdString());
    resetLamps();
    clearConfirmedStates();
    log(SpectrumCommon::LOG_INFO, QStringLiteral("串口已关闭"));
    emit probeConnectionChanged(false, QString());
    setConnectionBanner(0, QStringLiteral("未连接"));
    setSerialSelectorsEnabled(true);
    updateRelayControlsEnabled();
}

// Asks the command thread to stop and deletes it; `bounded` waits at most
// kShutdownWaitMs and then terminates a thread that hangs (exit only).
void ProbeDeviceForm::stopStation(bool bounded)
{
    if (!m_station)
        return;
    m_station->requestStop();
    if (bounded) {
        // After the deadline the thread is terminated and then waited for without limit, so it is
        // never deleted while still running.
        if (!m_station->wait(QDeadlineTimer(kShutdownWaitMs))) {
            qWarning("探针台工作线程未在超时内停止，强制终止以避免程序无法退出");
            m_station->terminate();
            m_station->wait();
        }
    } else {
        m_station->wait();
    }
    // Deleting only after a finished wait keeps a running thread from being destroyed.
    delete m_station;
    m_station = nullptr;
}

// Needs the form's ui and returns true at once when already connected. The last port comes from
// Probe/SerialPort in setting_probe.ini; it must match a listed port exactly and case-sensitively.
// The ordinary open handler then runs with all its checks, and because that handler returns
// nothing, the result is read from isProbeConnected.
bool ProbeDeviceForm::autoConnectProbe()
{
    if (!ui)
        return false;
    if (isProbeConnected())
        return true;
    const QString path = QDir(appPaths().configDir()).filePath(QStringLiteral("setting_probe.ini"));
    QSettings ini(path, QSettings::IniFormat);
    const QString port = ini.value(QStringLiteral("Probe/SerialPort")).toString().trimmed();
    if (port.isEmpty()) {
        log(SpectrumCommon::LOG_INFO, QStringLiteral("自动连接：未保存探针台串口，跳过"));
        return false;
    }
    const int index = ui->comboBoxProbeSerialPorts->findText(port, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0) {
        log(SpectrumCommon::LOG_WARN, QStringLiteral("自动连接：上次探针台串口 %1 不存在（可能已拔出）").arg(port));
        return false;
    }
    ui->comboBoxProbeSerialPorts->setCurrentIndex(index);
    on_toolButtonSerialOpen_clicked();
    const bool connected = isProbeConnected();
    if (connected)
        log(SpectrumCommon::LOG_INFO, QStringLiteral("自动连接：探针台 %1 已连接").arg(port));
    else
        log(SpectrumCommon::LOG_WARN, QStringLiteral("自动连接：探针台 %1 连接失败").arg(port));
    return connected;
}

// Not connected counts as safe. SafeDisconnect control is released only after a confirmed all-off;
// on failure markProbeSafetyUnconfirmed takes over the owner instead.
bool ProbeDeviceForm::confirmSafeDisconnect()
{
    if (!isProbeConnected())
        return true;
    if (!acquireProbeControl(ProbeControlOwner::SafeDisconnect)) {
        showRelayError(QStringLiteral("探针台正在执行控制任务，完成安全清理后才能关闭窗口"));
        return false;
    }
    if (confirmAllRelaysOff()) {
        clearConfirmedStates();
        showRelayError(QString());
        releaseProbeControl(ProbeControlOwner::SafeDisconnect);
        return true;
    }
    markProbeSafetyUnconfirmed();
    showRelayError(QStringLiteral("无法确认全部继电器已断开，请检查探针台连接"));
    return false;
}

// Exit path; wasPolling lets a refused shutdown restart the poll only if it was running.
bool ProbeDeviceForm::shutdownProbe()
{
    const bool wasPolling = isPolling();
    if (m_pollTimer)
        m_pollTimer->stop();
    bool safe = true;
    if (isProbeConnected()) {
        const ProbeControlOwner owner = m_arbiter.owner();
        if (owner != ProbeControlOwner::SafetyUnconfirmed) {
            // Any other task's owner is released first so that confirmSafeDisconnect can acquire
            // SafeDisconnect.
            if (owner != ProbeControlOwner::Idle)
                releaseProbeControl(owner);
            safe = confirmSafeDisconnect();
        } else {
            // SafetyUnconfirmed is cleared only after a confirmed all-off, thanks to the
            // short-circuit, and confirmSafeDisconnect then runs a second confirm from Idle.
            safe = confirmAllRelaysOff() && m_arbiter.clearSafetyUnconfirmed(true);
            if (safe) {
                refreshControlOwnerLabel();
                updateRelayControlsEnabled();
                emit controlOwnerChanged(ProbeControlOwner::Idle);
                safe = confirmSafeDisconnect();
            }
        }
    }
    if (!safe) {
        if (wasPolling)
            startPoll();
        return false;
    }
    // The bounded wait keeps a hung command thread from blocking program exit.
    stopStation(true);
    if (m_serial && ui)
        m_serial->close(ui->comboBoxProbeSerialPorts->currentText().toStdString());
    clearConfirmedStates();
    emit probeConnectionChanged(false, QString());
    setConnectionBanner(0, QStringLiteral("未连接"));
    return true;
}
