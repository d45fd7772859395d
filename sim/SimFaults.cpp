#include "sim/SimFaults.h"

#include "sim/SimSpectrometer.h"
#include "sim/SimText.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace simspectro {

void crashWithInvalidAccess()
{
    // An address in the never-mapped first page; the volatile keeps the
    // compiler from seeing through it.
    volatile uintptr_t address = 16;
    *reinterpret_cast<volatile int *>(address) = 42;
    std::abort();
}

void performFault(const FaultRule &rule)
{
    switch (rule.action) {
    case FaultAction::Crash:
        crashWithInvalidAccess();
    case FaultAction::Fpe: {
        // A real division: the compiler turns 1 / x into comparisons.
        volatile int dividend = 7;
        volatile int zero = 0;
        volatile int quotient = dividend / zero;
        (void)quotient;
        std::abort();
    }
    case FaultAction::Ill:
        __builtin_trap();
    case FaultAction::Trap:
        // A breakpoint left in the library: SIGTRAP, the instruction after
        // it next.
#if defined(__x86_64__) || defined(__i386__)
        __asm__ volatile("int3");
#elif defined(__aarch64__)
        __asm__ volatile("brk #0");
#else
        raise(SIGTRAP);
#endif
        std::abort();
    case FaultAction::Throw:
        throw std::runtime_error("simulated driver failure in " + rule.operation);
    case FaultAction::Hang:
        if (rule.hangMs < 0) {
            for (;;)
                sleepMicros(1000000);
        }
        sleepMicros(static_cast<uint64_t>(rule.hangMs) * 1000u);
        return;
    case FaultAction::Status:
    case FaultAction::Stale:
    case FaultAction::NoWrite:
        return;
    }
}

} // namespace simspectro
