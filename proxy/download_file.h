#pragma once
// A header or message file being received: written to a temporary file in
// the account folder and renamed to its final name only when the reply is
// complete and on disk, so a broken download leaves nothing under the final
// name. The temporary names match no "Hdr-*.txt" or "Msg-*.txt" pattern.
#include <QByteArray>
#include <QFile>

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
    // Flushes, syncs, closes and renames to the final name, then syncs the
    // folder so that the rename outlasts a crash. False (and the temporary
    // file removed) when any write, the sync or the rename failed; a failed
    // folder sync does not fail the download.
    bool Commit(QByteArray* error);
    // Closes and removes the temporary file.
    void Discard();

    const QByteArray& FinalPath() const { return finalPath_; }
    const QByteArray& TempPath() const { return tempPath_; }
    bool Failed() const { return failed_; }

    // Removes the temporary files left in a folder by a download that never
    // finished (a crash). Returns how many were removed.
    static int RemoveLeftovers(const QByteArray& folder);

private:
    DownloadFile() = default;
    QByteArray finalPath_;
    QByteArray tempPath_;
    bool failed_ = false;
    bool done_ = false;
};
