#pragma once
// The Subject checks of the two shipped plug-ins, on the Subject as 8-bit
// text (bytes).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace subject_checks {

// Quenzel: a byte that stands two positions after an equal byte five times
// or more ("x-x-x-x-x-x-x"). Counters never wrap and are indexed by the
// unsigned byte value.
inline bool PeriodicCharacterFires(std::string_view subject)
{
    std::array<std::uint64_t, 256> counts{};
    unsigned char p2 = 0;
    unsigned char p1 = 0;
    for (char c : subject) {
        const auto b = static_cast<unsigned char>(c);
        if (b == p2)
            ++counts[b];
        p2 = p1;
        p1 = b;
    }
    for (std::uint64_t n : counts)
        if (n > 4)
            return true;
    return false;
}

// Brassik: six full stops or six blanks in a row.
inline bool BlankPeriodSignatureFires(std::string_view subject)
{
    return subject.find("......") != std::string_view::npos || subject.find("      ") != std::string_view::npos;
}

} // namespace subject_checks
