#pragma once

// The main of a benchmark of pages: an offscreen QApplication (unless the
// environment names a platform) with the spectrum records registered.

#include "common/SpectrumCommon.h"

#include <QApplication>

#include <benchmark/benchmark.h>

namespace BenchSupport {

inline int runPageBenchmarks(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    registerSpectrumMetaTypes();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace BenchSupport
