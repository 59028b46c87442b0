#pragma once
// Helpers shared by the local POP3 server's handler files of the main window
// (switch, login and mailbox commands, mailbox lock). Not for other units.
#include "proxy/client_custom_data.h"
#include "proxy/mailbox_listing.h"

#include <QByteArray>

class TPop3Client;
class TPOP3ServerFilterForm;

namespace localserver {

// The account record the session carries in its Tag, once that record is
// still in the account table; null otherwise (before PASS, or when the
// account was forgotten meanwhile).
ClientCustomData* TaggedAccount(const TPop3Client* client);

// The account record the session is bound to (from its granted PASS on),
// found by the session itself rather than by its address key: a key left
// behind by an earlier session of the same address and port must not lead
// to another mailbox.
ClientCustomData* BoundAccount(const TPop3Client* client);

// The peer address and port of a session as they were at its connect (the
// socket forgets them once the connection has ended).
QByteArray PeerAddress(const TPop3Client* client);
QByteArray PeerPort(const TPop3Client* client);
void RememberPeer(TPop3Client* client);

// Whether a mail client at that peer address may log in: 127.0.0.1 and the
// workgroup address always, any other only with remote clients allowed.
bool PeerMayLogIn(const TPOP3ServerFilterForm* form, const QByteArray& peer);

// "«user»" for a session with an account, "« n/a »" without, with the
// guillemets in the locale's charset.
QByteArray TraceLabel(const ClientCustomData* account);

// A wait of a session in progress (the mailbox lock's), counted in
// MailboxLockDepth and counted down on every way out.
struct LockDepth {
    LockDepth() { ++MailboxLockDepth; }
    ~LockDepth() { --MailboxLockDepth; }
    LockDepth(const LockDepth&) = delete;
    LockDepth& operator=(const LockDepth&) = delete;
};

// The toggle state of the Scroll Lock key as the keyboard shows it, for the
// debug switch that simulates a busy mailbox; false when it cannot be read.
bool ScrollLockToggled();

} // namespace localserver
