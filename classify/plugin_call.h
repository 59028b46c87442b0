#pragma once
// Every call from the program into a plug-in goes through here: no C++
// exception comes back across the interface; one that escapes a plug-in
// counts as E_FAIL.
#include "platform/hresult.h"

#include <type_traits>

template <class F>
HRESULT GuardedPluginCall(F&& call) noexcept
{
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
            call();
            return S_OK;
        } else {
            return static_cast<HRESULT>(call());
        }
    } catch (...) {
        return E_FAIL;
    }
}
