// The panel's connection lifecycle: endpoints, connect task and result,
// automatic connects, channel change, disconnect, lost link, shutdown, the
// serial settings dialog and the panel's log and error reports.

#include "sourcemeter/SourceMeterForm.h"

#include "ports/ComPort.h"
#include "ports/UsbPort.h"
#include "sourcemeter/SourceMeterIdentity.h"
#include "sourcemeter/SourceMeterOperation.h"
#include "sourcemeter/SourceMeterOwnerRegistry.h"
#include "sourcemeter/SourceMeterSweepRunner.h"
#include "widgets/ModalUi.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <QtDebug>

namespace {

// How long shutdown lets a sweep end by itself before it is ended by force.
constexpr int SweepStopWaitMs = 8000;
// A lost link is closed as soon as the I/O lock is free: tries and pause.
constexpr int LostLinkReleaseTries = 100;
// LostLinkRetryMs is the pause between tries for both the lost-link release and the deferred
// lost-link box. With LostLinkReleaseTries = 100, releaseLostLink(100) makes up to 101 attempts,
// so it gives up after roughly ten seconds.
constexpr int LostLinkRetryMs = 100;

// The flags are checked in a fixed priority: TSP, then 2400, then Keysight, and anything else
// falls back to SCPI2450. For example, tsp and k2400 both true gives TSP2600. The form argument is
// not used.
int protocolFor(const SourceMeterForm *form, bool tsp, bool k2400, bool keysight)
{
    Q_UNUSED(form);
    if (tsp)
        return TSP2600;
    if (k2400)
        return SCPI2400;
    if (keysight)
        return SCPI_KEYSIGHT_B2900;
    return SCPI2450;
}

// The worse of two switch-off results (unconfirmed over unreachable over
// confirmed); messages are joined.
SourceMeterOutputOffResult worse(const SourceMeterOutputOffResult &a, const SourceMeterOutputOffResult &b)
{
    // Ranks the states: unconfirmed is 2, unreachable is 1, and confirmed or any other state is 0.
    auto rank = [](int state) {
        return state == SourceMeterOutputOffResult::OutputOffUnconfirmed  ? 2
               : state == SourceMeterOutputOffResult::OutputOffUnreachable ? 1
                                                                            : 0;
    };
    // On equal rank the first argument wins, so passing the panel channel's result first keeps its
    // state and message on a tie.
    SourceMeterOutputOffResult r = rank(a.state) >= rank(b.state) ? a : b;
    // Messages are joined only when both are present and differ. Otherwise the chosen result keeps
    // its own message, even if that one is empty.
    if (!a.message.isEmpty() && !b.message.isEmpty() && a.message != b.message)
        r.message = a.message + QLatin1Char(' ') + b.message;
    // A lost link on either channel stays visible in the combined result, which shutdown relies on
    // to report failure.
    r.linkLost = a.linkLost || b.linkLost;
    return r;
}

} // namespace

// ------------------------------------------------------------- log, reports

QString SourceMeterForm::logTag() const
{
    // The tag has the form "smu-<model>-<serial>". For example, a 2400 with serial "123" gives
    // "smu-2400-123", and before the identity is read it gives "smu-2400-pending". The 2400 test
    // comes before the TSP table lookup, so it takes precedence.
    const QString serial = m_driver ? m_driver->serialNumber().trimmed() : QString();
    QString tag = QStringLiteral("2450");
    const Tsp2600ModelInfo *tsp = findTsp2600Model(m_modelCombo->currentText().trimmed());
    if (selectedModelId() == 1 || isKeithley2400Model())
        tag = QStringLiteral("2400");
    else if (tsp)
        tag = tsp->shortName;
    else if (selectedModelId() == 4)
        tag = QStringLiteral("keysight-2901");
    else if (selectedModelId() == 5)
        tag = QStringLiteral("keysight-2912");
    return serial.isEmpty() ? QStringLiteral("smu-%1-pending").arg(tag) : QStringLiteral("smu-%1-%2").arg(tag, serial);
}

void SourceMeterForm::writeLog(int level, const QString &text)
{
    // The int level is cast directly to the log enum. In this code 0 is used for routine lines, 2
    // for output-state warnings, and 1 for errors, including every reportError.
    emit logMessage(static_cast<SpectrumCommon::LOG_LEVEL>(level), logTag(), text);
}

// Always logs the text. A modal warning is shown as well unless m_quiet is set, which automatic
// and caller-driven connects use so that failures only reach the log.
void SourceMeterForm::reportError(const QString &text)
{
    writeLog(1, text);
    if (!m_quiet)
        ModalUi::warning(this, QStringLiteral("源表"), text);
}

