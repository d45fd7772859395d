// The runs of the EQE page: continuous sweeps, the single point, the relay
// batch and the automatic scan-versus-fixed comparison, all through the run
// engine (EqeRunEngine) with the page as its host.

#include "eqe/SpectrumEQEForm.h"
#include "eqe/SpectrumEQEFormRunHost.h"

#include "ui_SpectrumEQEForm.h"

#include "common/DeviceEntry.h"
#include "eqe/EqeResultsTable.h"
#include "eqe/EqeRunFiles.h"
#include "eqe/EqeSourceMeterService.h"
#include "mainwindow/MainWindowServices.h"
#include "probe/ProbeControlOwner.h"
#include "probe/ProbeDeviceForm.h"
#include "sourcemeter/SourceMeterOwnerRegistry.h"
#include "widgets/ModalUi.h"

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QtDebug>

#include <qcustomplot.h>

#include <algorithm>
#include <limits>
#include <utility>
#include <cmath>

namespace {

const QString kEqe = QStringLiteral("EQE");
const QString kRunOwner = QStringLiteral("SpectrumEQEForm");
const QString kBusyText = QStringLiteral("测量正在进行，已忽略重复启动请求");

// Holds the source meter's run registry for one run; released when it
// ends. A claim made inside a run that already holds it (a batch channel)
// leaves the release to the outer one.
class RunClaim
{
public:
    RunClaim()
        : m_outer(sourceMeterRunOwner() == kRunOwner)
        , m_held(m_outer || tryAcquireSourceMeterRun(kRunOwner))
    {
    }
    ~RunClaim()
    {
        if (m_held && !m_outer)
            releaseSourceMeterRun(kRunOwner);
    }
    RunClaim(const RunClaim &) = delete;
    RunClaim &operator=(const RunClaim &) = delete;
    bool held() const { return m_held; }

private:
    bool m_outer;
    bool m_held;
};

QString fixed6(double value)
{
    return QString::number(value, 'f', 6);
}

} // namespace

// One start request, from its click (or call) to the end of what it
// started. The outermost one, made while nothing runs, begins a new stop
// epoch: a stop from then on is honoured by every wait that follows and by
// the run, which then switches nothing on. One nested in it (the continuous
// start of the button, a batch's channel) or refused beside a run leaves
// the stop alone. Once its checks have passed (lock()) the start buttons are
// locked and the stop buttons usable, also through the waits before the run
// proper; the request gives the page's controls and the main window's
// measure buttons back when it ends.
class SpectrumEQEForm::StartRequest
{
public:
    explicit StartRequest(SpectrumEQEForm *page)
        : m_page(page)
        , m_outer(page->m_startRequests == 0 && !page->m_startBusy && !page->m_runActive
                  && page->m_autoTestState == 0)
    {
        ++m_page->m_startRequests;
        if (m_outer)
            m_page->m_engine->clearStop();
    }
    ~StartRequest()
    {
        --m_page->m_startRequests;
        if (!m_locked)
            return;
        m_page->setControlsEnabled(true);
        m_measureButtons.release();
    }
    StartRequest(const StartRequest &) = delete;
    StartRequest &operator=(const StartRequest &) = delete;

    void lock()
    {
        if (!m_outer || m_locked)
            return;
        m_locked = true;
        m_page->setControlsEnabled(false);
        if (m_page->m_mainWindow)
            m_measureButtons = m_page->m_mainWindow->holdMeasureButtons();
    }

private:
    SpectrumEQEForm *m_page;
    bool m_outer;
    bool m_locked = false;
    MeasureButtonsHold m_measureButtons;
};

// ---------------------------------------------------------------------------
// The page as the run engine's host

void SpectrumEQEForm::createRunEngine()
{
    m_runHost = std::make_unique<RunHost>(this);
    m_engine = std::make_unique<EqeRunEngine>(m_runHost.get());
}

const QList<EqeStepTiming> &SpectrumEQEForm::lastRunTimings() const
{
    return m_engine->timings();
}

// ---------------------------------------------------------------------------
// The source-meter service and the frames

void SpectrumEQEForm::setSourceMeterService(EqeSourceMeterService *service)
{
    if (m_service)
        disconnect(m_service, nullptr, this, nullptr);
    m_service = service ? service : m_panelService.get();
    connectService();
}

void SpectrumEQEForm::connectService()
{
    if (!m_service)
        return;
    connect(m_service, &EqeSourceMeterService::retSourceMeterReading, this, &SpectrumEQEForm::onRetSourceMeterReading,
            Qt::UniqueConnection);
    connect(m_service, &EqeSourceMeterService::sourceMeterReadFinished, this,
            &SpectrumEQEForm::onSourceMeterReadFinished, Qt::UniqueConnection);
    connect(m_service, &EqeSourceMeterService::retVoltageAndCurrent, this, &SpectrumEQEForm::onRetVoltageAndCurrent,
            Qt::UniqueConnection);
    connect(m_service, &EqeSourceMeterService::sourceModeChanged, this, &SpectrumEQEForm::onSourceModeChanged,
            Qt::UniqueConnection);
    onSourceModeChanged(m_service->isCurrentSourceMode() ? 1 : 0);
}

void SpectrumEQEForm::onSourceMeterReadFinished(qulonglong requestId, bool success, SourceMeterReading reading,
                                                QString errorMessage)
{
    Q_UNUSED(reading);
    m_engine->onReadFinished(requestId, success, errorMessage);
}

quint64 SpectrumEQEForm::requestSourceMeterRead()
{
    if (!m_service || !m_service->isSourceMeterConnected()) {
        log(SpectrumCommon::LOG_WARN, QStringLiteral("SMU"), QStringLiteral("Source meter is not connected: read voltage/current"));
        log(SpectrumCommon::LOG_WARN, m_serialNumber, QStringLiteral("源表通讯异常"));
        return 0;
    }
    const quint64 id = m_readRequestCounter;
    if (++m_readRequestCounter == 0)
        m_readRequestCounter = 1;
    measurement_params params;
    params.type = MF_READ;
    params.value = QVariant::fromValue<quint64>(id);
    return m_service->setParams(params) ? id : 0;
}

void SpectrumEQEForm::onUpdateData(SpectrumCommon::device_info info)
{
    // A step at another integration time than the spectrometer's dark is
    // corrected with the dark taken at its own time before the run.
    if (m_runActive && !m_takingDarks && !m_integrationDarks.isEmpty()
        && eqeCorrectFrameDark(info, m_integrationDarks) == EqeFrameDark::Missing && !m_darkMissingTold) {
        m_darkMissingTold = true;
        log(SpectrumCommon::LOG_WARN, kEqe,
            QStringLiteral("积分时间 %1 ms 没有对应的暗背景，该帧未能按其积分时间扣暗")
                .arg(QString::number(info.integration_time, 'g', 12)));
    }
    m_lastRawSpectrum = info.spectrum_data;
    m_lastFrameIntegrationMs = info.integration_time;
    m_lastFrameRequestId = info.request_id;
    m_lastFrameRequestTime = info.request_time;
    m_lastFrameAcquireStart = info.acquire_start_time;
    m_lastFrameAcquireEnd = info.acquire_end_time;
    m_lastFrameProcessTime = info.process_time;
    m_darkData = info.dark_data;
    m_darkCorrectedCounts = info.scope_dark_data;
    m_powerData = info.power_data;
    m_luminousEfficiency = info.luminous_efficiency;
    m_chromaticityX = info.chromaticity_x;
    m_chromaticityY = info.chromaticity_y;
    m_dominantWavelength = info.dominant_wavelength;

    // Every frame is looked at for saturation, in a run or not, until one
    // is told; the continuous and single starts look again. Nothing stops.
    double saturatedPeak = -1.0;
    double saturatedFullScale = 0.0;
    if (!m_saturationWarned && !info.spectrum_data.isEmpty()) {
        const double fullScale = info.full_scale_counts > 0
                                     ? info.full_scale_counts
                                     : (m_serialNumber.trimmed().toUpper().startsWith(QLatin1String("QE")) ? 200000.0
                                                                                                            : 65000.0);
        const double peak = *std::max_element(info.spectrum_data.cbegin(), info.spectrum_data.cend());
        if (fullScale <= peak) {
            m_saturationWarned = true;
            saturatedPeak = peak;
            saturatedFullScale = fullScale;
        }
    }
    if (isFrameTraceEnabled()) {
        const QString line =
            eqeSpectrumFrameLine(info, eqeFramePeak(m_deviceWavelengths, info.scope_dark_data, m_peakThresholdCounts));
        qInfo().noquote() << line;
        log(SpectrumCommon::LOG_INFO, kEqe, line);
    }
    m_engine->onFrameArrived(info.request_id);
    // Every frame is answered once, whatever the page makes of it.
    emit dataProcessed(m_appName, info.measure_mode);
    // Told once every page has had the frame: the warning line makes the
    // main window show a box, which must not hold the frame's delivery.
    if (saturatedPeak >= 0) {
        QTimer::singleShot(0, this, [this, saturatedPeak, saturatedFullScale] {
            reportSaturation(saturatedPeak, saturatedFullScale);
        });
    }
}

