/*
 * Turns a loaded plug-in's record into the texts of the extensions list and opens the plug-in's
 * own settings dialog through its setup interface. Every call into the plug-in goes through
 * GuardedPluginCall, and any host-object error those calls leave is cleared before the result is
 * returned.
 */
#include "classify/plugin_listing.h"

#include "classify/host_objects.h"
#include "classify/plugin_call.h"

QByteArray PluginVersionText(const PluginInfo& info)
{
    const auto v = static_cast<std::uint32_t>(info.Version);
    return QByteArray::number(v & 0xFFFF) + '.' + QByteArray::number(v >> 16);
}

QByteArray PluginFileNameText(const PluginInfo& info)
{
    const qsizetype slash = info.Path.lastIndexOf('/');
    // Without a slash lastIndexOf gives -1, so mid(0) keeps the whole path; lowering goes through
    // QString so non-ASCII letters are folded too.
    return QString::fromUtf8(info.Path.mid(slash + 1)).toLower().toUtf8();
}

QByteArray PluginSetupText(const PluginInfo& info)
{
    if (PluginRevision(info.Version) == 0)
        return "-";
    const bool global = info.Capabilities & cfHaveGlobalSettings;
    const bool rule = info.Capabilities & cfHaveRuleSettings;
    if (global && rule)
        return "all";
    if (global)
        return "yes";
    return rule ? "rule" : "no";
}

HRESULT OpenPluginSettings(const PluginInfo& info)
{
    if (!info.Plugin)
        return E_FAIL;
    void* out = nullptr;
    HRESULT hr = GuardedPluginCall([&] { return info.Plugin->QueryInterface(IID_IFilterPluginSetup, &out); });
    if (SUCCEEDED(hr) && out) {
        auto* setup = static_cast<IFilterPluginSetup*>(out);
        hr = GuardedPluginCall([&] { return setup->OpenSettingsDialog(); });
        GuardedPluginCall([&] { setup->Release(); });
    } else if (SUCCEEDED(hr)) {
        hr = E_NOINTERFACE;
    }
    TakeHostObjectError();
    return hr;
}
