/*
 * Wraps saveFileAtomically and turns its failing stage into one of the caller's texts.
 */
#include "eqe/EqeFileIo.h"
#include "common/SaveFile.h"


bool writeFileAtomically(const QString &path, const QByteArray &bytes, bool text,
                         const EqeAtomicWriteTexts &texts, QString *error)
{
    if (error)
        error->clear();
    SaveFileStep step = SaveFileStep::None;
    if (saveFileAtomically(path, bytes, nullptr, text ? QIODevice::Text : QIODevice::OpenMode(), &step))
        return true;
    // Open and Write map to their texts, and any other step, including None, reports commitFailed.
    if (error)
        *error = step == SaveFileStep::Open    ? texts.openFailed
                 : step == SaveFileStep::Write ? texts.writeFailed
                                               : texts.commitFailed;
    return false;
}
