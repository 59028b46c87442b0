#include "proxy/preview_page_name.h"

QByteArray EscapeNonLetters(const QByteArray& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(text.size() * 2);
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) {
            out += c;
        } else {
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
    }
    return out;
}
