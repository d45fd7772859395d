#pragma once

#include "mainwindow/ExperimentSettings.h"
#include "mainwindow/ExperimentStore.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QTimer>

class NewExperimentDialog;
class OpenExperimentDialog;
class QAction;
class QLabel;
class QLineEdit;
class QToolButton;
class QWidget;

// What the experiments need of the main window. The window implements it;
// tests give a fake. GUI thread only.
class ExperimentHost
{
public:
    virtual ~ExperimentHost() = default;

    // Parent of the dialogs and of the boxes that have one.
    virtual QWidget *dialogParent() = 0;
    // Integration time, averaging and smoothing a new experiment records:
    // the active spectrometer's, else (no spectrometer) the window's own.
    virtual ExperimentStore::Acquisition newExperimentAcquisition() = 0;
    // The experiment loaded at start-up (wavelength range and y bounds of a
    // new experiment).
    virtual const ExperimentSettings &loadedExperiment() const = 0;
    // A runtime-log line at information level from "系统".
    virtual void runtimeLog(const QString &text) = 0;
    virtual void showStatusMessage(const QString &text, int timeoutMs) = 0;
    // A failure the operator is told of in a box titled `title`. A host
    // whose runs may hold the source meter holds the box back until the
    // output is safe (and shows none after a termination request).
    virtual void warnOperator(const QString &title, const QString &text);
};

// The widgets that show the current experiment. Any may be null.
struct ProjectWidgets {
    QLineEdit *name = nullptr;                // hidden: the current experiment's name
    QLabel *path = nullptr;                   // hidden: its folder (currentExperimentPath)
    QAction *currentPathEntry = nullptr;      // last entry of the experiment menu
    QToolButton *experimentButton = nullptr;  // "toolButtonExperient"
    QToolButton *probeStationButton = nullptr;
};

// The main window's experiments: the current experiment and its display, the
// start-up load, the settings stored into it, creating and opening
// experiments with their dialogs, and opening its folder. sys.conf itself is
// the store's. Every failure the operator should know of is shown in a box;
// a setting that cannot be stored is told once until storing works again.
//
// Settings stored during one pass of the event loop (the twelve y bounds and
// the wavelength range of "保存到配置文件", for instance) are written
// together, in one write, when control returns to the event loop; that
// write is made behind (on a pool thread, ExperimentStore::Write::Behind),
// its failure told when it is known. Creating or opening an experiment,
// the experiment dialogs and closing write them first and wait for it.
class ExperimentControl
{
public:
    ExperimentControl(ExperimentHost &host, const ProjectWidgets &widgets, const QString &sysConfPath);
    ~ExperimentControl();
    ExperimentControl(const ExperimentControl &) = delete;
    ExperimentControl &operator=(const ExperimentControl &) = delete;

    // Start-up: the default experiment into `settings`, or the first one in
    // `firstFolder`. A failure is shown in a box that does not wait and
    // written to the runtime log; false then.
    bool loadExperiment(ExperimentSettings *settings, const QString &firstFolder);

    // One key of the current experiment (queued, see above).
    void saveSetting(const QString &key, const QString &value);
    // Writes the queued keys now, and waits for a write made behind.
    // `tellOperator` false: failures only logged.
    void flushSettings(bool tellOperator = true);
    bool hasQueuedSettings() const { return !m_queued.isEmpty(); }

    bool createExperiment(const QString &name, const QString &folder);
    bool openExperiment(const QString &name);

    // Shows an experiment as current: the hidden name and path, the menu's
    // current-path entry and the tool button's tool tip.
    void setCurrentProject(const QString &name, const QString &path);
    void openExperimentFolder();

    // The two dialogs, application-modal, deleted when closed, not yet shown.
    NewExperimentDialog *buildNewExperimentDialog();
    // Tells the operator first when sys.conf cannot be listed.
    OpenExperimentDialog *buildOpenExperimentDialog();

    ExperimentStore &store() { return m_store; }
    QString currentPath() const;

private:
    void storeQueued(ExperimentStore::Write write, bool tellOperator);
    void reportStored(const ExperimentStore::Result &result, bool tellOperator);

    ExperimentHost &m_host;
    ProjectWidgets m_widgets;
    ExperimentStore m_store;
    QList<QPair<QString, QString>> m_queued;
    QTimer m_flushTimer;
    QString m_toldSaveProblem;
    bool m_tellWriteFailures = true;
};
