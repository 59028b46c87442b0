#include "proxy/password_check_queue.h"

#include "platform/clock.h"

#include <QList>
#include <algorithm>
#include <memory>

PasswordCheckQueue::PasswordCheckQueue(QObject* parent) : QObject(parent)
{
    wake_.setSingleShot(true);
    connect(&wake_, &QTimer::timeout, this, &PasswordCheckQueue::Run);
}

QByteArray PasswordCheckQueue::LoginKey(const QByteArray& mailbox, const QByteArray& address)
{
    // An address holds no line break.
    return address + '\n' + mailbox;
}

bool PasswordCheckQueue::Live(const Wait& w, std::uint32_t now) const
{
    return w.waitMs != 0 && Clock::TickDiff(now, w.refusedTick) <= kForgetAfterMs;
}

std::uint32_t PasswordCheckQueue::Left(const Wait& w, std::uint32_t now) const
{
    if (!Live(w, now))
        return 0;
    const std::uint32_t passed = Clock::TickDiff(now, w.refusedTick);
    return passed >= w.waitMs ? 0 : w.waitMs - passed;
}

const PasswordCheckQueue::Wait* PasswordCheckQueue::WaitOf(const QByteArray& mailbox,
                                                           const QByteArray& address) const
{
    if (const auto login = logins_.constFind(LoginKey(mailbox, address)); login != logins_.constEnd())
        return &login->wait;
    const auto it = mailboxes_.constFind(mailbox);
    if (it == mailboxes_.constEnd())
        return mailboxes_.size() >= kMaxMailboxes ? &pastTable_ : nullptr;
    if (const auto own = it->addresses.constFind(address); own != it->addresses.constEnd())
        return &own.value();
    return it->addresses.size() >= kAddressesPerMailbox ? &it->shared : nullptr;
}

PasswordCheckQueue::Wait& PasswordCheckQueue::WaitToRefuse(const QByteArray& mailbox, const QByteArray& address)
{
    if (const auto login = logins_.find(LoginKey(mailbox, address)); login != logins_.end())
        return login->wait;
    // Room made by waits forgotten since the last look counts.
    Forget();
    auto it = mailboxes_.find(mailbox);
    if (it == mailboxes_.end()) {
        if (mailboxes_.size() >= kMaxMailboxes)
            return pastTable_;
        it = mailboxes_.insert(mailbox, Mailbox{});
    }
    if (const auto own = it->addresses.find(address); own != it->addresses.end())
        return own.value();
    if (it->addresses.size() >= kAddressesPerMailbox)
        return it->shared;
    return it->addresses[address];
}

void PasswordCheckQueue::Enqueue(const QByteArray& mailbox, const QByteArray& address, QObject* session,
                                 Check check)
{
    queues_[mailbox].waiting.push_back(Waiting{address, session, std::move(check)});
    Schedule();
}

void PasswordCheckQueue::Granted(const QByteArray& mailbox, const QByteArray& address)
{
    LoggedIn(mailbox, address, false);
    Schedule();
}

std::uint32_t PasswordCheckQueue::WaitMs(const QByteArray& mailbox, const QByteArray& address) const
{
    const Wait* w = WaitOf(mailbox, address);
    return w ? Left(*w, Clock::tickCount()) : 0;
}

int PasswordCheckQueue::Pending(const QByteArray& mailbox) const
{
    const auto it = queues_.constFind(mailbox);
    if (it == queues_.constEnd())
        return 0;
    return static_cast<int>(it->waiting.size()) + (it->running ? 1 : 0);
}

int PasswordCheckQueue::WaitCount() const
{
    const std::uint32_t now = Clock::tickCount();
    int n = Live(pastTable_, now) ? 1 : 0;
    for (const Mailbox& m : mailboxes_) {
        n += Live(m.shared, now) ? 1 : 0;
        for (const Wait& w : m.addresses)
            n += Live(w, now) ? 1 : 0;
    }
    for (const Login& l : logins_)
        n += Live(l.wait, now) ? 1 : 0;
    return n;
}

void PasswordCheckQueue::Schedule()
{
    if (runQueued_)
        return;
    runQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            runQueued_ = false;
            Run();
        },
        Qt::QueuedConnection);
}

void PasswordCheckQueue::Run()
{
    wake_.stop();
    Forget();
    QPointer<PasswordCheckQueue> self(this);
    const std::uint32_t now = Clock::tickCount();
    bool waiting = false;
    const QList<QByteArray> keys = queues_.keys();
    for (const QByteArray& key : keys) {
        const auto it = queues_.find(key);
        if (it == queues_.end() || it->running)
            continue;
        std::deque<Waiting>& queue = it->waiting;
        queue.erase(std::remove_if(queue.begin(), queue.end(), [](const Waiting& w) { return !w.session; }),
                    queue.end());
        // The first in line that need not wait, one from an address that
        // logged in to the mailbox before any other: an address that waits
        // holds up only the checks that share its wait, and guesses from
        // elsewhere do not hold up the user's own machines.
        const auto ready = [&](const Waiting& w) {
            const Wait* wait = WaitOf(key, w.address);
            return !wait || Left(*wait, now) == 0;
        };
        auto next = std::find_if(queue.begin(), queue.end(), [&](const Waiting& w) {
            return logins_.contains(LoginKey(key, w.address)) && ready(w);
        });
        if (next == queue.end())
            next = std::find_if(queue.begin(), queue.end(), ready);
        if (next == queue.end()) {
            waiting = waiting || !queue.empty();
            continue;
        }
        const Waiting turn = std::move(*next);
        queue.erase(next);
        it->running = true;
        auto ended = std::make_shared<bool>(false);
        const QByteArray address = turn.address;
        turn.check([self, key, address, ended](Result result) {
            if (*ended || !self)
                return;
            *ended = true;
            self->Finished(key, address, result);
        });
        if (!self)
            return;
    }
    for (auto it = queues_.begin(); it != queues_.end();)
        it = it->waiting.empty() && !it->running ? queues_.erase(it) : std::next(it);
    if (waiting)
        wake_.start(kWakeMs);
}