void SpectrumEQEForm::reportSaturation(double peak, double fullScale)
{
    const double shortest = m_mainWindow ? m_mainWindow->minimumIntegrationTimeMs() : 10.0;
    const QString text = QStringLiteral("检测到光谱饱和（峰值 %1 counts，已达满量程 %2 counts）。\n\n请减小积分时间，建议设置为 %3 ms"
                                        "（该型号最短积分时间），避免测量结果失真。")
                             .arg(QString::number(peak, 'f', 0), QString::number(fullScale, 'f', 0),
                                  QString::number(shortest, 'g', 10));
    // Told by a toast, never by a box of the page's own: a box would hold
    // the run (and a batch) with the output on until someone comes. In a
    // run the warning line waits for the output to go off like every run
    // warning; outside one it goes out at once.
    log(SpectrumCommon::LOG_WARN, kEqe, QStringLiteral("[EQE_SATURATION] ") + QString(text).remove(QLatin1Char('\n')));
    if (m_mainWindow)
        m_mainWindow->showToast(QStringLiteral("光谱饱和"), text, 10000, true);
}

void SpectrumEQEForm::writeStepLine(const QString &mode, double setpoint, const EqeStepTiming &timing,
                                    quint64 frameId, bool smuOk, bool specOk)
{
    const EqeSourceMode sourceMode = runSourceMode();
    // The frame times are the step's own frame's: the last frame taken may
    // be an earlier step's or live acquisition's when this step's never came.
    const bool ownFrame = frameId != 0 && m_lastFrameRequestId == frameId;
    const QString line = QStringLiteral("[EQE_STEP] mode=%1 source_mode=%2 setpoint=%3 setpoint_unit=%4 "
                                        "t_wait_smu_ms=%5 t_wait_spec_ms=%6 t_step_ms=%7 smu_ok=%8 spec_ok=%9 "
                                        "spec_seq=%10 spec_acq_ms=%11 spec_total_ms=%12")
                             .arg(mode, eqeSourceModeText(sourceMode), fixed6(setpoint),
                                  eqeSourceModeTexts(sourceMode).unit)
                             .arg(timing.readWaitUs / 1000)
                             .arg(timing.frameWaitUs / 1000)
                             .arg(timing.stepUs / 1000)
                             .arg(smuOk ? 1 : 0)
                             .arg(specOk ? 1 : 0)
                             .arg(frameId)
                             .arg(ownFrame ? eqeFrameSpanMs(m_lastFrameAcquireStart, m_lastFrameAcquireEnd) : -1)
                             .arg(ownFrame ? eqeFrameSpanMs(m_lastFrameRequestTime, m_lastFrameProcessTime) : -1);
    log(SpectrumCommon::LOG_INFO, QStringLiteral("性能"), line);
    if (qEnvironmentVariableIntValue("ORVANTA_SOURCEMETER_PERF") > 0)
        qDebug().noquote() << QStringLiteral("[PERF_SOURCEMETER] ") + line;
}

// ---------------------------------------------------------------------------
// Checks before a run

bool SpectrumEQEForm::checkPreviousOutputOff()
{
    if (!m_outputOffUnconfirmed)
        return true;
    if (!m_service) {
        log(SpectrumCommon::LOG_ERROR, kEqe, QStringLiteral("上次关断状态未确认，源表不可用，禁止开始测量"));
        return false;
    }
    const SourceMeterOutputOffResult off = m_service->confirmOutputOff();
    if (off.state != SourceMeterOutputOffResult::OutputOffConfirmed) {
        log(SpectrumCommon::LOG_ERROR, kEqe, QStringLiteral("源表输出仍未确认关闭，禁止开始测量: %1").arg(off.message));
        return false;
    }
    m_outputOffUnconfirmed = false;
    return true;
}

bool SpectrumEQEForm::warnIfDarkMissing()
{
    const SpectrumCommon::device_info *active = m_mainWindow ? m_mainWindow->activeDeviceInfo() : nullptr;
    if (active && m_mainWindow->activeDarkStatus() == CaptureStatus::captured() && !active->dark_data.isEmpty())
        return true;
    log(SpectrumCommon::LOG_INFO, kEqe, QStringLiteral("尚未采集暗背景，EQE 测量中的亮度、EQE 等结果可能不准确"));
    if (m_mainWindow)
        m_mainWindow->showToast(QStringLiteral("暗背景提示"),
                                QStringLiteral("尚未采集暗背景，EQE 测量中的亮度、EQE 等结果可能不准确。"
                                               "如需扣暗，请遮光后点击顶部工具栏「暗背景」采集。"),
                                10000, false);
    // Told, never blocking.
    return true;
}

bool SpectrumEQEForm::checkDarkBackground()
{
    if (!(m_peakThresholdCounts > 0))
        return true;
    int timeoutMs = 3000;
    const SpectrumCommon::device_info *active = m_mainWindow ? m_mainWindow->activeDeviceInfo() : nullptr;
    if (active) {
        const double span = 2.0 * std::max(active->averaging, 1) * std::max(active->integration_time, 1.0) + 2000.0;
        timeoutMs = int(std::clamp(std::trunc(span), 3000.0, double(std::numeric_limits<int>::max())));
    }
    // One fresh frame, matched by its request id.
    const quint64 frameId = m_mainWindow ? m_mainWindow->requestSpectrumAcquisition(SpectrumCommon::MM_SINGLE) : 0;
    if (m_mainWindow && frameId == 0)
        log(SpectrumCommon::LOG_INFO, kEqe,
            QStringLiteral("[SPECTRUM_WAIT] request failed target_seq=0 previous_seq=%1").arg(m_lastFrameRequestId));
    const bool came = frameId != 0 && m_engine->waitForFrame(frameId, timeoutMs);
    // A stop during the check ends the start: nothing is switched on.
    if (m_engine->stopRequested())
        return false;
    if (!came) {
        log(SpectrumCommon::LOG_INFO, kEqe, QStringLiteral("暗背景检查：采集光谱超时，跳过检查"));
        return true;
    }
    if (m_darkData.isEmpty() || m_darkCorrectedCounts.isEmpty())
        return true;
    double largest = 0.0;
    for (double value : std::as_const(m_darkCorrectedCounts))
        if (std::isfinite(value))
            largest = std::max(largest, value);
    if (m_peakThresholdCounts >= largest)
        return true;
    const QString m = QString::number(largest, 'f', 1);
    const QString threshold = QString::number(m_peakThresholdCounts, 'f', 1);
    const int choice = ModalUi::custom(
        this, QMessageBox::Warning, QStringLiteral("暗背景提示"),
        QStringLiteral("当前扣除暗背景后的光谱最大值为 %1，已超过峰强阈值 %2。\n"
                       "这通常说明暗背景已失效，或测量前存在杂散光、或峰值阈值设置过小，"
                       "继续测量可能导致峰强被判定为 0、测量结果不准确。\n"
                       "建议遮光后重新采集暗背景或修改峰强阈值。")
            .arg(m, threshold),
        {QStringLiteral("继续测量"), QStringLiteral("停止测量")}, 1,
        {QMessageBox::AcceptRole, QMessageBox::RejectRole});
    // Only the continue button goes on: the stop button, Esc and the
    // window's close button (the stop button's reject role) stop the start.
    if (m_engine->stopRequested())
        return false;
    if (choice == 0) {
        log(SpectrumCommon::LOG_INFO, kEqe,
            QStringLiteral("扣暗后光谱最大值 %1 超过峰强阈值 %2，用户选择继续测量").arg(m, threshold));
        return true;
    }
    log(SpectrumCommon::LOG_INFO, kEqe,
        QStringLiteral("扣暗后光谱最大值 %1 超过峰强阈值 %2，用户选择停止测量").arg(m, threshold));
    return false;
}

