#pragma once

#include <csetjmp>
#include <csignal>
#include <exception>

// One process-wide owner of the fatal-signal handlers (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT, SIGTRAP). Two users share it:
//  - a guarded call (runGuarded) on any thread: a SIGSEGV, SIGBUS, SIGFPE,
//    SIGILL or SIGTRAP (a breakpoint trap) raised while the thread is inside
//    the guard jumps back to it; an abort (SIGABRT) is never taken: a library
//    that aborts has asked for the end of the process;
//  - the crash hook (the crash-dump writer): every other fatal signal.
// The crash hook runs once per process, on the first thread that crashes,
// with every crash signal blocked (a fault inside the hook ends the process
// at once). Afterwards the signal goes back to what handled it before
// install() (normally the default action, which ends the process).
namespace FaultSignals {

struct FaultInfo {
    int signal = 0;
    void *address = nullptr;
};

// Called on the faulting thread, inside the signal handler, on the
// alternate stack: only async-signal-safe work is allowed.
using CrashHook = void (*)(int signal, siginfo_t *info, void *ucontext);

// Installs the handlers (once; later calls do nothing). Thread-safe.
void install();
bool installed();

// Sets the crash hook (null: none). Installs the handlers when needed.
void setCrashHook(CrashHook hook);

// Gives the calling thread an alternate signal stack, so a stack overflow or
// a smashed stack can still be reported. Freed when the thread ends. A
// thread that has one already (set by someone else) keeps it.
void ensureAltStack();

// The guard frame of one guarded call; an implementation detail of runGuarded.
struct GuardFrame {
    sigjmp_buf env;
    volatile sig_atomic_t signal = 0;
    void *volatile address = nullptr;
    GuardFrame *previous = nullptr;
};
GuardFrame *currentGuard();
void setCurrentGuard(GuardFrame *frame);

// Runs `call` so that a hardware fault inside it comes back here as a false
// result (with the signal and address in *fault) instead of ending the
// process. `call` must not own objects with destructors across the fault:
// a fault abandons its frames without unwinding. C++ exceptions pass
// through, and so does the forced unwinding of a cancelled thread (it must:
// swallowing it aborts the process).
template <typename Call>
bool runGuarded(Call &&call, FaultInfo *fault = nullptr)
{
    install();
    ensureAltStack();
    GuardFrame frame;
    frame.previous = currentGuard();
    if (sigsetjmp(frame.env, 1) != 0) {
        setCurrentGuard(frame.previous);
        if (fault) {
            fault->signal = frame.signal;
            fault->address = frame.address;
        }
        return false;
    }
    setCurrentGuard(&frame);
    try {
        call();
    } catch (...) {
        setCurrentGuard(frame.previous);
        throw;
    }
    setCurrentGuard(frame.previous);
    return true;
}

} // namespace FaultSignals
