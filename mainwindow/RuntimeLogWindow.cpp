/*
 * Builds the runtime log's tool button and its non-modal dialog, then shows that dialog and
 * appends time-stamped lines to its view. The constructor does not connect the button; the caller
 * places it and wires it to show. Lines are formatted with RuntimeLog::formatWindowLine and the
 * current local time, and the view drops its oldest lines beyond its block limit.
 */
#include "mainwindow/RuntimeLogWindow.h"

#include "mainwindow/RuntimeLog.h"

#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTime>
#include <QToolButton>
#include <QVBoxLayout>

RuntimeLogWindow::RuntimeLogWindow(QWidget *mainWindow)
{
    // All widgets are parented to the main window or the dialog, and the class has no destructor,
    // so Qt deletes them along with the main window.
    m_button = new QToolButton(mainWindow);
    m_button->setObjectName(QStringLiteral("MainRuntimeLogBtn"));
    m_button->setText(QStringLiteral("日志"));
    m_button->setToolTip(QStringLiteral("打开指令与速度检测日志"));
    m_button->setAutoRaise(true);
    m_button->setIcon(mainWindow->style()->standardIcon(QStyle::SP_MessageBoxInformation));
    m_button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_button->setMinimumWidth(72);
    m_button->setFixedHeight(34);

    // Qt::Window makes the dialog a top-level window with its own frame even though it has a
    // parent.
    m_window = new QDialog(mainWindow, Qt::Window);
    m_window->setObjectName(QStringLiteral("MainRuntimeLogWindow"));
    m_window->setWindowTitle(QStringLiteral("日志 - 指令与速度检测"));
    m_window->setModal(false);
    // These are the upper bounds of windowSize, and they stay in effect when show is called
    // without a screen.
    m_window->resize(980, 620);

    auto *layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);
    m_view = new QPlainTextEdit(m_window);
    m_view->setObjectName(QStringLiteral("MainRuntimeLogView"));
    m_view->setReadOnly(true);
    m_view->setLineWrapMode(QPlainTextEdit::NoWrap);
    // With wrapping off, each appendPlainText adds one block, so the 5001st line pushes out the
    // oldest.
    m_view->setMaximumBlockCount(5000);
    m_view->setPlaceholderText(QStringLiteral("设备指令、源表日志和 EQE 步进速度检测会显示在这里。"));
    layout->addWidget(m_view);

    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *copyAll = new QPushButton(QStringLiteral("复制全部"), m_window);
    auto *clear = new QPushButton(QStringLiteral("清空"), m_window);
    auto *close = new QPushButton(QStringLiteral("关闭"), m_window);
    row->addWidget(copyAll);
    row->addWidget(clear);
    row->addWidget(close);
    layout->addLayout(row);
    // The lambda captures the view, not this, and uses the view as its context, so the connection
    // ends when the view is destroyed.
    QPlainTextEdit *view = m_view;
    QObject::connect(copyAll, &QPushButton::clicked, view,
                     [view] { QGuiApplication::clipboard()->setText(view->toPlainText()); });
    QObject::connect(clear, &QPushButton::clicked, view, &QPlainTextEdit::clear);
    // Close only hides the dialog, so its lines remain until "清空" or the block limit removes them.
    QObject::connect(close, &QPushButton::clicked, m_window, &QDialog::hide);
}

void RuntimeLogWindow::show(QScreen *screen)
{
    // The size is reset on every show that has a screen, which replaces any size the operator
    // dragged.
    if (screen)
        m_window->resize(RuntimeLog::windowSize(screen->availableGeometry()));
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void RuntimeLogWindow::append(int level, const QString &source, const QString &text)
{
    m_view->appendPlainText(RuntimeLog::formatWindowLine(level, source, text, QTime::currentTime()));
}
