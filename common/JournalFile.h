#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QFile;

// A file that a run's records are appended to as they are taken: each
// append is flushed and, unless switched off, made durable (fdatasync)
// before it returns, so a crash, a kill or a power cut keeps every record
// written before it. The operator's texts of its failures ("无法打开测量记录
// <path>: <reason>", "写入测量记录失败: <reason>", "测量记录未打开") are the
// runs' own.
class JournalFile
{
public:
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

private:
    std::unique_ptr<QFile> m_file;
    QString m_path;
    bool m_sync = true;
};
