// HTTP Basic credentials and the limit on failed logins per address.
#include "frozen_tick.h"
#include "platform/clock.h"
#include "web/basic_auth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

QList<QByteArray> Header(const QByteArray& authorization)
{
    return {"Host: h", authorization, "Accept: */*"};
}

QByteArray Basic(const QByteArray& userAndPassword)
{
    return "Authorization: Basic " + userAndPassword.toBase64();
}

TEST(BasicCredentialsTest, OneBasicFieldDecoded)
{
    const struct {
        const char* name;
        QList<QByteArray> lines;
        std::optional<QByteArray> credentials;
    } cases[] = {
        {"plain", Header(Basic("alice:pw")), QByteArray("alice:pw")},
        {"scheme_in_any_case", Header("authorization: bAsIc " + QByteArray("alice:pw").toBase64()),
         QByteArray("alice:pw")},
        {"colon_in_password", Header(Basic("alice:p:w")), QByteArray("alice:p:w")},
        {"no_colon", Header(Basic("alice")), QByteArray("alice")},
        {"eight_bit_password", Header(Basic("alice:p\xC3\xA9")), QByteArray("alice:p\xC3\xA9")},
        {"missing", QList<QByteArray>{"Host: h"}, std::nullopt},
        {"other_scheme", Header("Authorization: Digest abc"), std::nullopt},
        {"no_credentials", Header("Authorization: Basic"), std::nullopt},
        {"not_base64", Header("Authorization: Basic a*b="), std::nullopt},
        {"two_fields", QList<QByteArray>{Basic("alice:pw"), Basic("bob:pw")}, std::nullopt},
        // Only the Authorization field counts, not a text that looks like it.
        {"inside_another_field", Header("X-Note: Authorization: Basic " + QByteArray("alice:pw").toBase64()),
         std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BasicCredentialsOf(c.lines), c.credentials) << c.name;
}

TEST(BasicAuthorizationTest, UserExactPasswordTheAcceptedOne)
{
    using A = BasicAuthResult;
    const struct {
        const char* name;
        QByteArray authorization;
        QByteArray accepted;
        A result;
    } cases[] = {
        {"right", Basic("alice:pw"), "pw", A::Authorised},
        {"wrong_password", Basic("alice:px"), "pw", A::WrongPassword},
        {"password_prefix", Basic("alice:p"), "pw", A::WrongPassword},
        {"password_longer", Basic("alice:pw2"), "pw", A::WrongPassword},
        {"user_in_other_case", Basic("Alice:pw"), "pw", A::WrongUser},
        {"other_user", Basic("bob:pw"), "pw", A::WrongUser},
        {"no_colon", Basic("alice"), "pw", A::WrongUser},
        {"none_sent", "X-None: 1", "pw", A::NoCredentials},
        {"no_accepted_password_yet", Basic("alice:"), "", A::NoCredentials},
        {"empty_password_never_matches", Basic("alice:"), "pw", A::WrongPassword},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckBasicAuthorization(Header(c.authorization), "alice", c.accepted), c.result) << c.name;
}

TEST(AuthFailureLimitTest, TenFailuresInTenMinutesBlockForTenMinutes)
{
    AuthFailureLimit limit;
    const std::uint32_t t0 = 0xFFFFFF00u;  // across the wrap of the tick
    for (int i = 0; i < 9; ++i)
        EXPECT_FALSE(limit.Fail("10.0.0.1", t0 + i * 1000));
    EXPECT_FALSE(limit.Blocked("10.0.0.1", t0 + 9000));
    EXPECT_TRUE(limit.Fail("10.0.0.1", t0 + 9000));  // the tenth starts the block, once
    EXPECT_TRUE(limit.Blocked("10.0.0.1", t0 + 10000));
    EXPECT_FALSE(limit.Fail("10.0.0.1", t0 + 11000));
    EXPECT_FALSE(limit.Blocked("10.0.0.2", t0 + 10000));
    EXPECT_TRUE(limit.Blocked("10.0.0.1", t0 + 9000 + AuthFailureLimit::kBlockMs - 1));
    EXPECT_FALSE(limit.Blocked("10.0.0.1", t0 + 9000 + AuthFailureLimit::kBlockMs));
    // After the block the count starts again.
    EXPECT_FALSE(limit.Fail("10.0.0.1", t0 + 9000 + AuthFailureLimit::kBlockMs + 1));
}

TEST(AuthFailureLimitTest, FailuresOlderThanTheWindowDoNotCount)
{
    AuthFailureLimit limit;
    for (int i = 0; i < 9; ++i)
        limit.Fail("10.0.0.1", i * 1000);
    EXPECT_FALSE(limit.Fail("10.0.0.1", AuthFailureLimit::kWindowMs + 500));
    EXPECT_FALSE(limit.Blocked("10.0.0.1", AuthFailureLimit::kWindowMs + 600));
}

// Distinct addresses for filling the table.
QByteArray Address(int n)
{
    return "10." + QByteArray::number((n >> 16) & 255) + '.' + QByteArray::number((n >> 8) & 255) + '.'
           + QByteArray::number(n & 255);
}

void BlockAddress(AuthFailureLimit& limit, const QByteArray& address)
{
    for (int i = 0; i < AuthFailureLimit::kMaxFailures; ++i)
        limit.Fail(address, Clock::tickCount());
    ASSERT_TRUE(limit.Blocked(address, Clock::tickCount())) << address.toStdString();
}

TEST(AuthFailureLimitTest, FailuresFromOtherAddressesNeverLiftABlock)
{
    FrozenTick frozen;
    AuthFailureLimit limit;
    // Blocked addresses spread over the table, then four tables' worth of
    // other addresses failing once each.
    std::vector<QByteArray> blocked = {"127.0.0.1"};
    for (int n = 1; n <= 64; ++n)
        blocked.push_back("172.16.0." + QByteArray::number(n));
    for (const QByteArray& a : blocked)
        BlockAddress(limit, a);
    for (int n = 1; n <= 4 * AuthFailureLimit::kMaxAddresses; ++n) {
        Clock::advanceTickForTest(1);
        limit.Fail(Address(n), Clock::tickCount());
    }
    EXPECT_LE(limit.Size(), AuthFailureLimit::kMaxAddresses);
    for (const QByteArray& a : blocked)
        EXPECT_TRUE(limit.Blocked(a, Clock::tickCount())) << a.toStdString();
    // The blocks still end after their ten minutes.
    Clock::advanceTickForTest(AuthFailureLimit::kBlockMs);
    EXPECT_FALSE(limit.Blocked("127.0.0.1", Clock::tickCount()));
}

// No entry with a failure inside the window is dropped for a new address:
// at the limit minus one and at it the new address gets an entry of its
// own, one past it counts in the shared entry.
TEST(AuthFailureLimitTest, AFullTableKeepsEveryEntryWithFailuresInTheWindow)
{
    FrozenTick frozen;
    struct Case {
        const char* name;
        int filled;   // addresses in the table before the new one fails
        bool tracked;  // the new address got an entry of its own
    };
    const Case cases[] = {
        {"one below the limit", AuthFailureLimit::kMaxAddresses - 2, true},
        {"at the limit", AuthFailureLimit::kMaxAddresses - 1, true},
        {"one past the limit", AuthFailureLimit::kMaxAddresses, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AuthFailureLimit limit;
        for (int n = 1; n <= c.filled; ++n) {
            Clock::advanceTickForTest(1);
            // The first address has failed nine times: one more blocks it.
            for (int i = 0; i < (n == 1 ? AuthFailureLimit::kMaxFailures - 1 : 1); ++i)
                limit.Fail(Address(n), Clock::tickCount());
        }
        Clock::advanceTickForTest(1);
        EXPECT_FALSE(limit.Fail("192.168.0.9", Clock::tickCount()));
        EXPECT_EQ(limit.Tracked("192.168.0.9"), c.tracked);
        EXPECT_EQ(limit.Size(), std::min(c.filled + 1, AuthFailureLimit::kMaxAddresses));
        EXPECT_TRUE(limit.Fail(Address(1), Clock::tickCount()));
        EXPECT_TRUE(limit.Blocked(Address(1), Clock::tickCount()));
    }
}

// Beyond a full table, strangers share one entry: its tenth failure blocks
// every address not in the table, and none in it, for the shared block's
// time.
TEST(AuthFailureLimitTest, StrangersBeyondAFullTableShareOneBlock)
{
    FrozenTick frozen;
    AuthFailureLimit limit;
    for (int n = 1; n <= AuthFailureLimit::kMaxAddresses; ++n)
        limit.Fail(Address(n), Clock::tickCount());
    const auto stranger = [](int n) { return "192.168." + QByteArray::number(n / 250) + '.' + QByteArray::number(n % 250 + 1); };
    for (int n = 1; n < AuthFailureLimit::kMaxFailures; ++n) {
        EXPECT_FALSE(limit.Blocked(stranger(n), Clock::tickCount()));
        EXPECT_FALSE(limit.Fail(stranger(n), Clock::tickCount()));
    }
    EXPECT_TRUE(limit.Fail(stranger(AuthFailureLimit::kMaxFailures), Clock::tickCount()));
    EXPECT_FALSE(limit.Tracked(stranger(AuthFailureLimit::kMaxFailures)));
    EXPECT_TRUE(limit.Blocked(stranger(1), Clock::tickCount()));
    EXPECT_TRUE(limit.Blocked("172.31.0.1", Clock::tickCount()));  // never seen before
    EXPECT_FALSE(limit.Blocked(Address(1), Clock::tickCount()));
    EXPECT_EQ(limit.Size(), AuthFailureLimit::kMaxAddresses);

    Clock::advanceTickForTest(AuthFailureLimit::kSharedBlockMs - 1);
    EXPECT_TRUE(limit.Blocked(stranger(1), Clock::tickCount()));
    Clock::advanceTickForTest(1);
    EXPECT_FALSE(limit.Blocked(stranger(1), Clock::tickCount()));

    // Once the table's failures have left the window, a stranger gets an
    // entry of its own again.
    Clock::advanceTickForTest(AuthFailureLimit::kWindowMs);
    EXPECT_FALSE(limit.Fail(stranger(1), Clock::tickCount()));
    EXPECT_TRUE(limit.Tracked(stranger(1)));
    EXPECT_EQ(limit.Size(), 1);
}

// An address that logged in and the machine's own address keep an entry of
// their own beside a full table: their failures never count in the shared
// entry, and their own ten failures block them for the whole block time.
TEST(AuthFailureLimitTest, OwnEntriesBesideAFullTableKeepTheirLimit)
{
    FrozenTick frozen;
    const struct {
        const char* name;
        QByteArray address;
        bool loggedIn;
    } cases[] = {
        {"logged in before the table filled", "192.168.1.20", true},
        {"the machine's own address", "127.0.0.1", false},
        {"the machine's own IPv6 address", "::1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AuthFailureLimit limit;
        if (c.loggedIn)
            limit.Succeed(c.address);
        for (int n = 1; n <= AuthFailureLimit::kMaxAddresses; ++n)
            limit.Fail(Address(n), Clock::tickCount());
        for (int i = 1; i < AuthFailureLimit::kMaxFailures; ++i)
            EXPECT_FALSE(limit.Fail(c.address, Clock::tickCount()));
        EXPECT_TRUE(limit.Tracked(c.address));
        EXPECT_FALSE(limit.Blocked("172.31.0.1", Clock::tickCount()));  // the shared entry counted none
        EXPECT_TRUE(limit.Fail(c.address, Clock::tickCount()));
        Clock::advanceTickForTest(AuthFailureLimit::kBlockMs - 1);
        EXPECT_TRUE(limit.Blocked(c.address, Clock::tickCount()));
        Clock::advanceTickForTest(1);
        EXPECT_FALSE(limit.Blocked(c.address, Clock::tickCount()));
    }
}

// An address that logs in keeps the failures it had, and the addresses
// remembered as having logged in are the latest ones, at most
// kMaxKnownAddresses of them.
TEST(AuthFailureLimitTest, LoggingInKeepsFailuresAndTheLatestAddresses)
{
    FrozenTick frozen;
    AuthFailureLimit limit;
    for (int i = 1; i < AuthFailureLimit::kMaxFailures; ++i)
        limit.Fail("192.168.1.20", Clock::tickCount());
    limit.Succeed("192.168.1.20");
    EXPECT_EQ(limit.Size(), 0);
    EXPECT_TRUE(limit.Fail("192.168.1.20", Clock::tickCount()));

    for (int n = 1; n <= AuthFailureLimit::kMaxKnownAddresses; ++n)
        limit.Succeed(Address(n));
    limit.Succeed(Address(1));  // logged in again: now the latest
    limit.Succeed("192.168.1.21");
    EXPECT_EQ(limit.KnownSize(), AuthFailureLimit::kMaxKnownAddresses);
    EXPECT_TRUE(limit.Tracked(Address(1)));
    EXPECT_FALSE(limit.Tracked("192.168.1.20"));
    EXPECT_TRUE(limit.Tracked("192.168.1.21"));
}

// A flood of wrong passwords from 12,000 rotating addresses, one every
// 5 ms for twelve minutes, as an attacker sends them: from an address the
// limit refuses, no password is checked.
class AuthFailureFloodTest : public ::testing::Test {
protected:
    static constexpr int kFloodAddresses = 12000;
    static constexpr std::uint32_t kStepMs = 5;
    static constexpr std::uint32_t kFloodMs = 12 * 60 * 1000;
    static QByteArray Flooder(int n) { return "10." + QByteArray::number(n / 62500) + '.' + QByteArray::number(n / 250 % 250) + '.' + QByteArray::number(n % 250 + 1); }

    // Floods; every second the probes' addresses are looked at (without
    // trying a password) and whether any of them was refused is kept.
    void Flood(const std::vector<QByteArray>& probes)
    {
        refusedDuring.assign(probes.size(), false);
        for (std::uint32_t step = 0; step * kStepMs < kFloodMs; ++step) {
            Clock::advanceTickForTest(kStepMs);
            const std::uint32_t now = Clock::tickCount();
            const QByteArray address = Flooder(static_cast<int>(step % kFloodAddresses));
            if (!limit.Blocked(address, now)) {
                checked.push_back(now);
                limit.Fail(address, now);
            }
            largestTable = std::max(largestTable, limit.Size());
            if (step % (1000 / kStepMs) == 0)
                for (std::size_t i = 0; i < probes.size(); ++i)
                    refusedDuring[i] = refusedDuring[i] || limit.Blocked(probes[i], now);
        }
    }
    // The most passwords checked within any kWindowMs.
    int MostCheckedInAWindow() const
    {
        int most = 0;
        std::size_t first = 0;
        for (std::size_t last = 0; last < checked.size(); ++last) {
            while (Clock::TickDiff(checked[last], checked[first]) >= AuthFailureLimit::kWindowMs)
                ++first;
            most = std::max(most, static_cast<int>(last - first + 1));
        }
        return most;
    }

    FrozenTick frozen;
    AuthFailureLimit limit;
    std::vector<std::uint32_t> checked;
    std::vector<bool> refusedDuring;
    int largestTable = 0;
};

TEST_F(AuthFailureFloodTest, TheOfficeGetsInAndGuessesStayBounded)
{
    const struct {
        const char* name;
        QByteArray address;
        bool loggedInBefore;
        bool refusedDuring;    // at some time during the flood
        bool refusedAfterTwoMinutes;  // two minutes after its end
    } cases[] = {
        {"logged in before the flood", "192.168.1.20", true, false, false},
        {"the machine's own address", "127.0.0.1", false, false, false},
        {"a new address", "192.168.1.30", false, true, false},
    };
    std::vector<QByteArray> probes;
    for (const auto& c : cases) {
        if (c.loggedInBefore)
            limit.Succeed(c.address);
        probes.push_back(c.address);
    }
    Flood(probes);
    Clock::advanceTickForTest(2 * 60 * 1000);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(refusedDuring[i], cases[i].refusedDuring);
        EXPECT_EQ(limit.Blocked(cases[i].address, Clock::tickCount()), cases[i].refusedAfterTwoMinutes);
    }

    // The bound the limit's constants give, for addresses that never
    // logged in; and the table never grew past its size.
    const int bound = AuthFailureLimit::kMaxFailures
                      * (AuthFailureLimit::kMaxAddresses
                         + static_cast<int>(AuthFailureLimit::kWindowMs / AuthFailureLimit::kSharedBlockMs) + 1);
    EXPECT_LE(MostCheckedInAWindow(), bound);
    EXPECT_LE(largestTable, AuthFailureLimit::kMaxAddresses);
}

} // namespace
