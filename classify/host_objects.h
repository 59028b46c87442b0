#pragma once
// The program's two objects that plug-ins call: HostApplication (the Parent
// given to every plug-in's Init) and PluginPoint (the Header passed with
// every plug-in call, answering from the message being classified).
#include "classify/plugin_contract.h"
#include "proxy/client_custom_data.h"

#include <QByteArray>
#include <functional>
#include <string>

// What the host objects read of the main window. The main window installs it
// while it exists; without it the header object fails every call and the
// host reports the server stopped.
struct HostWindowState {
    std::function<bool()> IsPop3ServerActive;  // Pop3Server1 listens
    std::function<bool()> IsNetworkBusy;       // FNetworkBusy
    const ::HeaderList* HeaderList = nullptr;  // FHeaderList
    const QByteArray* ClientEMailAddress = nullptr;  // FClientEMailAddress
};
void SetHostWindowState(const HostWindowState* state);
const HostWindowState* GetHostWindowState();

// IClientSideMailFilter of the program. One instance lives for the run; the
// program holds one reference from CreateHostApplication to
// DestroyHostApplication.
class HostApplication final : public IClientSideMailFilter {
public:
    static constexpr std::uint32_t kHostVersion = 0x00020002;

    HRESULT QueryInterface(const IID& riid, void** ppvObject) override;
    std::uint32_t AddRef() override;
    // Before shut-down a release that would free the object leaves it alive
    // and records the error (see TakeHostObjectError).
    std::uint32_t Release() override;
    HRESULT HostVersion(std::uint32_t* Value) override;
    HRESULT HostStatus(std::uint32_t* Value) override;

    std::int32_t RefCount() const { return refCount_; }

private:
    friend void CreateHostApplication();
    friend void DestroyHostApplication();
    HostApplication() = default;
    ~HostApplication() = default;
    std::int32_t refCount_ = 0;
};

// The one host object, null before creation and after shut-down.
extern HostApplication* HostApplicationObject;

// Creates the host object and takes the program's reference. Throws
// std::runtime_error("HostApplication object can't be created") on failure.
void CreateHostApplication();
// Marks shut-down and drops the program's reference. A reference that a
// plug-in kept is reported on stderr ("HostApplication object can't be
// revoked") and the object freed anyway: every plug-in is unloaded by then.
void DestroyHostApplication();

// The error of an early release of the host object, recorded while a plug-in
// ran and taken by the program once the call is back. Empty: none.
std::string TakeHostObjectError();
inline constexpr char kEarlyHostReleaseError[] = "An attempt has been made to Release host object";

// IMessageHeaderFilter of the program: answers from the header source set by
// SetPluginHeaderSource (an account) or, without one, from the main window's
// header list and e-mail address.
class PluginPoint final : public IMessageHeaderFilter {
public:
    PluginPoint() = default;

    HRESULT QueryInterface(const IID& riid, void** ppvObject) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;
    HRESULT FieldCount(std::int32_t* Value) override;
    HRESULT Field(std::int32_t Index, BSTR* Value) override;
    HRESULT FieldValue(std::int32_t Index, BSTR* Value) override;
    HRESULT FieldValueByName(BSTR Name, BSTR* Value) override;
    HRESULT DoesFieldExist(BSTR Name, VARIANT_BOOL* Value) override;
    HRESULT ClientEMailAddress(BSTR* Value) override;
    HRESULT ClientPOPServerName(BSTR* Value) override;

    void SetSource(const ClientCustomData* account) { account_ = account; }
    std::int32_t RefCount() const { return refCount_; }

private:
    friend void DestroyPluginPoint();
    ~PluginPoint() = default;
    const HeaderList* list() const;
    std::int32_t refCount_ = 0;
    const ClientCustomData* account_ = nullptr;
};

// The pseudo-field that carries the parameters of the plug-in rule being
// called; any case.
inline constexpr char kRuleParametersField[] = "x-tarnock-pluginruleparameters";
// The parameters of the plug-in rule being called (at most 127 bytes).
extern QByteArray CurrentRuleParameters;
inline constexpr qsizetype kMaxRuleParameterBytes = 127;

// The header object, held by the plug-in loader while plug-ins are loaded.
extern PluginPoint* PluginPointObject;
// Creates it with the loader's one reference; DestroyPluginPoint drops it and
// frees the object.
void CreatePluginPoint();
void DestroyPluginPoint();
// Points the header object at an account, or at the main window's list (null).
void SetPluginHeaderSource(const ClientCustomData* account);
