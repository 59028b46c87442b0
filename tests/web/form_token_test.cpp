// The form token: its secret file, the keyed hash per mailbox, and the
// field of the posted form it is read from.
#include "web/form_token.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

// Each test gets its own temporary folder, removed with the fixture, so a secret never carries
// over from one test to the next.
class FormTokenTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("TarnockS.key")); }
    // Only the permission bits are returned. If stat fails, st stays zeroed, so the mode reads as
    // 0 and the checks fail.
    mode_t mode() const
    {
        struct stat st {};
        ::stat(QFile::encodeName(path()).constData(), &st);
        return st.st_mode & 0777;
    }
};

TEST_F(FormTokenTest, SecretMadeOnceReadableByTheOwnerOnly)
{
    FormTokens tokens(path());
    // The first Token call writes the secret file. The token is 32 characters, and only the first
    // is checked to be a lower-case hex digit.
    const QByteArray t = tokens.Token("srv", "alice");
    ASSERT_EQ(t.size(), 32);
    EXPECT_TRUE(QByteArray("0123456789abcdef").contains(t.at(0)));
    EXPECT_EQ(mode(), 0600u);
    EXPECT_EQ(QFile(path()).size(), kFormTokenSecretBytes);
    // Another process with the same file gives the same tokens.
    FormTokens again(path());
    EXPECT_EQ(again.Token("srv", "alice"), t);
    EXPECT_TRUE(again.Matches("srv", "alice", t));
}

TEST_F(FormTokenTest, EachMailboxItsOwnToken)
{
    FormTokens tokens(path());
    const QByteArray t = tokens.Token("srv", "alice");
    EXPECT_NE(tokens.Token("srv", "bob"), t);
    EXPECT_NE(tokens.Token("other", "alice"), t);
    // The separator keeps "a/b"+"c" apart from "a"+"b/c".
    EXPECT_NE(tokens.Token("a", "bc"), tokens.Token("ab", "c"));
    EXPECT_FALSE(tokens.Matches("srv", "bob", t));
    // Neither a prefix of the right token nor the empty text matches.
    EXPECT_FALSE(tokens.Matches("srv", "alice", t.left(31)));
    EXPECT_FALSE(tokens.Matches("srv", "alice", ""));
    // The hidden field carries the token under the name Tarnock:Token, the name FormFieldValue
    // later reads from a posted body.
    EXPECT_EQ(tokens.Field("srv", "alice"), "<INPUT TYPE=\"HIDDEN\" NAME=\"Tarnock:Token\" VALUE=\"" + t + "\">");
}

TEST_F(FormTokenTest, ASecretOthersCouldReadIsReplaced)
{
    QByteArray first;
    {
        // The scope ends the first FormTokens before the file's mode is widened.
        FormTokens tokens(path());
        first = tokens.Token("srv", "alice");
    }
    ASSERT_EQ(::chmod(QFile::encodeName(path()).constData(), 0644), 0);
    // With the file readable by others, a new FormTokens writes a new secret. The token therefore
    // changes, and the mode is back to 0600.
    FormTokens tokens(path());
    const QByteArray second = tokens.Token("srv", "alice");
    EXPECT_EQ(second.size(), 32);
    EXPECT_NE(second, first);
    EXPECT_EQ(mode(), 0600u);
}

TEST_F(FormTokenTest, NoSecretNoMatch)
{
    // The folder does not exist, so no secret can be written. The token is then empty, and even an
    // empty token does not match.
    FormTokens tokens(dir.filePath(QStringLiteral("missing-folder/TarnockS.key")));
    EXPECT_EQ(tokens.Token("srv", "alice"), "");
    EXPECT_FALSE(tokens.Matches("srv", "alice", ""));
    EXPECT_FALSE(tokens.error().isEmpty());
}

// Each row gives the posted data, a field name and the value expected, or nullopt when there is
// none. The name is compared after decoding, so "Tarnock%3AToken" matches "Tarnock:Token".
// Splitting comes first, so in "x%3D1=2" the name decodes to "x=1" and no field "x" is found. Of
// repeated fields the first wins, and a field without '=' has an empty value.
TEST(FormFieldValueTest, SplitFirstThenDecode)
{
    const struct {
        QByteArray data, name;
        std::optional<QByteArray> value;
    } cases[] = {
        {"a=1&Tarnock%3AToken=abc&DUMMY=1", "Tarnock:Token", QByteArray("abc")},
        {"Tarnock:Token=abc", "Tarnock:Token", QByteArray("abc")},
        {"x=%26%3D&y=2", "x", QByteArray("&=")},
        {"x=a+b%2B", "x", QByteArray("a b+")},
        {"x=1&x=2", "x", QByteArray("1")},
        {"x", "x", QByteArray("")},
        {"x=", "x", QByteArray("")},
        {"y=1", "x", std::nullopt},
        {"", "x", std::nullopt},
        {"x%3D1=2", "x", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormFieldValue(c.data, c.name), c.value) << c.data.toStdString();
}

} // namespace
