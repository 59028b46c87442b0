/*
 * Loads each acceptable shared library of the plug-in folder, gets its filter object from the
 * exported DllGetClassObject, initialises it with the host object and records it in PluginTable.
 * Rules then look plug-ins up by case-insensitive name and call them, and UnloadPlugins frees them
 * and closes their libraries. Refusals are logged into g_loadMessages until taken. Every call into
 * plug-in code runs inside GuardedPluginCall. Host-object errors are cleared before a call and
 * checked after it where the outcome depends on them. After UnloadPlugins the table is null again.
 */
#include "classify/plugin_loader.h"

#include "classify/host_objects.h"
#include "classify/plugin_call.h"
#include "classify/plugin_text.h"
#include "platform/program_paths.h"
#include "proxy/file_identity.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

PluginList* PluginTable = nullptr;

namespace {

// Grows with each refusal until TakePluginLoadMessages swaps it out.
QList<QByteArray> g_loadMessages;

void logLoad(const QByteArray& line)
{
    g_loadMessages.append(line);
    std::fprintf(stderr, "%s\n", line.constData());
}

// Only the program's user or root may own a plug-in file or its folder, and
// nobody else may write to it: the program runs the code it finds there.
bool acceptableOwnerAndMode(const struct stat& st, const QByteArray& path, const char* what)
{
    // Either bit refuses the file; the owner's own write bit is allowed.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        logLoad(QByteArray(what) + " refused, writable by group or others: " + path);
        return false;
    }
    // A file owned by root passes as well as one owned by the effective user.
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        logLoad(QByteArray(what) + " refused, owned by another user: " + path);
        return false;
    }
    return true;
}

void copyName(OLECHAR (&to)[64], const OLECHAR* from)
{
    // At most 63 units, so the 64th slot keeps the terminating zero; a 70-unit name keeps 63
    // units, or 62 when unit 62 is a high surrogate.
    std::uint32_t n = std::min<std::uint32_t>(SysStringLen(from), 63);
    // Never keep half of a surrogate pair.
    if (n == 63 && from[62] >= 0xD800 && from[62] <= 0xDBFF)
        n = 62;
    for (std::uint32_t i = 0; i < n; ++i)
        to[i] = from[i];
    to[n] = 0;
}

PluginTableEntry* findEntry(const QByteArray& name)
{
    // Before LoadPlugins or after UnloadPlugins no name is found.
    if (!PluginTable)
        return nullptr;
    for (PluginTableEntry& e : *PluginTable)
        if (e.Name.compare(name, Qt::CaseInsensitive) == 0)
            return &e;
    return nullptr;
}

QByteArray modulePath(void* module, const QByteArray& fallback)
{
    struct link_map* map = nullptr;
    // Prefers the path the dynamic loader recorded for the handle; the fallback serves when dlinfo
    // fails or gives an empty name.
    if (::dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && *map->l_name)
        return QByteArray(map->l_name);
    return fallback;
}

} // namespace

QByteArray PluginName(const PluginInfo& info)
{
    // The zero-terminated array is copied into a BSTR so PluginTextLine can take its length; the
    // copy is freed before returning.
    BSTR s = SysAllocString(info.InternalName);
    const QByteArray text = PluginTextLine(s);
    SysFreeString(s);
    return text;
}

QByteArray PluginFriendlyName(const PluginInfo& info)
{
    BSTR s = SysAllocString(info.FriendlyName);
    const QByteArray text = PluginTextLine(s);
    SysFreeString(s);
    return text;
}

QList<QByteArray> TakePluginLoadMessages()
{
    QList<QByteArray> lines;
    // Swapping leaves the stored list empty, so each line is handed out once.
    lines.swap(g_loadMessages);
    return lines;
}

float ClampPluginResult(float isSpam)
{
    // NaN fails every comparison, so it is tested first; -0.5 gives 0, 1.7 gives 1 and 0.3 stays
    // 0.3.
    if (std::isnan(isSpam) || isSpam < 0.0f)
        return 0.0f;
    return isSpam > 1.0f ? 1.0f : isSpam;
}

