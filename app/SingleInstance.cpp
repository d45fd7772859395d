/*
 * Builds the name of the lock file that marks a running instance. The name combines the user id
 * with a machine name. The machine name comes from a validated machine-id file, or else from an
 * encoding of the host name. The lock path lies in the data root. This file also turns an
 * InstanceLock failure and its errno into Chinese reason texts for the operator.
 */
#include "app/SingleInstance.h"

#include "app/AppPaths.h"
#include "platform/InstanceLock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

QStringList systemMachineIdFiles()
{
    return {QStringLiteral("/etc/machine-id"), QStringLiteral("/var/lib/dbus/machine-id")};
}

QString machineIdFromText(const QByteArray &text)
{
    QByteArray id = text;
    // Only one closing line feed is removed; "\r\n" leaves 33 bytes and is rejected.
    if (id.endsWith('\n'))
        id.chop(1);
    if (id.size() != 32)
        return QString();
    bool allZero = true;
    for (const char c : id) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex)
            return QString();
        allZero = allZero && c == '0';
    }
    // The null id is what an unset id reads as, on any number of machines.
    if (allZero)
        return QString();
    // Lower-casing makes upper- and lower-case spellings of one id give the same key.
    return QString::fromLatin1(id).toLower();
}

QString readMachineId(const QStringList &files)
{
    for (const QString &file : files) {
        // Through the C library's fopen, the call a test stands in for.
        std::FILE *f = std::fopen(QFile::encodeName(file).constData(), "rbe");
        if (!f)
            continue;
        // A valid file is 33 bytes, so 64 is enough. Longer content is cut at 64 bytes and then
        // fails the length check.
        char buffer[64];
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, f);
        std::fclose(f);
        const QString id = machineIdFromText(QByteArray(buffer, static_cast<qsizetype>(n)));
        if (!id.isEmpty())
            return id;
    }
    return QString();
}

QByteArray systemHostName()
{
    // The buffer is zeroed and only 256 bytes are offered, so the last byte stays zero even if the
    // name is truncated without a terminator.
    char name[257] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return QByteArray();
    return QByteArray(name);
}

QString instanceMachineName(const QString &machineId, const QByteArray &hostName)
{
    // A caller-supplied id is validated again, so only 32 lower-case hex digits ever reach the
    // name.
    if (const QString id = machineIdFromText(machineId.toLatin1()); !id.isEmpty())
        return id;
    if (hostName.isEmpty())
        return QStringLiteral("unknown-host");
    if (hostName.size() > 64)
        return QStringLiteral("host-sha256-")
            + QString::fromLatin1(QCryptographicHash::hash(hostName, QCryptographicHash::Sha256).toHex());
    // For example, the host name "lab" gives "host-6c6162".
    return QStringLiteral("host-") + QString::fromLatin1(hostName.toHex());
}

QString instanceMachineName()
{
    return instanceMachineName(readMachineId(), systemHostName());
}

QString singleInstanceKey(unsigned int userId, const QString &machineName)
{
    // For example, uid 1000 gives "Orvanta-1000-" followed by the machine name.
    return QStringLiteral("Orvanta-%1-%2").arg(userId).arg(machineName);
}

QString singleInstanceKey()
{
    return singleInstanceKey(static_cast<unsigned int>(::getuid()), instanceMachineName());
}

QString singleInstanceLockPath(const AppPaths &paths, unsigned int userId, const QString &machineName)
{
    return QDir(paths.dataRootPath()).filePath(singleInstanceKey(userId, machineName) + QStringLiteral(".lock"));
}

QString singleInstanceLockPath(const AppPaths &paths)
{
    // Same as the three-argument form, using getuid() and this machine's name.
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
    // Unlisted errno values give the raw number, for example "系统错误（错误号 5）".
    return QStringLiteral("系统错误（错误号 %1）").arg(err);
}

} // namespace

QString instanceLockFailureReason(const InstanceLock &lock, const QString &path)
{
    switch (lock.failure()) {
    case InstanceLock::Failure::SymbolicLink:
        return QStringLiteral("该路径是一个符号链接");
    case InstanceLock::Failure::NotRegularFile:
        // A folder is named separately, because it is the case the operator is most likely to fix
        // by hand.
        return QFileInfo(path).isDir() ? QStringLiteral("该路径是一个文件夹，不是普通文件")
                                       : QStringLiteral("该路径不是普通文件（是管道、设备或套接字）");
    case InstanceLock::Failure::OtherOwner:
        return QStringLiteral("该文件属于另一个用户（用户号 %1）").arg(lock.fileOwner());
    case InstanceLock::Failure::CannotLock:
        return QStringLiteral("无法加锁：%1").arg(systemReason(lock.systemError()));
    case InstanceLock::Failure::CannotOpen:
    // CannotOpen and None fall through to the create-or-open text below.
    case InstanceLock::Failure::None:
        break;
    }
    return QStringLiteral("无法创建或打开：%1").arg(systemReason(lock.systemError()));
}
