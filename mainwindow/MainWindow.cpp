/*
 * Builds the main window, runs it and takes it down. The constructor wires, in order, the
 * measure-button lock, the acquisition controller, the runtime log and its held-warning poll, the
 * probe panel and the shutdown sequence, then puts the device manager and the spectrum worker on
 * threads of their own. The window keeps the spectrometer device map and the current device
 * profile, and writes profile changes and the electric-dark switch to storage. Log messages become
 * warning boxes, held boxes or log-only lines, depending on whether a run holds the source meter
 * or the measure buttons. Held boxes are shown later from the event loop, and the destructor
 * releases members in a fixed order so late reports still reach the log.
 */
#include "mainwindow/MainWindow.h"
#include "ui_MainWindow.h"

#include "app/AppPaths.h"
#include "dialogs/DisplaySettingsDialog.h"
#include "dialogs/GlobalOptionsSettingsDialog.h"
#include "eqe/SpectrumEQEForm.h"
#include "lifetest/LEDLifeTestForm.h"
#include "lifetest/LifeTestRun.h"
#include "mainwindow/CalibrationPages.h"
#include "mainwindow/DeviceCalibrationData.h"
#include "mainwindow/InstrumentWiring.h"
#include "mainwindow/MainWindowAcquisitionHost.h"
#include "mainwindow/MainWindowDeviceData.h"
#include "mainwindow/MainWindowExperiments.h"
#include "mainwindow/MainWindowShutdown.h"
#include "mainwindow/ReferenceData.h"
#include "mainwindow/RuntimeLog.h"
#include "mainwindow/RuntimeLogWindow.h"
#include "probe/ProbeControlDialog.h"
#include "probe/ProbeDeviceForm.h"
#include "processing/SpectrumWorker.h"
#include "processing/calibration/RadiometricCalibrationForm.h"
#include "sourcemeter/SourceMeterForm.h"
#include "sourcemeter/SourceMeterOwnerRegistry.h"
#include "sourcemeter/SourceMeterRecords.h"
#include "spectrometer/DeviceProfileStore.h"
#include "spectrometer/SpectrumDeviceManage.h"
#include "spectrum/SpectrumWidgetForm.h"
#include "spectrum/TimeSeriesWidgetForm.h"
#include "widgets/ModalUi.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <QtDebug>

#include <cmath>
#include <utility>

namespace {

// The source label for runtime-log entries that the window raises itself rather than a device.
const QString kSystemSource = QStringLiteral("系统");

// The electric-dark switch lives in the store named "Orvanta"/"Orvanta".
QSettings orvantaSettings()
{
    // Each call opens a fresh native, user-scope store. It is read once in initSettingsDialogs and
    // written by setElectricDarkCorrection.
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Orvanta"),
                     QStringLiteral("Orvanta"));
}
// When the key is absent, the read in initSettingsDialogs falls back to false, so the correction
// starts off.
const QString kElectricDarkKey = QStringLiteral("Spectrometer/ElectricDarkCorrection");

} // namespace

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

MainWindow::MainWindow(QWidget *outer, QWidget *parent)
    : MainWindow(Options(), outer, parent)
{
}

