#pragma once

#include "common/SpectrumCommon.h"
#include "sourcemeter/SourceMeterOutputControl.h"
#include "sourcemeter/SourceMeterRecords.h"

#include <QString>
#include <QWidget>

class QLabel;

// The source-meter panel as the main window and the other pages use it. This
// build has no driver behind it yet: it is never connected, starts no
// connection, and never reports an output as confirmed off, so a caller that
// must know the output is off always learns that it cannot know.
class SourceMeterForm : public QWidget
{
    Q_OBJECT
public:
    explicit SourceMeterForm(QWidget *parent = nullptr);
    ~SourceMeterForm() override;

    // Emits sourceMeterIdentityChanged with the current state.
    void notifyIdentityChanged();
    bool isSourceMeterConnected() const;
    // The panel's source mode is current (not voltage).
    bool isCurrentSourceMode() const;
    bool autoConnect2450();
    bool ensureConnected(bool quiet);
    SourceMeterOutputStateResult queryOutputState();
    void setOutputLocked(bool locked, const QString &reason);
    bool isOutputLocked() const { return m_outputLocked; }
    SourceMeterOutputOffResult confirmOutputOff();
    // The release at application exit: true when nothing is left held (no
    // instrument is connected here), false only when an output could not be
    // confirmed off.
    bool shutdownSourceMeter();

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
    void sourceMeterIdentityChanged(bool connected, QString model, QString serialNumber);
    void connectionFinished(bool success, QString message);

public slots:
    void onFindResource();
    // A command of the source-meter service; false when no source meter is
    // connected or the code is not one of MEASURE_FUNCTION.
    bool setParams(measurement_params params);

private:
    QLabel *m_status = nullptr;
    bool m_outputLocked = false;
    QString m_lockReason;
    bool m_closing = false;
};
