#pragma once

#include "mainwindow/AcquisitionController.h"
#include "mainwindow/CommandPacket.h"
#include "common/DeviceEntry.h"
#include "common/DeviceProfile.h"
#include "mainwindow/ExperimentSettings.h"
#include "mainwindow/InstrumentWiring.h"
#include "spectrometer/IntegrationTimeLimits.h"
#include "mainwindow/MainWindowServices.h"
#include "mainwindow/PageEntry.h"
#include "mainwindow/RuntimeLog.h"
#include "common/SpectrumCommon.h"
#include "mainwindow/StatusChips.h"
#include "processing/RadiometricCalibration.h"
#include "widgets/XProgressWait.h"

#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class CalibrationPages;
class DeviceCalibrationData;
class DeviceModuleForm;
class DeviceProfileStore;
class ExperimentControl;
class DisplaySettingsDialog;
class GlobalOptionsSettingsDialog;
class LEDLifeTestForm;
class MainWindowDeviceDataHost;
class MainWindowAcquisitionHost;
class MainWindowShutdownHost;
class SafeShutdown;
class MainWindowExperimentHost;
class ProbeControlDialog;
class ProbeDeviceForm;
class QAction;
class QButtonGroup;
class QDialog;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class RuntimeLogWindow;
class QPushButton;
class QScreen;
class QScrollArea;
class QStatusBar;
class QThread;
class QTimer;
class QToolButton;
class ReferenceData;
class SourceMeterForm;
class SpectrometerQuickSettingsBar;
class SpectrumDeviceManage;
class SpectrumEQEForm;
class SpectrumWidgetForm;
class SpectrumWorker;
class TimeSeriesWidgetForm;
class ToastNotice;
struct SpectrometerChoice;

namespace Ui {
class MainWindow;
}

// The application's one top-level window and the owner of everything that
// lives as long as the process: the designer form with the top tool area,
// the navigation column and the page stack; the spectrometer device map;
// the page map; the device manager and the spectrum worker, each on a
// thread of its own; the probe panel; the device profile store; the runtime
// log window. Everything here runs in the GUI thread.
class MainWindow : public QMainWindow, public MainWindowServices
{
    Q_OBJECT
public:
    // Start-up's waits: discovery is waited for this long before the window
    // is shown without its result; a window still hidden after the second
    // figure is forced visible.
    static constexpr int kDiscoveryWaitMs = 5000;
    static constexpr int kForcedShowMs = 12000;

    // What a window may be given instead of its defaults (tests, tools).
    struct Options {
        // Makes the acquisition manager (no parent; the window moves it to
        // its thread). Unset: the manager over every usable vendor backend.
        std::function<SpectrumDeviceManage *()> makeDeviceManager;
        // The acquisition loop's time-outs.
        AcquisitionTimeouts timeouts;
    };

    explicit MainWindow(QWidget *outerWindow = nullptr, QWidget *parent = nullptr);
    explicit MainWindow(const Options &options, QWidget *outerWindow = nullptr, QWidget *parent = nullptr);
    ~MainWindow() override;

    // Starts discovery and returns once the manager has answered (and the
    // bring-up inside that wait has finished) or the discovery wait has
    // passed, whichever comes first.
    void initDevice(XProgressWait *wait, FramelessWindow *outerWindow);

    // Shorter start-up waits for tests and tools; call before initDevice.
    void setStartupWaitTimes(int discoveryWaitMs, int forcedShowMs);
    // How long closing waits for the acquisition manager's thread to end
    // (default 15000 ms) before leaving it behind.
    void setWorkerStopWait(int ms) { workerStopWaitMs = ms; }
    // The event-loop level at which closes normally arrive (1: the
    // application's loop). A close arriving deeper comes from inside a run's
    // wait and is deferred until that run has unwound.
    void setCloseLoopLevel(int level) { closeLoopLevel = level; }
    // The exit sequence every close runs through.
    SafeShutdown &shutdownSequence() { return *safeShutdown; }

