// Library frame: version, buffer sizing and the ordinal table.
#include "textlib/frame.h"

#include <atomic>
#include <climits>

namespace vexlan {

namespace {
std::atomic<uint32_t> g_builtTables{0};

constexpr VexlanExportEntry kExports[] = {
#define VEXLAN_EXPORT(ordinal, name) {ordinal, #name},
#include "textlib/exports.inc"
#undef VEXLAN_EXPORT
};
} // namespace

std::recursive_mutex& nlsLock()
{
    static std::recursive_mutex lock;
    return lock;
}

void noteTableBuilt(uint32_t bit)
{
    g_builtTables.fetch_or(bit, std::memory_order_acq_rel);
}

void noteTableFreed(uint32_t bit)
{
    g_builtTables.fetch_and(~bit, std::memory_order_acq_rel);
}

uint32_t builtTables()
{
    return g_builtTables.load(std::memory_order_acquire);
}

} // namespace vexlan

VEXLAN_API int32_t GetVersion()
{
    return 31216;
}

VEXLAN_API int32_t GetMaxBufLength(int32_t count, uint8_t charset)
{
    if (count < 0)
        return -1;
    int64_t factor = 1;
    int64_t extra = 0;
    switch (charset) {
    case 65: factor = 3; break;                  // UTF-8
    case 66: case 67: factor = 2; break;         // UTF-16
    case 68: factor = 5; break;                  // UTF-7
    case 69: case 70: case 71: case 72: case 76: case 78: factor = 2; break; // double-byte
    case 73: factor = 8; break;                  // ISO-2022-JP
    case 74: factor = 6; extra = 2; break;       // ISO-2022-CN: a designation and the pair per character, SI
    case 75: factor = 6; break;                  // HZ-GB-2312
    case 77: factor = 3; extra = 4; break;       // ISO-2022-KR
    default: break;
    }
    if (count == 0)
        return 0;
    const int64_t size = count * factor + extra;
    // A size that does not fit the result cannot be allocated by any caller either.
    return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}

VEXLAN_API const VexlanExportEntry* VexlanExportTable(int32_t* count)
{
    if (count)
        *count = static_cast<int32_t>(sizeof(vexlan::kExports) / sizeof(vexlan::kExports[0]));
    return vexlan::kExports;
}

VEXLAN_API uint32_t VexlanTestBuiltTables()
{
    return vexlan::builtTables();
}
