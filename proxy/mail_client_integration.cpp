/*
 * Finds the POP3 accounts that "*.int" description files point to in a registry store, and
 * rewrites chosen accounts to log in through the local server or back. ListMailClientAccounts
 * walks the subkeys of a description's base key and reads values through readValue, which treats
 * over-long values as absent. ApplyMailClientIntegration keeps a copy of the store, reads every
 * original from that copy, and sends all writes through one Changes object. Changes writes nothing
 * more once one write has failed. The store is saved once at the end, and on any error the copy is
 * assigned back.
 */
#include "proxy/mail_client_integration.h"

#include "platform/ini_file.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Values are read as through a buffer of this size; a longer one counts as
// absent.
constexpr int kValueBufferBytes = 128;

std::optional<RegistryValue> readValue(const RegistryStore& store, RegistryRoot root, const QByteArray& key,
                                       const QByteArray& name)
{
    auto value = store.ReadValue(root, key, name);
    // A value of 129 or more bytes reads as absent, so an account whose server value is that long
    // is not listed at all.
    if (value && value->data.size() > kValueBufferBytes)
        return std::nullopt;
    return value;
}

bool isNumberType(const QByteArray& type)
{
    return type == "dword" || type == "binary";
}

// With no mark the account is kept. A number type skips on any nonzero value, and a string skips
// unless it is empty or starts with '0', so "0" and "" keep the account and "1" skips it. Any
// other type never skips.
bool skipped(const std::optional<RegistryValue>& mark, const QByteArray& type)
{
    if (!mark)
        return false;
    if (isNumberType(type))
        return mark->Number() != 0;
    if (type == "string") {
        const QByteArray text = mark->Text();
        return !text.isEmpty() && !text.startsWith('0');
    }
    return false;
}

QByteArray accountKey(const MailClientDescription& d, const QByteArray& folder)
{
    return d.BaseKey + '\\' + folder;
}

// The changes of one run, each checked; the first failure is kept.
class Changes {
public:
    // Every method checks error_ first, so after the first failure the rest of the run's writes
    // are not attempted and error() names that first failure.
    explicit Changes(RegistryStore& store) : store_(store) {}

    void set(const QByteArray& key, const QByteArray& name, const RegistryValue& value)
    {
        if (error_.isEmpty() && !store_.SetValue(HKEY_CURRENT_USER, key, name, value))
            error_ = QStringLiteral("the value \"%1\" of %2 could not be written")
                         .arg(QString::fromLocal8Bit(name), QString::fromLocal8Bit(key));
    }
    // A value that is not there is already as wanted.
    void remove(const QByteArray& key, const QByteArray& name)
    {
        if (error_.isEmpty() && readValue(store_, HKEY_CURRENT_USER, key, name).has_value()
            && !store_.DeleteValue(HKEY_CURRENT_USER, key, name))
            error_ = QStringLiteral("the value \"%1\" of %2 could not be deleted")
                         .arg(QString::fromLocal8Bit(name), QString::fromLocal8Bit(key));
    }
    // Puts a copy back, or removes the value when there was none.
    void restore(const QByteArray& key, const QByteArray& name, const std::optional<RegistryValue>& value)
    {
        if (value)
            set(key, name, *value);
        else
            remove(key, name);
    }
    void requireKey(const QByteArray& key)
    {
        if (error_.isEmpty() && !store_.KeyExists(HKEY_CURRENT_USER, key))
            error_ = QStringLiteral("the account %1 is no longer there").arg(QString::fromLocal8Bit(key));
    }
    const QString& error() const { return error_; }

private:
    RegistryStore& store_;
    QString error_;
};

