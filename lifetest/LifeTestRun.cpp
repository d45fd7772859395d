#include "lifetest/LifeTestRun.h"

#include "sourcemeter/SourceMeterOwnerRegistry.h"
#include "common/DeviceEntry.h"
#include "lifetest/LifeSourceMeterLink.h"
#include "mainwindow/MainWindowServices.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QtDebug>

#include <cmath>

LifeTestRun::LifeTestRun(MainWindowServices *mainWindow, LifeSourceMeterLink *link, QString serialNumber,
                         QObject *parent)
    : QObject(parent)
    , m_mainWindow(mainWindow)
    , m_serialNumber(std::move(serialNumber))
    , m_snapshotWriter(&writeLifeSnapshotFiles)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &LifeTestRun::tick);
    m_waitTimer.setSingleShot(true);
    connect(&m_waitTimer, &QTimer::timeout, this, &LifeTestRun::onWaitTimeout);
    setLink(link);
}

void LifeTestRun::setLink(LifeSourceMeterLink *link)
{
    if (m_running)
        return;
    if (m_link)
        disconnect(m_link, nullptr, this, nullptr);
    m_link = link;
    if (link)
        connect(link, &LifeSourceMeterLink::readingFinished, this, &LifeTestRun::onReadingFinished);
}

LifeTestRun::~LifeTestRun()
{
    shutdown();
}

void LifeTestRun::setIntervalMs(int ms)
{
    m_intervalMs = std::max(ms, 300);
    if (m_timer.isActive())
        m_timer.start(m_intervalMs);
}

void LifeTestRun::setStopRule(int metric, int targetIndex, double customPercent)
{
    m_metric = metric;
    m_targetIndex = targetIndex;
    m_customPercent = customPercent;
}

void LifeTestRun::setArea(double areaMm2)
{
    if (!m_running)
        m_area = areaMm2;
}

QString LifeTestRun::describeRunConfig() const
{
    const LifeRunConfig &c = m_runConfig;
    const QString label = m_monitors.isEmpty() ? QString() : m_monitors.first().label;
    return QStringLiteral("%1 %2 %3，%4 %5 %6，发光面积 %7 mm²，监测范围 %8 nm；判断依据 %9，目标 %10")
        .arg(c.voltageSource ? QStringLiteral("电压源") : QStringLiteral("电流源"), lifeNumber(c.sourceValue),
             c.voltageSource ? QStringLiteral("V") : QStringLiteral("mA"),
             c.voltageSource ? QStringLiteral("限制电流") : QStringLiteral("限制电压"), lifeNumber(c.sourceLimit),
             c.voltageSource ? QStringLiteral("mA") : QStringLiteral("V"), lifeNumber(m_area), label,
             lifeMetricName(m_metric))
        .arg(lifeTargetText(targetPercent()));
}

QString LifeTestRun::reportPath() const
{
    return m_filepath.isEmpty() ? QString() : m_filepath + QLatin1Char('/') + reportFileName();
}

bool LifeTestRun::checkSourceLimits(const LifeRunConfig &c)
{
    const bool ok = c.voltageSource ? (c.sourceValue >= -20.0 && c.sourceValue <= 20.0) : c.sourceLimit <= 20.0;
    if (!ok)
        emit logMessage(1, QStringLiteral("寿命源表电压不得超过 %1 V").arg(20));
    return ok;
}

