#pragma once

#include "common/SpectrumCommon.h"
#include "sourcemeter/SourceMeterOutputControl.h"
#include "sourcemeter/SourceMeterPanelLogic.h"
#include "sourcemeter/SourceMeterRecords.h"

#include <QFutureWatcher>
#include <QString>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QComboBox;
class QCPGraph;
class QCustomPlot;
class QDoubleSpinBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTimer;
class SourceMeterOperation;
class SourceMeterSweepRunner;

// Shows an output state on the panel's indicator widgets (each may be null).
void showOutputState(QLabel *dot, QLabel *stateLabel, QAbstractButton *outputButton, bool on);

// The page of the source-measure unit: connection, source and measurement
// settings, output switching, readings, I-V sweeps with their table, plot and
// CSV export. It owns the driver and the sweep thread; the main window and
// the EQE and life-test pages reach the instrument only through it (its
// connect and output-safety operations, setParams and the reading signals).
class SourceMeterForm : public QWidget
{
    Q_OBJECT
public:
    explicit SourceMeterForm(QWidget *parent = nullptr);
    ~SourceMeterForm() override;

    // ---- connection (used by the main window and the EQE page)
    // Emits sourceMeterIdentityChanged with the current state.
    void notifyIdentityChanged();
    bool isSourceMeterConnected() const;
    // The panel's source mode is current (not voltage).
    bool isCurrentSourceMode() const;
    // True when connected, connecting, or a quiet connect to a USB resource
    // naming a 2450 was started; the outcome arrives as connectionFinished.
    bool autoConnect2450();
    // True when connected (connectionFinished(true) is then queued),
    // connecting, or a connect was started.
    bool ensureConnected(bool quiet);
    // The release at application exit: saves, ends the connect task and the
    // sweep, confirms the output off (every channel of a two-channel unit)
    // and closes the link. False, with the link kept, only when an output
    // could not be confirmed off.
    bool shutdownSourceMeter();

    // ---- output safety
    SourceMeterOutputStateResult queryOutputState();
    void setOutputLocked(bool locked, const QString &reason);
    bool isOutputLocked() const { return m_outputLocked; }
    // Also while a sweep runs: the sweep is stopped first, then the output
    // is switched off and read back.
    SourceMeterOutputOffResult confirmOutputOff();

    // ---- settings pushes for other pages
    // Source mode and level into the panel, the full measure settings to the
    // instrument (not the level). `planPeak`, when larger than |value|, is
    // the largest magnitude the caller's run will set, so that a fixed
    // source range covers every step of it.
    bool applySettingsBeforeMeasurement(bool currentSource, double value, const QString &module, QString *error,
                                        double planPeak = 0.0);
    bool applyModuleOutputSettings(int sourceMode, double output, double limit, const QString &module,
                                   QString *error);
    // A sweep holds the instrument (from its start until its end has been
    // reported): the panel's controls that send commands or change the
    // mode or channel are disabled, and every push and service command is
    // refused with SweepBusyText.
    bool sweepHoldsInstrument() const { return m_sweepActive; }
    static const char *const SweepBusyText;
    // How long a switch-off asked for during a sweep waits for the sweep to end.
    static constexpr int SweepYieldWaitMs = 8000;

    // ---- values of the panel in volts and amperes
    double sourceValueInBaseUnits() const;
    double limitInBaseUnits() const;
    double measureRangeInBaseUnits() const;
    double selectedNplc() const;
    int selectedModelId() const;
    bool isKeysightModel() const;
    bool isKeithley2400Model() const;
    bool isTsp2600ModelSelected() const;
    bool usesSerialTransport() const;

    // ---- fingerprints of what the instrument was last given
    QString sourceStructureFingerprint() const;
    QString sourceSettingsFingerprint() const;
    QString measureSettingsFingerprint() const;

    // ---- settings files
    QString lastConfigPath() const;
    QString deviceConfigPath(const QString &serial, const QString &channel) const;
    QString legacyDeviceConfigPath(const QString &serial) const;
    void loadSettingsFromFile(const QString &path);
    void saveSettingsToFile(const QString &path);
    void saveAllSettings();
    void saveLastConfig();

    // The range check of a level another page hands over; the spin box takes
    // the value when it fits.
    bool checkValueInRange(QDoubleSpinBox *spin, QComboBox *unitCombo, double valueBase, const QString &quantity,
                           const QString &context, QString *error);

