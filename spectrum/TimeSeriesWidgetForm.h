#pragma once

#include "common/SpectrumCommon.h"
#include "spectrum/SpectrumCurveData.h"
#include "spectrum/TimeSeriesRecord.h"
#include "spectrum/TimeSeriesSampleScheduler.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class FileNameDialog;
class MainWindowServices;
class OrvantaPlot;
class QButtonGroup;
class QTimer;

namespace Ui {
class TimeSeriesWidgetForm;
}

// The time-series page ("时序"): the operator picks wavelengths to watch, a
// display type and a sampling interval, and starts a run. At every sampling
// slot (paced by TimeSeriesSampleScheduler) the page asks the main window
// for one spectrum and takes the value of every watched wavelength from the
// frame that answers that request; frames of other requests only refresh
// the page's copy of the processed lists. Each wavelength is plotted
// against time (the last 60 seconds in view); when the run is stopped the
// samples are written to a CSV file in the experiment's data folder.
// Every frame is answered with dataProcessed, accepted or not.
// GUI thread only.
class TimeSeriesWidgetForm : public QWidget
{
    Q_OBJECT
public:
    // main may be null: nothing is then requested, checked or shown on the
    // main window.
    TimeSeriesWidgetForm(MainWindowServices *main, QString serialNumber, QString appName, QList<double> wavelengths,
                         QWidget *parent = nullptr);
    ~TimeSeriesWidgetForm() override;

    QString serialNumber() const { return m_serialNumber; }
    QString appName() const { return m_appName; }
    int measureType() const { return currentFrame.measureType; }
    const SpectrumCurveData &currentFrameData() const { return currentFrame; }
    const QMap<QString, SpectrumCurveData> &watchedPointData() const { return watchedPoints; }
    const TimeSeriesRecord &samples() const { return record; }
    const TimeSeriesSampleScheduler &sampleScheduler() const { return scheduler; }
    OrvantaPlot *plot() const;
    bool isSamplingTimerActive() const;
    int samplingTimerInterval() const;

    // The page's clocks, for tests and benchmarks: the monotonic clock of
    // the scheduler (ms) and the wall clock of stop times and file names.
    void setSampleClock(std::function<qint64()> clock);
    void setFileClock(std::function<QDateTime()> clock);

    // Stops the sampling timer and the scheduler; the buttons stay as they
    // are (the main window stopping everything).
    void stopSampling();

    // Writes the run's samples to "<folder>/data/<name>.csv".
    void saveTimeSeriesCsv(const QString &folder, const QString &name);

signals:
    void dataProcessed(QString appName, SpectrumCommon::MEASURE_MODE mode);
    void logMessage(SpectrumCommon::LOG_LEVEL level, QString serialNumber, QString msg);

public slots:
    void onUpdateData(SpectrumCommon::device_info info);
    void onTimeSeriesTick();
    void onMeasureTypeClicked(int id);
    void removeSelectedWatchedPoint();
    void removeAllWatchedPoints();

    void on_toolButtonAddMonitor_clicked();
    void on_toolButtonStartMonitor_clicked();
    void on_toolButtonPauseMonitor_clicked();
    void on_toolButtonTimeSeriesYScaleAuto_clicked();
    void on_toolButtonTimeSeriesYScaleDefault_clicked();

private slots:
    void onIntegrationTimeChanged(QString serial_number, double value);
    void onAveragingTimeChanged(QString serial_number, int value);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fitToolStrip();
    void fitMonitorInput();
    void placeScheduleStatus();
    void initPlot();
    void initWatchedPointTable();
    void initSampling();
    qint64 clockMs() const;
    QDateTime wallTime() const;
    void reconfigureScheduler(qint64 now);
    void armSamplingTimer();
    void updateScheduleStatus();
    void resetToScopeType();
    void setRunControlsEnabled(bool stopped);
    void removeWatchedPoint(const QString &name, int row);
    void openSaveDialog();
    void warn(const QString &text);
    void replot();

    Ui::TimeSeriesWidgetForm *ui;
    MainWindowServices *mainWindow = nullptr;
    QString m_serialNumber;
    QString m_appName;
    SpectrumCurveData currentFrame;
    QButtonGroup *measureTypeGroup = nullptr;
    QMap<QString, SpectrumCurveData> watchedPoints;
    TimeSeriesRecord record;
    int pointsAdded = 0;   // colours follow the points added so far
    QTimer *samplingTimer = nullptr;
    QElapsedTimer sampleClock;
    std::function<qint64()> sampleClockOverride;
    std::function<QDateTime()> fileClock;
    TimeSeriesSampleScheduler scheduler;
    double integrationMs = 0.0;
    int averaging = 1;
    // Taken when a run stops, for its file.
    QDateTime stopTime;
    QString stopModeWord;
    QPointer<FileNameDialog> saveDialog;
};