bool LifeTestRun::start(const LifeRunConfig &config)
{
    if (m_shutDown || m_stopping)
        return false;
    if (m_running) {
        // Resume the paused run: same folder, same samples, same baseline,
        // and the source, area and window it started with, whatever the
        // panel shows now; the stop rule is the panel's.
        if (m_timer.isActive())
            return true;
        if (!m_link || !m_link->isConnected()) {
            emit logMessage(1, QStringLiteral("源表串口异常"));
            return false;
        }
        // A cycle completed during the pause and not yet recorded is
        // recorded at the time it was taken; its stop test may end the run.
        recordKeptCycle();
        if (!m_running)
            return false;
        setIntervalMs(config.intervalMs);
        m_timer.start(m_intervalMs);
        emit logMessage(0, QStringLiteral("寿命测量继续，沿用本次测量开始时的设置: %1；间隔 %2 ms")
                               .arg(describeRunConfig())
                               .arg(m_intervalMs));
        emit stateChanged();
        // The LED aged during the pause, so the first sample after it is
        // measured afresh; a cycle still under way goes on and is the next
        // tick's sample.
        if (m_phase == Phase::Idle && !m_cycleAwaitsTick)
            startHandshake();
        return true;
    }

    // Every check runs before anything of the previous run is cleared.
    if (!m_mainWindow)
        return false;
    if (!m_mainWindow->requireRadiometricCalibration(m_dialogParent, QStringLiteral("寿命测量")))
        return false;
    const LifeWindow window = lifeWindowFor(m_wavelengths, config.wavelengthStart, config.wavelengthEnd);
    if (!window.ok) {
        emit logMessage(1, window.error);
        return false;
    }
    if (!m_link || !m_link->isConnected()) {
        emit logMessage(1, QStringLiteral("源表串口异常"));
        return false;
    }
    if (!checkSourceLimits(config))
        return false;
    const QString experiment = m_mainWindow->currentExperimentPath();
    if (experiment.isEmpty() || !QFileInfo(experiment).isDir()) {
        emit logMessage(1, QStringLiteral("未发现工程文件夹"));
        return false;
    }
    if (!tryAcquireSourceMeterRun(leaseName())) {
        emit logMessage(1, QStringLiteral("源表正被 %1 使用，无法开始寿命测量").arg(sourceMeterRunOwner()));
        return false;
    }
    const int mode = config.voltageSource ? 0 : 1;
    const double level = config.voltageSource ? config.sourceValue : config.sourceValue * 0.001;
    const double limit = config.voltageSource ? config.sourceLimit * 0.001 : config.sourceLimit;
    QString error;
    if (!m_link->applyOutputSettings(mode, level, limit, &error)) {
        emit logMessage(1, error.isEmpty() ? QStringLiteral("寿命源表设置下发失败") : error);
        releaseSourceMeterRun(leaseName());
        return false;
    }

    LifeMonitor monitor = m_monitors.value(kLifeMonitorName);
    monitor.name = kLifeMonitorName;
    monitor.label = window.label;
    monitor.startIndex = window.startIndex;
    monitor.endIndex = window.endIndex;
    monitor.area = config.area;
    monitor.firstLuminance = monitor.firstPower = monitor.firstPeak = monitor.firstEqe = 0;
    monitor.samples.clear();
    LifeMonitorMap prepared;
    prepared.insert(kLifeMonitorName, monitor);

    const QString folder = experiment + QStringLiteral("/data/lifetime_")
                           + QDateTime::currentDateTime().toString(QStringLiteral("yyMMddhhmmss"));
    if (!m_journal.open(folder, prepared, &error)) {
        emit logMessage(2, QStringLiteral("无法创建寿命测量记录，未开始测量: %1").arg(error));
        releaseSourceMeterRun(leaseName());
        return false;
    }
    qDebug().noquote() << "m_filepath: " + folder;

    // The new run, defined by `config` until it stops.
    m_runConfig = config;
    m_metric = config.metric;
    m_targetIndex = config.targetIndex;
    m_customPercent = config.customPercent;
    m_area = config.area;
    m_filepath = folder;
    m_monitors = prepared;
    m_correctionFactor = m_storedCorrectionFactor;
    m_snapshotFailures = 0;
    m_journalSyncTold = false;
    m_metricNotANumber = false;
    m_heldBackTicks = 0;
    m_tickHeldBack = false;
    m_cycleAwaitsTick = false;
    resetBaseline();
    emit monitorPrepared();
    m_savedAcquisitionMode = m_mainWindow->acquisitionMode();
    m_savedAcquisitionIdle = m_mainWindow->isAcquisitionIdle();
    m_measureButtons = m_mainWindow->holdMeasureButtons();
    setIntervalMs(config.intervalMs);
    m_timer.start(m_intervalMs);
    m_running = true;
    emit stateChanged();
    emit logMessage(0, QStringLiteral("寿命测量开始，数据目录: %1").arg(folder));
    emit stopMetricNotice(QString());
    warnIfDarkMissing();

    if (!m_link->switchOutputOn(&error)) {
        stop(QStringLiteral("源表输出开启失败，寿命测量已停止: %1").arg(error), false);
        emit logMessage(2, QStringLiteral("源表输出开启失败，寿命测量已停止: %1").arg(error));
        return false;
    }
    startHandshake();
    return true;
}

