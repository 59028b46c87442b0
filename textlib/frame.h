// Internals shared by the units of the library: the export guard, the
// library lock and the record of which lazily built tables exist.
#pragma once

#include "textlib/vexlan2.h"

#include <cstdint>
#include <mutex>
#include <new>

namespace vexlan {

// No exception may leave an export: a failure inside (memory exhaustion, a
// damaged table) becomes the export's documented failure value.
template <class R, class F>
R guarded(R failure, F&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

template <class F>
void guardedVoid(F&& body) noexcept
{
    try {
        body();
    } catch (...) {
    }
}

// Guards the building of the lazily built tables of the conversion units.
// A table, once published, is read without it. Recursive: building one table
// (an EBCDIC map) may build another (the derived EBCDIC table) first.
std::recursive_mutex& nlsLock();

// Records that a lazily built table now exists (or is gone again at unload).
void noteTableBuilt(uint32_t bit);
void noteTableFreed(uint32_t bit);
uint32_t builtTables();

} // namespace vexlan