// ------------------------------------------------------------- endpoints

void SourceMeterForm::refreshResourceList(bool keepCurrent)
{
    // The list is never rebuilt while a connect is in flight or a link is up, so the endpoint in
    // use cannot vanish from the combo.
    if (m_connecting || (m_driver && m_driver->isConnected()))
        return;
    const bool serial = usesSerialTransport();
    const QString current = m_endpointCombo->currentText().trimmed();
    QString preferred;
    // With keepCurrent the typed or selected endpoint is always kept. Otherwise it is kept only if
    // its prefix fits the transport. For example, "USB0::…" is dropped when serial is selected,
    // and "COM3" is dropped when USB is selected.
    if (keepCurrent)
        preferred = current;
    else if (current.startsWith(serial ? QLatin1String("COM") : QLatin1String("USB"), Qt::CaseInsensitive))
        preferred = current;
    QStringList list;
    if (serial) {
        ComPort port;
        for (const std::string &name : port.availablePorts())
            list << QString::fromStdString(name);
    } else {
        UsbPort port;
        for (const std::string &name : port.availablePorts()) {
            const QString n = QString::fromStdString(name);
            // Only VISA names starting with "USB" are offered. Any other resource the scan reports
            // is left out.
            if (n.startsWith(QLatin1String("USB"), Qt::CaseInsensitive))
                list << n;
        }
    }
    // Clearing and refilling the combo would otherwise emit change signals for every intermediate
    // current item.
    const QSignalBlocker block(m_endpointCombo);
    m_endpointCombo->clear();
    m_endpointCombo->addItems(list);
    // selectEndpoint adds the preferred text back even when the scan no longer finds it, so a
    // remembered endpoint survives a scan that misses it.
    selectEndpoint(preferred);
}

void SourceMeterForm::selectEndpoint(const QString &text)
{
    // With empty text the combo stays on whatever index addItems left, which is the first scanned
    // item or nothing.
    if (text.isEmpty())
        return;
    int index = m_endpointCombo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0) {
        m_endpointCombo->addItem(text);
        index = m_endpointCombo->count() - 1;
    }
    m_endpointCombo->setCurrentIndex(index);
}

void SourceMeterForm::onFindResource()
{
    if (m_connecting)
        return;
    // Passing false lets an endpoint that belongs to the other transport be dropped from the
    // combo.
    refreshResourceList(false);
    QStringList items;
    for (int i = 0; i < m_endpointCombo->count(); ++i)
        items << m_endpointCombo->itemText(i);
    const bool serial = usesSerialTransport();
    if (items.isEmpty())
        writeLog(1, serial ? QStringLiteral("未扫描到可用串口") : QStringLiteral("未扫描到可用 USB-VISA 资源"));
    else
        writeLog(0, (serial ? QStringLiteral("已刷新串口列表，共 %1 个：%2") : QStringLiteral("已刷新 USB-VISA 资源，共 %1 个：%2"))
                        .arg(items.size())
                        .arg(items.join(QStringLiteral(", "))));
}

// ------------------------------------------------------------- connect

void SourceMeterForm::onConnectDevice()
{
    // A second press during a connect, or any press while a sweep owns the instrument, is ignored
    // without any message.
    if (m_connecting || m_connectWatcher->isRunning() || m_sweepActive)
        return;
    const QString endpoint = m_endpointCombo->currentText().trimmed();
    if (endpoint.isEmpty()) {
        reportError(usesSerialTransport() ? QStringLiteral("当前未扫描到可用串口，请先刷新列表")
                                          : QStringLiteral("当前未扫描到可用 USB-VISA 资源，请先刷新列表"));
        return;
    }
    writeLog(0, QStringLiteral("点击连接，型号=%1，端点=%2").arg(m_modelCombo->currentText().trimmed(), endpoint));
    // toInt yields 0 for non-numeric text. The value is passed on to the driver whatever the
    // transport.
    const int baud = m_baudCombo->currentText().toInt();
    const QString channel = m_channelCombo->currentText();
    const int protocol = protocolFor(this, isTsp2600ModelSelected(), isKeithley2400Model(), isKeysightModel());
    setConnectingUi(true);
    // Cleared before the task starts because the worker thread fills this list and
    // onConnectDeviceFinished consumes it.
    m_connectOutputs.clear();
    // Runs connectTask on a thread-pool thread with endpoint, baud, protocol and channel captured
    // as values read here on the GUI thread. Its string result is read back from the watcher in
    // onConnectDeviceFinished.
    m_connectWatcher->setFuture(QtConcurrent::run(
        [this, endpoint, baud, protocol, channel] { return connectTask(endpoint, baud, protocol, channel); }));
}

