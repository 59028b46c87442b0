#pragma once
// A header or message file being received: written to a temporary file in
// the account folder and renamed to its final name only when the reply is
// complete and on disk, so a broken download leaves nothing under the final
// name. The temporary names match no "Hdr-*.txt" or "Msg-*.txt" pattern.
//
// The rename itself lives in the folder, and outlasts a crash only once the
// folder is synced. Syncing it after every file costs more than the file
// (a poll writes two per message), so a folder is synced by SyncFolder, on
// the caller's schedule: the poll syncs it before any DELE goes out and at
// the end of its session. A crash in between can then lose only renames of
// messages that are still on the server: their files are left under the
// temporary names (removed at the next session) and the next poll fetches
// them again.
#include <QByteArray>
#include <QFile>

#include <functional>
#include <memory>

// Prefix and extension of the temporary files.
inline constexpr char kDownloadTempPrefix[] = "Tmp-";
inline constexpr char kDownloadTempExt[] = ".part";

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
    // Closes and removes the temporary file.
    void Discard();

    const QByteArray& FinalPath() const { return finalPath_; }
    const QByteArray& TempPath() const { return tempPath_; }
    bool Failed() const { return failed_; }

    // Removes the temporary files left in a folder by a download that never
    // finished (a crash). Returns how many were removed.
    static int RemoveLeftovers(const QByteArray& folder);

    // Syncs the folder (the cache folder of an account, with its trailing
    // slash, as the downloads named it) when downloads were committed into
    // it since its last sync, so that their renames outlast a crash. A
    // failed sync is not an error of any download: the files are whole
    // either way.
    static void SyncFolder(const QByteArray& folder);
    // Tests see each folder sync (null: nobody).
    static void WatchFolderSyncsForTest(std::function<void(const QByteArray& folder)> watcher);

private:
    DownloadFile() = default;
    QByteArray finalPath_;
    QByteArray tempPath_;
    bool failed_ = false;
    bool done_ = false;
};
