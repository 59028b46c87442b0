#pragma once
// The program's copy of the plug-in contract's type library: the library, its
// interfaces with their methods in virtual-table order, and its two
// enumerations, as data. There is no registry to put it into; it is the
// description a plug-in author reads beside plugin_contract.h, and the tests
// hold the header to it.
#include "classify/plugin_contract.h"

#include <cstdint>
#include <span>

enum class TypeLibParamDirection { In, Out, InOut };

struct TypeLibParam {
    const char* Name;
    const char* Type;  // as the header spells it
    TypeLibParamDirection Direction;
};

struct TypeLibMethod {
    const char* Name;
    bool PropertyGetter;  // the out value is the last argument
    std::span<const TypeLibParam> Params;
};

struct TypeLibInterface {
    const char* Name;
    const GUID* Iid;
    const char* Parent;
    std::span<const TypeLibMethod> Methods;  // after the three of IUnknown
};

struct TypeLibEnumValue {
    const char* Name;
    std::uint32_t Value;
};

struct TypeLibEnum {
    const char* Name;
    GUID Uuid;
    std::span<const TypeLibEnumValue> Values;
};

struct TypeLibrary {
    const char* Name;
    const GUID* LibId;
    std::uint16_t MajorVersion;
    std::uint16_t MinorVersion;
    const char* HelpString;
    std::span<const TypeLibInterface> Interfaces;
    std::span<const TypeLibEnum> Enums;
};

// The type library the program carries (kept where the Windows program kept
// its resource "TYPELIB" number 1).
extern const TypeLibrary ZevoVezuDevoRuruvoTypeLibrary;