// Runs off the GUI thread and returns an empty string on success or an error text on failure. The
// text from the call's own error output is preferred, and the driver's lastError is used when that
// is empty.
QString SourceMeterForm::connectTask(const QString &endpoint, int baud, int protocol, const QString &channel)
{
    m_driver->setExpectedProtocol(protocol);
    QString error;
    if (!m_driver->connectDevice(endpoint, baud, &error))
        return error.isEmpty() ? m_driver->lastError() : error;
    // A channel that cannot be selected disconnects again, so the task never leaves a link up
    // while reporting failure.
    if (!m_driver->setChannel(channel, &error)) {
        const QString text = error.isEmpty() ? m_driver->lastError() : error;
        m_driver->disconnectDevice();
        return text;
    }
    // The output states are read here on the worker thread, while the link is fresh, and shown
    // later on the GUI thread by showConnectOutputs.
    m_connectOutputs = readChannelOutputs();
    return {};
}

// Returns the current channel first. The second entry appears only on a dual-channel unit whose
// other channel could be selected, and the driver is switched back to the original channel
// afterwards.
QList<SourceMeterForm::ChannelOutput> SourceMeterForm::readChannelOutputs()
{
    // What the instrument says, for every channel it has: a unit may have
    // been left with an output on, on either channel.
    QList<ChannelOutput> outputs;
    const QString current = m_driver->channel();
    outputs.append({current, readOutputState(m_driver)});
    if (m_driver->supportsSecondChannel()) {
        // "smub" (in any case) maps to "smua", and every other channel name maps to "smub".
        const QString other = current.compare(QLatin1String("smub"), Qt::CaseInsensitive) == 0
                                  ? QStringLiteral("smua")
                                  : QStringLiteral("smub");
        if (m_driver->setChannel(other)) {
            outputs.append({other, readOutputState(m_driver)});
            m_driver->setChannel(current);
        }
    }
    return outputs;
}

void SourceMeterForm::showConnectOutputs()
{
    // The indicator shows the panel's channel as read back; an output found
    // on stays on (it is the operator's to switch off) and is reported. A
    // state that could not be read shows as on, so that the next press of
    // the output button switches off.
    bool shown = false;
    for (const ChannelOutput &o : m_connectOutputs) {
        // The channel names are compared without regard to case because the combo shows them in
        // upper case while the driver may hold lower case.
        const bool panelChannel = o.channel.compare(m_driver->channel(), Qt::CaseInsensitive) == 0;
        const QString name = o.channel.toUpper();
        bool on = false;
        // Any state other than Off or On, such as a failed read, falls to the default branch and
        // is treated as on.
        switch (o.state.state) {
        case SourceMeterOutputStateResult::OutputStateOff:
            writeLog(0, QStringLiteral("连接时读回通道 %1 输出状态: OFF").arg(name));
            break;
        case SourceMeterOutputStateResult::OutputStateOn:
            on = true;
            writeLog(2, QStringLiteral("连接时源表通道 %1 的输出处于开启状态（未自动关闭）；请确认被测器件后手动关闭输出")
                            .arg(name));
            break;
        default:
            on = true;
            writeLog(2, QStringLiteral("连接时无法读回通道 %1 的输出状态: %2").arg(name, o.state.message));
            break;
        }
        // Only the first entry for the panel's channel drives the indicator. Entries for the other
        // channel are only logged.
        if (panelChannel && !shown) {
            showOutputState(m_outputDot, m_outputStateLabel, m_outputButton, on);
            shown = true;
        }
    }
    // When no entry matches, for example an empty list, the indicator is reset to off.
    if (!shown)
        showOutputState(m_outputDot, m_outputStateLabel, m_outputButton, false);
    // Emptied so that a later connect never shows stale states.
    m_connectOutputs.clear();
}

