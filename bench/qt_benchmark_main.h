#pragma once

#include <benchmark/benchmark.h>

#include <QCoreApplication>

// main() of a benchmark whose code needs a Qt application (event loop, networking, images):
// App is QCoreApplication or QGuiApplication.
#define PELQ_QT_BENCHMARK_MAIN(App)                                                                                    \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        App app(argc, argv);                                                                                           \
        benchmark::Initialize(&argc, argv);                                                                            \
        benchmark::RunSpecifiedBenchmarks();                                                                           \
        benchmark::Shutdown();                                                                                         \
        return 0;                                                                                                      \
    }
