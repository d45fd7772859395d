#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

// The program's one owner of crash dumps: a lazily created singleton that
// start-up gives the crash folder. Once armed, a crash (a fatal signal
// outside a guarded driver call, or an unhandled C++ exception) writes
// "<id>.dmp" into that folder; see CrashDumpWriter.h for the dump itself.
class BreakpadHandler : public QObject
{
    Q_OBJECT
public:
    static BreakpadHandler *instance();
    ~BreakpadHandler() override;

    // Arms the dump writer in `path` (a relative path lies under the crash
    // folder of the user data). A folder that cannot be created leaves the
    // handler unarmed. Also logs, once, the crash reports a previous run
    // left behind (see minidumpCallback).
    void setDumpPath(const QString &path);
    QString dumpPath() const;
    // Names of the folder's entries matching "*.dmp", case-insensitive order.
    QStringList dumpFileList() const;
    bool hasDumps() const;
    // The file the next crash writes; empty before a successful setDumpPath.
    QString nextDumpFilePath() const;

    // Runs on the crashing thread inside the signal handler, after the dump
    // was attempted. It must not log through Qt's message handler (the crash
    // may have happened inside a log write, holding the logger's locks), so
    // it writes the report line "Succeed to write minidump, dump path: ..."
    // (or "Failed ...") with write(2) to standard error and appends it to
    // the pending-report file of the dump folder, which the next start logs.
    // Then it emits onCrash with texts prepared at arming.
    static bool minidumpCallback(const char *dumpDir, const char *dumpId, void *context, bool succeeded);

    // The file in the dump folder that collects crash report lines until the
    // next start logs them.
    static QString pendingReportFileName();

signals:
    // Emitted on the crashing thread, inside the signal handler: a receiver
    // must be a direct connection doing async-signal-safe work only.
    void onCrash(bool is_success, QString dump_dir, QString dump_file_name);

private:
    BreakpadHandler();
    void logPendingReports();

    struct Private;
    std::unique_ptr<Private> d;
};
