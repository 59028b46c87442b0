#pragma once
// The Subject checks of the two shipped plug-ins, on the Subject as UTF-8
// text.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace subject_checks {

// Quenzel's count: a unit that stands two positions after an equal unit
// five times or more ("x-x-x-x-x-x-x"). Counters never wrap.
template <class Unit>
bool PeriodicUnitFires(const Unit* units, std::size_t n)
{
    std::unordered_map<std::uint32_t, std::uint64_t> counts;
    std::uint32_t p2 = 0;
    std::uint32_t p1 = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t u = units[i];
        if (u == p2 && ++counts[u] > 4)
            return true;
        p2 = p1;
        p1 = u;
    }
    return false;
}

// The characters (code points) of UTF-8 text; a byte that starts no
// well-formed sequence is a unit of its own, beside every code point.
inline std::vector<std::uint32_t> CodePoints(std::string_view utf8)
{
    std::vector<std::uint32_t> out;
    out.reserve(utf8.size());
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t n = utf8.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned b = p[i];
        int len = 0;
        std::uint32_t c = 0;
        if (b < 0x80) {
            len = 1;
            c = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            c = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            c = b & 0x07;
        }
        bool ok = len > 0 && i + len <= n;
        for (int k = 1; ok && k < len; ++k) {
            ok = (p[i + k] & 0xC0) == 0x80;
            c = c << 6 | (p[i + k] & 0x3F);
        }
        static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && (c < kLeast[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)))
            ok = false;
        out.push_back(ok ? c : 0x110000 + b);
        i += ok ? len : 1;
    }
    return out;
}

// Quenzel: the count over the characters of the Subject, so that a text in
// UTF-8 is judged as the same text in a one-byte code page would be.
inline bool PeriodicCharacterFires(std::string_view subject)
{
    const std::vector<std::uint32_t> characters = CodePoints(subject);
    return PeriodicUnitFires(characters.data(), characters.size());
}

// Brassik: six full stops or six blanks in a row.
inline bool BlankPeriodSignatureFires(std::string_view subject)
{
    return subject.find("......") != std::string_view::npos || subject.find("      ") != std::string_view::npos;
}

} // namespace subject_checks
