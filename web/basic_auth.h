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
    // grow the table without end. Beyond it the address whose last failure
    // is oldest goes, never a running block: failures from other addresses
    // must not lift one. When every entry is a running block, addresses not
    // in the table are refused until a block ends.
    static constexpr int kMaxAddresses = 4096;

    // True while the address is refused.
    bool Blocked(const QByteArray& address, std::uint32_t now);
    // Counts one failure; true when it starts a block.
    bool Fail(const QByteArray& address, std::uint32_t now);
    // Addresses in the table.
    int Size() const { return static_cast<int>(entries_.size()); }

private:
    struct Entry {
        std::deque<std::uint32_t> failures;
        std::uint32_t blockedAt = 0;
        bool blocked = false;
    };
    void Prune(std::uint32_t now);
    bool MakeRoom(std::uint32_t now, bool evict);
    QHash<QByteArray, Entry> entries_;
};
