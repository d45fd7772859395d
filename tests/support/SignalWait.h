#pragma once

#include "common/EventWait.h"

#include <QSignalSpy>

// Test-side waits; all of them run a local event loop, none spins.
namespace SignalWait {

// Waits until the spy holds at least `count` signals or `timeoutMs` passes.
inline bool forCount(QSignalSpy &spy, int count, int timeoutMs)
{
    return EventWait::waitUntil([&] { return spy.count() >= count; }, timeoutMs, 5);
}

using EventWait::waitForSignal;
using EventWait::waitMs;
using EventWait::waitUntil;

} // namespace SignalWait
