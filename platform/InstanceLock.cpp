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

InstanceLock::Result InstanceLock::acquire(const std::string &path)
{
    if (m_fd >= 0)
        return Result::Acquired;
    m_failure = Failure::None;
    m_error.clear();
    m_fileOwner = 0;
    int fd = -1;
    // O_NONBLOCK: a pipe put at the path must not hold the start.
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int err = errno;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode))
                return fail(Failure::SymbolicLink, "symbolic link");
            if (!S_ISREG(st.st_mode))
                return fail(Failure::NotRegularFile, S_ISDIR(st.st_mode) ? "folder" : "not a regular file");
            if (st.st_uid != ::geteuid()) {
                m_fileOwner = st.st_uid;
                return fail(Failure::OtherOwner, "owned by user " + std::to_string(st.st_uid));
            }
        }
        return fail(Failure::CannotOpen, std::strerror(err));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(Failure::CannotOpen, std::strerror(err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(Failure::NotRegularFile, "not a regular file");
    }
    if (st.st_uid != ::geteuid()) {
        ::close(fd);
        m_fileOwner = st.st_uid;
        return fail(Failure::OtherOwner, "owned by user " + std::to_string(st.st_uid));
    }
    int rc = -1;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK)
            return Result::HeldByAnother;
        return fail(Failure::CannotLock, std::strerror(err));
    }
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
