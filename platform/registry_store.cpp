#include "platform/registry_store.h"

#include "platform/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

const QByteArray kCurrentUser = "HKEY_CURRENT_USER";
const QByteArray kLocalMachine = "HKEY_LOCAL_MACHINE";

bool sameName(const QByteArray& a, const QByteArray& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool validComponent(const QByteArray& name)
{
    if (name.isEmpty() || name.size() > RegistryStore::kMaxKeyNameBytes)
        return false;
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return true;
}

QByteArray quoted(const QByteArray& text)
{
    QByteArray out = "\"";
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"')
            out += '\\' + QByteArray(1, c);
        else if (u < 0x20 || u == 0x7F)
            out += "\\x" + QByteArray::number(u, 16).rightJustified(2, '0');
        else
            out += c;
    }
    return out + '"';
}

// Reads a quoted text at pos; pos then stands after the closing quote.
std::optional<QByteArray> unquote(const QByteArray& line, qsizetype& pos)
{
    if (pos >= line.size() || line[pos] != '"')
        return std::nullopt;
    QByteArray out;
    for (++pos; pos < line.size(); ++pos) {
        const char c = line[pos];
        if (c == '"') {
            ++pos;
            return out;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++pos >= line.size())
            return std::nullopt;
        const char e = line[pos];
        if (e == 'x') {
            bool ok = false;
            const int v = line.mid(pos + 1, 2).toInt(&ok, 16);
            if (!ok || pos + 2 >= line.size())
                return std::nullopt;
            out += static_cast<char>(v);
            pos += 2;
        } else {
            out += e;
        }
    }
    return std::nullopt;
}

QByteArray hexBytes(const QByteArray& data)
{
    QByteArray out;
    for (qsizetype i = 0; i < data.size(); ++i) {
        if (i)
            out += ',';
        out += QByteArray::number(static_cast<unsigned char>(data[i]), 16).rightJustified(2, '0');
    }
    return out;
}

std::optional<QByteArray> parseHexBytes(const QByteArray& text)
{
    QByteArray out;
    if (text.trimmed().isEmpty())
        return out;
    for (const QByteArray& item : text.split(',')) {
        bool ok = false;
        const int v = item.trimmed().toInt(&ok, 16);
        if (!ok || v < 0 || v > 255)
            return std::nullopt;
        out += static_cast<char>(v);
    }
    return out;
}

QByteArray valueText(const RegistryValue& v)
{
    if (v.type == REG_SZ && v.data.endsWith('\0') && v.data.indexOf('\0') == v.data.size() - 1)
        return quoted(v.data.chopped(1));
    if (v.type == REG_DWORD && v.data.size() == 4)
        return "dword:" + QByteArray::number(v.Number(), 16).rightJustified(8, '0');
    if (v.type == REG_BINARY)
        return "hex:" + hexBytes(v.data);
    return "hex(" + QByteArray::number(v.type, 16) + "):" + hexBytes(v.data);
}

std::optional<RegistryValue> parseValue(const QByteArray& text)
{
    if (text.startsWith('"')) {
        qsizetype pos = 0;
        const auto s = unquote(text, pos);
        if (!s || !text.mid(pos).trimmed().isEmpty())
            return std::nullopt;
        return RegistryValue::String(*s);
    }
    if (text.startsWith("dword:")) {
        bool ok = false;
        const QByteArray digits = text.mid(6).trimmed();
        const std::uint32_t v = digits.toUInt(&ok, 16);
        if (!ok || digits.size() > 8)
            return std::nullopt;
        return RegistryValue::Dword(v);
    }
    if (text.startsWith("hex:")) {
        const auto bytes = parseHexBytes(text.mid(4));
        if (!bytes)
            return std::nullopt;
        return RegistryValue{REG_BINARY, *bytes};
    }
    if (text.startsWith("hex(")) {
        const qsizetype close = text.indexOf("):");
        bool ok = false;
        const std::uint32_t type = close > 4 ? text.mid(4, close - 4).toUInt(&ok, 16) : 0;
        const auto bytes = ok ? parseHexBytes(text.mid(close + 2)) : std::nullopt;
        if (!bytes)
            return std::nullopt;
        return RegistryValue{type, *bytes};
    }
    return std::nullopt;
}

bool isBelow(const QByteArray& path, const QByteArray& parent)
{
    return path.size() > parent.size() + 1 && path[parent.size()] == '\\'
        && sameName(path.left(parent.size()), parent);
}

} // namespace

RegistryValue RegistryValue::String(const QByteArray& text)
{
    QByteArray data = text;
    data += '\0';
    return {REG_SZ, data};
}

RegistryValue RegistryValue::Dword(std::uint32_t value)
{
    QByteArray data(4, '\0');
    for (int i = 0; i < 4; ++i)
        data[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return {REG_DWORD, data};
}

QByteArray RegistryValue::Text() const
{
    const qsizetype zero = data.indexOf('\0');
    return zero < 0 ? data : data.left(zero);
}

std::uint32_t RegistryValue::Number() const
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4 && i < data.size(); ++i)
        v |= std::uint32_t(static_cast<unsigned char>(data[i])) << (8 * i);
    return v;
}

