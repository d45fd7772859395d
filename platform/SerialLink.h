#pragma once

#include <cstddef>
#include <string>

// One serial device over POSIX termios and poll(). Thread-agnostic: it needs
// no event loop, and its owner serialises the calls (one thread at a time).
//
// Open: the device is taken for this process alone (flock, so a second open
// from here or another process is refused with EBUSY even for root, plus
// TIOCEXCL), set to raw 8 data bits, no parity, one stop bit, no flow control,
// receiver on and modem lines ignored, DTR and RTS raised (a pseudo-terminal
// has no modem lines; that is not an error), and stale input purged.
//
// Reads wait in poll(), so bytes are handed out as soon as they arrive; a
// vanished device or peer (cable pulled, the other end of a pseudo-terminal
// closed) is a failure with linkLost() set, never a time-out.
class SerialLink
{
public:
    enum class Step { None, Open, ReadSettings, WriteSettings };

    SerialLink() = default;
    ~SerialLink();
    SerialLink(const SerialLink &) = delete;
    SerialLink &operator=(const SerialLink &) = delete;

    // False with errorCode() and failedStep() set; the link is closed then.
    bool open(const std::string &path, int baud);
    // Lets what was written leave first (at most 500 ms), drops unread input.
    void close();
    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    int errorCode() const { return m_error; }       // errno of the last failure
    Step failedStep() const { return m_step; }      // the step of open that failed
    bool linkLost() const { return m_linkLost; }    // the device or its peer has gone

    // Waits at most `timeoutMs` for input (0: takes only what is there) and
    // reads up to `n` bytes: the count, 0 when nothing came, -1 on failure.
    long readSome(void *buf, size_t n, int timeoutMs);

    // Gathers bytes until `n` have come or `timeoutMs` has passed: the count
    // (0 when nothing came), -1 on failure.
    long readUpTo(void *buf, size_t n, int timeoutMs);

    // Line framing over the input kept between calls ("pending"): CR and LF
    // bytes in front of a line are dropped, a line ends at `terminator`, and
    // the line without its terminator is copied to `buf`. A line longer than
    // `len` is removed and reported through `*discardedOverlong`; the read
    // then goes on with the next line. Bytes after the line stay pending for
    // the next call. Returns the line's length, 0 when no line came within
    // `timeoutMs`, -1 on failure. Each system read takes at most `chunk`
    // bytes.
    long readLine(char *buf, size_t len, char terminator, int timeoutMs, bool *discardedOverlong,
                  size_t chunk = 256);

    // Takes a line out of the pending input only (no system call).
    long takePendingLine(char *buf, size_t len, char terminator, bool *discardedOverlong);
    void clearPending() { m_pending.clear(); }
    size_t pendingSize() const { return m_pending.size(); }

    // Writes every byte; no progress for `stallMs` counts as a failure
    // (ETIME). Returns `n` or -1.
    long writeAll(const void *data, size_t n, int stallMs = 2000);

    // Drops what has been received and not read yet (pending input included).
    void discardInput();

    // The termios speed constant for a baud rate, 0 when there is none.
    static unsigned speedFor(int baud);

private:
    enum class Wait { Ready, Timeout, Failed };
    Wait waitReadable(int timeoutMs);
    long readOnce(void *buf, size_t n);
    bool fail(int code);

    int m_fd = -1;
    int m_error = 0;
    Step m_step = Step::None;
    bool m_linkLost = false;
    bool m_hangup = false;
    std::string m_pending;
};