void SourceMeterForm::onConnectDeviceFinished()
{
    const QString result = m_connectWatcher->result();
    // m_connecting is cleared before any early return so the panel accepts a new connect even on
    // the closing path.
    m_connecting = false;
    m_connectButton->setText(QStringLiteral("连接"));
    // During shutdown, shutdownSourceMeter has already waited for this task, so no UI, config or
    // signal work is done. Only the quiet flag is reset.
    if (m_closing) {
        m_quiet = false;
        return;
    }
    // A task that returned no error but left the driver disconnected is still a failure, and it is
    // reported with a generic text.
    if (!result.isEmpty() || !m_driver->isConnected()) {
        updateConnectionUi(false);
        reportError(result.isEmpty() ? QStringLiteral("源表连接未完成") : result);
        updateIdentityDisplay();
        m_quiet = false;
        emit connectionFinished(false, result);
        return;
    }
    QString modelError;
    // A link to a different model than the one selected is closed again before any settings are
    // loaded or sent.
    if (!checkConnectedModel(&modelError)) {
        m_driver->disconnectDevice();
        updateConnectionUi(false);
        reportError(modelError);
        updateIdentityDisplay();
        m_quiet = false;
        emit connectionFinished(false, modelError);
        return;
    }
    updateConnectionUi(true);
    updateIdentityDisplay();
    writeLog(0, QStringLiteral("源表已接管设备，当前通道=%1").arg(m_driver->channel().toUpper()));
    showConnectOutputs();
    // The serial keys the per-device config paths used here and in onChannelChanged.
    m_deviceSerial = m_driver->serialNumber().trimmed();

    // Lookup order: the per-device file (empty channel argument), then the legacy file, and if
    // neither exists the current settings are saved. saveLastConfig runs in every case.
    const QString path = deviceConfigPath(m_deviceSerial, QString());
    const QString legacy = legacyDeviceConfigPath(m_deviceSerial);
    if (QFile::exists(path)) {
        loadSettingsFromFile(path);
        writeLog(0, QStringLiteral("已自动加载设备配置: %1").arg(path));
    } else if (QFile::exists(legacy)) {
        loadSettingsFromFile(legacy);
        writeLog(0, QStringLiteral("已自动加载旧版设备配置: %1").arg(legacy));
    } else {
        saveAllSettings();
        writeLog(0, QStringLiteral("已创建设备配置: %1").arg(path));
    }
    saveLastConfig();

    const int protocol = m_driver->protocol();
    // For TSP2600 and Keysight B2900 links no settings are pushed on connect. Only the quick panel
    // is refreshed, after a 150 ms pause on the GUI thread for TSP.
    if (protocol == TSP2600 || protocol == SCPI_KEYSIGHT_B2900) {
        if (protocol == TSP2600)
            QThread::msleep(150);
        updateQuickPanel();
        writeLog(0, QStringLiteral("%1 已连接；已跳过连接瞬间的默认配置自动下发，请确认设备状态后手动应用输出/测量设置。")
                        .arg(m_modelCombo->currentText().trimmed()));
        m_quiet = false;
        emit connectionFinished(true, QString());
        return;
    }
    QString error;
    QStringList failures;
    // A false return with empty error text is not counted as a failure here, so it is logged as a
    // successful push.
    if (!applyOutputSettings(&error, false) && !error.isEmpty())
        failures << QStringLiteral("输出/测量设置下发失败: %1").arg(error);
    if (!failures.isEmpty())
        reportError(QStringLiteral("设备已连接，但默认配置自动下发失败。\n请先检查串口参数/设备状态，再手动点击“应用输出设置”“应用测量设置”。\n\n%1")
                        .arg(failures.join(QLatin1Char('\n'))));
    else
        writeLog(0, QStringLiteral("已将加载的默认配置下发至源表"));
    m_quiet = false;
    // The connect is reported as successful even when the push failed, and the failure lines are
    // passed as the message.
    emit connectionFinished(true, failures.join(QLatin1Char('\n')));
}

// Compares the identity reported by the instrument with the model selected in the combo, both
// trimmed and upper-cased. TSP models pass when both look up to the same table entry. The listed
// SCPI selections pass on a substring, for example "KEITHLEY2450" against a reply containing
// "2450", and any other selection fails.
bool SourceMeterForm::checkConnectedModel(QString *error) const
{
    const QString actual = m_driver->model().trimmed().toUpper();
    const QString selected = m_modelCombo->currentText().trimmed().toUpper();
    const Tsp2600ModelInfo *a = findTsp2600Model(actual);
    const Tsp2600ModelInfo *s = findTsp2600Model(selected);
    bool pass = false;
    if (a && s && a->modelName == s->modelName)
        pass = true;
    else if (selected == QLatin1String("KEITHLEY2450"))
        pass = actual.contains(QLatin1String("2450"));
    else if (selected == QLatin1String("KEITHLEY2400"))
        pass = actual.contains(QLatin1String("2400"));
    else if (selected == QLatin1String("KEYSIGHT2901"))
        pass = actual.contains(QLatin1String("2901"));
    else if (selected == QLatin1String("KEYSIGHT2912"))
        pass = actual.contains(QLatin1String("2912"));
    // The error text uses the combo text and raw model as displayed, not the upper-cased forms
    // used for comparison.
    if (!pass && error)
        *error = QStringLiteral("当前选择的是 %1，但实际连接设备返回型号为 %2")
                     .arg(m_modelCombo->currentText().trimmed(), m_driver->model());
    return pass;
}

