#pragma once

#include "common/SpectrumCommon.h"
#include "dialogs/DisplayPreferences.h"
#include "eqe/EqeDiagnostics.h"
#include "eqe/EqeEvaluation.h"
#include "eqe/EqeRunEngine.h"
#include "eqe/EqeSweep.h"
#include "mainwindow/MeasureButtonLock.h"
#include "sourcemeter/SourceMeterRecords.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <memory>

class MainWindowServices;
class ProbeDeviceForm;
class QCheckBox;
class QCPGraph;
class QCPItemText;
class QCustomPlot;
class QDialog;
class QGroupBox;
class QPushButton;
class QTableView;
class QTableWidget;
class QTimer;
class SourceMeterForm;
class StripScrollArea;
class EqeSourceMeterService;
class EqeRunJournal;
class XProgressWait;
struct EqeCurvePlotSpec;

namespace Ui {
class SpectrumEQEForm;
}

// The relay selector's boxes: one per channel it offers.
struct EqeRelaySelectorLayout {
    int boxes = 8;
    int perRow = 4;
};
// min(count, 10) boxes (at least 1): 8 boxes, 4 a row, for an 8-relay box;
// 10, 5 a row, for a 16-relay box, whose relays 11 to 16 no batch measures.
EqeRelaySelectorLayout eqeRelaySelectorLayout(int channelCount);
// The highest channel a relay batch measures on a box of `channelCount`
// relays: min(count, 10).
int eqeRelayBatchLimit(int channelCount);

// The command that sets a source level: MF_WR_CURR with the current in A for
// a current source, else MF_WR_VOLT with the voltage in V; the value is text
// in exponent form with 9 decimals (0.5 V: "5.000000000e-01").
measurement_params eqeSourceOutputCommand(EqeSourceMode mode, double setpoint);

// The points of the page's curves, in measurement order.
struct EqeCurvePoints {
    QList<QPointF> jv;             // voltage (V) -> current density
    QList<QPointF> eqeJ;           // current density -> EQE (%)
    QList<QPointF> luminanceJ;     // current density -> luminance
    QList<QPointF> radianceJ;      // current density -> radiance
    QList<QPointF> ceJ;            // current density -> current efficiency
    QList<QPointF> peakWavelength; // setpoint -> peak wavelength
    QList<QPointF> peakCounts;     // setpoint -> peak counts

    bool isEmpty() const;
    const QList<QPointF> &forMetric(DisplayPreferences::EqeMetric metric) const;
};

// The spectra of a run's steps, kept for the result files.
struct EqeStepSpectra {
    QList<double> resultWavelengths;  // the wavelength table of the first step
    QStringList stepNames;
    QList<QList<double>> powerSpectra;
    QList<QList<double>> darkCorrectedSpectra;
};

// The EQE measurement page: source sweep settings, evaluation window, peak
// threshold, file prefix and relay channels in the settings strip below the
// tabs; six plots (J-V, the two selectable metric curves, EQE-J, peak-setpoint
// and the step spectra) and the 16-column results table.
//
// The page reaches the source meter only through SourceMeterForm and the
// probe station only through ProbeDeviceForm, both as the main window hands
// them out. The run engine drives the page through the operations under
// "Run seams"; every one of them runs on the GUI thread.
class SpectrumEQEForm : public QWidget
{
    Q_OBJECT
public:
    SpectrumEQEForm(MainWindowServices *mainWindow, QString serialNumber, QString appName,
                    QWidget *parent = nullptr);
    ~SpectrumEQEForm() override;

    QString appName() const { return m_appName; }
    QString serialNumber() const { return m_serialNumber; }
    // ORVANTA_LOG_FRAME_TRACE is "1" (surrounding blanks ignored): every
    // frame the page takes is logged as a "[SPECTRUM_FRAME]" line and every
    // low-peak point without the limiter. Read once per process.
    static bool isFrameTraceEnabled();

