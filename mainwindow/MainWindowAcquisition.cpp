// The main window's acquisition loop and acquisition parameters: the two
// measure buttons, frame requests, the identical-frame rule and the
// watchdog, the wait for every open page, the command-packet cache, the
// cycle wait and the maximum count, offline handling, the demo branch, and
// integration time, averaging and smoothing from the quick settings bar.

#include "mainwindow/MainWindow.h"
#include "ui_MainWindow.h"

#include "mainwindow/AcquisitionRules.h"
#include "mainwindow/CommandPacket.h"
#include "spectrometer/DeviceProfileStore.h"
#include "widgets/ModalUi.h"
#include "mainwindow/PageAnswerBarrier.h"
#include "spectrum/SpectrometerQuickSettingsBar.h"
#include "spectrometer/SpectrumDeviceManage.h"
#include "spectrum/SpectrumWidgetForm.h"
#include "mainwindow/StatusChips.h"

#include <QAction>
#include <QDateTime>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QtDebug>

using namespace AcquisitionRules;

namespace {

const QString kSystem = QStringLiteral("系统");

QByteArray nowText()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")).toUtf8();
}

void setButtonState(QToolButton *button, const char *state)
{
    button->setProperty("state", QString::fromLatin1(state));
    button->style()->unpolish(button);
    button->style()->polish(button);
    button->update();
}

} // namespace

// ---------------------------------------------------------------------------
// Set-up
// ---------------------------------------------------------------------------

void MainWindow::initAcquisitionLoop()
{
    pageBarrier = new PageAnswerBarrier(this);
    connect(pageBarrier, &PageAnswerBarrier::timedOut, this, &MainWindow::onPageAnswerTimedOut);
}

// ---------------------------------------------------------------------------
// Button states
// ---------------------------------------------------------------------------

void MainWindow::setAcquisitionMenuEnabled(bool on)
{
    if (actionContinuous)
        actionContinuous->setEnabled(on);
    if (actionSingle)
        actionSingle->setEnabled(on);
}

void MainWindow::showMeasureRunning(const QString &text)
{
    ui->toolButtonMeasure->setText(text);
    setButtonState(ui->toolButtonMeasure, "stop");
    setMeasureRunningIcon();
}

void MainWindow::showMeasureIdle()
{
    ui->toolButtonMeasure->setText(QStringLiteral("开始"));
    setButtonState(ui->toolButtonMeasure, "start");
    setMeasureIdleIcon();
}

void MainWindow::enterIdleState()
{
    measureStatus = SpectrumCommon::MS_IDLE;
    refreshQuickSettingsBar();
    showMeasureIdle();
    ui->toolButtonMeasure->setEnabled(true);
    ui->toolButtonMeasureSingle->setEnabled(true);
    setAcquisitionMenuEnabled(true);
}

void MainWindow::resetMeasureCount()
{
    auto it = deviceMap.find(currentSerial);
    if (it == deviceMap.end())
        return;
    it->measureCount = 0;
    measureCounter = 0;
    refreshQuickSettingsBar();
}

// ---------------------------------------------------------------------------
// The measure buttons
// ---------------------------------------------------------------------------

