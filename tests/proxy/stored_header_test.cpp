// Stored header files read back by whole lines, the user's decision appended
// to them, the spam abuse template made from them, which message a header
// belongs to, and the names of preview pages.
#include "platform/file_attributes.h"
#include "proxy/cache_store.h"
#include "proxy/mailbox_listing.h"
#include "proxy/message_identity.h"
#include "proxy/preview_page_name.h"
#include "proxy/stored_header.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>


namespace {

QByteArray ReadAll(const QByteArray& path)
{
    QFile f(QFile::decodeName(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteAll(const QByteArray& path, const QByteArray& bytes)
{
    QFile f(QFile::decodeName(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The lines a reader gives, and whether the last one ended with a line feed.
struct ReadLines {
    QList<QByteArray> lines;
    bool lastEnded = true;
};

ReadLines Read(StoredLineReader& reader)
{
    ReadLines out;
    QByteArray line;
    while (reader.Next(line))
        out.lines << line;
    out.lastEnded = reader.LastLineEnded();
    return out;
}

// Read from a device (as from a file) and from the whole bytes in memory:
// the same lines.
QList<QByteArray> Lines(QByteArray text)
{
    QBuffer device(&text);
    device.open(QIODevice::ReadOnly);
    StoredLineReader fromDevice(device);
    StoredLineReader fromBytes(text);
    const ReadLines a = Read(fromDevice);
    const ReadLines b = Read(fromBytes);
    EXPECT_EQ(a.lines, b.lines);
    EXPECT_EQ(a.lastEnded, b.lastEnded);
    return a.lines;
}

TEST(StoredLineReader, WholeLinesWithEitherLineEnd)
{
    const QByteArray longLine(StoredLineReader::kMaxLine + 300, 'x');
    const struct {
        const char* name;
        QByteArray text;
        QList<QByteArray> lines;
    } cases[] = {
        {"CR LF and LF", "a: 1\r\nb: 2\nc: 3\r\n", {"a: 1", "b: 2", "c: 3"}},
        {"no final line end", "a: 1\r\nb", {"a: 1", "b"}},
        {"empty lines kept", "a\r\n\r\n\r\nb\r\n", {"a", "", "", "b"}},
        {"nothing", "", {}},
        // The rest of an over-long line is never a line of its own, also
        // when it looks like one of the program's lines.
        {"over-long line cut, its rest dropped",
         "a\r\n" + longLine + "X-Tarnock-UserDecision: Mail\r\nb\r\n",
         {"a", QByteArray(StoredLineReader::kMaxLine, 'x'), "b"}},
        {"a line at the cap with its line end", QByteArray(StoredLineReader::kMaxLine - 1, 'x') + "\n",
         {QByteArray(StoredLineReader::kMaxLine - 1, 'x')}},
        {"a line cut after its CR", QByteArray(StoredLineReader::kMaxLine - 1, 'x') + "\r\n",
         {QByteArray(StoredLineReader::kMaxLine - 1, 'x')}},
        {"an over-long last line without a line end", "a\n" + longLine,
         {"a", QByteArray(StoredLineReader::kMaxLine, 'x')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Lines(c.text), c.lines);
    }
}

class StoredHeaderFiles : public ::testing::Test {
protected:
    QByteArray path(const char* name) const { return QFile::encodeName(dir.path()) + "/" + name; }
    QTemporaryDir dir;
};

TEST_F(StoredHeaderFiles, UserDecisionIsAppendedOnce)
{
    const QByteArray header = "From: a@example.org\r\nSubject: s\r\n\r\nbody\r\nX-Tarnock-AutoDecision:  0.00\r\n";
    const QByteArray longLine = QByteArray(255, 'y') + "X-Tarnock-UserDecision: Mail";
    const struct {
        const char* name;
        QByteArray before;
        bool spam;
        int attributes;
        UserDecisionAppend result;
        QByteArray after;  // empty: unchanged
    } cases[] = {
        {"mail", header, false, 0, UserDecisionAppend::Appended, header + "X-Tarnock-UserDecision: Mail\r\n"},
        {"spam", header, true, 0, UserDecisionAppend::Appended, header + "X-Tarnock-UserDecision: Spam\r\n"},
        {"no final line end gets one first", "Subject: s", true, 0, UserDecisionAppend::Appended,
         "Subject: s\r\nX-Tarnock-UserDecision: Spam\r\n"},
        {"already confirmed", header + "X-Tarnock-UserDecision: Spam\r\n", false, 0,
         UserDecisionAppend::AlreadyConfirmed, {}},
        // Only the program's own line at the start of a whole line counts.
        {"a sender's line, renamed at intake, is no decision",
         header + "X-Foreign-Tarnock-UserDecision: Mail\r\n", true, 0, UserDecisionAppend::Appended,
         header + "X-Foreign-Tarnock-UserDecision: Mail\r\nX-Tarnock-UserDecision: Spam\r\n"},
        {"inside a long line it is no decision", header + longLine + "\r\n", true, 0, UserDecisionAppend::Appended,
         header + longLine + "\r\nX-Tarnock-UserDecision: Spam\r\n"},
        {"not at the start of a line", header + " X-Tarnock-UserDecision: Mail\r\n", false, 0,
         UserDecisionAppend::Appended, header + " X-Tarnock-UserDecision: Mail\r\nX-Tarnock-UserDecision: Mail\r\n"},
        {"an erased header is written and stays erased", header, true, faReadOnly | faArchive,
         UserDecisionAppend::Appended, header + "X-Tarnock-UserDecision: Spam\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray file = path("Hdr-1.txt");
        WriteAll(file, c.before);
        FileSetAttr(file, c.attributes);
        EXPECT_EQ(AppendUserDecision(file, c.spam), c.result);
        EXPECT_EQ(ReadAll(file), c.after.isEmpty() ? c.before : c.after);
        EXPECT_EQ(FileGetAttr(file), c.attributes);
        // A second run adds nothing.
        EXPECT_EQ(AppendUserDecision(file, !c.spam), c.result == UserDecisionAppend::Appended
                      ? UserDecisionAppend::AlreadyConfirmed
                      : c.result);
    }
}

TEST_F(StoredHeaderFiles, UserDecisionCannotBeAppendedWhereNoFileIs)
{
    EXPECT_EQ(AppendUserDecision(path("Hdr-missing.txt"), true), UserDecisionAppend::CannotOpen);
    EXPECT_FALSE(QFile::exists(QFile::decodeName(path("Hdr-missing.txt"))));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Hdr-folder.txt")));
    EXPECT_EQ(AppendUserDecision(path("Hdr-folder.txt"), true), UserDecisionAppend::CannotOpen);
}

TEST_F(StoredHeaderFiles, TemplateCarriesTheHeaderUpToItsFirstEmptyLine)
{
    const QByteArray header = "Return-Path: <x@spam.example>\r\nSubject: Buy\r\n\tnow\r\n\r\nbody line\r\n"
                              "X-Tarnock-AutoDecision:  1.00\r\n";
    WriteAll(path("Hdr-7.txt"), header);
    const QByteArray templatePath = SpamAbuseTemplatePath(path("Msg-7.txt"));
    EXPECT_EQ(templatePath, path("Msg-7.txt.abuse.txt"));
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1700000000);
    QByteArray why;
    ASSERT_EQ(WriteSpamAbuseTemplate(templatePath, path("Hdr-7.txt"), "abuse@example.org", now, &why),
              SpamAbuseTemplate::Created)
        << why.constData();
    const QByteArray text = ReadAll(templatePath);
    const qsizetype idEnd = text.indexOf("\r\n");
    ASSERT_GT(idEnd, 0);
    EXPECT_TRUE(text.left(idEnd).startsWith("Message-ID: ")) << text.constData();
    EXPECT_TRUE(text.left(idEnd).endsWith("@Tarnock"));
    EXPECT_EQ(text.mid(idEnd + 2),
              "From: \"Tarnock\" <abuse@example.org>\r\n"
              "To: \"Tarnock user\"\r\n"
              "Subject: Spam Abuse\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-Type: text/plain\r\n"
              "\r\n"
              "(Hit 'Reply' to create the spam abuse message for Tarnock support)\r\n"
              "=== The header of the spam message begins ===\r\n"
              "Return-Path: <x@spam.example>\r\n"
              "Subject: Buy\r\n"
              "\tnow\r\n"
              "=== The header of the spam message ends ===\r\n");

    // Once made, it is not made again.
    EXPECT_EQ(WriteSpamAbuseTemplate(templatePath, path("Hdr-7.txt"), "other@example.org", now, &why),
              SpamAbuseTemplate::AlreadyExists);
    EXPECT_TRUE(ReadAll(templatePath).contains("From: \"Tarnock\" <abuse@example.org>\r\n"));

    // Two templates of the same second carry the same Message-ID; another
    // second gives another.
    WriteAll(path("Hdr-8.txt"), header);
    ASSERT_EQ(WriteSpamAbuseTemplate(path("Msg-8.txt.abuse.txt"), path("Hdr-8.txt"), "a@b", now, &why),
              SpamAbuseTemplate::Created);
    ASSERT_EQ(WriteSpamAbuseTemplate(path("Msg-9.txt.abuse.txt"), path("Hdr-8.txt"), "a@b", now.addSecs(1), &why),
              SpamAbuseTemplate::Created);
    const auto firstLine = [&](const char* name) { return ReadAll(path(name)).split('\r').first(); };
    EXPECT_EQ(firstLine("Msg-8.txt.abuse.txt"), firstLine("Msg-7.txt.abuse.txt"));
    EXPECT_NE(firstLine("Msg-9.txt.abuse.txt"), firstLine("Msg-7.txt.abuse.txt"));

    // Without a readable header the header part is left out.
    ASSERT_EQ(WriteSpamAbuseTemplate(path("Msg-10.txt.abuse.txt"), path("Hdr-10.txt"), "a@b", now, &why),
              SpamAbuseTemplate::Created);
    EXPECT_TRUE(ReadAll(path("Msg-10.txt.abuse.txt"))
                    .endsWith("(Hit 'Reply' to create the spam abuse message for Tarnock support)\r\n"));
}

TEST_F(StoredHeaderFiles, TemplateThatCannotBeWrittenIsReportedAndLeavesNothing)
{
    // The account folder has gone (the account was forgotten and its folder
    // removed): the template cannot be made there.
    WriteAll(path("Hdr-1.txt"), "Subject: s\r\n\r\n");
    QByteArray why;
    EXPECT_EQ(WriteSpamAbuseTemplate(path("gone/Msg-1.txt.abuse.txt"), path("Hdr-1.txt"), "a@b",
                                     QDateTime::currentDateTime(), &why),
              SpamAbuseTemplate::Failed);
    EXPECT_FALSE(why.isEmpty());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("Hdr-1.txt")});
}

TEST_F(StoredHeaderFiles, TemplateNamesAreServedToTheMailClient)
{
    // Every template name is one the local server serves: the designed name
    // where its id can be a file id, else the hashed id of that id.
    const QByteArray folder = QFile::encodeName(dir.path()) + "/";
    const QList<QByteArray> uidls = {"00000001574f2b8e", "h" + QByteArray(40, 'a'), QByteArray(60, 'u'),
                                     QByteArray(61, 'v'), QByteArray(70, 'w'), "with space"};
    for (const QByteArray& uidl : uidls) {
        SCOPED_TRACE(uidl.constData());
        const QByteArray messagePath = folder + MessageFileName(uidl);
        const QByteArray templatePath = SpamAbuseTemplatePath(messagePath);
        EXPECT_NE(templatePath, messagePath);
        if (uidl.size() <= 60 && uidl != "with space") {
            EXPECT_EQ(templatePath, messagePath + ".abuse.txt");
        }
        WriteAll(templatePath, "Subject: t\r\n\r\n");
        bool served = false;
        for (const ServedEntry& e : BuildServedList(folder))
            served = served || folder + MessageFileName(e.id) == templatePath || folder + "Msg-" + e.fileId + ".txt" == templatePath;
        EXPECT_TRUE(served);
        QFile::remove(QFile::decodeName(templatePath));
    }
}

const QByteArray kBorn = "Received: from mx by pop; Mon, 3 Jun 2024 10:00:00 +0000\r\n"
                         "From: Ann <ann@example.org>\r\n"
                         "To: bob@example.org\r\n"
                         "Subject: Lunch\r\n"
                         "Date: Mon, 3 Jun 2024 09:59:58 +0000\r\n"
                         "Message-ID: <1@example.org>\r\n";

TEST(MessageIdentity, WhatStoresWriteDoesNotMakeAnotherMessage)
{
    const struct {
        const char* name;
        QByteArray first;
        QByteArray later;
        bool same;
    } cases[] = {
        {"the same header", kBorn, kBorn, true},
        {"Status added once retrieved", kBorn, kBorn + "Status: RO\r\n", true},
        {"an X-UIDL line added", kBorn, "X-UIDL: 8f2b\r\n" + kBorn, true},
        {"what a mailbox file store writes at a session's end", kBorn,
         "X-IMAPbase: 1717 3\r\n" + kBorn + "X-UIDL: 8f2b\r\nX-UID: 1\r\nStatus: OR\r\nX-Status: A\r\n"
             "X-Keywords: $Seen\r\nContent-Length: 120\r\nLines: 4\r\n",
         true},
        {"a line that changes at each retrieval", kBorn + "X-Served: 1\r\n", kBorn + "X-Served: 2\r\n", true},
        {"a Return-Path a delivery writes again", "Return-Path: <a@x>\r\n" + kBorn, "Return-Path: <>\r\n" + kBorn,
         true},
        {"folded again, blanks changed", kBorn + "References: <0@example.org> <1@example.org>\r\n",
         kBorn + "References: <0@example.org>\r\n\t <1@example.org>  \r\n", true},
        {"the fields in another order", "Subject: s\r\nFrom: f\r\n", "From: f\r\nSubject:  s\r\n", true},
        {"another subject", kBorn, QByteArray(kBorn).replace("Lunch", "Dinner"), false},
        {"another Message-ID", kBorn, QByteArray(kBorn).replace("<1@", "<2@"), false},
        {"a Received line more", kBorn, "Received: from relay\r\n" + kBorn, false},
        {"another date", kBorn, QByteArray(kBorn).replace("09:59:58", "09:59:59"), false},
        {"a field less", kBorn, QByteArray(kBorn).replace("To: bob@example.org\r\n", ""), false},
        // Headers without any field a message is born with compare the
        // rest, but the lines stores write.
        {"no born field: a store line added", "X-Note: a\r\n", "X-Note: a\r\nStatus: RO\r\n", true},
        {"no born field: another line", "X-Note: a\r\n", "X-Note: b\r\n", false},
        // A store line does not make a born field of another header count.
        {"born fields against none", "Subject: s\r\n", "X-Subject: s\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MessageIdentity(Lines(c.first)) == MessageIdentity(Lines(c.later)), c.same);
    }
}

// A server may put trace fields on top of a message it keeps once it was
// retrieved: the header it shows then is still the one it first showed.
// Anything else added, or trace fields put elsewhere, make another header.
TEST(MessageIdentity, TraceFieldsPutOnTopDoNotMakeAnotherMessage)
{
    const QByteArray received = "Received: from pop by pop; Mon, 3 Jun 2024 11:00:00 +0000\r\n";
    const QByteArray delivery = "Return-Path: <ann@example.org>\r\nDelivered-To: bob@example.org\r\n"
                                "X-Original-To: bob@example.org\r\n";
    const struct {
        const char* name;
        QByteArray first;
        QByteArray now;
        bool same;
    } cases[] = {
        {"the same header", kBorn, kBorn, true},
        {"a Received line on top", kBorn, received + kBorn, true},
        {"a folded Received line on top", kBorn, "Received: from pop\r\n\tby pop; Mon, 3 Jun 2024\r\n" + kBorn, true},
        {"the fields of a delivery and a Received line on top", kBorn, delivery + received + kBorn, true},
        {"on top of a header with no born field", "X-Note: a\r\n", received + "X-Note: a\r\n", true},
        {"and a store line at the end", kBorn, received + kBorn + "Status: RO\r\n", true},
        {"a Received line below the first field", kBorn,
         QByteArray(kBorn).insert(kBorn.indexOf("From:"), received), false},
        {"another field on top", kBorn, "Subject: Hi\r\n" + kBorn, false},
        {"a Received line on top of another message", kBorn,
         received + QByteArray(kBorn).replace("Lunch", "Dinner"), false},
        {"a Received line less", received + kBorn, kBorn, false},
        {"more lines on top than a server puts there", kBorn, received.repeated(17) + kBorn, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SameMessageHeader(Lines(c.first), Lines(c.now)), c.same);
    }
}

// The header a server sends now, taken line by line as the intake stores
// it, against a stored header file: what the program added to the file, the
// body lines and the line ends do not count; a renamed foreign line and a
// capped header match the reply they came from.
TEST(HeaderCheck, MatchesTheStoredHeaderOfTheSameMessage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray path = QFile::encodeName(dir.path()) + "/Hdr-x.txt";
    const QByteArray own = "X-Tarnock-MessageUidl: x\r\nX-Tarnock-MessageSize: 99\r\nX-Tarnock-AutoDecision:  0.00\r\n";
    QByteArray big = "Subject: big\r\n";
    while (big.size() < 1024 * 1024 + 200)
        big += "Received: " + QByteArray(100, 'j') + QByteArray::number(big.size()) + "\r\n";
    // The stored header keeps the first MiB of the reply.
    QByteArray kept;
    for (const QByteArray& line : Lines(big)) {
        if (kept.size() + line.size() + 2 > 1024 * 1024)
            break;
        kept += line + "\r\n";
    }
    const struct {
        const char* name;
        QByteArray stored;  // the file
        QByteArray reply;   // the TOP n 0 lines, CR LF each
        bool matches;
    } cases[] = {
        {"the same header", "Subject: s\r\nFrom: f\r\n\r\nbody\r\n" + own, "Subject: s\r\nFrom: f\r\n\r\n", true},
        {"appended lines and LF ends", "Subject: s\nFrom: f\n\n" + own + "X-Tarnock-UserDecision: Mail\n",
         "Subject: s\r\nFrom: f\r\n", true},
        {"stored without an empty line", "Subject: s\r\nFrom: f\r\n" + own, "Subject: s\r\nFrom: f\r\n\r\n", true},
        {"a body line sent anyway", "Subject: s\r\n\r\n" + own, "Subject: s\r\n\r\nbody\r\n", true},
        {"a foreign own line, stored renamed", "X-Foreign-Tarnock-Rule: x\r\nSubject: s\r\n\r\n" + own,
         "x-tarnock-Rule: x\r\nSubject: s\r\n", true},
        {"a capped header", kept + "X-Tarnock-Header-Cut: 300 bytes dropped\r\n" + own, big + "\r\n", true},
        {"a store's lines added since", "Subject: s\r\n\r\n" + own, "Subject: s\r\nStatus: RO\r\nX-UID: 4\r\n\r\n",
         true},
        {"a Received line put on top since", "Subject: s\r\nFrom: f\r\n\r\n" + own,
         "Received: from pop by pop\r\nSubject: s\r\nFrom: f\r\n\r\n", true},
        {"another subject", "Subject: s\r\nFrom: f\r\n\r\n" + own, "Subject: t\r\nFrom: f\r\n\r\n", false},
        {"an empty reply", "Subject: s\r\n\r\n" + own, "", false},
        {"no stored file", {}, "Subject: s\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(QFile::decodeName(path));
        if (!c.stored.isNull())
            WriteAll(path, c.stored);
        HeaderCheck check;
        check.Begin(HeaderCheck::Purpose::Delete);
        for (const QByteArray& line : Lines(c.reply))
            check.Add(line);
        EXPECT_EQ(check.MatchesStoredFile(path), c.matches);
    }
}

TEST(PreviewPageName, LettersStayEverythingElseIsHex)
{
    const struct {
        QByteArray text;
        QByteArray escaped;
    } cases[] = {
        {"a1.b", "a312Eb"},
        {"AZaz", "AZaz"},
        {"", ""},
        {"a b", "a20b"},
        {"\xc3\xa9", "C3A9"},
        {"000000016b1fa93d", "303030303030303136b31fa3933d"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeNonLetters(c.text), c.escaped) << c.text.constData();
    EXPECT_EQ(PreviewPageName("x.1"), "tx2E31");
}

} // namespace
