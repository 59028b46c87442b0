/*
 * Loads the text library from one absolute path with dlopen, looks up eight exports into the
 * global function pointers, and keeps the handle and the file's identity only when every lookup
 * succeeds. A failed bind clears every pointer and closes the handle, so callers see either all
 * pointers set or none. BindVexlanLibrary unbinds first, so a second bind never leaves two handles
 * open. UnbindVexlanLibrary clears the pointers before dlclose, so no pointer is left aimed into
 * code that has been unloaded.
 */
#include "proxy/vexlan_binding.h"

#include "platform/program_paths.h"
#include "proxy/file_identity.h"

#include <QDir>
#include <QFile>

#include <dlfcn.h>

void* VexlanModule = nullptr;
namespace {
// Set only after a bind in which every export was found; cleared by every unbind.
QByteArray g_identity;
}

decltype(&RFC2047ToWideBuf) pfnRFC2047ToWideBuf = nullptr;
decltype(&GetCharsetByNameBuf) pfnGetCharsetByNameBuf = nullptr;
decltype(&ConvertBufs) pfnConvertBufs = nullptr;
decltype(&WindowsCodePageToCharset) pfnWindowsCodePageToCharset = nullptr;
decltype(&DetermineCharset) pfnDetermineCharset = nullptr;
decltype(&DecodeQuotedPrintableBuf) pfnDecodeQuotedPrintableBuf = nullptr;
decltype(&DecodeBase64Buf) pfnDecodeBase64Buf = nullptr;
decltype(&GetMaxBufLength) pfnGetMaxBufLength = nullptr;

namespace {

void clearPointers()
{
    pfnRFC2047ToWideBuf = nullptr;
    pfnGetCharsetByNameBuf = nullptr;
    pfnConvertBufs = nullptr;
    pfnWindowsCodePageToCharset = nullptr;
    pfnDetermineCharset = nullptr;
    pfnDecodeQuotedPrintableBuf = nullptr;
    pfnDecodeBase64Buf = nullptr;
    pfnGetMaxBufLength = nullptr;
}

// Stores dlsym's result even when it is null, so a missing export leaves its pointer null; the
// cast gives the untyped symbol the pointer's own function type.
template <class F>
bool bind(void* module, const char* name, F* pointer)
{
    *pointer = reinterpret_cast<F>(dlsym(module, name));
    return *pointer != nullptr;
}

} // namespace

QString VexlanLibraryPath()
{
    return ProgramPaths::ProgramFolder() + QStringLiteral("libvexlan2.so");
}

bool BindVexlanLibrary(const QString& path)
{
    // Unbinding first means a bind that fails leaves nothing behind from a library bound earlier.
    UnbindVexlanLibrary();
    // Never through a search path: only the file that was named.
    if (!QDir::isAbsolutePath(path))
        return false;
    // RTLD_NOW resolves the library's own undefined symbols at load, so a missing dependency fails
    // here rather than at a first call; RTLD_LOCAL keeps its symbols from resolving references in
    // libraries loaded later.
    void* module = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return false;
    // The && chain stops at the first missing export; pointers after it stay null from the unbind
    // above.
    const bool all = bind(module, "RFC2047ToWideBuf", &pfnRFC2047ToWideBuf)
        && bind(module, "GetCharsetByNameBuf", &pfnGetCharsetByNameBuf)
        && bind(module, "ConvertBufs", &pfnConvertBufs)
        && bind(module, "WindowsCodePageToCharset", &pfnWindowsCodePageToCharset)
        && bind(module, "DetermineCharset", &pfnDetermineCharset)
        && bind(module, "DecodeQuotedPrintableBuf", &pfnDecodeQuotedPrintableBuf)
        && bind(module, "DecodeBase64Buf", &pfnDecodeBase64Buf)
        && bind(module, "GetMaxBufLength", &pfnGetMaxBufLength);
    if (!all) {
        // The exports bound before the missing one point into the module about to be closed.
        clearPointers();
        dlclose(module);
        return false;
    }
    VexlanModule = module;
    // Taken after the load and from the same encoded path, so the identity describes the file that
    // was actually bound.
    g_identity = FileIdentity(QFile::encodeName(path));
    return true;
}

void UnbindVexlanLibrary()
{
    // Pointers go first: once dlclose runs, their targets may no longer be mapped.
    clearPointers();
    g_identity.clear();
    if (VexlanModule) {
        dlclose(VexlanModule);
        VexlanModule = nullptr;
    }
}

QByteArray VexlanLibraryIdentity()
{
    return g_identity;
}
