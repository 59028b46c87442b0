/*
 * Applies a session's DELEs only after its QUIT got +OK, marking each header file deleted on the
 * server, and judges a QUIT's answer.
 */
#include "proxy/session_deletions.h"

#include "platform/file_attributes.h"
#include "proxy/cache_store.h"

QList<QByteArray> SessionDeletions::Commit()
{
    for (const QByteArray& path : paths_)
        FileSetAttr(path, MessageStateToAttr(FileGetAttr(path), DeletedOnServer));
    return std::exchange(paths_, {});
}

bool QuitAnsweredOk(const TCustomPop3Cli& client, quint16 error)
{
    return error == 0 && client.StatusCode() == 0;
}
