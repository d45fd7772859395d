#pragma once

#include <QString>

// The key of the shared-memory segment that marks a running instance: the
// product name and the user's id. Two operators logged in on one PC (or two
// test runs of different users) each have their own, as the per-session
// object of the Windows program had; a second instance of the same user
// still meets the first.
QString singleInstanceKey(unsigned int userId);
// The key of the user running this process.
QString singleInstanceKey();
