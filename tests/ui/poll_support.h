#pragma once
// A main window offscreen with an account that polls a test server, and the
// helpers the poll tests share.
#include "classify/rule_tree.h"
#include "classify/rule_tree_text.h"
#include "platform/clock.h"
#include "platform/file_attributes.h"
#include "platform/program_paths.h"
#include "platform/ui/message_box.h"
#include "platform/ui/virtual_string_tree.h"
#include "proxy/account_table.h"
#include "proxy/cache_store.h"
#include "proxy/program_globals.h"
#include "proxy/vt_message_data.h"
#include "qt_app.h"
#include "served_text.h"
#include "ui/main_window.h"
#include "ui_test_app.h"
#include "account_row.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QToolButton>
#include <QTemporaryDir>

#include <memory>

class PollWindowTest : public FreshProgramFolderTest {
protected:
    void SetUp() override
    {
        FreshProgramFolderTest::SetUp();
        WriteServerOffSettings(dir);
        if (!AccountList)
            CreateAccountList();
        AccountList->Clear();
        form = std::make_unique<TPOP3ServerFilterForm>(true);
        form->FClientLogLevel = 2;
        // Each full status tick at once, so a pass is reported quickly.
        form->TimerNetworkActivity->SetInterval(20);
        SetMessageBoxAnswerer([this](const MessageBoxRequest& r) {
            asked.append(r);
            return answer;
        });
    }

    void TearDown() override
    {
        SetMessageBoxAnswerer({});
        form.reset();
        if (AccountList)
            AccountList->Clear();
        Clock::setNowForTest(QDateTime());
        FreshProgramFolderTest::TearDown();
        ResetProgramGlobals();
    }

    // An account as a mail client's login leaves it: a row, the password,
    // no mail client logged in.
    ClientCustomData* addAccount(const QByteArray& user, const QByteArray& password, quint16 port)
    {
        const QByteArray peerPort = QByteArray::number(40000 + AccountList->AccountCount());
        AccountSettings s;
        s.cacheRoot = form->FMsgPath;
        s.delimiter = '#';
        const QByteArray login = user + "#127.0.0.1:" + QByteArray::number(port);
        if (AccountList->LoginAccount(nullptr, "127.0.0.1", peerPort, login, s) != S_OK)
            return nullptr;
        ClientCustomData* rec = nullptr;
        if (AccountList->SetAccountPassword("127.0.0.1", peerPort, password, &rec) != S_OK)
            return nullptr;
        AccountList->ReleaseAccount("127.0.0.1", peerPort, false);
        AddAccountRow(form.get(), rec);
        return rec;
    }

    // One poll pass by the poll command, until the status timer reported it.
    bool runPass(int timeoutMs = 15000)
    {
        // The command does nothing while the network is busy.
        if (!WaitUntil([this] { return form->CheckNetworkIdle(true); }, timeoutMs))
            return false;
        form->cmPollServerClick();
        if (!ImmediatePoll)
            return false;  // it did not start
        return WaitUntil([] { return !PollPassEnded && !ImmediatePoll; }, timeoutMs)
            && WaitUntil([this] { return form->CheckNetworkIdle(true); }, timeoutMs);
    }

    QByteArray clientLog() const { return form->RichEditClientDebug->toPlainText().toLocal8Bit(); }
    int logCount(const QByteArray& text) const { return clientLog().count(text); }

    static QByteArray readFile(const QByteArray& path)
    {
        QFile f(QFile::decodeName(path));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static bool exists(const QByteArray& path) { return FileAge(path) >= 0; }
    // The user's decision appended to a header file, as the confirm command
    // writes it ("Spam" or "Mail").
    static bool confirm(const QByteArray& headerPath, const char* decision)
    {
        QFile h(QFile::decodeName(headerPath));
        return h.open(QIODevice::Append)
            && h.write(QByteArray("X-Tarnock-UserDecision: ") + decision + "\r\n") > 0;
    }

    // Cache files of an account whose names begin with the prefix.
    static QList<QByteArray> files(const ClientCustomData* a, const char* prefix)
    {
        QList<QByteArray> out;
        const QStringList names = QDir(QFile::decodeName(a->Folder))
                                      .entryList({QString::fromLatin1(prefix) + QLatin1Char('*')},
                                                 QDir::Files | QDir::Hidden, QDir::Name);
        for (const QString& n : names)
            out << a->Folder + QFile::encodeName(n);
        return out;
    }

    // The row of the message whose Subject holds the text, under the account.
    VirtualNode* row(const ClientCustomData* a, const char* subject) const
    {
        VirtualStringTree* t = form->VirtualTreeMessages;
        for (VirtualNode* n = t->GetFirstChild(a->AccountNode); n; n = t->GetNextSibling(n))
            if (t->GetNodeData<VTMessageData>(n)->Subject.contains(subject))
                return n;
        return nullptr;
    }
    VTMessageData* data(VirtualNode* n) const { return form->VirtualTreeMessages->GetNodeData<VTMessageData>(n); }

    // A message row of the account with its header file, as a poll leaves
    // it before the user decided.
    VirtualNode* addMessageRow(ClientCustomData* a, const QByteArray& uidl, const QByteArray& header)
    {
        VirtualStringTree* tree = form->VirtualTreeMessages;
        VirtualNode* n = tree->AddChild(a->AccountNode);
        tree->SetCheckType(n, 2);
        VTMessageData* d = tree->GetNodeData<VTMessageData>(n);
        d->Account = a;
        d->Uidl = uidl;
        d->Subject = " " + uidl;
        d->State = HeaderCached;
        d->HeaderPath = a->Folder + HeaderFileName(uidl);
        d->MessagePath = a->Folder + MessageFileName(uidl);
        d->UserDecision = -1;
        QFile f(QFile::decodeName(d->HeaderPath));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(header);
        return n;
    }

    // The window's rules tree from rules written as text.
    void loadRules(const QByteArray& text)
    {
        RuleTree rules;
        QString error;
        ASSERT_TRUE(ParseRuleTreeText(text, rules, &error)) << error.toStdString();
        QByteArray stream = rules.SaveToStream();
        QBuffer in(&stream);
        in.open(QIODevice::ReadOnly);
        form->VirtualTree->LoadFromStream(in);
    }

    // The message rows of an account.
    QList<VTMessageData*> rows(const ClientCustomData* a) const
    {
        QList<VTMessageData*> out;
        VirtualStringTree* tree = form->VirtualTreeMessages;
        for (VirtualNode* n = tree->GetFirstChild(a->AccountNode); n; n = tree->GetNextSibling(n))
            out << tree->GetNodeData<VTMessageData>(n);
        return out;
    }

    std::unique_ptr<TPOP3ServerFilterForm> form;
    QList<MessageBoxRequest> asked;
    int answer = IDYES;
};