void MainWindow::on_toolButtonMeasure_clicked()
{
    const bool hasActive = deviceManage && !deviceManage->activeSerialNumber().isEmpty();
    if (!hasActive) {
        toggleDemoRefresh();
        return;
    }

    if (measureStatus == SpectrumCommon::MS_IDLE) {
        switch (selectedMode) {
        case SpectrumCommon::MM_SINGLE:
            qDebug("[%s] ***空闲状态,进行单次测量...", nowText().constData());
            selectedMode = SpectrumCommon::MM_SINGLE;
            measureStatus = SpectrumCommon::MS_RUNNING;
            resetMeasureCount();
            refreshQuickSettingsBar();
            setButtonState(ui->toolButtonMeasure, "start");
            setMeasureIdleIcon();
            setAcquisitionMenuEnabled(false);
            emit measureModeChanged(SpectrumCommon::MM_SINGLE);
            return;
        case SpectrumCommon::MM_CONTINUE:
            selectedMode = SpectrumCommon::MM_CONTINUE;
            measureStatus = SpectrumCommon::MS_RUNNING;
            resetMeasureCount();
            refreshQuickSettingsBar();
            showMeasureRunning(QStringLiteral("停止"));
            setAcquisitionMenuEnabled(false);
            emit measureModeChanged(SpectrumCommon::MM_CONTINUE);
            return;
        case SpectrumCommon::MM_STOP:
            qDebug("[%s] ***空闲状态,继续进行连续测量...", nowText().constData());
            measureStatus = SpectrumCommon::MS_RUNNING;
            resetMeasureCount();
            refreshQuickSettingsBar();
            showMeasureRunning(QStringLiteral("停止"));
            setAcquisitionMenuEnabled(false);
            emit measureModeChanged(SpectrumCommon::MM_STOP);
            return;
        default:
            return;
        }
    }

    switch (selectedMode) {
    case SpectrumCommon::MM_SINGLE:
        qDebug("[%s] ***正在测量,等待单次测量完成...", nowText().constData());
        return;
    case SpectrumCommon::MM_CONTINUE:
        // The run ends after the frame in flight. A second press before then
        // adds nothing: a stop left in the cache would end the next run after
        // its first frame.
        if (SpectrumCommon::device_info *active = activeDeviceInfo()) {
            if (!hasStopPacket(commandPackets))
                commandPackets.append(CommandPacket::stop(active->serial_number));
        }
        return;
    case SpectrumCommon::MM_STOP:
        qDebug("[%s] ***正在测量,停止测量...", nowText().constData());
        return;
    default:
        return;
    }
}

void MainWindow::on_toolButtonMeasureSingle_clicked()
{
    const bool hasActive = deviceManage && !deviceManage->activeSerialNumber().isEmpty();
    if (!hasActive) {
        // Demo spectra only without a spectrometer: the page of one that
        // went offline never shows them as if it still measured.
        if (!spectrumPage || !demoMode) {
            appendRuntimeLog(SpectrumCommon::LOG_INFO, kSystem, QStringLiteral("无设备连接"));
            return;
        }
        spectrumPage->generateDemoSpectrum();
        auto it = deviceMap.find(currentSerial);
        if (it != deviceMap.end()) {
            it->measureCount = 1;
            measureCounter = 1;
            refreshQuickSettingsBar();
        }
        return;
    }

    if (measureStatus == SpectrumCommon::MS_IDLE) {
        actionSingle->setChecked(true);
        actionContinuous->setChecked(false);
        ui->toolButtonMeasure->setEnabled(false);
        ui->toolButtonMeasureSingle->setEnabled(false);
        selectedMode = SpectrumCommon::MM_SINGLE;
        measureStatus = SpectrumCommon::MS_RUNNING;
        auto it = deviceMap.find(currentSerial);
        if (it != deviceMap.end()) {
            it->measureCount = 0;
            measureCounter = 0;
        }
        refreshQuickSettingsBar();
        emit measureModeChanged(SpectrumCommon::MM_SINGLE);
        return;
    }
    if (selectedMode == SpectrumCommon::MM_CONTINUE) {
        // One more frame carrying "stop"; the run ends once it is processed.
        actionSingle->setChecked(true);
        actionContinuous->setChecked(false);
        selectedMode = SpectrumCommon::MM_SINGLE;
        emit measureModeChanged(SpectrumCommon::MM_STOP);
    }
}

