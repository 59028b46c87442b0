// Charset registry shared by the conversion units: ids 1..78, 0 unknown.
#pragma once

#include <cstdint>
#include <string>

namespace vexlan {

constexpr int kCharsetCount = 78;

// The id of an alias (case-insensitive), 0 when unknown. May throw on
// memory exhaustion while the dictionary is first built.
uint8_t CharsetByName(const std::string& name);
// The canonical name, empty for an id without one.
std::string GetCharsetName(uint8_t charset);
uint32_t CharsetFlags(uint8_t charset);
// The charset of the system's ANSI code page: UTF-8 (65) on a UTF-8 system,
// 0 for a code page without an id.
uint8_t AnsiCharset();

} // namespace vexlan
