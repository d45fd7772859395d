#pragma once

#include "eqe/EqeSourceMeterService.h"
#include "sourcemeter/SourceMeterOperation.h"
#include "sourcemeter/SourceMeterOutputControl.h"

#include <QStringList>
#include <QTimer>

#include <functional>

// The source-meter service over our own driver, connected to a simulated
// source meter process: what the source-meter panel does for the EQE page,
// in the fewest lines. A read request is answered from a zero-delay timer
// (as the panel does), with the two readings and then the end of the
// request carrying its id.
class EqeDriverService : public EqeSourceMeterService
{
public:
    explicit EqeDriverService(SourceMeterOperation *driver, QObject *parent = nullptr)
        : EqeSourceMeterService(parent), m_driver(driver)
    {
    }

    int sourceMode = 0;       // 0 voltage, 1 current
    bool refuseLevels = false;
    bool failReads = false;
    QString failedReadText = QStringLiteral("read failed");   // the reason a failed reading gives
    bool refuseReads = false;                                 // no read request can be sent
    bool silentReads = false;
    int readsServed = 0;
    int readsRequested = 0;   // silent ones included
    // Changes each reading before it is handed on.
    std::function<void(SourceMeterReading &)> alterReading;
    // Runs as the output-off is asked for, before anything is sent.
    std::function<void()> beforeOutputOff;

    bool isSourceMeterConnected() const override { return m_driver->isConnected(); }
    bool isCurrentSourceMode() const override { return sourceMode == 1; }
    bool ensureConnected(bool) override { return false; }
    QStringList setupModules;   // the run names the set-ups were asked with
    bool refuseSetup = false;   // refused without a reason
    bool prepareForRun(bool currentSource, double, double rangeMagnitudeSi, const QString &module,
                       QString *error) override
    {
        setupModules << module;
        if (refuseSetup) {
            error->clear();
            return false;
        }
        if (currentSource != (sourceMode == 1)) {
            *error = QStringLiteral("mode");
            return false;
        }
        return m_driver->setSourceFunction(sourceMode, error)
               && m_driver->setCompliance(sourceMode, sourceMode == 0 ? 0.05 : 10.0, error)
               && m_driver->setSourceRange(sourceMode, rangeMagnitudeSi, error);
    }
    bool setParams(measurement_params params) override
    {
        QString error;
        switch (params.type) {
        case MF_ENABLE:
            return m_driver->setOutputEnabled(true, &error);
        case MF_WR_VOLT:
        case MF_WR_CURR:
            if (refuseLevels)
                return false;
            return m_driver->setSourceLevel(params.type == MF_WR_CURR ? 1 : 0, params.value.toDouble(), &error);
        case MF_READ: {
            const quint64 id = params.value.toULongLong();
            if (refuseReads)
                return false;
            ++readsRequested;
            if (silentReads)
                return true;
            QTimer::singleShot(0, this, [this, id] {
                QString error;
                SourceMeterReading reading = m_driver->readFast(&error);
                ++readsServed;
                if (alterReading)
                    alterReading(reading);
                const bool ok = error.isEmpty() && !failReads;
                if (ok) {
                    emit retSourceMeterReading(reading);
                    emit retVoltageAndCurrent(reading.voltage, reading.current);
                }
                emit sourceMeterReadFinished(id, ok, reading, ok ? QString() : failedReadText);
            });
            return true;
        }
        default:
            return false;
        }
    }
    SourceMeterOutputOffResult confirmOutputOff() override
    {
        if (beforeOutputOff)
            beforeOutputOff();
        return confirmSourceMeterOutputOff(m_driver);
    }

private:
    SourceMeterOperation *m_driver;
};
