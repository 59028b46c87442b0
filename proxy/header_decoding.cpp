#include "proxy/header_decoding.h"

#include "platform/code_page.h"
#include "proxy/header_intake.h"
#include "proxy/vexlan_binding.h"

#include <stdexcept>
#include <vector>

namespace {

constexpr int kUtf8CodePage = 65001;
constexpr int kWesternCodePage = 1252;

int length(const QByteArray& text)
{
    return static_cast<int>(text.size());
}

// Decoding of quoted-printable or base64 look: never longer than the text.
// A decoded zero becomes "?", as in an encoded word: header texts hold none.
QByteArray decodeWith(decltype(pfnDecodeBase64Buf) decode, const QByteArray& text)
{
    QByteArray out(text.size() + 1, '\0');
    const int n = decode(text.constData(), length(text), out.data(), length(text));
    out.truncate(qBound(0, n, length(text)));
    out.replace('\0', '?');
    return out;
}

} // namespace

std::uint8_t SystemCharsetId()
{
    const int codePage = GetACP();
    if (codePage == kUtf8CodePage)
        return kUtf8Charset;
    return pfnWindowsCodePageToCharset ? pfnWindowsCodePageToCharset(codePage) : 0;
}

bool LooksQuotedPrintable(const QByteArray& text)
{
    const qsizetype len = text.size();
    qsizetype equals = 0;
    qsizetype hex = 0;
    for (qsizetype i = 0; i < len;) {
        if (text[i] != '=') {
            ++i;
            continue;
        }
        ++equals;
        for (qsizetype k = i + 1; k <= i + 2 && k < len; ++k) {
            const auto c = static_cast<unsigned char>(text[k]);
            if (c >= 0x30 && c <= 0x66)
                ++hex;
        }
        i += 3;
    }
    return qAbs(hex - 2 * equals) <= equals / 4 && hex + equals > len / 2;
}

bool LooksBase64(const QByteArray& text)
{
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool base64 = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
            || c == '+' || c == '/' || c == '=' || c == '\r' || c == '\n';
        if (!base64)
            return false;
    }
    return true;
}

bool LooksGarbled(const QByteArray& text)
{
    qsizetype questions = 0;
    qsizetype spaces = 0;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 && c != '\r' && c != '\n' && c != '\t')
            return true;
        questions += c == '?';
        spaces += c == ' ';
    }
    return questions > text.size() / 4 && text.size() / 5 > spaces;
}

QByteArray ConvertCodePage(const QByteArray& text, std::uint8_t from, std::uint8_t to)
{
    if (text.isEmpty() || !pfnConvertBufs || !pfnGetMaxBufLength)
        return {};
    // Sized for the target charset, so that no character is cut.
    const int size = pfnGetMaxBufLength(length(text), to);
    if (size <= 0)
        return {};
    QByteArray out(size + 1, '\0');
    const int n = pfnConvertBufs(text.constData(), length(text), out.data(), size, from, to, '?');
    if (n < 0)
        return {};
    out.truncate(qMin(n, size));
    const qsizetype zero = out.indexOf('\0');
    if (zero >= 0)
        out.truncate(zero);
    return out;
}

QByteArray DecodeText(const QByteArray& text, bool convert)
{
    const std::uint8_t ansi = SystemCharsetId();
    QByteArray result = text;
    if (!pfnDetermineCharset)
        return text;
    std::uint8_t cs = pfnDetermineCharset(text.constData(), length(text), true);
    if (cs == pfnWindowsCodePageToCharset(kWesternCodePage)) {
        if (LooksQuotedPrintable(text)) {
            result = decodeWith(pfnDecodeQuotedPrintableBuf, text);
            cs = pfnDetermineCharset(result.constData(), length(result), true);
        } else if (LooksBase64(text)) {
            result = decodeWith(pfnDecodeBase64Buf, text);
            if (!LooksGarbled(result))
                cs = pfnDetermineCharset(result.constData(), length(result), true);
        }
    }
    if (convert && cs != ansi) {
        const QByteArray converted = ConvertCodePage(result, cs, ansi);
        if (!converted.isEmpty())
            result = LooksGarbled(converted) ? text : converted;
    }
    return result;
}

EncodedWordsResult DecodeEncodedWords(const QByteArray& text)
{
    EncodedWordsResult r;
    if (!pfnRFC2047ToWideBuf || text.isEmpty())
        return r;
    r.ran = true;
    // One unit per byte at most, whatever the words hold.
    std::vector<char16_t> wide(static_cast<size_t>(text.size()) + 1);
    std::uint8_t first = 0;
    const int n = pfnRFC2047ToWideBuf(text.constData(), length(text), wide.data(), length(text) * 2, &first);
    if (n <= 0)
        return r;
    // Text outside the words went to UTF-16 and back; only a decoded word
    // replaces it, so bytes the system code page cannot read stay as they are.
    if (first == 0) {
        r.text = text;
        return r;
    }
    r.text = WideToSystemCodePage(wide.data(), n / 2);
    r.decoded = r.text != text;
    return r;
}

QByteArray DecodeHeaderText(const QByteArray& text)
{
    const EncodedWordsResult words = DecodeEncodedWords(text);
    if (!words.ran)
        return text;
    if (words.decoded || words.text != text)
        return words.text;
    // No encoded word: the bytes stay (a plain word can look like base64),
    // read in their detected charset as the intake reads an unlabelled Subject.
    return HeaderCharsetConversion(false, kNoCharset, text).converted(text);
}

std::uint16_t CharsetFromContentType(const QByteArray& value)
{
    if (value.isEmpty())
        return kNoCharset;
    QByteArray copy;
    try {
        copy = value;
        copy.detach();
    } catch (const std::bad_alloc&) {
        throw std::runtime_error("No field data with chars");
    }
    const qsizetype at = copy.indexOf("charset=");
    if (at < 0)
        return kNoCharset;
    QByteArray name = copy.mid(at + 8);
    qsizetype cut = name.size();
    for (char stop : {'\r', '\n', ';', '.', ',', ':', ' '}) {
        const qsizetype i = name.indexOf(stop);
        if (i >= 0 && i < cut)
            cut = i;
    }
    name.truncate(cut);
    if (!name.isEmpty() && (name[0] == '"' || name[0] == '\'')) {
        const char quote = name[0];
        name = name.mid(1);
        const qsizetype close = name.indexOf(quote);
        if (close >= 0)
            name.truncate(close);
    }
    if (!pfnGetCharsetByNameBuf)
        return kNoCharset;
    return pfnGetCharsetByNameBuf(name.constData());
}
