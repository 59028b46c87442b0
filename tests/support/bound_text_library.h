#pragma once
// The text library of the build bound while a test runs, with the system
// code page (the program's and the library's) set to one the test names,
// UTF-8 unless it says otherwise; unbound and reset afterwards.
#include "platform/code_page.h"
#include "proxy/vexlan_binding.h"

#include <dlfcn.h>

#include <QString>

class BoundTextLibrary {
public:
    explicit BoundTextLibrary(int codePage = 65001)
    {
        bound_ = BindVexlanLibrary(QStringLiteral(TARNOCK_BIN_DIR "/libvexlan2.so"));
        setCodePage(codePage);
    }
    ~BoundTextLibrary()
    {
        setCodePage(0);
        UnbindVexlanLibrary();
    }
    BoundTextLibrary(const BoundTextLibrary&) = delete;
    BoundTextLibrary& operator=(const BoundTextLibrary&) = delete;

    bool bound() const { return bound_; }

    // Both sides read texts outside encoded words in this code page.
    static void setCodePage(int codePage)
    {
        SetSystemCodePageForTest(codePage);
        if (!VexlanModule)
            return;
        using SetFn = void (*)(int32_t, int32_t);
        if (auto set = reinterpret_cast<SetFn>(dlsym(VexlanModule, "VexlanTestSetLocaleCodePages")))
            set(codePage, 0);
    }

private:
    bool bound_ = false;
};
