#pragma once

#include "common/SpectrumCommon.h"
#include "lifetest/LifeTestFiles.h"
#include "lifetest/LifeTestModel.h"
#include "mainwindow/MeasureButtonLock.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

class LifeSourceMeterLink;
class MainWindowServices;

// The settings a run starts with (the panel's values).
struct LifeRunConfig {
    bool voltageSource = true;
    double sourceValue = 0;     // V, or mA for a current source
    double sourceLimit = 300;   // mA, or V for a current source
    double area = 4;            // mm2
    double wavelengthStart = 400;
    double wavelengthEnd = 780;
    int metric = 0;
    int targetIndex = 0;
    double customPercent = 70;
    int intervalMs = 1000;
};

// One LED life-test run: start, pause and resume, the acquisition handshake
// of every cycle (one reading, one requested frame), the measurement tick,
// the stop test, the stop with the output switched off and confirmed, and
// the shutdown. Every sample goes to the run's journal as it is taken; the
// report is written when the run ends.
//
// The handshake never nests: a tick that falls due while a handshake is
// still waiting is held back and taken as soon as the handshake completes,
// so the cadence is max(interval, handshake time) and one run ends with one
// stop. The run holds the source-meter run lease from its start to its end.
class LifeTestRun : public QObject
{
    Q_OBJECT
public:
    static constexpr int kWaitMs = 30000;
    static QString leaseName() { return QStringLiteral("LifeTest"); }
    static QString reportFileName() { return QStringLiteral("lifetime_report.csv"); }

    LifeTestRun(MainWindowServices *mainWindow, LifeSourceMeterLink *link, QString serialNumber,
                QObject *parent = nullptr);
    ~LifeTestRun() override;

    void setWavelengths(const QList<double> &wavelengths) { m_wavelengths = wavelengths; }
    const QList<double> &wavelengths() const { return m_wavelengths; }
    // Taken by the next start of a new run.
    void setStoredCorrectionFactor(double factor) { m_storedCorrectionFactor = factor; }
    double correctionFactor() const { return m_correctionFactor; }
    // The source meter of the next start; a running run keeps its link.
    void setLink(LifeSourceMeterLink *link);
    // The parent of the calibration warning.
    void setDialogParent(QWidget *parent) { m_dialogParent = parent; }
    // How long a handshake waits for the reading and for the frame.
    void setWaitMs(int ms) { m_waitMs = ms; }

    // A new run, or the paused run resumed. False when refused (nothing of
    // the previous run is touched then). A resumed run keeps what defined
    // it at its start (source mode, level, limit, area, window) and says
    // so, with the stop rule in force; it takes only the interval of
    // `config`.
    bool start(const LifeRunConfig &config);
    // The timer stops; the output stays on and the run stays active. A
    // cycle already measured, or measured while paused, is recorded dated
    // when its frame came (its stop test included); a resume measures
    // afresh.
    void pause();
    // Ends the run. While idle it switches the output off and confirms it,
    // unless another programme holds the source meter for its own run.
    void stop(const QString &message, bool logIt);
    // Once only: the output off without restoring the main window; the
    // journal is closed and the report written.
    void shutdown();

    void setIntervalMs(int ms);
    int intervalMs() const { return m_intervalMs; }
    // The stop rule (metric, target, custom percentage): the next stop
    // test and the report use it at once, also while a run is active or
    // paused.
    void setStopRule(int metric, int targetIndex, double customPercent);
    // The emitting area of the frames evaluated between runs; a run keeps
    // its own from start to stop, so this changes nothing while it is
    // active (paused included).
    void setArea(double areaMm2);
    // What the active (or last) run started with; its stop rule is the one
    // of the start (`metric()` and `targetPercent()` give the rule in force).
    const LifeRunConfig &runConfig() const { return m_runConfig; }

    // Every frame of the main window.
    void onFrame(const SpectrumCommon::device_info &info);

