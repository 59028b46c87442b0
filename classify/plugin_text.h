#pragma once
// Texts across the plug-in boundary: the program's 8-bit texts (UTF-8, the
// system code page) to and from the contract's UTF-16 strings.
#include "classify/plugin_contract.h"

#include <QByteArray>

// A text that comes back from a plug-in is used as one line of at most this
// many bytes: it goes into header files, traces and lists.
inline constexpr qsizetype kMaxPluginTextBytes = 4096;

// A new string holding the text; null for the empty text.
BSTR BstrFromText(const QByteArray& text);

// The whole string as 8-bit text (embedded zeros kept).
QByteArray TextFromBstr(const OLECHAR* s);

// A string from a plug-in as one line: control characters become blanks and
// the text is cut, never inside a character, to kMaxPluginTextBytes.
QByteArray PluginTextLine(const OLECHAR* s);

// The text cut to at most maxBytes bytes, never inside a UTF-8 sequence.
QByteArray CutText(const QByteArray& text, qsizetype maxBytes);
