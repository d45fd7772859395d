#pragma once

#include "app/AppPaths.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Older installations kept settings, calibration files and crash dumps in
// folders beside the executable. At every start they are copied into the
// user folders (never over a file that is there already), each copy hashed
// with SHA-256, and the run described in a JSON manifest in the diagnostics
// folder. The old files are never changed or removed.
struct LegacyMigrationResult {
    int copied = 0;
    int skipped = 0;
    int failed = 0;
    QString manifestPath;
    QStringList errors;
};

LegacyMigrationResult migrateLegacyData(AppPaths paths, const QString &legacyRoot);

// "sys.conf", or a ".ini" whose name begins with "setting_" or
// "sourcemeter_", without regard to case.
bool isLegacyConfigFileName(const QString &name);

// Copies source to target atomically and returns the 32-byte SHA-256 of the
// copied bytes, or an empty array (with *error set) on failure; a failed copy
// leaves no target file.
QByteArray copyFileWithSha256(const QString &source, const QString &target, QString *error);

// The one-line start-up summary of a run: a warning text when something
// failed, an info text when something was copied, else empty. `isWarning`
// tells which.
QString legacyMigrationSummary(const LegacyMigrationResult &result, bool *isWarning);

// What start-up does: migrates from the executable's folder and logs the
// summary (a warning when something failed, else an info line when
// something was copied).
LegacyMigrationResult migrateLegacyDataAtStartup(const AppPaths &paths);