void hook(Changes& changes, const RegistryStore& store, const MailClientDescription& d, const MailClientAccount& a,
          char delimiter, int localPort)
{
    const QByteArray key = accountKey(d, a.RegistryFolder);
    changes.requireKey(key);
    // With user "bob", delimiter '#', server "pop", port "995" and no e-mail ("-"), the login is
    // "bob#pop:995#-", which unhook can split again.
    const QByteArray login = a.Requisites + delimiter + a.Server + ':' + a.Port + delimiter + a.EMail;
    // Ours first: the originals beside the marker, so that an account is
    // never marked without what unhooking needs.
    changes.restore(key, kOriginalServerValue, store.ReadValue(HKEY_CURRENT_USER, key, d.ServerKey));
    changes.restore(key, kOriginalUserValue, store.ReadValue(HKEY_CURRENT_USER, key, d.UserKey));
    changes.restore(key, kOriginalPortValue, store.ReadValue(HKEY_CURRENT_USER, key, d.PortKey));
    // Listing only tests whether the marker is present, so its value 0 carries no meaning.
    changes.set(key, kHookMarkerValue, RegistryValue::Dword(0));
    changes.set(key, d.ServerKey, RegistryValue::String("localhost"));
    changes.set(key, d.UserKey, RegistryValue::String(login));
    // For a PortKeyType other than "dword" or "string", the port is left as it was.
    if (d.PortKeyType == "dword")
        changes.set(key, d.PortKey, RegistryValue::Dword(static_cast<std::uint32_t>(localPort)));
    else if (d.PortKeyType == "string")
        changes.set(key, d.PortKey, RegistryValue::String(QByteArray::number(localPort)));
}

// False when there was nothing to undo it from.
bool unhook(Changes& changes, const RegistryStore& store, const MailClientDescription& d,
            const MailClientAccount& a, char delimiter)
{
    const QByteArray key = accountKey(d, a.RegistryFolder);
    changes.requireKey(key);
    // If there is no server copy, the user and port copies are not used either, and the login is
    // parsed instead.
    if (const auto original = store.ReadValue(HKEY_CURRENT_USER, key, kOriginalServerValue)) {
        changes.set(key, d.ServerKey, *original);
        changes.restore(key, d.UserKey, store.ReadValue(HKEY_CURRENT_USER, key, kOriginalUserValue));
        changes.restore(key, d.PortKey, store.ReadValue(HKEY_CURRENT_USER, key, kOriginalPortValue));
    } else {
        // Hooked without our copies: the login itself says what it was.
        const QByteArray login = a.Requisites;
        // Requisites here is the hooked login that was read from UserKey. For "bob#pop:995#-" the
        // user is "bob", rest becomes "pop:995", the server is "pop" and the port is "995". For
        // "bob#pop" the port falls back to "110".
        const qsizetype first = login.indexOf(delimiter);
        if (first < 0)
            return false;
        const QByteArray user = login.left(first);
        QByteArray rest = login.mid(first + 1);
        if (const qsizetype next = rest.indexOf(delimiter); next >= 0)
            rest.truncate(next);
        const qsizetype colon = rest.indexOf(':');
        const QByteArray server = colon < 0 ? rest : rest.left(colon);
        const QByteArray port = colon < 0 ? QByteArray("110") : rest.mid(colon + 1);
        changes.set(key, d.ServerKey, RegistryValue::String(server));
        changes.set(key, d.UserKey, RegistryValue::String(user));
        if (d.PortKeyType == "dword") {
            bool ok = false;
            const std::uint32_t number = port.toUInt(&ok);
            // A port text that does not parse as a number, such as "abc", is written as 110.
            changes.set(key, d.PortKey, RegistryValue::Dword(ok ? number : 110));
        } else if (d.PortKeyType == "string") {
            changes.set(key, d.PortKey, RegistryValue::String(port));
        }
    }
    // remove deletes only values that are present, so an account that was marked without copies
    // still unhooks without an error.
    changes.remove(key, kHookMarkerValue);
    for (const QByteArray& ours : {kOriginalServerValue, kOriginalUserValue, kOriginalPortValue})
        changes.remove(key, ours);
    return true;
}

} // namespace

QStringList IntegrationFiles(const QString& folder)
{
    QStringList files;
    const QDir dir(folder);
    // Hidden files count too, and the zero-size check drops empty files before they are loaded.
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name)) {
        if (info.fileName().endsWith(QLatin1String(".int")) && info.isFile() && info.size() > 0)
            files << info.absoluteFilePath();
    }
    return files;
}

HRESULT LoadIntegrationFile(const QString& path, MailClientDescription* out)
{
    IniFile ini(path);
    if (!ini.Load())
        return E_FAIL;
    // A missing Version and a Version of literally -1 both give E_FAIL. In both early returns *out
    // is left untouched.
    const int version = ini.ReadInteger("Main", "Version", -1);
    if (version == -1)
        return E_FAIL;
    if (version > 1)
        return S_FALSE;
    const auto read = [&](const char* key) { return ini.ReadString("Main", key, QByteArray()); };
    MailClientDescription d;
    d.Path = path;
    d.MailClient = read("MailClient");
    d.AccountName = read("AccountName");
    d.BaseKey = read("BaseKey");
    d.ServerKey = read("ServerKey");
    d.UserKey = read("UserKey");
    d.EMailKey = read("EMailKey");
    d.PortKey = read("PortKey");
    d.PortKeyType = read("PortKeyType");
    d.SkipKey = read("SkipKey");
    d.SkipKeyType = read("SkipKeyType");
    *out = d;
    return S_OK;
}

