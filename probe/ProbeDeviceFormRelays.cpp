// The probe panel's relay commands that wait for their own result, the
// manual relay controls, the EQE page's position selector and the self-test.
#include "probe/ProbeDeviceForm.h"

#include "probe/IndicatorLabel.h"
#include "probe/ProbeSelfTest.h"
#include "widgets/ModalUi.h"
#include "ui_ProbeDeviceForm.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>


// Sends relay commands to the station and waits for their own results, and builds the manual
// controls, the EQE position selector and the self-test on top. executeRelayCommand tags each
// command with a request id, pauses polling and enqueues the command. It then spins a local event
// loop until the station reports that id finished or the timeout fires. The set and read helpers
// wrap it, and confirmAllRelaysOff chains an all-off write with a read-back. Manual actions and
// the self-test acquire an arbiter owner, then either release it or mark safety unconfirmed;
// polling and applyProbePosition only enqueue, with results reaching m_confirmedStates through
// onProbeStatus.
bool parseProbePosition(const QString &text, int channelCount, ProbePosition *out)
{
    ProbePosition p;
    if (text == QStringLiteral("全关")) {
        p.command = ProbeCommand::SetAll;
        p.enable = false;
    } else if (text == QStringLiteral("全开")) {
        p.command = ProbeCommand::SetAll;
        p.enable = true;
    } else {
        // Other text must be a decimal integer from 1 up to both channelCount and 16. For example,
        // "3" with 8 channels gives SelectOne at position 2, while "9" with 8 channels or "17"
        // fails and leaves *out untouched.
        bool ok = false;
        const int n = text.toInt(&ok, 10);
        if (!ok || n < 1 || n > channelCount || n > 16)
            return false;
        p.command = ProbeCommand::SelectOne;
        p.enable = true;
        p.position = n - 1;
    }
    // A null out only validates the text.
    if (out)
        *out = p;
    return true;
}

// ---------------------------------------------------------------------------
// The waiting primitive
// ---------------------------------------------------------------------------

bool ProbeDeviceForm::executeRelayCommand(ProbeCommand &command, int timeoutMs, int *states)
{
    // No connection, no station or a non-positive timeout fails before any id is taken or the poll
    // is touched.
    if (!isProbeConnected() || !m_station || timeoutMs <= 0) {
        log(SpectrumCommon::LOG_INFO, QStringLiteral("探针台未连接，跳过继电器操作"));
        return false;
    }
    // After a wrap the counter restarts at 1, never 0, the id relayCommand leaves on enqueue-only
    // commands such as polls.
    command.requestId = m_requestCounter;
    if (++m_requestCounter == 0)
        m_requestCounter = 1;
    const quint64 id = command.requestId;

    // The outermost wait pauses the poll and resumes it; an inner one finds it stopped.
    const bool polled = m_pollTimer && m_pollTimer->isActive();
    // The interval is saved so the poll resumes at its old rate; qMax keeps it positive.
    const int pollInterval = m_pollTimer ? m_pollTimer->interval() : kPollIntervalMs;
    if (polled)
        m_pollTimer->stop();
    auto resumePoll = [this, polled, pollInterval] {
        if (polled && m_pollTimer && isProbeConnected())
            m_pollTimer->start(qMax(pollInterval, 1));
    };

    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    bool finished = false;
    bool success = false;
    // With no states requested there is nothing to read back, so a write succeeds on finished and
    // ok alone.
    bool readBack = states == nullptr;
    const auto statusConnection =
        connect(m_station, &ProbeStation::probeStatusRead, &loop, [&](qulonglong requestId, int status) {
            if (requestId == id && states) {
                *states = status;
                readBack = true;
            }
        });
    const auto finishedConnection = connect(
        m_station, &ProbeStation::probeCommandFinished, &loop,
        [&](qulonglong requestId, int, int, bool, bool ok) {
            if (requestId != id)
                return;
            finished = true;
            success = ok;
            loop.quit();
        });
    connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The timer starts before the enqueue, so the whole round trip is bounded by timeoutMs.
    timeout.start(timeoutMs);
    // A refused enqueue undoes the timer, both connections and the poll pause before returning.
    if (!m_station->enqueueProbeCommand(command)) {
        timeout.stop();
        disconnect(statusConnection);
        disconnect(finishedConnection);
        resumePoll();
        log(SpectrumCommon::LOG_ERROR, QStringLiteral("继电器命令队列已满，请求号: %1").arg(id));
        return false;
    }
    // If the finished signal was already handled during the enqueue, the loop is not entered at
    // all.
    if (!finished)
        loop.exec();
    disconnect(statusConnection);
    disconnect(finishedConnection);
    resumePoll();

    // A timeout quits the loop without setting finished, which keeps it apart from a reported
    // failure.
    if (!finished)
        log(SpectrumCommon::LOG_ERROR, QStringLiteral("继电器命令超时，请求号: %1").arg(id));
    else if (!success)
        log(SpectrumCommon::LOG_ERROR, QStringLiteral("继电器命令执行失败，请求号: %1").arg(id));
    else if (!readBack)
        log(SpectrumCommon::LOG_ERROR, QStringLiteral("继电器状态回读缺失，请求号: %1").arg(id));
    return finished && success && readBack;
}

