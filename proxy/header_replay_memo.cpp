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

bool HeaderReplayMemo::KnowsListSize(const QByteArray& path, const HeaderFileStamp& stamp, std::int32_t listSize)
{
    const auto kept = entries_.constFind(path);
    if (kept != entries_.constEnd() && kept->stamp == stamp && kept->inputs.listSize == listSize)
        return true;
    const auto it = sizes_.find(path);
    if (it == sizes_.end() || !(it->stamp == stamp))
        return false;
    it->pass = pass_;
    return it->sizes.contains(listSize);
}

void HeaderReplayMemo::ConfirmListSize(const QByteArray& path, const HeaderFileStamp& stamp, std::int32_t listSize)
{
    ConfirmedSizes& c = sizes_[path];
    if (!(c.stamp == stamp))
        c = ConfirmedSizes{stamp, {}, 0};
    c.pass = pass_;
    if (c.sizes.contains(listSize))
        return;
    if (c.sizes.size() >= kConfirmedSizesKept)
        c.sizes.removeFirst();
    c.sizes.append(listSize);
}

std::optional<int> HeaderReplayMemo::Attributes(const QByteArray& path, const HeaderFileStamp& stamp)
{
    const auto it = attributes_.find(path);
    if (it == attributes_.end() || !(it->stamp == stamp))
        return std::nullopt;
    it->pass = pass_;
    return it->attributes;
}

void HeaderReplayMemo::KeepAttributes(const QByteArray& path, const HeaderFileStamp& stamp, int attributes)
{
    attributes_.insert(path, KeptAttributes{stamp, attributes, pass_});
}

bool HeaderReplayMemo::FirstFoundNeverReviewed(const QByteArray& path)
{
    std::uint64_t& last = neverReviewed_[path];
    const bool first = last == 0;
    last = pass_;
    return first;
}

void HeaderReplayMemo::EndPass()
{
    const auto dropUnseen = [this](auto& hash, auto passOf) {
        for (auto it = hash.begin(); it != hash.end();)
            it = passOf(*it) != pass_ ? hash.erase(it) : std::next(it);
    };
    const auto passField = [](const auto& kept) { return kept.pass; };
    dropUnseen(entries_, passField);
    dropUnseen(sizes_, passField);
    dropUnseen(attributes_, passField);
    dropUnseen(neverReviewed_, [](std::uint64_t pass) { return pass; });
}