MainWindow::MainWindow(const Options &options, QWidget *outer, QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
    , outerWindow(outer)
{
    // The registered names let queued signals between the GUI thread and the two worker threads
    // carry these types. The registration therefore comes before any thread starts.
    registerMetaTypes();

    ui->setupUi(this);
    // A page's size hint never grows the window.
    ui->stackedWidgetApp->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);

    // The callback enables or disables both measure buttons whenever the lock changes, and reaches
    // ui for this. The null test on measureButtonLock stops it from queuing notices once the
    // member has been cleared.
    measureButtonLock = std::make_shared<MeasureButtonLock>([this](bool enabled) {
        ui->toolButtonMeasureSingle->setEnabled(enabled);
        ui->toolButtonMeasure->setEnabled(enabled);
        // The last run has let go: the boxes held for it now.
        if (!heldNotices.isEmpty() && measureButtonLock && measureButtonLock->holdCount() == 0)
            queueHeldNotices();
    });
    // The host adapter holds a reference to this window. The controller is Qt-parented to the
    // window, so it goes with it.
    acquisitionHost = std::make_unique<MainWindowAcquisitionHost>(*this);
    acquisitionLoop = new AcquisitionController(*acquisitionHost, options.timeouts, this);
    connectAcquisitionLoop();

    runtimeLog = std::make_unique<RuntimeLogWindow>(this);
    connect(runtimeLog->button(), &QToolButton::clicked, this, &MainWindow::showRuntimeLog);
    // Polls every kHeldWarningPollMs (100 ms) only while warnings are held; showHeldWarnings stops
    // it again once they are shown, logged or gone.
    heldWarningTimer = new QTimer(this);
    heldWarningTimer->setInterval(kHeldWarningPollMs);
    connect(heldWarningTimer, &QTimer::timeout, this, &MainWindow::showHeldWarnings);
    // What a box would have said while nobody is at the screen.
    ModalUi::setUnattendedObserver([this](const ModalUi::Request &request) {
        appendRuntimeLog(SpectrumCommon::LOG_WARN, kSystemSource,
                         QStringLiteral("未显示对话框: [%1] %2").arg(request.title, request.text));
    });
    initMainLayout();

    // The probe panel has no Qt parent, so the destructor deletes it explicitly.
    probePanel = new ProbeDeviceForm(nullptr);
    connect(probePanel, &ProbeDeviceForm::logMessage, this, &MainWindow::onLogMessage);
    connect(probePanel, &ProbeDeviceForm::probeConnectionChanged, this, &MainWindow::onProbeConnectionChanged);
    connect(probePanel, &ProbeDeviceForm::selfTestRequested, this, &MainWindow::onProbeSelfTestRequested);

    shutdownHost = std::make_unique<MainWindowShutdownHost>(*this);
    // A raw pointer driven by shutdownHost. The destructor runs closeSilently on it and then
    // deletes it.
    safeShutdown = new SafeShutdown(*shutdownHost);

    initSpectrumThreads(options);
    loadIntegrationRules();
    initProfileStore();
    initDeviceData();
}

// The string names must match the type spellings used in queued and SIGNAL/SLOT connections, or
// those connections cannot pass the arguments across threads.
void MainWindow::registerMetaTypes()
{
    qRegisterMetaType<QList<QString>>("QList<QString>");
    registerSpectrumMetaTypes();
    qRegisterMetaType<SpectrumCommon::device_info>("SpectrumCommon::device_info");
    qRegisterMetaType<QMap<QString, SpectrumCommon::device_info>>("QMap<QString, SpectrumCommon::device_info>");
    qRegisterMetaType<XProgressWait *>("XProgressWait *");
    qRegisterMetaType<FramelessWindow *>("FramelessWindow *");
    qRegisterMetaType<SpectrumCommon::LOG_LEVEL>("SpectrumCommon::LOG_LEVEL");
    qRegisterMetaType<SpectrumCommon::MEASURE_MODE>("SpectrumCommon::MEASURE_MODE");
    qRegisterMetaType<QMap<double, RadiometricCalibrationForm::radiation_calibrating_params>>(
        "QMap<double, RadiometricCalibrationForm::radiation_calibrating_params>");
    qRegisterMetaType<SourceMeterSweepPoint>("SourceMeterSweepPoint");
}

void MainWindow::initSettingsDialogs()
{
    // Both dialogs are non-modal tool windows with only a close button, parented to the main
    // window.
    const Qt::WindowFlags flags = Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint;

    globalOptionsDialog = new GlobalOptionsSettingsDialog(this);
    globalOptionsDialog->setObjectName(QStringLiteral("GlobalOptionsSettingsDialog"));
    globalOptionsDialog->setModal(false);
    globalOptionsDialog->setWindowTitle(QStringLiteral("系统设置"));
    globalOptionsDialog->setWindowFlags(flags);
    connect(globalOptionsDialog, &GlobalOptionsSettingsDialog::cycleSpanceTimeChanged, this,
            &MainWindow::onCycleIntervalChanged);
    connect(globalOptionsDialog, &GlobalOptionsSettingsDialog::cycleStopTimeChanged, this,
            &MainWindow::onCycleStopTimeChanged);

    // Loaded from the store into the member only. The device manager gets the value later in
    // initSpectrumThreads.
    electricDarkCorrection = orvantaSettings().value(kElectricDarkKey, false).toBool();

    displaySettingsDialog = new DisplaySettingsDialog(this);
    displaySettingsDialog->setObjectName(QStringLiteral("DisplaySettingsDialog"));
    displaySettingsDialog->setModal(false);
    displaySettingsDialog->setWindowFlags(flags);
}