void SpectrumEQEForm::checkSourceMeterProtection(const SourceMeterReading &reading)
{
    const EqeComplianceHint hint = checkEqeCompliance(runSourceMode(), m_currentSetpoint, reading.voltage,
                                                      reading.current * 1000.0, reading.compliance);
    if (!hint.limitReached)
        return;
    m_protectionWarned = true;
    // A warning: held back by log() until the run has the output off.
    log(SpectrumCommon::LOG_WARN, QStringLiteral("源表保护"), hint.message);
}

bool SpectrumEQEForm::checkSpectrometer(const QString &operation)
{
    if (m_mainWindow && m_mainWindow->activeDeviceInfo())
        return true;
    log(SpectrumCommon::LOG_WARN, QStringLiteral("System"), QStringLiteral("Spectrum device is not available: %1").arg(operation));
    return false;
}

bool SpectrumEQEForm::checkRunInstruments(const QString &operation)
{
    bool ready = true;
    if (!m_service || !m_service->isSourceMeterConnected()) {
        log(SpectrumCommon::LOG_WARN, QStringLiteral("SMU"), QStringLiteral("Source meter is not connected: %1").arg(operation));
        ready = false;
    } else {
        ready = checkSpectrometer(operation);
    }
    if (!ready)
        log(SpectrumCommon::LOG_WARN, m_serialNumber, QStringLiteral("源表通讯异常"));
    return ready;
}

bool SpectrumEQEForm::checkStartAllowed(const QString &operation, StartKind kind)
{
    if (m_startBusy || m_runActive || m_autoTestState != 0) {
        log(SpectrumCommon::LOG_WARN, kEqe, kBusyText);
        return false;
    }
    if (!checkPreviousOutputOff())
        return false;
    if (!operation.isEmpty() && (!m_service || !m_service->isSourceMeterConnected())) {
        log(SpectrumCommon::LOG_WARN, QStringLiteral("SMU"), QStringLiteral("Source meter is not connected: %1").arg(operation));
        if (m_mainWindow)
            m_mainWindow->showToast(QStringLiteral("源表未连接"),
                                    kind == StartKind::Single
                                        ? QStringLiteral("源表未连接，无法开始单次测量。请先在「源表」界面连接设备。")
                                        : QStringLiteral("源表未连接，无法开始连续测量。请先在「源表」界面连接设备。"),
                                    8000, false);
        return false;
    }
    if (!operation.isEmpty() && !checkSpectrometer(operation))
        return false;
    // No run starts without an experiment to take its files.
    QString folder;
    QString message;
    if (!prepareEqeDataFolder(m_mainWindow ? m_mainWindow->currentExperimentPath() : QString(), &folder, &message)) {
        log(SpectrumCommon::LOG_WARN, kEqe, message);
        if (m_mainWindow)
            m_mainWindow->showToast(QStringLiteral("未选择项目"), message, 8000, false);
        return false;
    }
    const QString holder = sourceMeterRunOwner();
    if (!holder.isEmpty() && holder != kRunOwner) {
        log(SpectrumCommon::LOG_WARN, kEqe, QStringLiteral("源表正被 %1 使用，无法开始EQE测量").arg(holder));
        return false;
    }
    return true;
}

bool SpectrumEQEForm::validateSourceRange(QString *error)
{
    if (!m_service || !m_service->isSourceMeterConnected()) {
        // The source meter's own line first, as every operation's check
        // writes it; the caller adds what it could not do.
        log(SpectrumCommon::LOG_WARN, QStringLiteral("SMU"),
            QStringLiteral("Source meter is not connected: begin EQE source run"));
        if (error)
            *error = QStringLiteral("源表不可用。");
        return false;
    }
    const EqeSourceMode panelMode = m_service->isCurrentSourceMode() ? EqeSourceMode::Current : EqeSourceMode::Voltage;
    if (panelMode != m_sweepSettings.sourceMode)
        onSourceModeChanged(panelMode == EqeSourceMode::Current ? 1 : 0);
    readSourceFieldsIntoSettings();
    m_sweepPlan = buildEqeSweepPlan(m_sweepSettings);
    if (m_sweepPlan.isValid()) {
        m_sweepPlanValid = true;
        return true;
    }
    if (error)
        *error = QStringLiteral("源扫描范围无效：步进必须大于 0，且所有数值必须有效。");
    return false;
}

int SpectrumEQEForm::settleTimeMs() const
{
    return std::max(ui->lineEditSMUStableTime->text().trimmed().toInt(), 0);
}

// ---------------------------------------------------------------------------
// Run view

bool SpectrumEQEForm::refuseHeldSourceMeter()
{
    log(SpectrumCommon::LOG_WARN, kEqe, QStringLiteral("源表正被 %1 使用，无法开始EQE测量").arg(sourceMeterRunOwner()));
    m_sweepPlanValid = false;
    return false;
}

bool SpectrumEQEForm::validateSourceRangeOrLog()
{
    QString error;
    if (validateSourceRange(&error))
        return true;
    log(SpectrumCommon::LOG_WARN, kEqe, error);
    return false;
}

void SpectrumEQEForm::showPendingFrameTimeout()
{
    showFrameTimeoutBox(std::exchange(m_pendingTimeoutLine, {}));
}

void SpectrumEQEForm::showFrameTimeoutBox(const QString &line)
{
    // Told only now that the output is off.
    if (!line.isEmpty())
        ModalUi::warning(this, QStringLiteral("警告"), QStringLiteral("光谱帧等待超时，已终止本次测量。\n\n%1").arg(line));
}

// The main window's acquisition as it was before the run: continuous mode
// selected again, and running again when it had been running (the window
// leaves alone what still runs).
void SpectrumEQEForm::restoreAcquisition(int mode, int idle)
{
    if (m_mainWindow)
        m_mainWindow->restoreAcquisition(mode, idle);
}

void SpectrumEQEForm::showPresentSetpoint(double value, int decimals)
{
    const QSignalBlocker blocker(ui->lineEditPresentVoltage);
    ui->lineEditPresentVoltage->setText(decimals < 0 ? QString::number(value, 'g', 12)
                                                     : QString::number(value, 'f', decimals));
}

void SpectrumEQEForm::restorePresentSetpoint()
{
    const double start = m_sweepPlanValid ? m_sweepPlan.start : m_sweepSettings.activeSource().start;
    EqeSourceBlock block = m_sweepSettings.activeSource();
    block.present = start;
    m_sweepSettings.setActiveSource(block);
    showPresentSetpoint(start, -1);
}

