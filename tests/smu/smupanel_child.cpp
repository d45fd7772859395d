// The program's own start-up (app/main.cpp, built in with its main() left
// out), started with "--smu-panel" by the tests, with one test aid: once the
// panel's window shows and the main event loop runs on its own, the panel
// opens its serial link (model and port come from the settings file),
// switches the output on with the level in SMU_CHILD_VOLTAGE (volts), and
// reports "OUTPUT ON" or "OUTPUT FAILED <why>" on standard error; with
// SMU_CHILD_SCREENSHOT=<file.png> the window is saved as a picture then.
// Message boxes answer themselves and are reported as "MODAL <title>|<text>".
// With SMU_CHILD_WHEEL set nothing is switched on: the window is made
// shorter than the panel, the wheel turned once over the unfocused model
// box as the window system would, "WHEEL <model before>|<model after>|
// <scroll before>|<scroll after>|<model focused 0/1>" reported, and the
// window closed.

#include "smu/SMUDeviceForm.h"
#include "smu/SourceMaster.h"
#include "tests/support/WheelEvents.h"
#include "widgets/ModalUi.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <functional>

int orvantaMain(int argc, char *argv[]);

namespace {

void report(const QByteArray &line)
{
    std::fprintf(stderr, "%s\n", line.constData());
    std::fflush(stderr);
}

// The outcome of the switch-on, and the window as the operator sees it.
void reportOutcome(SMUDeviceForm *panel, const QByteArray &line)
{
    if (const QString file = qEnvironmentVariable("SMU_CHILD_SCREENSHOT"); !file.isEmpty())
        panel->window()->grab().save(file);
    report(line);
}

class AnsweringModal : public ModalUi::Handler
{
public:
    ModalUi::Response handle(const ModalUi::Request &request) override
    {
        report("MODAL " + request.title.toUtf8() + "|" + request.text.toUtf8());
        ModalUi::Response response;
        response.button = request.defaultButton != QMessageBox::NoButton ? request.defaultButton : QMessageBox::Ok;
        response.index = request.defaultIndex;
        return response;
    }
};

// Polls until `done` holds (events flowing), then runs `next`; reports a
// failure after 20 s.
void when(SMUDeviceForm *panel, std::function<bool()> done, std::function<void()> next, const char *what,
          int waitedMs = 0)
{
    if (done()) {
        next();
        return;
    }
    if (waitedMs > 20000) {
        reportOutcome(panel, QByteArray("OUTPUT FAILED ") + what);
        return;
    }
    QTimer::singleShot(20, panel, [=] { when(panel, done, next, what, waitedMs + 20); });
}

void switchOn(SMUDeviceForm *panel)
{
    auto idle = [panel] { return panel->commandThread() && panel->commandThread()->isIdle(); };
    QMetaObject::invokeMethod(panel, "on_toolButtonSerialOpen_clicked");
    if (!panel->isConnected()) {
        reportOutcome(panel, "OUTPUT FAILED connect");
        return;
    }
    when(panel, idle, [panel, idle] {
        auto *status = panel->findChild<QWidget *>(QStringLiteral("labelEnableStatus"));
        panel->findChild<QLineEdit *>(QStringLiteral("lineEditOutputVoltage"))
            ->setText(qEnvironmentVariable("SMU_CHILD_VOLTAGE", QStringLiteral("1")));
        QMetaObject::invokeMethod(panel, "on_toolButtonOutputEnable_clicked");
        // On as the instrument read it back.
        when(panel, [idle, status] { return idle() && status->property("status").toBool(); },
             [panel] { reportOutcome(panel, "OUTPUT ON"); }, "switch-on");
    }, "connect sequence");
}

void turnWheelOverModel(SMUDeviceForm *panel)
{
    QWidget *window = panel->window();
    window->resize(340, 420);
    QCoreApplication::processEvents();
    auto *scroll = window->findChild<QScrollArea *>();
    auto *model = panel->findChild<QComboBox *>(QStringLiteral("comboBoxSMUModel"));
    if (!scroll || !model) {
        report("WHEEL FAILED no scroll area or model box");
    } else {
        scroll->ensureWidgetVisible(model, 0, 0);
        QCoreApplication::processEvents();
        const QString before = model->currentText();
        const int scrolled = scroll->verticalScrollBar()->value();
        turnWheel(model, -1);
        report(QStringLiteral("WHEEL %1|%2|%3|%4|%5")
                   .arg(before, model->currentText())
                   .arg(scrolled)
                   .arg(scroll->verticalScrollBar()->value())
                   .arg(model->hasFocus() ? 1 : 0)
                   .toUtf8());
    }
    window->close();
}

class DriveWhenShown : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && !m_armed && watched->objectName() == QLatin1String("SMUPanelWindow")) {
            if (auto *panel = static_cast<QWidget *>(watched)->findChild<SMUDeviceForm *>()) {
                m_armed = true;
                driveWhenLoopIsOwn(panel);
            }
        }
        return false;
    }

private:
    static void driveWhenLoopIsOwn(SMUDeviceForm *panel)
    {
        if (QThread::currentThread()->loopLevel() == 1) {
            if (qEnvironmentVariableIsSet("SMU_CHILD_WHEEL"))
                turnWheelOverModel(panel);
            else
                switchOn(panel);
            return;
        }
        QTimer::singleShot(20, panel, [panel] { driveWhenLoopIsOwn(panel); });
    }

    bool m_armed = false;
};

void arm()
{
    static DriveWhenShown filter;
    qApp->installEventFilter(&filter);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(arm)

int main(int argc, char *argv[])
{
    static AnsweringModal modal;
    ModalUi::setHandler(&modal);
    return orvantaMain(argc, argv);
}
