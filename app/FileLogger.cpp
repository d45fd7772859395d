/*
 * Writes Qt messages to a size-rotated log file. startFileLogging creates one FileLogger for a
 * fixed file in the logs folder, opens it, and installs logMessageHandler, keeping the previous
 * handler to restore in stopFileLogging or in LoggerReaper at static destruction. The handler
 * filters debug messages, takes the global mutex, and passes each message to writeLogLine.
 * writeLogLine formats a timestamped line, rotates when the line would push the file past its
 * limit, and flushes after every write. The global mutex guards the singleton pointer and the
 * handler, while each logger's m_mutex guards its own file.
 */
#include "app/FileLogger.h"

#include "app/AppPaths.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace {
QMutex &fileLoggerMutex()
{
    static QMutex mutex;
    return mutex;
}

FileLogger *&fileLoggerInstance()
{
    static FileLogger *instance = nullptr;
    return instance;
}

QtMessageHandler &previousHandler()
{
    static QtMessageHandler handler = nullptr;
    return handler;
}

bool debugSwitchOn()
{
    // Only the exact value "1" after trimming turns debug logging on; the variable is read once
    // and then cached.
    static const bool on = qEnvironmentVariable("ORVANTA_LOG_DEBUG").trimmed() == QLatin1String("1");
    return on;
}

// A process that ends without stopping the logger (the second-instance path)
// still gets its file flushed and closed.
struct LoggerReaper {
    ~LoggerReaper()
    {
        QMutexLocker lock(&fileLoggerMutex());
        if (FileLogger *logger = fileLoggerInstance()) {
            // The previous handler is restored before the logger is deleted, so no later message
            // reaches a deleted object.
            qInstallMessageHandler(previousHandler());
            previousHandler() = nullptr;
            fileLoggerInstance() = nullptr;
            logger->flushAndClose();
            delete logger;
        }
    }
};
LoggerReaper g_reaper;
} // namespace

QString logLevelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return QStringLiteral("DEBUG");
    case QtWarningMsg: return QStringLiteral("WARN");
    case QtCriticalMsg: return QStringLiteral("ERROR");
    case QtFatalMsg: return QStringLiteral("FATAL");
    // QtInfoMsg, and any other type, falls through to "INFO".
    default: return QStringLiteral("INFO");
    }
}

bool looksLikeErrorMessage(const QString &text)
{
    // The English words match in any case, so "Connection FAILED" counts; the Chinese words are
    // matched as written.
    const QString lower = text.toLower();
    return lower.contains(QLatin1String("error")) || lower.contains(QLatin1String("failed"))
        || lower.contains(QLatin1String("failure")) || text.contains(QStringLiteral("失败"))
        || text.contains(QStringLiteral("错误")) || text.contains(QStringLiteral("异常"));
}

FileLogger::FileLogger(const QString &path, qint64 maxBytes, int backupCount)
    : m_path(QDir::cleanPath(path))
    , m_maxBytes(maxBytes)
    , m_backupCount(backupCount)
    , m_file(m_path)
{
}

FileLogger::~FileLogger()
{
    flushAndClose();
}

bool FileLogger::openFileLocked()
{
    // Append keeps what earlier runs wrote to the file.
    return m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
}

bool FileLogger::openLogFile(QString *error)
{
    QMutexLocker lock(&m_mutex);
    // An already open logger succeeds at once and leaves *error untouched.
    if (m_file.isOpen())
        return true;
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("无法创建日志目录：%1").arg(folder);
        return false;
    }
    // Called with 0 bytes, a non-empty file already at or over the limit from an earlier run is
    // rotated away before opening.
    rotateLogIfNeeded(0);
    if (!openFileLocked()) {
        if (error)
            *error = QStringLiteral("无法打开日志文件：%1").arg(m_path);
        return false;
    }
    return true;
}

