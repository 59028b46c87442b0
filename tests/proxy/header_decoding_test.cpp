// The program's binding of the text library (all or none, by absolute path)
// and the header text routines built on it, with and without the library.
#include "bound_text_library.h"
#include "fortune_records.h"

#include "platform/program_paths.h"
#include "proxy/file_time_order.h"
#include "proxy/header_decoding.h"
#include "proxy/header_intake.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSet>

#include <algorithm>

namespace {

const QString kLibrary = QStringLiteral(TARNOCK_BIN_DIR "/libvexlan2.so");

// "Привет" in UTF-8, Windows-1251 and KOI8-R.
const QByteArray kPrivetUtf8 = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
const QByteArray kPrivet1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";

// True only when the module handle and all eight function pointers are null, which is the state
// all-or-none binding must leave after a refusal or an unbind.
bool nothingBound()
{
    return !VexlanModule && !pfnRFC2047ToWideBuf && !pfnGetCharsetByNameBuf && !pfnConvertBufs
        && !pfnWindowsCodePageToCharset && !pfnDetermineCharset && !pfnDecodeQuotedPrintableBuf
        && !pfnDecodeBase64Buf && !pfnGetMaxBufLength;
}

// Asks the dynamic loader whether the library is already mapped without mapping it: with
// RTLD_NOLOAD, dlopen returns null for a library that is not loaded.
bool loaded(const char* path)
{
    void* h = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    // A successful probe takes a reference of its own, so it is released at once; otherwise the
    // probe itself would keep the library loaded for the later checks.
    if (h)
        dlclose(h);
    return h != nullptr;
}

// Each refused path must leave no pointer bound. The stub names a library that lacks one export,
// so a bind that stopped part way would show up as some pointers set.
TEST(TextLibraryBinding, AllOrNone)
{
    struct Case {
        const char* name;
        QString path;
    };
    const Case refused[] = {
        {"a relative path is never searched", QStringLiteral("libvexlan2.so")},
        {"a missing file", QStringLiteral(TARNOCK_BIN_DIR "/no-such-library.so")},
        {"a library lacking one export", QStringLiteral(VEXLAN_STUB_PATH)},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(BindVexlanLibrary(c.path));
        EXPECT_TRUE(nothingBound());
    }
    // Cleared pointers are not enough: after its refusal the stub must no longer be held by the
    // loader either.
    EXPECT_FALSE(loaded(VEXLAN_STUB_PATH)) << "a refused library is unloaded again";

    // ASSERT stops the test here, because each later step needs one good bind to have happened.
    ASSERT_TRUE(BindVexlanLibrary(kLibrary));
    EXPECT_TRUE(VexlanModule && pfnRFC2047ToWideBuf && pfnGetCharsetByNameBuf && pfnConvertBufs
                && pfnWindowsCodePageToCharset && pfnDetermineCharset && pfnDecodeQuotedPrintableBuf
                && pfnDecodeBase64Buf && pfnGetMaxBufLength);
    // A refused library later leaves nothing of the earlier one.
    EXPECT_FALSE(BindVexlanLibrary(QStringLiteral(VEXLAN_STUB_PATH)));
    // The refusal clears everything, including the pointers taken from the earlier good library.
    EXPECT_TRUE(nothingBound());
    // The earlier good library must also be unmapped, not only forgotten.
    EXPECT_FALSE(loaded(TARNOCK_BIN_DIR "/libvexlan2.so"));
    // A bind after a refusal still works, and UnbindVexlanLibrary must leave the same empty state
    // that a refusal does.
    ASSERT_TRUE(BindVexlanLibrary(kLibrary));
    UnbindVexlanLibrary();
    EXPECT_TRUE(nothingBound());
    EXPECT_FALSE(loaded(TARNOCK_BIN_DIR "/libvexlan2.so"));
}

TEST(TextLibraryBinding, TheLibraryLivesBesideTheProgram)
{
    // VexlanLibraryPath is built from the program folder. An empty QString is set again afterwards
    // so that later tests do not inherit the fixed folder.
    ProgramPaths::SetProgramFolderForTest(QStringLiteral("/opt/tarnock"));
    EXPECT_EQ(VexlanLibraryPath(), QStringLiteral("/opt/tarnock/libvexlan2.so"));
    ProgramPaths::SetProgramFolderForTest(QString());
}

TEST(HeaderDecoding, WithoutTheLibraryTextsStayAsReceived)
{
    // Unbinds first, since an earlier test may have left the library bound; every routine below
    // must then pass its text through unchanged.
    UnbindVexlanLibrary();
    const QByteArray texts[] = {"=?koi8-r?B?8NLJ18XU?=", kPrivet1251 + " text", "Test", "=E9t=E9 ici", ""};
    for (const QByteArray& t : texts) {
        SCOPED_TRACE(t.constData());
        EXPECT_EQ(DecodeHeaderText(t), t);
        EXPECT_EQ(DecodeText(t, true), t);
        // Without the library, encoded-word decoding reports that it did not run at all, not only
        // that it decoded nothing.
        EXPECT_FALSE(DecodeEncodedWords(t).ran);
    }
    // Without the library even a labelled charset is not looked up, so the result is kNoCharset.
    EXPECT_EQ(CharsetFromContentType("text/plain; charset=koi8-r"), kNoCharset);
    EXPECT_FALSE(HeaderCharsetConversion(false, 15, kPrivet1251).apply);
    EXPECT_FALSE(HeaderCharsetConversion(false, kNoCharset, kPrivet1251).apply);
    // A conversion that cannot happen yields an empty array, not the input.
    EXPECT_EQ(ConvertCodePage(kPrivet1251, 18, 65), QByteArray());
}

// No library is bound in this test, so the three predicates are checked on the bytes alone.
TEST(HeaderDecoding, Looks)
{
    struct Case {
        const char* name;
        QByteArray text;
        bool quotedPrintable;
        bool base64;
        bool garbled;
    };
    const Case cases[] = {
        {"quoted-printable, all of it base64 letters", "=E9t=E9", true, true, false},
        {"quoted-printable with text", "=E9t=E9 ici", true, false, false},
        {"an = skips the two after it, also an =", "a=b=c", true, true, false},
        {"an = without digits", "x = y", false, false, false},
        {"base64", "SGVsbG8=\r\nd29y", false, true, false},
        {"a word of base64 letters", "Test", false, true, false},
        {"a blank is not base64", "Te st", false, false, false},
        {"empty", "", false, true, false},
        {"a control character", "ab\x01" "cd", false, false, true},
        {"line ends and tabs are fine", "a\r\n\tb", false, false, false},
        {"many ? and few blanks", "??a??b", false, false, true},
        {"many ? with blanks", "? ? ? ? ?", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LooksQuotedPrintable(c.text), c.quotedPrintable);
        EXPECT_EQ(LooksBase64(c.text), c.base64);
        EXPECT_EQ(LooksGarbled(c.text), c.garbled);
    }
}

// In these cases the parameter name is matched case-sensitively: Charset= gives kNoCharset. Quotes
// around the value and a trailing CR LF do not change the result, and a name the library does not
// know gives 0, which differs from kNoCharset.
TEST(HeaderDecoding, CharsetFromContentType)
{
    // Keeps the library bound for the test's scope; if binding fails, the ASSERT stops here, since
    // every case needs it.
    BoundTextLibrary lib;
    ASSERT_TRUE(lib.bound());
    struct Case {
        QByteArray value;
        std::uint16_t charset;
    };
    const Case cases[] = {
        {"text/plain; charset=\"KOI8-R\"", 15},
        {"text/plain; charset=windows-1251; format=flowed", 18},
        {"text/plain; Charset=UTF-8", kNoCharset},
        {"text/plain; charset=x-foo", 0},
        {"text/plain; charset='utf-8'", 65},
        {"text/plain; charset=iso-8859-1\r\n", 1},
        {"text/plain", kNoCharset},
        {"", kNoCharset},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.constData());
        EXPECT_EQ(CharsetFromContentType(c.value), c.charset);
    }
}

