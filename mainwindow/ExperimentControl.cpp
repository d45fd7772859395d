/*
 * Connects the window to an ExperimentStore. Settings keys are queued and written either behind,
 * on the next event-loop pass through a zero-interval single-shot timer, or at once through
 * flushSettings. Every store result goes through reportStored, which logs it and shows a given
 * write failure only once. Creating, opening and showing experiments also live here, and each step
 * that reads or rewrites sys.conf (create, open, both dialogs, the destructor) flushes the queued
 * keys first, so the file holds them before anything else uses it.
 */
#include "mainwindow/ExperimentControl.h"

#include "mainwindow/NewExperimentDialog.h"
#include "mainwindow/OpenExperimentDialog.h"
#include "widgets/ModalUi.h"

#include <QAction>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QUrl>

namespace {

// Shown in place of an empty name or path; openExperimentFolder treats a path with exactly this
// text as no path.
const QString kNone = QStringLiteral("无");

// The dialog deletes itself when closed, so callers must not keep or delete it afterwards.
void prepareDialog(QDialog *dialog, const QString &title)
{
    dialog->setModal(true);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setWindowFlags(Qt::Drawer);
    dialog->setWindowTitle(title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
}

} // namespace

ExperimentControl::ExperimentControl(ExperimentHost &host, const ProjectWidgets &widgets,
                                     const QString &sysConfPath)
    : m_host(host)
    , m_widgets(widgets)
    , m_store(sysConfPath)
{
    // A zero-interval single-shot timer fires once control returns to the event loop. Each
    // saveSetting restarts it, so the keys set in one pass go out together in a single behind
    // write.
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(0);
    QObject::connect(&m_flushTimer, &QTimer::timeout, [this] { storeQueued(ExperimentStore::Write::Behind, true); });
    // Reports of behind writes follow m_tellWriteFailures, which flushSettings changes only while
    // it waits.
    m_store.setWriteFinished([this](const ExperimentStore::Result &result) { reportStored(result, m_tellWriteFailures); });
}

void ExperimentHost::warnOperator(const QString &title, const QString &text)
{
    ModalUi::warning(dialogParent(), title, text);
}

ExperimentControl::~ExperimentControl()
{
    // Queued keys are written before going, with failures only logged. The callback is then
    // dropped so that no later report reaches this object.
    flushSettings(false);
    m_store.setWriteFinished(nullptr);
}

QString ExperimentControl::currentPath() const
{
    return m_widgets.path ? m_widgets.path->text() : QString();
}

bool ExperimentControl::loadExperiment(ExperimentSettings *settings, const QString &firstFolder)
{
    const ExperimentStore::Result result = m_store.loadDefault(settings, firstFolder);
    if (result.ok)
        return true;
    m_host.runtimeLog(QStringLiteral("实验工程配置文件未加载"));
    // A failure with empty problem text reaches only the runtime log.
    if (!result.problem.isEmpty())
        ModalUi::showNonModal(m_host.dialogParent(), QMessageBox::Warning, QStringLiteral("实验工程"),
                              result.problem);
    return false;
}

// ---------------------------------------------------------------------------
// Settings of the current experiment

void ExperimentControl::saveSetting(const QString &key, const QString &value)
{
    // A key queued again has its value replaced in place and keeps its first position: saving A=1,
    // B=2, A=3 queues A=3, B=2.
    bool replaced = false;
    for (auto &item : m_queued) {
        if (item.first == key) {
            item.second = value;
            replaced = true;
        }
    }
    if (!replaced)
        m_queued.append({key, value});
    m_flushTimer.start();
}

void ExperimentControl::flushSettings(bool tellOperator)
{
    // finishWrites may report a behind write through the callback, so setting the flag first makes
    // that report follow tellOperator too. It goes back to true afterwards, so that later behind
    // writes are told again.
    m_tellWriteFailures = tellOperator;
    // A write still on its way first: its failure is told like any other.
    m_store.finishWrites();
    storeQueued(ExperimentStore::Write::Now, tellOperator);
    m_tellWriteFailures = true;
}

void ExperimentControl::storeQueued(ExperimentStore::Write write, bool tellOperator)
{
    // Stopping the timer keeps a write made now from being followed by an empty timed pass.
    m_flushTimer.stop();
    if (m_queued.isEmpty())
        return;
    // The queue is emptied before saving, so a key saved while the result is reported is queued
    // anew.
    const QList<QPair<QString, QString>> items = std::exchange(m_queued, {});
    reportStored(m_store.saveSettings(items, write), tellOperator);
}

void ExperimentControl::reportStored(const ExperimentStore::Result &result, bool tellOperator)
{
    // The runtime line is logged whether or not the store succeeded.
    if (!result.runtimeLine.isEmpty())
        m_host.runtimeLog(result.runtimeLine);
    if (result.ok) {
        // Storing works again once a write reached the disk (a write made
        // behind is only on its way here).
        if (result.saved)
            m_toldSaveProblem.clear();
        return;
    }
    // A failed result without problem text, such as the one returned with no current experiment or
    // no items, stays silent.
    if (result.problem.isEmpty())
        return;
    qWarning().noquote() << "[EXPERIMENT] settings not stored:" << result.problem;
    // Told once; the same failure again only reaches the logs.
    if (!tellOperator || result.problem == m_toldSaveProblem)
        return;
    m_toldSaveProblem = result.problem;
    // A write made behind may end while a run waits for its instrument: the
    // host decides when the box may be shown.
    m_host.warnOperator(QStringLiteral("保存实验设置"), result.problem);
}

// ---------------------------------------------------------------------------
// Creating and opening

bool ExperimentControl::createExperiment(const QString &name, const QString &folder)
{
    // Queued keys belong to the experiment that is current until now, and must reach its section
    // before create moves the default elsewhere.
    flushSettings();
    const ExperimentStore::Result result =
        m_store.create(name, folder, m_host.newExperimentAcquisition(), m_host.loadedExperiment());
    if (!result.ok) {
        if (!result.problem.isEmpty())
            ModalUi::information(nullptr, QStringLiteral("警告"), result.problem, QMessageBox::Yes);
        return false;
    }
    // Only an experiment the store recorded becomes current on screen.
    setCurrentProject(result.name, result.path);
    return true;
}

bool ExperimentControl::openExperiment(const QString &name)
{
    flushSettings();
    const ExperimentStore::Result result = m_store.open(name);
    if (!result.runtimeLine.isEmpty())
        m_host.runtimeLog(result.runtimeLine);
    if (!result.ok) {
        if (!result.problem.isEmpty())
            ModalUi::warning(m_host.dialogParent(), QStringLiteral("打开实验"), result.problem);
        return false;
    }
    setCurrentProject(result.name, result.path);
    return true;
}

// ---------------------------------------------------------------------------
// The current experiment on screen

void ExperimentControl::setCurrentProject(const QString &name, const QString &path)
{
    if (m_widgets.name)
        m_widgets.name->setText(name);
    if (m_widgets.path)
        m_widgets.path->setText(path);
    // A path of only spaces counts as none: the menu entry is disabled and shows kNone.
    const QString trimmedPath = path.trimmed();
    const QString shownPath = trimmedPath.isEmpty() ? kNone : trimmedPath;
    if (QAction *entry = m_widgets.currentPathEntry) {
        entry->setText(QStringLiteral("当前路径：%1").arg(shownPath));
        entry->setEnabled(!trimmedPath.isEmpty());
        entry->setToolTip(trimmedPath.isEmpty() ? QStringLiteral("尚未选择项目")
                                                : QStringLiteral("在资源管理器中打开当前项目目录"));
    }
    if (QToolButton *probe = m_widgets.probeStationButton) {
        probe->setIcon(QIcon(QStringLiteral(":/images/external_devices.svg")));
        probe->setIconSize(QSize(30, 30));
    }
    if (QToolButton *button = m_widgets.experimentButton) {
        // A non-blank name is shown as given; only a blank one is replaced by kNone.
        const QString shownName = name.trimmed().isEmpty() ? kNone : name;
        button->setToolTip(QStringLiteral("当前项目：%1\n路径：%2").arg(shownName, shownPath));
    }
}

void ExperimentControl::openExperimentFolder()
{
    const QString path = currentPath().trimmed();
    if (path.isEmpty() || path == kNone) {
        m_host.showStatusMessage(QStringLiteral("当前项目路径为空"), 3000);
        return;
    }
    const QFileInfo folder(path);
    // Only an existing folder is opened; a path to a file or to nothing gets the warning.
    if (folder.isDir()) {
        m_host.showStatusMessage(path, 3000);
        ModalUi::openUrl(QUrl::fromLocalFile(folder.absoluteFilePath()));
        return;
    }
    ModalUi::warning(m_host.dialogParent(), QStringLiteral("打开项目路径"),
                     QStringLiteral("项目目录不存在：\n%1").arg(path));
}

NewExperimentDialog *ExperimentControl::buildNewExperimentDialog()
{
    // Its name check reads sys.conf: the file as stored.
    flushSettings();
    auto *dialog = new NewExperimentDialog(currentPath(), m_host.dialogParent(), m_store.sysConfPath());
    prepareDialog(dialog, QStringLiteral("新建实验"));
    return dialog;
}

OpenExperimentDialog *ExperimentControl::buildOpenExperimentDialog()
{
    // The dialog lists experiments from sys.conf as stored, so queued keys go out first.
    flushSettings();
    auto *dialog = new OpenExperimentDialog(m_host.dialogParent(), m_store.sysConfPath());
    prepareDialog(dialog, QStringLiteral("打开实验"));
    // The warning comes before the dialog is returned, so the operator sees it before the dialog
    // is shown.
    if (!dialog->loadProblem().isEmpty())
        ModalUi::warning(m_host.dialogParent(), QStringLiteral("打开实验"), dialog->loadProblem());
    return dialog;
}