// requestId 0 marks an unassigned command; executeRelayCommand overwrites it, while enqueue-only
// callers send it as 0.
ProbeCommand ProbeDeviceForm::relayCommand(int code, bool enable, int position) const
{
    ProbeCommand c;
    c.command = code;
    c.deviceId = deviceId();
    c.enable = enable;
    c.position = position;
    c.requestId = 0;
    return c;
}

bool ProbeDeviceForm::setAllRelays(bool on, int timeoutMs)
{
    ProbeCommand c = relayCommand(ProbeCommand::SetAll, on);
    return executeRelayCommand(c, timeoutMs, nullptr);
}

bool ProbeDeviceForm::setAllRelaysOff(int timeoutMs)
{
    return setAllRelays(false, timeoutMs);
}

bool ProbeDeviceForm::validChannel(int channel)
{
    // The upper bound is the smaller of m_channelCount and 16, matching the 16 status bits kept by
    // onProbeStatus.
    if (channel >= 1 && channel <= m_channelCount && channel <= 16)
        return true;
    log(SpectrumCommon::LOG_WARN, QStringLiteral("继电器编号无效: %1").arg(channel));
    return false;
}

bool ProbeDeviceForm::setRelay(int channel, bool on, int timeoutMs)
{
    if (!validChannel(channel))
        return false;
    // Channels are 1-based and positions 0-based, so channel 1 is position 0.
    ProbeCommand c = relayCommand(ProbeCommand::SetOne, on, channel - 1);
    return executeRelayCommand(c, timeoutMs, nullptr);
}

bool ProbeDeviceForm::selectSingleRelay(int channel, int timeoutMs)
{
    if (!validChannel(channel))
        return false;
    ProbeCommand c = relayCommand(ProbeCommand::SelectOne, true, channel - 1);
    return executeRelayCommand(c, timeoutMs, nullptr);
}

bool ProbeDeviceForm::readRelayStates(int *states, int timeoutMs)
{
    if (!states) {
        log(SpectrumCommon::LOG_WARN, QStringLiteral("继电器状态接收地址无效"));
        return false;
    }
    ProbeCommand c = relayCommand(ProbeCommand::ReadStates);
    return executeRelayCommand(c, timeoutMs, states);
}

bool ProbeDeviceForm::confirmAllRelaysOff()
{
    // The -1 start has every bit set, so no read leaves the result unconfirmed. The read runs only
    // after the write succeeds, and bits outside relayMask are ignored.
    int states = -1;
    return setAllRelays(false, kRelayWaitMs) && readRelayStates(&states, kRelayWaitMs)
           && (states & relayMask()) == 0;
}