bool SpectrumEQEForm::prepareIntegrationDarks(const QList<double> &setpoints, QString *refusal)
{
    m_integrationDarks.clear();
    m_darkMissingTold = false;
    SpectrumCommon::device_info *active = m_mainWindow ? m_mainWindow->activeDeviceInfo() : nullptr;
    if (!m_variableIntegrationEnabled || m_integrationRanges.isEmpty() || !active || !(active->integration_time > 0))
        return true;
    const double base = active->integration_time;
    const QList<double> times = eqeStepIntegrationTimes(m_integrationRanges, setpoints, base);
    if (times.size() == 1 && eqeSameIntegrationTime(times.first(), base))
        return true;   // the rows change nothing for these setpoints
    // The spectrometer's own dark serves the time it was taken at.
    QList<double> needed;
    for (double t : times) {
        if (active->dark_data.isEmpty() || !eqeSameIntegrationTime(active->dark_integration_time, t))
            needed << t;
    }
    if (needed.isEmpty())
        return true;
    const auto timeText = [](double ms) { return QString::number(ms, 'g', 12); };
    // A stop before the darks: none is taken.
    if (m_engine->stopRequested())
        return false;
    // The device must be dark: its source output off, as the instrument says.
    const SourceMeterOutputOffResult off =
        m_service ? m_service->confirmOutputOff() : SourceMeterOutputOffResult();
    if (!m_service || off.state != SourceMeterOutputOffResult::OutputOffConfirmed) {
        *refusal = QStringLiteral("缺少积分时间 %1 ms 的暗背景：源表输出未确认关闭，无法采集，已拒绝本次测量。%2")
                       .arg(timeText(needed.first()), off.message);
        return false;
    }
    bool ok = true;
    m_takingDarks = true;
    const auto done = qScopeGuard([this] { m_takingDarks = false; });
    for (double t : std::as_const(needed)) {
        // A stop ends the darks at once (the wait for a dark's frame too);
        // the time of the run is set back all the same.
        if (m_engine->stopRequested()) {
            ok = false;
            break;
        }
        QString why;
        if (!m_mainWindow->setActiveIntegrationTime(t)) {
            why = QStringLiteral("光谱仪未接受该积分时间");
        } else {
            active = m_mainWindow->activeDeviceInfo();
            const int averaging = active ? active->averaging : 1;
            const quint64 frameId = m_mainWindow->requestSpectrumAcquisition(SpectrumCommon::MM_SINGLE);
            const bool came = frameId != 0 && m_engine->waitForFrame(frameId, eqeFrameTimeoutMs(t, averaging));
            if (m_engine->stopRequested()) {
                ok = false;
                break;
            }
            if (!came)
                why = QStringLiteral("采集光谱超时");
            else if (m_lastRawSpectrum.isEmpty() || !eqeSameIntegrationTime(m_lastFrameIntegrationMs, t))
                why = QStringLiteral("光谱帧不是以该积分时间采集的");
        }
        if (!why.isEmpty()) {
            *refusal = QStringLiteral("缺少积分时间 %1 ms 的暗背景：%2，已拒绝本次测量。").arg(timeText(t), why);
            ok = false;
            break;
        }
        m_integrationDarks.append({t, m_lastRawSpectrum});
        log(SpectrumCommon::LOG_INFO, kEqe, QStringLiteral("变积分时间:已在源表输出关闭时采集 %1 ms 暗背景").arg(timeText(t)));
    }
    // The run starts from the integration time it was set up with.
    if (!eqeSameIntegrationTime(m_mainWindow->activeDeviceInfo() ? m_mainWindow->activeDeviceInfo()->integration_time
                                                                  : base,
                                base)
        && !m_mainWindow->setActiveIntegrationTime(base)) {
        if (refusal->isEmpty())
            *refusal = QStringLiteral("采集暗背景后无法恢复积分时间 %1 ms，已拒绝本次测量。").arg(timeText(base));
        ok = false;
    }
    if (!ok)
        m_integrationDarks.clear();
    return ok;
}

QString SpectrumEQEForm::journalPath() const
{
    return m_journal->path();
}

void SpectrumEQEForm::journalPoint()
{
    auto *model = qobject_cast<EQETableView *>(ui->tableViewEQERecords->model());
    if (m_journalFailed || !model || model->rowCount() == 0 || m_stepSpectra.powerSpectra.isEmpty())
        return;
    QString error;
    if (!m_journal->isOpen()) {
        QString folder;
        if (!prepareEqeDataFolder(m_mainWindow ? m_mainWindow->currentExperimentPath() : QString(), &folder, &error)
            || !m_journal->open(
                EqeRunJournal::pathFor(folder, freeEqeRunName(folder,
                                                              makeEqeRunName(sanitizeEqeFilePrefix(
                                                                                 ui->lineEditFilePre1->text()),
                                                                             m_activeRelayChannel, m_runStartTime),
                                                              {QStringLiteral("-journal.csv")})),
                &error)) {
            m_journalFailed = true;
            log(SpectrumCommon::LOG_WARN, kEqe, QStringLiteral("测量记录无法写入，测量点仅在结束时保存: %1").arg(error));
            return;
        }
    }
    // The titles and the new row only: a point costs the same at the end of
    // a long sweep as at its start.
    EqeJournalPoint point;
    const int row = model->rowCount() - 1;
    for (int column = 0; column < model->columnCount(); ++column) {
        point.titles << model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
        point.cells << model->data(model->index(row, column), Qt::DisplayRole).toString();
    }
    point.wavelengths = m_stepSpectra.resultWavelengths;
    point.power = m_stepSpectra.powerSpectra.last();
    point.darkCorrected = m_stepSpectra.darkCorrectedSpectra.last();
    point.windowStartNm = m_windowStartNm;
    point.windowEndNm = m_windowEndNm;
    if (!m_journal->append(point, &error)) {
        m_journalFailed = true;
        log(SpectrumCommon::LOG_WARN, kEqe, QStringLiteral("测量记录无法写入，测量点仅在结束时保存: %1").arg(error));
    } else if (!m_journalSyncTold && !m_journal->syncError().isEmpty()) {
        // The point is in the journal, only not certain to survive a power
        // cut: the run goes on and keeps writing it.
        m_journalSyncTold = true;
        log(SpectrumCommon::LOG_WARN, kEqe, m_journal->syncError());
    }
}

void SpectrumEQEForm::beginRunView(RunViewClear clear)
{
    // A journal left by an earlier run (its files could not be written)
    // stays on the disk; this run starts its own.
    m_journal->close();
    m_journalFailed = false;
    m_journalSyncTold = false;
    m_runActive = true;
    m_protectionWarned = false;
    m_runStartTime = QDateTime::currentDateTime();
    setControlsEnabled(false);
    if (m_mainWindow && !m_runButtons.held())
        m_runButtons = m_mainWindow->holdMeasureButtons();
    if (clear != RunViewClear::Later)
        clearRunView(clear == RunViewClear::Everything);
    snapshotIntegrationTime();
    m_runTimer->start();
}

void SpectrumEQEForm::clearRunView(bool clearTable)
{
    if (m_engine->stopRequested()) {
        // Stopped before the run proper (in its darks): it measures nothing,
        // and the last results stay until a run clears them.
    } else if (clearTable) {
        resetResultsView();
    } else {
        // Single points accumulate in the table; every curve, the spectrum
        // plot and the step spectra start again, as at a sweep's start.
        clearRunCurves();
    }
}

void SpectrumEQEForm::flushDeferredReplot()
{
    if (m_spectrumReplotTimer->isActive()) {
        m_spectrumReplotTimer->stop();
        ui->widgetSpectrumPlot->replot(QCustomPlot::rpRefreshHint);
    }
}

void SpectrumEQEForm::endRunView()
{
    flushDeferredReplot();
    m_integrationDarks.clear();
    // The journal keeps its path: the run's files, once written, remove it.
    m_journal->close();
    restoreIntegrationTime();
    // The run gives back its own hold of the main window's measure buttons;
    // a relay batch keeps its hold, and its channel leaves the controls to
    // it: both stay locked through its output-off confirmation, its relay
    // switching and the next channel's selection.
    m_runButtons.release();
    if (m_activeRelayChannel == 0)
        setControlsEnabled(true);
    ui->labelScanTotalTimems->setText(QString::number(double(m_runTimer->nsecsElapsed()) / 1e6, 'f', 2));
    m_diagPhase = QStringLiteral("idle");
    m_runActive = false;
}

