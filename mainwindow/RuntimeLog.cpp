/*
 * Turns runtime-log messages into text lines and routing decisions, with no widgets involved, and
 * appends source-meter messages to per-source log files. A process-wide table, guarded by a mutex,
 * maps each source's name part to the file name fixed at its first message. writeSourceLogFileIn
 * fills that table and chosenSourceLogFileName only reads it, so the latter returns a name only
 * after a write for that name part. HeldWarnings collects warnings during a hold, merges exact
 * repeats, and empties itself when its text is taken.
 */
#include "mainwindow/RuntimeLog.h"

#include "app/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>

#include <algorithm>

namespace {

// Name part -> file name chosen at its first message; lives as long as the
// process and is only used from the GUI thread (the mutex keeps a stray
// caller from another thread safe all the same).
QHash<QString, QString> &sourceFileTable()
{
    // A function-local static, built on first use. Entries are never removed, so a name part keeps
    // one file for the life of the process.
    static QHash<QString, QString> table;
    return table;
}

// Every read and every insert of the table happens under this mutex, in both
// chosenSourceLogFileName and writeSourceLogFileIn.
QMutex &sourceFileMutex()
{
    static QMutex mutex;
    return mutex;
}

} // namespace

namespace RuntimeLog {

QString levelWord(int level)
{
    switch (level) {
    case 1:
        return QStringLiteral("WARN");
    case 3:
        return QStringLiteral("FATAL");
    default:
        return QStringLiteral("INFO");
    }
}

// The window line carries only the time of day. The multi-argument arg() fills all markers in one
// pass, so a "%1" inside source or text stays as typed.
QString formatWindowLine(int level, const QString &source, const QString &text, const QTime &time)
{
    return QStringLiteral("[%1] [%2] [%3] %4")
        .arg(time.toString(QStringLiteral("HH:mm:ss.zzz")), levelWord(level), source, text);
}

QString formatFileLine(int level, const QString &name, const QString &text, const QDateTime &time)
{
    return QStringLiteral("[%1] [%2] [%3] %4")
        .arg(time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")), levelWord(level), name, text);
}

// Matching is by substring, not equality: " smu-a " becomes "SMU-A" and matches, as does any text
// holding 2614 or 2450.
bool isSourceMeterSource(const QString &source)
{
    const QString t = source.trimmed().toUpper();
    return t.contains(QLatin1String("SMU")) || t.contains(QLatin1String("2614"))
        || t.contains(QLatin1String("2450"));
}

// Upper-casing leaves the Chinese word unchanged and turns "probe-1" into "PROBE-1", which
// matches.
bool isProbeStationSource(const QString &source)
{
    const QString t = source.trimmed().toUpper();
    return t.contains(QStringLiteral("探针台")) || t.contains(QLatin1String("PROBE"));
}

// Only level 0 is exempt. Level 2 still logs with the word INFO but raises a box, unless it comes
// from a source meter or the probe station.
bool raisesWarningBox(int level, const QString &source)
{
    return level != 0 && !isSourceMeterSource(source) && !isProbeStationSource(source);
}

// The tests run in order, so a termination while the window is hidden yields Unattended, not
// Startup. For example, with the window visible, run "EQE", and neither flag set, the result is
// Show.
WarningBoxRoute warningBoxRoute(bool unattended, bool windowVisible, const QString &sourceMeterRun,
                                bool fromThatRun, bool insideAWait)
{
    if (unattended)
        return WarningBoxRoute::Unattended;
    if (!windowVisible)
        return WarningBoxRoute::Startup;
    if (!sourceMeterRun.isEmpty() && (fromThatRun || insideAWait))
        return WarningBoxRoute::Hold;
    return WarningBoxRoute::Show;
}

// Repeats are found by a linear scan on exact source and text. add(A,x), add(B,y), add(A,x) leaves
// two items in first-seen order, with A counted twice.
void HeldWarnings::add(const QString &source, const QString &text)
{
    for (Item &item : m_items) {
        if (item.source == source && item.text == text) {
            ++item.count;
            return;
        }
    }
    m_items.append({source, text, 1});
}

// Continuing that example, the result is "[A]\nx（共 2 次）\n\n[B]\ny". An empty hold returns an empty
// string.
QString HeldWarnings::take()
{
    QStringList parts;
    for (const Item &item : std::as_const(m_items)) {
        QString part = QStringLiteral("[%1]\n%2").arg(item.source, item.text);
        if (item.count > 1)
            part += QStringLiteral("（共 %1 次）").arg(item.count);
        parts << part;
    }
    m_items.clear();
    return parts.join(QStringLiteral("\n\n"));
}

// The counts are dropped here: a warning repeated during the hold gives a single line.
QStringList HeldWarnings::takeLines()
{
    QStringList lines;
    for (const Item &item : std::as_const(m_items))
        lines << QStringLiteral("[%1] %2").arg(item.source, item.text);
    m_items.clear();
    return lines;
}

// The window is 40 px smaller than the available area, clamped to 480–980 by 320–620. A 1366×728
// area gives 980×620, and 800×500 gives 760×460. An area narrower than 520 still gets 480.
QSize windowSize(const QRect &available)
{
    return QSize(std::min(980, std::max(480, available.width() - 40)),
                 std::min(620, std::max(320, available.height() - 40)));
}

// "logs/smu-a" and "C:\x\smu-a" both give "smu-a". A source ending in a separator gives an empty
// name, which writeSourceLogFileIn rejects.
QString sourceNamePart(const QString &source)
{
    const int cut = std::max(source.lastIndexOf(QLatin1Char('/')), source.lastIndexOf(QLatin1Char('\\')));
    return cut < 0 ? source : source.mid(cut + 1);
}

// A first message at 14:03:09 for "smu-a" gives the six date digits followed by
// "-140309-smu-a.log", on the 24-hour clock.
QString sourceLogFileName(const QString &name, const QDateTime &firstMessageTime)
{
    return QStringLiteral("%1-%2.log").arg(firstMessageTime.toString(QStringLiteral("yyMMdd-hhmmss")), name);
}

// QHash::value returns an empty QString for a name part with no entry.
QString chosenSourceLogFileName(const QString &namePart)
{
    QMutexLocker lock(&sourceFileMutex());
    return sourceFileTable().value(namePart);
}

bool writeSourceLogFileIn(const QString &logsDir, const QString &source, int level, const QString &text,
                          const QDateTime &now)
{
    // The prefix is tested on the whole source, before the name part is cut off.
    if (!source.startsWith(QLatin1String("smu-")))
        return false;
    const QString name = sourceNamePart(source);
    if (name.isEmpty())
        return false;
    // The result of mkpath is not checked. A folder that cannot be made shows up as a failed open,
    // which returns false.
    QDir().mkpath(logsDir);

    QString fileName;
    {
        QMutexLocker lock(&sourceFileMutex());
        // Lookup and insert happen under one lock, so two first messages for the same name part
        // cannot choose different files. Later messages reuse the stored name whatever their own
        // time.
        auto it = sourceFileTable().find(name);
        if (it == sourceFileTable().end())
            it = sourceFileTable().insert(name, sourceLogFileName(name, now));
        fileName = it.value();
    }

    // The file is opened and closed for each line, so nothing stays open between messages.
    QFile file(QDir(logsDir).filePath(fileName));
    // The byte-order mark opens a new file only; every later line is
    // appended as plain UTF-8.
    const bool isNew = !file.exists() || file.size() == 0;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    QByteArray bytes;
    if (isNew)
        bytes.append("\xEF\xBB\xBF");
    bytes.append(formatFileLine(level, name, text, now).toUtf8());
    bytes.append("\r\n");   // written as is: the files keep CR LF line ends
    // A short write counts as a failure, as does a failed open.
    const bool ok = file.write(bytes) == bytes.size();
    file.close();
    return ok;
}

} // namespace RuntimeLog

void writeSourceLogFile(const QString &source, int level, const QString &text)
{
    if (!source.startsWith(QLatin1String("smu-")))
        return;
    // The prefix test above skips the folder lookup and the clock read for every other source.
    RuntimeLog::writeSourceLogFileIn(appPaths().logsDir(), source, level, text, QDateTime::currentDateTime());
}
