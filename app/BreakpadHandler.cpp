/*
 * Arms the process's crash dumps and logs what a previous crash reported. instance() creates the
 * handler lazily with double-checked locking. setDumpPath resolves and creates the folder, arms
 * CrashDumpWriter with a fresh UUID as dump id, and copies the pending-report path into a fixed
 * buffer for signal time. minidumpCallback runs after each dump attempt and appends its line to
 * that file with raw open/write; the next setDumpPath logs the file and deletes it.
 */
#include "app/BreakpadHandler.h"

#include "app/AppPaths.h"
#include "app/CrashDumpWriter.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QUuid>

#include <atomic>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The published singleton that instance() returns; g_callbackHandler is kept apart so the
// destructor can cut off the crash callback first.
std::atomic<BreakpadHandler *> g_instance{nullptr};
// Read by the crash callback; cleared by the destructor.
std::atomic<BreakpadHandler *> g_callbackHandler{nullptr};
// Serialises only the creation in instance(); reads of an existing handler take no lock.
QMutex breakpadHandlerMutex;

// Prepared at arming for the crash path, which may not allocate.
char g_pendingReportPath[4096];

} // namespace

struct BreakpadHandler::Private {
    QString dumpDir;
    QString dumpId;
    QString dumpFile;
    bool armed = false;
};

BreakpadHandler::BreakpadHandler()
    : d(std::make_unique<Private>())
{
}

BreakpadHandler::~BreakpadHandler()
{
    // Cleared before g_instance so a crash during teardown no longer reaches this object through
    // the callback.
    g_callbackHandler.store(nullptr);
    BreakpadHandler *self = this;
    // Clears g_instance only if it still points at this object, leaving any other handler in
    // place.
    g_instance.compare_exchange_strong(self, nullptr);
}

BreakpadHandler *BreakpadHandler::instance()
{
    // Fast path: the acquire load pairs with the release store below, so a non-null pointer is
    // fully constructed.
    if (BreakpadHandler *existing = g_instance.load(std::memory_order_acquire))
        return existing;
    QMutexLocker lock(&breakpadHandlerMutex);
    BreakpadHandler *handler = g_instance.load(std::memory_order_acquire);
    if (!handler) {
        handler = new BreakpadHandler;
        // The callback pointer is set before the instance is published, so any caller that sees
        // the instance also has the callback armed.
        g_callbackHandler.store(handler, std::memory_order_release);
        g_instance.store(handler, std::memory_order_release);
    }
    return handler;
}

QString BreakpadHandler::pendingReportFileName()
{
    return QStringLiteral(".pending-crash-reports");
}

void BreakpadHandler::setDumpPath(const QString &path)
{
    QString folder = path;
    // A relative path is placed under the user data crash folder; for example "dumps" becomes
    // "<data root>/crashes/dumps".
    if (QDir::isRelativePath(folder))
        folder = QDir(appPaths().crashesDir()).filePath(folder);
    folder = QDir::cleanPath(folder);
    QDir().mkpath(folder);
    if (!QFileInfo(folder).isDir()) {
        qDebug("Failed to set dump path which not exists: %s", folder.toLocal8Bit().constData());
        return;
    }

    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QByteArray dirBytes = QFile::encodeName(folder);
    const QByteArray pending = QFile::encodeName(QDir(folder).filePath(pendingReportFileName()));
    // The pending path needs room for its terminator, so a size of 4096 or more is rejected. arm
    // also fails when folder plus id do not fit its own buffers, and in both cases nothing below
    // is recorded.
    if (pending.size() >= static_cast<qsizetype>(sizeof g_pendingReportPath)
        || !CrashDumpWriter::arm(dirBytes.constData(), id.toLatin1().constData(),
                                 &BreakpadHandler::minidumpCallback, nullptr)) {
        qDebug("Failed to set dump path which not exists: %s", folder.toLocal8Bit().constData());
        return;
    }
    // Copied into the static buffer now so the callback can open the file without building a
    // string.
    CrashDumpWriter::SafeText(g_pendingReportPath, sizeof g_pendingReportPath).add(pending.constData());
    d->dumpDir = folder;
    d->dumpId = id;
    // The writer has already composed "<folder>/<id>.dmp"; it is only decoded here.
    d->dumpFile = QFile::decodeName(CrashDumpWriter::dumpFilePath());
    d->armed = true;
    logPendingReports();
}

void BreakpadHandler::logPendingReports()
{
    QFile file(QDir(d->dumpDir).filePath(pendingReportFileName()));
    // A missing or unreadable file means nothing to report and leaves the handler as it is.
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return;
    const QList<QByteArray> lines = file.readAll().split('\n');
    file.close();
    for (const QByteArray &line : lines) {
        if (!line.trimmed().isEmpty())
            qDebug().noquote() << QString::fromUtf8(line);
    }
    // Removed after logging so the same reports are not logged again at the next start.
    file.remove();
}

QString BreakpadHandler::dumpPath() const
{
    return d->dumpDir;
}

QString BreakpadHandler::nextDumpFilePath() const
{
    return d->dumpFile;
}

QStringList BreakpadHandler::dumpFileList() const
{
    if (d->dumpDir.isEmpty())
        return {};
    // Returns bare file names matched against "*.dmp", not full paths.
    return QDir(d->dumpDir).entryList({QStringLiteral("*.dmp")});
}

bool BreakpadHandler::hasDumps() const
{
    return !dumpFileList().isEmpty();
}

bool BreakpadHandler::minidumpCallback(const char *dumpDir, const char *dumpId, void *, bool succeeded)
{
    // Stack buffer so the report needs no heap; SafeText drops whatever does not fit.
    char line[8192];
    CrashDumpWriter::SafeText text(line, sizeof line);
    text.add(succeeded ? "Succeed to write minidump" : "Failed to write minidump")
        .add(", dump path: ")
        .add(dumpDir)
        .add("/")
        .add(dumpId)
        .add("\n");
    CrashDumpWriter::writeAll(STDERR_FILENO, text.text(), text.size());
    // An empty first character means no pending path was prepared, and the file append is skipped.
    // O_APPEND lets reports from several crashes collect until the next start.
    if (g_pendingReportPath[0]) {
        const int fd = open(g_pendingReportPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            CrashDumpWriter::writeAll(fd, text.text(), text.size());
            close(fd);
        }
    }
    if (BreakpadHandler *handler = g_callbackHandler.load(std::memory_order_acquire))
        emit handler->onCrash(succeeded, handler->d->dumpDir, handler->d->dumpId);
    // Passes the writer's result through; the writer ignores the return value.
    return succeeded;
}
