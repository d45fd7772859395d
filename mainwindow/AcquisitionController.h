#pragma once

#include "common/DeviceEntry.h"
#include "common/DeviceProfile.h"
#include "common/SpectrumCommon.h"
#include "mainwindow/AcquisitionRules.h"
#include "mainwindow/CommandPacket.h"
#include "mainwindow/PageEntry.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

class DeviceProfileStore;
class PageAnswerBarrier;
class QDateTime;
class QTimer;
class SpectrumDeviceManage;

using AcquisitionRules::AcquisitionTimeouts;

// What the acquisition loop needs of the main window: the device map and
// the page map the window owns, the controls on which it shows the loop's
// state, the demo spectra of the spectrum page, and the ways it tells the
// operator. The main window implements it. GUI thread only.
class AcquisitionHost
{
public:
    virtual ~AcquisitionHost() = default;

    // The window's records.
    virtual QMap<QString, DeviceEntry> &deviceMap() = 0;
    virtual QString &currentSerial() = 0;
    virtual DeviceProfile &currentProfile() = 0;
    // Null when there is none (profiles are then kept in memory only).
    virtual DeviceProfileStore *profileStore() = 0;
    // The open pages the loop waits for.
    virtual QMap<QString, PageEntry> &pageMap() = 0;

    // The measure button's looks.
    enum class MeasureLook {
        Idle,        // "开始", state "start", idle icon
        Running,     // "停止", state "stop", running icon
        DemoRunning, // "暂停", state "stop", running icon
        SingleShot,  // text kept, state "start", idle icon
    };
    virtual void showMeasureLook(MeasureLook look) = 0;
    // The loop's own lock of the two measure buttons (a single measurement
    // in flight). A run of a page that holds them keeps them locked when the
    // loop lets go of them.
    virtual void lockMeasureButtonsForAcquisition(bool locked) = 0;
    // The acquisition menu's "连续" and "单次".
    virtual void setAcquisitionMenuEnabled(bool on) = 0;
    virtual void checkSingleMode() = 0;
    // A running acquisition lost its spectrometer: the measure, settings,
    // display, navigation and probe buttons go grey.
    virtual void disableControlsForLostDevice() = 0;
    virtual void refreshQuickSettingsBar() = 0;
    // The same when only the current device's measure count changed.
    virtual void refreshMeasureCount() = 0;
    // The spectrometer chip and the quick bar show no device.
    virtual void showNoSpectrometer() = 0;

    // Demo spectra: only when the window has no spectrometer and shows its
    // spectrum page.
    virtual bool demoPageShown() const = 0;
    virtual bool demoRefreshActive() const = 0;
    virtual void startDemoRefresh() = 0;
    virtual void stopDemoRefresh() = 0;
    virtual void showDemoFrame() = 0;
    virtual void applyDemoTiming(double integrationMs, int refreshIntervalMs) = 0;

    // The operator.
    virtual void runtimeLog(int level, const QString &source, const QString &text) = 0;
    virtual void showToast(const QString &title, const QString &text, int timeoutMs, bool topRight) = 0;
    // A modal box with one "确 定" button, waited for. While a run of a page
    // holds the measure buttons it is held instead and shown once that run
    // has ended (the loop does not wait for it then).
    virtual void showNotice(bool critical, const QString &title, const QString &text) = 0;
    // The current experiment.
    virtual void saveExperimentSetting(const QString &key, const QString &value) = 0;
};

// The single and continuous acquisition loop of the main window, without
// widgets: the two measure buttons' logic, one frame request at a time, the
// identical-frame rule and the spectrum watchdog, the wait for every open
// page to answer a frame, the command-packet cache, the cycle wait and the
// maximum count, offline handling, the demo branch, and integration time,
// averaging and smoothing from the quick settings bar. The acquisition
// manager and the loop's time-outs are given to it; the window's named
// slots forward to it. GUI thread only.
class AcquisitionController : public QObject
{
    Q_OBJECT
public:
    AcquisitionController(AcquisitionHost &host, const AcquisitionTimeouts &timeouts, QObject *parent = nullptr);
    ~AcquisitionController() override;

    // The acquisition manager frames are asked of; null: none.
    void setDeviceManager(SpectrumDeviceManage *manager) { m_manager = manager; }
    const AcquisitionTimeouts &timeouts() const { return m_timeouts; }

