#pragma once
// The account table: every account record, in order of creation, keyed by
// the address and port ("address:port") of the mail-client session that last
// logged in to it. The table owns the records. GUI thread only.
#include "platform/hresult.h"
#include "proxy/client_custom_data.h"

#include <QByteArray>
#include <QList>
#include <cstdint>
#include <memory>
#include <vector>

// What a login needs from the settings.
struct AccountSettings {
    QByteArray cacheRoot;   // FMsgPath: cache root, normally with a trailing "/"
    char delimiter = '#';   // AccountDelimiter
};

// A combined login taken apart as the account it names would hold it.
struct ParsedLogin {
    QByteArray UserName;
    QByteArray ServerAsTyped;
    QByteArray Server;
    QByteArray Port;
    QByteArray EMail;
    QByteArray Folder;  // the account folder inside the cache root, with a trailing "/"
};

class AccountTable {
public:
    // Takes a combined login apart without creating anything. S_OK; E_FAIL
    // when it holds no delimiter, when the user or server part is empty,
    // "." or "..", or the account folder would not lie inside the cache root.
    static HRESULT ParseLogin(const QByteArray& login, const AccountSettings& settings, ParsedLogin* parsed);

    // The account of a user and server as typed (compared exactly), or null.
    ClientCustomData* FindAccount(const QByteArray& userName, const QByteArray& serverAsTyped) const;

    AccountTable() = default;
    AccountTable(const AccountTable&) = delete;
    AccountTable& operator=(const AccountTable&) = delete;

    // Parses a combined login (user, delimiter, server[:port], optionally a
    // second delimiter and an e-mail address), finds or creates the account
    // and binds the session to it. S_OK; E_FAIL when the login holds no
    // delimiter, when the user or server part is empty, "." or "..", or the
    // account folder cannot be made inside the cache root; E_ACCESSDENIED when
    // another session is bound to the account. Nothing changes on failure.
    HRESULT LoginAccount(ObjectRef<TPop3Client> session, const QByteArray& peerAddress,
                         const QByteArray& peerPort, const QByteArray& login,
                         const AccountSettings& settings);

    // Stores the password of a PASS in the record bound to the session and
    // hands the record out. S_OK, or E_FAIL (out untouched) for an unknown key.
    HRESULT SetAccountPassword(const QByteArray& peerAddress, const QByteArray& peerPort,
                               const QByteArray& password, ClientCustomData** record);

    // Unbinds the session of that key (destroy false; the key stays), or
    // destroys the record and its entry (destroy true). S_OK, or E_FAIL for
    // an unknown key.
    HRESULT ReleaseAccount(const QByteArray& peerAddress, const QByteArray& peerPort, bool destroy);

    // Removes and destroys a record. S_OK, or E_POINTER when it is not in
    // the table.
    HRESULT ForgetAccount(ClientCustomData* record);

    // Iteration of the poll timer: one record per call, null at the end of a
    // pass (the next call starts again with the first).
    void ResetAccountIterator() { iterator_ = 0; }
    std::int32_t CurrentAccountIndex() const;
    ClientCustomData* NextAccount();

    std::int32_t AccountCount() const { return static_cast<std::int32_t>(entries_.size()); }
    // Whether the record is one of the table's (a pointer kept elsewhere may
    // name a record that was forgotten meanwhile).
    bool Contains(const ClientCustomData* record) const;
    ClientCustomData* AccountAt(std::int32_t index) const;
    // The session key of an entry ("address:port"), empty when out of range.
    QByteArray AccountKeyAt(std::int32_t index) const;

    // Destroys every record.
    void Clear();

private:
    struct Entry {
        QByteArray key;
        std::unique_ptr<ClientCustomData> record;
    };
    qsizetype findKey(const QByteArray& key) const;

    std::vector<Entry> entries_;
    qsizetype iterator_ = 0;
};

// The one table of the program: created at start before the main window,
// destroyed at the end after it (and after the text library is unloaded).
extern AccountTable* AccountList;
void CreateAccountList();
void DestroyAccountList();
// Whether the record is in the one table (false without a table).
bool AccountInTable(const ClientCustomData* record);

// Makes an account's folder (with a trailing "/") again when it is gone, as
// a removal from the cache leaves it: only a folder that lies strictly inside
// the cache root, before and (symbolic links resolved) after it is made.
// True when the folder is there.
bool RecreateAccountFolder(const QByteArray& cacheRoot, const QByteArray& folder);

// Compares a given password with a kept one in time that does not depend on
// where they differ.
bool ConstantTimeEquals(const QByteArray& expected, const QByteArray& given);