void MainWindow::initSpectrumThreads(const Options &options)
{
    // Options can supply a factory, as tests do; without one the default manager is made without a
    // parent so that it can be moved to its thread.
    deviceManage = options.makeDeviceManager ? options.makeDeviceManager() : new SpectrumDeviceManage(nullptr);
    deviceThread = new QThread;
    deviceThread->setObjectName(QStringLiteral("SpectrumDeviceManage"));
    deviceManage->applyElectricDarkCorrection(electricDarkCorrection);
    // The manager is deleted by deleteLater when its thread finishes, so it is destroyed in its
    // own thread. Neither thread object has a parent.
    connect(deviceThread, &QThread::finished, deviceManage, &QObject::deleteLater);
    connect(this, &MainWindow::startSpectrumDeviceThread, deviceManage, &SpectrumDeviceManage::run);
    // Uses string-based SIGNAL/SLOT, so the names are only checked at run time. Across threads the
    // call is queued to the manager's loop.
    connect(this, SIGNAL(activateDevice(QString)), deviceManage, SLOT(onActivateDevice(QString)));
    deviceManage->moveToThread(deviceThread);
    deviceThread->start(QThread::InheritPriority);
    acquisitionLoop->setDeviceManager(deviceManage);

    spectrumWorker = new SpectrumWorker(nullptr);
    workerThread = new QThread;
    workerThread->setObjectName(QStringLiteral("SpectrumWorker"));
    // The worker is handled like the manager: deleted on its thread's end, with requests in and
    // results out as cross-thread queued signals.
    connect(workerThread, &QThread::finished, spectrumWorker, &QObject::deleteLater);
    connect(this, &MainWindow::reqDataProcess, spectrumWorker, &SpectrumWorker::onReqDataProcess);
    connect(spectrumWorker, &SpectrumWorker::retDataprocess, this, &MainWindow::onRetDataprocess);
    spectrumWorker->moveToThread(workerThread);
    workerThread->start(QThread::InheritPriority);
}

void MainWindow::loadIntegrationRules()
{
    // Two sources: the user's rules file under the application's config path, and the model
    // catalog next to the executable.
    const QString userPath = appPaths().configFilePath(QStringLiteral("spectrometer_integration_rules.xml"));
    const QString shippedPath = QDir(QCoreApplication::applicationDirPath())
                                    .filePath(QStringLiteral("config/spectrometer_models.xml"));
    QString problems;
    integrationRules = loadIntegrationTimeRules(shippedPath, userPath, &problems);
    // Loading problems only become a warning on the debug stream; start-up carries on with
    // whatever rules were loaded.
    if (!problems.isEmpty())
        qWarning().noquote() << QStringLiteral("[PROFILE] 型号目录加载提示: %1").arg(problems);
}

void MainWindow::initProfileStore()
{
    profileStore = std::make_unique<DeviceProfileStore>();
    QString error;
    // A failed snapshot is reported only when it came with error text.
    if (!profileStore->snapshotLegacyData(&error) && !error.isEmpty())
        qWarning().noquote() << QStringLiteral("[PROFILE] 旧数据快照失败: %1").arg(error);
}

// ---------------------------------------------------------------------------
// Destruction
// ---------------------------------------------------------------------------

MainWindow::~MainWindow()
{
    // Runs even when no close completed, as at the end of a command-line run.
    qDebug("~MainWindow");
    // Cleared first so that boxes suppressed during teardown no longer call back into a window
    // that is going away.
    ModalUi::setUnattendedObserver(nullptr);
    // From here on, showHeldWarnings and showHeldNotices write to the log instead of opening
    // boxes.
    shutdownStarted = true;
    // Without a completed close: the same switch-off, silently.
    safeShutdown->closeSilently();
    shutdownDone = true;
    // Before the members go (in reverse order, the runtime log before the
    // experiments): what the experiments report on their way out still
    // finds the runtime log.
    experiments.reset();
    delete safeShutdown;
    safeShutdown = nullptr;
    // probeDialog is a QPointer, so deleting it is a no-op when the dialog is already gone.
    delete probeDialog.data();
    delete probePanel;
    probePanel = nullptr;
    // The pages go after the form: a hold they release then shows nothing.
    measureButtonLock.reset();
    delete ui;
}

