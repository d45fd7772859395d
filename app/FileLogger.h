/*
 * Declares one log sink: a path, a size limit, a backup count, a QFile and a QMutex. Free
 * functions start and stop file logging, and one has the signature of a Qt message handler.
 */
#pragma once

#include <QFile>
#include <QMutex>
#include <QString>
#include <QtGlobal>

struct AppPaths;

// One rotating UTF-8 log file behind Qt's message handler:
// <data root>/logs/Orvanta.log, one line per message, flushed per line.
class FileLogger
{
public:
    // The default 5242880 is 5 × 1024 × 1024 bytes, that is 5 MiB, with five backups.
    explicit FileLogger(const QString &path, qint64 maxBytes = 5242880, int backupCount = 5);
    ~FileLogger();

    bool openLogFile(QString *error);
    bool rotateLogIfNeeded(qint64 bytesToWrite);
    void rotateLogFiles();
    void writeLogLine(QtMsgType type, const QString &message, const char *category);
    void flushAndClose();

    QString path() const { return m_path; }
    qint64 maxBytes() const { return m_maxBytes; }
    int backupCount() const { return m_backupCount; }

private:
    bool openFileLocked();

    QString m_path;
    qint64 m_maxBytes;
    int m_backupCount;
    QFile m_file;
    QMutex m_mutex;
};

bool startFileLogging(const AppPaths &paths, QString *error);
void stopFileLogging();
void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);
bool looksLikeErrorMessage(const QString &text);
QString logLevelName(QtMsgType type);
