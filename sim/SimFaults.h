#pragma once

#include "platform/FaultRules.h"

namespace simspectro {

// The fault rules of the simulated instruments are platform's.
using FaultRules::FaultAction;
using FaultRules::FaultRule;
using FaultRules::FaultTable;
using FaultRules::parseCallRange;
using FaultRules::parseFaultRule;
using FaultRules::parseFaultRules;

// Carries out Crash, Fpe, Ill (they do not return), Throw (throws
// std::runtime_error) and Hang (sleeps in nanosleep, a cancellation point).
// Other actions are left to the caller. Call it holding no lock.
void performFault(const FaultRule &rule);

[[noreturn]] void crashWithInvalidAccess();

} // namespace simspectro