// ---------------------------------------------------------------------------
// Device map and profile settings
// ---------------------------------------------------------------------------

DeviceEntry &MainWindow::deviceMapEntry(const QString &serial)
{
    // Never fails: a missing serial gets a default-constructed entry, which then stays in the map.
    auto it = deviceMap.find(serial);
    if (it == deviceMap.end())
        it = deviceMap.insert(serial, DeviceEntry());
    return it.value();
}

// Returns the first activated entry in QMap key order, that is, in ascending serial, or null when
// none is activated. The pointer refers into deviceMap.
SpectrumCommon::device_info *MainWindow::activeDeviceInfo()
{
    for (auto it = deviceMap.begin(); it != deviceMap.end(); ++it) {
        if (it.value().info.activated)
            return &it.value().info;
    }
    return nullptr;
}

// The same search as activeDeviceInfo. The result is an empty string when nothing is activated.
QString MainWindow::activeDarkStatus() const
{
    for (auto it = deviceMap.cbegin(); it != deviceMap.cend(); ++it) {
        if (it.value().info.activated)
            return it.value().darkStatus;
    }
    return QString();
}

bool MainWindow::electricDarkCorrectionEnabled() const
{
    return electricDarkCorrection;
}

void MainWindow::setElectricDarkCorrection(bool on)
{
    // An unchanged value returns before the manager, the store, the log or the toast is touched.
    if (on == electricDarkCorrection)
        return;
    electricDarkCorrection = on;
    if (deviceManage)
        deviceManage->applyElectricDarkCorrection(on);
    QSettings settings = orvantaSettings();
    settings.setValue(kElectricDarkKey, on);
    // Written and synced at once, so the switch is already in the store before the operator takes
    // another step.
    settings.sync();
    logRuntimeInfo(kSystemSource, on ? QStringLiteral("已启用光谱仪暗电流修正(光谱值不含基线),请重新采集暗背景")
                                     : QStringLiteral("已关闭光谱仪暗电流修正(光谱值含基线),请重新采集暗背景"));
    // Shown for 10000 ms in the top-right corner, as the last two arguments ask.
    showToast(QStringLiteral("暗电流修正已切换"),
              on ? QStringLiteral("已启用光谱仪暗电流修正，光谱值将不含基线（推荐不勾选）。请重新采集暗背景后再测量。")
                 : QStringLiteral("已关闭光谱仪暗电流修正，光谱值恢复含基线的原始值。请重新采集暗背景后再测量。"),
              10000, true);
}

void MainWindow::storeCurrentProfile()
{
    // The time stamp is refreshed on every write, whichever field changed.
    currentProfile.updatedAtUtc = QDateTime::currentDateTimeUtc();
    if (SpectrumCommon::device_info *active = activeDeviceInfo())
        deviceMap[active->serial_number].profile = currentProfile;
    if (profileStore)
        profileStore->writeDeviceProfile(currentProfile, nullptr);
}

void MainWindow::storeElectricDarkInProfile(bool on)
{
    // Only devices whose profile says electric dark is supported record it; for others the call
    // does nothing.
    if (!currentProfile.electricDarkSupported)
        return;
    currentProfile.electricDarkEnabled = on;
    storeCurrentProfile();
}

void MainWindow::storeTecSetpointInProfile(double celsius)
{
    // NaN and infinities are dropped, leaving the stored set-point and its tecHasSetpoint flag
    // untouched.
    if (!std::isfinite(celsius))
        return;
    currentProfile.tecSetpointC = celsius;
    currentProfile.tecHasSetpoint = true;
    storeCurrentProfile();
}

void MainWindow::storeDisplayRangeInProfile(double startNm, double endNm)
{
    // Needs 0 < start < end. For example, (0, 800) and (900, 400) are both ignored.
    if (!(startNm > 0 && startNm < endNm))
        return;
    // A range within 1e-9 nm of the stored one causes no write, so repeated identical reports do
    // not re-stamp the profile.
    if (std::fabs(startNm - currentProfile.displayStartNm) < 1e-9
        && std::fabs(endNm - currentProfile.displayEndNm) < 1e-9)
        return;
    currentProfile.displayStartNm = startNm;
    currentProfile.displayEndNm = endNm;
    storeCurrentProfile();
}

