#pragma once
// Mail client integration without the dialog: the description files
// ("*.int" in the plug-in folder) that say where a mail client keeps its
// POP3 accounts in the registry, the accounts they find, and the rewriting
// of those accounts to log in through the local POP3 server and back.
//
// Hooking keeps the account's own server, user and port in values of ours
// beside the marker, and unhooking puts exactly those back. All the changes
// of one run land in the store together or not at all.
#include "platform/hresult.h"
#include "platform/registry_store.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

// The marker of an intercepted account, and our copies of what it held.
inline const QByteArray kHookMarkerValue = "QZ Hook Enabled";
inline const QByteArray kOriginalServerValue = "QZ Original Server";
inline const QByteArray kOriginalUserValue = "QZ Original User";
inline const QByteArray kOriginalPortValue = "QZ Original Port";

struct MailClientDescription {
    QString Path;
    QByteArray MailClient;
    QByteArray AccountName;
    QByteArray BaseKey;
    QByteArray ServerKey;
    QByteArray UserKey;
    QByteArray EMailKey;
    QByteArray PortKey;
    QByteArray PortKeyType;
    QByteArray SkipKey;
    QByteArray SkipKeyType;
};

// One account as the dialog lists it; the texts are its columns.
struct MailClientAccount {
    QByteArray MailClient;
    QByteArray AccountName;
    QByteArray EMail;
    QByteArray Server;
    QByteArray Port;
    QByteArray Requisites;
    bool Intercepted = false;
    QByteArray RegistryFolder;
};

// The non-empty regular "*.int" files of the folder, sorted by name.
QStringList IntegrationFiles(const QString& folder);
// Reads one description: E_FAIL without Version, S_FALSE for a newer
// version (both leave *out alone), S_OK otherwise.
HRESULT LoadIntegrationFile(const QString& path, MailClientDescription* out);
// The POP3 accounts the description finds under root; none when its base
// key cannot be opened.
QList<MailClientAccount> ListMailClientAccounts(const RegistryStore& store, RegistryRoot root,
                                                const MailClientDescription& description);

// What the user asked of one listed account.
struct MailClientChoice {
    const MailClientDescription* Description = nullptr;  // null: skipped
    MailClientAccount Account;
    bool Ticked = false;
};

struct MailClientIntegrationResult {
    int Hooked = 0;
    int Unhooked = 0;
    // Accounts left alone on purpose, one line each, for the user.
    QStringList Refused;
    // Empty when every change landed; otherwise why none did.
    QString Error;
};

// Hooks ticked accounts that are not intercepted, unhooks unticked ones that
// are, and leaves the rest. The login of a hooked account is its user,
// delimiter, server ":" port, delimiter, e-mail; localPort is the local
// POP3 server's port. Everything is saved once at the end; on any failure
// nothing is saved and the store on disk is as it was.
MailClientIntegrationResult ApplyMailClientIntegration(RegistryStore& store,
                                                       const std::vector<MailClientChoice>& choices,
                                                       char delimiter, int localPort);