void MainWindow::toggleDemoRefresh()
{
    // Demo spectra only without a spectrometer (see the single button).
    if (!spectrumPage || !demoMode) {
        appendRuntimeLog(SpectrumCommon::LOG_INFO, kSystem, QStringLiteral("无设备连接"));
        return;
    }
    if (spectrumPage->isDemoRefreshActive()) {
        spectrumPage->stopDemoRefresh();
        measureStatus = SpectrumCommon::MS_IDLE;
        showMeasureIdle();
        qInfo().noquote() << QStringLiteral("[DEMO_MODE] 模拟光谱连续刷新已停止");
    } else {
        selectedMode = SpectrumCommon::MM_CONTINUE;
        measureStatus = SpectrumCommon::MS_RUNNING;
        showMeasureRunning(QStringLiteral("暂停"));
        pushAcquisitionTiming();
        spectrumPage->startDemoRefresh();
        qInfo().noquote() << QStringLiteral("[DEMO_MODE] 模拟光谱连续刷新已开始 interval=%1ms")
                                 .arg(static_cast<int>(windowAveraging * windowIntegrationTimeMs));
    }
    refreshQuickSettingsBar();
}

// ---------------------------------------------------------------------------
// Requests and frames
// ---------------------------------------------------------------------------

void MainWindow::onMeasureModeChanged(SpectrumCommon::MEASURE_MODE new_mode)
{
    const quint64 id = requestSpectrumAcquisition(new_mode);
    if (id != 0 || measureStatus != SpectrumCommon::MS_RUNNING)
        return;
    // Nothing was requested (no active device, or the manager stopped or
    // does not know it): no frame will ever end this run, so it ends now.
    qWarning().noquote() << QStringLiteral("[ACQUISITION] request returned id 0 mode=%1").arg(int(new_mode));
    enterIdleState();
    appendRuntimeLog(SpectrumCommon::LOG_WARN, kSystem, QStringLiteral("光谱采集请求未被受理,测量已停止"));
}

quint64 MainWindow::requestSpectrumAcquisition(SpectrumCommon::MEASURE_MODE mode)
{
    quint64 id = 0;
    for (auto it = deviceMap.cbegin(); it != deviceMap.cend() && deviceManage; ++it) {
        if (it->info.activated)
            id = deviceManage->requestSpectrum(it.key(), mode);
    }
    lastRequestId = id;
    if (lastRequestId != 0)
        lastRequestTime = QDateTime::currentMSecsSinceEpoch();
    return lastRequestId;
}

void MainWindow::onSpectrumDataChanged(SpectrumCommon::device_info info)
{
    if (info.serial_number != currentSerial)
        return;
    lastRequestTime = 0;
    if (identicalFrames.feed(info.spectrum_data)) {
        handleSpectrometerOffline(info.serial_number, true);
        return;
    }
    DeviceEntry &entry = deviceMapEntry(currentSerial);
    entry.info.spectrum_data = info.spectrum_data;
    entry.info.measure_mode = info.measure_mode;
    entry.info.request_id = info.request_id;
    entry.info.request_time = info.request_time;
    entry.info.acquire_start_time = info.acquire_start_time;
    entry.info.acquire_end_time = info.acquire_end_time;
    entry.info.process_time = info.process_time;
    emit reqDataProcess(entry.info);
}

void MainWindow::onSpectrumDataError(QString serial_number)
{
    lastRequestTime = 0;
    const auto it = deviceMap.constFind(serial_number);
    handleSpectrometerOffline(serial_number, it != deviceMap.constEnd() && it->connected);
}

void MainWindow::onSpectrumWatchdogTick()
{
    if (lastRequestTime <= 0)
        return;
    const int timeout = spectrumWatchdogTimeoutMs(deviceMap);
    if (!spectrumWatchdogExpired(QDateTime::currentMSecsSinceEpoch(), lastRequestTime, timeout))
        return;
    lastRequestTime = 0;
    qWarning().noquote() << QStringLiteral("[ACQUISITION] watchdog: no frame within %1 ms").arg(timeout);
    handleSpectrometerOffline(currentSerial, true);
}

void MainWindow::onRetDataprocess(SpectrumCommon::device_info info)
{
    const QStringList pages = pageMap.keys();
    if (pages.isEmpty()) {
        // No page to wait for: the frame is done as soon as it is handed on.
        emit updateData(info);
        const auto mode = info.measure_mode;
        QTimer::singleShot(0, this, [this, mode] { continueAfterFrame(mode); });
        return;
    }
    pageBarrier->frameSent(pages, pageAnswerTimeoutMs(spectrumWatchdogTimeoutMs(deviceMap)), int(info.measure_mode));
    emit updateData(info);
}

