#include "web/basic_auth.h"

#include "platform/clock.h"
#include "proxy/account_table.h"

namespace {

QByteArray FieldName(const QByteArray& line)
{
    const qsizetype colon = line.indexOf(':');
    return colon < 0 ? QByteArray() : line.left(colon);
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
    if (count != 1)
        return std::nullopt;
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
    const qsizetype colon = credentials->indexOf(':');
    const QByteArray name = colon < 0 ? QByteArray() : credentials->left(colon);
    if (name != userName)
        return BasicAuthResult::WrongUser;
    if (!ConstantTimeEquals(userName + ':' + acceptedPassword, *credentials))
        return BasicAuthResult::WrongPassword;
    return BasicAuthResult::Authorised;
}

void AuthFailureLimit::Prune(std::uint32_t now)
{
    for (auto it = entries_.begin(); it != entries_.end();) {
        Entry& e = it.value();
        if (e.blocked && Clock::TickDiff(now, e.blockedAt) >= kBlockMs) {
            e.blocked = false;
            e.failures.clear();
        }
        while (!e.failures.empty() && Clock::TickDiff(now, e.failures.front()) >= kWindowMs)
            e.failures.pop_front();
        if (!e.blocked && e.failures.empty())
            it = entries_.erase(it);
        else
            ++it;
    }
}

// Room for one more address: what has run out is dropped first, then (with
// evict) the entry not blocked whose last failure is oldest. False when every
// entry is a running block.
bool AuthFailureLimit::MakeRoom(std::uint32_t now, bool evict)
{
    if (entries_.size() < kMaxAddresses)
        return true;
    Prune(now);
    if (entries_.size() < kMaxAddresses)
        return true;
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        // After the prune an entry that is not blocked holds a failure.
        if (it->blocked)
            continue;
        if (oldest == entries_.end()
            || Clock::TickDiff(now, it->failures.back()) > Clock::TickDiff(now, oldest->failures.back()))
            oldest = it;
    }
    if (oldest == entries_.end())
        return false;
    if (evict)
        entries_.erase(oldest);
    return true;
}

bool AuthFailureLimit::Blocked(const QByteArray& address, std::uint32_t now)
{
    auto it = entries_.find(address);
    if (it == entries_.end())
        return !MakeRoom(now, false);
    if (!it->blocked)
        return false;
    if (Clock::TickDiff(now, it->blockedAt) < kBlockMs)
        return true;
    it->blocked = false;
    it->failures.clear();
    return false;
}

bool AuthFailureLimit::Fail(const QByteArray& address, std::uint32_t now)
{
    auto it = entries_.find(address);
    if (it == entries_.end()) {
        if (!MakeRoom(now, true))
            return false;  // not counted, but refused by Blocked all the same
        it = entries_.insert(address, Entry{});
    }
    Entry& e = it.value();
    if (e.blocked)
        return false;
    while (!e.failures.empty() && Clock::TickDiff(now, e.failures.front()) >= kWindowMs)
        e.failures.pop_front();
    e.failures.push_back(now);
    if (static_cast<int>(e.failures.size()) < kMaxFailures)
        return false;
    e.blocked = true;
    e.blockedAt = now;
    e.failures.clear();
    return true;
}
