#pragma once

#include <QObject>

class QSocketNotifier;

// The Linux form of the session's end-of-session message: SIGTERM (logout,
// `kill`), SIGINT (Ctrl+C) and SIGHUP (the terminal closed) no longer end
// the process at once but arrive in the GUI thread as
// terminationRequested, so the program leaves through its normal exit
// sequence. The handler only writes the signal's number to a socket pair;
// a socket notifier reads it in the event loop. One instance per process.
class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    // Restores the signals' previous handling.
    ~TerminationSignals() override;

    // The handlers are installed (false: the socket pair could not be made,
    // or another instance is installed).
    bool isInstalled() const { return m_installed; }

signals:
    void terminationRequested(int signalNumber);

private:
    void onReadable();

    QSocketNotifier *m_notifier = nullptr;
    bool m_installed = false;
};
