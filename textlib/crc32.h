// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320). The register is
// neither preset nor inverted here: callers start at 0xFFFFFFFF and invert at
// the end when they want the standard check value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexlan {

uint32_t UpdateCRC32(uint32_t crc, const void* buf, size_t len);

} // namespace vexlan
