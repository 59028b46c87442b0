// "Find in cache" over one cached file: the field form "[Field:value]"
// looks in the lines of one header field, any other text anywhere in the
// file; the file is only read.
#include "proxy/message_file_search.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

// One parametrized case: the bytes written as the file, the pattern given to
// ParseCacheSearchPattern, and whether SearchMessageFile must report a hit.
struct SearchCase {
    const char* name;
    QByteArray file;
    QByteArray pattern;
    bool hit;
};

// The lowercase "subject" shows that field names match in any case. The tab-led line continues
// X-Long. The X-Tarnock line comes after the first empty line and must still be searched as a
// header line.
const QByteArray kHeader = "Return-Path: <a@example.org>\r\n"
                           "subject: Special offer\r\n"
                           "From: Ann <ann@example.org>\r\n"
                           "X-Long: first part\r\n"
                           "\tof a folded Offer line\r\n"
                           "\r\n"
                           "body line with a bargain\r\n"
                           "X-Tarnock-SpamLikelihood: 0.9\r\n";

class MessageFileSearchTest : public ::testing::TestWithParam<SearchCase> {};

// Each case writes its file fresh in a temporary folder, so no case sees another's data.
TEST_P(MessageFileSearchTest, FindsWhatTheFileHolds)
{
    const SearchCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Hdr-1.txt"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(c.file);
    f.close();
    // Taken before the search, so the check below can show that searching leaves the modification
    // time as it was.
    const QDateTime before = QFileInfo(path).lastModified();
    EXPECT_EQ(SearchMessageFile(QFile::encodeName(path), ParseCacheSearchPattern(c.pattern)), c.hit) << c.name;
    // Searching only reads.
    QFile again(path);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), c.file);
    EXPECT_EQ(QFileInfo(path).lastModified(), before);
}

const QByteArray kBodyAloneOffers = "Subject: Hello\r\n\r\nour offer inside\r\n";
// The Subject line after the second empty line must not count as a header field.
const QByteArray kTwoEmptyLines = "Subject: Hi\r\n\r\nbody\r\n\r\nSubject: offer after the second empty line\r\n";
// A Subject value of about 3000 bytes, with the word at its end, checks that a long field line is
// searched as one line.
const QByteArray kLongLine = "Subject: " + QByteArray(3000, 'x') + " offer\r\n";

// gtest test names allow only letters, digits and underscores, so cases are named by their index;
// the readable name goes into the failure message.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageFileSearchTest,
    ::testing::Values(
        SearchCase{"field form, name in another case", kHeader, "[Subject:offer]", true},
        SearchCase{"field form respects the value's case", kHeader, "[Subject:Offer]", false},
        SearchCase{"field form misses a message whose body alone holds it", kBodyAloneOffers, "[Subject:offer]",
                   false},
        SearchCase{"a folded line belongs to its field", kHeader, "[X-Long:Offer]", true},
        SearchCase{"the field's name is part of the searched text", kHeader, "[From:From: Ann]", true},
        SearchCase{"own lines after one empty line are searched", kHeader, "[X-Tarnock-SpamLikelihood:0.9]", true},
        SearchCase{"the second empty line ends the search", kTwoEmptyLines, "[Subject:offer]", false},
        SearchCase{"a line longer than a piece is one line", kLongLine, "[Subject:offer]", true},
        SearchCase{"plain form anywhere, body included", kHeader, "bargain", true},
        SearchCase{"plain form respects case", kHeader, "Bargain", false},
        SearchCase{"a bracket pattern without ':' is plain", "text [word] here", "[word]", true},
        SearchCase{"an empty file has nothing", "", "offer", false}),
    [](const ::testing::TestParamInfo<SearchCase>& info) { return std::to_string(info.index); });

TEST(MessageFileSearch, PatternForms)
{
    // The field ends at the first colon; any later colons stay in the text.
    const CacheSearchPattern field = ParseCacheSearchPattern("[Subject:a:b]");
    EXPECT_TRUE(field.fieldForm);
    EXPECT_EQ(field.field, "Subject");
    EXPECT_EQ(field.text, "a:b");
    // Field and value of 100 bytes each both come back cut to 79 bytes.
    const CacheSearchPattern cut = ParseCacheSearchPattern("[" + QByteArray(100, 'F') + ":" + QByteArray(100, 'v') + "]");
    EXPECT_EQ(cut.field.size(), 79);
    EXPECT_EQ(cut.text.size(), 79);
    // No brackets, no colon, no closing bracket, or a lone "]": each gives the plain form, with
    // the whole pattern as its text.
    for (const char* plain : {"Subject:offer", "[Subject offer]", "[Subject:offer", "]"}) {
        const CacheSearchPattern p = ParseCacheSearchPattern(plain);
        EXPECT_FALSE(p.fieldForm) << plain;
        EXPECT_EQ(p.text, plain);
    }
}

TEST(MessageFileSearch, MissingFileIsNoHit)
{
    QTemporaryDir dir;
    EXPECT_FALSE(SearchMessageFile(QFile::encodeName(dir.filePath(QStringLiteral("gone.txt"))),
                                   ParseCacheSearchPattern("x")));
}

TEST(MessageFileSearch, PlainTextAcrossReadPieces)
{
    // The text straddles the 1 MiB pieces the search reads.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Msg-1.txt"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // There are (1<<20)-3 bytes of 'a', so "nee" ends the first 1 MiB piece and "dle" starts the
    // next.
    f.write(QByteArray((1 << 20) - 3, 'a') + "needle" + QByteArray(100, 'b'));
    f.close();
    EXPECT_TRUE(SearchMessageFile(QFile::encodeName(path), ParseCacheSearchPattern("needle")));
    // "needle" is followed by 'b', so a match joined across the pieces must not overrun into a
    // false hit.
    EXPECT_FALSE(SearchMessageFile(QFile::encodeName(path), ParseCacheSearchPattern("needles")));
}

} // namespace
