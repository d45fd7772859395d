#pragma once

#include <QWidget>

class QPlainTextEdit;
class SMUDeviceForm;

// The window the second source-meter panel is used in when the program is
// started with "--smu-panel": the panel (scrollable, it is taller than most
// screens) above a short list of its messages, which also go to the log
// file. Nothing else of the program runs beside it.
class SMUPanelWindow : public QWidget
{
    Q_OBJECT

public:
    explicit SMUPanelWindow(QWidget *parent = nullptr);

    SMUDeviceForm *panel() const { return m_panel; }

private:
    SMUDeviceForm *m_panel = nullptr;
    QPlainTextEdit *m_messages = nullptr;
};
