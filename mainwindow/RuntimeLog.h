#pragma once

#include <QDateTime>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTime>

// The runtime log's pieces that need no window: level words, line formats,
// the routing tests on a message's source, and the per-source log files of
// the source meter.
namespace RuntimeLog {

// 1 "WARN", 3 "FATAL", every other level (0 and 2 included) "INFO".
QString levelWord(int level);

// "[HH:mm:ss.zzz] [WORD] [source] text", one line of the log window.
QString formatWindowLine(int level, const QString &source, const QString &text, const QTime &time);

// "[yyyy-MM-dd hh:mm:ss.zzz] [WORD] [name] text", one line of a per-source
// file (without its line break).
QString formatFileLine(int level, const QString &name, const QString &text, const QDateTime &time);

// The source is a source meter when its trimmed, upper-cased text contains
// "SMU", "2614" or "2450"; the probe station when it contains "探针台" or
// "PROBE".
bool isSourceMeterSource(const QString &source);
bool isProbeStationSource(const QString &source);
// Whether a message raises a warning box: any level but 0, unless it comes
// from a source meter or the probe station.
bool raisesWarningBox(int level, const QString &source);

// What becomes of a warning box a message asks for.
enum class WarningBoxRoute {
    Show,         // now
    Hold,         // a run drives the source meter: the box would wait for the
                  // operator inside that run, with its output on; shown once
                  // the run has let go
    Unattended,   // nobody at the screen (termination, a run that ends the
                  // program): only the log file and the runtime log
    Startup,      // the window is not shown yet: the log file only
};
// `sourceMeterRun`: the run that holds the source meter now, empty when none.
// While one does, a warning is held when it comes from that run's page, or
// arrives inside a wait (a box there would sit on the stack of the run that
// waits); a warning of another page at the top of the event loop (an
// operator's refused click) is shown, since the run goes on under a box.
WarningBoxRoute warningBoxRoute(bool unattended, bool windowVisible, const QString &sourceMeterRun,
                                bool fromThatRun, bool insideAWait);

// The warnings of one hold, told later in one box: "[source]\ntext" per
// warning, a blank line between two; a warning repeated during the hold is
// told once, with "（共 n 次）" behind it.
class HeldWarnings
{
public:
    void add(const QString &source, const QString &text);
    bool isEmpty() const { return m_items.isEmpty(); }
    int size() const { return int(m_items.size()); }
    // The box text; the hold is empty afterwards.
    QString take();
    // Each warning once as "[source] text", in order; the hold is empty
    // afterwards.
    QStringList takeLines();

private:
    struct Item {
        QString source;
        QString text;
        int count = 1;
    };
    QList<Item> m_items;
};

// Size of the log window on a screen with this available area.
QSize windowSize(const QRect &available);

// The name part of a source taken as a file name: the part behind the last
// '/' or '\'.
QString sourceNamePart(const QString &source);

// "yyMMdd-hhmmss-<name>.log".
QString sourceLogFileName(const QString &name, const QDateTime &firstMessageTime);

// Writes one line to the per-source file of a source beginning with "smu-"
// (case-sensitive) in `logsDir`; other sources are ignored. The file of a
// name part is chosen at its first message in this process and kept for
// the rest of the run. A new file starts with a UTF-8 byte-order mark; lines
// end in CR LF. Returns whether the line was written (a file that cannot be
// opened drops the line silently).
bool writeSourceLogFileIn(const QString &logsDir, const QString &source, int level, const QString &text,
                          const QDateTime &now);

// The file the process chose for a name part, empty when none yet.
QString chosenSourceLogFileName(const QString &namePart);

} // namespace RuntimeLog

// The same in the data root's logs folder at the current time.
void writeSourceLogFile(const QString &source, int level, const QString &text);
