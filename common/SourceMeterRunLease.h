#pragma once

#include <QString>

// Which measurement programme drives the source meter right now. The
// connection itself is owned by the source-meter panel; a programme that
// drives the output for a whole run (the EQE sweep, the LED life test)
// holds this lease for the run's length, so no other programme changes the
// level or switches the output meanwhile. Names are compared exactly; any
// thread may call these.

// True when the lease was free or already held by `owner`; false when
// another programme holds it, and nothing changes.
bool tryAcquireSourceMeterRun(const QString &owner);
// The current holder; empty while free.
QString sourceMeterRunOwner();
// Frees the lease when `owner` holds it.
void releaseSourceMeterRun(const QString &owner);