    // --- What the pages may call (MainWindowServices) ---
    QObject *asObject() override { return this; }
    SpectrumCommon::device_info *activeDeviceInfo() override;
    QString activeDarkStatus() const override;
    QString currentExperimentPath() const override;
    QStatusBar *mainStatusBar() const override;
    int acquisitionMode() const override;
    int isAcquisitionIdle() const override;
    quint64 requestSpectrumAcquisition(SpectrumCommon::MEASURE_MODE mode) override;
    void clickMeasureButton() override;
    void clickMeasureSingleButton() override;
    MeasureButtonsHold holdMeasureButtons() override;
    void selectAcquisitionMode(int mode) override;
    void restoreAcquisition(int mode, int idle) override;
    bool setActiveIntegrationTime(double ms) override;
    bool requireRadiometricCalibration(QWidget *parent, const QString &operation) override;
    bool hasRadiometricCalibration() const override;
    double minimumIntegrationTimeMs() const override;
    bool electricDarkCorrectionEnabled() const override;
    void setElectricDarkCorrection(bool on) override;
    void storeElectricDarkInProfile(bool on) override;
    void storeTecSetpointInProfile(double celsius) override;
    void showDeviceProfileDialog() override;
    void showToast(const QString &title, const QString &text, int timeoutMs, bool topRight) override;
    SpectrumDeviceManage *spectrumDeviceManage() const override;
    SourceMeterForm *sourceMeterForm() const override;
    ProbeDeviceForm *probeDeviceForm() const override;
    SpectrumEQEForm *eqeForm() const override;

    // --- Device map ---
    // The entry of a serial; a default entry is inserted when there is none.
    DeviceEntry &deviceMapEntry(const QString &serial);
    const QMap<QString, DeviceEntry> &devices() const { return deviceMap; }
    const QMap<QString, PageEntry> &pages() const { return pageMap; }
    QString currentSerialNumber() const { return currentSerial; }
    const DeviceProfile &currentDeviceProfile() const { return currentProfile; }
    bool isDemoMode() const { return demoMode; }
    bool isShutdownDone() const { return shutdownDone; }
    // The exit switched everything off but could not confirm all of it (the
    // program's exit code then says so).
    bool exitLeftSafetyUnconfirmed() const;
    // The exit's switch-off without any box, when no close has completed it
    // (the event loop ended otherwise: a command-line run that is over).
    void finishShutdownSilently();
    // Warnings whose box waits for the run that drives the source meter.
    int heldWarningCount() const { return heldWarnings.size(); }
    // Boxes of the acquisition loop that wait for the runs holding the
    // measure buttons to let go.
    int heldNoticeCount() const { return int(heldNotices.size()); }
    const ExperimentSettings &experiment() const { return experimentSettings; }
    void storeDisplayRangeInProfile(double startNm, double endNm);
    void updateMeasureCount(SpectrumCommon::MEASURE_MODE mode);
    // Stops the work of every page and the acquisition loop.
    void stopAllMeasurements();

    // --- Acquisition state, for the pages' owner and tests ---
    AcquisitionController *acquisition() const { return acquisitionLoop; }
    int measureStatusValue() const { return acquisitionLoop->measureStatus(); }
    int measureCount() const { return acquisitionLoop->measureCounter(); }
    int cycleInterval() const { return acquisitionLoop->cycleIntervalMs(); }
    int maximumMeasureCount() const { return acquisitionLoop->maxMeasureCount(); }
    quint64 lastSpectrumRequestId() const { return acquisitionLoop->lastRequestId(); }
    // A run is on, or a frame requested (by a run or a capture) is still out.
    bool frameBeingRead() const;
    const QList<CommandPacket> &pendingCommandPackets() const { return acquisitionLoop->commandPackets(); }
    SpectrometerQuickSettingsBar *quickBar() const { return quickSettingsBar; }
    ToastNotice *toastNotice() const { return toast; }

