// Remote password checks of an account: one at a time, in the order asked,
// and paced per address after a refusal. The checks here are stand-ins that
// end when the test says; time stands still but for the test's moves of the
// clock.
#include "proxy/password_check_queue.h"

#include "frozen_tick.h"
#include "platform/clock.h"
#include "qt_app.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <memory>
#include <vector>

namespace {

using Result = PasswordCheckQueue::Result;

// The address the sessions ask from, unless a test says otherwise.
const QByteArray kHere = "127.0.0.1";

// Checks queued by the test: each records when it starts and keeps its end
// for the test to call.
struct Checks {
    std::vector<QByteArray> started;
    std::vector<PasswordCheckQueue::Done> ends;

    PasswordCheckQueue::Check make(const QByteArray& name)
    {
        return [this, name](PasswordCheckQueue::Done done) {
            started.push_back(name);
            ends.push_back(std::move(done));
        };
    }
    bool waitStarted(size_t n, int timeoutMs = 2000)
    {
        return WaitUntil([&] { return started.size() >= n; }, timeoutMs);
    }
};

class PasswordCheckQueueTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureCoreApplication(); }
    // Lets the queue run what it may now; true when no more check started.
    bool nothingMoreStarts(const Checks& c, size_t n)
    {
        return !WaitUntil([&] { return c.started.size() > n; }, 2 * PasswordCheckQueue::kWakeMs);
    }

    FrozenTick frozen;
    PasswordCheckQueue queue;
    QObject session;
};

TEST_F(PasswordCheckQueueTest, ChecksOfOneAccountRunInOrderAndWaitLongerAfterEachRefusal)
{
    Checks c;
    const int n = 8;
    for (int i = 0; i < n; ++i)
        queue.Enqueue("alice", kHere, &session, c.make(QByteArray::number(i)));
    EXPECT_TRUE(c.started.empty());  // never inside Enqueue
    ASSERT_TRUE(c.waitStarted(1));
    EXPECT_EQ(queue.Pending("alice"), n);
    EXPECT_TRUE(nothingMoreStarts(c, 1));  // the running one first

    // Each refusal: the next check waits, twice as long up to a minute.
    const std::uint32_t waits[] = {2000, 4000, 8000, 16000, 32000, 60000, 60000};
    for (size_t i = 0; i < std::size(waits); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(c.started.size(), i + 1);
        c.ends[i](Result::Refused);
        EXPECT_EQ(queue.WaitMs("alice", kHere), waits[i]);
        Clock::advanceTickForTest(waits[i] - 1);
        EXPECT_EQ(queue.WaitMs("alice", kHere), 1u);
        EXPECT_TRUE(nothingMoreStarts(c, i + 1));
        Clock::advanceTickForTest(1);
        ASSERT_TRUE(c.waitStarted(i + 2));
        EXPECT_EQ(c.started.back(), QByteArray::number(int(i) + 1));
    }
    // A granted login: the next check of the account waits no more.
    c.ends[7](Result::Granted);
    EXPECT_EQ(queue.WaitMs("alice", kHere), 0u);
    queue.Enqueue("alice", kHere, &session, c.make("after"));
    ASSERT_TRUE(c.waitStarted(9));
    c.ends[8](Result::Refused);
    EXPECT_EQ(queue.WaitMs("alice", kHere), PasswordCheckQueue::kFirstWaitMs);
}

TEST_F(PasswordCheckQueueTest, AccountsDoNotWaitForEachOther)
{
    Checks c;
    queue.Enqueue("alice", kHere, &session, c.make("alice 1"));
    ASSERT_TRUE(c.waitStarted(1));
    c.ends[0](Result::Refused);
    queue.Enqueue("alice", kHere, &session, c.make("alice 2"));
    queue.Enqueue("bob", kHere, &session, c.make("bob 1"));
    queue.Enqueue("bob", kHere, &session, c.make("bob 2"));
    ASSERT_TRUE(c.waitStarted(2));
    EXPECT_EQ(c.started[1], QByteArray("bob 1"));
    c.ends[1](Result::Granted);
    ASSERT_TRUE(c.waitStarted(3));
    EXPECT_EQ(c.started[2], QByteArray("bob 2"));
    EXPECT_EQ(queue.Pending("alice"), 1);
}

