// A plug-in for the tests whose methods throw C++ exceptions, which must
// never take the program down: THROW_IN_INIT throws from Init, otherwise
// ProcessMailMessage throws.
#include "classify/plugin_contract.h"

#include <stdexcept>

namespace {

class ThrowingPlugin final : public IFilterPlugin {
public:
    HRESULT QueryInterface(const IID& riid, void** out) override
    {
        *out = nullptr;
        if (riid == IID_IFilterPlugin || riid == IID_IUnknown) {
            AddRef();
            *out = static_cast<IFilterPlugin*>(this);
            return S_OK;
        }
        // An interface it does not know makes it throw instead of returning E_NOINTERFACE, so even
        // the host's queries must catch exceptions.
        throw std::logic_error("QueryInterface");
    }
    // refs_ starts at 0; the AddRef in DllGetClassObject brings it to 1 for the caller.
    std::uint32_t AddRef() override { return ++refs_; }
    std::uint32_t Release() override
    {
        const std::uint32_t n = --refs_;
        // The destructor is private, so dropping the last reference is the only way the object is
        // deleted.
        if (n == 0)
            delete this;
        return n;
    }
    HRESULT InternalName(BSTR* out) override
    {
        *out = SysAllocString(u"Thrower");
        return S_OK;
    }
    HRESULT FriendlyName(BSTR* out) override
    {
        *out = SysAllocString(u"Throws from its methods");
        return S_OK;
    }
    HRESULT Version(std::int32_t* out) override
    {
        *out = 1;
        return S_OK;
    }
    HRESULT Init(IUnknown*) override
    {
#ifdef THROW_IN_INIT
        throw std::runtime_error("Init");
#else
        return S_OK;
#endif
    }
    // Free throws in every build, with or without THROW_IN_INIT.
    HRESULT Free() override { throw std::runtime_error("Free"); }
    HRESULT ProcessMailMessage(IMessageHeaderFilter*, float* isSpam) override
    {
        *isSpam = 1.0f;
        // isSpam is written before the throw, so the host must not take the value as a result of
        // the failed call.
        throw std::runtime_error("ProcessMailMessage");
    }
    // Throws an int, not a std::exception, so only a catch of every type stops it.
    HRESULT AfterProcessMailMessage(IMessageHeaderFilter*, float) override { throw 42; }
    HRESULT GiveReasonOfDecision(BSTR*) override { throw std::runtime_error("GiveReasonOfDecision"); }
    // The flags report that a reason can be given, so a host that honours them also reaches the
    // throwing GiveReasonOfDecision.
    HRESULT CapabilityFlags(std::uint32_t* out) override
    {
        *out = cfCanGiveReason | cfHaveGlobalSettings;
        return S_OK;
    }

private:
    ~ThrowingPlugin() = default;
    std::uint32_t refs_ = 0;
};

} // namespace

extern "C" TARNOCK_CONTRACT_EXPORT HRESULT DllGetClassObject(const CLSID&, const IID&, void** out)
{
    // Class and interface ids are ignored; every call hands out a new object holding one
    // reference.
    auto* p = new ThrowingPlugin;
    p->AddRef();
    *out = static_cast<IFilterPlugin*>(p);
    return S_OK;
}