    // A positive, finite multiplier for the optical-power spectrum; anything
    // else is ignored.
    void setOpticalCorrectionFactor(double factor);
    double opticalCorrectionFactor() const { return m_opticalCorrectionFactor; }
    // Keeps the active spectrometer's wavelengths; the evaluation window is
    // turned into its pixels and announced (colorMeasurementWavelengthChanged)
    // only when the spectrometer covers it.
    void setEqeWavelengths(QList<double> wavelengths);
    QList<double> eqeWavelengths() const { return m_deviceWavelengths; }

    // Starts the automatic scan-versus-fixed peak comparison; a negative
    // value means the page's own fixed settle time. When it cannot start it
    // logs "[EQE_AUTO_TEST] start_failed message=...", emits
    // eqePeakCompareAutoTestFinished with false and returns false.
    bool startEqePeakCompareAutoTest(int fixedSettleMs);
    // Asks a running sweep, batch or automatic test to stop; returns at once.
    // The run unwinds from its wait, switches the output off and writes its
    // files before its start call returns. A stop counts from the start
    // request on, also in the waits before the run proper (the dark checks,
    // the darks of the integration rows): the run then switches nothing on
    // and ends as stopped. It holds until the next start request.
    void stopEqeMeasurement();

    // --- Runs ------------------------------------------------------------
    // The source-meter service the runs use: by default the main window's
    // source-meter panel; another implementation of the same service may be
    // handed in (not owned; null goes back to the panel).
    void setSourceMeterService(EqeSourceMeterService *service);
    EqeSourceMeterService *sourceMeterService() const { return m_service; }
    // A forward or reverse sweep over the source fields; true when every
    // point was measured and the output confirmed off.
    bool startContinuousMeasurement();
    // One point at the present setpoint.
    bool runSingleMeasurement();
    // The continuous run once per ticked relay channel.
    bool runRelayBatchMeasurement();
    bool isRunning() const { return m_runActive; }
    bool isAutoTestRunning() const { return m_autoTestState != 0; }
    // Writes the run's four files under the experiment's data folder, named
    // from the local time of saving and the relay channel of a batch;
    // `partial` (a batch channel or a comparison that failed part way, whose
    // points are kept all the same) adds "-partial"; a name already taken
    // gets "-2", "-3", ...
    bool saveMeasurementFiles(bool partial = false);
    // A previous run could not confirm the output off: no run starts until
    // a new confirmation succeeds.
    bool outputOffUnconfirmed() const { return m_outputOffUnconfirmed; }
    // The run's step timings (the benchmark reads them).
    const QList<EqeStepTiming> &lastRunTimings() const;
    // How the last continuous run or single point ended (nothing measured
    // when its start was refused).
    const EqeRunResult &lastRunResult() const { return m_lastRunResult; }
    const QList<EqeDiagnosticPoint> &diagnosticPoints() const { return m_diagPoints; }
    QString sessionId() const { return m_sessionId; }
    QString lastSavedRunBase() const { return m_lastSavedRunBase; }
    // The journal of the run in progress (or of the last run whose files
    // could not be written); empty when there is none.
    QString journalPath() const;
    // Relay batch: the channel being measured, 0 when none.
    int activeRelayChannel() const { return m_activeRelayChannel; }
    bool validateSourceRange(QString *error);

