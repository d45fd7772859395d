#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A simulator process of sim/ (the line transport with a personality):
// starts it beside the test executable, waits until it has published its
// pseudo-terminal and TCP port, sends control lines (faults, closing the
// link, unasked lines), reads the log of what it received, and stops it.
// Nothing outlives the helper: the destructor stops the process, and the
// simulator also ends when its control input closes (this process ended).
//
//     SimProcess sim;
//     QVERIFY2(sim.start(), qPrintable(sim.errorString()));
//     ScopedEnv map("ORVANTA_SERIAL_MAP", "COM7=" + sim.ptyLink());
//     ... ComPort on "COM7", UsbPort on sim.socketResource() ...
//     QCOMPARE(sim.received(), QStringList{"*IDN?"});
class SimProcess
{
public:
    struct Options {
        QString program = QStringLiteral("orv_linesim");  // file name beside the test, or a path
                                                          // (orv_relaysim: the Modbus relay box)
        bool pty = true;
        bool tcp = true;
        QStringList faults;       // rules given at start (see sim/README.md)
        QStringList settings;     // "key=value" for the personality
        QStringList extraArgs;    // e.g. "--rx-term", "cr"
    };

    struct LogEntry {
        double time = 0;          // CLOCK_MONOTONIC seconds
        QString link;             // "pty", "tcp1", ..., "control"
        char direction = '*';     // '<' received line, '>' sent bytes, '*' event
        QByteArray text;          // escapes decoded
    };

    SimProcess();
    explicit SimProcess(const Options &options);
    ~SimProcess();
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    // Starts and waits for the ready line; false with errorString() set.
    bool start(int timeoutMs = 10000);
    QString errorString() const { return m_error; }
    bool isRunning() const;
    qint64 pid() const { return m_pid; }

    QString ptyPath() const { return m_ptyPath; }   // the current /dev/pts/N
    QString ptyLink() const { return m_ptyLink; }   // a stable link to it (survives "reopen")
    quint16 tcpPort() const { return m_tcpPort; }
    QString socketResource() const;                  // "TCPIP0::127.0.0.1::<port>::SOCKET"
    QString logPath() const { return m_logPath; }

    // One control line and its reply ("OK ..." or "ERR ..."; empty when none came).
    QString control(const QString &line, int timeoutMs = 5000);
    bool addFault(const QString &rule) { return control(QStringLiteral("fault ") + rule).startsWith(QLatin1String("OK")); }
    bool clearFaults() { return control(QStringLiteral("clear")).startsWith(QLatin1String("OK")); }
    // Closes the served links now (the peer vanishes): "pty", "tcp" or all.
    bool closeLinks(const QString &which = {});
    // Makes a new pseudo-terminal after a close (the link follows it).
    bool reopenPty();
    // Sends bytes on every open link at once ("\r", "\n", "\xNN" escapes).
    bool sendUnasked(const QString &escapedBytes);

    QList<LogEntry> log() const;
    // The lines received, on one link or on all.
    QStringList received(const QString &link = {}) const;
    // Waits (polling the log) until `count` lines have been received.
    bool waitForReceived(int count, int timeoutMs = 5000) const;
    // Waits until the simulator has read, handled and logged every byte this
    // process wrote to it before the call, on every link; then received()
    // holds all of them. A write counts once it has returned: a command a
    // thread of the program wrote without waiting for an answer, or the
    // last lines before it closed the port. False when that state did not
    // come within `timeoutMs`.
    bool drain(int timeoutMs = 30000);
    // The texts of the events ('*' entries) that begin with `prefix`, in order.
    QStringList events(const QString &prefix) const;

    // SIGTERM, then SIGKILL after `timeoutMs`; true when the process is gone.
    bool stop(int timeoutMs = 5000);

private:
    QString readLine(int timeoutMs);

    Options m_options;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_stdout;
    QString m_error;
    QString m_ptyPath;
    QString m_ptyLink;
    quint16 m_tcpPort = 0;
    QString m_logPath;
    qint64 m_pid = 0;
};

// Sets an environment variable for a scope and puts the old value back.
class ScopedEnv
{
public:
    ScopedEnv(const char *name, const QString &value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    QByteArray m_name;
    QByteArray m_old;
    bool m_had = false;
};