// Wrong passwords from one address hold up that address only: the mail
// client elsewhere is checked at once while the guesses wait, and a login
// granted to it leaves their wait as it is. Checks of the account still run
// one at a time.
TEST_F(PasswordCheckQueueTest, EachAddressWaitsForItsOwnRefusals)
{
    const QByteArray there = "127.0.0.2";
    Checks c;
    queue.Enqueue("alice", there, &session, c.make("guess 1"));
    ASSERT_TRUE(c.waitStarted(1));
    c.ends[0](Result::Refused);
    EXPECT_EQ(queue.WaitMs("alice", there), PasswordCheckQueue::kFirstWaitMs);
    EXPECT_EQ(queue.WaitMs("alice", kHere), 0u);

    queue.Enqueue("alice", there, &session, c.make("guess 2"));
    queue.Enqueue("alice", kHere, &session, c.make("mail client"));
    ASSERT_TRUE(c.waitStarted(2));
    EXPECT_EQ(c.started[1], QByteArray("mail client"));
    c.ends[1](Result::Granted);
    EXPECT_EQ(queue.WaitMs("alice", there), PasswordCheckQueue::kFirstWaitMs);
    EXPECT_TRUE(nothingMoreStarts(c, 2));

    queue.Enqueue("alice", kHere, &session, c.make("mail client again"));
    ASSERT_TRUE(c.waitStarted(3));
    EXPECT_EQ(c.started[2], QByteArray("mail client again"));
    // The guess's wait is over, but the account's check is still running.
    Clock::advanceTickForTest(PasswordCheckQueue::kFirstWaitMs);
    EXPECT_TRUE(nothingMoreStarts(c, 3));
    c.ends[2](Result::Granted);
    ASSERT_TRUE(c.waitStarted(4));
    EXPECT_EQ(c.started[3], QByteArray("guess 2"));
    EXPECT_EQ(queue.Pending("alice"), 1);
}

