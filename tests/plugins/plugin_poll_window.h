#pragma once
// A poll window whose program folder holds plug-in libraries in its Plugins
// folder, loaded as at start; the plug-ins go after the window.
#include "plugin_test_support.h"
#include "ui/poll_support.h"

#include <QPair>

#include <sys/stat.h>

class PluginPollWindowTest : public PollWindowTest {
protected:
    // Each library (its path) copied in under its name (name.so), with no
    // write for group or others as the loader wants, then loaded.
    void installPlugins(const QList<QPair<QByteArray, QByteArray>>& libraries)
    {
        const QByteArray plugins = QFile::encodeName(dir.path()) + "/Plugins";
        ASSERT_TRUE(QDir().mkpath(QFile::decodeName(plugins)));
        ::chmod(plugins.constData(), 0755);
        for (const auto& [from, name] : libraries) {
            const QByteArray to = plugins + "/" + name + ".so";
            ASSERT_TRUE(QFile::copy(QFile::decodeName(from), QFile::decodeName(to))) << to.constData();
            ::chmod(to.constData(), 0755);
        }
        session = std::make_unique<PluginHostSession>(QFile::encodeName(dir.path()));
    }

    void TearDown() override
    {
        form.reset();
        session.reset();
        PollWindowTest::TearDown();
    }

    PluginJournal journal;
    std::unique_ptr<PluginHostSession> session;
};
