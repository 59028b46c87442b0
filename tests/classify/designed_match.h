/*
 * A literal wildcard matcher that returns 0 for a match and 1 otherwise. Both strings are cut at
 * their first zero byte, and a mark byte is appended to the text and to any pattern not ending in
 * a star, so a last fragment without a star must end where the text ends. The pattern is split at
 * its stars into fragments: the first must match at the text's start, and each later one is taken
 * at its leftmost match after the previous, with no backtracking. In fragments, '~' matches any
 * byte and '^' matches one digit.
 */
#pragma once
// The designed wildcard matcher read literally, as the oracle of the tests
// and the matcher's fuzz target: work copies ending in the mark byte 0x80,
// fragments between stars, leftmost places, no backtracking; texts and
// patterns are zero-terminated strings there.
#include <string>

inline int DesignedMatch(std::string text, std::string pattern)
{
    text = text.substr(0, text.find('\0'));
    pattern = pattern.substr(0, pattern.find('\0'));
    const char mark = '\x80';
    std::string T = text + mark;
    std::string P;
    // Runs of stars collapse to one, so "a**b" behaves as "a*b".
    for (char c : pattern)
        if (!(c == '*' && !P.empty() && P.back() == '*'))
            P += c;
    if (P.empty() || P.back() != '*')
        P += mark;
    size_t stars = 0;
    for (char c : P)
        stars += c == '*';
    // Every non-star pattern byte needs a text byte; with fewer text bytes there can be no match.
    if (T.size() < P.size() - stars)
        return 1;
    auto matchAt = [&](const std::string& F, size_t s) {
        if (s + F.size() > T.size())
            return false;
        for (size_t k = 0; k < F.size(); ++k) {
            const char f = F[k];
            const char t = T[s + k];
            if (f == '~')
                continue;
            if (f == '^' && t >= '0' && t <= '9')
                continue;
            if (t != f)
                return false;
        }
        return true;
    };
    auto find = [&](const std::string& F, size_t s) -> long long {
        if (T.size() < s + F.size())
            return -1;
        for (size_t q = s; q + F.size() <= T.size(); ++q)
            if (matchAt(F, q))
                return static_cast<long long>(q);
        return -1;
    };
    // Example: text "abc", pattern "a*c" give T "abc"+mark and P "a*c"+mark. "a" matches at 0, so
    // t = 1, and "c"+mark is found at 2, which gives 0. An empty pattern is the mark alone and
    // matches only an empty text.
    size_t t = 0, p = 0, i = 0;
    for (;;) {
        const size_t star = P.find('*', p);
        if (star == std::string::npos)
            break;
        const std::string F = P.substr(p, star - p);
        if (i > 0) {
            const long long q = find(F, t);
            if (q < 0)
                return 1;
            t = static_cast<size_t>(q) + F.size();
        } else if (!F.empty()) {
            if (!matchAt(F, t))
                return 1;
            t += F.size();
        }
        p = star + 1;
        // A pattern ending in a star matches whatever text remains.
        if (p == P.size())
            return 0;
        ++i;
    }
    const std::string F = P.substr(p);
    if (F.empty())
        return 0;
    if (i == 0)
        return matchAt(F, t) ? 0 : 1;
    return find(F, t) >= 0 ? 0 : 1;
}

