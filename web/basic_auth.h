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
class AuthFailureLimit {
public:
    static constexpr int kMaxFailures = 10;
    static constexpr std::uint32_t kWindowMs = 10 * 60 * 1000;
    static constexpr std::uint32_t kBlockMs = 10 * 60 * 1000;
    // Addresses tracked at once, so failures from ever new addresses cannot
    // grow the table without end. An entry goes only once its failures have
    // left the window and its block has ended; while the table is full,
    // failures from addresses not in it count together in one shared entry,
    // whose block refuses every address not in the table. So the wrong
    // passwords checked stay bounded however many addresses try; the cost
    // is that during such a flood a new address waits for that block to end.
    static constexpr int kMaxAddresses = 4096;

    // True while the address is refused.
    bool Blocked(const QByteArray& address, std::uint32_t now);
    // Counts one failure; true when it starts a block (Shared() tells
    // whether it is the shared entry's).
    bool Fail(const QByteArray& address, std::uint32_t now);
    // Addresses in the table.
    int Size() const { return static_cast<int>(entries_.size()); }
    // Whether the address has an entry of its own.
    bool Tracked(const QByteArray& address) const { return entries_.contains(address); }

private:
    struct Entry {
        std::deque<std::uint32_t> failures;
        std::uint32_t blockedAt = 0;
        bool blocked = false;
    };
    // Ends a block that has run its time and drops failures older than the
    // window; true when nothing is left.
    static bool Expire(Entry& e, std::uint32_t now);
    static bool Count(Entry& e, std::uint32_t now);
    // Drops what has run out, when something can have.
    void Prune(std::uint32_t now);
    QHash<QByteArray, Entry> entries_;
    Entry shared_;
    // No entry runs out before this tick (valid when pruneDue_ is false).
    std::uint32_t nextExpiry_ = 0;
    std::uint32_t lastPrune_ = 0;
    bool pruneDue_ = true;
};
