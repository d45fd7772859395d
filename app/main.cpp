// The program's entry point: application identity and look, user data
// folders, log file, migration of old data, crash dumps, single instance,
// busy box, main window with device discovery, optional EQE auto comparison,
// style sheet, event loop; then the shutdown banner and the log file's end.

#include "app/AppLook.h"
#include "app/AppPaths.h"
#include "app/BreakpadHandler.h"
#include "app/FileLogger.h"
#include "app/LegacyMigration.h"
#include "app/QtTranslations.h"
#include "app/SingleInstance.h"
#include "app/UnseenDisplay.h"
#include "platform/InstanceLock.h"
#include "app/TerminationSignals.h"
#include "mainwindow/MainWindow.h"
#include "widgets/ModalUi.h"
#include "sourcemeter/SourceMeterRecords.h"
#include "smu/SMUPanelWindow.h"
#include "eqe/SpectrumEQEForm.h"
#include "widgets/WheelGuard.h"
#include "widgets/XProgressWait.h"

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <QtDebug>

#include <cstdio>
#include <memory>

namespace {

const QString kVersion = QStringLiteral("2.5.1");
// The exit switched off but could not confirm the source-meter output or the
// probe relays off.
constexpr int kExitUnconfirmedSafety = 3;

struct StartupOptions {
    bool autoCompare = false;
    bool exitAfterCompare = false;
    int fixedSettleMs = -1;
    bool smuPanel = false;
};

StartupOptions parseCommandLine(const QApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Orvanta"));
    parser.addHelpOption();
    const QCommandLineOption autoCompare(
        QStringLiteral("eqe-auto-compare"),
        QStringLiteral("Run the EQE scan-vs-fixed peak comparison automatically after startup."));
    const QCommandLineOption exitAfterCompare(
        QStringLiteral("eqe-auto-compare-exit"),
        QStringLiteral("Exit the application when the EQE auto comparison finishes."));
    const QCommandLineOption fixedSettle(
        QStringLiteral("eqe-fixed-settle-ms"),
        QStringLiteral("Override fixed-point settle time for the EQE auto comparison."), QStringLiteral("ms"));
    parser.addOption(autoCompare);
    parser.addOption(exitAfterCompare);
    parser.addOption(fixedSettle);
    const QCommandLineOption smuPanel(QStringLiteral("smu-panel"),
                                      QStringLiteral("Open the second source-meter panel on its own."));
    parser.addOption(smuPanel);
    parser.process(app);

    StartupOptions options;
    options.autoCompare = parser.isSet(autoCompare);
    options.exitAfterCompare = parser.isSet(exitAfterCompare);
    options.smuPanel = parser.isSet(smuPanel);
    if (parser.isSet(fixedSettle)) {
        bool ok = false;
        const int value = parser.value(fixedSettle).toInt(&ok, 10);
        if (ok)
            options.fixedSettleMs = value;
        else
            qWarning("Invalid --eqe-fixed-settle-ms value, using default fixed settle time");
    }
    return options;
}

// Marks the running instance of this user on this machine until the process
// ends.
InstanceLock &instanceLock()
{
    static InstanceLock lock;
    return lock;
}

// Empty when this process now marks the running instance; otherwise the
// text of the box that refuses the start. A lock file that cannot be made
// or locked counts as a running instance: a start that went on would not
// refuse the next one, and two instances would share the instruments. The
// box and the log then name the lock file and why, so that a lock that
// could not be made is not taken for a running instance.
QString takeInstanceLock(const AppPaths &paths)
{
    const QString path = singleInstanceLockPath(paths);
    switch (instanceLock().acquire(QFile::encodeName(path).toStdString())) {
    case InstanceLock::Result::Acquired:
        return QString();
    case InstanceLock::Result::HeldByAnother:
        qWarning("[STARTUP] instance lock %s is held by a running instance; start refused", qUtf8Printable(path));
        return QStringLiteral("程序运行中!");
    case InstanceLock::Result::Failed:
        break;
    }
    qCritical("[STARTUP] instance lock %s could not be taken (%s); start refused as for a running instance",
              qUtf8Printable(path), instanceLock().error().c_str());
    return QStringLiteral("程序运行中!\n\n无法确认是否已有实例在运行：单实例锁文件无法建立。\n锁文件：%1\n原因：%2")
        .arg(QDir::toNativeSeparators(path), instanceLockFailureReason(instanceLock(), path));
}

// Tells why the start ends, in a box without parent. On a display nobody
// sees (the virtual X server run.sh starts without a display, a platform
// without a screen) the box would wait for ever and the process with it:
// its text goes to standard error instead, and the start ends at once.
void tellStartEnds(QMessageBox::Icon icon, const QString &title, const QString &text)
{
    if (displayIsUnseen()) {
        const QByteArray line = unseenBoxText(title, text);
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
        return;
    }
    if (icon == QMessageBox::Critical)
        ModalUi::critical(nullptr, title, text, QMessageBox::Ok);
    else
        ModalUi::information(nullptr, title, text, QMessageBox::Ok);
}

} // namespace

