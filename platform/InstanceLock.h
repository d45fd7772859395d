#pragma once

#include <string>

// Marks a running instance with an exclusive flock on a lock file. The kernel
// releases the lock when the process ends in any way (a crash or SIGKILL
// included), so nothing is ever left behind that could refuse the next start,
// and two different files never meet, unlike System V keys folded from inode
// numbers. The descriptor is close-on-exec: a program started from this one
// holds nothing.
//
// Only a regular file of this user, reached without a symbolic link, marks
// the instance: in a folder others may write to (the shared temp folder),
// anything else at the path was put there by someone else and says nothing
// about this user's instances.
class InstanceLock
{
public:
    enum class Result {
        Acquired,        // this process now marks the instance
        HeldByAnother,   // a live process holds the lock
        Failed           // the file could not be made or locked (see failure() and error())
    };

    // Why a lock failed.
    enum class Failure {
        None,
        SymbolicLink,    // a symbolic link stands at the path
        NotRegularFile,  // a folder, a pipe or a device stands at the path
        OtherOwner,      // the file belongs to another user
        CannotOpen,      // the file could not be made or opened (error(): the system's reason)
        CannotLock,      // the file could not be locked (error(): the system's reason)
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
    Failure failure() const { return m_failure; }
    // The failure in words: the system's reason, or what stands at the path
    // (the path itself is not part of it).
    const std::string &error() const { return m_error; }
    // The owner's user id of the file, for Failure::OtherOwner.
    unsigned int fileOwner() const { return m_fileOwner; }
    // The system's error number behind CannotOpen and CannotLock (0 otherwise).
    int systemError() const { return m_systemError; }

private:
    Result fail(Failure failure, std::string error);
    Result failWith(Failure failure, int err);
    // Whether a file of this type and owner cannot mark this user's
    // instance (a symbolic link, not a regular file, another user's); the
    // failure is recorded when it cannot.
    bool unusable(unsigned int mode, unsigned int owner);

    int m_fd = -1;
    Failure m_failure = Failure::None;
    std::string m_error;
    unsigned int m_fileOwner = 0;
    int m_systemError = 0;
};