    // --- Runtime log ---
    void appendRuntimeLog(int level, const QString &source, const QString &text);
    void logRuntimeInfo(const QString &source, const QString &text);
    QPlainTextEdit *runtimeLogView() const;
    QDialog *runtimeLogWindow() const;

    // --- Status bar and top tool area ---
    void setStatusChip(QLabel *chip, const QString &caption, const QString &value, const QString &detail);
    static void styleMainToolbarButton(QToolButton *button);
    void setMeasureIdleIcon();
    void setMeasureRunningIcon();
    void relayoutTopTools();
    // Whether the quick settings bar sits in a second row of the top tools
    // (the window is too narrow for it beside the groups).
    bool quickBarOnSecondRow() const;
    void trackWindowScreen(QScreen *screen);
    void setReadingMode(bool on);

    // Keeps processing all events for `ms` milliseconds of a monotonic clock
    // without spinning.
    static void waitWithEvents(int ms);

    // --- Tool pages ---
    void showSpectrumPage();
    void showTimeSeriesPage();
    void showEqePage();
    void showLedLifeTestPage();
    // Puts a newly built loop page (one that answers every frame) into the
    // page stack and the page map, shows it and wires its frame and log
    // signals. Defined in MainWindowToolPages.cpp, where the page types are
    // known.
    template <typename Page>
    void hostLoopPage(Page *page, const QString &title, PageEntry entry);
    void showRadiometricCalibrationPage();
    void showCalibrationInfoPage();
    // The device page ("设备"), null until first opened.
    DeviceModuleForm *deviceModuleForm() const { return deviceModulePage; }

    // --- Experiment (MainWindowExperiments.cpp; the work is ExperimentControl's) ---
    // False when no experiment could be loaded (the operator has been told).
    bool loadExperiment();
    void setCurrentProject(const QString &name, const QString &path);
    // Settings stored in one pass of the event loop are written together.
    void saveExperimentSetting(const QString &key, const QString &value);
    void createExperiment(const QString &name, const QString &folder);
    void openExperiment(const QString &name);
    void openExperimentFolder();
    ExperimentControl &experimentControl() { return *experiments; }
    // --- Device profile dialog (the main window when `parent` is null) ---
    void showDeviceProfileDialog(QWidget *parent);
    void reimportLegacyExperiment(QWidget *parent);

signals:
    void startSpectrumDeviceThread(FramelessWindow *main_window, XProgressWait *wait);
    void activateDevice(QString serial_number);
    void measureModeChanged(SpectrumCommon::MEASURE_MODE new_mode);
    // The dark and white-reference buttons were pressed (the capture itself
    // is called directly).
    void measureDark(QString serial_number);
    void measureReference(QString serial_number);
    void integrationTimeChanged(QString serial_number, double value);
    void averagingTimeChanged(QString serial_number, int value);
    void reqDataProcess(SpectrumCommon::device_info info);
    void updateData(SpectrumCommon::device_info info);
    void autoSaveSpectraPeriodicallyChanged(bool enable, int period, QString path);
    void deviceStatusChanged(QString serial_number);
    // Answers onReqTurnOnOff (nothing in this program connects either).
    void retTurnOnOff(QString serial_number, bool onOff);

public slots:
    void onDevicesFound(QMap<QString, SpectrumCommon::device_info> devices_info, FramelessWindow *main_window,
                        XProgressWait *wait);
    void onLogMessage(SpectrumCommon::LOG_LEVEL level, QString serial_number, QString msg);
    void showRuntimeLog();
    // A termination request from outside (SIGTERM, SIGINT, SIGHUP): the
    // same exit as a close, without the questions.
    void requestTermination(int signalNumber);

