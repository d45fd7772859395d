// Another machine, for the tests: linked with "-Wl,--wrap=gethostname" and
// "-Wl,--wrap=fopen" (target orv_fakemachine), the program's own code asks
// here for the host name and opens its files here.
// - While ORVANTA_TEST_HOST_NAME is set, gethostname() reports its value
//   (empty included), as after the host name was changed while the program
//   ran.
// - While ORVANTA_TEST_MACHINE_ID_ROOT is set to a folder, the machine-id
//   files "/etc/machine-id" and "/var/lib/dbus/machine-id" are read from
//   that folder ("<folder>/etc/machine-id" ...), so a test gives the machine
//   an id of its own, a broken one or none. Every other file is the
//   system's.
// Otherwise both are the system's own calls.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

extern "C" int __real_gethostname(char *name, size_t len);
extern "C" std::FILE *__real_fopen(const char *path, const char *mode);

extern "C" int __wrap_gethostname(char *name, size_t len)
{
    const char *host = std::getenv("ORVANTA_TEST_HOST_NAME");
    if (!host)
        return __real_gethostname(name, len);
    const size_t n = std::strlen(host);
    if (n >= len) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(name, host, n + 1);
    return 0;
}

extern "C" std::FILE *__wrap_fopen(const char *path, const char *mode)
{
    const char *root = std::getenv("ORVANTA_TEST_MACHINE_ID_ROOT");
    if (root && path
        && (std::strcmp(path, "/etc/machine-id") == 0 || std::strcmp(path, "/var/lib/dbus/machine-id") == 0))
        return __real_fopen((std::string(root) + path).c_str(), mode);
    return __real_fopen(path, mode);
}
