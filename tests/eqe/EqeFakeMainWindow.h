#pragma once

#include "probe/ProbeDeviceForm.h"
#include "sourcemeter/SourceMeterForm.h"
#include "tests/spectrum/FakeMainWindow.h"

#include <QList>
#include <QString>

#include <memory>

// The main window as the EQE page sees it: the real source-meter and probe
// panels (not connected), an optional active spectrometer, and a record of
// the toasts and integration-time changes the page asks for.
class EqeFakeMainWindow : public FakeMainWindow
{
    Q_OBJECT
public:
    struct Toast {
        QString title;
        QString text;
        int timeoutMs = 0;
    };

    std::unique_ptr<SourceMeterForm> sourceMeter = std::make_unique<SourceMeterForm>();
    std::unique_ptr<ProbeDeviceForm> probe = std::make_unique<ProbeDeviceForm>();
    bool hasActiveDevice = false;
    SpectrumCommon::device_info active;
    QList<Toast> toasts;
    QList<double> integrationTimeRequests;
    bool integrationTimeAccepted = true;

    SpectrumCommon::device_info *activeDeviceInfo() override { return hasActiveDevice ? &active : nullptr; }
    bool setActiveIntegrationTime(double ms) override
    {
        integrationTimeRequests << ms;
        if (integrationTimeAccepted && hasActiveDevice)
            active.integration_time = ms;
        return integrationTimeAccepted && hasActiveDevice;
    }
    void showToast(const QString &title, const QString &text, int timeoutMs, bool) override
    {
        toasts.append({title, text, timeoutMs});
    }
    SourceMeterForm *sourceMeterForm() const override { return sourceMeter.get(); }
    ProbeDeviceForm *probeDeviceForm() const override { return probe.get(); }
};
