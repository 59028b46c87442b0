#pragma once
// The wildcard matcher of "contains" and "does not contain" rules, byte by
// byte: "*" any run of bytes (also none), "~" exactly one byte, "^" one
// decimal digit or a literal "^"; every other pattern byte matches only an
// equal byte. The pattern is anchored at both ends unless it begins or ends
// with "*". Middle fragments take their leftmost place; there is no
// backtracking. Case folding, when wanted, is the caller's.
//
// The text ends at its length. The end of the text is a symbol of its own
// that a "~" of the pattern also matches (so "*~*" matches the empty text);
// no byte of the text can stand for it, so a sender cannot end a text early.
#include <string_view>

// 0 when the text matches the pattern, 1 when it does not.
int MatchWildcard(std::string_view text, std::string_view pattern);

// Whether a pattern byte matches more than an equal byte of the text.
bool IsWildcardByte(char c);
