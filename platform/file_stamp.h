#pragma once
// A file's identity and times as stat() sees them: equal stamps mean the
// file was neither replaced nor written nor had its attributes changed.
#include <QByteArray>

#include <cstdint>
#include <optional>

struct HeaderFileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    bool operator==(const HeaderFileStamp&) const = default;
    // Whole seconds of the modification time, as FileAge gives them.
    std::int64_t modifiedSeconds() const
    {
        return modifiedNs / 1000000000 - (modifiedNs % 1000000000 < 0 ? 1 : 0);
    }
};

// nullopt when the file is not there (or the path cannot name a file).
std::optional<HeaderFileStamp> StampHeaderFile(const QByteArray& path);

struct stat;
HeaderFileStamp StampOfStat(const struct stat& st);