    // Acquisition loop.
    void onMeasureModeChanged(SpectrumCommon::MEASURE_MODE new_mode);
    void onSpectrumDataChanged(SpectrumCommon::device_info info);
    void onSpectrumDataError(QString serial_number);
    void onSpectrumWatchdogTick();
    void onDataProcessed(QString appName, SpectrumCommon::MEASURE_MODE mode);
    void onRetDataprocess(SpectrumCommon::device_info info);
    void onCycleTimeChanged(int value);
    void onCycleIntervalChanged(int value);
    void onCycleStopTimeChanged(int value);
    // Acquisition parameters.
    void onIntegrationTimeChanged(QString serial_number, double integration_time);
    void onAveragingTimeChanged(QString serial_number, int averaging_tIme);
    void onSmoothingTimeChanged(QString serial_number, int smoothing_time);
    void onUpdateSmoothingChanged(QString serial_number, int smoothing);
    // Dark, reference and calibration.
    void onMeasuredDark(QString serial_number);
    void onMeasuredReference(QString serial_number);
    void onCalibrationCoefficientsLoaded(QMap<double, double> coefficients, QString fileName);
    void onRadiometricCalibrationChanged(QString serial_number, QMap<double, double> data);
    // The detail of a run saved on the calibration page (CalibrationPages.cpp).
    void onRadiometricCalibratingChanged(QString serial_number, CalibratingParamsMap data);
    void onSaveWavelengthRangeChanged(double min, double max);
    void onSaveMeasureModeRangeChanged(double minScopeRange, double maxScopeRange, double minScopeDarkRange,
                                       double maxScopeDarkRange, double minAbsorbanceRange,
                                       double maxAbsorbanceRange, double minTransmissionRange,
                                       double maxTransmissionRange, double minReflectionRange,
                                       double maxReflectionRange, double minPowerRange, double maxPowerRange);
    void onAutoSaveSpectraPeriodicallyChanged(bool enable, int period, QString path);
    // Instruments.
    void onSourceMeterIdentityChanged(bool connected, QString model, QString serial_number);
    void onProbeConnectionChanged(bool connected, QString port_name);
    void onProbeSelfTestRequested();
    void onReqTurnOnOff(QString serial_number, bool onOff);
    void onSourceMeterConnectionFinished(bool success, QString message);
    void refreshTecStatus();
    // Form.
    void onActiveSpectrometerChanged(QString serial_number);
    void onColorMeasurementWavelengthChanged(QString serial_number, int start_index, int end_index);
    void onCalibrationInfoRequested();

private slots:
    // Connected by name from the designer form.
    void on_toolButtonMeasure_clicked();
    void on_toolButtonMeasureSingle_clicked();
    void on_toolButtonMeasureDark_clicked();
    void on_toolButtonMeasureReference_clicked();
    void on_toolButtonExperient_clicked();
    void on_toolButtonSettings_clicked();
    void on_toolButtonDisplay_clicked();
    void on_toolButtonSpectrum_clicked();
    void on_toolButtonTimeSeries_clicked();
    void on_toolButtonEQE_clicked();
    void on_toolButtonLEDLifeTest_clicked();
    void on_toolButtonDevice_clicked();
    void on_toolButtonRadiometricCalibration_clicked();
    void on_toolButtonSourceMeter_clicked();
    void on_toolButtonProbeStation_clicked();
    void on_checkBoxProgectSetting_clicked(bool checked);
    void on_checkBoxSMUSetting_clicked(bool checked);
    void on_checkBoxProgectSetting_stateChanged(int state);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

    // The bring-up's choice among several spectrometers: runs the selection
    // dialog modally and returns the accepted serial (empty when cancelled).
    virtual QString runSpectrometerSelection(const QList<SpectrometerChoice> &candidates,
                                             const QString &preselectedSerial, bool *accepted);

private:
    // Construction (MainWindow.cpp) and the form (MainWindowForm.cpp).
    void registerMetaTypes();
    void initMainLayout();
    void initExperimentControls();
    void initExperiments();
    void onNewExperimentTriggered();
    void onOpenExperimentTriggered();
    void initSettingsDialogs();
    void initCalibrationInfoMenu();
    void initToolBarIcons();
    void initQuickSettingsBar();
    void initNavigation();
    void initStatusBar();
    void initSpectrumThreads(const Options &options);
    void connectAcquisitionLoop();
    void loadIntegrationRules();
    void initProfileStore();

