#pragma once
// The text library for benchmarks: libvexlan2.so beside the program (build/bin,
// next to build/bench), loaded by absolute path and bound by name.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

inline void* VexlanBenchLibrary()
{
    static void* handle = [] {
        char exe[PATH_MAX] = {};
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        std::string dir = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string(".");
        dir = dir.substr(0, dir.rfind('/'));
        const std::string path = dir + "/../bin/libvexlan2.so";
        void* h = dlopen(path.c_str(), RTLD_NOW);
        if (!h) {
            std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
            std::exit(1);
        }
        return h;
    }();
    return handle;
}

template <class F>
F VexlanBenchBind(const char* name)
{
    return reinterpret_cast<F>(dlsym(VexlanBenchLibrary(), name));
}
