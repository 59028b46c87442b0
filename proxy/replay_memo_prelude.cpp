#include "proxy/replay_memo_prelude.h"

#include "platform/fork_generation.h"
#include "proxy/cache_store.h"

#include <exception>
#include <utility>
#include <vector>

void ReplayMemoPrelude::Work::Run()
{
    if (!memo.Load(folder, program) || !changes)
        return;
    // The header files it names in the folder, and their message files.
    QList<QByteArray> names;
    memo.ForEachHeaderPath([this, &names](QByteArrayView header) {
        if (!header.startsWith(folder))
            return;
        const QByteArray name = header.sliced(folder.size()).toByteArray();
        names << name << SiblingCacheFile(name, kMessagePrefix);
    });
    looks = WatchedFolderStamps::LookAt(folder, names);
}

void ReplayMemoPrelude::Work::RunGuarded()
{
    try {
        Run();
    } catch (const std::exception&) {
        // Out of memory, most likely: what was read whole is given (a memo
        // is read whole or not at all), the walk looks at the files itself.
        looks.clear();
    }
}

ReplayMemoPrelude::~ReplayMemoPrelude()
{
    Abandon();
}

void ReplayMemoPrelude::Abandon()
{
    if (thread_.joinable()) {
        if (forks_ == ForkGeneration()) {
            thread_.join();
        } else {
            // A forked child has no such thread: nothing would end it. Its
            // handle and its work, shared with it, stay as the fork found them.
            static auto* const abandoned = new std::vector<std::pair<std::thread, std::shared_ptr<Work>>>;
            abandoned->emplace_back(std::move(thread_), std::move(work_));
        }
    }
    work_.reset();
}

void ReplayMemoPrelude::Start(const QByteArray& folder, const QByteArray& program,
                              std::optional<std::uint64_t> changes)
{
    Abandon();
    auto work = std::make_shared<Work>(folder, program, changes);
    forks_ = ForkGeneration();
    try {
        thread_ = std::thread([work] { work->RunGuarded(); });
    } catch (...) {
        work->RunGuarded();  // no thread to be had: read it here
    }
    work_ = std::move(work);
}

void ReplayMemoPrelude::Finish(HeaderReplayMemo& memo, WatchedFolderStamps& stamps)
{
    if (!work_)
        return;
    std::shared_ptr<Work> work = work_;
    if (thread_.joinable() && forks_ != ForkGeneration()) {
        // Started before a fork: this child reads it itself, and keeps no
        // looks (its watch starts anew).
        work = std::make_shared<Work>(work->folder, work->program, std::nullopt);
        work->RunGuarded();
    }
    Abandon();
    memo.TakeLoaded(std::move(work->memo));
    if (work->changes)
        stamps.Keep(work->folder, *work->changes, std::move(work->looks));
}
