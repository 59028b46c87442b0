#pragma once
// The program's registry: keys under two roots, each holding named values
// (strings, 32-bit numbers, raw bytes), kept in one text file of the user's
// configuration folder ($XDG_CONFIG_HOME/tarnock/registry.ini). Key and value
// names compare without case, as on the desktop the program was made for.
//
// File form, one section per key:
//   [HKEY_CURRENT_USER\Software\Example]
//   @="the default value"
//   "Name"="text"
//   "Port"=dword:0000006e
//   "Bytes"=hex:01,02,03
//   "Other"=hex(7):61,00,00
// Strings escape \ " and control bytes (\\ \" \xHH). A file whose owner may
// not write it is a read-only store: every save fails, whoever runs us.
#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

enum class RegistryRoot { CurrentUser, LocalMachine };
inline constexpr RegistryRoot HKEY_CURRENT_USER = RegistryRoot::CurrentUser;
inline constexpr RegistryRoot HKEY_LOCAL_MACHINE = RegistryRoot::LocalMachine;

// Value types, with the desktop's numbers.
inline constexpr std::uint32_t REG_NONE = 0, REG_SZ = 1, REG_EXPAND_SZ = 2, REG_BINARY = 3, REG_DWORD = 4;

struct RegistryValue {
    std::uint32_t type = REG_NONE;
    QByteArray data;  // a string's data ends with its terminating zero

    static RegistryValue String(const QByteArray& text);
    static RegistryValue Dword(std::uint32_t value);
    // A string's text without its terminating zero (up to the first zero).
    QByteArray Text() const;
    // The first four bytes as a little-endian number (missing bytes are 0).
    std::uint32_t Number() const;
    bool operator==(const RegistryValue& other) const = default;
};

class RegistryStore {
public:
    // Key names are at most this long, as on the desktop.
    static constexpr int kMaxKeyNameBytes = 255;

    explicit RegistryStore(QString path = DefaultPath());
    // $XDG_CONFIG_HOME/tarnock/registry.ini (default ~/.config/tarnock/).
    static QString DefaultPath();
    const QString& FileName() const { return path_; }

    // A missing file is an empty store. False when it cannot be read.
    bool Load(QString* error = nullptr);
    // Replaces the file atomically (its folder is made when missing). False
    // when the store is read-only or the file cannot be written.
    bool Save(QString* error = nullptr) const;

    bool KeyExists(RegistryRoot root, const QByteArray& subKey) const;
    // Creates the key and every missing parent; false for a name the store
    // cannot hold (empty, too long, a control byte).
    bool CreateKey(RegistryRoot root, const QByteArray& subKey);
    std::optional<RegistryValue> ReadValue(RegistryRoot root, const QByteArray& subKey, const QByteArray& name) const;
    // The key must exist; false otherwise.
    bool SetValue(RegistryRoot root, const QByteArray& subKey, const QByteArray& name, const RegistryValue& value);
    // False when the key or the value does not exist.
    bool DeleteValue(RegistryRoot root, const QByteArray& subKey, const QByteArray& name);
    // The key with every key below it; false when it does not exist.
    bool DeleteKeyTree(RegistryRoot root, const QByteArray& subKey);
    // Names of the key's direct subkeys, sorted without case as the desktop
    // lists them; empty when the key does not exist. A name no key can have
    // (a damaged file's) is not listed.
    QList<QByteArray> SubKeys(RegistryRoot root, const QByteArray& subKey) const;
    QList<QByteArray> ValueNames(RegistryRoot root, const QByteArray& subKey) const;

private:
    struct Value {
        QByteArray name;
        RegistryValue value;
    };
    struct Key {
        QByteArray path;             // root name, "\" and the components
        std::vector<Value> values;
        QList<QByteArray> unread;    // lines the reader did not understand, kept
    };
    static std::optional<QByteArray> KeyPath(RegistryRoot root, const QByteArray& subKey);
    Key* findKey(const QByteArray& path);
    const Key* findKey(const QByteArray& path) const;
    void parse(const QByteArray& text);
    QByteArray text() const;

    QString path_;
    QList<QByteArray> header_;  // lines before the first key
    std::vector<Key> keys_;
};

// The registry routines of the program, each on the store in use: it opens
// the store, does its one thing, saves when it changed something, and
// reports success only. Nothing is raised or logged.
//
// RegReadValue: buf null only tests that the key exists; otherwise the value
// (any type) must exist and fit in size bytes, and lands in buf.
bool RegReadValue(RegistryRoot root, const QByteArray& subKey, const QByteArray& name, QByteArray* buf, int size);
// Creates or opens the key; with a value, sets name to it as a string.
bool RegWriteString(RegistryRoot root, const QByteArray& subKey, const QByteArray& name, const QByteArray* value);
// Creates or opens the key and sets name to the four bytes of value.
bool RegWriteValue(RegistryRoot root, const QByteArray& subKey, const QByteArray& name, std::uint32_t value,
                   std::uint32_t type);
bool RegDeleteValueAt(RegistryRoot root, const QByteArray& subKey, const QByteArray& name);
bool RegDeleteKeyTree(RegistryRoot root, const QByteArray& subKey);
// Under HKEY_LOCAL_MACHINE: with neither name nor value, deletes the key
// tree; otherwise writes the string.
void RegWriteMachineString(const QByteArray& subKey, const QByteArray* name, const QByteArray* value);
