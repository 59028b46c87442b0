// Request paths as the server sees them once decoded: the mailbox they
// name, the one shape a mailbox path may have, and the served names.
#include "proxy/cache_store.h"
#include "web/escaping.h"
#include "web/mailbox_path.h"

#include <gtest/gtest.h>

namespace {

// ParseMailboxPath resolves "." and ".." and skips empty components, then takes the first two
// components that remain. So "/srv/../other/bob/" gives "other"/"bob", ".." above the root is
// dropped so "/../../etc/passwd" gives "etc"/"passwd", and a missing component comes back empty.
TEST(ParseMailboxPathTest, FirstTwoComponentsOfTheNormalisedPath)
{
    // These paths go in raw, with no UrlDecode, unlike the shape and link cases below.
    const struct {
        QByteArray path, server, login;
    } cases[] = {
        {"/mail.example.com/alice/", "mail.example.com", "alice"},
        {"/mail.example.com/alice/AutoReport-x.htm", "mail.example.com", "alice"},
        {"/mail.example.com/alice", "mail.example.com", "alice"},
        {"/srv", "srv", ""},
        {"/", "", ""},
        {"", "", ""},
        {"//srv//alice/", "srv", "alice"},
        {"/srv/../other/bob/", "other", "bob"},
        {"/../../etc/passwd", "etc", "passwd"},
        {"/srv/./alice/x", "srv", "alice"},
    };
    for (const auto& c : cases) {
        const MailboxOfPath m = ParseMailboxPath(c.path);
        // The streamed path labels a failing row, since this loop has no SCOPED_TRACE.
        EXPECT_EQ(m.serverFolder, c.server) << c.path.toStdString();
        EXPECT_EQ(m.login, c.login) << c.path.toStdString();
    }
}

// The folder names hold the file-name escape: per these cases a colon is stored as C3 82 and a
// backslash as C3 80, and both display forms restore them. The account name joins login and server
// with " @ ", the realm with a bare "@".
TEST(ParseMailboxPathTest, AccountNameAndRealmUndoTheFileNameEscape)
{
    const MailboxOfPath m{"127.0.0.1\xC3\x82" "2110", "alice"};
    EXPECT_EQ(MailboxAccountName(m), "alice @ 127.0.0.1:2110");
    EXPECT_EQ(MailboxRealm(m), "alice@127.0.0.1:2110");
    const MailboxOfPath domain{"srv", "DOMAIN\xC3\x80user"};
    EXPECT_EQ(MailboxAccountName(domain), "DOMAIN\\user @ srv");
    EXPECT_EQ(MailboxRealm(domain), "DOMAIN\\user@srv");
}

// For each user on one server, MailboxOfAccount picks the folder names and MailboxLinkPath builds
// the link. The link is decoded once, as a server would, and must lead back to this account and to
// no near neighbour.
TEST(MailboxOfAccountTest, TheLinkOfEveryLoginLeadsBackToItsAccountOnly)
{
    const QByteArray server = "pop.example.com:110";
    const struct {
        const char* name;
        QByteArray user;
        // An empty value means the login folder must be a hashed id. Per the table that holds for
        // a blank, eight-bit bytes, more than 70 characters, or a name that already looks like a
        // hashed id.
        QByteArray userFolder;  // as the cache names it; empty: hashed
    } cases[] = {
        {"plain", "alice", "alice"},
        {"domain_backslash", "DOMAIN\\user", "DOMAIN\xC3\x80user"},
        {"every_character_a_file_name_lacks", "a\\b/c:d*e?f\"g<h>i|j",
         "a\xC3\x80" "b\xC3\x81" "c\xC3\x82" "d\xC3\x83" "e\xC3\x84" "f\xC3\x85" "g\xC3\x86" "h\xC3\x87" "i\xC3\x88j"},
        {"address_with_plus_and_percent", "a+b%41@example.com", "a+b%41@example.com"},
        {"blank", "john smith", ""},
        {"eight_bit", "j\xC3\xB6rg", ""},
        {"seventy_characters", QByteArray(70, 'u'), QByteArray(70, 'u')},
        {"seventy_one_characters", QByteArray(71, 'u'), ""},
        {"dot_dot", "..", ".."},
        {"looks_hashed", SafeFileId("john smith"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MailboxOfPath mailbox = MailboxOfAccount(server, c.user);
        // The server folder is the same for every user: the colon before the port becomes C3 82.
        EXPECT_EQ(mailbox.serverFolder, "pop.example.com\xC3\x82" "110");
        if (c.userFolder.isEmpty())
            EXPECT_TRUE(IsHashedFileId(mailbox.login)) << mailbox.login.toStdString();
        else
            EXPECT_EQ(mailbox.login, c.userFolder);
        // The link, as a browser sends it back and the server decodes it
        // once, names the account and no other.
        const QByteArray link = MailboxLinkPath(mailbox);
        // Each link byte must be printable ASCII other than backslash, double quote, '?' and '#',
        // so no query or fragment can split off the path.
        for (char ch : link)
            EXPECT_TRUE(ch > 0x20 && ch < 0x7F && ch != '\\' && ch != '"' && ch != '?' && ch != '#') << link.toStdString();
        MailboxPathParts parts;
        // A file name is appended before decoding so the full server/login/file shape is checked
        // and the file part can be compared.
        const bool shaped = SplitMailboxPath(UrlDecode(link + "Msg-1.txt"), &parts);
        // ".." is refused as a user name at login: no folder, no link.
        EXPECT_EQ(shaped, c.user != "..");
        // For "..", no folder and no link exist, so nothing further is checked.
        if (!shaped)
            continue;
        EXPECT_EQ(parts.file, "Msg-1.txt");
        const MailboxOfPath back{parts.serverFolder, parts.login};
        // A match is required both from the split parts and from ParseMailboxPath on the bare
        // link. A user with "x" appended or a different port must not match.
        EXPECT_TRUE(MailboxIsAccounts(back, server, c.user));
        EXPECT_TRUE(MailboxIsAccounts(ParseMailboxPath(UrlDecode(link)), server, c.user));
        EXPECT_FALSE(MailboxIsAccounts(back, server, c.user + "x"));
        EXPECT_FALSE(MailboxIsAccounts(back, "pop.example.com:111", c.user));
        // The folder name taken for the user name is another account's.
        if (mailbox.login != c.user) {
            // Here the login is escaped or hashed, so reading the folder name as a user name must
            // not reach this mailbox.
            EXPECT_FALSE(MailboxIsAccounts(back, server, mailbox.login));
        }
    }
}

TEST(MailboxOfAccountTest, NoOtherPathNamesTheAccount)
{
    const QByteArray server = "srv";
    const QByteArray user = "DOMAIN\\user";
    // The raw user name, traversal and the escape written otherwise.
    for (const QByteArray raw : {"/srv/DOMAIN%5Cuser/", "/srv/DOMAIN/user/", "/srv/x/../DOMAIN%C3%80user/",
                                 "/srv/DOMAIN%C3%80user/../DOMAIN%C3%80user/", "/srv/./DOMAIN%C3%80user/",
                                 "/srv/DOMAIN%c3%80user/", "/srv/%2E%2E/DOMAIN%C3%80user/", "/srv/DOMAIN%C3%80user/x/",
                                 "/srv/DOMAIN%C3%80user%00/", "//srv/DOMAIN%C3%80user/"}) {
        SCOPED_TRACE(raw.toStdString());
        MailboxPathParts parts;
        EXPECT_FALSE(SplitMailboxPath(UrlDecode(raw), &parts)
                     && MailboxIsAccounts(MailboxOfPath{parts.serverFolder, parts.login}, server, user));
    }
    // Only the exact link form is accepted: upper-case escape hex, two segments and a trailing
    // slash.
    MailboxPathParts parts;
    ASSERT_TRUE(SplitMailboxPath(UrlDecode("/srv/DOMAIN%C3%80user/"), &parts));
    EXPECT_TRUE(MailboxIsAccounts(MailboxOfPath{parts.serverFolder, parts.login}, server, user));
    // Empty fields never match, even against an empty server and user.
    EXPECT_FALSE(MailboxIsAccounts(MailboxOfPath{"", ""}, "", ""));
}

// One row of the shape table; its name becomes the test suffix.
struct ShapeCase {
    const char* name;
    QByteArray rawPath;  // as sent; decoded once before the check
    bool ok;
    // Compared only when ok is true; empty means the path names the mailbox folder itself.
    QByteArray file = "";
};

// Lets gtest print a case by its name rather than its raw bytes.
void PrintTo(const ShapeCase& c, std::ostream* os)
{
    *os << c.name;
}

class MailboxPathShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(MailboxPathShapeTest, OnlyServerUserAndOnePlainFile)
{
    const ShapeCase& c = GetParam();
    MailboxPathParts parts;
    // ASSERT ends the case on a wrong verdict, so the file is compared only for accepted paths.
    ASSERT_EQ(SplitMailboxPath(UrlDecode(c.rawPath), &parts), c.ok);
    if (c.ok) {
        EXPECT_EQ(parts.file, c.file);
    }
}

// The accepted shape is "/server/login/" plus at most one plain file. UrlDecode decodes only
// upper-case hex, so "%2e%2E" becomes "%2e.", and lower-case escaped dots stay text. A decoded NUL
// cuts the path, so "Msg-1.txt%00.htm" yields "Msg-1.txt". Control bytes, 0x7F, escaped slashes or
// backslashes, and ".", ".." or empty components are refused.
INSTANTIATE_TEST_SUITE_P(
    Table, MailboxPathShapeTest,
    ::testing::Values(
        ShapeCase{"mailbox", "/srv/alice/", true},
        ShapeCase{"file", "/srv/alice/Msg-1.txt", true, "Msg-1.txt"},
        ShapeCase{"escaped_server_folder", "/127.0.0.1%C3%822110/alice/", true},
        ShapeCase{"overlong_utf8_dots_are_plain_bytes", "/srv/alice/%C0%AE%C0%AE", true, "\xC0\xAE\xC0\xAE"},
        ShapeCase{"lower_case_escaped_dots_are_plain_text", "/srv/alice/%2e%2e", true, "%2e%2e"},
        ShapeCase{"mixed_case_escaped_dots", "/srv/alice/%2e%2E", true, "%2e."},
        ShapeCase{"blank_in_report_name", "/srv/alice/AutoReport-01%2002.htm", true, "AutoReport-01 02.htm"},
        ShapeCase{"no_trailing_slash", "/srv/alice", false},
        ShapeCase{"one_segment", "/srv/", false},
        ShapeCase{"root", "/", false},
        ShapeCase{"deeper", "/srv/alice/sub/Msg-1.txt", false},
        ShapeCase{"file_with_trailing_slash", "/srv/alice/Msg-1.txt/", false},
        ShapeCase{"dot_dot_file", "/srv/alice/..", false},
        ShapeCase{"dot_dot_server", "/../alice/x", false},
        ShapeCase{"escaped_dot_dot", "/srv/alice/%2E%2E", false},
        ShapeCase{"escaped_dot_dot_climbing", "/srv/alice/%2E%2E%2F%2E%2E%2Fsecret", false},
        ShapeCase{"escaped_slash_in_file", "/srv/alice/a%2Fb", false},
        ShapeCase{"dot_login", "/srv/./x", false},
        ShapeCase{"empty_login", "/srv//x", false},
        ShapeCase{"escaped_backslash", "/srv/alice/..%5C..%5Csecret", false},
        ShapeCase{"backslash_login", "/srv/a%5Cb/", false},
        ShapeCase{"nul_cuts_to_no_file", "/srv/alice/Msg-1.txt%00.htm", true, "Msg-1.txt"},
        ShapeCase{"control_byte", "/srv/alice/Msg%0A1.txt", false},
        ShapeCase{"delete_byte", "/srv/alice/Msg%7F1.txt", false},
        ShapeCase{"relative", "srv/alice/", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServedFileNameTest, OnlyReportPagesAndCacheFiles)
{
    const struct {
        QByteArray name;
        bool served, report;
    } cases[] = {
        {"AutoReport-14 12 2026 10 00 00.htm", true, true},
        {"autoreport-x.HTM", true, true},
        {"Hdr-abc.txt", true, false},
        {"Msg-abc.txt", true, false},
        {"MSG-abc.TXT", true, false},
        {"Hdr-.txt", true, false},
        {"Prv-abc.txt", false, false},
        {"Msg-AutoReport-x.txt", true, false},
        {"AutoReport-x.html", false, false},
        {"AutoReport-x.htm.txt", false, false},
        {"Hdr-abc.txt.bak", false, false},
        {".htm", false, false},
        {"TarnockS.ini", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsServedFileName(c.name), c.served) << c.name.toStdString();
        EXPECT_EQ(IsReportPageName(c.name), c.report) << c.name.toStdString();
    }
}

// WelcomePictureName returns the single component after "/html/" in any case. It returns empty for
// subfolders, "..", backslashes, other folders, a missing leading slash or no name.
TEST(WelcomePictureNameTest, OnePlainNameBelowHtml)
{
    const struct {
        QByteArray path, name;
    } cases[] = {
        {"/html/bg.jpg", "bg.jpg"},
        {"/HTML/corner11w.jpg", "corner11w.jpg"},
        {"/Html/x", "x"},
        {"/html/", ""},
        {"/html/../TarnockS.ini", ""},
        {"/html/sub/x.jpg", ""},
        {"/html/..", ""},
        {"/other/bg.jpg", ""},
        {"/bg.jpg", ""},
        {"html/bg.jpg", ""},
        {"/html/a\\b", ""},
    };
    // An empty result means the path is refused.
    for (const auto& c : cases)
        EXPECT_EQ(WelcomePictureName(c.path), c.name) << c.path.toStdString();
}

} // namespace
