#pragma once

#include <QDialog>

namespace Ui {
class FileNameDialog;
}

// Asks for the name of a file a page is about to write: a fixed prefix
// followed by the proposed default name or by what the operator types. The
// preview always shows what OK hands out through fileNameChanged. It adds no
// extension, checks no characters and writes nothing.
class FileNameDialog : public QDialog
{
    Q_OBJECT
public:
    FileNameDialog(const QString &defaultName, const QString &prefix, QWidget *parent = nullptr);
    ~FileNameDialog() override;

signals:
    void fileNameChanged(QString fileName);

private slots:
    void on_lineEditFileName_textEdited(const QString &text);
    void on_buttonBox_accepted();

private:
    Ui::FileNameDialog *ui;
    QString prefix;
};
