/*
 * Adapts the source-meter and probe panels and the main window to the interfaces SafeShutdown
 * drives at exit. The host forwards each request to the window. It builds an instrument adapter
 * only when its panel exists, once, and returns null otherwise. Adapters keep raw panel pointers
 * and the host keeps a window reference, so both must outlive it.
 */
#pragma once

#include "mainwindow/SafeShutdown.h"

#include <memory>

class MainWindow;
class ProbeDeviceForm;
class SourceMeterForm;

// The source-meter panel as the exit sequence sees it.
class SourceMeterShutdown final : public ShutdownInstrument
{
public:
    explicit SourceMeterShutdown(SourceMeterForm *form) : m_form(form) {}
    bool isConnected() override;
    bool shutdown() override;
    bool reconnect() override;

private:
    SourceMeterForm *m_form;
};

// The probe panel as the exit sequence sees it.
class ProbeShutdown final : public ShutdownInstrument
{
public:
    explicit ProbeShutdown(ProbeDeviceForm *form) : m_form(form) {}
    bool isConnected() override;
    bool shutdown() override;
    bool reconnect() override;

private:
    ProbeDeviceForm *m_form;
};

// The window's side of the exit sequence (MainWindowShutdown.cpp).
class MainWindowShutdownHost final : public ShutdownHost
{
public:
    explicit MainWindowShutdownHost(MainWindow &window) : m_window(window) {}

    QString windowTitle() const override;
    void stopAllMeasurements() override;
    ShutdownInstrument *sourceMeter() override;
    ShutdownInstrument *probe() override;
    void storeSettings() override;
    void stopWorkerThreads() override;
    bool runStillWaiting() override;
    void requestClose() override;
    void closeOuterWindow() override;

private:
    MainWindow &m_window;
    // Built on the first sourceMeter() call that finds the panel, then reused for later calls.
    std::unique_ptr<SourceMeterShutdown> m_sourceMeter;
    std::unique_ptr<ProbeShutdown> m_probe;
};
