/*
 * Shows one reusable, non-modal notice dialog over a window. The first show() builds the dialog,
 * its label, its button and a single-shot timer; later calls only swap in the new title and text.
 * Each show() sizes the dialog to its text, places it with toastTopLeft relative to the window's
 * on-screen rectangle, and restarts the time-out. The timer and the button both hide the dialog,
 * and the button also stops the timer. place() reads m_topRight, so a later call keeps the last
 * notice's placement.
 */
#include "mainwindow/ToastNotice.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

// Example: window at (100, 50), 1000 x 800, toast 400 x 150: top-right gives (100+1000-400-16,
// 50+12) = (684, 62); centred gives (100+500-200, 50+400-75) = (400, 375).
QPoint toastTopLeft(const QRect &windowGlobal, const QSize &toastSize, bool topRight)
{
    if (topRight)
        return {windowGlobal.x() + windowGlobal.width() - toastSize.width() - 16, windowGlobal.y() + 12};
    return {windowGlobal.x() + windowGlobal.width() / 2 - toastSize.width() / 2,
            windowGlobal.y() + windowGlobal.height() / 2 - toastSize.height() / 2};
}

ToastNotice::ToastNotice(QWidget *window)
    : QObject(window)
    , m_window(window)
{
}

void ToastNotice::build()
{
    m_dialog = new QDialog(m_window);
    m_dialog->setObjectName(QStringLiteral("mainToastDialog"));
    m_dialog->setWindowFlags(m_dialog->windowFlags() & ~Qt::WindowContextHelpButtonHint);
    m_dialog->setModal(false);
    // A notice never keeps the program running: closing the main window
    // while one is up must still end the program.
    m_dialog->setAttribute(Qt::WA_QuitOnClose, false);
    m_dialog->setMinimumWidth(380);
    m_dialog->setMaximumWidth(480);
    auto *layout = new QVBoxLayout(m_dialog);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(12);
    m_text = new QLabel(m_dialog);
    m_text->setObjectName(QStringLiteral("mainToastText"));
    m_text->setWordWrap(true);
    m_text->setMinimumWidth(340);
    layout->addWidget(m_text, 1);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch();
    m_button = new QPushButton(QStringLiteral("确 定"), m_dialog);
    m_button->setObjectName(QStringLiteral("mainToastOk"));
    m_button->setFixedSize(84, 30);
    m_button->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_button);
    layout->addLayout(row);
    // The timer's parent is the window, not the dialog; both die with the window.
    m_timer = new QTimer(m_window);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, m_dialog, &QDialog::hide);
    // Stopping the timer here keeps a pending time-out from firing later against a dialog that is
    // already hidden.
    connect(m_button, &QPushButton::clicked, m_dialog, [this] {
        m_timer->stop();
        m_dialog->hide();
    });
}

void ToastNotice::show(const QString &title, const QString &text, int timeoutMs, bool topRight)
{
    if (!m_dialog)
        build();
    m_timer->stop();
    m_dialog->setWindowTitle(title);
    m_text->setText(text);
    m_topRight = topRight;
    // Sizes the dialog to the new text before the first placement, because place() uses the
    // dialog's current size.
    m_dialog->adjustSize();
    place();
    m_dialog->show();
    place();   // its size is final once shown
    m_dialog->raise();
    m_dialog->activateWindow();
    m_timer->start(timeoutMs);
}

void ToastNotice::place()
{
    // Before the first show() there is no dialog to move.
    if (!m_dialog)
        return;
    // The window's rectangle in screen coordinates: its top-left corner mapped to global, with the
    // window's own size.
    const QRect windowGlobal(m_window->mapToGlobal(QPoint(0, 0)), m_window->size());
    m_dialog->move(toastTopLeft(windowGlobal, m_dialog->size(), m_topRight));
}
