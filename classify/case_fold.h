#pragma once
// Case folding of rule texts: texts are bytes in the system code page,
// UTF-8. Each well-formed UTF-8 character is lower-cased by the simple
// Unicode mapping; bytes that are not part of a well-formed character stay
// as they are, so any byte string folds without loss of its other bytes.
#include <string>
#include <string_view>

// Appends the folded text to out (which is emptied first).
void FoldCase(std::string_view text, std::string& out);

inline std::string FoldCase(std::string_view text)
{
    std::string out;
    FoldCase(text, out);
    return out;
}

// True when folding cannot change the text (ASCII without capitals).
bool FoldsToItself(std::string_view text);

// Equal ignoring case in the same sense (ASCII fast path, then folding).
bool EqualFoldedCase(std::string_view a, std::string_view b);