    // --- State ---
    int selectedMode() const { return m_selectedMode; }
    // The acquisition menu's choice.
    void setSelectedMode(int mode) { m_selectedMode = mode; }
    int measureStatus() const { return m_measureStatus; }
    bool isIdle() const { return m_measureStatus == SpectrumCommon::MS_IDLE; }
    quint64 lastRequestId() const { return m_lastRequestId; }
    // A frame has been asked for and has not come yet.
    bool frameInFlight() const { return m_lastRequestTime > 0; }
    int measureCounter() const { return m_measureCounter; }
    int cycleIntervalMs() const { return m_cycleIntervalMs; }
    int maxMeasureCount() const { return m_maxMeasureCount; }
    const QList<CommandPacket> &commandPackets() const { return m_commandPackets; }
    // The integration time and averaging of demo spectra.
    double windowIntegrationTimeMs() const { return m_windowIntegrationTimeMs; }
    int windowAveraging() const { return m_windowAveraging; }
    void setDemoTiming(double integrationMs, int averaging);
    // How long a dark or white-reference capture waits for its frame.
    int captureFrameWaitMs(const SpectrumCommon::device_info *active) const;

    // --- The measure buttons ---
    void onMeasureButton();
    void onSingleButton();

    // --- Frames ---
    // Requests one frame (measureModeChanged), and ends a run that nobody
    // will answer.
    void onMeasureModeChanged(SpectrumCommon::MEASURE_MODE mode);
    quint64 requestSpectrumAcquisition(SpectrumCommon::MEASURE_MODE mode);
    void onSpectrumDataChanged(const SpectrumCommon::device_info &info);
    void onSpectrumDataError(const QString &serial);
    void onWatchdogTick();
    void onRetDataprocess(const SpectrumCommon::device_info &info);
    void onDataProcessed(const QString &title, SpectrumCommon::MEASURE_MODE mode);
    // The end of a frame's cycle; requestId names the request the frame
    // answered (0: not known).
    void finishAcquisitionCycle(SpectrumCommon::MEASURE_MODE mode, quint64 requestId = 0);
    void handleSpectrometerOffline(const QString &serial, bool showBox);
    void updateMeasureCount(SpectrumCommon::MEASURE_MODE mode);
    void resetMeasureCount();
    // The loop's part of stopping every measurement: one last frame
    // carrying "stop", nothing queued left, idle, and the loop's own lock of
    // the measure buttons given back at once (a frame still out changes
    // nothing when it comes).
    void stopAll();
    void pushAcquisitionTiming();

    // --- Loop settings ---
    void setCycleInterval(int ms);
    void setMaximumCount(int count);
    void setMeasureCounter(int value) { m_measureCounter = value; }

    // --- Acquisition parameters ---
    void onIntegrationTimeChanged(const QString &serial, double ms);
    void onAveragingTimeChanged(const QString &serial, int count);
    void onSmoothingTimeChanged(const QString &serial, int count);
    bool setActiveIntegrationTime(double ms);

signals:
    // Each one asks for a frame.
    void measureModeChanged(SpectrumCommon::MEASURE_MODE new_mode);
    void reqDataProcess(SpectrumCommon::device_info info);
    void updateData(SpectrumCommon::device_info info);
    void integrationTimeChanged(QString serial_number, double value);
    void averagingTimeChanged(QString serial_number, int value);
    void deviceStatusChanged(QString serial_number);

private:
    void requestFrame(SpectrumCommon::MEASURE_MODE mode);
    bool hasActiveSpectrometer() const;
    void enterIdleState();
    void toggleDemoRefresh();
    void syncPageAnswerFlags();
    void onPageAnswerTimedOut(const QStringList &silentPages, int mode, quint64 requestId);
    bool isFrameOfAnotherRequest(SpectrumCommon::MEASURE_MODE mode, quint64 requestId) const;
    void continueAfterFrame(SpectrumCommon::MEASURE_MODE mode, quint64 requestId);
    int watchdogTimeoutMs() const;
    SpectrumCommon::device_info *activeDeviceInfo() const;
    bool applyIntegrationTime(const QString &serial, double ms, bool direct);
    bool applyAveraging(const QString &serial, int count, bool direct);
    void invalidateWhiteReference(DeviceEntry &entry, const QString &serial, bool direct, const QDateTime &nowUtc);
    void writeCurrentProfile(const DeviceEntry &entry);
    void reportParameterRefusal(const QString &serial, const QString &text);

    AcquisitionHost &m_host;
    AcquisitionTimeouts m_timeouts;
    SpectrumDeviceManage *m_manager = nullptr;

    int m_selectedMode = SpectrumCommon::MM_CONTINUE;
    int m_measureStatus = SpectrumCommon::MS_IDLE;
    quint64 m_lastRequestId = 0;
    quint64 m_runRequestId = 0;   // the frame the loop itself asked for last
    qint64 m_lastRequestTime = 0;
    QTimer *m_watchdog = nullptr;
    AcquisitionRules::IdenticalFrameRule m_identicalFrames;   // the raw frames of the current device
    PageAnswerBarrier *m_pageBarrier = nullptr;
    QList<CommandPacket> m_commandPackets;
    int m_cycleIntervalMs = 10;
    int m_maxMeasureCount = 0;
    int m_measureCounter = 0;
    double m_windowIntegrationTimeMs = 10.0;
    int m_windowAveraging = 1;
};
