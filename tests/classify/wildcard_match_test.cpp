// The wildcard matcher: the designed behaviour, case by case and against a
// literal reading of the design on random texts, and the end of the text
// that no byte of the text can fake.
#include "classify/wildcard_match.h"
#include "designed_match.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// One case: a text, a pattern, and whether they must match.
struct MatchCase {
    const char* name;
    std::string text;
    std::string pattern;
    bool matches;
};

// The single byte 0x80, which the test names call the designed end mark. The tests below check
// that the matcher treats it as any other byte.
const std::string kMark = "\x80";

// MatchWildcard returns 0 for a match and 1 otherwise, hence c.matches ? 0 : 1 throughout. The
// cases show the pattern rules: a star takes any run, even an empty one, and two stars act as one;
// a tilde takes exactly one byte; a caret takes one digit or a caret; every other byte matches
// only itself, in the same case.
TEST(WildcardMatch, DesignedCases)
{
    const MatchCase cases[] = {
        {"a star matches a text", "anything", "*", true},
        {"a star matches the empty text", "", "*", true},
        {"the empty pattern matches the empty text", "", "", true},
        {"the empty pattern matches nothing else", "a", "", false},
        {"no wildcard: the identical text", "viagra", "viagra", true},
        {"no wildcard: a longer text", "viagra!", "viagra", false},
        {"no wildcard: a shorter text", "viagr", "viagra", false},
        {"leading star frees the start", "buy viagra", "*viagra", true},
        {"leading star keeps the end", "viagra now", "*viagra", false},
        {"trailing star frees the end", "viagra now", "viagra*", true},
        {"trailing star keeps the start", "buy viagra", "viagra*", false},
        {"stars on both sides", "buy viagra now", "*viagra*", true},
        {"double stars are one", "buy viagra now", "**viagra**", true},
        {"double stars inside", "a-b", "a**b", true},
        {"tilde takes one byte", "abc", "a~c", true},
        {"tilde takes exactly one byte", "ac", "a~c", false},
        {"tilde does not take two", "abbc", "a~c", false},
        {"caret takes a digit", "a7c", "a^c", true},
        {"caret takes a caret", "a^c", "a^c", true},
        {"caret takes no letter", "axc", "a^c", false},
        {"caret and tilde in the text are ordinary bytes", "a~c", "a^c", false},
        {"too short for the fixed bytes", "ab", "*abc*", false},
        {"tilde before a trailing star takes the end", "", "*~*", true},
        {"tilde and star take one byte at least, or the end", "x", "*~*", true},
        {"middle fragments take their leftmost place", "xaybyc", "*a*b*c", true},
        {"a middle fragment and an anchored last one", "abab", "*ab*b", true},
        {"last fragment anchored at the end", "a.example.org", "*.example", false},
        {"several fragments in order", "re: cheap pills here", "re:*pills*", true},
        {"the matcher itself keeps case", "Re: cheap pills here", "re:*pills*", false},
        {"fragments out of order", "pills re:", "re:*pills*", false},
        {"a sender address", "x@friend.example", "*@friend.example", true},
        {"the blank after the colon", " yes, score=9", "~yes,*", true},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MatchWildcard(c.text, c.pattern), c.matches ? 0 : 1) << c.text << " / " << c.pattern;
    }
}

TEST(WildcardMatch, TheByteOfTheDesignedEndMarkIsAnOrdinaryByte)
{
    // The zero-byte cases pass the length to std::string, since a plain literal would end at the
    // zero.
    const MatchCase cases[] = {
        {"a sender cannot end the text early", "x@friend.example" + kMark + "@spam.example", "*@friend.example",
         false},
        {"nor with a letter pattern", "a" + kMark + "bc", "*a", false},
        {"nor for an anchored pattern", "viagra" + kMark + "x", "viagra", false},
        {"the byte matches itself", "a" + kMark, "a" + kMark, true},
        {"the byte matches itself after a star", "xyz" + kMark, "*" + kMark, true},
        {"a tilde takes it", kMark, "~", true},
        {"inside a text it is found by a star", "a" + kMark + "b", "a*b", true},
        {"a digit it is not", kMark, "^", false},
        {"a zero byte is an ordinary byte too", std::string("ab\0cd", 5), "ab*", true},
        {"and does not end the text", std::string("ab\0cd", 5), "ab", false},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MatchWildcard(c.text, c.pattern), c.matches ? 0 : 1);
    }
}

