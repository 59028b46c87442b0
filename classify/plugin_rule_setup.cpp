/*
 * Drives a plug-in's IFilterPluginSetup interface for the rules editor. The plug-in is found by
 * the rule's name and asked for its setup interface; it gets the rule's old parameters and answers
 * new ones, which are joined back onto the name. Every plug-in call is guarded, and each path
 * clears host-object errors.
 */
#include "classify/plugin_rule_setup.h"

#include "classify/host_objects.h"
#include "classify/plugin_call.h"
#include "classify/plugin_listing.h"
#include "classify/plugin_loader.h"
#include "classify/plugin_text.h"
#include "classify/rule_editing.h"

PluginRuleSetupResult CustomizePluginRuleValue(const QByteArray& value, QByteArray* newValue)
{
    const QByteArray name = PluginRuleName(value);
    IFilterPlugin* plugin = nullptr;
    if (FAILED(GetPluginByName(name, &plugin)) || !plugin)
        return PluginRuleSetupResult::NoSuchPlugin;
    void* out = nullptr;
    HRESULT hr = GuardedPluginCall([&] { return plugin->QueryInterface(IID_IFilterPluginSetup, &out); });
    // The reference from GetPluginByName is dropped at once; the setup interface holds its own
    // from QueryInterface.
    GuardedPluginCall([&] { plugin->Release(); });
    if (FAILED(hr) || !out) {
        TakeHostObjectError();
        return PluginRuleSetupResult::NoSetup;
    }
    auto* setup = static_cast<IFilterPluginSetup*>(out);
    BSTR oldParams = BstrFromText(PluginRuleParams(value));
    BSTR params = nullptr;
    std::int64_t cookie = 0;  // the editor keeps no cookie per rule
    hr = GuardedPluginCall([&] { return setup->CustomizeRule(oldParams, &params, &cookie); });
    SysFreeString(oldParams);
    GuardedPluginCall([&] { setup->Release(); });
    TakeHostObjectError();
    if (SUCCEEDED(hr)) {
        // Name and new parameters become one line fit for a rule field, cut to kRuleTextSize - 1
        // bytes and never inside a character.
        const QByteArray v = CutText(RuleFieldText(name + '|' + PluginTextLine(params)), kRuleTextSize - 1);
        SysFreeString(params);
        if (newValue)
            *newValue = v;
        return PluginRuleSetupResult::Customized;
    }
    SysFreeString(params);
    return hr == E_NOTIMPL ? PluginRuleSetupResult::NotImplemented : PluginRuleSetupResult::Failed;
}

bool OpenPluginRuleSettings(const QByteArray& value)
{
    const PluginInfo* info = FindPluginInfo(PluginRuleName(value));
    return info && SUCCEEDED(OpenPluginSettings(*info));
}
