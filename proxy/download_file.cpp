#include "proxy/download_file.h"

#include "platform/clock.h"

#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray() : path.left(slash + 1);
}

QByteArray nameOf(const QByteArray& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

// Folders with renames not yet synced.
QSet<QByteArray>& UnsyncedFolders()
{
    static QSet<QByteArray> folders;
    return folders;
}

std::function<void(const QByteArray&)>& FolderSyncWatcher()
{
    static std::function<void(const QByteArray&)> watcher;
    return watcher;
}

std::function<void(int)>& BatchSyncWatcher()
{
    static std::function<void(int)> watcher;
    return watcher;
}

// A batch lands at its 100th file or 250 ms after its first, whichever
// comes first: few syncs, and a file is not long away from its name.
constexpr std::size_t kBatchFiles = 100;
constexpr int kBatchMs = 250;

struct QueuedFile {
    int fd;
    QByteArray tempPath;
    QByteArray finalPath;
    QByteArray folder;
};

struct Batch {
    std::vector<QueuedFile> files;
    std::uint32_t firstTick = 0;  // when its first file came
    quint64 generation = 0;
};

Batch& WaitingBatch()
{
    static Batch batch;
    return batch;
}

// Folders swept of what a crash left (RemoveLeftovers) in this run.
QSet<QByteArray>& SweptFolders()
{
    static QSet<QByteArray> folders;
    return folders;
}

// Removes a temporary file of this run; one that stays is the next
// session's sweep's.
void RemoveTemporaryFile(const QByteArray& path)
{
    if (::unlink(path.constData()) != 0 && errno != ENOENT)
        SweptFolders().remove(folderOf(path));
}

// Removes every temporary file of the folder; whole tells whether all went.
int Sweep(const QByteArray& folder, bool& whole)
{
    whole = false;
    const QByteArray dirPath = folder.isEmpty() ? QByteArray(".") : folder;
    DIR* dir = ::opendir(dirPath.constData());
    if (!dir)
        return 0;
    whole = true;
    const int dirFd = ::dirfd(dir);
    const size_t prefix = qstrlen(kDownloadTempPrefix);
    const size_t ext = qstrlen(kDownloadTempExt);
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        const size_t len = std::strlen(name);
        if (len <= prefix + ext || std::strncmp(name, kDownloadTempPrefix, prefix) != 0
            || std::strcmp(name + len - ext, kDownloadTempExt) != 0)
            continue;
        struct stat st;
        // Regular files only; a link or folder of that name is not ours.
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (::unlinkat(dirFd, name, 0) == 0)
            ++removed;
        else
            whole = false;
    }
    ::closedir(dir);
    return removed;
}

// Folders where a queued file was lost since their last SyncFolder.
QSet<QByteArray>& FailedFolders()
{
    static QSet<QByteArray> folders;
    return folders;
}

} // namespace

bool SyncfsCoversFileData(long fileSystemType)
{
    // Where syncfs writes back the files' own data: the usual local file
    // systems. A stacked or FUSE file system (an encrypted home) passes
    // syncfs to nothing below it, and each file is synced alone there.
    switch (static_cast<unsigned long>(fileSystemType)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0xF2F52010:  // f2fs
    case 0x01021994:  // tmpfs: nothing to write back
        return true;
    default:
        return false;
    }
}

std::unique_ptr<DownloadFile> DownloadFile::Create(const QByteArray& finalPath, QByteArray* error)
{
    std::unique_ptr<DownloadFile> f(new DownloadFile);
    f->finalPath_ = finalPath;
    // The final name inside keeps the temporary file traceable; the random
    // part keeps two downloads of one folder apart.
    QByteArray pattern = folderOf(finalPath) + kDownloadTempPrefix + nameOf(finalPath) + ".XXXXXX"
        + kDownloadTempExt;
    const int suffix = static_cast<int>(qstrlen(kDownloadTempExt));
    const int fd = ::mkstemps(pattern.data(), suffix);
    if (fd < 0) {
        if (error)
            *error = QByteArray(std::strerror(errno));
        return nullptr;
    }
    f->tempPath_ = pattern;
    f->fd_ = fd;
    // The handle stays ours: a queued file keeps it until its batch is synced.
    if (!f->open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle)) {
        ::close(fd);
        RemoveTemporaryFile(pattern);
        if (error)
            *error = f->errorString().toLocal8Bit();
        f->done_ = true;
        return nullptr;
    }
    return f;
}

DownloadFile::~DownloadFile()
{
    if (!done_)
        Discard();
}

bool DownloadFile::WriteLine(const QByteArray& line)
{
    if (failed_ || !isOpen())
        return false;
    if (write(line) != line.size() || write("\r\n", 2) != 2)
        failed_ = true;
    return !failed_;
}

