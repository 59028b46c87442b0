/*
 * The fuzzed bytes are written to a file in one temporary folder kept for the whole process and
 * loaded into a RegistryStore. A snapshot of every reachable value, keyed by root and by the
 * lowercased key and name, is compared across a save and a reload, and a second save must
 * reproduce the saved bytes exactly. A string value is then set, saved and reloaded, and it must
 * read back while every other entry stays unchanged.
 */
#include "fuzz_targets.h"

#include "platform/registry_store.h"

#include <QFile>
#include <QTemporaryDir>

#include <map>
#include <utility>

namespace {

// Every key reachable from the roots by its name, each value with it.
using Contents = std::map<std::pair<int, QByteArray>, RegistryValue>;

// Walks a root depth first, storing each value that reads back. Keys and names are lowercased, so
// entries that differ only in case fall into the same slot.
void collect(const RegistryStore& store, RegistryRoot root, const QByteArray& key, Contents& out, int depth)
{
    // Deeper than any name the store can hold below its 255-byte parts.
    if (depth > 64)
        return;
    for (const QByteArray& name : store.ValueNames(root, key)) {
        const auto value = store.ReadValue(root, key, name);
        if (value)
            out[{static_cast<int>(root), key.toLower() + '\n' + name.toLower()}] = *value;
    }
    for (const QByteArray& sub : store.SubKeys(root, key))
        collect(store, root, key.isEmpty() ? sub : key + '\\' + sub, out, depth + 1);
}

Contents contents(const RegistryStore& store)
{
    Contents out;
    for (RegistryRoot root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
        collect(store, root, QByteArray(), out, 0);
    return out;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // A short write counts as failure, just like a failed open.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A failed read yields empty bytes, which then differ from any non-empty saved file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

std::string FuzzRegistryStore(const std::uint8_t* data, std::size_t size)
{
    // Being static, the folder is made once, and every input overwrites the same file.
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("registry.ini"));
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (!dir.isValid() || !writeFile(path, bytes))
        return "the test file could not be written";

    RegistryStore store(path);
    if (!store.Load())
        return "a readable file did not load";
    const Contents read = contents(store);
    if (!store.Save())
        return "a loaded store did not save";
    const QByteArray saved = readFile(path);

    // A fresh store reads only the file, so nothing held in memory by the first store can hide a
    // loss.
    RegistryStore again(path);
    if (!again.Load())
        return "a saved store did not load";
    if (contents(again) != read)
        return "a saved store loads with other keys or values";
    if (!again.Save() || readFile(path) != saved)
        return "saving a loaded store again gives other bytes";

    // A value named by the input's first bytes, holding the next ones, on a
    // key below an existing one (or a new one): kept, the rest unchanged.
    const QByteArray name = bytes.left(16);
    const RegistryValue value = RegistryValue::String(bytes.mid(16, 32));
    QByteArray key = "Software\\Fuzz";
    // The key ends up under the last top-level subkey that HKEY_CURRENT_USER lists, or under
    // Software when there is none.
    for (const QByteArray& sub : again.SubKeys(HKEY_CURRENT_USER, QByteArray()))
        key = sub + "\\Fuzz";
    // A key that cannot be made ends the run with no failure reported.
    if (!again.CreateKey(HKEY_CURRENT_USER, key))
        return {};
    if (!again.SetValue(HKEY_CURRENT_USER, key, name, value))
        return "a value could not be set on a key just made";
    // The expectation is taken in memory before the save, so the reload is judged against what was
    // set.
    Contents expected = contents(again);
    if (!again.Save())
        return "a changed store did not save";
    RegistryStore changed(path);
    if (!changed.Load())
        return "a changed store did not load";
    if (changed.ReadValue(HKEY_CURRENT_USER, key, name) != value)
        return "a value set did not survive the file";
    if (contents(changed) != expected)
        return "setting a value changed other keys or values";
    return {};
}
