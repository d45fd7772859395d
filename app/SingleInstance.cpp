#include "app/SingleInstance.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

QString singleInstanceKey(unsigned int userId)
{
    return QStringLiteral("Orvanta-%1").arg(userId);
}

QString singleInstanceKey()
{
    return singleInstanceKey(static_cast<unsigned int>(::getuid()));
}

QString singleInstanceLockPath(unsigned int userId)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString folder = !runtime.isEmpty() && QFileInfo(runtime).isDir() ? runtime : QDir::tempPath();
    return QDir(folder).filePath(singleInstanceKey(userId) + QStringLiteral(".lock"));
}

QString singleInstanceLockPath()
{
    return singleInstanceLockPath(static_cast<unsigned int>(::getuid()));
}