// ---------------------------------------------------------------------------
// After every frame
// ---------------------------------------------------------------------------

void MainWindow::syncPageAnswerFlags()
{
    for (auto it = pageMap.begin(); it != pageMap.end(); ++it)
        it->processed = pageBarrier->framesOut() > 0 && pageBarrier->hasAnswered(it.key());
}

void MainWindow::onDataProcessed(QString appName, SpectrumCommon::MEASURE_MODE mode)
{
    const PageAnswerBarrier::Answer answer = pageBarrier->answer(appName, pageMap.keys());
    syncPageAnswerFlags();
    if (answer != PageAnswerBarrier::Answer::Complete)
        return;
    continueAfterFrame(mode);
}

void MainWindow::onPageAnswerTimedOut(QStringList silentPages, int mode)
{
    syncPageAnswerFlags();
    const int timeout = pageAnswerTimeoutMs(spectrumWatchdogTimeoutMs(deviceMap));
    for (const QString &page : silentPages) {
        qWarning().noquote() << QStringLiteral("[ACQUISITION] page %1 did not answer within %2 ms").arg(page).arg(timeout);
        appendRuntimeLog(SpectrumCommon::LOG_WARN, kSystem,
                         QStringLiteral("页面\"%1\"在%2ms内未响应数据更新,已跳过该页面继续采集").arg(page).arg(timeout));
    }
    continueAfterFrame(static_cast<SpectrumCommon::MEASURE_MODE>(mode));
}

bool MainWindow::isFrameOfAnotherRequest(SpectrumCommon::MEASURE_MODE mode) const
{
    // A continuous run asks only for continuous frames (and one carrying
    // "stop" from the single button, which also leaves continuous mode). A
    // single-shot frame finished during it was asked for by someone else: a
    // dark or white-reference capture, or a page, before or while the run
    // began.
    return mode == SpectrumCommon::MM_SINGLE && measureStatus == SpectrumCommon::MS_RUNNING
        && selectedMode == SpectrumCommon::MM_CONTINUE;
}

void MainWindow::continueAfterFrame(SpectrumCommon::MEASURE_MODE mode)
{
    // Another requester's frame during a continuous run: nothing to apply,
    // count or end; the run goes on with its own frames.
    if (isFrameOfAnotherRequest(mode))
        return;

    // Queued settings first, one at a time and 100 ms apart; a stop ends the
    // run right here.
    FunctionCommandPacketTarget target;
    target.hasDeviceFn = [this](const QString &serial) { return deviceMap.contains(serial); };
    target.integrationTimeFn = [this](const QString &serial, double ms) { applyIntegrationTime(serial, ms, false); };
    target.averagingFn = [this](const QString &serial, int count) { applyAveraging(serial, count, false); };
    target.stopFn = [this] {
        if (measureStatus == SpectrumCommon::MS_RUNNING)
            enterIdleState();
    };
    switch (applyNextCommandPacket(commandPackets, target)) {
    case CommandPacketStep::Stopped:
        return;
    case CommandPacketStep::Applied:
    case CommandPacketStep::Dropped:
        QTimer::singleShot(kCommandPacketSpacingMs, Qt::PreciseTimer, this, [this, mode] { continueAfterFrame(mode); });
        return;
    case CommandPacketStep::Empty:
        break;
    }

    // The count is tested before this frame is counted.
    if (maximumCountReached(maxMeasureCount, measureCounter)) {
        appendRuntimeLog(SpectrumCommon::LOG_INFO, kSystem, QStringLiteral("达到最大测量次数后停止"));
        finishAcquisitionCycle(SpectrumCommon::MM_STOP);
        return;
    }
    QTimer::singleShot(std::max(cycleIntervalMs, 0), Qt::PreciseTimer, this,
                       [this, mode] { finishAcquisitionCycle(mode); });
}

