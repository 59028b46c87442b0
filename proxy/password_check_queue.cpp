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

QByteArray PasswordCheckQueue::WaitKey(const QByteArray& account, const QByteArray& address)
{
    // An address holds no line break.
    return address + '\n' + account;
}

void PasswordCheckQueue::Enqueue(const QByteArray& account, const QByteArray& address, QObject* session,
                                 Check check)
{
    accounts_[account].queue.push_back(Waiting{address, session, std::move(check)});
    Schedule();
}

void PasswordCheckQueue::Granted(const QByteArray& account, const QByteArray& address)
{
    if (waits_.remove(WaitKey(account, address)) > 0)
        Schedule();
}

std::uint32_t PasswordCheckQueue::WaitMs(const QByteArray& account, const QByteArray& address) const
{
    const auto it = waits_.constFind(WaitKey(account, address));
    if (it == waits_.constEnd())
        return 0;
    const std::uint32_t passed = Clock::TickDiff(Clock::tickCount(), it->refusedTick);
    return passed >= it->waitMs ? 0 : it->waitMs - passed;
}

int PasswordCheckQueue::Pending(const QByteArray& account) const
{
    const auto it = accounts_.constFind(account);
    if (it == accounts_.constEnd())
        return 0;
    return static_cast<int>(it->queue.size()) + (it->running ? 1 : 0);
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
    QPointer<PasswordCheckQueue> self(this);
    bool waiting = false;
    const QList<QByteArray> keys = accounts_.keys();
    for (const QByteArray& key : keys) {
        const auto it = accounts_.find(key);
        if (it == accounts_.end() || it->running)
            continue;
        std::deque<Waiting>& queue = it->queue;
        queue.erase(std::remove_if(queue.begin(), queue.end(), [](const Waiting& w) { return !w.session; }),
                    queue.end());
        // The first in line whose address need not wait: an address that
        // waits holds up only its own checks.
        const auto next = std::find_if(queue.begin(), queue.end(),
                                       [&](const Waiting& w) { return WaitMs(key, w.address) == 0; });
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
    Forget();
    if (waiting)
        wake_.start(kWakeMs);
}

void PasswordCheckQueue::Finished(const QByteArray& account, const QByteArray& address, Result result)
{
    const auto it = accounts_.find(account);
    if (it != accounts_.end())
        it->running = false;
    const QByteArray key = WaitKey(account, address);
    if (result == Result::Refused) {
        Wait& w = waits_[key];
        w.waitMs = w.waitMs == 0 ? kFirstWaitMs : std::min(w.waitMs * 2, kLongestWaitMs);
        w.refusedTick = Clock::tickCount();
    } else if (result == Result::Granted) {
        waits_.remove(key);
    }
    Schedule();
}

void PasswordCheckQueue::Forget()
{
    for (auto it = accounts_.begin(); it != accounts_.end();)
        it = it->queue.empty() && !it->running ? accounts_.erase(it) : std::next(it);
    const std::uint32_t now = Clock::tickCount();
    for (auto it = waits_.begin(); it != waits_.end();)
        it = Clock::TickDiff(now, it->refusedTick) > kForgetAfterMs ? waits_.erase(it) : std::next(it);
    while (waits_.size() > kMaxWaits) {
        auto oldest = waits_.begin();
        for (auto it = waits_.begin(); it != waits_.end(); ++it) {
            if (Clock::TickDiff(now, it->refusedTick) > Clock::TickDiff(now, oldest->refusedTick))
                oldest = it;
        }
        waits_.erase(oldest);
    }
}
