#pragma once
// What the poll benchmarks judge with, as a new user's program does: the
// text library and the shipped plug-ins of the build (TARNOCK_BIN_DIR); and
// the processor time of the benchmark's thread.
#include "classify/host_objects.h"
#include "classify/plugin_loader.h"
#include "proxy/vexlan_binding.h"

#include <QByteArray>
#include <QString>

#include <time.h>

// Once for the run; false when the library or a plug-in did not load.
inline bool StarterSetUp()
{
    static const bool done = [] {
        if (!BindVexlanLibrary(QStringLiteral(TARNOCK_BIN_DIR "/libvexlan2.so")))
            return false;
        CreateHostApplication();
        LoadPlugins(QByteArray(TARNOCK_BIN_DIR));
        return FindPluginInfo("BlankPeriodSignature") && FindPluginInfo("RegularityInCertainCharOccurrences");
    }();
    return done;
}

// Processor time of this thread, in milliseconds.
inline double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}
