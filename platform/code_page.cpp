/*
 * Maps the locale's character set name to a Windows code page number and writes UTF-16 text in
 * that code page. GetACP reads nl_langinfo(CODESET) and caches the last name and number per
 * thread, unless a test number is set. WriteToSystemCodePage encodes directly for 65001. Otherwise
 * it uses an iconv converter from UTF-16LE, named by IconvName, and falls back to Latin-1 when
 * iconv has none.
 */
#include "platform/code_page.h"

#include <QString>

#include <iconv.h>
#include <langinfo.h>

#include <atomic>
#include <cerrno>

namespace {

constexpr int kUtf8CodePage = 65001;
constexpr int kFallbackCodePage = 1252;

std::atomic<int> g_codePageForTest{0};

int LocaleCodePage(const QByteArray& codeset)
{
    // Case, hyphens and underscores are ignored, so "windows-1251" and "cp_1251" both yield 1251
    // after the prefix.
    const QByteArray name = codeset.toUpper().replace("-", "").replace("_", "");
    if (name == "UTF8")
        return kUtf8CodePage;
    for (const char* prefix : {"CP", "WINDOWS", "IBM"}) {
        if (name.startsWith(prefix)) {
            bool ok = false;
            const int n = name.mid(qstrlen(prefix)).toInt(&ok);
            if (ok && n > 0)
                return n;
        }
    }
    if (name.startsWith("ISO8859")) {
        bool ok = false;
        const int n = name.mid(7).toInt(&ok);
        if (ok && n >= 1 && n <= 16)
            return 28590 + n;
    }
    if (name == "KOI8R")
        return 20866;
    if (name == "KOI8U")
        return 21866;
    return kFallbackCodePage;
}

// The name iconv knows the code page by.
QByteArray IconvName(int codePage)
{
    if (codePage > 28590 && codePage <= 28606)
        return "ISO-8859-" + QByteArray::number(codePage - 28590);
    if (codePage == 20866)
        return "KOI8-R";
    if (codePage == 21866)
        return "KOI8-U";
    return "CP" + QByteArray::number(codePage);
}

QByteArray ToUtf8(const char16_t* units, qsizetype count)
{
    // Unpaired surrogates become "?", as a code page that lacks them would.
    QByteArray out;
    // Three bytes per unit covers the worst case, since a surrogate pair of two units encodes to
    // four bytes.
    out.reserve(count * 3);
    for (qsizetype i = 0; i < count; ++i) {
        const char16_t u = units[i];
        if (QChar::isHighSurrogate(u) && i + 1 < count && QChar::isLowSurrogate(units[i + 1])) {
            out += QString(reinterpret_cast<const QChar*>(units + i), 2).toUtf8();
            ++i;
        } else if (QChar::isSurrogate(u)) {
            out += '?';
        } else {
            out += QString(QChar(u)).toUtf8();
        }
    }
    return out;
}

} // namespace

int GetACP()
{
    const int set = g_codePageForTest.load(std::memory_order_relaxed);
    if (set > 0)
        return set;
    // Asked for every message a pass decides: worked out again only when
    // the locale names another character set.
    thread_local QByteArray lastCodeset;
    thread_local int lastCodePage = 0;
    const char* codeset = nl_langinfo(CODESET);
    // A cached number of zero marks a thread that has not asked yet.
    if (lastCodePage == 0 || lastCodeset != codeset) {
        lastCodeset = codeset;
        lastCodePage = LocaleCodePage(lastCodeset);
    }
    return lastCodePage;
}

void SetSystemCodePageForTest(int codePage)
{
    g_codePageForTest.store(codePage, std::memory_order_relaxed);
}

QByteArray WideToSystemCodePage(const char16_t* units, qsizetype count)
{
    const int codePage = GetACP();
    if (codePage == kUtf8CodePage)
        return ToUtf8(units, count);
    QByteArray out;
    iconv_t cd = iconv_open(IconvName(codePage).constData(), "UTF-16LE");
    if (cd == iconv_t(-1)) {
        // No converter: Latin-1 as far as it goes.
        for (qsizetype i = 0; i < count; ++i)
            out += units[i] < 0x100 ? static_cast<char>(units[i]) : '?';
        return out;
    }
    QByteArray in(reinterpret_cast<const char*>(units), count * 2);
    char* ip = in.data();
    size_t il = static_cast<size_t>(in.size());
    char buf[256];
    // Each round, iconv advances ip, lowers il as it consumes input and fills buf up to its size.
    while (il > 0) {
        char* op = buf;
        size_t ol = sizeof buf;
        const size_t r = iconv(cd, &ip, &il, &op, &ol);
        out.append(buf, op - buf);
        if (r != size_t(-1))
            break;
        if (errno == EILSEQ) {
            out += '?';
            // An unconvertible unit becomes "?" and its two bytes are skipped; E2BIG only means
            // buf was full, so the loop runs again with the output kept.
            ip += 2;
            il = il >= 2 ? il - 2 : 0;
        } else if (errno != E2BIG) {
            break;  // a unit cut short at the end
        }
    }
    iconv_close(cd);
    return out;
}
