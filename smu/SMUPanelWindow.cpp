/*
 * Builds the standalone window: the panel in a scroll area above a read-only message list, sized
 * to the primary screen. The panel's log messages go both to qWarning and to the list. Closing the
 * window, and a termination request, go through the panel's closeInstrument.
 */
#include "smu/SMUPanelWindow.h"

#include "smu/SMUDeviceForm.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtDebug>

#include <algorithm>
#include <cmath>

SMUPanelWindow::SMUPanelWindow(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SMUPanelWindow"));
    setWindowTitle(QStringLiteral("源表"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);

    // This has no parent here; setWidget gives the scroll area ownership, so the panel goes with
    // the window.
    m_panel = new SMUDeviceForm;
    auto *scroll = new QScrollArea(this);
    scroll->setWidget(m_panel);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(scroll, 1);

    m_messages = new QPlainTextEdit(this);
    m_messages->setObjectName(QStringLiteral("plainTextEditSMUMessages"));
    m_messages->setReadOnly(true);
    // Past 200 lines the oldest are dropped.
    m_messages->setMaximumBlockCount(200);
    m_messages->setFixedHeight(90);
    layout->addWidget(m_messages);

    connect(m_panel, &SMUDeviceForm::logMessage, this,
            [this](SpectrumCommon::LOG_LEVEL, const QString &source, const QString &text) {
                qWarning("[SMU] %s: %s", qPrintable(source), qPrintable(text));
                m_messages->appendPlainText(QStringLiteral("%1 %2")
                                                .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")), text));
            });
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Without a primary screen an empty rect is passed, which gives the default 340 x 820.
    resize(sizeOnScreen(screen ? screen->availableGeometry() : QRect()));
}

QSize SMUPanelWindow::sizeOnScreen(const QRect &available)
{
    constexpr int kWidth = 340;
    constexpr int kHeight = 820;
    if (available.isEmpty())
        return {kWidth, kHeight};
    // Room for the title bar and the screen's edge, as the main window keeps.
    const int height = std::min(kHeight, static_cast<int>(std::lround(available.height() * 0.90)));
    return {std::min(kWidth, available.width() - 24), std::max(height, 240)};
}

void SMUPanelWindow::requestTermination(int signalNumber)
{
    qWarning("[SHUTDOWN] termination requested (signal %d): switching the source meter off and exiting", signalNumber);
    // close() runs closeEvent, so a signal takes the same output-off path as the window's close.
    close();
}

void SMUPanelWindow::closeEvent(QCloseEvent *event)
{
    // A close already under way (a model change, the close button) ends
    // with the output off itself; the window goes when it is done.
    if (!m_panel->closeInstrument()) {
        // closeInstrument returns false only when the instrument did not confirm the output off;
        // this flag is what exitLeftOutputUnconfirmed reports.
        m_outputUnconfirmed = true;
        qWarning("[SHUTDOWN] source meter output not confirmed off at exit");
    }
    QWidget::closeEvent(event);
}
