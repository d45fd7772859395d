/*
 * Collects a new experiment's name and parent folder and checks them before reporting. The
 * constructor starts the folder field at the current experiment's parent and centres the dialog;
 * Browse replaces the folder with a picked one. OK runs its checks in a fixed order: empty fields,
 * the name, the folder, an existing target folder, then a name already in sys.conf. It shows the
 * first failure in a box and keeps the dialog open; only when every check passes does it emit
 * newExperiment once and accept.
 */
#include "mainwindow/NewExperimentDialog.h"
#include "ui_NewExperimentDialog.h"

#include "app/AppPaths.h"
#include "mainwindow/ExperimentStore.h"
#include "widgets/ModalUi.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>

namespace {

// The warning box has no parent and offers only Yes.
void refuse(const QString &text)
{
    ModalUi::information(nullptr, QStringLiteral("警告"), text, QMessageBox::Yes);
}

} // namespace

void centreOnFirstScreen(QWidget *dialog)
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return;
    const QRect screen = screens.first()->geometry();
    // Uses only the first screen's size: a 600x400 dialog on a 1920x1080 screen goes to (660,
    // 340).
    dialog->move((screen.width() - dialog->width()) / 2, (screen.height() - dialog->height()) / 2);
}

NewExperimentDialog::NewExperimentDialog(const QString &currentPath, QWidget *parent, const QString &sysConfPath)
    : QDialog(parent)
    , ui(new Ui::NewExperimentDialog)
    , m_sysConfPath(sysConfPath.isEmpty() ? appPaths().configFilePath(QStringLiteral("sys.conf")) : sysConfPath)
{
    ui->setupUi(this);
    // The folder one level up from the current experiment; without one the
    // field stays empty (an empty path would name the working directory).
    if (!currentPath.isEmpty()) {
        QDir dir(currentPath);
        // cdUp fails when there is no parent, for example at a drive root, and then the field
        // keeps the path itself. For "D:/data/exp1" the field shows "D:/data".
        ui->lineEditExperimentPath->setText(dir.cdUp() ? dir.path() : currentPath);
    }
    centreOnFirstScreen(this);
}

NewExperimentDialog::~NewExperimentDialog()
{
    delete ui;
}

void NewExperimentDialog::on_pushButtonBrowse_clicked()
{
    const QString folder =
        ModalUi::getExistingDirectory(this, QStringLiteral("选择文件夹"), ui->lineEditExperimentPath->text());
    if (!folder.isEmpty())
        ui->lineEditExperimentPath->setText(folder);
}

void NewExperimentDialog::on_pushButtonOK_clicked()
{
    const QString name = ui->lineEditExperimentName->text();
    const QString folder = ui->lineEditExperimentPath->text();
    if (name.isEmpty() || folder.isEmpty()) {
        refuse(QStringLiteral("实验名称或实验路径不能为空"));
        ui->lineEditExperimentName->setFocus();
        return;
    }
    // The name becomes a folder inside the chosen one and a value of
    // sys.conf: refused before it is joined to anything.
    if (const QString problem = ExperimentStore::nameProblem(name); !problem.isEmpty()) {
        refuse(problem);
        ui->lineEditExperimentName->setFocus();
        return;
    }
    if (const QString problem = ExperimentStore::folderProblem(folder); !problem.isEmpty()) {
        refuse(problem);
        ui->lineEditExperimentPath->setFocus();
        return;
    }
    // The folder the experiment would get, for example "D:/data" and "run2" give "D:/data/run2".
    if (QFileInfo::exists(folder + QLatin1Char('/') + name)) {
        refuse(QStringLiteral("文件夹已存在"));
        return;
    }
    // sys.conf is read again on each OK, so an experiment added since the dialog opened is still
    // caught.
    if (ExperimentStore(m_sysConfPath).hasExperimentNamed(name)) {
        refuse(ExperimentStore::nameTakenText(name));
        ui->lineEditExperimentName->setFocus();
        return;
    }
    emit newExperiment(name, folder);
    accept();
}

void NewExperimentDialog::on_pushButtonCancel_clicked()
{
    reject();
}
