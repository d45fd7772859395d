#include "platform/FaultSignals.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace FaultSignals {
namespace {

constexpr int kGuardedSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP};
constexpr size_t kAltStackSize = 64 * 1024;

std::atomic<bool> g_installed{false};
std::atomic<CrashHook> g_crashHook{nullptr};
std::once_flag g_installOnce;
// What each crash signal did before we took it; given back on the crash path.
struct sigaction g_previous[NSIG];
// The thread that runs the crash path (0: none yet).
std::atomic<pid_t> g_crashingThread{0};

// initial-exec: reading it inside a signal handler never allocates.
__attribute__((tls_model("initial-exec"))) thread_local GuardFrame *t_guard = nullptr;

struct AltStack {
    bool checked = false;  // the thread's alternate stack is known to be in place
    void *memory = nullptr; // ours, when we made it
    size_t size = 0;
    ~AltStack()
    {
        if (!memory)
            return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(memory, size);
    }
};
thread_local AltStack t_altStack;

bool isGuarded(int sig)
{
    for (int s : kGuardedSignals)
        if (s == sig)
            return true;
    return false;
}

void handler(int sig, siginfo_t *info, void *ucontext)
{
    if (isGuarded(sig)) {
        if (GuardFrame *frame = t_guard) {
            frame->signal = sig;
            frame->address = info ? info->si_addr : nullptr;
            t_guard = frame->previous;
            // Restores the signal mask saved by the guard, so the crash
            // signals blocked during this handler are open again.
            siglongjmp(frame->env, 1);
        }
    }

    // The crash path runs once. Every crash signal is blocked while it runs
    // (sa_mask), so a fault inside the hook ends the process at once instead
    // of entering the hook again; a second thread that crashes meanwhile
    // waits for the first to end the process.
    const pid_t self = gettid();
    pid_t expected = 0;
    if (g_crashingThread.compare_exchange_strong(expected, self)) {
        if (CrashHook hook = g_crashHook.load(std::memory_order_acquire))
            hook(sig, info, ucontext);
    } else {
        for (int i = 0; i < 30; ++i) {
            struct timespec second {1, 0};
            nanosleep(&second, nullptr);
        }
    }

    // Give the signal back to what had it before (normally the default
    // action, which ends the process). A signal that was sent (raise, kill,
    // abort) or a trap would not come again by itself, so it is sent anew; it
    // arrives as soon as this handler returns. A hardware fault comes again
    // when the faulting instruction is retried.
    sigaction(sig, &g_previous[sig], nullptr);
    if (!info || info->si_code <= 0 || sig == SIGTRAP || sig == SIGABRT)
        raise(sig);
}

void doInstall()
{
    ensureAltStack();
    struct sigaction action {};
    action.sa_sigaction = handler;
    sigemptyset(&action.sa_mask);
    for (int sig : kCrashSignals)
        sigaddset(&action.sa_mask, sig);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (int sig : kCrashSignals)
        sigaction(sig, &action, &g_previous[sig]);
    g_installed.store(true, std::memory_order_release);
}

} // namespace

void install()
{
    std::call_once(g_installOnce, doInstall);
}

bool installed()
{
    return g_installed.load(std::memory_order_acquire);
}

void setCrashHook(CrashHook hook)
{
    g_crashHook.store(hook, std::memory_order_release);
    install();
}

void ensureAltStack()
{
    if (t_altStack.checked)
        return;
    // A thread that has one already (its own, or the crash writer's) keeps it.
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) {
        t_altStack.checked = true;
        return;
    }
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t size = kAltStackSize + page;
    void *memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return;
    // A guard page below it: an overflow of the signal stack faults instead
    // of writing over whatever lies next to it.
    mprotect(memory, page, PROT_NONE);
    stack_t stack{};
    stack.ss_sp = static_cast<char *>(memory) + page;
    stack.ss_size = kAltStackSize;
    stack.ss_flags = 0;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(memory, size);
        return;
    }
    t_altStack.memory = memory;
    t_altStack.size = size;
    t_altStack.checked = true;
}

GuardFrame *currentGuard()
{
    return t_guard;
}

void setCurrentGuard(GuardFrame *frame)
{
    t_guard = frame;
}

} // namespace FaultSignals
