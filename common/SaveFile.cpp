#include "common/SaveFile.h"

#include <QByteArray>
#include <QSaveFile>
#include <QString>

bool commitSaveFile(QSaveFile &file)
{
    if (!file.isOpen())
        return false;
    if (!file.flush()) {
        file.cancelWriting();
        file.commit();   // removes the temporary file; returns false
        return false;
    }
    return file.commit();
}

bool saveFileAtomically(const QString &path, const QByteArray &bytes, QString *reason, QIODevice::OpenMode extra,
                        SaveFileStep *failedStep)
{
    QSaveFile file(path);
    const auto fail = [&](SaveFileStep step) {
        if (reason)
            *reason = file.errorString();
        if (failedStep)
            *failedStep = step;
        return false;
    };
    if (failedStep)
        *failedStep = SaveFileStep::None;
    if (!file.open(QIODevice::WriteOnly | extra))
        return fail(SaveFileStep::Open);
    if (file.write(bytes) != bytes.size() || file.error() != QFileDevice::NoError) {
        const bool failed = fail(SaveFileStep::Write);
        file.cancelWriting();
        return failed;
    }
    if (!commitSaveFile(file))
        return fail(SaveFileStep::Commit);
    return true;
}