    // Bring-up.
    void registerSpectrometers(QMap<QString, SpectrumCommon::device_info> &devices);
    void selectSpectrometer(QMap<QString, SpectrumCommon::device_info> &devices, XProgressWait *wait);
    void enterDemoMode(XProgressWait *wait);
    void loadColourTables();
    void applyDeviceProfile();
    void refreshQuickSettingsBar();
    void pushAcquisitionTiming();
    void autoConnectDevices();
    // The cooler's set-point of the automatic connection, once no frame is
    // being read (tried again every kCoolerRetryMs).
    static constexpr int kCoolerRetryMs = 300;
    void applyCoolerSetpointWhenIdle();
    InstrumentWiring::Spectrometer wiringSpectrometer(WiringTec *tec);
    void closeBusyBox(bool deleteLater);
    void showMainWindowNow();
    void startStatusTimer();
    void onStartupGuardElapsed();
    void storeCurrentProfile();
    void showSpectrometerChip(const QString &serial);
    // The key of the first activated entry; null when none.
    QString activeSerialKey() const;

    // Shutdown (MainWindowShutdown.cpp; the sequence is SafeShutdown's).
    friend class MainWindowShutdownHost;
    void stopWorkerThreads();
    void placeToast();

    // Dark and white reference, calibration coefficients and colour tables
    // (MainWindowDeviceData.cpp).
    friend class MainWindowDeviceDataHost;
    friend class MainWindowExperimentHost;
    void initDeviceData();
    bool waitForRawFrame(QList<double> *spectrum);
    int captureFrameWaitMs();
    bool waitForProcessedFrame();
    // What the acquisition loop shows and asks of the window
    // (MainWindowAcquisition.cpp).
    friend class MainWindowAcquisitionHost;
    void setAcquisitionMenuEnabled(bool on);

    // The radiometric calibration pages, built on first use (CalibrationPages.cpp).
    CalibrationPages &calibrationPageHost();

    // Quick bar and navigation refusals (MainWindowToolPages.cpp).
    void createQuickSettingsBar();
    // True (and the operator told) when `page` is still to be built and
    // there is no spectrometer to build it for; a page that exists opens.
    bool refuseWithoutDevice(const QWidget *page);
    void syncNavigationToCurrentPage();

    Ui::MainWindow *ui = nullptr;
    QWidget *outerWindow = nullptr;

    // Status bar and top area.
    QStatusBar *statusBarWidget = nullptr;
    QLabel *spectrometerChip = nullptr;
    QLabel *sourceMeterChip = nullptr;
    QLabel *probeChip = nullptr;
    QLabel *tecChip = nullptr;
    QTimer *statusTimer = nullptr;
    SpectrometerQuickSettingsBar *quickSettingsBar = nullptr;
    QScrollArea *topToolsScrollArea = nullptr;
    void placeQuickSettingsBar();
    QLabel *demoHintLabel = nullptr;
    QScreen *trackedScreen = nullptr;

    // Worker objects and threads.
    SpectrumDeviceManage *deviceManage = nullptr;
    QThread *deviceThread = nullptr;
    SpectrumWorker *spectrumWorker = nullptr;
    QThread *workerThread = nullptr;

    // Current experiment shown to the pages.
    QLineEdit *projectNameEdit = nullptr;
    QLabel *projectPathLabel = nullptr;
    ExperimentSettings experimentSettings;
    std::unique_ptr<MainWindowExperimentHost> experimentHost;
    std::unique_ptr<ExperimentControl> experiments;

    // The acquisition loop and what it asks of the window.
    std::unique_ptr<MainWindowAcquisitionHost> acquisitionHost;
    AcquisitionController *acquisitionLoop = nullptr;
    // Who keeps the two measure buttons locked: the runs of the pages, each
    // with a hold of its own, and live acquisition. Gone with the window's
    // form; a hold outliving it releases nothing.
    std::shared_ptr<MeasureButtonLock> measureButtonLock;

