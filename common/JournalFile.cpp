/*
 * Keeps one QFile open for a run's records. open() closes any earlier file and clears the sync
 * error. append() writes and flushes each record, then, while syncing is on, passes the file's
 * descriptor to the process-wide sync call. close() or remove() ends the run. The sync call is an
 * atomic pointer shared by every journal, so a test can swap it while journals are in use.
 */
#include "common/JournalFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>

#include <unistd.h>

namespace {

std::atomic<JournalFile::SyncCall> g_syncCall {nullptr};

} // namespace

JournalFile::SyncCall JournalFile::setSyncCall(SyncCall call)
{
    return g_syncCall.exchange(call);
}

JournalFile::JournalFile() = default;

JournalFile::~JournalFile()
{
    close();
}

bool JournalFile::open(const QString &path, Mode mode, QString *error)
{
    // Closing first means a second open never leaves the earlier file open, even when the new open
    // fails.
    close();
    m_path = path;
    m_syncError.clear();
    m_file = std::make_unique<QFile>(path);
    // Fresh truncates an existing file of that name; Append continues after its last byte.
    const QIODevice::OpenMode how =
        QIODevice::WriteOnly | (mode == Mode::Append ? QIODevice::Append : QIODevice::Truncate);
    if (!m_file->open(how)) {
        if (error)
            *error = QStringLiteral("无法打开测量记录 %1: %2").arg(QDir::toNativeSeparators(path), m_file->errorString());
        m_file.reset();
        return false;
    }
    return true;
}

bool JournalFile::isEmpty() const
{
    return !m_file || m_file->size() == 0;
}

bool JournalFile::append(const QByteArray &bytes, QString *error)
{
    if (!isOpen()) {
        if (error)
            *error = QStringLiteral("测量记录未打开");
        return false;
    }
    if (m_file->write(bytes) != bytes.size() || !m_file->flush()) {
        if (error)
            *error = QStringLiteral("写入测量记录失败: %1").arg(m_file->errorString());
        return false;
    }
    if (m_sync) {
        const SyncCall sync = g_syncCall.load();
        const int result = (sync ? sync : ::fdatasync)(m_file->handle());
        // errno is read straight after the call; its code is used only when the call failed.
        const int code = errno;
        // Only the first failure since open() is kept, and the append still reports success.
        if (result != 0 && m_syncError.isEmpty())
            m_syncError = QStringLiteral("测量记录 %1 未能同步到磁盘，测量继续、记录照常写入，断电时最近的记录可能丢失: %2")
                              .arg(QDir::toNativeSeparators(m_path), qt_error_string(code));
    }
    return true;
}

void JournalFile::close()
{
    if (m_file)
        m_file->close();
    m_file.reset();
}

bool JournalFile::remove()
{
    close();
    const bool removed = m_path.isEmpty() || !QFileInfo::exists(m_path) || QFile::remove(m_path);
    m_path.clear();
    return removed;
}

bool JournalFile::isOpen() const
{
    return m_file && m_file->isOpen();
}