    bool isRunning() const { return m_running; }
    bool isPaused() const { return m_running && !m_timer.isActive(); }
    bool isMeasuring() const { return m_timer.isActive(); }
    bool isShutDown() const { return m_shutDown; }
    bool handshakeBusy() const { return m_phase != Phase::Idle; }
    const LifeMonitorMap &monitors() const { return m_monitors; }
    int baselineIndex() const { return m_baselineIndex; }
    void resetBaseline();
    QString runFolder() const { return m_filepath; }
    QString journalPath() const { return m_journal.path(); }
    QString reportPath() const;
    int metric() const { return m_metric; }
    double targetPercent() const { return lifeTargetPercent(m_targetIndex, m_customPercent); }
    double voltage() const { return m_voltage; }
    double current() const { return m_current; }
    const QList<double> &scopeCounts() const { return m_scopeCounts; }
    const QList<double> &powerData() const { return m_powerData; }
    int heldBackTicks() const { return m_heldBackTicks; }
    int snapshotFailures() const { return m_snapshotFailures; }
    int stopCount() const { return m_stopCount; }
    // Snapshot files are written by this function (tests and benchmarks
    // may replace the writer).
    using SnapshotWriter = std::function<bool(const QString &runFolder, const QString &stem,
                                              const QList<double> &wavelengths, const QList<double> &counts,
                                              const QList<double> &power, QString *error)>;
    void setSnapshotWriter(SnapshotWriter writer) { m_snapshotWriter = std::move(writer); }
    void setJournalSync(bool on) { m_journal.setSyncEachLine(on); }
    // The header of the report as it would be written now.
    LifeReportHeader reportHeader() const;

    // One measurement tick (the timer's timeout).
    void tick();

signals:
    void logMessage(int level, QString text);
    // The monitor was (re)prepared: the plots start empty.
    void monitorPrepared();
    void sampleRecorded(int key);
    void stateChanged();
    // A stop ran to its end; `wasActive` tells whether a run had been active.
    void stopped(bool wasActive);
    // The samples' stop metric is not a number (the text says so), or is
    // one again (empty text): told once per unbroken series of samples.
    void stopMetricNotice(const QString &text);

private:
    enum class Phase { Idle, Reading, Frame };
    void startHandshake();
    void finishHandshake();
    // The sample of the completed cycle, dated `timeMs` (ms since the epoch).
    void recordSample(qint64 timeMs);
    // While paused: the completed cycle not yet recorded, dated when it was
    // taken.
    void recordKeptCycle();
    void cancelHandshake();
    void onReadingFinished(quint64 requestId, bool success, double voltage, double current, const QString &error);
    void onWaitTimeout();
    void switchSourceOff(bool restore);
    void writeReport();
    bool checkSourceLimits(const LifeRunConfig &config);
    QString describeRunConfig() const;
    void warnIfDarkMissing();
    void watchStopMetric();

    MainWindowServices *m_mainWindow = nullptr;
    // The main window's measure buttons, held from the start to the stop.
    MeasureButtonsHold m_measureButtons;
    QPointer<LifeSourceMeterLink> m_link;
    QString m_serialNumber;
    QPointer<QWidget> m_dialogParent;
    QList<double> m_wavelengths;
    LifeMonitorMap m_monitors;
    LifeFrameEvaluator m_evaluator;
    LifeJournal m_journal;
    SnapshotWriter m_snapshotWriter;
    LifeSnapshotNames m_snapshotNames;
    QTimer m_timer;
    QTimer m_waitTimer;
    QElapsedTimer m_handshakeClock;
    Phase m_phase = Phase::Idle;
    quint64 m_nextId = 1;
    quint64 m_readId = 0;
    quint64 m_frameId = 0;
    bool m_tickHeldBack = false;
    bool m_cycleAwaitsTick = false;   // a completed cycle's values wait for their sample
    qint64 m_cycleTakenMs = 0;        // when that cycle's frame came (ms since the epoch)
    int m_heldBackTicks = 0;
    int m_snapshotFailures = 0;
    bool m_journalSyncTold = false;   // a journal line not made durable, told once per run
    bool m_metricNotANumber = false;  // the last sample's stop metric was not a number (told)
    int m_stopCount = 0;
    int m_waitMs = kWaitMs;
    QList<double> m_scopeCounts;
    QList<double> m_powerData;
    double m_voltage = 0;
    double m_current = 0;
    double m_area = 4;
    int m_metric = 0;
    int m_targetIndex = 0;
    double m_customPercent = 70;
    int m_intervalMs = 1000;
    LifeRunConfig m_runConfig;
    int m_savedAcquisitionMode = 3;
    int m_savedAcquisitionIdle = 1;
    QString m_filepath;
    int m_baselineIndex = 0;
    bool m_spectrumReceived = false;
    bool m_readingReceived = false;
    bool m_stopping = false;
    bool m_shutDown = false;
    bool m_running = false;
    double m_storedCorrectionFactor = 1.0;
    double m_correctionFactor = 0;
};
