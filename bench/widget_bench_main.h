#pragma once
// The main function of the benchmarks that run widgets: an application on
// the offscreen platform unless another is asked for, servers on loopback,
// and the benchmarks run inside it. atExit runs while the application still
// exists.
#include <QApplication>

#include <benchmark/benchmark.h>

#include <functional>

inline int RunWidgetBenchmarks(int argc, char** argv, const std::function<void()>& atExit = {})
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("TARNOCK_BIND_ADDRESS"))
        qputenv("TARNOCK_BIND_ADDRESS", "127.0.0.1");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (atExit)
        atExit();
    return 0;
}
