#pragma once
// Tests of the settings dialogs: the real main window from a settings file
// of the test's own, restarted the way the program restarts.
#include "proxy/program_globals.h"
#include "ui/main_window.h"
#include "ui_test_app.h"

#include <gtest/gtest.h>

#include <QFile>

#include <memory>

class SettingsDialogTest : public FreshProgramFolderTest {
protected:
    void TearDown() override
    {
        form.reset();
        FreshProgramFolderTest::TearDown();
    }
    // A hidden window from "Data" keys (the local POP3 server stays off).
    void start(const QByteArray& dataKeys = {})
    {
        QFile ini(dir.filePath("TarnockS.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Data]\r\nServerActive=0\r\n" + dataKeys);
        ini.close();
        form = std::make_unique<TPOP3ServerFilterForm>(true);
    }
    // Closes the window (writing the settings) and starts a new one.
    void restart()
    {
        ASSERT_TRUE(form->FormCloseQuery());
        form.reset();
        ResetProgramGlobals();
        form = std::make_unique<TPOP3ServerFilterForm>(true);
    }
    template <class W>
    static W* child(QWidget* parent, const char* name)
    {
        W* w = parent->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    std::unique_ptr<TPOP3ServerFilterForm> form;
};
