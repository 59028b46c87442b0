#pragma once
// Shared by the poll files of the main window: the error a chain step raises
// and small look-ups of a poll client's account and rows.
#include "platform/file_attributes.h"
#include "platform/watched_folder_stamps.h"
#include "proxy/download_file.h"
#include "proxy/header_intake.h"
#include "platform/ui/virtual_string_tree.h"
#include "proxy/account_table.h"
#include "proxy/cache_store.h"
#include "proxy/pop3_client.h"
#include "proxy/vt_message_data.h"

#include <QApplication>
#include <QByteArray>
#include <functional>
#include <QCursor>
#include <stdexcept>

// Raised by a step of the request chain or the intake; the chain's handler
// shows and logs it.
class PollError : public std::runtime_error {
public:
    explicit PollError(const QByteArray& message)
        : std::runtime_error(message.toStdString()), Message(message) {}
    QByteArray Message;
};

// The account a poll client works for (its Tag), or null.
inline ClientCustomData* PollAccount(const TCustomPop3Cli* client)
{
    return client ? reinterpret_cast<ClientCustomData*>(client->Tag()) : nullptr;
}

inline QByteArray PollHost(const TCustomPop3Cli* client)
{
    return client->Host().toLocal8Bit();
}

inline QByteArray Num(qint64 n) { return QByteArray::number(n); }

// Status text of a command refused while polls or sessions are at work.
inline constexpr char kNetworkBusyText[] = "Server or client is busy, please wait until current operation ends";

// Logged when files of a session could not be made durable: they are gone
// and their messages stay on the server for the next poll.
inline constexpr char kDownloadsLostText[] =
    "Some downloaded files could not be written to the disk; their messages stay on the server";

// A cache file (header or message) is there.
inline bool CacheFileExists(const QByteArray& path) { return FileAge(path) >= 0; }
// Whether the message of a header file is cached: its message file is there
// (or still waits in a download batch).
// The row, where it names the header file, names the message file too.
inline bool MessageFileCached(const QByteArray& headerPath, WatchedFolderStamps& stamps,
                              const VTMessageData* row = nullptr)
{
    const QByteArray messagePath =
        row && row->HeaderPath == headerPath && IsSiblingCacheFile(row->MessagePath, headerPath, kMessagePrefix)
        ? row->MessagePath
        : SiblingCacheFile(headerPath, kMessagePrefix);
    return messagePath != headerPath && stamps.Exists(DownloadFile::PathOnDisk(messagePath));
}

// The name of a header file without its folder.
inline QByteArray HeaderFileNameOf(const QByteArray& headerPath)
{
    return headerPath.mid(headerPath.lastIndexOf('/') + 1);
}

// The cache files of the message in hand, as its header's intake named
// them: a UIDL that a server gave to another message names them no more.
inline QByteArray PolledHeaderPath(const ClientCustomData* account, const VTMessageData* row)
{
    return row->HeaderPath.isEmpty() ? account->Folder + HeaderFileName(row->Uidl) : row->HeaderPath;
}
inline QByteArray PolledMessagePath(const ClientCustomData* account, const VTMessageData* row)
{
    return row->MessagePath.isEmpty() ? account->Folder + MessageFileName(row->Uidl) : row->MessagePath;
}

// One of the program's own lines into the header file being received (made
// a single line); nothing while no header file is being written.
inline void WriteOwnLine(ClientCustomData* account, const char* name, const QByteArray& value)
{
    if (auto* d = dynamic_cast<DownloadFile*>(account->File.get()))
        d->WriteLine(OwnHeaderLine(name, value));
}

// Drops a header or message file being received: nothing stays under its
// final name.
inline void DiscardDownload(ClientCustomData* account)
{
    if (account->File) {
        if (auto* d = dynamic_cast<DownloadFile*>(account->File.get()))
            d->Discard();
        account->File.reset();
    }
}

// Ends a client's session after a failed request: with a QUIT where one may
// still go out (its completion follows; true), else with an abort. What
// fails on the way is logged.
inline bool QuitOrAbort(TCustomPop3Cli* client, bool quit, const std::function<void(const QByteArray&)>& log)
{
    if (quit) {
        try {
            client->Quit();
            return true;
        } catch (const std::exception& e) {
            log(QByteArray("Error: ") + e.what());
        }
    }
    try {
        client->Abort();
    } catch (const std::exception& e) {
        log(QByteArray("Error: abortion outbound client failed with message ") + e.what());
    }
    return false;
}

// One application cursor at a time: busy while the network works.
inline void SetAppCursor(Qt::CursorShape shape)
{
    if (shape == Qt::ArrowCursor) {
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
        return;
    }
    if (QApplication::overrideCursor())
        QApplication::changeOverrideCursor(QCursor(shape));
    else
        QApplication::setOverrideCursor(QCursor(shape));
}
