#pragma once

#include <QString>

struct AppPaths;
class InstanceLock;

// The machine's name as it may stand in a file name: every character
// outside A-Z, a-z, 0-9, ".", "_" and "-" becomes "_"; an empty name
// becomes "unknown-host".
QString instanceHostName(const QString &hostName);

// The name that marks a running instance: the product name, the user's id
// and the machine's name. Two operators logged in on one PC (or two test
// runs of different users) each have their own, as the per-session object
// of the Windows program had, and so has the same user on two PCs that
// share the home folder over the network, each driving its own
// instruments; a second instance of the same user on the same PC still
// meets the first.
QString singleInstanceKey(unsigned int userId, const QString &hostName);
// The key of the user running this process on this machine.
QString singleInstanceKey();

// The lock file that marks a running instance of `userId` on `hostName`:
// "<key>.lock" in the user's data folder (`AppPaths::dataRoot`), which
// start-up has just made sure exists and can be written. Unlike the runtime
// or temp folder, the place does not move with XDG_RUNTIME_DIR or TMPDIR,
// so every start of the user on the machine meets the same file, and
// nobody else can put one there.
QString singleInstanceLockPath(const AppPaths &paths, unsigned int userId, const QString &hostName);
QString singleInstanceLockPath(const AppPaths &paths);

// The operator's words for why the lock file at `path` could not be taken
// (after `lock` failed on it).
QString instanceLockFailureReason(const InstanceLock &lock, const QString &path);
