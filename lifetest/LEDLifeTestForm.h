#pragma once

#include "common/SpectrumCommon.h"
#include "lifetest/LifeTestFiles.h"
#include "lifetest/LifeTestRun.h"

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class LifePlots;
class LifeSourceMeterLink;
class MainWindowServices;
class QCheckBox;
class QComboBox;
class QCustomPlot;
class QDoubleSpinBox;
class QFrame;
class QLabel;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QToolButton;

// The LED life-test page "LED寿命": the settings panel (source, measurement,
// curves) on the left, the tabs "曲线" (five plots) and "报告" (the report
// table) on the right, and the function bar below with start/pause, stop,
// the interval and the two scaling boxes. The run itself is `LifeTestRun`;
// the page wires it to the widgets, the plots and the files.
class LEDLifeTestForm : public QWidget
{
    Q_OBJECT
public:
    LEDLifeTestForm(MainWindowServices *mainWindow, QString serialNumber, QString appName,
                    QWidget *parent = nullptr);
    ~LEDLifeTestForm() override;

    QString appName() const { return m_appName; }
    QString serialNumber() const { return m_serialNumber; }

    // A positive, finite multiplier for the optical-power spectrum, taken by
    // the next start of a new run; anything else is ignored.
    void setOpticalCorrectionFactor(double factor);
    double opticalCorrectionFactor() const { return m_storedCorrectionFactor; }
    // Keeps the table and bounds the two wavelength fields.
    void setWavelengthList(QList<double> wavelengths);
    QList<double> wavelengthList() const { return m_wavelengths; }
    // Hides the source-control frame when on, shows it when off.
    void setReadingMode(bool on);
    bool isLifeTestRunning() const;
    // Once only: the output of an active run is switched off and confirmed,
    // its journal closed and its report written.
    void shutdownLifeTest();
    bool isShutDown() const { return m_shutDown; }

    // The source meter as the run reaches it; by default the main window's
    // source-meter panel.
    void setSourceMeterLink(LifeSourceMeterLink *link);
    LifeTestRun *run() const { return m_run.get(); }
    LifePlots *plots() const { return m_plots; }
    QTableWidget *reportTable() const { return m_reportTable; }
    LifeRunConfig runConfig() const;
    int lifeIntervalMs() const;

    // The export chosen in the name dialog: "<run folder>/<name>.csv". The
    // name must be a plain file name; the file is written whole or not at
    // all. True when written.
    bool writeLifeCsv(const QString &fileName, const QString &experimentFolder, const QDateTime &promptTime);

signals:
    void dataProcessed(QString appName, SpectrumCommon::MEASURE_MODE mode);
    void logMessage(SpectrumCommon::LOG_LEVEL level, QString serialNumber, QString msg);

public slots:
    void onUpdateData(SpectrumCommon::device_info info);
    void on_toolButtonStartTest_clicked();
    void on_toolButtonStopTest_clicked();

private:
    void buildPage();
    QWidget *buildSettingsPanel();
    QWidget *buildFunctionBar();
    QWidget *buildResultTabs();
    void wireControls();
    // Labels, units and ranges of the source mode checked. A mode change
    // also keeps the level and limit of the mode left and shows what the
    // mode entered last had (level 0 and the default limit when it was not
    // used), without a save in between: the caller saves once.
    void updateSourceModeFields();
    void onIntervalUnitChanged(int index);
    void onStopTargetChanged(int index);
    void applyCurveVisibility();
    void loadSettings();
    void saveSettings();
    LifeTestSettings currentSettings() const;
    void buildLifeReportTable(bool clearValues);
    void fillLifeReport();
    void refreshLifeReport();
    void promptSaveLifeData();
    void updateStartButton();
    void updateRunControls();
    void onSampleRecorded(int key);
    void onRunStopped(bool wasActive);
    void onStopMetricNotice(const QString &text);
    void log(int level, const QString &text);
    void ensureSourceMeterLink();

    MainWindowServices *m_mainWindow = nullptr;
    QString m_serialNumber;
    QString m_appName;
    QList<double> m_wavelengths;
    double m_storedCorrectionFactor = 1.0;
    bool m_shutDown = false;
    bool m_loading = false;
    int m_intervalMs = 1000;
    // The source mode whose level and limit the spin boxes hold (0 voltage,
    // 1 current, -1 before the first update), and what the other mode last
    // had (empty when it was not used).
    int m_shownSourceMode = -1;
    std::optional<LifeSourceValues> m_otherSource;
    bool m_linkGiven = false;
    std::unique_ptr<LifeSourceMeterLink> m_ownLink;
    std::unique_ptr<LifeTestRun> m_run;
    LifePlots *m_plots = nullptr;

    QFrame *m_sourceControl = nullptr;
    QCustomPlot *m_plot = nullptr;
    QToolButton *m_startButton = nullptr;
    QToolButton *m_stopButton = nullptr;
    QCheckBox *m_yAutoScaleCheck = nullptr;
    QRadioButton *m_voltageSourceRadio = nullptr;
    QRadioButton *m_currentSourceRadio = nullptr;
    QLabel *m_sourceValueLabel = nullptr;
    QDoubleSpinBox *m_sourceValueSpin = nullptr;
    QLabel *m_sourceValueUnit = nullptr;
    QLabel *m_sourceLimitLabel = nullptr;
    QDoubleSpinBox *m_sourceLimitSpin = nullptr;
    QLabel *m_sourceLimitUnit = nullptr;
    QDoubleSpinBox *m_areaSpin = nullptr;
    QDoubleSpinBox *m_wavelengthStartSpin = nullptr;
    QDoubleSpinBox *m_wavelengthEndSpin = nullptr;
    QComboBox *m_stopMetricCombo = nullptr;
    QComboBox *m_stopTargetCombo = nullptr;
    QDoubleSpinBox *m_customPercentSpin = nullptr;
    QCheckBox *m_curveCurrentCheck = nullptr;
    QCheckBox *m_curveLuminanceCheck = nullptr;
    QCheckBox *m_curvePowerCheck = nullptr;
    QCheckBox *m_curveEqeCheck = nullptr;
    QCheckBox *m_curvePeakCheck = nullptr;
    QSpinBox *m_intervalSpin = nullptr;
    QComboBox *m_intervalUnitCombo = nullptr;
    QCheckBox *m_realtimeRangeCheck = nullptr;
    QTabWidget *m_resultTabs = nullptr;
    QTableWidget *m_reportTable = nullptr;
    QLabel *m_noticeLabel = nullptr;   // above the plots: why the run cannot end on its rule
};
