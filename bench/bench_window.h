#pragma once
// The main window of the poll benchmarks: a fresh program folder, the local
// server off, and one account "bench" on a server of 127.0.0.1 with its row,
// as a mail client's login leaves it.
#include "platform/program_paths.h"
#include "platform/ui/virtual_string_tree.h"
#include "proxy/account_table.h"
#include "proxy/program_globals.h"
#include "proxy/vt_message_data.h"
#include "ui/main_window.h"

#include <QFile>
#include <QTemporaryDir>

#include <memory>

struct BenchWindow {
    QTemporaryDir dir;
    std::unique_ptr<TPOP3ServerFilterForm> form;
    ClientCustomData* account = nullptr;

    // Nothing is deleted on the server (retention 30 days); logLevel is both panes'.
    bool Make(quint16 port, const QByteArray& password, int logLevel = 0)
    {
        ResetProgramGlobals();
        ProgramPaths::SetProgramFolderForTest(dir.path());
        QFile ini(dir.filePath(QStringLiteral("TarnockS.ini")));
        if (!ini.open(QIODevice::WriteOnly))
            return false;
        ini.write("[Data]\r\nServerActive=0\r\n");
        ini.close();
        if (!AccountList)
            CreateAccountList();
        AccountList->Clear();
        form = std::make_unique<TPOP3ServerFilterForm>(true);
        form->FClientLogLevel = logLevel;
        form->FServerLogLevel = logLevel;
        form->TimerNetworkActivity->SetInterval(20);
        RetentionPeriod = 30;
        AccountSettings s;
        s.cacheRoot = form->FMsgPath;
        const QByteArray login = "bench#127.0.0.1:" + QByteArray::number(port);
        if (AccountList->LoginAccount(nullptr, "127.0.0.1", "1", login, s) != S_OK
            || AccountList->SetAccountPassword("127.0.0.1", "1", password, &account) != S_OK)
            return false;
        AccountList->ReleaseAccount("127.0.0.1", "1", false);
        VirtualStringTree* tree = form->VirtualTreeMessages;
        VirtualNode* row = tree->AddChild(nullptr);
        tree->SetCheckType(row, 1);
        VTMessageData* data = tree->GetNodeData<VTMessageData>(row);
        data->Account = account;
        data->Subject = "bench @ " + account->ServerAsTyped;
        account->AccountNode = row;
        return true;
    }
    ~BenchWindow()
    {
        form.reset();
        if (AccountList)
            AccountList->Clear();
        ProgramPaths::SetProgramFolderForTest(QString());
    }
};
