#pragma once

#include "mainwindow/AcquisitionController.h"

class MainWindow;

// The main window as the acquisition loop sees it: its device and page
// maps, the measure controls, the quick bar and chips, the demo spectra of
// the spectrum page, the runtime log, boxes and toasts.
class MainWindowAcquisitionHost final : public AcquisitionHost
{
public:
    explicit MainWindowAcquisitionHost(MainWindow &window)
        : m_window(window)
    {
    }

    QMap<QString, DeviceEntry> &deviceMap() override;
    QString &currentSerial() override;
    DeviceProfile &currentProfile() override;
    DeviceProfileStore *profileStore() override;
    QMap<QString, PageEntry> &pageMap() override;
    void showMeasureLook(MeasureLook look) override;
    void lockMeasureButtonsForAcquisition(bool locked) override;
    void setAcquisitionMenuEnabled(bool on) override;
    void checkSingleMode() override;
    void disableControlsForLostDevice() override;
    void refreshQuickSettingsBar() override;
    void refreshMeasureCount() override;
    void showNoSpectrometer() override;
    bool demoPageShown() const override;
    bool demoRefreshActive() const override;
    void startDemoRefresh() override;
    void stopDemoRefresh() override;
    void showDemoFrame() override;
    void applyDemoTiming(double integrationMs, int refreshIntervalMs) override;
    void runtimeLog(int level, const QString &source, const QString &text) override;
    void showToast(const QString &title, const QString &text, int timeoutMs, bool topRight) override;
    void showNotice(bool critical, const QString &title, const QString &text) override;
    void saveExperimentSetting(const QString &key, const QString &value) override;

private:
    MainWindow &m_window;
};
