/*
 * Copies old settings, calibration files and crash dumps from a legacy root into the user data
 * folders. First it makes sure those folders exist. Then it collects source/target pairs, and
 * copies each pair through copyFileWithSha256 unless the target already exists. Every pair becomes
 * one entry in a JSON manifest, which is written atomically to the diagnostics folder. The counts
 * in the result feed the summary text that the start-up wrapper logs.
 */
#include "app/LegacyMigration.h"
#include "common/SaveFile.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDebug>
#include <QSaveFile>
#include <QUuid>

#include <utility>

namespace {

using CopyJob = std::pair<QString, QString>; // source (absolute), target

// Returns regular files only, without symbolic links, sorted by name ignoring case. A missing
// folder gives an empty list, and empty nameFilters accept every file.
QFileInfoList plainFiles(const QString &folder, const QStringList &nameFilters = {})
{
    QDir dir(folder);
    if (!dir.exists())
        return {};
    return dir.entryInfoList(nameFilters, QDir::Files | QDir::NoSymLinks,
                             QDir::Name | QDir::IgnoreCase);
}

// Exact name match ignoring case, so "Dark.CSV" matches but "dark_old.csv" does not.
bool isLegacyCalibrationFileName(const QString &name)
{
    const QString lower = name.toLower();
    return lower == QLatin1String("calibration.cal") || lower == QLatin1String("dark.csv")
        || lower == QLatin1String("reference.csv");
}

} // namespace

bool isLegacyConfigFileName(const QString &name)
{
    const QString lower = name.toLower();
    // "SYS.CONF" passes. "Setting_A.INI" passes, but "setting_a.txt" fails the ".ini" test.
    if (lower == QLatin1String("sys.conf"))
        return true;
    return lower.endsWith(QLatin1String(".ini"))
        && (lower.startsWith(QLatin1String("setting_")) || lower.startsWith(QLatin1String("sourcemeter_")));
}

QByteArray copyFileWithSha256(const QString &source, const QString &target, QString *error)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("无法读取旧文件：%1").arg(source);
        return {};
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit, so every early
    // return after cancelWriting leaves no target behind.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QStringLiteral("无法创建迁移文件：%1").arg(target);
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Read until a read returns nothing: files whose size the system reports
    // as 0 (under /proc) are copied whole too.
    for (;;) {
        const QByteArray chunk = in.read(65536);
        // An empty chunk means either end of file or a read error; error() tells them apart.
        if (chunk.isEmpty()) {
            if (in.error() != QFileDevice::NoError) {
                out.cancelWriting();
                if (error)
                    *error = QStringLiteral("读取旧文件失败：%1").arg(source);
                return {};
            }
            break;
        }
        hash.addData(chunk);
        // A short write counts as failure, so a partly written copy is never committed.
        if (out.write(chunk) < chunk.size()) {
            out.cancelWriting();
            if (error)
                *error = QStringLiteral("写入迁移文件失败：%1").arg(target);
            return {};
        }
    }
    if (!commitSaveFile(out)) {
        if (error)
            *error = QStringLiteral("提交迁移文件失败：%1").arg(target);
        return {};
    }
    // A successful copy always returns 32 bytes, even for an empty source, because SHA-256 of no
    // data is still 32 bytes. Callers can therefore treat an empty array as failure.
    return hash.result();
}