int orvantaMain(int argc, char *argv[])
{
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    auto app = std::make_unique<QApplication>(argc, argv);

    QCoreApplication::setOrganizationName(QStringLiteral("Veltrix"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("veltrix.com"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvanta"));
    QCoreApplication::setApplicationVersion(kVersion);
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Orvanta %1").arg(kVersion));

    applyApplicationLook(app.get());
    // Combo and spin boxes take the wheel only with the focus, in every
    // window (the panel alone too): a wheel that scrolls a page never
    // changes a setting it passes over.
    installWheelGuard(app.get());
    // Qt's own buttons and dialogs speak Chinese like the rest (a missing
    // translation is logged once the log file runs).
    QString qtTranslation;
    const bool qtTranslated = installQtTranslations(app.get(), &qtTranslation);

    const AppPaths &paths = appPaths();
    QString error;
    if (!ensureUserDataFolders(paths, &error)) {
        tellStartEnds(QMessageBox::Critical, QStringLiteral("用户数据目录错误"), error);
        return -2;
    }

    error.clear();
    if (!startFileLogging(paths, &error))
        ModalUi::warning(nullptr, QStringLiteral("日志初始化失败"), error, QMessageBox::Ok);

    if (qtTranslated)
        qInfo("[STARTUP] Qt translation %s", qPrintable(qtTranslation));
    else
        qWarning("[STARTUP] Qt translation qtbase_zh_CN not found in %s",
                 qPrintable(qtTranslationFolders().join(QStringLiteral(", "))));

    migrateLegacyDataAtStartup(paths);

    BreakpadHandler::instance()->setDumpPath(paths.crashesDir());

    registerSourceMeterMetaTypes();

    const StartupOptions options = parseCommandLine(*app);
    // A comparison that ends the program runs without an operator: no box
    // may wait for one (what it would have said goes to the log).
    if (options.autoCompare && options.exitAfterCompare)
        ModalUi::setUnattended(QStringLiteral("eqe-auto-compare-exit"));

    qInfo("************************系统启动************************");

    if (const QString refusal = takeInstanceLock(paths); !refusal.isEmpty()) {
        tellStartEnds(QMessageBox::Information, QStringLiteral("警告"), refusal);
        return -1;
    }

    if (options.smuPanel) {
        // The second source-meter panel alone, without the main window.
        auto panel = std::make_unique<SMUPanelWindow>();
        // Logout, `kill`, Ctrl+C or a closed terminal close the panel like
        // its window's close: output off and read back, settings saved.
        TerminationSignals terminationSignals;
        QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, panel.get(),
                         &SMUPanelWindow::requestTermination);
        applyApplicationStyleSheet(app.get());
        panel->show();
        int result = QApplication::exec();
        if (panel->exitLeftOutputUnconfirmed() && result == 0) {
            qCritical("[SHUTDOWN] exit code %d: the source meter output could not be confirmed off",
                      kExitUnconfirmedSafety);
            result = kExitUnconfirmedSafety;
        }
        qInfo("************************系统关闭************************");
        panel.reset();
        stopFileLogging();
        app.reset();
        return result;
    }

    // Handed to the main window, which closes and deletes it.
    auto *wait = new XProgressWait();
    wait->setWindowFlag(Qt::FramelessWindowHint);
    wait->setAttribute(Qt::WA_TranslucentBackground);
    wait->setWindowModality(Qt::ApplicationModal);
    wait->resize(300, 300);
    wait->show();

    qInfo("[STARTUP] constructing main window");
    auto window = std::make_unique<MainWindow>(nullptr, nullptr);
    window->setWindowTitle(QStringLiteral("Orvanta %1").arg(kVersion));
    // Logout, `kill`, Ctrl+C or a closed terminal leave through the same
    // exit as the window's close, without its questions.
    TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, window.get(),
                     &MainWindow::requestTermination);
    qInfo("[STARTUP] main window constructed, device discovery begin");
    window->initDevice(wait, nullptr);
    qInfo("[STARTUP] initDevice returned (visible=%d)", window->isVisible() ? 1 : 0);

    if (options.autoCompare) {
        MainWindow *w = window.get();
        QTimer::singleShot(1000, w, [w, options] {
            if (SpectrumEQEForm *eqe = w->eqeForm()) {
                // Connected to the page that runs it, whenever that page
                // was built: the comparison's end always ends the program.
                if (options.exitAfterCompare)
                    QObject::connect(eqe, &SpectrumEQEForm::eqePeakCompareAutoTestFinished, qApp,
                                     [](bool success, QString, QString, QString) {
                                         QCoreApplication::exit(success ? 0 : 2);
                                     });
                eqe->startEqePeakCompareAutoTest(options.fixedSettleMs);
            } else {
                qWarning("[EQE_AUTO_TEST] start_failed message=EQE app is not available");
                if (options.exitAfterCompare)
                    QCoreApplication::exit(2);
            }
        });
    }

    applyApplicationStyleSheet(app.get());

    // Closed during the start-up: the quit that closing asked for went to
    // the start-up's own wait and is gone, so the event loop would run on
    // without a window.
    int result = window->isShutdownDone() ? 0 : QApplication::exec();
    // An exit that did not close the window (the comparison's) switches
    // everything off here; one that could not confirm the instruments safe
    // ends with a code of its own unless it already failed.
    if (!window->isShutdownDone())
        window->finishShutdownSilently();
    if (window->exitLeftSafetyUnconfirmed()) {
        qCritical("[SHUTDOWN] exit code %d: the instruments could not all be confirmed safe", kExitUnconfirmedSafety);
        if (result == 0)
            result = kExitUnconfirmedSafety;
    }

    qInfo("************************系统关闭************************");
    stopFileLogging();
    window.reset();
    app.reset();
    return result;
}

#ifndef ORVANTA_STARTUP_NO_MAIN
int main(int argc, char *argv[])
{
    return orvantaMain(argc, argv);
}
#endif
