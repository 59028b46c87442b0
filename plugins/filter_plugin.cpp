// The filter plug-in framework: one object class implementing IFilterPlugin,
// and the library's one export that makes it. Built once per shipped
// plug-in; the build picks the names and the Subject check.
#include "classify/plugin_contract.h"
#include "plugins/subject_checks.h"

#include <new>
#include <string>

namespace {

// The names reported to the host and the Subject check that ProcessMailMessage applies; the build
// selects exactly one constant.
struct PluginIdentity {
    const char16_t* InternalName;
    const char16_t* FriendlyName;
    bool (*Check)(std::string_view subject);
};

#if defined(TARNOCK_PLUGIN_QUENZEL)
constexpr PluginIdentity kIdentity = {u"RegularityInCertainCharOccurrences",
                                      u"The same character occurred periodically in subject",
                                      &subject_checks::PeriodicCharacterFires};
#elif defined(TARNOCK_PLUGIN_BRASSIK)
constexpr PluginIdentity kIdentity = {u"BlankPeriodSignature", u"In-Subject Blanks and Periods Signature Detector",
                                      &subject_checks::BlankPeriodSignatureFires};
#else
#error "define TARNOCK_PLUGIN_QUENZEL or TARNOCK_PLUGIN_BRASSIK"
#endif

// Version 0.1: contract revision 0 (low word), so the host never asks for
// capabilities or reasons.
constexpr std::int32_t kVersion = 0x00010000;

// The string as 8-bit text in the system code page, UTF-8; a lone surrogate
// becomes U+FFFD.
std::string ToSystemText(const OLECHAR* s)
{
    std::string out;
    // SysStringLen reads the length from the BSTR prefix, so embedded NULs are converted too; a
    // null BSTR has length 0 and gives an empty string.
    const std::uint32_t n = SysStringLen(s);
    out.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint32_t c = s[i];
        // A high surrogate followed by a low one becomes one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600, written below as F0 9F 98 80.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

class PluginIntf final : public IFilterPlugin {
public:
    HRESULT QueryInterface(const IID& riid, void** ppvObject) override
    {
        if (!ppvObject)
            return E_POINTER;
        *ppvObject = nullptr;
        // IUnknown and IFilterPlugin get the same pointer. The AddRef gives the caller a reference
        // it must Release.
        if (riid == IID_IFilterPlugin || riid == IID_IUnknown) {
            AddRef();
            *ppvObject = static_cast<IFilterPlugin*>(this);
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return ++refCount_; }
    std::uint32_t Release() override
    {
        // The count is kept in a local because the members are gone once delete runs.
        const std::uint32_t count = --refCount_;
        if (count == 0)
            delete this;
        return count;
    }
    HRESULT InternalName(BSTR* Value) override { return newString(kIdentity.InternalName, Value); }
    HRESULT FriendlyName(BSTR* Value) override { return newString(kIdentity.FriendlyName, Value); }
    HRESULT Version(std::int32_t* Value) override
    {
        if (!Value)
            return E_POINTER;
        *Value = kVersion;
        return S_OK;
    }
    // The object holds no state to set up or free.
    HRESULT Init(IUnknown*) override { return S_OK; }
    HRESULT Free() override { return S_OK; }
    HRESULT ProcessMailMessage(IMessageHeaderFilter* Header, float* IsSPAM) override
    {
        // Every path past this check returns S_OK with a verdict of 0 or 1. A missing header gives
        // 0.
        if (!IsSPAM)
            return E_POINTER;
        *IsSPAM = 0.0f;
        if (!Header)
            return S_OK;
        // The host takes the field name as a BSTR. If the allocation fails, name is null and the
        // check is skipped.
        BSTR name = SysAllocString(u"Subject");
        BSTR subject = nullptr;
        try {
            // An HRESULT of 0 or above counts as success; only then is the Subject converted and
            // checked.
            if (name && Header->FieldValueByName(name, &subject) >= 0 && kIdentity.Check(ToSystemText(subject)))
                *IsSPAM = 1.0f;
        } catch (...) {
            // Out of memory or a host that threw: no verdict.
            *IsSPAM = 0.0f;
        }
        // Both strings are freed on every path, including after a throw; SysFreeString accepts
        // null.
        SysFreeString(subject);
        SysFreeString(name);
        return S_OK;
    }
    // These plug-ins do not learn.
    HRESULT AfterProcessMailMessage(IMessageHeaderFilter*, float) override { return E_NOTIMPL; }
    // Revision 0: never called; a host that broke that rule gets a failure.
    HRESULT GiveReasonOfDecision(BSTR*) override { return E_NOTIMPL; }
    HRESULT CapabilityFlags(std::uint32_t*) override { return E_NOTIMPL; }

private:
    // The private destructor leaves Release as the only way to delete, so each object must come
    // from new in DllGetClassObject.
    ~PluginIntf() = default;

    // On success the caller owns the new BSTR and must free it.
    static HRESULT newString(const char16_t* text, BSTR* out)
    {
        if (!out)
            return E_POINTER;
        *out = SysAllocString(text);
        return *out ? S_OK : E_OUTOFMEMORY;
    }

    // Starts at 0; the AddRef in DllGetClassObject makes it 1 for the first holder.
    std::uint32_t refCount_ = 0;
};

} // namespace

// The CLSID is ignored. The plug-in object itself is returned, not a class factory, holding one
// reference for the caller.
extern "C" TARNOCK_CONTRACT_EXPORT HRESULT DllGetClassObject(const CLSID&, const IID& riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!(riid == IID_IFilterPlugin))
        return E_NOINTERFACE;
    // The nothrow form turns an allocation failure into E_OUTOFMEMORY instead of an exception
    // leaving the exported C function.
    auto* object = new (std::nothrow) PluginIntf;
    if (!object)
        return E_OUTOFMEMORY;
    object->AddRef();
    *ppv = static_cast<IFilterPlugin*>(object);
    return S_OK;
}
