/*
 * Reads a whole regular file only when it fits within maxBytes; otherwise it sets tooLarge and
 * leaves bytes empty.
 */
#include "common/BoundedFileRead.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

BoundedFileRead readFileBounded(const QString &path, qint64 maxBytes)
{
    BoundedFileRead read;
    QFile file(path);
    if (path.isEmpty() || !QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return read;
    read.opened = true;
    read.fileBytes = file.size();
    if (read.fileBytes <= maxBytes) {
        // Reading one byte past the bound catches a file that grew since size() was taken: with a
        // bound of 100, up to 101 bytes are read.
        read.bytes = file.read(maxBytes + 1);
        read.fileBytes = std::max<qint64>(read.fileBytes, read.bytes.size());
    }
    if (read.fileBytes > maxBytes) {
        read.tooLarge = true;
        read.bytes.clear();
    }
    return read;
}
