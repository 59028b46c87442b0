#pragma once
// A header or message file being received: written to a temporary file in
// the account folder and renamed to its final name only when the reply is
// complete and on disk, so a broken download leaves nothing under the final
// name. The temporary names match no "Hdr-*.txt" or "Msg-*.txt" pattern.
//
// A poll writes two files per message, and a sync of each costs more than
// the file: Queue hands a finished file to a batch instead. A batch is made
// durable with one sync of its file system and only then renamed, at the
// latest 250 ms after its first file or at its 100th, and always by
// SyncFolder. Until then the file is read under PathOnDisk.
//
// The rename itself lives in the folder, and outlasts a crash only once the
// folder is synced. That is SyncFolder's, on the caller's schedule: the poll
// syncs before any DELE goes out and at the end of its session. A crash in
// between can then lose only renames of messages that are still on the
// server: their files are left under the temporary names (removed at the
// next session) and the next poll fetches them again.
#include <QByteArray>
#include <QFile>

#include <functional>
#include <memory>

// Prefix and extension of the temporary files.
inline constexpr char kDownloadTempPrefix[] = "Tmp-";
inline constexpr char kDownloadTempExt[] = ".part";

// Whether one syncfs on a file system of this type (statfs f_type) makes
// the data of its files durable.
bool SyncfsCoversFileData(long fileSystemType);

class DownloadFile : public QFile {
public:
    // Creates the temporary file for finalPath (a path of the cache, bytes
    // used exactly). Null and *error on failure.
    static std::unique_ptr<DownloadFile> Create(const QByteArray& finalPath, QByteArray* error);
    // Removes what is left unfinished (the temporary file) unless committed.
    ~DownloadFile() override;

    // One line in text mode: the line and CR LF. A failed write is kept and
    // makes Commit fail.
    bool WriteLine(const QByteArray& line);
    // Flushes, syncs, closes and renames to the final name; the folder
    // waits for SyncFolder. False (and the temporary file removed) when any
    // write, the sync or the rename failed.
    bool Commit(QByteArray* error);
    // Flushes and hands the file to the batch, which syncs and renames it.
    // False (and the temporary file removed) when a write failed; a failed
    // sync or rename is told by SyncFolder.
    bool Queue(QByteArray* error);
    // Closes and removes the temporary file.
    void Discard();

    const QByteArray& FinalPath() const { return finalPath_; }
    const QByteArray& TempPath() const { return tempPath_; }
    bool Failed() const { return failed_; }

    // Removes the temporary files left in a folder by a download that never
    // finished (a crash), once per folder and run: in a run every download
    // ends by Commit, Queue or Discard, so only a crash before it, or a
    // temporary file this run could not remove, leaves anything. A sweep
    // that could not remove everything is tried again. Returns how many
    // were removed.
    static int RemoveLeftovers(const QByteArray& folder);
    // A test's stand-in for a new run.
    static void ForgetSweepsForTest();

    // Where the file of a final path is while its batch waits: the
    // temporary path, else finalPath itself.
    static QByteArray PathOnDisk(const QByteArray& finalPath);
    // Makes the waiting batch durable and renames it (every folder's).
    static void LandBatch();
    // Lands the batch, then syncs the folder (the cache folder of an
    // account, with its trailing slash, as the downloads named it) when
    // downloads were committed into it since its last sync, so that their
    // renames outlast a crash. False when a file queued for this folder
    // could not be made durable or renamed since the last call (it is gone,
    // and its message must stay on the server); a failed sync of the folder
    // itself is not: the files are whole either way.
    static bool SyncFolder(const QByteArray& folder);
    // Tests see each folder sync, and each batch made durable before its
    // renames (null: nobody).
    static void WatchFolderSyncsForTest(std::function<void(const QByteArray& folder)> watcher);
    static void WatchBatchSyncsForTest(std::function<void(int files)> watcher);

private:
    DownloadFile() = default;
    QByteArray finalPath_;
    QByteArray tempPath_;
    int fd_ = -1;
    bool failed_ = false;
    bool done_ = false;
};
