#include "mainwindow/AcquisitionController.h"

#include "mainwindow/PageAnswerBarrier.h"
#include "spectrometer/DeviceProfileStore.h"
#include "spectrometer/SpectrumDeviceManage.h"

#include <QDateTime>
#include <QTimer>
#include <QtDebug>

#include <algorithm>

using namespace AcquisitionRules;

namespace {

const QString kSystem = QStringLiteral("系统");

QByteArray nowText()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")).toUtf8();
}

} // namespace

AcquisitionController::AcquisitionController(AcquisitionHost &host, const AcquisitionTimeouts &timeouts,
                                             QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_timeouts(timeouts)
    , m_watchdog(new QTimer(this))
    , m_pageBarrier(new PageAnswerBarrier(this))
{
    connect(m_pageBarrier, &PageAnswerBarrier::timedOut, this, &AcquisitionController::onPageAnswerTimedOut);
    // The watchdog ticks for the life of the window; a tick does nothing
    // while no frame is awaited.
    m_watchdog->setInterval(m_timeouts.watchdogTickMs);
    connect(m_watchdog, &QTimer::timeout, this, &AcquisitionController::onWatchdogTick);
    m_watchdog->start();
}

AcquisitionController::~AcquisitionController() = default;

void AcquisitionController::setDemoTiming(double integrationMs, int averaging)
{
    m_windowIntegrationTimeMs = integrationMs;
    m_windowAveraging = averaging;
}

int AcquisitionController::captureFrameWaitMs(const SpectrumCommon::device_info *active) const
{
    // The capture's own minimum, or longer for a frame that takes longer
    // (long integration times, high averaging), as long as the watchdog
    // would give it.
    return frameTimeoutMs(active ? active->averaging : 1, active ? active->integration_time : 0.0,
                          m_timeouts.captureWaitMinimumMs, m_timeouts.frameMarginMs);
}

int AcquisitionController::watchdogTimeoutMs() const
{
    return spectrumWatchdogTimeoutMs(m_host.deviceMap(), m_timeouts);
}

SpectrumCommon::device_info *AcquisitionController::activeDeviceInfo() const
{
    QMap<QString, DeviceEntry> &devices = m_host.deviceMap();
    for (auto it = devices.begin(); it != devices.end(); ++it) {
        if (it->info.activated)
            return &it->info;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Controls
// ---------------------------------------------------------------------------

void AcquisitionController::enterIdleState()
{
    m_measureStatus = SpectrumCommon::MS_IDLE;
    m_host.refreshQuickSettingsBar();
    m_host.showMeasureLook(AcquisitionHost::MeasureLook::Idle);
    m_host.lockMeasureButtonsForAcquisition(false);
    m_host.setAcquisitionMenuEnabled(true);
}

void AcquisitionController::resetMeasureCount()
{
    auto it = m_host.deviceMap().find(m_host.currentSerial());
    if (it == m_host.deviceMap().end())
        return;
    it->measureCount = 0;
    m_measureCounter = 0;
    m_host.refreshQuickSettingsBar();
}

void AcquisitionController::updateMeasureCount(SpectrumCommon::MEASURE_MODE mode)
{
    auto it = m_host.deviceMap().find(m_host.currentSerial());
    if (it == m_host.deviceMap().end())
        return;
    if (mode == SpectrumCommon::MM_SINGLE)
        it->measureCount = 1;
    else if (mode == SpectrumCommon::MM_CONTINUE)
        it->measureCount += 1;
    else
        return;
    m_measureCounter = it->measureCount;
    m_host.refreshMeasureCount();
}

bool AcquisitionController::hasActiveSpectrometer() const
{
    return m_manager && !m_manager->activeSerialNumber().isEmpty();
}

// ---------------------------------------------------------------------------
// The measure buttons
// ---------------------------------------------------------------------------

void AcquisitionController::onMeasureButton()
{
    if (!hasActiveSpectrometer()) {
        toggleDemoRefresh();
        return;
    }

    if (m_measureStatus == SpectrumCommon::MS_IDLE) {
        switch (m_selectedMode) {
        case SpectrumCommon::MM_SINGLE:
            qDebug("[%s] ***空闲状态,进行单次测量...", nowText().constData());
            m_selectedMode = SpectrumCommon::MM_SINGLE;
            m_measureStatus = SpectrumCommon::MS_RUNNING;
            resetMeasureCount();
            m_host.refreshQuickSettingsBar();
            m_host.showMeasureLook(AcquisitionHost::MeasureLook::SingleShot);
            m_host.setAcquisitionMenuEnabled(false);
            requestFrame(SpectrumCommon::MM_SINGLE);
            return;
        case SpectrumCommon::MM_CONTINUE:
            m_selectedMode = SpectrumCommon::MM_CONTINUE;
            m_measureStatus = SpectrumCommon::MS_RUNNING;
            resetMeasureCount();
            m_host.refreshQuickSettingsBar();
            m_host.showMeasureLook(AcquisitionHost::MeasureLook::Running);
            m_host.setAcquisitionMenuEnabled(false);
            requestFrame(SpectrumCommon::MM_CONTINUE);
            return;
        case SpectrumCommon::MM_STOP:
            qDebug("[%s] ***空闲状态,继续进行连续测量...", nowText().constData());
            m_measureStatus = SpectrumCommon::MS_RUNNING;
            resetMeasureCount();
            m_host.refreshQuickSettingsBar();
            m_host.showMeasureLook(AcquisitionHost::MeasureLook::Running);
            m_host.setAcquisitionMenuEnabled(false);
            requestFrame(SpectrumCommon::MM_STOP);
            return;
        default:
            return;
        }
    }

    switch (m_selectedMode) {
    case SpectrumCommon::MM_SINGLE:
        qDebug("[%s] ***正在测量,等待单次测量完成...", nowText().constData());
        return;
    case SpectrumCommon::MM_CONTINUE:
        // The run ends after the frame in flight. A second press before then
        // adds nothing: a stop left in the cache would end the next run after
        // its first frame.
        if (SpectrumCommon::device_info *active = activeDeviceInfo()) {
            if (!hasStopPacket(m_commandPackets))
                m_commandPackets.append(CommandPacket::stop(active->serial_number));
        }
        return;
    case SpectrumCommon::MM_STOP:
        qDebug("[%s] ***正在测量,停止测量...", nowText().constData());
        return;
    default:
        return;
    }
}

void AcquisitionController::onSingleButton()
{
    if (!hasActiveSpectrometer()) {
        // Demo spectra only without a spectrometer: the page of one that
        // went offline never shows them as if it still measured.
        if (!m_host.demoPageShown()) {
            m_host.runtimeLog(SpectrumCommon::LOG_INFO, kSystem, QStringLiteral("无设备连接"));
            return;
        }
        m_host.showDemoFrame();
        auto it = m_host.deviceMap().find(m_host.currentSerial());
        if (it != m_host.deviceMap().end()) {
            it->measureCount = 1;
            m_measureCounter = 1;
            m_host.refreshQuickSettingsBar();
        }
        return;
    }

    if (m_measureStatus == SpectrumCommon::MS_IDLE) {
        m_host.checkSingleMode();
        m_host.lockMeasureButtonsForAcquisition(true);
        m_selectedMode = SpectrumCommon::MM_SINGLE;
        m_measureStatus = SpectrumCommon::MS_RUNNING;
        auto it = m_host.deviceMap().find(m_host.currentSerial());
        if (it != m_host.deviceMap().end()) {
            it->measureCount = 0;
            m_measureCounter = 0;
        }
        m_host.refreshQuickSettingsBar();
        requestFrame(SpectrumCommon::MM_SINGLE);
        return;
    }
    if (m_selectedMode == SpectrumCommon::MM_CONTINUE) {
        // One more frame carrying "stop"; the run ends once it is processed.
        m_host.checkSingleMode();
        m_selectedMode = SpectrumCommon::MM_SINGLE;
        requestFrame(SpectrumCommon::MM_STOP);
    }
}

void AcquisitionController::toggleDemoRefresh()
{
    // Demo spectra only without a spectrometer (see the single button).
    if (!m_host.demoPageShown()) {
        m_host.runtimeLog(SpectrumCommon::LOG_INFO, kSystem, QStringLiteral("无设备连接"));
        return;
    }
    if (m_host.demoRefreshActive()) {
        m_host.stopDemoRefresh();
        m_measureStatus = SpectrumCommon::MS_IDLE;
        m_host.showMeasureLook(AcquisitionHost::MeasureLook::Idle);
        qInfo().noquote() << QStringLiteral("[DEMO_MODE] 模拟光谱连续刷新已停止");
    } else {
        m_selectedMode = SpectrumCommon::MM_CONTINUE;
        m_measureStatus = SpectrumCommon::MS_RUNNING;
        m_host.showMeasureLook(AcquisitionHost::MeasureLook::DemoRunning);
        pushAcquisitionTiming();
        m_host.startDemoRefresh();
        qInfo().noquote() << QStringLiteral("[DEMO_MODE] 模拟光谱连续刷新已开始 interval=%1ms")
                                 .arg(static_cast<int>(m_windowAveraging * m_windowIntegrationTimeMs));
    }
    m_host.refreshQuickSettingsBar();
}

void AcquisitionController::pushAcquisitionTiming()
{
    m_host.applyDemoTiming(m_windowIntegrationTimeMs, static_cast<int>(m_windowAveraging * m_windowIntegrationTimeMs));
}

// ---------------------------------------------------------------------------
// Requests and frames
// ---------------------------------------------------------------------------

void AcquisitionController::requestFrame(SpectrumCommon::MEASURE_MODE mode)
{
    emit measureModeChanged(mode);
    onMeasureModeChanged(mode);
    // Captures and pages ask for frames too; a single measurement ends
    // with this one.
    m_runRequestId = m_lastRequestId;
}

void AcquisitionController::onMeasureModeChanged(SpectrumCommon::MEASURE_MODE mode)
{
    const quint64 id = requestSpectrumAcquisition(mode);
    if (id != 0 || m_measureStatus != SpectrumCommon::MS_RUNNING)
        return;
    // Nothing was requested (no active device, or the manager stopped or
    // does not know it): no frame will ever end this run, so it ends now.
    qWarning().noquote() << QStringLiteral("[ACQUISITION] request returned id 0 mode=%1").arg(int(mode));
    enterIdleState();
    m_host.runtimeLog(SpectrumCommon::LOG_WARN, kSystem, QStringLiteral("光谱采集请求未被受理,测量已停止"));
}

quint64 AcquisitionController::requestSpectrumAcquisition(SpectrumCommon::MEASURE_MODE mode)
{
    quint64 id = 0;
    const QMap<QString, DeviceEntry> &devices = m_host.deviceMap();
    for (auto it = devices.cbegin(); it != devices.cend() && m_manager; ++it) {
        if (it->info.activated)
            id = m_manager->requestSpectrum(it.key(), mode);
    }
    m_lastRequestId = id;
    if (m_lastRequestId != 0)
        m_lastRequestTime = QDateTime::currentMSecsSinceEpoch();
    return m_lastRequestId;
}

void AcquisitionController::onSpectrumDataChanged(const SpectrumCommon::device_info &info)
{
    const QString &current = m_host.currentSerial();
    if (info.serial_number != current)
        return;
    // A late frame of an earlier request (a capture's, or one still out when
    // a run stopped) does not answer the request now out: that one is still
    // being read and its time-out still runs.
    if (info.request_id >= m_lastRequestId)
        m_lastRequestTime = 0;
    if (m_identicalFrames.feed(info.spectrum_data)) {
        handleSpectrometerOffline(info.serial_number, true);
        return;
    }
    DeviceEntry &entry = m_host.deviceMap()[current];
    entry.info.spectrum_data = info.spectrum_data;
    entry.info.measure_mode = info.measure_mode;
    entry.info.request_id = info.request_id;
    entry.info.request_time = info.request_time;
    entry.info.acquire_start_time = info.acquire_start_time;
    entry.info.acquire_end_time = info.acquire_end_time;
    entry.info.process_time = info.process_time;
    emit reqDataProcess(entry.info);
}

void AcquisitionController::onSpectrumDataError(const QString &serial)
{
    m_lastRequestTime = 0;
    const auto it = m_host.deviceMap().constFind(serial);
    handleSpectrometerOffline(serial, it != m_host.deviceMap().constEnd() && it->connected);
}

void AcquisitionController::onWatchdogTick()
{
    if (m_lastRequestTime <= 0)
        return;
    const int timeout = watchdogTimeoutMs();
    if (!spectrumWatchdogExpired(QDateTime::currentMSecsSinceEpoch(), m_lastRequestTime, timeout))
        return;
    m_lastRequestTime = 0;
    qWarning().noquote() << QStringLiteral("[ACQUISITION] watchdog: no frame within %1 ms").arg(timeout);
    handleSpectrometerOffline(m_host.currentSerial(), true);
}

void AcquisitionController::onRetDataprocess(const SpectrumCommon::device_info &info)
{
    const QStringList pages = m_host.pageMap().keys();
    if (pages.isEmpty()) {
        // No page to wait for: the frame is done as soon as it is handed on.
        emit updateData(info);
        const auto mode = info.measure_mode;
        const quint64 id = info.request_id;
        QTimer::singleShot(0, this, [this, mode, id] { continueAfterFrame(mode, id); });
        return;
    }
    m_pageBarrier->frameSent(pages, pageAnswerTimeoutMs(watchdogTimeoutMs(), m_timeouts.pageAnswerMinimumMs),
                             int(info.measure_mode), info.request_id);
    emit updateData(info);
}

// ---------------------------------------------------------------------------
// After every frame
// ---------------------------------------------------------------------------

void AcquisitionController::syncPageAnswerFlags()
{
    QMap<QString, PageEntry> &pages = m_host.pageMap();
    for (auto it = pages.begin(); it != pages.end(); ++it)
        it->processed = m_pageBarrier->framesOut() > 0 && m_pageBarrier->hasAnswered(it.key());
}

void AcquisitionController::onDataProcessed(const QString &title, SpectrumCommon::MEASURE_MODE mode)
{
    const PageAnswerBarrier::Answer answer = m_pageBarrier->answer(title, m_host.pageMap().keys());
    syncPageAnswerFlags();
    if (answer != PageAnswerBarrier::Answer::Complete)
        return;
    continueAfterFrame(mode, m_pageBarrier->completedRequestId());
}

void AcquisitionController::onPageAnswerTimedOut(const QStringList &silentPages, int mode, quint64 requestId)
{
    syncPageAnswerFlags();
    const int timeout = pageAnswerTimeoutMs(watchdogTimeoutMs(), m_timeouts.pageAnswerMinimumMs);
    for (const QString &page : silentPages) {
        qWarning().noquote() << QStringLiteral("[ACQUISITION] page %1 did not answer within %2 ms").arg(page).arg(timeout);
        m_host.runtimeLog(SpectrumCommon::LOG_WARN, kSystem,
                          QStringLiteral("页面\"%1\"在%2ms内未响应数据更新,已跳过该页面继续采集").arg(page).arg(timeout));
    }
    continueAfterFrame(static_cast<SpectrumCommon::MEASURE_MODE>(mode), requestId);
}

bool AcquisitionController::isFrameOfAnotherRequest(SpectrumCommon::MEASURE_MODE mode, quint64 requestId) const
{
    // A continuous run asks only for continuous frames (and one carrying
    // "stop" from the single button, which also leaves continuous mode). A
    // single-shot frame finished during it was asked for by someone else: a
    // dark or white-reference capture, or a page, before or while the run
    // began. A single measurement ends only with the frame it asked for:
    // a capture's frame still on its way when the button was pressed holds
    // the light of before, and must not end the measurement while its own
    // frame is still being taken.
    if (mode != SpectrumCommon::MM_SINGLE || m_measureStatus != SpectrumCommon::MS_RUNNING)
        return false;
    if (m_selectedMode == SpectrumCommon::MM_CONTINUE)
        return true;
    return requestId != 0 && m_runRequestId != 0 && requestId != m_runRequestId;
}

void AcquisitionController::continueAfterFrame(SpectrumCommon::MEASURE_MODE mode, quint64 requestId)
{
    // Another requester's frame during a run: nothing to apply, count or
    // end; the run goes on with its own frames.
    if (isFrameOfAnotherRequest(mode, requestId))
        return;

    // Queued settings first, one at a time and spaced apart; a stop ends the
    // run right here.
    FunctionCommandPacketTarget target;
    target.hasDeviceFn = [this](const QString &serial) { return m_host.deviceMap().contains(serial); };
    target.integrationTimeFn = [this](const QString &serial, double ms) { applyIntegrationTime(serial, ms, false); };
    target.averagingFn = [this](const QString &serial, int count) { applyAveraging(serial, count, false); };
    target.stopFn = [this] {
        if (m_measureStatus == SpectrumCommon::MS_RUNNING)
            enterIdleState();
    };
    switch (applyNextCommandPacket(m_commandPackets, target)) {
    case CommandPacketStep::Stopped:
        return;
    case CommandPacketStep::Applied:
    case CommandPacketStep::Dropped:
        QTimer::singleShot(m_timeouts.commandPacketSpacingMs, Qt::PreciseTimer, this,
                           [this, mode, requestId] { continueAfterFrame(mode, requestId); });
        return;
    case CommandPacketStep::Empty:
        break;
    }

    // The count is tested before this frame is counted.
    if (maximumCountReached(m_maxMeasureCount, m_measureCounter)) {
        m_host.runtimeLog(SpectrumCommon::LOG_INFO, kSystem, QStringLiteral("达到最大测量次数后停止"));
        finishAcquisitionCycle(SpectrumCommon::MM_STOP, requestId);
        return;
    }
    QTimer::singleShot(std::max(m_cycleIntervalMs, 0), Qt::PreciseTimer, this,
                       [this, mode, requestId] { finishAcquisitionCycle(mode, requestId); });
}

void AcquisitionController::finishAcquisitionCycle(SpectrumCommon::MEASURE_MODE mode, quint64 requestId)
{
    // Its cycle wait began before the run did (see above).
    if (isFrameOfAnotherRequest(mode, requestId))
        return;
    updateMeasureCount(mode);
    if (m_measureStatus == SpectrumCommon::MS_IDLE)
        return;
    switch (mode) {
    case SpectrumCommon::MM_CONTINUE:
        requestFrame(SpectrumCommon::MM_CONTINUE);
        return;
    case SpectrumCommon::MM_SINGLE:
    case SpectrumCommon::MM_STOP:
        enterIdleState();
        return;
    default:
        return;
    }
}

void AcquisitionController::handleSpectrometerOffline(const QString &serial, bool showBox)
{
    m_host.runtimeLog(SpectrumCommon::LOG_INFO, kSystem, QStringLiteral("[%1]设备已离线").arg(serial));
    auto it = m_host.deviceMap().find(serial);
    if (it != m_host.deviceMap().end()) {
        it->connected = false;
        it->info.activated = false;
    }
    if (serial == m_host.currentSerial()) {
        m_host.currentSerial().clear();
        m_host.showNoSpectrometer();
    }
    if (m_manager)
        m_manager->deactivateDevice(serial);
    if (m_measureStatus == SpectrumCommon::MS_RUNNING) {
        m_measureStatus = SpectrumCommon::MS_IDLE;
        m_host.showMeasureLook(AcquisitionHost::MeasureLook::Idle);
        // The measurement ends here, and its lock with it; the controls go
        // grey for the lost device all the same.
        m_host.lockMeasureButtonsForAcquisition(false);
        m_host.disableControlsForLostDevice();
        emit deviceStatusChanged(serial);
    }
    if (showBox) {
        m_host.showNotice(true, QStringLiteral("光谱仪连接中断"),
                          QStringLiteral("检测到光谱仪通信中断，设备可能已被拔出！\n\n当前测量已停止。请检查光谱仪连接，\n"
                                         "重新连接设备后再开始测量；如无法恢复，请重启软件。"));
    }
}

void AcquisitionController::stopAll()
{
    // Whoever follows the mode learns of the stop, but the device is asked
    // for nothing more: a stop never starts an exposure, and a frame still
    // in flight is the last one (it is shown when it arrives).
    emit measureModeChanged(SpectrumCommon::MM_STOP);
    m_commandPackets.clear();
    m_selectedMode = SpectrumCommon::MM_STOP;
    m_measureStatus = SpectrumCommon::MS_IDLE;
    // A single measurement's frame still out ends, when it comes, at the
    // idle loop with nothing but its count: the lock it took goes now, or
    // nothing would ever give it back. A run that holds the buttons keeps
    // them locked.
    m_host.lockMeasureButtonsForAcquisition(false);
    m_host.refreshQuickSettingsBar();
}

// ---------------------------------------------------------------------------
// Loop settings
// ---------------------------------------------------------------------------

void AcquisitionController::setCycleInterval(int ms)
{
    if (ms == m_cycleIntervalMs)
        return;
    qDebug("连续采集时间间隔改变:%d", ms);
    m_cycleIntervalMs = ms;
}

void AcquisitionController::setMaximumCount(int count)
{
    if (count == m_maxMeasureCount)
        return;
    qDebug("连续采集最大次数:%d", count);
    m_maxMeasureCount = count;
}

// ---------------------------------------------------------------------------
// Acquisition parameters
// ---------------------------------------------------------------------------

void AcquisitionController::onIntegrationTimeChanged(const QString &serial, double t)
{
    qDebug("<%s>,积分时间改变:%0.2fms", qUtf8Printable(serial), t);
    auto it = m_host.deviceMap().find(serial);
    if (it == m_host.deviceMap().end()) {
        m_windowIntegrationTimeMs = demoIntegrationTimeMs(t);
        pushAcquisitionTiming();
        m_host.refreshQuickSettingsBar();   // shows the time used, which may not be the one picked
        return;
    }
    // While measuring, the value the device will have once the queued
    // changes are applied: going back to the value in force after another
    // one was queued must be queued too.
    const CommandPacket *queued = m_measureStatus == SpectrumCommon::MS_RUNNING
        ? lastPacketOf(m_commandPackets, serial, CommandPacket::CP_INTEGRATION_TIME)
        : nullptr;
    if (sameIntegrationTime(t, queued ? queued->value : it->info.integration_time))
        return;
    const double minimum = it->info.min_integration_time;
    if (belowMinimumIntegrationTime(t, minimum)) {
        qWarning("[%s] 积分时间 %0.3fms 低于最短值 %0.3fms，已拒绝", qUtf8Printable(serial), t, minimum);
        m_host.showNotice(false, QStringLiteral("积分时间过小"), integrationTooSmallText(serial, minimum, t));
        m_host.refreshQuickSettingsBar();
        return;
    }
    if (m_measureStatus == SpectrumCommon::MS_RUNNING) {
        qDebug("运行中,暂存到命令包缓存");
        m_commandPackets.append(CommandPacket::integrationTime(serial, t));
        return;
    }
    qDebug("更新积分时间");
    // The operator's latest choice replaces one still queued from a run.
    removePacketsOf(m_commandPackets, serial, CommandPacket::CP_INTEGRATION_TIME);
    applyIntegrationTime(serial, t, true);
}

void AcquisitionController::onAveragingTimeChanged(const QString &serial, int n)
{
    qDebug("[%s] <%s>,平均次数改变:%d", nowText().constData(), qUtf8Printable(serial), n);
    auto it = m_host.deviceMap().find(serial);
    if (it == m_host.deviceMap().end()) {
        m_windowAveraging = demoAveraging(n);
        pushAcquisitionTiming();
        m_host.refreshQuickSettingsBar();
        return;
    }
    const CommandPacket *queued = m_measureStatus == SpectrumCommon::MS_RUNNING
        ? lastPacketOf(m_commandPackets, serial, CommandPacket::CP_AVERAGING)
        : nullptr;
    if (n == (queued ? queued->count : it->info.averaging))
        return;
    if (m_measureStatus == SpectrumCommon::MS_RUNNING) {
        qDebug("运行中,暂存到命令包缓存");
        m_commandPackets.append(CommandPacket::averaging(serial, n));
        return;
    }
    qDebug("更新平均次数");
    removePacketsOf(m_commandPackets, serial, CommandPacket::CP_AVERAGING);
    applyAveraging(serial, n, true);
}

void AcquisitionController::onSmoothingTimeChanged(const QString &serial, int count)
{
    auto it = m_host.deviceMap().find(serial);
    if (it == m_host.deviceMap().end() || count == it->info.smoothing)
        return;
    qDebug("<%s>***平滑次数改变***:%d", qUtf8Printable(serial), count);
    m_host.saveExperimentSetting(QStringLiteral("Smoothing"), QString::number(count));
    recordSmoothing(*it, count, QDateTime::currentDateTimeUtc());
    invalidateReference(*it, true);
    if (serial == m_host.currentSerial())
        writeCurrentProfile(*it);
    m_host.refreshQuickSettingsBar();
}

void AcquisitionController::writeCurrentProfile(const DeviceEntry &entry)
{
    m_host.currentProfile() = entry.profile;
    if (DeviceProfileStore *store = m_host.profileStore())
        store->writeDeviceProfile(m_host.currentProfile(), nullptr);
}

bool AcquisitionController::applyIntegrationTime(const QString &serial, double ms, bool direct)
{
    auto it = m_host.deviceMap().find(serial);
    if (it == m_host.deviceMap().end() || !m_manager)
        return false;
    const bool darkValid = darkStillValid(*it);
    const double previous = it->info.integration_time;
    QString error;
    if (!m_manager->setDeviceIntegrationTime(serial, ms, &error)) {
        reportParameterRefusal(serial, integrationRefusedText(serial, ms, previous, error));
        return false;
    }
    m_host.saveExperimentSetting(QStringLiteral("IntegrationTime"), QString::number(ms, 'g', 6));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    recordIntegrationTime(*it, ms, direct, now);
    invalidateWhiteReference(*it, serial, direct, now);
    emit integrationTimeChanged(serial, ms);
    m_host.refreshQuickSettingsBar();
    if (darkValid)
        m_host.showToast(QStringLiteral("暗背景提示"), darkStillInUseToastText(ms), 10000, true);
    return true;
}

bool AcquisitionController::applyAveraging(const QString &serial, int count, bool direct)
{
    auto it = m_host.deviceMap().find(serial);
    if (it == m_host.deviceMap().end() || !m_manager)
        return false;
    const int previous = it->info.averaging;
    QString error;
    if (!m_manager->setDeviceAveraging(serial, count, &error)) {
        reportParameterRefusal(serial, averagingRefusedText(serial, count, previous, error));
        return false;
    }
    m_host.saveExperimentSetting(QStringLiteral("Averaging"), QString::number(count));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    recordAveraging(*it, count, direct, now);
    invalidateWhiteReference(*it, serial, direct, now);
    emit averagingTimeChanged(serial, count);
    m_host.refreshQuickSettingsBar();
    return true;
}

void AcquisitionController::invalidateWhiteReference(DeviceEntry &entry, const QString &serial, bool direct,
                                                     const QDateTime &nowUtc)
{
    // The white reference was taken with the old setting: it goes, and on
    // either path the profile stops claiming it, so the stored flag says what
    // the device really has (the file stays on disk). A change applied at once
    // has recorded its value in the profile and writes it with the flag; one
    // applied from the cache leaves the profile's settings alone and writes
    // it only when the flag changed.
    const bool current = serial == m_host.currentSerial();
    const bool claimed = entry.profile.hasReference || (current && m_host.currentProfile().hasReference);
    invalidateReference(entry, true);
    if (!direct) {
        if (!claimed)
            return;
        entry.profile.updatedAtUtc = nowUtc;
    }
    if (current)
        writeCurrentProfile(entry);
}

void AcquisitionController::reportParameterRefusal(const QString &serial, const QString &text)
{
    qWarning().noquote() << QStringLiteral("[ACQUISITION] %1").arg(text);
    m_host.runtimeLog(SpectrumCommon::LOG_WARN, serial, text);
    m_host.refreshQuickSettingsBar();
    m_host.showToast(QStringLiteral("参数未生效"), text, 10000, true);
}

bool AcquisitionController::setActiveIntegrationTime(double ms)
{
    SpectrumCommon::device_info *active = activeDeviceInfo();
    if (!active || !(ms > 0) || !m_manager)
        return false;
    const QString serial = active->serial_number;
    QString error;
    if (!m_manager->setDeviceIntegrationTime(serial, ms, &error)) {
        reportParameterRefusal(serial, integrationRefusedText(serial, ms, active->integration_time, error));
        return false;
    }
    dropRawSpectrumOnTimeChange(*active, ms);
    active->integration_time = ms;
    emit integrationTimeChanged(serial, ms);
    m_host.refreshQuickSettingsBar();
    return true;
}
