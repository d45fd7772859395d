#include "FaultSignals.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace FaultSignals {
namespace {

constexpr int kGuardedSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP};

std::atomic<bool> g_installed{false};
std::atomic<CrashHook> g_crashHook{nullptr};
std::once_flag g_installOnce;

// initial-exec: reading it inside a signal handler never allocates.
__attribute__((tls_model("initial-exec"))) thread_local GuardFrame *t_guard = nullptr;

struct AltStack {
    void *memory = nullptr;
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
            siglongjmp(frame->env, 1);
        }
    }
    if (CrashHook hook = g_crashHook.load(std::memory_order_acquire))
        hook(sig, info, ucontext);

    // Let the signal end the process with its default action.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    if (info && info->si_code <= 0) {
        // Sent by raise()/kill(): re-raise; it is delivered on return.
        raise(sig);
    }
    // A hardware fault repeats when the instruction is retried.
}

void doInstall()
{
    ensureAltStack();
    struct sigaction action {};
    action.sa_sigaction = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    for (int sig : kCrashSignals)
        sigaction(sig, &action, nullptr);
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
    if (t_altStack.memory)
        return;
    const size_t size = 64 * 1024;
    void *memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = size;
    stack.ss_flags = 0;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(memory, size);
        return;
    }
    t_altStack.memory = memory;
    t_altStack.size = size;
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
