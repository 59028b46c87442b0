// The check of a local login against the account's remote server: a real
// dovecot for the answers a server gives, a scripted peer for the faults it
// won't produce (silence, a dropped connection).
#include "proxy/login_check.h"
#include "reserved_port.h"

#include "proxy/pop3_client.h"

#include "qt_app.h"
#include "support/dovecot_fixture.h"
#include "support/scripted_pop3_peer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>

namespace {

// The test's record of one check: the outcome taken in the OnDecided callback, the reason read
// once the check has ended, how often the callback fired (every case expects exactly one call),
// and whether the wait for Finished ended within its bound.
struct CheckRun {
    // Starts as Pending, which no case expects, so a callback that never fires fails the
    // comparison.
    RemoteLoginCheck::Outcome outcome = RemoteLoginCheck::Pending;
    QByteArray reason;
    int decidedCalls = 0;
    bool finished = false;
};

// Runs one check to its end (the remote session over), within a bound.
CheckRun RunCheck(const QString& port, const QByteArray& user, const QByteArray& password, int timeoutMs = 10000)
{
    CheckRun r;
    // Nothing here owns the check. It is freed only through DeleteWhenFinished below, and the
    // QPointer turns null when that deletion happens, which is how the test sees it.
    auto* check = new RemoteLoginCheck;
    QPointer<RemoteLoginCheck> guard(check);
    check->SetTimeout(timeoutMs);
    // The callback holds r by reference, so it must fire before RunCheck returns. The wait on
    // Finished below is what keeps it from firing later.
    check->OnDecided = [&r](RemoteLoginCheck* c) {
        ++r.decidedCalls;
        r.outcome = c->outcome();
    };
    // The port goes in as text, so a name such as "no-such-service" reaches the check as it
    // stands.
    check->Start("127.0.0.1", port.toLatin1(), user, password);
    // Never decided inside the call that started it.
    EXPECT_FALSE(check->Decided());
    // The wait is the check's own timeout plus 5000 ms of slack, so a check that keeps its timeout
    // finishes first. With the 700 ms used for faults, the wait gives up only after 5700 ms.
    r.finished = WaitUntil([&] { return check->Finished(); }, timeoutMs + 5000);
    // Read after the end. This is the text NotGrantedReply later turns into the reply for the mail
    // client.
    r.reason = check->Reason();
    // The outcome seen by the callback must still be the final one, so nothing after the decision
    // may change it.
    EXPECT_EQ(check->outcome(), r.outcome);
    // A finished check frees itself (later, as the event loop does it).
    check->DeleteWhenFinished();
    // Delivering the posted deferred deletes by hand runs the deletion now, so the guard can be
    // checked at once.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
    return r;
}

TEST(RemoteLoginCheck, DovecotAcceptsOnlyTheRightPassword)
{
    EnsureCoreApplication();
    TARNOCK_REQUIRE_DOVECOT();
    QString why;
    // One user whose password is alicepw. If the fixture cannot start, why holds the reason and
    // the ASSERT stops the test.
    auto dc = DovecotFixture::start({{"alice", "alicepw"}}, &why);
    ASSERT_TRUE(dc) << why.toStdString();
    const QString port = QString::number(dc->port());

    struct Case {
        const char* name;
        QByteArray user, password;
        RemoteLoginCheck::Outcome outcome;
    };
    const Case cases[] = {
        {"right password", "alice", "alicepw", RemoteLoginCheck::Accepted},
        {"wrong password", "alice", "wrong", RemoteLoginCheck::Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CheckRun r = RunCheck(port, c.user, c.password);
        EXPECT_TRUE(r.finished) << dc->log().toStdString();
        EXPECT_EQ(r.outcome, c.outcome) << r.reason.toStdString();
        EXPECT_EQ(r.decidedCalls, 1);
        // Only a check that is not accepted must give a reason, and that reason must never hold
        // the password it tried.
        if (c.outcome != RemoteLoginCheck::Accepted) {
            EXPECT_FALSE(r.reason.isEmpty());
            if (!c.password.isEmpty()) {
                EXPECT_FALSE(r.reason.contains(c.password));
            }
        }
    }
}

TEST(RemoteLoginCheck, FaultsEndTheCheckAsNotAccepted)
{
    EnsureCoreApplication();
    struct Case {
        const char* name;
        // Each script is laid onto the peer before it listens, so the whole exchange is fixed
        // before the check connects.
        std::function<void(ScriptedPop3Peer&)> script;
        RemoteLoginCheck::Outcome outcome;
        QByteArray reason = {};  // empty: not looked at
    };
    const Case cases[] = {
        {"refused with sign-off",
         [](ScriptedPop3Peer& p) {
             // The password holds spaces, and the peer expects it whole after PASS. Every script
             // that answers PASS then expects QUIT, so the check signs off after both refusal and
             // acceptance.
             p.sendLine("+OK ready").expect("USER alice").sendLine("+OK").expect("PASS s e cret")
                 .sendLine("-ERR no").expect("QUIT").sendLine("+OK bye").close();
         },
         RemoteLoginCheck::Refused},
        {"refused with the password repeated",
         [](ScriptedPop3Peer& p) {
             // The server repeats the password, yet the expected reason is "-ERR " followed by
             // kSecretWithheld, with the server's whole text gone.
             p.sendLine("+OK ready").expect("USER alice").sendLine("+OK").expect("PASS s e cret")
                 .sendLine("-ERR wrong password s e cret").expect("QUIT").sendLine("+OK bye").close();
         },
         // Replaced whole: a mask where it stood would show a short one.
         RemoteLoginCheck::Refused, "-ERR " + QByteArray(kSecretWithheld)},
        {"accepted with sign-off",
         [](ScriptedPop3Peer& p) {
             p.sendLine("+OK ready").expect("USER alice").sendLine("+OK").expect("PASS s e cret")
                 .sendLine("+OK in").expect("QUIT").sendLine("+OK bye").close();
         },
         RemoteLoginCheck::Accepted},
        {"greeting refused",
         [](ScriptedPop3Peer& p) { p.sendLine("-ERR [SYS/TEMP] too busy"); },
         // The password was never asked about.
         RemoteLoginCheck::Unreachable, "-ERR [SYS/TEMP] too busy"},
        {"dropped after USER",
         [](ScriptedPop3Peer& p) { p.sendLine("+OK ready").expect("USER alice").drop(); },
         RemoteLoginCheck::Unreachable},
        {"silent after PASS",
         [](ScriptedPop3Peer& p) { p.sendLine("+OK ready").expect("USER alice").sendLine("+OK").expect("PASS s e cret"); },
         RemoteLoginCheck::TimedOut},
        {"silent from the start", [](ScriptedPop3Peer&) {}, RemoteLoginCheck::TimedOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPop3Peer peer;
        c.script(peer);
        ASSERT_TRUE(peer.listen());
        // The short 700 ms timeout lets the two silent peers end as TimedOut quickly.
        const CheckRun r = RunCheck(QString::number(peer.port()), "alice", "s e cret", 700);
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.outcome, c.outcome) << r.reason.toStdString();
        EXPECT_EQ(r.decidedCalls, 1);
        // Any mismatch the peer recorded against its script fails the case, with the list printed.
        EXPECT_TRUE(peer.mismatches().isEmpty()) << peer.mismatches().join('\n').toStdString();
        // This holds for every case, timeouts and a refused greeting included: the reason never
        // carries the password.
        EXPECT_FALSE(r.reason.contains("s e cret")) << r.reason.toStdString();
        if (!c.reason.isEmpty()) {
            EXPECT_EQ(r.reason, c.reason);
        }
    }
}

// A server that refuses for a reason of its own names it by a response code
// (RFC 2449, RFC 3206): the login is declined, not refused, and the mail
// client is told the server's words as one bounded line. Only AUTH, a reply
// without a code or with a code not known is a wrong password.
TEST(RemoteLoginCheck, ARefusalNotAboutThePasswordIsDeclinedWithTheServersWords)
{
    EnsureCoreApplication();
    const QByteArray longText(300, 'x');
    struct Case {
        const char* name;
        // When userReply is set, the refusal comes at USER and PASS must never be sent.
        QByteArray userReply;  // empty: "+OK", and PASS gets passReply
        QByteArray passReply;
        RemoteLoginCheck::Outcome outcome;
        QByteArray mailClientReply;  // empty: the usual wrong-password reply
    };
    // Codes count whatever their case, only as the first word and only with a closing bracket. A
    // known code with an unknown detail (SYS/QUOTA/DISK) is still declined. In the long case the
    // controls \x01, \x1b, tab and \x7f each become a space, giving "[IN-USE] a b c d " (17 bytes)
    // plus 300 x. Only 200 bytes are kept after "-ERR ", so 183 x remain.
    const Case cases[] = {
        {"mailbox in use", "", "-ERR [IN-USE] Mailbox is locked", RemoteLoginCheck::Declined,
         "-ERR [IN-USE] Mailbox is locked"},
        {"login too soon", "", "-ERR [LOGIN-DELAY] Wait 15 minutes", RemoteLoginCheck::Declined,
         "-ERR [LOGIN-DELAY] Wait 15 minutes"},
        {"login too soon, said to USER", "-ERR [LOGIN-DELAY] Not yet", "", RemoteLoginCheck::Declined,
         "-ERR [LOGIN-DELAY] Not yet"},
        {"temporary fault", "", "-ERR [SYS/TEMP] Try later", RemoteLoginCheck::Declined,
         "-ERR [SYS/TEMP] Try later"},
        {"lasting fault", "", "-ERR [SYS/PERM] Account disabled", RemoteLoginCheck::Declined,
         "-ERR [SYS/PERM] Account disabled"},
        {"detail not known", "", "-ERR [SYS/QUOTA/DISK] Disk full", RemoteLoginCheck::Declined,
         "-ERR [SYS/QUOTA/DISK] Disk full"},
        {"lower case", "", "-ERR [in-use] locked", RemoteLoginCheck::Declined, "-ERR [in-use] locked"},
        {"control characters and a long text", "",
         "-ERR [IN-USE] a\x01" "b\x1b" "c\td\x7f" + longText, RemoteLoginCheck::Declined,
         "-ERR " + ("[IN-USE] a b c d " + longText).left(200)},
        {"credentials", "", "-ERR [AUTH] Authentication failed.", RemoteLoginCheck::Refused, ""},
        {"credentials, with detail", "", "-ERR [AUTH/EXPIRED] Old password", RemoteLoginCheck::Refused, ""},
        {"no code", "", "-ERR Authentication failed.", RemoteLoginCheck::Refused, ""},
        {"a code not known", "", "-ERR [NO-SUCH-CODE] Go away", RemoteLoginCheck::Refused, ""},
        {"no closing bracket", "", "-ERR [IN-USE locked", RemoteLoginCheck::Refused, ""},
        {"the code not first", "", "-ERR locked [IN-USE]", RemoteLoginCheck::Refused, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPop3Peer peer;
        peer.sendLine("+OK ready").expect("USER alice");
        // With no user reply, the refusal comes after PASS. Otherwise the script expects QUIT
        // next, so a PASS sent after the refusal would be a mismatch.
        if (c.userReply.isEmpty())
            peer.sendLine("+OK").expect("PASS pw").sendLine(c.passReply);
        else
            peer.sendLine(c.userReply);
        // Signed off politely either way.
        peer.expect("QUIT").sendLine("+OK bye").close();
        ASSERT_TRUE(peer.listen());
        const CheckRun r = RunCheck(QString::number(peer.port()), "alice", "pw");
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.outcome, c.outcome) << r.reason.toStdString();
        EXPECT_TRUE(peer.mismatches().isEmpty()) << peer.mismatches().join('\n').toStdString();
        // For Refused the expected reply is empty. A declined login gets the server's line, and
        // the host and port passed in appear in no expected reply.
        EXPECT_EQ(RemoteLoginCheck::NotGrantedReply(r.outcome, "127.0.0.1", "110", r.reason), c.mailClientReply);
    }
}

TEST(RemoteLoginCheck, NoServerIsUnreachable)
{
    EnsureCoreApplication();
    // Nothing answers here. The check ends as Unreachable rather than waiting out its timeout.
    const CheckRun refused = RunCheck(QString::number(ReservedPort()), "alice", "pw");
    EXPECT_TRUE(refused.finished);
    EXPECT_EQ(refused.outcome, RemoteLoginCheck::Unreachable);
    // A port that is not a number is also Unreachable. Only its outcome is checked, not whether it
    // finished.
    const CheckRun badPort = RunCheck(QStringLiteral("no-such-service"), "alice", "pw");
    EXPECT_EQ(badPort.outcome, RemoteLoginCheck::Unreachable);
}

} // namespace
