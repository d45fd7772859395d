#pragma once

#include "mainwindow/ExperimentControl.h"

class MainWindow;

// The main window as its experiments see it: itself as parent, the active
// spectrometer's (or, without one, the window's own) acquisition settings,
// the experiment loaded at start-up, the runtime log and the status bar.
class MainWindowExperimentHost final : public ExperimentHost
{
public:
    explicit MainWindowExperimentHost(MainWindow &window)
        : m_window(window)
    {
    }

    QWidget *dialogParent() override;
    ExperimentStore::Acquisition newExperimentAcquisition() override;
    const ExperimentSettings &loadedExperiment() const override;
    void runtimeLog(const QString &text) override;
    void showStatusMessage(const QString &text, int timeoutMs) override;

private:
    MainWindow &m_window;
};