// ---------------------------------------------------------------------------
// Runtime log and message routing
// ---------------------------------------------------------------------------

void MainWindow::showRuntimeLog()
{
    // Shown on the screen the window sits on, or on the primary screen when the window has no
    // native handle yet.
    QScreen *screen = windowHandle() ? windowHandle()->screen() : nullptr;
    runtimeLog->show(screen ? screen : QGuiApplication::primaryScreen());
}

void MainWindow::appendRuntimeLog(int level, const QString &source, const QString &text)
{
    // Does nothing while the log window does not exist.
    if (runtimeLog)
        runtimeLog->append(level, source, text);
}

QPlainTextEdit *MainWindow::runtimeLogView() const
{
    // Unlike appendRuntimeLog, these two accessors assume the log window exists.
    return runtimeLog->view();
}

QDialog *MainWindow::runtimeLogWindow() const
{
    return runtimeLog->window();
}

void MainWindow::logRuntimeInfo(const QString &source, const QString &text)
{
    appendRuntimeLog(SpectrumCommon::LOG_INFO, source, text);
}

void MainWindow::onLogMessage(SpectrumCommon::LOG_LEVEL level, QString serial_number, QString msg)
{
    const int value = static_cast<int>(level);
    // The source-meter panel passes its driver's lines on unchanged, under
    // the driver's tag ("sourcemeter-pending" until the instrument has
    // answered), which need not name a source meter. They are the source
    // meter's all the same: the panel shows its own boxes, and none at all
    // while it connects quietly at start-up.
    const bool fromSourceMeterPanel = sourceMeterPanel && sender() == sourceMeterPanel;
    if (!fromSourceMeterPanel && RuntimeLog::raisesWarningBox(value, serial_number)) {
        const QString run = sourceMeterRunOwner();
        // The page whose run holds the source meter: the life test's, or
        // else the EQE page's (its runs and relay batches); a page not
        // built: every page's warnings count as the run's.
        const QObject *runPage = run == LifeTestRun::leaseName() ? static_cast<QObject *>(ledLifeTestPage)
                                                                 : static_cast<QObject *>(eqePage);
        // sender() is null for a direct call, so a direct call only counts as the run's when that
        // page does not exist.
        const bool fromThatRun = !runPage || sender() == runPage;
        // A level above closeLoopLevel (1 by default) means the message arrived inside a nested
        // wait rather than the application's own loop.
        const bool insideAWait = QThread::currentThread()->loopLevel() > closeLoopLevel;
        switch (RuntimeLog::warningBoxRoute(ModalUi::isUnattended(), isVisible(), run, fromThatRun, insideAWait)) {
        case RuntimeLog::WarningBoxRoute::Show:
            // showWarningBox waits for the operator, so messages arriving during that wait find
            // the flag set and are held instead.
            if (warningBoxOpen) {
                // One box at a time: a page that warns on every tick
                // (the time series) does not stack boxes on one another.
                heldWarnings.add(serial_number, msg);
                heldWarningTimer->start();
                break;
            }
            showWarningBox(QStringLiteral("[") + serial_number + QStringLiteral("]\n") + msg);
            break;
        case RuntimeLog::WarningBoxRoute::Hold:
            // Told once the run has switched its output off and let go.
            heldWarnings.add(serial_number, msg);
            heldWarningTimer->start();
            break;
        case RuntimeLog::WarningBoxRoute::Unattended:
            qWarning().noquote() << QStringLiteral("[UNATTENDED] 未弹出警告(%1): [%2] %3")
                                        .arg(ModalUi::unattendedReason(), serial_number, msg);
            break;
        case RuntimeLog::WarningBoxRoute::Startup:
            qWarning().noquote()
                << QStringLiteral("[STARTUP] 已抑制启动阶段警告弹窗: [%1] %2").arg(serial_number, msg);
            break;
        }
    }
    // The file and the runtime log receive the numeric level and use the serial as the source.
    writeSourceLogFile(serial_number, value, msg);
    appendRuntimeLog(value, serial_number, msg);
}

void MainWindow::showWarningBox(const QString &text)
{
    // The flag covers the whole wait for the box, including the re-entrant messages that arrive
    // during it.
    warningBoxOpen = true;
    ModalUi::warning(nullptr, QStringLiteral("警告"), text, QMessageBox::Yes, QMessageBox::Yes);
    warningBoxOpen = false;
}