    SourceMeterSweepConfig buildSweepConfig() const;
    void showReading(const SourceMeterReading &reading);

    // The texts of a lost link: the log line and the box.
    static QString lostLinkLogText();
    static QString lostLinkBoxText();
    // A lost-link box waits for the run that held the instrument.
    bool lostLinkBoxPending() const { return m_lostLinkBoxPending; }

    // The driver, for tests and the safety checks of the host.
    SourceMeterOperation *driver() const { return m_driver; }

signals:
    void logMessage(SpectrumCommon::LOG_LEVEL level, QString model, QString msg);
    // Answers to MF_READ requests: the two readings of a successful read, then
    // the end of every request with its id.
    void retVoltageAndCurrent(double v, double i);
    void retSourceMeterReading(SourceMeterReading reading);
    void sourceMeterReadFinished(qulonglong requestId, bool success, SourceMeterReading reading,
                                 QString errorMessage);
    // 1 current sourcing, 0 voltage sourcing.
    void sourceModeChanged(int mode);
    void connectionFinished(bool success, QString message);
    void sourceMeterIdentityChanged(bool connected, QString model, QString serialNumber);

public slots:
    // A command of the source-meter service; false when no source meter is
    // connected, the code is not one of MEASURE_FUNCTION, or it failed.
    bool setParams(measurement_params params);
    void onFindResource();

private slots:
    void onConnectDevice();
    void onConnectDeviceFinished();
    void onDisconnectDevice();
    void showSerialSettingsDialog();
    void onApplySourceSettings();
    void onApplyMeasureSettings();
    void onReadNow();
    void onToggleOutput();
    void onStartSweep();
    void onStopSweep();
    void onSourceMeterTransportLost();
    void onExportData();
    void onSaveConfig();
    void onSweepStarted(int totalPoints);
    void onSweepPointReady(SourceMeterSweepPoint point);
    void onSweepFinished(bool canceled, QString errorMessage);

private:
    friend class SourceMeterFormProbe;   // tests reach the widgets by object name instead

    // The output state of one channel as read back at connect.
    struct ChannelOutput {
        QString channel;
        SourceMeterOutputStateResult state;
    };

    // construction
    void buildUi();
    void fitSettingsColumn();
    void initPlot();
    void initConnections();
    QWidget *makeQuickField(QWidget *parent, QLabel *title, QLabel *value, int valueWidth, QLabel *unit);

    // connection display
    void updateConnectionUi(bool connected);
    void setConnectingUi(bool connecting);
    void updateIdentityDisplay();
    void syncPointCountFromStep();
    void syncStepFromPointCount();
    void updateOutputButtonEnabled();
    // While a sweep holds the instrument: the controls that would send
    // something, or change the mode or channel, disabled.
    void applySweepLock();
    // True (with SweepBusyText in `error`) while a sweep holds the instrument.
    bool refusedBySweep(QString *error);

    // models and units
    SourceMeterPanel::Family family() const;
    // Also the source-mode change: the mode left keeps its level, limit and
    // sweep numbers, the mode entered shows what it last had (level 0, the
    // default limit and the sweep defaults when not used before); no number
    // passes from one quantity to the other.
    void updateModeDependentUi();
    // A source mode's own level and limit, in volts or amperes with the
    // units they are shown in, and its sweep numbers (V or mA).
    struct ModeValues {
        double level = 0.0;
        QString levelUnit;
        double limit = 0.0;
        QString limitUnit;
        SourceMeterPanel::SweepNumbers sweep;
    };
    ModeValues shownModeValues() const;
    // The spin boxes take `values` in the units the combos show, the sweep
    // fields within the ranges of the mode shown.
    void showModeValues(const ModeValues &values);
    void updateTransportUi();
    void updateQuickPanel();
    void onModelChanged();

    // connection lifecycle
    void refreshResourceList(bool keepCurrent);
    // Selects the endpoint with exactly this text, appending it when the
    // list lacks it; nothing for an empty text.
    void selectEndpoint(const QString &text);
    QString connectTask(const QString &endpoint, int baud, int protocol, const QString &channel);
    bool checkConnectedModel(QString *error) const;
    void onChannelChanged(const QString &channel);
    // Every channel's output state, read on the connect task's thread.
    QList<ChannelOutput> readChannelOutputs();
    // The states read at connect on the indicator and in the log.
    void showConnectOutputs();
    void releaseLostLink(int attemptsLeft);
    // The lost-link box, once nothing holds the instrument any more (no
    // sweep, no run of another page); never without an operator.
    void showLostLinkBoxWhenFree();
    SourceMeterOutputOffResult confirmEveryChannelOff();
    QString logTag() const;
    void writeLog(int level, const QString &text);
    void reportError(const QString &text);
    bool linked() const;

