#pragma once
// The main window in this process with its local POP3 server on a free
// loopback port, a private dovecot holding alice's mailbox as the remote
// server, and Python's poplib as the mail client: for the end-to-end tests
// that need to reach into the program (mark an account busy, move the clock).
#include "dovecot_fixture.h"
#include "e2e_support.h"
#include "platform/program_paths.h"
#include "proxy/account_table.h"
#include "proxy/program_globals.h"
#include "qt_app.h"
#include "ui/main_window.h"
#include "ui_test_app.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

#include <memory>

class InProcessServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureWidgetApplication();
        TARNOCK_REQUIRE_DOVECOT();
        python = FindProgram("python3");
        if (python.isEmpty())
            GTEST_SKIP() << "python3 is not installed";
        QString why;
        dc = DovecotFixture::start({{"alice", "alicepw"}}, &why);
        ASSERT_TRUE(dc) << why.toStdString();

        ResetProgramGlobals();
        if (!AccountList)
            CreateAccountList();
        AccountList->Clear();
        ProgramPaths::SetProgramFolderForTest(dir.path());
        QFile ini(dir.filePath("TarnockS.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Data]\nServerActive=0\nUseCheckPeriod=0\n");
        ini.close();
        form = std::make_unique<TPOP3ServerFilterForm>(true);
        form->Pop3Server1->SrvAddr = QStringLiteral("127.0.0.1");
        form->EditServerPort->setText(QStringLiteral("0"));
        form->ButtonStartClick();
        port = form->Pop3Server1->ListeningPort();
        ASSERT_NE(port, 0);
    }
    void TearDown() override
    {
        form.reset();
        if (AccountList)
            AccountList->Clear();
        ProgramPaths::SetProgramFolderForTest(QString());
        ResetProgramGlobals();
    }

    QString python;
    std::unique_ptr<DovecotFixture> dc;
    QTemporaryDir dir;
    std::unique_ptr<TPOP3ServerFilterForm> form;
    quint16 port = 0;
};
