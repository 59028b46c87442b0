// Calls of the conversion exports with std::string buffers: each fills a
// buffer of the given capacity and returns what the export said it wrote,
// "<-1>" for a refusal.
#pragma once

#include "vexlan_library.h"

#include <string>
#include <vector>

// Decodes with BufToWide into a buffer of dstSize bytes.
inline std::u16string toWide(const std::string& in, uint8_t charset, int dstSize = -1, int* result = nullptr)
{
    auto BufToWide = VEXLAN_BIND(vexlan(), BufToWide);
    if (dstSize < 0)
        dstSize = static_cast<int>(in.size()) * 2 + 2;
    std::vector<char16_t> out(dstSize / 2 + 2, u'#');
    const int n = BufToWide(in.data(), static_cast<int>(in.size()), out.data(), dstSize, charset);
    if (result)
        *result = n;
    return n < 0 ? u"<-1>" : std::u16string(out.data(), n / 2);
}

inline std::string fromWide(const std::u16string& in, uint8_t charset, int dstSize = 64, char defaultChar = '?')
{
    auto WideToBuf = VEXLAN_BIND(vexlan(), WideToBuf);
    std::string out(dstSize + 4, '#');
    const int n = WideToBuf(in.data(), static_cast<int>(in.size() * 2), out.data(), dstSize, charset, defaultChar);
    EXPECT_EQ(out.substr(dstSize), "####") << "wrote past the capacity";
    return n < 0 ? "<-1>" : out.substr(0, n);
}

inline std::string convert(const std::string& in, uint8_t from, uint8_t to, int dstSize = -1, char defaultChar = '?')
{
    auto ConvertBufs = VEXLAN_BIND(vexlan(), ConvertBufs);
    if (dstSize < 0)
        dstSize = static_cast<int>(in.size()) * 3;
    std::string out(dstSize + 4, '#');
    const int n = ConvertBufs(in.data(), static_cast<int>(in.size()), out.data(), dstSize, from, to, defaultChar);
    EXPECT_EQ(out.substr(dstSize), "####") << "wrote past the capacity";
    return n < 0 ? "<-1>" : out.substr(0, n);
}
