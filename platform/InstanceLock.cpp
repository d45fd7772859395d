/*
 * Marks a running instance by holding an exclusive flock on a lock file for as long as the object
 * keeps the descriptor. acquire() clears the previous failure details, then opens or creates the
 * file without following a symbolic link. It checks that the file is a regular file owned by the
 * effective user, then tries a non-blocking lock. fail and failWith record why it failed;
 * release() unlocks and closes.
 */
#include "platform/InstanceLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

InstanceLock::~InstanceLock()
{
    release();
}

InstanceLock::Result InstanceLock::fail(Failure failure, std::string error)
{
    m_failure = failure;
    m_error = std::move(error);
    return Result::Failed;
}

InstanceLock::Result InstanceLock::failWith(Failure failure, int err)
{
    m_systemError = err;
    return fail(failure, std::strerror(err));
}

bool InstanceLock::unusable(unsigned int mode, unsigned int owner)
{
    // Opening with O_NOFOLLOW fails on a link, and lstat then reports the link here instead of a
    // bare errno.
    if (S_ISLNK(mode))
        fail(Failure::SymbolicLink, "symbolic link");
    else if (!S_ISREG(mode))
        fail(Failure::NotRegularFile, S_ISDIR(mode) ? "folder" : "not a regular file");
    else if (owner != ::geteuid()) {
        m_fileOwner = owner;
        fail(Failure::OtherOwner, "owned by user " + std::to_string(owner));
    } else
        return false;
    return true;
}

InstanceLock::Result InstanceLock::acquire(const std::string &path)
{
    // While held, any call returns Acquired at once, even for a different path.
    if (m_fd >= 0)
        return Result::Acquired;
    m_failure = Failure::None;
    m_error.clear();
    m_fileOwner = 0;
    m_systemError = 0;
    int fd = -1;
    // O_NONBLOCK: a pipe put at the path must not hold the start.
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int err = errno;
        struct stat st {};
        // A failed open is explained by what lstat finds at the path. If lstat fails or the file
        // looks usable, the open's own errno is reported.
        if (::lstat(path.c_str(), &st) == 0 && unusable(st.st_mode, st.st_uid))
            return Result::Failed;
        return failWith(Failure::CannotOpen, err);
    }
    struct stat st {};
    // The descriptor is checked as well, since the file actually opened may differ from what lstat
    // saw.
    if (::fstat(fd, &st) != 0 || unusable(st.st_mode, st.st_uid)) {
        const int err = errno;
        ::close(fd);
        // If unusable() recorded a failure, it stands; otherwise fstat failed and its errno is
        // reported.
        return m_failure == Failure::None ? failWith(Failure::CannotOpen, err) : Result::Failed;
    }
    int rc = -1;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        ::close(fd);
        // Another holder is not a failure: no failure details are recorded.
        if (err == EWOULDBLOCK)
            return Result::HeldByAnother;
        return failWith(Failure::CannotLock, err);
    }
    // The lock lasts as long as this descriptor stays open.
    m_fd = fd;
    return Result::Acquired;
}

void InstanceLock::release()
{
    if (m_fd < 0)
        return;
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}
