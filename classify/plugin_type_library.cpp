/*
 * Describes the plug-in contract's four interfaces and two enumerations as constant tables.
 * Parameter arrays are shared by methods of the same shape. Each method list follows its
 * interface's virtual-table order after the three IUnknown methods, and the interface and
 * enumeration arrays are gathered into the one exported TypeLibrary. All of it is constexpr data
 * with static storage, so the spans inside the library stay valid for the whole run.
 */
#include "classify/plugin_type_library.h"

namespace {

using D = TypeLibParamDirection;

// IMessageHeaderFilter
constexpr TypeLibParam kOutLong[] = {{"Value", "int32_t", D::Out}};
constexpr TypeLibParam kIndexOutBstr[] = {{"Index", "int32_t", D::In}, {"Value", "BSTR", D::Out}};
constexpr TypeLibParam kNameOutBstr[] = {{"Name", "BSTR", D::In}, {"Value", "BSTR", D::Out}};
constexpr TypeLibParam kNameOutBool[] = {{"Name", "BSTR", D::In}, {"Value", "VARIANT_BOOL", D::Out}};
constexpr TypeLibParam kOutBstr[] = {{"Value", "BSTR", D::Out}};
// Getters list their out value last, as PropertyGetter states; the order must follow
// IMessageHeaderFilter's declared methods.
constexpr TypeLibMethod kHeaderMethods[] = {
    {"FieldCount", true, kOutLong},
    {"Field", true, kIndexOutBstr},
    {"FieldValue", true, kIndexOutBstr},
    {"FieldValueByName", true, kNameOutBstr},
    {"DoesFieldExist", true, kNameOutBool},
    {"ClientEMailAddress", true, kOutBstr},
    {"ClientPOPServerName", true, kOutBstr},
};

// IFilterPlugin
constexpr TypeLibParam kParent[] = {{"Parent", "IUnknown*", D::In}};
constexpr TypeLibParam kProcess[] = {{"Header", "IMessageHeaderFilter*", D::In}, {"IsSPAM", "float", D::Out}};
constexpr TypeLibParam kAfter[] = {{"Header", "IMessageHeaderFilter*", D::In}, {"WasSPAM", "float", D::In}};
constexpr TypeLibParam kReason[] = {{"Reason", "BSTR", D::Out}};
constexpr TypeLibParam kOutULong[] = {{"Value", "uint32_t", D::Out}};
// Init, Free, ProcessMailMessage, AfterProcessMailMessage and GiveReasonOfDecision are plain
// methods, not getters; Free has no parameters and gets an empty span.
constexpr TypeLibMethod kPluginMethods[] = {
    {"InternalName", true, kOutBstr},
    {"FriendlyName", true, kOutBstr},
    {"Version", true, kOutLong},
    {"Init", false, kParent},
    {"Free", false, {}},
    {"ProcessMailMessage", false, kProcess},
    {"AfterProcessMailMessage", false, kAfter},
    {"GiveReasonOfDecision", false, kReason},
    {"CapabilityFlags", true, kOutULong},
};

// IClientSideMailFilter
constexpr TypeLibMethod kHostMethods[] = {
    {"HostVersion", true, kOutULong},
    {"HostStatus", true, kOutULong},
};

// IFilterPluginSetup
constexpr TypeLibParam kCustomize[] = {
    {"OldParams", "BSTR", D::In}, {"NewParams", "BSTR", D::Out}, {"dwCookie", "int64_t", D::InOut}};
// CustomizeRule's cookie is the library's only in-and-out parameter.
constexpr TypeLibMethod kSetupMethods[] = {
    {"OpenSettingsDialog", false, {}},
    {"CustomizeRule", false, kCustomize},
};

constexpr TypeLibInterface kInterfaces[] = {
    {"IMessageHeaderFilter", &IID_IMessageHeaderFilter, "IUnknown", kHeaderMethods},
    {"IFilterPlugin", &IID_IFilterPlugin, "IUnknown", kPluginMethods},
    {"IClientSideMailFilter", &IID_IClientSideMailFilter, "IUnknown", kHostMethods},
    {"IFilterPluginSetup", &IID_IFilterPluginSetup, "IUnknown", kSetupMethods},
};

// The values are the contract's own constants, so only the names here could differ from the
// header.
constexpr TypeLibEnumValue kCapabilityValues[] = {
    {"cfHaveGlobalSettings", cfHaveGlobalSettings},
    {"cfHaveRuleSettings", cfHaveRuleSettings},
    {"cfSelfLearning", cfSelfLearning},
    {"cfCanGiveReason", cfCanGiveReason},
};
constexpr TypeLibEnumValue kHostStatusValues[] = {
    {"hsStopped", hsStopped},
    {"hsRunning", hsRunning},
    {"hsActive", hsActive},
};
constexpr TypeLibEnum kEnums[] = {
    {"CapabilityFlags", {0x6C509580, 0xAD36, 0x11D9, {0x95, 0xCD, 0x52, 0x54, 0x05, 0xF0, 0x76, 0xAF}},
     kCapabilityValues},
    {"HostStatusFlags", {0xA5E88420, 0xAEB6, 0x11D9, {0x95, 0xCD, 0x52, 0x54, 0x05, 0xF0, 0x76, 0xAF}},
     kHostStatusValues},
};

} // namespace

const TypeLibrary ZevoVezuDevoRuruvoTypeLibrary = {
    "ZevoVezuDevoRuruvo",
    &LIBID_ZevoVezuDevoRuruvo,
    1,
    0,
    "Zorazudo Devo Zode Zavizo Type Library",
    kInterfaces,
    kEnums,
};
