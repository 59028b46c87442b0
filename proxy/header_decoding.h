#pragma once
// The decoding steps of the message intake, each behind one function. They
// call the text library once its binding is in place; until then every step
// reports that the library is not loaded and leaves the text as received.
#include <QByteArray>
#include <cstdint>

enum class DecodeStep {
    NotLoaded,  // the text library is not bound: the text stays as received
    Unchanged,  // the library ran and changed nothing
    Changed,    // the library ran and the text was replaced
};

// Charset id meaning "none named".
constexpr std::uint16_t kNoCharset = 0xFFFF;

// True when the text library's functions are bound.
bool IntakeTextLibraryLoaded();

// RFC 2047 decoding of a header value into the system code page. Changed:
// *value holds the decoded text (empty when decoding failed).
DecodeStep IntakeDecodeRfc2047(QByteArray* value);

// Heuristic decoding of an unlabelled value (the DeepDecode setting).
DecodeStep IntakeDeepDecode(QByteArray* value);

// The charset id named by the charset parameter of a Content-Type value;
// kNoCharset when none is named or the library is not loaded.
std::uint16_t IntakeCharsetFromContentType(const QByteArray& value);

// Converts a text from one charset id to another (empty source: detect on
// the text). Changed: *text holds the converted text.
DecodeStep IntakeConvertCharset(QByteArray* text, std::uint16_t from, std::uint16_t to);
