#pragma once

#include "sourcemeter/SourceMeterRecords.h"

#include <QMutex>
#include <QString>
#include <QThread>

class SourceMeterOperation;

// Runs one I-V sweep on a thread of its own: configures the instrument,
// sets the first point's level, switches the output on, applies and
// measures every point, and always ends by switching the output off with
// read-back confirmation. Reports through three signals (queued to the
// receiver's thread); exactly one sweepFinished per sweep that started.
// A stop is seen between points and during a point's settling time (at
// least every 50 ms); a point whose settling was cut short is not measured
// and not reported.
class SourceMeterSweepRunner : public QThread
{
    Q_OBJECT
public:
    explicit SourceMeterSweepRunner(QObject *parent = nullptr);
    // Asks a running sweep to stop and waits for it without a limit.
    ~SourceMeterSweepRunner() override;

    // Starts a sweep with its own copy of `config`; false with "Sweep 正在运行"
    // or "源表未连接". Called on the owner's thread.
    bool startSweep(SourceMeterOperation *operation, const SourceMeterSweepConfig &config, QString *error = nullptr);
    // The sweep stops before its next point, or ends its settling wait.
    void requestStop();
    // Asks the sweep to stop and waits at most `timeoutMs` for it. A sweep
    // that has not ended by then is terminated, and its driver told that a
    // thread was ended by force (its I/O lock may be held for good), so that
    // nothing waits on that lock without a time-out. True when the sweep
    // ended by itself (or none ran).
    bool stopWithin(int timeoutMs);

signals:
    void sweepStarted(int totalPoints);
    void sweepPointReady(SourceMeterSweepPoint point);
    void sweepFinished(bool canceled, QString errorMessage);

protected:
    void run() override;

private:
    bool stopRequested();

    QMutex m_mutex;
    SourceMeterOperation *m_operation = nullptr;
    SourceMeterSweepConfig m_config;
    bool m_stopRequested = false;
};