    // Menus.
    QMenu *experimentMenu = nullptr;
    QAction *actionNewExperiment = nullptr;
    QAction *actionOpenExperiment = nullptr;
    QAction *actionCurrentPath = nullptr;
    QMenu *acquisitionMenu = nullptr;
    QAction *actionContinuous = nullptr;
    QAction *actionSingle = nullptr;
    QMenu *viewModeMenu = nullptr;
    QAction *actionPureMode = nullptr;
    QAction *actionReadingMode = nullptr;
    QMenu *calibrationInfoMenu = nullptr;
    QButtonGroup *navigationGroup = nullptr;

    // Devices and pages.
    QMap<QString, DeviceEntry> deviceMap;
    QMap<QString, PageEntry> pageMap;
    IntegrationTimeLimitRules integrationRules;
    std::unique_ptr<DeviceProfileStore> profileStore;
    DeviceProfile currentProfile;
    QString currentSerial;
    std::unique_ptr<MainWindowDeviceDataHost> deviceDataHost;
    std::unique_ptr<ReferenceData> referenceData;
    std::unique_ptr<DeviceCalibrationData> calibrationData;   // holds the calibration coefficients
    std::unique_ptr<CalibrationPages> calibrationPages;
    GlobalOptionsSettingsDialog *globalOptionsDialog = nullptr;
    DisplaySettingsDialog *displaySettingsDialog = nullptr;
    SpectrumWidgetForm *spectrumPage = nullptr;
    TimeSeriesWidgetForm *timeSeriesPage = nullptr;
    SpectrumEQEForm *eqePage = nullptr;
    LEDLifeTestForm *ledLifeTestPage = nullptr;
    SourceMeterForm *sourceMeterPanel = nullptr;
    DeviceModuleForm *deviceModulePage = nullptr;
    SourceMeterForm *ensureSourceMeterPanel();
    ProbeDeviceForm *probePanel = nullptr;        // owned, no Qt parent
    QPointer<ProbeControlDialog> probeDialog;

    std::unique_ptr<RuntimeLogWindow> runtimeLog;
    RuntimeLog::HeldWarnings heldWarnings;
    QTimer *heldWarningTimer = nullptr;
    bool warningBoxOpen = false;
    static constexpr int kHeldWarningPollMs = 100;
    void showWarningBox(const QString &text);
    void showHeldWarnings();

    // The acquisition loop's boxes ("光谱仪连接中断", "积分时间过小"). Shown
    // and waited for at once while no run of a page holds the measure
    // buttons; otherwise held, one box per title however often it came, and
    // shown from the event loop once the last run has let go (its output
    // switched off and read back by then).
    struct HeldNotice {
        bool critical = false;
        QString title;
        QString text;
    };
    QList<HeldNotice> heldNotices;
    bool heldNoticesQueued = false;
    void showAcquisitionNotice(bool critical, const QString &title, const QString &text);
    static void showNoticeBox(const HeldNotice &notice);
    void queueHeldNotices();
    void showHeldNotices();

    // Toast and TEC chip.
    ToastNotice *toast = nullptr;
    StatusChips::TecProbeCache tecProbe;

    // Start-up.
    QPointer<XProgressWait> busyBox;
    int discoveryWaitMs = kDiscoveryWaitMs;
    int forcedShowMs = kForcedShowMs;

    bool demoMode = false;
    // Spectrometers were registered: the dark and white-reference buttons
    // capture from then on.
    bool spectrometersRegistered = false;
    bool electricDarkCorrection = false;
    bool selectionDialogOpen = false;
    bool shutdownDone = false;
    bool shutdownStarted = false; // the window was closed: the start-up never shows it again
    bool threadsStopped = false;
    int workerStopWaitMs = 15000;
    int closeLoopLevel = 1;
    bool terminationRequested = false;
    InstrumentWiring instrumentWiring;
    std::unique_ptr<MainWindowShutdownHost> shutdownHost;
    SafeShutdown *safeShutdown = nullptr;
};