RegistryStore::RegistryStore(QString path) : path_(std::move(path)) {}

QString RegistryStore::DefaultPath()
{
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the base
    // directory rules say.
    QString base = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/tarnock/registry.ini");
}

bool RegistryStore::Load(QString* error)
{
    header_.clear();
    keys_.clear();
    QFile f(path_);
    if (!f.exists())
        return true;
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    parse(f.readAll());
    return true;
}

bool RegistryStore::Save(QString* error) const
{
    const QFileInfo info(path_);
    if (info.exists() && !(info.permissions() & QFileDevice::WriteOwner)) {
        if (error)
            *error = QStringLiteral("the registry store %1 is read-only").arg(path_);
        return false;
    }
    if (!QDir().mkpath(info.absolutePath())) {
        if (error)
            *error = QStringLiteral("cannot create the folder %1").arg(info.absolutePath());
        return false;
    }
    return WriteFileAtomically(path_, text(), error);
}

void RegistryStore::parse(const QByteArray& text)
{
    Key* current = nullptr;
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        const QByteArray t = line.trimmed();
        if (t.startsWith('[') && t.endsWith(']')) {
            const QByteArray path = t.mid(1, t.size() - 2);
            current = findKey(path);
            if (!current) {
                keys_.push_back(Key{path, {}, {}});
                current = &keys_.back();
            }
            continue;
        }
        if (!current) {
            header_ << line;
            continue;
        }
        if (t.isEmpty())
            continue;
        // "name"=value, or @=value for the default value.
        std::optional<QByteArray> name;
        qsizetype pos = 0;
        if (t.startsWith('@')) {
            name = QByteArray();
            pos = 1;
        } else {
            name = unquote(t, pos);
        }
        std::optional<RegistryValue> value;
        if (name && pos < t.size() && t[pos] == '=')
            value = parseValue(t.mid(pos + 1).trimmed());
        if (!value) {
            current->unread << line;
            continue;
        }
        auto same = std::find_if(current->values.begin(), current->values.end(),
                                 [&](const Value& v) { return sameName(v.name, *name); });
        if (same != current->values.end())
            same->value = *value;
        else
            current->values.push_back(Value{*name, *value});
    }
    while (!header_.isEmpty() && header_.last().trimmed().isEmpty())
        header_.removeLast();
}

QByteArray RegistryStore::text() const
{
    QByteArray out;
    for (const QByteArray& l : header_)
        out += l + "\r\n";
    for (const Key& k : keys_) {
        if (!out.isEmpty())
            out += "\r\n";
        out += "[" + k.path + "]\r\n";
        for (const Value& v : k.values)
            out += (v.name.isEmpty() ? QByteArray("@") : quoted(v.name)) + "=" + valueText(v.value) + "\r\n";
        for (const QByteArray& l : k.unread)
            out += l + "\r\n";
    }
    return out;
}

std::optional<QByteArray> RegistryStore::KeyPath(RegistryRoot root, const QByteArray& subKey)
{
    QByteArray path = root == RegistryRoot::CurrentUser ? kCurrentUser : kLocalMachine;
    for (const QByteArray& part : subKey.split('\\')) {
        if (part.isEmpty())
            continue;  // doubled, leading or trailing separators
        if (!validComponent(part))
            return std::nullopt;
        path += '\\' + part;
    }
    return path;
}

RegistryStore::Key* RegistryStore::findKey(const QByteArray& path)
{
    for (Key& k : keys_)
        if (sameName(k.path, path))
            return &k;
    return nullptr;
}

const RegistryStore::Key* RegistryStore::findKey(const QByteArray& path) const
{
    return const_cast<RegistryStore*>(this)->findKey(path);
}

bool RegistryStore::KeyExists(RegistryRoot root, const QByteArray& subKey) const
{
    const auto path = KeyPath(root, subKey);
    if (!path)
        return false;
    // The roots always exist; a key also exists through a key below it.
    if (!path->contains('\\'))
        return true;
    for (const Key& k : keys_)
        if (sameName(k.path, *path) || isBelow(k.path, *path))
            return true;
    return false;
}

bool RegistryStore::CreateKey(RegistryRoot root, const QByteArray& subKey)
{
    const auto path = KeyPath(root, subKey);
    if (!path || !path->contains('\\'))
        return path.has_value();
    // Parents first, so the file reads top-down.
    qsizetype from = path->indexOf('\\') + 1;
    while (true) {
        const qsizetype next = path->indexOf('\\', from);
        const QByteArray prefix = next < 0 ? *path : path->left(next);
        if (!findKey(prefix))
            keys_.push_back(Key{prefix, {}, {}});
        if (next < 0)
            break;
        from = next + 1;
    }
    return true;
}

std::optional<RegistryValue> RegistryStore::ReadValue(RegistryRoot root, const QByteArray& subKey,
                                                      const QByteArray& name) const
{
    const auto path = KeyPath(root, subKey);
    const Key* key = path ? findKey(*path) : nullptr;
    if (!key)
        return std::nullopt;
    for (const Value& v : key->values)
        if (sameName(v.name, name))
            return v.value;
    return std::nullopt;
}