TEST(WildcardMatch, TheTextEndsAtItsLength)
{
    // The text is a view: the bytes after it (another field's, or the zero
    // that ends a string) are no part of it.
    const struct {
        const char* name;
        std::string_view text;
        std::string pattern;
        bool matches;
    } cases[] = {
        {"a middle fragment past the end", std::string_view("abc", 2), "*bc*", false},
        {"a middle fragment at the end", std::string_view("abc", 2), "*ab*", true},
        {"a longer middle fragment past the end", std::string_view("abcdef", 3), "*bcd*", false},
        {"a zero after the text", std::string_view("ab\0", 2), std::string("*b\0*", 4), false},
        {"an anchored first fragment past the end", std::string_view("abc", 2), "abc*", false},
        {"a last fragment past the end", std::string_view("abc", 2), "*bc", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MatchWildcard(c.text, c.pattern), c.matches ? 0 : 1);
    }
}

TEST(WildcardMatch, LongFragmentsAreComparedWhole)
{
    // Fragments far beyond 255 bytes, as macros can make them.
    const std::string a(300, 'a');
    // The pattern is 1000 bytes with no wildcard inside, so each comparison has to cover the whole
    // fragment.
    const std::string b(700, 'b');
    EXPECT_EQ(MatchWildcard(a + b, a + b), 0);
    EXPECT_EQ(MatchWildcard("x" + a + b + "y", "*" + a + b + "*"), 0);
    // The 'c' splits the a's from the b's, so the joined 1000-byte fragment is not in the text and
    // the result is 1.
    EXPECT_EQ(MatchWildcard(a + "c" + b, "*" + a + b + "*"), 1);
    // The tilde stands in for the first 'b', so the pattern is 1000 bytes like the text and
    // matches.
    EXPECT_EQ(MatchWildcard(a + b, a + "~" + b.substr(1)), 0);
    // One byte short and with no trailing star, the anchored pattern cannot reach the end of the
    // text.
    EXPECT_EQ(MatchWildcard(a + b, a + b.substr(1)), 1);
}

TEST(WildcardMatch, TextsWithoutTheMarkByteMatchAsDesigned)
{
    // Random texts without 0x80 against random patterns, which may hold it.
    std::mt19937 rng(12345);
    const std::string textBytes = "ab1^~";
    // Texts never hold a star or the mark byte; patterns may hold both.
    const std::string patternBytes = std::string("ab1^~*") + kMark;
    auto draw = [&](const std::string& alphabet, int maxLength) {
        // The length is drawn from 0 to maxLength, then each byte from the alphabet, so empty
        // texts and patterns occur too.
        std::string s(std::uniform_int_distribution<int>(0, maxLength)(rng), ' ');
        for (char& c : s)
            c = alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(rng)];
        return s;
    };
    int matches = 0;
    for (int n = 0; n < 200000; ++n) {
        const std::string text = draw(textBytes, 8);
        const std::string pattern = draw(patternBytes, 6);
        const int want = DesignedMatch(text, pattern);
        // ASSERT stops at the first disagreement with the reference and prints that text and
        // pattern.
        ASSERT_EQ(MatchWildcard(text, pattern), want) << "text \"" << text << "\" pattern \"" << pattern << "\"";
        matches += want == 0;
    }
    // Most random pairs do not match, so a matcher that always answered no would agree with the
    // reference most of the time. This count shows that the run also tested many matches.
    EXPECT_GT(matches, 1000) << "the random cases must include matches";
}

} // namespace
