#include "common/SaveFile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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

QString counterName(const QString &stem, int counter, const QString &extension)
{
    if (counter <= 0)
        return stem + extension;
    return stem + QLatin1Char('_') + QString::number(counter) + extension;
}

namespace {

std::function<void(const QString &)> &beforeCreateHook()
{
    static std::function<void(const QString &)> hook;
    return hook;
}

// Writes all of `bytes` into the open file and closes it. A short write is
// followed by another for the rest, which then fails with the reason (a
// full disk, a size limit).
bool writeWholeAndClose(QFile &file, const QByteArray &bytes, QString *reason)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0) {
            *reason = file.errorString();
            file.close();
            return false;
        }
        done += n;
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        *reason = file.errorString();
        return false;
    }
    return true;
}

} // namespace

void SaveFileTesting::setBeforeCreate(std::function<void(const QString &path)> hook)
{
    beforeCreateHook() = std::move(hook);
}

QString saveNewFile(const QString &folder, const std::function<QString(int counter)> &nameFor, const QByteArray &bytes,
                    QString *reason, int *counter)
{
    const auto fail = [reason](const QString &text) {
        if (reason)
            *reason = text;
        return QString();
    };
    const QDir dir(folder);
    for (int n = 0; n <= kMaximumNameCounter; ++n) {
        const QString path = dir.filePath(nameFor(n));
        if (const auto &hook = beforeCreateHook())
            hook(path);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            // Taken (a dangling link counts: creating through it would
            // write elsewhere): the next name. Anything else is a failure
            // every later name would meet too.
            const QFileInfo entry(path);
            if (entry.exists() || entry.isSymLink())
                continue;
            return fail(file.errorString());
        }
        // The name is ours: nothing else can be under it.
        QString why;
        if (!writeWholeAndClose(file, bytes, &why)) {
            QFile::remove(path);
            return fail(why);
        }
        if (counter)
            *counter = n;
        return path;
    }
    return fail(QStringLiteral("no free file name"));
}
