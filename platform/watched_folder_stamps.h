#pragma once
// The stamps of the files of a few folders, kept between looks while the
// kernel reports no change to their names. A pass over a cached mailbox
// looks at two files per message; asking the kernel for each of them was a
// fifth of the pass. The change queue is read before every look, and the
// kernel queues a change before the call that made it returns: a look
// never misses a change made before it, by this process or another.
//
// Only folders of a local file system are watched (a network file system
// does not report the changes of its other clients), only their own files
// (not a symbolic link's target), and a folder only while the folder that
// the path names is the one that was watched. Anything else is stat'ed.
// Not reported, so not seen: a write through a hard link from another
// folder (the cache's files have none), and a new link's change time.
#include "platform/file_stamp.h"
#include "platform/ordered_name_table.h"

#include <QByteArray>
#include <QHash>
#include <QList>

#include <cstdint>
#include <optional>

class WatchedFolderStamps {
public:
    WatchedFolderStamps();
    ~WatchedFolderStamps();
    WatchedFolderStamps(const WatchedFolderStamps&) = delete;
    WatchedFolderStamps& operator=(const WatchedFolderStamps&) = delete;

    // Watches a folder (its path ending in '/') from now on, or checks that
    // the one watched under this path is still the one the path names.
    // False when its files are stat'ed at every look instead.
    bool Watch(const QByteArray& folder);

    // The stamp of a file, as StampHeaderFile gives it.
    std::optional<HeaderFileStamp> Stamp(const QByteArray& path);
    bool Exists(const QByteArray& path) { return Stamp(path).has_value(); }

    // First looks at files of one folder (their names within it), as the
    // looks of a walk over a folder not yet looked at (the first after a
    // start) would take them: several at a time, and on any thread, while
    // this one goes on (it reads nothing kept). By name; nullopt: not there.
    // A name that is no file of the folder, a link and a file that cannot
    // be read are left out (a look stats them).
    using FolderLooks = OrderedNameTable<std::optional<HeaderFileStamp>>;
    static FolderLooks LookAt(const QByteArray& folder, const QList<QByteArray>& names);
    // Keeps what LookAt found in a watched folder, when no change to the
    // folder was reported since `changes` (its change number taken before
    // LookAt began); otherwise nothing.
    void Keep(const QByteArray& folder, std::uint64_t changes, FolderLooks looks);

    // A number that stays the same while no change to the folder or its
    // files is reported (and the folder stays watched); nullopt for a
    // folder not watched, or one whose links were looked at.
    std::optional<std::uint64_t> Changes(const QByteArray& folder);

    // What one change report does to the kept stamps (the kernel's mask,
    // the watch it names and the file's name within the folder).
    void Apply(std::uint32_t mask, int watch, const QByteArray& name);

    // Stamps kept now (for the tests).
    qsizetype Kept() const;

private:
    struct Folder {
        int watch = -1;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::uint64_t changes = 0;  // never reused
        bool linked = false;        // a link was looked at: its target is not watched
        FolderLooks stamps;         // of its own files, by name
    };
    // The watched folder whose own file the path names, or null (a look
    // then stats the path as it stands); *name: the file's name in it.
    Folder* FolderOfLook(const QByteArray& path, QByteArrayView* name);
    void ReadChanges();
    void Restart();
    void ForgetAll();
    void Unwatch(const QByteArray& folder);

    int fd_ = -1;
    unsigned forks_ = 0;  // forks of the process when the queue was opened
    QHash<QByteArray, Folder> folders_;   // by path, ending in '/'
    QByteArray lastFolder_;                // the folder of the last look
    Folder* lastFound_ = nullptr;          // its entry, while folders_ keeps its shape
    QHash<int, QByteArray> byWatch_;
};
