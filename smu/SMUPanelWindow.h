#pragma once

#include <QWidget>

class QPlainTextEdit;
class SMUDeviceForm;

// The window the second source-meter panel is used in when the program is
// started with "--smu-panel": the panel (scrollable, it is taller than most
// screens) above a short list of its messages, which also go to the log
// file. Nothing else of the program runs beside it. Closing the window, or
// a termination signal, closes an open connection first: output off, read
// back, link closed.
class SMUPanelWindow : public QWidget
{
    Q_OBJECT

public:
    explicit SMUPanelWindow(QWidget *parent = nullptr);

    SMUDeviceForm *panel() const { return m_panel; }
    // The window's size on a screen with this available area: 340 x 820,
    // lower where the screen has less room (the panel scrolls); 340 x 820
    // without a screen.
    static QSize sizeOnScreen(const QRect &available);
    // The window's close found a connection and could not confirm its
    // output off (the program's exit code then says so).
    bool exitLeftOutputUnconfirmed() const { return m_outputUnconfirmed; }

public slots:
    // SIGTERM, SIGINT or SIGHUP: the same exit as closing the window,
    // without waiting for anyone.
    void requestTermination(int signalNumber);

protected:
    // Closing the window switches the output off and reads it back before
    // the program ends (the settings are saved as the panel goes).
    void closeEvent(QCloseEvent *event) override;

private:
    SMUDeviceForm *m_panel = nullptr;
    QPlainTextEdit *m_messages = nullptr;
    bool m_outputUnconfirmed = false;
};