void MainWindow::showHeldWarnings()
{
    // Ticks of the poll timer. With nothing held, the timer stops.
    if (heldWarnings.isEmpty()) {
        heldWarningTimer->stop();
        return;
    }
    // Unattended or shutting down: the held lines are drained to the debug stream, so nothing
    // waits for a box that will never come.
    if (ModalUi::isUnattended() || shutdownStarted) {
        heldWarningTimer->stop();
        for (const QString &line : heldWarnings.takeLines())
            qWarning().noquote() << QStringLiteral("[UNATTENDED] 未弹出警告(%1): %2")
                                        .arg(ModalUi::unattendedReason(), line);
        return;
    }
    // Keeps polling while a run owns the source meter, the window is hidden or a box is open.
    if (!sourceMeterRunOwner().isEmpty() || !isVisible() || warningBoxOpen)
        return;   // the run still holds the source meter, or a box is open
    heldWarningTimer->stop();
    // Everything held is shown together in one box.
    showWarningBox(heldWarnings.take());
}

void MainWindow::showAcquisitionNotice(bool critical, const QString &title, const QString &text)
{
    // A run that holds the measure buttons may have its output on and wait
    // inside this very call (a frame or reading wait is a nested event
    // loop): a box waited for here would keep it there, output on, until
    // somebody closes it. Held, the box comes once the run has switched off
    // and let go; one already held for the same reason is told once. Boxes
    // queued but not yet shown take a new one along, so none comes twice.
    if (heldNoticesQueued || (measureButtonLock && measureButtonLock->holdCount() > 0)) {
        // Same title means one entry. A second "积分时间过小" during a run replaces the first with the
        // newer text and severity, so it is still told only once.
        for (HeldNotice &held : heldNotices) {
            if (held.title == title) {
                held = HeldNotice{critical, title, text};
                return;
            }
        }
        heldNotices.append(HeldNotice{critical, title, text});
        qDebug().noquote() << QStringLiteral("[NOTICE] held until the run ends: [%1]").arg(title);
        return;
    }
    // With no run holding the buttons and nothing queued, the box is shown and waited for at once.
    showNoticeBox(HeldNotice{critical, title, text});
}

void MainWindow::showNoticeBox(const HeldNotice &notice)
{
    // critical selects the Critical icon; otherwise the icon is Warning. There is a single confirm
    // button.
    ModalUi::custom(nullptr, notice.critical ? QMessageBox::Critical : QMessageBox::Warning, notice.title, notice.text,
                    {QStringLiteral("确 定")});
}

void MainWindow::queueHeldNotices()
{
    // At most one pending single-shot at a time, however often the lock is released.
    if (heldNoticesQueued)
        return;
    heldNoticesQueued = true;
    // From the event loop, not inside the release: the run ends first.
    QTimer::singleShot(0, this, &MainWindow::showHeldNotices);
}

void MainWindow::showHeldNotices()
{
    // Cleared before anything else so that a later release can queue a new pass.
    heldNoticesQueued = false;
    // A run that took the buttons again meanwhile queues them at its end.
    if (heldNotices.isEmpty() || (measureButtonLock && measureButtonLock->holdCount() > 0))
        return;
    // The list is taken whole. Notices raised while these boxes are open either go straight to a
    // box or start a new list, so none is shown twice.
    const QList<HeldNotice> notices = std::exchange(heldNotices, {});
    for (const HeldNotice &notice : notices) {
        // An exit under way switches everything off: no box holds it.
        if (shutdownStarted || (safeShutdown && safeShutdown->isInProgress())) {
            appendRuntimeLog(SpectrumCommon::LOG_WARN, kSystemSource,
                             QStringLiteral("未显示对话框: [%1] %2").arg(notice.title, notice.text));
            continue;
        }
        showNoticeBox(notice);
    }
}

void MainWindow::on_toolButtonMeasureDark_clicked()
{
    const QString serial = activeSerialKey();
    // A null key means no spectrometer is activated, so nothing is emitted.
    if (serial.isNull())
        return;
    emit measureDark(serial);
    // Before registration only the signal goes out; the capture itself starts once spectrometers
    // have been registered.
    if (spectrometersRegistered)
        onMeasuredDark(serial);
}