bool SpectrumEQEForm::prepareRunSource(EqeRunRequest *request)
{
    QString refusal;
    if (prepareEqeRunSource(m_runHost.get(), *request, &refusal)) {
        request->sourcePrepared = true;
        return true;
    }
    log(SpectrumCommon::LOG_WARN, kEqe, refusal);
    resetMetricCurves();
    m_sweepPlanValid = false;
    return false;
}

EqeRunResult SpectrumEQEForm::runSweep(const EqeRunRequest &request, const QString &phasePrefix)
{
    m_runModeWord = request.modeWord;
    m_diagPhase = phasePrefix + request.modeWord;
    return runEngine(request);
}

EqeRunResult SpectrumEQEForm::runEngine(const EqeRunRequest &request)
{
    m_runModeWord = request.modeWord;
    m_pendingTimeoutLine.clear();
    m_deferredLogs.clear();
    const EqeRunResult result = m_engine->run(request);
    if (result.outputWasEnabled && !result.outputOffConfirmed)
        m_outputOffUnconfirmed = true;
    // The output is off (or known not to be): the warnings of the run now.
    const QList<DeferredLog> deferred = std::exchange(m_deferredLogs, {});
    for (const DeferredLog &line : deferred)
        log(static_cast<SpectrumCommon::LOG_LEVEL>(line.level), line.source, line.text);
    return result;
}

// ---------------------------------------------------------------------------
// Continuous run and single point

bool SpectrumEQEForm::startContinuousMeasurement()
{
    const bool inBatch = m_activeRelayChannel > 0;
    StartRequest start(this);
    // Whatever refuses this run, it has measured nothing: the result of an
    // earlier run (a batch's previous channel) must not stand for it.
    m_lastRunResult = EqeRunResult();
    if (m_mainWindow && !m_mainWindow->requireRadiometricCalibration(this, QStringLiteral("EQE连续测量")))
        return false;
    if (!inBatch && !checkStartAllowed(QStringLiteral("continuous measurement"), StartKind::Continuous))
        return false;
    if (!validateSourceRangeOrLog())
        return false;
    RunClaim claim;
    if (!claim.held())
        return refuseHeldSourceMeter();
    start.lock();
    // Set up for the sweep's largest level before the last results are
    // cleared: a sweep the source meter may not make is refused here. One
    // stopped already ends below as stopped, without its set-up.
    EqeRunRequest request = eqeSweepRequest(m_sweepPlan, settleTimeMs());
    if (!m_engine->stopRequested() && !prepareRunSource(&request))
        return false;
    const int savedMode = m_mainWindow ? m_mainWindow->acquisitionMode() : 0;
    const int savedIdle = m_mainWindow ? m_mainWindow->isAcquisitionIdle() : 1;
    // Darks refused stop the start here; a stop during them goes on to the
    // run, which ends as stopped before it switches anything on.
    if (QString refusal; !prepareIntegrationDarks(m_sweepPlan.points, &refusal) && !refusal.isEmpty()) {
        log(SpectrumCommon::LOG_WARN, kEqe, refusal);
        m_sweepPlanValid = false;
        return false;
    }
    // The instruments may have gone in the waits before (the darks, a
    // batch's relay switching): the sweep starts only with both.
    if (!checkRunInstruments(QStringLiteral("continuous measurement ") + request.modeWord)) {
        m_sweepPlanValid = false;
        return false;
    }
    m_startBusy = true;
    if (!inBatch)
        m_saturationWarned = false;
    beginRunView(RunViewClear::Everything);
    if (!m_engine->stopRequested()) {
        resetDiagnosticSession();
        log(SpectrumCommon::LOG_INFO, kEqe, QStringLiteral("[EQE_DIAG_SESSION] reset session=%1").arg(m_sessionId));
    }

    const EqeRunResult result = runSweep(request, QStringLiteral("scan_"));
    restorePresentSetpoint();
    bool saved = true;
    if (!inBatch && result.pointsTaken > 0)
        saved = saveMeasurementFiles();
    if (!inBatch)
        showPendingFrameTimeout();
    if (!inBatch)
        restoreAcquisition(savedMode, savedIdle);
    endRunView();
    m_sweepPlanValid = false;
    m_startBusy = false;
    m_lastRunResult = result;
    return result.outcome == EqeRunOutcome::Completed && result.outputOffConfirmed && saved;
}

bool SpectrumEQEForm::runSingleMeasurement()
{
    return runSinglePoint(QString());
}

bool SpectrumEQEForm::runSinglePoint(const QString &buttonOperation)
{
    StartRequest start(this);
    if (!checkStartAllowed(buttonOperation, StartKind::Single))
        return false;
    warnIfDarkMissing();
    if (m_mainWindow && !m_mainWindow->requireRadiometricCalibration(this, QStringLiteral("EQE单次测量")))
        return false;
    if (!checkRunInstruments(QStringLiteral("single measurement")))
        return false;
    if (!validateSourceRangeOrLog())
        return false;
    RunClaim claim;
    if (!claim.held())
        return refuseHeldSourceMeter();
    double present = m_sweepPlan.present;
    if (std::fabs(present) <= 1e-12 && std::fabs(m_sweepPlan.start) > 1e-12)
        present = m_sweepPlan.start;
    // Repeated single points walk from start to end and stay at the end;
    // one refused at its set-up moves on too.
    const auto advancePresent = [this, present] {
        readSourceFieldsIntoSettings();
        EqeSourceBlock block = m_sweepSettings.activeSource();
        const double step = std::fabs(block.step);
        if (step > 0) {
            block.present = block.end >= block.start ? std::min(present + step, block.end)
                                                     : std::max(present - step, block.end);
            m_sweepSettings.setActiveSource(block);
            showPresentSetpoint(block.present, -1);
        }
    };
    start.lock();
    EqeRunRequest request = eqeSingleRequest(m_sweepPlan, present, settleTimeMs());
    if (!m_engine->stopRequested() && !prepareRunSource(&request)) {
        advancePresent();
        return false;
    }
    const int savedMode = m_mainWindow ? m_mainWindow->acquisitionMode() : 0;
    const int savedIdle = m_mainWindow ? m_mainWindow->isAcquisitionIdle() : 1;
    if (QString refusal; !prepareIntegrationDarks({present}, &refusal) && !refusal.isEmpty()) {
        log(SpectrumCommon::LOG_WARN, kEqe, refusal);
        m_sweepPlanValid = false;
        return false;
    }
    m_startBusy = true;
    m_saturationWarned = false;
    beginRunView(RunViewClear::Curves);
    m_diagPhase = QStringLiteral("fixed_single");
    const EqeRunResult result = runEngine(request);
    bool saved = true;
    if (result.pointsTaken > 0)
        saved = saveMeasurementFiles(false);
    showPendingFrameTimeout();
    restoreAcquisition(savedMode, savedIdle);
    endRunView();
    m_sweepPlanValid = false;
    m_startBusy = false;
    m_lastRunResult = result;
    advancePresent();
    return result.outcome == EqeRunOutcome::Completed && result.outputOffConfirmed && saved;
}

// ---------------------------------------------------------------------------
// Buttons

void SpectrumEQEForm::on_toolButtonScanContinue_clicked()
{
    if (m_startBusy) {
        log(SpectrumCommon::LOG_WARN, kEqe, kBusyText);
        return;
    }
    StartRequest start(this);
    if (!checkStartAllowed(QStringLiteral("continuous button"), StartKind::Continuous))
        return;
    warnIfDarkMissing();
    // From here the start is under way: the stop buttons answer in the dark
    // check's wait too, and a stop there starts nothing.
    start.lock();
    if (!checkDarkBackground() || m_engine->stopRequested())
        return;
    if (!checkedRelayChannels().isEmpty())
        runRelayBatchMeasurement();
    else
        startContinuousMeasurement();
}

