#pragma once
// The contract between the program and its filter plug-ins, shared by both
// sides: the COM basics (identifiers, result codes, reference counting, the
// string type) and the four interfaces with their methods in virtual-table
// order. A plug-in includes this header and compiles plugin_identifiers.cpp;
// it never links the program.
//
// Layout rules both sides keep: every interface is an abstract class with
// virtual methods only and no virtual destructor, so its virtual table holds
// exactly the methods below, inherited ones first (the Itanium C++ ABI that
// g++ and clang use on x86-64). There is one calling convention on x86-64.
// No C++ exception may leave any of these methods.
#include "platform/hresult.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// --- Identifiers ------------------------------------------------------------

// 16 bytes in the Windows layout: a 32-bit, two 16-bit and eight 8-bit parts.
struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16, "GUID is 16 bytes");
using IID = GUID;
using CLSID = GUID;

inline bool operator==(const GUID& a, const GUID& b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

// Exported constants of the program and of every plug-in library.
#define TARNOCK_CONTRACT_EXPORT __attribute__((visibility("default")))
extern "C" {
TARNOCK_CONTRACT_EXPORT extern const GUID IID_IUnknown;
TARNOCK_CONTRACT_EXPORT extern const GUID LIBID_ZevoVezuDevoRuruvo;
TARNOCK_CONTRACT_EXPORT extern const GUID IID_IMessageHeaderFilter;
TARNOCK_CONTRACT_EXPORT extern const GUID IID_IFilterPlugin;
TARNOCK_CONTRACT_EXPORT extern const GUID IID_IClientSideMailFilter;
TARNOCK_CONTRACT_EXPORT extern const GUID IID_IFilterPluginSetup;
}

// --- Strings ------------------------------------------------------------------

// A string of the interfaces: UTF-16 code units, preceded by a 32-bit count of
// their bytes and followed by a zero unit. The pointer points at the first
// unit; null is the empty string. Both sides allocate and free with the C
// allocator of the process, so a string made by one side is freed by the
// other. The receiver of an out string frees it.
using OLECHAR = char16_t;
using BSTR = OLECHAR*;

inline BSTR SysAllocStringLen(const OLECHAR* text, std::uint32_t length)
{
    // The byte count must fit the 32-bit prefix.
    if (length > (0xFFFFFFFFu - sizeof(std::uint32_t) - sizeof(OLECHAR)) / sizeof(OLECHAR))
        return nullptr;
    const std::size_t bytes = std::size_t(length) * sizeof(OLECHAR);
    auto* block = static_cast<unsigned char*>(std::malloc(sizeof(std::uint32_t) + bytes + sizeof(OLECHAR)));
    if (!block)
        return nullptr;
    const std::uint32_t prefix = static_cast<std::uint32_t>(bytes);
    std::memcpy(block, &prefix, sizeof prefix);
    BSTR s = reinterpret_cast<BSTR>(block + sizeof(std::uint32_t));
    if (text && bytes)
        std::memcpy(s, text, bytes);
    else if (bytes)
        std::memset(s, 0, bytes);
    s[length] = 0;
    return s;
}

// Length up to the first zero unit.
inline BSTR SysAllocString(const OLECHAR* text)
{
    if (!text)
        return nullptr;
    std::uint32_t n = 0;
    while (text[n])
        ++n;
    return SysAllocStringLen(text, n);
}

inline void SysFreeString(BSTR s)
{
    if (s)
        std::free(reinterpret_cast<unsigned char*>(s) - sizeof(std::uint32_t));
}

inline std::uint32_t SysStringByteLen(const OLECHAR* s)
{
    if (!s)
        return 0;
    std::uint32_t bytes;
    std::memcpy(&bytes, reinterpret_cast<const unsigned char*>(s) - sizeof(std::uint32_t), sizeof bytes);
    return bytes;
}

// Number of code units, embedded zeros included.
inline std::uint32_t SysStringLen(const OLECHAR* s)
{
    return SysStringByteLen(s) / sizeof(OLECHAR);
}

// --- Other basic types --------------------------------------------------------

using VARIANT_BOOL = std::int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;  // all bits set: 0xFFFF
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum CapabilityFlags : std::uint32_t {
    cfHaveGlobalSettings = 1,
    cfHaveRuleSettings = 2,
    cfSelfLearning = 4,
    cfCanGiveReason = 8,
};

enum HostStatusFlags : std::uint32_t {
    hsStopped = 0,
    hsRunning = 1,
    hsActive = 2,
};

// --- Interfaces -----------------------------------------------------------------
// "Property" methods are getters whose out value is the last argument.

class IUnknown {
public:
    virtual HRESULT QueryInterface(const IID& riid, void** ppvObject) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

// Read access to the header of the message being classified; implemented by
// the program. Field names are lower case.
class IMessageHeaderFilter : public IUnknown {
public:
    virtual HRESULT FieldCount(std::int32_t* Value) = 0;
    virtual HRESULT Field(std::int32_t Index, BSTR* Value) = 0;
    virtual HRESULT FieldValue(std::int32_t Index, BSTR* Value) = 0;
    virtual HRESULT FieldValueByName(BSTR Name, BSTR* Value) = 0;
    virtual HRESULT DoesFieldExist(BSTR Name, VARIANT_BOOL* Value) = 0;
    virtual HRESULT ClientEMailAddress(BSTR* Value) = 0;
    virtual HRESULT ClientPOPServerName(BSTR* Value) = 0;

protected:
    ~IMessageHeaderFilter() = default;
};

// Implemented by every plug-in. The low 16 bits of Version are the contract
// revision: with revision 0 the program never calls the last two methods,
// and such a plug-in's table may end after AfterProcessMailMessage.
class IFilterPlugin : public IUnknown {
public:
    virtual HRESULT InternalName(BSTR* Value) = 0;
    virtual HRESULT FriendlyName(BSTR* Value) = 0;
    virtual HRESULT Version(std::int32_t* Value) = 0;
    virtual HRESULT Init(IUnknown* Parent) = 0;
    virtual HRESULT Free() = 0;
    virtual HRESULT ProcessMailMessage(IMessageHeaderFilter* Header, float* IsSPAM) = 0;
    virtual HRESULT AfterProcessMailMessage(IMessageHeaderFilter* Header, float WasSPAM) = 0;
    virtual HRESULT GiveReasonOfDecision(BSTR* Reason) = 0;
    virtual HRESULT CapabilityFlags(std::uint32_t* Value) = 0;

protected:
    ~IFilterPlugin() = default;
};

// Implemented by the program's host object, the Parent given to Init.
class IClientSideMailFilter : public IUnknown {
public:
    virtual HRESULT HostVersion(std::uint32_t* Value) = 0;
    virtual HRESULT HostStatus(std::uint32_t* Value) = 0;

protected:
    ~IClientSideMailFilter() = default;
};

// Optional; a plug-in with settings answers QueryInterface for it.
class IFilterPluginSetup : public IUnknown {
public:
    virtual HRESULT OpenSettingsDialog() = 0;
    virtual HRESULT CustomizeRule(BSTR OldParams, BSTR* NewParams, std::int64_t* dwCookie) = 0;

protected:
    ~IFilterPluginSetup() = default;
};

// The one export a plug-in library must have. The program calls it once,
// with IID_IFilterPlugin as both identifiers and *ppv null.
extern "C" {
using DllGetClassObjectFunc = HRESULT (*)(const CLSID& rclsid, const IID& riid, void** ppv);
}
constexpr const char* kDllGetClassObjectName = "DllGetClassObject";