void MainWindow::on_toolButtonMeasureReference_clicked()
{
    const QString serial = activeSerialKey();
    if (serial.isNull())
        return;
    emit measureReference(serial);
    if (spectrometersRegistered)
        onMeasuredReference(serial);
}

QString MainWindow::activeSerialKey() const
{
    // Returns QString(), which isNull() — the caller tests it — when no entry is activated.
    for (auto it = deviceMap.cbegin(); it != deviceMap.cend(); ++it) {
        if (it->info.activated)
            return it.key();
    }
    return QString();
}

void MainWindow::onColorMeasurementWavelengthChanged(QString serial_number, int start_index, int end_index)
{
    SpectrumCommon::device_info *active = activeDeviceInfo();
    // Index ranges from a device that is not the active one are ignored.
    if (!active || active->serial_number != serial_number)
        return;
    active->start_index = start_index;
    active->end_index = end_index;
}

void MainWindow::onActiveSpectrometerChanged(QString serial_number)
{
    // Switching happens only while acquisition is idle, to another serial, and only to a connected
    // device.
    if (acquisitionLoop->isIdle() && serial_number != currentSerial) {
        auto found = deviceMap.find(serial_number);
        if (found != deviceMap.end() && found->connected) {
            for (auto it = deviceMap.begin(); it != deviceMap.end(); ++it)
                it->info.activated = it.key() == serial_number;
            currentSerial = serial_number;
            emit activateDevice(serial_number);
            showSpectrometerChip(serial_number);
        }
    }
    // Refreshed even when the switch was refused, so the bar shows the device actually in use.
    refreshQuickSettingsBar();
}




// ---------------------------------------------------------------------------
// Accessors
// ---------------------------------------------------------------------------

QString MainWindow::currentExperimentPath() const
{
    // Null label: empty path.
    return projectPathLabel ? projectPathLabel->text() : QString();
}

QStatusBar *MainWindow::mainStatusBar() const
{
    return statusBarWidget;
}







SpectrumDeviceManage *MainWindow::spectrumDeviceManage() const
{
    return deviceManage;
}

SourceMeterForm *MainWindow::sourceMeterForm() const
{
    // Built on first use, so a page built before the operator opens the
    // panel still reaches the source meter and follows its signals.
    return const_cast<MainWindow *>(this)->ensureSourceMeterPanel();
}

ProbeDeviceForm *MainWindow::probeDeviceForm() const
{
    return probePanel;
}

SpectrumEQEForm *MainWindow::eqeForm() const
{
    return eqePage;
}

bool MainWindow::requireRadiometricCalibration(QWidget *parent, const QString &operation)
{
    SpectrumCommon::device_info *active = activeDeviceInfo();
    // Passes when coefficients exist and either no wavelengths are known or the counts match. For
    // example, 2048 coefficients over 2048 wavelengths pass, while 2048 over 1024 fail.
    if (active && !active->calibration_coefficients.isEmpty()
        && (active->wavelengths.isEmpty() || active->wavelengths.size() == active->calibration_coefficients.size()))
        return true;
    QString text = QStringLiteral("未成功加载辐射定标文件，无法进行光功率相关计算。\n请先加载与当前光谱仪匹配的 calibration.cal 文件。");
    // A non-blank operation name is appended after a blank line, trimmed.
    if (!operation.trimmed().isEmpty())
        text = QStringLiteral("%1\n\n当前操作：%2").arg(text, operation.trimmed());
    ModalUi::Request request;
    request.kind = ModalUi::Kind::Custom;
    // Falls back to the main window as parent when none is given.
    request.parent = parent ? parent : this;
    request.icon = QMessageBox::Warning;
    request.title = QStringLiteral("警告");
    request.text = text;
    request.buttonTexts = {QStringLiteral("确定")};
    ModalUi::exec(request);
    logRuntimeInfo(kSystemSource, QStringLiteral("未成功加载辐射定标文件，已阻止光功率相关计算"));
    // Every failure both shows the box and leaves a log line before returning false.
    return false;
}

// ---------------------------------------------------------------------------
// Stopping every measurement and demo timing. The acquisition loop and its
// parameters are in MainWindowAcquisition.cpp; dark, white reference and
// calibration in MainWindowDeviceData.cpp.
// ---------------------------------------------------------------------------

