#pragma once
// Widget tests need one QApplication per test program, offscreen.
#include <QApplication>

inline void EnsureWidgetApplication()
{
    if (QApplication::instance())
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Servers of the tests listen on loopback only.
    if (qEnvironmentVariableIsEmpty("TARNOCK_BIND_ADDRESS"))
        qputenv("TARNOCK_BIND_ADDRESS", "127.0.0.1");
    static int argc = 1;
    static char name[] = "tarnock-ui-test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

#include "platform/program_paths.h"
#include "platform/ui/virtual_string_tree.h"
#include "proxy/program_globals.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QFile>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

// A test that builds main windows from default settings in a program folder
// of its own.
class FreshProgramFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureWidgetApplication();
        ResetProgramGlobals();
        ProgramPaths::SetProgramFolderForTest(dir.path());
    }
    void TearDown() override { ProgramPaths::SetProgramFolderForTest(QString()); }

    QTemporaryDir dir;
};

// Default settings in a program folder, except that the local POP3 server
// stays off: tests run in parallel and need no fixed port.
inline void WriteServerOffSettings(const QTemporaryDir& dir)
{
    QFile ini(dir.filePath(QStringLiteral("TarnockS.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[Data]\r\nServerActive=0\r\n");
}

// The tree's first column shows its texts whole, or has all the room the
// other columns leave (no empty part at the right while a text is cut).
inline bool FirstColumnFitsOrFills(const VirtualStringTree* tree)
{
    return tree->header()->sectionSize(0) >= tree->ColumnTextWidth(0)
        || tree->header()->length() >= tree->viewport()->width();
}

// Triggers a command that shows a modal dialog and runs act on the dialog
// while it is shown; a dialog that act leaves open is cancelled. False when
// no such dialog came up.
template <class Dialog>
bool WithModalDialog(const std::function<void()>& command, const std::function<void(Dialog*)>& act)
{
    bool shown = false;
    // Owned here: when no dialog comes up it must not fire later.
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        shown = true;
        act(dialog);
        if (dialog->isVisible())
            dialog->reject();
    });
    timer.start(0);
    command();
    return shown;
}

template <class Dialog>
bool WithModalDialog(QAction* command, const std::function<void(Dialog*)>& act)
{
    return WithModalDialog<Dialog>([command] { command->trigger(); }, act);
}