void LifeTestRun::pause()
{
    if (!m_running || !m_timer.isActive())
        return;
    m_timer.stop();
    m_tickHeldBack = false;
    emit logMessage(0, QStringLiteral("寿命测量已暂停，源表输出保持开启"));
    emit stateChanged();
    // The cycle measured before the pause is not left for a tick after the
    // resume, which would date it by the resume.
    recordKeptCycle();
}

void LifeTestRun::recordKeptCycle()
{
    if (!m_running || m_stopping || m_timer.isActive() || m_phase != Phase::Idle || !m_cycleAwaitsTick)
        return;
    recordSample(m_cycleTakenMs);
}

void LifeTestRun::resetBaseline()
{
    m_baselineIndex = m_monitors.isEmpty() ? 0 : int(m_monitors.first().samples.size());
    m_spectrumReceived = false;
    m_readingReceived = false;
    m_stopping = false;
    for (auto it = m_monitors.begin(); it != m_monitors.end(); ++it)
        it->firstLuminance = it->firstPower = it->firstPeak = it->firstEqe = 0;
}

void LifeTestRun::startHandshake()
{
    if (!m_running || m_phase != Phase::Idle)
        return;
    if (!m_link || !m_link->isConnected()) {
        stop(QStringLiteral("源表连接中断，寿命测量已安全停止"), true);
        return;
    }
    m_handshakeClock.start();
    m_phase = Phase::Reading;
    m_readId = m_nextId++;
    m_waitTimer.start(m_waitMs);
    if (!m_link->requestReading(m_readId) && m_phase == Phase::Reading) {
        stop(QStringLiteral("源表连接中断，寿命测量已安全停止"), true);
        return;
    }
}

void LifeTestRun::onReadingFinished(quint64 requestId, bool success, double voltage, double current,
                                    const QString &error)
{
    if (m_phase != Phase::Reading || requestId != m_readId)
        return;
    m_waitTimer.stop();
    if (!success) {
        m_readingReceived = false;
        // The output off first: a warning may wait for the operator.
        stop(QStringLiteral("源表通信超时，寿命测量已安全停止"), true);
        emit logMessage(1, QStringLiteral("源表电压/电流读取失败: %1").arg(error));
        return;
    }
    m_readingReceived = true;
    m_voltage = voltage;
    m_current = current;
    m_phase = Phase::Frame;
    m_frameId = 0;
    m_waitTimer.start(m_waitMs);
    const quint64 id = m_mainWindow ? m_mainWindow->requestSpectrumAcquisition(SpectrumCommon::MM_SINGLE) : 0;
    if (m_phase != Phase::Frame)
        return;   // the frame came (or the run ended) inside the request
    if (id == 0) {
        stop(QStringLiteral("光谱采集超时，寿命测量已安全停止"), true);
        return;
    }
    m_frameId = id;
}

void LifeTestRun::onFrame(const SpectrumCommon::device_info &info)
{
    // During a run only the frame this run asked for is evaluated; a frame
    // of another page or of continuous acquisition leaves the figures alone.
    // Between runs every frame is evaluated, so the figures stay current.
    const bool awaited = m_phase == Phase::Frame && info.request_id != 0
                         && (m_frameId == 0 || info.request_id == m_frameId);
    if (m_running && !awaited)
        return;
    const LifeFrameEvaluator::Result r =
        m_evaluator.evaluate(info, m_correctionFactor, m_area, m_current, m_running, m_monitors);
    if (!r.correctionWarning.isEmpty())
        qWarning("%s", qUtf8Printable(r.correctionWarning));
    if (!r.qualityWarning.isEmpty())
        qWarning("%s", qUtf8Printable(r.qualityWarning));
    m_scopeCounts = r.scopeCounts;
    m_powerData = r.powerData;
    if (awaited) {
        m_waitTimer.stop();
        m_spectrumReceived = true;
        finishHandshake();
    }
}

