#pragma once
// Shared pieces of the plug-in tests: the test plug-ins' journal, program
// folders with a Plugins folder, the host objects and plug-ins as the program
// holds them from start to exit, and the main window's part that the host
// objects read.
#include "classify/host_objects.h"
#include "classify/plugin_loader.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

// A library built for the tests, by variant name.
inline QByteArray TestPluginPath(const QByteArray& variant)
{
    return QByteArray(TEST_PLUGIN_DIR "/") + variant + ".so";
}

// A shipped plug-in as the build put it into the program folder.
inline QByteArray ShippedPluginPath(const QByteArray& name)
{
    return QByteArray(TARNOCK_BIN_DIR "/Plugins/") + name + ".so";
}

// The file the test plug-ins append their calls to, one "<name> <event>" a line.
class PluginJournal {
public:
    PluginJournal()
    {
        path_ = QFile::encodeName(dir_.filePath(QStringLiteral("journal")));
        qputenv("TARNOCK_TEST_PLUGIN_JOURNAL", path_);
    }
    ~PluginJournal() { qunsetenv("TARNOCK_TEST_PLUGIN_JOURNAL"); }

    QList<QByteArray> lines() const
    {
        QFile f(QFile::decodeName(path_));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QList<QByteArray> out = f.readAll().split('\n');
        if (!out.isEmpty() && out.last().isEmpty())
            out.removeLast();
        return out;
    }
    // The events of one plug-in, without its name.
    QList<QByteArray> of(const QByteArray& name) const
    {
        QList<QByteArray> out;
        for (const QByteArray& l : lines())
            if (l.startsWith(name + ' '))
                out.append(l.mid(name.size() + 1));
        return out;
    }
    // The events of one plug-in, each cut after its first word.
    QList<QByteArray> methodsOf(const QByteArray& name) const
    {
        QList<QByteArray> out;
        for (const QByteArray& l : of(name))
            out.append(l.left(l.indexOf(' ') < 0 ? l.size() : l.indexOf(' ')));
        return out;
    }
    bool contains(const QByteArray& text) const
    {
        for (const QByteArray& l : lines())
            if (l.contains(text))
                return true;
        return false;
    }
    void clear() { QFile::remove(QFile::decodeName(path_)); }

private:
    QTemporaryDir dir_;
    QByteArray path_;
};

// A program folder of its own with an empty Plugins folder that only its
// owner may change.
class TestProgramFolder {
public:
    TestProgramFolder()
    {
        QDir(dir_.path()).mkdir(QStringLiteral("Plugins"));
        ::chmod(pluginFolder().constData(), 0755);
    }
    QByteArray path() const { return QFile::encodeName(dir_.path()); }
    QByteArray pluginFolder() const { return path() + "/Plugins"; }
    // A copy of a library (or any file) in Plugins under a name of its own.
    QByteArray addFile(const QByteArray& source, const QByteArray& name, mode_t mode = 0755) const
    {
        const QByteArray target = pluginFolder() + '/' + name;
        QFile::remove(QFile::decodeName(target));
        EXPECT_TRUE(QFile::copy(QFile::decodeName(source), QFile::decodeName(target))) << source.constData();
        ::chmod(target.constData(), mode);
        return target;
    }
    QByteArray addText(const QByteArray& name, const QByteArray& bytes, mode_t mode = 0644) const
    {
        const QByteArray target = pluginFolder() + '/' + name;
        QFile f(QFile::decodeName(target));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        ::chmod(target.constData(), mode);
        return target;
    }

private:
    QTemporaryDir dir_;
};

// The main window's state as the host objects read it.
class TestWindowState {
public:
    TestWindowState()
    {
        state.IsPop3ServerActive = [this] { return serverActive; };
        state.IsNetworkBusy = [this] { return networkBusy; };
        state.HeaderList = &list;
        state.ClientEMailAddress = &email;
        SetHostWindowState(&state);
    }
    ~TestWindowState()
    {
        if (GetHostWindowState() == &state)
            SetHostWindowState(nullptr);
    }
    TestWindowState(const TestWindowState&) = delete;
    TestWindowState& operator=(const TestWindowState&) = delete;

    HeaderList list;
    QByteArray email;
    bool serverActive = false;
    bool networkBusy = false;
    HostWindowState state;
};

// Start-up and shut-down of the host objects and the plug-ins of a folder.
class PluginHostSession {
public:
    explicit PluginHostSession(const QByteArray& programFolder)
    {
        CreateHostApplication();
        LoadPlugins(programFolder);
    }
    ~PluginHostSession()
    {
        UnloadPlugins();
        DestroyHostApplication();
    }
    PluginHostSession(const PluginHostSession&) = delete;
    PluginHostSession& operator=(const PluginHostSession&) = delete;
};

// The names in PluginTable, in table order.
inline QList<QByteArray> PluginTableNames()
{
    QList<QPair<QByteArray, PluginInfo*>> list;
    ListPlugins(list);
    QList<QByteArray> names;
    for (const auto& e : list)
        names.append(e.first);
    return names;
}

// Text of a string from the interfaces, for comparisons.
inline QByteArray Utf8Of(const OLECHAR* s)
{
    return s ? QString(reinterpret_cast<const QChar*>(s), SysStringLen(s)).toUtf8() : QByteArray();
}