TEST(HeaderDecoding, DecodeText)
{
    BoundTextLibrary lib;
    ASSERT_TRUE(lib.bound());
    struct Case {
        const char* name;
        int codePage;
        QByteArray text;
        bool convert;
        QByteArray result;
    };
    const Case cases[] = {
        {"quoted-printable look on a Western system", 1252, "=E9t=E9 ici", true, "\xE9t\xE9 ici"},
        {"quoted-printable look on a UTF-8 system", 65001, "=E9t=E9 ici", true, "\xC3\xA9t\xC3\xA9 ici"},
        {"base64 decoding to controls, not converted", 65001, "AQJhYmM=", false, "\x01\x02" "abc"},
        {"base64 decoding to controls on a Western system", 1252, "AQJhYmM=", true, "\x01\x02" "abc"},
        {"base64 decoding to controls converted stays as passed", 65001, "AQJhYmM=", true, "AQJhYmM="},
        {"a word of base64 letters", 65001, "Test", false, "\x4D\xEB\x2D"},
        // A decoded zero stands as "?", as in an encoded word.
        {"base64 decoding to a zero", 65001, "AGFiYw==", false, "?abc"},
        {"quoted-printable decoding to a zero", 65001, "a=00b=00c=3D=00", false, "a?b?c=?"},
        {"Windows-1251 converted", 65001, kPrivet1251 + " \xEC\xE8\xF0", true, kPrivetUtf8 + " \xD0\xBC\xD0\xB8\xD1\x80"},
        {"Windows-1251 without conversion", 65001, kPrivet1251 + " \xEC\xE8\xF0", false,
         kPrivet1251 + " \xEC\xE8\xF0"},
        {"UTF-8 on a UTF-8 system", 65001, kPrivetUtf8 + " ok", true, kPrivetUtf8 + " ok"},
        {"plain text", 65001, "Hello world", true, "Hello world"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The system code page is set for each case because the conversion depends on it: the same
        // quoted-printable text gives one byte per accented letter at 1252 and two at 65001.
        BoundTextLibrary::setCodePage(c.codePage);
        // With conversion asked for at 65001, a base64 text that decodes to control bytes comes
        // back as it was passed. At 1252, or without conversion, the decoded bytes are kept.
        EXPECT_EQ(DecodeText(c.text, c.convert), c.result);
    }
}

TEST(HeaderDecoding, DecodeHeaderText)
{
    BoundTextLibrary lib;
    ASSERT_TRUE(lib.bound());
    struct Case {
        const char* name;
        int codePage;
        QByteArray text;
        QByteArray result;
    };
    const Case cases[] = {
        {"koi8-r word on a UTF-8 system", 65001, "=?koi8-r?B?8NLJ18XU?=", kPrivetUtf8},
        {"koi8-r word on a Cyrillic system", 1251, "=?koi8-r?B?8NLJ18XU?=", kPrivet1251},
        {"a character the system lacks", 1252, "=?koi8-r?B?8NLJ18XU?=", "??????"},
        {"plain ASCII", 65001, "Hello world", "Hello world"},
        {"words and text", 65001, "Re: =?UTF-8?Q?caf=C3=A9?= ok", "Re: caf\xC3\xA9 ok"},
        {"a raw 8-bit byte beside a word", 65001, "Re: caf\xE9 =?iso-8859-1?Q?=E9?=", "Re: caf\xC3\xA9 \xC3\xA9"},
        {"an empty word decodes to nothing", 65001, "=?UTF-8?Q?" "?=", ""},
        {"unlabelled Windows-1251 by detection", 65001, kPrivet1251 + " \xEC\xE8\xF0",
         kPrivetUtf8 + " \xD0\xBC\xD0\xB8\xD1\x80"},
        // Without an encoded word nothing is taken for base64 or quoted-printable.
        {"a word of base64 letters", 65001, "Newsletter", "Newsletter"},
        {"a word of base64 letters on a Western system", 1252, "Reminder", "Reminder"},
        {"a word whose base64 decoding is no UTF-8", 65001, "Invoice", "Invoice"},
        {"a quoted-printable look", 65001, "=E9t=E9 ici", "=E9t=E9 ici"},
        {"an 8-bit text that is UTF-8 already", 65001, kPrivetUtf8 + " ok", kPrivetUtf8 + " ok"},
        {"an unknown charset stays", 65001, "=?x-unknown?Q?a?=", "=?x-unknown?Q?a?="},
        {"empty", 65001, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same koi8-r word comes out in the system's code page: UTF-8 bytes at 65001, single
        // bytes at 1251, and one question mark per letter at 1252.
        BoundTextLibrary::setCodePage(c.codePage);
        EXPECT_EQ(DecodeHeaderText(c.text), c.result);
    }
}

// Python's email.header decoding of each text, as UTF-8.
QList<QByteArray> PythonDecodedHeaders(const QList<QByteArray>& texts)
{
    QJsonArray in;
    // Latin-1 maps each byte to one character, so no byte is lost on the way into JSON.
    for (const QByteArray& t : texts)
        in.append(QString::fromLatin1(t));
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import email.header, json, sys\n"
                                 "texts = json.load(sys.stdin)\n"
                                 "json.dump([str(email.header.make_header(email.header.decode_header(t)))"
                                 " for t in texts], sys.stdout)\n")});
    // If python3 cannot start, the result is an empty list, and the caller's size check then fails
    // with its hint about python3.
    if (!python.waitForStarted())
        return {};
    python.write(QJsonDocument(in).toJson(QJsonDocument::Compact));
    // Closing stdin ends json.load's read. Without it the child would wait for more input, and
    // waitForFinished(-1), which has no timeout, would never return.
    python.closeWriteChannel();
    if (!python.waitForFinished(-1) || python.exitCode() != 0)
        return {};
    QList<QByteArray> out;
    // Python's results arrive as JSON strings and are compared as UTF-8 bytes.
    for (const QJsonValue& v : QJsonDocument::fromJson(python.readAllStandardOutput()).array())
        out.append(v.toString().toUtf8());
    return out;
}