    // --- Run seams -------------------------------------------------------
    // Evaluates one point from the last reading and the last frame (copied
    // by onUpdateData) and appends it to the curves.
    void evaluateEqePoint(int windowStartIndex, int windowEndIndex, double emittingAreaMm2,
                          const QList<double> &wavelengths, const QList<double> &opticalPower,
                          const QList<double> &luminousEfficiency);
    // Plots the evaluated point's spectrum as one more step curve and keeps
    // it for the result files.
    void addStepSpectrumCurve(double setpoint);
    // One results-table row from the evaluated point.
    void appendEqeTableRow();
    // Writes one cell, appending empty rows up to `row` when needed.
    static void setEqeTableCell(QTableView *view, int row, int column, const QString &text);
    // Resets of a run's start.
    void clearPlotReadouts();
    void resetMetricCurves();
    void clearStepSpectra();
    // Every curve with its points, the readouts, the spectrum plot and the
    // step spectra; the results table keeps its rows.
    void clearRunCurves();
    // clearRunCurves and the results table.
    void resetResultsView();
    // The step's setpoint (source unit).
    void setCurrentSetpoint(double setpoint) { m_currentSetpoint = setpoint; }
    double currentSetpoint() const { return m_currentSetpoint; }
    // The variable integration time: the integration time before the run,
    // the switch before each step, and the return at the run's end.
    void snapshotIntegrationTime();
    void switchIntegrationTimeForSetpoint(double setpoint);
    void restoreIntegrationTime();
    // Sends a source level through the source-meter service; true when the
    // panel accepted it.
    bool setSourceOutput(EqeSourceMode mode, double setpoint);
    // The connected source-meter panel, or null with a log line naming the
    // operation.
    SourceMeterForm *sourceMeterForOperation(const QString &operation);
    // The four source fields into the active source block (once the fields
    // show the settings).
    void readSourceFieldsIntoSettings();
    // Inputs, start buttons and relay selector take `enabled`, the stop
    // buttons the opposite.
    void setControlsEnabled(bool enabled);
    // The evaluation window from the two wavelength fields.
    bool applyWavelengthWindow(bool rescaleSpectrumY, bool reportErrors);
    // The channels ticked in the relay selector, ascending.
    QList<int> checkedRelayChannels() const;

