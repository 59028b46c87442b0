#include "platform/watched_folder_stamps.h"

#include "platform/fork_generation.h"

#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

constexpr std::uint32_t kWatchedChanges = IN_ATTRIB | IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO
    | IN_DELETE_SELF | IN_MOVE_SELF;

// File systems whose every change goes through this machine's kernel.
bool ReportsEveryChange(const QByteArray& folder)
{
    struct statfs fs;
    if (::statfs(folder.constData(), &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

// Change numbers are never reused in the process, by any watch: a number
// taken from one watch never matches another's.
std::uint64_t NextChangeNumber()
{
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

} // namespace

WatchedFolderStamps::WatchedFolderStamps()
    : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), forks_(ForkGeneration())
{
}

void WatchedFolderStamps::Restart()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    forks_ = ForkGeneration();
    ForgetAll();
}

void WatchedFolderStamps::ForgetAll()
{
    lastFound_ = nullptr;
    folders_.clear();
    byWatch_.clear();
}

WatchedFolderStamps::~WatchedFolderStamps()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool WatchedFolderStamps::Watch(const QByteArray& folder)
{
    if (fd_ < 0 || !folder.endsWith('/') || folder.contains('\0'))
        return false;
    ReadChanges();
    struct stat before;
    if (::stat(folder.constData(), &before) != 0 || !S_ISDIR(before.st_mode) || !ReportsEveryChange(folder)) {
        Unwatch(folder);
        return false;
    }
    if (const auto it = folders_.constFind(folder); it != folders_.cend()) {
        if (it->device == before.st_dev && it->inode == before.st_ino)
            return true;
        Unwatch(folder);  // another folder under the same path now
    }
    const int watch = ::inotify_add_watch(fd_, folder.constData(), kWatchedChanges | IN_ONLYDIR);
    if (watch < 0)
        return false;
    // One folder under two paths has one watch: only the first path keeps it.
    if (byWatch_.contains(watch))
        return false;
    struct stat after;
    if (::stat(folder.constData(), &after) != 0 || after.st_dev != before.st_dev || after.st_ino != before.st_ino) {
        ::inotify_rm_watch(fd_, watch);
        return false;
    }
    lastFound_ = nullptr;  // the table may move its entries
    folders_.insert(folder, Folder{watch, static_cast<std::uint64_t>(before.st_dev),
                                   static_cast<std::uint64_t>(before.st_ino), NextChangeNumber(), false, {}});
    byWatch_.insert(watch, folder);
    return true;
}

namespace {

// The name of a file within its folder (no slash in it), or empty.
QByteArrayView NameInFolder(QByteArrayView name)
{
    if (name.isEmpty() || name == "." || name == ".." || name.contains('/') || name.contains('\0'))
        return {};
    return name;
}

} // namespace

WatchedFolderStamps::Folder* WatchedFolderStamps::FolderOfLook(const QByteArray& path, QByteArrayView* name)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return nullptr;
    *name = NameInFolder(QByteArrayView(path).sliced(slash + 1));
    if (name->isEmpty() || path.contains('\0'))
        return nullptr;
    // The looks of a walk are in one folder: its path is not made again,
    // nor looked up.
    if (QByteArrayView(path).first(slash + 1) != QByteArrayView(lastFolder_)) {
        lastFolder_ = path.left(slash + 1);
        lastFound_ = nullptr;
    }
    if (!lastFound_) {
        const auto folder = folders_.find(lastFolder_);
        lastFound_ = folder == folders_.end() ? nullptr : &*folder;
    }
    return lastFound_;
}

std::optional<HeaderFileStamp> WatchedFolderStamps::Stamp(const QByteArray& path)
{
    if (folders_.isEmpty())
        return StampHeaderFile(path);
    ReadChanges();
    QByteArrayView name;
    Folder* folder = FolderOfLook(path, &name);
    if (!folder)
        return StampHeaderFile(path);
    if (const std::optional<HeaderFileStamp>* kept = folder->stamps.Find(name))
        return *kept;
    struct stat st;
    if (::lstat(path.constData(), &st) != 0) {
        if (errno != ENOENT)
            return std::nullopt;
        folder->stamps.Insert(name, std::nullopt);  // its creation is reported
        return std::nullopt;
    }
    // A link's target may change in a folder nobody watches.
    if (S_ISLNK(st.st_mode)) {
        folder->linked = true;
        return StampHeaderFile(path);
    }
    const HeaderFileStamp stamp = StampOfStat(st);
    folder->stamps.Insert(name, stamp);
    return stamp;
}

