#include "dialogs/FileNameDialog.h"

#include "ui_FileNameDialog.h"

FileNameDialog::FileNameDialog(const QString &defaultName, const QString &prefix, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::FileNameDialog)
    , prefix(prefix)
{
    ui->setupUi(this);
    ui->label->setText(prefix + defaultName);
}

FileNameDialog::~FileNameDialog()
{
    delete ui;
}

void FileNameDialog::on_lineEditFileName_textEdited(const QString &text)
{
    // Once edited, the default name is gone, even when the field is emptied.
    ui->label->setText(prefix + text);
}

void FileNameDialog::on_buttonBox_accepted()
{
    emit fileNameChanged(ui->label->text());
}
