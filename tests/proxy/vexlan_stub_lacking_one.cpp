// A text library that lacks one of the exports the program binds
// (DecodeBase64Buf): binding it must leave nothing bound.
#include <cstdint>

extern "C" {
int32_t RFC2047ToWideBuf(const void*, int32_t, void*, int32_t, uint8_t*) { return 0; }
uint8_t GetCharsetByNameBuf(const char*) { return 0; }
int32_t ConvertBufs(const void*, int32_t, void*, int32_t, uint8_t, uint8_t, char) { return -1; }
uint8_t WindowsCodePageToCharset(int32_t) { return 0; }
uint8_t DetermineCharset(const void*, int32_t, bool) { return 19; }
int32_t DecodeQuotedPrintableBuf(const void*, int32_t, void*, int32_t) { return 0; }
int32_t GetMaxBufLength(int32_t count, uint8_t) { return count; }
}
