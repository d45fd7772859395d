#pragma once

#include <QString>

struct AppPaths;
class InstanceLock;

// The name that marks a running instance: the product name and the user's
// id. Two operators logged in on one PC (or two test runs of different
// users) each have their own, as the per-session object of the Windows
// program had; a second instance of the same user still meets the first.
QString singleInstanceKey(unsigned int userId);
// The key of the user running this process.
QString singleInstanceKey();

// The lock file that marks a running instance of `userId`: "<key>.lock" in
// the user's data folder (`AppPaths::dataRoot`), which start-up has just
// made sure exists and can be written. Unlike the runtime or temp folder,
// the place does not move with XDG_RUNTIME_DIR or TMPDIR, so every start of
// the user meets the same file, and nobody else can put one there.
QString singleInstanceLockPath(const AppPaths &paths, unsigned int userId);
QString singleInstanceLockPath(const AppPaths &paths);

// The operator's words for why the lock file at `path` could not be taken
// (after `lock` failed on it).
QString instanceLockFailureReason(const InstanceLock &lock, const QString &path);
