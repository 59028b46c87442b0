#include "proxy/download_file.h"

#include <QSet>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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

} // namespace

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
    if (!f->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        ::unlink(pattern.constData());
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
    if (ok && ::rename(tempPath_.constData(), finalPath_.constData()) != 0) {
        err = errno;
        ok = false;
    }
    if (!ok) {
        if (error)
            *error = failed_ || err == 0 ? why.toLocal8Bit() : QByteArray(std::strerror(err));
        ::unlink(tempPath_.constData());
    } else {
        UnsyncedFolders().insert(folderOf(finalPath_));
    }
    done_ = true;
    return ok;
}

void DownloadFile::Discard()
{
    if (done_)
        return;
    close();
    ::unlink(tempPath_.constData());
    done_ = true;
}

void DownloadFile::SyncFolder(const QByteArray& folder)
{
    if (!UnsyncedFolders().remove(folder))
        return;
    if (FolderSyncWatcher())
        FolderSyncWatcher()(folder);
    const QByteArray path = folder.isEmpty() ? QByteArray(".") : folder;
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

void DownloadFile::WatchFolderSyncsForTest(std::function<void(const QByteArray& folder)> watcher)
{
    FolderSyncWatcher() = std::move(watcher);
}

int DownloadFile::RemoveLeftovers(const QByteArray& folder)
{
    const QByteArray dirPath = folder.isEmpty() ? QByteArray(".") : folder;
    DIR* dir = ::opendir(dirPath.constData());
    if (!dir)
        return 0;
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
    }
    ::closedir(dir);
    return removed;
}
