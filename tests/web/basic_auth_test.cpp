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
// every address not in the table, and none in it.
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

    // Once the table's failures have left the window and the block has
    // ended, a stranger gets an entry of its own again.
    Clock::advanceTickForTest(AuthFailureLimit::kBlockMs - 1);
    EXPECT_TRUE(limit.Blocked(stranger(1), Clock::tickCount()));
    Clock::advanceTickForTest(1);
    EXPECT_FALSE(limit.Blocked(stranger(1), Clock::tickCount()));
    EXPECT_FALSE(limit.Fail(stranger(1), Clock::tickCount()));
    EXPECT_TRUE(limit.Tracked(stranger(1)));
    EXPECT_EQ(limit.Size(), 1);
}

// An attacker who sends wrong passwords round-robin from more addresses
// than the table holds gets a bounded number of them checked, and then
// none of the addresses gets in, whatever password it sends.
TEST(AuthFailureLimitTest, RotatingAddressesGetABoundedNumberOfPasswordsChecked)
{
    FrozenTick frozen;
    AuthFailureLimit limit;
    const int addresses = AuthFailureLimit::kMaxAddresses + 104;
    int checked = 0;
    for (int round = 0; round < AuthFailureLimit::kMaxFailures + 1; ++round) {
        for (int n = 1; n <= addresses; ++n) {
            Clock::advanceTickForTest(1);
            if (limit.Blocked(Address(n), Clock::tickCount()))
                continue;
            ++checked;
            limit.Fail(Address(n), Clock::tickCount());
        }
    }
    EXPECT_LE(checked, (AuthFailureLimit::kMaxAddresses + 1) * AuthFailureLimit::kMaxFailures);
    for (int n = 1; n <= addresses; ++n)
        ASSERT_TRUE(limit.Blocked(Address(n), Clock::tickCount())) << n;
}

} // namespace