bool DownloadFile::Commit(QByteArray* error)
{
    if (done_)
        return false;
    int err = 0;
    bool ok = !failed_ && isOpen() && flush();
    if (ok && ::fsync(handle()) != 0) {
        err = errno;
        ok = false;
    }
    const QString why = errorString();
    close();
    ::close(fd_);
    fd_ = -1;
    if (ok && ::rename(tempPath_.constData(), finalPath_.constData()) != 0) {
        err = errno;
        ok = false;
    }
    if (!ok) {
        if (error)
            *error = failed_ || err == 0 ? why.toLocal8Bit() : QByteArray(std::strerror(err));
        RemoveTemporaryFile(tempPath_);
    } else {
        UnsyncedFolders().insert(folderOf(finalPath_));
    }
    done_ = true;
    return ok;
}

bool DownloadFile::Queue(QByteArray* error)
{
    if (done_)
        return false;
    const bool ok = !failed_ && isOpen() && flush();
    const QString why = errorString();
    close();
    done_ = true;
    if (!ok) {
        if (error)
            *error = why.toLocal8Bit();
        ::close(fd_);
        fd_ = -1;
        RemoveTemporaryFile(tempPath_);
        return false;
    }
    Batch& batch = WaitingBatch();
    if (batch.files.empty()) {
        batch.firstTick = GetTickCount();
        // A pass that stops for a while does not keep its files away.
        if (QCoreApplication::instance()) {
            const quint64 generation = batch.generation;
            QTimer::singleShot(kBatchMs, [generation] {
                if (WaitingBatch().generation == generation)
                    LandBatch();
            });
        }
    }
    batch.files.push_back({fd_, tempPath_, finalPath_, folderOf(finalPath_)});
    fd_ = -1;
    if (batch.files.size() >= kBatchFiles || Clock::TickDiff(GetTickCount(), batch.firstTick) >= kBatchMs)
        LandBatch();
    return true;
}

QByteArray DownloadFile::PathOnDisk(const QByteArray& finalPath)
{
    const std::vector<QueuedFile>& files = WaitingBatch().files;
    for (auto it = files.rbegin(); it != files.rend(); ++it)
        if (it->finalPath == finalPath)
            return it->tempPath;
    return finalPath;
}

void DownloadFile::LandBatch()
{
    Batch& batch = WaitingBatch();
    if (batch.files.empty())
        return;
    std::vector<QueuedFile> files;
    files.swap(batch.files);
    ++batch.generation;
    // One sync of the file system per folder makes the whole batch durable.
    // The first file's handle is the oldest: its sync reports any write of
    // the batch that failed. Where it fails, or cannot cover the files'
    // data, each file is synced alone.
    QHash<QByteArray, bool> folderSynced;
    for (const QueuedFile& f : files) {
        if (folderSynced.contains(f.folder))
            continue;
        struct statfs fs;
        folderSynced.insert(f.folder, ::fstatfs(f.fd, &fs) == 0 && SyncfsCoversFileData(fs.f_type)
                                          && ::syncfs(f.fd) == 0);
    }
    std::vector<char> durable(files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        durable[i] = folderSynced.value(files[i].folder) || ::fdatasync(files[i].fd) == 0;
    if (BatchSyncWatcher())
        BatchSyncWatcher()(static_cast<int>(files.size()));
    // Only a durable file gets its final name.
    for (std::size_t i = 0; i < files.size(); ++i) {
        const QueuedFile& f = files[i];
        ::close(f.fd);
        if (durable[i] && ::rename(f.tempPath.constData(), f.finalPath.constData()) == 0) {
            UnsyncedFolders().insert(f.folder);
        } else {
            RemoveTemporaryFile(f.tempPath);
            FailedFolders().insert(f.folder);
        }
    }
}

void DownloadFile::Discard()
{
    if (done_)
        return;
    close();
    ::close(fd_);
    fd_ = -1;
    RemoveTemporaryFile(tempPath_);
    done_ = true;
}

bool DownloadFile::SyncFolder(const QByteArray& folder)
{
    LandBatch();
    const bool whole = !FailedFolders().remove(folder);
    if (!UnsyncedFolders().remove(folder))
        return whole;
    if (FolderSyncWatcher())
        FolderSyncWatcher()(folder);
    const QByteArray path = folder.isEmpty() ? QByteArray(".") : folder;
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return whole;
    ::fsync(fd);
    ::close(fd);
    return whole;
}

void DownloadFile::WatchFolderSyncsForTest(std::function<void(const QByteArray& folder)> watcher)
{
    FolderSyncWatcher() = std::move(watcher);
}

void DownloadFile::WatchBatchSyncsForTest(std::function<void(int files)> watcher)
{
    BatchSyncWatcher() = std::move(watcher);
}

int DownloadFile::RemoveLeftovers(const QByteArray& folder)
{
    if (SweptFolders().contains(folder))
        return 0;
    bool whole = false;
    const int removed = Sweep(folder, whole);
    if (whole)
        SweptFolders().insert(folder);
    return removed;
}

void DownloadFile::ForgetSweepsForTest()
{
    SweptFolders().clear();
}
