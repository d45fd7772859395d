#include "app/SingleInstance.h"

#include "app/AppPaths.h"
#include "platform/InstanceLock.h"

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

#include <cerrno>
#include <unistd.h>

QString instanceHostName(const QString &hostName)
{
    if (hostName.isEmpty())
        return QStringLiteral("unknown-host");
    QString safe = hostName;
    for (QChar &c : safe) {
        const char16_t u = c.unicode();
        const bool kept = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9')
            || u == u'.' || u == u'_' || u == u'-';
        if (!kept)
            c = QLatin1Char('_');
    }
    return safe;
}

QString singleInstanceKey(unsigned int userId, const QString &hostName)
{
    return QStringLiteral("Orvanta-%1-%2").arg(userId).arg(instanceHostName(hostName));
}

QString singleInstanceKey()
{
    return singleInstanceKey(static_cast<unsigned int>(::getuid()), QSysInfo::machineHostName());
}

QString singleInstanceLockPath(const AppPaths &paths, unsigned int userId, const QString &hostName)
{
    return QDir(paths.dataRootPath()).filePath(singleInstanceKey(userId, hostName) + QStringLiteral(".lock"));
}

QString singleInstanceLockPath(const AppPaths &paths)
{
    return QDir(paths.dataRootPath()).filePath(singleInstanceKey() + QStringLiteral(".lock"));
}

namespace {

// The system's reason in words; the log keeps the system's own text.
QString systemReason(int err)
{
    switch (err) {
    case EACCES:
    case EPERM:
        return QStringLiteral("没有权限");
    case ENOENT:
        return QStringLiteral("所在文件夹不存在");
    case ENOTDIR:
        return QStringLiteral("路径中有一项不是文件夹");
    case EROFS:
        return QStringLiteral("文件系统只读");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("磁盘空间或配额已满");
    case ENOLCK:
    case EOPNOTSUPP:
    case ENOSYS:
        return QStringLiteral("所在文件系统不支持文件锁");
    case ENAMETOOLONG:
        return QStringLiteral("路径过长");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("打开的文件过多");
    default:
        break;
    }
    return QStringLiteral("系统错误（错误号 %1）").arg(err);
}

} // namespace

QString instanceLockFailureReason(const InstanceLock &lock, const QString &path)
{
    switch (lock.failure()) {
    case InstanceLock::Failure::SymbolicLink:
        return QStringLiteral("该路径是一个符号链接");
    case InstanceLock::Failure::NotRegularFile:
        return QFileInfo(path).isDir() ? QStringLiteral("该路径是一个文件夹，不是普通文件")
                                       : QStringLiteral("该路径不是普通文件（是管道、设备或套接字）");
    case InstanceLock::Failure::OtherOwner:
        return QStringLiteral("该文件属于另一个用户（用户号 %1）").arg(lock.fileOwner());
    case InstanceLock::Failure::CannotLock:
        return QStringLiteral("无法加锁：%1").arg(systemReason(lock.systemError()));
    case InstanceLock::Failure::CannotOpen:
    case InstanceLock::Failure::None:
        break;
    }
    return QStringLiteral("无法创建或打开：%1").arg(systemReason(lock.systemError()));
}
