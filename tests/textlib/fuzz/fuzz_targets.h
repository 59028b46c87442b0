// Fuzz targets of the text library's parsers of outside input, shared by the
// libFuzzer entry points and by the replay test of kept inputs.
#pragma once

#include <cstddef>
#include <cstdint>

// RFC 2047 encoded words, with base64 and quoted-printable under them.
void FuzzRfc2047(const uint8_t* data, size_t size);
// Charset detection; the first four bytes choose the flags.
void FuzzDetection(const uint8_t* data, size_t size);