void PasswordCheckQueue::Finished(const QByteArray& mailbox, const QByteArray& address, Result result)
{
    const auto it = queues_.find(mailbox);
    if (it != queues_.end())
        it->running = false;
    if (result == Result::Refused)
        Refused(mailbox, address);
    else if (result == Result::Granted)
        LoggedIn(mailbox, address, true);
    Schedule();
}

void PasswordCheckQueue::Refused(const QByteArray& mailbox, const QByteArray& address)
{
    const std::uint32_t now = Clock::tickCount();
    Wait& w = WaitToRefuse(mailbox, address);
    w.waitMs = Live(w, now) ? std::min(w.waitMs * 2, kLongestWaitMs) : kFirstWaitMs;
    w.refusedTick = now;
    Kept(now);
}

void PasswordCheckQueue::LoggedIn(const QByteArray& mailbox, const QByteArray& address, bool checked)
{
    const std::uint32_t now = Clock::tickCount();
    // A password the proxy holds proves nothing about the guesses from the
    // address (every local session shares the mail client's address): only
    // the server accepting a password now ends a live wait.
    Wait kept;
    if (!checked)
        if (const Wait* w = WaitOf(mailbox, address); w && Live(*w, now))
            kept = *w;
    const QByteArray key = LoginKey(mailbox, address);
    auto login = logins_.find(key);
    if (login == logins_.end()) {
        if (logins_.size() >= kMaxLogins)
            DropOldestLogin(now);
        login = logins_.insert(key, Login{Wait{}, 0, mailbox, address});
    }
    login->wait = kept;
    login->order = ++loginOrder_;
    // Its wait among the addresses that failed is its login's from now on.
    if (const auto it = mailboxes_.find(mailbox); it != mailboxes_.end()) {
        it->addresses.remove(address);
        if (it->addresses.isEmpty() && !Live(it->shared, now))
            mailboxes_.erase(it);
    }
}

void PasswordCheckQueue::DropOldestLogin(std::uint32_t now)
{
    // The oldest login without a live wait goes first; else the oldest, its
    // refusals kept among the mailbox's, so that a flood of logins to other
    // mailboxes does not start a live wait afresh.
    auto oldest = logins_.end();
    auto oldestIdle = logins_.end();
    for (auto it = logins_.begin(); it != logins_.end(); ++it) {
        if (oldest == logins_.end() || it->order < oldest->order)
            oldest = it;
        if (!Live(it->wait, now) && (oldestIdle == logins_.end() || it->order < oldestIdle->order))
            oldestIdle = it;
    }
    if (oldestIdle != logins_.end()) {
        logins_.erase(oldestIdle);
        return;
    }
    if (oldest == logins_.end())
        return;
    const Login dropped = oldest.value();
    logins_.erase(oldest);
    Wait& w = WaitToRefuse(dropped.mailbox, dropped.address);
    if (!Live(w, now)) {
        w = dropped.wait;
    } else {
        w.waitMs = std::max(w.waitMs, dropped.wait.waitMs);
        if (Clock::TickDiff(now, dropped.wait.refusedTick) < Clock::TickDiff(now, w.refusedTick))
            w.refusedTick = dropped.wait.refusedTick;
    }
}

void PasswordCheckQueue::Kept(std::uint32_t now)
{
    // A wait refreshed now is forgotten later than any kept already; only
    // the first one kept sets when to look again.
    if (forgetAfter_ != 0)
        return;
    lastForget_ = now;
    forgetAfter_ = kForgetAfterMs + 1;
}

void PasswordCheckQueue::Forget()
{
    const std::uint32_t tick = Clock::tickCount();
    // Looked through only when a wait can have run out.
    if (forgetAfter_ == 0 || Clock::TickDiff(tick, lastForget_) < forgetAfter_)
        return;
    std::uint32_t soonest = 0;
    const auto keep = [&](const Wait& w) {
        const std::uint32_t life = kForgetAfterMs + 1 - Clock::TickDiff(tick, w.refusedTick);
        if (soonest == 0 || life < soonest)
            soonest = life;
    };
    if (Live(pastTable_, tick))
        keep(pastTable_);
    else
        pastTable_ = Wait{};
    for (auto m = mailboxes_.begin(); m != mailboxes_.end();) {
        for (auto a = m->addresses.begin(); a != m->addresses.end();) {
            if (Live(a.value(), tick)) {
                keep(a.value());
                ++a;
            } else {
                a = m->addresses.erase(a);
            }
        }
        if (Live(m->shared, tick))
            keep(m->shared);
        else
            m->shared = Wait{};
        m = m->addresses.isEmpty() && m->shared.waitMs == 0 ? mailboxes_.erase(m) : std::next(m);
    }
    for (Login& l : logins_) {
        if (Live(l.wait, tick))
            keep(l.wait);
        else
            l.wait = Wait{};
    }
    lastForget_ = tick;
    forgetAfter_ = soonest;
}
