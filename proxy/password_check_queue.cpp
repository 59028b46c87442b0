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

void PasswordCheckQueue::Enqueue(const QByteArray& account, QObject* session, Check check)
{
    accounts_[account].queue.push_back(Waiting{session, std::move(check)});
    Schedule();
}

void PasswordCheckQueue::Granted(const QByteArray& account)
{
    const auto it = accounts_.find(account);
    if (it == accounts_.end())
        return;
    it->waitMs = 0;
    Schedule();
}

std::uint32_t PasswordCheckQueue::WaitMs(const QByteArray& account) const
{
    const auto it = accounts_.constFind(account);
    if (it == accounts_.constEnd() || it->waitMs == 0)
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
        while (!it->queue.empty() && !it->queue.front().session)
            it->queue.pop_front();
        if (it->queue.empty())
            continue;
        if (WaitMs(key) > 0) {
            waiting = true;
            continue;
        }
        const Waiting next = std::move(it->queue.front());
        it->queue.pop_front();
        it->running = true;
        auto ended = std::make_shared<bool>(false);
        next.check([self, key, ended](Result result) {
            if (*ended || !self)
                return;
            *ended = true;
            self->Finished(key, result);
        });
        if (!self)
            return;
    }
    Forget();
    if (waiting)
        wake_.start(kWakeMs);
}

void PasswordCheckQueue::Finished(const QByteArray& key, Result result)
{
    const auto it = accounts_.find(key);
    if (it == accounts_.end())
        return;
    it->running = false;
    if (result == Result::Refused) {
        it->waitMs = it->waitMs == 0 ? kFirstWaitMs : std::min(it->waitMs * 2, kLongestWaitMs);
        it->refusedTick = Clock::tickCount();
    } else if (result == Result::Granted) {
        it->waitMs = 0;
    }
    Schedule();
}

bool PasswordCheckQueue::Idle(const Account& a) const
{
    return a.queue.empty() && !a.running;
}

void PasswordCheckQueue::Forget()
{
    const std::uint32_t now = Clock::tickCount();
    for (auto it = accounts_.begin(); it != accounts_.end();) {
        if (Idle(*it) && (it->waitMs == 0 || Clock::TickDiff(now, it->refusedTick) > kForgetAfterMs))
            it = accounts_.erase(it);
        else
            ++it;
    }
    while (accounts_.size() > kMaxAccounts) {
        auto oldest = accounts_.end();
        for (auto it = accounts_.begin(); it != accounts_.end(); ++it) {
            if (Idle(*it) && (oldest == accounts_.end()
                              || Clock::TickDiff(now, it->refusedTick) > Clock::TickDiff(now, oldest->refusedTick)))
                oldest = it;
        }
        if (oldest == accounts_.end())
            break;
        accounts_.erase(oldest);
    }
}
