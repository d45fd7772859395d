#pragma once

#include <QDialog>
#include <QStringList>

namespace Ui {
class GraphListForm;
}

// Lets the operator pick one curve out of a list of names; the chosen name
// leaves through selectedGraph. It touches no plot.
class GraphListForm : public QDialog
{
    Q_OBJECT
public:
    explicit GraphListForm(const QStringList &names, QWidget *parent = nullptr);
    ~GraphListForm() override;

signals:
    void selectedGraph(QString name);

private slots:
    void on_toolButtonGraphSelectedOK_clicked();
    void on_toolButtonGraphSelectedCancel_clicked();

private:
    Ui::GraphListForm *ui;
};
