#pragma once

#include "mainwindow/DeviceDataHost.h"

class MainWindow;

// The main window as the dark, white-reference and calibration handling
// sees it (its device map, profile copy and store, frame waits, runtime log,
// toasts and status bar).
class MainWindowDeviceDataHost final : public DeviceDataHost
{
public:
    explicit MainWindowDeviceDataHost(MainWindow &window)
        : m_window(window)
    {
    }

    DeviceEntry *activeEntry() override;
    DeviceEntry *findEntry(const QString &serial) override;
    DeviceProfile &currentProfile() override;
    DeviceProfileStore *profileStore() override;
    bool acquisitionIdle() const override;
    bool waitForRawFrame(QList<double> *spectrum) override;
    bool waitForProcessedFrame() override;
    void runtimeLog(const QString &source, const QString &text) override;
    void showToast(const QString &title, const QString &text, int timeoutMs, bool topRight) override;
    void showStatusMessage(const QString &text, int timeoutMs) override;
    void refreshQuickSettingsBar() override;
    void applyElectricDarkCorrection(bool on) override;
    QWidget *dialogParent() override;
    QObject *timerContext() override;

private:
    MainWindow &m_window;
};