void MainWindow::stopAllMeasurements()
{
    for (auto it = pageMap.begin(); it != pageMap.end(); ++it) {
        if (it->kind == PageEntry::Spectrum && it->spectrumForm)
            it->spectrumForm->stopAutoSave();
        else if (it->kind == PageEntry::TimeSeries && it->timeSeriesForm)
            it->timeSeriesForm->stopSampling();
        else if (it->kind == PageEntry::Eqe && it->eqeForm)
            it->eqeForm->stopEqeMeasurement();
        else if (it->kind == PageEntry::LedLifeTest && it->ledLifeTestForm)
            it->ledLifeTestForm->shutdownLifeTest();
    }
    // Pages built but not (or no longer) in the page map stop too; the life
    // test's shutdown acts only once.
    if (eqePage)
        eqePage->stopEqeMeasurement();
    if (ledLifeTestPage)
        ledLifeTestPage->shutdownLifeTest();
    // The acquisition loop stops last, after every page has stopped its own work.
    acquisitionLoop->stopAll();
}


void MainWindow::onRadiometricCalibrationChanged(QString serial_number, QMap<double, double> data)
{
    qDebug() << "辐射校准数据已生成";
    // Only the current device's calibration is applied; other serials are dropped.
    if (serial_number != currentSerial)
        return;
    auto it = deviceMap.find(serial_number);
    // Coefficients of other wavelengths (another spectrometer's legacy file)
    // never reach the device or its profile.
    if (!data.isEmpty() && it != deviceMap.end()) {
        const CalibrationFit fit = calibrationFit(data, it->info.wavelengths);
        // A mismatch logs the coefficient count against the pixel count and leaves the device, the
        // profile and the calibration data untouched.
        if (fit.kind != CalibrationFit::Fits) {
            appendRuntimeLog(SpectrumCommon::LOG_WARN, serial_number,
                             QStringLiteral("辐射定标系数与当前光谱仪不匹配（%1 个波长点，光谱仪 %2 个），未应用")
                                 .arg(fit.points)
                                 .arg(fit.pixels));
            return;
        }
    }
    // Empty data gets past the check and clears the calibration: the coefficients go empty and
    // hasCalibration becomes false.
    calibrationData->setCoefficients(data);
    if (it != deviceMap.end())
        it->info.calibration_coefficients = data.values();
    currentProfile.hasCalibration = !data.isEmpty();
    currentProfile.calibrationUpdatedAtUtc = QDateTime::currentDateTimeUtc();
    // Both stamps get the same instant.
    currentProfile.updatedAtUtc = currentProfile.calibrationUpdatedAtUtc;
    if (it != deviceMap.end())
        it->profile = currentProfile;
    if (profileStore)
        profileStore->writeDeviceProfile(currentProfile, nullptr);
}

void MainWindow::onProbeSelfTestRequested()
{
    std::unique_ptr<ProbeFormWiring> probe;
    if (probePanel)
        probe = std::make_unique<ProbeFormWiring>(probePanel);
    std::unique_ptr<SourceMeterFormWiring> sourceMeter;
    if (sourceMeterPanel)
        sourceMeter = std::make_unique<SourceMeterFormWiring>(sourceMeterPanel);
    InstrumentWiring::runProbeSelfTest(probe.get(), sourceMeter.get(), this);
}

void MainWindow::onReqTurnOnOff(QString serial_number, bool onOff)
{
    qDebug("[%s] <%s>重置设备开关:%d",
           qUtf8Printable(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"))),
           qUtf8Printable(serial_number), onOff ? 1 : 0);
    if (!deviceManage)
        return;
    // A request for any device other than the manager's active one is answered true at once.
    if (serial_number != deviceManage->activeSerialNumber()) {
        emit retTurnOnOff(serial_number, true);
        return;
    }
    // Switching the active device on gets no answer.
    if (onOff)
        return;
    // Switching off is answered false only while acquisition is idle; during a run the operator is
    // told to stop first.
    if (acquisitionLoop->measureStatus() == SpectrumCommon::MS_IDLE)
        emit retTurnOnOff(serial_number, false);
    else
        appendRuntimeLog(SpectrumCommon::LOG_INFO, kSystemSource, QStringLiteral("光谱采集中,请停止后再操作"));
}