void MainWindow::finishAcquisitionCycle(SpectrumCommon::MEASURE_MODE mode)
{
    // Its cycle wait began before a continuous run did (see above).
    if (isFrameOfAnotherRequest(mode))
        return;
    updateMeasureCount(mode);
    if (measureStatus == SpectrumCommon::MS_IDLE)
        return;
    switch (mode) {
    case SpectrumCommon::MM_CONTINUE:
        emit measureModeChanged(SpectrumCommon::MM_CONTINUE);
        return;
    case SpectrumCommon::MM_SINGLE:
    case SpectrumCommon::MM_STOP:
        enterIdleState();
        return;
    default:
        return;
    }
}

void MainWindow::handleSpectrometerOffline(const QString &serial, bool showBox)
{
    appendRuntimeLog(SpectrumCommon::LOG_INFO, kSystem, QStringLiteral("[%1]设备已离线").arg(serial));
    auto it = deviceMap.find(serial);
    if (it != deviceMap.end()) {
        it->connected = false;
        it->info.activated = false;
    }
    if (serial == currentSerial) {
        currentSerial.clear();
        setStatusChip(spectrometerChip, QString(), StatusChips::noDevice(), QString());
        if (quickSettingsBar)
            quickSettingsBar->clearDevice();
    }
    if (deviceManage)
        deviceManage->deactivateDevice(serial);
    if (measureStatus == SpectrumCommon::MS_RUNNING) {
        measureStatus = SpectrumCommon::MS_IDLE;
        showMeasureIdle();
        for (QToolButton *button : {ui->toolButtonMeasure, ui->toolButtonMeasureSingle, ui->toolButtonSettings,
                                    ui->toolButtonDisplay, ui->toolButtonSpectrum, ui->toolButtonTimeSeries,
                                    ui->toolButtonRadiometricCalibration, ui->toolButtonProbeStation})
            button->setEnabled(false);
        emit deviceStatusChanged(serial);
    }
    if (showBox) {
        ModalUi::custom(nullptr, QMessageBox::Critical, QStringLiteral("光谱仪连接中断"),
                        QStringLiteral("检测到光谱仪通信中断，设备可能已被拔出！\n\n当前测量已停止。请检查光谱仪连接，\n"
                                       "重新连接设备后再开始测量；如无法恢复，请重启软件。"),
                        {QStringLiteral("确 定")});
    }
}

// ---------------------------------------------------------------------------
// Loop settings
// ---------------------------------------------------------------------------

void MainWindow::onCycleIntervalChanged(int value)
{
    if (value == cycleIntervalMs)
        return;
    qDebug("连续采集时间间隔改变:%d", value);
    cycleIntervalMs = value;
}

void MainWindow::onCycleStopTimeChanged(int value)
{
    if (value == maxMeasureCount)
        return;
    qDebug("连续采集最大次数:%d", value);
    maxMeasureCount = value;
}

void MainWindow::onCycleTimeChanged(int value)
{
    measureCounter = value;
}

// ---------------------------------------------------------------------------
// Acquisition parameters
// ---------------------------------------------------------------------------