bool SourceMeterForm::autoConnect2450()
{
    // Returns true when a link already exists or a connect is already underway, because there is
    // nothing new to start.
    if (linked() || m_connecting || m_connectWatcher->isRunning())
        return true;
    refreshResourceList(true);
    QString found;
    // Picks the first endpoint whose name contains "2450" (case-insensitive). Endpoint names carry
    // the instrument identity, so this is the only selection test.
    for (int i = 0; i < m_endpointCombo->count(); ++i) {
        if (m_endpointCombo->itemText(i).trimmed().contains(QLatin1String("2450"), Qt::CaseInsensitive)) {
            found = m_endpointCombo->itemText(i).trimmed();
            break;
        }
    }
    if (found.isEmpty()) {
        writeLog(0, QStringLiteral("自动连接:未发现2450源表识别号"));
        return false;
    }
    // Selects the combo entry whose item data is 0 if one exists, and otherwise leaves the model
    // unchanged.
    const int model = m_modelCombo->findData(0);
    if (model >= 0)
        m_modelCombo->setCurrentIndex(model);
    // found came from the list, so an exact match is normally present. setCurrentText only covers
    // an entry that was no longer found.
    const int index = m_endpointCombo->findText(found);
    if (index >= 0)
        m_endpointCombo->setCurrentIndex(index);
    else
        m_endpointCombo->setCurrentText(found);
    writeLog(0, QStringLiteral("自动连接:发现2450源表 %1,尝试连接").arg(found));
    // The connect attempt is made quietly: its errors go to the log, not to a box.
    m_quiet = true;
    onConnectDevice();
    // True means a connect is in flight or done, and the outcome arrives through
    // connectionFinished. Otherwise onConnectDevice refused early and the quiet flag is restored
    // here.
    if (m_connecting || m_connectWatcher->isRunning() || linked())
        return true;
    m_quiet = false;
    return false;
}

bool SourceMeterForm::ensureConnected(bool quiet)
{
    if (linked()) {
        // Emitted on the next event-loop turn, so a caller that connects to connectionFinished
        // after this returns still receives it.
        QTimer::singleShot(0, this, [this] { emit connectionFinished(true, QString()); });
        return true;
    }
    if (m_connecting || m_connectWatcher->isRunning())
        return true;
    m_quiet = quiet;
    refreshResourceList(true);
    onConnectDevice();
    if (m_connecting || m_connectWatcher->isRunning())
        return true;
    // Reached when onConnectDevice refused to start, for example with an empty endpoint or an
    // active sweep. False tells the caller no connectionFinished will follow.
    if (!isSourceMeterConnected()) {
        m_quiet = false;
        return false;
    }
    return true;
}

bool SourceMeterForm::isSourceMeterConnected() const
{
    return linked();
}

void SourceMeterForm::notifyIdentityChanged()
{
    const bool up = linked();
    // When no link is up, the signal carries empty model and serial.
    const QString model = up ? m_driver->model().trimmed() : QString();
    const QString serial = up ? m_driver->serialNumber().trimmed() : QString();
    qInfo("[DEVICE_MODULE] notifyIdentityChanged: connected=%d model=%s serial=%s", int(up), qPrintable(model),
          qPrintable(serial));
    emit sourceMeterIdentityChanged(up, model, serial);
}

// ------------------------------------------------------------- channel

void SourceMeterForm::onChannelChanged(const QString &channel)
{
    if (m_connecting)
        return;
    QString busy;
    // A sweep is refused only while connected. The combo is put back to the driver's channel
    // without re-triggering this slot.
    if (m_driver->isConnected() && refusedBySweep(&busy)) {
        // The sweep keeps the channel it started on.
        {
            const QSignalBlocker block(m_channelCombo);
            m_channelCombo->setCurrentText(m_driver->channel().toUpper());
        }
        reportError(busy);
        return;
    }
    // While disconnected, the choice is only remembered in the last-config file. Skipped while
    // m_loading, so loading settings does not write them straight back.
    if (!m_driver->isConnected()) {
        if (!m_loading)
            saveSettingsToFile(lastConfigPath());
        return;
    }
    const QString old = m_driver->channel();
    if (old.compare(channel, Qt::CaseInsensitive) == 0)
        return;
    // The channel being left must be off: a unit whose other channel stays
    // energised behind the panel's back is what this prevents.
    const SourceMeterOutputOffResult off = confirmOutputOff();
    if (off.state != SourceMeterOutputOffResult::OutputOffConfirmed) {
        {
            const QSignalBlocker block(m_channelCombo);
            m_channelCombo->setCurrentText(old.toUpper());
        }
        reportError(QStringLiteral("无法确认通道 %1 的输出已关闭，已取消切换通道。\n\n%2").arg(old.toUpper(), off.message));
        return;
    }
    // The settings of the channel being left are saved under a per-channel path before the switch.
    if (!old.isEmpty())
        saveSettingsToFile(deviceConfigPath(m_deviceSerial, old));
    QString error;
    // On failure the combo keeps showing the requested channel while the driver stays on the old
    // one.
    if (!m_driver->setChannel(channel, &error)) {
        reportError(error.isEmpty() ? m_driver->lastError() : error);
        return;
    }
    const QString path = deviceConfigPath(m_deviceSerial, QString());
    const QString legacy = legacyDeviceConfigPath(m_deviceSerial);
    if (QFile::exists(path))
        loadSettingsFromFile(path);
    else if (QFile::exists(legacy))
        loadSettingsFromFile(legacy);
    updateIdentityDisplay();
    updateModeDependentUi();
    // The loaded settings are applied first and then read back, so the readings reflect the new
    // channel.
    onApplySourceSettings();
    onApplyMeasureSettings();
    onReadNow();
}