    // --- State the run engine and the tests read --------------------------
    EqeSourceSweepSettings sweepSettings() const { return m_sweepSettings; }
    bool settingsLoaded() const { return m_settingsLoaded; }
    DisplayPreferences::EqeMetric selectedMetricA() const { return m_selectedMetricA; }
    DisplayPreferences::EqeMetric selectedMetricB() const { return m_selectedMetricB; }
    const EqeCurvePoints &curvePoints() const { return m_points; }
    const EqeStepSpectra &stepSpectra() const { return m_stepSpectra; }
    const EqePointFigures &pointFigures() const { return m_figures; }
    // The present reading of the source meter (0 after a failed reading).
    double presentVoltagemV() const { return m_measuredVoltagemV; }
    double presentCurrentmA() const { return m_measuredCurrentmA; }
    bool zeroedForLowPeak() const { return m_lastEvaluation.metrics.zeroedForLowPeak; }
    QList<EqeIntegrationRange> integrationRanges() const { return m_integrationRanges; }
    bool variableIntegrationEnabled() const { return m_variableIntegrationEnabled; }
    double appliedIntegrationTimeMs() const { return m_appliedIntegrationTimeMs; }
    double emittingAreaMm2() const { return m_emittingAreaMm2; }
    double peakThresholdCounts() const { return m_peakThresholdCounts; }
    bool windowValid() const { return m_windowValid; }
    double windowStartNm() const { return m_windowStartNm; }
    double windowEndNm() const { return m_windowEndNm; }
    int windowStartIndex() const { return m_windowStartIndex; }
    int windowEndIndex() const { return m_windowEndIndex; }
    QWidget *relaySelector() const { return m_relaySelector; }
    // The probe position last applied through the hidden position box.
    QString acceptedProbePosition() const { return m_acceptedProbePosition; }

signals:
    void dataProcessed(QString appName, SpectrumCommon::MEASURE_MODE mode);
    void logMessage(SpectrumCommon::LOG_LEVEL level, QString serialNumber, QString msg);
    void eqePeakCompareAutoTestFinished(bool success, QString tracePath, QString comparePath, QString message);
    void colorMeasurementWavelengthChanged(QString serial_number, int start_index, int end_index);

public slots:
    void applyEqeCurveSelection(DisplayPreferences::EqeMetric metricA, DisplayPreferences::EqeMetric metricB);
    void onUpdateData(SpectrumCommon::device_info info);
    // Opens the More-settings dialog (variable integration time) and returns
    // when it closes.
    void showMoreSettingsDialog();
    void openDataFolder();
    void openProjectFolder();
    void rebuildRelaySelector();
    void setRelaySelectorEnabled(bool enabled);

private slots:
    void onRetVoltageAndCurrent(double volt, double curr);
    void onRetSourceMeterReading(SourceMeterReading reading);
    void onSourceMeterReadFinished(qulonglong requestId, bool success, SourceMeterReading reading,
                                   QString errorMessage);
    void onSourceModeChanged(int mode);
    void on_lineEditStartVoltage_textChanged(const QString &text);
    void on_lineEditEndVoltage_textChanged(const QString &text);
    void on_lineEditArea_textChanged(const QString &text);
    void on_lineEditIrraThreshold_textChanged(const QString &text);
    void on_lineEditStartWavelength_editingFinished();
    void on_lineEditEndWavelength_editingFinished();
    void on_toolButtonScanContinue_clicked();
    void on_toolButtonScanContinue_2_clicked();
    void on_toolButtonScanSignal_clicked();
    void on_toolButtonScanSignal_2_clicked();
    void on_toolButtonScanStop_clicked();
    void on_toolButtonScanStop_2_clicked();
    // The controls the arranged page keeps hidden: still connected by name.
    void onSMUTimeout();
    void updateTableHeaders();
    void on_toolButtonEQEHide_clicked();
    void on_toolButtonEQEExportReport_clicked();
    void on_lineEditFilePre1_textChanged(const QString &text);
    void on_lineEditFilePre2_textChanged(const QString &text);
    void on_lineEditFilePre3_textChanged(const QString &text);
    void on_comboBoxProbePosIndex_currentTextChanged(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // Construction and layout.
    void setupPage();
    void arrangePageLayout();
    void buildSettingsPanel();
    // The relay selector and the data access: in the fields' row (`oneRow`)
    // or in a second band under the fields.
    void placeRelayBand(bool oneRow);
    // One row when the strip's width holds it, else two bands.
    void fitSettingsBands();
    void applyResourceStyleSheets();
    QWidget *makeSettingCell(QWidget *label, QWidget *field);
    QWidget *makeThresholdCell();
    QWidget *buildButtonPanel();
    QWidget *buildDataAccessPanel();
    QWidget *buildRelaySelector();
    QWidget *makeSeparator();
    void onRelayChannelToggled(QCheckBox *box, bool checked);
    // A warning of the folder buttons ("项目路径", "查看数据").
    void folderWarning(const QString &title, const QString &text);
    void changeRelayChecks(bool invert);
    void showProbeNotConnectedNotice();
    ProbeDeviceForm *probePanel() const;
    SourceMeterForm *sourceMeterPanel() const;

    // Settings.
    void loadEqeSettings();
    void saveEqeSettings(bool includeWavelengthWindow);
    void applySourceModeTexts();
    void onSaveSettingsClicked();
    EqeSourceMode runSourceMode() const;

    // Evaluation window.
    bool validateWavelengthWindow(double *startNm, double *endNm, bool report);
    void updateWavelengthWindowIndices();
    void showWavelengthWindow(bool rescaleY);

    // Plots and table (SpectrumEQEFormPlots.cpp).
    void setupPlot(QCustomPlot *plot, bool rectangleZoom);
    QCPGraph *addCurve(QCustomPlot *plot, const QString &name, const QString &objectName, const QColor &colour,
                       double scatterSize);
    void setupCurvePlot(QCustomPlot *plot, const EqeCurvePlotSpec &spec, QCPGraph **graph, QCPItemText **readout);
    void setupJvPlot();
    void setupLjPlot();
    void setupEqeJPlot();
    void setupCePlot();
    void setupPeakVoltagePlot();
    void setupSpectrumPlot();
    void setupResultsTable();
    QCPItemText *makePlotReadout(QCustomPlot *plot, const QColor &colour);
    void applyMetricToCurvePlot(QCustomPlot *plot, QCPGraph *graph, DisplayPreferences::EqeMetric metric,
                                bool currentAxis);
    void updateMetricReadout(QCPItemText *readout, DisplayPreferences::EqeMetric metric, bool currentAxis);
    void refreshSelectableCurves();
    void updateValueLabels();
    void recordEqeDiagnosticPoint(int row, const QDateTime &time, double voltageV, double currentmA);
    // The session's trace (written whole at its first point, a line added
    // per point after it) and its comparison report; a file that cannot be
    // written leaves a warning in the debug log.
    void writeDiagnosticFiles();
    // The comparison report, when the session has points of both kinds.
    void writeComparisonReport();
    // Empties the session's points under a new session id.
    void resetDiagnosticSession();

    // More-settings dialog.
    void acceptIntegrationRanges(QDialog *dialog, QGroupBox *group, QTableWidget *table, double sweepStart,
                                 double sweepEnd);

    void log(SpectrumCommon::LOG_LEVEL level, const QString &source, const QString &text);

    // Runs (SpectrumEQEFormRun.cpp).
    class RunHost;
    friend class RunHost;
    class StartRequest;
    friend class StartRequest;
    void createRunEngine();
    void connectService();
    enum class StartKind { Continuous, Single };
    // `operation` names the start in the lines of a refusal; `kind` picks
    // the operator's text. With an empty operation (a run started by a
    // call, not a button) the instruments are left to the run's own check.
    bool checkStartAllowed(const QString &operation, StartKind kind);
    // `buttonOperation`: the button's name for the start's checks, empty
    // when called directly.
    bool runSinglePoint(const QString &buttonOperation);
    // The instruments a sweep or a single point needs, looked at as it
    // starts: a missing one is told with its line and "源表通讯异常".
    bool checkRunInstruments(const QString &operation);
    // The source meter's present reading back to none: 0 V, 0 A.
    void clearPresentReading();
    bool checkPreviousOutputOff();
    bool warnIfDarkMissing();
    bool checkDarkBackground();
    void checkSourceMeterProtection(const SourceMeterReading &reading);
    bool checkSpectrometer(const QString &operation);
    int settleTimeMs() const;
    quint64 requestSourceMeterRead();
    EqeRunResult runSweep(const EqeRunRequest &request, const QString &phasePrefix);
    EqeRunResult runEngine(const EqeRunRequest &request);
    // Sets the source meter up for `request` (marked prepared) before the
    // run touches the view; a refusal is told and keeps the last results,
    // but for the L-J and CE-J curves.
    bool prepareRunSource(EqeRunRequest *request);
    bool refuseHeldSourceMeter();
    bool validateSourceRangeOrLog();
    // The box of a frame time-out, once the output is off: the line the
    // last run left (taken), or `line`.
    void showPendingFrameTimeout();
    void showFrameTimeoutBox(const QString &line);
    void restoreAcquisition(int mode, int idle);
    // What a run's start clears of the last results: the table and every
    // curve (a sweep), the curves only (a single point), or nothing yet (the
    // comparison, which clears once its darks are taken).
    enum class RunViewClear { Everything, Curves, Later };
    void beginRunView(RunViewClear clear);
    // The clear of a run's start; none once a stop was requested: a run
    // stopped before its run proper leaves the last results as they were.
    void clearRunView(bool clearTable);
    void endRunView();
    // Draws at once what the step spectra plot's deferred redraw still owes.
    void flushDeferredReplot();
    // Appends the point just recorded (its row and spectra) to the run's
    // journal, opening the journal with the run's first point.
    void journalPoint();
    // Before a run whose integration rows change the integration time: with
    // the output confirmed off, a dark at every integration time the
    // setpoints use that the spectrometer's own dark was not taken at.
    // False with the operator's text in *refusal when one could not be
    // taken; the run must not start then. False with *refusal empty when a
    // stop ended the darks: the run then ends as stopped.
    bool prepareIntegrationDarks(const QList<double> &setpoints, QString *refusal);
    void restorePresentSetpoint();
    void showPresentSetpoint(double value, int decimals);
    void reportSaturation(double peak, double fullScale);
    void finishAutoTest(bool success, const QString &message);
    void runAutoTestPhases(int fixedSettleMs);
    bool failAutoTestStart(const QString &message);
    void markActiveRelay(int channel);
    bool relaysAllOff(ProbeDeviceForm *probe, int mask);
    void writeStepLine(const QString &mode, double setpoint, const EqeStepTiming &timing, quint64 frameId,
                       bool smuOk = true, bool specOk = true);

    std::unique_ptr<Ui::SpectrumEQEForm> ui;
    MainWindowServices *m_mainWindow = nullptr;
    // The main window's measure buttons, each hold released only by what
    // took it: a run's from its view's start to its end, the comparison's
    // from its start to its finish (a relay batch and a start request hold
    // theirs themselves).
    MeasureButtonsHold m_runButtons;
    MeasureButtonsHold m_autoTestButtons;
    QString m_serialNumber;
    QString m_appName;
    std::unique_ptr<XProgressWait> m_busyBox;
    QTimer *m_autoTestTimer = nullptr;
    std::unique_ptr<QElapsedTimer> m_runTimer;
    QString m_sessionId;
    int m_autoTestState = 0;   // 0 idle, 1 connecting, 2 running
    // Why a running comparison was stopped from outside its phases; it ends
    // (and says so once) when its run has unwound.
    QString m_autoTestStopReason;
    // The running comparison has begun its diagnostic session (its darks
    // are behind it and no stop came before): it has a trace to write.
    bool m_autoSessionBegun = false;
    // The running comparison's run switched the output off and the
    // instrument confirmed it; until then its finish asks once more.
    bool m_autoOutputOffConfirmed = false;

    // Source settings and the plan of a run.
    EqeSourceSweepSettings m_sweepSettings;
    EqeSweepPlan m_sweepPlan;
    bool m_settingsLoaded = false;
    bool m_sweepPlanValid = false;
    bool m_loadingSettings = false;
    DisplayPreferences::EqeMetric m_selectedMetricA = DisplayPreferences::Luminance;
    DisplayPreferences::EqeMetric m_selectedMetricB = DisplayPreferences::PeakWavelength;


    // The latest reading.
    SourceMeterReading m_lastReading;
    bool m_readingReceived = false;
    double m_measuredVoltagemV = 0.0;
    double m_measuredCurrentmA = 0.0;

    // The latest frame.
    quint64 m_lastFrameRequestId = 0;
    qint64 m_lastFrameRequestTime = 0;
    qint64 m_lastFrameAcquireStart = 0;
    qint64 m_lastFrameAcquireEnd = 0;
    qint64 m_lastFrameProcessTime = 0;
    QList<double> m_darkData;
    QList<double> m_darkCorrectedCounts;
    QList<double> m_powerData;
    QList<double> m_luminousEfficiency;
    double m_chromaticityX = 0.0;
    double m_chromaticityY = 0.0;
    double m_dominantWavelength = 0.0;

    // Evaluation.
    QList<double> m_deviceWavelengths;
    double m_opticalCorrectionFactor = 1.0;
    double m_emittingAreaMm2 = 0.0;
    double m_peakThresholdCounts = 0.0;
    double m_currentSetpoint = 0.0;
    bool m_windowValid = false;
    double m_windowStartNm = 0.0;
    double m_windowEndNm = 0.0;
    int m_windowStartIndex = 0;
    int m_windowEndIndex = 0;
    EqePointEvaluation m_lastEvaluation;
    EqePointFigures m_figures;
    EqeEvaluationWarnings m_evaluationWarnings;
    EqeLowPeakLogLimiter m_lowPeakLimiter;
    EqeCurvePoints m_points;
    EqeStepSpectra m_stepSpectra;

    // Variable integration time.
    QList<EqeIntegrationDark> m_integrationDarks;   // taken for the run in progress
    bool m_darkMissingTold = false;
    bool m_takingDarks = false;
    QList<double> m_lastRawSpectrum;
    double m_lastFrameIntegrationMs = 0.0;
    QList<EqeIntegrationRange> m_integrationRanges;
    bool m_variableIntegrationEnabled = false;
    double m_baseIntegrationTimeMs = 0.0;
    double m_appliedIntegrationTimeMs = 0.0;

    // Plots, curves and their readouts.
    QCustomPlot *m_cePlot = nullptr;
    QCPGraph *m_jvGraph = nullptr;
    QCPGraph *m_ljGraph = nullptr;
    QCPGraph *m_eqeJGraph = nullptr;
    QCPGraph *m_ceGraph = nullptr;
    QCPGraph *m_peakVoltageGraph = nullptr;
    QCPItemText *m_jvReadout = nullptr;
    QCPItemText *m_ljReadout = nullptr;
    QCPItemText *m_eqeJReadout = nullptr;
    QCPItemText *m_ceReadout = nullptr;
    QCPItemText *m_peakReadout = nullptr;
    QCPItemText *m_spectrumReadout = nullptr;

    // The values of the step spectra inside the window, for the y range.
    struct ValueSpan {
        bool valid = false;
        double low = 0.0;
        double high = 0.0;
        void extend(double v)
        {
            low = valid ? std::min(low, v) : v;
            high = valid ? std::max(high, v) : v;
            valid = true;
        }
    };
    ValueSpan m_spectrumVisibleValues;
    QTimer *m_spectrumReplotTimer = nullptr;

    // Runs.
    EqeSourceMeterService *m_service = nullptr;
    std::unique_ptr<EqeSourceMeterService> m_panelService;
    std::unique_ptr<RunHost> m_runHost;
    std::unique_ptr<EqeRunEngine> m_engine;
    bool m_runActive = false;
    bool m_startBusy = false;
    int m_startRequests = 0;   // start requests in progress, nested ones counted
    bool m_saturationWarned = false;
    bool m_protectionWarned = false;   // the compliance line, once per run
    bool m_outputOffUnconfirmed = false;
    bool m_stepIsBoundary = false;
    quint64 m_readRequestCounter = 1;
    int m_activeRelayChannel = 0;
    QString m_runModeWord;
    QString m_diagPhase = QStringLiteral("idle");
    QList<EqeDiagnosticPoint> m_diagPoints;
    QString m_lastSavedRunBase;
    QDateTime m_runStartTime;
    EqeRunResult m_lastRunResult;
    QString m_pendingTimeoutLine;
    QString m_autoTimeoutLine;   // the time-out that ended the automatic comparison
    std::unique_ptr<EqeRunJournal> m_journal;
    bool m_journalFailed = false;   // told once per run
    bool m_journalSyncTold = false; // a point written but not made durable, told once per run
    struct DeferredLog {
        int level = 0;
        QString source;
        QString text;
    };
    QList<DeferredLog> m_deferredLogs;   // a frame time-out, told once the output is off
    std::shared_ptr<QMetaObject::Connection> m_autoConnectLink;
    int m_autoSavedMode = 0;
    int m_autoSavedIdle = 1;

    QString m_acceptedProbePosition = QStringLiteral("全关");

    // The settings strip under the tabs.
    StripScrollArea *m_settingsStrip = nullptr;
    QWidget *m_relayBandLine = nullptr;   // over the second band
    QWidget *m_relaySeparator = nullptr;  // before the selector in one row
    QWidget *m_dataSeparator = nullptr;
    QWidget *m_dataAccessPanel = nullptr;
    bool m_settingsOneRow = true;
    int m_oneRowStripWidth = -1;          // measured when needed; -1 not yet

    // Relay selector.
    QWidget *m_relaySelector = nullptr;
    QList<QCheckBox *> m_relayChannelBoxes;
    QPushButton *m_relaySelectAllButton = nullptr;
    QPushButton *m_relayInvertButton = nullptr;
};
