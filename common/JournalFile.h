#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QFile;

// A file that a run's records are appended to as they are taken: each
// append is flushed and, unless switched off, made durable (fdatasync)
// before it returns, so a crash, a kill or a power cut keeps every record
// written before it. The operator's texts of its failures ("无法打开测量记录
// <path>: <reason>", "写入测量记录失败: <reason>", "测量记录未打开",
// "测量记录 <path> 未能同步到磁盘，测量继续、记录照常写入，断电时最近的记录可能
// 丢失: <reason>") are the runs' own.
//
// An append that was written and flushed but could not be made durable
// still succeeds: the record is in the file, only not yet certain to
// survive a power cut. syncError() keeps the first such failure since
// open() for the run to tell.
class JournalFile
{
public:
    // What makes an append durable: fdatasync unless a test put in another.
    using SyncCall = int (*)(int fd);
    enum class Mode {
        Fresh,    // an older file of that name is replaced
        Append,   // an existing file is continued
    };

    JournalFile();
    ~JournalFile();
    JournalFile(const JournalFile &) = delete;
    JournalFile &operator=(const JournalFile &) = delete;

    bool open(const QString &path, Mode mode, QString *error);
    // The file holds nothing yet (fresh, or an empty one continued).
    bool isEmpty() const;
    bool append(const QByteArray &bytes, QString *error);
    void close();
    // Closes and deletes the file and forgets its path; true when no file
    // is left.
    bool remove();
    bool isOpen() const;
    // The file of the last open, also after it was closed.
    QString path() const { return m_path; }
    // Makes each append durable (fdatasync) besides flushing it; on by default.
    void setSyncEachLine(bool on) { m_sync = on; }
    // The operator's text of the first append since open() that could not
    // be made durable (see above); empty while every one was.
    QString syncError() const { return m_syncError; }

    // Replaces the durable-write call for every journal of the process (null
    // puts fdatasync back); returns the one it replaces. For tests that need
    // a disk that refuses it.
    static SyncCall setSyncCall(SyncCall call);

private:
    std::unique_ptr<QFile> m_file;
    QString m_path;
    QString m_syncError;
    bool m_sync = true;
};