bool ProbeDeviceForm::applyProbePosition(const QString &text)
{
    if (!isProbeConnected() || !m_station)
        return false;
    // Any owner, SafetyUnconfirmed included, blocks a position change.
    if (m_arbiter.owner() != ProbeControlOwner::Idle) {
        log(SpectrumCommon::LOG_WARN, QStringLiteral("探针台正在执行其他控制任务，已忽略探针位置: %1").arg(text));
        return false;
    }
    ProbePosition p;
    if (!parseProbePosition(text, m_channelCount, &p)) {
        log(SpectrumCommon::LOG_WARN, QStringLiteral("探针位置无效，已忽略: %1").arg(text));
        return false;
    }
    // Only enqueued, not waited for: true means queued, not switched.
    return m_station->enqueueProbeCommand(relayCommand(p.command, p.enable, p.position));
}

// ---------------------------------------------------------------------------
// Poll
// ---------------------------------------------------------------------------

void ProbeDeviceForm::onProbeStatusTimeout()
{
    if (!isProbeConnected() || !m_station)
        return;
    m_station->enqueueProbeCommand(relayCommand(ProbeCommand::ReadStates));   // a full queue skips this poll
}

void ProbeDeviceForm::onProbeStatus(int status)
{
    // Only the low 16 bits are kept; this is the last confirmed state that failed manual actions
    // fall back to.
    m_confirmedStates = status & 0xFFFF;
    showRelayStates(m_confirmedStates);
}

// ---------------------------------------------------------------------------
// Manual control
// ---------------------------------------------------------------------------

void ProbeDeviceForm::switchAllRelaysManually(bool on)
{
    // The last confirmed state is redrawn before anything is sent.
    showRelayStates(m_confirmedStates);
    if (!acquireProbeControl(ProbeControlOwner::Manual)) {
        showRelayError(QStringLiteral("探针台正在执行其他控制任务"));
        return;
    }
    // Switching on expects every relayMask bit set, switching off expects none.
    const int expected = on ? relayMask() : 0;
    int states = -1;
    if (setAllRelays(on, kRelayWaitMs) && readRelayStates(&states, kRelayWaitMs)
        && (states & relayMask()) == expected) {
        m_confirmedStates = expected;
        showRelayStates(expected);
        showRelayError(QString());
        releaseProbeControl(ProbeControlOwner::Manual);
        return;
    }
    // A failed all-on is answered by a confirmed all-off. If that also fails, or it was an all-off
    // that failed, Manual is not released and the owner becomes SafetyUnconfirmed.
    if (on && confirmAllRelaysOff()) {
        clearConfirmedStates();
        showRelayError(QStringLiteral("全部接通未确认，已执行并确认全部断开"));
        releaseProbeControl(ProbeControlOwner::Manual);
        return;
    }
    markProbeSafetyUnconfirmed();
    showRelayStates(m_confirmedStates);
    showRelayError(QStringLiteral("继电器安全状态无法确认，请检查连接后重新连接探针台"));
}

void ProbeDeviceForm::switchRelayManually(int channel, bool on)
{
    showRelayStates(m_confirmedStates);
    if (!acquireProbeControl(ProbeControlOwner::Manual)) {
        showRelayError(QStringLiteral("探针台正在执行其他控制任务"));
        return;
    }
    int states = -1;
    if (setRelay(channel, on, kRelayWaitMs) && readRelayStates(&states, kRelayWaitMs)
        && (((states >> (channel - 1)) & 1) != 0) == on) {
        m_confirmedStates = states & 0xFFFF;
        showRelayStates(m_confirmedStates);
        showRelayError(QString());
    } else {
        showRelayStates(m_confirmedStates);
        showRelayError(QStringLiteral("继电器 %1 状态未确认，已恢复最后一次确认显示").arg(channel));
    }
    // Manual is released after either outcome, because a failed single relay does not mark safety
    // unconfirmed.
    releaseProbeControl(ProbeControlOwner::Manual);
}

