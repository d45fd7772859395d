#pragma once

#include <QDateTime>
#include <QRect>
#include <QSize>
#include <QString>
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