WatchedFolderStamps::FolderLooks WatchedFolderStamps::LookAt(const QByteArray& folder, const QList<QByteArray>& names)
{
    struct Look {
        QByteArray name;
        int error = 0;
        struct stat st {};
    };
    if (!folder.endsWith('/') || folder.contains('\0'))
        return {};
    std::vector<Look> looks;
    looks.reserve(static_cast<std::size_t>(names.size()));
    for (const QByteArray& name : names)
        if (!NameInFolder(name).isEmpty())
            looks.push_back(Look{name, 0, {}});
    if (looks.empty())
        return {};
    // Names looked up from the folder, not from the root: a long path's
    // every step would be looked up again for each file. Opened for this
    // look only: a folder removed while it is open reports its end when it
    // is closed, which is before its looks can be kept.
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return {};
    // Closed on every way out: a failed allocation below throws.
    const auto closeDir = qScopeGuard([dir] { ::close(dir); });
    // Each stat waits on the kernel's look-up of the name: a few threads
    // at once take a large folder in a fraction of the time. Nothing but
    // the stats runs on them.
    const auto statFrom = [&looks, dir](std::size_t first, std::size_t step) {
        for (std::size_t i = first; i < looks.size(); i += step) {
            Look& l = looks[i];
            l.error = ::fstatat(dir, l.name.constData(), &l.st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
        }
    };
    constexpr std::size_t kLooksPerThread = 1024;
    const std::size_t wanted = std::min<std::size_t>({4, std::max(1u, std::thread::hardware_concurrency()),
                                                      looks.size() / kLooksPerThread + 1});
    std::vector<std::thread> helpers;
    helpers.reserve(wanted);
    try {
        for (std::size_t t = 1; t < wanted; ++t)
            helpers.emplace_back(statFrom, t, wanted);
    } catch (...) {
        // No thread to be had (or no memory for one): those started go on.
    }
    const bool all = helpers.size() + 1 == wanted;
    if (all)
        statFrom(0, wanted);
    for (std::thread& t : helpers)
        t.join();
    if (!all)
        statFrom(0, 1);  // a thread could not be had: this one takes them all
    // As a look keeps them: not a link, whose target may change in a
    // folder nobody watches.
    FolderLooks found;
    found.Reserve(static_cast<qsizetype>(looks.size()));
    for (const Look& l : looks) {
        if (l.error == ENOENT)
            found.Insert(l.name, std::nullopt);
        else if (l.error == 0 && !S_ISLNK(l.st.st_mode))
            found.Insert(l.name, StampOfStat(l.st));
    }
    return found;
}

void WatchedFolderStamps::Keep(const QByteArray& folder, std::uint64_t changes, FolderLooks looks)
{
    ReadChanges();
    const auto f = folders_.find(folder);
    if (f == folders_.end() || f->linked || f->changes != changes)
        return;
    if (f->stamps.isEmpty()) {
        f->stamps = std::move(looks);
        return;
    }
    // No report since: what the folder's own looks kept meanwhile is as
    // good, and stays.
    looks.ForEach([&f](QByteArrayView name, const std::optional<HeaderFileStamp>& stamp) {
        if (!f->stamps.Contains(name))
            f->stamps.Insert(name, stamp);
    });
}

qsizetype WatchedFolderStamps::Kept() const
{
    qsizetype kept = 0;
    for (const Folder& f : folders_)
        kept += f.stamps.size();
    return kept;
}

std::optional<std::uint64_t> WatchedFolderStamps::Changes(const QByteArray& folder)
{
    ReadChanges();
    const auto it = folders_.constFind(folder);
    return it == folders_.cend() || it->linked ? std::nullopt : std::optional<std::uint64_t>(it->changes);
}

void WatchedFolderStamps::ReadChanges()
{
    // A forked child shares its parent's change queue: what one of them
    // reads, the other never sees. Each side starts anew from the fork.
    if (forks_ != ForkGeneration())
        Restart();
    if (fd_ < 0)
        return;
    alignas(struct inotify_event) char buf[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        if (n <= 0) {
            // The reports cannot be read: nothing kept can be trusted.
            ::close(fd_);
            fd_ = -1;
            ForgetAll();
            return;
        }
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= n;) {
            const auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
            const QByteArray name(e->name, static_cast<qsizetype>(::strnlen(e->name, e->len)));
            Apply(e->mask, e->wd, name);
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
        }
    }
}

void WatchedFolderStamps::Apply(std::uint32_t mask, int watch, const QByteArray& name)
{
    if (mask & IN_Q_OVERFLOW) {
        // Reports were lost, a watch's end among them perhaps: every folder
        // is watched anew at its next session.
        for (const Folder& f : folders_)
            ::inotify_rm_watch(fd_, f.watch);
        ForgetAll();
        return;
    }
    const auto it = byWatch_.constFind(watch);
    if (it == byWatch_.cend())
        return;
    const QByteArray folder = *it;
    const auto f = folders_.find(folder);
    if (f == folders_.end())
        return;
    f->changes = NextChangeNumber();
    if (mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        Unwatch(folder);
        return;
    }
    // A change to the folder itself may change what its files' looks give.
    if (name.isEmpty())
        f->stamps.clear();
    else
        f->stamps.Remove(name);
}

void WatchedFolderStamps::Unwatch(const QByteArray& folder)
{
    const auto it = folders_.constFind(folder);
    if (it == folders_.cend())
        return;
    byWatch_.remove(it->watch);
    ::inotify_rm_watch(fd_, it->watch);
    lastFound_ = nullptr;
    folders_.erase(it);  // its stamps with it
}
