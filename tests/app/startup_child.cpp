// The program's own start-up (app/main.cpp, built in with its main() left
// out) with two test aids: every message box is answered at once (its
// default, the exit question with "确 定") and reported on standard error as
// "MODAL <kind> <title>|<text>"; the first
// showing of the main window is reported as "SHOWN", and with
// ORVANTA_TEST_CLOSE_AFTER_SHOWN=<ms> the window is closed that long after,
// once the main event loop runs on its own; with
// ORVANTA_TEST_CLOSE_DURING_STARTUP=<ms> the main window is closed that long
// after the application starts, inside whatever wait of the start-up runs.
// Each box's report is followed by "MODAL_TIME <s>", the CLOCK_MONOTONIC time
// it was asked for (the simulators log in the same clock).
// With ORVANTA_TEST_START_RUN=lifetest or sweep, once the window is shown
// and the source meter connected, a life test (the page's own settings) or
// a sweep of the source-meter panel (0 to 2 V in 0.1 V steps, 300 ms
// settle) is started as the operator would, reported as "STARTED <kind>".
// With ORVANTA_TEST_RUNTIME_LOG=<file> the runtime log's text is written to
// that file when the event loop ends. With ORVANTA_TEST_NO_FILE_LOCKS=1 its
// file system cannot lock (tests/support/NoFileLocks.cpp).
#include "lifetest/LEDLifeTestForm.h"
#include "lifetest/LifeTestRun.h"
#include "mainwindow/MainWindow.h"
#include "sourcemeter/SourceMeterForm.h"
#include "sourcemeter/SourceMeterSweepRunner.h"
#include "tests/sourcemeter/PanelProbe.h"
#include "widgets/ModalUi.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QPlainTextEdit>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <cstdio>
#include <ctime>

int orvantaMain(int argc, char *argv[]);

namespace {

QByteArray oneLine(const QString &text)
{
    QString t = text;
    t.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return t.toUtf8();
}

class ReportingModal : public ModalUi::Handler
{
public:
    ModalUi::Response handle(const ModalUi::Request &request) override
    {
        timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        std::fprintf(stderr, "MODAL %d %s|%s\nMODAL_TIME %.6f\n", int(request.kind), oneLine(request.title).constData(),
                     oneLine(request.text).constData(), double(now.tv_sec) + double(now.tv_nsec) / 1e9);
        std::fflush(stderr);
        ModalUi::Response response;
        response.button = request.defaultButton != QMessageBox::NoButton ? request.defaultButton : QMessageBox::Ok;
        response.index = request.defaultIndex;
        // The exit question is confirmed, so that a close ends the program.
        if (request.text == QStringLiteral("确认退出吗？"))
            response.index = 0;
        return response;
    }
};

class CloseAfterShown : public QObject
{
public:
    explicit CloseAfterShown(int delayMs)
        : QObject(nullptr)
        , m_delayMs(delayMs)
    {
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && !m_armed && watched->objectName() == QLatin1String("MainWindow")) {
            auto *window = qobject_cast<QWidget *>(watched);
            if (window && window->isWindow()) {
                m_armed = true;
                std::fprintf(stderr, "SHOWN\n");
                std::fflush(stderr);
                if (m_delayMs >= 0)
                    QTimer::singleShot(m_delayMs, window, [window] { closeWhenLoopIsOwn(window); });
            }
        }
        return false;
    }

private:
    // Closing from inside a nested wait of the start-up would end the
    // program before its event loop started; wait for the main loop alone.
    static void closeWhenLoopIsOwn(QWidget *window)
    {
        if (QThread::currentThread()->loopLevel() == 1) {
            window->close();
            return;
        }
        QTimer::singleShot(20, window, [window] { closeWhenLoopIsOwn(window); });
    }

    int m_delayMs = 0;
    bool m_armed = false;
};

// Closes the main window once it exists and `ms` have passed, whatever
// event loop runs then.
void closeDuringStartup(int ms)
{
    QTimer::singleShot(ms, qApp, [] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == QLatin1String("MainWindow")) {
                std::fprintf(stderr, "CLOSING visible=%d level=%d\n", widget->isVisible() ? 1 : 0,
                             QThread::currentThread()->loopLevel());
                std::fflush(stderr);
                widget->close();
                return;
            }
        }
        closeDuringStartup(20);
    });
}

MainWindow *mainWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *w = qobject_cast<MainWindow *>(widget))
            return w;
    }
    return nullptr;
}

void report(const char *line)
{
    std::fprintf(stderr, "%s\n", line);
    std::fflush(stderr);
}

// Starts the run `kind` once the window is shown on its own loop and the
// source meter is connected.
void startRunWhenReady(const QString &kind)
{
    MainWindow *w = mainWindow();
    SourceMeterForm *panel = w && w->isVisible() ? w->sourceMeterForm() : nullptr;
    if (!panel || !panel->isSourceMeterConnected() || QThread::currentThread()->loopLevel() != 1) {
        QTimer::singleShot(100, qApp, [kind] { startRunWhenReady(kind); });
        return;
    }
    if (kind == QLatin1String("lifetest")) {
        w->showLedLifeTestPage();
        auto *page = w->findChild<LEDLifeTestForm *>();
        auto *start = page ? page->findChild<QToolButton *>(QStringLiteral("toolButtonStartTest")) : nullptr;
        if (!start) {
            report("START_FAILED lifetest");
            return;
        }
        start->click();
        report(page->isLifeTestRunning() ? "STARTED lifetest" : "START_FAILED lifetest");
    } else if (kind == QLatin1String("sweep")) {
        SourceMeterFormProbe p(*panel);
        p.start()->setValue(0);
        p.stop()->setValue(2);
        p.step()->setValue(0.1);
        p.settle()->setValue(300);
        p.startSweep();
        report(p.runner()->isRunning() ? "STARTED sweep" : "START_FAILED sweep");
    }
}

void armRuntimeLogDump(const QString &path)
{
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [path] {
        MainWindow *w = mainWindow();
        QFile f(path);
        if (w && f.open(QIODevice::WriteOnly))
            f.write(w->runtimeLogView()->toPlainText().toUtf8());
    });
}

void armCloseAfterShown()
{
    const QString run = qEnvironmentVariable("ORVANTA_TEST_START_RUN");
    if (!run.isEmpty())
        QTimer::singleShot(0, qApp, [run] { startRunWhenReady(run); });
    const QString runtimeLogPath = qEnvironmentVariable("ORVANTA_TEST_RUNTIME_LOG");
    if (!runtimeLogPath.isEmpty())
        armRuntimeLogDump(runtimeLogPath);

    bool closeEarly = false;
    const int early = qEnvironmentVariableIntValue("ORVANTA_TEST_CLOSE_DURING_STARTUP", &closeEarly);
    if (closeEarly)
        closeDuringStartup(early);

    bool ok = false;
    int delay = qEnvironmentVariableIntValue("ORVANTA_TEST_CLOSE_AFTER_SHOWN", &ok);
    if (!ok)
        delay = -1;   // report the window, leave it open
    static CloseAfterShown filter(delay);
    qApp->installEventFilter(&filter);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(armCloseAfterShown)

int main(int argc, char *argv[])
{
    static ReportingModal modal;
    ModalUi::setHandler(&modal);
    return orvantaMain(argc, argv);
}