    // Saves asked for while a hold stands are made once, when the last hold
    // ends: a change that moves several widgets writes the settings files
    // only once the panel has settled.
    class SaveHold
    {
    public:
        explicit SaveHold(SourceMeterForm &form) : m_form(form) { ++m_form.m_saveHold; }
        ~SaveHold();
        SaveHold(const SaveHold &) = delete;
        SaveHold &operator=(const SaveHold &) = delete;

    private:
        SourceMeterForm &m_form;
    };

    // settings pushes
    bool guardOutputBeforeApply(QString *error, const QString &action);
    bool checkFixedMeasureRange(QString *error);
    void adjustFixedSourceRange(double magnitude = -1.0);
    // The limit: above 0 and not below the model's least; false naming the
    // field otherwise.
    bool checkLimitValue(QString *error) const;
    // A level a fixed source range cannot hold is refused naming the field.
    bool checkLevelInFixedRange(double level, QString *error) const;
    // A fixed range sent, then read back: a range the model lacks shows as
    // the one the instrument chose.
    bool sendFixedSourceRange(int mode, QString *error);
    bool sendFixedMeasureRange(int mode, QString *error);
    void adoptInstrumentRange(QComboBox *combo, double actual, const QString &what);
    // `sourcePeak` (>= 0): the largest level the caller will set, for the
    // fixed source range; otherwise the panel's level.
    bool pushMeasurementSettings(QString *error, bool interactive, double sourcePeak = -1.0);
    bool applyOutputSettings(QString *error, bool interactive);
    bool applyMeasureSettings(QString *error, bool interactive);
    bool writeMeasureSettings(QString *error);
    bool writeMeasureTail(QString *error);
    // True with a link; otherwise false with "源表未连接" in `error`.
    bool requireLink(QString *error);
    // A failed push or apply: the error out-text, then a box (interactive)
    // or a level-1 log line (`logFormat` with %1, or the bare text).
    bool pushFailed(QString *error, const QString &text, bool interactive, const QString &logFormat);
    // What every successful apply does last.
    void finishApply(QString *error);
    bool writeSourceSide(QString *error);
    bool applySourceLevelLive(QString *error);
    void rememberAppliedSettings();
    void showFeedback(QLabel *label, QTimer *timer);
    bool outputIndicatorOn() const;

    // service
    void onReadRequested(qulonglong requestId);

    // sweeps
    // The panel's settings as the lines of a sweep's CSV, each value in the
    // unit written beside it.
    QList<QPair<QString, QString>> settingsLines() const;
    // The result table's headers and the plot's labels for a mode.
    void setResultLabels(bool currentSource);
    // The mode the table's rows were taken in (the panel's while empty).
    bool tableInCurrentMode() const;
    void appendSweepPoint(const SourceMeterSweepPoint &point);
    void clearSweepResults();
    void rescaleSweepPlot();
    void sweepSpan(double *lo, double *hi) const;

    SourceMeterOperation *m_driver = nullptr;
    SourceMeterSweepRunner *m_runner = nullptr;
    QFutureWatcher<QString> *m_connectWatcher = nullptr;

