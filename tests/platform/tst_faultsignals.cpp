/*
 * Tests FaultSignals::runGuarded. It runs a callable and returns true when the callable finishes;
 * for the synchronous faults below, it instead returns false and fills a FaultInfo with the signal
 * and, for the invalid write, the address. The helpers in the anonymous namespace each raise one
 * kind of fault on the calling thread. The in-process slots check recovery, the signal mask, the
 * clearing of currentGuard, nesting, several threads, stack overflow, cancellation and an existing
 * alternate stack. Paths that must end the process run in faultsignals_child from the test
 * binary's directory, and crashPathEndsTheProcess compares that child's stdout and how it ended.
 */
#include "platform/FaultSignals.h"
#include "tests/support/TestMain.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <atomic>
#include <climits>
#include <csignal>
#include <pthread.h>
#include <stdexcept>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The store goes to address 16, so the fault reports that address, which
// guardTurnsFaultsIntoResults checks for kind 0.
void invalidWrite()
{
    volatile uintptr_t address = 16;
    *reinterpret_cast<volatile int *>(address) = 1;
}

void divideByZero()
{
    // A real division: the compiler turns 1 / x into comparisons.
    volatile int dividend = 7;
    volatile int zero = 0;
    // Both operands are volatile, so the division happens at run time and the trap comes from the
    // processor, not from a constant the compiler folded.
    volatile int quotient = dividend / zero;
    (void)quotient;
}

void illegalInstruction()
{
    // The data rows pair this with SIGILL.
    __builtin_trap();
}

// A breakpoint left in the code: SIGTRAP, after which the next instruction
// would run.
void breakpointTrap()
{
#if defined(__x86_64__) || defined(__i386__)
    __asm__ volatile("int3");
#elif defined(__aarch64__)
    __asm__ volatile("brk #0");
#else
    raise(SIGTRAP);
#endif
}

// Reads a page of a mapping whose file is empty: a bus error.
void busError()
{
    // The memfd has size zero, so mapping a page works but reading it raises SIGBUS. If
    // memfd_create or mmap fails, the function returns without a fault and the guarded call
    // reports completion, which makes the row fail.
    const int fd = memfd_create("orvanta-bus", 0);
    if (fd < 0)
        return;
    const long page = sysconf(_SC_PAGESIZE);
    void *map = mmap(nullptr, static_cast<size_t>(page), PROT_READ, MAP_SHARED, fd, 0);
    // The mapping keeps the file alive, so the descriptor can be closed at once.
    close(fd);
    if (map == MAP_FAILED)
        return;
    volatile char value = *static_cast<volatile char *>(map);
    (void)value;
    munmap(map, static_cast<size_t>(page));
}

// INT_MAX lets recurse run until the stack is exhausted; being volatile, the limit is read at run
// time, so the recursion cannot be proven to end early.
volatile int g_depthLimit = INT_MAX;

// Each frame holds a 2 KB volatile array, and the pad[2047] addition after the call prevents a
// tail call, so the stack really grows; on the 256 KB thread below this overflows after roughly
// 128 frames.
__attribute__((noinline)) int recurse(volatile char *previous, int depth)
{
    volatile char pad[2048];
    pad[0] = static_cast<char>(depth);
    pad[2047] = previous ? previous[0] : 0;
    if (depth >= g_depthLimit)
        return pad[0];
    return recurse(pad, depth + 1) + pad[2047];
}

bool signalBlocked(int sig)
{
    sigset_t current;
    // With a null new set, the mask is only read, not changed.
    pthread_sigmask(SIG_SETMASK, nullptr, &current);
    return sigismember(&current, sig) == 1;
}

// Its destructor sets the flag, which shows that the cancelled thread's stack was unwound past
// this frame.
struct Marker {
    std::atomic<bool> *destroyed;
    ~Marker() { destroyed->store(true); }
};

struct CancelContext {
    std::atomic<bool> entered{false};
    std::atomic<bool> markerDestroyed{false};
};

// Thread entry for the cancellation test: it signals entry, then sleeps forever in nanosleep, a
// cancellation point, so pthread_cancel takes effect inside the guarded callable and the return is
// never reached.
void *sleepInsideGuard(void *arg)
{
    auto *context = static_cast<CancelContext *>(arg);
    Marker marker{&context->markerDestroyed};
    FaultSignals::runGuarded([&] {
        context->entered.store(true);
        for (;;) {
            struct timespec second {1, 0};
            nanosleep(&second, nullptr);
        }
    });
    return nullptr;
}

} // namespace