TEST(HeaderDecoding, EnglishTextsAsPythonsEmailHeaderDecodesThem)
{
    // Every ASCII word and first line of the English fortunes, and a few
    // with encoded words beside plain ones.
    QList<QByteArray> texts = {"Newsletter =?utf-8?q?caf=C3=A9?=", "=?iso-8859-1?q?caf=E9?= Reminder",
                               "Invoice =?utf-8?b?w6k=?= Test"};
    QSet<QByteArray> seen;
    for (const FortuneRecord& r : FortuneRecords("en")) {
        const QByteArray line = QByteArray::fromStdString(FortuneSubject(r));
        // Lines with an encoded word, a byte of 0x80 or more, or a control byte are skipped. Every
        // fortune text is therefore plain ASCII, and only the three fixed texts carry encoded
        // words.
        if (line.isEmpty() || line.contains("=?") || std::any_of(line.begin(), line.end(), [](char c) {
                return static_cast<unsigned char>(c) >= 0x80 || static_cast<unsigned char>(c) < 0x20;
            }))
            continue;
        texts.append(line);
        // Each distinct word is also tried on its own; seen keeps a word shared by many lines from
        // being added twice.
        for (const QByteArray& word : line.split(' '))
            if (!word.isEmpty() && !seen.contains(word)) {
                seen.insert(word);
                texts.append(word);
            }
    }
    // Fewer than 2000 texts means the fortune records were not found, not that decoding failed.
    ASSERT_GT(texts.size(), 2000) << "install fortunes-min";
    const QList<QByteArray> expected = PythonDecodedHeaders(texts);
    // Results are matched to texts by index, so a short or failed Python run must stop the test
    // before the loop.
    ASSERT_EQ(expected.size(), texts.size()) << "python3 with its email package is needed";

    BoundTextLibrary lib;
    ASSERT_TRUE(lib.bound());
    // The library is bound only after Python has finished, and each text is compared with the
    // result at the same index.
    for (qsizetype i = 0; i < texts.size(); ++i)
        EXPECT_EQ(DecodeHeaderText(texts[i]), expected[i]) << texts[i].constData();
}