TEST_F(PasswordCheckQueueTest, WhatEndsACheckDecidesTheWait)
{
    struct Case {
        const char* name;
        std::function<void(PasswordCheckQueue&, PasswordCheckQueue::Done&)> end;
        std::uint32_t wait;  // the next check's wait afterwards
    };
    const Case cases[] = {
        {"refused", [](PasswordCheckQueue&, PasswordCheckQueue::Done& d) { d(Result::Refused); },
         PasswordCheckQueue::kFirstWaitMs},
        {"not checked (the session left)",
         [](PasswordCheckQueue&, PasswordCheckQueue::Done& d) { d(Result::NotChecked); }, 0},
        // A password the proxy holds proves nothing about the address's
        // guesses: every local session shares the mail client's address.
        {"refused, then granted without a check: the wait stays",
         [](PasswordCheckQueue& q, PasswordCheckQueue::Done& d) {
             d(Result::Refused);
             q.Granted("alice", kHere);
         },
         PasswordCheckQueue::kFirstWaitMs},
        {"refused, then granted by a check: afresh",
         [this](PasswordCheckQueue& q, PasswordCheckQueue::Done& d) {
             d(Result::Refused);
             Clock::advanceTickForTest(PasswordCheckQueue::kFirstWaitMs);
             Checks granted;
             q.Enqueue("alice", kHere, &session, granted.make("right"));
             ASSERT_TRUE(granted.waitStarted(1));
             granted.ends[0](Result::Granted);
         },
         0},
        {"ended twice: the first counts",
         [](PasswordCheckQueue&, PasswordCheckQueue::Done& d) {
             d(Result::NotChecked);
             d(Result::Refused);
         },
         0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        PasswordCheckQueue q;
        Checks c;
        q.Enqueue("alice", kHere, &session, c.make("1"));
        ASSERT_TRUE(c.waitStarted(1));
        k.end(q, c.ends[0]);
        EXPECT_EQ(q.WaitMs("alice", kHere), k.wait);
        q.Enqueue("alice", kHere, &session, c.make("2"));
        if (k.wait == 0) {
            EXPECT_TRUE(c.waitStarted(2));
        } else {
            EXPECT_TRUE(nothingMoreStarts(c, 1));
        }
    }
}

TEST_F(PasswordCheckQueueTest, ASessionGoneBeforeItsTurnIsPassedOver)
{
    Checks c;
    queue.Enqueue("alice", kHere, &session, c.make("first"));
    ASSERT_TRUE(c.waitStarted(1));
    auto leaving = std::make_unique<QObject>();
    queue.Enqueue("alice", kHere, leaving.get(), c.make("gone"));
    queue.Enqueue("alice", kHere, &session, c.make("third"));
    leaving.reset();
    c.ends[0](Result::Granted);
    ASSERT_TRUE(c.waitStarted(2));
    EXPECT_EQ(c.started[1], QByteArray("third"));
    EXPECT_TRUE(nothingMoreStarts(c, 2));
}

TEST_F(PasswordCheckQueueTest, RefusalsLongAgoAreForgottenAndTheKeptOnesAreBounded)
{
    Checks c;
    queue.Enqueue("old", kHere, &session, c.make("old"));
    ASSERT_TRUE(c.waitStarted(1));
    c.ends[0](Result::Refused);
    // Kept while its last refusal is not further back than that.
    Clock::advanceTickForTest(PasswordCheckQueue::kForgetAfterMs);
    queue.Enqueue("other", kHere, &session, c.make("other"));
    ASSERT_TRUE(c.waitStarted(2));
    c.ends[1](Result::Granted);
    EXPECT_TRUE(WaitUntil([&] { return queue.WaitCount() == 1; }));  // "old" alone
    Clock::advanceTickForTest(1);
    queue.Enqueue("other", kHere, &session, c.make("other 2"));
    ASSERT_TRUE(c.waitStarted(3));
    c.ends[2](Result::Granted);
    EXPECT_TRUE(WaitUntil([&] { return queue.WaitCount() == 0; }));

    // A flood of made-up mailboxes, each refused at once: past the table
    // the further ones share one wait, and none is forgotten to make room.
    const int max = PasswordCheckQueue::kMaxMailboxes;
    const auto refuse = [](PasswordCheckQueue::Done done) { done(Result::Refused); };
    for (int i = 0; i <= max; ++i) {
        queue.Enqueue("u" + QByteArray::number(i), kHere, &session, refuse);
        QCoreApplication::sendPostedEvents(&queue, QEvent::MetaCall);
        Clock::advanceTickForTest(1);
        if (i == max - 1) {
            EXPECT_EQ(queue.WaitCount(), max);
            EXPECT_EQ(queue.WaitMs("u" + QByteArray::number(max), kHere), 0u);
        }
    }
    QCoreApplication::sendPostedEvents(&queue, QEvent::MetaCall);
    EXPECT_EQ(queue.MailboxCount(), max);
    EXPECT_EQ(queue.WaitCount(), max + 1);
    EXPECT_GT(queue.WaitMs("u0", kHere), 0u);
    EXPECT_GT(queue.WaitMs("u" + QByteArray::number(max), kHere), 0u);
    EXPECT_GT(queue.WaitMs("never asked", kHere), 0u);
    // Once their waits are forgotten, the table has room again.
    Clock::advanceTickForTest(PasswordCheckQueue::kForgetAfterMs + 1);
    queue.Enqueue("u0", kHere, &session, refuse);
    QCoreApplication::sendPostedEvents(&queue, QEvent::MetaCall);
    EXPECT_EQ(queue.MailboxCount(), 1);
    EXPECT_EQ(queue.WaitMs("never asked", kHere), 0u);
}

// Up to a few addresses that failed on a mailbox wait each for their own
// refusals; every further one shares one wait of the mailbox, so that
// guesses from ever new addresses are paced as from one. An address that
// logged in to the mailbox keeps a wait of its own and goes first in line.
TEST_F(PasswordCheckQueueTest, PastAFewAddressesTheFurtherOnesShareTheMailboxsWait)
{
    const int own = PasswordCheckQueue::kAddressesPerMailbox;
    const auto address = [](int i) { return "10.0.0." + QByteArray::number(i); };
    const QByteArray user = "127.0.0.9";
    queue.Granted("alice", user);
    const auto refuse = [](PasswordCheckQueue::Done done) { done(Result::Refused); };
    for (int i = 0; i < own; ++i) {
        queue.Enqueue("alice", address(i), &session, refuse);
        QCoreApplication::sendPostedEvents(&queue, QEvent::MetaCall);
    }
    EXPECT_EQ(queue.WaitCount(), own);
    // The first further address: the shared wait has not begun.
    const QByteArray further = address(own);
    EXPECT_EQ(queue.WaitMs("alice", further), 0u);
    queue.Enqueue("alice", further, &session, refuse);
    QCoreApplication::sendPostedEvents(&queue, QEvent::MetaCall);
    EXPECT_EQ(queue.WaitCount(), own + 1);

    struct Case {
        const char* name;
        QByteArray address;
        std::uint32_t wait;
    };
    const Case cases[] = {
        {"one of the first ones", address(0), PasswordCheckQueue::kFirstWaitMs},
        {"the further one", further, PasswordCheckQueue::kFirstWaitMs},
        {"a new one shares it", address(own + 1), PasswordCheckQueue::kFirstWaitMs},
        {"an IPv6 one shares it", "2001:db8::7", PasswordCheckQueue::kFirstWaitMs},
        {"the one that logged in", user, 0},
        {"another mailbox", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.address.isEmpty() ? queue.WaitMs("bob", further) : queue.WaitMs("alice", c.address), c.wait);
    }

    // A guess from a new address refused again: the further addresses wait
    // twice as long, the first ones and the user's as they did.
    Clock::advanceTickForTest(PasswordCheckQueue::kFirstWaitMs);
    queue.Enqueue("alice", address(own + 2), &session, refuse);
    QCoreApplication::sendPostedEvents(&queue, QEvent::MetaCall);
    EXPECT_EQ(queue.WaitMs("alice", address(own + 3)), 2 * PasswordCheckQueue::kFirstWaitMs);
    EXPECT_EQ(queue.WaitMs("alice", address(1)), 0u);
    EXPECT_EQ(queue.WaitMs("alice", user), 0u);

    // The user's machine is checked before guesses that may run as well.
    Checks c;
    queue.Enqueue("alice", address(1), &session, c.make("guess"));
    queue.Enqueue("alice", user, &session, c.make("user"));
    ASSERT_TRUE(c.waitStarted(1));
    EXPECT_EQ(c.started[0], QByteArray("user"));
    c.ends[0](Result::Granted);
    ASSERT_TRUE(c.waitStarted(2));
    EXPECT_EQ(c.started[1], QByteArray("guess"));
    c.ends[1](Result::Refused);
}

// Logins to mailboxes of one's own, each granted at once, fill the table of
// logins: that must not start afresh the live wait of an earlier login.
TEST_F(PasswordCheckQueueTest, AFloodOfLoginsDoesNotForgetALiveWait)
{
    const QByteArray guesser = "127.0.0.9";
    const auto refuse = [](PasswordCheckQueue::Done done) { done(Result::Refused); };
    struct Case {
        const char* name;
        bool othersWait;  // the flooding logins have live waits too
    };
    const Case cases[] = {
        {"the others' waits are not live", false},
        {"every wait is live", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        PasswordCheckQueue q;
        q.Granted("victim", guesser);
        q.Enqueue("victim", guesser, &session, refuse);
        QCoreApplication::sendPostedEvents(&q, QEvent::MetaCall);
        ASSERT_EQ(q.WaitMs("victim", guesser), PasswordCheckQueue::kFirstWaitMs);
        for (int i = 0; i < PasswordCheckQueue::kMaxLogins; ++i) {
            const QByteArray own = "own" + QByteArray::number(i);
            q.Granted(own, guesser);
            if (k.othersWait) {
                q.Enqueue(own, guesser, &session, refuse);
                QCoreApplication::sendPostedEvents(&q, QEvent::MetaCall);
            }
        }
        EXPECT_EQ(q.WaitMs("victim", guesser), PasswordCheckQueue::kFirstWaitMs);
    }
}

} // namespace
