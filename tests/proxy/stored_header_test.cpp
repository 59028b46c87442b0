// Stored header files read back by whole lines, the user's decision appended
// to them, the spam abuse template made from them, and the names of preview
// pages.
#include "platform/file_attributes.h"
#include "proxy/cache_store.h"
#include "proxy/mailbox_listing.h"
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

QList<QByteArray> Lines(QByteArray text)
{
    QBuffer device(&text);
    device.open(QIODevice::ReadOnly);
    StoredLineReader reader(device);
    QList<QByteArray> lines;
    QByteArray line;
    while (reader.Next(line))
        lines << line;
    return lines;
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

// A header a server sends again before a deletion is matched against the
// stored file's server lines: what the program added, the body lines and
// the line feeds do not count; a renamed foreign line and a capped header
// match the reply they came from.
TEST(HeaderEcho, MatchesTheServerLinesOfTheStoredHeader)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray path = QFile::encodeName(dir.path()) + "/Hdr-x.txt";
    const QByteArray own = "X-Tarnock-MessageUidl: x\r\nX-Tarnock-MessageSize: 99\r\nX-Tarnock-AutoDecision:  0.00\r\n";
    QByteArray big = "Subject: big\r\n";
    while (big.size() < 1024 * 1024 + 200)
        big += "X-Junk: " + QByteArray(100, 'j') + "\r\n";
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
        {"another subject", "Subject: s\r\nFrom: f\r\n\r\n" + own, "Subject: t\r\nFrom: f\r\n\r\n", false},
        {"a line more", "Subject: s\r\n\r\n" + own, "Subject: s\r\nReceived: r\r\n\r\n", false},
        {"a line less", "Subject: s\r\nReceived: r\r\n\r\n" + own, "Subject: s\r\n\r\n", false},
        {"a line changed at its end", "Subject: s\r\n\r\n" + own, "Subject: s \r\n\r\n", false},
        {"an empty reply", "Subject: s\r\n\r\n" + own, "", false},
        {"no stored file", {}, "Subject: s\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(QFile::decodeName(path));
        if (!c.stored.isNull())
            WriteAll(path, c.stored);
        HeaderEcho echo;
        for (const QByteArray& line : Lines(c.reply))
            echo.Add(line);
        EXPECT_EQ(echo.MatchesStoredFile(path), c.matches);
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
