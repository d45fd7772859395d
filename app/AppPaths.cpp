/*
 * Resolves the program's two storage roots and derives fixed subfolders and file paths below them
 * by string work alone. Only ensureUserDataFolders touches the disk: it creates each folder and
 * proves it writable with a throwaway probe file. appPaths caches the platform-based resolution in
 * a function-local static, so the first call fixes the roots for the whole process.
 */
#include "app/AppPaths.h"
#include "common/SaveFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUuid>

namespace {
QString fileIn(const QString &folder, const QString &name)
{
    // Only the last component of name is kept, so "../x/app.ini" becomes "<folder>/app.ini" and a
    // name cannot place a file outside the folder.
    return QDir(folder).filePath(QFileInfo(name).fileName());
}
} // namespace

QString AppPaths::dataRootPath() const { return dataRoot; }
QString AppPaths::configDir() const { return QDir(dataRoot).filePath(QStringLiteral("config")); }
QString AppPaths::logsDir() const { return QDir(dataRoot).filePath(QStringLiteral("logs")); }
QString AppPaths::diagnosticsDir() const { return QDir(dataRoot).filePath(QStringLiteral("diagnostics")); }
QString AppPaths::crashesDir() const { return QDir(dataRoot).filePath(QStringLiteral("crashes")); }
QString AppPaths::calibrationDir() const { return QDir(dataRoot).filePath(QStringLiteral("calibration")); }
QString AppPaths::documentsProductDir() const
{
    return QDir(documentsRoot).filePath(QStringLiteral("Orvanta"));
}
QString AppPaths::configFilePath(const QString &name) const { return fileIn(configDir(), name); }
QString AppPaths::logFilePath(const QString &name) const { return fileIn(logsDir(), name); }
QString AppPaths::diagnosticsFilePath(const QString &name) const { return fileIn(diagnosticsDir(), name); }
QString AppPaths::calibrationFilePath(const QString &name) const { return fileIn(calibrationDir(), name); }

AppPaths resolveAppPaths(const QString &dataOverride, const QString &documentsOverride)
{
    AppPaths paths;
    // Data root fallback: the trimmed override, then AppLocalDataLocation, then a fixed subpath of
    // GenericDataLocation. The documents root falls back through the override, then
    // DocumentsLocation, then the data root.
    QString data = dataOverride.trimmed();
    if (data.isEmpty())
        data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (data.isEmpty()) {
        const QString generic = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        data = QDir(generic).filePath(QStringLiteral("Veltrix/Orvanta"));
    }
    QString docs = documentsOverride.trimmed();
    if (docs.isEmpty())
        docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (docs.isEmpty())
        docs = data;
    // cleanPath normalises separators and trailing slashes; for example an override of "  /tmp/x/
    // " becomes "/tmp/x".
    paths.dataRoot = QDir::cleanPath(data);
    paths.documentsRoot = QDir::cleanPath(docs);
    return paths;
}

const AppPaths &appPaths()
{
    // A function-local static is initialised once even when threads race, and empty overrides make
    // the platform locations decide.
    static const AppPaths paths = resolveAppPaths(QString(), QString());
    return paths;
}

bool ensureUserDataFolders(const AppPaths &paths, QString *error)
{
    // Folders are checked in this order, and the first failure stops the loop, so only that folder
    // is named in *error and later ones are not created.
    const QStringList folders = {
        paths.dataRootPath(), paths.configDir(),      paths.logsDir(),
        paths.diagnosticsDir(), paths.crashesDir(), paths.calibrationDir(),
        paths.documentsProductDir(),
    };
    for (const QString &folder : folders) {
        // Both mkpath and the isDir check must succeed before the folder is tested for writing.
        if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir()) {
            if (error)
                *error = QStringLiteral("无法创建用户数据目录：%1").arg(folder);
            return false;
        }
        // A fresh UUID in the probe name keeps concurrent runs, or a probe left over from an
        // earlier run, from colliding.
        const QString probe = QDir(folder).filePath(
            QStringLiteral(".orvanta-write-test-%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
        QSaveFile file(probe);
        bool ok = file.open(QIODevice::WriteOnly);
        // QSaveFile writes to a temporary file and replaces the target on commit, so success shows
        // the folder accepts new files and the final replace.
        ok = ok && file.write("ok", 2) == 2;
        ok = ok && commitSaveFile(file);
        if (!ok) {
            // Discards any temporary file, so a failed probe leaves nothing behind.
            file.cancelWriting();
            if (error)
                *error = QStringLiteral("用户数据目录不可写：%1").arg(folder);
            return false;
        }
        // The result of removal is ignored; a leftover probe does not make the check fail.
        QFile::remove(probe);
    }
    return true;
}
