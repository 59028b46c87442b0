#pragma once
// What the fuzzers feed the rules-file reader and the matcher, and what must
// hold for any input: no crash, no huge allocation, and the invariants
// below. Each target returns what went wrong, or an empty text.
#include <cstddef>
#include <cstdint>
#include <string>

// A rules file's bytes: read as a file (load and import); whatever loads is
// saved, and loads again to the same rules.
std::string FuzzRulesFile(const std::uint8_t* data, std::size_t size);

// A text and a pattern (split at the first zero byte): the matcher agrees
// with the designed one on a text without the byte 0x80, case folding keeps
// a text of plain ASCII as long as it was.
std::string FuzzMatcher(const std::uint8_t* data, std::size_t size);
