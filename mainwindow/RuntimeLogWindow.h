#pragma once

#include <QString>

class QDialog;
class QPlainTextEdit;
class QScreen;
class QToolButton;
class QWidget;

// The runtime log's widgets: the "日志" button of the top tool area and the
// non-modal window it opens, a read-only view that keeps the last 5000
// lines, with "复制全部", "清空" and "关闭". The widgets are children of the
// main window. GUI thread only.
class RuntimeLogWindow
{
public:
    explicit RuntimeLogWindow(QWidget *mainWindow);

    QToolButton *button() const { return m_button; }
    QDialog *window() const { return m_window; }
    QPlainTextEdit *view() const { return m_view; }

    // Sizes the window for the screen (none: as it is), shows, raises and
    // activates it.
    void show(QScreen *screen);
    // One line "[time] [WORD] [source] text".
    void append(int level, const QString &source, const QString &text);

private:
    QToolButton *m_button = nullptr;
    QDialog *m_window = nullptr;
    QPlainTextEdit *m_view = nullptr;
};
