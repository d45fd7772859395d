#pragma once

#include "mainwindow/ExperimentControl.h"

class MainWindow;

// The main window as its experiments see it: itself as parent, the active
// spectrometer's (or, without one, the window's own) acquisition settings,
// the experiment loaded at start-up, the runtime log, the status bar and the
// window's warning route.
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
    // Through the window's warning route: held while a run drives the
    // source meter and waits, logged only after a termination request.
    void warnOperator(const QString &title, const QString &text) override;

private:
    MainWindow &m_window;
};