// ------------------------------------------------------------- disconnect

void SourceMeterForm::onDisconnectDevice()
{
    if (m_connecting)
        return;
    QString busy;
    // Refused before anything is saved or switched off while a sweep holds the instrument.
    if (refusedBySweep(&busy)) {
        reportError(busy);
        return;
    }
    writeLog(0, QStringLiteral("点击断开源表"));
    saveAllSettings();
    const SourceMeterOutputOffResult off = confirmEveryChannelOff();
    // Only an unconfirmed switch-off keeps the link. An unreachable instrument is disconnected,
    // since there is no link left to hold.
    if (off.state == SourceMeterOutputOffResult::OutputOffUnconfirmed) {
        reportError(QStringLiteral("无法确认源表输出已关闭，已保留设备连接。请检查设备后重试断开。\n\n%1").arg(off.message));
        return;
    }
    m_driver->disconnectDevice();
    updateConnectionUi(false);
    updateIdentityDisplay();
}

QString SourceMeterForm::lostLinkLogText()
{
    return QStringLiteral("检测到源表通信中断，设备可能已被拔出");
}

QString SourceMeterForm::lostLinkBoxText()
{
    return QStringLiteral("检测到源表通信中断，设备可能已被拔出。\n\n源表输出可能仍处于开启状态，无法确认已关闭，"
                          "请人工检查源表！\n\n当前测量已无法继续，请检查设备连接，\n重新连接源表后再开始测量。");
}

void SourceMeterForm::onSourceMeterTransportLost()
{
    writeLog(2, lostLinkLogText());
    writeLog(2, QStringLiteral("源表输出可能仍处于开启状态，无法确认已关闭，请人工检查源表！"));
    // The sweep is only asked to stop, not waited for. The retry loop in releaseLostLink covers
    // the time it needs to let go.
    if (m_runner->isRunning())
        m_runner->requestStop();
    updateConnectionUi(false);
    updateIdentityDisplay();
    // The output lock and its reason are dropped together with the link.
    m_outputLocked = false;
    m_lockReason.clear();
    m_outputButton->setToolTip(QString());
    updateOutputButtonEnabled();
    // The broken link is closed once the sweep has let go of the driver, so
    // that the operator can connect again.
    releaseLostLink(LostLinkReleaseTries);
    // The operator is told once the run that held the instrument has
    // unwound (its own stop says what it did); a box now would wait inside
    // that run.
    if (!m_lostLinkBoxPending) {
        m_lostLinkBoxPending = true;
        showLostLinkBoxWhenFree();
    }
}

void SourceMeterForm::showLostLinkBoxWhenFree()
{
    if (!m_lostLinkBoxPending)
        return;
    // During shutdown or unattended runs the pending box is dropped. The warnings logged in
    // onSourceMeterTransportLost remain the only report.
    if (m_closing || ModalUi::isUnattended()) {
        m_lostLinkBoxPending = false;   // nobody to tell: the log lines stand
        return;
    }
    // Polls every LostLinkRetryMs for as long as the runner runs or a run owner is registered.
    // This chain has no try limit.
    if (m_runner->isRunning() || !sourceMeterRunOwner().isEmpty()) {
        QTimer::singleShot(LostLinkRetryMs, this, [this] { showLostLinkBoxWhenFree(); });
        return;
    }
    m_lostLinkBoxPending = false;
    // With a null parent, the box does not depend on this panel's window.
    ModalUi::custom(nullptr, QMessageBox::Critical, QStringLiteral("源表连接中断"), lostLinkBoxText(),
                    {QStringLiteral("确 定")});
}

