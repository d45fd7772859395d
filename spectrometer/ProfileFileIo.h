#pragma once

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class QSettings;
class QTemporaryFile;

// File helpers of the profile store: INI files read and written through
// Qt's settings class, and whole-file replacement.
namespace ProfileFileIo {

// Reads an INI file through a private copy of its bytes. Qt keeps settings
// files in a process-wide cache that it refreshes only when the size or the
// millisecond time stamp changes, so a file rewritten within the same
// millisecond at the same size would otherwise read stale.
class IniReader
{
public:
    explicit IniReader(const QString &path);
    ~IniReader();
    IniReader(const IniReader &) = delete;
    IniReader &operator=(const IniReader &) = delete;

    bool isOpen() const { return m_settings != nullptr; } // the file could be read
    // An invalid variant when the key is missing or the file could not be read.
    QVariant value(const QString &key) const;

    // The file has lines Qt's INI reader could not parse.
    bool hasFormatError() const;
    // Keys that were present but held no value of the type asked for.
    QStringList rejectedKeys() const { return m_rejected; }
    void reject(const QString &key) const { m_rejected.append(key); }

private:
    mutable QStringList m_rejected;
    std::unique_ptr<QTemporaryFile> m_copy;
    std::unique_ptr<QSettings> m_settings;
};

// Typed reads: false (and `out` untouched) when the key is missing or does
// not hold a value of the type. Real numbers must be finite; booleans are
// "true" or "false" (any case).
bool readDouble(const IniReader &ini, const QString &key, double *out);
bool readInt(const IniReader &ini, const QString &key, qint32 *out);
bool readBool(const IniReader &ini, const QString &key, bool *out);
bool readText(const IniReader &ini, const QString &key, QString *out);

// Writes `values` (key "Group/name" → value) as a fresh INI file in Qt's
// settings format, then puts it in place of `path` in one step: a failure or
// a crash leaves the old file whole, and nothing of the old file's content
// survives in the new one.
bool writeIniReplacing(const QString &path, const QList<QPair<QString, QVariant>> &values);

// Copies `source` into `target` through a temporary file beside the target,
// renamed over it only once complete. `targetBlocked` is set when the target
// exists but could not be replaced.
bool copyFileReplacing(const QString &source, const QString &target, bool *targetBlocked = nullptr);

// Writes `bytes` in place of `path` once complete.
bool writeFileReplacing(const QString &path, const QByteArray &bytes);

// The file's modification time in UTC; null when it does not exist.
QDateTime fileModifiedUtc(const QString &path);

} // namespace ProfileFileIo