void SpectrumEQEForm::on_toolButtonScanContinue_2_clicked()
{
    if (!m_startBusy)
        on_toolButtonScanContinue_clicked();
}

void SpectrumEQEForm::on_toolButtonScanSignal_clicked()
{
    if (m_startBusy) {
        log(SpectrumCommon::LOG_WARN, kEqe, kBusyText);
        return;
    }
    runSinglePoint(QStringLiteral("single button"));
}

void SpectrumEQEForm::on_toolButtonScanSignal_2_clicked()
{
    if (!m_startBusy)
        on_toolButtonScanSignal_clicked();
}

void SpectrumEQEForm::on_toolButtonScanStop_clicked()
{
    stopEqeMeasurement();
}

void SpectrumEQEForm::on_toolButtonScanStop_2_clicked()
{
    stopEqeMeasurement();
}

void SpectrumEQEForm::stopEqeMeasurement()
{
    // The run ends its wait at once, switches the output off and writes its
    // files itself; a running comparison ends as failed. The stop holds to
    // the next start request: a start still in its waits before the run
    // (the dark check, the darks, a batch between its channels) switches
    // nothing on after it.
    m_engine->requestStop();
    if (m_autoTestState == 1)
        finishAutoTest(false, QStringLiteral("EQE auto peak comparison stopped"));
}

// ---------------------------------------------------------------------------
// Files

bool SpectrumEQEForm::saveMeasurementFiles(bool partial)
{
    EqeRunFilesInput input;
    input.experimentPath = m_mainWindow ? m_mainWindow->currentExperimentPath().trimmed() : QString();
    QString folder;
    QString message;
    if (!prepareEqeDataFolder(input.experimentPath, &folder, &message)) {
        log(SpectrumCommon::LOG_ERROR, kEqe, message);
        return false;
    }
    // Named when saved; a name taken by an earlier save in the same second
    // gets a number, so no file is written over.
    QString name = makeEqeRunName(sanitizeEqeFilePrefix(ui->lineEditFilePre1->text()), m_activeRelayChannel,
                                  QDateTime::currentDateTime());
    if (partial)
        name += QStringLiteral("-partial");
    input.runName = freeEqeRunName(folder, name, eqeRunFileSuffixes());
    // The picture shows every step taken: the redraw the step spectra still
    // owe, and any readout set without a redraw, are drawn before the grab.
    m_spectrumReplotTimer->stop();
    for (QCustomPlot *plot : ui->framePlots->findChildren<QCustomPlot *>())
        plot->replot(QCustomPlot::rpRefreshHint);
    input.plotImage = ui->framePlots->grab().toImage();
    if (auto *model = qobject_cast<EQETableView *>(ui->tableViewEQERecords->model()))
        input.table = snapshotEqeTable(model);
    input.stepWavelengths = m_stepSpectra.resultWavelengths;
    input.stepNames = m_stepSpectra.stepNames;
    input.stepPowerSpectra = m_stepSpectra.powerSpectra;
    input.stepDarkCorrectedSpectra = m_stepSpectra.darkCorrectedSpectra;
    input.windowStartNm = m_windowStartNm;
    input.windowEndNm = m_windowEndNm;
    const EqeRunFilesResult result = saveEqeRunFiles(input);
    // The run's files hold every point: its journal has served. When they
    // could not be written the journal keeps the points.
    if (result.success) {
        m_journal->discard();
    } else if (!m_journal->path().isEmpty()) {
        m_journal->close();
        log(SpectrumCommon::LOG_WARN, kEqe,
            QStringLiteral("测量点已保留在测量记录中: %1").arg(QDir::toNativeSeparators(m_journal->path())));
    }
    for (const EqeLogLine &line : result.log)
        log(static_cast<SpectrumCommon::LOG_LEVEL>(line.level), line.source.isEmpty() ? kEqe : line.source, line.text);
    if (result.success)
        m_lastSavedRunBase = result.basePath;
    return result.success;
}

// ---------------------------------------------------------------------------
// Relay batch

void SpectrumEQEForm::markActiveRelay(int channel)
{
    m_activeRelayChannel = channel;
    for (QCheckBox *box : std::as_const(m_relayChannelBoxes)) {
        box->setProperty("activeRelay", box->property("relayChannel").toInt() == channel && channel > 0);
        box->style()->unpolish(box);
        box->style()->polish(box);
    }
}

bool SpectrumEQEForm::relaysAllOff(ProbeDeviceForm *probe, int mask)
{
    int states = -1;
    return probe->setAllRelaysOff(ProbeDeviceForm::kRelayWaitMs)
           && probe->readRelayStates(&states, ProbeDeviceForm::kRelayWaitMs) && (states & mask) == 0;
}

bool SpectrumEQEForm::runRelayBatchMeasurement()
{
    StartRequest start(this);
    if (m_startBusy || m_runActive) {
        log(SpectrumCommon::LOG_WARN, kEqe, kBusyText);
        return false;
    }
    if (!checkPreviousOutputOff())
        return false;
    ProbeChannelSequence sequence;
    if (!sequence.setChannels(checkedRelayChannels()))
        return false;
    ProbeDeviceForm *probe = probePanel();
    const QString probeSource = QStringLiteral("探针台");
    if (!probe || !probe->isProbeConnected()) {
        log(SpectrumCommon::LOG_WARN, probeSource, QStringLiteral("探针台未连接，无法开始EQE轮测"));
        return false;
    }
    const int count = probe->probeChannelCount();
    if (count != 8 && count != 16) {
        log(SpectrumCommon::LOG_WARN, probeSource,
            QStringLiteral("EQE继电器批量测量仅支持8/16通道控制器，当前配置为%1通道").arg(count));
        return false;
    }
    // Channels 1 to 10 at most, as the selector offers them.
    const int limit = eqeRelayBatchLimit(count);
    const int mask = count >= 16 ? 0xFFFF : 0xFF;
    for (int channel : sequence.channels()) {
        if (channel > limit) {
            log(SpectrumCommon::LOG_WARN, probeSource, QStringLiteral("继电器%1超出当前%2通道配置").arg(channel).arg(limit));
            return false;
        }
    }
    RunClaim claim;
    if (!claim.held())
        return refuseHeldSourceMeter();
    if (!probe->acquireProbeControl(ProbeControlOwner::EqeBatch)) {
        log(SpectrumCommon::LOG_WARN, kEqe, QStringLiteral("探针台正在手动控制或自检，无法开始轮测"));
        return false;
    }
    const int savedMode = m_mainWindow ? m_mainWindow->acquisitionMode() : 0;
    const int savedIdle = m_mainWindow ? m_mainWindow->isAcquisitionIdle() : 1;
    m_startBusy = true;
    // The batch holds the page's controls and the main window's measure
    // buttons from here to its closing.
    setControlsEnabled(false);
    MeasureButtonsHold batchButtons;
    if (m_mainWindow)
        batchButtons = m_mainWindow->holdMeasureButtons();
    const auto stopped = [this] { return m_engine->stopRequested(); };
    // A channel's frame time-out is told once the batch has closed (output
    // off, relays open), once.
    m_pendingTimeoutLine.clear();
    QString timeoutLine;

    bool ok = false;
    if (!relaysAllOff(probe, mask)) {
        log(SpectrumCommon::LOG_ERROR, kEqe, QStringLiteral("轮测开始前无法确认全部继电器已断开"));
    } else {
        while (true) {
            if (!sequence.isActive()) {
                ok = true;
                break;
            }
            if (stopped())
                break;
            const int channel = sequence.current();
            markActiveRelay(channel);
            if (!probe->selectSingleRelay(channel, ProbeDeviceForm::kRelayWaitMs) || stopped())
                break;
            m_startBusy = false;
            const bool measured = startContinuousMeasurement();
            m_startBusy = true;
            if (timeoutLine.isEmpty())
                timeoutLine = std::exchange(m_pendingTimeoutLine, {});
            // What the channel measured is kept, complete or not, before its
            // closing steps.
            const bool saved = m_lastRunResult.pointsTaken > 0 && saveMeasurementFiles(!measured);
            if (!measured || !saved || stopped())
                break;
            const QString stage = QStringLiteral("通道%1测量后关断").arg(channel);
            const SourceMeterOutputOffResult off = m_service->confirmOutputOff();
            if (off.state != SourceMeterOutputOffResult::OutputOffConfirmed) {
                log(SpectrumCommon::LOG_ERROR, kEqe, QStringLiteral("%1：无法确认源表输出已关闭：%2").arg(stage, off.message));
                break;
            }
            if (!relaysAllOff(probe, mask))
                break;
            markActiveRelay(0);
            if (!sequence.next()) {
                ok = true;
                break;
            }
        }
    }

    // Closing, on every path.
    bool off = false;
    if (m_service) {
        const SourceMeterOutputOffResult result = m_service->confirmOutputOff();
        off = result.state == SourceMeterOutputOffResult::OutputOffConfirmed;
        if (!off)
            log(SpectrumCommon::LOG_ERROR, kEqe,
                QStringLiteral("批量测量最终清理：无法确认源表输出已关闭：%1").arg(result.message));
    } else {
        log(SpectrumCommon::LOG_ERROR, kEqe, QStringLiteral("批量测量最终清理：源表不可用，无法确认输出关闭"));
    }
    m_outputOffUnconfirmed = !off;
    bool result = false;
    const bool relaysSafe = relaysAllOff(probe, mask);
    if (!relaysSafe)
        log(SpectrumCommon::LOG_ERROR, kEqe, QStringLiteral("批量测量结束后无法确认全部继电器已断开"));
    else
        result = off && ok && !stopped();
    m_startBusy = false;
    markActiveRelay(0);
    if (relaysSafe)
        probe->releaseProbeControl(ProbeControlOwner::EqeBatch);
    else
        probe->markProbeSafetyUnconfirmed();
    restoreAcquisition(savedMode, savedIdle);
    batchButtons.release();
    setControlsEnabled(true);
    log(result ? SpectrumCommon::LOG_INFO : SpectrumCommon::LOG_WARN, kEqe,
        QStringLiteral("EQE轮测结束：%1").arg(result ? QStringLiteral("全部通道完成")
                                                    : (stopped() ? QStringLiteral("已停止") : QStringLiteral("未完成"))));
    // A batch ended by a stop tells no time-out.
    if (!stopped())
        showFrameTimeoutBox(timeoutLine);
    return result;
}