void LifeTestRun::finishHandshake()
{
    m_phase = Phase::Idle;
    m_cycleAwaitsTick = true;
    const QDateTime taken = QDateTime::currentDateTime();
    m_cycleTakenMs = taken.toMSecsSinceEpoch();
    QString error;
    if (m_snapshotWriter
        && !m_snapshotWriter(m_filepath, m_snapshotNames.next(m_filepath, taken),
                             m_wavelengths, m_scopeCounts, m_powerData, &error)) {
        if (m_snapshotFailures++ == 0)
            emit logMessage(1, QStringLiteral("光谱快照写入失败（之后的失败只计数）: %1").arg(error));
    }
    if (!m_timer.isActive()) {
        // Paused: no tick comes to date this cycle, so it is recorded at
        // the time it was taken, from the event loop (not inside the
        // frame's delivery).
        QTimer::singleShot(0, this, [this] { recordKeptCycle(); });
        return;
    }
    if (m_tickHeldBack) {
        m_tickHeldBack = false;
        // The held-back tick runs from the event loop, never inside this
        // call chain, so a fast handshake cannot recurse.
        QTimer::singleShot(0, this, [this] {
            if (m_timer.isActive() && m_phase == Phase::Idle)
                tick();
        });
    }
}

void LifeTestRun::cancelHandshake()
{
    m_waitTimer.stop();
    m_phase = Phase::Idle;
    m_readId = 0;
    m_frameId = 0;
    m_tickHeldBack = false;
    m_cycleAwaitsTick = false;
}

void LifeTestRun::onWaitTimeout()
{
    if (m_phase == Phase::Reading) {
        m_readingReceived = false;
        stop(QStringLiteral("源表通信超时，寿命测量已安全停止"), true);
    } else if (m_phase == Phase::Frame) {
        m_spectrumReceived = false;
        stop(QStringLiteral("光谱采集超时，寿命测量已安全停止"), true);
    }
}

void LifeTestRun::tick()
{
    if (!m_running || m_stopping)
        return;
    if (m_phase != Phase::Idle) {
        // The previous cycle still waits for its reading or frame.
        if (!m_tickHeldBack)
            ++m_heldBackTicks;
        m_tickHeldBack = true;
        return;
    }
    recordSample(QDateTime::currentMSecsSinceEpoch());
}

void LifeTestRun::recordSample(qint64 timeMs)
{
    if (m_monitors.isEmpty())
        return;
    const double now = double(timeMs) / 1000.0;
    const int key = appendLifeSample(m_monitors, now, m_voltage, m_current);
    m_cycleAwaitsTick = false;
    QString error;
    if (!m_journal.append(key, m_monitors, &error)) {
        if (m_journal.isOpen() || key == 0)
            emit logMessage(2, QStringLiteral("寿命测量记录写入失败: %1").arg(error));
        m_journal.close();
    } else if (!m_journalSyncTold && !m_journal.syncError().isEmpty()) {
        // The line is in the journal, only not certain to survive a power
        // cut: the run goes on and keeps writing it.
        m_journalSyncTold = true;
        emit logMessage(1, m_journal.syncError());
    }
    emit sampleRecorded(key);
    if (!m_running)
        return;
    watchStopMetric();
    const LifeStopCheck check =
        m_spectrumReceived ? checkLifeStop(m_monitors, m_baselineIndex, m_metric, targetPercent()) : LifeStopCheck();
    if (check.met)
        stop(check.message, true);
    else if (m_timer.isActive())
        startHandshake();
}

void LifeTestRun::warnIfDarkMissing()
{
    // Without a dark spectrum the main window computes no optical power, so
    // luminance, power, radiance and EQE cannot be had. Told, never blocking:
    // the operator may mean to take a dark while the LED settles.
    const SpectrumCommon::device_info *active = m_mainWindow->activeDeviceInfo();
    if (active && m_mainWindow->activeDarkStatus() == CaptureStatus::captured() && !active->dark_data.isEmpty())
        return;
    emit logMessage(0, lifeDarkMissingText());
    m_mainWindow->showToast(QStringLiteral("暗背景提示"),
                            lifeDarkMissingText() + QStringLiteral("。如需扣暗，请遮光后点击顶部工具栏「暗背景」采集。"),
                            10000, false);
}