bool RegistryStore::SetValue(RegistryRoot root, const QByteArray& subKey, const QByteArray& name,
                             const RegistryValue& value)
{
    if (!KeyExists(root, subKey))
        return false;
    const auto path = KeyPath(root, subKey);
    Key* key = findKey(*path);
    if (!key) {
        // Known only through a key below it: give it its own section.
        CreateKey(root, subKey);
        key = findKey(*path);
    }
    for (Value& v : key->values) {
        if (sameName(v.name, name)) {
            v.value = value;
            return true;
        }
    }
    key->values.push_back(Value{name, value});
    return true;
}

bool RegistryStore::DeleteValue(RegistryRoot root, const QByteArray& subKey, const QByteArray& name)
{
    const auto path = KeyPath(root, subKey);
    Key* key = path ? findKey(*path) : nullptr;
    if (!key)
        return false;
    const auto it = std::find_if(key->values.begin(), key->values.end(),
                                 [&](const Value& v) { return sameName(v.name, name); });
    if (it == key->values.end())
        return false;
    key->values.erase(it);
    return true;
}

bool RegistryStore::DeleteKeyTree(RegistryRoot root, const QByteArray& subKey)
{
    const auto path = KeyPath(root, subKey);
    // A root cannot be deleted.
    if (!path || !path->contains('\\') || !KeyExists(root, subKey))
        return false;
    std::erase_if(keys_, [&](const Key& k) { return sameName(k.path, *path) || isBelow(k.path, *path); });
    return true;
}

QList<QByteArray> RegistryStore::SubKeys(RegistryRoot root, const QByteArray& subKey) const
{
    QList<QByteArray> names;
    const auto path = KeyPath(root, subKey);
    if (!path)
        return names;
    for (const Key& k : keys_) {
        if (!isBelow(k.path, *path))
            continue;
        QByteArray rest = k.path.mid(path->size() + 1);
        if (const qsizetype cut = rest.indexOf('\\'); cut >= 0)
            rest.truncate(cut);
        // A damaged file's section may hold a part no key can have (empty,
        // as from a doubled separator, too long, a control byte): a caller
        // would reach another key by it, or none.
        if (!validComponent(rest))
            continue;
        if (std::none_of(names.begin(), names.end(), [&](const QByteArray& n) { return sameName(n, rest); }))
            names << rest;
    }
    std::sort(names.begin(), names.end(), [](const QByteArray& a, const QByteArray& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    return names;
}

QList<QByteArray> RegistryStore::ValueNames(RegistryRoot root, const QByteArray& subKey) const
{
    QList<QByteArray> names;
    const auto path = KeyPath(root, subKey);
    if (const Key* key = path ? findKey(*path) : nullptr)
        for (const Value& v : key->values)
            names << v.name;
    return names;
}

// --- The routines on the store in use ---

bool RegReadValue(RegistryRoot root, const QByteArray& subKey, const QByteArray& name, QByteArray* buf, int size)
{
    RegistryStore store;
    if (!store.Load() || !store.KeyExists(root, subKey))
        return false;
    if (!buf)
        return true;
    const auto value = store.ReadValue(root, subKey, name);
    if (!value || value->data.size() > size)
        return false;
    *buf = value->data;
    return true;
}

bool RegWriteString(RegistryRoot root, const QByteArray& subKey, const QByteArray& name, const QByteArray* value)
{
    RegistryStore store;
    if (!store.Load())
        return false;
    const bool existed = store.KeyExists(root, subKey);
    if (!store.CreateKey(root, subKey))
        return false;
    if (value)
        store.SetValue(root, subKey, name, RegistryValue::String(*value));
    else if (existed)
        return true;  // only opened
    return store.Save();
}

bool RegWriteValue(RegistryRoot root, const QByteArray& subKey, const QByteArray& name, std::uint32_t value,
                   std::uint32_t type)
{
    RegistryStore store;
    if (!store.Load() || !store.CreateKey(root, subKey))
        return false;
    RegistryValue v = RegistryValue::Dword(value);
    v.type = type;
    store.SetValue(root, subKey, name, v);
    return store.Save();
}

bool RegDeleteValueAt(RegistryRoot root, const QByteArray& subKey, const QByteArray& name)
{
    RegistryStore store;
    return store.Load() && store.DeleteValue(root, subKey, name) && store.Save();
}

bool RegDeleteKeyTree(RegistryRoot root, const QByteArray& subKey)
{
    RegistryStore store;
    return store.Load() && store.DeleteKeyTree(root, subKey) && store.Save();
}

void RegWriteMachineString(const QByteArray& subKey, const QByteArray* name, const QByteArray* value)
{
    if (!name && !value)
        RegDeleteKeyTree(HKEY_LOCAL_MACHINE, subKey);
    else
        RegWriteString(HKEY_LOCAL_MACHINE, subKey, name ? *name : QByteArray(), value);
}
