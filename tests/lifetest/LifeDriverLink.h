#pragma once

#include "lifetest/LifeSourceMeterLink.h"
#include "sourcemeter/SourceMeterOperation.h"

#include <QTimer>

// The life-test run's source meter through the driver itself, for runs
// against a simulated instrument: what the panel does for the run, step by
// step, with readings answered from the event loop like the panel's.
class LifeDriverLink : public LifeSourceMeterLink
{
    Q_OBJECT
public:
    explicit LifeDriverLink(SourceMeterOperation *driver)
        : m_driver(driver)
    {
    }
    bool isConnected() const override { return m_driver->isConnected(); }
    bool applyOutputSettings(int mode, double level, double limit, QString *error) override
    {
        return m_driver->setSourceFunction(mode, error) && m_driver->setMeasureAutoRange(mode, true, error)
               && m_driver->setCompliance(mode, limit, error) && m_driver->setSourceLevel(mode, level, error);
    }
    bool switchOutputOn(QString *error) override { return m_driver->setOutputEnabled(true, error); }
    bool requestReading(quint64 id) override
    {
        if (!m_driver->isConnected())
            return false;
        QTimer::singleShot(0, this, [this, id] {
            QString error;
            const SourceMeterReading r = m_driver->readFast(&error);
            const bool ok = error.isEmpty() && !r.status.isEmpty();
            emit readingFinished(id, ok, r.voltage, r.current, error);
        });
        return true;
    }
    SourceMeterOutputOffResult confirmOutputOff() override { return confirmSourceMeterOutputOff(m_driver); }

private:
    SourceMeterOperation *m_driver;
};
