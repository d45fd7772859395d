#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QDialog;
class QLabel;
class QPushButton;
class QTimer;
class QWidget;

// Where a toast goes: with topRight, 16 px in from the window's right edge
// and 12 px below its top; otherwise centred on the window (integer
// halves). windowGlobal is the window's rectangle in screen coordinates.
QPoint toastTopLeft(const QRect &windowGlobal, const QSize &toastSize, bool topRight);

// The main window's short operator notice: one small non-modal dialog,
// built on first use and reused for every notice; a new notice replaces the
// one on screen and restarts its time-out; "确 定" hides it at once.
// GUI thread only.
class ToastNotice : public QObject
{
    Q_OBJECT
public:
    // The toast belongs to window (its parent and its placement reference).
    explicit ToastNotice(QWidget *window);

    void show(const QString &title, const QString &text, int timeoutMs, bool topRight);
    // Puts the toast where it belongs relative to the window; nothing before
    // the first notice.
    void place();

    // Null until the first notice.
    QDialog *dialog() const { return m_dialog; }
    QLabel *textLabel() const { return m_text; }
    QPushButton *okButton() const { return m_button; }
    QTimer *timer() const { return m_timer; }
    bool isTopRight() const { return m_topRight; }

private:
    void build();

    QWidget *m_window = nullptr;
    QDialog *m_dialog = nullptr;
    QLabel *m_text = nullptr;
    QPushButton *m_button = nullptr;
    QTimer *m_timer = nullptr;
    bool m_topRight = false;
};