void SourceMeterForm::releaseLostLink(int attemptsLeft)
{
    // The driver keeps the port and the ownership of a lost link until it is
    // disconnected; connect would otherwise answer "already connected".
    if (m_driver->isConnected() || !m_driver->isOwner())
        return;   // reconnected meanwhile, or already closed
    // No close is attempted while the runner is running. Each retry only counts down.
    if (!m_runner->isRunning()) {
        m_driver->disconnectDevice();   // does nothing while the I/O lock is held
        if (!m_driver->isOwner()) {
            writeLog(0, QStringLiteral("已关闭中断的源表连接，可重新连接"));
            updateConnectionUi(false);
            return;
        }
    }
    // Each retry passes one fewer attempt. Starting from 100 at 100 ms, the warning is logged
    // after about ten seconds of failed tries.
    if (attemptsLeft > 0)
        QTimer::singleShot(LostLinkRetryMs, this, [this, attemptsLeft] { releaseLostLink(attemptsLeft - 1); });
    else
        writeLog(1, QStringLiteral("中断的源表连接仍被占用，请稍后重新连接"));
}

// ------------------------------------------------------------- shutdown

SourceMeterOutputOffResult SourceMeterForm::confirmEveryChannelOff()
{
    // The panel's channel goes through confirmOutputOff, which also updates the indicator and may
    // stop a sweep. The other channel is switched to and checked directly.
    SourceMeterOutputOffResult result = confirmOutputOff();
    // Single-channel units, or a link that dropped during the first confirmation, return the first
    // result alone.
    if (!m_driver->isConnected() || !m_driver->supportsSecondChannel())
        return result;
    const QString current = m_driver->channel();
    const QString other = current.compare(QLatin1String("smub"), Qt::CaseInsensitive) == 0 ? QStringLiteral("smua")
                                                                                           : QStringLiteral("smub");
    QString error;
    // When the other channel cannot even be selected, its state is treated as unconfirmed, and the
    // selection error becomes its message.
    if (!m_driver->setChannel(other, &error)) {
        SourceMeterOutputOffResult failed;
        failed.state = SourceMeterOutputOffResult::OutputOffUnconfirmed;
        failed.message = error;
        return worse(result, failed);
    }
    // The indicator shows the panel's channel; the other one is only logged.
    const SourceMeterOutputOffResult second = confirmSourceMeterOutputOff(m_driver);
    // The driver is switched back before returning, so the panel's channel is unchanged for the
    // caller.
    m_driver->setChannel(current);
    if (second.state == SourceMeterOutputOffResult::OutputOffConfirmed)
        writeLog(0, QStringLiteral("通道 %1 输出已关闭并完成回读确认").arg(other.toUpper()));
    else
        writeLog(2, QStringLiteral("通道 %1 输出关闭状态无法确认: %2").arg(other.toUpper(), second.message));
    return worse(result, second);
}

bool SourceMeterForm::shutdownSourceMeter()
{
    // Setting m_closing first makes a connect that finishes during shutdown return early in
    // onConnectDeviceFinished, and it suppresses the lost-link box.
    m_closing = true;
    saveAllSettings();
    if (m_connectWatcher->isRunning())
        m_connectWatcher->waitForFinished();
    // The sweep gets SweepStopWaitMs (8 s) to stop. If it has not stopped by then, only a warning
    // is printed and shutdown continues.
    if (m_runner->isRunning() && !m_runner->stopWithin(SweepStopWaitMs))
        qWarning("源表 Sweep 线程未在超时内停止，强制终止以避免程序无法退出");
    m_sweepActive = false;   // ended (a sweep ended by force reports nothing)
    const SourceMeterOutputOffResult off = confirmEveryChannelOff();
    // Remembered so the destructor does not repeat the same exchanges. An unconfirmed switch-off
    // returns false with the link kept.
    m_shutdownUnconfirmed = off.state == SourceMeterOutputOffResult::OutputOffUnconfirmed;
    if (m_shutdownUnconfirmed)
        return false;
    m_driver->disconnectDevice();
    updateConnectionUi(false);
    updateIdentityDisplay();
    // A link that broke with the output possibly on leaves it unconfirmed
    // (the port is released all the same).
    if (off.linkLost) {
        writeLog(2, QStringLiteral("源表通信已中断，无法确认输出已关闭: %1").arg(off.message));
        return false;
    }
    return true;
}

