// Fuzz targets of the workgroup server's readers of outside input, shared by
// the libFuzzer entry points and by the replay test of kept inputs.
#pragma once

#include <cstddef>
#include <cstdint>

// The request head parser: read whole and one byte at a time, the two
// readings must agree, and a head it accepts keeps its bounds.
void FuzzHttpRequest(const uint8_t* data, size_t size);
// The URL decoder and the path checks after it: decoding never grows a text
// nor leaves a zero byte, encoding then decoding gives the text back, and a
// path accepted as a mailbox path has no empty, "." or ".." part.
void FuzzUrlDecode(const uint8_t* data, size_t size);
