#pragma once

// Small pieces the long-run benchmarks share.

#include <QList>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace BenchSupport {

// A spectrometer's wavelength table: `pixels` steps from 200 to 1100 nm.
inline QList<double> pixelGrid(int pixels)
{
    QList<double> w;
    for (int i = 0; i < pixels; ++i)
        w.append(200.0 + 900.0 * i / (pixels - 1));
    return w;
}

// The process's resident memory in MB.
inline double residentMb()
{
    long pages = 0;
    long resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Wall and thread CPU time, in microseconds.
struct Stamp
{
    double wallUs = 0.0;
    double cpuUs = 0.0;
    static Stamp now()
    {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return {std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count(),
                ts.tv_sec * 1e6 + ts.tv_nsec / 1e3};
    }
};

} // namespace BenchSupport
