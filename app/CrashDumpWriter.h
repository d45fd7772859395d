#pragma once

#include <cstddef>

// The crash-dump writer behind BreakpadHandler: a fatal signal that no
// guarded driver call claims (see platform/FaultSignals.h), or a C++
// exception that nothing catches, writes one text dump "<dir>/<id>.dmp"
// (signal, faulting address, thread, stack trace) and then calls the
// callback. Everything on the crash path is async-signal-safe: the folder,
// the id and the file path are prepared when the writer is armed, the file
// is written with open/write, and backtrace() is warmed up at arming so the
// crash never loads a library or allocates.
namespace CrashDumpWriter {

// Called on the crashing thread after the dump was attempted, from inside a
// signal handler: only async-signal-safe work. Its result is not used.
using Callback = bool (*)(const char *dumpDir, const char *dumpId, void *context, bool succeeded);

// Prepares "<dumpDir>/<dumpId>.dmp", installs the signal hook and the
// terminate handler (once) and remembers the callback. Returns false when a
// path does not fit the fixed buffers. Call on one thread, before a crash.
bool arm(const char *dumpDir, const char *dumpId, Callback callback, void *context);
bool armed();

// The prepared dump file path (empty when not armed).
const char *dumpFilePath();

// Async-signal-safe text building into a fixed buffer; text past the end is
// dropped.
class SafeText
{
public:
    SafeText(char *buffer, std::size_t capacity);
    SafeText &add(const char *text);
    SafeText &addDec(long long value);
    SafeText &addHex(unsigned long long value, int digits = 16);
    const char *text() const { return m_buffer; }
    std::size_t size() const { return m_size; }

private:
    char *m_buffer;
    std::size_t m_capacity;
    std::size_t m_size = 0;
};

// write(2) until everything is written or an error other than EINTR.
bool writeAll(int fd, const char *data, std::size_t size);
bool writeText(int fd, const char *text);

// The name of a signal ("SIGSEGV"), or "unknown".
const char *signalName(int signal);

} // namespace CrashDumpWriter
