/*
 * Reads HTTP Basic credentials from header lines and checks them against a mailbox's user name and
 * accepted password. It also limits failed tries per peer address. AuthFailureLimit keeps each
 * address in at most one place: entries_ for addresses with failures, known_ for those that logged
 * in, or the single shared_ entry while entries_ is full. Callers ask Blocked first and report the
 * outcome through Fail or Succeed.
 */
#include "web/basic_auth.h"

#include "platform/clock.h"
#include "proxy/account_table.h"

namespace {

QByteArray FieldName(const QByteArray& line)
{
    const qsizetype colon = line.indexOf(':');
    return colon < 0 ? QByteArray() : line.left(colon);
}

// The machine's own address: one address, reached only from the machine.
bool IsOwnLoopback(const QByteArray& address)
{
    return address == "127.0.0.1" || address == "::1";
}

} // namespace

std::optional<QByteArray> BasicCredentialsOf(const QList<QByteArray>& headerLines)
{
    QByteArray value;
    int count = 0;
    for (const QByteArray& line : headerLines) {
        if (FieldName(line).compare("Authorization", Qt::CaseInsensitive) != 0)
            continue;
        value = line.mid(line.indexOf(':') + 1).trimmed();
        ++count;
    }
    // Every Authorization field is counted, so two of them, even identical ones, give nullopt.
    if (count != 1)
        return std::nullopt;
    // The scheme is the text before the first blank; "Basic" with nothing after it has no blank
    // and fails here.
    const qsizetype blank = value.indexOf(' ');
    if (blank < 0 || value.left(blank).compare("Basic", Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const QByteArray encoded = value.mid(blank + 1).trimmed();
    if (encoded.isEmpty())
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

BasicAuthResult CheckBasicAuthorization(const QList<QByteArray>& headerLines, const QByteArray& userName,
                                        const QByteArray& acceptedPassword)
{
    if (acceptedPassword.isEmpty())
        return BasicAuthResult::NoCredentials;
    const std::optional<QByteArray> credentials = BasicCredentialsOf(headerLines);
    if (!credentials)
        return BasicAuthResult::NoCredentials;
    // The name ends at the first colon, so a password may hold colons; credentials without a colon
    // give an empty name.
    const qsizetype colon = credentials->indexOf(':');
    const QByteArray name = colon < 0 ? QByteArray() : credentials->left(colon);
    if (name != userName)
        return BasicAuthResult::WrongUser;
    // The name already matches, so only the password can differ: for "bob" and "pw", "bob:px" is a
    // wrong password.
    if (!ConstantTimeEquals(userName + ':' + acceptedPassword, *credentials))
        return BasicAuthResult::WrongPassword;
    return BasicAuthResult::Authorised;
}

bool AuthFailureLimit::Expire(Entry& e, std::uint32_t now, std::uint32_t blockMs)
{
    if (e.blocked && Clock::TickDiff(now, e.blockedAt) >= blockMs) {
        e.blocked = false;
        e.failures.clear();
    }
    while (!e.failures.empty() && Clock::TickDiff(now, e.failures.front()) >= kWindowMs)
        e.failures.pop_front();
    return !e.blocked && e.failures.empty();
}

bool AuthFailureLimit::Count(Entry& e, std::uint32_t now, std::uint32_t blockMs)
{
    Expire(e, now, blockMs);
    // Tries during a block are not counted, so they neither lengthen it nor start the next one.
    if (e.blocked)
        return false;
    e.failures.push_back(now);
    // With kMaxFailures 10, the tenth failure still in the window starts the block and clears the
    // list.
    if (static_cast<int>(e.failures.size()) < kMaxFailures)
        return false;
    e.blocked = true;
    e.blockedAt = now;
    e.failures.clear();
    return true;
}

AuthFailureLimit::Entry* AuthFailureLimit::Own(const QByteArray& address)
{
    if (auto known = known_.find(address); known != known_.end())
        return &known.value().entry;
    if (auto it = entries_.find(address); it != entries_.end())
        return &it.value();
    return nullptr;
}

void AuthFailureLimit::Prune(std::uint32_t now)
{
    // A full table is looked through only when an entry can have run out:
    // none ends before nextExpiry_, which lies within kEntryLifeMs of the
    // last look, so the ticks compare without doubt.
    constexpr std::uint32_t kEntryLifeMs = kWindowMs + kBlockMs;
    if (!pruneDue_ && Clock::TickDiff(now, lastPrune_) < kEntryLifeMs
        && Clock::TickDiff(nextExpiry_, now) <= kEntryLifeMs && nextExpiry_ != now)
        return;
    lastPrune_ = now;
    bool any = false;
    std::uint32_t soonest = 0;
    for (auto it = entries_.begin(); it != entries_.end();) {
        Entry& e = it.value();
        if (Expire(e, now, kBlockMs)) {
            it = entries_.erase(it);
            continue;
        }
        // An entry runs out when its block ends, or when its oldest failure leaves the window.
        const std::uint32_t end = e.blocked ? e.blockedAt + kBlockMs : e.failures.front() + kWindowMs;
        if (!any || Clock::TickDiff(end, now) < Clock::TickDiff(soonest, now))
            soonest = end;
        any = true;
        ++it;
    }
    // A pass that leaves nothing makes the next call look through at once, since nextExpiry_ then
    // holds no entry's end.
    pruneDue_ = !any;
    nextExpiry_ = soonest;
}

bool AuthFailureLimit::Blocked(const QByteArray& address, std::uint32_t now)
{
    if (Entry* own = Own(address)) {
        Expire(*own, now, kBlockMs);
        return own->blocked;
    }
    // Without an entry of its own, only the loopback address escapes the shared block; every other
    // address reads it, new ones included.
    if (IsOwnLoopback(address))
        return false;
    Expire(shared_, now, kSharedBlockMs);
    return shared_.blocked;
}

bool AuthFailureLimit::Fail(const QByteArray& address, std::uint32_t now)
{
    if (Entry* own = Own(address))
        return Count(*own, now, kBlockMs);
    if (entries_.size() >= kMaxAddresses)
        Prune(now);
    if (entries_.size() >= kMaxAddresses && !IsOwnLoopback(address))
        return Count(shared_, now, kSharedBlockMs);
    // operator[] creates an empty Entry for a first-seen address; loopback gets one even past
    // kMaxAddresses.
    return Count(entries_[address], now, kBlockMs);
}

void AuthFailureLimit::Succeed(const QByteArray& address)
{
    if (auto known = known_.find(address); known != known_.end()) {
        known.value().lastLogin = ++logins_;
        return;
    }
    // At 256 remembered logins, a linear scan finds the smallest order number, the oldest login,
    // and drops it.
    if (known_.size() >= kMaxKnownAddresses) {
        auto oldest = known_.begin();
        for (auto it = known_.begin(); it != known_.end(); ++it)
            if (it.value().lastLogin < oldest.value().lastLogin)
                oldest = it;
        known_.erase(oldest);
    }
    // take moves the failures and block the address had into its known entry, or gives an empty
    // Entry when it had none.
    known_.insert(address, Known{entries_.take(address), ++logins_});
}
