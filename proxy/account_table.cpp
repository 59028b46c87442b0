#include "proxy/account_table.h"

#include "proxy/cache_store.h"
#include "proxy/safe_path.h"

#include <filesystem>
#include <string>
#include <system_error>

AccountTable* AccountList = nullptr;

namespace {

QByteArray sessionKey(const QByteArray& address, const QByteArray& port)
{
    return address + ':' + port;
}

// A login part that cannot name a folder of its own.
bool refusedFolderName(const QByteArray& name)
{
    return name.isEmpty() || name == "." || name == "..";
}

// The address the account gets when the login names none: user@host, the
// host without a leading "mail.", "pop3." or "pop.".
QByteArray defaultEMail(const QByteArray& user, const QByteArray& server)
{
    QByteArray host = server.toLower();
    if (host.startsWith("mail.") || host.startsWith("pop3."))
        host.remove(0, 5);
    else if (host.startsWith("pop."))
        host.remove(0, 4);
    return user + '@' + host;
}

void bindSession(ClientCustomData& rec, const ObjectRef<TPop3Client>& session, const QByteArray& address,
                 const QByteArray& port)
{
    rec.PeerAddress = address;
    rec.LastPeerAddress = address;
    rec.PeerPort = port;
    rec.Session = session;
    rec.NoMailClient = false;
}

bool makeFolder(const QByteArray& folder)
{
    std::error_code ec;
    const std::filesystem::path p(std::string(folder.constData(), static_cast<size_t>(folder.size())));
    std::filesystem::create_directories(p, ec);
    return !ec && std::filesystem::is_directory(p, ec);
}

} // namespace

HRESULT AccountTable::ParseLogin(const QByteArray& login, const AccountSettings& settings, ParsedLogin* parsed)
{
    const char d = settings.delimiter;
    const qsizetype p1 = login.indexOf(d);
    if (p1 < 0)
        return E_FAIL;
    const qsizetype p2 = login.lastIndexOf(d);
    const bool hasEMail = p2 != p1;

    ParsedLogin p;
    p.UserName = login.left(p1);
    p.ServerAsTyped = hasEMail ? login.mid(p1 + 1, p2 - p1 - 1) : login.mid(p1 + 1);

    // Both parts become folder names: names that are no folder of their own
    // are refused like a login without a delimiter.
    if (refusedFolderName(p.UserName) || refusedFolderName(p.ServerAsTyped))
        return E_FAIL;

    const qsizetype colon = p.ServerAsTyped.indexOf(':');
    if (colon >= 0) {
        p.Server = p.ServerAsTyped.left(colon);
        p.Port = p.ServerAsTyped.mid(colon + 1);
    } else {
        p.Server = p.ServerAsTyped;
        p.Port = "110";
    }
    p.EMail = hasEMail ? login.mid(p2 + 1) : defaultEMail(p.UserName, p.Server);

    // Both parts escaped like UIDLs, so neither can hold a separator.
    QByteArray root = settings.cacheRoot;
    if (root.isEmpty())
        return E_FAIL;
    if (!root.endsWith('/'))
        root += '/';
    if (!JoinInsideFolder(root, SafeFileId(p.ServerAsTyped) + '/' + SafeFileId(p.UserName) + '/', &p.Folder))
        return E_FAIL;
    if (parsed)
        *parsed = std::move(p);
    return S_OK;
}

ClientCustomData* AccountTable::FindAccount(const QByteArray& userName, const QByteArray& serverAsTyped) const
{
    for (const Entry& e : entries_) {
        if (e.record->UserName == userName && e.record->ServerAsTyped == serverAsTyped)
            return e.record.get();
    }
    return nullptr;
}

HRESULT AccountTable::LoginAccount(ObjectRef<TPop3Client> session, const QByteArray& peerAddress,
                                   const QByteArray& peerPort, const QByteArray& login,
                                   const AccountSettings& settings)
{
    ParsedLogin p;
    if (ParseLogin(login, settings, &p) != S_OK)
        return E_FAIL;
    if (!makeFolder(p.Folder))
        return E_FAIL;

    for (Entry& e : entries_) {
        ClientCustomData* existing = e.record.get();
        if (existing->UserName != p.UserName || existing->ServerAsTyped != p.ServerAsTyped)
            continue;
        if (existing->Session)
            return E_ACCESSDENIED;
        // Rebind; what was parsed at the first login (password, port,
        // e-mail, folder, error lines) stays.
        bindSession(*existing, session, peerAddress, peerPort);
        e.key = sessionKey(peerAddress, peerPort);
        return S_OK;
    }
    auto rec = std::make_unique<ClientCustomData>();
    rec->UserName = p.UserName;
    rec->ServerAsTyped = p.ServerAsTyped;
    rec->Server = p.Server;
    rec->Port = p.Port;
    rec->EMail = p.EMail;
    rec->Folder = p.Folder;
    bindSession(*rec, session, peerAddress, peerPort);
    entries_.push_back(Entry{sessionKey(peerAddress, peerPort), std::move(rec)});
    return S_OK;
}