// ---------------------------------------------------------------------------
// Self-test
// ---------------------------------------------------------------------------

void ProbeDeviceForm::startSelfTest(bool sourceOutputSwitchedOff)
{
    const QString title = QStringLiteral("探针台自检");
    // The self-test runs only with 8 or 16 channels.
    if (m_channelCount != 8 && m_channelCount != 16) {
        showRelayError(QStringLiteral("自检仅支持 8/16 通道探针台"));
        ModalUi::warning(this, title, QStringLiteral("当前控制器通道配置无效，无法执行自检。"));
        return;
    }
    if (!isProbeConnected()) {
        showRelayError(QStringLiteral("探针台未连接，无法执行自检"));
        ModalUi::warning(this, title, QStringLiteral("请先连接探针台。"));
        return;
    }
    if (!acquireProbeControl(ProbeControlOwner::SelfTest)) {
        showRelayError(QStringLiteral("探针台正在执行其他控制任务"));
        return;
    }
    // runSelfTest itself releases SelfTest, and only when the final all-off is confirmed.
    runSelfTest(sourceOutputSwitchedOff);
}

void ProbeDeviceForm::runSelfTest(bool sourceOutputSwitchedOff)
{
    showRelayError(QString());
    resetLamps();

    ProbeSelfTestHooks hooks;
    hooks.isConnected = [this] { return isProbeConnected(); };
    hooks.allOff = [this] { return setAllRelays(false, kRelayWaitMs); };
    hooks.setChannel = [this](int channel, bool on) { return setRelay(channel, on, kRelayWaitMs); };
    hooks.readStatus = [this](int *states) { return readRelayStates(states, kRelayWaitMs); };
    // The wait spins a nested event loop for probeSelfTestSettleMs(ms), so the station's signals
    // keep arriving.
    hooks.sleepMs = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(probeSelfTestSettleMs(ms), &loop, &QEventLoop::quit);
        loop.exec();
    };
    // Out-of-range channels are ignored. User input is excluded from processEvents, so lamps
    // repaint without clicks starting other actions mid-test.
    hooks.progress = [this](int channel, ProbeSelfTestChannelState state) {
        if (channel < 1 || channel > m_channelCount)
            return;
        int lamp = 0;
        switch (state) {
        case ProbeSelfTestChannelState::Testing: lamp = 2; break;
        case ProbeSelfTestChannelState::Passed: lamp = 3; break;
        case ProbeSelfTestChannelState::Failed: lamp = 4; break;
        case ProbeSelfTestChannelState::NotExecuted: lamp = 5; break;
        default: lamp = 0; break;
        }
        m_lamps[channel - 1]->setIndicatorState(lamp);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };

    const ProbeSelfTestResult result = runProbeSelfTest(m_channelCount, hooks);
    // finalAllOff alone decides whether control is released or safety is marked unconfirmed.
    if (result.finalAllOff) {
        clearConfirmedStates();
        releaseProbeControl(ProbeControlOwner::SelfTest);
    } else {
        markProbeSafetyUnconfirmed();
        showRelayError(QStringLiteral("自检结束后无法确认全部继电器已断开"));
    }

    const ProbeSelfTestReport report = probeSelfTestReport(result, sourceOutputSwitchedOff);
    ModalUi::Request box;
    // Any icon other than Critical or Warning is shown as Information.
    box.kind = report.icon == QMessageBox::Critical  ? ModalUi::Kind::Critical
               : report.icon == QMessageBox::Warning ? ModalUi::Kind::Warning
                                                     : ModalUi::Kind::Information;
    box.parent = this;
    box.title = report.title;
    box.text = report.text;
    box.informativeText = report.informativeText;
    box.buttons = QMessageBox::Ok;
    ModalUi::exec(box);
}
