#pragma once

#include <QString>

// Which module holds the one source meter of this PC. The source-meter
// panel's driver registers as "SourceMeterForm", the second source-meter
// panel as "SMUDeviceForm"; at most one of them holds a connection at a
// time. Names are compared exactly (case-sensitive, untrimmed). The registry
// opens and closes nothing itself; any thread may call it.

// True when the registry was free or already held by `owner` (who then holds
// it; holding does not nest, one release frees it); false when another name
// holds it, and nothing changes.
bool tryAcquireSourceMeter(const QString &owner);

// The current owner equals `owner` (an empty name while free counts).
bool isSourceMeterOwner(const QString &owner);

// The current owner; empty while free.
QString sourceMeterOwner();

// Frees the registry when `owner` holds it; any other name changes nothing.
void releaseSourceMeter(const QString &owner);

// The run that commands the connected source meter (an EQE run, a life
// test). Beside the connection's owner above: the panel holds the
// connection, a run holds the right to drive it for the run's whole length,
// and a second run is refused while one holds it. Same rules as above.
bool tryAcquireSourceMeterRun(const QString &run);
QString sourceMeterRunOwner();
void releaseSourceMeterRun(const QString &run);