void MainWindow::onIntegrationTimeChanged(QString serial_number, double integration_time)
{
    const QString &serial = serial_number;
    const double t = integration_time;
    qDebug("<%s>,积分时间改变:%0.2fms", qUtf8Printable(serial), t);
    auto it = deviceMap.find(serial);
    if (it == deviceMap.end()) {
        windowIntegrationTimeMs = demoIntegrationTimeMs(t);
        pushAcquisitionTiming();
        refreshQuickSettingsBar();   // shows the time used, which may not be the one picked
        return;
    }
    // While measuring, the value the device will have once the queued
    // changes are applied: going back to the value in force after another
    // one was queued must be queued too.
    const CommandPacket *queued = measureStatus == SpectrumCommon::MS_RUNNING
        ? lastPacketOf(commandPackets, serial, CommandPacket::CP_INTEGRATION_TIME)
        : nullptr;
    if (sameIntegrationTime(t, queued ? queued->value : it->info.integration_time))
        return;
    const double minimum = it->info.min_integration_time;
    if (belowMinimumIntegrationTime(t, minimum)) {
        qWarning("[%s] 积分时间 %0.3fms 低于最短值 %0.3fms，已拒绝", qUtf8Printable(serial), t, minimum);
        ModalUi::custom(nullptr, QMessageBox::Warning, QStringLiteral("积分时间过小"),
                        integrationTooSmallText(serial, minimum, t), {QStringLiteral("确 定")});
        refreshQuickSettingsBar();
        return;
    }
    if (measureStatus == SpectrumCommon::MS_RUNNING) {
        qDebug("运行中,暂存到命令包缓存");
        commandPackets.append(CommandPacket::integrationTime(serial, t));
        return;
    }
    qDebug("更新积分时间");
    // The operator's latest choice replaces one still queued from a run.
    removePacketsOf(commandPackets, serial, CommandPacket::CP_INTEGRATION_TIME);
    applyIntegrationTime(serial, t, true);
}

void MainWindow::onAveragingTimeChanged(QString serial_number, int averaging_tIme)
{
    const QString &serial = serial_number;
    const int n = averaging_tIme;
    qDebug("[%s] <%s>,平均次数改变:%d", nowText().constData(), qUtf8Printable(serial), n);
    auto it = deviceMap.find(serial);
    if (it == deviceMap.end()) {
        windowAveraging = demoAveraging(n);
        pushAcquisitionTiming();
        refreshQuickSettingsBar();
        return;
    }
    const CommandPacket *queued = measureStatus == SpectrumCommon::MS_RUNNING
        ? lastPacketOf(commandPackets, serial, CommandPacket::CP_AVERAGING)
        : nullptr;
    if (n == (queued ? queued->count : it->info.averaging))
        return;
    if (measureStatus == SpectrumCommon::MS_RUNNING) {
        qDebug("运行中,暂存到命令包缓存");
        commandPackets.append(CommandPacket::averaging(serial, n));
        return;
    }
    qDebug("更新平均次数");
    removePacketsOf(commandPackets, serial, CommandPacket::CP_AVERAGING);
    applyAveraging(serial, n, true);
}

void MainWindow::onSmoothingTimeChanged(QString serial_number, int smoothing_time)
{
    auto it = deviceMap.find(serial_number);
    if (it == deviceMap.end() || smoothing_time == it->info.smoothing)
        return;
    qDebug("<%s>***平滑次数改变***:%d", qUtf8Printable(serial_number), smoothing_time);
    saveExperimentSetting(QStringLiteral("Smoothing"), QString::number(smoothing_time));
    recordSmoothing(*it, smoothing_time, QDateTime::currentDateTimeUtc());
    invalidateReference(*it, true);
    if (serial_number == currentSerial) {
        currentProfile = it->profile;
        if (profileStore)
            profileStore->writeDeviceProfile(currentProfile, nullptr);
    }
    refreshQuickSettingsBar();
}

void MainWindow::onUpdateSmoothingChanged(QString serial_number, int smoothing)
{
    Q_UNUSED(serial_number);
    saveExperimentSetting(QStringLiteral("Smoothing"), QString::number(smoothing));
}

bool MainWindow::applyIntegrationTime(const QString &serial, double ms, bool direct)
{
    auto it = deviceMap.find(serial);
    if (it == deviceMap.end() || !deviceManage)
        return false;
    const bool darkValid = darkStillValid(*it);
    const double previous = it->info.integration_time;
    QString error;
    if (!deviceManage->setDeviceIntegrationTime(serial, ms, &error)) {
        reportParameterRefusal(serial, integrationRefusedText(serial, ms, previous, error));
        return false;
    }
    saveExperimentSetting(QStringLiteral("IntegrationTime"), QString::number(ms, 'g', 6));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    recordIntegrationTime(*it, ms, direct, now);
    invalidateWhiteReference(*it, serial, direct, now);
    emit integrationTimeChanged(serial, ms);
    refreshQuickSettingsBar();
    if (darkValid)
        showToast(QStringLiteral("暗背景提示"), darkStillInUseToastText(ms), 10000, true);
    return true;
}

