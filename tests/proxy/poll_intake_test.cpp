// The widget-free intake of a poll: header lines into the header list, the
// own header lines, foreign "X-Tarnock-" lines and fields named like the
// pseudo-fields, stored decisions.
#include "proxy/header_decoding.h"
#include "proxy/header_intake.h"
#include "bound_text_library.h"
#include "comma_locale.h"
#include "intake_state.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// Wraps the intake state so each test feeds lines one at a time through IntakeHeaderLine, with the
// same options for every line. State such as bodyStarted, charset and the list therefore carries
// over from one feed call to the next. value turns a missing field into "<absent>", so an
// assertion can tell a missing field from one with an empty value.
struct Intake : IntakeState {
    void feed(const QList<QByteArray>& lines, bool deep = false)
    {
        IntakeOptions o;
        o.deepDecode = deep;
        for (const QByteArray& l : lines)
            IntakeHeaderLine(fields(), l, o);
    }
    // The "<absent>" marker is what lets x-empty be checked as "" while x-one-too-many is checked
    // as missing.
    QByteArray value(const char* name) const { return HeaderFieldValue(list, name).value_or("<absent>"); }
};

TEST(PollIntakeSplit, SplitsNameValueAndContinuations)
{
    // For a field line, the name is everything before the first colon and the value keeps the
    // blank that follows that colon. For a continuation (leading tab or blanks), the name is empty
    // and the leading whitespace is stripped but trailing blanks are kept. A line with neither a
    // colon nor leading whitespace fails.
    struct Case {
        const char* name;
        QByteArray line;
        bool ok;
        QByteArray field;
        QByteArray value;
    } cases[] = {
        {"plain", "Subject: Hello", true, "Subject", " Hello"},
        {"no blank after colon", "To:bob", true, "To", "bob"},
        {"second colon stays in value", "Date: 10:20:30", true, "Date", " 10:20:30"},
        {"continuation with tab", "\t World", true, "", "World"},
        {"continuation with blanks", "   more text ", true, "", "more text "},
        {"no colon", "just text", false, "", ""},
        {"empty value", "X-Empty:", true, "X-Empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray n, v;
        // This is an ASSERT, so a wrong success flag stops the case before the outputs are
        // compared; the outputs are only meaningful when the split succeeds.
        ASSERT_EQ(SplitHeaderLine(c.line, n, v), c.ok);
        if (c.ok) {
            EXPECT_EQ(n, c.field);
            EXPECT_EQ(v, c.value);
        }
    }
}

// Continuations and repeated fields are appended with one blank. Subject gives " Hello" + " " +
// "World" = " Hello World". The two Received values give " from a" + " " + " from b", which has
// two blanks. The empty line starts the body, and each body line goes into "[body]" joined by one
// blank, even "body one" and "body two", which would otherwise look like plain text.
TEST(PollIntakeList, JoinsFieldsContinuationsAndBody)
{
    Intake in;
    in.feed({"Subject: Hello", "\tWorld", "Received: from a", "Received: from b", "No colon here",
             "X-Empty:", "Content-Type: text/plain", "", "body one", "body two"});
    EXPECT_EQ(in.value("subject"), " Hello World");
    EXPECT_EQ(in.value("received"), " from a  from b");
    EXPECT_EQ(in.value("x-empty"), "");
    EXPECT_EQ(in.value("[body]"), "body one body two");
    EXPECT_TRUE(in.bodyStarted);
    // No X-Tarnock- line follows the empty line, so the intake never went back to reading fields.
    EXPECT_FALSE(in.ownInBody);
    // Names lower-cased, lines without a colon left out, order kept.
    QList<QByteArray> names;
    for (const HeaderField& f : in.list)
        names << f.name;
    EXPECT_EQ(names, (QList<QByteArray>{"subject", "received", "x-empty", "content-type", "[body]"}));
}

// A server that keeps sending continuations and repeated fields must not grow one value without
// end. Each round adds about 2000 bytes to "received", so 200 rounds far exceed
// kMaxIntakeFieldBytes. The value is clipped to exactly that size, and its start is kept.
TEST(PollIntakeList, EndlessHeaderFromAServerIsBounded)
{
    Intake in;
    const QByteArray piece(1000, 'r');
    in.feed({"Received: " + piece});
    for (int i = 0; i < 200; ++i)
        in.feed({"\t" + piece, "Received: " + piece});
    EXPECT_EQ(in.value("received").size(), kMaxIntakeFieldBytes);
    // The first line's value " rrr…" is followed by the tab continuation with its tab stripped and
    // one joining blank, so the clipping drops only the tail.
    EXPECT_TRUE(in.value("received").startsWith(" " + piece + " " + piece));

    // The list is filled with distinct names until it holds exactly kMaxIntakeFields entries.
    for (int i = 0; in.list.size() < kMaxIntakeFields; ++i)
        in.feed({"X-Name-" + QByteArray::number(i) + ": v"});
    // Once the list is full, a further ordinary field is dropped, but the program's own
    // UserDecision line is still added. That is why the list ends one entry over the cap.
    in.feed({"X-One-Too-Many: v", "X-Tarnock-UserDecision: Mail"});
    EXPECT_EQ(in.value("x-one-too-many"), "<absent>");
    // The program's own fields are always kept.
    EXPECT_EQ(in.list.size(), kMaxIntakeFields + 1);
    EXPECT_TRUE(ReadStoredDecision(in.list).hasUserDecision);
}

// The cap bounds the header file: a line counts as the file stores it, so
// lines that the rename lengthens make the file no larger than the cap, nor
// a line longer than the file's reader takes whole.
TEST(PollIntakeList, StoredHeaderStaysWithinTheCap)
{
    // Each line is fed to StoredTopLine repeatedly until it reports a drop. Every line it returns
    // is counted with two more bytes for the line end, as it would be stored. The counted total
    // must stay within kMaxStoredHeaderBytes and must equal StoredTopLine's own running count in
    // taken. So taken measures a line after any rename lengthens it, not as it came in.
    const struct {
        const char* name;
        QByteArray line;
        bool inBody;
    } cases[] = {
        {"ordinary lines", "Received: from a", false},
        {"fields named like pseudo-fields", "[Body]: x", false},
        {"foreign own lines", "X-Tarnock-Rule: x", false},
        {"foreign own lines in the body", "X-Tarnock-no colon", true},
        {"one line as long as the cap takes", "[" + QByteArray(kMaxStoredHeaderBytes - 3, 'a'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qint64 taken = 0, dropped = 0, stored = 0;
        while (dropped == 0)
            if (const std::optional<QByteArray> line = StoredTopLine(c.line, c.inBody, taken, dropped))
                stored += line->size() + 2;
        EXPECT_LE(stored, kMaxStoredHeaderBytes);
        EXPECT_EQ(stored, taken);
    }
}

// "body: not a field" comes after the empty line, so it stays in [body] despite its colon. The
// X-Tarnock- lines after it are taken as fields again and set ownInBody. From them,
// ReadStoredDecision gets autoDecision 1 from " 1.00" and likelihood 0.9 from " 0.90".
TEST(PollIntakeList, OwnLineAfterBodySwitchesBackToFields)
{
    Intake in;
    in.feed({"Subject: s", "", "body: not a field", "X-Tarnock-MessageUidl: abc",
             "X-Tarnock-AutoDecision:  1.00", "X-Tarnock-SpamLikelihood:  0.90"});
    EXPECT_TRUE(in.ownInBody);
    EXPECT_EQ(in.value("[body]"), "body: not a field");
    // Own fields keep the blank after the colon like any other field, so the stored UIDL reads "
    // abc".
    EXPECT_EQ(in.value(kFieldMessageUidl), " abc");
    const StoredDecision d = ReadStoredDecision(in.list);
    EXPECT_TRUE(d.stored());
    EXPECT_EQ(d.autoDecision, 1);
    EXPECT_FLOAT_EQ(d.likelihood, 0.9f);
    EXPECT_FALSE(d.hasUserDecision);
}

// The "\t" continuation has an empty value and adds nothing, not even a blank. " a  b" has the
// same two blanks as two plain values joined.
TEST(PollIntakeList, EmptyContinuationChangesNothingAndFlagsReset)
{
    Intake in;
    in.feed({"Subject: a", "\t", "Subject: b"});
    EXPECT_EQ(in.value("subject"), " a  b");
    in.bodyStarted = in.ownInBody = true;
    in.charset = 7;
    // With false, ResetIntakeFlags clears the body flags but keeps the charset found so far; with
    // true, it also sets the charset back to kNoCharset.
    ResetIntakeFlags(in.fields(), false);
    EXPECT_FALSE(in.bodyStarted);
    EXPECT_EQ(in.charset, 7);
    ResetIntakeFlags(in.fields(), true);
    EXPECT_EQ(in.charset, kNoCharset);
}

// A line that starts with "X-Tarnock-" in any case has that prefix replaced by
// "X-Foreign-Tarnock-", whether or not it has a colon. The rest of the line keeps its case
// ("autodecision"). Continuations, other fields and the prefix further inside a line are left
// unchanged.
TEST(PollIntakeForeign, RenamesOnlyForeignOwnLines)
{
    struct Case {
        const char* name;
        QByteArray in;
        QByteArray out;
    } cases[] = {
        {"user decision", "X-Tarnock-UserDecision: Mail", "X-Foreign-Tarnock-UserDecision: Mail"},
        {"any case", "x-TARNOCK-autodecision:  0.00", "X-Foreign-Tarnock-autodecision:  0.00"},
        {"body line with the prefix", "X-Tarnock-no colon", "X-Foreign-Tarnock-no colon"},
        {"other header", "X-Mailer: x", "X-Mailer: x"},
        {"continuation", "\tX-Tarnock-UserDecision: Mail", "\tX-Tarnock-UserDecision: Mail"},
        {"prefix inside", "Subject: X-Tarnock-Rule", "Subject: X-Tarnock-Rule"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RenameForeignOwnLine(c.in), c.out);
    }
}

// The renamed line in the header is stored under its new name, so no decision is read from it. The
// renamed line after the empty line no longer starts with the own prefix, so it does not switch
// the intake back to fields and stays in the body.
TEST(PollIntakeForeign, ForgedDecisionDoesNotCount)
{
    Intake in;
    in.feed({RenameForeignOwnLine("X-Tarnock-UserDecision: Mail"), "Subject: x", "",
             RenameForeignOwnLine("X-Tarnock-UserDecision: Mail")});
    EXPECT_FALSE(in.ownInBody);
    const StoredDecision d = ReadStoredDecision(in.list);
    EXPECT_FALSE(d.hasUserDecision);
    EXPECT_FALSE(d.stored());
    EXPECT_EQ(in.value("x-foreign-tarnock-userdecision"), " Mail");
}

// A line that starts with a bracketed name, optionally followed by blanks before the colon, gets
// "X-Foreign-" put in front. This happens for any name and any case, so no case folding can let it
// through. Brackets inside a value or after other characters, the bare name, continuations and
// lines renamed already are left unchanged.
TEST(PollIntakeForeign, RenamesHeaderFieldsNamedLikePseudoFields)
{
    struct Case {
        const char* name;
        QByteArray in;
        QByteArray out;
    } cases[] = {
        {"body", "[Body]: forged", "X-Foreign-[Body]: forged"},
        {"size", "[Size]: 1", "X-Foreign-[Size]: 1"},
        {"script", "[Script]: x", "X-Foreign-[Script]: x"},
        {"plugin", "[Plugin]: x", "X-Foreign-[Plugin]: x"},
        {"capitals", "[BODY]: forged", "X-Foreign-[BODY]: forged"},
        {"small letters, no blank", "[size]:1", "X-Foreign-[size]:1"},
        {"mixed case", "[pLuGiN]: x", "X-Foreign-[pLuGiN]: x"},
        // U+0130 folds to an ASCII "i": the name would still be found as "[size]".
        {"a sign that folds to an ASCII letter", "[S\xC4\xB0ZE]: 1", "X-Foreign-[S\xC4\xB0ZE]: 1"},
        {"blank before the colon", "[Body] : x", "X-Foreign-[Body] : x"},
        {"any bracketed name", "[Anything]: x", "X-Foreign-[Anything]: x"},
        {"the text inside a value", "Subject: [Body] and [Size]", "Subject: [Body] and [Size]"},
        {"the text inside a name", "X-[Size]: 1", "X-[Size]: 1"},
        {"the name without brackets", "Body: x", "Body: x"},
        {"continuation", "\t[Body]: x", "\t[Body]: x"},
        {"renamed already", "X-Foreign-[Body]: x", "X-Foreign-[Body]: x"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RenameForeignPseudoField(c.in), c.out);
    }
}

// A header file stored before the rename, or a message file checked by
// hand, brings the lines unrenamed: the intake renames them itself, and the
// only bracketed name in the list is the body the intake collected.
TEST(PollIntakeForeign, ForgedPseudoFieldsDoNotShadowTheIntakes)
{
    // "[Body]: forged" and its tab continuation are renamed, so they end up as " forged more
    // forged" under x-foreign-[body]. "[Size]: a body line" comes after the empty line, so it is
    // neither renamed nor split; it is simply part of the body text.
    Intake in;
    in.feed({"[Body]: forged", "\tmore forged", "[SIZE]: 1", "[Plugin]: x", "Subject: [Body] s", "",
             "true body", "[Size]: a body line"});
    EXPECT_EQ(in.value("[body]"), "true body [Size]: a body line");
    EXPECT_EQ(in.value("x-foreign-[body]"), " forged more forged");
    EXPECT_EQ(in.value("x-foreign-[size]"), " 1");
    EXPECT_EQ(in.value("x-foreign-[plugin]"), " x");
    EXPECT_EQ(in.value("subject"), " [Body] s");
    QList<QByteArray> bracketed;
    for (const HeaderField& f : in.list)
        if (f.name.startsWith('['))
            bracketed << f.name;
    // Only the body that the intake collected itself may appear under a bracketed name.
    EXPECT_EQ(bracketed, QList<QByteArray>{"[body]"});
}

TEST(PollIntakeOwnLines, SingleLineValuesAndNumbers)
{
    // Each CR, LF, tab, 0x01 and 0x7f byte becomes one blank, so "a\r\nb\tc\x01\x7f" keeps its
    // length and turns into "a  b c  ".
    EXPECT_EQ(SingleLineValue("a\r\nb\tc\x01\x7f"), "a  b c  ");
    // The value is flattened to a single line before it is joined to the name, so the injected
    // CRLF cannot start a second own header line.
    EXPECT_EQ(OwnHeaderLine("X-Tarnock-Delivered-To", "a@b\r\nX-Tarnock-UserDecision: Mail"),
              "X-Tarnock-Delivered-To: a@b  X-Tarnock-UserDecision: Mail");
    // Decimal after a leading blank. Non-numbers and values past 32 bits (99999999999) give 0. A
    // "$" prefix reads hex: "$1F" is 31 and "$FFFFFFFF" wraps to -1. A bare "$" or a bad digit
    // gives 0.
    EXPECT_EQ(HeaderInteger(" 1234"), 1234);
    EXPECT_EQ(HeaderInteger(" abc"), 0);
    EXPECT_EQ(HeaderInteger(" 99999999999"), 0);
    EXPECT_EQ(HeaderInteger(" $1F"), 31);
    EXPECT_EQ(HeaderInteger(" $FFFFFFFF"), -1);
    EXPECT_EQ(HeaderInteger(" $"), 0);
    EXPECT_EQ(HeaderInteger(" $1G"), 0);
}

// The decision lines are read back by every later pass, maybe under another
// locale: they are written with a full stop always, and read with either mark.
TEST(PollIntakeOwnLines, DecisionNumbersHaveAFullStopInEveryLocale)
{
    // DecisionNumber writes two decimals and pads to five characters with leading blanks. 0.875
    // becomes " 0.88" and 12.5 becomes "12.50", while 100.0 needs six characters ("100.00").
    struct Case {
        double value;
        QByteArray text;
    } cases[] = {
        {1.0, " 1.00"}, {0.0, " 0.00"}, {0.123, " 0.12"}, {0.875, " 0.88"}, {12.5, "12.50"}, {100.0, "100.00"},
    };
    const auto check = [&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.value);
            EXPECT_EQ(DecisionNumber(c.value), c.text);
        }
    };
    check();
    CommaDecimalLocale comma;
    // Without the comma locale active, the second check would only repeat the first, so the test
    // stops here.
    ASSERT_TRUE(comma.active()) << comma.why().toStdString();
    check();
}

// Either a full stop or a comma is read as the decimal mark. stored() is true whenever the fields
// are present, even when their values do not parse. Text that is not a number, a value with two
// marks, or a value with a group mark gives 0 for autoDecision and 0.0 for the likelihood.
TEST(PollIntakeStored, DecisionNumbersReadWithEitherMark)
{
    struct Case {
        const char* name;
        QByteArray autoDecision;
        QByteArray likelihood;
        std::uint8_t spam;
        float expected;
    } cases[] = {
        {"full stop", "  1.00", "  0.87", 1, 0.87f},
        {"comma", "  1,00", "  0,87", 1, 0.87f},
        {"mail", "  0.00", "  0.25", 0, 0.25f},
        {"not a number", " x", " 0.5.1", 0, 0.0f},
        {"a group mark is no decimal", "  1.000,00", "  1,000.5", 0, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeaderList list{{kFieldAutoDecision, c.autoDecision}, {kFieldSpamLikelihood, c.likelihood}};
        const StoredDecision d = ReadStoredDecision(list);
        EXPECT_TRUE(d.stored());
        EXPECT_EQ(d.autoDecision, c.spam);
        EXPECT_FLOAT_EQ(d.likelihood, c.expected);
    }
}

// Surrounding blanks are ignored and "Mail" matches in any case, giving 0. Any other value,
// including an empty one, gives 1, and hasUserDecision is set whenever the field is present.
TEST(PollIntakeStored, UserDecisionValues)
{
    struct Case {
        const char* name;
        QByteArray value;
        int decision;
    } cases[] = {
        {"mail", " Mail", 0},   {"mail upper", "MAIL ", 0}, {"spam", " Spam", 1},
        {"anything else", " x", 1}, {"empty", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeaderList list{{kFieldUserDecision, c.value}};
        const StoredDecision d = ReadStoredDecision(list);
        EXPECT_TRUE(d.hasUserDecision);
        EXPECT_EQ(d.userDecision, c.decision);
    }
    // PostProcessed " Yes" is read as true alongside a stored automatic decision of 0.
    HeaderList list{{kFieldAutoDecision, "  0.00"}, {kFieldPostProcessed, " Yes"}};
    const StoredDecision d = ReadStoredDecision(list);
    EXPECT_EQ(d.autoDecision, 0);
    EXPECT_TRUE(d.postProcessed);
}

// Each case runs twice, with and without the text library. Without it, values stay as received,
// decoded stays false and charset stays kNoCharset. With it, encoded words are decoded and a
// decoded continuation is joined without a blank. A word that decodes to nothing adds nothing and
// does not set decoded. The Content-Type charset is found even in a continuation, and an unknown
// charset gives 0 rather than kNoCharset.
TEST(PollIntakeDecoding, EncodedWordsCharsetsAndDeepDecoding)
{
    const QByteArray privet1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";
    struct Case {
        const char* name;
        QList<QByteArray> lines;
        bool deep;
        const char* field;
        QByteArray value;          // with the text library
        bool decoded;
        std::uint16_t charset;
        QByteArray valueWithout;   // without it: as received
    };
    const Case cases[] = {
        {"an encoded Subject", {"Subject: =?koi8-r?B?8NLJ18XU?="}, false, "subject",
         " \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", true, kNoCharset, " =?koi8-r?B?8NLJ18XU?="},
        {"a decoded continuation joins without a blank", {"Subject: Hello", "\t=?utf-8?q?caf=C3=A9?="}, false,
         "subject", " Hellocaf\xC3\xA9", true, kNoCharset, " Hello =?utf-8?q?caf=C3=A9?="},
        {"a word decoding to nothing adds nothing", {"Subject: x", " =?UTF-8?Q?" "?="}, false, "subject", " x",
         false, kNoCharset, " x =?UTF-8?Q?" "?="},
        {"raw 8-bit text stays as received", {"Subject: " + privet1251}, false, "subject", " " + privet1251, false,
         kNoCharset, " " + privet1251},
        {"the charset of a Content-Type continuation", {"Content-Type: text/plain;", "\tcharset=\"koi8-r\""}, false,
         "content-type", " text/plain; charset=\"koi8-r\"", false, 15, " text/plain; charset=\"koi8-r\""},
        {"an unknown charset", {"Content-Type: text/plain; charset=x-foo"}, false, "content-type",
         " text/plain; charset=x-foo", false, 0, " text/plain; charset=x-foo"},
        {"deep decoding of a quoted-printable continuation", {"X-Note: a", "\t=E9t=E9=20ici"}, true, "x-note",
         " a \xE9t\xE9 ici", false, kNoCharset, " a =E9t=E9=20ici"},
        {"no deep decoding when it is off", {"X-Note: a", "\t=E9t=E9=20ici"}, false, "x-note", " a =E9t=E9=20ici",
         false, kNoCharset, " a =E9t=E9=20ici"},
    };
    for (bool withLibrary : {true, false}) {
        SCOPED_TRACE(withLibrary ? "with the text library" : "without the text library");
        // The optional is emplaced only on the first pass and destroyed when that iteration ends,
        // so the second pass runs with no library bound.
        std::optional<BoundTextLibrary> lib;
        if (withLibrary) {
            lib.emplace();
            ASSERT_TRUE(lib->bound());
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Intake in;
            in.feed(c.lines, c.deep);
            EXPECT_EQ(in.value(c.field), withLibrary ? c.value : c.valueWithout);
            EXPECT_EQ(in.decoded, withLibrary && c.decoded);
            EXPECT_EQ(in.charset, withLibrary ? c.charset : kNoCharset);
        }
    }
}

} // namespace