TEST(HeaderDecoding, EncodedWordsLeaveOtherBytesAlone)
{
    BoundTextLibrary lib;
    ASSERT_TRUE(lib.bound());
    // Bytes that are no UTF-8 would not survive a trip through UTF-16: a
    // text without a decoded word is kept byte for byte.
    for (const QByteArray& text : {kPrivet1251, QByteArray("=?x-unknown?Q?a?= \xE9"), QByteArray("caf\xE9")}) {
        SCOPED_TRACE(text.constData());
        const EncodedWordsResult r = DecodeEncodedWords(text);
        // Here ran is true because the library is bound. decoded stays false when no encoded word
        // was turned into text, including an unknown charset, and then text equals the input byte
        // for byte.
        EXPECT_TRUE(r.ran);
        EXPECT_FALSE(r.decoded);
        EXPECT_EQ(r.text, text);
    }
    // The leading blank is kept, and the word is replaced by its UTF-8 bytes.
    const EncodedWordsResult r = DecodeEncodedWords(" =?utf-8?q?caf=C3=A9?=");
    EXPECT_TRUE(r.decoded);
    EXPECT_EQ(r.text, " caf\xC3\xA9");
}

TEST(HeaderDecoding, ConvertCodePageKeepsWholeCharacters)
{
    BoundTextLibrary lib;
    ASSERT_TRUE(lib.bound());
    // Six bytes of Windows-1251 are twelve of UTF-8: the buffer is sized for
    // the target, not the input.
    EXPECT_EQ(ConvertCodePage(kPrivet1251, 18, 65), kPrivetUtf8);
    // The conversion also runs the other way, twelve bytes back to six.
    EXPECT_EQ(ConvertCodePage(kPrivetUtf8, 65, 18), kPrivet1251);
    // An empty input and a refused conversion both give an empty array, so a caller cannot tell
    // them apart by the result.
    EXPECT_EQ(ConvertCodePage("", 18, 65), QByteArray());
    EXPECT_EQ(ConvertCodePage("abc", 66, 65), QByteArray()) << "a refused conversion gives nothing";
    // Source and target are the same here, and the input has a zero at index 2; only the two bytes
    // before it come back.
    EXPECT_EQ(ConvertCodePage(QByteArray("ab\0cd", 5), 19, 19), QByteArray("ab"));
}

