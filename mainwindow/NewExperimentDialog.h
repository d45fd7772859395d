#pragma once

#include <QDialog>
#include <QString>

namespace Ui {
class NewExperimentDialog;
}

// Asks for a new experiment's name and the folder its own folder is made in.
// Changes nothing on disk: a valid choice leaves by `newExperiment`, once,
// and the main window creates the experiment. A name that could not be one
// folder inside the chosen folder on every lab PC, a folder that is no
// absolute path, a folder that exists already and a name another experiment
// of sys.conf carries are refused with a box; the dialog stays open.
class NewExperimentDialog : public QDialog
{
    Q_OBJECT
public:
    // `currentPath`: the current experiment's folder; the folder field starts
    // at its parent. `sysConfPath`: where the experiments are kept (empty:
    // sys.conf of the data root), read for the name check.
    explicit NewExperimentDialog(const QString &currentPath, QWidget *parent = nullptr,
                                 const QString &sysConfPath = QString());
    ~NewExperimentDialog() override;

signals:
    // The texts as typed (not trimmed).
    void newExperiment(QString name, QString folder);

private slots:
    void on_pushButtonBrowse_clicked();
    void on_pushButtonOK_clicked();
    void on_pushButtonCancel_clicked();

private:
    Ui::NewExperimentDialog *ui;
    QString m_sysConfPath;
};

// Moves a dialog, at its present size, to the middle of the first screen.
void centreOnFirstScreen(QWidget *dialog);