bool MainWindow::applyAveraging(const QString &serial, int count, bool direct)
{
    auto it = deviceMap.find(serial);
    if (it == deviceMap.end() || !deviceManage)
        return false;
    const int previous = it->info.averaging;
    QString error;
    if (!deviceManage->setDeviceAveraging(serial, count, &error)) {
        reportParameterRefusal(serial, averagingRefusedText(serial, count, previous, error));
        return false;
    }
    saveExperimentSetting(QStringLiteral("Averaging"), QString::number(count));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    recordAveraging(*it, count, direct, now);
    invalidateWhiteReference(*it, serial, direct, now);
    emit averagingTimeChanged(serial, count);
    refreshQuickSettingsBar();
    return true;
}

void MainWindow::invalidateWhiteReference(DeviceEntry &entry, const QString &serial, bool direct,
                                          const QDateTime &nowUtc)
{
    // The white reference was taken with the old setting: it goes, and on
    // either path the profile stops claiming it, so the stored flag says what
    // the device really has (the file stays on disk). A change applied at once
    // has recorded its value in the profile and writes it with the flag; one
    // applied from the cache leaves the profile's settings alone and writes
    // it only when the flag changed.
    const bool current = serial == currentSerial;
    const bool claimed = entry.profile.hasReference || (current && currentProfile.hasReference);
    invalidateReference(entry, true);
    if (!direct) {
        if (!claimed)
            return;
        entry.profile.updatedAtUtc = nowUtc;
    }
    if (current) {
        currentProfile = entry.profile;
        if (profileStore)
            profileStore->writeDeviceProfile(currentProfile, nullptr);
    }
}

void MainWindow::reportParameterRefusal(const QString &serial, const QString &text)
{
    qWarning().noquote() << QStringLiteral("[ACQUISITION] %1").arg(text);
    appendRuntimeLog(SpectrumCommon::LOG_WARN, serial, text);
    refreshQuickSettingsBar();
    showToast(QStringLiteral("参数未生效"), text, 10000, true);
}

bool MainWindow::setActiveIntegrationTime(double ms)
{
    SpectrumCommon::device_info *active = activeDeviceInfo();
    if (!active || !(ms > 0) || !deviceManage)
        return false;
    const QString serial = active->serial_number;
    QString error;
    if (!deviceManage->setDeviceIntegrationTime(serial, ms, &error)) {
        reportParameterRefusal(serial, integrationRefusedText(serial, ms, active->integration_time, error));
        return false;
    }
    dropRawSpectrumOnTimeChange(*active, ms);
    active->integration_time = ms;
    emit integrationTimeChanged(serial, ms);
    refreshQuickSettingsBar();
    return true;
}

void MainWindow::refreshQuickSettingsBar()
{
    if (!quickSettingsBar)
        return;
    if (demoMode) {
        quickSettingsBar->selectSerialNumber({QStringLiteral("DEMO")}, QStringLiteral("DEMO"));
        quickSettingsBar->setDevice(demoQuickBarRecord(windowIntegrationTimeMs, windowAveraging), 0,
                                    CaptureStatus::notCaptured(), CaptureStatus::notCaptured());
        return;
    }
    QStringList serials;
    for (auto it = deviceMap.cbegin(); it != deviceMap.cend(); ++it) {
        if (it->connected)
            serials << it.key();
    }
    const auto current = deviceMap.constFind(currentSerial);
    if (current != deviceMap.constEnd() && current->connected) {
        quickSettingsBar->selectSerialNumber(serials, currentSerial);
        quickSettingsBar->setDevice(current->info, current->measureCount, current->darkStatus,
                                    current->referenceStatus);
    } else {
        quickSettingsBar->clearDevice();
    }
}