QList<MailClientAccount> ListMailClientAccounts(const RegistryStore& store, RegistryRoot root,
                                                const MailClientDescription& d)
{
    QList<MailClientAccount> accounts;
    if (d.BaseKey.isEmpty() || !store.KeyExists(root, d.BaseKey))
        return accounts;
    for (const QByteArray& folder : store.SubKeys(root, d.BaseKey)) {
        // Names the desktop would not hand over.
        if (folder.size() > kValueBufferBytes)
            continue;
        const QByteArray key = accountKey(d, folder);
        const auto value = [&](const QByteArray& name) { return readValue(store, root, key, name); };
        const auto server = value(d.ServerKey);
        if (!server || skipped(value(d.SkipKey), d.SkipKeyType))
            continue;
        MailClientAccount a;
        a.MailClient = d.MailClient;
        const auto name = value(d.AccountName);
        a.AccountName = name ? name->Text() : folder;
        const auto email = value(d.EMailKey);
        a.EMail = email ? email->Text() : QByteArray("-");
        a.Server = server->Text();
        // A port of a number type is shown in decimal, and a string port as its text. A port value
        // of an unknown type shows as "110*", and an absent one as "110".
        if (const auto port = value(d.PortKey)) {
            if (isNumberType(d.PortKeyType))
                a.Port = QByteArray::number(port->Number());
            else if (d.PortKeyType == "string")
                a.Port = port->Text();
            else
                a.Port = "110*";
        } else {
            a.Port = "110";
        }
        const auto user = value(d.UserKey);
        a.Requisites = user ? user->Text() : QByteArray("-");
        // Uses ReadValue directly, not readValue, so a marker of any length counts.
        a.Intercepted = store.ReadValue(root, key, kHookMarkerValue).has_value();
        a.RegistryFolder = folder;
        accounts << a;
    }
    return accounts;
}

MailClientIntegrationResult ApplyMailClientIntegration(RegistryStore& store,
                                                       const std::vector<MailClientChoice>& choices,
                                                       char delimiter, int localPort)
{
    MailClientIntegrationResult result;
    // Values are read from the store as it was before this run.
    const RegistryStore before = store;
    Changes changes(store);
    for (const MailClientChoice& c : choices) {
        if (!c.Description)
            continue;
        const MailClientAccount& a = c.Account;
        if (c.Ticked && !a.Intercepted) {
            // Its login could not be told apart again.
            if (a.Requisites.contains(delimiter)) {
                result.Refused << QStringLiteral("%1 (%2): the user name \"%3\" holds the delimiter \"%4\"")
                                      .arg(QString::fromLocal8Bit(a.AccountName), QString::fromLocal8Bit(a.MailClient),
                                           QString::fromLocal8Bit(a.Requisites), QString(QLatin1Char(delimiter)));
                continue;
            }
            hook(changes, before, *c.Description, a, delimiter, localPort);
            ++result.Hooked;
        } else if (!c.Ticked && a.Intercepted) {
            // This returns false only when the account has neither our copies nor a delimiter in
            // its login. In that case nothing is written for it.
            if (unhook(changes, before, *c.Description, a, delimiter))
                ++result.Unhooked;
            else
                result.Refused << QStringLiteral("%1 (%2): the user name \"%3\" holds no delimiter \"%4\"")
                                      .arg(QString::fromLocal8Bit(a.AccountName), QString::fromLocal8Bit(a.MailClient),
                                           QString::fromLocal8Bit(a.Requisites), QString(QLatin1Char(delimiter)));
        }
    }
    QString error = changes.error();
    // Nothing is saved when no account was hooked or unhooked. Save may itself fill error.
    if (error.isEmpty() && (result.Hooked || result.Unhooked))
        store.Save(&error);
    if (!error.isEmpty()) {
        // Nothing of this run is kept.
        store = before;
        result.Hooked = result.Unhooked = 0;
        result.Error = error;
    }
    return result;
}
