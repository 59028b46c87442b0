#pragma once
// What the first pass after a start reads before its walk: the memo the
// last run kept in the account's folder, and a first look at every file it
// names. Read on a thread of its own while the session connects, logs in
// and lists (for 10,000 cached messages about as long as the session takes
// to get there), and taken when the walk begins: the session, which holds
// the mailbox until it ends, does not wait for it, nor does the window.
#include "platform/watched_folder_stamps.h"
#include "proxy/header_replay_memo.h"

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

class ReplayMemoPrelude {
public:
    ReplayMemoPrelude() = default;
    ~ReplayMemoPrelude();
    ReplayMemoPrelude(const ReplayMemoPrelude&) = delete;
    ReplayMemoPrelude& operator=(const ReplayMemoPrelude&) = delete;

    // Starts reading the folder's memo (`program`: the running program's
    // identity) and, when `changes` is the watched folder's change number
    // now, looking at the files it names.
    void Start(const QByteArray& folder, const QByteArray& program, std::optional<std::uint64_t> changes);
    bool Started() const { return work_ != nullptr; }
    // Waits for what was started and gives it to the memo (which takes it
    // only if it read none yet) and to the stamps (which keep the looks
    // only if the folder reported no change since the start). Nothing when
    // nothing was started.
    void Finish(HeaderReplayMemo& memo, WatchedFolderStamps& stamps);

private:
    struct Work {
        Work(const QByteArray& f, const QByteArray& p, std::optional<std::uint64_t> c)
            : folder(f), program(p), changes(c)
        {
        }
        QByteArray folder;
        QByteArray program;
        std::optional<std::uint64_t> changes;
        HeaderReplayMemo memo;
        WatchedFolderStamps::FolderLooks looks;
        void Run();
        void RunGuarded();
    };
    void Abandon();
    std::shared_ptr<Work> work_;
    std::thread thread_;
    unsigned forks_ = 0;  // the process's fork generation at the start
};
