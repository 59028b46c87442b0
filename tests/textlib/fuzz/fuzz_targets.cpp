#include "fuzz_targets.h"

#include "textlib/vexlan2.h"

#include <cstring>
#include <vector>

namespace {

// Exactly sized heap copies, so that a sanitizer sees any access past them.
std::vector<uint8_t> copyOf(const uint8_t* data, size_t size)
{
    return std::vector<uint8_t>(data, data + size);
}

} // namespace

void FuzzRfc2047(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return;
    const int32_t n = static_cast<int32_t>(size);
    const std::vector<uint8_t> in = copyOf(data, size);
    uint8_t first = 0;
    for (int32_t dstSize : {n * 2, n, n / 3 + 1}) {
        std::vector<uint8_t> out(static_cast<size_t>(dstSize));
        const int32_t written = RFC2047ToWideBuf(in.data(), n, out.data(), dstSize, &first);
        if (written < 0 || written > dstSize || first > 78)
            __builtin_trap();
    }
    for (int32_t dstSize : {n, n / 2}) {
        std::vector<uint8_t> out(static_cast<size_t>(dstSize));
        if (DecodeBase64Buf(in.data(), n, out.data(), dstSize) > dstSize
            || DecodeQuotedPrintableBuf(in.data(), n, out.data(), dstSize) > dstSize)
            __builtin_trap();
    }
}

void FuzzDetection(const uint8_t* data, size_t size)
{
    if (size < 4 || size > 1 << 20)
        return;
    uint32_t flags;
    std::memcpy(&flags, data, 4);
    const std::vector<uint8_t> in = copyOf(data + 4, size - 4);
    const int32_t n = static_cast<int32_t>(in.size());
    const uint8_t charset = DetermineCharsetEx(in.data(), n, &flags);
    if (charset == 0 || charset > 78)
        __builtin_trap();
    TextIsPossiblyRussian(in.data(), n);
    const uint8_t russian = DetermineRussianCharsetEx(in.data(), n, flags);
    if (russian != 18 && russian != 37 && russian != 15 && russian != 5)
        __builtin_trap();
    const uint8_t western = DetermineWesternCharset(in.data(), n);
    if (western != 19 && western != 29)
        __builtin_trap();
}
