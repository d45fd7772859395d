// Child process of tst_faultsignals: sets a crash hook that reports on
// stdout, then crashes in the way its argument names. The parent checks the
// output and how the process ended.

#include "platform/FaultSignals.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

// Uses write(2), which is async-signal-safe, so the crash hooks can print while a signal is being
// handled; a failed or short write is ignored.
void say(const char *text)
{
    ssize_t ignored = write(STDOUT_FILENO, text, std::strlen(text));
    (void)ignored;
}

// Avoids printf and the heap: it copies the prefix, collects the digits lowest first, then copies
// them back reversed, so 123 is stored as 3,2,1 and printed as "123"; the do-while still prints 0.
void sayNumber(const char *prefix, int number)
{
    char buffer[64];
    int n = 0;
    for (const char *p = prefix; *p; ++p)
        buffer[n++] = *p;
    char digits[16];
    int d = 0;
    do {
        digits[d++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number > 0);
    while (d > 0)
        buffer[n++] = digits[--d];
    buffer[n++] = '\n';
    ssize_t ignored = write(STDOUT_FILENO, buffer, static_cast<size_t>(n));
    (void)ignored;
}

void invalidWrite()
{
    // Being volatile, the address makes the compiler emit a real store, which faults with SIGSEGV.
    volatile uintptr_t address = 16;
    *reinterpret_cast<volatile int *>(address) = 1;
}

void reportingHook(int sig, siginfo_t *, void *)
{
    sayNumber("hook ", sig);
}

// Faults again while reporting; the parent still expects a single "hook" line and death by
// SIGSEGV.
void faultingHook(int sig, siginfo_t *, void *)
{
    sayNumber("hook ", sig);
    invalidWrite();
}

// The pause keeps the first crashing thread in the hook while the other thread faults; the parent
// expects only one hook line.
void slowHook(int sig, siginfo_t *, void *)
{
    sayNumber("hook ", sig);
    usleep(300 * 1000);
}

// Installed in previous-handler mode before the crash hook is set; the parent expects the hook
// line, then this text and exit code 42.
void previousHandler(int, siginfo_t *, void *)
{
    say("previous\n");
    _exit(42);
}

} // namespace

int main(int argc, char **argv)
{
    // No core files from the crashes on purpose.
    struct rlimit noCore {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // Exit code 2 means a missing or unknown mode, and 3 means the guard reported no fault.
    if (argc < 2)
        return 2;
    const std::string mode = argv[1];

    if (mode == "previous-handler") {
        struct sigaction action {};
        action.sa_sigaction = previousHandler;
        action.sa_flags = SA_SIGINFO;
        sigaction(SIGSEGV, &action, nullptr);
    }

    if (mode == "fault-in-hook")
        FaultSignals::setCrashHook(faultingHook);
    else if (mode == "two-threads")
        FaultSignals::setCrashHook(slowHook);
    else
        FaultSignals::setCrashHook(reportingHook);

    if (mode == "unguarded-segv" || mode == "fault-in-hook" || mode == "previous-handler") {
        invalidWrite();
    } else if (mode == "raised-segv") {
        raise(SIGSEGV);
    } else if (mode == "trap") {
        __asm__ volatile("int3");
    } else if (mode == "abort-in-guard") {
        FaultSignals::runGuarded([] { std::abort(); });
    } else if (mode == "other-thread") {
        FaultSignals::runGuarded([] {
            std::thread crasher(invalidWrite);
            crasher.join();
        });
    } else if (mode == "after-guard") {
        FaultSignals::FaultInfo fault;
        if (FaultSignals::runGuarded(invalidWrite, &fault))
            return 3;
        say("recovered\n");
        invalidWrite();
    } else if (mode == "two-threads") {
        // Each thread counts itself in and spins until both have arrived, so the two faults come
        // nearly together.
        std::atomic<int> ready{0};
        auto crash = [&] {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            invalidWrite();
        };
        std::thread a(crash);
        std::thread b(crash);
        a.join();
        b.join();
    } else {
        return 2;
    }
    // Printed only if nothing ended the process; no expected output contains it.
    say("survived\n");
    return 0;
}