// ---------------------------------------------------------------------------
// Automatic scan-versus-fixed peak comparison

bool SpectrumEQEForm::failAutoTestStart(const QString &message)
{
    m_sweepPlanValid = false;
    const QString line = QStringLiteral("[EQE_AUTO_TEST] start_failed message=%1").arg(message);
    qWarning().noquote() << line;
    log(SpectrumCommon::LOG_WARN, kEqe, line);
    emit eqePeakCompareAutoTestFinished(false, QString(), QString(), message);
    return false;
}

bool SpectrumEQEForm::startEqePeakCompareAutoTest(int fixedSettleMs)
{
    StartRequest start(this);
    if (m_autoTestState != 0 || m_runActive || m_startBusy)
        return failAutoTestStart(QStringLiteral("EQE auto test is already running"));
    if (!m_mainWindow)
        return failAutoTestStart(QStringLiteral("Main window is not available"));
    if (!m_mainWindow->hasRadiometricCalibration())
        return failAutoTestStart(QStringLiteral("Radiometric calibration is not loaded"));
    if (!m_service || !m_mainWindow->activeDeviceInfo())
        return failAutoTestStart(QStringLiteral("Source meter or spectrum device is not ready"));
    if (!m_service->isSourceMeterConnected()) {
        m_autoTestState = 1;
        log(SpectrumCommon::LOG_INFO, kEqe, QStringLiteral("[EQE_AUTO_TEST] source_meter_auto_connect_begin"));
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(m_service, &EqeSourceMeterService::connectionFinished, this,
                              [this, connection, fixedSettleMs](bool success, QString message) {
                                  disconnect(*connection);
                                  if (m_autoTestState != 1)
                                      return;
                                  m_autoTestState = 0;
                                  if (success && m_service && m_service->isSourceMeterConnected()) {
                                      log(SpectrumCommon::LOG_INFO, kEqe,
                                          QStringLiteral("[EQE_AUTO_TEST] source_meter_connected_auto message=%1")
                                              .arg(message));
                                      QTimer::singleShot(0, this, [this, fixedSettleMs] {
                                          // Stopped after it connected: it does not start.
                                          if (m_engine->stopRequested())
                                              failAutoTestStart(QStringLiteral("EQE auto peak comparison stopped"));
                                          else
                                              startEqePeakCompareAutoTest(fixedSettleMs);
                                      });
                                  } else {
                                      failAutoTestStart(QStringLiteral("Source meter auto connect failed: %1").arg(message));
                                  }
                              });
        m_autoConnectLink = connection;
        if (m_service->ensureConnected(true))
            return true;
        disconnect(*connection);
        m_autoTestState = 0;
        return failAutoTestStart(QStringLiteral("Source meter auto connect did not start"));
    }
    if (!applyWavelengthWindow(true, false))
        return failAutoTestStart(QStringLiteral("Invalid EQE wavelength range"));
    {
        QString folder;
        QString message;
        if (!prepareEqeDataFolder(m_mainWindow->currentExperimentPath(), &folder, &message))
            return failAutoTestStart(QStringLiteral("No experiment is open"));
    }
    m_emittingAreaMm2 = ui->lineEditArea->text().toDouble();
    m_peakThresholdCounts = ui->lineEditIrraThreshold->text().toDouble();
    QString error;
    if (!validateSourceRange(&error))
        return failAutoTestStart(error);
    const QString holder = sourceMeterRunOwner();
    if (!holder.isEmpty() && holder != kRunOwner)
        return failAutoTestStart(QStringLiteral("Source meter is in use by %1").arg(holder));
    // The source meter is set up once for both phases, before anything is
    // switched: at the first level, its range holding the largest one.
    {
        const EqeSourceMode mode = m_sweepPlan.sourceMode;
        const QList<EqeSweepStep> steps = eqeSweepSteps(m_sweepPlan);
        double largest = 0.0;
        for (const EqeSweepStep &step : steps)
            largest = std::max(largest, std::fabs(step.setpoint));
        if (!m_service->prepareForRun(mode == EqeSourceMode::Current, eqeSetpointToSi(mode, steps.first().setpoint),
                                      eqeSetpointToSi(mode, largest), QStringLiteral("EQE auto peak comparison"),
                                      &error))
            return failAutoTestStart(error.isEmpty() ? QStringLiteral("Source meter setup failed") : error);
    }
    // A stop or a source-mode change from here on ends it (also in its
    // darks), with its reason.
    m_autoTestStopReason.clear();
    m_autoTimeoutLine.clear();
    m_autoOutputOffConfirmed = false;
    m_autoTestState = 2;
    // The measure buttons stay locked from here to its finish.
    m_autoTestButtons = m_mainWindow->holdMeasureButtons();
    QTimer::singleShot(0, this, [this, fixedSettleMs] { runAutoTestPhases(fixedSettleMs); });
    return true;
}

