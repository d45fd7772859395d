#pragma once

#include <QString>

// The two roots of everything the program keeps for the user, and the fixed
// folders beneath them. No accessor touches the disk.
struct AppPaths {
    QString dataRoot;
    QString documentsRoot;

    QString dataRootPath() const;
    QString configDir() const;
    QString logsDir() const;
    QString diagnosticsDir() const;
    QString crashesDir() const;
    QString calibrationDir() const;
    QString documentsProductDir() const;

    // The last path component of `name`, placed directly in the folder.
    QString configFilePath(const QString &name) const;
    QString logFilePath(const QString &name) const;
    QString diagnosticsFilePath(const QString &name) const;
    QString calibrationFilePath(const QString &name) const;
};

// Builds the roots: a non-blank override wins, else the platform's locations.
AppPaths resolveAppPaths(const QString &dataOverride, const QString &documentsOverride);

// The process-wide paths, built on first use (after the application's
// organisation and name are set) and never changed afterwards.
const AppPaths &appPaths();

// Creates every user folder and proves each can be written. On failure sets
// *error (when given) and returns false; on success *error is left alone.
bool ensureUserDataFolders(const AppPaths &paths, QString *error);
