#include "smu/SMUPanelWindow.h"

#include "smu/SMUDeviceForm.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtDebug>

SMUPanelWindow::SMUPanelWindow(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SMUPanelWindow"));
    setWindowTitle(QStringLiteral("源表"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);

    m_panel = new SMUDeviceForm;
    auto *scroll = new QScrollArea(this);
    scroll->setWidget(m_panel);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(scroll, 1);

    m_messages = new QPlainTextEdit(this);
    m_messages->setObjectName(QStringLiteral("plainTextEditSMUMessages"));
    m_messages->setReadOnly(true);
    m_messages->setMaximumBlockCount(200);
    m_messages->setFixedHeight(90);
    layout->addWidget(m_messages);

    connect(m_panel, &SMUDeviceForm::logMessage, this,
            [this](SpectrumCommon::LOG_LEVEL, const QString &source, const QString &text) {
                qWarning("[SMU] %s: %s", qPrintable(source), qPrintable(text));
                m_messages->appendPlainText(QStringLiteral("%1 %2")
                                                .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")), text));
            });
    resize(340, 820);
}

void SMUPanelWindow::requestTermination(int signalNumber)
{
    qWarning("[SHUTDOWN] termination requested (signal %d): switching the source meter off and exiting", signalNumber);
    close();
}

void SMUPanelWindow::closeEvent(QCloseEvent *event)
{
    // A close already under way (a model change, the close button) ends
    // with the output off itself; the window goes when it is done.
    if (!m_panel->closeInstrument()) {
        m_outputUnconfirmed = true;
        qWarning("[SHUTDOWN] source meter output not confirmed off at exit");
    }
    QWidget::closeEvent(event);
}
