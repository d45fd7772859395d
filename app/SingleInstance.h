#pragma once

#include <QString>

// The name that marks a running instance: the product name and the user's
// id. Two operators logged in on one PC (or two test runs of different
// users) each have their own, as the per-session object of the Windows
// program had; a second instance of the same user still meets the first.
QString singleInstanceKey(unsigned int userId);
// The key of the user running this process.
QString singleInstanceKey();

// The lock file that marks a running instance of `userId`: "<key>.lock" in
// the user's runtime folder (XDG_RUNTIME_DIR, private to the user) or, where
// there is none, in the temp folder.
QString singleInstanceLockPath(unsigned int userId);
QString singleInstanceLockPath();
