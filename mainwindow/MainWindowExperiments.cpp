// The main window's side of its experiments and of the device profile
// dialog: the named functions forward to ExperimentControl and to the
// device profile functions.

#include "mainwindow/MainWindowExperiments.h"

#include "app/AppPaths.h"
#include "mainwindow/DeviceProfileDialog.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowDeviceData.h"
#include "mainwindow/NewExperimentDialog.h"
#include "mainwindow/OpenExperimentDialog.h"
#include "ui_MainWindow.h"
#include "widgets/ModalUi.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>

namespace {
// Source name for experiment entries in the runtime log.
const QString kSystem = QStringLiteral("系统");
}

QWidget *MainWindowExperimentHost::dialogParent()
{
    return &m_window;
}

ExperimentStore::Acquisition MainWindowExperimentHost::newExperimentAcquisition()
{
    // Settings for a new experiment come from the active spectrometer's integration time,
    // averaging and smoothing.
    if (const SpectrumCommon::device_info *active = m_window.activeDeviceInfo())
        return {active->integration_time, active->averaging, active->smoothing};
    // Demo spectra: the window's own timing, no smoothing.
    return {m_window.acquisitionLoop->windowIntegrationTimeMs(), m_window.acquisitionLoop->windowAveraging(), 0};
}

const ExperimentSettings &MainWindowExperimentHost::loadedExperiment() const
{
    return m_window.experimentSettings;
}

void MainWindowExperimentHost::runtimeLog(const QString &text)
{
    m_window.logRuntimeInfo(kSystem, text);
}

void MainWindowExperimentHost::warnOperator(const QString &title, const QString &text)
{
    // Goes through onLogMessage at warning level, with the title as the message's source.
    m_window.onLogMessage(SpectrumCommon::LOG_WARN, title, text);
}

void MainWindowExperimentHost::showStatusMessage(const QString &text, int timeoutMs)
{
    // mainStatusBar may return null, and then the message is dropped.
    if (QStatusBar *bar = m_window.mainStatusBar())
        bar->showMessage(text, timeoutMs);
}

// ---------------------------------------------------------------------------
// Experiments

void MainWindow::initExperiments()
{
    // Uses the name and path widgets and the experiment actions, so initMainLayout must create
    // those before calling this. Settings are kept in sys.conf in the config directory.
    experimentHost = std::make_unique<MainWindowExperimentHost>(*this);
    ProjectWidgets widgets;
    widgets.name = projectNameEdit;
    widgets.path = projectPathLabel;
    widgets.currentPathEntry = actionCurrentPath;
    widgets.experimentButton = ui->toolButtonExperient;
    widgets.probeStationButton = ui->toolButtonProbeStation;
    experiments = std::make_unique<ExperimentControl>(*experimentHost, widgets,
                                                      appPaths().configFilePath(QStringLiteral("sys.conf")));
    connect(actionNewExperiment, &QAction::triggered, this, &MainWindow::onNewExperimentTriggered);
    connect(actionOpenExperiment, &QAction::triggered, this, &MainWindow::onOpenExperimentTriggered);
    connect(actionCurrentPath, &QAction::triggered, this, &MainWindow::openExperimentFolder);
}

bool MainWindow::loadExperiment()
{
    // Fills experimentSettings. The New Experiment folder under the documents product directory is
    // passed as the second argument.
    return experiments->loadExperiment(&experimentSettings,
                                appPaths().documentsProductDir() + QStringLiteral("/New Experiment"));
}

void MainWindow::saveExperimentSetting(const QString &key, const QString &value)
{
    if (!experiments)
        return;   // the window is being destroyed
    experiments->saveSetting(key, value);
}

void MainWindow::setCurrentProject(const QString &name, const QString &path)
{
    experiments->setCurrentProject(name, path);
}

void MainWindow::createExperiment(const QString &name, const QString &folder)
{
    experiments->createExperiment(name, folder);
}

void MainWindow::openExperiment(const QString &name)
{
    experiments->openExperiment(name);
}

void MainWindow::openExperimentFolder()
{
    experiments->openExperimentFolder();
}

void MainWindow::onNewExperimentTriggered()
{
    // The dialog is shown without blocking. The direct connection makes createExperiment run
    // inside the dialog's emit.
    NewExperimentDialog *dialog = experiments->buildNewExperimentDialog();
    connect(dialog, &NewExperimentDialog::newExperiment, this, &MainWindow::createExperiment, Qt::DirectConnection);
    dialog->show();
}

void MainWindow::onOpenExperimentTriggered()
{
    OpenExperimentDialog *dialog = experiments->buildOpenExperimentDialog();
    connect(dialog, &OpenExperimentDialog::experimentProjectChanged, this, &MainWindow::openExperiment,
            Qt::DirectConnection);
    dialog->show();
}

// ---------------------------------------------------------------------------
// Device profile dialog

void MainWindow::showDeviceProfileDialog()
{
    showDeviceProfileDialog(nullptr);
}

void MainWindow::showDeviceProfileDialog(QWidget *parent)
{
    // Dialog owner: the given parent, else this window.
    QWidget *owner = parent ? parent : this;
    SpectrumCommon::device_info *active = activeDeviceInfo();
    if (!active) {
        ModalUi::information(owner, QStringLiteral("设备档案"), QStringLiteral("当前没有可用的光谱仪。"));
        return;
    }
    // An empty profile serial means no profile has been applied yet, so one is applied first to
    // fill the rows.
    if (currentProfile.serial.isEmpty())
        applyDeviceProfile();
    // Integration limits come from the rules for this vendor, serial and model; the device's own
    // minimum and maximum are passed in as well.
    const IntegrationTimeLimits limits =
        lookupIntegrationTimeLimits(integrationRules, active->vendor, active->serial_number, active->model,
                                    active->min_integration_time, active->max_integration_time);
    const bool reimportEnabled = legacyImportAllowed(active->vendor, active->serial_number);
    bool reimport = false;
    {
        DeviceProfileDialog dialog(deviceProfileRows(currentProfile, limits), reimportEnabled,
                                   currentProfile.profileDir, owner);
        dialog.exec();
        reimport = dialog.reimportChosen();
    }
    if (reimport)
        reimportLegacyExperiment(this);
}

void MainWindow::reimportLegacyExperiment(QWidget *parent)
{
    ::reimportLegacyExperiment(*deviceDataHost, parent ? parent : this, [this] { applyDeviceProfile(); });
}