    // connection group
    QComboBox *m_modelCombo = nullptr;
    QComboBox *m_endpointCombo = nullptr;
    QLabel *m_baudLabel = nullptr;
    QComboBox *m_baudCombo = nullptr;
    QPushButton *m_refreshButton = nullptr;
    QPushButton *m_connectButton = nullptr;
    QPushButton *m_disconnectButton = nullptr;
    QPushButton *m_settingsButton = nullptr;
    QComboBox *m_channelCombo = nullptr;
    QLabel *m_identityLabel = nullptr;
    QLabel *m_exclusiveLabel = nullptr;
    QLabel *m_outputDot = nullptr;
    // source group
    QComboBox *m_sourceModeCombo = nullptr;
    QDoubleSpinBox *m_valueSpin = nullptr;
    QComboBox *m_valueUnitCombo = nullptr;
    QLabel *m_limitLabel = nullptr;
    QDoubleSpinBox *m_limitSpin = nullptr;
    QComboBox *m_limitUnitCombo = nullptr;
    QComboBox *m_sourceRangeModeCombo = nullptr;
    QComboBox *m_sourceRangeCombo = nullptr;
    QPushButton *m_applySourceButton = nullptr;
    QLabel *m_sourceFeedback = nullptr;
    QTimer *m_sourceFeedbackTimer = nullptr;
    // measurement group
    QComboBox *m_measureRangeModeCombo = nullptr;
    QComboBox *m_readModeCombo = nullptr;
    QLabel *m_measureRangeLabel = nullptr;
    QComboBox *m_measureRangeCombo = nullptr;
    QComboBox *m_wiringCombo = nullptr;
    QComboBox *m_speedCombo = nullptr;
    QComboBox *m_terminalCombo = nullptr;
    QComboBox *m_autoZeroCombo = nullptr;
    QPushButton *m_applyMeasureButton = nullptr;
    QLabel *m_measureFeedback = nullptr;
    QTimer *m_measureFeedbackTimer = nullptr;
    // quick operations
    QPushButton *m_outputButton = nullptr;
    QLabel *m_outputStateLabel = nullptr;
    QPushButton *m_readNowButton = nullptr;
    QLabel *m_setTitle = nullptr;
    QLabel *m_setValueLabel = nullptr;
    QLabel *m_readVoltageLabel = nullptr;
    QLabel *m_readCurrentLabel = nullptr;
    QLabel *m_sourceRangeValueLabel = nullptr;
    QLabel *m_measureRangeValueLabel = nullptr;
    QLabel *m_limitTitle = nullptr;
    QLabel *m_limitValueLabel = nullptr;
    QLabel *m_limitUnitLabel = nullptr;
    // sweep
    QComboBox *m_sweepTypeCombo = nullptr;
    QSpinBox *m_settleSpin = nullptr;
    QDoubleSpinBox *m_startSpin = nullptr;
    QDoubleSpinBox *m_stopSpin = nullptr;
    QDoubleSpinBox *m_stepSpin = nullptr;
    QLabel *m_startUnit = nullptr;
    QLabel *m_stopUnit = nullptr;
    QLabel *m_stepUnit = nullptr;
    QSpinBox *m_pointSpin = nullptr;
    QLabel *m_listUnitLabel = nullptr;
    QPlainTextEdit *m_listEdit = nullptr;
    QLabel *m_sweepDescription = nullptr;
    QPushButton *m_startSweepButton = nullptr;
    QPushButton *m_stopSweepButton = nullptr;
    QPushButton *m_exportButton = nullptr;
    QTableWidget *m_resultTable = nullptr;
    QCustomPlot *m_plot = nullptr;
    QCPGraph *m_graph = nullptr;

    QString m_deviceSerial;
    bool m_loading = false;
    int m_saveHold = 0;
    bool m_savePending = false;
    // The mode whose level, limit and sweep numbers the panel shows (0
    // voltage, 1 current; -1 before the first update), and what the other
    // mode last had (empty when it was not used since the settings were
    // loaded).
    int m_shownMode = -1;
    std::optional<ModeValues> m_modeValues[2];
    bool m_sweepSyncGuard = false;
    bool m_connecting = false;
    bool m_closing = false;
    bool m_lostLinkBoxPending = false;
    bool m_shutdownUnconfirmed = false;   // the exit's switch-off could not be confirmed
    bool m_quiet = false;
    bool m_outputLocked = false;
    QString m_lockReason;
    // A level set by a service command after a settings push is checked
    // against the instrument's error queue once (a refused level would
    // otherwise pass unnoticed).
    bool m_checkNextLevel = false;
    // A sweep holds the instrument: set at its start, cleared when its end
    // has been reported.
    bool m_sweepActive = false;
    // The sweep whose rows the table shows, its mode (-1: no rows yet) and
    // the settings it was started with, for the export.
    SourceMeterSweepConfig m_sweepConfig;
    int m_tableMode = -1;
    QList<QPair<QString, QString>> m_sweepSettings;
    // Written by the connect task, read once it has finished.
    QList<ChannelOutput> m_connectOutputs;
    // The keys the last settings load refused.
    QStringList m_refusedKeys;
    QString m_appliedSourceStructure;
    QString m_appliedSourceSettings;
    QString m_appliedMeasureSettings;
};