void LifeTestRun::watchStopMetric()
{
    // A stop metric that is not a number never meets the rule: a run in
    // that state cannot end by itself, so the operator hears of it once
    // per unbroken series, and again when the figures come back.
    const LifeMonitor *failing = nullptr;
    for (const LifeMonitor &m : std::as_const(m_monitors))
        if (!m.samples.isEmpty() && std::isnan(lifeMetricValue(m.samples.last(), m_metric))) {
            failing = &m;
            break;
        }
    if (failing && !m_metricNotANumber) {
        m_metricNotANumber = true;
        const QString text = lifeMetricNotANumberText(failing->label, m_metric, targetPercent());
        emit logMessage(1, text);
        emit stopMetricNotice(text);
    } else if (!failing && m_metricNotANumber && !m_monitors.isEmpty()) {
        m_metricNotANumber = false;
        emit logMessage(0, lifeMetricNumberAgainText(m_monitors.first().label, m_metric, targetPercent()));
        emit stopMetricNotice(QString());
    }
}

void LifeTestRun::stop(const QString &message, bool logIt)
{
    if (m_stopping)
        return;
    const bool wasActive = m_running;
    if (!wasActive) {
        // The stop of an idle page switches off only a source meter that no
        // other programme holds for a run of its own.
        const QString holder = sourceMeterRunOwner();
        if (!holder.isEmpty() && holder != leaseName()) {
            emit logMessage(1, QStringLiteral("源表正被 %1 使用，寿命测量未运行，不关闭其输出").arg(holder));
            return;
        }
    }
    m_stopping = true;
    m_timer.stop();
    cancelHandshake();
    switchSourceOff(wasActive);
    if (wasActive) {
        m_journal.close();
        writeReport();
        ++m_stopCount;
    }
    emit stateChanged();
    if (logIt && !message.isEmpty())
        emit logMessage(0, message);
    emit stopped(wasActive);
    m_stopping = false;
}

void LifeTestRun::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    m_timer.stop();
    if (m_running) {
        cancelHandshake();
        switchSourceOff(false);
        m_journal.close();
        writeReport();
    }
}

void LifeTestRun::switchSourceOff(bool restore)
{
    SourceMeterOutputOffResult result;
    result.state = SourceMeterOutputOffResult::OutputOffUnreachable;
    if (m_mainWindow && m_link)
        result = m_link->confirmOutputOff();
    if (result.state == SourceMeterOutputOffResult::OutputOffConfirmed)
        emit logMessage(0, QStringLiteral("源表输出已关闭并确认"));
    else if (result.state == SourceMeterOutputOffResult::OutputOffUnconfirmed)
        emit logMessage(2, QStringLiteral("源表输出关闭状态无法确认，请检查设备: %1").arg(result.message));
    else
        emit logMessage(1, QStringLiteral("源表未连接，无法确认输出已关闭，请人工检查设备"));
    m_running = false;
    releaseSourceMeterRun(leaseName());
    if (restore && m_mainWindow)
        m_mainWindow->restoreAcquisition(m_savedAcquisitionMode, m_savedAcquisitionIdle);
    // The run's hold of the measure buttons ends with the run, at shutdown
    // too: an exit the operator then cancels leaves buttons that work.
    m_measureButtons.release();
}

LifeReportHeader LifeTestRun::reportHeader() const
{
    LifeReportHeader h;
    h.timestamp = QDateTime::currentDateTime();
    h.serialNumber = m_serialNumber;
    if (m_mainWindow) {
        if (const SpectrumCommon::device_info *d = m_mainWindow->activeDeviceInfo()) {
            h.integrationTimeMs = d->integration_time;
            h.averaging = d->averaging;
            h.smoothing = d->smoothing;
        }
    }
    h.metric = m_metric;
    h.percent = targetPercent();
    return h;
}

void LifeTestRun::writeReport()
{
    if (m_filepath.isEmpty() || m_monitors.isEmpty() || m_monitors.first().samples.isEmpty())
        return;
    QString error;
    if (writeLifeFileAtomically(reportPath(), lifeCsvReportBytes(m_monitors, m_baselineIndex, reportHeader()),
                                &error))
        emit logMessage(0, QStringLiteral("寿命测试报告已保存: %1").arg(reportPath()));
    else
        emit logMessage(2, QStringLiteral("寿命测试报告保存失败: %1").arg(error));
}