TEST(HeaderDecoding, ConversionAtTheHeaderEnd)
{
    BoundTextLibrary lib;
    ASSERT_TRUE(lib.bound());
    struct Case {
        const char* name;
        bool decoded;
        std::uint16_t charset;
        QByteArray subject;
        bool apply;
        std::uint8_t from;
    };
    // Once any value was decoded nothing is converted. Otherwise a label is used unless it is
    // UTF-8 already, and with no label the Subject's bytes decide; an ASCII or empty Subject gives
    // no conversion.
    const Case cases[] = {
        {"a value was decoded", true, 15, kPrivet1251, false, 0},
        {"labelled KOI8-R", false, 15, "Hello", true, 15},
        {"labelled UTF-8", false, 65, kPrivetUtf8, false, 65},
        {"unlabelled Windows-1251 Subject", false, kNoCharset, kPrivet1251 + " \xEC\xE8\xF0", true, 18},
        {"unlabelled UTF-8 Subject", false, kNoCharset, kPrivetUtf8 + " ok", false, 65},
        {"an ASCII Subject tells nothing", false, kNoCharset, "Hello", false, 0},
        {"no Subject", false, kNoCharset, "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CharsetConversion conversion = HeaderCharsetConversion(c.decoded, c.charset, c.subject);
        EXPECT_EQ(conversion.apply, c.apply);
        // from and to are checked only when apply is set; every applied conversion must target 65.
        if (c.apply) {
            EXPECT_EQ(conversion.from, c.from);
            EXPECT_EQ(conversion.to, 65);
        }
    }
    // A label the library does not know converts nothing, and loses nothing.
    const CharsetConversion unknown = HeaderCharsetConversion(false, 0, "x");
    EXPECT_EQ(unknown.converted(kPrivet1251), kPrivet1251);
}

TEST(FileTimeOrder, NewestFirst)
{
    // d and e lie near the two ends of the 64-bit range, so subtracting one time from the other
    // would not fit in int64.
    FileTimeList list{{"a", 100}, {"b", 300}, {"c", 200}, {"d", INT64_MIN + 1}, {"e", INT64_MAX}};
    // A negative result puts the first index first: b at 300 is newer than a at 100, so comparing
    // (1, 0) gives a value below zero.
    EXPECT_LT(CompareFileTimesNewestFirst(list, 1, 0), 0);
    EXPECT_GT(CompareFileTimesNewestFirst(list, 0, 1), 0);
    EXPECT_EQ(CompareFileTimesNewestFirst(list, 0, 0), 0);
    // Far-apart times do not overflow.
    EXPECT_GT(CompareFileTimesNewestFirst(list, 3, 4), 0);
    std::vector<int> order{0, 1, 2, 3, 4};
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return CompareFileTimesNewestFirst(list, a, b) < 0; });
    // Sorting with the comparator gives e, b, c, a, d: the newest time first and the time near the
    // minimum last.
    EXPECT_EQ(order, (std::vector<int>{4, 1, 2, 0, 3}));
}

} // namespace
