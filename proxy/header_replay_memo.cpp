#include "proxy/header_replay_memo.h"

#include <sys/stat.h>

std::optional<HeaderFileStamp> StampHeaderFile(const QByteArray& path)
{
    struct stat st;
    if (path.isEmpty() || path.contains('\0') || ::stat(path.constData(), &st) != 0)
        return std::nullopt;
    HeaderFileStamp s;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.changedNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return s;
}

const HeaderReplayOutcome* HeaderReplayMemo::Find(const QByteArray& path, const HeaderFileStamp& stamp,
                                                  const HeaderReplayInputs& inputs)
{
    auto it = entries_.find(path);
    if (it == entries_.end())
        return nullptr;
    if (!(it->stamp == stamp) || !(it->inputs == inputs)) {
        entries_.erase(it);
        return nullptr;
    }
    it->pass = pass_;
    ++reused_;
    return &it->outcome;
}

void HeaderReplayMemo::Keep(const QByteArray& path, const HeaderFileStamp& stamp, const HeaderReplayInputs& inputs,
                            const HeaderReplayOutcome& outcome)
{
    entries_.insert(path, Entry{stamp, inputs, outcome, pass_});
}

void HeaderReplayMemo::EndPass()
{
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->pass != pass_)
            it = entries_.erase(it);
        else
            ++it;
    }
}