HRESULT AccountTable::SetAccountPassword(const QByteArray& peerAddress, const QByteArray& peerPort,
                                         const QByteArray& password, ClientCustomData** record)
{
    const qsizetype i = findKey(sessionKey(peerAddress, peerPort));
    if (i < 0)
        return E_FAIL;
    ClientCustomData* rec = entries_[static_cast<size_t>(i)].record.get();
    rec->Password = password;
    if (record)
        *record = rec;
    return S_OK;
}

HRESULT AccountTable::ReleaseAccount(const QByteArray& peerAddress, const QByteArray& peerPort,
                                     bool destroy)
{
    const qsizetype i = findKey(sessionKey(peerAddress, peerPort));
    if (i < 0)
        return E_FAIL;
    if (destroy) {
        entries_.erase(entries_.begin() + i);
        return S_OK;
    }
    entries_[static_cast<size_t>(i)].record->UnbindSession();
    return S_OK;
}

HRESULT AccountTable::ForgetAccount(ClientCustomData* record)
{
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->record.get() == record) {
            entries_.erase(it);
            return S_OK;
        }
    }
    return E_POINTER;
}

bool AccountTable::Contains(const ClientCustomData* record) const
{
    if (!record)
        return false;
    for (const Entry& e : entries_)
        if (e.record.get() == record)
            return true;
    return false;
}

std::int32_t AccountTable::CurrentAccountIndex() const
{
    return iterator_ < static_cast<qsizetype>(entries_.size()) ? static_cast<std::int32_t>(iterator_) : -1;
}

ClientCustomData* AccountTable::NextAccount()
{
    if (entries_.empty())
        return nullptr;
    // The table may have shrunk during a pass: never index past its end.
    if (iterator_ >= static_cast<qsizetype>(entries_.size())) {
        iterator_ = 0;
        return nullptr;
    }
    return entries_[static_cast<size_t>(iterator_++)].record.get();
}

ClientCustomData* AccountTable::AccountAt(std::int32_t index) const
{
    if (index < 0 || index >= AccountCount())
        return nullptr;
    return entries_[static_cast<size_t>(index)].record.get();
}

QByteArray AccountTable::AccountKeyAt(std::int32_t index) const
{
    if (index < 0 || index >= AccountCount())
        return QByteArray();
    return entries_[static_cast<size_t>(index)].key;
}

void AccountTable::Clear()
{
    entries_.clear();
    iterator_ = 0;
}

qsizetype AccountTable::findKey(const QByteArray& key) const
{
    // A released record keeps its key, so a later session from the same
    // address and port (the port reused) can share it with another record:
    // the record bound under the key is the one meant.
    qsizetype first = -1;
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].key != key)
            continue;
        const ClientCustomData* rec = entries_[i].record.get();
        if (!rec->PeerAddress.isEmpty() && sessionKey(rec->PeerAddress, rec->PeerPort) == key)
            return static_cast<qsizetype>(i);
        if (first < 0)
            first = static_cast<qsizetype>(i);
    }
    return first;
}

void CreateAccountList()
{
    if (!AccountList)
        AccountList = new AccountTable;
}

void DestroyAccountList()
{
    if (AccountList)
        AccountList->Clear();
    delete AccountList;
    AccountList = nullptr;
}

bool AccountInTable(const ClientCustomData* record)
{
    return AccountList && AccountList->Contains(record);
}

bool ConstantTimeEquals(const QByteArray& expected, const QByteArray& given)
{
    // Runs over every byte of the given text whatever matches; a length
    // difference only sets the result.
    const qsizetype n = given.size();
    const qsizetype m = expected.size();
    unsigned diff = (n == m) ? 0u : 1u;
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char e = m > 0 ? static_cast<unsigned char>(expected[i % m]) : 0;
        diff |= e ^ static_cast<unsigned char>(given[i]);
    }
    return diff == 0;
}

bool RecreateAccountFolder(const QByteArray& cacheRoot, const QByteArray& folder)
{
    if (!IsInsideFolder(cacheRoot, folder))
        return false;
    // What is left of the path (the server folder, or the root itself) must
    // not lead out of the cache root before anything is made below it.
    QByteArray existing = WithoutTrailingSlash(folder);
    std::error_code ec;
    while (!std::filesystem::exists(std::string(existing.constData(), size_t(existing.size())), ec)) {
        const qsizetype slash = existing.lastIndexOf('/');
        if (slash <= 0)
            return false;
        existing.truncate(slash);
    }
    if (NormalizePath(existing) != NormalizePath(cacheRoot)
        && CanonicalAccountFolder(cacheRoot, existing).isEmpty())
        return false;
    if (!makeFolder(folder))
        return false;
    return !CanonicalAccountFolder(cacheRoot, folder).isEmpty();
}
