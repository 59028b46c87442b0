// The report form through the main window's HTTP server: a report page
// posted back retrieves, wipes out or confirms messages of its mailbox with
// the window's commands, answers with the designed page, and leaves a new
// report in place of the posted one. The mailbox's remote server is a port
// where nothing listens: what these cases show happens before any network
// work, which the end-to-end test drives against dovecot.
#include "platform/clock.h"
#include "platform/ui/virtual_string_tree.h"
#include "proxy/account_table.h"
#include "proxy/cache_store.h"
#include "proxy/program_globals.h"
#include "proxy/vt_message_data.h"
#include "qt_app.h"
#include "reserved_port.h"
#include "ui/main_window.h"
#include "ui_test_app.h"
#include "e2e/e2e_support.h"
#include "account_row.h"
#include "report_form_post.h"
#include "web/escaping.h"
#include "web/http_server.h"
#include "web/mailbox_files.h"
#include "web/workgroup_server.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPlainTextEdit>
#include <QTcpSocket>

#include <memory>

namespace {

const QByteArray kPosted = "AutoReport-01 03 2024 07 00 00.htm";
const QByteArray kHostileUidl = "a&b=c+d%2B";

struct RowSpec {
    QByteArray uidl;
    float likelihood;
    bool awaiting;  // still to confirm (it shows a check box)
};
const RowSpec kRows[] = {{"m1", 0.9f, true}, {"m2", 0.1f, true}, {kHostileUidl, 0.5f, true}, {"m4", 0.8f, false}};

class ReportFormTest : public FreshProgramFolderTest {
protected:
    void SetUp() override
    {
        FreshProgramFolderTest::SetUp();
        CreateAccountList();
        httpPort = ReservedPort();
        QFile f(dir.filePath("TarnockS.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Data]\nServerActive=1\nUseCheckPeriod=0\nServerPort=" + QByteArray::number(ReservedPort())
                + "\nHttpServer=1\nHttpServerPort=" + QByteArray::number(httpPort) + "\n");
        f.close();
        form = std::make_unique<TPOP3ServerFilterForm>();
        form->FormCreate();
        ASSERT_TRUE(form->HttpServer->Listening());
        // The confirmation poll a post asks for is due, never started: what
        // a post did is looked at before any network work, however long the
        // answer takes.
        form->TimerPollRemoteServers->OnTimer = [] {};

        AccountSettings settings;
        settings.cacheRoot = form->FMsgPath;
        ASSERT_EQ(AccountList->LoginAccount(nullptr, "10.0.0.9", "4000", "alice#127.0.0.1:1", settings), S_OK);
        ASSERT_EQ(AccountList->ReleaseAccount("10.0.0.9", "4000", false), S_OK);
        alice = AccountList->AccountAt(0);
        alice->AcceptedPassword = alice->Password = "alicepw";
        AddAccountRow(form.get(), alice);
        VirtualStringTree* list = form->VirtualTreeMessages;
        for (const RowSpec& r : kRows) {
            const QByteArray header = alice->Folder + HeaderFileName(r.uidl);
            QFile h(QFile::decodeName(header));
            ASSERT_TRUE(h.open(QIODevice::WriteOnly));
            h.write("Subject: " + r.uidl + "\r\n\r\nX-Tarnock-SpamLikelihood: 0.5\r\n"
                    + (r.awaiting ? "" : "X-Tarnock-UserDecision: Spam\r\n"));
            h.close();
            VirtualNode* row = list->AddChild(alice->AccountNode);
            list->SetCheckType(row, r.awaiting ? ctCheckBox : 4);
            VTMessageData* d = list->GetNodeData<VTMessageData>(row);
            d->Account = alice;
            d->Uidl = r.uidl;
            d->Subject = r.uidl;
            d->HeaderPath = header;
            d->Likelihood = r.likelihood;
            d->UserDecision = r.awaiting ? -1 : 1;
            d->State = HeaderCached;
            rows.append(row);
        }
        // A header file without a row.
        QFile(QFile::decodeName(alice->Folder + HeaderFileName("zz"))).open(QIODevice::WriteOnly);
        QFile(QFile::decodeName(alice->Folder + kPosted)).open(QIODevice::WriteOnly);
        Clock::setNowForTest(QDateTime(QDate(2024, 3, 1), QTime(8, 0, 0)));
    }
    void TearDown() override
    {
        form.reset();
        AccountList->Clear();
        Clock::setNowForTest(QDateTime());
        FreshProgramFolderTest::TearDown();
        ResetProgramGlobals();
    }

    QByteArray mailboxPath() const { return poster().mailboxPath(); }
    ReportFormPost poster() const { return {form.get(), httpPort, "127.0.0.1:1", "alice", "alicepw"}; }
    // Posts fields as a browser posts the report page; the answer.
    QByteArray post(const QByteArray& fields, const QByteArray& page = kPosted) { return poster()(fields, page); }
    QByteArray header(const QByteArray& uidl) const { return ReadFile(QFile::decodeName(alice->Folder + HeaderFileName(uidl))); }
    QString serverLog() const { return form->LogPane(LogServer)->toPlainText(); }
    // The report page the answer sends the browser to.
    QByteArray newReport(const QByteArray& answer) const
    {
        const qsizetype at = answer.indexOf("AutoReport-");
        const qsizetype end = answer.indexOf(".htm", at);
        if (at < 0 || end < 0)
            return QByteArray();
        return ReadFile(QFile::decodeName(alice->Folder + UrlDecode(answer.mid(at, end + 4 - at))));
    }
    static bool Pending(const QByteArray& page, const QByteArray& fileId)
    {
        const qsizetype row = page.indexOf("NAME=\"" + HtmlEscape(fileId) + "\" VALUE=\"This\"");
        const qsizetype pending = page.indexOf("<TD>pending</TD>", row);
        return row >= 0 && pending >= 0 && pending < page.indexOf("</TR>", row);
    }

    quint16 httpPort = 0;
    std::unique_ptr<TPOP3ServerFilterForm> form;
    ClientCustomData* alice = nullptr;
    QList<VirtualNode*> rows;
};

TEST_F(ReportFormTest, UpdateConfirmsTheRowsAsTheFormSetThem)
{
    const QByteArray answer = post("m1=Spam&m2=Mail&" + UrlEncode(kHostileUidl, true) + "=Spam&m4=Mail&Action=Update");
    EXPECT_TRUE(answer.contains("<TITLE>Updating...</TITLE>"));
    EXPECT_TRUE(answer.contains("Your confirmation has been accepted. Actual message processing may start in a while."));
    EXPECT_TRUE(header("m1").endsWith("X-Tarnock-UserDecision: Spam\r\n"));
    EXPECT_TRUE(header("m2").endsWith("X-Tarnock-UserDecision: Mail\r\n"));
    // The id holding & = + % arrived whole.
    EXPECT_TRUE(header(kHostileUidl).endsWith("X-Tarnock-UserDecision: Spam\r\n"));
    // Confirmed before: left as it was.
    EXPECT_TRUE(header("m4").endsWith("X-Tarnock-UserDecision: Spam\r\n"));
    EXPECT_TRUE(RemoteOpBusy);  // until the confirmation poll starts
    EXPECT_TRUE(ConfirmationPoll);
    EXPECT_TRUE(form->TimerPollRemoteServers->Enabled());
    EXPECT_EQ(form->TimerPollRemoteServers->Interval(), 200);
    const QByteArray report = newReport(answer);
    for (const char* id : {"m1", "m2"})
        EXPECT_TRUE(Pending(report, id)) << id;
    EXPECT_TRUE(Pending(report, kHostileUidl));
    EXPECT_FALSE(Pending(report, "m4"));
    EXPECT_FALSE(QFile::exists(QFile::decodeName(alice->Folder + kPosted)));
    EXPECT_TRUE(serverLog().contains(": HTTP Confirm/Update"));

    // A second post while the first is under way.
    const QByteArray second = post("m1=Mail&Action=Update", "AutoReport-01 03 2024 08 00 00.htm");
    EXPECT_TRUE(second.contains("<TITLE>Please wait...</TITLE>"));
    EXPECT_TRUE(second.contains("URL=http://127.0.0.1:" + QByteArray::number(httpPort) + mailboxPath()
                                + "AutoReport-01%2003%202024%2008%2000%2000.htm\"><BODY>Server is currently busy."));
    EXPECT_TRUE(RemoteOpBusy);
}

TEST_F(ReportFormTest, WhatAPostDoes)
{
    struct Case {
        const char* name;
        QByteArray fields;
        const char* title;
        const char* holds;         // the answer holds it
        bool busyAfter;            // RemoteOpBusy after the answer
        const char* logHolds;      // the server log holds it
    };
    const Case cases[] = {
        {"no Action field is a confirmation", "m1=Spam", "Updating...", "Your confirmation has been accepted", true,
         ": HTTP Confirm/Update"},
        {"nothing awaiting confirmation", "m4=Mail&m1=This&Action=Update", "Updating...",
         "Updating and/or confirmation has been started.", false, ": HTTP Confirm/Update"},
        {"another action value", "m1=This&Action=Explode", "Your request accepted",
         "<BODY>You will be redirected to the updated report page", true, ": Operating on report:"},
        {"a ticked id without a row", "zz=This&Action=Retrieve+selected", "Your request accepted",
         "Retrieval of message(s) has been accepted.", false,
         ": No message row for the ticked message 'zz'; its header file is kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteOpBusy = false;
        QFile(QFile::decodeName(alice->Folder + kPosted)).open(QIODevice::WriteOnly);
        Clock::advanceTickForTest(kRequestRunSpacingMs);
        const QByteArray answer = post(c.fields);
        EXPECT_TRUE(answer.contains("<TITLE>" + QByteArray(c.title) + "</TITLE>")) << answer.toStdString();
        EXPECT_TRUE(answer.contains(c.holds)) << answer.toStdString();
        EXPECT_EQ(RemoteOpBusy, c.busyAfter);
        EXPECT_TRUE(serverLog().contains(c.logHolds)) << serverLog().toStdString();
        EXPECT_TRUE(newReport(answer).startsWith("<HTML>"));
    }
    // The header file without a row stays. The first case confirmed only
    // what the form decided: the mailbox's other rows sat it out and kept
    // their check boxes.
    EXPECT_TRUE(QFile::exists(QFile::decodeName(alice->Folder + HeaderFileName("zz"))));
    EXPECT_TRUE(header("m1").endsWith("X-Tarnock-UserDecision: Spam\r\n"));
    EXPECT_FALSE(header("m2").contains("UserDecision"));
    EXPECT_FALSE(header(kHostileUidl).contains("UserDecision"));
    EXPECT_EQ(form->VirtualTreeMessages->CheckState(rows[1]), csUncheckedNormal);
}

TEST_F(ReportFormTest, OnlyAReportPageMakesWayForTheNewReport)
{
    // Posted to a name that is not a report page: the answer and the new
    // report as ever, the file named stays.
    const QByteArray other = "AutoReport-notes.txt";
    QFile(QFile::decodeName(alice->Folder + other)).open(QIODevice::WriteOnly);
    const QByteArray answer = post("m4=Mail&Action=Update", other);
    EXPECT_TRUE(answer.contains("<TITLE>Updating...</TITLE>")) << answer.toStdString();
    EXPECT_TRUE(newReport(answer).startsWith("<HTML>"));
    EXPECT_TRUE(QFile::exists(QFile::decodeName(alice->Folder + other)));
    EXPECT_TRUE(QFile::exists(QFile::decodeName(alice->Folder + kPosted)));
}

TEST_F(ReportFormTest, RetrievalSelectsTheTickedRowsOfTheMailbox)
{
    VirtualStringTree* list = form->VirtualTreeMessages;
    list->SetVisible(rows[1], false);
    const QByteArray answer = post("m1=This&m2=This&" + UrlEncode(kHostileUidl, true) + "=Mail&Action=Retrieve+selected");
    EXPECT_TRUE(answer.contains("<TITLE>Your request accepted</TITLE>"));
    EXPECT_TRUE(answer.contains("<BODY>Retrieval of message(s) has been accepted."));
    // Exactly the ticked rows, made visible; the first one focused.
    EXPECT_TRUE(list->Selected(rows[0]));
    EXPECT_TRUE(list->Selected(rows[1]));
    EXPECT_TRUE(list->IsVisible(rows[1]));
    EXPECT_FALSE(list->Selected(rows[2]));
    EXPECT_FALSE(list->Selected(rows[3]));
    EXPECT_EQ(list->FocusedNode(), rows[0]);
    // The job started: the flag is the job's now.
    EXPECT_FALSE(RemoteOpBusy);
    EXPECT_TRUE(serverLog().contains(": HTTP Retrieve"));
    const QByteArray report = newReport(answer);
    EXPECT_TRUE(Pending(report, "m1"));
    EXPECT_TRUE(Pending(report, "m2"));
    EXPECT_FALSE(Pending(report, kHostileUidl));
    EXPECT_FALSE(header("m1").contains("UserDecision"));
}

TEST_F(ReportFormTest, ABusyNetworkGetsTheBusyPageAndTheFormsStatesStay)
{
    alice->Busy = true;  // a poll of the mailbox
    for (const QByteArray& fields : {QByteArray("m1=This&Action=Wipe+out+selected"), QByteArray("m2=Spam&Action=Update")}) {
        SCOPED_TRACE(fields.constData());
        const QByteArray answer = post(fields);
        EXPECT_TRUE(answer.contains("<TITLE>Please wait...</TITLE>"));
        EXPECT_FALSE(RemoteOpBusy);
    }
    // The confirmation's states were set on the rows; nothing was written.
    EXPECT_EQ(form->VirtualTreeMessages->CheckState(rows[1]), csCheckedNormal);
    EXPECT_FALSE(header("m2").contains("UserDecision"));
    EXPECT_TRUE(QFile::exists(QFile::decodeName(alice->Folder + kPosted)));

    // The poll has taken the mailbox's rows away to list them again: the
    // decisions are refused as busy, not dropped as if nothing was asked.
    form->VirtualTreeMessages->DeleteChildren(alice->AccountNode);
    const QByteArray answer = post("m1=Spam&m2=Mail&Action=Update");
    EXPECT_TRUE(answer.contains("<TITLE>Please wait...</TITLE>")) << answer.toStdString();
    EXPECT_FALSE(header("m1").contains("UserDecision"));
    EXPECT_FALSE(RemoteOpBusy);
}

TEST_F(ReportFormTest, AWebActionThatNeverEndsReleasesTheFlagAfterFiveMinutes)
{
    RemoteOpBusy = true;
    form->FRemoteOpBusyTick = GetTickCount();
    EXPECT_TRUE(post("m1=Spam").contains("<TITLE>Please wait...</TITLE>"));
    EXPECT_TRUE(RemoteOpBusy);
    form->TimerNetworkActivityTimer();
    EXPECT_TRUE(RemoteOpBusy);
    Clock::advanceTickForTest(TPOP3ServerFilterForm::kRemoteOpBusyLimitMs);
    form->TimerNetworkActivityTimer();
    EXPECT_FALSE(RemoteOpBusy);
    EXPECT_TRUE(post("m1=Spam").contains("Your confirmation has been accepted"));
}

} // namespace