HRESULT LoadPluginLibrary(const QByteArray& fileName, const IID& iid, IFilterPlugin** object, void** module)
{
    *object = nullptr;
    *module = nullptr;
    // RTLD_NOW resolves every symbol at load, so a library with missing symbols fails here and not
    // at a later call; RTLD_LOCAL keeps its symbols away from other plug-ins.
    void* handle = ::dlopen(fileName.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return S_FALSE;
    auto getClassObject = reinterpret_cast<DllGetClassObjectFunc>(::dlsym(handle, kDllGetClassObjectName));
    if (!getClassObject) {
        ::dlclose(handle);
        return E_FAIL;
    }
    void* out = nullptr;
    const HRESULT hr = GuardedPluginCall([&] { return getClassObject(iid, iid, &out); });
    // A null object despite success counts as failure too, and the handle is closed in both cases.
    if (FAILED(hr) || !out) {
        ::dlclose(handle);
        return E_FAIL;
    }
    *object = static_cast<IFilterPlugin*>(out);
    *module = handle;
    return S_OK;
}

void EnumeratePlugins(const QByteArray& folder, const PluginCallback& callback)
{
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return;
    // Entries come in readdir order, so load order, and with it which of two same-named plug-ins
    // rules reach, follows the file system.
    while (const struct dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (!name.endsWith(".so"))
            continue;
        const QByteArray path = folder + '/' + name;
        struct stat st;
        // lstat does not follow links, so a symbolic link is seen as one and refused below.
        if (::lstat(path.constData(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            logLoad("Plugin refused, a symbolic link: " + path);
            continue;
        }
        // Empty files and anything that is not a regular file are skipped without a log line.
        if (!S_ISREG(st.st_mode) || st.st_size == 0)
            continue;
        if (!acceptableOwnerAndMode(st, path, "Plugin"))
            continue;
        IFilterPlugin* object = nullptr;
        void* module = nullptr;
        // A library that fails to load is skipped silently; the callback's result is not used.
        if (LoadPluginLibrary(path, IID_IFilterPlugin, &object, &module) == S_OK)
            callback(object, module);
    }
    ::closedir(dir);
}

HRESULT RegisterPlugin(IFilterPlugin* object, void* module)
{
    IUnknown* parent = HostApplicationObject;
    // Clears any earlier host-object error, so one found after Init comes from this plug-in.
    TakeHostObjectError();
    HRESULT hr = GuardedPluginCall([&] { return object->Init(parent); });
    // A plug-in that reports success but misused the host object during Init is refused all the
    // same.
    if (SUCCEEDED(hr) && !TakeHostObjectError().empty())
        hr = E_FAIL;
    if (FAILED(hr)) {
        GuardedPluginCall([&] { object->Release(); });
        if (module)
            ::dlclose(module);
        return hr;
    }

    auto info = std::make_unique<PluginInfo>();
    info->Plugin = object;
    GuardedPluginCall([&] { object->AddRef(); });
    // A failing Version call leaves Version 0, that is revision 0, so capabilities are not asked
    // below.
    GuardedPluginCall([&] { return object->Version(&info->Version); });

    QByteArray name;
    BSTR s = nullptr;
    // The name stays empty when InternalName fails or gives null, yet the plug-in is still
    // recorded; s is freed whether or not the call succeeded.
    if (SUCCEEDED(GuardedPluginCall([&] { return object->InternalName(&s); })) && s) {
        copyName(info->InternalName, s);
        name = PluginTextLine(s);
    }
    SysFreeString(s);
    s = nullptr;
    if (SUCCEEDED(GuardedPluginCall([&] { return object->FriendlyName(&s); })) && s)
        copyName(info->FriendlyName, s);
    SysFreeString(s);

    if (PluginRevision(info->Version) != 0) {
        std::uint32_t caps = 0;
        if (SUCCEEDED(GuardedPluginCall([&] { return object->CapabilityFlags(&caps); })))
            info->Capabilities = caps;
    }
    info->Module = module;
    // Without a module handle Path stays empty; FileIdentity records the file as it is now.
    info->Path = module ? modulePath(module, QByteArray()) : QByteArray();
    info->Identity = FileIdentity(info->Path);

    // RegisterPlugin can run without LoadPlugins, so the table is created on first use.
    if (!PluginTable)
        PluginTable = new PluginList;
    PluginTable->push_back({name, std::move(info)});
    return S_OK;
}

void LoadPlugins(const QByteArray& programFolder)
{
    if (!PluginTable)
        PluginTable = new PluginList;
    if (!PluginPointObject)
        CreatePluginPoint();

    QByteArray base = programFolder;
    // Trailing slashes are dropped but a lone "/" is kept: "/opt/app//" gives "/opt/app" and the
    // folder "/opt/app/Plugins".
    while (base.size() > 1 && base.endsWith('/'))
        base.chop(1);
    // A relative program folder is made absolute against the current directory, so plug-in paths
    // are absolute.
    const QByteArray folder = QFile::encodeName(QFileInfo(QFile::decodeName(base)).absoluteFilePath())
        + '/' + kPluginFolderName;
    struct stat st;
    // stat follows links, so the folder itself may be a link; a missing folder means no plug-ins
    // and no log line.
    if (::stat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    if (!acceptableOwnerAndMode(st, folder, "Plugin folder"))
        return;
    EnumeratePlugins(folder, [](IFilterPlugin* object, void* module) { return RegisterPlugin(object, module); });
}

void LoadPlugins()
{
    LoadPlugins(QFile::encodeName(ProgramPaths::ProgramFolder()));
}

void UnloadPlugins()
{
    if (PluginTable) {
        for (PluginTableEntry& e : *PluginTable) {
            PluginInfo* info = e.Info.get();
            if (!info)
                continue;
            if (info->Plugin) {
                IFilterPlugin* plugin = info->Plugin;
                // Cleared first, so from here on GetPluginByName and CallPluginRule find no object
                // in this record.
                info->Plugin = nullptr;
                GuardedPluginCall([&] { return plugin->Free(); });
                // The record holds two references: the one DllGetClassObject
                // gave and the one taken at registration. Dropping both lets
                // the plug-in free its object before its library goes.
                GuardedPluginCall([&] { plugin->Release(); });
                GuardedPluginCall([&] { plugin->Release(); });
            }
            if (info->Module) {
                ::dlclose(info->Module);
                info->Module = nullptr;
            }
        }
        // Deleting the table destroys every PluginInfo; pointers from FindPluginInfo or
        // ListPlugins are invalid after this.
        delete PluginTable;
        PluginTable = nullptr;
    }
    // Host-object errors left by the shutdown calls are discarded.
    TakeHostObjectError();
    DestroyPluginPoint();
}

HRESULT GetPluginByName(const QByteArray& name, IFilterPlugin** plugin)
{
    if (!PluginTable)
        return E_UNEXPECTED;
    PluginTableEntry* e = findEntry(name);
    if (!e || !e->Info || !e->Info->Plugin)
        return E_INVALIDARG;
    IFilterPlugin* p = e->Info->Plugin;
    // The caller owns the added reference and must release it.
    GuardedPluginCall([&] { p->AddRef(); });
    *plugin = p;
    return S_OK;
}

PluginInfo* FindPluginInfo(const QByteArray& name)
{
    PluginTableEntry* e = findEntry(name);
    return e ? e->Info.get() : nullptr;
}

bool PluginIsShippedSubjectCheck(const QByteArray& ruleValue)
{
    // Both the name and the library's file name must match exactly, case included; the same
    // plug-in under another file name does not count.
    static const struct {
        const char* name;
        const char* file;
    } kShipped[] = {
        {"RegularityInCertainCharOccurrences", "Quenzel.so"},
        {"BlankPeriodSignature", "Brassik.so"},
    };
    const PluginInfo* info = FindPluginInfo(PluginRuleName(ruleValue));
    if (!info)
        return false;
    const QByteArray name = PluginName(*info);
    // The file name keeps its case here, unlike PluginFileNameText.
    const QByteArray file = info->Path.mid(info->Path.lastIndexOf('/') + 1);
    for (const auto& s : kShipped) {
        if (name == s.name && file == s.file)
            return true;
    }
    return false;
}

void ListPlugins(QList<QPair<QByteArray, PluginInfo*>>& list)
{
    if (!PluginTable)
        return;
    for (const PluginTableEntry& e : *PluginTable)
        list.append({e.Name, e.Info.get()});
}

QByteArray PluginRuleName(const QByteArray& value)
{
    // Only the first bar splits: "Name|a|b" gives the name "Name" and the parameters "a|b";
    // without a bar the parameters are empty.
    const qsizetype bar = value.indexOf('|');
    return bar < 0 ? value : value.left(bar);
}

QByteArray PluginRuleParams(const QByteArray& value)
{
    const qsizetype bar = value.indexOf('|');
    return bar < 0 ? QByteArray() : value.mid(bar + 1);
}

HRESULT CallPluginRule(const QByteArray& value, float* result, bool afterCall, QByteArray* reason)
{
    *result = 0.0f;
    if (reason)
        reason->clear();
    float isSpam = 0.0f;
    // Set before the lookup, so the parameters are published even when the plug-in is missing; the
    // cut never splits a character.
    CurrentRuleParameters = CutText(PluginRuleParams(value), kMaxRuleParameterBytes);

    PluginTableEntry* e = findEntry(PluginRuleName(value));
    if (!e)
        return E_INVALIDARG;
    PluginInfo* info = e->Info.get();
    if (!info || !info->Plugin)
        return E_FAIL;
    IFilterPlugin* plugin = info->Plugin;
    IMessageHeaderFilter* header = PluginPointObject;

    // Clears earlier host errors so only those raised by this call throw below.
    TakeHostObjectError();
    HRESULT hr;
    if (afterCall) {
        // The user's decision reaches the plug-in only as a header field, so
        // WasSPAM is always 0.0.
        hr = GuardedPluginCall([&] { return plugin->AfterProcessMailMessage(header, isSpam); });
        if (SUCCEEDED(hr))
            hr = GuardedPluginCall([&] { return plugin->ProcessMailMessage(header, &isSpam); });
    } else {
        hr = GuardedPluginCall([&] { return plugin->ProcessMailMessage(header, &isSpam); });
        // Asked only of plug-ins with a revision other than 0 that declared cfCanGiveReason; a
        // failing reason call fails the whole call although IsSPAM was already set.
        if (SUCCEEDED(hr) && PluginRevision(info->Version) != 0 && (info->Capabilities & cfCanGiveReason)) {
            BSTR s = nullptr;
            hr = GuardedPluginCall([&] { return plugin->GiveReasonOfDecision(&s); });
            if (SUCCEEDED(hr) && reason)
                *reason = PluginTextLine(s);
            SysFreeString(s);
        }
    }
    // Checked before the result is stored, so a host-object error throws even after a successful
    // call and *result stays 0.
    const std::string hostError = TakeHostObjectError();
    if (!hostError.empty())
        throw std::runtime_error(hostError);
    if (SUCCEEDED(hr))
        *result = ClampPluginResult(isSpam);
    return hr;
}

bool CallLoadedPluginRule(const QByteArray& value, bool afterCall, float& isSpam, QByteArray& reason)
{
    float result = 0.0f;
    // On failure isSpam keeps the caller's value while reason has already been emptied by
    // CallPluginRule.
    if (FAILED(CallPluginRule(value, &result, afterCall, &reason)))
        return false;
    isSpam = result;
    return true;
}
