#include "web/text_charset.h"

#include "proxy/header_decoding.h"
#include "proxy/vexlan_binding.h"

namespace {

// Every printable ASCII character and a line end: a charset that changes any
// of them (UTF-16, UTF-7, EBCDIC) would break the mail's header or markup.
QByteArray AsciiProbe()
{
    QByteArray probe;
    for (char c = 0x20; c < 0x7F; ++c)
        probe += c;
    return probe + "\r\n";
}

// Where the named charset cannot be had: UTF-8, converted into from the
// system code page where that is another and the library knows it.
TextCharset Utf8TextCharset(std::uint8_t system)
{
    const bool convert = pfnGetCharsetByNameBuf && system != 0 && system != kUtf8Charset;
    return TextCharset{"utf-8", system, convert ? kUtf8Charset : std::uint8_t(0)};
}

} // namespace

TextCharset ChooseTextCharset(const QByteArray& named)
{
    const std::uint8_t system = SystemCharsetId();
    const QByteArray lookup = named.trimmed().toLower();
    if (!pfnGetCharsetByNameBuf || lookup.isEmpty() || system == 0)
        return Utf8TextCharset(system);
    const std::uint8_t to = pfnGetCharsetByNameBuf(lookup.constData());
    if (to == 0)
        return Utf8TextCharset(system);
    if (to == system)
        return TextCharset{named.trimmed(), system, 0};
    const QByteArray probe = AsciiProbe();
    if (ConvertCodePage(probe, system, to) != probe)
        return Utf8TextCharset(system);
    return TextCharset{named.trimmed(), system, to};
}

QByteArray InTextCharset(const QByteArray& text, const TextCharset& charset)
{
    if (charset.to == 0 || text.isEmpty())
        return text;
    QByteArray converted = ConvertCodePage(text, charset.from, charset.to);
    if (!converted.isEmpty())
        return converted;
    // The library refused this text: its ASCII stays, which every chosen
    // charset holds as it is.
    converted = text;
    for (char& c : converted)
        if (static_cast<unsigned char>(c) >= 0x80)
            c = '?';
    return converted;
}
