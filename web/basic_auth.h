#pragma once
// HTTP Basic credentials of a request, checked against a mailbox's user name
// and the password its remote server accepted, and the limit on failed tries
// per peer address.
#include <QByteArray>
#include <QHash>
#include <QList>

#include <cstdint>
#include <deque>
#include <optional>

// The decoded "user:password" of the request's one Authorization field when
// it holds Basic credentials (scheme in any case, standard base64); none
// when the field is missing, repeated, of another scheme or not base64.
std::optional<QByteArray> BasicCredentialsOf(const QList<QByteArray>& headerLines);

enum class BasicAuthResult {
    Authorised,
    NoCredentials,  // none sent, or the mailbox has no accepted password yet
    WrongUser,      // a user name other than the mailbox's (exact compare)
    WrongPassword,  // the right user name with another password
};

// acceptedPassword empty: nothing is authorised. The password is compared in
// time that does not depend on where it differs.
BasicAuthResult CheckBasicAuthorization(const QList<QByteArray>& headerLines, const QByteArray& userName,
                                        const QByteArray& acceptedPassword);

// Failed logins per peer address: after kMaxFailures within kWindowMs an
// address is refused (it gets only the challenge) for kBlockMs. Times are
// ticks of the replaceable clock.
//
// The addresses tracked are bounded (kMaxAddresses with failures, and the
// last kMaxKnownAddresses that logged in), so failures from ever new
// addresses cannot grow the table without end. An entry goes only once its
// failures have left the window and its block has ended; while the table
// is full, failures from addresses not in it count together in one shared
// entry, whose block refuses all of them for kSharedBlockMs, so that they
// get in again soon after a flood from rotating addresses ends. An address
// that logged in and the machine's own loopback address always count in an
// entry of their own: the shared block never refuses them.
//
// The wrong passwords checked within any kWindowMs from other addresses:
// at most kMaxFailures per table entry, and per shared block that can start
// within the window plus one run short of a block, i.e.
// kMaxFailures * (kMaxAddresses + kWindowMs / kSharedBlockMs + 1) = 41,070.
// An address that logged in, or the loopback one, adds its kMaxFailures.
class AuthFailureLimit {
public:
    static constexpr int kMaxFailures = 10;
    static constexpr std::uint32_t kWindowMs = 10 * 60 * 1000;
    static constexpr std::uint32_t kBlockMs = 10 * 60 * 1000;
    static constexpr int kMaxAddresses = 4096;
    static constexpr std::uint32_t kSharedBlockMs = 60 * 1000;
    static constexpr int kMaxKnownAddresses = 256;

    // True while the address is refused.
    bool Blocked(const QByteArray& address, std::uint32_t now);
    // Counts one failure; true when it starts a block (Tracked() tells
    // whether it is the address's own or the shared entry's).
    bool Fail(const QByteArray& address, std::uint32_t now);
    // The address logged in: from now on it has an entry of its own, with
    // the failures it had.
    void Succeed(const QByteArray& address);
    // Addresses with failures in the table (those that logged in aside):
    // at most kMaxAddresses and the loopback ones.
    int Size() const { return static_cast<int>(entries_.size()); }
    // Addresses remembered as having logged in.
    int KnownSize() const { return static_cast<int>(known_.size()); }
    // Whether the address has an entry of its own.
    bool Tracked(const QByteArray& address) const { return known_.contains(address) || entries_.contains(address); }

private:
    struct Entry {
        std::deque<std::uint32_t> failures;
        std::uint32_t blockedAt = 0;
        bool blocked = false;
    };
    struct Known {
        Entry entry;
        std::uint64_t lastLogin = 0;  // order of the logins, for dropping the oldest
    };
    // Ends a block that has run its time and drops failures older than the
    // window; true when nothing is left.
    static bool Expire(Entry& e, std::uint32_t now, std::uint32_t blockMs);
    static bool Count(Entry& e, std::uint32_t now, std::uint32_t blockMs);
    // The address's own entry, if it has one.
    Entry* Own(const QByteArray& address);
    // Drops what has run out, when something can have.
    void Prune(std::uint32_t now);
    QHash<QByteArray, Entry> entries_;
    QHash<QByteArray, Known> known_;
    std::uint64_t logins_ = 0;
    Entry shared_;
    // No entry runs out before this tick (valid when pruneDue_ is false).
    std::uint32_t nextExpiry_ = 0;
    std::uint32_t lastPrune_ = 0;
    bool pruneDue_ = true;
};