LegacyMigrationResult migrateLegacyData(AppPaths paths, const QString &legacyRoot)
{
    LegacyMigrationResult result;
    // The UTC time to the millisecond plus a UUID makes each run's manifest name unique, so runs
    // never overwrite an earlier manifest.
    const QString manifestName = QStringLiteral("legacy-migration-%1-%2.json")
        .arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")),
             QUuid::createUuid().toString(QUuid::WithoutBraces));
    // The path is set before the folder check, so it is filled in even when no manifest gets
    // written.
    result.manifestPath = paths.diagnosticsFilePath(manifestName);

    QString folderError;
    // Without the folders nothing can be copied. The function returns failed = 1 and writes no
    // manifest.
    if (!ensureUserDataFolders(paths, &folderError)) {
        result.failed = 1;
        result.errors << folderError;
        return result;
    }

    QList<CopyJob> jobs;
    const QDir root(legacyRoot);
    // Only "config" is scanned. Each name is routed either to the config folder or to the
    // calibration folder, and any other file is ignored.
    for (const QFileInfo &file : plainFiles(root.filePath(QStringLiteral("config")))) {
        const QString name = file.fileName();
        if (isLegacyConfigFileName(name))
            jobs.append({file.absoluteFilePath(), paths.configFilePath(name)});
        else if (isLegacyCalibrationFileName(name))
            jobs.append({file.absoluteFilePath(), paths.calibrationFilePath(name)});
    }
    // Only "*.dmp" files in log/ReportBug are taken; they go to the crashes folder under their own
    // names.
    for (const QFileInfo &file :
         plainFiles(root.filePath(QStringLiteral("log/ReportBug")), {QStringLiteral("*.dmp")})) {
        jobs.append({file.absoluteFilePath(), QDir(paths.crashesDir()).filePath(file.fileName())});
    }

    QJsonArray entries;
    for (const CopyJob &job : std::as_const(jobs)) {
        QJsonObject entry;
        entry.insert(QStringLiteral("source"), QDir::toNativeSeparators(job.first));
        entry.insert(QStringLiteral("target"), QDir::toNativeSeparators(job.second));
        // An existing target is never overwritten. Because of this, repeating the run at every
        // start copies only files that are new since the last run.
        if (QFileInfo::exists(job.second)) {
            ++result.skipped;
            entry.insert(QStringLiteral("status"), QStringLiteral("skipped-existing"));
        } else {
            // The mkpath result is not checked; a folder that could not be made shows up as a
            // failed copy.
            QDir().mkpath(QFileInfo(job.second).absolutePath());
            QString error;
            const QByteArray digest = copyFileWithSha256(job.first, job.second, &error);
            if (digest.isEmpty()) {
                ++result.failed;
                result.errors << error;
                entry.insert(QStringLiteral("status"), QStringLiteral("failed"));
                entry.insert(QStringLiteral("error"), error);
            } else {
                ++result.copied;
                entry.insert(QStringLiteral("status"), QStringLiteral("copied"));
                // The 32-byte digest becomes 64 hexadecimal characters.
                entry.insert(QStringLiteral("sha256"), QString::fromLatin1(digest.toHex()));
            }
        }
        entries.append(entry);
    }

    QJsonObject manifest;
    manifest.insert(QStringLiteral("schema_version"), 1);
    manifest.insert(QStringLiteral("hash_algorithm"), QStringLiteral("SHA-256"));
    manifest.insert(QStringLiteral("generated_at"),
                    QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    manifest.insert(QStringLiteral("legacy_root"), QDir::toNativeSeparators(legacyRoot));
    manifest.insert(QStringLiteral("entries"), entries);
    const QByteArray json = QJsonDocument(manifest).toJson(QJsonDocument::Indented);

    QSaveFile out(result.manifestPath);
    bool written = out.open(QIODevice::WriteOnly);
    // The && chain skips the later steps once one step fails.
    written = written && out.write(json) == json.size();
    written = written && commitSaveFile(out);
    // A manifest that cannot be written counts as one more failure, so the summary warns even when
    // every copy succeeded.
    if (!written) {
        out.cancelWriting();
        ++result.failed;
        result.errors << QStringLiteral("无法写入迁移清单：%1").arg(result.manifestPath);
    }
    return result;
}

QString legacyMigrationSummary(const LegacyMigrationResult &result, bool *isWarning)
{
    if (isWarning)
        *isWarning = result.failed >= 1;
    // Failures take precedence over copies. A run with 0 copied, 3 skipped and 0 failed returns an
    // empty text, so no line is logged.
    if (result.failed >= 1)
        return QStringLiteral("旧数据迁移存在 %1 个失败项：%2")
            .arg(result.failed)
            .arg(result.errors.join(QStringLiteral("；")));
    if (result.copied >= 1)
        return QStringLiteral("已迁移 %1 个旧数据文件，清单：%2").arg(result.copied).arg(result.manifestPath);
    return QString();
}

LegacyMigrationResult migrateLegacyDataAtStartup(const AppPaths &paths)
{
    // The legacy root is the executable's own folder.
    const LegacyMigrationResult result = migrateLegacyData(paths, QCoreApplication::applicationDirPath());
    bool warning = false;
    const QString summary = legacyMigrationSummary(result, &warning);
    if (warning)
        qWarning().noquote() << summary;
    else if (!summary.isEmpty())
        qInfo().noquote() << summary;
    return result;
}