void SpectrumEQEForm::runAutoTestPhases(int fixedSettleMs)
{
    RunClaim claim;
    if (!claim.held()) {
        m_autoTestState = 0;
        m_autoTestButtons.release();
        failAutoTestStart(QStringLiteral("Source meter is in use by %1").arg(sourceMeterRunOwner()));
        return;
    }
    const int scanSettle = settleTimeMs();
    const int fixedSettle = fixedSettleMs < 0 ? std::max(scanSettle, 2000) : std::max(fixedSettleMs, 0);
    m_autoSavedMode = m_mainWindow ? m_mainWindow->acquisitionMode() : 0;
    m_autoSavedIdle = m_mainWindow ? m_mainWindow->isAcquisitionIdle() : 1;
    m_startBusy = true;
    m_autoSessionBegun = false;
    // Locked from here, the stop buttons answering in the darks too; the
    // last results stay until the darks are taken.
    beginRunView(RunViewClear::Later);
    // Darks refused end it; a stop during them goes on to the run, which
    // ends as stopped before it switches anything on, leaving the last
    // table, curves, step spectra and diagnostic session as they were.
    if (QString refusal; !prepareIntegrationDarks(m_sweepPlan.points, &refusal) && !refusal.isEmpty()) {
        finishAutoTest(false, refusal);
        return;
    }
    if (!m_engine->stopRequested()) {
        resetDiagnosticSession();
        m_autoSessionBegun = true;
        clearRunView(true);
    }
    // The spectrum budget of one frame (integration time times averaging),
    // as the steps' frame waits start from it.
    const SpectrumCommon::device_info *active = m_mainWindow ? m_mainWindow->activeDeviceInfo() : nullptr;
    const double integrationMs = active ? active->integration_time : 0.0;
    const int averaging = active ? active->averaging : 1;
    const qint64 budget = qint64(std::isfinite(integrationMs) && integrationMs > 0 ? std::trunc(integrationMs) : 0.0)
                          * std::max(averaging, 1);
    const QString startLine =
        QStringLiteral("[EQE_AUTO_TEST] start session=%1 points=%2 source_mode=%3 start=%4 end=%5 step=%6 "
                       "setpoint_unit=%7 scan_settle_ms=%8 fixed_settle_ms=%9 spec_delay_ms=%10 spec_timeout_ms=%11")
            .arg(m_sessionId)
            .arg(m_sweepPlan.points.size())
            .arg(eqeSourceModeText(m_sweepPlan.sourceMode), fixed6(m_sweepPlan.start), fixed6(m_sweepPlan.end),
                 fixed6(m_sweepPlan.step), m_sweepPlan.unit)
            .arg(scanSettle)
            .arg(fixedSettle)
            .arg(budget + 300)
            .arg(eqeFrameTimeoutMs(integrationMs, averaging));
    if (m_autoSessionBegun) {
        qDebug().noquote() << startLine;
        log(SpectrumCommon::LOG_INFO, kEqe, startLine);
    }

    // One run: the scan with the page's settle time, then straight on (the
    // output stays on) the same points once more, each settled longer.
    EqeRunRequest request = eqeSweepRequest(m_sweepPlan, scanSettle);
    request.sourcePrepared = true;
    request.laterPhases = {EqeRunPhase{eqeSweepSteps(m_sweepPlan), fixedSettle, QStringLiteral("fixed")}};
    m_diagPhase = QStringLiteral("scan_auto_") + request.modeWord;
    const EqeRunResult result = runEngine(request);
    m_autoOutputOffConfirmed = result.outputOffConfirmed;
    if (result.outcome != EqeRunOutcome::Completed || !result.outputOffConfirmed || !m_autoTestStopReason.isEmpty()) {
        // Why it ended: a stop (or the reason it was stopped for), the
        // time-out line, a reading or a frame request that failed, else the
        // run's failure in the phase it was in.
        QString why;
        if (result.outcome == EqeRunOutcome::Stopped || !m_autoTestStopReason.isEmpty())
            why = m_autoTestStopReason.isEmpty() ? QStringLiteral("EQE auto peak comparison stopped")
                                                 : m_autoTestStopReason;
        else if (!m_autoTimeoutLine.isEmpty())
            why = m_autoTimeoutLine;
        else if (result.failureKind == EqeRunFailure::ReadFailed)
            why = QStringLiteral("[EQE_AUTO_TEST] source meter read failed: %1")
                      .arg(result.readError.isEmpty() ? QStringLiteral("unknown error") : result.readError);
        else if (result.failureKind == EqeRunFailure::ReadRequest)
            why = QStringLiteral("[EQE_AUTO_TEST] source meter read request failed");
        else if (result.failureKind == EqeRunFailure::FrameRequest)
            why = QStringLiteral("[EQE_AUTO_TEST] spectrum request failed: sequence is 0");
        else
            why = QStringLiteral("[EQE_AUTO_TEST] %1 phase failed: %2")
                      .arg(m_diagPhase == QLatin1String("fixed_auto") ? QStringLiteral("fixed") : QStringLiteral("scan"),
                           result.outcome == EqeRunOutcome::Failed ? result.failure
                                                                   : QStringLiteral("output off not confirmed"));
        finishAutoTest(false, why);
        return;
    }
    finishAutoTest(true, QStringLiteral("EQE auto peak comparison finished"));
}

void SpectrumEQEForm::finishAutoTest(bool success, const QString &message)
{
    const bool ran = m_autoTestState == 2;
    // Stopped or refused before its session began (in its darks), it has
    // measured nothing: no trace, no report, no files, and the last run's
    // session and results stay as they are.
    const bool began = ran && m_autoSessionBegun;
    m_autoTestState = 0;
    m_autoSessionBegun = false;
    QString tracePath;
    QString comparePath;
    bool ok = success;
    QString text = message;
    if (ran) {
        // The run switched the output off and read it back once. When the
        // instrument did not confirm that (a slow or lost answer), or the
        // comparison ended before its run, it is switched off and read back
        // once more (the panel logs the outcome): confirmed now, the next
        // start need not ask; still unconfirmed, the next start asks first.
        if (!std::exchange(m_autoOutputOffConfirmed, false) && m_service && m_service->isSourceMeterConnected()
            && m_service->confirmOutputOff().state == SourceMeterOutputOffResult::OutputOffConfirmed)
            m_outputOffUnconfirmed = false;
        restorePresentSetpoint();
        m_sweepPlanValid = false;
        restoreAcquisition(m_autoSavedMode, m_autoSavedIdle);
    }
    if (began) {
        const QString dir = eqeDiagnosticsDir();
        QString traceError;
        if (writeEqePeakTrace(eqePeakTracePath(dir, m_sessionId), m_sessionId, m_diagPoints, &traceError))
            tracePath = eqePeakTracePath(dir, m_sessionId);
        else
            log(SpectrumCommon::LOG_WARN, kEqe, traceError);
        QString compareError;
        comparePath = exportEqePeakComparisonReport(dir, m_sessionId, m_diagPoints, &compareError);
        if (!compareError.isEmpty())
            log(SpectrumCommon::LOG_WARN, kEqe, compareError);
        if (success) {
            ok = saveMeasurementFiles(false);
            // Both phases ran, so there is a trace and a report to write: a
            // comparison without them has not done its work.
            if (tracePath.isEmpty() || comparePath.isEmpty()) {
                ok = false;
                QString why = !traceError.isEmpty() ? traceError : compareError;
                if (why.isEmpty())
                    why = QStringLiteral("no points recorded");
                text = QStringLiteral("%1; diagnostics not written: %2").arg(message, why);
            }
        } else if (!m_diagPoints.isEmpty()) {
            // What the failed comparison measured is kept.
            saveMeasurementFiles(true);
        }
    }
    if (ran) {
        endRunView();
        m_startBusy = false;
    }
    m_autoTestButtons.release();
    const QString line = QStringLiteral("[EQE_AUTO_TEST] finished success=%1 session=%2 trace=%3 compare=%4 message=%5")
                             .arg(ok ? 1 : 0)
                             .arg(began ? m_sessionId : QString(), tracePath, comparePath, text);
    if (ok) {
        qDebug().noquote() << line;
        log(SpectrumCommon::LOG_INFO, kEqe, line);
    } else {
        qWarning().noquote() << line;
        log(SpectrumCommon::LOG_WARN, kEqe, line);
    }
    emit eqePeakCompareAutoTestFinished(ok, tracePath, comparePath, text);
}
