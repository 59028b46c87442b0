#include "classify/wildcard_match.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// The symbol past the text's last byte, and the one that ends an anchored
// pattern: it matches only the end of the text.
constexpr int kEnd = 256;
// A pattern byte that also takes the place of the end of the text, as the
// designed end mark did; in the text it is an ordinary byte.
constexpr unsigned char kEndMarkByte = 0x80;

bool symbolMatches(unsigned char p, int s)
{
    switch (p) {
    case '~':
        return true;
    case '^':
        return (s >= '0' && s <= '9') || s == '^';
    case kEndMarkByte:
        return s == kEndMarkByte || s == kEnd;
    default:
        return s == p;
    }
}

// A fragment of the pattern between stars, followed by the end symbol when
// it is the last fragment of a pattern that does not end with "*".
struct Fragment {
    std::string_view bytes;
    bool end;
    size_t length() const { return bytes.size() + (end ? 1 : 0); }
};

// Pattern bytes by what they do.
enum ByteClass : unsigned char { Plain, Wildcard, Star };

constexpr std::array<unsigned char, 256> kByteClass = [] {
    std::array<unsigned char, 256> c{};
    c['~'] = Wildcard;
    c['^'] = Wildcard;
    c[kEndMarkByte] = Wildcard;
    c['*'] = Star;
    return c;
}();

// The next star at or after p; patterns are short, so a plain loop.
size_t nextStar(std::string_view pattern, size_t p)
{
    while (p < pattern.size() && pattern[p] != '*')
        ++p;
    return p < pattern.size() ? p : std::string_view::npos;
}

class Matcher {
public:
    explicit Matcher(std::string_view text) : text_(text) {}

    // The text with its end symbol has this many symbols.
    size_t symbols() const { return text_.size() + 1; }

    int symbolAt(size_t i) const { return i < text_.size() ? static_cast<unsigned char>(text_[i]) : kEnd; }

    bool matchAt(const Fragment& f, size_t s) const
    {
        if (s > symbols() || f.length() > symbols() - s)
            return false;
        const size_t n = f.bytes.size();
        for (size_t k = 0; k < n; ++k)
            if (!symbolMatches(static_cast<unsigned char>(f.bytes[k]), symbolAt(s + k)))
                return false;
        return !f.end || symbolAt(s + n) == kEnd;
    }

    // The leftmost position at or after t where f matches; -1 when none.
    long long find(const Fragment& f, size_t t) const
    {
        if (t > symbols() || f.length() > symbols() - t)
            return -1;
        const size_t last = symbols() - f.length();
        if (f.end) {
            // The end symbol matches only at the text's end.
            const size_t q = text_.size() - f.bytes.size();
            return q >= t && matchAt(f, q) ? static_cast<long long>(q) : -1;
        }
        if (f.bytes.empty())
            return static_cast<long long>(t);
        // Candidates are where the fragment's leading plain bytes occur; a
        // fragment of plain bytes only is found whole that way.
        size_t plain = 0;
        while (plain < f.bytes.size() && kByteClass[static_cast<unsigned char>(f.bytes[plain])] == Plain)
            ++plain;
        if (plain == 0)
            return scan(f, t, last);
        // Plain bytes match bytes of the text only, never its end: they must
        // fit before it.
        if (t + plain > text_.size())
            return -1;
        const char* base = text_.data();
        const char first = f.bytes[0];
        const size_t stop = std::min(last, text_.size() - plain);
        for (size_t q = t; q <= stop; ++q) {
            const void* hit = std::memchr(base + q, first, stop - q + 1);
            if (!hit)
                return -1;
            q = static_cast<size_t>(static_cast<const char*>(hit) - base);
            if (std::memcmp(base + q + 1, f.bytes.data() + 1, plain - 1) == 0
                && (plain == f.bytes.size() || matchAt(f, q)))
                return static_cast<long long>(q);
        }
        return -1;
    }

private:
    // Every position from t to last, for a fragment that begins with a wildcard.
    long long scan(const Fragment& f, size_t t, size_t last) const
    {
        for (size_t q = t; q <= last; ++q)
            if (matchAt(f, q))
                return static_cast<long long>(q);
        return -1;
    }

    std::string_view text_;
};

} // namespace

bool IsWildcardByte(char c)
{
    return kByteClass[static_cast<unsigned char>(c)] != Plain;
}

int MatchWildcard(std::string_view text, std::string_view pattern)
{
    // The designed matcher first refuses a text shorter than the pattern's
    // fixed symbols; the search below refuses it as well (every fragment
    // must find its own place), so that check is left out.
    const Matcher m(text);
    size_t t = 0;
    size_t p = 0;
    bool first = true;
    for (;;) {
        const size_t star = nextStar(pattern, p);
        if (star == std::string_view::npos)
            break;
        const Fragment f{pattern.substr(p, star - p), false};
        if (!first) {
            const long long q = m.find(f, t);
            if (q < 0)
                return 1;
            t = static_cast<size_t>(q) + f.length();
        } else if (!f.bytes.empty()) {
            // Anchored at the start of the text.
            if (!m.matchAt(f, t))
                return 1;
            t += f.length();
        }
        p = star + 1;
        while (p < pattern.size() && pattern[p] == '*')
            ++p;
        if (p == pattern.size())
            return 0;
        first = false;
    }
    // The last fragment ends with the end symbol: the whole text must match
    // (no star), or the text's tail must.
    const Fragment last{pattern.substr(p), true};
    if (first)
        return m.matchAt(last, t) ? 0 : 1;
    return m.find(last, t) >= 0 ? 0 : 1;
}
