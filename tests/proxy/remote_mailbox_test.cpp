// The mailbox a login names as its remote server knows it: every spelling of
// one mailbox has one key, and the check connects to the address the key
// names. Host names are looked up by the system's resolver ("localhost"
// from the hosts file).
#include "proxy/remote_mailbox.h"

#include "qt_app.h"

#include <gtest/gtest.h>

#include <QObject>

#include <optional>

namespace {

struct Spelling {
    QByteArray user, server, port;
};

class RemoteMailboxTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureCoreApplication(); }
    std::optional<RemoteMailbox> resolve(const Spelling& s)
    {
        std::optional<RemoteMailbox> out;
        ResolveRemoteMailbox(s.user, s.server, s.port, &context, [&](const RemoteMailbox& m) { out = m; });
        EXPECT_FALSE(out) << "handed out inside the call";
        // A name that does not resolve may take the resolver a while.
        EXPECT_TRUE(WaitUntil([&] { return out.has_value(); }, 60000));
        return out;
    }
    QObject context;
};

TEST_F(RemoteMailboxTest, EverySpellingOfOneMailboxHasOneKey)
{
    const std::optional<RemoteMailbox> plain = resolve({"alice", "127.0.0.1", "110"});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->host, QByteArray("127.0.0.1"));
    EXPECT_EQ(plain->port, QByteArray("110"));
    const Spelling same[] = {
        {"alice", "127.1", "110"},
        {"alice", "localhost", "110"},
        {"alice", "LocalHost", "110"},
        {"alice", " 127.0.0.1 ", "110"},
        {"alice", "::ffff:127.0.0.1", "110"},
        {"alice", "127.0.0.1", "0110"},
        {"alice", "127.0.0.1", "000000110"},
        {"alice", "127.0.0.1", "pop3"},
        {"ALICE", "127.0.0.1", "110"},
        {"aLiCe", "localhost", "0110"},
        {" alice", "127.0.0.1", "110"},
    };
    for (const Spelling& s : same) {
        SCOPED_TRACE((s.user + '#' + s.server + ':' + s.port).toStdString());
        const std::optional<RemoteMailbox> m = resolve(s);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->key, plain->key);
        EXPECT_EQ(m->host, plain->host);
        EXPECT_EQ(m->port, plain->port);
    }
    const Spelling other[] = {
        {"alicia", "127.0.0.1", "110"},
        {"alice", "127.0.0.2", "110"},
        {"alice", "127.0.0.1", "1100"},
        {"alice", "::1", "110"},
    };
    for (const Spelling& s : other) {
        SCOPED_TRACE((s.user + '#' + s.server + ':' + s.port).toStdString());
        const std::optional<RemoteMailbox> m = resolve(s);
        ASSERT_TRUE(m);
        EXPECT_NE(m->key, plain->key);
    }
}

// A server that does not resolve is not contacted: a check by its name
// could reach a server the lookup did not give (a name that fails once and
// then answers, or one the resolver cleans up), outside its mailbox's pacing.
TEST_F(RemoteMailboxTest, AServerThatDoesNotResolveIsNotContacted)
{
    const Spelling names[] = {
        {"alice", "no-such-host.invalid", "110"},
        {"Alice", "NO-SUCH-HOST.invalid.", "0110"},
        {"alice", "no-such-host.invalid..", "110"},
    };
    for (const Spelling& s : names) {
        SCOPED_TRACE((s.user + '#' + s.server + ':' + s.port).toStdString());
        const std::optional<RemoteMailbox> m = resolve(s);
        ASSERT_TRUE(m);
        EXPECT_TRUE(m->host.isEmpty()) << m->host.constData();
        EXPECT_FALSE(m->lookupError.isEmpty());
    }
}

} // namespace