class TestFaultSignals : public QObject
{
    Q_OBJECT
private slots:
    // The kind column indexes the faults array in guardTurnsFaultsIntoResults, so the row order
    // must match that array.
    void guardTurnsFaultsIntoResults_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("signal");
        QTest::newRow("invalid access") << 0 << SIGSEGV;
        QTest::newRow("division by zero") << 1 << SIGFPE;
        QTest::newRow("illegal instruction") << 2 << SIGILL;
        QTest::newRow("bus error") << 3 << SIGBUS;
        QTest::newRow("breakpoint trap") << 4 << SIGTRAP;
    }

    void guardTurnsFaultsIntoResults()
    {
        QFETCH(int, kind);
        QFETCH(int, signal);
        void (*faults[])() = {invalidWrite, divideByZero, illegalInstruction, busError, breakpointTrap};
        // Each fault comes back every time, and leaves no signal blocked.
        for (int round = 0; round < 3; ++round) {
            FaultSignals::FaultInfo fault;
            QVERIFY(!FaultSignals::runGuarded(faults[kind], &fault));
            QCOMPARE(fault.signal, signal);
            QVERIFY(!signalBlocked(signal));
            QCOMPARE(FaultSignals::currentGuard(), nullptr);
        }
        if (kind == 0) {
            FaultSignals::FaultInfo fault;
            FaultSignals::runGuarded(invalidWrite, &fault);
            QCOMPARE(fault.address, reinterpret_cast<void *>(16));
        }
    }

    void normalCallsAndExceptionsPassThrough()
    {
        int runs = 0;
        // Completion gives true, and the callable runs exactly once.
        QVERIFY(FaultSignals::runGuarded([&] { ++runs; }));
        QCOMPARE(runs, 1);

        bool caught = false;
        // A C++ exception leaves runGuarded unchanged and reaches the caller's catch.
        try {
            FaultSignals::runGuarded([] { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error &e) {
            caught = QByteArray(e.what()) == "boom";
        }
        QVERIFY(caught);
        // The guard is gone, so the next fault would not jump into a dead frame.
        QCOMPARE(FaultSignals::currentGuard(), nullptr);
        QVERIFY(!FaultSignals::runGuarded(invalidWrite));
    }

    void nestedGuardsReturnToTheInnermost()
    {
        bool innerResult = true;
        bool afterInner = false;
        // The inner guard takes the fault, so the outer callable carries on and the outer call
        // reports completion.
        const bool outer = FaultSignals::runGuarded([&] {
            innerResult = FaultSignals::runGuarded(invalidWrite);
            afterInner = true;
        });
        QVERIFY(outer);
        QVERIFY(!innerResult);
        QVERIFY(afterInner);

        // A fault after the inner guard has ended goes to the outer one.
        bool innerOk = false;
        const bool outerAfter = FaultSignals::runGuarded([&] {
            // The inner guard has finished before invalidWrite runs, so only the outer guard can
            // take that fault.
            innerOk = FaultSignals::runGuarded([] {});
            invalidWrite();
        });
        QVERIFY(innerOk);
        QVERIFY(!outerAfter);
        QCOMPARE(FaultSignals::currentGuard(), nullptr);
    }

    void guardsOnSeveralThreadsAtOnce()
    {
        std::atomic<int> caught{0};
        std::vector<std::thread> threads;
        // There are 4 threads of 100 calls each, alternating SIGFPE and SIGSEGV; 400 catches means
        // every fault went to the guard of its own thread.
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 100; ++i) {
                    if (!FaultSignals::runGuarded(i % 2 ? invalidWrite : divideByZero))
                        caught.fetch_add(1);
                }
            });
        }
        for (auto &thread : threads)
            thread.join();
        QCOMPARE(caught.load(), 400);
    }

    void stackOverflowInsideGuardIsCaught()
    {
        // A small stack, so the overflow comes soon; the handler runs on the
        // alternate stack the guard gives the thread.
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        // With 256 KB and recurse's 2 KB frames, the overflow comes after roughly 128 calls.
        pthread_attr_setstacksize(&attributes, 256 * 1024);
        struct Result {
            bool completed = true;
            int signal = 0;
        } result;
        pthread_t thread;
        QCOMPARE(pthread_create(&thread, &attributes,
                                [](void *arg) -> void * {
                                    auto *r = static_cast<Result *>(arg);
                                    FaultSignals::FaultInfo fault;
                                    // fault.signal is read after runGuarded returns, on the same
                                    // thread; a result of true leaves completed true.
                                    r->completed = FaultSignals::runGuarded([] { recurse(nullptr, 0); }, &fault);
                                    r->signal = fault.signal;
                                    return nullptr;
                                },
                                &result),
                 0);
        pthread_join(thread, nullptr);
        pthread_attr_destroy(&attributes);
        QVERIFY(!result.completed);
        QCOMPARE(result.signal, SIGSEGV);
    }

    void cancelledThreadUnwindsThroughTheGuard()
    {
        // A terminated thread leaves a guarded call by forced unwinding, which
        // must pass through the guard (swallowing it aborts the process).
        CancelContext context;
        pthread_t thread;
        QCOMPARE(pthread_create(&thread, nullptr, sleepInsideGuard, &context), 0);
        // The test waits until the thread is inside the guarded callable, so the cancellation
        // lands there rather than before runGuarded.
        QVERIFY(QTest::qWaitFor([&] { return context.entered.load(); }, 5000));
        QCOMPARE(pthread_cancel(thread), 0);
        void *result = nullptr;
        QCOMPARE(pthread_join(thread, &result), 0);
        // PTHREAD_CANCELED together with the destroyed Marker shows that the forced unwind went
        // through the guard's frame and on past it.
        QCOMPARE(result, PTHREAD_CANCELED);
        QVERIFY(context.markerDestroyed.load());
    }

    void existingAlternateStackIsKept()
    {
        // The thread installs this 128 KB buffer as its own alternate stack first; the test checks
        // that neither ensureAltStack nor a caught fault replaces it.
        std::vector<char> own(128 * 1024);
        void *seen = nullptr;
        std::thread thread([&] {
            stack_t stack{};
            stack.ss_sp = own.data();
            stack.ss_size = own.size();
            sigaltstack(&stack, nullptr);
            FaultSignals::ensureAltStack();
            FaultSignals::runGuarded(invalidWrite);
            stack_t after{};
            sigaltstack(nullptr, &after);
            seen = after.ss_sp;
            // The alternate stack is disabled before the thread ends, because the vector's memory
            // is freed when the test returns.
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            sigaltstack(&off, nullptr);
        });
        thread.join();
        QCOMPARE(seen, static_cast<void *>(own.data()));
    }

    void crashPathEndsTheProcess_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("signal");    // how the process must end (0: exit code)
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output"); // exactly what the child printed
        // The hook prints the signal number in decimal; on Linux SIGSEGV, SIGTRAP and SIGABRT are
        // 11, 5 and 6.
        QTest::newRow("fault outside any guard") << "unguarded-segv" << SIGSEGV << 0 << "hook 11\n";
        QTest::newRow("raised fault") << "raised-segv" << SIGSEGV << 0 << "hook 11\n";
        QTest::newRow("trap is not resumed") << "trap" << SIGTRAP << 0 << "hook 5\n";
        QTest::newRow("abort inside a guard") << "abort-in-guard" << SIGABRT << 0 << "hook 6\n";
        QTest::newRow("fault on another thread") << "other-thread" << SIGSEGV << 0 << "hook 11\n";
        QTest::newRow("fault after a recovered one") << "after-guard" << SIGSEGV << 0 << "recovered\nhook 11\n";
        QTest::newRow("fault inside the hook") << "fault-in-hook" << SIGSEGV << 0 << "hook 11\n";
        QTest::newRow("two threads crash at once") << "two-threads" << SIGSEGV << 0 << "hook 11\n";
        // Only this row ends normally: the child's own SIGSEGV handler, installed before the hook,
        // exits with 42.
        QTest::newRow("earlier handler gets the signal") << "previous-handler" << 0 << 42 << "hook 11\nprevious\n";
    }

    void crashPathEndsTheProcess()
    {
        QFETCH(QString, mode);
        QFETCH(int, signal);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        QProcess child;
        // Stderr stays apart, so only the child's stdout is compared with the expected text.
        child.setProcessChannelMode(QProcess::SeparateChannels);
        // The child binary must sit next to this test binary.
        child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/faultsignals_child"), {mode});
        QVERIFY2(child.waitForFinished(60000), "the child did not end");
        QCOMPARE(QString::fromLatin1(child.readAllStandardOutput()), output);
        // A nonzero signal column means death by that signal; zero means a normal exit with the
        // given code.
        if (signal != 0) {
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
            QCOMPARE(child.exitCode(), signal);
        } else {
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            QCOMPARE(child.exitCode(), exitCode);
        }
    }
};

ORV_TEST_GUILESS_MAIN(TestFaultSignals)
#include "tst_faultsignals.moc"
