/*
 * Implements the crash path itself. arm copies folder, id and dump path into static buffers, warms
 * up backtrace, and installs crashHook (via FaultSignals) and terminateHandler once. A fatal
 * signal or std::terminate gathers CrashFacts and hands them to report, which lets only the first
 * crashing thread write the dump with writeDump and then calls the stored callback. g_armed gates
 * report, while g_state and g_writerThread coordinate crashes on several threads. SafeText and
 * writeAll format and write output without heap allocation.
 */
#include "app/CrashDumpWriter.h"

#include "platform/FaultSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <typeinfo>
#include <ucontext.h>
#include <unistd.h>

namespace CrashDumpWriter {
namespace {

constexpr std::size_t kPathCapacity = 4096;
constexpr int kMaxFrames = 128;

char g_dumpDir[kPathCapacity];
char g_dumpId[128];
char g_dumpFile[kPathCapacity];
// Stored as atomics so report reads a callback and context written by arm without a lock.
std::atomic<Callback> g_callback{nullptr};
std::atomic<void *> g_context{nullptr};
std::atomic<bool> g_armed{false};

// 0 nothing written yet, 1 a thread is writing, 2 done. Only the first
// crashing thread writes; the others wait for it, so the process does not
// end half-way through the dump.
std::atomic<int> g_state{0};
// Kernel thread id of the writing thread, so a fault inside writeDump does not wait for itself.
std::atomic<long> g_writerThread{0};

long currentThreadId()
{
    // The kernel thread id, which equals the process id on the main thread; writeDump uses that
    // equality to mark the main thread.
    return static_cast<long>(syscall(SYS_gettid));
}

void sleepMs(long ms)
{
    // For example 10 ms gives {0, 10000000}. nanosleep writes the time left into ts, so an
    // interrupted sleep resumes only the remainder.
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

struct CrashFacts {
    const char *reason = "fatal signal";
    int signal = 0;
    int code = 0;
    bool hasAddress = false;
    void *address = nullptr;
    void *instruction = nullptr;
    const char *exceptionText = nullptr; // unhandled exception: type and what()
};

bool writeDump(const CrashFacts &facts)
{
    // O_TRUNC means a later crash under the same id overwrites the earlier dump.
    const int fd = open(g_dumpFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;

    // One buffer serves both head and detail: head is written out before detail reuses it, and
    // each part is cut at 1023 characters.
    char buffer[1024];
    const long tid = currentThreadId();
    const long pid = static_cast<long>(getpid());
    // PR_GET_NAME stores at most 16 bytes including the terminator, so 17 zeroed bytes always
    // leave a terminated string.
    char threadName[17] = {0};
    prctl(PR_GET_NAME, threadName, 0, 0, 0);

    SafeText head(buffer, sizeof buffer);
    head.add("Orvanta crash dump\n")
        .add("id: ").add(g_dumpId).add("\n")
        .add("time: ").addDec(static_cast<long long>(time(nullptr))).add(" (seconds since 1970-01-01 UTC)\n")
        .add("pid: ").addDec(pid).add("\n")
        .add("thread: ").addDec(tid).add(" \"").add(threadName).add("\"")
        .add(tid == pid ? " (main thread)\n" : "\n")
        .add("reason: ").add(facts.reason).add("\n")
        .add("signal: ").addDec(facts.signal).add(" (").add(signalName(facts.signal)).add(")\n");
    bool ok = writeAll(fd, head.text(), head.size());

    SafeText detail(buffer, sizeof buffer);
    // si_code exists only for a real signal, so the exception path, which sets exceptionText,
    // omits the code line.
    if (facts.signal != 0 && !facts.exceptionText)
        detail.add("code: ").addDec(facts.code).add("\n");
    if (facts.hasAddress)
        detail.add("address: 0x").addHex(reinterpret_cast<unsigned long long>(facts.address)).add("\n");
    if (facts.instruction)
        detail.add("instruction: 0x").addHex(reinterpret_cast<unsigned long long>(facts.instruction)).add("\n");
    // Writes the next part first and then combines with ok, so one failed write does not skip the
    // rest of the dump.
    ok = writeAll(fd, detail.text(), detail.size()) && ok;
    if (facts.exceptionText) {
        // The exception text comes from a separate 1024-byte buffer and is written directly
        // instead of being copied into buffer.
        ok = writeText(fd, "exception: ") && ok;
        ok = writeText(fd, facts.exceptionText) && ok;
        ok = writeText(fd, "\n") && ok;
    }

    ok = writeText(fd, "stack trace:\n") && ok;
    void *frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    // backtrace_symbols_fd writes one line per frame straight to the file without malloc, and the
    // trace includes the handler's own frames.
    if (count > 0)
        backtrace_symbols_fd(frames, count, fd);
    ok = writeText(fd, "end of dump\n") && ok;
    // EINVAL means the descriptor does not support syncing, which is not counted as a failed dump.
    if (fsync(fd) != 0 && errno != EINVAL)
        ok = false;
    if (close(fd) != 0)
        ok = false;
    return ok;
}

void report(const CrashFacts &facts)
{
    // When unarmed nothing is written and the callback is not called.
    if (!g_armed.load(std::memory_order_acquire))
        return;
    int expected = 0;
    const long tid = currentThreadId();
    // The compare-exchange from 0 to 1 picks exactly one writer, even when several threads crash
    // at once.
    if (!g_state.compare_exchange_strong(expected, 1)) {
        // Another thread is writing (or has written) the dump. Wait for it,
        // but never for ourselves (a fault inside the writer) and not forever.
        if (g_writerThread.load() != tid) {
            // Waits at most 500 × 10 ms, about five seconds, then returns even if the writer never
            // finishes.
            for (int i = 0; i < 500 && g_state.load() == 1; ++i)
                sleepMs(10);
        }
        return;
    }
    g_writerThread.store(tid);
    const bool ok = writeDump(facts);
    // State 2 is stored before the callback runs, so waiting threads may leave while the callback
    // still works.
    g_state.store(2);
    if (Callback callback = g_callback.load())
        callback(g_dumpDir, g_dumpId, g_context.load(), ok);
}

void crashHook(int signal, siginfo_t *info, void *ucontext)
{
    CrashFacts facts;
    facts.signal = signal;
    if (info) {
        facts.code = info->si_code;
        // Only hardware faults carry a faulting address.
        facts.hasAddress = signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL;
        facts.address = info->si_addr;
    }
#if defined(__x86_64__)
    // The saved program counter of the interrupted thread; other architectures leave instruction
    // null, and the dump prints no instruction line.
    if (ucontext)
        facts.instruction = reinterpret_cast<void *>(
            static_cast<ucontext_t *>(ucontext)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    if (ucontext)
        facts.instruction = reinterpret_cast<void *>(static_cast<ucontext_t *>(ucontext)->uc_mcontext.pc);
#endif
    report(facts);
}

// Not a signal handler: allocation is allowed here, but kept to a minimum.
[[noreturn]] void terminateHandler()
{
    // The note lives in a fixed static buffer, so it is bounded at 1023 characters and needs no
    // heap.
    static char text[1024];
    SafeText note(text, sizeof text);
    if (std::type_info *type = abi::__cxa_current_exception_type()) {
        int status = -1;
        // __cxa_demangle returns malloc'd text and sets status to 0 on success; on failure the
        // mangled name is used. std::free accepts the null it may return.
        char *demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
        note.add(status == 0 && demangled ? demangled : type->name());
        std::free(demangled);
        try {
            // Rethrowing the current exception is the only way to reach what(); for types not
            // derived from std::exception the note keeps only the type name.
            std::rethrow_exception(std::current_exception());
        } catch (const std::exception &e) {
            note.add(": ").add(e.what());
        } catch (...) {
        }
    } else {
        note.add("std::terminate called without an active exception");
    }
    CrashFacts facts;
    facts.reason = "unhandled C++ exception";
    // SIGABRT is recorded because abort() follows.
    facts.signal = SIGABRT;
    facts.exceptionText = note.text();
    // When abort() then raises SIGABRT, crashHook's report finds the state already claimed by this
    // same thread and returns at once, so only one dump is written.
    report(facts);
    // abort() raises SIGABRT; the signal hook sees the dump is written.
    std::abort();
}

} // namespace

SafeText::SafeText(char *buffer, std::size_t capacity)
    : m_buffer(buffer)
    , m_capacity(capacity)
{
    // With capacity 0 the buffer is never touched, and add returns early.
    if (m_capacity > 0)
        m_buffer[0] = '\0';
}

SafeText &SafeText::add(const char *text)
{
    if (!text || m_capacity == 0)
        return *this;
    // Copies at most capacity − 1 characters to keep room for the terminator; with capacity 8,
    // "abcdefghij" yields "abcdefg".
    while (*text && m_size + 1 < m_capacity)
        m_buffer[m_size++] = *text++;
    m_buffer[m_size] = '\0';
    return *this;
}

SafeText &SafeText::addDec(long long value)
{
    char digits[24];
    int n = 0;
    // Negating in unsigned arithmetic also handles LLONG_MIN, whose magnitude does not fit a long
    // long. For example -42 collects the digits "24", adds '-', and reverses them to "-42".
    unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                             : static_cast<unsigned long long>(value);
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude && n < 22);
    if (value < 0)
        digits[n++] = '-';
    char out[24];
    int k = 0;
    while (n > 0)
        out[k++] = digits[--n];
    out[k] = '\0';
    return add(out);
}

SafeText &SafeText::addHex(unsigned long long value, int digits)
{
    static const char hex[] = "0123456789abcdef";
    // Digits are clamped to 1..16 and higher bits are dropped: value 0x1F with 4 digits gives
    // "001f", and 0x12345 with 4 digits gives "2345".
    if (digits < 1)
        digits = 1;
    if (digits > 16)
        digits = 16;
    char out[17];
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = hex[value & 0xF];
        value >>= 4;
    }
    out[digits] = '\0';
    return add(out);
}

bool writeAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        // write may accept fewer bytes than asked, so the loop advances past each partial write;
        // EINTR retries the same slice.
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeText(int fd, const char *text)
{
    return writeAll(fd, text, std::strlen(text));
}

const char *signalName(int signal)
{
    // Only the signals a crash dump is expected to report are named; every other number gives
    // "unknown".
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    default: return "unknown";
    }
}

bool arm(const char *dumpDir, const char *dumpId, Callback callback, void *context)
{
    const std::size_t dirLen = std::strlen(dumpDir);
    const std::size_t idLen = std::strlen(dumpId);
    // The 6 covers "/", ".dmp" and the terminator; for example a 4000-byte folder and a
    // 36-character id need 4042 bytes, which fit.
    if (dirLen + idLen + 6 >= kPathCapacity || idLen >= sizeof g_dumpId)
        return false;

    // Load the unwinder now: the first backtrace() may dlopen and allocate.
    void *warm[4];
    backtrace(warm, 4);

    // Disarmed while the buffers are rewritten, so a crash during arming skips the dump instead of
    // reading a half-copied path.
    g_armed.store(false, std::memory_order_release);
    std::memcpy(g_dumpDir, dumpDir, dirLen + 1);
    std::memcpy(g_dumpId, dumpId, idLen + 1);
    SafeText file(g_dumpFile, sizeof g_dumpFile);
    file.add(dumpDir).add("/").add(dumpId).add(".dmp");
    g_callback.store(callback);
    g_context.store(context);
    // Resetting the state lets a re-armed writer produce a dump again after an earlier one.
    g_state.store(0);
    g_armed.store(true, std::memory_order_release);

    // Hooks are installed only at the first successful arm; later arms change only the buffers,
    // callback and context.
    static bool handlersInstalled = false;
    if (!handlersInstalled) {
        FaultSignals::setCrashHook(&crashHook);
        std::set_terminate(&terminateHandler);
        handlersInstalled = true;
    }
    return true;
}

bool armed()
{
    return g_armed.load(std::memory_order_acquire);
}

const char *dumpFilePath()
{
    // Returns a literal empty string when unarmed, never a null pointer.
    return armed() ? g_dumpFile : "";
}

} // namespace CrashDumpWriter
