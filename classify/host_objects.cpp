/*
 * Implements the two objects that plug-ins call and the globals they share: the object pointers,
 * the current rule parameters, the installed window state and one pending error. HostApplication
 * starts with the program's reference, and before DestroyHostApplication sets the shut-down flag
 * it will not free itself; a final release at that point only records an error, which
 * TakeHostObjectError hands back once. PluginPoint answers header queries from an account set
 * through SetPluginHeaderSource, or else from the window's list, and routes each answer through
 * Answer.
 */
#include "classify/host_objects.h"

#include "classify/plugin_text.h"
#include "proxy/header_intake.h"

#include <cstdio>
#include <new>
#include <stdexcept>

HostApplication* HostApplicationObject = nullptr;
PluginPoint* PluginPointObject = nullptr;
QByteArray CurrentRuleParameters;

namespace {

const HostWindowState* g_window = nullptr;
bool g_hostShuttingDown = false;
std::string g_hostError;

// QueryInterface of an object with one interface besides IUnknown.
template <class Interface, class Object>
HRESULT QueryOwnInterface(Object* self, const IID& own, const IID& riid, void** ppvObject)
{
    if (!ppvObject)
        return E_POINTER;
    // AddRef comes before the pointer is handed out, because the caller owns the returned
    // reference; an unknown identifier nulls the out pointer.
    if (riid == own || riid == IID_IUnknown) {
        self->AddRef();
        *ppvObject = static_cast<Interface*>(self);
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

// Every answer of the header object: it fails without a main window, needs
// its out value, and lets no exception back into the plug-in.
template <class Out, class F>
HRESULT Answer(Out* out, F&& answer)
{
    // The window check comes first, which lets list() and ClientEMailAddress read g_window inside
    // the answers.
    if (!g_window)
        return E_FAIL;
    if (!out)
        return E_POINTER;
    try {
        return answer();
    } catch (...) {
        // Every exception is reported as E_OUTOFMEMORY, whatever its kind.
        return E_OUTOFMEMORY;
    }
}

} // namespace

void SetHostWindowState(const HostWindowState* state)
{
    g_window = state;
}

const HostWindowState* GetHostWindowState()
{
    return g_window;
}

std::string TakeHostObjectError()
{
    std::string e;
    // Swapping empties the stored error, so each error is taken only once.
    e.swap(g_hostError);
    return e;
}

// --- HostApplication --------------------------------------------------------

HRESULT HostApplication::QueryInterface(const IID& riid, void** ppvObject)
{
    return QueryOwnInterface<IClientSideMailFilter>(this, IID_IClientSideMailFilter, riid, ppvObject);
}

std::uint32_t HostApplication::AddRef()
{
    return static_cast<std::uint32_t>(++refCount_);
}

std::uint32_t HostApplication::Release()
{
    // The count is signed, so a release beyond zero still counts as final.
    const std::int32_t count = --refCount_;
    if (count <= 0) {
        if (g_hostShuttingDown) {
            if (HostApplicationObject == this)
                HostApplicationObject = nullptr;
            delete this;
            return 0;
        }
        // Never unwinds into the plug-in: the program sees the error once the
        // plug-in's call has returned.
        g_hostError = kEarlyHostReleaseError;
    }
    return static_cast<std::uint32_t>(count);
}

HRESULT HostApplication::HostVersion(std::uint32_t* Value)
{
    if (!Value)
        return E_POINTER;
    *Value = kHostVersion;
    return S_OK;
}

HRESULT HostApplication::HostStatus(std::uint32_t* Value)
{
    if (!Value)
        return E_POINTER;
    try {
        std::uint32_t status = hsStopped;
        // Each callback is tested for being set before it is called; running and busy together
        // give hsRunning | hsActive = 3.
        if (g_window && g_window->IsPop3ServerActive && g_window->IsPop3ServerActive()) {
            status = hsRunning;
            if (g_window->IsNetworkBusy && g_window->IsNetworkBusy())
                status |= hsActive;
        }
        *Value = status;
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

void CreateHostApplication()
{
    // Clearing the flag and the error lets a re-created host start without a stale state.
    g_hostShuttingDown = false;
    g_hostError.clear();
    HostApplicationObject = new (std::nothrow) HostApplication;
    if (!HostApplicationObject)
        throw std::runtime_error("HostApplication object can't be created");
    // The program's reference brings the count to 1.
    HostApplicationObject->AddRef();
}

void DestroyHostApplication()
{
    HostApplication* host = HostApplicationObject;
    if (!host)
        return;
    // The flag must be set before Release so that a count reaching zero frees the object instead
    // of recording an error.
    g_hostShuttingDown = true;
    host->Release();
    // The pointer is still set only when Release did not reach zero.
    if (HostApplicationObject) {
        // A plug-in kept a reference; it is unloaded by now, so nothing can
        // call the object any more.
        std::fputs("HostApplication object can't be revoked\n", stderr);
        HostApplicationObject = nullptr;
        delete host;
    }
    g_hostShuttingDown = false;
}

// --- PluginPoint ------------------------------------------------------------

const HeaderList* PluginPoint::list() const
{
    // An account's list takes precedence; the window's list may be null, and every caller checks
    // for that.
    return account_ ? &account_->HeaderList : g_window->HeaderList;
}

HRESULT PluginPoint::QueryInterface(const IID& riid, void** ppvObject)
{
    return QueryOwnInterface<IMessageHeaderFilter>(this, IID_IMessageHeaderFilter, riid, ppvObject);
}

std::uint32_t PluginPoint::AddRef()
{
    return static_cast<std::uint32_t>(++refCount_);
}

std::uint32_t PluginPoint::Release()
{
    const std::int32_t count = --refCount_;
    if (count == 0) {
        if (PluginPointObject == this)
            PluginPointObject = nullptr;
        delete this;
    }
    return static_cast<std::uint32_t>(count);
}

HRESULT PluginPoint::FieldCount(std::int32_t* Value)
{
    return Answer(Value, [&] {
        const HeaderList* l = list();
        *Value = l ? static_cast<std::int32_t>(l->size()) : 0;
        return S_OK;
    });
}

HRESULT PluginPoint::Field(std::int32_t Index, BSTR* Value)
{
    return Answer(Value, [&] {
        const HeaderList* l = list();
        // An index outside 0..size-1 gives E_INVALIDARG and leaves *Value untouched.
        if (!l || Index < 0 || Index >= l->size())
            return E_INVALIDARG;
        *Value = BstrFromText(l->at(Index).name);
        return S_OK;
    });
}

HRESULT PluginPoint::FieldValue(std::int32_t Index, BSTR* Value)
{
    return Answer(Value, [&] {
        const HeaderList* l = list();
        if (!l || Index < 0 || Index >= l->size())
            return E_INVALIDARG;
        *Value = BstrFromText(l->at(Index).value);
        return S_OK;
    });
}

HRESULT PluginPoint::FieldValueByName(BSTR Name, BSTR* Value)
{
    return Answer(Value, [&] {
        // The lowered name is compared with the lower-case pseudo-field first, so the parameters
        // answer in any case; among real headers, the first case-insensitive match wins.
        const QByteArray name = TextFromBstr(Name).toLower();
        if (name == kRuleParametersField) {
            *Value = BstrFromText(CurrentRuleParameters);
            return S_OK;
        }
        const HeaderList* l = list();
        for (std::int32_t i = 0; l && i < l->size(); ++i)
            if (l->at(i).name.compare(name, Qt::CaseInsensitive) == 0)
                return FieldValue(i, Value);
        return E_INVALIDARG;
    });
}

HRESULT PluginPoint::DoesFieldExist(BSTR Name, VARIANT_BOOL* Value)
{
    return Answer(Value, [&] {
        const HeaderList* l = list();
        *Value = l && FindHeaderField(*l, TextFromBstr(Name).toLower()) ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    });
}

HRESULT PluginPoint::ClientEMailAddress(BSTR* Value)
{
    return Answer(Value, [&] {
        if (account_)
            *Value = BstrFromText(account_->EMail);
        else
            *Value = g_window->ClientEMailAddress ? BstrFromText(*g_window->ClientEMailAddress) : nullptr;
        return S_OK;
    });
}

HRESULT PluginPoint::ClientPOPServerName(BSTR* Value)
{
    return Answer(Value, [&] {
        *Value = account_ ? BstrFromText(account_->ServerAsTyped) : nullptr;
        return S_OK;
    });
}

void CreatePluginPoint()
{
    // The loader's single reference brings the count to 1.
    PluginPointObject = new PluginPoint;
    PluginPointObject->AddRef();
}

void DestroyPluginPoint()
{
    PluginPoint* point = PluginPointObject;
    if (!point)
        return;
    // References a plug-in kept are void: every plug-in is unloaded by now.
    if (point->Release() > 0)
        delete point;
    PluginPointObject = nullptr;
}

void SetPluginHeaderSource(const ClientCustomData* account)
{
    // Before creation this does nothing.
    if (PluginPointObject)
        PluginPointObject->SetSource(account);
}
