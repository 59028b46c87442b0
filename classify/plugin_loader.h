#pragma once
// The plug-in loader: every plug-in library of the folder "Plugins" beside
// the program is loaded at start, kept in PluginTable, called by plug-in
// rules, and released and unloaded at the end of the run.
#include "classify/plugin_contract.h"

#include <QByteArray>
#include <QList>
#include <QPair>

#include <functional>
#include <memory>
#include <vector>

// One loaded plug-in.
struct PluginInfo {
    std::int32_t Version = 0;  // low word: contract revision; high word: second number shown
    OLECHAR InternalName[64] = {};  // at most 63 units and a zero
    OLECHAR FriendlyName[64] = {};
    QByteArray Path;                // absolute path of the library
    QByteArray Identity;            // its file as it was when loaded (FileIdentity)
    IFilterPlugin* Plugin = nullptr;
    void* Module = nullptr;         // the dlopen handle
    std::uint32_t Capabilities = 0;  // 0 unless the revision is not 0
};

// The contract revision of a plug-in version.
constexpr std::uint16_t PluginRevision(std::int32_t version)
{
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(version) & 0xFFFF);
}

// An entry of PluginTable: the plug-in's internal name as 8-bit text (whole,
// made one line) and its record.
struct PluginTableEntry {
    QByteArray Name;
    std::unique_ptr<PluginInfo> Info;
};
// Unsorted, in load order; names are looked up without regard to case, first
// entry first, so of two plug-ins with one name rules reach the first.
using PluginList = std::vector<PluginTableEntry>;
extern PluginList* PluginTable;

// The folder of the plug-ins inside a program folder.
inline constexpr char kPluginFolderName[] = "Plugins";

// Start and end of the run. LoadPlugins() uses the program's folder.
void LoadPlugins();
void LoadPlugins(const QByteArray& programFolder);
void UnloadPlugins();

// Loads one library by absolute path and asks its DllGetClassObject for the
// object. S_OK; S_FALSE: the library cannot be loaded; E_FAIL: no export, or
// the export failed (the library is freed again).
HRESULT LoadPluginLibrary(const QByteArray& fileName, const IID& iid, IFilterPlugin** object, void** module);

// Runs LoadPluginLibrary for every acceptable "*.so" file of the folder, in
// the order the file system lists them, and hands each object with its
// module to the callback. Files and folders that others could change are
// refused with a log line (TakePluginLoadMessages).
using PluginCallback = std::function<HRESULT(IFilterPlugin* object, void* module)>;
void EnumeratePlugins(const QByteArray& folder, const PluginCallback& callback);

// Initialises a plug-in with the host object and records it. A failing Init
// releases the object, frees the library and returns the error.
HRESULT RegisterPlugin(IFilterPlugin* object, void* module);

// The plug-in of a name with one reference added for the caller: S_OK;
// E_INVALIDARG when the name is not in the table or has no record (*plugin
// untouched); E_UNEXPECTED when there is no table.
HRESULT GetPluginByName(const QByteArray& name, IFilterPlugin** plugin);
PluginInfo* FindPluginInfo(const QByteArray& name);
// The plug-in a rule names is one of the two shipped with the program (its
// name and its library's file name as built): they judge the Subject and
// nothing else, with no settings and nothing learnt, so their answer for a
// header never changes. False for any other plug-in.
bool PluginIsShippedSubjectCheck(const QByteArray& ruleValue);
// Appends every entry of the table (name and record) in table order.
void ListPlugins(QList<QPair<QByteArray, PluginInfo*>>& list);

// A plug-in rule's value is the plug-in's name, alone or followed by "|" and
// the rule's parameters.
QByteArray PluginRuleName(const QByteArray& value);
QByteArray PluginRuleParams(const QByteArray& value);

// Runs one plug-in rule on the message the header object points at. result
// gets IsSPAM, clamped into 0..1 (NaN counts as 0), when the call succeeds.
// afterCall: a confirmation poll is running (AfterProcessMailMessage with 0.0
// first, and no reason). reason (may be null) gets the plug-in's reason as
// one line, or is emptied. E_INVALIDARG: no such plug-in. Throws
// std::runtime_error when the plug-in released the host object too often.
HRESULT CallPluginRule(const QByteArray& value, float* result, bool afterCall, QByteArray* reason);

// The plug-in rule call of the rules: true when the call succeeded, with
// isSpam (clamped) and reason (one line, empty when none). A failed call
// (no such plug-in, a failure result) fires the rule neither way.
bool CallLoadedPluginRule(const QByteArray& value, bool afterCall, float& isSpam, QByteArray& reason);

// IsSPAM as the program uses it: clamped into 0..1, NaN as 0.
float ClampPluginResult(float isSpam);

// The log lines of the last load (refused files and folders), taken once;
// the main window writes them into its log. Each is also written to stderr.
QList<QByteArray> TakePluginLoadMessages();

// The internal name as 8-bit text.
QByteArray PluginName(const PluginInfo& info);
QByteArray PluginFriendlyName(const PluginInfo& info);
