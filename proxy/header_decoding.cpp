#include "proxy/header_decoding.h"

// The text library binding is not in the program yet: each step keeps the
// text as received, which is also what a missing library gives.

bool IntakeTextLibraryLoaded() { return false; }

DecodeStep IntakeDecodeRfc2047(QByteArray*) { return DecodeStep::NotLoaded; }

DecodeStep IntakeDeepDecode(QByteArray*) { return DecodeStep::NotLoaded; }

std::uint16_t IntakeCharsetFromContentType(const QByteArray&) { return kNoCharset; }

DecodeStep IntakeConvertCharset(QByteArray*, std::uint16_t, std::uint16_t)
{
    return DecodeStep::NotLoaded;
}
