#pragma once
// The DELEs a server took in one session. A POP3 server removes those
// messages only once it answers the session's QUIT with +OK (RFC 1939, the
// UPDATE state): until then they are no deletions, and a QUIT answered
// -ERR or a connection cut before the answer leaves every message on the
// server. So their header files get the deleted-on-server mark then, all at
// once, and only from then on may the purge remove them.
#include "proxy/pop3_client.h"

#include <QByteArray>
#include <QList>

class SessionDeletions {
public:
    // The server answered DELE for the message of this header file with +OK.
    void Add(const QByteArray& headerPath) { paths_.append(headerPath); }
    bool IsEmpty() const { return paths_.isEmpty(); }
    // The session's QUIT was answered +OK: every header file gets the mark.
    // The paths, for the rows to follow; the list is empty afterwards.
    QList<QByteArray> Commit();
    // Nothing took effect.
    void Clear() { paths_.clear(); }

private:
    QList<QByteArray> paths_;
};

// Whether a QUIT that completed with this error was answered +OK. (The
// client completes a QUIT answered -ERR without error once the server
// closed: the answer's status tells.)
bool QuitAnsweredOk(const TCustomPop3Cli& client, quint16 error);
