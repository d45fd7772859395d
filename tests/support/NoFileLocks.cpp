// A file system without file locks, for the tests: linked with
// "-Wl,--wrap=flock" (target orv_nofilelocks), every flock() of the
// program's own code comes here; while ORVANTA_TEST_NO_FILE_LOCKS is set to
// a non-empty value it fails with ENOLCK, as on a network share whose lock
// service does not answer, and otherwise it is the system's flock().
// Making such a file system for real needs a mount, which a test cannot
// count on.

#include <cerrno>
#include <cstdlib>
#include <sys/file.h>

extern "C" int __real_flock(int fd, int operation);

extern "C" int __wrap_flock(int fd, int operation)
{
    const char *noLocks = std::getenv("ORVANTA_TEST_NO_FILE_LOCKS");
    if (noLocks && *noLocks) {
        errno = ENOLCK;
        return -1;
    }
    return __real_flock(fd, operation);
}
