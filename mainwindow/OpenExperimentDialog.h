#pragma once

#include <QDialog>
#include <QString>

class QAbstractButton;
class QButtonGroup;

namespace Ui {
class OpenExperimentDialog;
}

// Lists the experiments of sys.conf (the current one first, "使用中") and
// lets the operator pick one with its radio button. Changes nothing on disk:
// confirming emits `experimentProjectChanged` with the picked name (empty
// without a pick), once, and the main window opens it. The list is read once,
// when the dialog is built; when sys.conf stops being listable part-way, the
// rows read so far are shown but cannot be picked.
class OpenExperimentDialog : public QDialog
{
    Q_OBJECT
public:
    // `sysConfPath`: where the experiments are kept (empty: sys.conf of the
    // data root).
    explicit OpenExperimentDialog(QWidget *parent = nullptr, const QString &sysConfPath = QString());
    ~OpenExperimentDialog() override;

    QString selectedName() const { return m_selectedName; }
    // Why sys.conf could not be read or parsed; empty when it could.
    QString loadProblem() const { return m_loadProblem; }

signals:
    void experimentProjectChanged(QString name);

private slots:
    void on_pushButtonOK_clicked();
    void on_pushButtonCancel_clicked();

private:
    void setupTable();
    void fillTable(const QString &sysConfPath);
    void appendRow(const QString &name, const QString &path, bool current);
    void onRadioClicked(QAbstractButton *button);

    Ui::OpenExperimentDialog *ui;
    QButtonGroup *m_group = nullptr;
    QString m_selectedName;
    QString m_loadProblem;
};
