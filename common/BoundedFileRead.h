#pragma once

#include <QByteArray>
#include <QString>

// A whole file from the user's folders, read only when it is small enough:
// a pipe or a device (which would never end) is not opened, a file larger
// than the bound is refused unread, and never more than one byte past the
// bound is read, so a file that grows meanwhile is refused as well. Safe on
// any thread.
struct BoundedFileRead {
    bool opened = false;     // a regular file that could be opened
    bool tooLarge = false;   // larger than the bound: `bytes` stays empty
    qint64 fileBytes = 0;    // the file's size (more than the bound when refused)
    QByteArray bytes;
};
BoundedFileRead readFileBounded(const QString &path, qint64 maxBytes);