bool FileLogger::rotateLogIfNeeded(qint64 bytesToWrite)
{
    const qint64 size = m_file.isOpen() ? m_file.size() : QFileInfo(m_path).size();
    // Rotation needs a non-empty file, so a single line larger than m_maxBytes is still written to
    // a fresh file. For example, with a 1000-byte limit, 990 bytes plus a 20-byte line rotate
    // first.
    if (size >= 1 && size + bytesToWrite > m_maxBytes) {
        rotateLogFiles();
        return true;
    }
    return false;
}

void FileLogger::rotateLogFiles()
{
    if (m_file.isOpen()) {
        m_file.flush();
        m_file.close();
    }
    // Drops the oldest backup, then shifts each n to n + 1 from the top down so no rename
    // overwrites a file. With 3 backups: .3 is removed, .2 becomes .3, .1 becomes .2, and the log
    // becomes .1.
    QFile::remove(QStringLiteral("%1.%2").arg(m_path).arg(m_backupCount));
    for (int n = m_backupCount - 1; n >= 1; --n) {
        const QString from = QStringLiteral("%1.%2").arg(m_path).arg(n);
        if (QFile::exists(from))
            QFile::rename(from, QStringLiteral("%1.%2").arg(m_path).arg(n + 1));
    }
    if (QFile::exists(m_path))
        QFile::rename(m_path, m_path + QStringLiteral(".1"));
}

void FileLogger::writeLogLine(QtMsgType type, const QString &message, const char *category)
{
    QMutexLocker lock(&m_mutex);
    // A closed logger drops messages without an error.
    if (!m_file.isOpen())
        return;
    QString categoryPart;
    if (category && *category)
        categoryPart = QStringLiteral(" [%1]").arg(QString::fromUtf8(category));
    // A line reads "<local ISO time with ms> [WARN] [category] text"; the category part is left
    // out when the category is null or empty.
    const QString line = QStringLiteral("%1 [%2]%3 %4\n")
                             .arg(QDateTime::currentDateTime().toString(Qt::ISODateWithMs),
                                  logLevelName(type), categoryPart, message);
    const QByteArray bytes = line.toUtf8();
    rotateLogIfNeeded(bytes.size());
    // Rotation leaves the file closed, so it is reopened here; if reopening fails the line is
    // lost.
    if (!m_file.isOpen() && !openFileLocked())
        return;
    m_file.write(bytes);
    // Flushing after every line keeps a crash from losing more than the line being written.
    m_file.flush();
}

void FileLogger::flushAndClose()
{
    QMutexLocker lock(&m_mutex);
    if (m_file.isOpen()) {
        m_file.flush();
        m_file.close();
    }
}

bool startFileLogging(const AppPaths &paths, QString *error)
{
    QMutexLocker lock(&fileLoggerMutex());
    // A second call keeps the existing logger and succeeds without touching *error.
    if (fileLoggerInstance())
        return true;
    auto *logger = new FileLogger(paths.logFilePath(QStringLiteral("Orvanta.log")));
    if (!logger->openLogFile(error)) {
        logger->flushAndClose();
        delete logger;
        return false;
    }
    fileLoggerInstance() = logger;
    // The handler is installed only after the file opened, and the returned old handler is kept
    // for restoring later.
    previousHandler() = qInstallMessageHandler(logMessageHandler);
    return true;
}

void stopFileLogging()
{
    QMutexLocker lock(&fileLoggerMutex());
    FileLogger *logger = fileLoggerInstance();
    if (!logger)
        return;
    // The handler is restored before deleting the logger so no message arrives in between.
    qInstallMessageHandler(previousHandler());
    previousHandler() = nullptr;
    logger->flushAndClose();
    fileLoggerInstance() = nullptr;
    delete logger;
}

void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Debug messages are filtered before the lock is taken; other types always pass. The previous
    // handler is never called, so while this handler is installed messages go only to the file.
    if (type == QtDebugMsg && !debugSwitchOn() && !looksLikeErrorMessage(message))
        return;
    // The global lock is held across the write, so stopFileLogging cannot delete the logger while
    // a line is being written.
    QMutexLocker lock(&fileLoggerMutex());
    if (FileLogger *logger = fileLoggerInstance())
        logger->writeLogLine(type, message, context.category);
}