SourceMeterForm::~SourceMeterForm()
{
    // The host may be half destroyed already: nothing is announced from here.
    blockSignals(true);
    saveAllSettings();
    if (m_connectWatcher->isRunning())
        m_connectWatcher->waitForFinished();
    if (m_runner->isRunning())
        m_runner->stopWithin(SweepStopWaitMs);
    // An exit that has just failed to confirm the output off is not held up
    // by the same exchanges with an instrument that does not answer.
    if (m_driver->isConnected() && !m_shutdownUnconfirmed) {
        const SourceMeterOutputOffResult off = confirmEveryChannelOff();
        qInfo("source meter output at panel destruction: state=%d %s", off.state, qPrintable(off.message));
    }
    // A lost link that is no longer connected but still owns the port is also closed here.
    if (m_driver->isConnected() || m_driver->isOwner())
        m_driver->disconnectDevice();
}

// ------------------------------------------------------------- serial dialog

void SourceMeterForm::showSerialSettingsDialog()
{
    const bool serial = usesSerialTransport();
    const bool up = linked();
    // The protocol shown follows the model checks in the order 2400, TSP, Keysight, then SCPI2450
    // by default.
    const QString protocol = isKeithley2400Model()     ? QStringLiteral("SCPI2400")
                             : isTsp2600ModelSelected() ? QStringLiteral("TSP2600")
                             : isKeysightModel()        ? QStringLiteral("SCPI_KEYSIGHT_B2900")
                                                        : QStringLiteral("SCPI2450");
    // Only a 2400 selection uses CR as the command terminator. Every other model shows LF.
    const QString commandTerm = isKeithley2400Model() ? QStringLiteral("CR (\\r)") : QStringLiteral("LF (\\n)");
    const QString readTerm = serial ? commandTerm : QStringLiteral("USB-VISA 默认（连接阶段禁用终止符读回）");

    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("SourceMeterSerialDialog"));
    dialog.setWindowTitle(QStringLiteral("源表通信设置"));
    dialog.resize(420, 280);
    auto *layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(16, 16, 16, 12);
    layout->setSpacing(12);
    auto *form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    auto value = [&dialog](const QString &text) {
        auto *l = new QLabel(text, &dialog);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        l->setWordWrap(true);
        return l;
    };
    const QString endpoint = m_endpointCombo->currentText().trimmed();
    auto *baud = new QComboBox(&dialog);
    baud->setObjectName(QStringLiteral("comboDialogBaud"));
    baud->setEditable(true);
    for (int i = 0; i < m_baudCombo->count(); ++i)
        baud->addItem(m_baudCombo->itemText(i));
    baud->setCurrentText(m_baudCombo->currentText());
    // Baud is editable only for serial links and only while disconnected. In every other case the
    // dialog is read-only.
    baud->setEnabled(serial && !up);
    baud->setToolTip(up ? QStringLiteral("断开源表后可修改波特率") : QString());
    const QString na = QStringLiteral("不适用");
    form->addRow(QStringLiteral("源表型号"), value(m_modelCombo->currentText().trimmed()));
    form->addRow(QStringLiteral("通信方式"), value(serial ? QStringLiteral("RS232") : QStringLiteral("USB-VISA")));
    form->addRow(QStringLiteral("通信协议"), value(protocol));
    form->addRow(QStringLiteral("端点"), value(endpoint.isEmpty() ? QStringLiteral("--") : endpoint));
    form->addRow(QStringLiteral("波特率"), baud);
    form->addRow(QStringLiteral("数据位"), value(serial ? QStringLiteral("8") : na));
    form->addRow(QStringLiteral("校验位"), value(serial ? QStringLiteral("None") : na));
    form->addRow(QStringLiteral("停止位"), value(serial ? QStringLiteral("1") : na));
    form->addRow(QStringLiteral("命令终止符"), value(commandTerm));
    form->addRow(QStringLiteral("读回终止符"), value(readTerm));
    layout->addLayout(form);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    layout->addWidget(buttons);
    // The lambda captures the locals by reference. This is sound because the dialog runs modally
    // inside this function and is destroyed with it.
    connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
        bool ok = true;
        if (serial && !up) {
            // Non-numeric text fails toInt, and "0" or a negative value fails the b >= 1 test. For
            // example, "abc" and "0" keep the dialog open, while "9600" closes it.
            const int b = baud->currentText().trimmed().toInt(&ok);
            ok = ok && b >= 1;
        }
        // Returning without accept() leaves the dialog open for another try.
        if (!ok) {
            ModalUi::warning(&dialog, QStringLiteral("源表通信设置"), QStringLiteral("请输入有效的波特率"));
            return;
        }
        dialog.accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString text = baud->currentText().trimmed();
    // The value is written back only if it changed and the field was editable. It is saved to the
    // last config unless settings are being loaded.
    if (serial && !up && !text.isEmpty() && text != m_baudCombo->currentText()) {
        m_baudCombo->setCurrentText(text);
        if (!m_loading)
            saveLastConfig();
    }
}
