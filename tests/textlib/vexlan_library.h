// Loads libvexlan2.so by absolute path and binds exports by name, as the
// program does. The prototypes of textlib/vexlan2.h give only the types.
#pragma once

#include "textlib/vexlan2.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

class VexlanLibrary {
public:
    VexlanLibrary() : handle_(dlopen(VEXLAN2_PATH, RTLD_NOW | RTLD_LOCAL)) {}
    ~VexlanLibrary()
    {
        if (handle_)
            dlclose(handle_);
    }
    VexlanLibrary(const VexlanLibrary&) = delete;
    VexlanLibrary& operator=(const VexlanLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    void* symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

    template <class F>
    F* bind(const char* name) const
    {
        void* p = symbol(name);
        EXPECT_NE(p, nullptr) << name;
        return reinterpret_cast<F*>(p);
    }

    static bool isLoaded()
    {
        void* h = dlopen(VEXLAN2_PATH, RTLD_NOW | RTLD_NOLOAD);
        if (h)
            dlclose(h);
        return h != nullptr;
    }

private:
    void* handle_;
};

// VEXLAN_BIND(lib, GetVersion) gives a pointer of GetVersion's type.
#define VEXLAN_BIND(lib, name) ((lib).bind<decltype(::name)>(#name))

// One library handle shared by the tests of a program that do not care about loading.
inline const VexlanLibrary& vexlan()
{
    static VexlanLibrary lib;
    return lib;
}
