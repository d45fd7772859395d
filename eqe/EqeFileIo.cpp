#include "eqe/EqeFileIo.h"

#include <QSaveFile>

bool writeFileAtomically(const QString &path, const QByteArray &bytes, bool text,
                         const EqeAtomicWriteTexts &texts, QString *error)
{
    if (error)
        error->clear();
    const auto fail = [error](const QString &message) {
        if (error)
            *error = message;
        return false;
    };
    QSaveFile file(path);
    QIODevice::OpenMode mode = QIODevice::WriteOnly;
    if (text)
        mode |= QIODevice::Text;
    if (!file.open(mode))
        return fail(texts.openFailed);
    if (file.write(bytes) != bytes.size() || file.error() != QFileDevice::NoError) {
        file.cancelWriting();
        return fail(texts.writeFailed);
    }
    if (!file.commit())
        return fail(texts.commitFailed);
    return true;
}
