#pragma once

#include <string>

// Marks a running instance with an exclusive flock on a lock file. The kernel
// releases the lock when the process ends in any way (a crash or SIGKILL
// included), so nothing is ever left behind that could refuse the next start,
// and two different files never meet, unlike System V keys folded from inode
// numbers. The descriptor is close-on-exec: a program started from this one
// holds nothing.
class InstanceLock
{
public:
    enum class Result {
        Acquired,        // this process now marks the instance
        HeldByAnother,   // a live process holds the lock
        Failed           // the file could not be opened or locked (see error())
    };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    // Opens (creating, mode 0600, never through a symbolic link) and locks
    // `path`. Idempotent once acquired.
    Result acquire(const std::string &path);
    // Releases the lock (also done by the destructor and by process exit).
    void release();
    bool held() const { return m_fd >= 0; }
    const std::string &error() const { return m_error; }

private:
    int m_fd = -1;
    std::string m_error;
};
